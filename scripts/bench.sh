#!/usr/bin/env bash
# Builds the bench preset and runs every benchmark, each against its baseline in the same run, then prints
# one table: figure, ours, baseline, ratio, goal, met or not. Full output of each benchmark is kept in
# build-bench/artifacts/bench/. Benchmarks that need a private namespace or port 443 need root.
#   --update-docs   also writes the startup timeline of this run into docs/performance.md
set -euo pipefail
startup_args=()
if [ "${1:-}" = "--update-docs" ]; then startup_args+=(--timeline-doc docs/performance.md); fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/bootstrap.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)"

out="$root/build-bench/artifacts/bench"
mkdir -p "$out"
results="$out/results.jsonl"
: >"$results"
export ORVANE_BENCH_RESULTS="$results"

failed=()
run() {  # <name> <command...>
  local name="$1"
  shift
  echo "== $name"
  if ! "$@" 2>&1 | tee "$out/$name.log"; then
    failed+=("$name")
  fi
}

run url_policy build-bench/tests/bench/url_policy/bench_url_policy --benchmark_min_time=0.2 \
  --benchmark_out="$out/url_policy.json" --benchmark_out_format=json
run url_parse_vs_node bash tests/bench/url_policy/node_compare.sh
run update_verify python3 tests/bench/update_verify/bench_verify.py --build-dir build-bench --runs 5
run update_install python3 tests/bench/update_install/bench_install.py --build-dir build-bench --rounds 7
run second_launch python3 tests/bench/instance/second_launch_bench.py --build-dir build-bench
run startup python3 tests/bench/startup/startup_bench.py --build-dir build-bench "${startup_args[@]}"

echo
python3 - "$results" "$out/url_policy.json" <<'PY'
import json, os, sys
rows = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8") if line.strip()]
if os.path.exists(sys.argv[2]):
    # The predicates must not allocate: one row per benchmark that counts allocations per call.
    for b in json.load(open(sys.argv[2], encoding="utf-8"))["benchmarks"]:
        if "allocs_per_call" in b:
            n = b["allocs_per_call"]
            rows.insert(0, {"figure": f"{b['name']} allocations per call", "ours": f"{n:g}", "baseline": "0",
                            "ratio": "-", "goal": "0", "met": n == 0})
head = ("figure", "ours", "baseline", "ratio", "goal", "met")
table = [head] + [(r["figure"], r["ours"], r["baseline"], r["ratio"], r["goal"], "-" if r["met"] is None else "met" if r["met"] else "NOT met")
                  for r in rows]
widths = [max(len(str(row[i])) for row in table) for i in range(len(head))]
for k, row in enumerate(table):
    print(" | ".join(str(cell).ljust(widths[i]) for i, cell in enumerate(row)))
    if k == 0:
        print("-+-".join("-" * w for w in widths))
PY
if [ "${#failed[@]}" -gt 0 ]; then
  echo "benchmarks that did not run to the end: ${failed[*]}" >&2
  exit 1
fi
