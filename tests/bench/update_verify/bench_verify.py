#!/usr/bin/env python3
"""Verification speed of a 100 MB update archive: `orvane-release verify` (the application's verification
code, optimised build) against `minisign -V` on the same file, key and signature, for both signature
algorithms (prehashed "ED" and legacy "Ed"). Runs are interleaved and the median of each is reported, so
that both tools see the same machine load and a warm page cache.

    python3 tests/bench/update_verify/bench_verify.py [--build-dir DIR] [--size-mb N] [--runs N]

Without --build-dir the `bench` preset is configured (build-bench) and orvane-release built in it.
Prints MB/s for each tool and the ratio ours/minisign (above 1.0: ours is faster).
"""

import argparse
import base64
import os
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "bench"))
from results import record  # noqa: E402


def run(argv, **kw):
    return subprocess.run(argv, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)


def timed(argv):
    start = time.perf_counter()
    result = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit(f"{argv[0]} failed: {result.stderr.decode(errors='replace')}")
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", help="an existing build of the bench preset")
    parser.add_argument("--size-mb", type=int, default=100)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()

    build = args.build_dir
    if not build:
        build = os.path.join(ROOT, "build-bench")
        run(["cmake", "--preset", "bench", "-B", build], cwd=ROOT)
    run(["cmake", "--build", build, "-j2", "--target", "orvane-release"], cwd=ROOT)
    tool = os.path.join(build, "orvane-release")

    with tempfile.TemporaryDirectory(prefix="orvane-bench-") as tmp:
        # A bundle archive the release tool signs (it checks the bundle's version), made of incompressible
        # bytes stored without compression so that the archive keeps the size asked for.
        bundle = os.path.join(tmp, "Orvane.app", "Contents")
        os.makedirs(bundle)
        with open(os.path.join(bundle, "Info.plist"), "w") as f:
            f.write("<plist><dict><key>CFBundleIdentifier</key><string>example.orvane.desktop</string>"
                    "<key>CFBundleShortVersionString</key><string>0.1.6</string></dict></plist>\n")
        with open(os.path.join(bundle, "payload"), "wb") as f:
            for _ in range(args.size_mb):
                f.write(os.urandom(1 << 20))
        archive = os.path.join(tmp, "Orvane.app.tar.gz")
        with tarfile.open(archive, "w:gz", compresslevel=0) as tar:
            tar.add(os.path.join(tmp, "Orvane.app"), arcname="Orvane.app")
        size_mb = os.path.getsize(archive) / 1e6
        pub, sec = os.path.join(tmp, "k.pub"), os.path.join(tmp, "k.key")
        run(["minisign", "-G", "-W", "-p", pub, "-s", sec])
        pubkey_b64 = base64.b64encode(open(pub, "rb").read()).decode()

        print(f"archive: {size_mb:.1f} MB, {args.runs} interleaved runs each, median wall time")
        for label, legacy in (("prehashed ED", False), ("legacy Ed", True)):
            sig_text = os.path.join(tmp, "sig.txt")
            sign = [tool, "sign", "--archive", archive, "--secret-key", sec, "--version", "0.1.6", "--output", sig_text]
            run(sign + (["--legacy"] if legacy else []))
            minisig = os.path.join(tmp, "archive.minisig")
            with open(minisig, "wb") as f:
                f.write(base64.b64decode(open(sig_text).read().strip()))
            ours_cmd = [tool, "verify", "--archive", archive, "--signature", sig_text, "--pubkey", pubkey_b64,
                        "--version", "0.1.6"]
            theirs_cmd = ["minisign", "-V", "-q", "-p", pub, "-m", archive, "-x", minisig]
            timed(ours_cmd), timed(theirs_cmd)  # warm the page cache and both binaries
            ours, theirs = [], []
            for _ in range(args.runs):
                ours.append(timed(ours_cmd))
                theirs.append(timed(theirs_cmd))
            o, t = statistics.median(ours), statistics.median(theirs)
            print(f"{label:13s} orvane-release verify {size_mb / o:8.1f} MB/s ({o * 1000:7.1f} ms)   "
                  f"minisign -V {size_mb / t:8.1f} MB/s ({t * 1000:7.1f} ms)   ratio {t / o:.2f}")
            record(f"verify {size_mb:.0f} MB, {label} (ms)", f"{o * 1000:.0f}", f"{t * 1000:.0f} (minisign -V)",
                   f"{t / o:.2f}", "-", None)


if __name__ == "__main__":
    main()
