#!/usr/bin/env python3
"""scripts/macos/trust_test_ca.sh, the macOS workflow's step that makes the runner trust the test CA, run here
with stand-ins for macOS's `security` and `sudo` and for the system's curl (which succeeds once the stand-in
`security` has trusted the CA): the ways are tried in order, one that hangs is given up after its limit,
the authorization database is changed only on a hosted runner, and when nothing works the script fails
with a plain message.

  trust_test_ca_test.py ROOT
"""

import os
import stat
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

ROOT = None

# Each way's limit here: what hangs is given up after it, so it must also be long enough for a stand-in that
# does answer (a Python start) on a loaded machine.
LIMIT = 10

# `security`: records each call; FAKE_SECURITY says, per way, what it does ("hang", "fail", "trust").
SECURITY = textwrap.dedent('''\
    #!/usr/bin/env python3
    import os, sys, time
    from pathlib import Path
    state = Path(os.environ["FAKE_STATE"])
    args = sys.argv[1:]
    if args[:1] == ["add-trusted-cert"]:
        way = "admin" if "-d" in args else "user"
        if way == "admin" and (state / "allowed").exists():
            way = "admin-allowed"
    elif args[:3] == ["authorizationdb", "write", "com.apple.trust-settings.admin"]:
        way = "allow"
    else:
        sys.exit("security: unexpected " + " ".join(args))
    with open(state / "calls", "a") as f:
        f.write(way + "\\n")
    behaviour = dict(item.split("=") for item in os.environ["FAKE_SECURITY"].split(",")).get(way, "fail")
    if behaviour == "hang":
        time.sleep(600)
    if behaviour == "fail":
        sys.exit("SecTrustSettingsSetTrustSettings: errSecInternalComponent")
    (state / ("allowed" if way == "allow" else "trusted")).touch()
''')

CURL = '#!/bin/sh\n[ -e "$FAKE_STATE/trusted" ] || { echo "curl: (60) SSL certificate problem" >&2; exit 60; }\n'
SUDO = '#!/bin/sh\nexec "$@"\n'


def executable(path, text):
    path.write_text(text)
    path.chmod(path.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


class TrustTestCa(unittest.TestCase):
    def run_script(self, behaviour, hosted=True, trusted_already=False):
        with tempfile.TemporaryDirectory() as temp:
            temp = Path(temp)
            tools = temp / "bin"
            tools.mkdir()
            executable(tools / "security", SECURITY)
            executable(tools / "sudo", SUDO)
            executable(temp / "curl", CURL)
            state = temp / "state"
            state.mkdir()
            if trusted_already:
                (state / "trusted").touch()
            env = dict(os.environ, PATH=f"{tools}:{os.environ['PATH']}", FAKE_STATE=str(state),
                       FAKE_SECURITY=behaviour, ORVANE_TRUST_LIMIT=str(LIMIT), ORVANE_TRUST_CURL=str(temp / "curl"),
                       HOME=str(temp))
            env.pop("GITHUB_ACTIONS", None)
            if hosted:
                env["GITHUB_ACTIONS"] = "true"
            result = subprocess.run([str(ROOT / "scripts" / "macos" / "trust_test_ca.sh"), str(temp / "ca.pem"),
                                     "https://app.example/desktop/latest.json"],
                                    env=env, capture_output=True, text=True, timeout=120)
            calls = (state / "calls").read_text().split() if (state / "calls").exists() else []
            return result, calls

    def test_the_ways_are_tried_in_order_until_one_makes_the_ca_trusted(self):
        cases = [
            ("the admin trust domain works", "admin=trust", True, ["admin"]),
            ("it hangs: given up, trust changes allowed, then it works", "admin=hang,allow=ok,admin-allowed=trust",
             True, ["admin", "allow", "admin-allowed"]),
            ("the admin domain is refused: the user domain", "admin=fail,allow=fail,user=trust", True,
             ["admin", "allow", "user"]),
            ("not a hosted runner: the authorization database stays", "admin=fail,user=trust", False,
             ["admin", "user"]),
        ]
        for what, behaviour, hosted, expected in cases:
            with self.subTest(what):
                result, calls = self.run_script(behaviour, hosted)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(calls, expected)

    def test_nothing_to_do_when_it_is_trusted_already(self):
        result, calls = self.run_script("admin=trust", trusted_already=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(calls, [])

    def test_when_nothing_works_it_fails_saying_so(self):
        result, calls = self.run_script("admin=hang,allow=fail,user=hang")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertEqual(calls, ["admin", "allow", "user"])
        self.assertIn("::error::the test CA", result.stdout)
        self.assertIn(f"gave up after {LIMIT} s", result.stdout)


if __name__ == "__main__":
    ROOT = Path(sys.argv.pop(1)).resolve()
    unittest.main()
