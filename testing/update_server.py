#!/usr/bin/env python3
"""A loopback HTTPS server of update files.

    update_server.py CERT KEY ROOT

Prints its port, then answers GET /<file> with ROOT/<file>, GET /cut/<file>
with the file's full length declared but only its first 40 % sent, and
GET /status/<code> with that status and an empty body, GET /sized/<n> and
GET /chunked/<n> with n bytes, the second in chunks of 16,384 and no length. The query of the
last .json asked is kept in ROOT/last-query.
"""
import http.server
import os
import ssl
import sys

ROOT = sys.argv[3]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        path, _, query = self.path.partition("?")
        if path.endswith(".json"):
            with open(os.path.join(ROOT, "last-query"), "w") as f:
                f.write(query)
        if path.startswith("/sized/") or path.startswith("/chunked/"):
            chunked = path.startswith("/chunked/")
            n = int(path.rsplit("/", 1)[1])
            self.send_response(200)
            if chunked:
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.send_header("Content-Length", str(n))
            self.end_headers()
            try:
                if chunked:
                    sent = 0
                    while sent < n:
                        block = min(16384, n - sent)
                        self.wfile.write(b"%x\r\n" % block + b"x" * block + b"\r\n")
                        self.wfile.flush()
                        sent += block
                    self.wfile.write(b"0\r\n\r\n")
                else:
                    self.wfile.write(b"x" * n)
            except OSError:
                pass
            return
        if path.startswith("/status/"):
            self.send_response(int(path[8:]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        cut = path.startswith("/cut/")
        name = path[5:] if cut else path[1:]
        file = os.path.join(ROOT, name)
        if ".." in name.split("/") or not os.path.isfile(file):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(file, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body[: len(body) * 2 // 5] if cut else body)
            self.wfile.flush()
        except OSError:
            pass
        if cut:
            self.close_connection = True

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
