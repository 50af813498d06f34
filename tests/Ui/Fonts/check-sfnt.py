#!/usr/bin/env python3
"""Opens an sfnt face with fontTools, decompiles its glyf, loca, hmtx, head, hhea and OS/2
tables, and checks every directory checksum against fontTools' own (head's taken with
checkSumAdjustment zeroed). Prints the first mismatch and exits 1; prints "ok" otherwise.

    check-sfnt.py FACE.ttf"""
import sys

from fontTools.ttLib import TTFont
from fontTools.ttLib.sfnt import calcChecksum


def main():
    font = TTFont(sys.argv[1], checkChecksums=0)
    reader = font.reader
    for tag, entry in reader.tables.items():
        data = reader[tag]
        if tag == "head":
            data = data[:8] + b"\0\0\0\0" + data[12:]
        if calcChecksum(data) != entry.checkSum:
            print("checksum of %s differs" % tag)
            return 1
    glyf = font["glyf"]
    for name in font.getGlyphOrder():
        glyf[name].expand(glyf)
    for tag in ("hmtx", "head", "hhea", "OS/2", "loca"):
        font[tag]
    if font["head"].indexToLocFormat != 1 or font["hhea"].numberOfHMetrics != len(font.getGlyphOrder()):
        print("loca or hmtx not in the long, full form")
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
