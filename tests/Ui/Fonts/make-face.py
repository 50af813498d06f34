#!/usr/bin/env python3
"""Writes static test faces with fontTools:

    make-face.py alias OUT.ttf     DejaVu Sans with U+E000 also mapped to the glyph of "f"
    make-face.py cff OUT.otf       a small CFF ("OTTO") face of a few boxes, for fuzz seeds
    make-face.py cff-latin OUT.otf DejaVu Sans outlines of a few letters as CFF curves, for fuzz seeds
    make-face.py cff-draws-first OUT.otf  the boxes face with "A" drawing lines before any move
    make-face.py noxheight OUT.ttf DejaVu Sans without "x" in its cmap (OS/2 version 1)
    make-face.py cff-raw HEX... [s:HEX]... [g:HEX]... [bad-offsets] OUT.otf
                                   the boxes face with "A"'s charstring given as bytes, with local
                                   (s:) and global (g:) subroutines; bad-offsets swaps two
                                   charstring offsets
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


def cff(out, first_move=True, raw=None):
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
    if raw is not None:
        program = "".join(a for a in raw if a[:2] not in ("s:", "g:") and a != "bad-offsets")
        strings["A"] = T2CharString(bytecode=bytes.fromhex(program))
    fb.setupCFF("Boxes", {"FullName": "Boxes"}, strings, {})
    if raw is not None:
        from fontTools.cffLib import GlobalSubrsIndex, SubrsIndex
        cff = fb.font["CFF "].cff
        private = cff.topDictIndex[0].Private
        local = [a[2:] for a in raw if a.startswith("s:")]
        if local:
            private.Subrs = SubrsIndex()
            for h in local:
                private.Subrs.append(T2CharString(bytecode=bytes.fromhex(h), private=private))
        for h in (a[2:] for a in raw if a.startswith("g:")):
            cff.GlobalSubrs.append(T2CharString(bytecode=bytes.fromhex(h), private=private))
        fb.font.recalcBBoxes = False  # fontTools would run the hostile charstrings itself
    fb.setupHorizontalMetrics({n: (600, 50) for n in order})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Boxes", "styleName": "Regular"})
    fb.setupOS2(sxHeight=500)
    fb.setupPost()
    fb.save(out)
    if raw is not None and "bad-offsets" in raw:
        swap_charstring_offsets(out)


def swap_charstring_offsets(out):
    # Glyphs 1 and 2 trade their start offsets, so glyph 1 ends before it starts.
    font = TTFont(out)
    at = font["CFF "].cff.topDictIndex[0].rawDict["CharStrings"]
    data = bytearray(open(out, "rb").read())
    table = next(off for tag, off in (
        (bytes(data[12 + 16 * i:16 + 16 * i]), int.from_bytes(data[20 + 16 * i:24 + 16 * i], "big"))
        for i in range(int.from_bytes(data[4:6], "big"))) if tag == b"CFF ")
    size = data[table + at + 2]
    o1 = table + at + 3 + size
    o2 = o1 + size
    data[o1:o1 + size], data[o2:o2 + size] = data[o2:o2 + size], data[o1:o1 + size]
    open(out, "wb").write(bytes(data))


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
    if sys.argv[1] == "cff-raw":
        cff(sys.argv[-1], raw=sys.argv[2:-1])
    else:
        {"alias": alias, "cff": cff, "cff-draws-first": lambda out: cff(out, False), "cff-latin": cff_latin,
         "noxheight": noxheight}[sys.argv[1]](sys.argv[2])
