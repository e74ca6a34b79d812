#!/usr/bin/env bash
# Checks on a Mac that the update request follows a proxy auto-configuration (PAC) file, as the system's web
# view does: scripts/macos/pac_proxy.py serves a PAC file naming itself as the proxy, every enabled network
# service gets its URL (networksetup, as System Settings › Network › Proxies › Automatic proxy configuration
# sets it), and the update check of this build (PROBE, tests/macos's macos_update_check_probe) must reach
# HOST through that proxy. With the PAC file turned off again the request must go direct. The services'
# automatic proxy configuration is turned off again on every way out.
#
#   scripts/macos/pac_check.sh PROBE HOST
#
# HOST is the update endpoint's host (the test endpoint's, resolving to the stand-in server); sudo must not
# ask for a password (it does not on the hosted runners).
set -euo pipefail

[ $# -eq 2 ] || {
  echo "usage: $0 PROBE HOST" >&2
  exit 2
}
probe="$1" host="$2"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/pac-check.XXXXXX")"
services=()
proxy=""

finish() {
  local service
  for service in "${services[@]}"; do sudo networksetup -setautoproxystate "$service" off || true; done
  if [ -n "$proxy" ]; then kill "$proxy" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap finish EXIT

# wait_for_proxy_setting on|off: until the system configuration reports the PAC file (not) in use.
wait_for_proxy_setting() {
  local _
  for _ in $(seq 100); do
    if scutil --proxy | grep -q 'ProxyAutoConfigEnable : 1'; then
      [ "$1" = on ] && return 0
    else
      [ "$1" = off ] && return 0
    fi
    sleep 0.1
  done
  echo "pac_check: the system configuration did not take the PAC file $1 within 10 s" >&2
  scutil --proxy >&2
  return 1
}

python3 "$here/pac_proxy.py" --log "$work/proxy.log" --port-file "$work/port" >"$work/proxy.out" 2>&1 &
proxy=$!
for _ in $(seq 100); do
  [ -s "$work/port" ] && break
  sleep 0.1
done
[ -s "$work/port" ] || {
  cat "$work/proxy.out" >&2
  exit 1
}
port="$(cat "$work/port")"

# "An asterisk (*) denotes that a network service is disabled." heads the list.
while IFS= read -r service; do
  case "$service" in
  '*'* | "") ;;
  *) services+=("$service") ;;
  esac
done < <(networksetup -listallnetworkservices | tail -n +2)
[ "${#services[@]}" -gt 0 ] || {
  echo "pac_check: no enabled network service" >&2
  exit 1
}
for service in "${services[@]}"; do
  sudo networksetup -setautoproxyurl "$service" "http://127.0.0.1:$port/proxy.pac"
done
wait_for_proxy_setting on

output="$("$probe")" || true
echo "behind the PAC file: $output"
case "$output" in
"offer "* | "no update") ;;
*)
  echo "::error::the update check failed behind the PAC file: $output"
  exit 1
  ;;
esac
if ! grep -q "^CONNECT $host:443 " "$work/proxy.log"; then
  echo "::error::the update request did not go through the proxy the PAC file names (docs/macos.md, PAC)"
  cat "$work/proxy.log"
  exit 1
fi

for service in "${services[@]}"; do sudo networksetup -setautoproxystate "$service" off; done
wait_for_proxy_setting off
: >"$work/proxy.log"
output="$("$probe")" || true
echo "without it: $output"
case "$output" in
"offer "* | "no update") ;;
*)
  echo "::error::the update check failed with the PAC file turned off: $output"
  exit 1
  ;;
esac
if grep -q '^CONNECT ' "$work/proxy.log"; then
  echo "::error::the update request went through the proxy with the PAC file turned off"
  exit 1
fi
echo "pac_check: the update request follows the PAC file"
