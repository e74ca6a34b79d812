#!/usr/bin/env python3
"""Self-update: the application, started from its assembled bundle folder, asks the update endpoint at
startup and, for a newer version signed with the build's update key, installs it over that folder while
its window keeps working; the next launch runs the installed bundle. A 204, an older version or a bad
signature leave the folder exactly as it was; so does anything when the executable sits in a folder that
is not the bundle (no request is even sent). Quitting while the update downloads or unpacks ends the
process promptly and cleanly, with the bundle intact and no temporary folder left. Updates are published
with the maker's tool, orvane-release."""

import os
import re
import platform
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import e2e_support as e2e  # noqa: E402

KEY = e2e.REPO / "tests" / "fixtures" / "update_test_key.key"
# What the build's orvane_bundle target assembles (as `cmake --install` lays it out under a prefix).
ASSEMBLED = e2e.BUILD_DIR / "bundle" / "lib" / "orvane"
# A process that ends normally runs LeakSanitizer, which would report what GTK and WebKit keep until exit.
NO_LEAK_CHECK = {"ASAN_OPTIONS": "detect_leaks=0"}
PLATFORM = f"linux-{platform.machine()}-app"


def temporaries() -> list[str]:
    return [p.name for p in Path("/tmp").iterdir() if p.name.startswith("orvane-update-")]


def identity_version(bundle: Path) -> str | None:
    try:
        text = (bundle / "bundle-identity").read_text()
    except OSError:
        return None
    match = re.search(r"^version=(.*)$", text, re.M)
    return match.group(1).strip() if match else None


class Update(e2e.Scenario):
    name = "update"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.release_tool = e2e.BUILD_DIR / "orvane-release"
        assert (ASSEMBLED / "bundle-identity").exists(), f"{ASSEMBLED} is not assembled (target orvane_bundle)"
        # Bundle folders on the sandbox's /tmp (one file system with the temporary directory), copied from
        # the assembled bundle: launcher, GUI module, exchange helper, identity file, icons.
        cls.bundle_root = Path("/tmp/update-e2e")
        cls.publish_dir = cls.sandbox.site / "desktop"
        cls.publish_dir.mkdir(parents=True, exist_ok=True)
        staging = cls.bundle_root / "publish"
        cls.newer = cls.publish("0.1.6", staging)
        cls.older = cls.publish("0.1.4", staging)
        # Large enough that unpacking it takes a while (thousands of entries), so that a quit lands in it.
        cls.large = cls.publish("0.1.7", staging, filler=20000)

    @classmethod
    def make_bundle(cls, bundle: Path, version: str, filler: int = 0) -> None:
        """The assembled bundle, its identity saying `version` (the same build stands in for every
        version), with `filler` small files added."""
        shutil.copytree(ASSEMBLED, bundle, symlinks=True)
        identity = bundle / "bundle-identity"
        identity.write_text(re.sub(r"^version=.*$", f"version={version}", identity.read_text(), flags=re.M))
        if filler:
            folder = bundle / "filler"
            folder.mkdir()
            for i in range(filler):
                (folder / f"{i:05d}.txt").write_text(f"{i}\n")

    @classmethod
    def publish(cls, version: str, staging: Path, filler: int = 0) -> dict:
        bundle = staging / version / "orvane"
        cls.make_bundle(bundle, version, filler)
        archive = cls.publish_dir / f"Orvane-{version}.tar.gz"
        subprocess.run([cls.release_tool, "pack", "--bundle", bundle, "--output", archive, "--version", version],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run([cls.release_tool, "sign", "--archive", archive, "--secret-key", KEY, "--version", version],
                       check=True, stdin=subprocess.DEVNULL)
        return {"version": version, "archive": archive, "signature": Path(str(archive) + ".sig"),
                "tree": e2e.tree(bundle)}

    def announce(self, release: dict, signature: Path | None = None, archive_route: dict | None = None) -> None:
        manifest = self.publish_dir / f"latest-{release['version']}.json"
        subprocess.run([self.release_tool, "manifest", "--version", release["version"],
                        "--url", f"https://{self.app_host}/desktop/{release['archive'].name}",
                        "--signature", signature or release["signature"], "--platform", PLATFORM,
                        "--output", manifest], check=True)
        rules = [{"path": "/desktop/latest.json", "body_file": f"site/desktop/{manifest.name}",
                  "headers": {"Content-Type": "application/json"}}]
        if archive_route:
            rules.append({"path": f"/desktop/{release['archive'].name}",
                          "body_file": f"site/desktop/{release['archive'].name}", **archive_route})
        self.set_update_routes(rules)

    def set_update_routes(self, rules: list[dict]) -> None:
        base = [r for r in self.base_routes if r.get("path") != "/desktop/latest.json"]
        self.sandbox.set_routes(rules + base)
        self.write_plan()

    def install_current(self) -> Path:
        bundle = self.bundle_root / "installed" / "orvane"
        if bundle.parent.exists():
            shutil.rmtree(bundle.parent)
        self.make_bundle(bundle, "0.1.5")
        return bundle

    def launch_bundle(self, bundle: Path, tag: str, extra_env: dict[str, str] | None = None):
        return self.open_window(tag, extra_env, bundle / "orvane")

    def test_newer_version_is_installed_for_the_next_launch(self):
        bundle = self.install_current()
        self.announce(self.newer)
        app, window = self.launch_bundle(bundle, "first")

        self.sandbox.wait_for(lambda: identity_version(bundle) == "0.1.6", 120, "the update to be installed")
        self.assertEqual(e2e.tree(bundle), self.newer["tree"])
        self.sandbox.wait_for(lambda: not temporaries(), 30, "the temporary directories to go")
        self.assertEqual(sorted(p.name for p in bundle.parent.iterdir()), ["orvane"])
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

        # The next launch runs from the installed bundle (the same build, marked 0.1.6 by its identity
        # file); with nothing newer announced it stays as it is.
        self.set_update_routes([{"path": "/desktop/latest.json", "status": 204}])
        second, _ = self.launch_bundle(bundle, "second")
        self.assertEqual(Path(os.readlink(f"/proc/{second.pid}/exe")), bundle / "orvane")
        self.wait_report("loaded", host=self.app_host, count=3)
        self.assertEqual(e2e.tree(bundle), self.newer["tree"])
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
                before = e2e.tree(bundle)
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
                self.assertEqual(e2e.tree(bundle), before)
                self.assertEqual(temporaries(), [])
                self.assertTrue(app.running())
                app.stop()


    def test_a_folder_that_is_not_the_bundle_is_left_alone(self):
        # The launcher and its module copied into a bin-like folder among other programs and files.
        folder = self.bundle_root / "bin"
        if folder.exists():
            shutil.rmtree(folder)
        folder.mkdir(parents=True)
        for name in ("orvane", "liborvane_shell.so", "orvane-exchange"):
            shutil.copy2(ASSEMBLED / name, folder / name)
        (folder / "other-tool").write_text("#!/bin/sh\necho not ours\n")
        (folder / "other-tool").chmod(0o755)
        (folder / "notes.txt").write_text("the user's own file\n")
        before = e2e.tree(folder)
        self.announce(self.newer)
        requests_before = len(self.sandbox.requests())

        app, window = self.launch_bundle(folder, "bin-folder")
        self.wait_report("loaded", host=self.app_host)
        # Time for a check, a download and an installation to have happened, had the task run.
        time.sleep(5)
        paths = [r.get("path") for r in self.sandbox.requests()[requests_before:]]
        self.assertNotIn("/desktop/latest.json", paths)
        self.assertNotIn(f"/desktop/{self.newer['archive'].name}", paths)
        self.assertEqual(e2e.tree(folder), before)
        self.assertEqual(temporaries(), [])
        self.assertTrue(app.running())
        app.stop()

    def quit_and_check(self, app, window, bundle: Path, before: dict) -> None:
        """Quits through the application's own Quit accelerator and checks how the process ended."""
        asked = time.monotonic()
        self.press(window, "ctrl+q")
        try:
            status = app.process.wait(15)
        except subprocess.TimeoutExpired:
            self.fail("the application did not end within 15 s of Quit")
        took = time.monotonic() - asked
        print(f"\n{self._testMethodName}: the process ended {took:.2f} s after Quit", file=sys.stderr)
        output = app.output_text()
        self.assertEqual(status, 0, output[-3000:])
        self.assertNotIn("AddressSanitizer", output)
        self.assertNotIn("runtime error:", output)  # UndefinedBehaviorSanitizer
        self.assertLess(took, 6, f"quitting took {took:.1f} s")
        self.assertEqual(e2e.tree(bundle), before)
        self.assertEqual(temporaries(), [])

    def test_quit_during_a_stalled_download(self):
        bundle = self.install_current()
        before = e2e.tree(bundle)
        # The archive's first bytes arrive, then the server goes silent for ten minutes.
        self.announce(self.newer, archive_route={"chunk_size": 1024, "chunk_delay_ms": 600000})
        requests_before = len(self.sandbox.requests())
        app, window = self.launch_bundle(bundle, "quit-download", NO_LEAK_CHECK)
        self.sandbox.wait_for(lambda: any(r.get("path") == f"/desktop/{self.newer['archive'].name}"
                                          for r in self.sandbox.requests()[requests_before:]), 60, "the download")
        time.sleep(1)
        self.quit_and_check(app, window, bundle, before)

    def test_quit_during_unpacking(self):
        bundle = self.install_current()
        before = e2e.tree(bundle)
        self.announce(self.large)
        app, window = self.launch_bundle(bundle, "quit-unpack", NO_LEAK_CHECK)

        def unpacking():
            for staging in Path("/tmp").glob("orvane-update-staging-*"):
                filler = staging / "filler"
                if filler.is_dir() and any(True for _ in filler.iterdir()):
                    return staging
            return None
        self.sandbox.wait_for(unpacking, 120, "the unpacking to begin")
        self.quit_and_check(app, window, bundle, before)


if __name__ == "__main__":
    e2e.main()
