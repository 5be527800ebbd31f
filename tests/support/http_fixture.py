"""A local HTTP server for the HTTP reader's tests, on ephemeral ports of 127.0.0.1.

Prints one JSON line, {"http": PORT, "hang": PORT, "refused": PORT}, then serves until its
standard input closes. "hang" accepts connections and never answers; nothing listens on
"refused". Proxied requests (absolute URLs in the request line) are served like direct ones.
"""

import json
import os
import socket
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

BODY = b"1.2|http://example.com/|"
THIS_FILE = "file://" + os.path.abspath(__file__)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", location=None, with_length=True):
        self.send_response(status)
        if location:
            self.send_header("Location", location)
        if with_length:
            self.send_header("Content-Length", str(len(body)))
        else:  # the body ends where the connection does
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = urlsplit(self.path)
        path, port = parts.path, self.server.server_address[1]
        name, _, arg = path.strip("/").partition("/")
        if path == "/ok":
            self.reply(200, BODY)
        elif path == "/empty":
            self.reply(200)
        elif path == "/no-content":
            self.reply(204, with_length=False)
        elif path == "/proxied":
            # Only a proxy is asked for a whole URL; the answer names the host it was asked for.
            self.reply(200, b"proxied " + parts.netloc.encode() if parts.netloc else b"direct")
        elif path == "/404":
            self.reply(404, b"not found")
        elif path == "/500":
            self.reply(500, b"server error")
        elif path == "/redirect-http":
            self.reply(302, location=f"http://127.0.0.1:{port}/ok")
        elif path == "/redirect-file":
            self.reply(302, location=THIS_FILE)
        elif path == "/redirect-loop":
            self.reply(302, location="/redirect-loop")
        elif name == "chain":  # /chain/N: N redirects, then the body
            n = int(arg)
            self.reply(302, location=f"/chain/{n - 1}") if n > 0 else self.reply(200, BODY)
        elif name == "size":  # /size/N: N bytes with their length announced
            self.reply(200, b"x" * int(arg))
        elif name == "stream":  # /stream/N: N bytes, no length
            self.reply(200, b"x" * int(arg), with_length=False)
        else:
            self.reply(404)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that gives up on a body past its limit hangs up while it is being sent.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


def hold_connections(listener):
    held = []
    while True:
        conn, _ = listener.accept()
        held.append(conn)


def main():
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    hang = socket.socket()
    hang.bind(("127.0.0.1", 0))
    hang.listen(16)
    threading.Thread(target=hold_connections, args=(hang,), daemon=True).start()

    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    refused = closed.getsockname()[1]
    closed.close()

    print(json.dumps({"http": server.server_address[1], "hang": hang.getsockname()[1],
                      "refused": refused, "file": THIS_FILE}), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
