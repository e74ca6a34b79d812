#!/usr/bin/env python3
"""Compiles sources the way the Darwin portability lane does and refuses Linux-only headers.

usage: darwin_lane.py COMPILER FLAG... SOURCE...

Each SOURCE (the trailing arguments ending in .cpp, .cc or .c) is compiled on its own with
COMPILER FLAG... and clang's record of the system headers that project files include directly. A compiler
error fails the run, and so does a project file's #include of a header that only Linux has: the lane's
strict POSIX mode hides glibc's GNU declarations, but headers such as <sys/epoll.h> declare theirs in any
mode. An include inside an `#if defined(__linux__)` branch is not seen, since the lane compiles without
__linux__; files named for Linux are not given to the lane at all.
"""

import json
import re
import subprocess
import sys

# Headers of glibc and the Linux kernel that Darwin does not have (paths below an include folder).
LINUX_ONLY_HEADERS = {
    "argp.h", "byteswap.h", "endian.h", "error.h", "features.h", "malloc.h", "mcheck.h", "mntent.h",
    "obstack.h", "pty.h", "shadow.h", "sys/auxv.h", "sys/capability.h", "sys/epoll.h", "sys/eventfd.h",
    "sys/fanotify.h", "sys/fsuid.h", "sys/inotify.h", "sys/klog.h", "sys/personality.h", "sys/pidfd.h",
    "sys/prctl.h", "sys/sendfile.h", "sys/signalfd.h", "sys/statfs.h", "sys/sysinfo.h", "sys/sysmacros.h",
    "sys/timerfd.h", "sys/vfs.h",
}
LINUX_ONLY_FOLDERS = ("linux/", "asm/", "asm-generic/", "gnu/", "bits/", "netpacket/")
SOURCE = re.compile(r"\.(cpp|cc|c)$")
TRIPLET = re.compile(r"^[a-z0-9_]+-[a-z0-9_]+-[a-z0-9_]+/")


def header_name(path):
    """The name a source would #include for an absolute header path, e.g. sys/epoll.h."""
    at = path.rfind("/include/")
    name = path[at + len("/include/"):] if at >= 0 else path
    return TRIPLET.sub("", name)


def linux_only(name):
    return name in LINUX_ONLY_HEADERS or name.startswith(LINUX_ONLY_FOLDERS)


def check(compiler, flags, source):
    command = [compiler, *flags, "-H", "-Xclang", "-header-include-format=json", "-Xclang",
               "-header-include-filtering=only-direct-system", source]
    run = subprocess.run(command, capture_output=True, text=True)
    diagnostics = []
    refused = []
    for line in run.stderr.splitlines():
        if line.startswith('{"source"'):
            record = json.loads(line)
            refused += [header_name(h) for h in record.get("includes", []) if linux_only(header_name(h))]
        else:
            diagnostics.append(line)
    sys.stdout.write(run.stdout)
    if diagnostics:
        print("\n".join(diagnostics))
    for name in refused:
        print(f"{source}: error: includes <{name}>, which only Linux has (keep it in a file named for Linux "
              "or an `#if defined(__linux__)` branch)")
    return run.returncode == 0 and not refused


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    compiler, rest = argv[1], argv[2:]
    sources = []
    while rest and SOURCE.search(rest[-1]):
        sources.insert(0, rest.pop())
    if not sources:
        print("darwin_lane.py: no source to compile")
        return 2
    failed = [s for s in sources if not check(compiler, rest, s)]
    for s in failed:
        print(f"not portable to Darwin: {s}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
