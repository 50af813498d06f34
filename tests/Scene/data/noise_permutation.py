#!/usr/bin/env python3
"""Writes the noise permutation for a seed, from a Mersenne twister written out here
(MT19937, 32-bit) and the rejection draw: for i in 1..255 take outputs r until
r // (i + 1) < M // (i + 1) or M % (i + 1) == i (M = 2**32 - 1), j = r % (i + 1), swap."""
import sys


class MT19937:
    def __init__(self, seed):
        self.mt = [0] * 624
        self.index = 624
        self.mt[0] = seed & 0xFFFFFFFF
        for i in range(1, 624):
            self.mt[i] = (1812433253 * (self.mt[i - 1] ^ (self.mt[i - 1] >> 30)) + i) & 0xFFFFFFFF

    def twist(self):
        for i in range(624):
            y = (self.mt[i] & 0x80000000) | (self.mt[(i + 1) % 624] & 0x7FFFFFFF)
            v = self.mt[(i + 397) % 624] ^ (y >> 1)
            if y & 1:
                v ^= 0x9908B0DF
            self.mt[i] = v
        self.index = 0

    def next(self):
        if self.index >= 624:
            self.twist()
        y = self.mt[self.index]
        self.index += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        return y & 0xFFFFFFFF


def permutation(seed):
    rng = MT19937(seed & 0xFFFFFFFF)
    p = list(range(256))
    M = 0xFFFFFFFF
    for i in range(1, 256):
        n = i + 1
        while True:
            r = rng.next()
            if r // n < M // n or M % n == i:
                break
        j = r % n
        if j != i:
            p[i], p[j] = p[j], p[i]
    return p + p


if __name__ == "__main__":
    seed = int(sys.argv[1]) if len(sys.argv) > 1 else 5489
    assert MT19937(5489).next() == 3499211612  # the generator's known first output
    print(", ".join(str(v) for v in permutation(seed)[:256]))
