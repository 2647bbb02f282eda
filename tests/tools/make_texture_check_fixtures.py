#!/usr/bin/env python3
"""Writes the asset folders of the texture-check tests under
tests/data/validation/textures/, one folder per case. Images are written here
with the standard library alone (PNG through zlib, 24-bit BMP by hand), apart
from the code under test. Rerun after changing a case."""
import os
import shutil
import struct
import zlib

ROOT = os.path.join(os.path.dirname(__file__), "..", "data", "validation", "textures")


def png(width, height, pixel):
    """RGB PNG; pixel(x, y) -> (r, g, b)."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    raw = b"".join(
        b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def png_header_only(width, height):
    """A PNG whose header claims the size and whose data is a few bytes."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b""))


def bmp(width, height, pixel):
    stride = (width * 3 + 3) // 4 * 4
    rows = []
    for y in reversed(range(height)):
        row = b"".join(bytes(reversed(pixel(x, y))) for x in range(width))
        rows.append(row + b"\0" * (stride - len(row)))
    data = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return header + info + data


def varied(x, y):
    return ((x * 16) & 255, (y * 16) & 255, 128)


def uniform(x, y):
    return (10, 20, 30)


def description(primary=None, alpha=None, extra=b""):
    text = b"; texture description\r\n"
    if primary is not None:
        text += b"Primary=" + primary.encode() + b"\r\n"
    if alpha is not None:
        text += b"Alpha=" + alpha.encode() + b"\r\n"
    return text + extra + b"Tile=st\r\n"


CASES = {
    # description, images and compiled texture all in order
    "good": {
        "wall.texture.txt": description("wall.png", "wall_a.png"),
        "wall.png": png(16, 16, varied),
        "wall_a.png": png(16, 16, varied),
        "wall.texture": b"NIRF",
    },
    "duplicate": {"orphan.texture": b"NIRF"},
    "notpower2": {"wide.texture.txt": description("wide.png"), "wide.png": png(300, 256, varied)},
    "uniform8": {"flat.texture.txt": description("flat.png"), "flat.png": png(8, 8, uniform)},
    "uniform16": {"flat.texture.txt": description("flat.png"), "flat.png": png(16, 16, uniform)},
    # the alpha image ends the checks: sizes differ and no compiled texture
    "badalpha": {
        "part.texture.txt": description("part.png", "part_a.png"),
        "part.png": png(16, 16, varied),
        "part_a.png": b"\x89PNG\r\n\x1a\n not an image at all",
    },
    "badprimary": {
        "part.texture.txt": description("part.png", "gone_a.png"),
        "part.png": b"BM broken",
    },
    "nonansi": {
        "sign.texture.txt": description("sign.png", extra=b"; caf\xe9 sign\r\n"),
        "sign.png": png(16, 16, varied),
    },
    "leftover": {"half.convert-tex.txt": description("half.png")},
    "case": {"wood.texture.txt": description("Wood.BMP"), "wood.bmp": bmp(16, 16, varied)},
    "missing": {"hole.texture.txt": description("nothere.png", "sub/gone.png")},
    "sizes": {
        "mix.texture.txt": description("mix.png", "mix_a.png"),
        "mix.png": png(16, 16, varied),
        "mix_a.png": png(32, 16, varied),
    },
    "nocompiled": {"lone.texture.txt": description("lone.png"), "lone.png": png(16, 16, varied)},
    # names that leave the folder are never opened, though the files exist
    "escape": {
        "out.texture.txt": description("../good/wall.png", "/etc/hostname"),
    },
    "toolarge": {"huge.texture.txt": description("huge.png"), "huge.png": png_header_only(16385, 1)},
    "nested": {
        "sub/deeper/orphan.texture": b"NIRF",
        "sub/odd.texture.txt": description("odd.png"),
        "sub/odd.png": png(48, 64, varied),
    },
}


def main():
    shutil.rmtree(ROOT, ignore_errors=True)
    for case, files in CASES.items():
        for name, data in files.items():
            path = os.path.join(ROOT, case, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
