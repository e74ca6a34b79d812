#!/usr/bin/python3
"""Compares our URL parser with the one WebKit navigates by: every input of the given WPT URL test files
(and the URL column of policy .tsv tables) is parsed by `new URL(input, base)` inside a WebKitGTK 6.0 web
view and by `url_conformance --dump-hrefs`; every input whose serialisation (or success) differs is
printed, then "N same, M different". Exit status 1 when a difference is not one of the known ones below.

Needs a display: xvfb-run -a /usr/bin/python3 webkit_compare.py <url_conformance> <file.json|file.tsv>...
(Debian's python3-gi and gir1.2-webkit-6.0.)"""

import json
import os
import subprocess
import sys
import tempfile

import gi

gi.require_version("Gtk", "4.0")
gi.require_version("WebKit", "6.0")
from gi.repository import GLib, Gtk, WebKit  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

# (input, base): where WebKitGTK 2.50 itself departs from the URL Standard, or libidn2 refuses what UTS #46
# allows (U+2603 is DISALLOWED in IDNA2008). None of them is a URL that the allow-list could admit.
KNOWN = {
    ("http:/", "http://example.com/"),     # WebKit refuses; the standard resolves it to the base's host
    ("\\a", "foo://foo/a"),                # WebKit reads a backslash as '/' in non-special URLs too
    ("\\/a", "foo://foo/a"),
    ("\\\\a", "foo://foo/a"),
    ("ftp://%e2%98%83", None),
    ("https://%e2%98%83", None),
}


def ours(runner, files):
    out = subprocess.run([runner, "--dump-hrefs", *files], check=True, capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines()]


def as_wpt(path, scratch):
    """A .tsv policy table becomes a WPT-format file of its URLs (first column, no base)."""
    if not path.endswith(".tsv"):
        return path
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\r\n")
            if line and not line.startswith("#"):
                rows.append({"input": line.split("\t")[0], "base": None, "href": ""})
    target = os.path.join(scratch, os.path.basename(path) + ".json")
    with open(target, "w", encoding="utf-8") as f:
        json.dump(rows, f)
    return target


def webkit(cases):
    script = """
    const out = [];
    for (const [input, base] of cases) {
      try { out.push((base === null ? new URL(input) : new URL(input, base)).href); }
      catch (e) { out.push(null); }
    }
    return JSON.stringify(out);
    """
    result = {}
    loop = GLib.MainLoop()
    view = WebKit.WebView()

    def finished(v, res):
        try:
            result["hrefs"] = json.loads(v.call_async_javascript_function_finish(res).to_string())
        finally:
            loop.quit()

    def load_changed(v, event):
        if event == WebKit.LoadEvent.FINISHED:
            args = GLib.Variant("a{sv}", {"cases": GLib.Variant("s", json.dumps(cases))})
            v.call_async_javascript_function(
                "return (function (cases) {" + script + "})(JSON.parse(cases));", -1, args, None, None, None, finished)

    view.connect("load-changed", load_changed)
    window = Gtk.Window()
    window.set_child(view)
    window.present()
    view.load_html("<!doctype html><title>url</title>", "about:blank")
    GLib.timeout_add_seconds(60, loop.quit)
    loop.run()
    if "hrefs" not in result:
        sys.exit("webkit_compare: WebKit gave no answer")
    return result["hrefs"]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    runner = sys.argv[1]
    with tempfile.TemporaryDirectory() as scratch:
        mine = ours(runner, [as_wpt(p, scratch) for p in sys.argv[2:]])
    theirs = webkit([[c["input"], c["base"]] for c in mine])
    if len(theirs) != len(mine):
        sys.exit("webkit_compare: WebKit answered %d of %d cases" % (len(theirs), len(mine)))
    different = unexpected = 0
    for case, href in zip(mine, theirs):
        if case["href"] != href:
            different += 1
            known = (case["input"], case["base"]) in KNOWN
            unexpected += not known
            print(f"DIFF {json.dumps(case['input'])} base {json.dumps(case['base'])}: ours {case['href']}, "
                  f"WebKit {href}{' [known]' if known else ''}")
    print(f"{len(mine) - different} same, {different} different")
    sys.exit(1 if unexpected else 0)


if __name__ == "__main__":
    main()
