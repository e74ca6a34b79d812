#!/usr/bin/env python3
"""The application as a desktop citizen: website data kept in folders of its own across restarts, the
desktop's colour scheme followed at start and on change, recovery from a crashed web process, the window's
icon found by its name."""

import os
import re
import signal
import time
from pathlib import Path

import e2e_support as e2e

PORTAL = e2e.REPO / "tools" / "sandbox" / "settings_portal"
DARK_BACKGROUND = (0x0a, 0x0f, 0x1a)   # the start page's --bg on a dark desktop (loader/loader.css)
LIGHT_BACKGROUND = (0xf6, 0xf7, 0xf9)


class Desktop(e2e.Scenario):
    name = "desktop"

    def close(self, app, window):
        self.press(window, "ctrl+w")  # as a user quits: the only window closes and the application ends
        app.process.wait(timeout=60)

    # -- website data -------------------------------------------------------------------------------

    def test_a_cookie_of_the_client_app_survives_a_restart_in_folders_of_our_own(self):
        home = self.sandbox.new_home("cookie-home")
        identifier = self.settings["bundle_identifier"]
        self.write_plan(start={self.app_host: self.driver(self.app_host, "set-cookie")},
                        scripts={"set-cookie": [{"do": "cookie",
                                                 "cookie": "session=kept-1; Max-Age=86400; Path=/; Secure"}]})
        first, window = self.open_window("cookie-first")
        self.assertIn("session=kept-1", self.wait_report("cookie-set", host=self.app_host)["cookies"])
        self.close(first, window)

        self.write_plan()
        self.open_client_app("cookie-second")
        root = [r for r in self.requests(host=self.app_host, path="/")][-1]
        self.assertIn("session=kept-1", root["headers"].get("Cookie", ""), "the cookie was not sent after the restart")

        data = home / ".local" / "share" / identifier / "web"
        self.assertTrue((data / "cookies.sqlite").is_file(), sorted(str(p) for p in data.rglob("*")))
        self.assertEqual(data.stat().st_mode & 0o777, 0o700)
        self.assertTrue((home / ".cache" / identifier / "web").is_dir())
        engine_folders = [str(p) for p in home.rglob("*") if "webkitgtk" in p.name.lower()]
        self.assertEqual(engine_folders, [], "website data went to the engine's shared folders")

    # -- colour scheme ------------------------------------------------------------------------------

    def start_portal(self, value: int, *options: str):
        value_file = self.sandbox.work / "color-scheme"
        value_file.write_text(str(value))
        portal = self.sandbox.launch([str(PORTAL), str(value_file), *options],
                                     output=self.artifacts / "desktop-portal.log")
        self.sandbox.wait_for(lambda: "ready" in portal.output_text() or not portal.running(), 30, "the portal")
        self.assertTrue(portal.running(), portal.output_text())
        self.addCleanup(portal.stop)
        return portal, value_file

    def pixel(self, shot: Path, x: int, y: int) -> tuple[int, int, int]:
        text = self.sandbox.run(["convert", str(shot), "-format", f"%[fx:int(255*p{{{x},{y}}}.r)],"
                                 f"%[fx:int(255*p{{{x},{y}}}.g)],%[fx:int(255*p{{{x},{y}}}.b)]", "info:"]).stdout
        return tuple(int(v) for v in text.strip().split(","))

    def page_corner(self, window: str) -> tuple[int, int]:
        """A point of the page's background in screen coordinates: near the web view's bottom left corner."""
        text = self.sandbox.xdotool("getwindowgeometry", window)
        x, y = map(int, re.search(r"Position: (\d+),(\d+)", text).groups())
        width, height = self.window_size(window)
        return x + 20, y + height - 20

    def test_the_desktop_colour_scheme_reaches_the_pages_at_start_and_on_change(self):
        self.sandbox.new_home("dark-home")
        portal, value_file = self.start_portal(1)  # the desktop prefers dark
        self.sandbox.set_routes([{"path": "/health", "times": 1, "delay_ms": 5000, "body": "ok"}, *self.base_routes])
        self.write_plan()
        app, window = self.open_window("dark")
        self.sandbox.wait_for(lambda: self.requests(host=self.app_host, path="/health"), 60, "the probe")
        # The probe can arrive before the page's first paint on a busy machine (the window's own dark
        # background shows until then): look again until the page shows or the time is up.
        deadline = time.monotonic() + 15
        while True:
            shot = self.screenshot("dark-start-page")
            seen = self.pixel(shot, *self.page_corner(window))
            if seen == DARK_BACKGROUND or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        self.assertEqual(seen, DARK_BACKGROUND, shot)

        loaded = self.wait_report("loaded", host=self.app_host)
        self.assertEqual(loaded["dark"], "1", "the client app did not see prefers-color-scheme: dark")

        # The desktop switches to light while the application runs.
        value_file.write_text("2")
        portal.process.send_signal(signal.SIGUSR1)
        changed = self.wait_report("color-scheme", host=self.app_host)
        self.assertEqual(changed["dark"], "0")
        self.screenshot("light-client-app")

    def test_a_portal_without_read_one_is_read_through_read(self):
        # An older desktop's portal; the GNOME setting (the sandbox's memory backend) names no preference.
        self.sandbox.new_home("read-home")
        self.start_portal(1, "--without-read-one")
        # The start page waits a moment for its probe: the portal's answers come before the client app.
        self.sandbox.set_routes([{"path": "/health", "times": 1, "delay_ms": 1000, "body": "ok"}, *self.base_routes])
        self.write_plan()
        _, _, loaded = self.open_client_app("read")
        self.assertEqual(loaded["dark"], "1", "the dark preference was not read through the portal's Read")

    def test_without_a_portal_the_gnome_setting_is_followed(self):
        home = self.sandbox.new_home("gsettings-home")
        keyfile = home / ".config" / "glib-2.0" / "settings" / "keyfile"
        keyfile.parent.mkdir(parents=True)
        keyfile.write_text("[org/gnome/desktop/interface]\ncolor-scheme='prefer-dark'\n")
        self.sandbox.set_routes(self.base_routes)
        self.write_plan()
        _, _, loaded = self.open_client_app("gsettings", extra_env={"GSETTINGS_BACKEND": "keyfile"})
        self.assertEqual(loaded["dark"], "1")

    # -- web process crash --------------------------------------------------------------------------

    def web_processes(self, app) -> list[tuple[int, int, list[int]]]:
        """(resident set, pid, launchers) of each live web process `app` started: the launchers are the
        processes in between (the engine's sandbox). Zombies of applications an earlier test ended are left
        out: the sandbox's first process never reaps them."""
        processes = e2e.sb.process_table()
        found = []
        for pid, (name, state, parent, resident) in processes.items():
            if not name.startswith("WebKitWebProces") or state == "Z":
                continue
            launchers = []
            while parent in processes and parent != app.pid:
                launchers.append(parent)
                parent = processes[parent][2]
            if parent == app.pid:
                found.append((resident, pid, launchers))
        return sorted(found)

    def still_starting(self, app, pids: list[int]) -> list[int]:
        """The web processes among `pids` that have not yet handed their process id to the engine's launcher
        in the application: the socket they were given for it (their third argument) is still connected
        to the application. The launcher ends the whole application when one dies before that."""
        sockets = {}  # socket inode -> (owner pid, fd), peer inode
        for line in self.sandbox.run(["ss", "-x", "-a", "-p"]).stdout.splitlines():
            match = re.search(r"\s(\d+)\s+\*\s+(\d+)\s+users:\(\(\"[^\"]*\",pid=(\d+),fd=(\d+)\)", line)
            if match:
                inode, peer, pid, fd = map(int, match.groups())
                sockets[inode] = ((pid, fd), peer)
        owners = {owner: peer for owner, peer in sockets.values()}
        # Without a socket of the application's in the list, the list says nothing (ss printed another
        # format): every process would pass for started.
        if not any(pid == app.pid for pid, _ in owners):
            raise AssertionError("ss -x -a -p lists no socket of the application: cannot tell which web "
                                 "processes have started")
        starting = []
        for pid in pids:
            try:
                arguments = Path(f"/proc/{pid}/cmdline").read_text().split("\0")
            except OSError:
                continue  # gone
            try:
                pid_socket = int(arguments[3])
            except (IndexError, ValueError):
                raise AssertionError(f"web process {pid} was not given its pid socket as its third argument "
                                     f"(arguments {arguments[1:4]}): cannot tell whether it has started")
            peer = owners.get((pid, pid_socket))
            if peer is not None and peer in sockets and sockets[peer][0][0] == app.pid:
                starting.append(pid)
        return starting

    def crash_web_processes(self, app):
        """Kills every web process of `app` that has finished starting, one at a time from the smallest to
        the largest, each once the application has reaped the launcher of the one before: by then the
        engine has seen it end. Beside the page's process the engine keeps a spare one for a later page
        (and, a while after a navigation, the previous page's): a reload that answers the page's crash
        while the spare is dead but not yet noticed would be handed the spare and end at once as a second
        crash. A process the engine ended itself meanwhile is passed over; the page's own is not among
        those, and the process its reload gets is never killed here."""
        def started():
            found = self.web_processes(app)
            return found if found and not self.still_starting(app, [pid for _, pid, _ in found]) else None
        for _, pid, launchers in self.sandbox.wait_for(started, 30, "web processes that have finished starting"):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                continue
            # The launcher the application started itself (the last of the chain) is reaped by it; the
            # ones below end up with the sandbox's first process.
            launcher = launchers[-1] if launchers else pid
            self.sandbox.wait_for(lambda: launcher not in e2e.sb.process_table(), 30,
                                  f"the application to reap web process {pid}'s launcher")

    def test_a_crashed_web_process_brings_the_page_back_and_never_loops(self):
        self.sandbox.new_home("crash-home")
        self.sandbox.set_routes(self.base_routes)
        self.write_plan()
        before = self.loaded_count()
        app, _, _ = self.open_client_app("crash")
        probes = len(self.requests(host=self.app_host, path="/health"))

        # First crash: the client app is loaded again where it was, without the start page.
        self.crash_web_processes(app)
        first_crash = time.monotonic()
        self.wait_report("loaded", host=self.app_host, count=before + 2, timeout=60)
        self.assertEqual(len(self.requests(host=self.app_host, path="/health")), probes)

        # Second crash soon after (the application counts crashes closer than 30 s as one run; no screenshot
        # in between, which on a busy machine can take most of that): the start page comes back (its probe
        # shows it) and hands over again.
        self.assertLess(time.monotonic() - first_crash, 25, "the reload took too long to crash again soon after")
        self.crash_web_processes(app)
        self.sandbox.wait_for(lambda: len(self.requests(host=self.app_host, path="/health")) > probes, 60,
                              "the start page's probe")
        self.wait_report("loaded", host=self.app_host, count=before + 3, timeout=60)
        self.assertTrue(app.running())
        self.screenshot("after-second-crash")

    # -- icon ---------------------------------------------------------------------------------------

    def test_the_window_icon_is_our_image(self):
        self.sandbox.new_home("icon-home")
        self.sandbox.set_routes(self.base_routes)
        self.write_plan()
        _, window = self.open_window("icon")
        icons = self.window_icons(window)
        self.assertTrue(icons, "the window has no icon")
        self.assertIn((32, 32), icons, f"icon sizes: {sorted(icons)}")
        self.assertEqual(len(icons[(32, 32)]), 32 * 32)
        differences = self.icon_differences(icons[(32, 32)], e2e.REPO / "icons" / "32x32.png")
        self.assertEqual(differences, 0, "the window's 32x32 icon is not icons/32x32.png")


if __name__ == "__main__":
    e2e.main()
