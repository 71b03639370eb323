#!/usr/bin/env python3
"""The demo's local target: a small web application on 127.0.0.1 that a demo project points at.

  GET  /              an HTML page that shows the request that reached it
  GET  /api/orders    the orders as JSON
  GET  /api/echo      the request that reached it as JSON; with delay_ms=N in the query, after
                      N milliseconds (at most 30 000)
  POST /api/orders    adds an order from a JSON body and answers it (201)
  POST (other paths)  answers what it received (a replayed webhook, for one)
  GET  /ws            a WebSocket that echoes each text or binary message
  GET  /openapi.json  the OpenAPI 3.0 description of the above

A body over 1 MiB is read and dropped unseen and answered 413; one whose length the request does
not give (chunked), or over 64 MiB, is answered 413 and the connection is closed unread.

Serve:  sample_target.py [--port PORT]   (0, the default: a port the OS picks; prints
        "listening PORT" once it serves, and one line per request to stderr)
Client: sample_target.py --ws-client ws://127.0.0.1:PORT/PATH [MESSAGE]
        sends MESSAGE (default "hello") over a WebSocket, prints the answer and closes with 1000,
        waiting for the server's close frame.
Description: sample_target.py --openapi   prints the OpenAPI description.
Python 3 standard library only.
"""

import base64
import hashlib
import html
import http.server
import io
import json
import os
import socket
import struct
import sys
import threading
import time
import urllib.parse

WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
MAX_BODY = 1 << 20
# A larger body is read and dropped up to this size; beyond it the connection is closed.
MAX_DISCARD = 64 << 20
MAX_FRAME = 1 << 20

orders = [
    {"id": 1024, "item": "机械键盘", "amount": "399.00"},
    {"id": 1025, "item": "显示器支架", "amount": "129.00"},
]
orders_lock = threading.Lock()


ORDER_SCHEMA = {
    "type": "object",
    "properties": {
        "id": {"type": "integer", "example": 1024},
        "item": {"type": "string", "example": "机械键盘"},
        "amount": {"type": "string", "example": "399.00"},
    },
}
OPENAPI = {
    "openapi": "3.0.3",
    "info": {"title": "Orders", "version": "1.0.0", "description": "演示目标 sample_target.py 的接口。"},
    "paths": {
        "/api/orders": {
            "get": {
                "tags": ["订单"],
                "operationId": "listOrders",
                "summary": "列出订单",
                "responses": {
                    "200": {
                        "description": "订单与到达的请求",
                        "content": {"application/json": {"schema": {
                            "type": "object",
                            "properties": {"orders": {"type": "array", "items": {"$ref": "#/components/schemas/Order"}}},
                        }}},
                    }
                },
            },
            "post": {
                "tags": ["订单"],
                "operationId": "createOrder",
                "summary": "新建订单",
                "requestBody": {
                    "required": True,
                    "content": {"application/json": {
                        "schema": {"$ref": "#/components/schemas/NewOrder"},
                        "example": {"item": "键盘", "amount": "99.00"},
                    }},
                },
                "responses": {
                    "201": {"description": "新建的订单", "content": {"application/json": {"schema": {
                        "type": "object", "properties": {"created": {"$ref": "#/components/schemas/Order"}},
                    }}}},
                    "400": {"description": "Body 不是 JSON 对象"},
                    "413": {"description": "Body 超过 1 MiB"},
                },
            },
        },
        "/api/echo": {
            "get": {
                "tags": ["调试"],
                "operationId": "echo",
                "summary": "回显到达的请求",
                "responses": {"200": {"description": "方法、路径和请求头"}},
            }
        },
        "/hooks/{name}": {
            "post": {
                "tags": ["调试"],
                "operationId": "receiveHook",
                "summary": "接收回调并回显",
                "parameters": [{"name": "name", "in": "path", "required": True, "schema": {"type": "string"}}],
                "requestBody": {"content": {"application/json": {"schema": {"type": "object"}}}},
                "responses": {"200": {"description": "收到的请求"}},
            }
        },
    },
    "components": {
        "schemas": {
            "Order": ORDER_SCHEMA,
            "NewOrder": {
                "type": "object",
                "required": ["item", "amount"],
                "properties": {"item": {"type": "string"}, "amount": {"type": "string"}},
            },
        }
    },
}


def read_exact(stream, n):
    data = b""
    while len(data) < n:
        chunk = stream.read(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_frame(stream):
    """One WebSocket frame: (opcode, payload). Client frames are masked."""
    first, second = read_exact(stream, 2)
    opcode = first & 0x0F
    masked = second & 0x80
    length = second & 0x7F
    if length == 126:
        (length,) = struct.unpack("!H", read_exact(stream, 2))
    elif length == 127:
        (length,) = struct.unpack("!Q", read_exact(stream, 8))
    if length > MAX_FRAME:
        raise ValueError("frame too large")
    mask = read_exact(stream, 4) if masked else b""
    payload = read_exact(stream, length)
    if masked:
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    return opcode, payload


def frame_bytes(opcode, payload, mask=False):
    head = bytes([0x80 | opcode])
    n = len(payload)
    bit = 0x80 if mask else 0
    if n < 126:
        head += bytes([bit | n])
    elif n < 1 << 16:
        head += bytes([bit | 126]) + struct.pack("!H", n)
    else:
        head += bytes([bit | 127]) + struct.pack("!Q", n)
    if mask:
        key = os.urandom(4)
        return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))
    return head + payload


PAGE = """<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>Orders · 演示目标</title>
<style>
body {{ font: 15px/1.5 system-ui, sans-serif; margin: 2rem auto; max-width: 52rem; color: #1f2937; }}
h1 {{ font-size: 1.4rem; }} table {{ border-collapse: collapse; width: 100%; }}
td, th {{ border-bottom: 1px solid #e5e7eb; padding: .3rem .5rem; text-align: left; vertical-align: top; }}
code {{ background: #f3f4f6; padding: 0 .25rem; border-radius: 3px; }} .muted {{ color: #6b7280; }}
</style></head><body>
<h1>Orders：本机的演示目标</h1>
<p>这个页面由本机 127.0.0.1 上的演示目标返回。下面是到达它的请求：</p>
<table><tr><th>方法</th><td><code>{method}</code></td></tr>
<tr><th>路径</th><td><code>{path}</code></td></tr>
<tr><th>来自</th><td><code>{peer}</code></td></tr>
{headers}</table>
<h2>JSON 接口</h2>
<p><code>GET /api/orders</code> 列出订单，<code>POST /api/orders</code> 新建订单：</p>
<pre id="orders" class="muted">…</pre>
<p class="muted">WebSocket 回显在 <code>/ws</code>。</p>
<script>
fetch("api/orders").then(r => r.json()).then(j => {{
  document.getElementById("orders").textContent = JSON.stringify(j, null, 2);
}}).catch(e => {{ document.getElementById("orders").textContent = String(e); }});
</script>
</body></html>
"""


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "VuruDemoTarget/1.0"
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        sys.stderr.write("target: %s %s\n" % (self.address_string(), fmt % args))

    def send_body(self, status, body, content_type):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        if self.close_connection:
            self.send_header("Connection", "close")
        # The head and body go out in one write: written apart, Nagle's algorithm would hold the
        # body until the client acknowledged the head, up to 40 ms on a kept-alive connection.
        connection, self.wfile = self.wfile, io.BytesIO()
        try:
            self.end_headers()
        finally:
            head, self.wfile = self.wfile.getvalue(), connection
        self.wfile.write(head + data if self.command != "HEAD" else head)

    def send_json(self, status, value):
        self.send_body(status, json.dumps(value, ensure_ascii=False) + "\n", "application/json; charset=utf-8")

    def request_facts(self):
        return {
            "method": self.command,
            "path": self.path,
            "headers": {k: v for k, v in self.headers.items()},
        }

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if path == "/ws" and self.headers.get("Upgrade", "").lower() == "websocket":
            return self.websocket_echo()
        if path in ("/api/orders", "/api/orders/"):
            with orders_lock:
                return self.send_json(200, {"orders": list(orders), "request": self.request_facts()})
        if path == "/api/echo":
            delay = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query).get("delay_ms", ["0"])[0]
            if delay.isdigit():
                time.sleep(min(int(delay), 30000) / 1000)
            return self.send_json(200, self.request_facts())
        if path == "/openapi.json":
            return self.send_json(200, OPENAPI)
        if path in ("/", "/index.html"):
            rows = "".join(
                "<tr><th>%s</th><td><code>%s</code></td></tr>" % (html.escape(k), html.escape(v))
                for k, v in self.headers.items()
            )
            page = PAGE.format(
                method=html.escape(self.command),
                path=html.escape(self.path),
                peer=html.escape("%s:%s" % self.client_address[:2]),
                headers=rows,
            )
            return self.send_body(200, page, "text/html; charset=utf-8")
        return self.send_json(404, {"error": "not found", "path": self.path})

    do_HEAD = do_GET

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            return self.send_json(400, {"error": "bad Content-Length"})
        if "Transfer-Encoding" in self.headers or length < 0 or length > MAX_DISCARD:
            # What follows cannot be told apart from the next request: nothing more is read.
            self.close_connection = True
            return self.send_json(413, {"error": "body too large or of unknown length", "limit_bytes": MAX_BODY})
        if length > MAX_BODY:
            # Read and dropped, so that the next request on the connection starts where it should.
            left = length
            while left > 0:
                chunk = self.rfile.read(min(left, 1 << 16))
                if not chunk:
                    self.close_connection = True
                    break
                left -= len(chunk)
            return self.send_json(413, {"error": "body too large", "limit_bytes": MAX_BODY})
        raw = self.rfile.read(length)
        if path not in ("/api/orders", "/api/orders/"):
            # Anything else (a replayed webhook, say) is taken and shown back.
            facts = self.request_facts()
            facts["body"] = raw.decode("utf-8", "replace")
            return self.send_json(200, {"received": facts})
        try:
            given = json.loads(raw.decode("utf-8")) if raw else {}
        except (UnicodeDecodeError, ValueError):
            return self.send_json(400, {"error": "the body is not JSON"})
        if not isinstance(given, dict):
            return self.send_json(400, {"error": "the body is not a JSON object"})
        with orders_lock:
            order = {
                "id": max(o["id"] for o in orders) + 1,
                "item": str(given.get("item", "未命名")),
                "amount": str(given.get("amount", "0.00")),
            }
            orders.append(order)
        return self.send_json(201, {"created": order, "request": self.request_facts()})

    def websocket_echo(self):
        key = self.headers.get("Sec-WebSocket-Key", "")
        accept = base64.b64encode(hashlib.sha1((key + WS_GUID).encode()).digest()).decode()
        self.send_response(101)
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        self.send_header("Sec-WebSocket-Accept", accept)
        self.end_headers()
        self.wfile.flush()
        try:
            while True:
                opcode, payload = read_frame(self.rfile)
                if opcode == 0x8:  # close: answer it with the same code
                    self.wfile.write(frame_bytes(0x8, payload[:2]))
                    break
                if opcode == 0x9:  # ping
                    self.wfile.write(frame_bytes(0xA, payload))
                elif opcode in (0x1, 0x2):
                    self.wfile.write(frame_bytes(opcode, payload))
                self.wfile.flush()
        except (EOFError, ConnectionError, ValueError):
            pass
        self.close_connection = True


def ws_client(url, message):
    parts = urllib.parse.urlsplit(url)
    if parts.scheme != "ws" or not parts.hostname:
        sys.exit("only ws:// URLs are supported")
    if parts.hostname not in ("127.0.0.1", "localhost", "::1") and not parts.hostname.endswith(".localhost"):
        sys.exit("only loopback addresses are used")
    port = parts.port or 80
    target = (parts.path or "/") + ("?" + parts.query if parts.query else "")
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall(
        (
            "GET %s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (target, parts.netloc, key)
        ).encode()
    )
    stream = sock.makefile("rb")
    status = stream.readline().decode("latin-1").strip()
    while stream.readline() not in (b"\r\n", b"\n", b""):
        pass
    if " 101 " not in status + " ":
        sys.exit("the WebSocket upgrade was refused: " + status)
    sock.sendall(frame_bytes(0x1, message.encode("utf-8"), mask=True))
    opcode, payload = read_frame(stream)
    print(payload.decode("utf-8", "replace") if opcode == 0x1 else payload.hex())
    # A clean close: 1000, then the server's close frame before the connection ends.
    sock.sendall(frame_bytes(0x8, struct.pack("!H", 1000), mask=True))
    try:
        while True:
            opcode, payload = read_frame(stream)
            if opcode == 0x8:
                break
    except (EOFError, ConnectionError, ValueError, socket.timeout):
        pass
    sock.close()


def main(argv):
    if argv == ["--openapi"]:
        print(json.dumps(OPENAPI, ensure_ascii=False, indent=2))
        return None
    if len(argv) >= 2 and argv[0] == "--ws-client":
        return ws_client(argv[1], argv[2] if len(argv) > 2 else "hello")
    port = 0
    if len(argv) == 2 and argv[0] == "--port":
        port = int(argv[1])
    elif argv:
        sys.exit(__doc__)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    print("listening %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main(sys.argv[1:])
