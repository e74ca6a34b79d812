#!/usr/bin/env python3
"""Self-update: the application, started from a bundle folder, asks the update endpoint at startup and,
for a newer version signed with the build's update key, installs it over that folder while its window
keeps working; the next launch runs the installed bundle. A 204, an older version or a bad signature
leave the folder exactly as it was. Updates are published with the maker's tool, orvane-release."""

import hashlib
import os
import platform
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import e2e_support as e2e  # noqa: E402

KEY = e2e.REPO / "tests" / "fixtures" / "update_test_key.key"
PLATFORM = f"linux-{platform.machine()}-app"


def tree(root: Path) -> dict[str, str]:
    """Relative path -> mode and content hash (or link target) of everything under `root`."""
    out = {}
    for path in sorted(root.rglob("*")):
        st = path.lstat()
        if path.is_symlink():
            value = "link " + os.readlink(path)
        elif path.is_dir():
            value = "dir"
        else:
            value = hashlib.sha256(path.read_bytes()).hexdigest()
        out[str(path.relative_to(root))] = f"{oct(st.st_mode & 0o7777)} {value}"
    return out


def temporaries() -> list[str]:
    return [p.name for p in Path("/tmp").iterdir() if p.name.startswith("orvane-update-")]


class Update(e2e.Scenario):
    name = "update"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.release_tool = e2e.BUILD_DIR / "orvane-release"
        # A bundle folder on the sandbox's /tmp (one file system with the temporary directory): the
        # launcher, its GUI module and the exchange helper, as an installation would lay them out.
        cls.bundle_root = Path("/tmp/update-e2e")
        cls.publish_dir = cls.sandbox.site / "desktop"
        cls.publish_dir.mkdir(parents=True, exist_ok=True)
        staging = cls.bundle_root / "publish"
        cls.newer = cls.publish("0.1.6", staging)
        cls.older = cls.publish("0.1.4", staging)

    @classmethod
    def make_bundle(cls, bundle: Path, version: str) -> None:
        bundle.mkdir(parents=True)
        for name in ("orvane", "liborvane_shell.so", "orvane-exchange"):
            source = e2e.BUILD_DIR / name
            if source.exists():
                shutil.copy2(source, bundle / name)
        (bundle / "VERSION").write_text(version + "\n")

    @classmethod
    def publish(cls, version: str, staging: Path) -> dict:
        bundle = staging / version / "Orvane"
        cls.make_bundle(bundle, version)
        archive = cls.publish_dir / f"Orvane-{version}.tar.gz"
        subprocess.run([cls.release_tool, "pack", "--bundle", bundle, "--output", archive], check=True)
        subprocess.run([cls.release_tool, "sign", "--archive", archive, "--secret-key", KEY, "--version", version],
                       check=True, stdin=subprocess.DEVNULL)
        return {"version": version, "archive": archive, "signature": Path(str(archive) + ".sig"),
                "tree": tree(bundle)}

    def announce(self, release: dict, signature: Path | None = None) -> None:
        manifest = self.publish_dir / f"latest-{release['version']}.json"
        subprocess.run([self.release_tool, "manifest", "--version", release["version"],
                        "--url", f"https://{self.app_host}/desktop/{release['archive'].name}",
                        "--signature", signature or release["signature"], "--platform", PLATFORM,
                        "--output", manifest], check=True)
        self.set_update_routes([{"path": "/desktop/latest.json", "body_file": f"site/desktop/{manifest.name}",
                                 "headers": {"Content-Type": "application/json"}}])

    def set_update_routes(self, rules: list[dict]) -> None:
        base = [r for r in self.base_routes if r.get("path") != "/desktop/latest.json"]
        self.sandbox.set_routes(rules + base)
        self.write_plan()

    def install_current(self) -> Path:
        bundle = self.bundle_root / "installed" / "Orvane"
        if bundle.parent.exists():
            shutil.rmtree(bundle.parent)
        self.make_bundle(bundle, "0.1.5")
        return bundle

    def launch_bundle(self, bundle: Path, tag: str):
        os.environ["ORVANE_E2E_EXECUTABLE"] = str(bundle / "orvane")
        try:
            app = self.launch(tag)
        finally:
            del os.environ["ORVANE_E2E_EXECUTABLE"]
        window = self.main_window(app)
        return app, window

    def test_newer_version_is_installed_for_the_next_launch(self):
        bundle = self.install_current()
        self.announce(self.newer)
        app, window = self.launch_bundle(bundle, "first")

        self.sandbox.wait_for(lambda: (bundle / "VERSION").exists()
                              and (bundle / "VERSION").read_text() == "0.1.6\n", 120, "the update to be installed")
        self.assertEqual(tree(bundle), self.newer["tree"])
        self.sandbox.wait_for(lambda: not temporaries(), 30, "the temporary directories to go")
        self.assertEqual(sorted(p.name for p in bundle.parent.iterdir()), ["Orvane"])
        paths = [r["path"] for r in self.requests(host=self.app_host)]
        self.assertIn("/desktop/latest.json", paths)
        self.assertIn(f"/desktop/{self.newer['archive'].name}", paths)

        # The running application goes on with the version it started with: its window still answers
        # the View menu's key and loads the client app again after the installation.
        self.wait_report("loaded", host=self.app_host)
        self.press(window, "ctrl+1")
        self.wait_report("loaded", host=self.app_host, count=2)
        self.assertTrue(app.running())
        self.assertIn(window, self.visible_windows())
        self.screenshot("after-install")
        app.stop()

        # The next launch runs from the installed bundle (the same build, marked 0.1.6 by its VERSION
        # file); with nothing newer announced it stays as it is.
        self.set_update_routes([{"path": "/desktop/latest.json", "status": 204}])
        second, _ = self.launch_bundle(bundle, "second")
        self.assertEqual(Path(os.readlink(f"/proc/{second.pid}/exe")), bundle / "orvane")
        self.wait_report("loaded", host=self.app_host, count=3)
        self.assertEqual(tree(bundle), self.newer["tree"])
        second.stop()

    def test_nothing_changes_without_a_valid_newer_version(self):
        cases = [
            ("204", lambda: self.set_update_routes([{"path": "/desktop/latest.json", "status": 204}]), False),
            ("older", lambda: self.announce(self.older), False),
            ("bad signature", lambda: self.announce(self.newer, signature=self.older["signature"]), True),
        ]
        for name, arrange, downloads in cases:
            with self.subTest(name):
                bundle = self.install_current()
                before = tree(bundle)
                arrange()
                requests_before = len(self.sandbox.requests())
                app, window = self.launch_bundle(bundle, name.replace(" ", "-"))

                def seen(path):
                    return any(r.get("path") == path for r in self.sandbox.requests()[requests_before:])

                self.sandbox.wait_for(lambda: seen("/desktop/latest.json"), 60, "the update check")
                if downloads:
                    self.sandbox.wait_for(lambda: seen(f"/desktop/{self.newer['archive'].name}"), 60,
                                          "the download")
                # Time for anything that would follow (verification, installation) to have happened.
                time.sleep(3)
                self.assertEqual(seen(f"/desktop/{self.newer['archive'].name}"), downloads)
                self.assertEqual(tree(bundle), before)
                self.assertEqual(temporaries(), [])
                self.assertTrue(app.running())
                app.stop()


if __name__ == "__main__":
    e2e.main()
