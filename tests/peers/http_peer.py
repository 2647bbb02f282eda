#!/usr/bin/env python3
"""Test HTTP server on 127.0.0.1 that serves one folder and honours Range.

Usage: http_peer.py --root DIR [--ignore-range] [--status PATH=CODE ...]
                    [--no-length PATH ...]
Prints "READY <port>" once it listens. Every request line is appended to
<root>/../http_requests.log with its Range header, so tests can see what the
client asked for. --ignore-range answers every GET with the whole file (200),
as a server without range support does; --status answers PATH with CODE and a
short body instead of the file; --no-length answers PATH with the whole file
and no Content-Length, ending the body by closing the connection.
"""

import argparse
import http.server
import os
import re
import sys


def make_handler(root, ignore_range, statuses, log_path, no_length=()):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass

        def do_GET(self):
            with open(log_path, "a", encoding="utf-8") as log:
                log.write("%s %s\n" % (self.path, self.headers.get("Range", "-")))
            rel = self.path.split("?", 1)[0].lstrip("/")
            if rel in statuses:
                body = b"status page\n"
                self.send_response(statuses[rel])
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            path = os.path.realpath(os.path.join(root, rel))
            if not path.startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(path):
                self.send_error(404)
                return
            size = os.path.getsize(path)
            if rel in no_length:
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                if self.command != "HEAD":
                    with open(path, "rb") as f:
                        self.wfile.write(f.read())
                return
            start, end = 0, size - 1
            status = 200
            match = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
            if match and not ignore_range:
                start = int(match.group(1))
                if match.group(2):
                    end = min(end, int(match.group(2)))
                if start > end and size:
                    self.send_response(416)
                    self.send_header("Content-Range", "bytes */%d" % size)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                status = 206
            length = max(0, end - start + 1)
            self.send_response(status)
            self.send_header("Content-Length", str(length))
            if status == 206:
                self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
            self.end_headers()
            with open(path, "rb") as f:
                f.seek(start)
                left = length
                while left:
                    chunk = f.read(min(left, 1 << 20))
                    if not chunk:
                        break
                    self.wfile.write(chunk)
                    left -= len(chunk)

        do_HEAD = do_GET

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--ignore-range", action="store_true")
    parser.add_argument("--status", action="append", default=[])
    parser.add_argument("--no-length", action="append", default=[])
    args = parser.parse_args()
    statuses = {}
    for item in args.status:
        path, code = item.rsplit("=", 1)
        statuses[path.lstrip("/")] = int(code)
    log_path = os.path.join(os.path.dirname(os.path.abspath(args.root)), "http_requests.log")
    no_length = {p.lstrip("/") for p in args.no_length}
    handler = make_handler(args.root, args.ignore_range, statuses, log_path, no_length)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
