#!/usr/bin/env python3
"""Installing for one user with the scripts the bundle carries, without a desktop: install.sh run from an
unpacked copy of the assembled bundle places the bundle in ~/.local/lib/<identifier>, a desktop entry that
desktop-file-validate accepts and that starts the installed launcher (quoted for any home folder), the
icon theme's sizes, AppStream metadata that appstreamcli accepts and a link in ~/.local/bin; run again it
replaces the installed bundle whole, through the exchange helper or, where the file system cannot
exchange, through two renames; it refuses folders that are not the bundle and leaves the user's own files
alone; uninstall.sh removes every file it placed, and the user's data only with --purge.

    user_install_test.py BUILD_DIR IDENTIFIER VERSION BUNDLE_DIR
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

BUILD, IDENTIFIER, VERSION, BUNDLE_DIR = Path(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
ASSEMBLED = BUILD / "bundle" / BUNDLE_DIR
SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
COMMAND = "orvane"


def walk(root: Path) -> set[str]:
    return {str(p.relative_to(root)) for p in root.rglob("*")}


def desktop_exec_path(entry: str) -> str:
    """The single argument of the entry's Exec key, unquoted by the desktop entry's own quoting rules."""
    value = next(line[5:] for line in entry.splitlines() if line.startswith("Exec="))
    # The string value's escapes first, then the quoting of the argument.
    unescaped, i = "", 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value):
            unescaped += {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(value[i + 1], "\\" + value[i + 1])
            i += 2
        else:
            unescaped += value[i]
            i += 1
    assert unescaped.startswith('"') and unescaped.endswith('"'), unescaped
    argument, i = "", 1
    while i < len(unescaped) - 1:
        if unescaped[i] == "\\":
            argument += unescaped[i + 1]
            i += 2
        else:
            argument += unescaped[i]
            i += 1
    return argument.replace("%%", "%")


class UserInstall(unittest.TestCase):
    def setUp(self):
        self.assertTrue((ASSEMBLED / "bundle-identity").is_file(), f"{ASSEMBLED} is not assembled (orvane_bundle)")
        tmp = tempfile.TemporaryDirectory(prefix="orvane-user-install-")
        self.addCleanup(tmp.cleanup)
        self.root = Path(tmp.name)
        # Characters the entry's Exec key and the scripts' quoting must survive.
        self.home = self.root / "home of \"A\" with $HOME, `x`, \\ and 100%"
        self.home.mkdir()
        self.unpacked = self.root / "download" / "orvane"
        shutil.copytree(ASSEMBLED, self.unpacked, symlinks=True)
        self.env = {"HOME": str(self.home), "PATH": os.environ["PATH"], "LANG": "C.UTF-8"}
        self.installed = self.home / ".local" / "lib" / IDENTIFIER
        self.share = self.home / ".local" / "share"

    def run_script(self, script: Path, *args: str, expect: int = 0) -> subprocess.CompletedProcess:
        # dash: the scripts promise POSIX sh, and Debian's /bin/sh is dash.
        result = subprocess.run(["dash", str(script), *args], env=self.env, capture_output=True, text=True,
                                timeout=120)
        self.assertEqual(result.returncode, expect, f"{script.name} {args}: {result.stdout}{result.stderr}")
        return result

    def placed(self) -> dict[str, Path]:
        files = {
            "entry": self.share / "applications" / f"{IDENTIFIER}.desktop",
            "metainfo": self.share / "metainfo" / f"{IDENTIFIER}.metainfo.xml",
        }
        for size in SIZES:
            files[f"icon {size}"] = self.share / "icons" / "hicolor" / f"{size}x{size}" / "apps" / f"{IDENTIFIER}.png"
        return files

    def test_the_bundle_carries_its_desktop_files_and_they_validate(self):
        for script in ("install.sh", "uninstall.sh"):
            path = ASSEMBLED / script
            self.assertTrue(path.stat().st_mode & 0o111, script)
            check = subprocess.run(["shellcheck", "--shell=sh", str(path)], capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        metainfo = ASSEMBLED / "share" / "metainfo" / f"{IDENTIFIER}.metainfo.xml"
        check = subprocess.run(["appstreamcli", "validate", "--no-net", "--explain", str(metainfo)],
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        for size in SIZES:
            icon = ASSEMBLED / "share" / "icons" / "hicolor" / f"{size}x{size}" / "apps" / f"{IDENTIFIER}.png"
            header = icon.read_bytes()[:26]
            self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n", icon)
            self.assertEqual(struct.unpack(">II", header[16:24]), (size, size), icon)
            self.assertEqual(header[25], 6, f"{icon} is not RGBA")

    def test_install_places_everything_and_uninstall_takes_it_away(self):
        (self.home / ".local" / "share" / "applications").mkdir(parents=True)
        (self.home / ".local" / "share" / "applications" / "other.desktop").write_text("[Desktop Entry]\n")
        before = walk(self.home)

        out = self.run_script(self.unpacked / "install.sh").stdout
        self.assertIn(f"{VERSION} is installed in {self.installed}", out)
        self.assertEqual(walk(self.installed), walk(ASSEMBLED))
        for name, path in self.placed().items():
            self.assertTrue(path.is_file(), name)
        for size in SIZES:
            self.assertEqual(self.placed()[f"icon {size}"].read_bytes(),
                             (ASSEMBLED / "share/icons/hicolor" / f"{size}x{size}/apps/{IDENTIFIER}.png").read_bytes())
        link = self.home / ".local" / "bin" / COMMAND
        self.assertEqual(os.readlink(link), str(self.installed / "orvane"))

        entry_path = self.placed()["entry"]
        entry = entry_path.read_text()
        check = subprocess.run(["desktop-file-validate", str(entry_path)], capture_output=True, text=True)
        self.assertEqual((check.returncode, check.stdout + check.stderr), (0, ""))
        self.assertEqual(desktop_exec_path(entry), str(self.installed / "orvane"))
        self.assertIn(f"Icon={IDENTIFIER}\n", entry)
        self.assertIn(f"StartupWMClass={IDENTIFIER}\n", entry)
        check = subprocess.run(["appstreamcli", "validate", "--no-net", str(self.placed()["metainfo"])],
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

        # The application's data, which only --purge takes.
        data = self.share / IDENTIFIER / "operator"
        data.parent.mkdir(parents=True)
        data.write_text("")
        cache = self.home / ".cache" / IDENTIFIER / "web"
        cache.mkdir(parents=True)

        out = self.run_script(self.installed / "uninstall.sh").stdout
        self.assertIn("--purge", out)
        self.assertEqual(walk(self.home) - before,
                         {".local/share/" + IDENTIFIER, f".local/share/{IDENTIFIER}/operator",
                          ".cache", f".cache/{IDENTIFIER}", f".cache/{IDENTIFIER}/web"})
        self.assertEqual(before - walk(self.home), set())
        self.run_script(self.unpacked / "install.sh")
        self.run_script(self.unpacked / "uninstall.sh", "--purge")
        self.assertEqual(walk(self.home) - before, {".cache"})
        self.assertEqual(before - walk(self.home), set())

    def test_installing_again_replaces_the_bundle_whole(self):
        self.run_script(self.unpacked / "install.sh")
        stray = self.installed / "left-from-an-older-version"
        stray.write_text("")
        newer = self.root / "newer" / "orvane"
        shutil.copytree(ASSEMBLED, newer, symlinks=True)
        identity = newer / "bundle-identity"
        identity.write_text(identity.read_text().replace(f"version={VERSION}", "version=9.9.9"))
        no_exchange = self.root / "no-exchange" / "orvane"
        shutil.copytree(newer, no_exchange, symlinks=True)
        # A file system without an atomic exchange: the helper says so, as it does there.
        (no_exchange / "orvane-exchange").write_text("#!/bin/sh\necho failed\nexit 1\n")
        for name, source in (("exchange", newer), ("two renames", no_exchange)):
            with self.subTest(name):
                stray.write_text("")
                self.run_script(source / "install.sh")
                self.assertFalse(stray.exists())
                self.assertEqual(walk(self.installed), walk(source))
                self.assertIn("version=9.9.9", (self.installed / "bundle-identity").read_text())
                self.assertEqual(sorted(p.name for p in self.installed.parent.iterdir()), [IDENTIFIER])
        # Run from the installed folder, it puts the desktop's files back without touching the bundle.
        self.placed()["entry"].unlink()
        before = walk(self.installed)
        self.run_script(self.installed / "install.sh")
        self.assertTrue(self.placed()["entry"].is_file())
        self.assertEqual(walk(self.installed), before)

    def test_what_is_not_ours_is_refused_or_left_alone(self):
        # A folder that is not a complete bundle installs nothing.
        broken = self.root / "broken"
        shutil.copytree(self.unpacked, broken, symlinks=True)
        (broken / "bundle-identity").unlink()
        result = self.run_script(broken / "install.sh", expect=1)
        self.assertIn("not a complete", result.stderr)
        self.assertEqual(walk(self.home), set())

        # Something else at the install place is not replaced.
        self.installed.mkdir(parents=True)
        (self.installed / "mine.txt").write_text("the user's")
        result = self.run_script(self.unpacked / "install.sh", expect=1)
        self.assertIn("not an installed", result.stderr)
        self.assertEqual(walk(self.installed), {"mine.txt"})
        self.run_script(self.unpacked / "uninstall.sh")
        self.assertEqual(walk(self.installed), {"mine.txt"})
        shutil.rmtree(self.installed)

        # The user's own program of the same name stays, before and after.
        own = self.home / ".local" / "bin" / COMMAND
        own.parent.mkdir(parents=True, exist_ok=True)
        own.write_text("#!/bin/sh\necho the user's own\n")
        out = self.run_script(self.unpacked / "install.sh").stdout
        self.assertIn("left as it is", out)
        self.assertEqual(own.read_text(), "#!/bin/sh\necho the user's own\n")
        self.run_script(self.unpacked / "uninstall.sh")
        self.assertEqual(own.read_text(), "#!/bin/sh\necho the user's own\n")
        self.assertFalse(self.installed.exists())

        # A link the user pointed at another program after installing is theirs now: it stays.
        own.unlink()
        self.run_script(self.unpacked / "install.sh")
        own.unlink()
        own.symlink_to("/bin/true")
        self.run_script(self.unpacked / "uninstall.sh")
        self.assertTrue(own.is_symlink(), "the uninstall removed the user's link to another program")
        self.assertEqual(os.readlink(own), "/bin/true")
        self.assertFalse(self.installed.exists())

        for script in ("install.sh", "uninstall.sh"):
            result = self.run_script(self.unpacked / script, "--bogus", expect=1)
            self.assertIn("unknown argument", result.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
