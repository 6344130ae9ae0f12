#!/usr/bin/env python3
"""A loopback HTTPS catalogue service for the marketplace's tests.

    marketplace_server.py CERT KEY ROOT [PORT]

Prints its port (PORT, or one picked), then answers GET /v1/<path> with ROOT/<path>. Each request
is appended to ROOT/_requests.log as "<path and query>\t<User-Agent>\t<number
of headers>". ROOT/_rules.json, read at every request, may map a path (no
query) to {"status": N} (that status, empty body), {"cut": true} (the full
length declared, 40 % sent) or {"declare": N} (N declared, nothing sent).
Paths under /v1/sized/<n> answer n bytes of "x" without a declared length.
"""
import http.server
import json
import os
import socket
import ssl
import sys

ROOT = sys.argv[3]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        # Head and body go out as separate writes: without this each answer
        # waits for the client's delayed acknowledgement.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def empty(self, status):
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        target = self.path
        path = target.partition("?")[0]
        with open(os.path.join(ROOT, "_requests.log"), "a") as log:
            log.write("%s\t%s\t%d\n" % (target, self.headers.get("User-Agent", ""), len(self.headers)))
        if not path.startswith("/v1/"):
            return self.empty(404)
        name = path[4:]
        try:
            with open(os.path.join(ROOT, "_rules.json")) as f:
                rules = json.load(f)
        except (OSError, ValueError):
            rules = {}
        rule = rules.get(name, {})
        if "status" in rule:
            return self.empty(rule["status"])
        if name.startswith("sized/"):
            n = int(name[6:])
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            sent = 0
            try:
                while sent < n:
                    block = min(65536, n - sent)
                    self.wfile.write(b"%x\r\n" % block + b"x" * block + b"\r\n")
                    sent += block
                self.wfile.write(b"0\r\n\r\n")
            except OSError:
                pass
            return
        if "declare" in rule:
            self.send_response(200)
            self.send_header("Content-Length", str(rule["declare"]))
            self.end_headers()
            self.wfile.flush()
            # Nothing is sent, and the connection stays until the client leaves it.
            try:
                self.rfile.read(1)
            except OSError:
                pass
            self.close_connection = True
            return
        from urllib.parse import unquote
        file = os.path.join(ROOT, unquote(name))
        if ".." in name.split("/") or not os.path.isfile(file):
            return self.empty(404)
        with open(file, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body[: len(body) * 2 // 5] if rule.get("cut") else body)
            self.wfile.flush()
        except OSError:
            pass
        if rule.get("cut"):
            self.close_connection = True

    def log_message(self, *args):
        pass


http.server.ThreadingHTTPServer.allow_reuse_address = True
server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[4]) if len(sys.argv) > 4 else 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
