#!/usr/bin/env python3
"""A second launch while the running instance's window is minimized: the second process exits 0 without a
window of its own, and the running instance's window is restored and focused without reloading its page.
Minimizing needs a window manager, so this scenario runs openbox on the sandbox's display."""

import re
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import e2e_support as e2e  # noqa: E402


class MinimizedRelaunch(e2e.Scenario):
    name = "instance"

    def window_state(self, window: str) -> str:
        """ICCCM WM_STATE of a client window as the window manager set it: Normal, Iconic or ''."""
        match = re.search(r"window state: (\w+)", self.sandbox.run(["xprop", "-id", window, "WM_STATE"]).stdout)
        return match.group(1) if match else ""

    def app_windows(self, app) -> list[str]:
        return [w for w in self.sandbox.xdotool("search", "--onlyvisible", "--pid", str(app.pid)).split()
                if self.window_size(w)[0] > 1]

    def test_second_launch_restores_and_focuses_a_minimized_window(self):
        window_manager = self.sandbox.launch(["openbox", "--sm-disable"],
                                             output=self.artifacts / "instance-openbox.log")
        self.apps.append(window_manager)
        self.sandbox.wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in
                              self.sandbox.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).stdout,
                              30, "the window manager")

        self.sandbox.set_routes(list(self.base_routes))
        self.write_plan()
        app, window, _ = self.open_client_app()
        self.sandbox.wait_for(lambda: self.window_state(window) == "Normal", 30, "the window to be managed")
        root_loads = len(self.requests(host=self.app_host, path="/"))

        self.sandbox.xdotool("windowminimize", window)
        self.sandbox.wait_for(lambda: self.window_state(window) == "Iconic", 30, "the window to be minimized")
        self.assertEqual(self.app_windows(app), [])
        self.screenshot("minimized")

        started = time.monotonic()
        second = self.launch("second")
        second.process.wait(timeout=60)
        took = time.monotonic() - started
        self.assertEqual(second.process.returncode, 0, second.output_text())
        print(f"second launch ended after {took * 1000:.0f} ms", file=sys.stderr)

        self.sandbox.wait_for(lambda: self.window_state(window) == "Normal", 30, "the window to be restored")
        self.sandbox.wait_for(lambda: self.sandbox.xdotool("getactivewindow").strip() == window, 30,
                              "the restored window to take the focus")
        self.assertTrue(app.running())
        self.assertEqual(self.app_windows(app), [window], "one window, the same as before")
        self.assertEqual(len(self.requests(host=self.app_host, path="/")), root_loads, "the page was reloaded")
        self.screenshot("restored")


if __name__ == "__main__":
    e2e.main()
