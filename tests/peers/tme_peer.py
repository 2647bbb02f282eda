#!/usr/bin/env python3
"""A loopback stand-in for the far end of a TME message link (UDP, 127.0.0.1).

    tme_peer.py --mode whole|piece [--record FILE]
                [--server --key KEY --token TOKEN [--users NAME,...]]

Prints "READY <tme port> <raw echo port>" once both sockets listen. The first
address that sends to the TME port is the client; datagrams from any other
address are ignored. The raw echo port sends every datagram straight back
(a baseline for benchmarks).

The link: messages numbered 1..255 (255 is followed by 1), cumulative
acknowledgements, an acknowledgement sent at once after each datagram that
delivered something or repeated old data, resends after 1 s, at most 60
messages in flight. Whole form: [seq][ack][payload]; piece form (mode
"piece", seq not 0): [seq][ack][index | 0x80 on the last][data <= 1197].
Control packets (seq 0) are whole: empty = acknowledgement / keep-alive,
one byte = close notice (the peer records it and starts afresh, taking the
next sender as its client).

Every delivered message is echoed back, unless its payload starts with
"!tme ", which makes the rest a command (text, words split by blanks):
    key <connection id hex> <key>    scramble from here on (see below)
    ctl <hex>                        send a control packet with that payload
    big <n>                          send a message of n bytes (i & 0xFF)
    reversed <hex> <hex> ...         number messages in order, put them on the
                                     wire last first
    dup                              send the last message again, same number
    quiet                            stop acknowledging and resending
Scrambling: the client sends with (connection id + key), the peer sends with
(key + connection id); per byte, with the running state s of the direction:
    k = key[(s // 7) % len(key)]; rotate k right by (s // 13) & 7; k += s & 0xFF
    wire = data ^ k; s += wire       (all byte arithmetic modulo 256)
The divisors 7 and 13 are the client's own choice and are repeated here.

With --server the peer plays the messaging service instead of echoing
(payload types as the client speaks them; strings are u32 length counting
a NUL, then the text and the NUL):
    31 login          -> 1 ("", KEY), unscrambled; then scrambling starts
                         with the connection id of the login packet
    2 token           -> 3 ("", 0, 0.0) for TOKEN, else 3 ("refused", 0, 0.0)
    11 message        -> the same message back as type 11
    28 open group     -> 21 (name, user list)
    29 create group   -> 29 (request id, "grp-<id>", user list)
    23 user change    -> 23 (group, list of that user with the change as status)
    24 group message  -> the same message back
    22 leave          -> nothing
The user list is the --users names, each with status 0 and flags 0.

The record file gets one JSON line per event:
    {"in": {"seq": s, "ack": a, "piece": p or null, "len": n}}   a datagram
    {"msg": s, "len": n, "hex": payload hex}                      a delivery
    {"closed": true}                                               close notice
"""

import argparse
import json
import select
import socket
import struct
import sys
import time

PIECE_DATA = 1197
WINDOW = 60
RESEND_AFTER = 1.0
INDEX_DIVISOR = 7
ROTATE_DIVISOR = 13
COMMAND = b"!tme "


def next_seq(n):
    return 1 if n == 255 else n + 1


def signed_diff(a, b):
    d = (a - b) & 0xFF
    return d - 256 if d >= 128 else d


class Scrambler:
    def __init__(self, key):
        self.key = key
        self.state = 0

    def _pad(self):
        s = self.state
        k = self.key[(s // INDEX_DIVISOR) % len(self.key)]
        r = (s // ROTATE_DIVISOR) & 7
        k = ((k >> r) | (k << (8 - r))) & 0xFF
        return (k + s) & 0xFF

    def scramble(self, data):
        out = bytearray()
        for b in data:
            w = b ^ self._pad()
            out.append(w)
            self.state = (self.state + w) & 0xFFFFFFFF
        return bytes(out)

    def unscramble(self, data):
        out = bytearray()
        for w in data:
            out.append(w ^ self._pad())
            self.state = (self.state + w) & 0xFFFFFFFF
        return bytes(out)


class Link:
    def __init__(self, sock, pieces, record, service=None):
        self.sock = sock
        self.pieces = pieces
        self.record = record
        self.service = service
        self.client = None
        self.reset()

    def reset(self):
        self.expected = 1
        self.ack = 0
        self.held = {}
        self.parts = {}
        self.next = 1
        self.inflight = {}   # seq -> [wire payload, last sent]
        self.order = []      # seqs in flight, oldest first
        self.waiting = []    # wire payloads not yet numbered
        self.last_sent = None
        self.rx = None       # unscrambles what the client sends
        self.tx = None       # scrambles what the peer sends
        self.quiet = False

    def log(self, obj):
        if self.record:
            self.record.write(json.dumps(obj) + "\n")
            self.record.flush()

    def raw(self, data):
        if self.client:
            try:
                self.sock.sendto(data, self.client)
            except OSError:
                pass  # too large for one UDP datagram, or the client is gone

    def transmit(self, seq, payload):
        if not self.pieces:
            self.raw(bytes([seq, self.ack]) + payload)
            return
        count = max(1, -(-len(payload) // PIECE_DATA))
        left = len(payload)
        pos = 0
        for i in range(count):
            size = left // (count - i)
            flag = 0x80 if i == count - 1 else 0
            self.raw(bytes([seq, self.ack, i | flag]) + payload[pos:pos + size])
            pos += size
            left -= size

    def send_ack(self):
        self.raw(bytes([0, self.ack]))

    def queue(self, payload):
        if self.tx:
            payload = self.tx.scramble(payload)
        self.waiting.append(payload)

    def flush(self, reverse=False):
        batch = []
        while self.waiting and len(self.order) < WINDOW:
            payload = self.waiting.pop(0)
            seq = self.next
            self.next = next_seq(seq)
            self.inflight[seq] = [payload, time.monotonic()]
            self.order.append(seq)
            batch.append((seq, payload))
        if reverse:
            batch.reverse()
        for seq, payload in batch:
            self.transmit(seq, payload)
            self.last_sent = (seq, payload)

    def resend(self):
        if self.quiet:
            return
        now = time.monotonic()
        for seq in self.order:
            entry = self.inflight[seq]
            if now - entry[1] > RESEND_AFTER:
                entry[1] = now
                self.transmit(seq, entry[0])

    def acknowledged(self, ack):
        if ack == 0:
            return
        keep = []
        for seq in self.order:
            if signed_diff(seq, ack) <= 0:
                del self.inflight[seq]
            else:
                keep.append(seq)
        self.order = keep

    def datagram(self, data, sender):
        if self.client is None:
            self.client = sender
        if sender != self.client or not data:
            return
        seq = data[0]
        if seq != 0 and self.pieces:
            if len(data) < 3:
                return
            self.log({"in": {"seq": seq, "ack": data[1], "piece": data[2], "len": len(data) - 3}})
            self.acknowledged(data[1])
            self.piece(seq, data[2], data[3:])
            return
        if len(data) < 2:
            return
        self.log({"in": {"seq": seq, "ack": data[1], "piece": None, "len": len(data) - 2}})
        self.acknowledged(data[1])
        self.message(seq, data[2:])

    def piece(self, seq, piece, data):
        if signed_diff(seq, self.expected) < 0:
            self.send_ack()
            return
        parts = self.parts.setdefault(seq, {"count": None, "data": {}})
        index = piece & 0x7F
        if piece & 0x80:
            parts["count"] = index + 1
        parts["data"][index] = data
        count = parts["count"]
        if count is None or any(not parts["data"].get(i) for i in range(count)):
            return
        del self.parts[seq]
        self.message(seq, b"".join(parts["data"][i] for i in range(count)))

    def message(self, seq, payload):
        if seq == 0:
            if len(payload) == 1:
                # Start afresh; whoever sends next is the new client.
                self.log({"closed": True})
                self.reset()
                self.client = None
            return
        d = signed_diff(seq, self.expected)
        if d < 0:
            if not self.quiet:
                self.send_ack()
            return
        if d > 0:
            self.held.setdefault(seq, payload)
            return
        while True:
            self.deliver(self.expected, payload)
            self.ack = self.expected
            self.expected = next_seq(self.expected)
            self.parts.pop(self.expected, None)
            if self.expected not in self.held:
                break
            payload = self.held.pop(self.expected)
        if not self.quiet:
            self.send_ack()

    def deliver(self, seq, payload):
        if self.rx:
            payload = self.rx.unscramble(payload)
        self.log({"msg": seq, "len": len(payload), "hex": payload.hex()})
        if self.service:
            self.service.handle(self, payload)
        elif payload.startswith(COMMAND):
            self.command(payload[len(COMMAND):].decode("latin-1").split())
        else:
            self.queue(payload)
            self.flush()

    def command(self, words):
        if not words:
            return
        name, args = words[0], words[1:]
        if name == "key":
            conn = bytes.fromhex(args[0])
            key = args[1].encode("latin-1")
            self.rx = Scrambler(conn + key)
            self.tx = Scrambler(key + conn)
        elif name == "ctl":
            self.raw(bytes([0, self.ack]) + bytes.fromhex(args[0] if args else ""))
        elif name == "big":
            self.queue(bytes(i & 0xFF for i in range(int(args[0]))))
            self.flush()
        elif name == "reversed":
            for text in args:
                self.queue(bytes.fromhex(text))
            self.flush(reverse=True)
        elif name == "dup":
            if self.last_sent:
                self.transmit(*self.last_sent)
        elif name == "quiet":
            self.quiet = True


def p_string(raw):
    return struct.pack("<I", len(raw) + 1) + raw + b"\0" if raw else struct.pack("<I", 0)


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 1

    def take(self, n):
        chunk = self.data[self.pos:self.pos + n]
        if len(chunk) != n:
            raise ValueError("short packet")
        self.pos += n
        return chunk

    def string(self):
        n = struct.unpack("<I", self.take(4))[0]
        return self.take(n)[:-1] if n else b""

    def i32(self):
        return struct.unpack("<i", self.take(4))[0]


class Service:
    """The messaging service's side of the protocol (--server)."""

    def __init__(self, key, token, users):
        self.key = key
        self.token = token
        self.users = users

    def user_list(self, users):
        out = struct.pack("<H", len(users))
        for name, status in users:
            out += p_string(name) + bytes([status]) + struct.pack("<i", 0)
        return out

    def handle(self, link, payload):
        if not payload:
            return
        kind = payload[0]
        r = Reader(payload)
        try:
            if kind == 31:
                r.string()
                r.string()
                r.take(9)
                conn = r.string()
                link.queue(bytes([1]) + p_string(b"") + p_string(self.key))
                link.flush()
                link.rx = Scrambler(conn + self.key)
                link.tx = Scrambler(self.key + conn)
                return
            if kind == 2:
                error = b"" if r.string() == self.token else b"refused"
                link.queue(bytes([3]) + p_string(error) + struct.pack("<if", 0, 0.0))
            elif kind in (11, 24):
                link.queue(payload)
            elif kind == 28:
                name = r.string()
                link.queue(bytes([21]) + p_string(name) +
                           self.user_list([(u, 0) for u in self.users]))
            elif kind == 29:
                rid = r.i32()
                link.queue(bytes([29]) + struct.pack("<i", rid) + p_string(b"grp-%d" % rid) +
                           self.user_list([(u, 0) for u in self.users]))
            elif kind == 23:
                group = r.string()
                change = r.take(1)[0]
                user = r.string()
                link.queue(bytes([23]) + p_string(group) + self.user_list([(user, change)]))
            else:
                return
        except ValueError:
            link.log({"bad": payload.hex()})
            return
        link.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["whole", "piece"], default="whole")
    parser.add_argument("--record")
    parser.add_argument("--server", action="store_true")
    parser.add_argument("--key", default="loopback-key")
    parser.add_argument("--token", default="")
    parser.add_argument("--users", default="")
    options = parser.parse_args()
    service = None
    if options.server:
        service = Service(options.key.encode("latin-1"), options.token.encode("latin-1"),
                          [u.encode("latin-1") for u in options.users.split(",") if u])

    record = open(options.record, "a") if options.record else None
    tme = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    tme.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
    tme.bind(("127.0.0.1", 0))
    echo = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    echo.bind(("127.0.0.1", 0))
    link = Link(tme, options.mode == "piece", record, service)
    print("READY %d %d" % (tme.getsockname()[1], echo.getsockname()[1]), flush=True)

    while True:
        ready, _, _ = select.select([tme, echo], [], [], 0.1)
        if echo in ready:
            data, sender = echo.recvfrom(65536)
            echo.sendto(data, sender)
        if tme in ready:
            # Drain what is waiting before acknowledging and resending.
            for _ in range(256):
                try:
                    data, sender = tme.recvfrom(65536, socket.MSG_DONTWAIT)
                except BlockingIOError:
                    break
                link.datagram(data, sender)
        link.flush()
        link.resend()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
