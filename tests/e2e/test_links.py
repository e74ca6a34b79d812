#!/usr/bin/env python3
"""Links, redirects, frames and new-window requests: what stays in the window, what reaches the system's
default handler (the sandbox's recording handler), and what does nothing."""

import collections
import time

import e2e_support as e2e


class Links(e2e.Scenario):
    name = "links"

    def test_links_leave_stay_or_do_nothing(self):
        app_host, admin_host, domain = self.app_host, self.admin_host, self.domain
        checkout = self.settings["provider_checkout_host"]
        network_frame_host = "js." + self.settings["provider_network_domain"]
        otpauth = f"otpauth://totp/Orvane:user@{domain}?secret=JBSWY3DPEHPK3PXP&issuer=Orvane"
        mailto = f"mailto:support@{domain}?subject=Hello%20there"
        foreign_frame = "https://external.example/e2e/frame.html?n=1"
        # (link as the page writes it, what the system handler must receive or None)
        leaving = [
            ("https://External.Example/Some/Path?q=1", "https://external.example/Some/Path?q=1"),
            (f"http://{domain}/plain", f"http://{domain}/plain"),
            (f"http://{app_host}/plain", f"http://{app_host}/plain"),
            (mailto, mailto),
            (otpauth, otpauth),
            ("tel:+421900123456", None),
            ("file:///etc/hostname", None),
        ]
        leave_script = []
        for href, _ in leaving:
            leave_script += [{"do": "click", "href": href}, {"do": "sleep", "ms": 400}]
        leave_script += [
            {"do": "report", "event": "links-clicked"},
            {"do": "until", "path": "/e2e/go-on-after-links"},
            # An allowed URL that redirects to a foreign one: the hop is decided again.
            {"do": "click", "href": f"https://{app_host}/e2e/redirect-out"},
            {"do": "sleep", "ms": 1500},
            {"do": "report", "event": "redirect-done"},
            # The same foreign frame loaded twice, then a frame of the provider's network domain.
            {"do": "frame", "src": foreign_frame, "remove_after_ms": 1500},
            {"do": "frame", "src": foreign_frame, "remove_after_ms": 1500},
            {"do": "frame", "src": f"https://{network_frame_host}/e2e/frame.html", "wait_loaded": True},
            {"do": "sleep", "ms": 1500},
            {"do": "report", "event": "frames-done"},
            # In-app hosts, one after the other, each page clicking on to the next.
            {"do": "click", "href": self.driver(admin_host, "hop-admin")},
        ]
        self.write_plan(
            start={app_host: self.driver(app_host, "leave")},
            scripts={
                "leave": leave_script,
                "hop-admin": [{"do": "click", "href": self.driver(domain, "hop-domain")}],
                "hop-domain": [{"do": "click", "href": self.driver(checkout, "hop-provider")}],
                "hop-provider": [{"do": "click", "href": self.driver(app_host, "hop-home")}],
                "hop-home": [{"do": "report", "event": "chain-done"}],
            })
        _, window = self.open_window()
        self.wait_report("links-clicked", timeout=90)
        self.screenshot("after-leaving-links")
        (self.sandbox.site / "e2e" / "go-on-after-links").write_text("go\n")
        self.wait_report("chain-done", timeout=90)
        self.screenshot("after-in-app-chain")

        expected = [to for _, to in leaving if to] + ["https://external.example/e2e/frame.html?via=redirect",
                                                      foreign_frame, foreign_frame]
        self.wait_opened(expected)
        time.sleep(1)  # a late, unexpected hand-over would arrive within this moment
        opened = self.opened()
        self.assertEqual(collections.Counter(opened), collections.Counter(expected), opened)

        with self.subTest("the leaving links, the redirect and the frames left the page in place"):
            starts = self.reports("script-start", script="leave")
            self.assertEqual(len(starts), 1)
            for event in ("links-clicked", "redirect-done", "frames-done"):
                self.assertEqual(len(self.reports(event, host=app_host)), 1, event)
            # The redirect was followed up to the foreign hop, which never loaded; neither did the frame.
            self.assertEqual(len(self.requests(host=app_host, path="/e2e/redirect-out")), 1)
            self.assertEqual(self.requests(host="external.example"), [])

        with self.subTest("a frame of the provider's network domain loads"):
            self.assertEqual(len(self.reports("frame-loaded", host=network_frame_host)), 1)

        with self.subTest("admin origin, product domain and provider host load in the window"):
            arrivals = [(r["script"], r["host"]) for r in self.reports("script-start")]
            self.assertEqual(arrivals, [("leave", app_host), ("hop-admin", admin_host), ("hop-domain", domain),
                                        ("hop-provider", checkout), ("hop-home", app_host)])

        self.assertEqual(len(self.visible_windows()), 1)
        self.assertEqual(self.sandbox.xdotool("getwindowname", window).strip(), self.settings["product_name"])

    def test_new_window_requests_open_no_window(self):
        app_host, admin_host = self.app_host, self.admin_host
        items = [
            {"label": "foreign window.open", "open": "https://external.example/e2e/frame.html?popup=1"},
            {"label": "in-app window.open", "open": f"https://{app_host}/e2e/frame.html?popup=2"},
            {"label": "empty window.open", "open": None},
            {"label": "about:blank window.open", "open": "about:blank"},
            {"label": "target _blank link", "href": f"https://{admin_host}/e2e/frame.html?popup=3",
             "target": "_blank"},
        ]
        self.write_plan(
            start={app_host: self.driver(app_host, "popups")},
            scripts={"popups": [{"do": "buttons", "items": items}, {"do": "report", "event": "buttons-ready"}]})
        _, window = self.open_window()
        self.wait_report("buttons-ready", timeout=90)
        before = self.visible_windows()
        self.assertEqual(len(before), 1)

        for i, item in enumerate(items):
            # window.open needs a user's click: a real pointer click on the button.
            self.click_in_page(window, 220, 60 + 100 * i)
            self.wait_report("button", label=item["label"])
        self.screenshot("after-new-window-requests")

        # In-app or not, an https window request goes to the system's browser; the others go nowhere.
        expected = [items[0]["open"], items[1]["open"], items[4]["href"]]
        self.wait_opened(expected)
        time.sleep(1)
        self.assertEqual(collections.Counter(self.opened()), collections.Counter(expected))
        self.assertEqual(self.visible_windows(), before)
        for item in items:
            if "open" in item:
                self.assertEqual(self.reports("button", label=item["label"])[0]["opened"], "none", item["label"])
        # No window, hidden or not, loaded any of the requested pages.
        self.assertEqual([r for r in self.all_requests() if "popup=" in r.get("query", "")], [])


if __name__ == "__main__":
    e2e.main()
