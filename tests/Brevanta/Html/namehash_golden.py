#!/usr/bin/env python3
"""Golden values of the HTML name hash, computed independently of the C++ code.

For n bytes (n as a 32-bit length, arithmetic modulo 2^64, K1 = 0x9E3779B97F4A7C15,
K2 = 0xD6E8FEB86659FD93): h = (n + 1) * K1; while more than 8 bytes remain, mix in the
next 8 bytes read little-endian (h ^= w; h = (h ^ (h >> 32)) * K2; h ^= h >> 29); then
mix the last r bytes: all 8 when r = 8, the first 4 and the last 4 (<< 32) when
4 <= r < 8, else b[0] | b[r/2] << 8 | b[r-1] << 16; finally v = (h ^ (h >> 32)) * K2
and the hash is v ^ (v >> 29).
"""
M = (1 << 64) - 1
K1 = 0x9E3779B97F4A7C15
K2 = 0xD6E8FEB86659FD93


def name_hash(b: bytes) -> int:
    n = len(b) & 0xFFFFFFFF
    h = ((n + 1) * K1) & M
    i = 0
    while n - i > 8:
        w = int.from_bytes(b[i:i + 8], "little")
        h ^= w
        h = ((h ^ (h >> 32)) * K2) & M
        h ^= h >> 29
        i += 8
    r = n - i
    tail = b[i:]
    if r == 8:
        h ^= int.from_bytes(tail, "little")
    elif r >= 4:
        h ^= int.from_bytes(tail[:4], "little") | (int.from_bytes(tail[-4:], "little") << 32)
    elif r > 0:
        h ^= tail[0] | (tail[r // 2] << 8) | (tail[r - 1] << 16)
    v = ((h ^ (h >> 32)) * K2) & M
    return v ^ (v >> 29)


if __name__ == "__main__":
    alphabet = b"abcdefghijklmnopqrstuvwxyz0123456789"
    for n in (0, 1, 2, 3, 4, 7, 8, 9, 16, 17):
        s = bytes(alphabet[(i * 7 + 3) % len(alphabet)] for i in range(n))
        print('    {"%s", 0x%016XULL},' % (s.decode(), name_hash(s)))
    for s in (b"div", b"clipPath", b"\xff\x80\x00z", b"data-attribute-name"):
        print('    {"%s", 0x%016XULL},' % ("".join("\\x%02x" % c for c in s), name_hash(s)))
