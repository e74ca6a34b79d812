#!/usr/bin/env python3
"""Stand-in product server for integration tests, end-to-end tests and the demo.

Serves HTTP or HTTPS (with --cert/--key) from one process, threaded. What it answers comes from a routes
file, a JSON list of rules tried in order, and otherwise from static files under --root. The routes file
is read again whenever it changes (time, size or inode), so a test can switch scenarios without a restart;
replace it by rename so that the server never reads half a file.

Rule members (all optional except "path" or "path_prefix"):
  host            match the Host header (without port), case-insensitive
  method          match the request method ("GET", "POST", ...)
  path            match the path exactly (without the query)
  path_prefix     match paths starting with this text
  query           match when the query contains this substring
  times           apply this rule only to its first N matching requests, then skip it
  status          response status (default 200, or 302 with "redirect")
  headers         object of extra response headers; "{port}" in a value becomes the server's port
  body            response body text (UTF-8)
  body_file       response body read from this file (relative to the routes file's folder)
  json            response body: this JSON value, serialised; Content-Type application/json unless set
  redirect        Location header value ("{port}" replaced); status 302 unless given
  chunked         send the body with chunked transfer encoding
  chunk_size      bytes per chunk / write (default 16384)
  content_length  override the Content-Length value (number or text); false: send none and close after
  delay_ms        wait this long before answering
  chunk_delay_ms  wait this long between body writes (a slow body)
  cut_after_bytes send only this many body bytes, then close the connection
  infinite        repeat the body (or filler bytes) without end until the client goes away

Each request is logged (--log) as one JSON line: time, method, host, path, query, headers, body (POST),
status, route (index of the rule used, or null).

The first line on standard output is "PORT <n>" with the port actually bound (useful with --port 0).
SIGTERM and SIGINT stop the server cleanly.
"""

import argparse
import json
import mimetypes
import os
import posixpath
import signal
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

NO_BODY_STATUSES = {204, 304}


class Routes:
    """The rules of the routes file, reloaded when the file changes."""

    def __init__(self, path):
        self.path = path
        self.base = os.path.dirname(os.path.abspath(path)) if path else os.getcwd()
        self.lock = threading.Lock()
        self.mtime = None
        self.rules = []
        self.counts = {}

    def current(self):
        if not self.path:
            return []
        with self.lock:
            try:
                st = os.stat(self.path)
                # The inode too: a file replaced by rename within one timestamp tick still counts as new.
                stamp = (st.st_mtime_ns, st.st_size, st.st_ino)
            except FileNotFoundError:
                self.rules, self.mtime = [], None
                return self.rules
            if stamp != self.mtime:
                try:
                    with open(self.path, encoding="utf-8") as f:
                        rules = json.load(f)
                    if not isinstance(rules, list):
                        raise ValueError("the routes file must hold a JSON list")
                    self.rules, self.mtime, self.counts = rules, stamp, {}
                except (ValueError, OSError) as e:
                    # A half-written file: keep the previous rules and try again at the next request.
                    print(f"standin: routes not loaded: {e}", file=sys.stderr, flush=True)
            return self.rules

    def match(self, method, host, path, query):
        for index, rule in enumerate(self.current()):
            if "host" in rule and rule["host"].lower() != host.lower():
                continue
            if "method" in rule and rule["method"].upper() != method:
                continue
            if "path" in rule and rule["path"] != path:
                continue
            if "path_prefix" in rule and not path.startswith(rule["path_prefix"]):
                continue
            if "path" not in rule and "path_prefix" not in rule:
                continue
            if "query" in rule and rule["query"] not in query:
                continue
            if "times" in rule:
                with self.lock:
                    used = self.counts.get(index, 0)
                    if used >= int(rule["times"]):
                        continue
                    self.counts[index] = used + 1
            return index, rule
        return None, None


class Logger:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, "a", encoding="utf-8") if path else None

    def write(self, record):
        if not self.file:
            return
        with self.lock:
            self.file.write(json.dumps(record, ensure_ascii=False) + "\n")
            self.file.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "standin"
    sys_version = ""

    def setup(self):
        # The TLS handshake runs here, on the request's own thread, so that a client that never completes
        # it cannot stall the accepting thread.
        if isinstance(self.request, ssl.SSLSocket):
            self.request.settimeout(30)
            self.request.do_handshake()
            self.request.settimeout(None)
        super().setup()

    def handle(self):
        try:
            super().handle()
        except (ConnectionError, ssl.SSLError, TimeoutError, OSError):
            pass

    def log_message(self, fmt, *args):  # quiet: the JSON log is the record
        pass

    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.answer()

    def do_PUT(self):
        self.answer()

    def do_HEAD(self):
        self.answer(head_only=True)

    # -- request handling -------------------------------------------------------------------------------

    def answer(self, head_only=False):
        parsed = urllib.parse.urlsplit(self.path)
        path, query = parsed.path or "/", parsed.query
        host = (self.headers.get("Host") or "").strip()
        if host.startswith("["):
            host = host[: host.find("]") + 1]
        elif ":" in host:
            host = host.rsplit(":", 1)[0]
        body = self.read_request_body()
        index, rule = self.server.routes.match(self.command, host, path, query)
        record = {
            "time": time.time(),
            "method": self.command,
            "host": host,
            "path": path,
            "query": query,
            "headers": {k: v for k, v in self.headers.items()},
            "route": index,
        }
        if body is not None:
            record["body"] = body.decode("utf-8", errors="replace")
        if rule is not None:
            status, headers, content, options = self.plan_rule(rule)
        else:
            status, headers, content, options = self.plan_static(path)
        record["status"] = status
        # Logged before answering, so a client that has its answer can rely on finding the record.
        self.server.logger.write(record)
        if options.get("delay_ms"):
            time.sleep(options["delay_ms"] / 1000.0)
        self.send_body(status, headers, content, options, head_only)

    def read_request_body(self):
        length = self.headers.get("Content-Length")
        if length is None or not length.strip().isdigit():
            return None if self.command in ("GET", "HEAD") else b""
        return self.rfile.read(int(length))

    def plan_rule(self, rule):
        port = str(self.server.server_address[1])
        status = int(rule.get("status", 302 if "redirect" in rule else 200))
        headers = {k: str(v).replace("{port}", port) for k, v in rule.get("headers", {}).items()}
        if "redirect" in rule:
            headers["Location"] = rule["redirect"].replace("{port}", port)
        if "body_file" in rule:
            with open(os.path.join(self.server.routes.base, rule["body_file"]), "rb") as f:
                body = f.read()
        elif "json" in rule:
            body = json.dumps(rule["json"]).encode("utf-8")
            if not any(k.lower() == "content-type" for k in headers):
                headers["Content-Type"] = "application/json"
        else:
            body = str(rule.get("body", "")).encode("utf-8")
        return status, headers, body, rule

    def plan_static(self, path):
        not_found = (404, {"Content-Type": "text/plain"}, b"not found\n", {})
        root = self.server.root
        if not root:
            return not_found
        rel = posixpath.normpath(urllib.parse.unquote(path)).lstrip("/")
        if rel in (".", ""):
            rel = ""
        full = os.path.realpath(os.path.join(root, rel))
        if full != root and not full.startswith(root + os.sep):
            return not_found
        if os.path.isdir(full):
            full = os.path.join(full, "index.html")
        if not os.path.isfile(full):
            return not_found
        with open(full, "rb") as f:
            body = f.read()
        ctype = mimetypes.guess_type(full)[0] or "application/octet-stream"
        return 200, {"Content-Type": ctype}, body, {}

    def send_body(self, status, headers, body, rule, head_only):
        self.send_response_only(status)
        self.send_header("Date", self.date_time_string())
        for k, v in headers.items():
            self.send_header(k, v)
        no_body = status in NO_BODY_STATUSES or status < 200
        chunked = bool(rule.get("chunked")) and not no_body
        infinite = bool(rule.get("infinite")) and not no_body
        length = rule.get("content_length", None)
        close_after = False
        if no_body:
            body = b""
        elif chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif length is False:
            close_after = True
        elif length is not None:
            self.send_header("Content-Length", str(length))
        elif infinite:
            chunked = True
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(body)))
        cut = rule.get("cut_after_bytes")
        if close_after or cut is not None:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if head_only or no_body:
            self.wfile.flush()
            return
        try:
            self.write_body(body, rule, chunked, infinite, cut)
        except (ConnectionError, ssl.SSLError, OSError):
            self.close_connection = True
            return
        if cut is not None:
            self.close_connection = True
            self.abort_connection()

    def write_body(self, body, rule, chunked, infinite, cut):
        size = max(1, int(rule.get("chunk_size", 16384)))
        pause = rule.get("chunk_delay_ms", 0) / 1000.0
        if infinite:
            # Whole pieces of `size` bytes, so that a short body does not turn into tiny writes.
            unit = body or b"x"
            body = (unit * (size // len(unit) + 1))[:size]
        sent = 0

        def pieces():
            while True:
                for i in range(0, len(body), size):
                    yield body[i : i + size]
                if not infinite:
                    return

        for piece in pieces():
            if cut is not None:
                piece = piece[: max(0, cut - sent)]
                if not piece:
                    break
            if chunked:
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            else:
                self.wfile.write(piece)
            self.wfile.flush()
            sent += len(piece)
            if pause:
                time.sleep(pause)
        if chunked and cut is None:
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def abort_connection(self):
        # Close without a TLS close_notify or a chunked terminator: the client sees a cut transfer.
        try:
            self.wfile.flush()
            sock = self.request
            if isinstance(sock, ssl.SSLSocket):
                sock = socket.socket(fileno=os.dup(sock.fileno()))
            sock.shutdown(socket.SHUT_RDWR)
            if sock is not self.request:
                sock.close()
        except OSError:
            pass


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, tls_context, routes, logger, root):
        self.address_family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        super().__init__(address, Handler)
        self.routes, self.logger = routes, logger
        self.root = os.path.realpath(root) if root else None
        if tls_context is not None:
            self.socket = tls_context.wrap_socket(self.socket, server_side=True, do_handshake_on_connect=False)

    def handle_error(self, request, client_address):
        # Broken clients (failed handshakes, resets) are part of the tests; no traceback noise.
        exc = sys.exc_info()[1]
        if not isinstance(exc, (ConnectionError, ssl.SSLError, TimeoutError, OSError)):
            super().handle_error(request, client_address)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1", help="address to bind (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=0, help="port to bind; 0 picks a free one (default)")
    parser.add_argument("--cert", help="PEM certificate chain; with --key, serve HTTPS")
    parser.add_argument("--key", help="PEM private key of --cert")
    parser.add_argument("--root", help="folder of static files; index.html answers a folder")
    parser.add_argument("--routes", help="JSON routes file, reloaded when it changes")
    parser.add_argument("--log", help="append one JSON line per request to this file")
    args = parser.parse_args(argv)

    if bool(args.cert) != bool(args.key):
        parser.error("--cert and --key go together")
    tls = None
    if args.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.cert, args.key)
        tls.set_alpn_protocols(["http/1.1"])

    server = Server((args.host, args.port), tls, Routes(args.routes), Logger(args.log), args.root)

    def stop(signum, frame):
        threading.Thread(target=server.shutdown, daemon=True).start()

    # Handlers first: whoever has read the port may signal at once.
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print(f"PORT {server.server_address[1]}", flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
