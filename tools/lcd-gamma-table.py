#!/usr/bin/env python3
"""The UI text LCD gamma table (8 rows of 256 bytes), computed in single precision by
rounding every intermediate to a 32-bit float; prints a C++ initializer of 2048 values.
It is the reference the graphics tests compare the engine's table with."""
import math
import struct


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


def to_linear(x):
    if x <= f32(0.04045):
        return f32(x / f32(12.92))
    return f32(math.pow(f32(f32(x + f32(0.055)) / f32(1.055)), f32(2.4)))


def table():
    out = []
    for i in range(8):
        level = f32(((i >> 1) | (i << 2) | (i << 5)) / 255.0)
        fg, bg = level, f32(1.0 - level)
        fg_lin, bg_lin = to_linear(fg), to_linear(bg)
        d = f32(fg - bg)
        for j in range(256):
            c = f32(j / 255.0)
            cc = f32(c + f32(f32(f32(1.0 - c) * bg_lin) * c))
            lin = f32(f32(f32(1.0 - cc) * bg_lin) + f32(cc * fg_lin))
            if lin <= f32(0.0031308):
                s = f32(lin * f32(12.92))
            else:
                s = f32(f32(f32(1.055) * f32(math.pow(lin, f32(0.41666666)))) - f32(0.055))
            v = math.floor(f32(f32(f32(f32(s - bg) / d) * f32(255.0)) + f32(0.5)))
            out.append(0 if v <= 0 else 255 if v >= 255 else int(v))
    return out


if __name__ == '__main__':
    t = table()
    for r in range(0, 2048, 16):
        print('    ' + ', '.join(str(v) for v in t[r:r + 16]) + ',')
