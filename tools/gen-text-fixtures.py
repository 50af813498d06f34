#!/usr/bin/env python3
"""Writes the reference fixtures of the UI text tests from Python's own codecs:
  tests/Ui/Text/utf8_accepted.txt  the candidate byte sequences that Python's strict UTF-8
                                   decoder accepts as exactly one code point
  tests/Ui/Text/case_reference.txt str.lower, str.upper and str.title of every code point
                                   where one of them differs from the code point itself
The candidate set is the one Utf8Test.cpp enumerates: every 1- and 2-byte sequence, and
every 3- and 4-byte sequence whose first two bytes are anything and whose later bytes are
drawn from TAIL_BYTES. Run: python3 tools/gen-text-fixtures.py
"""
import os
import unicodedata

HERE = os.path.join(os.path.dirname(__file__), "..", "tests", "Ui", "Text")
TAIL_BYTES = [0x00, 0x7F, 0x80, 0xBF, 0xC0, 0xFF]


def candidates():
    for a in range(256):
        yield bytes([a])
    for a in range(256):
        for b in range(256):
            yield bytes([a, b])
    for a in range(256):
        for b in range(256):
            for c in TAIL_BYTES:
                yield bytes([a, b, c])
    for a in range(256):
        for b in range(256):
            for c in TAIL_BYTES:
                for d in TAIL_BYTES:
                    yield bytes([a, b, c, d])


def utf8():
    accepted = []
    total = 0
    for seq in candidates():
        total += 1
        try:
            text = seq.decode("utf-8", "strict")
        except UnicodeDecodeError:
            continue
        if len(text) == 1:
            accepted.append("%s %x" % (seq.hex(), ord(text)))
    with open(os.path.join(HERE, "utf8_accepted.txt"), "w") as f:
        f.write("# candidates %d\n" % total)
        f.write("\n".join(accepted) + "\n")


def case():
    lines = ["# unicode %s" % unicodedata.unidata_version]
    fmt = lambda s: "-".join("%x" % ord(x) for x in s)
    for c in range(0x110000):
        if 0xD800 <= c <= 0xDFFF:
            continue
        ch = chr(c)
        lo, up, ti = ch.lower(), ch.upper(), ch.title()
        if lo != ch or up != ch or ti != ch:
            lines.append("%x %s %s %s" % (c, fmt(lo), fmt(up), fmt(ti)))
    with open(os.path.join(HERE, "case_reference.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    os.makedirs(HERE, exist_ok=True)
    utf8()
    case()
