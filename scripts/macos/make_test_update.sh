#!/usr/bin/env bash
# Makes a test update endpoint for a build: a newer copy of the built bundle, packed, signed with the
# published test key (tests/fixtures/update_test_key.key, whose public half development builds trust),
# and announced in latest.json, laid out for the stand-in server (tools/standin), with a certificate
# authority and a server certificate for the build's app hosts, routes files for the update scenarios
# of the macOS test plan and pages for its window checks. Runs on macOS and on Linux.
#
#   scripts/macos/make_test_update.sh --build-dir build-macos --output /tmp/orvane-update
#
# Options:
#   --build-dir DIR   the build tree: its orvane-release, hosts and bundle identifier are used (required)
#   --output DIR      where everything goes; must not exist yet, or be empty (required)
#   --bundle PATH     the bundle to publish (default: DIR/<product>.app on macOS, DIR/bundle/lib/orvane
#                     elsewhere); it is copied, never changed
#   --version V       the version to announce (default: the build's version with its patch number + 1)
#   --platform KEY    the manifest's platform key (default: darwin-aarch64 on macOS, linux-<machine> elsewhere)
#
# What DIR/--output holds afterwards:
#   site/desktop/latest.json, the archive and its .sig   the static root (--root) of the stand-in
#   routes.json                                           the active scenario (initially "normal")
#   routes-<scenario>.json                                normal, slow, archive-to-http, manifest-to-http
#   site/index.html, site/plan/                           pages for the test plan: keys, dialogs, downloads
#   tls/ca.pem, tls/server.pem, tls/server.key            test CA and the app hosts' certificate
#   hosts                                                 the line for /etc/hosts: the app hosts and a
#                                                         foreign download host, all on 127.0.0.1
# and the commands to serve it are printed at the end.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
key="$root/tests/fixtures/update_test_key.key"

die() {
  echo "make_test_update: $*" >&2
  exit 2
}

build_dir="" output="" bundle="" version="" platform=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir | --output | --bundle | --version | --platform)
      [ $# -ge 2 ] || die "$1 needs a value"
      case "$1" in
        --build-dir) build_dir="$2" ;;
        --output) output="$2" ;;
        --bundle) bundle="$2" ;;
        --version) version="$2" ;;
        --platform) platform="$2" ;;
      esac
      shift 2
      ;;
    -h | --help)
      sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'
      exit 0
      ;;
    *) die "unknown argument '$1' (see --help)" ;;
  esac
done
[ -n "$build_dir" ] || die "--build-dir is required"
[ -n "$output" ] || die "--output is required"

settings="$build_dir/generated/config/build_settings.hpp"
tool="$build_dir/orvane-release"
[ -f "$settings" ] || die "$build_dir is not a configured build tree ($settings is missing)"
[ -x "$tool" ] || die "$tool is not built (cmake --build <preset> --target orvane-release)"

# The build's own values, as the application has them compiled in.
setting() {
  sed -n "s/^inline constexpr std::string_view $1 = \"\\(.*\\)\";\$/\\1/p" "$settings"
}
product="$(setting product_name)"
identifier="$(setting bundle_identifier)"
client_host="$(setting client_app_host)"
admin_host="$(setting admin_app_host)"
built_version="$(setting version)"
if [ -z "$identifier" ] || [ -z "$client_host" ] || [ -z "$built_version" ]; then
  die "cannot read the build settings in $settings"
fi

if [ -z "$version" ]; then
  version="$(echo "$built_version" | awk -F. '/^[0-9]+\.[0-9]+\.[0-9]+$/ { print $1 "." $2 "." $3 + 1 }')"
  [ -n "$version" ] || die "the build's version '$built_version' has no plain patch number; give --version"
fi
case "$(uname -s)" in
  Darwin)
    : "${bundle:=$build_dir/$product.app}"
    : "${platform:=darwin-aarch64}"
    ;;
  *)
    : "${bundle:=$build_dir/bundle/lib/orvane}"
    : "${platform:=linux-$(uname -m)}"
    ;;
esac
[ -d "$bundle" ] || die "no bundle at $bundle (build it, or give --bundle)"
if [ -e "$output" ] && [ -n "$(ls -A "$output")" ]; then
  die "$output is not empty; give a new folder (nothing was changed)"
fi
command -v minisign >/dev/null || die "minisign is not installed (brew install minisign / apt-get install minisign)"
command -v openssl >/dev/null || die "openssl is not installed"
command -v python3 >/dev/null || die "python3 is not installed"

mkdir -p "$output"
output="$(cd "$output" && pwd)"
# A run that fails half-way leaves no half-made endpoint behind (the folder was new or empty).
remove_unfinished() {
  local status=$?
  [ "$status" -eq 0 ] || rm -rf "$output"
}
trap remove_unfinished EXIT
work="$output/work"
mkdir -p "$work" "$output/site/desktop" "$output/tls"

# 1. A copy of the bundle that says it is the new version.
copy="$work/$(basename "$bundle")"
cp -R "$bundle" "$copy"
if [ -f "$copy/Contents/Info.plist" ]; then
  python3 - "$copy/Contents/Info.plist" "$version" <<'EOF'
import plistlib, sys
path, version = sys.argv[1], sys.argv[2]
with open(path, "rb") as f:
    info = plistlib.load(f)
info["CFBundleShortVersionString"] = version
info["CFBundleVersion"] = version
with open(path, "wb") as f:
    plistlib.dump(info, f, fmt=plistlib.FMT_XML)
EOF
  # The edit broke the seal; sign again, nested code first (ad hoc unless an identity is given).
  if command -v codesign >/dev/null; then
    identity="${ORVANE_CODESIGN_IDENTITY:--}"
    if [ -d "$copy/Contents/Frameworks" ]; then
      find "$copy/Contents/Frameworks" -name '*.dylib' -type f -exec codesign --force --sign "$identity" {} \;
    fi
    codesign --force --sign "$identity" --entitlements "$root/cmake/entitlements.plist" "$copy"
    codesign --verify --deep --strict "$copy"
  fi
elif [ -f "$copy/bundle-identity" ]; then
  sed "s/^version=.*/version=$version/" "$copy/bundle-identity" >"$copy/bundle-identity.new"
  mv "$copy/bundle-identity.new" "$copy/bundle-identity"
else
  die "$bundle carries no identity (neither Contents/Info.plist nor bundle-identity)"
fi

# 2. Pack, sign with the test key (it has no password), verify and announce, with the build's own tool.
base_url="https://$client_host/desktop"
"$tool" publish --bundle "$copy" --version "$version" --platform "$platform" --base-url "$base_url" \
  --secret-key "$key" --output "$output/site/desktop" --notes "Test update $version" </dev/null
archives=("$output"/site/desktop/*.tar.gz)
archive="$(basename "${archives[0]}")"
rm -rf "$work"

# 3. Pages for the test plan's window checks, on the client app host: keys a page swallows, dialogs and
#    file choosers, downloads and their redirects.
foreign_host="downloads.example.net"
mkdir -p "$output/site/plan"
cat >"$output/site/index.html" <<EOF
<!doctype html><meta charset="utf-8"><title>$product test site</title>
<h1>$product test site ($client_host)</h1>
<ul>
  <li><a href="/plan/keys.html">Command keys on a page that handles them</a></li>
  <li><a href="/plan/dialogs.html">alert, confirm, prompt and file upload</a></li>
  <li><a href="/plan/downloads.html">Downloads and their redirects</a></li>
</ul>
EOF
cat >"$output/site/plan/keys.html" <<'EOF'
<!doctype html><meta charset="utf-8"><title>Keys</title>
<p>This page calls preventDefault() on every key press with Command held. Command-1 (and Command-2),
Command-W, Command-Q, Command-H and Command-M must still do what the menu says; Command-Z, Shift-Command-Z,
Command-X, -C, -V and -A reach the page first and appear in the log. The field has the focus when the page
opens: typing reaches it without a click.</p>
<p><input id="field" autofocus placeholder="type here without clicking" size="40"></p>
<pre id="log"></pre>
<script>
  addEventListener("keydown", (event) => {
    if (event.metaKey) event.preventDefault();
    document.getElementById("log").textContent += `keydown ${event.metaKey ? "Command-" : ""}${event.key}\n`;
  }, true);
</script>
EOF
cat >"$output/site/plan/dialogs.html" <<'EOF'
<!doctype html><meta charset="utf-8"><title>Dialogs</title>
<p><button id="alert">alert()</button> <button id="confirm">confirm()</button> <button id="prompt">prompt()</button></p>
<p><label>One file <input type="file" id="one"></label></p>
<p><label>Several files <input type="file" id="several" multiple></label></p>
<p><label>A folder <input type="file" id="folder" webkitdirectory></label></p>
<pre id="log"></pre>
<script>
  const log = (text) => { document.getElementById("log").textContent += text + "\n"; };
  document.getElementById("alert").onclick = () => { alert("An alert from the page"); log("alert returned"); };
  document.getElementById("confirm").onclick = () => log("confirm: " + confirm("Delete this booking?"));
  document.getElementById("prompt").onclick = () => log("prompt: " + JSON.stringify(prompt("Your name?", "Ada")));
  for (const id of ["one", "several", "folder"]) {
    document.getElementById(id).onchange = (event) => {
      const names = [...event.target.files].map((f) => f.webkitRelativePath || f.name);
      log(`${id}: ${names.length} file(s): ${names.join(", ")}`);
    };
  }
</script>
EOF
cat >"$output/site/plan/downloads.html" <<EOF
<!doctype html><meta charset="utf-8"><title>Downloads</title>
<ul>
  <li><a href="/plan/files/report.txt">report.txt</a> (saved)</li>
  <li><a href="/plan/download-same-host">a redirect to report.txt on this host</a> (saved)</li>
  <li><a href="/plan/download-foreign">a redirect to $foreign_host</a> (refused: no request reaches it)</li>
  <li><a href="/plan/download-to-http">a redirect to plain http on this host</a> (refused)</li>
</ul>
EOF

# 4. The scenarios, as stand-in routes files (paths relative to the routes file's folder); each also
#    answers the plan pages' downloads.
python3 - "$output" "$archive" "$client_host" "$foreign_host" <<'EOF'
import json, sys
out, archive, host, foreign = sys.argv[1:]
path = f"/desktop/{archive}"
body = {"body_file": f"site/desktop/{archive}", "headers": {"Content-Type": "application/gzip"}}
report = "/plan/files/report.txt"
downloads = [
    {"path": report, "body": "A report to download.\n",
     "headers": {"Content-Type": "text/plain", "Content-Disposition": 'attachment; filename="report.txt"'}},
    {"path": "/plan/download-same-host", "redirect": f"https://{host}{report}"},
    {"path": "/plan/download-foreign", "redirect": f"https://{foreign}/report.txt"},
    {"path": "/plan/download-to-http", "redirect": f"http://{host}{report}"},
]
scenarios = {
    # Static files only: the update is offered, downloaded and installed.
    "normal": [],
    # The archive trickles in (16 KiB every 250 ms): time to quit in the middle of the download.
    "slow": [dict(path=path, chunk_size=16384, chunk_delay_ms=250, **body)],
    # The archive and the manifest each redirect to plain http: the application must refuse both.
    "archive-to-http": [{"path": path, "redirect": f"http://{host}{path}"}],
    "manifest-to-http": [{"path": "/desktop/latest.json", "redirect": f"http://{host}/desktop/latest.json"}],
}
for name, rules in scenarios.items():
    with open(f"{out}/routes-{name}.json", "w", encoding="utf-8") as f:
        json.dump(rules + downloads, f, indent=2)
        f.write("\n")
EOF
cp "$output/routes-normal.json" "$output/routes.json"

# 5. A test certificate authority and a certificate for the app hosts and the foreign download host.
tls="$output/tls"
cat >"$tls/ca.cnf" <<EOF
[req]
distinguished_name = dn
prompt = no
x509_extensions = ca
[dn]
CN = $product test update CA
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
EOF
cat >"$tls/server.cnf" <<EOF
[req]
distinguished_name = dn
prompt = no
[dn]
CN = $client_host
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:$client_host, DNS:$admin_host, DNS:$foreign_host
EOF
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -config "$tls/ca.cnf" \
  -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
openssl req -new -newkey rsa:2048 -nodes -config "$tls/server.cnf" \
  -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
# macOS accepts server certificates valid for at most 825 days; 30 is plenty for a test.
openssl x509 -req -days 30 -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -set_serial "0x$(openssl rand -hex 8)" \
  -extfile "$tls/server.cnf" -extensions server -out "$tls/server.pem" 2>/dev/null
rm -f "$tls/server.csr" "$tls/ca.cnf" "$tls/server.cnf" "$tls/ca.key"

echo "127.0.0.1 $client_host $admin_host $foreign_host" >"$output/hosts"

cat <<EOF
Test update $version for $identifier ($platform) in $output
  endpoint  $base_url/latest.json
  archive   $base_url/$archive

Serve it (port 443 needs root on Linux; macOS 10.14+ lets any user bind it):
  cat "$output/hosts" | sudo tee -a /etc/hosts
  python3 "$root/tools/standin/standin_server.py" --port 443 --cert "$tls/server.pem" --key "$tls/server.key" \\
      --root "$output/site" --routes "$output/routes.json" --log "$output/requests.log"
Trust the test CA (macOS; remove it afterwards with: sudo security remove-trusted-cert -d "$tls/ca.pem"):
  sudo security add-trusted-cert -d -r trustRoot -k /Library/Keychains/System.keychain "$tls/ca.pem"
Switch scenario while it runs (the server rereads the file; replace it by rename):
  cp "$output/routes-slow.json" "$output/routes.new" && mv "$output/routes.new" "$output/routes.json"
EOF
