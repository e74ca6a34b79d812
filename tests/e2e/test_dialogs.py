#!/usr/bin/env python3
"""The page's own panels and file upload: alert, confirm and prompt wait for the user and return what the
user chose, and a file input opens the system's file chooser and hands the page the file picked there.

Every key and click waits for what a user would wait for: a panel's key for the panel on the screen, the
click on the file input for the input drawn there, the chooser's keys for the chooser with the keyboard,
and its Return for the location entry holding the whole path."""

import time

import e2e_support as e2e

# How long a panel on the screen stays unanswered before the scenario answers it: a call that returned
# anyway (the panel shown but not waited for) has reported by then.
UNANSWERED = 1.0
# The driver page's background (site.css); the engine draws its panels over the page darkened to half.
PAGE_BACKGROUND = (0xee, 0xf2, 0xf7)


class Dialogs(e2e.Scenario):
    name = "dialogs"

    def page_corner(self, window: str) -> tuple[int, int]:
        """A point of the page's empty background near the web view's bottom left corner, on the screen."""
        x, y = self.window_position(window)
        _, height = self.window_size(window)
        return x + 20, y + height - 20

    def panel_on_screen(self, window: str) -> bool:
        """True while the page is shown darkened, as under one of the engine's panels."""
        shown = self.sandbox.pixel(*self.page_corner(window))
        return all(c < 0.75 * b for c, b in zip(shown, PAGE_BACKGROUND))

    def test_panels_return_what_the_user_chose(self):
        cases = [
            # (action, event, text typed, key, what the page's call returned)
            ("confirm", "confirm-ok", None, "Return", {"result": "true"}),
            ("confirm", "confirm-cancel", None, "Escape", {"result": "false"}),
            ("prompt", "prompt-typed", "orvane 42", "Return", {"value": "orvane 42"}),
            ("prompt", "prompt-cancel", None, "Escape", {"value": "<null>"}),
            ("alert", "alert-closed", None, "Return", {}),
        ]
        # After each panel the page holds until the scenario has seen that panel leave the screen: the next
        # one, darkening the page the same way, is told apart from it only so.
        script = [step for action, event, _, _, _ in cases
                  for step in ({"do": action, "event": event, "message": f"Question for {event}"},
                               {"do": "until", "path": f"/e2e/go-on-after-{event}"})]
        self.write_plan(start={self.app_host: self.driver(self.app_host, "panels")},
                        scripts={"panels": script + [{"do": "report", "event": "panels-done"}]})
        _, window = self.open_window()
        for action, event, typed, key, returned in cases:
            with self.subTest(event=event):
                self.wait_report(event + "-open", timeout=90)
                self.sandbox.wait_for(lambda: self.panel_on_screen(window), 60, f"the {action} panel on the screen")
                time.sleep(UNANSWERED)
                self.assertEqual(self.reports(event), [], f"{action}() returned before the user answered")
                if event == "prompt-typed":
                    self.screenshot("prompt")
                self.sandbox.xdotool("windowfocus", "--sync", window)
                if typed:
                    self.sandbox.xdotool("type", "--delay", "40", typed)
                self.sandbox.xdotool("key", key)
                report = self.wait_report(event, timeout=30)
                self.assertEqual({k: report.get(k) for k in returned}, returned)
                self.sandbox.wait_for(lambda: not self.panel_on_screen(window), 60, f"the {action} panel to go")
                (self.sandbox.site / "e2e" / f"go-on-after-{event}").write_text("go\n")
        self.wait_report("panels-done", timeout=30)

    def location_text(self) -> str | None:
        """What the focused file chooser's location entry holds, copied as a user would copy it."""
        self.sandbox.xdotool("key", "ctrl+a", "ctrl+c")
        return self.sandbox.wait_for(lambda: self.sandbox.clipboard_text(), 30, "the location text on the clipboard")

    def test_file_chooser_hands_over_the_picked_file(self):
        picked = self.sandbox.home / "for upload.txt"
        picked.write_text("uploaded by the user\n")
        steps = [{"do": "upload", "event": "upload"}, {"do": "upload", "event": "dismissed"},
                 {"do": "report", "event": "upload-done"}]
        self.write_plan(start={self.app_host: self.driver(self.app_host, "upload")}, scripts={"upload": steps})
        _, window = self.open_window()
        # (event, how the chooser is answered, what the page reports)
        cases = [
            ("upload", ["ctrl+l", f"type:{picked}", "Return"],
             {"event": "upload", "names": picked.name, "texts": picked.read_text()}),
            ("dismissed", ["Escape"], {"event": "dismissed-cancel"}),
        ]
        for event, answer, expected in cases:
            with self.subTest(event=event):
                location = None
                try:
                    shown = self.wait_report(event + "-open", timeout=90)  # the input is on the screen
                    before = self.dialogs_over(window)
                    self.click_in_page(window, int(shown["x"]), int(shown["y"]))
                    self.wait_report(event + "-clicked", timeout=30)
                    # The chooser is the dialog that now stands over the window: the pointer resting on
                    # the input shows a tooltip too, which is a window of its own and comes first.
                    chooser = self.sandbox.wait_for(lambda: sorted(self.dialogs_over(window) - before), 60,
                                                    "the file chooser")[0]
                    self.sandbox.xdotool("windowfocus", "--sync", chooser)
                    for keys in answer:
                        if keys.startswith("type:"):
                            # The toolkit takes keys in order, so these reach the location entry that
                            # Ctrl+L opened; completion may still add to them, which the copy shows.
                            self.sandbox.xdotool("type", "--delay", "40", keys[len("type:"):])
                            location = self.location_text()
                            self.assertEqual(location, str(picked), "the chooser's location entry")
                        else:
                            self.sandbox.xdotool("key", keys)
                    report = self.wait_report(expected["event"], timeout=30)
                except (AssertionError, e2e.sb.SandboxError) as error:
                    shot = self.screenshot(f"{event}-failed", changed=False)
                    self.fail(f"{error}\nthe chooser's location entry held {location!r}; the screen: {shot}")
                self.assertEqual({k: report.get(k) for k in expected if k != "event"},
                                 {k: v for k, v in expected.items() if k != "event"})
                self.sandbox.wait_for(lambda: chooser not in self.visible_windows() or None, 30,
                                      "the file chooser to close")
        self.wait_report("upload-done", timeout=30)


if __name__ == "__main__":
    e2e.main()
