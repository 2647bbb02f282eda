#!/usr/bin/env python3
"""Writes and reads the chunked compressed stream with Python's zlib alone:
u32 chunk count, then per chunk u32 compressed length, u32 raw length and the
zlib data; integers little-endian; chunks of at most 256 MiB raw.

  chunked_zlib.py compress <raw file> <stream file> [chunk size]
  chunked_zlib.py decompress <stream file> <raw file>
"""
import struct
import sys
import zlib

CHUNK = 0x10000000


def compress(src, dst, chunk):
    data = open(src, "rb").read()
    out = bytearray(struct.pack("<I", 0))
    count = 0
    for at in range(0, len(data), chunk):
        raw = data[at:at + chunk]
        packed = zlib.compress(raw)
        out += struct.pack("<II", len(packed), len(raw)) + packed
        count += 1
    out[0:4] = struct.pack("<I", count)
    open(dst, "wb").write(out)


def decompress(src, dst):
    data = open(src, "rb").read()
    (count,) = struct.unpack_from("<I", data, 0)
    at = 4
    out = bytearray()
    for _ in range(count):
        c, r = struct.unpack_from("<II", data, at)
        at += 8
        raw = zlib.decompress(data[at:at + c])
        if len(raw) != r:
            sys.exit("raw length %d, header says %d" % (len(raw), r))
        out += raw
        at += c
    open(dst, "wb").write(out)


if __name__ == "__main__":
    if sys.argv[1] == "compress":
        compress(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else CHUNK)
    else:
        decompress(sys.argv[2], sys.argv[3])
