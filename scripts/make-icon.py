#!/usr/bin/env python3
"""Draws the updater's icon: a green downward arrow beside a small window, 64 x 64 RGBA."""
import struct
import sys
import zlib

W = H = 64
pixels = [[(0, 0, 0, 0)] * W for _ in range(H)]


def rect(x0, y0, x1, y1, colour):
    for y in range(y0, y1):
        for x in range(x0, x1):
            pixels[y][x] = colour


# The window: a grey frame, a blue title bar and a white client area.
rect(4, 22, 38, 58, (90, 90, 100, 255))
rect(6, 24, 36, 30, (40, 100, 200, 255))
rect(6, 31, 36, 56, (250, 250, 250, 255))
rect(9, 35, 30, 37, (170, 170, 180, 255))
rect(9, 40, 26, 42, (170, 170, 180, 255))
rect(9, 45, 32, 47, (170, 170, 180, 255))

# The arrow: a shaft and a head pointing down, with a darker outline.
dark, green = (20, 110, 30, 255), (60, 180, 70, 255)
rect(44, 4, 54, 37, dark)
rect(46, 5, 52, 37, green)
for row in range(20):
    half = 14 - int(row * 14 / 20)
    y = 36 + row
    rect(49 - half - 1, y, 49 + half + 1, y + 1, dark)
    if half > 1:
        rect(49 - half + 1, y, 49 + half - 1, y + 1, green)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


raw = b"".join(b"\0" + b"".join(struct.pack("4B", *p) for p in row) for row in pixels)
png = (b"\x89PNG\r\n\x1a\n"
       + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(raw, 9))
       + chunk(b"IEND", b""))
with open(sys.argv[1] if len(sys.argv) > 1 else "icon.png", "wb") as out:
    out.write(png)
