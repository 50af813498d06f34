#!/usr/bin/env python3
"""Writes a face as WOFF with fontTools, then reads that WOFF back with fontTools and dumps
each table's bytes into DUMP/<tag as 8 hex digits>.

    fonttools-woff.py IN.ttf OUT.woff DUMP"""
import os
import sys

from fontTools.ttLib import TTFont


def main():
    src, out, dump = sys.argv[1:4]
    font = TTFont(src, lazy=True)
    font.flavor = "woff"
    font.save(out, reorderTables=False)
    back = TTFont(out, lazy=True)
    os.makedirs(dump, exist_ok=True)
    for tag in back.reader.keys():
        with open(os.path.join(dump, "%08x" % int.from_bytes(tag.encode("latin-1"), "big")), "wb") as f:
            f.write(back.reader[tag])
    return 0


if __name__ == "__main__":
    sys.exit(main())
