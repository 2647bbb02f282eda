#!/usr/bin/env python3
"""Builds and checks installer uninstall logs ("unins000.dat") for the patcher tests.

  uninstall_log.py make FILE --stream-bytes N [--seed S]
      writes a log whose record stream holds N pseudo-random bytes
  uninstall_log.py check FILE
      checks the header CRC (bytes 0-443 at 444) and every block's size,
      complement and CRC; prints "records=<count> end=<offset> stream=<bytes>"
  uninstall_log.py tail FILE COUNT
      prints, one per line, the paths of the last COUNT delete-file records
      (type 0x0082) that stand before the stream's final 28 bytes

Layout: a 448-byte header (u32 record count at 324, u32 end offset at 328,
CRC-32 of bytes 0-443 at 444), then blocks of {u32 size, u32 ~size, u32 CRC,
size bytes}, every block but the last holding 4096 bytes of the record stream.
"""

import random
import struct
import sys
import zlib

HEADER = 448
BLOCK = 4096


def make(path, stream_bytes, seed):
    rng = random.Random(seed)
    stream = bytes(rng.randrange(256) for _ in range(stream_bytes))
    header = bytearray(rng.randrange(256) for _ in range(HEADER))
    struct.pack_into("<II", header, 324, 17, 0)
    body = bytearray()
    for start in range(0, len(stream) + 1, BLOCK):
        chunk = stream[start:start + BLOCK]
        if len(chunk) == 0 and start < len(stream):
            break
        body += struct.pack("<III", len(chunk), ~len(chunk) & 0xFFFFFFFF, zlib.crc32(chunk)) + chunk
        if len(chunk) < BLOCK:
            break
    struct.pack_into("<I", header, 328, HEADER + len(body))
    struct.pack_into("<I", header, 444, zlib.crc32(bytes(header[:444])))
    with open(path, "wb") as f:
        f.write(bytes(header) + bytes(body))


def read_stream(path):
    data = open(path, "rb").read()
    if len(data) < HEADER:
        raise SystemExit("short header")
    crc = struct.unpack_from("<I", data, 444)[0]
    if crc != zlib.crc32(data[:444]):
        raise SystemExit("header CRC mismatch")
    count, end = struct.unpack_from("<II", data, 324)
    pos, stream = HEADER, bytearray()
    while pos < len(data):
        if pos + 12 > len(data):
            raise SystemExit("truncated block header at %d" % pos)
        size, comp, bcrc = struct.unpack_from("<III", data, pos)
        if comp != (~size & 0xFFFFFFFF):
            raise SystemExit("bad size complement at %d" % pos)
        if size > BLOCK or pos + 12 + size > len(data):
            raise SystemExit("bad block size %d at %d" % (size, pos))
        chunk = data[pos + 12:pos + 12 + size]
        if zlib.crc32(chunk) != bcrc:
            raise SystemExit("block CRC mismatch at %d" % pos)
        stream += chunk
        pos += 12 + size
        if size < BLOCK:
            if pos != len(data):
                raise SystemExit("data after the last block")
            break
    return count, end, bytes(stream)


def tail(path, wanted):
    _, _, stream = read_stream(path)
    body = stream[:-28]
    paths = []
    # Walk backwards: each appended record is u16 0x82, u32 0, u32 size, data.
    pos = len(body)
    for _ in range(wanted):
        found = None
        for start in range(pos - 11, -1, -1):
            kind, extra, size = struct.unpack_from("<HII", body, start)
            if kind == 0x82 and extra == 0 and start + 10 + size == pos:
                found = start
                break
        if found is None:
            raise SystemExit("no delete-file record ends at %d" % pos)
        data = body[found + 10:pos]
        if data[-1] != 0xFF:
            raise SystemExit("record without list terminator")
        if data[0] < 0xFD:
            length, text = data[0], data[1:-1]
        elif data[0] == 0xFD:
            length, text = struct.unpack_from("<H", data, 1)[0], data[3:-1]
        else:
            length, text = struct.unpack_from("<I", data, 1)[0], data[5:-1]
        if length != len(text):
            raise SystemExit("string length mismatch")
        paths.append(text.decode("cp1252"))
        pos = found
    return list(reversed(paths))


def main(argv):
    if argv[1] == "make":
        make(argv[2], int(argv[argv.index("--stream-bytes") + 1]),
             int(argv[argv.index("--seed") + 1]) if "--seed" in argv else 1)
    elif argv[1] == "check":
        count, end, stream = read_stream(argv[2])
        print("records=%d end=%d stream=%d" % (count, end, len(stream)))
    elif argv[1] == "tail":
        for p in tail(argv[2], int(argv[3])):
            print(p)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
