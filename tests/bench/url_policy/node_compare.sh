#!/usr/bin/env bash
# Parses every input of urltestdata.json with Node's built-in URL and with our parser (url_parse_timer),
# in one run, and prints both times per full pass and their ratio (goal: ours within 3x of Node's); then
# the same for the inputs that are valid URLs only, since a refused input costs Node a thrown exception.
# Usage: node_compare.sh [url_parse_timer] [urltestdata.json] [rounds]
# Build the timer optimised first: cmake --preset bench && cmake --build --preset bench --target url_parse_timer
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
timer="${1:-$root/build-bench/tests/bench/url_policy/url_parse_timer}"
data="${2:-$root/tests/data/url/urltestdata.json}"
rounds="${3:-200}"

[ -x "$timer" ] || { echo "node_compare: no timer at $timer (build the bench preset)" >&2; exit 2; }
command -v node >/dev/null || { echo "node_compare: node not found" >&2; exit 2; }

node_time() {  # <valid-only: 0|1>
  node - "$data" "$rounds" "$1" <<'JS'
const fs = require('fs');
const [data, rounds, validOnly] = process.argv.slice(2);
const cases = JSON.parse(fs.readFileSync(data, 'utf8'))
  .filter(c => typeof c === 'object' && typeof c.input === 'string')
  .filter(c => validOnly !== '1' || !c.failure);
let parsed = 0;
const round = () => {
  for (const c of cases) {
    try {
      const u = typeof c.base === 'string' ? new URL(c.input, c.base) : new URL(c.input);
      if (u.href) parsed++;
    } catch (e) { /* failure cases */ }
  }
};
for (let i = 0; i < 20; i++) round();
const start = process.hrtime.bigint();
for (let i = 0; i < Number(rounds); i++) round();
const ns = process.hrtime.bigint() - start;
if (parsed === 0) process.exit(1);
console.log(cases.length + ' ' + ns.toString());
JS
}

report() {  # <label> <inputs> <rounds> <our ns> <node ns>
  NODE_VERSION="$(node --version)" awk -v label="$1" -v inputs="$2" -v rounds="$3" -v ours="$4" -v node="$5" 'BEGIN {
    ours_pass = ours / rounds; node_pass = node / rounds;
    printf "%s: %d inputs, %d rounds\n", label, inputs, rounds;
    printf "  ours: %.1f us per pass (%.0f ns per URL)\n", ours_pass / 1000, ours_pass / inputs;
    printf "  node %s: %.1f us per pass (%.0f ns per URL)\n", ENVIRON["NODE_VERSION"], node_pass / 1000, node_pass / inputs;
    printf "  ratio ours/node: %.2f\n", ours / node;
  }'
  # A row of scripts/bench.sh's table (goal: ours within 3x of Node's).
  if [ -n "${ORVANE_BENCH_RESULTS:-}" ]; then
    awk -v label="$1" -v inputs="$2" -v rounds="$3" -v ours="$4" -v node="$5" 'BEGIN {
      r = ours / node;
      printf "{\"figure\": \"URL parse, %s (ns per URL)\", \"ours\": \"%.0f\", \"baseline\": \"%.0f (Node)\", \"ratio\": \"%.2f\", \"goal\": \"<= 3\", \"met\": %s}\n",
        label, ours / rounds / inputs, node / rounds / inputs, r, (r <= 3 ? "true" : "false");
    }' >>"$ORVANE_BENCH_RESULTS"
  fi
}

read -r inputs ours_rounds ours_ns < <("$timer" "$data" "$rounds")
read -r node_inputs node_ns < <(node_time 0)
[ "$inputs" = "$node_inputs" ] || { echo "node_compare: $inputs inputs here, $node_inputs in Node" >&2; exit 1; }
report "all inputs" "$inputs" "$ours_rounds" "$ours_ns" "$node_ns"

read -r inputs ours_rounds ours_ns < <("$timer" "$data" "$rounds" valid-only)
read -r node_inputs node_ns < <(node_time 1)
[ "$inputs" = "$node_inputs" ] || { echo "node_compare: $inputs inputs here, $node_inputs in Node" >&2; exit 1; }
report "valid URLs only" "$inputs" "$ours_rounds" "$ours_ns" "$node_ns"
