#!/usr/bin/env python3
"""Hash of cascade entry lists, computed from the row-hash formula alone.

Input: one JSON list per line, each entry [property, value] or [property, value, inherited]; a value is
{"k": kind, "x": aux, "n": count, "a": word a, "b": word b} with "t" (hex bytes) for the
text kinds 10, 11, 13 and "i" (list of values) for the list kinds 4, 12, 14.
Output: one unsigned 32-bit hash per line.
"""
import json
import sys

M = (1 << 64) - 1
K = 0x9E3779B97F4A7C15
S = 0x243F6A8885A308D3
TEXT = {10, 11, 13}
LIST = {4, 12, 14}


def fold(x):
    return (x ^ (x >> 32)) & M


def mul(x):
    return (x * K) & M


def mix(v, c):
    kind = v["k"]
    if kind in TEXT:
        data = bytes.fromhex(v["t"])
        x = fold(c)
        whole = len(data) // 8
        for i in range(whole):
            w = int.from_bytes(data[8 * i:8 * i + 8], "little")
            x = fold(mul(x ^ w))
        t = int.from_bytes(data[8 * whole:] + bytes(8 - (len(data) - 8 * whole)), "little")
        return fold(mul(((len(data) << 56) & M) ^ t ^ x))
    if kind in LIST:
        h = fold(mul(v["b"] ^ (c >> 32) ^ c))
        for item in v["i"]:
            h = hash_value(item, h, 0)
        return h
    return fold(mul(((v["b"] << 32) | v["a"]) ^ (c >> 32) ^ c))


def hash_value(v, a, extra):
    head = (((v["n"] << 8) | v["x"]) << 8) | v["k"] | extra
    return mix(v, mul(a ^ head))


def hash_entries(entries):
    h = S
    for entry in entries:
        prop, v = entry[0], entry[1]
        inherited = entry[2] if len(entry) > 2 else 0
        head = (((1 if inherited else 0) << 48) | (((((prop << 16) | v["n"]) << 8) | v["x"]) << 8) | v["k"]) & M
        h = mix(v, mul(h ^ head))
    return ((h >> 32) ^ h) & 0xFFFFFFFF


for line in sys.stdin:
    line = line.strip()
    if line:
        print(hash_entries(json.loads(line)))
