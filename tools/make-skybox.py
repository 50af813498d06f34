#!/usr/bin/env python3
"""Draws the engine's default skybox: Assets/Textures/Skybox/positiveX.png, negativeX.png,
positiveY.png, negativeY.png, positiveZ.png and negativeZ.png, the six faces of the cube map
the lit boot loads (CoreShaders/CubemapSkybox.shader samples it by view direction).

Each face is 128 x 128 opaque RGB. A texel's colour depends only on the height of its view
direction (the y of the unit vector through it, with the cube-map face layout of Vulkan and
Direct3D: on the four side faces the first row is the top), so the faces meet without seams
whatever their in-plane orientation: a pale horizon that deepens to blue at the zenith, and a
brown ground below the horizon that darkens towards the nadir. Run it again after changing the
drawing; the PNG files are kept in the repository.
"""
import math
import os
import struct
import zlib

SIZE = 128
OUT = os.path.join(os.path.dirname(__file__), "..", "Assets", "Textures", "Skybox")

HORIZON = (196, 218, 240)
ZENITH = (48, 96, 188)
GROUND_HORIZON = (120, 108, 88)
NADIR = (62, 54, 44)


def mix(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def sky(height):
    """The colour seen along a direction whose unit vector has this y."""
    if height >= 0.0:
        return mix(HORIZON, ZENITH, math.sqrt(height))
    return mix(GROUND_HORIZON, NADIR, math.sqrt(-height))


# (face, direction from the face coordinates s, t in [-1, 1], t growing downwards).
FACES = (
    ("positiveX", lambda s, t: (1.0, -t, -s)),
    ("negativeX", lambda s, t: (-1.0, -t, s)),
    ("positiveY", lambda s, t: (s, 1.0, t)),
    ("negativeY", lambda s, t: (s, -1.0, -t)),
    ("positiveZ", lambda s, t: (s, -t, 1.0)),
    ("negativeZ", lambda s, t: (-s, -t, -1.0)),
)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def face_png(direction):
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)  # no row filter
        t = (y + 0.5) / SIZE * 2.0 - 1.0
        for x in range(SIZE):
            s = (x + 0.5) / SIZE * 2.0 - 1.0
            dx, dy, dz = direction(s, t)
            rows.extend(sky(dy / math.sqrt(dx * dx + dy * dy + dz * dz)))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0)  # 8-bit RGB
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) +
            chunk(b"IEND", b""))


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, direction in FACES:
        with open(os.path.join(OUT, name + ".png"), "wb") as f:
            f.write(face_png(direction))


if __name__ == "__main__":
    main()
