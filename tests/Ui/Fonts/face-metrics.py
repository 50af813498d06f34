#!/usr/bin/env python3
"""Dumps, with fontTools, the face fields FaceMetrics reads, for each face file given:

    face-metrics.py OUT.txt FACE...

One line per face: the path, then "name=value" for units_per_em, head_checksum_adjustment,
the hhea, typographic and win metrics, x_height (OS/2 version 2 on), weight_class (400
without OS/2), has_os2, use_typo_metrics, italic (macStyle bit 1 or fsSelection bit 0), the
first eight gasp ranges, gasp_version, cff_outlines and unhinted."""
import sys

from fontTools.ttLib import TTFont


def fields(path):
    font = TTFont(path, fontNumber=0, lazy=True)
    head, hhea = font["head"], font["hhea"]
    f = {
        "units_per_em": head.unitsPerEm,
        "head_checksum_adjustment": head.checkSumAdjustment,
        "hhea_ascender": hhea.ascent,
        "hhea_descender": hhea.descent,
        "hhea_line_gap": hhea.lineGap,
    }
    os2 = font["OS/2"] if "OS/2" in font and font.reader.tables["OS/2"].length >= 78 else None
    f["has_os2"] = int(os2 is not None)
    f["weight_class"] = os2.usWeightClass if os2 else 400
    f["typo_ascender"] = os2.sTypoAscender if os2 else 0
    f["typo_descender"] = os2.sTypoDescender if os2 else 0
    f["typo_line_gap"] = os2.sTypoLineGap if os2 else 0
    f["win_ascent"] = os2.usWinAscent if os2 else 0
    f["win_descent"] = os2.usWinDescent if os2 else 0
    f["x_height"] = os2.sxHeight if os2 and os2.version >= 2 else 0
    f["use_typo_metrics"] = int(bool(os2 and os2.fsSelection & 0x80))
    f["italic"] = int(bool(head.macStyle & 2 or (os2 and os2.fsSelection & 1)))
    ranges = sorted(font["gasp"].gaspRange.items()) if "gasp" in font else []
    f["gasp_version"] = font["gasp"].version if "gasp" in font else 0
    f["gasp_range_count"] = min(len(ranges), 8)
    f["gasp"] = ",".join("%d:%d" % r for r in ranges[:8])
    f["cff_outlines"] = int(font.sfntVersion == "OTTO")
    maxp = font["maxp"]
    f["unhinted"] = int(maxp.tableVersion < 0x10000 or maxp.maxSizeOfInstructions == 0)
    return f


def main():
    with open(sys.argv[1], "w") as out:
        for path in sys.argv[2:]:
            out.write(path + " " + " ".join("%s=%s" % kv for kv in sorted(fields(path).items())) + "\n")


if __name__ == "__main__":
    main()
