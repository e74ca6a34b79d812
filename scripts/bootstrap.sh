#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Orvane Desktop needs.
# Idempotent: only missing packages are installed; `apt-get update` runs once when needed.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ca-certificates
  clang-19 libclang-rt-19-dev lld-19 libc++-19-dev libc++abi-19-dev clang-format-19
  # libraries
  libgtk-4-dev libwebkitgtk-6.0-dev libcurl4-openssl-dev libsodium-dev libarchive-dev
  nlohmann-json3-dev libidn2-dev libbrotli-dev libglib2.0-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # type-checking the macOS Objective-C++ code on Linux (tests/macos)
  libgnustep-gui-dev libobjc-12-dev
  # tools used by tests, the demo and the release tool
  minisign openssl tar gzip libarchive-tools xvfb xauth xdotool imagemagick x11-utils
  iproute2 util-linux procps psmisc curl time python3 python3-gi gir1.2-gtk-4.0 gir1.2-webkit-6.0
  python3-yaml pkexec bindfs zlib1g-dev libglib2.0-bin dbus-daemon strace
  chromium
  dbus-x11 at-spi2-core glib-networking gsettings-desktop-schemas openbox
  fonts-dejavu-core desktop-file-utils appstream shellcheck xdg-utils shared-mime-info
  # spelling dictionary the spell-checking tests check against
  hunspell-en-us
)

if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The machine image may carry its own Node.js build with npm inside; Debian's npm conflicts with it.
if ! command -v npm >/dev/null 2>&1; then missing+=(nodejs npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  # Lists may be missing on a fresh machine; refresh them once before installing.
  if ! "${SUDO[@]}" apt-get install -y --no-install-recommends --dry-run "${missing[@]}" >/dev/null 2>&1; then
    "${SUDO[@]}" apt-get update
  fi
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Browser tests drive Debian's chromium through playwright-core (no browser download).
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -f "$root/tests/web/package.json" ]; then
  # (again when the pinned version changed: Debian 12's Node is 18, which newer releases refuse)
  want="$(cd "$root/tests/web" && node -p 'require("./package.json").devDependencies["playwright-core"]')"
  have="$(cd "$root/tests/web" && node -p 'require("./node_modules/playwright-core/package.json").version' 2>/dev/null || true)"
  if [ "$want" != "$have" ]; then
    (cd "$root/tests/web" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
  fi
fi
# The workflow checks (tests/ci) validate with action-validator, which works offline once installed.
if [ -f "$root/tests/ci/package.json" ] && [ ! -d "$root/tests/ci/node_modules/@action-validator/core" ]; then
  (cd "$root/tests/ci" && npm ci --no-audit --no-fund)
fi
