#!/usr/bin/env python3
"""A loopback HTTPS server of update files.

    update_server.py CERT KEY ROOT

Prints its port, then answers GET /<file> with ROOT/<file>, GET /cut/<file>
with the file's full length declared but only its first 40 % sent, and
GET /status/<code> with that status and an empty body. The query of the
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
        if path.startswith("/status/"):
            self.send_response(int(path[8:]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        cut = path.startswith("/cut/")
        name = path[5:] if cut else path[1:]
        file = os.path.join(ROOT, os.path.basename(name))
        if not os.path.isfile(file):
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
