#!/usr/bin/env bash
# Makes a Mac trust the test endpoint's certificate authority system-wide, as the launch check needs (the
# system's libcurl and WKWebView both use the system's trust settings), trying in order the ways that the
# hosted runners' images have been reported to accept, each given at most ORVANE_TRUST_LIMIT seconds (60;
# `security add-trusted-cert` has been seen to wait for a prompt nobody answers, or to hang):
#
#   1. the admin trust domain in the System keychain, as root;
#   2. on a hosted runner only (GITHUB_ACTIONS=true), the same after allowing trust changes without a
#      password in the authorization database (`security authorizationdb write
#      com.apple.trust-settings.admin allow`: accepted on macOS 14 images, refused with -60005 on macOS 15),
#      which a developer's own Mac should not be left with;
#   3. the user trust domain in the login keychain.
#
# After each, the trust is checked by fetching CHECK_URL with the system's curl; the first that makes it
# succeed ends the script. When none does, it says so plainly and fails.
#
#   scripts/macos/trust_test_ca.sh CA_PEM CHECK_URL
set -uo pipefail

[ $# -eq 2 ] || {
  echo "usage: $0 CA_PEM CHECK_URL" >&2
  exit 2
}
ca="$1" check_url="$2"
limit="${ORVANE_TRUST_LIMIT:-60}"
curl_command="${ORVANE_TRUST_CURL:-/usr/bin/curl}"

# within SECONDS COMMAND...: COMMAND's status, or 124 once it has run SECONDS and was ended.
within() {
  local seconds="$1" ticks=0 pid
  shift
  "$@" &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$ticks" -ge $((seconds * 10)) ]; then
      kill -TERM "$pid" 2>/dev/null
      sleep 1
      kill -KILL "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      return 124
    fi
    sleep 0.1
    ticks=$((ticks + 1))
  done
  wait "$pid"
}

trusted() { within "$limit" "$curl_command" --fail --silent --show-error --output /dev/null "$check_url"; }

# run WHAT COMMAND...: runs COMMAND within the limit and says how it ended.
run() {
  local what="$1" status
  shift
  echo "trust_test_ca: $what"
  within "$limit" "$@"
  status=$?
  if [ "$status" -eq 124 ]; then
    echo "trust_test_ca: gave up after ${limit} s: $*"
  elif [ "$status" -ne 0 ]; then
    echo "trust_test_ca: failed with status $status: $*"
  fi
  return "$status"
}

# attempt WHAT COMMAND...: run, then whether the CA is trusted now.
attempt() {
  run "$@"
  trusted
}

if trusted 2>/dev/null; then
  echo "trust_test_ca: $check_url is trusted already"
  exit 0
fi
system=/Library/Keychains/System.keychain
attempt "admin trust domain, System keychain" \
  sudo security add-trusted-cert -d -r trustRoot -k "$system" "$ca" && exit 0
if [ "${GITHUB_ACTIONS:-}" = true ] && run "allowing trust changes without a password" \
  sudo security authorizationdb write com.apple.trust-settings.admin allow; then
  attempt "admin trust domain, System keychain, again" \
    sudo security add-trusted-cert -d -r trustRoot -k "$system" "$ca" && exit 0
fi
attempt "user trust domain, login keychain" \
  security add-trusted-cert -r trustRoot -k "$HOME/Library/Keychains/login.keychain-db" "$ca" && exit 0

echo "::error::the test CA ($ca) could not be made trusted on this runner: none of the admin trust domain, the" \
  "admin trust domain with trust changes allowed, or the user trust domain made $check_url verify." \
  "The launch check needs it (docs/macos.md, Continuous integration: Trusting the test CA)."
exit 1
