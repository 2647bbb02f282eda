#!/usr/bin/python3
"""Test FTP server on 127.0.0.1 serving one folder read-only (pyftpdlib).

Usage: ftp_peer.py --root DIR [--user NAME --password PASS] [--log FILE]
Prints "READY <port>" once it listens. Every command the client sends is
appended to the log file (default <root>/../ftp_commands.log), one per line,
so tests can check for "REST 1000". Run it with /usr/bin/python3, which sees
Debian's python3-pyftpdlib.
"""

import argparse
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    parser.add_argument("--log")
    args = parser.parse_args()
    log_path = args.log or os.path.join(os.path.dirname(os.path.abspath(args.root)), "ftp_commands.log")

    authorizer = DummyAuthorizer()
    if args.user:
        authorizer.add_user(args.user, args.password, args.root, perm="elr")
    else:
        authorizer.add_anonymous(args.root, perm="elr")

    class Handler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            with open(log_path, "a", encoding="utf-8") as log:
                log.write((cmd + " " + arg if cmd != "PASS" else "PASS ***").strip() + "\n")
            return super().pre_process_command(line, cmd, arg)

    Handler.authorizer = authorizer
    Handler.passive_ports = None
    server = FTPServer(("127.0.0.1", 0), Handler)
    print("READY %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    sys.exit(main())
