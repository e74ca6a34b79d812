#!/usr/bin/env bash
# Installs what is missing, builds the application and runs it against the stand-in product server in a
# private sandbox (on the user's display when there is one, otherwise on Xvfb with screenshots). Only the
# launcher and its GUI module are built; the stand-in server and the sandbox are Python scripts run in
# place, and the tests are left to scripts/test.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/bootstrap.sh
cmake --preset dev
cmake --build --preset dev -j "$(nproc)" --target orvane orvane_shell_module
exec bash tools/sandbox/demo.sh "$@"
