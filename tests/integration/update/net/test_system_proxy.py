#!/usr/bin/env python3
"""The update request follows the desktop's proxy settings: inside the sandbox, with the proxy set through
GSettings (the keyfile backend in the test's HOME, schema org.gnome.system.proxy) and a CONNECT proxy on
loopback, the update check of this build reaches the stand-in server through that proxy. The environment's
variables keep precedence: https_proxy names another proxy, which is used instead; no_proxy sends the
request direct. With the mode "none" the request goes direct.

The test runs outside the namespaces and starts a probe (this file with --probe) that enters them."""

import argparse
import json
import os
import subprocess
import sys
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[3]
sys.path.insert(0, str(REPO / "tools" / "sandbox"))

import sandbox as sb  # noqa: E402
from connect_proxy import ConnectProxy  # noqa: E402


def keyfile(mode: str, port: int) -> str:
    """The GSettings keyfile backend's file: the desktop's proxy settings as its settings panel writes them."""
    return (
        "[system/proxy]\n"
        f"mode='{mode}'\n"
        # The default ignore list holds localhost and 127.0.0.0/8; the product host is neither.
        "ignore-hosts=['localhost', '127.0.0.0/8', '::1']\n"
        "\n"
        "[system/proxy/https]\n"
        "host='127.0.0.1'\n"
        f"port={port}\n"
        "\n"
        "[system/proxy/http]\n"
        "host='127.0.0.1'\n"
        f"port={port}\n"
    )


def probe(build_dir: Path) -> None:
    """Inside the sandbox: runs the update check under each proxy setting and prints what was seen as JSON."""
    sb.enter_namespace()
    seen = {}
    with sb.Sandbox(build_dir, site=REPO / "tests" / "e2e" / "site",
                    artifacts=build_dir / "artifacts" / "update_net") as box:
        box.set_routes([{"path": "/desktop/latest.json", "status": 204}])
        desktop = ConnectProxy()
        other = ConnectProxy()
        app_host = box.settings["client_app_host"]

        def run(name: str, mode: str, extra_env: dict[str, str]) -> None:
            home = box.new_home(f"proxy-{name}")
            settings = home / ".config" / "glib-2.0" / "settings"
            settings.mkdir(parents=True, exist_ok=True)
            (settings / "keyfile").write_text(keyfile(mode, desktop.port))
            env = dict(box.env)
            env.update({
                "HOME": str(home),
                "XDG_CONFIG_HOME": str(home / ".config"),
                "GSETTINGS_BACKEND": "keyfile",
                # The desktop whose proxy resolver GIO loads.
                "XDG_CURRENT_DESKTOP": "GNOME",
                # GIO's modules keep some allocations for the life of the process.
                "ASAN_OPTIONS": "detect_leaks=0",
            })
            env.update(extra_env)
            desktop.clear()
            other.clear()
            before = len(box.requests())
            result = subprocess.run([str(build_dir / "tests" / "integration" / "update" / "net" / "update_check_probe")],
                                    env=env, capture_output=True, text=True, timeout=60)
            seen[name] = {
                "status": result.returncode,
                "output": result.stdout.strip(),
                "errors": result.stderr.strip()[-2000:],
                "desktop_proxy": desktop.seen(),
                "other_proxy": other.seen(),
                "server": [r["path"] for r in box.requests()[before:]],
            }

        run("manual", "manual", {})
        run("none", "none", {})
        run("environment_first", "manual", {"https_proxy": f"http://127.0.0.1:{other.port}"})
        run("no_proxy", "manual", {"no_proxy": app_host})
        seen["app_host"] = app_host
    print(json.dumps(seen))


class SystemProxyTest(unittest.TestCase):
    build_dir: Path

    @classmethod
    def setUpClass(cls):
        result = subprocess.run([sys.executable, __file__, "--probe", "--build-dir", str(cls.build_dir)],
                                capture_output=True, text=True, timeout=300)
        if result.returncode != 0:
            raise AssertionError(f"probe failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
        cls.seen = json.loads(result.stdout.strip().splitlines()[-1])
        cls.connect = f"CONNECT {cls.seen['app_host']}:443 HTTP/1.1"

    def outcome(self, name: str) -> dict:
        run = self.seen[name]
        self.assertEqual(run["status"], 0, run)
        self.assertEqual(run["output"], "no update", run)
        self.assertEqual(run["server"], ["/desktop/latest.json"], run)
        return run

    def test_the_desktops_proxy_carries_the_update_request(self):
        run = self.outcome("manual")
        self.assertEqual(run["desktop_proxy"], [self.connect], run)
        self.assertEqual(run["other_proxy"], [], run)

    def test_without_a_proxy_setting_the_request_goes_direct(self):
        run = self.outcome("none")
        self.assertEqual(run["desktop_proxy"], [], run)

    def test_the_environments_proxy_comes_first(self):
        run = self.outcome("environment_first")
        self.assertEqual(run["other_proxy"], [self.connect], run)
        self.assertEqual(run["desktop_proxy"], [], run)

    def test_no_proxy_in_the_environment_sends_the_request_direct(self):
        run = self.outcome("no_proxy")
        self.assertEqual(run["desktop_proxy"], [], run)
        self.assertEqual(run["other_proxy"], [], run)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", type=Path, required=True)
    parser.add_argument("--probe", action="store_true")
    args, rest = parser.parse_known_args()
    if args.probe:
        probe(args.build_dir.resolve())
        return
    SystemProxyTest.build_dir = args.build_dir.resolve()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
