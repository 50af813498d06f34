#!/usr/bin/env python3
"""Computes hinted advances and kerning from their formulas, independently of the engine.

    hinted-metrics.py IN OUT

IN holds "face U D", then per size "size S" (S the run scale, a hex float), then "adv A" and
"kern A" lines (hex floats). OUT gets one hex float per adv and kern line, in order:
    advance = trunc(floor(k * A + 0.5) * p / U * 65536) / 65536, k = U / D, p = D * S
    kerning = ((trunc(floor(k * A + 0.5)) * F + 32768) >> 16) / 65536,
              F = (trunc(p * 65536) * 65536) // trunc(U)
"""
import math
import sys


def main(src, dst):
    out = []
    U = D = S = None
    for line in open(src):
        word, *rest = line.split()
        if word == "face":
            U, D = float.fromhex(rest[0]), float.fromhex(rest[1])
        elif word == "size":
            S = float.fromhex(rest[0])
        else:
            a = float.fromhex(rest[0])
            k = U / D
            p = D * S
            if word == "adv":
                out.append(math.trunc(math.floor(k * a + 0.5) * p / U * 65536.0) / 65536.0)
            else:
                F = (math.trunc(p * 65536.0) * 65536) // math.trunc(U)
                units = math.trunc(math.floor(k * a + 0.5))
                out.append(((units * F + 32768) >> 16) / 65536.0)
    with open(dst, "w") as f:
        for v in out:
            f.write(float(v).hex() + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
