#!/usr/bin/env python3
"""An independent model of the bake's read-back conversions to straight-alpha RGBA8.

Unpremultiply: every (value, alpha) pair, without and with sRGB, on texels
(v, 255 - v, (v * 37) & 255, a), alpha outer, value inner.
ConvertHalfTexel: premultiplied linear RGBA16F texels read from HALVES, one texel a line
as four hexadecimal halves R G B A. binary16 is decoded by struct's 'e' format.

Writes OUTPUT: one line of four bytes per texel: the 65536 texels without sRGB, the 65536
with sRGB, then one per HALVES line.

usage: bake-readback-model.py HALVES OUTPUT
"""
import math
import struct
import sys


def unit_to_byte(v):
    if not v > 0.0:
        return 0
    if v >= 1.0:
        return 255
    return int(v * 255.0 + 0.5)


def linear_to_srgb_byte(v):
    if not v > 0.0:
        return 0
    if v >= 1.0:
        return 255
    e = 12.92 * v if v <= 0.0031308 else 1.055 * math.pow(v, 1.0 / 2.4) - 0.055
    return unit_to_byte(e)


def srgb_to_linear(x):
    return x / 12.92 if x <= 0.04045 else math.pow((x + 0.055) / 1.055, 2.4)


def unpremultiply(texel, srgb):
    r, g, b, a = texel
    if a == 0:
        return (0, 0, 0, 0)
    if a == 255:
        return texel
    alpha = a / 255.0
    out = []
    for c in (r, g, b):
        x = c / 255.0
        out.append(linear_to_srgb_byte(srgb_to_linear(x) / alpha) if srgb else unit_to_byte(x / alpha))
    return (out[0], out[1], out[2], a)


def half(h):
    return struct.unpack("<e", struct.pack("<H", h))[0]


def convert_half(halves):
    a = half(halves[3])
    if not a > 0.0:
        return (0, 0, 0, 0)
    alpha = 255 if a >= 1.0 else int(a * 255.0 + 0.5)
    if alpha == 0:
        return (0, 0, 0, 0)
    d = min(a, 1.0)
    rgb = [linear_to_srgb_byte(half(h) / d) for h in halves[:3]]
    return (rgb[0], rgb[1], rgb[2], alpha)


def main():
    halves_path, out_path = sys.argv[1], sys.argv[2]
    lines = []
    for srgb in (False, True):
        for a in range(256):
            for v in range(256):
                t = unpremultiply((v, 255 - v, (v * 37) & 255, a), srgb)
                lines.append("%d %d %d %d" % t)
    with open(halves_path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 4:
                lines.append("%d %d %d %d" % convert_half([int(p, 16) for p in parts]))
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
