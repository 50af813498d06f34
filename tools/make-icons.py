#!/usr/bin/env python3
"""Draws the engine's window icons: Quorvane-core/src/Engine/Window/Icons/appIcon-<size>.png.

A teal rounded square carrying a white ring with a tail, at 256, 128, 64, 48, 32 and 16
pixels; each pixel is supersampled 4x4 so the small sizes stay smooth. Run it again after
changing the drawing; the PNG files are kept in the repository.
"""
import math
import os
import struct
import zlib

SIZES = (256, 128, 64, 48, 32, 16)
OUT = os.path.join(os.path.dirname(__file__), "..", "Quorvane-core", "src", "Engine", "Window", "Icons")
BACKGROUND = (18, 122, 128)
RING = (245, 245, 240)


def coverage(u, v):
    """Which shape covers the point (u, v) in [0, 1)^2: 0 none, 1 background, 2 ring."""
    r = 0.18
    dx = max(abs(u - 0.5) - (0.5 - r), 0.0)
    dy = max(abs(v - 0.5) - (0.5 - r), 0.0)
    if dx * dx + dy * dy > r * r:
        return 0
    d = math.hypot(u - 0.47, v - 0.47)
    if 0.20 <= d <= 0.31:
        return 2
    # The tail: a short bar from the ring towards the lower right.
    t = ((u - 0.60) + (v - 0.60)) / 2.0
    off = abs((u - 0.60) - (v - 0.60)) / math.sqrt(2.0)
    if 0.0 <= t <= 0.17 and off <= 0.055:
        return 2
    return 1


def pixels(size):
    rows = []
    n = 4
    for y in range(size):
        row = bytearray([0])  # filter type 0 for the row
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    kind = coverage((x + (sx + 0.5) / n) / size, (y + (sy + 0.5) / n) / size)
                    if kind == 0:
                        continue
                    colour = RING if kind == 2 else BACKGROUND
                    for i in range(3):
                        acc[i] += colour[i]
                    acc[3] += 1.0
            alpha = acc[3] / (n * n)
            if acc[3] > 0:
                row += bytes(int(round(acc[i] / acc[3])) for i in range(3))
            else:
                row += bytes(3)
            row.append(int(round(alpha * 255)))
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(size):
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels(size), 9)) +
            chunk(b"IEND", b""))


def main():
    os.makedirs(OUT, exist_ok=True)
    for size in SIZES:
        with open(os.path.join(OUT, "appIcon-%d.png" % size), "wb") as f:
            f.write(png(size))


if __name__ == "__main__":
    main()
