#!/usr/bin/env python3
"""Start-up cost of the launcher, measured in one run on this machine.

1. A handed-over second launch: the real `orvane` launcher started while a primary instance listens, against
   a bare C++ program's exec and exit; median wall time of each, interleaved. Goal: at most 3 times the bare
   program.
2. What the launcher/module split adds to a first launch: a process that loads liborvane_shell.so with
   dlopen (as the launcher does) against one that has it linked in; both load GTK and WebKit. Goal: the
   difference of the medians under 2 ms.

The primary is the real application under a private Xvfb when it starts, otherwise the guard's test program
with the compiled bundle identifier. Everything runs in a private mount and network namespace with its own
/tmp, so the instance socket of an application running on this machine is never touched (needs root).

    cmake --preset bench && cmake --build --preset bench
    python3 tests/bench/instance/second_launch_bench.py --build-dir build-bench
"""

from __future__ import annotations

import argparse
import os
import re
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(REPO / "tools" / "sandbox"))
from sandbox import private_tmp  # noqa: E402

sys.path.insert(0, str(REPO / "tests" / "bench"))
from results import record  # noqa: E402

SECOND_LAUNCH_GOAL = 1.2


def spawn_timed(argv: list[str], env: dict[str, str]) -> tuple[int, int, int]:
    """Wall time from spawning `argv` to reaping it, the CPU time it used (user + system), both in ns, and its
    exit status. CPU time is what a busy machine disturbs least."""
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, env)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter_ns() - start
    return wall, int((usage.ru_utime + usage.ru_stime) * 1e9), os.waitstatus_to_exitcode(status)


def spawn_wall_ns(argv: list[str], env: dict[str, str]) -> tuple[int, int]:
    wall, _, status = spawn_timed(argv, env)
    return wall, status


def median_ms(samples: list[int]) -> float:
    return statistics.median(samples) / 1e6


def compiled_identifier(build_dir: Path) -> str:
    text = (build_dir / "generated" / "config" / "build_settings.hpp").read_text()
    return re.search(r'bundle_identifier = "([^"]*)"', text).group(1)


def socket_path(identifier: str) -> Path:
    return Path("/tmp/" + identifier.replace(".", "_").replace("-", "_") + "_si.sock")


def wait_for(predicate, timeout: float) -> bool:
    until = time.monotonic() + timeout
    while time.monotonic() < until:
        if predicate():
            return True
        time.sleep(0.05)
    return False


class Primary:
    """The running instance the second launches hand over to."""

    def __init__(self, build_dir: Path, identifier: str, want: str):
        self.processes: list[subprocess.Popen] = []
        self.kind = ""
        self.socket = socket_path(identifier)
        self.app_log = build_dir / "artifacts" / "bench" / "second-launch-app.log"
        self.app_log.parent.mkdir(parents=True, exist_ok=True)
        self.app_log.write_bytes(b"")
        env = dict(os.environ, HOME="/tmp/bench-home")
        env.pop("XDG_RUNTIME_DIR", None)
        Path(env["HOME"]).mkdir(exist_ok=True)
        if want in ("auto", "app") and (build_dir / "liborvane_shell.so").exists():
            if self._start_app(build_dir, env):
                return
            print(f"the application did not start listening (see {self.app_log}); using the test program")
            if want == "app":
                raise SystemExit(f"the application did not start listening; see {self.app_log}")
        probe = build_dir / "tests" / "integration" / "instance" / "instance_probe"
        env.update(ORVANE_PROBE_ID=identifier, ORVANE_PROBE_LOG="/tmp/bench-probe.log")
        self.processes.append(subprocess.Popen([str(probe)], env=env))
        if not wait_for(self.socket.exists, 10):
            raise SystemExit("the test program did not start listening")
        self.kind = f"the guard's test program ({probe.name}) with identifier {identifier}"

    def _start_app(self, build_dir: Path, env: dict[str, str]) -> bool:
        # Display :0 is free: /tmp (lock files) and the network namespace (abstract sockets) are private.
        display = "0"
        xvfb = subprocess.Popen(["Xvfb", ":" + display, "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL,
                                stderr=open(self.app_log.with_name("second-launch-xvfb.log"), "wb"))
        self.processes.append(xvfb)
        env["DISPLAY"] = ":" + display
        if not wait_for(lambda: subprocess.run(["xdpyinfo"], env=env, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL).returncode == 0, 20):
            self.app_log.write_text(f"the X server on :{display} never answered\n")
            return False
        with open(self.app_log, "wb") as log:
            app = subprocess.Popen([str(build_dir / "orvane")], env=env, stdout=log, stderr=log)
        self.processes.append(app)
        if not wait_for(lambda: self.socket.exists() or app.poll() is not None, 60) or app.poll() is not None:
            return False
        time.sleep(3)  # let the window come up, so that hand-overs meet a settled application
        self.kind = "the real application under Xvfb"
        return app.poll() is None

    def alive(self) -> bool:
        return self.processes[-1].poll() is None

    def stop(self) -> None:
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def second_launch(build_dir: Path, runs: int, want: str) -> bool:
    bare = [str(build_dir / "tests" / "bench" / "instance" / "bench_bare_exit")]
    launcher = [str(build_dir / "orvane")]
    env = {"PATH": "/usr/bin:/bin", "HOME": "/tmp/bench-home"}
    primary = Primary(build_dir, compiled_identifier(build_dir), want)
    try:
        print(f"primary: {primary.kind}")
        bare_ns, launch_ns = [], []
        for i in range(runs + 10):
            if not primary.alive():
                raise SystemExit("the primary ended during the benchmark")
            b, b_status = spawn_wall_ns(bare, env)
            l, l_status = spawn_wall_ns(launcher, env)
            if b_status != 0 or l_status != 0:
                raise SystemExit(f"unexpected exit status: bare {b_status}, second launch {l_status}")
            if i >= 10:  # the first runs only warm the caches
                bare_ns.append(b)
                launch_ns.append(l)
        if "test program" in primary.kind:
            wait_for(lambda: Path("/tmp/bench-probe.log").read_text().count('"event":"launch"') >= runs + 10, 10)
            launches = Path("/tmp/bench-probe.log").read_text().count('"event":"launch"')
            print(f"hand-overs the primary received: {launches} of {runs + 10}")
    finally:
        primary.stop()
    # Each pair ran back to back and met the same load, so the median of the pairs' ratios is the figure;
    # the ratio of the medians is printed beside it.
    ratio = statistics.median(l / b for l, b in zip(launch_ns, bare_ns))
    print(f"second launch (handed over): median {median_ms(launch_ns):.2f} ms over {runs} runs")
    print(f"bare C++ program exec+exit:  median {median_ms(bare_ns):.2f} ms over {runs} runs")
    print(f"ratio of the medians: {median_ms(launch_ns) / median_ms(bare_ns):.2f}x")
    met = ratio <= SECOND_LAUNCH_GOAL
    print(f"median of the {runs} paired ratios: {ratio:.2f}x (goal <= {SECOND_LAUNCH_GOAL}x): "
          f"{'met' if met else 'MISSED'}")
    record("second launch vs bare exec+exit (median ms)", f"{median_ms(launch_ns):.2f}", f"{median_ms(bare_ns):.2f}",
           f"{ratio:.2f}", f"<= {SECOND_LAUNCH_GOAL}", met)
    return met


def split_cost(build_dir: Path, runs: int) -> bool:
    folder = build_dir / "tests" / "bench" / "instance"
    loaded = [str(folder / "bench_module_dlopen"), str(build_dir / "liborvane_shell.so")]
    linked = [str(folder / "bench_module_linked")]
    if not Path(loaded[0]).exists() or not Path(linked[0]).exists():
        print("split cost: not measured (the GUI module is not built)")
        return True
    env = {"PATH": "/usr/bin:/bin"}
    loaded_ns, linked_ns, loaded_cpu, linked_cpu = [], [], [], []
    for i in range(runs + 5):
        a, a_cpu, a_status = spawn_timed(loaded, env)
        b, b_cpu, b_status = spawn_timed(linked, env)
        if a_status != 0 or b_status != 0:
            raise SystemExit(f"unexpected exit status: dlopen {a_status}, linked {b_status}")
        if i >= 5:
            loaded_ns.append(a)
            linked_ns.append(b)
            loaded_cpu.append(a_cpu)
            linked_cpu.append(b_cpu)
    added = median_ms(loaded_ns) - median_ms(linked_ns)
    added_cpu = median_ms(loaded_cpu) - median_ms(linked_cpu)
    print(f"module loaded with dlopen(RTLD_LAZY): median {median_ms(loaded_ns):.2f} ms wall, "
          f"{median_ms(loaded_cpu):.2f} ms CPU over {runs} runs")
    print(f"module linked in:                    median {median_ms(linked_ns):.2f} ms wall, "
          f"{median_ms(linked_cpu):.2f} ms CPU over {runs} runs")
    record("GUI module split: dlopen vs linked (median ms)", f"{median_ms(loaded_ns):.2f}", f"{median_ms(linked_ns):.2f}",
           f"+{added:.2f} ms", "< +2 ms", added < 2)
    print(f"added by the split: {added:.2f} ms wall, {added_cpu:.2f} ms CPU "
          f"(goal < 2 ms): {'met' if added < 2 else 'MISSED'}")
    return added < 2


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", type=Path, default=REPO / "build-bench")
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--split-runs", type=int, default=60)
    parser.add_argument("--primary", choices=("auto", "app", "probe"), default="auto")
    args = parser.parse_args()
    build_dir = args.build_dir.resolve()

    if os.environ.get("ORVANE_BENCH_NAMESPACE") != "1":
        env = dict(os.environ, ORVANE_BENCH_NAMESPACE="1")
        return subprocess.call(["unshare", "--mount", "--net", sys.executable, __file__, *sys.argv[1:]], env=env)
    private_tmp([REPO, build_dir])
    subprocess.run(["ip", "link", "set", "lo", "up"], check=False)

    print(f"load average before: {os.getloadavg()[0]:.2f}")
    ok = second_launch(build_dir, args.runs, args.primary)
    ok = split_cost(build_dir, args.split_runs) and ok
    print(f"load average after: {os.getloadavg()[0]:.2f}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
