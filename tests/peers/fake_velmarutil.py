#!/usr/bin/env python3
"""Stands in for VelmarUtil in an install's bin folder (copied there as
"VelmarUtil.exe" behind a "#!" line naming the interpreter). The install
folder is the parent of the script's folder; files in it steer the run:

  tool_args.log     every run appends its arguments as one JSON list
  builds.txt        "listbuilds <path>" copies this file's bytes to <path>
                    (no file: nothing is written)
  listbuilds_hold   "listbuilds" then waits until listbuilds_release
                    appears (up to 10 min)
  daemon.pid        "closevaddaemon" sends SIGTERM to this process id and
                    waits (up to 10 s) until it has gone
  repair_hold       "repairdatabase" prints its lines, then waits until
                    repair_release appears (up to 10 min)

"repairdatabase" prints "Repairing asset database" and "Repair finished"
on standard output. Exits with 0.
"""

import json
import os
import signal
import sys
import time


def alive(pid):
    """False once the process has ended (a zombie counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def hold_until(install, hold, release):
    """With the file hold in the install, waits until release appears (up to 10 min)."""
    if os.path.exists(os.path.join(install, hold)):
        deadline = time.monotonic() + 600
        while not os.path.exists(os.path.join(install, release)) and time.monotonic() < deadline:
            time.sleep(0.02)


def main():
    install = os.path.dirname(os.path.dirname(os.path.abspath(sys.argv[0])))
    args = sys.argv[1:]
    with open(os.path.join(install, "tool_args.log"), "a", encoding="utf-8") as log:
        log.write(json.dumps(args) + "\n")
    command = args[0] if args else ""
    if command == "listbuilds" and len(args) > 1 and args[1]:
        source = os.path.join(install, "builds.txt")
        if os.path.exists(source):
            with open(source, "rb") as f, open(args[1], "wb") as out:
                out.write(f.read())
        hold_until(install, "listbuilds_hold", "listbuilds_release")
    elif command == "closevaddaemon":
        pid_file = os.path.join(install, "daemon.pid")
        if os.path.exists(pid_file):
            pid = int(open(pid_file).read().strip() or "0")
            if pid > 0:
                try:
                    os.kill(pid, signal.SIGTERM)
                except (ProcessLookupError, PermissionError):
                    pass
                deadline = time.monotonic() + 10
                while alive(pid) and time.monotonic() < deadline:
                    time.sleep(0.02)
    elif command == "repairdatabase":
        print("Repairing asset database", flush=True)
        hold_until(install, "repair_hold", "repair_release")
        print("Repair finished", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
