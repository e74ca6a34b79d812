#!/usr/bin/env python3
"""Runs the embedding build step on small folders and checks what it writes.

    embed_tool_check.py EMBED_TOOL
"""

import base64
import hashlib
import pathlib
import re
import subprocess
import sys
import tempfile

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def digest(data: bytes) -> str:
    return "'sha256-" + base64.b64encode(hashlib.sha256(data).digest()).decode() + "'"


def run(tool, folder: pathlib.Path, out: pathlib.Path, rgba_size=4096):
    rgba = folder.parent / "icon.rgba"
    rgba.write_bytes(b"\x01" * rgba_size)
    png = folder.parent / "icon.png"
    png.write_bytes(b"\x89PNG fake")
    return subprocess.run([tool, str(out), "--dir", str(folder), "--window-icon-rgba", str(rgba),
                           "--window-icon-png", str(png)], capture_output=True, text=True)


def main(tool):
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        site = root / "site"
        site.mkdir()
        inline_one = b"\n  window.a = 1;\n"
        inline_two = b"window.b = 2;"
        script = "console.log('é');\n".encode()
        (site / "page.html").write_bytes(
            b"<!doctype html><SCRIPT>" + inline_one + b"</SCRIPT>"
            b"<script src=\"app.js\"></script><script type=\"text/javascript\">" + inline_two + b"</script>"
            b"<script data-src=\"x\">" + inline_one + b"</script>")
        (site / "app.js").write_bytes(script)
        (site / "style.css").write_bytes(b"p{}")
        out = root / "table.cpp"

        result = run(tool, site, out)
        check(result.returncode == 0, f"tool failed: {result.stderr}")
        text = out.read_text() if out.exists() else ""
        keys = re.findall(r'\{"(/[^"]+)", "([^"]+)", k_file_\d+, (\d+),', text)
        check(keys == [("/app.js", "text/javascript; charset=utf-8", str(len(script))),
                       ("/page.html", "text/html; charset=utf-8", str((site / "page.html").stat().st_size)),
                       ("/style.css", "text/css; charset=utf-8", "3")], f"table entries: {keys}")
        scripts = re.search(r"k_script_digests\[\] = \{(.*)\};", text)
        check(scripts and scripts.group(1) == f'"{digest(script)}", ""', "script digest list")
        # Inline scripts of the page, in order; the one with src is external, "data-src" is not "src".
        inline = re.search(r"constexpr std::string_view k_inline_1\[\] = \{(.*)\};", text)
        expected = f'"{digest(inline_one)}", "{digest(inline_two)}", "{digest(inline_one)}", ""'
        check(inline and inline.group(1) == expected, f"inline digests: {inline and inline.group(1)}")

        # Refusals: the build stops with a message and leaves no table behind.
        bad_cases = []
        unknown = root / "unknown"
        unknown.mkdir()
        (unknown / "index.html").write_text("<p>")
        (unknown / "notes.txt").write_text("x")
        bad_cases.append(("unknown extension", unknown, 4096, "no content type known"))
        bad_cases.append(("window icon of the wrong size", site, 4095, "4096 bytes"))
        empty = root / "empty"
        empty.mkdir()
        bad_cases.append(("empty folder", empty, 4096, "no files"))
        for name, folder, rgba_size, message in bad_cases:
            target = root / f"{name.replace(' ', '_')}.cpp"
            result = run(tool, folder, target, rgba_size)
            check(result.returncode != 0, f"{name}: tool succeeded")
            check(message in result.stderr, f"{name}: message {result.stderr!r}")
            check(not target.exists() and not target.with_name(target.name + ".tmp").exists(),
                  f"{name}: left a file behind")

    for f in failures:
        print("FAIL:", f)
    print(f"{'ok' if not failures else 'failed'}: embed tool checks")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
