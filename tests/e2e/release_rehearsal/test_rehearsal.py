#!/usr/bin/env python3
"""A release rehearsed as a maker does it: `orvane-release publish` turns an assembled bundle into an archive,
its signature and latest.json; a second `publish --merge` adds another platform to the same latest.json; the
output folder is served as plain static files (the query string of the update request is ignored, as a
static host ignores it); and a copy of the application installed as version 0.1.5 finds 0.1.6, downloads
this machine's archive, verifies it and installs it over its bundle folder."""

import json
import platform
import re
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import e2e_support as e2e  # noqa: E402

# The published test key: its public half is the update key compiled into development builds, so `publish`
# verifies with the tool's default key, as a maker's release build would with the maker's key.
KEY = e2e.REPO / "tests" / "fixtures" / "update_test_key.key"
# What the build's orvane_bundle target assembles (as `cmake --install` lays it out under a prefix).
ASSEMBLED = e2e.BUILD_DIR / "bundle" / "lib" / "orvane"
MACHINE = f"linux-{platform.machine()}"
VERSION = "0.1.6"


class ReleaseRehearsal(e2e.Scenario):
    name = "release-rehearsal"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.release_tool = e2e.BUILD_DIR / "orvane-release"
        assert (ASSEMBLED / "bundle-identity").exists(), f"{ASSEMBLED} is not assembled (target orvane_bundle)"
        cls.identifier = cls.settings["bundle_identifier"]
        cls.work = Path("/tmp/release-rehearsal")
        cls.site = cls.sandbox.site / "desktop"
        cls.base_url = f"https://storage.{cls.domain}/desktop"

    def make_linux_bundle(self, bundle: Path, version: str) -> None:
        """A copy of the assembled bundle (launcher, GUI module, exchange helper, icons, identity file) whose
        identity says `version`: the same build stands in for both versions."""
        shutil.copytree(ASSEMBLED, bundle, symlinks=True)
        identity = bundle / "bundle-identity"
        identity.write_text(re.sub(r"^version=.*$", f"version={version}", identity.read_text(), flags=re.M))

    def make_mac_bundle(self, bundle: Path, version: str) -> None:
        (bundle / "Contents" / "MacOS").mkdir(parents=True)
        (bundle / "Contents" / "MacOS" / "Orvane").write_bytes(b"\xcf\xfa\xed\xfe stand-in for the arm64 executable")
        (bundle / "Contents" / "Info.plist").write_text(f"""<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key>
  <string>{self.identifier}</string>
  <key>CFBundleShortVersionString</key>
  <string>{version}</string>
</dict>
</plist>
""")

    def publish(self, bundle: Path, platform_key: str, *extra: str) -> subprocess.CompletedProcess:
        return subprocess.run([self.release_tool, "publish", "--bundle", bundle, "--version", VERSION,
                               "--platform", platform_key, "--base-url", self.base_url, "--secret-key", KEY,
                               "--output", self.site, *extra],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)

    def test_published_release_is_installed_by_the_application(self):
        linux_bundle = self.work / "dist" / "lib" / "orvane"
        mac_bundle = self.work / "mac" / "Orvane.app"
        self.make_linux_bundle(linux_bundle, VERSION)
        self.make_mac_bundle(mac_bundle, VERSION)

        first = self.publish(linux_bundle, MACHINE, "--notes", "Rehearsed release")
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        second = self.publish(mac_bundle, "darwin-aarch64", "--merge", str(self.site / "latest.json"))
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        self.assertIn(f"kept: {MACHINE}", second.stdout)

        linux_archive = f"orvane-{VERSION}-{MACHINE}.tar.gz"
        mac_archive = f"Orvane-{VERSION}-darwin-aarch64.tar.gz"
        self.assertEqual(sorted(p.name for p in self.site.iterdir()),
                         sorted(["latest.json", linux_archive, linux_archive + ".sig",
                                 mac_archive, mac_archive + ".sig"]))
        manifest = json.loads((self.site / "latest.json").read_text())
        self.assertEqual(manifest["version"], VERSION)
        self.assertEqual(manifest["notes"], "Rehearsed release")
        self.assertEqual(manifest["platforms"][MACHINE]["url"], f"{self.base_url}/{linux_archive}")
        self.assertEqual(manifest["platforms"]["darwin-aarch64"]["url"], f"{self.base_url}/{mac_archive}")

        # No rule answers the update request any more: the server's static files do, as a static host would.
        self.sandbox.set_routes([r for r in self.base_routes if r.get("path") != "/desktop/latest.json"])
        self.write_plan()

        installed = self.work / "installed" / "orvane"
        self.make_linux_bundle(installed, "0.1.5")
        # LeakSanitizer would only report what GTK and WebKit keep until exit.
        app, _ = self.open_window("installed", {"ASAN_OPTIONS": "detect_leaks=0"}, installed / "orvane")

        expected = e2e.tree(linux_bundle)
        def installed_version():
            try:
                match = re.search(r"^version=(.*)$", (installed / "bundle-identity").read_text(), re.M)
            except OSError:
                return None
            return match.group(1).strip() if match else None

        self.sandbox.wait_for(lambda: installed_version() == VERSION, 120, "the published release to be installed")
        self.sandbox.wait_for(lambda: e2e.tree(installed) == expected, 30, "the installed folder to settle")
        self.assertEqual(e2e.tree(installed), expected)
        self.assertEqual(sorted(p.name for p in installed.parent.iterdir()), ["orvane"])

        checks = self.requests(host=self.app_host, path="/desktop/latest.json")
        self.assertTrue(checks, "no update request reached the server")
        self.assertIsNone(checks[0].get("route"), "the update request was answered by a rule, not the file")
        self.assertIn("target=linux", checks[0].get("query", ""))
        storage = f"storage.{self.domain}"
        downloads = [r["path"] for r in self.requests(host=storage)]
        self.assertEqual(downloads, [f"/desktop/{linux_archive}"])

        # The window keeps working while and after the update is installed.
        self.wait_report("loaded", host=self.app_host)
        self.assertTrue(app.running())
        self.screenshot("after-install")
        app.stop()


if __name__ == "__main__":
    e2e.main()
