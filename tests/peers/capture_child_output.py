#!/usr/bin/env python3
"""Starts a program with its output pipe prepared, the way a parent that
captures a child's log lines does: the FIFO "$TMPDIR/velmar-pipe-<pid>-cout"
is created for the child's process id and opened for reading before the
child runs. Prints the bytes that arrived on the FIFO as hex, then what the
child wrote to its standard output as hex, one per line."""
import os
import sys
import tempfile


def main():
    argv = sys.argv[1:]
    out_r, out_w = os.pipe()
    go_r, go_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(go_w)
        os.close(out_r)
        os.read(go_r, 1)  # wait until the FIFO is ready
        os.dup2(out_w, 1)
        os.execv(argv[0], argv)
    os.close(go_r)
    os.close(out_w)
    tmp = os.environ.get("TMPDIR") or "/tmp"
    fifo = os.path.join(tmp, "velmar-pipe-%d-cout" % pid)
    os.mkfifo(fifo, 0o600)
    try:
        fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        os.write(go_w, b"g")
        os.close(go_w)
        piped = bytearray()
        stdout = bytearray()
        import select
        open_fds = {fd: piped, out_r: stdout}
        exited = False
        while open_fds:
            r, _, _ = select.select(list(open_fds), [], [], 5.0)
            if not r:
                break
            for f in r:
                chunk = os.read(f, 65536)
                if chunk:
                    open_fds[f].extend(chunk)
                elif f == out_r or exited:
                    del open_fds[f]
            if not exited:
                done, _ = os.waitpid(pid, os.WNOHANG)
                exited = done == pid
        if not exited:
            os.waitpid(pid, 0)
        # The FIFO reports end of data only once a writer has come and gone.
        try:
            rest = os.read(fd, 65536)
            while rest:
                piped.extend(rest)
                rest = os.read(fd, 65536)
        except BlockingIOError:
            pass
        os.close(fd)
    finally:
        os.unlink(fifo)
    print(piped.hex())
    print(stdout.hex())


if __name__ == "__main__":
    main()
