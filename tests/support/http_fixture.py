#!/usr/bin/env python3
"""A small HTTP server for the tests of URL reading.

    http_fixture.py FOLDER [--log FILE] [--parent PID] [--tls CERT KEY]

Serves FOLDER on 127.0.0.1 at a free port and prints that port on its own
line on stdout as soon as it listens. It runs until it receives SIGTERM or
SIGINT; with --parent PID it also ends within a second of that process's
end, so a test that dies leaves no server behind. With --log every request
is appended to FILE as "METHOD PATH" lines, flushed at once. With --tls it
speaks HTTPS with that certificate and key (PEM files).

Besides the files, one path answers a redirect: /_redirect/TARGET answers
302 with the Location TARGET (percent-decoded), e.g. /_redirect/file:///etc/hostname
or /_redirect/%2Ftwenty.txt.
"""

import argparse
import functools
import http.server
import os
import signal
import ssl
import threading
import urllib.parse


class Handler(http.server.SimpleHTTPRequestHandler):
    log_path = None
    log_lock = threading.Lock()

    def note(self):
        if self.log_path:
            with self.log_lock, open(self.log_path, "a") as f:
                f.write("%s %s\n" % (self.command, self.path))
                f.flush()

    def do_GET(self):
        self.note()
        if self.path.startswith("/_redirect/"):
            target = urllib.parse.unquote(self.path[len("/_redirect/"):])
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()

    def do_HEAD(self):
        self.note()
        super().do_HEAD()

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that stops reading (a body longer than it wants) is no
        # error of the fixture's.
        pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("folder")
    ap.add_argument("--log", default=None)
    ap.add_argument("--parent", type=int, default=0)
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"), default=None)
    args = ap.parse_args()
    Handler.log_path = args.log
    handler = functools.partial(Handler, directory=os.path.abspath(args.folder))
    server = Server(("127.0.0.1", 0), handler)
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)

    def stop(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    def watch_parent():
        while True:
            try:
                os.kill(args.parent, 0)
            except ProcessLookupError:
                break
            except PermissionError:
                pass
            threading.Event().wait(1.0)
        stop()

    if args.parent > 0:
        threading.Thread(target=watch_parent, daemon=True).start()
    print(server.server_address[1], flush=True)
    server.serve_forever(poll_interval=0.1)
    server.server_close()


if __name__ == "__main__":
    main()
