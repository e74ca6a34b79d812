#!/usr/bin/env bash
# Parses every input of urltestdata.json with Node's built-in URL and with our parser (url_parse_timer),
# in one run, and prints both times per full pass and their ratio (goal: ours within 3x of Node's).
# Usage: node_compare.sh [url_parse_timer] [urltestdata.json] [rounds]
# Build the timer optimised first: cmake --preset bench && cmake --build --preset bench --target url_parse_timer
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
timer="${1:-$root/build-bench/tests/bench/url_policy/url_parse_timer}"
data="${2:-$root/../shared/testdata/url/urltestdata.json}"
rounds="${3:-200}"

[ -x "$timer" ] || { echo "node_compare: no timer at $timer (build the bench preset)" >&2; exit 2; }
command -v node >/dev/null || { echo "node_compare: node not found" >&2; exit 2; }

read -r ours_inputs ours_rounds ours_ns < <("$timer" "$data" "$rounds")

node_ns="$(node - "$data" "$rounds" <<'JS'
const fs = require('fs');
const [data, rounds] = process.argv.slice(2);
const cases = JSON.parse(fs.readFileSync(data, 'utf8')).filter(c => typeof c === 'object' && typeof c.input === 'string');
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
console.log(ns.toString());
JS
)"

NODE_VERSION="$(node --version)" awk -v inputs="$ours_inputs" -v rounds="$ours_rounds" -v ours="$ours_ns" -v node="$node_ns" 'BEGIN {
  ours_pass = ours / rounds; node_pass = node / rounds;
  printf "inputs: %d, rounds: %d\n", inputs, rounds;
  printf "ours: %.1f us per pass (%.0f ns per URL)\n", ours_pass / 1000, ours_pass / inputs;
  printf "node %s: %.1f us per pass (%.0f ns per URL)\n", ENVIRON["NODE_VERSION"], node_pass / 1000, node_pass / inputs;
  printf "ratio ours/node: %.2f\n", ours / node;
}'
