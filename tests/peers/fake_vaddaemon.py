#!/usr/bin/env python3
"""Stand-in for an installed daemon program (bin/VADDaemon.exe in a test install).

Started without arguments in its own folder, as the client starts the daemon.
It runs the daemon test peer with the arguments listed in "peer.args" in that
folder (the peer script's path first, then one argument per line). Only one
instance runs at a time: a second start while one holds "daemon.lock" ends at
once, as a second daemon for the same database would.
"""

import fcntl
import os
import sys


def main():
    fd = os.open("daemon.lock", os.O_RDWR | os.O_CREAT, 0o600)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        return 0
    os.set_inheritable(fd, True)  # held by the peer for as long as it runs
    with open("peer.args", encoding="utf-8") as f:
        args = [line.rstrip("\n") for line in f if line.strip()]
    os.execv(sys.executable, [sys.executable] + args)
    return 1


if __name__ == "__main__":
    sys.exit(main())
