#!/usr/bin/env python3
"""Writes golden.txt and golden.chump, the reference forms of one small tree.

Written apart from the C++ writers, from the format rules alone, so that a
fault cannot hide on both sides. Run it from this folder."""
import struct

# (name, kind, value); kinds: int, float (text as written), list, text, kuid
# (text, packed words), null, box (children)
TREE = [
    ("kuid", "kuid", ("<kuid:12345:678>", (12345, 678))),
    ("kind", "text", "traincar"),
    ("velmar-build", "float", ("3.5", [3.5])),
    ("description", "text", "A line with 'quotes' and\r\na second line"),
    ("category-region", "text", "AU;NZ"),
    ("mass", "int", 42000),
    ("negative", "int", -7),
    ("offsets", "list", ("0.5,-1.25,2", [0.5, -1.25, 2.0])),
    ("empty-value", "null", None),
    ("a-very-long-tag-name-that-passes-the-value-column", "int", 1),
    ("mesh-table", "box", [
        ("default", "box", [
            ("mesh", "text", "body/body.im"),
            ("auto-create", "int", 1),
            ("effects", "box", [
                ("0", "box", [
                    ("kind", "text", "name"),
                    ("fontsize", "float", ("0.25", [0.25])),
                ]),
            ]),
        ]),
        ("empty", "box", []),
    ]),
    ("kuid-table", "box", [
        ("0", "kuid", ("<kuid2:523:1001:3>", (523, 1001, 3))),
        ("1", "kuid", ("<NULL>", None)),
    ]),
    ("obsolete-table", "box", []),
    ("last", "text", "x"),
]


def pack_kuid(k):
    if k is None:
        return struct.pack("<II", 0xFFFFFFFF, 0xFFFFFFFF)
    user, content = k[0], k[1]
    version = k[2] if len(k) > 2 else 0
    return struct.pack("<II", (version << 25) | (user & 0x1FFFFFF), content & 0xFFFFFFFF)


def text_level(items, depth, out):
    ind = "  " * depth
    for i, (name, kind, value) in enumerate(items):
        if kind == "box":
            if i > 0:
                out.append(ind + "\r\n")
            out.append(ind + name + "\r\n" + ind + "{\r\n")
            text_level(value, depth + 1, out)
            out.append(ind + "}\r\n")
            continue
        pad = " " * max(1, 40 - 2 * depth - len(name))
        if kind == "int":
            v = str(value)
        elif kind in ("float", "list", "kuid"):
            v = value[0]
        elif kind == "text":
            v = '"' + value.replace('"', "'") + '"'
        else:
            v = ""
        out.append(ind + name + pad + v + "\r\n")


def chunk(name, ftype, payload):
    n = name.encode() + b"\0"
    body = bytes([len(n)]) + n + bytes([ftype]) + payload
    return struct.pack("<I", len(body)) + body


def binary_level(items):
    out = b""
    for name, kind, value in items:
        if kind == "box":
            out += chunk(name, 0, binary_level(value))
        elif kind == "int":
            out += chunk(name, 1, struct.pack("<i", value))
        elif kind in ("float", "list"):
            out += chunk(name, 2, b"".join(struct.pack("<f", f) for f in value[1]))
        elif kind == "text":
            out += chunk(name, 3, value.encode() + b"\0")
        elif kind == "kuid":
            out += chunk(name, 13, pack_kuid(value[1]))
        else:
            out += chunk(name, 5, b"")
    return out


lines = ["\ufeff\r\n"]
text_level(TREE, 0, lines)
with open("golden.txt", "wb") as f:
    f.write("".join(lines).encode())
body = binary_level(TREE)
with open("golden.chump", "wb") as f:
    f.write(b"OCS$" + struct.pack("<III", 1, 0, len(body)) + body)
