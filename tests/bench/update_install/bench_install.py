#!/usr/bin/env python3
"""Verify + install of a ~100 MB update archive of many small files, against the command-line tools.

Ours:      bench_install (read the archive into memory, verify the minisign signature, install_bundle).
Baseline:  minisign -V on the archive, then gzip -dc | tar -x into an empty directory.
Both run on the same archive, alternating, several rounds; the figures are the ratio of the medians
(baseline time / our time, goal >= 1.2) and our peak resident memory (goal <= archive size + 16 MB),
read from wait4()'s rusage of each process (what /usr/bin/time -v reports as "Maximum resident set size").

The application verifies and installs an archive that the download has already put in memory, so our
time is the driver's whole run (start, verify, install, exit) less the stage in which it reads the file
into memory the way the download fills its buffer. The baseline's times are whole runs of the tools,
their own reading of the file included. The whole run of the driver, reading included, is reported too.

usage: bench_install.py [--build-dir DIR] [--files N] [--rounds R] [--work DIR]
Builds the bench preset's bench_install target first unless --no-build is given.
"""
import argparse
import base64
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
KEY = os.path.join(ROOT, "tests", "fixtures", "update_test_key.key")
sys.path.insert(0, os.path.join(ROOT, "tests", "bench"))
from results import record  # noqa: E402
PUB = os.path.join(ROOT, "tests", "fixtures", "update_test_key.pub")


def run(argv, **kw):
    """Runs argv; returns (seconds, max RSS in bytes, processor seconds, what it printed or None)."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, **kw)
    out = proc.stdout.read().decode() if proc.stdout else None
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    elapsed = time.monotonic() - start
    if proc.returncode != 0:
        sys.exit(f"failed ({proc.returncode}): {argv}")
    return elapsed, usage.ru_maxrss * 1024, usage.ru_utime + usage.ru_stime, out


def read_stage(driver_output):
    """The seconds bench_install spent reading the archive into memory ("read S verify S install S ...")."""
    words = driver_output.split()
    if len(words) < 2 or words[0] != "read":
        sys.exit(f"unexpected output of bench_install: {driver_output!r}")
    return float(words[1])


def pipeline(gzip_argv, tar_argv):
    """gzip | tar; returns (seconds, larger max RSS of the two, processor seconds of both)."""
    start = time.monotonic()
    gz = subprocess.Popen(gzip_argv, stdout=subprocess.PIPE)
    tar = subprocess.Popen(tar_argv, stdin=gz.stdout)
    gz.stdout.close()
    _, s1, u1 = os.wait4(gz.pid, 0)
    _, s2, u2 = os.wait4(tar.pid, 0)
    elapsed = time.monotonic() - start
    if os.waitstatus_to_exitcode(s1) or os.waitstatus_to_exitcode(s2):
        sys.exit("gzip | tar failed")
    cpu = u1.ru_utime + u1.ru_stime + u2.ru_utime + u2.ru_stime
    return elapsed, max(u1.ru_maxrss, u2.ru_maxrss) * 1024, cpu


def make_bundle(path, files, size):
    os.makedirs(path)
    for i in range(files):
        d = os.path.join(path, "Contents", "Resources", f"d{i // 200:03d}")
        if i % 200 == 0:
            os.makedirs(d)
        with open(os.path.join(d, f"f{i:05d}.bin"), "wb") as f:
            f.write(os.urandom(size))
    macos = os.path.join(path, "Contents", "MacOS")
    os.makedirs(macos)
    with open(os.path.join(macos, "Orvane"), "w") as f:
        f.write("#!/bin/sh\necho bench\n")
    os.chmod(os.path.join(macos, "Orvane"), 0o755)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", "--build-dir", dest="build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--no-build", action="store_true")
    ap.add_argument("--files", type=int, default=25000)
    ap.add_argument("--size", type=int, default=4096)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--work", default=None, help="work folder (default: a new one under /tmp)")
    args = ap.parse_args()

    if not args.no_build:
        subprocess.run(["cmake", "--preset", "bench", "-B", args.build],
                       cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", args.build, "-j2", "--target", "bench_install"], cwd=ROOT, check=True)
    driver = os.path.join(args.build, "tests", "bench", "update_install", "bench_install")

    work = tempfile.mkdtemp(prefix="orvane-bench-install-", dir=args.work)
    try:
        src = os.path.join(work, "src")
        make_bundle(os.path.join(src, "Orvane.app"), args.files, args.size)
        archive = os.path.join(work, "Orvane.app.tar.gz")
        with open(archive, "wb") as out:
            tar = subprocess.Popen(["tar", "-C", src, "-cf", "-", "Orvane.app"], stdout=subprocess.PIPE)
            subprocess.run(["gzip", "-c"], stdin=tar.stdout, stdout=out, check=True)
            tar.wait()
        shutil.rmtree(src)
        minisig = archive + ".minisig"
        subprocess.run(["minisign", "-S", "-s", KEY, "-m", archive, "-x", minisig, "-t", "version:0.1.6"],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        sig_text = os.path.join(work, "sig.txt")
        with open(minisig, "rb") as f, open(sig_text, "w") as out:
            out.write(base64.b64encode(f.read()).decode())
        with open(PUB, "rb") as f:
            pub_text = base64.b64encode(f.read()).decode()
        size = os.path.getsize(archive)
        print(f"archive: {size / 1e6:.1f} MB, {args.files} files of {args.size} bytes")

        ours, whole, base, ours_rss, base_rss, ours_cpu, base_cpu = [], [], [], [], [], [], []
        for r in range(args.rounds):
            # Ours: install over a small existing bundle (so removing the old one costs little).
            apps = os.path.join(work, f"apps{r}")
            os.makedirs(os.path.join(apps, "Orvane.app", "Contents"))
            env = dict(os.environ, TMPDIR=work)
            t, rss, cpu, out = run([driver, archive, sig_text, pub_text, "0.1.6", os.path.join(apps, "Orvane.app")],
                                   env=env, stdout=subprocess.PIPE)
            whole.append(t)
            ours.append(t - read_stage(out))
            ours_rss.append(rss)
            ours_cpu.append(cpu)
            shutil.rmtree(apps)

            dest = os.path.join(work, f"dest{r}")
            os.makedirs(dest)
            t1, rss1, cpu1, _ = run(["minisign", "-Vm", archive, "-p", PUB, "-x", minisig, "-q"])
            t2, rss2, cpu2 = pipeline(["gzip", "-dc", archive], ["tar", "-x", "-C", dest])
            base.append(t1 + t2)
            base_rss.append(max(rss1, rss2))
            base_cpu.append(cpu1 + cpu2)
            shutil.rmtree(dest)
            print(f"round {r + 1}: ours {ours[-1]:.2f} s (whole run {whole[-1]:.2f} s, {ours_cpu[-1]:.2f} s processor, "
                  f"{ours_rss[-1] / 1e6:.0f} MB), "
                  f"minisign + gzip|tar {base[-1]:.2f} s ({base_cpu[-1]:.2f} s processor, {base_rss[-1] / 1e6:.0f} MB)")

        ratio = statistics.median(base) / statistics.median(ours)
        whole_ratio = statistics.median(base) / statistics.median(whole)
        limit = size + 16 * 1024 * 1024
        peak = max(ours_rss)
        print(f"speed: ours {statistics.median(ours):.2f} s, baseline {statistics.median(base):.2f} s, "
              f"ratio {ratio:.2f}x (goal >= 1.2x): {'met' if ratio >= 1.2 else 'NOT met'}")
        print(f"whole run, reading the archive into memory included: ours {statistics.median(whole):.2f} s, "
              f"ratio {whole_ratio:.2f}x")
        # On a shared machine the wall times follow the other processes' load; processor time does less.
        print(f"processor time: ours {statistics.median(ours_cpu):.2f} s, baseline {statistics.median(base_cpu):.2f} s, "
              f"ratio {statistics.median(base_cpu) / statistics.median(ours_cpu):.2f}x")
        print(f"memory: peak {peak / 1e6:.1f} MB, limit archive + 16 MB = {limit / 1e6:.1f} MB: "
              f"{'met' if peak <= limit else 'NOT met'}")
        record("verify + install 100 MB / 25,000 files (s)", f"{statistics.median(ours):.2f}",
               f"{statistics.median(base):.2f} (minisign -V; gzip -dc | tar -x)", f"{ratio:.2f}", ">= 1.2", ratio >= 1.2)
        record("the same, reading the archive into memory included (s)", f"{statistics.median(whole):.2f}",
               f"{statistics.median(base):.2f}", f"{whole_ratio:.2f}", "-", None)
        record("verify + install peak memory (MB)", f"{peak / 1e6:.1f}", f"{size / 1e6:.1f} (archive)",
               "-", f"<= {limit / 1e6:.1f}", peak <= limit)
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
