#!/usr/bin/env python3
"""What pages can ask of the application: downloads (saved under a unique name when in-app, refused when
foreign) and page-bridge command requests (always answered with a refusal)."""

import time

import e2e_support as e2e


class Pages(e2e.Scenario):
    name = "pages"

    def test_downloads(self):
        app_host = self.app_host
        report_url = f"https://{app_host}/e2e/files/report.txt"
        self.write_plan(
            start={app_host: self.driver(app_host, "downloads")},
            scripts={"downloads": [
                # The same in-app attachment twice: the second must not replace (or remove) the first.
                {"do": "click", "href": report_url},
                {"do": "sleep", "ms": 1500},
                {"do": "click", "href": report_url},
                {"do": "sleep", "ms": 1500},
                {"do": "click", "href": "data:text/plain;charset=utf-8,data%20note%0A",
                 "attributes": {"download": "note.txt"}},
                {"do": "sleep", "ms": 800},
                {"do": "blob", "name": "made by script.txt", "text": "blob note\n"},
                {"do": "sleep", "ms": 800},
                # A foreign file: nothing may be written.
                {"do": "click", "href": "https://external.example/e2e/files/evil.bin",
                 "attributes": {"download": "evil.bin"}},
                {"do": "sleep", "ms": 1500},
                {"do": "report", "event": "downloads-done"},
            ]})
        expected = {
            "report.txt": b"quarterly report\n",
            "report (1).txt": b"quarterly report\n",
            "note.txt": b"data note\n",
            "made by script.txt": b"blob note\n",
        }
        downloads = self.sandbox.downloads

        def saved():
            files = {p.name: p.read_bytes() for p in downloads.iterdir() if p.is_file()}
            return files if files == expected else None

        self.open_window()
        self.wait_report("downloads-done", timeout=90)
        try:
            self.sandbox.wait_for(saved, 30, "the downloads to be saved")
        except Exception:
            self.fail(f"downloads folder holds {sorted(p.name for p in downloads.iterdir())}, "
                      f"expected {sorted(expected)}")
        time.sleep(1)  # a late write of the refused file would land within this moment
        self.assertEqual({p.name: p.read_bytes() for p in downloads.iterdir()}, expected)
        self.assertEqual(len(self.requests(host=app_host, path="/e2e/files/report.txt")), 2)
        self.assertEqual(self.requests(host="external.example"), [])
        # Nothing was saved outside the download folder either.
        strays = [p.name for p in self.sandbox.home.iterdir() if p.is_file()]
        self.assertEqual(strays, [])
        self.screenshot("after-downloads")

    def test_page_bridge_refuses_every_command(self):
        app_host = self.app_host
        opener_request = {"cmd": "plugin:opener|open_url", "url": "https://external.example/from-bridge"}
        cases = [
            # (event, message, refusal text)
            ("bridge-opener", opener_request, "Command plugin:opener|open_url not allowed by ACL"),
            ("bridge-shell", {"cmd": "plugin:shell|execute", "program": "sh"},
             "Command plugin:shell|execute not allowed by ACL"),
            ("bridge-unknown", {"cmd": "frobnicate"}, "Command frobnicate not found"),
            ("bridge-string", "plugin:opener|open_url", "Command plugin:opener|open_url not allowed by ACL"),
        ]
        script = [{"do": "bridge", "event": event, "message": message} for event, message, _ in cases]
        self.write_plan(start={app_host: self.driver(app_host, "bridge")},
                        scripts={"bridge": script + [{"do": "report", "event": "bridge-done"}]})
        self.open_window()
        self.wait_report("bridge-done", timeout=90)
        for event, _, refusal in cases:
            with self.subTest(event):
                answer = self.reports(event)
                self.assertEqual(len(answer), 1)
                self.assertEqual((answer[0]["outcome"], answer[0]["message"]), ("rejected", refusal))
        time.sleep(1)
        self.assertEqual(self.opened(), [])
        self.screenshot("after-bridge")


if __name__ == "__main__":
    e2e.main()
