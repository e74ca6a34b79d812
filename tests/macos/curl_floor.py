#!/usr/bin/env python3
"""libcurl's version floor: every curl symbol a source uses must exist in the oldest libcurl we run on.

    curl_floor.py --table TABLE --floor 7.64.1 SOURCE...
        Reads each SOURCE that includes a <curl/...> header and fails for every curl function, option,
        constant or type it names that the table says came after the floor (or that the table does not
        know). A use that is only reached after a run-time version check carries the marker
        `curl-floor: checked at run time` in a comment on its line or the line before.

    curl_floor.py --import TABLE
        Writes TABLE from the libcurl documentation Debian installs (package libcurl4-doc): the man page
        libcurl-symbols(3), which curl generates from its docs/libcurl/symbols-in-versions, and the
        AVAILABILITY section of each function's man page.

The table has curl's own layout: a name, the version that introduced it, and where known the versions
that deprecated and last had it.
"""

import argparse
import gzip
import pathlib
import re
import sys

MARKER = "curl-floor: checked at run time"
MAN = pathlib.Path("/usr/share/man/man3")
# curl's names: functions and types in lower case with the curl_ prefix, everything else in capitals.
NAME = re.compile(r"\b(curl_[a-z0-9_]+|CURL[A-Z0-9_]*)\b")
INCLUDES_CURL = re.compile(r"^\s*#\s*include\s*<curl/", re.M)
# Types are in neither man page; the version is that of the first function or header that had them
# (CURL and CURLcode, curl_slist: libcurl's first release; CURLU and CURLUcode: curl_url(3)).
TYPES = {
    "CURL": "7.1", "CURLcode": "7.1", "CURLoption": "7.1", "CURLINFO": "7.4.1", "CURLversion": "7.10",
    "curl_slist": "7.1", "curl_off_t": "7.11.0", "curl_version_info_data": "7.10", "CURLU": "7.62.0",
    "CURLUcode": "7.62.0", "CURLUPart": "7.62.0", "curl_socket_t": "7.16.0",
}


def version(text):
    return tuple(int(part) for part in text.split("."))


def read_man(path):
    with gzip.open(path, "rt", errors="replace") as f:
        return f.read()


def import_table(out):
    lines = [
        "# libcurl's symbols and the versions that introduced, deprecated and last had them.",
        "# Source: curl's docs/libcurl/symbols-in-versions as rendered in libcurl-symbols(3), and the",
        "# AVAILABILITY section of each function's man page; Debian package libcurl4-doc "
        + debian_version() + ".",
        "# Regenerate with: tests/macos/curl_floor.py --import <this file>",
        "#",
        "# Name                                   Introduced  Deprecated  Last",
    ]
    rows = {}
    symbols = read_man(MAN / "libcurl-symbols.3.gz")
    for block in re.split(r"^\.IP ", symbols, flags=re.M)[1:]:
        name, _, body = block.partition("\n")
        introduced = re.search(r"Introduced in ([0-9.]+)", body)
        if not introduced:
            continue
        deprecated = re.search(r"Deprecated since ([0-9.]+)", body)
        last = re.search(r"Last used in ([0-9.]+)", body)
        rows[name.strip()] = (introduced[1], deprecated[1] if deprecated else "-", last[1] if last else "")
    for page in sorted(MAN.glob("curl_*.3.gz")):
        name = page.name[: -len(".3.gz")]
        text = read_man(page)
        section = re.search(r"^\.SH AVAILABILITY\n(.*?)(?=^\.SH|\Z)", text, flags=re.M | re.S)
        if not section:
            continue
        found = re.search(r"\b(7\.[0-9]+(?:\.[0-9]+)?|8\.[0-9]+\.[0-9]+)", section[1])
        introduced = found[1] if found else "7.1" if "Always" in section[1] else None
        if introduced and name not in rows:
            rows[name] = (introduced, "-", "")
    for name, introduced in TYPES.items():
        rows.setdefault(name, (introduced, "-", ""))
    for name in sorted(rows):
        introduced, deprecated, last = rows[name]
        lines.append(f"{name:<40} {introduced:<11} {deprecated:<11} {last}".rstrip())
    pathlib.Path(out).write_text("\n".join(lines) + "\n")
    print(f"{len(rows)} names written to {out}")
    return 0


def debian_version():
    try:
        status = pathlib.Path("/var/lib/dpkg/status").read_text(errors="replace")
        found = re.search(r"^Package: libcurl4-doc\n(?:.+\n)*?Version: (.+)$", status, flags=re.M)
        return found[1] if found else "(version unknown)"
    except OSError:
        return "(version unknown)"


def load_table(path):
    table = {}
    for line in pathlib.Path(path).read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split()
        table[fields[0]] = fields[1]
    return table


def code_lines(text):
    """The source's lines with comments and string literals blanked, and the raw lines beside them."""
    blanked = re.sub(
        r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
        lambda m: re.sub(r"[^\n]", " ", m[0]),
        text,
        flags=re.S,
    )
    return blanked.splitlines(), text.splitlines()


def check(paths, table, floor):
    problems = []
    for path in paths:
        text = pathlib.Path(path).read_text()
        if not INCLUDES_CURL.search(text):
            continue
        code, raw = code_lines(text)
        for number, line in enumerate(code):
            marked = MARKER in raw[number] or (number > 0 and MARKER in raw[number - 1])
            for name in NAME.findall(line):
                introduced = table.get(name)
                if introduced is None:
                    problems.append(f"{path}:{number + 1}: {name} is not in libcurl's table of symbols")
                elif version(introduced) > floor and not marked:
                    problems.append(f"{path}:{number + 1}: {name} ({introduced}) is newer than libcurl "
                                    f"{'.'.join(map(str, floor))}, and no run-time check guards it")
    return problems


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--import", dest="import_to", metavar="TABLE")
    parser.add_argument("--table")
    parser.add_argument("--floor", default="7.64.1")
    parser.add_argument("sources", nargs="*")
    args = parser.parse_args(argv[1:])
    if args.import_to:
        return import_table(args.import_to)
    if not args.table or not args.sources:
        parser.error("--table and at least one source are needed")
    problems = check(args.sources, load_table(args.table), version(args.floor))
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"{len(args.sources)} files use no libcurl symbol newer than {args.floor}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
