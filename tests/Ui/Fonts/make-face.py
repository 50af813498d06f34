#!/usr/bin/env python3
"""Writes static test faces with fontTools:

    make-face.py alias OUT.ttf     DejaVu Sans with U+E000 also mapped to the glyph of "f"
    make-face.py cff OUT.otf       a small CFF ("OTTO") face of a few boxes, for fuzz seeds
    make-face.py cff-latin OUT.otf DejaVu Sans outlines of a few letters as CFF curves, for fuzz seeds
    make-face.py cff-draws-first OUT.otf  the boxes face with "A" drawing lines before any move
    make-face.py noxheight OUT.ttf DejaVu Sans without "x" in its cmap (OS/2 version 1)
    make-face.py field-edges OUT.ttf  TrueType outlines the distance field search finds hard: curves
                                   bulging past both ends, control points on an end or on the
                                   chord, repeated points, overlapping and nested contours
    make-face.py cff-raw HEX... [s:HEX]... [g:HEX]... [bad-offsets] OUT.otf
                                   the boxes face with "A"'s charstring given as bytes (HEX*N: N
                                   times), with local (s:) and global (g:) subroutines; bad-offsets swaps two
                                   charstring offsets; type-1 marks the charstrings as Type 1
    make-face.py cff-raw-list LIST OUT  one cff-raw face for each line of LIST (its words the
                                   arguments above), written to OUT.0.otf, OUT.1.otf, ...: one
                                   start of Python and fontTools for many faces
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


def finish(fb, out, metrics, family, ascent, descent, **os2):
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=ascent, descent=descent)
    fb.setupNameTable({"familyName": family, "styleName": "Regular"})
    fb.setupOS2(**os2)
    fb.setupPost()
    fb.save(out)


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
        words = [a for a in raw if a[:2] not in ("s:", "g:") and a not in ("bad-offsets", "type-1")]
        program = "".join(a.split("*")[0] * int(a.split("*")[1]) if "*" in a else a for a in words)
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
        if "type-1" in raw:
            cff.topDictIndex[0].CharstringType = 1
        fb.font.recalcBBoxes = False  # fontTools would run the hostile charstrings itself
    finish(fb, out, {n: (600, 50) for n in order}, "Boxes", 800, -200, sxHeight=500)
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
    finish(fb, out, metrics, "Seed Latin", 928, -236, sxHeight=547, sCapHeight=729)


def field_edges(out):
    from fontTools.pens.ttGlyphPen import TTGlyphPen
    shapes = {
        # A ray through a bump crosses the same curve twice.
        "A": [[("m", (100, 0)), ("q", (300, 1400), (500, 0)), ("l", (420, 0)), ("q", (300, 900), (180, 0))]],
        # Control points on an end and on the chord; a point repeated; a hairline.
        "B": [[("m", (80, 0)), ("q", (80, 0), (80, 700)), ("l", (80, 700)), ("q", (300, 700), (520, 700)),
               ("q", (600, 350), (520, 0)), ("l", (300, 0)), ("l", (300, 1)), ("l", (299, 0))]],
        # Two overlapping squares wound the same way, and a hole wound the other way.
        "C": [[("m", (50, 50)), ("l", (50, 450)), ("l", (450, 450)), ("l", (450, 50))],
              [("m", (250, 250)), ("l", (250, 650)), ("l", (650, 650)), ("l", (650, 250))],
              [("m", (120, 120)), ("l", (380, 120)), ("l", (380, 380)), ("l", (120, 380))]],
        # Round shapes of many short curves: a ring and a tilted drop.
        "D": [[("m", (300, 0)), ("q", (560, 0), (560, 350)), ("q", (560, 700), (300, 700)),
               ("q", (40, 700), (40, 350)), ("q", (40, 0), (300, 0))],
              [("m", (300, 120)), ("q", (160, 120), (160, 350)), ("q", (160, 580), (300, 580)),
               ("q", (440, 580), (440, 350)), ("q", (440, 120), (300, 120))]],
        "E": [[("m", (100, 100)), ("q", (700, -50), (600, 500)), ("q", (550, 800), (250, 600)),
               ("q", (-100, 400), (100, 100))]],
    }
    order = [".notdef"] + sorted(shapes)
    glyphs = {".notdef": TTGlyphPen(None).glyph()}
    for name, contours in shapes.items():
        pen = TTGlyphPen(None)
        for contour in contours:
            for op in contour:
                if op[0] == "m":
                    pen.moveTo(op[1])
                elif op[0] == "l":
                    pen.lineTo(op[1])
                else:
                    pen.qCurveTo(*op[1:])
            pen.closePath()
        glyphs[name] = pen.glyph()
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({ord(n): n for n in shapes})
    fb.setupGlyf(glyphs)
    finish(fb, out, {n: (700, 0) for n in order}, "Field Edges", 900, -200, sxHeight=500)


if __name__ == "__main__":
    if sys.argv[1] == "cff-raw":
        cff(sys.argv[-1], raw=sys.argv[2:-1])
    elif sys.argv[1] == "cff-raw-list":
        with open(sys.argv[2]) as rows:
            for i, line in enumerate(rows.read().splitlines()):
                cff("%s.%d.otf" % (sys.argv[3], i), raw=line.split())
    else:
        {"alias": alias, "cff": cff, "cff-draws-first": lambda out: cff(out, False), "cff-latin": cff_latin,
         "noxheight": noxheight, "field-edges": field_edges}[sys.argv[1]](sys.argv[2])
