#!/usr/bin/env python3
"""A laptop screen smaller than the configured window: the first window shrinks to fit the screen (never
below its minimum) and sits in the middle of it."""

import re

import e2e_support as e2e

SCREEN_WIDTH, SCREEN_HEIGHT = 1366, 768
MIN_HEIGHT = 620


class SmallScreen(e2e.Scenario):
    name = "small-screen"
    screen = f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24"

    def test_the_first_window_fits_the_screen_and_is_centred(self):
        self.sandbox.set_routes(self.base_routes)
        self.write_plan()
        _, window, loaded = self.open_client_app()
        self.screenshot("fitted")

        text = self.sandbox.xdotool("getwindowgeometry", window)
        x, y = map(int, re.search(r"Position: (-?\d+),(-?\d+)", text).groups())
        width, height = self.window_size(window)
        # The whole window, menu bar included, is on the screen and uses its full height.
        self.assertEqual((width, height), (e2e.VIEW_WIDTH, SCREEN_HEIGHT))
        self.assertEqual((x, y), ((SCREEN_WIDTH - e2e.VIEW_WIDTH) // 2, 0))
        # The width fitted as configured; the page got the height the menu bar leaves, above the minimum.
        page_width, page_height = int(loaded["width"]), int(loaded["height"])
        self.assertEqual(page_width, e2e.VIEW_WIDTH)
        self.assertLess(page_height, e2e.VIEW_HEIGHT)
        self.assertGreaterEqual(page_height, MIN_HEIGHT)
        self.assertGreater(page_height, SCREEN_HEIGHT - 60, "more than a menu bar's height was taken")


if __name__ == "__main__":
    e2e.main()
