#!/usr/bin/env python3
"""Independent model of the image fit placement and decode target rules.

Reads one case per line (fit, box x y w h, native w h, ox oxp oy oyp, scale; floats as
32-bit hex patterns) and prints, per case, the destination and clip edges of the placement
in device pixels, then the decode target's width, height and cropped flag for the same box
taken as canvas units. Fixed point in double precision, position sums in single precision.
"""
import math
import struct
import sys


def f32(v):
    return struct.unpack('<f', struct.pack('<f', v))[0]


def from_hex(h):
    return struct.unpack('<f', struct.pack('<I', int(h, 16)))[0]


def fixed(v):
    return math.floor(v * 64.0 + 1.0 / 128.0)


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def snap(e):
    return (e + 32) // 64  # Python's // is a floor division


def position(free, percent, scale, units):
    v = f32(f32(f32(f32(f32(float(free)) * f32(1.0 / 64.0)) * percent) / 100.0) + f32(scale * units))
    return math.trunc(f32(v * 64.0))


def fit_rect(fit, x, y, w, h, nw, nh, ox, oxp, oy, oyp, scale):
    if fit > 4:
        fit = 0
    X, Y, W, H = fixed(x), fixed(y), fixed(w), fixed(h)
    box = [snap(X), snap(Y), snap(X + W), snap(Y + H)]
    if fit == 0 and (ox, oxp, oy, oyp) == (0.0, 50.0, 0.0, 50.0):
        return box, list(box)
    NW, NH = fixed(nw * scale), fixed(nh * scale)
    if NW <= 0 or NH <= 0 or W <= 0 or H <= 0:
        return box, list(box)
    if fit == 3:
        B, C = NW, NH
    elif fit == 0:
        B, C = W, H
    else:
        c = tdiv(NH * W, NW)
        if (fit == 2 and c < H) or (fit in (1, 4) and c > H):
            B, C = tdiv(NW * H, NH), H
        else:
            B, C = W, c
        if fit == 4 and B > NW:
            B, C = NW, NH
    px = X + position(W - B, oxp, scale, ox)
    py = Y + position(H - C, oyp, scale, oy)
    dest = [snap(px), snap(py), snap(px + B), snap(py + C)]
    if px == X and B == W and py == Y and C == H:
        return dest, list(dest)
    clip = [max(box[0], dest[0]), max(box[1], dest[1]), min(box[2], dest[2]), min(box[3], dest[3])]
    return dest, clip


def target(fit, x, y, w, h, nw, nh, ox, oxp, oy, oyp, scale):
    if nw == 0 or nh == 0 or not w > 0 or not h > 0 or not scale > 0:
        return 0, 0, 0
    dest, clip = fit_rect(fit, f32(x * scale), f32(y * scale), f32(w * scale), f32(h * scale), float(nw), float(nh),
                          ox, oxp, oy, oyp, scale)

    def side(a, b, native):
        d = max(0, b - a)
        return native if native < d else (1 if d == 0 else d)

    return side(dest[0], dest[2], nw), side(dest[1], dest[3], nh), 1 if dest != clip else 0


def main():
    for line in sys.stdin:
        p = line.split()
        if not p:
            continue
        fit = int(p[0])
        x, y, w, h = (from_hex(v) for v in p[1:5])
        nw, nh = int(p[5]), int(p[6])
        ox, oxp, oy, oyp, scale = (from_hex(v) for v in p[7:12])
        dest, clip = fit_rect(fit, x, y, w, h, float(nw), float(nh), ox, oxp, oy, oyp, scale)
        tw, th, cropped = target(fit, x, y, w, h, nw, nh, ox, oxp, oy, oyp, scale)
        print(*dest, *clip, tw, th, cropped)


main()
