#!/usr/bin/env python3
"""Repair test server on 127.0.0.1: holds a reference tree and answers a
repair client with the segments in which the client's tree differs.

Protocol (integers little-endian; a string is a u32 length in UTF-16 units
followed by UTF-16LE units):
  client -> server  u32 6
  server -> client  u32 6
  client -> server  u32 0x66747330 ("0stf"), u32 count, count x (string
                    segment name, u32 checksum, u64 modification time)
  server -> client  u32 N, then N records: u8 compressed, string segment
                    name, u32 checksum, u32 payload size, payload

Segments are 4 MiB; a segment name is the path relative to the tree with "\\"
separators, "#" and the index in at least three digits. The checksum is a CRC
(polynomial 0x04C11DB7, MSB first, initial 0, no final XOR) with 0 made 1; a
record with checksum 0 says the file ends before that segment (segment 0:
remove the file). A compressed payload is the chunked zlib stream of
chunked_zlib.py.

  repair_server.py --root DIR [--mode MODE] [--send K] [--name NAME]
                   [--compress never|always|alternate] [--control FILE]
                   [--record FILE]

Modes: normal; bad-handshake (answers 7); short (announces N, sends K records,
default N-1, and closes); stall (sends K records and then holds the
connection silently); silent (reads the summary and answers nothing);
excluded (adds a record for NAME, default "repair.cks#000"); bad-checksum
(the first record's checksum is off by one).
With --control, the JSON object in FILE (keys root, mode, send, name,
compress) overrides the options for each new connection. With --record, one
JSON line per connection: {"entries": n, "records": k, "handshake": v}.
Prints "READY <port>" once it listens.
"""
import argparse
import json
import os
import socket
import struct
import sys
import threading
import zlib

SEGMENT = 0x400000
TAG = 0x66747330
PROTECTED = {"repair.cks", "unins000.exe"}

_REV = bytes(int("{:08b}".format(i)[::-1], 2) for i in range(256))


def crc(data):
    """The MSB-first CRC through zlib's reflected one: reflecting every byte
    and the result turns one into the other."""
    raw = zlib.crc32(data.translate(_REV), 0xFFFFFFFF) ^ 0xFFFFFFFF
    value = int("{:032b}".format(raw)[::-1], 2)
    return value or 1


def chunked(data):
    packed = zlib.compress(data)
    return struct.pack("<III", 1, len(packed), len(data)) + packed


def wire_string(text):
    units = text.encode("utf-16-le")
    return struct.pack("<I", len(units) // 2) + units


def record(name, checksum, payload=b"", compressed=False):
    return (struct.pack("<B", 1 if compressed else 0) + wire_string(name) +
            struct.pack("<II", checksum, len(payload)) + payload)


class Closed(Exception):
    pass


def recv_exact(conn, n):
    out = bytearray()
    while len(out) < n:
        chunk = conn.recv(n - len(out))
        if not chunk:
            raise Closed()
        out += chunk
    return bytes(out)


def read_summary(conn):
    tag, count = struct.unpack("<II", recv_exact(conn, 8))
    if tag != TAG:
        raise Closed()
    entries = {}
    for _ in range(count):
        (n,) = struct.unpack("<I", recv_exact(conn, 4))
        name = recv_exact(conn, 2 * n).decode("utf-16-le")
        checksum, _time = struct.unpack("<IQ", recv_exact(conn, 12))
        entries[name] = checksum
    return entries


def reference_files(root):
    """Relative "\\" paths of every file under root, with their full paths."""
    files = {}
    for folder, dirs, names in os.walk(root):
        dirs.sort()
        for name in names:
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, root).replace(os.sep, "\\")
            if rel not in PROTECTED:
                files[rel] = full
    return files


def split_name(name):
    path, _, index = name.rpartition("#")
    return path, int(index)


def plan(root, client, compress):
    """The records that bring the client's tree to the reference tree."""
    files = reference_files(root)
    out = []
    turn = 0
    client_files = {}
    for name, checksum in client.items():
        path, index = split_name(name)
        client_files.setdefault(path, []).append(index)
    for rel in sorted(files):
        data = open(files[rel], "rb").read()
        segments = (len(data) + SEGMENT - 1) // SEGMENT
        if segments == 0:
            # An empty file: one empty segment creates or empties it.
            out.append(record(rel + "#000", crc(b"")))
        for i in range(segments):
            name = "%s#%03d" % (rel, i)
            piece = data[i * SEGMENT:(i + 1) * SEGMENT]
            value = crc(piece)
            if client.get(name) == value:
                continue
            packed = compress == "always" or (compress == "alternate" and turn % 2 == 1)
            turn += 1
            out.append(record(name, value, chunked(piece) if packed else piece, packed))
        extra = [i for i in client_files.get(rel, []) if i >= segments]
        if extra and segments > 0:
            out.append(record("%s#%03d" % (rel, segments), 0))
    for path in sorted(client_files):
        if path not in files:
            out.append(record(path + "#000", 0))
    return out


def serve(conn, settings, record_file, lock):
    log = {"entries": None, "records": 0, "handshake": None}
    try:
        (hello,) = struct.unpack("<I", recv_exact(conn, 4))
        log["handshake"] = hello
        mode = settings.get("mode", "normal")
        conn.sendall(struct.pack("<I", 7 if mode == "bad-handshake" else 6))
        if mode == "bad-handshake" or hello != 6:
            return
        client = read_summary(conn)
        log["entries"] = len(client)
        if mode == "silent":
            while conn.recv(4096):
                pass
            return
        records = plan(settings["root"], client, settings.get("compress", "alternate"))
        if mode == "excluded":
            records.append(record(settings.get("name") or "repair.cks#000", crc(b"x"), b"x"))
        if mode == "bad-checksum" and records:
            first = bytearray(records[0])
            (n,) = struct.unpack_from("<I", first, 1)
            at = 5 + 2 * n
            (value,) = struct.unpack_from("<I", first, at)
            struct.pack_into("<I", first, at, (value + 1) & 0xFFFFFFFF or 2)
            records[0] = bytes(first)
        count = len(records)
        send = count
        if mode in ("short", "stall"):
            send = settings.get("send")
            send = count - 1 if send is None else min(int(send), count)
        conn.sendall(struct.pack("<I", count))
        for r in records[:send]:
            conn.sendall(r)
        log["records"] = send
        if mode == "stall":
            while conn.recv(4096):
                pass
    except (Closed, OSError):
        pass
    finally:
        conn.close()
        if record_file:
            with lock:
                with open(record_file, "a") as f:
                    f.write(json.dumps(log) + "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--mode", default="normal")
    ap.add_argument("--send", type=int)
    ap.add_argument("--name")
    ap.add_argument("--compress", default="alternate")
    ap.add_argument("--control")
    ap.add_argument("--record")
    args = ap.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print("READY %d" % listener.getsockname()[1], flush=True)
    lock = threading.Lock()
    while True:
        conn, _ = listener.accept()
        settings = {"root": args.root, "mode": args.mode, "send": args.send,
                    "name": args.name, "compress": args.compress}
        if args.control and os.path.exists(args.control):
            with open(args.control) as f:
                settings.update(json.load(f))
        threading.Thread(target=serve, args=(conn, settings, args.record, lock), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
