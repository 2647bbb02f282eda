#!/usr/bin/env python3
"""Writes a patch package from a folder, for the tests (zlib alone).

  make_package.py OUT FOLDER [--version 1|2]

Package: u32 version, then per entry a chunked compressed header (u32 N,
N UTF-16LE units of the path with "\\" separators, and in version 2 a u8
is_file) and, for a file, a chunked compressed stream of its content. The
chunked stream is u32 chunk count, then per chunk u32 compressed length, u32
raw length and the zlib data; integers little-endian. Folders come before
the files inside them.
"""

import os
import struct
import sys
import zlib

CHUNK = 1 << 20


def stream(data):
    chunks = [data[at:at + CHUNK] for at in range(0, len(data), CHUNK)]
    out = bytearray(struct.pack("<I", len(chunks)))
    for raw in chunks:
        packed = zlib.compress(raw)
        out += struct.pack("<II", len(packed), len(raw)) + packed
    return bytes(out)


def header(name, is_file, version):
    units = name.encode("utf-16-le")
    raw = struct.pack("<I", len(units) // 2) + units
    if version == 2:
        raw += bytes([1 if is_file else 0])
    return stream(raw)


def main(argv):
    out, folder = argv[1], argv[2]
    version = int(argv[argv.index("--version") + 1]) if "--version" in argv else 2
    body = bytearray(struct.pack("<I", version))
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        rel = os.path.relpath(root, folder)
        if rel != ".":
            body += header(rel.replace("/", "\\"), False, version)
        for name in sorted(files):
            path = name if rel == "." else os.path.join(rel, name)
            body += header(path.replace("/", "\\"), True, version)
            with open(os.path.join(root, name), "rb") as f:
                body += stream(f.read())
    with open(out, "wb") as f:
        f.write(body)


if __name__ == "__main__":
    main(sys.argv)
