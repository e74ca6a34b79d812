#!/usr/bin/env python3
"""The sandbox itself: inside, the product hosts resolve to the stand-in server, which is trusted; other
names do not resolve; the recording handler receives what is opened. Outside, nothing changed: the hosts
file and the CA bundle are as they were, and no process of the sandbox outlives it.

The test runs outside the namespaces and starts a probe (this file with --probe) that enters them."""

import argparse
import hashlib
import json
import os
import subprocess
import sys
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
sys.path.insert(0, str(REPO / "tools" / "sandbox"))

import sandbox as sb  # noqa: E402


def probe(build_dir: Path) -> None:
    """Inside the sandbox: looks at it from within and prints what it saw as JSON."""
    sb.enter_namespace()
    seen = {}
    with sb.Sandbox(build_dir, site=HERE / "site", routes=HERE / "routes.json",
                    artifacts=build_dir / "artifacts" / "e2e") as box:
        seen["id"] = box.id
        app_host = box.settings["client_app_host"]
        seen["resolved"] = {host: box.run(["getent", "ahostsv4", host]).stdout.split()[:1]
                            for host in box.hosts + ["example.com"]}
        curl = box.run(["curl", "-sS", "--max-time", "10", f"https://{app_host}/health"])
        seen["health"] = [curl.returncode, curl.stdout, curl.stderr.strip()]
        outside = box.run(["curl", "-sS", "--max-time", "5", "https://example.com/"])
        seen["outside_status"] = outside.returncode
        box.run(["gio", "open", "otpauth://totp/Orvane:probe?secret=JBSWY3DPEHPK3PXP"])
        box.wait_for(lambda: box.opened_urls(), 20, "the recorder")
        seen["opened"] = box.opened_urls()
        seen["logged"] = [(r["host"], r["path"]) for r in box.requests()]
        seen["screenshot"] = box.screenshot("sandbox-probe", changed=False, timeout=0).stat().st_size
    print(json.dumps(seen))


def digest(path: str) -> str:
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def processes_with(marker: str) -> list[int]:
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if marker.encode() in (entry / "environ").read_bytes():
                found.append(int(entry.name))
        except OSError:
            pass
    return found


class Sandbox(unittest.TestCase):
    build_dir: Path

    def test_inside_and_outside(self):
        system_files = {p: digest(p) for p in ("/etc/hosts", "/etc/ssl/certs/ca-certificates.crt")}
        result = subprocess.run([sys.executable, __file__, "--probe", "--build-dir", str(self.build_dir)],
                                capture_output=True, text=True, timeout=180)
        self.assertEqual(result.returncode, 0, result.stderr)
        seen = json.loads(result.stdout.strip().splitlines()[-1])
        settings = sb.build_settings(self.build_dir)

        for host, address in seen["resolved"].items():
            self.assertEqual(address, [] if host == "example.com" else ["127.0.0.1"], host)
        for key in ("client_app_host", "admin_app_host", "product_domain", "provider_checkout_host"):
            self.assertIn(settings[key], seen["resolved"])
        self.assertEqual(seen["health"][:2], [0, "ok"], seen["health"])  # the test CA is trusted
        self.assertNotEqual(seen["outside_status"], 0)
        self.assertEqual(seen["logged"], [[settings["client_app_host"], "/health"]])
        self.assertEqual(seen["opened"], ["otpauth://totp/Orvane:probe?secret=JBSWY3DPEHPK3PXP"])
        self.assertGreater(seen["screenshot"], 0)

        # Nothing changed outside, and nothing of the sandbox is still running.
        self.assertEqual({p: digest(p) for p in system_files}, system_files)
        self.assertFalse(Path("/tmp/orvane-sandbox").exists())
        self.assertEqual(processes_with("ORVANE_SANDBOX_ID=" + seen["id"]), [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--build-dir", type=Path, default=REPO / "build")
    parser.add_argument("--probe", action="store_true")
    args, rest = parser.parse_known_args()
    if args.probe:
        probe(args.build_dir.resolve())
    else:
        Sandbox.build_dir = args.build_dir.resolve()
        unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
