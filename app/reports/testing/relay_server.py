#!/usr/bin/env python3
"""A loopback HTTPS stand-in for the report relay and its storage.

    relay_server.py CERT KEY FOLDER

Prints its port, then keeps every request's bytes (request line, headers and
body) as FOLDER/request-NNNN and answers each with the next [status, body] of
FOLDER/answers.json (a JSON list, taken in order; 201 with "{}" once it runs
out). "{port}" in a body stands for the server's own port.
"""
import http.server
import json
import os
import ssl
import sys
import threading

folder = sys.argv[3]
lock = threading.Lock()
count = [0]
port = [0]


def next_answer():
    path = os.path.join(folder, "answers.json")
    try:
        with open(path) as f:
            answers = json.load(f)
    except FileNotFoundError:
        answers = []
    if not answers:
        return 201, "{}"
    with open(path, "w") as f:
        json.dump(answers[1:], f)
    status, body = answers[0]
    return status, body.replace("{port}", str(port[0]))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Each answer leaves whole, at once: no small writes held back for an ACK.
    wbufsize = 1 << 16
    disable_nagle_algorithm = True

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        with lock:
            count[0] += 1
            n = count[0]
            status, answer = next_answer()
            if os.environ.get("RELAY_KEEP_BODIES", "1") == "1":
                head = "".join("%s: %s\r\n" % (k, v) for k, v in self.headers.items())
                raw = (self.requestline + "\r\n" + head + "\r\n").encode() + body
            else:
                raw = (self.requestline + "\r\n").encode()
            tmp = os.path.join(folder, ".request-%04d" % n)
            with open(tmp, "wb") as f:
                f.write(raw)
            os.rename(tmp, os.path.join(folder, "request-%04d" % n))
        data = answer.encode()
        self.send_response(status)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
port[0] = server.server_address[1]
print(port[0], flush=True)
server.serve_forever()
