#!/usr/bin/env python3
"""Draws the pictures and the model the sample scenes of Assets/Scenes use:

- Assets/Textures/Samples/white.png: 4 x 4 opaque white, the picture that sprites and lit
  materials tint to their own colour;
- Assets/Textures/Samples/checker.png: 64 x 64 light and mid grey squares of 8 texels, the
  lit scene's floor, on which shadows and occlusion show;
- Assets/Textures/Samples/grass_tile.png, stone_tile.png and lantern.png: 16 x 16 tiles of
  the 2D scene's tile map (grass with a lighter top edge, stone blocks with mortar lines) and
  the picture of its rig's swinging part (an amber lantern on a dark frame);
- Assets/Sounds/tone_low.wav and tone_high.wav: one second of a 330 Hz and a 550 Hz sine at
  half scale, 48 kHz mono 16-bit, a whole number of cycles so that each loops without a click;
  the audio scene's two emitters play them;
- Assets/Models/Obelisk.gltf: a glTF 2.0 model (one file, its buffer and its picture held in
  data URIs): a tapered four-sided column 2 units high on a square plinth, with a pyramid cap,
  flat normals, texture coordinates per face and a sandstone picture of horizontal courses
  as its base colour.

The sidecars (.mt, which give each file its uuid) are kept beside the files by hand. Run it
again after changing a drawing; the files are kept in the repository.
"""
import base64
import json
import math
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(__file__), "..", "Assets")


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, draw):
    """An 8-bit RGB PNG of draw(x, y) -> (r, g, b)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # no row filter
        for x in range(width):
            rows.extend(draw(x, y))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) +
            chunk(b"IEND", b""))


def white(x, y):
    return (255, 255, 255)


def checker(x, y):
    return (200, 200, 200) if (x // 8 + y // 8) % 2 == 0 else (140, 140, 140)


def grass_tile(x, y):
    if y < 3:
        return (120, 200, 70)
    return (60, 150, 50) if (x * 7 + y * 3) % 11 else (70, 165, 55)


def stone_tile(x, y):
    if y % 8 == 7 or (x + (y // 8) * 8) % 16 == 15:
        return (90, 90, 96)
    return (150, 150, 158)


def lantern(x, y):
    if x < 2 or x > 13 or y < 2 or y > 13:
        return (60, 40, 30)
    return (250, 190, 60)


def sandstone(x, y):
    """Courses of stone 8 texels high, a darker joint between them."""
    if y % 8 == 7:
        return (150, 118, 82)
    k = 0.94 + 0.06 * math.sin(x * 0.7 + (y // 8) * 1.9)
    return tuple(int(round(c * k)) for c in (222, 190, 140))


# The obelisk: rings of (height, half width) from the ground up, then the cap's apex.
PLINTH = [(0.0, 0.6), (0.25, 0.6), (0.25, 0.4)]
SHAFT_TOP = (1.7, 0.25)
APEX = 2.0


def quad(corners, normal, uvs, positions, normals, texcoords, indices):
    base = len(positions) // 3
    for c, uv in zip(corners, uvs):
        positions.extend(c)
        normals.extend(normal)
        texcoords.extend(uv)
    indices.extend([base, base + 1, base + 2, base, base + 2, base + 3])


def tri(corners, normal, uvs, positions, normals, texcoords, indices):
    base = len(positions) // 3
    for c, uv in zip(corners, uvs):
        positions.extend(c)
        normals.extend(normal)
        texcoords.extend(uv)
    indices.extend([base, base + 1, base + 2])


def normalize(v):
    n = math.sqrt(sum(c * c for c in v))
    return [c / n for c in v]


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def sub(a, b):
    return [x - y for x, y in zip(a, b)]


# The four sides as (outward x, outward z): each side's corners run counter-clockwise seen
# from outside.
SIDES = [(0, -1), (1, 0), (0, 1), (-1, 0)]


def side_corners(side, y, half):
    ox, oz = side
    # Right and left of the side, seen from outside.
    rx, rz = -oz, ox
    return ([ox * half + rx * half, y, oz * half + rz * half], [ox * half - rx * half, y, oz * half - rz * half])


def obelisk():
    positions, normals, texcoords, indices = [], [], [], []
    rings = PLINTH + [SHAFT_TOP]
    for (y0, h0), (y1, h1) in zip(rings, rings[1:]):
        for side in SIDES:
            r0, l0 = side_corners(side, y0, h0)
            r1, l1 = side_corners(side, y1, h1)
            # Counter-clockwise seen from outside, as glTF's front faces are.
            corners = [r0, l0, l1, r1]
            n = normalize(cross(sub(l0, r0), sub(r1, r0)))
            quad(corners, n, [(0, y0), (1, y0), (1, y1), (0, y1)], positions, normals, texcoords, indices)
    y, h = SHAFT_TOP
    for side in SIDES:
        r, l = side_corners(side, y, h)
        apex = [0.0, APEX, 0.0]
        n = normalize(cross(sub(l, r), sub(apex, r)))
        tri([r, l, apex], n, [(0, y), (1, y), (0.5, APEX)], positions, normals, texcoords, indices)
    # The underside, facing down.
    y, h = PLINTH[0]
    corners = [[-h, y, -h], [h, y, -h], [h, y, h], [-h, y, h]]
    quad(corners, [0.0, -1.0, 0.0], [(0, 0), (1, 0), (1, 1), (0, 1)], positions, normals, texcoords, indices)
    return positions, normals, texcoords, indices


def gltf():
    positions, normals, texcoords, indices = obelisk()
    count = len(positions) // 3
    blobs = [struct.pack("<%df" % len(positions), *positions), struct.pack("<%df" % len(normals), *normals),
             struct.pack("<%df" % len(texcoords), *texcoords), struct.pack("<%dH" % len(indices), *indices)]
    views, offset = [], 0
    for i, blob in enumerate(blobs):
        view = {"buffer": 0, "byteOffset": offset, "byteLength": len(blob),
                "target": 34963 if i == 3 else 34962}
        views.append(view)
        offset += len(blob)
        while offset % 4:
            blobs[i] += b"\0"
            offset += 1
    data = b"".join(blobs)
    lo = [min(positions[k::3]) for k in range(3)]
    hi = [max(positions[k::3]) for k in range(3)]
    picture = png(32, 32, sandstone)
    doc = {
        "asset": {"version": "2.0", "generator": "tools/make-sample-assets.py"},
        "scene": 0,
        "scenes": [{"nodes": [0]}],
        "nodes": [{"mesh": 0, "name": "Obelisk"}],
        "meshes": [{"name": "Obelisk", "primitives": [
            {"attributes": {"POSITION": 0, "NORMAL": 1, "TEXCOORD_0": 2}, "indices": 3, "material": 0}]}],
        "materials": [{"name": "Sandstone", "pbrMetallicRoughness": {
            "baseColorTexture": {"index": 0}, "metallicFactor": 0.0, "roughnessFactor": 0.8}}],
        "textures": [{"source": 0, "sampler": 0}],
        "samplers": [{"magFilter": 9729, "minFilter": 9987, "wrapS": 10497, "wrapT": 10497}],
        "images": [{"uri": "data:image/png;base64," + base64.b64encode(picture).decode("ascii")}],
        "accessors": [
            {"bufferView": 0, "componentType": 5126, "count": count, "type": "VEC3", "min": lo, "max": hi},
            {"bufferView": 1, "componentType": 5126, "count": count, "type": "VEC3"},
            {"bufferView": 2, "componentType": 5126, "count": count, "type": "VEC2"},
            {"bufferView": 3, "componentType": 5123, "count": len(indices), "type": "SCALAR"},
        ],
        "bufferViews": views,
        "buffers": [{"byteLength": len(data),
                     "uri": "data:application/octet-stream;base64," + base64.b64encode(data).decode("ascii")}],
    }
    return json.dumps(doc, indent=1, sort_keys=True) + "\n"


def tone(hertz):
    rate = 48000
    frames = b"".join(struct.pack("<h", int(round(16383 * math.sin(2 * math.pi * hertz * i / rate))))
                      for i in range(rate))
    header = b"RIFF" + struct.pack("<I", 36 + len(frames)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16)
    return header + b"data" + struct.pack("<I", len(frames)) + frames


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("ascii"))


def main():
    write(os.path.join(ROOT, "Textures", "Samples", "white.png"), png(4, 4, white))
    write(os.path.join(ROOT, "Textures", "Samples", "checker.png"), png(64, 64, checker))
    write(os.path.join(ROOT, "Textures", "Samples", "grass_tile.png"), png(16, 16, grass_tile))
    write(os.path.join(ROOT, "Textures", "Samples", "stone_tile.png"), png(16, 16, stone_tile))
    write(os.path.join(ROOT, "Textures", "Samples", "lantern.png"), png(16, 16, lantern))
    write(os.path.join(ROOT, "Sounds", "tone_low.wav"), tone(330))
    write(os.path.join(ROOT, "Sounds", "tone_high.wav"), tone(550))
    write(os.path.join(ROOT, "Models", "Obelisk.gltf"), gltf())


if __name__ == "__main__":
    main()
