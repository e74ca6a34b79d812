#!/usr/bin/env python3
"""A proxy auto-configuration file and the proxy it names, on one loopback port, for scripts/macos/pac_check.sh:

  GET /proxy.pac      the PAC file: every URL goes through this proxy;
  CONNECT host:port   a tunnel to host:port (the host resolved as the system resolves it);
  anything else       405.

Every request line is appended to the log as it arrives, flushed, so that a check can read it while the
proxy runs. The port (chosen by the system) is written to --port-file once the proxy listens.

  pac_proxy.py --log FILE --port-file FILE
"""

import argparse
import select
import socket
import threading


def pac_file(port):
    return f'function FindProxyForURL(url, host) {{ return "PROXY 127.0.0.1:{port}"; }}\n'.encode()


def relay(client, upstream):
    pair = {client: upstream, upstream: client}
    while True:
        readable, _, _ = select.select(list(pair), [], [], 60)
        if not readable:
            return
        for sock in readable:
            data = sock.recv(65536)
            if not data:
                return
            pair[sock].sendall(data)


def serve(client, port, log, lock):
    with client:
        head = b""
        while b"\r\n\r\n" not in head:
            data = client.recv(4096)
            if not data:
                return
            head += data
        line = head.split(b"\r\n", 1)[0].decode("latin-1")
        with lock:
            log.write(line + "\n")
            log.flush()
        method, target = (line.split(" ") + ["", ""])[:2]
        if method == "GET" and target.split("?")[0] == "/proxy.pac":
            body = pac_file(port)
            client.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                           b"Content-Length: " + str(len(body)).encode() + b"\r\nConnection: close\r\n\r\n" + body)
            return
        if method != "CONNECT":
            client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        host, _, target_port = target.rpartition(":")
        try:
            upstream = socket.create_connection((host.strip("[]"), int(target_port)), timeout=10)
        except (OSError, ValueError):
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        with upstream:
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            rest = head.split(b"\r\n\r\n", 1)[1]
            if rest:
                upstream.sendall(rest)
            relay(client, upstream)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    listener = socket.create_server(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    lock = threading.Lock()
    with open(args.log, "a", encoding="utf-8") as log:
        with open(args.port_file, "w", encoding="utf-8") as f:
            f.write(f"{port}\n")
        while True:
            client, _ = listener.accept()
            threading.Thread(target=serve, args=(client, port, log, lock), daemon=True).start()


if __name__ == "__main__":
    main()
