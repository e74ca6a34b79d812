#!/usr/bin/env python3
"""scripts/macos/make_test_update.sh, run against this build's release tool with an application bundle whose
Info.plist is the one the build renders: the archive it publishes passes the application's own verifier
with the build's update key, latest.json announces it at the build's client host, the stand-in server
serves every scenario over TLS with the certificate it made, and bad input is refused without leaving
anything behind.

  make_test_update_test.py ROOT BUILD_DIR INFO_PLIST
"""

import json
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

ROOT = BUILD = INFO_PLIST = None
# The host outside the product domain that the download pages redirect to.
FOREIGN_HOST = "downloads.example.net"


def settings(build):
    """The build's compiled-in values, read from its generated header as the script reads them."""
    values = {}
    for line in (build / "generated" / "config" / "build_settings.hpp").read_text().splitlines():
        if line.startswith("inline constexpr std::string_view "):
            name, _, value = line.removeprefix("inline constexpr std::string_view ").partition(" = ")
            values[name] = value.rstrip(";").strip('"')
    return values


class MakeTestUpdate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = Path(tempfile.mkdtemp(prefix="make-test-update-"))
        cls.values = settings(BUILD)
        cls.host = cls.values["client_app_host"]
        cls.bundle = cls.temp / "Orvane.app"
        (cls.bundle / "Contents" / "MacOS").mkdir(parents=True)
        (cls.bundle / "Contents" / "MacOS" / "Orvane").write_bytes(b"stand-in for the executable")
        shutil.copy(INFO_PLIST, cls.bundle / "Contents" / "Info.plist")
        cls.out = cls.temp / "out"
        cls.made = cls.script("--build-dir", BUILD, "--bundle", cls.bundle, "--output", cls.out,
                              "--platform", "darwin-aarch64")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.temp, ignore_errors=True)

    @staticmethod
    def script(*args):
        return subprocess.run([ROOT / "scripts" / "macos" / "make_test_update.sh", *map(str, args)],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)

    def archive(self):
        (archive,) = (self.out / "site" / "desktop").glob("*.tar.gz")
        return archive

    def test_published_update_is_accepted_by_the_applications_verifier(self):
        self.assertEqual(self.made.returncode, 0, self.made.stdout + self.made.stderr)
        next_version = self.values["version"].rsplit(".", 1)
        next_version = f"{next_version[0]}.{int(next_version[1]) + 1}"
        manifest = json.loads((self.out / "site" / "desktop" / "latest.json").read_text())
        self.assertEqual(manifest["version"], next_version)
        entry = manifest["platforms"]["darwin-aarch64"]
        self.assertEqual(entry["url"], f"https://{self.host}/desktop/{self.archive().name}")
        self.assertEqual((self.out / "hosts").read_text().split(),
                         ["127.0.0.1", self.host, self.values["admin_app_host"], FOREIGN_HOST])
        signature = Path(str(self.archive()) + ".sig")
        verified = subprocess.run([BUILD / "orvane-release", "verify", "--archive", self.archive(),
                                   "--signature", signature, "--pubkey", self.values["update_pubkey"],
                                   "--version", next_version, "--require-signed-version"],
                                  capture_output=True, text=True)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertEqual(signature.read_text().strip(), entry["signature"])
        # The bundle it was given is untouched, and no working copy is left.
        with open(self.bundle / "Contents" / "Info.plist", "rb") as f:
            self.assertEqual(plistlib.load(f)["CFBundleShortVersionString"], self.values["version"])
        self.assertFalse((self.out / "work").exists())

    def test_standin_serves_each_scenario_over_tls(self):
        self.assertEqual(self.made.returncode, 0, self.made.stdout + self.made.stderr)
        tls = self.out / "tls"
        log = self.out / "requests.log"
        server = subprocess.Popen([sys.executable, ROOT / "tools" / "standin" / "standin_server.py", "--port", "0",
                                   "--cert", tls / "server.pem", "--key", tls / "server.key",
                                   "--root", self.out / "site", "--routes", self.out / "routes.json", "--log", log],
                                  stdout=subprocess.PIPE, text=True)
        try:
            port = int(server.stdout.readline().split()[1])

            def fetch(host, path, *extra):
                # Only the test CA is trusted, and the name checked is the app host's.
                return subprocess.run(["curl", "--silent", "--show-error", "--cacert", tls / "ca.pem",
                                       "--resolve", f"{host}:{port}:127.0.0.1", *extra,
                                       f"https://{host}:{port}{path}"], capture_output=True, timeout=30)

            def use(scenario):
                shutil.copy(self.out / f"routes-{scenario}.json", self.out / "routes.new")
                os.replace(self.out / "routes.new", self.out / "routes.json")
                time.sleep(0.05)  # a new modification time, whatever the file system's granularity

            archive_path = f"/desktop/{self.archive().name}"
            manifest = fetch(self.host, "/desktop/latest.json", "--fail")
            self.assertEqual(manifest.returncode, 0, manifest.stderr)
            self.assertEqual(manifest.stdout, (self.out / "site" / "desktop" / "latest.json").read_bytes())
            for host in (self.values["admin_app_host"], FOREIGN_HOST):
                other = fetch(host, "/", "--output", "/dev/null")
                self.assertEqual(other.returncode, 0, other.stderr)
            page = fetch(self.host, "/plan/dialogs.html", "--fail")
            self.assertIn(b'confirm("Delete this booking?")', page.stdout, page.stderr)
            report = fetch(self.host, "/plan/files/report.txt", "--fail", "--dump-header", "-")
            self.assertIn(b'Content-Disposition: attachment; filename="report.txt"', report.stdout, report.stderr)

            for scenario, path, expected_location in [
                ("normal", "/plan/download-same-host", f"https://{self.host}/plan/files/report.txt"),
                ("normal", "/plan/download-foreign", f"https://{FOREIGN_HOST}/report.txt"),
                ("normal", "/plan/download-to-http", f"http://{self.host}/plan/files/report.txt"),
                ("archive-to-http", archive_path, f"http://{self.host}{archive_path}"),
                ("manifest-to-http", "/desktop/latest.json", f"http://{self.host}/desktop/latest.json"),
                ("manifest-to-http", "/plan/download-foreign", f"https://{FOREIGN_HOST}/report.txt"),
            ]:
                with self.subTest(scenario=scenario, path=path):
                    use(scenario)
                    answer = fetch(self.host, path, "--output", "/dev/null", "--write-out",
                                   "%{http_code} %{redirect_url}")
                    self.assertEqual(answer.stdout.decode(), f"302 {expected_location}", answer.stderr)

            with self.subTest(scenario="slow"):
                use("slow")
                answer = fetch(self.host, archive_path, "--fail")
                self.assertEqual(answer.returncode, 0, answer.stderr)
                self.assertEqual(answer.stdout, self.archive().read_bytes())
                last = json.loads(log.read_text().splitlines()[-1])
                self.assertEqual((last["path"], last["route"]), (archive_path, 0), "the slow rule did not answer")
        finally:
            server.terminate()
            server.wait(timeout=10)
            server.stdout.close()

    def test_bad_input_is_refused_and_nothing_is_lost(self):
        occupied = self.temp / "occupied"
        occupied.mkdir()
        (occupied / "keep.txt").write_text("mine")
        no_identity = self.temp / "Plain.app"
        (no_identity / "Contents").mkdir(parents=True)
        cases = [
            ("no build tree", ["--output", self.temp / "a"], "--build-dir is required", self.temp / "a"),
            ("unknown option", ["--build-dir", BUILD, "--output", self.temp / "b", "--bundel", self.bundle],
             "unknown argument '--bundel'", self.temp / "b"),
            ("not a build tree", ["--build-dir", self.temp, "--output", self.temp / "c", "--bundle", self.bundle],
             "is not a configured build tree", self.temp / "c"),
            ("output not empty", ["--build-dir", BUILD, "--output", occupied, "--bundle", self.bundle],
             "is not empty", None),
            ("bundle without identity", ["--build-dir", BUILD, "--output", self.temp / "d", "--bundle", no_identity],
             "carries no identity", self.temp / "d"),
        ]
        for what, args, message, must_not_exist in cases:
            with self.subTest(what):
                result = self.script(*args)
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertIn(message, result.stderr)
                if must_not_exist is not None:
                    self.assertFalse(must_not_exist.exists(), f"{must_not_exist} was left behind")
        self.assertEqual([p.name for p in occupied.iterdir()], ["keep.txt"])
        self.assertEqual((occupied / "keep.txt").read_text(), "mine")


if __name__ == "__main__":
    ROOT, BUILD, INFO_PLIST = (Path(a).resolve() for a in sys.argv[1:4])
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
