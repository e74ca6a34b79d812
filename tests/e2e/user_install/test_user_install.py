#!/usr/bin/env python3
"""Installed for one user as a user does it, with a fresh HOME: the release archive `orvane-release publish`
made is downloaded from the maker's storage host and unpacked with tar, and the install script inside it
places the bundle in ~/.local/lib with its desktop entry, icons, metadata and a link in ~/.local/bin. The
application started through the entry (`gio launch`) shows a window whose application id, class and icon
are those the entry names; it finds a newer release, installs it over the installed folder while it runs,
and the entry and the link start the new bundle. The uninstall script then leaves nothing of ours in HOME
but the user's data."""

import configparser
import os
import platform
import re
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import e2e_support as e2e  # noqa: E402

KEY = e2e.REPO / "tests" / "fixtures" / "update_test_key.key"
ASSEMBLED = e2e.BUILD_DIR / "bundle" / "lib" / "orvane"
MACHINE = f"linux-{platform.machine()}"
NO_LEAK_CHECK = {"ASAN_OPTIONS": "detect_leaks=0"}


def identity_version(bundle: Path) -> str | None:
    try:
        match = re.search(r"^version=(.*)$", (bundle / "bundle-identity").read_text(), re.M)
    except OSError:
        return None
    return match.group(1).strip() if match else None


def processes_of(executable: Path) -> list[int]:
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if Path(os.readlink(entry / "exe")) == executable:
                    found.append(int(entry.name))
            except OSError:
                pass
    return found


def ended(pid: int) -> bool:
    """Whether the process has ended. Started by gio, it became this namespace's first process's child when
    gio ended, so it is reaped here; its executable's path cannot tell, as an update renames that file."""
    try:
        return os.waitpid(pid, os.WNOHANG)[0] == pid
    except ChildProcessError:
        try:
            return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] == "Z"
        except OSError:
            return True


class UserInstall(e2e.Scenario):
    name = "user-install"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        assert (ASSEMBLED / "bundle-identity").exists(), f"{ASSEMBLED} is not assembled (target orvane_bundle)"
        cls.identifier = cls.settings["bundle_identifier"]
        cls.site = cls.sandbox.site / "desktop"
        cls.base_url = f"https://storage.{cls.domain}/desktop"
        cls.work = Path("/tmp/user-install")

    def publish(self, version: str) -> dict:
        """A release of the assembled bundle, its identity saying `version`, published into the served
        folder; its latest.json replaces the previous one."""
        bundle = self.work / version / "orvane"
        shutil.copytree(ASSEMBLED, bundle, symlinks=True)
        identity = bundle / "bundle-identity"
        identity.write_text(re.sub(r"^version=.*$", f"version={version}", identity.read_text(), flags=re.M))
        result = subprocess.run([e2e.BUILD_DIR / "orvane-release", "publish", "--bundle", bundle, "--version", version,
                                 "--platform", MACHINE, "--base-url", self.base_url, "--secret-key", KEY,
                                 "--output", self.site], stdin=subprocess.DEVNULL, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return {"archive": f"orvane-{version}-{MACHINE}.tar.gz", "tree": e2e.tree(bundle)}

    def home_files(self) -> set[str]:
        return {str(p.relative_to(self.home)) for p in self.home.rglob("*")}

    def start_through_the_entry(self, entry: Path, tag: str):
        """`gio launch` of the entry, as a desktop's menu starts it; the application outlives gio."""
        gio = self.sandbox.launch(["gio", "launch", str(entry)], output=self.artifacts / f"{self.name}-{tag}.log",
                                  extra_env=NO_LEAK_CHECK)
        self.assertEqual(gio.process.wait(60), 0, gio.output_text())
        pid = self.sandbox.wait_for(lambda: processes_of(self.installed / "orvane"), 60, "the installed application")[0]
        return pid, self.window_of(pid)

    def window_of(self, pid: int) -> str:
        def find():
            for window in self.sandbox.xdotool("search", "--onlyvisible", "--pid", str(pid)).split():
                if self.window_size(window)[0] > 1:
                    return window
            return None
        return self.sandbox.wait_for(find, 120, f"the window of process {pid}")

    def quit(self, pid: int, window: str) -> None:
        self.press(window, "ctrl+q")
        self.sandbox.wait_for(lambda: ended(pid), 30, "the application to end")

    def test_install_start_update_and_uninstall(self):
        self.home = self.sandbox.new_home("user-home")
        self.installed = self.home / ".local" / "lib" / self.identifier
        # No rule answers the update request: the published latest.json does, as a static host serves it.
        self.sandbox.set_routes([r for r in self.base_routes if r.get("path") != "/desktop/latest.json"])
        self.write_plan()
        current = self.publish("0.1.5")

        # The first-install download is the release archive itself.
        archive = self.sandbox.downloads / current["archive"]
        fetched = self.sandbox.run(["curl", "-fsS", "-o", str(archive), f"{self.base_url}/{current['archive']}"])
        self.assertEqual(fetched.returncode, 0, fetched.stderr)
        unpacked = self.sandbox.run(["tar", "-xzf", str(archive), "-C", str(self.sandbox.downloads)])
        self.assertEqual(unpacked.returncode, 0, unpacked.stderr)
        before = self.home_files()

        installed = self.sandbox.run(["sh", str(self.sandbox.downloads / "orvane" / "install.sh")], timeout=120)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        self.assertEqual(e2e.tree(self.installed), current["tree"])
        entry_path = self.home / ".local" / "share" / "applications" / f"{self.identifier}.desktop"
        entry_text = entry_path.read_text()
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read_string(entry_text)
        entry = entry["Desktop Entry"]
        link = self.home / ".local" / "bin" / "orvane"
        self.assertEqual(link.resolve(), self.installed / "orvane")

        # A newer release is out by the time the user first starts the application.
        newer = self.publish("0.1.6")
        pid, window = self.start_through_the_entry(entry_path, "first")
        self.assertEqual(self.window_property(window, "_GTK_APPLICATION_ID"), [entry_path.stem])
        self.assertEqual(self.window_property(window, "WM_CLASS"), [entry["StartupWMClass"]] * 2)
        icons = self.window_icons(window)
        self.assertIn((32, 32), icons, f"icon sizes: {sorted(icons)}")
        named = self.home / ".local/share/icons/hicolor/32x32/apps" / f"{entry['Icon']}.png"
        self.assertEqual(self.icon_differences(icons[(32, 32)], named), 0,
                         f"the window's icon is not the installed {named.name}")
        self.wait_report("loaded", host=self.app_host)
        self.screenshot("installed-window")

        # The update lands in the installed folder itself, without a prompt, while the window stays.
        self.sandbox.wait_for(lambda: identity_version(self.installed) == "0.1.6", 120, "the update to be installed")
        self.sandbox.wait_for(lambda: e2e.tree(self.installed) == newer["tree"], 30, "the installed folder to settle")
        self.assertEqual(sorted(p.name for p in self.installed.parent.iterdir()), [self.identifier])
        downloads = [r["path"] for r in self.requests(host=f"storage.{self.domain}")]
        self.assertEqual(downloads, [f"/desktop/{current['archive']}", f"/desktop/{newer['archive']}"])
        self.assertIn(window, self.visible_windows())
        self.quit(pid, window)

        # The entry and the link, untouched by the update, start the new bundle.
        self.assertEqual(entry_path.read_text(), entry_text)
        self.assertEqual(link.resolve(), self.installed / "orvane")
        loaded = len(self.reports("loaded", host=self.app_host))
        pid, window = self.start_through_the_entry(entry_path, "after-update")
        self.wait_report("loaded", host=self.app_host, count=loaded + 1)
        self.assertEqual(e2e.tree(self.installed), newer["tree"])
        self.quit(pid, window)
        through_link = self.sandbox.launch([str(link)], output=self.artifacts / f"{self.name}-link.log",
                                           extra_env=NO_LEAK_CHECK)
        self.apps.append(through_link)
        self.assertEqual(Path(os.readlink(f"/proc/{through_link.pid}/exe")), self.installed / "orvane")
        self.wait_report("loaded", host=self.app_host, count=loaded + 2)
        self.quit(through_link.pid, self.window_of(through_link.pid))

        # The updated bundle's own uninstall script: what stays is the user's data and nothing else.
        removed = self.sandbox.run(["sh", str(self.installed / "uninstall.sh")], timeout=60)
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        user_data = (f".local/share/{self.identifier}", f".cache/{self.identifier}")
        # Mesa's shader cache belongs to the graphics driver and every program that draws with it.
        others = (".cache/mesa_shader_cache",)
        left = sorted(p for p in self.home_files() - before
                      if not any(p == kept or p.startswith(kept + "/") for kept in user_data + others))
        self.assertEqual(left, [], "files of ours left after the uninstall")
        self.assertTrue((self.home / user_data[0]).is_dir(), "the user's data went without --purge")
        self.assertEqual(sorted(before - self.home_files()), [])


if __name__ == "__main__":
    e2e.main()
