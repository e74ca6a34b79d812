#!/usr/bin/env python3
"""Verify + install of update archives, against the command-line tools, on three bundles:

  own bundle       this project's bundle as the build assembles it (orvane_bundle), packed by the release tool;
  macOS-shaped     an .app of a few hundred files (localisations, images, a code signature) and one large
                   binary (machine code cut from the system's WebKit library), packed by the release tool;
  25,000 files     ~100 MB of 4 KiB files (tar | gzip), the stress case.

Ours:      bench_install (read the archive into memory, verify the minisign signature, install_bundle).
Baseline:  minisign -V on the archive, then gzip -dc | tar -x into an empty directory.
Both run on the same archive, alternating, several rounds. For each bundle the figures are the ratio of the
medians (baseline time / our time; reported, no goal: the install runs once per release, in the background)
and our peak resident memory (goal <= archive size + 16 MiB), as GNU time reports it for each process
(its "Maximum resident set size"). In the first round the installed bundle is compared with what
tar extracted.

The application verifies and installs an archive that the download has already put in memory, so our
time is the driver's whole run (start, verify, install, exit) less the stage in which it reads the file
into memory the way the download fills its buffer. The baseline's times are whole runs of the tools,
their own reading of the file included.

usage: bench_install.py [--build-dir DIR] [--files N] [--rounds R] [--work DIR]
Builds the bench preset's bench_install, orvane-release and orvane_bundle targets first unless --no-build
is given.
"""
import argparse
import base64
import os
import random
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
MIB = 1024 * 1024


def measured(argv, rss_file):
    """argv under GNU time, which writes the program's peak resident memory (KiB) to `rss_file`. A child of
    this script would carry the script's own peak into its figure (vfork shares its memory until exec)."""
    return ["/usr/bin/time", "-f", "%M", "-o", rss_file] + argv


def peak_rss(rss_file):
    with open(rss_file) as f:
        return int(f.read().split()[-1]) * 1024


def run(argv, rss_file, **kw):
    """Runs argv; returns (seconds, max RSS in bytes, processor seconds, what it printed or None)."""
    start = time.monotonic()
    proc = subprocess.Popen(measured(argv, rss_file), **kw)
    out = proc.stdout.read().decode() if proc.stdout else None
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    elapsed = time.monotonic() - start
    if proc.returncode != 0:
        sys.exit(f"failed ({proc.returncode}): {argv}")
    return elapsed, peak_rss(rss_file), usage.ru_utime + usage.ru_stime, out


def read_stage(driver_output):
    """The seconds bench_install spent reading the archive into memory ("read S verify S install S ...")."""
    words = driver_output.split()
    if len(words) < 2 or words[0] != "read":
        sys.exit(f"unexpected output of bench_install: {driver_output!r}")
    return float(words[1])


def pipeline(gzip_argv, tar_argv, rss_file):
    """gzip | tar; returns (seconds, larger max RSS of the two, processor seconds of both)."""
    start = time.monotonic()
    gz = subprocess.Popen(measured(gzip_argv, rss_file + ".gzip"), stdout=subprocess.PIPE)
    tar = subprocess.Popen(measured(tar_argv, rss_file + ".tar"), stdin=gz.stdout)
    gz.stdout.close()
    _, s1, u1 = os.wait4(gz.pid, 0)
    _, s2, u2 = os.wait4(tar.pid, 0)
    elapsed = time.monotonic() - start
    if os.waitstatus_to_exitcode(s1) or os.waitstatus_to_exitcode(s2):
        sys.exit("gzip | tar failed")
    cpu = u1.ru_utime + u1.ru_stime + u2.ru_utime + u2.ru_stime
    return elapsed, max(peak_rss(rss_file + ".gzip"), peak_rss(rss_file + ".tar")), cpu


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def make_many_files(path, files, size):
    os.makedirs(path)
    for i in range(files):
        d = os.path.join(path, "Contents", "Resources", f"d{i // 200:03d}")
        if i % 200 == 0:
            os.makedirs(d)
        with open(os.path.join(d, f"f{i:05d}.bin"), "wb") as f:
            f.write(os.urandom(size))
    write(os.path.join(path, "Contents", "MacOS", "Orvane"), b"#!/bin/sh\necho bench\n", 0o755)


def write_binary(path, offset, size):
    """`size` bytes of machine code from `offset` of the system's WebKit library (random bytes where it is
    not found, which compress worse than any binary), copied piece by piece."""
    source = None
    for folder in ("/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib"):
        candidate = os.path.join(folder, "libwebkitgtk-6.0.so.4")
        if os.path.exists(candidate) and os.path.getsize(candidate) >= offset + size:
            source = candidate
            break
    rnd = random.Random(offset)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out, open(source or os.devnull, "rb") as f:
        f.seek(offset)
        for left in range(size, 0, -MIB):
            out.write(f.read(min(left, MIB)) if source else rnd.randbytes(min(left, MIB)))
    os.chmod(path, 0o755)


def make_mac_bundle(app):
    """A signed .app's shape: Info.plist, one large executable, a framework, localisations, images,
    a code-signature listing."""
    rnd = random.Random(11)
    contents = os.path.join(app, "Contents")
    write(os.path.join(contents, "Info.plist"), (
        '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n'
        "  <key>CFBundleExecutable</key>\n  <string>Orvane</string>\n"
        "  <key>CFBundleIdentifier</key>\n  <string>example.orvane.bench</string>\n"
        "  <key>CFBundleShortVersionString</key>\n  <string>0.1.6</string>\n</dict>\n</plist>\n").encode())
    write_binary(os.path.join(contents, "MacOS", "Orvane"), 0, 40 * MIB)
    framework = os.path.join(contents, "Frameworks", "Helper.framework", "Versions", "A")
    write_binary(os.path.join(framework, "Helper"), 40 * MIB, 2 * MIB)
    os.symlink("A", os.path.join(contents, "Frameworks", "Helper.framework", "Versions", "Current"))
    os.symlink("Versions/Current/Helper", os.path.join(contents, "Frameworks", "Helper.framework", "Helper"))
    listing = []
    for lang in range(40):
        for table in ("Localizable", "InfoPlist", "Menu", "Alerts", "Update", "Settings"):
            rel = f"Resources/l{lang:02d}.lproj/{table}.strings"
            lines = "".join(f'"{table}.key{k}" = "text {lang} {k} {rnd.random():.6f}";\n' for k in range(60))
            write(os.path.join(contents, rel), lines.encode())
            listing.append(rel)
    for i in range(60):
        rel = f"Resources/Images/image{i:02d}.png"
        write(os.path.join(contents, rel), rnd.randbytes(rnd.randrange(4 * 1024, 200 * 1024)))
        listing.append(rel)
    write(os.path.join(contents, "_CodeSignature", "CodeResources"),
          "".join(f"<key>{rel}</key><data>{rnd.randbytes(20).hex()}</data>\n" for rel in listing).encode())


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
        subprocess.run(["cmake", "--build", args.build, "-j2", "--target", "bench_install", "orvane-release",
                        "orvane_bundle"], cwd=ROOT, check=True)
    driver = os.path.join(args.build, "tests", "bench", "update_install", "bench_install")
    tool = os.path.join(args.build, "orvane-release")
    own_bundle = os.path.join(args.build, "bundle", "lib", "orvane")

    work = tempfile.mkdtemp(prefix="orvane-bench-install-", dir=args.work)
    try:
        with open(PUB, "rb") as f:
            pub_text = base64.b64encode(f.read()).decode()
        src = os.path.join(work, "src")
        cases = []  # (label, archive, top folder name)
        own = os.path.join(work, "own.tar.gz")
        subprocess.run([tool, "pack", "--bundle", own_bundle, "--output", own], check=True,
                       stdout=subprocess.DEVNULL)
        cases.append(("own bundle", own, "orvane"))
        make_mac_bundle(os.path.join(src, "Orvane.app"))
        mac = os.path.join(work, "mac.tar.gz")
        subprocess.run([tool, "pack", "--bundle", os.path.join(src, "Orvane.app"), "--output", mac], check=True,
                       stdout=subprocess.DEVNULL)
        shutil.rmtree(src)
        cases.append(("macOS-shaped bundle", mac, "Orvane.app"))
        make_many_files(os.path.join(src, "Orvane.app"), args.files, args.size)
        many = os.path.join(work, "many.tar.gz")
        with open(many, "wb") as out:
            tar = subprocess.Popen(["tar", "-C", src, "-cf", "-", "Orvane.app"], stdout=subprocess.PIPE)
            subprocess.run(["gzip", "-c"], stdin=tar.stdout, stdout=out, check=True)
            tar.wait()
        shutil.rmtree(src)
        cases.append((f"{args.files:,} files", many, "Orvane.app"))

        for label, archive, top in cases:
            minisig = archive + ".minisig"
            subprocess.run(["minisign", "-S", "-s", KEY, "-m", archive, "-x", minisig, "-t", "version:0.1.6"],
                           check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
            sig_text = archive + ".sig"
            with open(minisig, "rb") as f, open(sig_text, "w") as out:
                out.write(base64.b64encode(f.read()).decode())
            size = os.path.getsize(archive)
            print(f"== {label}: archive {size / 1e6:.1f} MB")

            ours, whole, base, ours_rss, base_rss, ours_cpu, base_cpu = [], [], [], [], [], [], []
            for r in range(args.rounds):
                # Ours: install over a small existing bundle (so removing the old one costs little).
                apps = os.path.join(work, f"apps{r}")
                os.makedirs(os.path.join(apps, top, "Contents"))
                env = dict(os.environ, TMPDIR=work)
                rss_file = os.path.join(work, "rss")
                t, rss, cpu, out = run([driver, archive, sig_text, pub_text, "0.1.6", os.path.join(apps, top)],
                                       rss_file, env=env, stdout=subprocess.PIPE)
                whole.append(t)
                ours.append(t - read_stage(out))
                ours_rss.append(rss)
                ours_cpu.append(cpu)

                dest = os.path.join(work, f"dest{r}")
                os.makedirs(dest)
                t1, rss1, cpu1, _ = run(["minisign", "-Vm", archive, "-p", PUB, "-x", minisig, "-q"], rss_file)
                t2, rss2, cpu2 = pipeline(["gzip", "-dc", archive], ["tar", "-x", "-C", dest], rss_file)
                base.append(t1 + t2)
                base_rss.append(max(rss1, rss2))
                base_cpu.append(cpu1 + cpu2)
                if r == 0:
                    same = subprocess.run(["diff", "-r", "--no-dereference", "-q", os.path.join(apps, top),
                                           os.path.join(dest, top)], stdout=subprocess.PIPE, text=True)
                    if same.returncode != 0:
                        sys.exit(f"{label}: the installed bundle differs from tar's extraction:\n{same.stdout}")
                shutil.rmtree(apps)
                shutil.rmtree(dest)
                print(f"round {r + 1}: ours {ours[-1]:.3f} s (whole run {whole[-1]:.3f} s, {ours_cpu[-1]:.2f} s "
                      f"processor, {ours_rss[-1] / 1e6:.1f} MB), minisign + gzip|tar {base[-1]:.3f} s "
                      f"({base_cpu[-1]:.2f} s processor, {base_rss[-1] / 1e6:.1f} MB)")

            ratio = statistics.median(base) / statistics.median(ours)
            limit = size + 16 * MIB
            peak = max(ours_rss)
            print(f"speed: ours {statistics.median(ours):.3f} s, baseline {statistics.median(base):.3f} s, "
                  f"ratio {ratio:.2f}x (whole run, reading included: {statistics.median(whole):.3f} s)")
            # On a shared machine the wall times follow the other processes' load; processor time does less.
            print(f"processor time: ours {statistics.median(ours_cpu):.2f} s, baseline "
                  f"{statistics.median(base_cpu):.2f} s")
            print(f"memory: peak {peak / 1e6:.1f} MB, limit archive + 16 MiB = {limit / 1e6:.1f} MB: "
                  f"{'met' if peak <= limit else 'NOT met'}")
            record(f"verify + install, {label} ({size / 1e6:.1f} MB) (s)", f"{statistics.median(ours):.3f}",
                   f"{statistics.median(base):.3f} (minisign -V; gzip -dc | tar -x)", f"{ratio:.2f}", "-", None)
            record(f"verify + install peak memory, {label} (MB)", f"{peak / 1e6:.1f}", f"{size / 1e6:.1f} (archive)",
                   "-", f"<= {limit / 1e6:.1f}", peak <= limit)
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
