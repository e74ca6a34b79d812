#!/usr/bin/env python3
"""Tests of the stand-in server's own behaviours that other tests and the demo rely on (plain HTTP; the
HTTPS paths are exercised by the C++ integration tests of the update check)."""

import http.client
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "standin_server.py")


class StandinServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="orvane-standin-")
        cls.root = os.path.join(cls.tmp.name, "site")
        os.makedirs(os.path.join(cls.root, "sub"))
        with open(os.path.join(cls.root, "index.html"), "w") as f:
            f.write("<p>home</p>")
        with open(os.path.join(cls.root, "sub", "a.json"), "w") as f:
            f.write('{"a": 1}')
        with open(os.path.join(cls.tmp.name, "secret.txt"), "w") as f:
            f.write("outside the root")
        cls.routes = os.path.join(cls.tmp.name, "routes.json")
        cls.log = os.path.join(cls.tmp.name, "log.jsonl")
        cls.write_routes([])
        cls.proc = subprocess.Popen(
            [sys.executable, SERVER, "--port", "0", "--root", cls.root, "--routes", cls.routes, "--log", cls.log],
            stdout=subprocess.PIPE, text=True)
        first = cls.proc.stdout.readline().split()
        assert first[0] == "PORT", first
        cls.port = int(first[1])

    @classmethod
    def tearDownClass(cls):
        if cls.proc.poll() is None:
            cls.proc.terminate()
            cls.proc.wait(timeout=30)
        cls.proc.stdout.close()
        cls.tmp.cleanup()

    @classmethod
    def write_routes(cls, rules):
        with open(cls.routes + ".next", "w") as f:
            json.dump(rules, f)
        os.replace(cls.routes + ".next", cls.routes)

    def request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, dict(resp.getheaders()), resp.read()
        finally:
            conn.close()

    def log_records(self):
        with open(self.log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def test_static_files_index_and_no_escape_from_the_root(self):
        self.write_routes([])
        self.assertEqual(self.request("GET", "/")[2], b"<p>home</p>")
        status, headers, body = self.request("GET", "/sub/a.json")
        self.assertEqual((status, body), (200, b'{"a": 1}'))
        self.assertEqual(headers["Content-Type"], "application/json")
        for path in ("/../secret.txt", "/%2e%2e/secret.txt", "/sub/../../secret.txt", "/missing"):
            with self.subTest(path=path):
                status, _, body = self.request("GET", path)
                self.assertEqual(status, 404)
                self.assertNotIn(b"outside", body)

    def test_rules_match_by_host_method_path_and_query_and_can_be_used_a_number_of_times(self):
        self.write_routes([
            {"host": "admin.test", "path": "/who", "body": "admin"},
            {"path": "/who", "method": "POST", "body": "poster"},
            {"path": "/who", "query": "x=1", "body": "query"},
            {"path": "/once", "times": 1, "body": "first"},
            {"path_prefix": "/once", "body": "later"},
        ])
        self.assertEqual(self.request("GET", "/who", headers={"Host": "ADMIN.test:443"})[2], b"admin")
        self.assertEqual(self.request("POST", "/who", body=b"payload")[2], b"poster")
        self.assertEqual(self.request("GET", "/who?a=0&x=1")[2], b"query")
        self.assertEqual(self.request("GET", "/who")[0], 404)  # no rule, and no such static file
        self.assertEqual([self.request("GET", "/once")[2] for _ in range(3)], [b"first", b"later", b"later"])

    def test_requests_are_logged_with_headers_and_post_bodies(self):
        self.write_routes([{"path": "/beacon", "status": 204}])
        open(self.log, "w").close()
        self.request("POST", "/beacon?k=v", body=b'{"refused": true}',
                     headers={"User-Agent": "probe/1", "Content-Type": "application/json"})
        records = self.log_records()
        self.assertEqual(len(records), 1)
        r = records[0]
        self.assertEqual((r["method"], r["path"], r["query"], r["status"], r["route"]), ("POST", "/beacon", "k=v", 204, 0))
        self.assertEqual(r["headers"]["User-Agent"], "probe/1")
        self.assertEqual(r["body"], '{"refused": true}')

    def test_response_shapes(self):
        self.write_routes([
            {"path": "/json", "json": {"v": "1.0.0"}, "headers": {"X-Port": "{port}"}},
            {"path": "/redirect", "redirect": "http://127.0.0.1:{port}/json", "status": 307},
            {"path": "/no-length", "body": "abc", "content_length": False},
            {"path": "/bad-length", "body": "abc", "content_length": "3x"},
            {"path": "/head", "body": "abcdef"},
        ])
        status, headers, body = self.request("GET", "/json")
        self.assertEqual((status, json.loads(body)), (200, {"v": "1.0.0"}))
        self.assertEqual(headers["Content-Type"], "application/json")
        self.assertEqual(headers["X-Port"], str(self.port))
        status, headers, _ = self.request("GET", "/redirect")
        self.assertEqual((status, headers["Location"]), (307, f"http://127.0.0.1:{self.port}/json"))
        status, headers, body = self.request("GET", "/no-length")
        self.assertEqual((status, body), (200, b"abc"))
        self.assertNotIn("Content-Length", headers)
        raw = self.raw_get("/bad-length")
        self.assertIn(b"Content-Length: 3x\r\n", raw)
        status, headers, body = self.request("HEAD", "/head")
        self.assertEqual((status, headers["Content-Length"], body), (200, "6", b""))

    def test_delay_and_slow_bodies(self):
        self.write_routes([{"path": "/slow", "body": "abcd", "delay_ms": 300, "chunk_size": 1, "chunk_delay_ms": 50,
                            "chunked": True}])
        start = time.monotonic()
        status, _, body = self.request("GET", "/slow")
        self.assertEqual((status, body), (200, b"abcd"))
        self.assertGreaterEqual(time.monotonic() - start, 0.45)

    def test_a_half_written_routes_file_keeps_the_previous_rules(self):
        self.write_routes([{"path": "/stable", "body": "kept"}])
        self.assertEqual(self.request("GET", "/stable")[2], b"kept")
        with open(self.routes + ".next", "w") as f:
            f.write('[{"path": "/stable", "bo')
        os.replace(self.routes + ".next", self.routes)
        self.assertEqual(self.request("GET", "/stable")[2], b"kept")

    def raw_get(self, path):
        import socket
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as s:
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
            data = b""
            while chunk := s.recv(65536):
                data += chunk
            return data


class StandinServerLifecycleTest(unittest.TestCase):
    def test_sigterm_stops_the_server_with_status_zero(self):
        proc = subprocess.Popen([sys.executable, SERVER, "--port", "0"], stdout=subprocess.PIPE, text=True)
        try:
            self.assertTrue(proc.stdout.readline().startswith("PORT "))
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(timeout=30), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()

    def test_cert_without_key_is_refused(self):
        result = subprocess.run([sys.executable, SERVER, "--cert", "x.pem"], capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 2)
        self.assertIn("--cert and --key go together", result.stderr)


if __name__ == "__main__":
    unittest.main()
