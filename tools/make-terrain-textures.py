#!/usr/bin/env python3
"""Draws the engine's terrain pictures: Quorvane-core/src/graphics/Textures/Assets/Textures/
grass.png, rock.png, "Sand 1.png" and dirt.png.

Each is 64 x 64 opaque RGB with its own base colour and pattern (grass blades, rock
cracks, sand ripples, dirt clods) and a little fixed grain, so that the four are easy to
tell apart on screen and in tests. Run it again after changing the drawing; the PNG files
are kept in the repository.
"""
import math
import os
import struct
import zlib

SIZE = 64
OUT = os.path.join(os.path.dirname(__file__), "..", "Quorvane-core", "src", "graphics", "Textures", "Assets",
                   "Textures")


def grain(x, y, seed):
    """A fixed pseudo-random value in [0, 1) per texel (an integer hash, no global state)."""
    h = (x * 374761393 + y * 668265263 + seed * 2147483647) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    return ((h ^ (h >> 16)) & 0xFFFF) / 65536.0


def shade(base, k):
    return tuple(max(0, min(255, int(round(c * k)))) for c in base)


def grass(x, y):
    blade = (x * 5 + (y // 3) * 3) % 7 == 0
    return shade((62, 138, 48), (1.25 if blade else 0.9) + 0.2 * grain(x, y, 1))


def rock(x, y):
    crack = abs((x + 2 * y) % 23 - 11) == 0 or abs((3 * x - y) % 29 - 14) == 0
    return shade((128, 126, 122), (0.55 if crack else 0.95) + 0.15 * grain(x, y, 2))


def sand(x, y):
    ripple = 0.5 + 0.5 * math.sin((y + 2.0 * math.sin(x / 8.0)) * 2.0 * math.pi / 8.0)
    return shade((222, 196, 132), 0.85 + 0.15 * ripple + 0.08 * grain(x, y, 3))


def dirt(x, y):
    cx, cy = (x % 16) - 8, (y % 16) - 8
    clod = cx * cx + cy * cy < 14
    return shade((112, 76, 44), (0.7 if clod else 1.0) + 0.2 * grain(x, y, 4))


PICTURES = (("grass.png", grass), ("rock.png", rock), ("Sand 1.png", sand), ("dirt.png", dirt))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(draw):
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)  # no row filter
        for x in range(SIZE):
            rows.extend(draw(x, y))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0)  # 8-bit RGB
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) +
            chunk(b"IEND", b""))


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, draw in PICTURES:
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(png(draw))


if __name__ == "__main__":
    main()
