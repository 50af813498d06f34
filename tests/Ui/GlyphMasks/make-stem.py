#!/usr/bin/env python3
"""Writes a TrueType face of 16 units per em (the least TrueType allows): "l" (U+006C) is a
vertical stem one unit wide and ten units high, starting 5 units right of the pen; space
has no outline; "m" (U+006D) is a square 30,000 units a side, far beyond any mask.

    make-stem.py OUT.ttf
"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen


def main(out):
    fb = FontBuilder(16, isTTF=True)
    names = [".notdef", "space", "l", "m"]
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({0x20: "space", 0x6C: "l", 0x6D: "m"})
    glyphs = {}
    for name in names:
        pen = TTGlyphPen(None)
        if name == "l":
            pen.moveTo((5, 0))
            pen.lineTo((5, 10))
            pen.lineTo((6, 10))
            pen.lineTo((6, 0))
            pen.closePath()
        elif name == "m":
            pen.moveTo((0, 0))
            pen.lineTo((0, 30000))
            pen.lineTo((30000, 30000))
            pen.lineTo((30000, 0))
            pen.closePath()
        glyphs[name] = pen.glyph()
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({n: (10, 5 if n == "l" else 0) for n in names})
    fb.setupHorizontalHeader(ascent=12, descent=-3)
    fb.setupNameTable({"familyName": "Stem", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=12, sTypoDescender=-3, usWinAscent=12, usWinDescent=3)
    fb.setupPost()
    fb.save(out)


if __name__ == "__main__":
    main(sys.argv[1])
