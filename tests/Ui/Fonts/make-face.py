#!/usr/bin/env python3
"""Writes static test faces with fontTools:

    make-face.py alias OUT.ttf     DejaVu Sans with U+E000 also mapped to the glyph of "f"
    make-face.py cff OUT.otf       a small CFF ("OTTO") face of a few boxes, for fuzz seeds
    make-face.py noxheight OUT.ttf DejaVu Sans without "x" in its cmap (OS/2 version 1)
"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.ttLib import TTFont

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def alias(out):
    font = TTFont(DEJAVU)
    for t in font["cmap"].tables:
        if t.isUnicode():
            t.cmap[0xE000] = t.cmap[ord("f")]
    font.save(out)


def noxheight(out):
    font = TTFont(DEJAVU)
    for t in font["cmap"].tables:
        t.cmap.pop(ord("x"), None)
    font.save(out)


def cff(out):
    fb = FontBuilder(1000, isTTF=False)
    order = [".notdef", "A", "B"]
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0x41: "A", 0x42: "B"})
    strings = {}
    for i, name in enumerate(order):
        pen = T2CharStringPen(600, None)
        pen.moveTo((50, 0))
        pen.lineTo((550, 0))
        pen.lineTo((550, 700 - 100 * i))
        pen.lineTo((50, 700 - 100 * i))
        pen.closePath()
        strings[name] = pen.getCharString()
    fb.setupCFF("Boxes", {"FullName": "Boxes"}, strings, {})
    fb.setupHorizontalMetrics({n: (600, 50) for n in order})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Boxes", "styleName": "Regular"})
    fb.setupOS2(sxHeight=500)
    fb.setupPost()
    fb.save(out)


if __name__ == "__main__":
    {"alias": alias, "cff": cff, "noxheight": noxheight}[sys.argv[1]](sys.argv[2])
