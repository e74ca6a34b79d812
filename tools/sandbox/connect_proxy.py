"""A small HTTP proxy on loopback that only tunnels (CONNECT), for tests of what goes through a proxy.

Every request line it is sent is recorded as it arrives. It may also serve a proxy auto-configuration file
at GET /proxy.pac that names the proxy itself for every URL. Anything else is answered 405. The host of a
tunnel is resolved as the system resolves it (inside a sandbox, by its hosts file).

  proxy = ConnectProxy(serve_pac=False, on_request=None)   # listens at once on 127.0.0.1:proxy.port
  proxy.seen(), proxy.clear()                                # the request lines so far
  proxy.serve_forever()                                      # accept on this thread (otherwise a daemon thread does)
"""

import select
import socket
import threading


class ConnectProxy:
    def __init__(self, serve_pac=False, on_request=None, background=True):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self._serve_pac = serve_pac
        self._on_request = on_request
        self._requests = []
        self._lock = threading.Lock()
        if background:
            threading.Thread(target=self.serve_forever, daemon=True).start()

    def pac_file(self):
        return f'function FindProxyForURL(url, host) {{ return "PROXY 127.0.0.1:{self.port}"; }}\n'.encode()

    def seen(self):
        with self._lock:
            return list(self._requests)

    def clear(self):
        with self._lock:
            self._requests.clear()

    def serve_forever(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        with client:
            head = b""
            while b"\r\n\r\n" not in head:
                data = client.recv(4096)
                if not data:
                    return
                head += data
            line = head.split(b"\r\n", 1)[0].decode("latin-1")
            with self._lock:
                self._requests.append(line)
                if self._on_request:
                    self._on_request(line)
            method, target = (line.split(" ") + ["", ""])[:2]
            if self._serve_pac and method == "GET" and target.split("?")[0] == "/proxy.pac":
                body = self.pac_file()
                client.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                               b"Content-Length: " + str(len(body)).encode() + b"\r\nConnection: close\r\n\r\n" +
                               body)
                return
            if method != "CONNECT":
                client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            host, _, port = target.rpartition(":")
            try:
                upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
            except (OSError, ValueError):
                client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            with upstream:
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                rest = head.split(b"\r\n\r\n", 1)[1]
                if rest:
                    upstream.sendall(rest)
                relay(client, upstream)


def relay(client, upstream):
    """Copies bytes both ways until either end closes or both are idle for 60 s."""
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
