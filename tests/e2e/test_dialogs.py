#!/usr/bin/env python3
"""The page's own panels and file upload: alert, confirm and prompt wait for the user and return what the
user chose, and a file input opens the system's file chooser and hands the page the file picked there."""

import time

import e2e_support as e2e

# How long a panel stays unanswered before the scenario answers it: a panel that returned on its own (no
# panel shown, the cautious answer given at once) has reported by then.
UNANSWERED = 1.0


class Dialogs(e2e.Scenario):
    name = "dialogs"

    def wait_new_window(self, before: set[str], timeout: float = 30) -> str:
        def found():
            new = self.visible_windows() - before
            return sorted(new)[0] if new else None
        return self.sandbox.wait_for(found, timeout, "a new window")

    def test_panels_return_what_the_user_chose(self):
        cases = [
            # (action, event, text typed, key, what the page's call returned)
            ("confirm", "confirm-ok", None, "Return", {"result": "true"}),
            ("confirm", "confirm-cancel", None, "Escape", {"result": "false"}),
            ("prompt", "prompt-typed", "orvane 42", "Return", {"value": "orvane 42"}),
            ("prompt", "prompt-cancel", None, "Escape", {"value": "<null>"}),
            ("alert", "alert-closed", None, "Return", {}),
        ]
        script = [{"do": action, "event": event, "message": f"Question for {event}"}
                  for action, event, _, _, _ in cases]
        self.write_plan(start={self.app_host: self.driver(self.app_host, "panels")},
                        scripts={"panels": script + [{"do": "report", "event": "panels-done"}]})
        _, window = self.open_window()
        for action, event, typed, key, returned in cases:
            with self.subTest(event=event):
                self.wait_report(event + "-open", timeout=90)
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
        self.wait_report("panels-done", timeout=30)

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
                self.wait_report(event + "-open", timeout=90)
                before = self.visible_windows()
                self.click_in_page(window, 220, 60)  # the file input, where the page placed it
                chooser = self.wait_new_window(before)
                self.sandbox.xdotool("windowfocus", "--sync", chooser)
                for keys in answer:
                    if keys.startswith("type:"):
                        self.sandbox.xdotool("type", "--delay", "40", keys[len("type:"):])
                        time.sleep(0.3)
                    else:
                        self.sandbox.xdotool("key", keys)
                        time.sleep(0.3)
                report = self.wait_report(expected["event"], timeout=30)
                self.assertEqual({k: report.get(k) for k in expected if k != "event"},
                                 {k: v for k, v in expected.items() if k != "event"})
                self.sandbox.wait_for(lambda: chooser not in self.visible_windows() or None, 30,
                                      "the file chooser to close")
        self.wait_report("upload-done", timeout=30)


if __name__ == "__main__":
    e2e.main()
