#!/usr/bin/env python3
"""scripts/macos/pac_check.sh, the macOS workflow's PAC step, run here with stand-ins for macOS's
networksetup, scutil and sudo and for the update check probe, against the real scripts/macos/pac_proxy.py:
the script passes a probe whose request follows the PAC file, and fails one that goes direct behind it or
goes through the proxy after the PAC file was turned off; every run turns the setting off again.

  pac_check_test.py ROOT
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

# networksetup as the script uses it: the enabled and disabled services, the PAC URL set and turned off.
NETWORKSETUP = textwrap.dedent('''\
    #!/usr/bin/env python3
    import os, sys
    from pathlib import Path
    state = Path(os.environ["FAKE_NETWORK_STATE"])
    args = sys.argv[1:]
    if args == ["-listallnetworkservices"]:
        print("An asterisk (*) denotes that a network service is disabled.")
        print("Ethernet")
        print("*Wi-Fi")
    elif args[:1] == ["-setautoproxyurl"] and len(args) == 3:
        if os.geteuid() != 0 and os.environ.get("FAKE_SUDO") != "1":
            sys.exit("networksetup: needs administrator rights")
        state.write_text(args[2])
        (state.parent / "last-pac").write_text(args[2])
    elif args[:1] == ["-setautoproxystate"] and len(args) == 3 and args[2] == "off":
        state.unlink(missing_ok=True)
    else:
        sys.exit("networksetup: unexpected " + " ".join(args))
''')

SCUTIL = textwrap.dedent('''\
    #!/usr/bin/env python3
    import os, sys
    from pathlib import Path
    on = Path(os.environ["FAKE_NETWORK_STATE"]).exists()
    print("<dictionary> {")
    print("  ProxyAutoConfigEnable : " + ("1" if on else "0"))
    print("}")
''')

SUDO = '#!/bin/sh\nFAKE_SUDO=1 exec "$@"\n'

# The update check: through the proxy the PAC file names when one is set ("follows"), never ("direct"), or
# also once it was turned off ("always").
PROBE = textwrap.dedent('''\
    #!/usr/bin/env python3
    import os, re, socket, urllib.request
    from pathlib import Path
    state = Path(os.environ["FAKE_NETWORK_STATE"])
    mode = os.environ["FAKE_PROBE"]
    pac_url = state.read_text() if state.exists() else None
    if mode == "always" and pac_url is None:
        pac_url = (state.parent / "last-pac").read_text()
    if pac_url is not None and mode != "direct":
        script = urllib.request.urlopen(pac_url, timeout=30).read().decode()
        port = int(re.search(r"PROXY 127\\.0\\.0\\.1:(\\d+)", script).group(1))
        with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
            s.sendall(b"CONNECT 127.0.0.1:443 HTTP/1.1\\r\\nHost: 127.0.0.1:443\\r\\n\\r\\n")
            s.recv(4096)
    print("no update")
''')


def executable(path, text):
    path.write_text(text)
    path.chmod(path.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


class PacCheck(unittest.TestCase):
    def run_check(self, probe_mode):
        with tempfile.TemporaryDirectory() as temp:
            temp = Path(temp)
            tools = temp / "bin"
            tools.mkdir()
            executable(tools / "networksetup", NETWORKSETUP)
            executable(tools / "scutil", SCUTIL)
            executable(tools / "sudo", SUDO)
            executable(temp / "probe", PROBE)
            state = temp / "pac-url"
            env = dict(os.environ, PATH=f"{tools}:{os.environ['PATH']}", FAKE_NETWORK_STATE=str(state),
                       FAKE_PROBE=probe_mode, TMPDIR=str(temp))
            result = subprocess.run([str(ROOT / "scripts" / "macos" / "pac_check.sh"), str(temp / "probe"), "127.0.0.1"],
                                    env=env, capture_output=True, text=True, timeout=120)
            self.assertFalse(state.exists(), "the PAC setting was left on")
            return result

    def test_a_request_that_follows_the_pac_file_passes(self):
        result = self.run_check("follows")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("the update request follows the PAC file", result.stdout)

    def test_a_request_that_goes_direct_behind_the_pac_file_fails(self):
        result = self.run_check("direct")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("did not go through the proxy the PAC file names", result.stdout)

    def test_a_request_that_still_uses_the_proxy_once_it_is_off_fails(self):
        result = self.run_check("always")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("went through the proxy with the PAC file turned off", result.stdout)


if __name__ == "__main__":
    ROOT = Path(sys.argv.pop(1)).resolve()
    unittest.main()
