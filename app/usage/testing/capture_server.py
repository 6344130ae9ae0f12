#!/usr/bin/env python3
"""A loopback HTTPS capture server for the usage sender's tests.

    capture_server.py CERT KEY FOLDER

Prints its port, then keeps every request's bytes (request line, headers and
body) as FOLDER/request-NNNN and answers each with the next status of
FOLDER/statuses (one a line, taken in order; 200 once they run out). A 3xx
answer names /elsewhere as its Location.
"""
import http.server
import os
import ssl
import sys
import threading

folder = sys.argv[3]
lock = threading.Lock()
count = [0]


def next_status():
    path = os.path.join(folder, "statuses")
    try:
        with open(path) as f:
            lines = [l for l in f.read().split("\n") if l.strip()]
    except FileNotFoundError:
        lines = []
    if not lines:
        return 200
    with open(path, "w") as f:
        f.write("\n".join(lines[1:]))
    return int(lines[0])


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        with lock:
            count[0] += 1
            n = count[0]
            status = next_status()
            head = "".join("%s: %s\r\n" % (k, v) for k, v in self.headers.items())
            raw = (self.requestline + "\r\n" + head + "\r\n").encode() + body
            tmp = os.path.join(folder, ".request-%04d" % n)
            with open(tmp, "wb") as f:
                f.write(raw)
            os.rename(tmp, os.path.join(folder, "request-%04d" % n))
        self.send_response(status)
        if 300 <= status < 400:
            self.send_header("Location", "/elsewhere")
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"{}")

    do_POST = handle_any
    do_GET = handle_any

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
