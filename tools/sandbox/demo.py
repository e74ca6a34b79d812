#!/usr/bin/env python3
"""Runs the application against the stand-in product server inside the sandbox (see sandbox.py).

On the user's X11 display when DISPLAY names a usable one, the window stays until the user closes it.
Otherwise the application runs on a private Xvfb, goes through its stages by itself (start page, client app,
admin app) and ends. Either way a screenshot of each stage is written to <build>/artifacts/demo/.
"""

from __future__ import annotations

import argparse
import json
import re
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import sandbox as sb  # noqa: E402

VIEW_HEIGHT = 860


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", type=Path, default=sb.REPO / "build", help="build folder (default: build)")
    parser.add_argument("--xvfb", action="store_true", help="use a private Xvfb even when a display is available")
    args = parser.parse_args()
    build_dir = args.build_dir.resolve()
    executable = build_dir / "orvane"
    if not executable.exists():
        print(f"demo: {executable} is not built", file=sys.stderr)
        return 1
    sb.enter_namespace()

    artifacts = build_dir / "artifacts" / "demo"
    for old in artifacts.glob("*.png"):
        old.unlink()  # a run on a real display has fewer stages: leave no shot of an earlier run behind
    with sb.Sandbox(build_dir, site=HERE / "demo_site", display="xvfb" if args.xvfb else "auto",
                    artifacts=artifacts) as box:
        s = box.settings
        client, admin = s["client_app_host"], s["admin_app_host"]
        (box.site / "hosts.json").write_text(json.dumps({
            "client": client, "admin": admin, "domain": s["product_domain"], "checkout": s["provider_checkout_host"]}))
        # The first probe is answered after a moment, so that the start page is seen; the update check finds
        # nothing new.
        box.set_routes([
            {"path": "/health", "times": 1, "delay_ms": 2500, "body": "ok"},
            {"path": "/health", "body": "ok"},
            {"path": "/desktop/latest.json", "status": 204},
        ])

        where = "your display " + box.display if box.host_display else "a private Xvfb " + box.display
        print(f"demo: starting {executable.name} on {where}; screenshots go to {artifacts}", flush=True)
        app = box.launch([str(executable)], output=artifacts / "app.log")

        def window():
            if not app.running():
                raise sb.SandboxError(f"the application ended ({app.process.returncode}):\n{app.output_text()[-2000:]}")
            for candidate in box.xdotool("search", "--onlyvisible", "--pid", str(app.pid)).split():
                geometry = re.search(r"Geometry: (\d+)x(\d+)", box.xdotool("getwindowgeometry", candidate))
                if geometry and int(geometry.group(1)) > 1:
                    return candidate, int(geometry.group(2))
            return None

        def requested(host, path):
            return any(r.get("host") == host and r.get("path") == path for r in box.requests())

        main_window, window_height = box.wait_for(window, 60, "the main window")
        box.wait_for(lambda: requested(client, "/health"), 60, "the start page's probe")
        shots = [box.screenshot("1-start-page", main_window)]
        box.wait_for(lambda: requested(client, "/hosts.json"), 60, "the client app")
        shots.append(box.screenshot("2-client-app", main_window))

        if box.host_display:
            print("demo: the window is yours; close it to end the demo", flush=True)
            app.process.wait()
        else:
            # The client page's first link (to the admin app) sits at a fixed place of the page.
            box.xdotool("mousemove", "--window", main_window, "200", str(window_height - VIEW_HEIGHT + 168))
            box.xdotool("click", "1")
            box.wait_for(lambda: requested(admin, "/hosts.json"), 60, "the admin app")
            shots.append(box.screenshot("3-admin-app", main_window))
            app.stop()

        for shot in shots:
            print(f"demo: screenshot {shot}")
        for url in box.opened_urls():
            print(f"demo: handed to the system's handler: {url}")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except sb.SandboxError as error:
        print(f"demo: {error}", file=sys.stderr)
        sys.exit(1)
