#!/usr/bin/env python3
"""Startup benchmark: the application against a minimal WebKitGTK program showing the same start page.

Both run in turn, several times each, in one sandbox (tools/sandbox: stand-in server on 127.0.0.1:443,
Xvfb, a fresh HOME for every run so that no run inherits another's caches). The time measured is from just
before exec to the start page's connectivity probe reaching the stand-in server: the probe is sent by the
start page's script once the page has loaded, through the same scheme, resolver and TLS set-up in both
programs. The UI process's resident set size is read once the client app has loaded and the program has
settled. Goals: time ratio (medians) <= 1.10, RSS difference (medians) <= +10 MB.

Build with the bench preset first:
  cmake --preset bench -B build-bench && cmake --build build-bench --target orvane minimal_webkit
  tests/bench/startup/startup_bench.py --build-dir build-bench [--runs 7]
"""

from __future__ import annotations

import argparse
import json
import statistics
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[2]
sys.path.insert(0, str(REPO / "tools" / "sandbox"))

import sandbox as sb  # noqa: E402

TIME_GOAL = 1.10
RSS_GOAL_MB = 10.0


def rss_kib(pid: int) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise sb.SandboxError(f"no VmRSS for {pid}")


def one_run(box: sb.Sandbox, label: str, command: list[str], index: int, settle: float) -> dict:
    box.new_home(f"{label}-{index}")
    client = box.settings["client_app_host"]
    started_wall = time.time()
    app = box.launch(command)

    def seen(path):
        for request in box.requests():
            if request.get("time", 0) >= started_wall and request.get("host") == client and request.get("path") == path:
                return request
        if not app.running():
            raise sb.SandboxError(f"{label} ended early ({app.process.returncode}):\n{app.output_text()[-2000:]}")
        return None

    probe = box.wait_for(lambda: seen("/health"), 120, f"{label}'s probe")
    box.wait_for(lambda: seen("/"), 120, f"{label}'s client app")
    time.sleep(settle)
    rss = rss_kib(app.pid)
    app.stop()
    time.sleep(0.5)  # the web and network processes follow their UI process out
    return {"startup_ms": (probe["time"] - started_wall) * 1000.0, "rss_kib": rss}


def main() -> int:
    parser = argparse.ArgumentParser(description="Startup time and RSS: application vs minimal WebKitGTK program")
    parser.add_argument("--build-dir", type=Path, default=REPO / "build-bench")
    parser.add_argument("--runs", type=int, default=5, help="runs of each program (default 5)")
    parser.add_argument("--settle", type=float, default=2.0, help="seconds after the client app loads before RSS")
    args = parser.parse_args()
    build_dir = args.build_dir.resolve()
    programs = {
        "app": [str(build_dir / "orvane")],
        "minimal": [str(build_dir / "tests" / "bench" / "startup" / "minimal_webkit")],
    }
    for command in programs.values():
        if not Path(command[0]).exists():
            print(f"startup_bench: {command[0]} is not built", file=sys.stderr)
            return 1
    sb.enter_namespace()

    artifacts = build_dir / "artifacts" / "bench"
    results: dict[str, list[dict]] = {name: [] for name in programs}
    with sb.Sandbox(build_dir, site=REPO / "tests" / "e2e" / "site", display="xvfb", artifacts=artifacts) as box:
        box.set_routes([{"path": "/health", "body": "ok"}, {"path": "/desktop/latest.json", "status": 204}])
        # One unmeasured run of each warms the file cache for both alike.
        for name, command in programs.items():
            one_run(box, name, command, 0, 0.0)
        for index in range(1, args.runs + 1):
            order = list(programs.items())
            if index % 2 == 0:
                order.reverse()
            for name, command in order:
                result = one_run(box, name, command, index, args.settle)
                results[name].append(result)
                print(f"run {index} {name:8s} startup {result['startup_ms']:8.1f} ms  RSS {result['rss_kib'] / 1024:7.1f} MB",
                      flush=True)

    summary = {}
    for name, runs in results.items():
        summary[name] = {
            "startup_ms_median": statistics.median(r["startup_ms"] for r in runs),
            "startup_ms_min": min(r["startup_ms"] for r in runs),
            "rss_mb_median": statistics.median(r["rss_kib"] for r in runs) / 1024,
            "runs": runs,
        }
    ratio = summary["app"]["startup_ms_median"] / summary["minimal"]["startup_ms_median"]
    # The two runs of one round follow each other, so they meet the same load of a shared machine: the
    # median of the rounds' ratios is steadier than the ratio of the medians when that load drifts.
    paired = statistics.median(a["startup_ms"] / m["startup_ms"] for a, m in zip(results["app"], results["minimal"]))
    summary["paired_time_ratio"] = paired
    rss_delta = summary["app"]["rss_mb_median"] - summary["minimal"]["rss_mb_median"]
    summary["time_ratio"] = ratio
    summary["rss_delta_mb"] = rss_delta
    artifacts.mkdir(parents=True, exist_ok=True)
    (artifacts / "startup.json").write_text(json.dumps(summary, indent=1))

    print()
    for name in programs:
        s = summary[name]
        print(f"{name:8s} startup median {s['startup_ms_median']:8.1f} ms (min {s['startup_ms_min']:.1f})  "
              f"RSS median {s['rss_mb_median']:.1f} MB")
    print(f"time ratio app/minimal: {ratio:.3f} (goal <= {TIME_GOAL:.2f}) {'met' if ratio <= TIME_GOAL else 'NOT met'}")
    print(f"time ratio app/minimal, median of the rounds: {paired:.3f}")
    print(f"RSS difference: {rss_delta:+.1f} MB (goal <= +{RSS_GOAL_MB:.0f} MB) "
          f"{'met' if rss_delta <= RSS_GOAL_MB else 'NOT met'}")
    print(f"written: {artifacts / 'startup.json'}")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except sb.SandboxError as error:
        print(f"startup_bench: {error}", file=sys.stderr)
        sys.exit(1)
