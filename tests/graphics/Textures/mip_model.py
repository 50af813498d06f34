#!/usr/bin/env python3
"""Reference mip chains for the texture tests, written from the formulas alone.

Input file: records of (u32 width, u32 height, u8 srgb, width*height*4 bytes), little endian.
Output file: for each record, every level's bytes, level 0 first, down to 1 x 1.
"""
import math
import struct
import sys


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


DECODE = []
for i in range(256):
    v = i / 255.0
    DECODE.append(f32(v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4))


def encode(m):
    if m < 0:
        return 0
    m = min(m, 1.0)
    s = m * 12.92 if m <= 0.0031308 else 1.055 * math.pow(m, 0.41666666) - 0.055
    return max(0, min(255, int(s * 255.0 + 0.5)))


def half(w, h, srgb, src):
    nw = w // 2 if w > 1 else 1
    nh = h // 2 if h >= 2 else 1
    out = bytearray(nw * nh * 4)
    for y in range(nh):
        ya, yb = 2 * y, min(h - 1, 2 * y + 1)
        for x in range(nw):
            xa, xb = 2 * x, min(w - 1, 2 * x + 1)
            p = [(ya * w + xa) * 4, (ya * w + xb) * 4, (yb * w + xa) * 4, (yb * w + xb) * 4]
            o = (y * nw + x) * 4
            for c in range(4):
                a, b, cc, d = src[p[0] + c], src[p[1] + c], src[p[2] + c], src[p[3] + c]
                if srgb and c < 3:
                    out[o + c] = encode((DECODE[a] + DECODE[b] + DECODE[cc] + DECODE[d]) * 0.25)
                else:
                    out[o + c] = (a + b + cc + d + 2) >> 2
    return nw, nh, bytes(out)


def main():
    data = open(sys.argv[1], "rb").read()
    pos = 0
    out = bytearray()
    while pos < len(data):
        w, h, srgb = struct.unpack_from("<IIB", data, pos)
        pos += 9
        level = data[pos:pos + w * h * 4]
        pos += w * h * 4
        out += level
        while not (w <= 1 and h < 2):
            w, h, level = half(w, h, srgb, level)
            out += level
    open(sys.argv[2], "wb").write(out)


main()
