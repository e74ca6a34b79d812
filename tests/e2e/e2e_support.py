"""Shared parts of the end-to-end scenarios: the real application in WebKitGTK under Xvfb, against the
stand-in product server, inside the sandbox of tools/sandbox (nothing on the machine changes).

A scenario file calls `main()`, which re-executes it inside the sandbox's namespaces and runs its unittest
cases. Each case class gets one sandbox; pages of tests/e2e/site report what happened to them through
requests to /e2e/report, and the scenario reads the stand-in server's log, the recording URL handler's log,
the window list (xdotool) and the files the application wrote.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import re
import sys
import time
import unittest
import urllib.parse
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
sys.path.insert(0, str(REPO / "tools" / "sandbox"))
sys.path.insert(0, str(REPO / "tools" / "gen_mark"))

import png  # noqa: E402
import sandbox as sb  # noqa: E402

USER_AGENT = ("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
              "Version/18.0 Safari/605.1.15 OrvaneDesktop/")
VIEW_WIDTH, VIEW_HEIGHT = 1320, 860

BUILD_DIR = Path(os.environ.get("ORVANE_BUILD_DIR", REPO / "build"))


def tree(root: Path) -> dict[str, str]:
    """Relative path -> mode and content hash (or link target) of everything under `root`."""
    out = {}
    for path in sorted(root.rglob("*")):
        st = path.lstat()
        if path.is_symlink():
            value = "link " + os.readlink(path)
        elif path.is_dir():
            value = "dir"
        else:
            value = hashlib.sha256(path.read_bytes()).hexdigest()
        out[str(path.relative_to(root))] = f"{oct(st.st_mode & 0o7777)} {value}"
    return out


def main() -> None:
    global BUILD_DIR
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--build-dir", type=Path, default=BUILD_DIR)
    args, rest = parser.parse_known_args()
    BUILD_DIR = args.build_dir.resolve()
    os.environ["ORVANE_BUILD_DIR"] = str(BUILD_DIR)
    sb.enter_namespace()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


class Scenario(unittest.TestCase):
    """One sandbox per class; helpers to start the application and observe it."""

    sandbox: sb.Sandbox
    name = "e2e"
    screen = "1600x1200x24"  # the private display's screen

    @classmethod
    def setUpClass(cls):
        cls.artifacts = BUILD_DIR / "artifacts" / "e2e"
        cls.sandbox = sb.Sandbox(BUILD_DIR, site=HERE / "site", routes=HERE / "routes.json", display="xvfb",
                                 artifacts=cls.artifacts, screen=cls.screen)
        cls.sandbox.__enter__()
        cls.settings = cls.sandbox.settings
        cls.app_host = cls.settings["client_app_host"]
        cls.admin_host = cls.settings["admin_app_host"]
        cls.domain = cls.settings["product_domain"]
        cls.base_routes = json.loads((HERE / "routes.json").read_text())

    @classmethod
    def tearDownClass(cls):
        cls.sandbox.__exit__(None, None, None)

    def setUp(self):
        self.apps: list[sb.App] = []
        # What earlier tests of this class left in the server's and the recorder's logs is not this test's.
        self._requests_before = len(self.sandbox.requests())
        self._opened_before = len(self.sandbox.opened_urls())

    def tearDown(self):
        for app in self.apps:
            app.stop()
        # What the server saw and what was handed to the system's handler, kept beside the screenshots.
        stem = self.artifacts / f"{self.name}-{self._testMethodName}"
        stem.with_suffix(".requests.jsonl").write_text("".join(json.dumps(r) + "\n" for r in self.all_requests()))
        stem.with_suffix(".opened.txt").write_text("".join(u + "\n" for u in self.opened()))
        result = self._outcome.result
        if any(t is self or getattr(t, "test_case", None) is self for t, _ in result.errors + result.failures):
            for app in self.apps:
                print(f"--- output of {app.output}:\n{app.output_text()[-4000:]}", file=sys.stderr)
            print(f"--- requests and opened URLs: {stem}.requests.jsonl, {stem}.opened.txt", file=sys.stderr)

    # -- the application ----------------------------------------------------------------------------

    def launch(self, tag: str = "app", extra_env: dict[str, str] | None = None,
               executable: Path | None = None) -> sb.App:
        """Starts the application (this build's unless `executable` names another copy) in the sandbox."""
        executable = executable or BUILD_DIR / "orvane"
        self.assertTrue(executable.exists(), f"{executable} is not built")
        self.artifacts.mkdir(parents=True, exist_ok=True)
        app = self.sandbox.launch([str(executable)], output=self.artifacts / f"{self.name}-{tag}.log",
                                  extra_env=extra_env)
        self.apps.append(app)
        return app

    def open_window(self, tag: str = "app", extra_env: dict[str, str] | None = None,
                    executable: Path | None = None) -> tuple[sb.App, str]:
        """Starts the application and waits for its main window: the application and the window's id."""
        app = self.launch(tag, extra_env, executable)
        return app, self.main_window(app)

    def open_client_app(self, tag: str = "app", extra_env: dict[str, str] | None = None) -> tuple[sb.App, str, dict]:
        """open_window, then waits for the client app's page to report one load more than this test had seen
        before: the application, the window's id and that report."""
        before = self.loaded_count()
        app, window = self.open_window(tag, extra_env)
        return app, window, self.wait_report("loaded", host=self.app_host, count=before + 1)

    def loaded_count(self) -> int:
        """How often the client app's root page has reported that it loaded in this test."""
        return len(self.reports("loaded", host=self.app_host, href=f"https://{self.app_host}/"))

    def main_window(self, app: sb.App, timeout: float = 120) -> str:
        """The id of the application's visible main window, once it is mapped."""
        def find():
            if not app.running():
                self.fail(self.ended_early(app))
            for window in self.sandbox.xdotool("search", "--onlyvisible", "--pid", str(app.pid)).split():
                if self.window_size(window)[0] > 1:
                    return window
            return None
        return self.sandbox.wait_for(find, timeout, "the main window")

    def ended_early(self, app: sb.App) -> str:
        output = app.output_text()
        text = f"the application ended with status {app.process.returncode}:\n{output[-3000:]}"
        if app.process.returncode == 0 and not output.strip():
            # A launch the single-instance guard hands to a running instance ends so (in the sanitizer build,
            # an application that ran prints at least the leak checker's report): name what runs now.
            running = []
            for entry in Path("/proc").iterdir():
                try:
                    if entry.name.isdigit() and (entry / "comm").read_text().strip() == "orvane":
                        running.append(f"{entry.name} ({(entry / 'stat').read_text().split()[2]})")
                except OSError:
                    pass
            text += f"(a launch handed to a running instance ends so; instances now: {', '.join(running) or 'none'})"
        return text

    def window_position(self, window: str) -> tuple[int, int]:
        text = self.sandbox.xdotool("getwindowgeometry", window)
        match = re.search(r"Position: (\d+),(\d+)", text)
        return (int(match.group(1)), int(match.group(2))) if match else (0, 0)

    def window_size(self, window: str) -> tuple[int, int]:
        text = self.sandbox.xdotool("getwindowgeometry", window)
        match = re.search(r"Geometry: (\d+)x(\d+)", text)
        return (int(match.group(1)), int(match.group(2))) if match else (0, 0)

    def visible_windows(self) -> set[str]:
        """Visible windows larger than 1x1 on the sandbox's display, the root window excluded. A window that
        goes away during a search can cut xdotool's answer short, so the search is repeated until two
        answers agree."""
        root = re.search(r"Window id: (0x[0-9a-f]+)", self.sandbox.run(["xwininfo", "-root"]).stdout)
        previous = None
        for _ in range(10):
            windows = set()
            for window in self.sandbox.xdotool("search", "--onlyvisible", "--name", "").split():
                if root and int(window) == int(root.group(1), 16):
                    continue
                width, height = self.window_size(window)
                if width > 1 and height > 1:
                    windows.add(window)
            if windows == previous:
                return windows
            previous = windows
            time.sleep(0.2)
        return previous

    def window_icons(self, window: str) -> dict[tuple[int, int], list[int]]:
        """The images of the window's _NET_WM_ICON: (width, height) -> ARGB pixels, row by row."""
        text = self.sandbox.run(["xprop", "-id", window, "-notype", "-f", "_NET_WM_ICON", "32c",
                                 "_NET_WM_ICON"]).stdout
        values = [int(v) for v in re.findall(r"\d+", text.split("=", 1)[-1])]
        icons = {}
        while len(values) >= 2:
            width, height = values[0], values[1]
            icons[(width, height)] = values[2:2 + width * height]
            values = values[2 + width * height:]
        return icons

    def icon_differences(self, argb: list[int], image: Path) -> int:
        """How many pixels of a window icon differ from an RGBA PNG file of the same size (a colour is
        compared only where the pixel is opaque, as the window manager premultiplies nothing else)."""
        width, height, channels, pixels = png.decode(image.read_bytes())
        self.assertEqual((channels, width * height), (4, len(argb)), f"{image} against a {len(argb)}-pixel icon")
        differences = 0
        for i, value in enumerate(argb):
            r, g, b, a = pixels[4 * i:4 * i + 4]
            shown = ((value >> 16) & 255, (value >> 8) & 255, value & 255, value >> 24)
            if abs(shown[3] - a) > 1 or (a == 255 and max(abs(x - y) for x, y in zip(shown[:3], (r, g, b))) > 1):
                differences += 1
        return differences

    def window_property(self, window: str, name: str) -> list[str]:
        """The strings of a text property of the window (WM_CLASS gives two), [] when it is not set."""
        text = self.sandbox.run(["xprop", "-id", window, name]).stdout
        return re.findall(r'"((?:[^"\\]|\\.)*)"', text.split("=", 1)[1]) if "=" in text else []

    def dialogs_over(self, window: str) -> set[str]:
        """The visible windows that stand over `window` (WM_TRANSIENT_FOR): the dialogs the application
        opened for it. Tooltips and menus are popups without that property and never count."""
        dialogs = set()
        for other in self.visible_windows():
            text = self.sandbox.run(["xprop", "-id", other, "WM_TRANSIENT_FOR"]).stdout
            match = re.search(r"window id # (0x[0-9a-f]+)", text)
            if other != window and match and int(match.group(1), 16) == int(window):
                dialogs.add(other)
        return dialogs

    def press(self, window: str, keys: str) -> None:
        self.sandbox.xdotool("windowfocus", "--sync", window)  # returns once the window has the keyboard
        self.sandbox.xdotool("key", keys)

    def click_in_page(self, window: str, x: int, y: int) -> None:
        """A real mouse click at page coordinates (x, y) of the web view, which fills the bottom of the
        window below the menu bar."""
        _, height = self.window_size(window)
        top = height - VIEW_HEIGHT
        self.sandbox.xdotool("mousemove", "--window", window, str(x), str(top + y))
        self.sandbox.xdotool("click", "1")

    def screenshot(self, tag: str, changed: bool = True) -> Path:
        path = self.sandbox.screenshot(f"{self.name}-{tag}", changed=changed)
        self.assertGreater(path.stat().st_size, 0)
        return path

    # -- the pages ----------------------------------------------------------------------------------

    def url(self, host: str, path: str) -> str:
        return f"https://{host}{path}"

    def driver(self, host: str, script: str) -> str:
        return self.url(host, "/e2e/driver.html?script=" + urllib.parse.quote(script))

    def write_plan(self, start: dict[str, str] | None = None, scripts: dict[str, list] | None = None) -> None:
        plan = self.sandbox.site / "e2e" / "plan.json"
        staged = plan.with_suffix(".new")
        staged.write_text(json.dumps({"start": start or {}, "scripts": scripts or {}}, indent=1))
        os.replace(staged, plan)

    def all_requests(self) -> list[dict]:
        """The requests the stand-in server logged during this test, oldest first."""
        return self.sandbox.requests()[self._requests_before:]

    def opened(self) -> list[str]:
        """The URLs handed to the system's handler (the recorder) during this test, in order."""
        return self.sandbox.opened_urls()[self._opened_before:]

    def requests(self, host: str | None = None, path: str | None = None) -> list[dict]:
        return [r for r in self.all_requests()
                if (host is None or r.get("host") == host) and (path is None or r.get("path") == path)]

    def reports(self, event: str | None = None, **match: str) -> list[dict]:
        """The pages' reports (query parameters of /e2e/report requests), oldest first."""
        found = []
        seen = set()
        for r in self.requests(path="/e2e/report"):
            fields = dict(urllib.parse.parse_qsl(r.get("query", ""), keep_blank_values=True))
            if fields.get("id") in seen:
                continue  # the same report, sent again
            seen.add(fields.get("id"))
            fields["_request"] = r
            if event is not None and fields.get("event") != event:
                continue
            if all(fields.get(k) == v for k, v in match.items()):
                found.append(fields)
        return found

    def wait_report(self, event: str, timeout: float = 90, count: int = 1, **match: str) -> dict:
        """Waits until at least `count` reports match; returns the `count`-th."""
        found = self.sandbox.wait_for(
            lambda: (lambda r: r if len(r) >= count else None)(self.reports(event, **match)),
            timeout, f"report {event!r} {match} (x{count})")
        return found[count - 1]

    def wait_opened(self, expected: list[str], timeout: float = 30) -> list[str]:
        """Waits until every URL of `expected` (with repeats) was handed to the recording handler."""
        def done():
            opened = self.opened()
            return opened if all(opened.count(u) >= expected.count(u) for u in expected) else None
        return self.sandbox.wait_for(done, timeout, f"the URL opener to receive {expected}")
