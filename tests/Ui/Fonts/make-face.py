#!/usr/bin/env python3
"""Writes static test faces with fontTools:

    make-face.py alias OUT.ttf     DejaVu Sans with U+E000 also mapped to the glyph of "f"
    make-face.py cff OUT.otf       a small CFF ("OTTO") face of a few boxes, for fuzz seeds
    make-face.py cff-latin OUT.otf DejaVu Sans outlines of a few letters as CFF curves, for fuzz seeds
    make-face.py cff-draws-first OUT.otf  the boxes face with "A" drawing lines before any move
    make-face.py noxheight OUT.ttf DejaVu Sans without "x" in its cmap (OS/2 version 1)
"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.misc.psCharStrings import T2CharString
from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.transformPen import TransformPen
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


def cff(out, first_move=True):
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
    if not first_move:
        strings["A"] = T2CharString(program=[50, 0, "rlineto", 500, 0, "rlineto", 0, 700, "rlineto", "endchar"])
    fb.setupCFF("Boxes", {"FullName": "Boxes"}, strings, {})
    fb.setupHorizontalMetrics({n: (600, 50) for n in order})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Boxes", "styleName": "Regular"})
    fb.setupOS2(sxHeight=500)
    fb.setupPost()
    fb.save(out)


def cff_latin(out):
    # Curves, composites (drawn flat) and a wide advance: what boxes never reach.
    source = TTFont(DEJAVU)
    glyphs = source.getGlyphSet()
    best = source.getBestCmap()
    chars = "Aaegos&fi\u00e9W"
    order = [".notdef"] + [best[ord(c)] for c in chars]
    scale = 1000 / source["head"].unitsPerEm
    strings, metrics = {}, {}
    for name in order:
        advance = round(glyphs[name].width * scale)
        pen = T2CharStringPen(advance, None)
        flat = DecomposingRecordingPen(glyphs)
        glyphs[name].draw(flat)
        flat.replay(TransformPen(pen, (scale, 0, 0, scale, 0, 0)))
        strings[name] = pen.getCharString()
        metrics[name] = (advance, 0)
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({ord(c): best[ord(c)] for c in chars})
    fb.setupCFF("SeedLatin", {"FullName": "Seed Latin"}, strings, {})
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=928, descent=-236)
    fb.setupNameTable({"familyName": "Seed Latin", "styleName": "Regular"})
    fb.setupOS2(sxHeight=547, sCapHeight=729)
    fb.setupPost()
    fb.save(out)


if __name__ == "__main__":
    {"alias": alias, "cff": cff, "cff-draws-first": lambda out: cff(out, False), "cff-latin": cff_latin,
     "noxheight": noxheight}[sys.argv[1]](sys.argv[2])
