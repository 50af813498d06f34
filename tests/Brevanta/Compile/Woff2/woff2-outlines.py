#!/usr/bin/env python3
"""Compares the glyphs of decoded fonts with fontTools: for each pair OURS REF (a font or a
collection), every glyph's contour ends, coordinates, on-curve flags, instructions and
components, and every glyph's advance and left side bearing. Prints "same N fonts" when
all agree, else the first difference and exits 1.

    woff2-outlines.py OURS REF [OURS REF ...]"""
import sys

from fontTools.ttLib import TTFont, TTCollection


def fonts(path):
    with open(path, "rb") as f:
        if f.read(4) == b"ttcf":
            return TTCollection(path).fonts
    return [TTFont(path)]


def glyph_facts(font, name):
    g = font["glyf"][name]
    if g.isComposite():
        comps = [(c.glyphName, getattr(c, "x", None), getattr(c, "y", None), c.flags) for c in g.components]
        prog = g.program.getBytecode() if hasattr(g, "program") else b""
        return ("composite", comps, prog)
    if g.numberOfContours == 0:
        return ("empty",)
    coords, ends, flags = g.getCoordinates(font["glyf"])
    return ("simple", list(ends), list(coords), [f & 1 for f in flags], g.program.getBytecode())


def main():
    args = sys.argv[1:]
    count = 0
    for ours_path, ref_path in zip(args[0::2], args[1::2]):
        for a, b in zip(fonts(ours_path), fonts(ref_path), strict=True):
            order = a.getGlyphOrder()
            if order != b.getGlyphOrder():
                print(f"{ours_path}: glyph order differs")
                return 1
            for name in order:
                if glyph_facts(a, name) != glyph_facts(b, name):
                    print(f"{ours_path}: glyph {name} differs")
                    return 1
                if a["hmtx"][name] != b["hmtx"][name]:
                    print(f"{ours_path}: metrics of {name} differ")
                    return 1
            count += 1
    print(f"same {count} fonts")
    return 0


if __name__ == "__main__":
    sys.exit(main())
