#!/usr/bin/env bash
# Launches the built application on a Mac against a test update endpoint and checks what a user would see
# and what quitting leaves behind:
#   1. quit while an update downloads: a window appears, the instance socket exists, the archive download
#      has begun; the quit request ends the process with status 0 and leaves no socket, no staging or
#      backup folder and the bundle as it was;
#   2. an update installs: the bundle is replaced by the announced version, still validly signed, with
#      nothing left beside it; the new version starts and quits the same way.
#
#   scripts/macos/launch_check.sh APP UPDATE_DIR PROBE
#
# APP is the signed .app; UPDATE_DIR what scripts/macos/make_test_update.sh made for this build, served
# by the stand-in server with the app hosts resolving to it and its CA trusted (the macOS workflow does
# this); PROBE is scripts/macos/app_probe.swift compiled. The application runs from a copy in a folder of
# its own, so APP itself is never updated. Only the signature check is macOS's own: tests/ci runs the
# script on Linux with a stand-in application and probe.
set -euo pipefail

[ $# -eq 3 ] || {
  echo "usage: $0 APP UPDATE_DIR PROBE" >&2
  exit 2
}
source_app="$1" update_dir="$2" probe="$3"
[ -f "$source_app/Contents/Info.plist" ] || {
  echo "launch_check: $source_app is not an application bundle" >&2
  exit 2
}
[ -f "$update_dir/site/desktop/latest.json" ] || {
  echo "launch_check: $update_dir holds no test endpoint (scripts/macos/make_test_update.sh)" >&2
  exit 2
}

# plist KEY FILE: the string value of KEY (plistlib reads XML and binary plists, on any system).
plist() { python3 -c 'import plistlib, sys; print(plistlib.load(open(sys.argv[2], "rb"))[sys.argv[1]])' "$1" "$2"; }
identifier="$(plist CFBundleIdentifier "$source_app/Contents/Info.plist")"
executable="$(plist CFBundleExecutable "$source_app/Contents/Info.plist")"
old_version="$(plist CFBundleShortVersionString "$source_app/Contents/Info.plist")"
new_version="$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["version"])' "$update_dir/site/desktop/latest.json")"
archives=("$update_dir"/site/desktop/*.tar.gz)
archive="$(basename "${archives[0]}")"
# The single-instance guard's socket (src/instance/guard.hpp) and the installer's temporary folders
# (src/update/install/install.cpp), which go to $TMPDIR or beside the bundle.
socket="/tmp/$(printf '%s' "$identifier" | tr '.-' '__')_si.sock"
temp_dirs=(/tmp "${TMPDIR:-/tmp}" "$(getconf DARWIN_USER_TEMP_DIR 2>/dev/null || echo /tmp)")

work="$(mktemp -d "${TMPDIR:-/tmp}/launch-check.XXXXXX")"
apps="$work/Applications"
mkdir -p "$apps"
cp -R "$source_app" "$apps/"
app="$apps/$(basename "$source_app")"
log="$work/app.log"
pid=""

finish() {
  local status=$?
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  if [ "$status" -ne 0 ] && [ -f "$log" ]; then
    echo "--- application output" >&2
    cat "$log" >&2
  fi
}
trap finish EXIT

fail() {
  echo "launch_check: FAILED: $*" >&2
  exit 1
}

# wait_for SECONDS WHAT COMMAND...: polls COMMAND once a second.
wait_for() {
  local seconds="$1" what="$2"
  shift 2
  for _ in $(seq "$seconds"); do
    if "$@"; then return 0; fi
    sleep 1
  done
  fail "no $what within $seconds s"
}

use_routes() {
  cp "$update_dir/routes-$1.json" "$update_dir/routes.new"
  mv "$update_dir/routes.new" "$update_dir/routes.json"
}

launch() {
  echo "--- launch $(plist CFBundleShortVersionString "$app/Contents/Info.plist")" >>"$log"
  "$app/Contents/MacOS/$executable" >>"$log" 2>&1 &
  pid=$!
}

has_window() {
  kill -0 "$pid" 2>/dev/null || fail "the application ended by itself"
  local count
  count="$("$probe" windows "$pid")" || return 1
  [ "${count:-0}" -ge 1 ]
}
has_exited() { ! kill -0 "$pid" 2>/dev/null; }
archive_requested() { grep -qF "/desktop/$archive" "$update_dir/requests.log" 2>/dev/null; }
bundle_version_is() { [ "$(plist CFBundleShortVersionString "$app/Contents/Info.plist" 2>/dev/null)" = "$1" ]; }

quit_app() {
  "$probe" quit "$pid" || fail "the quit request could not be sent"
  wait_for 30 "exit after the quit request" has_exited
  local status=0
  wait "$pid" || status=$?
  pid=""
  [ "$status" -eq 0 ] || fail "the application exited with status $status after the quit request"
}

nothing_left_behind() {
  [ ! -e "$socket" ] || fail "the instance socket $socket is still there"
  local left
  left="$(find "${temp_dirs[@]}" "$apps" -maxdepth 1 -name 'orvane-update-*' 2>/dev/null || true)"
  [ -z "$left" ] || fail "installer folders left behind: $left"
  [ "$(ls "$apps")" = "$(basename "$app")" ] || fail "beside the bundle: $(ls "$apps")"
}

echo "launch check: $identifier $old_version, update $new_version ($archive)"

echo "1. quit while the update downloads"
use_routes slow
launch
wait_for 60 "window" has_window
[ -S "$socket" ] || fail "no instance socket at $socket while running"
wait_for 120 "request for the update archive" archive_requested
sleep 2
quit_app
nothing_left_behind
bundle_version_is "$old_version" || fail "the bundle changed although the download was cut short"

echo "2. the update installs, and the new version starts and quits"
use_routes normal
launch
wait_for 60 "window" has_window
wait_for 300 "installed version $new_version" bundle_version_is "$new_version"
has_window || fail "the window went away while the update was installed"
quit_app
nothing_left_behind
if [ "$(uname -s)" = Darwin ]; then
  codesign --verify --deep --strict --verbose=2 "$app" || fail "the installed bundle's signature does not verify"
fi
launch
wait_for 60 "window of the new version" has_window
quit_app
nothing_left_behind

echo "launch check: passed"
