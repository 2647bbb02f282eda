#!/usr/bin/env python3
"""Writes a program file with an appended patch container, for the tests.

  make_container.py OUT (--image-bytes N | --image FILE) [--entry FROM TO DATAFILE]...
                    [--trailing-bytes K] [--magic-shift S] [--size-delta D]
                    [--bad-entry-size]

The image is N pseudo-random bytes, or the bytes of FILE (a program); the 28-byte header ("B0o1r2i3", u32 file
size, u32 entry count, u64 table offset, u32 0) stands at the first multiple
of 4096 behind it (moved by S bytes when given), the packages follow it and
the table of 80-byte entries ends the file. K bytes are appended after the
size field was written; D is added to the size field; --bad-entry-size makes
the last entry claim more data than the file holds.
"""

import random
import struct
import sys


def main(argv):
    out = argv[1]
    args = argv[2:]
    image_file = args[args.index("--image") + 1] if "--image" in args else None
    image_bytes = int(args[args.index("--image-bytes") + 1]) if image_file is None else 0
    trailing = int(args[args.index("--trailing-bytes") + 1]) if "--trailing-bytes" in args else 0
    shift = int(args[args.index("--magic-shift") + 1]) if "--magic-shift" in args else 0
    delta = int(args[args.index("--size-delta") + 1]) if "--size-delta" in args else 0
    entries = []
    for i, a in enumerate(args):
        if a == "--entry":
            entries.append((args[i + 1], args[i + 2], open(args[i + 3], "rb").read()))
    if image_file is None:
        rng = random.Random(5)
        image = bytes(rng.randrange(256) for _ in range(image_bytes))
    else:
        image = open(image_file, "rb").read()
        image_bytes = len(image)
    header_at = (image_bytes + 4095) // 4096 * 4096 + shift
    body = bytearray(image + bytes(header_at - image_bytes))
    body += bytes(28)
    table = bytearray()
    for frm, to, data in entries:
        offset = len(body)
        body += data
        size = len(data) + (1 << 40 if "--bad-entry-size" in args else 0)
        table += frm.encode("ascii").ljust(32, b"\0")[:32]
        table += to.encode("ascii").ljust(32, b"\0")[:32]
        table += struct.pack("<QQ", offset, size)
    table_offset = len(body)
    body += table
    struct.pack_into("<8sIIQI", body, header_at, b"B0o1r2i3", len(body) + delta, len(entries), table_offset, 0)
    body += bytes(trailing)
    with open(out, "wb") as f:
        f.write(body)


if __name__ == "__main__":
    main(sys.argv)
