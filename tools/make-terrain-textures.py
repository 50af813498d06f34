#!/usr/bin/env python3
"""Draws the engine's terrain pictures: Quorvane-core/src/graphics/Textures/Assets/Textures/
grass.png, rock.png, "Sand 1.png" and dirt.png; and the orbit spawner's default instance
picture, Quorvane-core/src/Systems/BenchOrbit/Assets/Textures/foliage_cutout.png.

Each terrain picture is 64 x 64 opaque RGB with its own base colour and pattern (grass
blades, rock cracks, sand ripples, dirt clods) and a little fixed grain, so that the four
are easy to tell apart on screen and in tests. The foliage picture is 64 x 64 RGBA: a leaf
with a midrib and veins, opaque inside its outline and fully transparent outside (a
cut-out). Run it again after changing the drawing; the PNG files are kept in the repository.
"""
import math
import os
import struct
import zlib

SIZE = 64
SRC = os.path.join(os.path.dirname(__file__), "..", "Quorvane-core", "src")
OUT = os.path.join(SRC, "graphics", "Textures", "Assets", "Textures")
FOLIAGE_OUT = os.path.join(SRC, "Systems", "BenchOrbit", "Assets", "Textures")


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


def foliage(x, y):
    """A leaf from corner (6, 57) to corner (57, 6): its half-width along the axis is a
    sine arch; outside it the texel is transparent black."""
    px, py = x + 0.5 - 6.0, 57.0 - (y + 0.5)
    length = math.hypot(51.0, 51.0)
    t = (px + py) / math.sqrt(2.0) / length  # 0 at the stem end, 1 at the tip
    d = (px - py) / math.sqrt(2.0)  # signed distance from the midrib
    if t <= 0.0 or t >= 1.0 or abs(d) > 15.0 * math.sin(math.pi * t) ** 0.8:
        return (0, 0, 0, 0)
    along = t * length
    vein = abs(d) > 1.0 and abs((along - 0.8 * abs(d)) % 9.0 - 4.5) < 0.7
    k = 1.3 if abs(d) < 1.0 else (1.12 if vein else 0.9 + 0.15 * grain(x, y, 5))
    return shade((70, 140, 44), k) + (255,)


PICTURES = ((OUT, "grass.png", grass), (OUT, "rock.png", rock), (OUT, "Sand 1.png", sand), (OUT, "dirt.png", dirt),
            (FOLIAGE_OUT, "foliage_cutout.png", foliage))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(draw):
    rows = bytearray()
    channels = len(draw(0, 0))
    for y in range(SIZE):
        rows.append(0)  # no row filter
        for x in range(SIZE):
            rows.extend(draw(x, y))
    colour_type = 6 if channels == 4 else 2  # 8-bit RGBA or RGB
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) +
            chunk(b"IEND", b""))


def main():
    for folder, name, draw in PICTURES:
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(png(draw))


if __name__ == "__main__":
    main()
