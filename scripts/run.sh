#!/usr/bin/env bash
# Installs what is missing, builds the application and runs it against the stand-in product server in a
# private sandbox (on the user's display when there is one, otherwise on Xvfb with screenshots).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/bootstrap.sh
cmake --preset dev
cmake --build --preset dev -j "$(nproc)"
exec bash tools/sandbox/demo.sh "$@"
