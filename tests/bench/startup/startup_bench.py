#!/usr/bin/env python3
"""Startup benchmark: the application against a minimal WebKitGTK program showing the same start page.

Both run in paired rounds (at least 10) in one sandbox (tools/sandbox: stand-in server on 127.0.0.1:443,
Xvfb, a fresh HOME for every run so that no run inherits another's caches). The time measured is from just
before exec to the start page's connectivity probe reaching the stand-in server: the probe is sent by the
start page's script once the page has loaded, through the same scheme, resolver and TLS set-up in both
programs. Once the client app has loaded (and, for the application, its update check has been answered)
and the program has settled, the UI process's resident set size is read, and the proportional set size
(PSS) of the whole process tree (UI, web and network processes, their sandbox helpers: each page shared
between processes counted once). Each round runs the two programs back to back, in alternating order,
so both meet the same load of a shared machine; the time figure is the median of the rounds' ratios,
reported with their spread. Goals: time ratio (median of the rounds) <= 1.10, tree PSS difference
(medians) <= +5 MB; the UI process's RSS is reported beside it.

Build with the bench preset first:
  cmake --preset bench -B build-bench && cmake --build build-bench --target orvane minimal_webkit
  tests/bench/startup/startup_bench.py --build-dir build-bench [--runs 15]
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

sys.path.insert(0, str(REPO / "tests" / "bench"))
from results import record  # noqa: E402

TIME_GOAL = 1.10
PSS_GOAL_MB = 5.0
MIN_ROUNDS = 10


def rss_kib(pid: int) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise sb.SandboxError(f"no VmRSS for {pid}")


def process_tree(root: int) -> list[int]:
    """`root` and every process descended from it (the web engine's helpers run under bubblewrap, whose
    processes are still descendants in this PID namespace)."""
    children: dict[int, list[int]] = {}
    for pid, (_, _, parent, _) in sb.process_table().items():
        children.setdefault(parent, []).append(pid)
    tree, pending = [], [root]
    while pending:
        pid = pending.pop()
        tree.append(pid)
        pending.extend(children.get(pid, []))
    return tree


def tree_pss_kib(root: int) -> tuple[int, dict[str, int]]:
    """Summed PSS of the process tree under `root`, and the PSS by command name (kB)."""
    total = 0
    by_name: dict[str, int] = {}
    for pid in process_tree(root):
        try:
            name = Path(f"/proc/{pid}/comm").read_text().strip()
            for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                    total += pss
                    by_name[name] = by_name.get(name, 0) + pss
                    break
        except OSError:
            pass  # a process that ended meanwhile
    return total, by_name


def tree_unique_kib(root: int) -> int:
    """Memory of the process tree under `root` with every page counted once, whoever else maps it: each
    process's private pages, plus the shared pages of each file mapping (device, inode, offset) once for
    the whole tree. Unlike PSS it does not fall when unrelated programs on the machine map the same
    libraries, so two programs measured on a busy shared machine stay comparable."""
    private = 0
    shared: dict[tuple[str, str, str], int] = {}
    for pid in process_tree(root):
        try:
            text = Path(f"/proc/{pid}/smaps").read_text()
        except OSError:
            continue
        key = None
        for line in text.splitlines():
            fields = line.split()
            if not fields:
                continue
            if "-" in fields[0] and len(fields) >= 5 and not fields[0].endswith(":"):
                _, _, offset, device, inode = fields[:5]
                key = (device, inode, offset) if inode != "0" else None
            elif fields[0] in ("Private_Clean:", "Private_Dirty:"):
                private += int(fields[1])
            elif fields[0] in ("Shared_Clean:", "Shared_Dirty:"):
                if key is None:
                    private += int(fields[1])  # copy-on-write pages of a fork: rare, counted where seen
                else:
                    shared[key + (fields[0],)] = max(shared.get(key + (fields[0],), 0), int(fields[1]))
    return private + sum(shared.values())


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
    if label == "app":
        box.wait_for(lambda: seen("/desktop/latest.json"), 60, "the update check")
    time.sleep(settle)
    rss = rss_kib(app.pid)
    pss, by_name = tree_pss_kib(app.pid)
    unique = tree_unique_kib(app.pid)
    app.stop()
    time.sleep(0.5)  # the web and network processes follow their UI process out
    return {"startup_ms": (probe["time"] - started_wall) * 1000.0, "rss_kib": rss, "tree_pss_kib": pss, "tree_unique_kib": unique,
            "pss_kib_by_process": by_name}


def main() -> int:
    parser = argparse.ArgumentParser(description="Startup time and RSS: application vs minimal WebKitGTK program")
    parser.add_argument("--build-dir", type=Path, default=REPO / "build-bench")
    parser.add_argument("--runs", type=int, default=MIN_ROUNDS,
                        help=f"paired rounds, each running both programs (default and least: {MIN_ROUNDS})")
    parser.add_argument("--settle", type=float, default=2.0, help="seconds after the client app loads before RSS")
    args = parser.parse_args()
    if args.runs < MIN_ROUNDS:
        parser.error(f"--runs must be at least {MIN_ROUNDS}: fewer rounds cannot tell a few per cent from noise")
    build_dir = args.build_dir.resolve()
    programs = {
        # The assembled bundle, not the build tree: only a bundle checks for updates, and the figures are
        # taken once that check has been answered.
        "app": [str(build_dir / "bundle" / "lib" / "orvane" / "orvane")],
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
                print(f"run {index} {name:8s} startup {result['startup_ms']:8.1f} ms  UI RSS "
                      f"{result['rss_kib'] / 1024:7.1f} MB  tree PSS {result['tree_pss_kib'] / 1024:7.1f} MB "
                      f"unique {result['tree_unique_kib'] / 1024:7.1f} MB "
                      f"({', '.join(f'{k} {v / 1024:.1f}' for k, v in sorted(result['pss_kib_by_process'].items()))})",
                      flush=True)

    summary = {}
    for name, runs in results.items():
        summary[name] = {
            "startup_ms_median": statistics.median(r["startup_ms"] for r in runs),
            "startup_ms_min": min(r["startup_ms"] for r in runs),
            "rss_mb_median": statistics.median(r["rss_kib"] for r in runs) / 1024,
            "tree_pss_mb_median": statistics.median(r["tree_pss_kib"] for r in runs) / 1024,
            "tree_unique_mb_median": statistics.median(r["tree_unique_kib"] for r in runs) / 1024,
            "runs": runs,
        }
    # The two runs of one round follow each other, so they meet the same load of a shared machine: the
    # median of the rounds' ratios is steadier than the ratio of the medians when that load drifts.
    round_ratios = [a["startup_ms"] / m["startup_ms"] for a, m in zip(results["app"], results["minimal"])]
    ratio = statistics.median(round_ratios)
    quartiles = statistics.quantiles(round_ratios, n=4)
    summary["time_ratio"] = ratio
    summary["round_time_ratios"] = round_ratios
    rss_delta = summary["app"]["rss_mb_median"] - summary["minimal"]["rss_mb_median"]
    summary["rss_delta_mb"] = rss_delta
    pss_delta = summary["app"]["tree_pss_mb_median"] - summary["minimal"]["tree_pss_mb_median"]
    summary["tree_pss_delta_mb"] = pss_delta
    unique_delta = summary["app"]["tree_unique_mb_median"] - summary["minimal"]["tree_unique_mb_median"]
    summary["tree_unique_delta_mb"] = unique_delta
    # Paired like the time: the two runs of a round meet the same neighbours on the machine.
    summary["paired_tree_pss_delta_mb"] = statistics.median(
        (a["tree_pss_kib"] - m["tree_pss_kib"]) / 1024 for a, m in zip(results["app"], results["minimal"]))
    artifacts.mkdir(parents=True, exist_ok=True)
    (artifacts / "startup.json").write_text(json.dumps(summary, indent=1))

    print()
    for name in programs:
        s = summary[name]
        print(f"{name:8s} startup median {s['startup_ms_median']:8.1f} ms (min {s['startup_ms_min']:.1f})  "
              f"UI RSS median {s['rss_mb_median']:.1f} MB  tree PSS median {s['tree_pss_mb_median']:.1f} MB  "
              f"tree unique median {s['tree_unique_mb_median']:.1f} MB")
    print(f"time ratio app/minimal, median of {len(round_ratios)} rounds: {ratio:.3f} (quartiles {quartiles[0]:.3f} to "
          f"{quartiles[2]:.3f}, range {min(round_ratios):.3f} to {max(round_ratios):.3f}) "
          f"(goal <= {TIME_GOAL:.2f}) {'met' if ratio <= TIME_GOAL else 'NOT met'}")
    print(f"tree PSS difference: {pss_delta:+.1f} MB (goal <= +{PSS_GOAL_MB:.0f} MB) "
          f"{'met' if pss_delta <= PSS_GOAL_MB else 'NOT met'}")
    print(f"tree PSS difference, median of the rounds: {summary['paired_tree_pss_delta_mb']:+.1f} MB")
    print(f"tree unique-page difference: {unique_delta:+.1f} MB")
    print(f"UI RSS difference: {rss_delta:+.1f} MB")
    app, minimal = summary["app"], summary["minimal"]
    record(f"startup to first probe (median ms; ratio paired, {len(round_ratios)} rounds)",
           f"{app['startup_ms_median']:.1f}", f"{minimal['startup_ms_median']:.1f}", f"{ratio:.3f}", f"<= {TIME_GOAL:.2f}",
           ratio <= TIME_GOAL)
    record("process tree PSS (median MB)", f"{app['tree_pss_mb_median']:.1f}", f"{minimal['tree_pss_mb_median']:.1f}",
           f"{pss_delta:+.1f} MB", f"<= +{PSS_GOAL_MB:.0f} MB", pss_delta <= PSS_GOAL_MB)
    record("UI process RSS (median MB)", f"{app['rss_mb_median']:.1f}", f"{minimal['rss_mb_median']:.1f}",
           f"{rss_delta:+.1f} MB", "-", None)
    print(f"written: {artifacts / 'startup.json'}")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except sb.SandboxError as error:
        print(f"startup_bench: {error}", file=sys.stderr)
        sys.exit(1)
