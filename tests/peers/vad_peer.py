#!/usr/bin/env python3
"""Test peer standing in for the asset-database daemon.

It publishes the ownership block of one UserData folder (a 36-byte shared
memory object and its lock file, named as the platform notes say), listens on
127.0.0.1, answers the client's handshake, records every frame it receives and
plays a script of replies, notifications, questions and disconnects.
Requests the script does not cover are answered by the handlers of
vad_requests.py (asset, author, settings, local-data and HTTP requests), which
check each body against the request catalogue.

Wire format (little-endian int32 throughout; a four-character tag is the int32
whose most significant byte is the first character):
  client -> peer  handshake 'VADC', 370, 57898, mode, n, n path bytes
  peer -> client  'VADD'
  client -> peer  request: code, transaction id (0 = one-way), length, payload
                  goodbye: a lone int32 1 where a code would stand
  peer -> client  'repl', id, length, payload
                  'note', type, length, payload

Usage:
  vad_peer.py --userdata FOLDER --record FILE [--script FILE] [--join] [--end-with PID]
With --join an initialised block is joined as a daemon joins one: its words
stay (a refusal too), the attach count grows by one, and the peer takes the
owner word, the port and, from a dead process, the master word.
With --end-with the peer ends when process PID does: a test whose program
starts the peer on its own passes its process id, so that no peer outlives it.
Prints "READY <port>" on standard output once it listens. The script is JSON:
  {"handshake": "VADD",                      answer tag (default 'VADD')
   "requests": {"<code>": [action, ...]},    actions per request code, played
                                             in order for each such request
   "default_reply": true,                    reply empty to unscripted transactions
   "settings": {"<soup>": {"<key>": "<text>"}},  text settings added to the fixture
   "visitor_ids": ["<text>", ...],            answers to request 310 in turn, the last repeated
   "account": {"name": .., "second": .., "token": ..},  the online account (240)
   "login_account": {...},                   the account once a login attempt (241) ran
   "local_user_id": N}                       the answer to 243 (default 1000)
A step may also be the text "handler": that request goes to the handlers
below as if unscripted. An action is one of:
  {"reply": "<hex>"}                         reply to this transaction
  {"reply_id": N, "reply": "<hex>"}          reply under another id
  {"note": TYPE, "payload": "<hex>"}         a notification
  {"question": "<text>", "kuid": [c, p]}     a type-2 note about this transaction
  {"wait_for": CODE}                         read frames until a request CODE arrives
  {"sleep_ms": N}
  {"disconnect": true}                       close the connection
  {"raw": "<hex>"}                           arbitrary bytes
  {"reply_length": N}                        a reply header claiming N payload bytes, no payload
  {"note_length": N, "note_type": T}         a note header claiming N payload bytes, no payload
"asset_root" and "content" make the handlers keep real asset folders (see
vad_requests.py). The script may also hold "shutdown_drop_ms": N, the delay before the peer drops
the link after answering request 270 (default 0; -1 never drops it), and
"exit_on_shutdown": true, which ends the peer once it has dropped that link.
Each received frame is appended to the record file as one JSON line:
  {"code": C, "id": I, "payload": "<hex>"} or {"handshake": {...}} or {"goodbye": true}
"""

import argparse
import hashlib
import json
import os
import select
import socket
import struct
import sys
import threading
import time

import vad_requests

BLOCK_KEY = "09731AC6-B611-4e2a-B181-578073F64F24"
BLOCK_SIZE = 36
MAX_PAYLOAD = 256 << 20


def tag(text):
    """The int32 value of a four-character tag."""
    value = 0
    for ch in text.encode("ascii"):
        value = (value << 8) | ch
    return value


def mapped_name(name):
    """Linux name of a Windows kernel object name."""
    return "velmar-" + hashlib.sha256(name.encode("utf-8")).hexdigest()[:32]


def path_join(first, part):
    """The engine's path join: one '/' between, leading separators of part dropped."""
    part = part.lstrip("/\\")
    if first and not first.endswith(("/", "\\")):
        first += "/"
    return (first + part).replace("\\", "/")


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return pid > 0


def block_names(userdata):
    mutex = path_join(BLOCK_KEY, userdata)
    return mapped_name(mutex), mapped_name(path_join(mutex, "-ipc2"))


class OwnershipBlock:
    """The daemon's side of the ownership block: it owns the database."""

    def __init__(self, userdata):
        mutex, memory = block_names(userdata)
        self.lock_path = "/dev/shm/%s.lock" % mutex
        self.memory_path = "/dev/shm/%s" % memory
        old = os.umask(0o077)
        try:
            self.lock_fd = os.open(self.lock_path, os.O_RDWR | os.O_CREAT, 0o600)
            fd = os.open(self.memory_path, os.O_RDWR | os.O_CREAT, 0o600)
        finally:
            os.umask(old)
        os.ftruncate(fd, BLOCK_SIZE)
        self.memory_fd = fd

    def publish(self, port, join=False):
        """Writes a fresh block, or with join keeps an initialised one as it
        stands (its refusal word included), counts itself in and takes the
        owner word, and the master word when its process is gone."""
        pid = os.getpid()
        words = [pid, pid, -1, 0, 3, 1, 0, 0, port]
        import fcntl
        fcntl.flock(self.lock_fd, fcntl.LOCK_EX)
        try:
            old = list(struct.unpack("<9i", os.pread(self.memory_fd, BLOCK_SIZE, 0)))
            if join and old[4] != 0:
                if old[0] == -1 or not alive(old[0]):
                    old[0] = pid
                old[1] = pid
                old[5] += 1
                old[8] = port
                words = old
            os.pwrite(self.memory_fd, struct.pack("<9i", *words), 0)
        finally:
            fcntl.flock(self.lock_fd, fcntl.LOCK_UN)

    def close(self):
        for path in (self.memory_path, self.lock_path):
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
        os.close(self.memory_fd)
        os.close(self.lock_fd)


class Connection:
    def __init__(self, peer, sock):
        self.peer = peer
        self.sock = sock
        self.send_lock = threading.Lock()

    def read_exact(self, n):
        data = bytearray()
        while len(data) < n:
            chunk = self.sock.recv(min(n - len(data), 1 << 20))
            if not chunk:
                return None
            data += chunk
        return bytes(data)

    def read_int(self):
        data = self.read_exact(4)
        return None if data is None else struct.unpack("<i", data)[0]

    def send(self, data):
        with self.send_lock:
            self.sock.sendall(data)

    def send_reply(self, tid, payload):
        self.send(struct.pack("<Iii", tag("repl"), tid, len(payload)) + payload)

    def send_note(self, kind, payload):
        self.send(struct.pack("<Iii", tag("note"), kind, len(payload)) + payload)

    def handshake(self):
        head = self.read_exact(20)
        if head is None:
            return False
        magic, version, build, mode, n = struct.unpack("<Iiiii", head)
        if n < 0 or n > 4096:
            return False
        path = self.read_exact(n)
        if path is None:
            return False
        self.peer.record({"handshake": {"magic": magic, "version": version, "build": build,
                                        "mode": mode, "path": path.decode("utf-8", "replace")}})
        self.send(struct.pack("<I", tag(self.peer.script.get("handshake", "VADD"))))
        return self.peer.script.get("handshake", "VADD") == "VADD"

    def read_frame(self):
        code = self.read_int()
        if code is None:
            return None
        if code == 1:
            self.peer.record({"goodbye": True})
            return None
        tid = self.read_int()
        length = self.read_int()
        if tid is None or length is None or length < 0 or length > MAX_PAYLOAD:
            return None
        payload = self.read_exact(length)
        if payload is None:
            return None
        self.peer.record({"code": code, "id": tid, "payload": payload.hex()})
        return code, tid, payload

    def serve(self):
        try:
            if not self.handshake():
                return
            while True:
                frame = self.read_frame()
                if frame is None:
                    return
                if not self.play(*frame):
                    return
        except OSError:
            pass
        finally:
            self.sock.close()

    def play(self, code, tid, payload):
        """Plays the scripted actions for one request; False closes the link."""
        actions = self.peer.next_actions(code)
        if actions is None:
            # Asset, author, settings, local-data and HTTP requests.
            actions = self.peer.requests.handle(self, code, tid, payload)
        if actions is None:
            actions = self.peer.builtin(code, tid, payload)
        replied = False
        for action in actions:
            if "reply" in action:
                self.send_reply(action.get("reply_id", tid), bytes.fromhex(action["reply"]))
                replied = True
            elif "note" in action:
                self.send_note(action["note"], bytes.fromhex(action.get("payload", "")))
            elif "question" in action:
                text = action["question"].encode("utf-8") + b"\0"
                content, packed = action.get("kuid", [0, 0])
                body = struct.pack("<iI", action.get("id", tid), len(text)) + text
                body += struct.pack("<iI", content, packed & 0xFFFFFFFF)
                self.send_note(2, body)
            elif "wait_for" in action:
                while True:
                    frame = self.read_frame()
                    if frame is None:
                        return False
                    if frame[0] == action["wait_for"]:
                        break
            elif "sleep_ms" in action:
                time.sleep(action["sleep_ms"] / 1000.0)
            elif "reply_length" in action:
                self.send(struct.pack("<Iii", tag("repl"), tid, action["reply_length"]))
                replied = True
            elif "note_length" in action:
                self.send(struct.pack("<Iii", tag("note"), action.get("note_type", 5),
                                      action["note_length"]))
            elif "raw" in action:
                self.send(bytes.fromhex(action["raw"]))
            elif action.get("disconnect"):
                self.sock.shutdown(socket.SHUT_RDWR)
                return False
        if not replied and tid != 0 and not actions and self.peer.script.get("default_reply", True):
            self.send_reply(tid, b"")
        if code == 270:
            # Shutdown: the daemon drops the link after answering.
            delay = self.peer.script.get("shutdown_drop_ms", 0)
            if delay < 0:
                return True
            time.sleep(delay / 1000.0)
            self.sock.shutdown(socket.SHUT_RDWR)
            if self.peer.script.get("exit_on_shutdown"):
                self.peer.block.close()
                os._exit(0)
            return False
        return True


class Peer:
    def __init__(self, args):
        self.script = {}
        if args.script:
            with open(args.script, encoding="utf-8") as f:
                self.script = json.load(f)
        self.queues = {int(k): list(v) for k, v in self.script.get("requests", {}).items()}
        self.record_file = open(args.record, "a", encoding="utf-8", buffering=1)
        self.record_lock = threading.Lock()
        self.block = OwnershipBlock(args.userdata)
        self.join = args.join
        self.requests = vad_requests.Requests(self)

    def record(self, entry):
        with self.record_lock:
            self.record_file.write(json.dumps(entry) + "\n")

    def next_actions(self, code):
        """The scripted actions of the next request with this code, or None."""
        queue = self.queues.get(code)
        if not queue:
            return None
        step = queue.pop(0) if len(queue) > 1 else queue[0]
        if step == "handler":
            return None
        return step if isinstance(step, list) else [step]

    def builtin(self, code, tid, payload):
        """Replies of request handlers that later features add; none yet."""
        return []

    def run(self):
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind(("127.0.0.1", 0))
        server.listen(8)
        port = server.getsockname()[1]
        self.block.publish(port, self.join)
        print("READY %d" % port, flush=True)
        try:
            while True:
                sock, _ = server.accept()
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                threading.Thread(target=Connection(self, sock).serve, daemon=True).start()
        finally:
            self.block.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--userdata", required=True,
                        help="UserData folder exactly as the client names it (lower-cased)")
    parser.add_argument("--record", required=True)
    parser.add_argument("--script")
    parser.add_argument("--join", action="store_true",
                        help="join a block that is already initialised instead of writing it afresh")
    parser.add_argument("--end-with", type=int, metavar="PID",
                        help="end when the process PID ends")
    args = parser.parse_args()
    peer = Peer(args)

    import signal
    def stop(*_):
        peer.block.close()
        os._exit(0)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    if args.end_with:
        threading.Thread(target=end_with, args=(args.end_with, stop), daemon=True).start()
    peer.run()


def end_with(pid, stop):
    """Calls stop once process pid has ended (at once when it is gone already)."""
    try:
        select.select([os.pidfd_open(pid)], [], [])
    except ProcessLookupError:
        pass
    stop()


if __name__ == "__main__":
    sys.exit(main())
