#!/usr/bin/env python3
"""scripts/macos/launch_check.sh, the macOS workflow's launch check, run here with a stand-in application and
window probe against the test endpoint that make_test_update.sh makes and the stand-in server: the script
passes an application that behaves, and fails one that leaves its instance socket, leaves a staging folder,
exits with an error after the quit request, or installs although it was quit during the download.

Runs in a private mount namespace with its own /tmp (the instance socket path is the build's), so it
needs root.

  launch_check_test.py ROOT BUILD_DIR INFO_PLIST WORK_DIR
"""

import os
import shutil
import subprocess
import sys
import textwrap
import unittest
from pathlib import Path

ROOT = BUILD = INFO_PLIST = WORK = None

# Behaves as the application does, as far as the launch check can see: the instance socket while it runs,
# then a window (the probe says so while the process lives), one update check at start, a download that stops
# at the quit request, an installation through a staging folder in $TMPDIR, exit 0 after quitting.
# FAKE_APP_FAULTS names the misbehaviours to show.
FAKE_APP = textwrap.dedent('''\
    #!/usr/bin/env python3
    import http.client, io, json, os, plistlib, shutil, signal, socket, sys, tarfile, tempfile, threading
    from pathlib import Path
    from urllib.parse import urlsplit

    bundle = Path(__file__).resolve().parents[2]
    with open(bundle / "Contents" / "Info.plist", "rb") as f:
        info = plistlib.load(f)
    faults = set(os.environ.get("FAKE_APP_FAULTS", "").split(","))
    socket_path = "/tmp/" + info["CFBundleIdentifier"].replace(".", "_").replace("-", "_") + "_si.sock"
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(socket_path)
    # The window comes after the instance guard, as in the application.
    Path(f"/tmp/fake-window-{os.getpid()}").touch()
    quit_requested = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: quit_requested.set())

    def get(path):
        connection = http.client.HTTPConnection("127.0.0.1", int(os.environ["FAKE_APP_PORT"]), timeout=30)
        connection.request("GET", path, headers={"Host": os.environ["FAKE_APP_HOST"]})
        return connection.getresponse()

    manifest = json.loads(get("/desktop/latest.json").read())
    if manifest["version"] != info["CFBundleShortVersionString"]:
        response = get(urlsplit(manifest["platforms"]["darwin-aarch64"]["url"]).path)
        archive = b""
        while "ignore-quit" in faults or not quit_requested.is_set():
            piece = response.read1(65536)
            if not piece:
                break
            archive += piece
        if "ignore-quit" in faults or not quit_requested.is_set():
            staging = Path(tempfile.mkdtemp(prefix="orvane-update-staging-", dir=os.environ.get("TMPDIR", "/tmp")))
            with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
                tar.extractall(staging)
            aside = bundle.with_name(bundle.name + ".old")
            os.rename(bundle, aside)
            os.rename(staging / bundle.name, bundle)
            shutil.rmtree(aside)
            if "keep-staging" not in faults:
                staging.rmdir()
    quit_requested.wait()
    if "keep-socket" not in faults:
        os.unlink(socket_path)
    sys.exit(1 if "exit-status" in faults else 0)
''')

FAKE_PROBE = textwrap.dedent('''\
    #!/bin/sh
    case "$1" in
      windows) if kill -0 "$2" 2>/dev/null && [ -e "/tmp/fake-window-$2" ]; then echo 1; else echo 0; fi ;;
      quit) kill -TERM "$2" ;;
      *) exit 2 ;;
    esac
''')


class LaunchCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Not under /tmp: the check runs with a fresh /tmp of its own.
        cls.work = WORK
        shutil.rmtree(cls.work, ignore_errors=True)
        app = cls.work / "Orvane.app"
        (app / "Contents" / "MacOS").mkdir(parents=True)
        shutil.copy(INFO_PLIST, app / "Contents" / "Info.plist")
        executable = app / "Contents" / "MacOS" / "Orvane"
        executable.write_text(FAKE_APP)
        executable.chmod(0o755)
        # Enough that the slow scenario's download (16 KiB every 250 ms) lasts some 8 s.
        (app / "Contents" / "Resources").mkdir()
        (app / "Contents" / "Resources" / "payload").write_bytes(os.urandom(512 * 1024))
        cls.app = app
        cls.probe = cls.work / "probe"
        cls.probe.write_text(FAKE_PROBE)
        cls.probe.chmod(0o755)

        cls.endpoint = cls.work / "endpoint"
        made = subprocess.run([ROOT / "scripts" / "macos" / "make_test_update.sh", "--build-dir", BUILD,
                               "--bundle", app, "--output", cls.endpoint, "--platform", "darwin-aarch64"],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
        assert made.returncode == 0, made.stdout + made.stderr
        cls.host = (cls.endpoint / "hosts").read_text().split()[1]
        # Plain http: what the launch check looks at is the request log, not the transport.
        cls.server = subprocess.Popen([sys.executable, ROOT / "tools" / "standin" / "standin_server.py",
                                       "--port", "0", "--root", cls.endpoint / "site",
                                       "--routes", cls.endpoint / "routes.json",
                                       "--log", cls.endpoint / "requests.log"],
                                      stdout=subprocess.PIPE, text=True)
        cls.port = int(cls.server.stdout.readline().split()[1])

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait(timeout=10)
        cls.server.stdout.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def launch_check(self, faults=""):
        # A private /tmp, as the application's socket path is the build's own. A checkout or build under /tmp
        # stays visible: the old /tmp is held on /mnt (in this namespace only) and those folders are bound
        # back into the fresh one.
        command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                   'mount --bind /tmp /mnt && mount -t tmpfs tmpfs /tmp && '
                   'for p in "$KEEP_SOURCE" "$KEEP_BUILD" "$KEEP_WORK"; do case "$p" in /tmp/*) '
                   'mkdir -p "$p" && mount --bind "/mnt/${p#/tmp/}" "$p" || exit 1;; esac; done && exec "$@"', "sh",
                   ROOT / "scripts" / "macos" / "launch_check.sh", self.app, self.endpoint, self.probe]
        env = dict(os.environ, TMPDIR="/tmp", FAKE_APP_PORT=str(self.port), FAKE_APP_HOST=self.host,
                   FAKE_APP_FAULTS=faults, KEEP_SOURCE=str(ROOT), KEEP_BUILD=str(BUILD), KEEP_WORK=str(self.work))
        return subprocess.run([str(c) for c in command], env=env, capture_output=True, text=True, timeout=600)

    def test_passes_an_application_that_behaves(self):
        log_before = (self.endpoint / "requests.log").read_text() if (self.endpoint / "requests.log").exists() else ""
        result = self.launch_check()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("launch check: passed", result.stdout)
        archive = next((self.endpoint / "site" / "desktop").glob("*.tar.gz")).name
        log = (self.endpoint / "requests.log").read_text()[len(log_before):]
        # Scenario 1 began the download, scenario 2 completed it, the new version asked only for latest.json.
        self.assertEqual(log.count(f"/desktop/{archive}"), 2, log)
        self.assertEqual(log.count("/desktop/latest.json"), 3, log)
        with open(self.app / "Contents" / "Info.plist", "rb") as original:
            self.assertIn(b"0.1.5", original.read(), "the check updated the bundle it was given")

    def test_fails_an_application_that_leaves_something_behind(self):
        for faults, message in [
            ("keep-socket", "the instance socket /tmp/"),
            ("keep-staging", "installer folders left behind: /tmp/orvane-update-staging-"),
            ("exit-status", "the application exited with status 1 after the quit request"),
            ("ignore-quit", "the bundle changed although the download was cut short"),
        ]:
            with self.subTest(faults):
                result = self.launch_check(faults)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(f"launch_check: FAILED: {message}", result.stderr)


if __name__ == "__main__":
    ROOT, BUILD, INFO_PLIST, WORK = (Path(a).resolve() for a in sys.argv[1:5])
    if os.geteuid() != 0:
        print("launch_check_test needs root (a private mount namespace for /tmp)", file=sys.stderr)
        sys.exit(1)
    unittest.main(argv=sys.argv[:1] + sys.argv[5:], verbosity=2)
