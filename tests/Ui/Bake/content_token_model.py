#!/usr/bin/env python3
"""A plain model of the bake content token, for comparison with the engine.

Input, one subtree after another:
  tree <language bytes in hex, '-' when empty> <one> <font revision> <canvas w> <canvas h> <ss> <count>
  then <count> lines of the snapshot's hashed fields in hash order, floats as their 32-bit
  pattern in hex, signed values as written.
Output: one token a subtree, 16 hex digits.
"""
import sys

BASIS = 0x51B3A9C4E2D70F65
PRIME = 0x100000001B3
MASK = (1 << 64) - 1

# name, kind: u = unsigned integer, s16 = signed 16-bit, f = float bits, b = flag
FIELDS = [
    ("entity", "u"), ("parent", "u"), ("depth", "u"),
    ("anx0", "u"), ("any0", "u"), ("anx1", "u"), ("any1", "u"),
    ("pos0", "f"), ("pos1", "f"), ("vel0", "f"), ("vel1", "f"),
    ("sdx", "s16"), ("sdy", "s16"), ("units", "u"), ("pvx", "u"), ("pvy", "u"),
    ("rot", "u"), ("z", "s16"), ("grow", "u"), ("sprite", "u"), ("tint", "u"),
    ("flags", "u"), ("slice", "u"), ("corner", "u"), ("textKey", "u"),
    ("static", "b"), ("viewport", "b"), ("paint", "b"), ("text", "b"), ("active", "b"), ("hidden", "b"),
]


def mix_byte(h, b):
    return ((h ^ b) * PRIME) & MASK


def mix8(h, value):
    value &= MASK
    for i in range(8):
        h = mix_byte(h, (value >> (8 * i)) & 0xFF)
    return h


def field_value(kind, text):
    if kind == "f":
        bits = int(text, 16)
        return 0 if bits == 0x80000000 else bits
    v = int(text)
    if kind == "s16":
        return v & 0xFFFF
    if kind == "b":
        return 1 if v else 0
    return v


def token(language, inputs, elements):
    h = BASIS
    for b in language:
        h = mix_byte(h, b)
    h = mix8(h, len(language))
    for v in inputs:
        h = mix8(h, v)
    for e in elements:
        for (name, kind), text in zip(FIELDS, e):
            h = mix8(h, field_value(kind, text))
    return mix8(h, len(elements))


def main():
    with open(sys.argv[1]) as f:
        lines = [line.split() for line in f if line.strip()]
    out = []
    i = 0
    while i < len(lines):
        head = lines[i]
        assert head[0] == "tree", head
        language = b"" if head[1] == "-" else bytes.fromhex(head[1])
        inputs = [int(v) for v in head[2:7]]
        count = int(head[7])
        elements = lines[i + 1:i + 1 + count]
        for e in elements:
            assert len(e) == len(FIELDS), len(e)
        out.append("%016x" % token(language, inputs, elements))
        i += 1 + count
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
