#!/usr/bin/env python3
"""Writes update archives that a careless unpacker would let escape its directory, or that are broken.

usage: make_hostile_archive.py OUTDIR OUTSIDE CASE...
Writes OUTDIR/CASE.tar.gz for each CASE. OUTSIDE is an existing directory (holding a file "victim")
that the archives try to reach.
"""
import gzip
import io
import random
import sys
import tarfile


def entry(tar, name, kind=tarfile.REGTYPE, data=b"", mode=0o644, link=""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = mode
    info.linkname = link
    if kind == tarfile.REGTYPE:
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
    else:
        tar.addfile(info)


def tar_bytes(case, outside):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.GNU_FORMAT) as tar:
        entry(tar, "Orvane.app", tarfile.DIRTYPE, mode=0o755)
        entry(tar, "Orvane.app/Contents", tarfile.DIRTYPE, mode=0o755)
        entry(tar, "Orvane.app/Contents/Info.plist", data=b"hostile")
        if case == "parent-first":
            entry(tar, "../x", data=b"pwned")
        elif case == "parent-twice":
            entry(tar, "Orvane.app/../../x", data=b"pwned")
        elif case == "parent-inside":
            entry(tar, "Orvane.app/a/../../x", data=b"pwned")
        elif case == "absolute":
            entry(tar, outside + "/absolute-pwned", data=b"pwned")
        elif case == "symlink-absolute":
            entry(tar, "Orvane.app/link", tarfile.SYMTYPE, link=outside)
            entry(tar, "Orvane.app/link/pwned", data=b"pwned")
        elif case == "symlink-relative":
            entry(tar, "Orvane.app/link", tarfile.SYMTYPE, link="../../outside")
            entry(tar, "Orvane.app/link/pwned", data=b"pwned")
        elif case == "symlink-then-directory":
            entry(tar, "Orvane.app/link", tarfile.SYMTYPE, link=outside)
            entry(tar, "Orvane.app/link", tarfile.DIRTYPE, mode=0o777)
            entry(tar, "Orvane.app/link/pwned", data=b"pwned")
        elif case == "symlink-replaced-by-file":
            entry(tar, "Orvane.app/victim", tarfile.SYMTYPE, link=outside + "/victim")
            entry(tar, "Orvane.app/victim", data=b"pwned")
        elif case == "hardlink-parent":
            entry(tar, "Orvane.app/hl", tarfile.LNKTYPE, link="../victim")
        elif case == "hardlink-climbing":
            entry(tar, "Orvane.app/hl", tarfile.LNKTYPE, link="Orvane.app/../../outside/victim")
        elif case == "hardlink-absolute":
            entry(tar, "Orvane.app/hl", tarfile.LNKTYPE, link=outside + "/victim")
        elif case == "hardlink-through-symlink":
            entry(tar, "Orvane.app/link", tarfile.SYMTYPE, link=outside)
            entry(tar, "Orvane.app/hl", tarfile.LNKTYPE, link="Orvane.app/link/victim")
        elif case == "character-device":
            info = tarfile.TarInfo("Orvane.app/null")
            info.type = tarfile.CHRTYPE
            info.devmajor, info.devminor = 1, 3
            tar.addfile(info)
        elif case == "fifo":
            entry(tar, "Orvane.app/fifo", tarfile.FIFOTYPE)
        elif case == "duplicate-before-many":
            # A refused entry early in an archive whose rest takes a while to write: nothing after the
            # refusal may undo it.
            entry(tar, "Orvane.app/Contents/Resources", tarfile.DIRTYPE, mode=0o755)
            entry(tar, "Orvane.app/Contents/Resources/twice", data=b"first")
            entry(tar, "Orvane.app/Contents/Resources/twice", tarfile.SYMTYPE, link="elsewhere")
            data = random.Random(7).randbytes(64 * 1024)
            for i in range(400):
                entry(tar, f"Orvane.app/Contents/Resources/f{i:03d}", data=data[i:] + data[:i])
        elif case in ("not-gzip", "truncated", "trailing-garbage", "corrupt", "junk-after-end", "data-after-end"):
            entry(tar, "Orvane.app/Contents/MacOS/Orvane", data=b"x" * 100000, mode=0o755)
        elif case.endswith("-in-data"):
            # Incompressible data of a few MB whose end lies inside the last piece that any decompression
            # buffer size yields, so that the gzip failure surfaces while a file is being written, not
            # between entries.
            entry(tar, "Orvane.app/Contents/MacOS/Orvane", data=random.Random(13).randbytes(3_300_000), mode=0o755)
        else:
            raise SystemExit("unknown case " + case)
    return buf.getvalue()


def write(case, out, outside):
    raw = tar_bytes(case, outside)
    # After the end record and its padding: junk in the same decompressed piece as the record, or far
    # enough behind zeros to lie in a later one.
    if case == "junk-after-end":
        raw += b"junk after the archive"  # 22 bytes
    elif case == "data-after-end":
        raw += bytes(600 * 1024) + b"not zero"
    data = raw if case == "not-gzip" else gzip.compress(raw, compresslevel=1 if len(raw) > 1 << 24 else 9)
    if case in ("truncated", "truncated-in-data"):
        data = data[: len(data) // 2]
    elif case in ("trailing-garbage", "trailing-garbage-in-data"):
        data += b"garbage after the end"
    elif case in ("corrupt", "corrupt-in-data"):
        mid = len(data) // 2
        data = data[:mid] + bytes([data[mid] ^ 0xFF]) + data[mid + 1 :]
    with open(out, "wb") as f:
        f.write(data)


def main():
    outdir, outside = sys.argv[1:3]
    for case in sys.argv[3:]:
        write(case, f"{outdir}/{case}.tar.gz", outside)


main()
