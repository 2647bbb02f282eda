#!/usr/bin/env python3
"""Writes the texture test fixtures under tests/data/texture: small PNG, BMP
and TGA images (standard library only) and the descriptions naming them."""
import os
import struct
import sys
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "texture")


def png(path, width, height, color_type, pixel):
    """pixel(x, y) -> bytes of one pixel for the colour type (0 grey, 2 RGB, 6 RGBA)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows += pixel(x, y)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", width, height, 8, color_type, 0, 0, 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    write(path, data)


def bmp24(path, width, height, pixel):
    stride = (width * 3 + 3) // 4 * 4
    body = bytearray()
    for y in reversed(range(height)):  # bottom-up rows
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        body += row + b"\0" * (stride - len(row))
    header = b"BM" + struct.pack("<IHHI", 54 + len(body), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    write(path, header + info + body)


def tga32(path, width, height, pixel):
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 0x28)
    body = bytearray()
    for y in range(height):  # descriptor 0x28: rows top to bottom
        for x in range(width):
            r, g, b, a = pixel(x, y)
            body += bytes((b, g, r, a))
    write(path, header + body)


def write(path, data):
    full = os.path.join(ROOT, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)


def text(path, lines):
    write(path, ("\r\n".join(lines) + "\r\n").encode("ascii"))


def main():
    grey = lambda x, y: bytes((128,))
    rgb = lambda x, y: bytes(((x // 16) * 16 & 255, (y // 16) * 16 & 255, 90))
    png("opaque256.png", 256, 256, 2, rgb)
    png("opaque512.png", 512, 512, 0, grey)
    png("wide4096x1024.png", 4096, 1024, 0, grey)
    png("wide1024x512.png", 1024, 512, 0, grey)
    png("tall256x1024.png", 256, 1024, 0, grey)
    png("odd96x64.png", 96, 64, 0, grey)
    png("opaque48.png", 48, 48, 2, rgb)
    png("onebit48.png", 48, 48, 6, lambda x, y: bytes((10, 20, 30, 255 if x < 24 else 0)))
    png("opaque100.png", 100, 100, 2, rgb)
    png("opaque102.png", 102, 102, 2, rgb)
    png("graded102.png", 102, 102, 6, lambda x, y: bytes((10, 20, 30, x * 2)))
    png("graded256.png", 256, 256, 6, lambda x, y: bytes((10, 20, 30, x)))
    # Pixel bytes in memory (B, G, R, A): 99 66 33 FF, then 00 00 00 00.
    png("modify.png", 4, 1, 6, lambda x, y: bytes((0x33, 0x66, 0x99, 0xFF)) if x % 2 == 0 else bytes(4))
    bmp24("walls/brick.bmp", 8, 4, lambda x, y: (x * 30, y * 60, 200))
    # The alpha image of the brick: left half transparent.
    tga32("walls/brick_a.tga", 8, 4, lambda x, y: (0, 0, 0, 0) if x < 4 else (255, 255, 255, 255))

    def desc(name, image, kind, *extra):
        text(name, ["; test description", "Primary=" + image, "CompressionKind=" + kind, *extra])

    desc("opaque256.texture.txt", "Opaque256.PNG", "1")
    desc("graded256.texture.txt", "graded256.png", "3")
    desc("opaque512.texture.txt", "opaque512.png", "1")
    desc("wide4096.texture.txt", "wide4096x1024.png", "1")
    desc("wide1024.texture.txt", "wide1024x512.png", "1")
    desc("tall.texture.txt", "tall256x1024.png", "1")
    desc("odd96x64.texture.txt", "odd96x64.png", "1")
    desc("opaque48.texture.txt", "opaque48.png", "1")
    desc("onebit48.texture.txt", "onebit48.png", "1")
    desc("opaque100.texture.txt", "opaque100.png", "1")
    desc("opaque102_k1.texture.txt", "opaque102.png", "1")
    desc("opaque102_k3.texture.txt", "opaque102.png", "3")
    desc("graded102_k1.texture.txt", "graded102.png", "1")
    desc("graded102_k2.texture.txt", "graded102.png", "2")
    desc("modify.texture.txt", "modify.png", "0", "ModifyMap=1", "AutoMip=none")
    text("walls/brick.texture.txt", ["Primary=Brick.bmp", "Alpha=brick_a.tga", "CompressionKind=0",
                                     "Tile=s", "MagFilter=point", "Hint=dynamic"])


if __name__ == "__main__":
    sys.exit(main())
