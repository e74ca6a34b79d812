#!/usr/bin/env bash
# Makes a throwaway test CA and a server certificate signed by it, for HTTPS servers in tests.
#
#   make_test_certs.sh DIR [HOST...]
#
# Writes DIR/ca.pem, DIR/ca.key, DIR/server.pem (server certificate followed by the CA certificate),
# DIR/server.key and DIR/server-only.pem. The server certificate names every HOST as subjectAltName (an IP
# address becomes an IP entry, anything else a DNS entry) and carries extendedKeyUsage=serverAuth.
# Without HOST arguments the hosts come from $ORVANE_TEST_CERT_HOSTS (blank-separated), and without that
# from the defaults below. Nothing outside DIR is touched; the keys have no password.
set -euo pipefail

if [ $# -lt 1 ] || [ "$1" = "-h" ] || [ "$1" = "--help" ]; then
  sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
  [ $# -ge 1 ] && exit 0 || exit 2
fi

dir="$1"
shift
if [ $# -gt 0 ]; then
  hosts=("$@")
elif [ -n "${ORVANE_TEST_CERT_HOSTS:-}" ]; then
  read -r -a hosts <<<"$ORVANE_TEST_CERT_HOSTS"
else
  hosts=(localhost 127.0.0.1 app.orvane.example admin.orvane.example storage.orvane.example orvane.example)
fi

mkdir -p "$dir"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

san=""
for h in "${hosts[@]}"; do
  if [[ "$h" =~ ^[0-9]+(\.[0-9]+){3}$ || "$h" == *:* ]]; then
    san+="${san:+,}IP:$h"
  else
    san+="${san:+,}DNS:$h"
  fi
done

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
  -subj "/CN=Orvane Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null

openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=${hosts[0]}" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null

cat >"$work/ext.cnf" <<EOF
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=$san
EOF

openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -days 3650 -extfile "$work/ext.cnf" -out "$work/server-only.pem" 2>/dev/null

cat "$work/server-only.pem" "$work/ca.pem" >"$work/server.pem"
chmod 600 "$work/ca.key" "$work/server.key"
# Moved into place only when every file exists, so DIR never holds half a set.
for f in ca.pem ca.key server.pem server.key server-only.pem; do mv -f "$work/$f" "$dir/$f"; done
