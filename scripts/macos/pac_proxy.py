#!/usr/bin/env python3
"""A proxy auto-configuration file and the proxy it names, on one loopback port, for scripts/macos/pac_check.sh:

  GET /proxy.pac      the PAC file: every URL goes through this proxy;
  CONNECT host:port   a tunnel to host:port (the host resolved as the system resolves it);
  anything else       405.

Every request line is appended to the log as it arrives, flushed, so that a check can read it while the
proxy runs. The port (chosen by the system) is written to --port-file once the proxy listens. The proxy
itself is tools/sandbox/connect_proxy.py.

  pac_proxy.py --log FILE --port-file FILE
"""

import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "sandbox"))

from connect_proxy import ConnectProxy  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    with open(args.log, "a", encoding="utf-8") as log:

        def record(line):
            log.write(line + "\n")
            log.flush()

        proxy = ConnectProxy(serve_pac=True, on_request=record, background=False)
        with open(args.port_file, "w", encoding="utf-8") as f:
            f.write(f"{proxy.port}\n")
        proxy.serve_forever()


if __name__ == "__main__":
    main()
