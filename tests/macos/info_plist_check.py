#!/usr/bin/env python3
"""Checks the Info.plist the build renders for the macOS bundle: it must parse as a property list and
carry every key the system needs to launch the bundle as this application, with the build's values.

    info_plist_check.py PLIST --identifier ID --name NAME --version VERSION --executable EXE
"""

import argparse
import plistlib
import sys


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("plist")
    parser.add_argument("--identifier", required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--executable", required=True)
    args = parser.parse_args()

    with open(args.plist, "rb") as f:
        try:
            plist = plistlib.load(f, fmt=plistlib.FMT_XML)
        except Exception as e:  # noqa: BLE001 - any parse failure is the finding
            print(f"{args.plist}: not a property list: {e}", file=sys.stderr)
            return 1

    expected = {
        "CFBundleIdentifier": args.identifier,
        "CFBundleName": args.name,
        "CFBundleDisplayName": args.name,
        "CFBundleShortVersionString": args.version,
        "CFBundleVersion": args.version,
        "CFBundleExecutable": args.executable,
        "CFBundlePackageType": "APPL",
        "CFBundleIconFile": "icon.icns",
        "CFBundleInfoDictionaryVersion": "6.0",
        "LSMinimumSystemVersion": "11.0",
        "NSPrincipalClass": "NSApplication",
        "NSHighResolutionCapable": True,
    }
    problems = []
    for key, value in expected.items():
        if key not in plist:
            problems.append(f"{key} is missing")
        elif plist[key] != value or type(plist[key]) is not type(value):
            problems.append(f"{key} is {plist[key]!r}, expected {value!r}")
    # Downloads are written to ~/Downloads, for which the system may ask the user with this text.
    usage = plist.get("NSDownloadsFolderUsageDescription")
    if not isinstance(usage, str) or args.name not in usage:
        problems.append(f"NSDownloadsFolderUsageDescription is {usage!r}, expected a text that names {args.name}")
    # The short version is what the update check compares: three dot-separated numbers, nothing else.
    parts = str(plist.get("CFBundleShortVersionString", "")).split(".")
    if len(parts) != 3 or not all(p.isdigit() for p in parts):
        problems.append("CFBundleShortVersionString is not three dot-separated numbers")
    for problem in problems:
        print(f"{args.plist}: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
