#!/usr/bin/env python3
"""Start: the start page probes the client app and hands the window over to it; the window, its title, its
view size and the user agent every request carries; a second launch hands over to the running instance."""

import time

import e2e_support as e2e


class Startup(e2e.Scenario):
    name = "startup"

    def start_and_wait_for_client_app(self, hold_probe_ms: int = 0):
        rules = list(self.base_routes)
        if hold_probe_ms:
            # The first probe is answered late, so that the start page can be seen and photographed.
            rules.insert(0, {"path": "/health", "times": 1, "delay_ms": hold_probe_ms, "body": "ok"})
        self.sandbox.set_routes(rules)
        self.write_plan()
        return self.open_window()

    def test_start_page_hands_over_to_the_client_app(self):
        app, window = self.start_and_wait_for_client_app(hold_probe_ms=4000)
        # The start page has loaded and probes (its answer is held back for a moment).
        self.sandbox.wait_for(lambda: self.requests(host=self.app_host, path="/health"), 60, "the probe")
        self.screenshot("start-page")
        loaded = self.wait_report("loaded", host=self.app_host)
        self.screenshot("client-app")

        # The probe came first, then the client app's root page, both on the client app origin.
        app_requests = self.requests(host=self.app_host)
        paths = [r["path"] for r in app_requests]
        self.assertIn("/health", paths)
        self.assertLess(paths.index("/health"), paths.index("/"), paths)
        self.assertEqual(loaded["href"], f"https://{self.app_host}/")

        # Every request of the web view carries the exact user agent (the update check is not the web view).
        expected_agent = e2e.USER_AGENT + self.settings["version"]
        page_requests = [r for r in self.all_requests() if r["path"] != "/desktop/latest.json"]
        self.assertTrue(page_requests)
        for request in page_requests:
            self.assertEqual(request["headers"].get("User-Agent"), expected_agent, request["path"])

        # The web view, not the window, has the configured size; the menu bar comes on top of it.
        self.assertEqual((int(loaded["width"]), int(loaded["height"])), (e2e.VIEW_WIDTH, e2e.VIEW_HEIGHT))
        width, height = self.window_size(window)
        self.assertEqual(width, e2e.VIEW_WIDTH)
        self.assertGreater(height, e2e.VIEW_HEIGHT)

        # The page's own title ("Stand-in app") never becomes the window's.
        self.assertEqual(self.sandbox.xdotool("getwindowname", window).strip(), self.settings["product_name"])
        self.assertEqual(len(self.visible_windows()), 1)

    def test_second_launch_hands_over_and_exits(self):
        app, window = self.start_and_wait_for_client_app()
        self.wait_report("loaded", host=self.app_host)
        windows = self.visible_windows()
        self.assertEqual(windows, {window})
        root_loads = len(self.requests(host=self.app_host, path="/"))

        second = self.launch("second")
        second.process.wait(timeout=30)
        self.assertEqual(second.process.returncode, 0, second.output_text())
        # The hand-over reaches the running instance, which restores and focuses its window; give it the
        # moment that takes, then nothing may have changed but the focus.
        time.sleep(2)
        self.assertTrue(app.running())
        self.assertEqual(self.visible_windows(), windows)
        self.assertEqual(len(self.requests(host=self.app_host, path="/")), root_loads)
        self.screenshot("after-second-launch", changed=False)


if __name__ == "__main__":
    e2e.main()
