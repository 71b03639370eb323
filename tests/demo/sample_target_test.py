#!/usr/bin/env python3
"""Checks of the demo's sample target, run against it on 127.0.0.1 with a port the OS picks:
a body over the limit is answered 413 and read, not taken for the next request; a body of unknown
length is refused with the connection closed; the OpenAPI description names the operations."""

import json
import os
import socket
import subprocess
import sys
import unittest

TARGET = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample_target.py")


def read_response(stream):
    """(status, headers, body) of one HTTP/1.1 response with a Content-Length."""
    status_line = stream.readline().decode("latin-1")
    if not status_line:
        return None
    status = int(status_line.split()[1])
    headers = {}
    while True:
        line = stream.readline().decode("latin-1").strip()
        if not line:
            break
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    body = stream.read(int(headers.get("content-length", "0")))
    return status, headers, body


class SampleTargetTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = subprocess.Popen([sys.executable, TARGET], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = cls.server.stdout.readline()
        assert line.startswith("listening "), line
        cls.port = int(line.split()[1])

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait()

    def connect(self):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=30)
        self.addCleanup(sock.close)
        return sock, sock.makefile("rb")

    def test_oversized_bodies(self):
        # (body length, body bytes) cases: just over the limit, and a body that is itself a request.
        request_inside = b"GET /api/echo HTTP/1.1\r\nHost: x\r\n\r\n"
        for length, body in [
            ((1 << 20) + 1, b"x" * ((1 << 20) + 1)),
            (3 << 20, request_inside * ((3 << 20) // len(request_inside)) + b"y" * ((3 << 20) % len(request_inside))),
        ]:
            with self.subTest(length=length):
                sock, stream = self.connect()
                head = "POST /api/orders HTTP/1.1\r\nHost: orders.localhost\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % length
                sock.sendall(head.encode() + body + b"GET /api/orders HTTP/1.1\r\nHost: orders.localhost\r\n\r\n")
                status, _, answer = read_response(stream)
                self.assertEqual(status, 413)
                self.assertEqual(json.loads(answer)["limit_bytes"], 1 << 20)
                # The next request on the connection is the one after the body.
                status, _, answer = read_response(stream)
                self.assertEqual(status, 200)
                self.assertIn("orders", json.loads(answer))
                sock.settimeout(1)
                sock.sendall(b"GET /api/echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                self.assertEqual(read_response(stream)[0], 200)
                self.assertIsNone(read_response(stream))

    def test_body_of_unknown_length_closes_the_connection(self):
        sock, stream = self.connect()
        sock.sendall(b"POST /api/orders HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                     b"24\r\nGET /api/echo HTTP/1.1\r\nHost: x\r\n\r\n\r\n0\r\n\r\n")
        status, headers, _ = read_response(stream)
        self.assertEqual(status, 413)
        self.assertEqual(headers.get("connection"), "close")
        self.assertIsNone(read_response(stream))

    def test_openapi_description_names_the_operations(self):
        sock, stream = self.connect()
        sock.sendall(b"GET /openapi.json HTTP/1.1\r\nHost: x\r\n\r\n")
        status, _, body = read_response(stream)
        self.assertEqual(status, 200)
        described = json.loads(body)
        printed = json.loads(subprocess.run([sys.executable, TARGET, "--openapi"], capture_output=True, check=True).stdout)
        self.assertEqual(described, printed)
        operations = {(method.upper(), path) for path, item in described["paths"].items() for method in item}
        self.assertTrue({("GET", "/api/orders"), ("POST", "/api/orders"), ("GET", "/api/echo")} <= operations)


if __name__ == "__main__":
    unittest.main()
