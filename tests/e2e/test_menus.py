#!/usr/bin/env python3
"""The View menu's keys and the operator marker: without a marker Ctrl+2 does nothing; loading the admin app
writes the marker; after a restart Ctrl+2 switches the window to the admin app and Ctrl+1 back."""

import stat

import e2e_support as e2e


class Menus(e2e.Scenario):
    name = "menus"

    def marker(self):
        return (self.sandbox.home / ".local" / "share" / self.settings["bundle_identifier"] / "operator")

    def root_loads(self, host):
        return len(self.reports("loaded", host=host, href=f"https://{host}/"))

    def test_admin_item_follows_the_marker_of_the_previous_run(self):
        app_host, admin_host = self.app_host, self.admin_host
        self.sandbox.new_home("menus-home")
        marker = self.marker()

        # First run, no marker: the client app sends the window on to the admin app by a link.
        self.write_plan(start={app_host: self.driver(app_host, "to-admin")},
                        scripts={"to-admin": [{"do": "click", "href": self.driver(admin_host, "admin-here")}],
                                 "admin-here": [{"do": "report", "event": "admin-reached"}]})
        first, window = self.open_window("first-run")
        self.wait_report("admin-reached", host=admin_host, timeout=90)
        self.sandbox.wait_for(lambda: marker.exists() and marker.read_bytes() == b"1", 30, "the operator marker")
        self.assertEqual(stat.S_IMODE(marker.stat().st_mode), 0o644)  # 0666 under the umask 022
        self.assertEqual(stat.S_IMODE(marker.parent.stat().st_mode), 0o755)  # 0777 under the umask

        # The marker written in this run adds nothing to this run's menu: Ctrl+2 does nothing. Ctrl+1,
        # pressed after it, proves the keys arrive: once its load is seen, Ctrl+2's would have been too.
        client_loads = self.root_loads(app_host)
        self.press(window, "ctrl+2")
        self.press(window, "ctrl+1")
        self.wait_report("loaded", host=app_host, href=f"https://{app_host}/", count=client_loads + 1)
        self.assertEqual(self.requests(host=admin_host, path="/"), [])
        self.screenshot("first-run-client-app")
        self.press(window, "ctrl+w")  # closing the only window ends the application, as a user would
        first.process.wait(timeout=60)

        # Second run, marker present: Ctrl+2 loads the admin app's root page, Ctrl+1 the client app's.
        self.write_plan()
        second, window = self.open_window("second-run")
        self.wait_report("loaded", host=app_host, href=f"https://{app_host}/", count=client_loads + 2)
        self.press(window, "ctrl+2")
        self.wait_report("loaded", host=admin_host, href=f"https://{admin_host}/")
        self.screenshot("second-run-admin-app")
        self.press(window, "ctrl+1")
        self.wait_report("loaded", host=app_host, href=f"https://{app_host}/", count=client_loads + 3)
        self.screenshot("second-run-client-app")
        self.assertEqual(self.sandbox.xdotool("getwindowname", window).strip(), self.settings["product_name"])


if __name__ == "__main__":
    e2e.main()
