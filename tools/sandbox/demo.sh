#!/usr/bin/env bash
# Runs the built application against the stand-in product server in a private sandbox: on your X11 display
# when DISPLAY names a usable one (close the window to end), otherwise on a private Xvfb that goes through
# the start page, the client app and the admin app by itself. Screenshots: <build>/artifacts/demo/.
#   tools/sandbox/demo.sh [--build-dir DIR] [--xvfb]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec python3 "$here/demo.py" "$@"
