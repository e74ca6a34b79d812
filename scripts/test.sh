#!/usr/bin/env bash
# Installs what is missing, builds every tier and runs every test: unit, integration, web, e2e, and a short
# run of each fuzzer. The last lines are ctest's summary.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/bootstrap.sh

jobs="$(nproc)"

# Style: every C++ and Objective-C++ file follows .clang-format.
find src tests tools \( -name node_modules -prune \) -o \( -name '*.cpp' -o -name '*.hpp' -o -name '*.mm' \) -print0 |
  xargs -0 clang-format-19 --style=file --dry-run --Werror

# Fuzzers: clang-19, ASan + UBSan, a short run each so that CI stays fast.
cmake --preset fuzz >/dev/null
fuzz_targets=$(ninja -C build-fuzz -t targets all | sed -n 's/^\(fuzz_[a-z0-9_]*\): phony$/\1/p')
# shellcheck disable=SC2086
cmake --build --preset fuzz -j "$jobs" --target $fuzz_targets
mkdir -p build-fuzz/corpus
for fuzzer in build-fuzz/tests/fuzz/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  name="$(basename "$fuzzer")"
  mkdir -p "build-fuzz/corpus/$name"
  echo "fuzz: $name"
  seeds=()
  [ -d "tests/fuzz/corpus/$name" ] && seeds=("tests/fuzz/corpus/$name")
  "$fuzzer" -max_total_time="${ORVANE_FUZZ_SECONDS:-20}" -print_final_stats=0 \
    "build-fuzz/corpus/$name" "${seeds[@]}" 2>&1 | tail -n 2
done

# Portability: the GUI-free core and its unit tests with libc++, the C++ library of the macOS toolchain.
cmake --preset libcxx >/dev/null
cmake --build --preset libcxx -j "$jobs"
ctest --preset libcxx -j "$jobs"

# Build types that packagers and newcomers use, which no preset has: the GUI-free core and its unit tests
# once as RelWithDebInfo and once with Debian's packaging flags (build type None), so that a target that
# links only at some optimisation levels is caught.
build_type_check() {
  local dir="$1"
  shift
  cmake -S . -B "$dir" -G Ninja -DORVANE_BUILD_GUI=OFF -DORVANE_BUILD_BENCH=OFF -DORVANE_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -L unit -j "$jobs" --output-on-failure
}
build_type_check build-relwithdebinfo -DCMAKE_BUILD_TYPE=RelWithDebInfo
deb_flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
build_type_check build-debian -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_FLAGS="$(deb_flags CFLAGS) $(deb_flags CPPFLAGS)" -DCMAKE_CXX_FLAGS="$(deb_flags CXXFLAGS) $(deb_flags CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(deb_flags LDFLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(deb_flags LDFLAGS)" \
  -DCMAKE_MODULE_LINKER_FLAGS="$(deb_flags LDFLAGS)"

# Every other preset must keep building: benchmarks (optimised, -O3 warnings as errors) and a release
# build, which needs a maker's key: a throwaway one is made for it here.
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs"
release_key="build-release-key"
if [ ! -s "$release_key/release.pub" ]; then
  rm -rf "$release_key" && mkdir -p "$release_key"
  minisign -G -W -p "$release_key/release.pub" -s "$release_key/release.key" >/dev/null
fi
cmake --preset release -DORVANE_UPDATE_PUBKEY="$(base64 -w0 "$release_key/release.pub")" >/dev/null
cmake --build --preset release -j "$jobs"

cmake --preset dev
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"
