#!/usr/bin/python3
"""Compares our URL parser with the one WebKit navigates by: every input of a WPT URL test file is parsed
by `new URL(input, base)` inside a WebKitGTK 6.0 web view and by `url_conformance --dump-hrefs`, and every
input whose serialisation (or success) differs is printed, then "N same, M different".

Needs a display: xvfb-run -a /usr/bin/python3 webkit_compare.py <url_conformance> [urltestdata.json]
(Debian's python3-gi and gir1.2-webkit-6.0.)"""

import json
import os
import subprocess
import sys

import gi

gi.require_version("Gtk", "4.0")
gi.require_version("WebKit", "6.0")
from gi.repository import GLib, Gtk, WebKit  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def ours(runner, data):
    out = subprocess.run([runner, "--dump-hrefs", data], check=True, capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines()]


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
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    runner = sys.argv[1]
    data = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "../../../shared/testdata/url/urltestdata.json")
    mine = ours(runner, data)
    theirs = webkit([[c["input"], c["base"]] for c in mine])
    different = 0
    for case, href in zip(mine, theirs):
        if case["href"] != href:
            different += 1
            print(f"DIFF {json.dumps(case['input'])} base {json.dumps(case['base'])}: ours {case['href']}, WebKit {href}")
    print(f"{len(mine) - different} same, {different} different")


if __name__ == "__main__":
    main()
