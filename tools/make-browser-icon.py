#!/usr/bin/env python3
"""Draws the browser's window icon, a 256 x 256 RGBA PNG, at build time:
    make-browser-icon.py OUTPUT

A dark rounded square (the chrome's 0x202124) carrying a light blue globe: a ring with
a meridian and the equator. Each pixel is supersampled 2 x 2.
"""
import importlib.util
import math
import os
import sys
import zlib

SIZE = 256
BACKGROUND = (0x20, 0x21, 0x24)
GLOBE = (0x8A, 0xB4, 0xF8)

_spec = importlib.util.spec_from_file_location("make_icons", os.path.join(os.path.dirname(__file__), "make-icons.py"))
_icons = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_icons)


def coverage(u, v):
    """0 outside the square, 1 background, 2 globe."""
    r = 0.2
    dx = max(abs(u - 0.5) - (0.5 - r), 0.0)
    dy = max(abs(v - 0.5) - (0.5 - r), 0.0)
    if dx * dx + dy * dy > r * r:
        return 0
    x, y = u - 0.5, v - 0.5
    d = math.hypot(x, y)
    if 0.27 <= d <= 0.33:
        return 2
    if d < 0.27:
        if abs(y) <= 0.025:
            return 2  # the equator
        # A meridian: an ellipse as tall as the globe and about half as wide.
        e = math.hypot(x * 0.27 / 0.14, y)
        if 0.235 <= e <= 0.27:
            return 2
    return 1


def pixels():
    rows = []
    n = 2
    for y in range(SIZE):
        row = bytearray([0])
        for x in range(SIZE):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(n):
                for sx in range(n):
                    kind = coverage((x + (sx + 0.5) / n) / SIZE, (y + (sy + 0.5) / n) / SIZE)
                    if kind == 0:
                        continue
                    colour = GLOBE if kind == 2 else BACKGROUND
                    for i in range(3):
                        acc[i] += colour[i]
                    hits += 1
            if hits:
                row += bytes(int(round(acc[i] / hits)) for i in range(3))
            else:
                row += bytes(3)
            row.append(int(round(hits * 255 / (n * n))))
        rows.append(bytes(row))
    return b"".join(rows)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-browser-icon.py OUTPUT")
    header = _icons.struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    data = (b"\x89PNG\r\n\x1a\n" + _icons.chunk(b"IHDR", header) +
            _icons.chunk(b"IDAT", zlib.compress(pixels(), 9)) + _icons.chunk(b"IEND", b""))
    tmp = sys.argv[1] + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, sys.argv[1])


if __name__ == "__main__":
    main()
