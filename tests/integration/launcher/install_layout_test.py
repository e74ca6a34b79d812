#!/usr/bin/env python3
"""`cmake --install` lays out the bundle the updater may replace, and nothing else is a bundle: the
installed folder holds the launcher, the GUI module, the exchange helper, the icons, an identity file
that names the build's bundle identifier and version, and the scripts and files that install it for one
user; the desktop entry, icons and metadata of a system-wide install start that launcher; the build tree
itself carries no identity file.

    install_layout_test.py BUILD_DIR IDENTIFIER VERSION BUNDLE_DIR
"""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

BUILD, IDENTIFIER, VERSION, BUNDLE_DIR = Path(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
SIZES = (16, 24, 32, 48, 64, 128, 256, 512)


class InstallLayout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="orvane-install-")
        # Characters a desktop entry's Exec line must escape.
        cls.prefix = Path(cls.tmp.name) / "prefix with space, $HOME and 100%"
        subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(cls.prefix)], check=True,
                       stdout=subprocess.DEVNULL)
        cls.bundle = cls.prefix / BUNDLE_DIR

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_bundle_folder_holds_the_program_and_its_identity(self):
        names = sorted(str(p.relative_to(self.bundle)) for p in self.bundle.rglob("*") if not p.is_dir())
        desktop_files = [f"share/applications/{IDENTIFIER}.desktop.in", f"share/metainfo/{IDENTIFIER}.metainfo.xml",
                         *(f"share/icons/hicolor/{n}x{n}/apps/{IDENTIFIER}.png" for n in SIZES)]
        self.assertEqual(names, sorted(["bundle-identity", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/32x32.png", "liborvane_shell.so", "orvane", "orvane-exchange",
                                        "install.sh", "uninstall.sh", *desktop_files]))
        for program in ("orvane", "orvane-exchange", "install.sh", "uninstall.sh"):
            self.assertTrue((self.bundle / program).stat().st_mode & 0o111, program)
        lines = [line for line in (self.bundle / "bundle-identity").read_text().splitlines()
                 if line and not line.startswith("#")]
        self.assertEqual(lines, [f"identifier={IDENTIFIER}", f"version={VERSION}"])

    def test_the_desktop_entry_starts_the_bundles_launcher(self):
        entry = (self.prefix / "share" / "applications" / f"{IDENTIFIER}.desktop").read_text()
        launcher = str(self.prefix / BUNDLE_DIR / "orvane")
        quoted = launcher.replace("$", "\\\\$").replace("%", "%%")
        self.assertIn(f'Exec="{quoted}"\n', entry)
        self.assertIn(f"Icon={IDENTIFIER}\n", entry)
        for n in SIZES:
            self.assertTrue((self.prefix / f"share/icons/hicolor/{n}x{n}/apps" / f"{IDENTIFIER}.png").is_file(), n)
        self.assertTrue((self.prefix / "share/metainfo" / f"{IDENTIFIER}.metainfo.xml").is_file())

    def test_the_build_tree_is_no_bundle(self):
        self.assertFalse((BUILD / "bundle-identity").exists())
        self.assertTrue((BUILD / "orvane").exists())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
