#!/usr/bin/env python3
"""Writes TrueType variable test fonts with fontTools and dumps instances for comparison.

    make-variable.py build OUT.ttf [--glyphs N] [--no-avar] [--no-hvar] [--no-gvar]
                     [--hvar-direct] [--axis TAG] [--lean]
        A variable font from DejaVu Sans: masters at design weights 100, 400 (default),
        650 and 900 built from distorted copies of its outlines (so gvar carries shared
        and private point lists, inferred deltas and intermediate regions), an avar map
        (user 300 -> 250, 700 -> 650), HVAR, and named instances 300, 400 and 700. --glyphs
        keeps the first N glyphs (and their components) instead of a small Latin set;
        --hvar-direct rebuilds HVAR without its advance-width index map; --axis names another
        axis than wght (range 75-100-125); --lean drops layout and hinting tables (fuzz seeds).
    make-variable.py tuples OUT.ttf
        A two-glyph font with wght and wdth axes and a hand-written gvar: glyph 1 has a
        square of which one point is listed with delta (10, 0) at wght 1, and a tuple
        peaking on wght and wdth together.
    make-variable.py dump OUT.txt FONT [WEIGHT]
        One line per glyph of FONT, or of fontTools' instancer's result at wght = WEIGHT
        (clamped to the axis) with every other axis at its default:
        "S advance lsb x y on ..." for simple glyphs, "C advance lsb glyph x y ..." for
        composites (their x/y offsets), "E advance lsb" for empty ones.
    make-variable.py dumps OUT.txt FONT WEIGHT|- [OUT.txt FONT WEIGHT|- ...]
        The same for each triple in one run ("-" for no weight): fontTools' import costs
        more than a dump.
    make-variable.py hvar OUT.txt FONT WEIGHT
        Each glyph's source advance plus its HVAR delta at wght = WEIGHT (avar applied,
        F2Dot14 coordinates), rounded, computed by fontTools' item variation store reader.
"""
import copy
import io
import sys

from fontTools import subset
from fontTools.designspaceLib import AxisDescriptor, DesignSpaceDocument, SourceDescriptor
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables import otTables
from fontTools.ttLib.tables._f_v_a_r import NamedInstance
from fontTools.ttLib.tables.TupleVariation import TupleVariation
from fontTools.varLib import instancer
import fontTools.varLib as varLib
from fontTools.misc.roundTools import otRound

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
TEXT = " AVWafilnoxyz\u00c0\u00c5\u00e9\u00f1\u0151\u1e9e\ufb01\ufb02"


def source_font(glyphs):
    font = TTFont(DEJAVU)
    opts = subset.Options()
    opts.notdef_outline = True
    opts.name_IDs = ["*"]
    opts.layout_features = ["kern", "liga"]
    opts.drop_tables += ["FFTM"]
    s = subset.Subsetter(opts)
    if glyphs:
        s.populate(gids=list(range(glyphs)))
    else:
        s.populate(text=TEXT)
    s.subset(font)
    os2 = font["OS/2"]
    if os2.version < 2:  # varLib's MVAR reads the version 2 fields
        os2.version = 4
        os2.sxHeight, os2.sCapHeight = 1120, 1493
        os2.usDefaultChar, os2.usBreakChar, os2.usMaxContext = 0, 32, 2
    buf = io.BytesIO()
    font.save(buf)
    buf.seek(0)
    return TTFont(buf)


def master(base, k):
    """A copy of `base` whose outlines, component offsets and advances move with k."""
    font = copy.deepcopy(base)
    glyf, hmtx = font["glyf"], font["hmtx"]
    for index, name in enumerate(font.getGlyphOrder()):
        g = glyf[name]
        # Odd glyphs move smoothly, so varLib leaves most of their points to inference;
        # even glyphs get a ripple that lists every point.
        ripple = 0 if index % 2 else 1
        if g.isComposite():
            for c in g.components:
                if c.flags & 0x0200:  # USE_MY_METRICS: the base keeps its place, as real faces do
                    continue
                c.x += round(k * 20)
                c.y += round(k * 10)
        elif g.numberOfContours > 0:
            coords = g.coordinates
            for i in range(len(coords)):
                x, y = coords[i]
                coords[i] = (round(x + k * (0.12 * x + ripple * 3 * (y % 11))),
                             round(y + k * (0.05 * y + ripple * ((x * 7) % 13))))
    for name in font.getGlyphOrder():
        g = glyf[name]
        g.recalcBounds(glyf)
        adv, _ = hmtx[name]
        hmtx[name] = (max(0, round(adv * (1 + 0.1 * k))), getattr(g, "xMin", 0))
    return font


def build(out, args):
    glyphs = int(args[args.index("--glyphs") + 1]) if "--glyphs" in args else 0
    tag = args[args.index("--axis") + 1] if "--axis" in args else "wght"
    base = source_font(glyphs)
    doc = DesignSpaceDocument()
    axis = AxisDescriptor()
    axis.tag = tag
    axis.name = "weight" if tag == "wght" else tag
    if tag == "wght":
        axis.minimum, axis.default, axis.maximum = 100, 400, 900
        if "--no-avar" not in args:
            axis.map = [(100, 100), (300, 250), (400, 400), (700, 650), (900, 900)]
        locations = [(100, -0.6), (400, 0), (650, 0.5), (900, 1.0)]
    else:
        axis.minimum, axis.default, axis.maximum = 75, 100, 125
        locations = [(75, -0.5), (100, 0), (125, 0.5)]
    doc.addAxis(axis)
    for design, k in locations:
        src = SourceDescriptor()
        src.font = master(base, k)
        src.location = {axis.name: design}
        src.name = "m%d" % design
        doc.addSource(src)
    built = varLib.build(doc)
    vf = built[0] if isinstance(built, tuple) else built
    if tag == "wght":
        fvar = vf["fvar"]
        fvar.instances = []
        for w, label in ((300, "Light"), (400, "Regular"), (700, "Bold")):
            inst = NamedInstance()
            inst.subfamilyNameID = vf["name"].addMultilingualName({"en": label}, mac=False)
            inst.coordinates = {"wght": w}
            fvar.instances.append(inst)
    if "--hvar-direct" in args and vf["HVAR"].table.AdvWidthMap is not None:
        # One row per glyph in glyph order over every region, in place of varLib's index map.
        hvar = vf["HVAR"].table
        store = hvar.VarStore
        regions = len(store.VarRegionList.Region)
        rows = []
        for name in vf.getGlyphOrder():
            idx = hvar.AdvWidthMap.mapping[name]
            data = store.VarData[idx >> 16]
            row = [0] * regions
            for col, region in enumerate(data.VarRegionIndex):
                row[region] = data.Item[idx & 0xFFFF][col]
            rows.append(row)
        data = otTables.VarData()
        data.VarRegionIndex = list(range(regions))
        data.VarRegionCount = regions
        data.Item = rows
        data.ItemCount = len(rows)
        data.calculateNumShorts()
        store.VarData = [data]
        store.VarDataCount = 1
        hvar.AdvWidthMap = None
    if "--lean" in args:  # a small fuzz seed: no layout, hinting or name strings beyond the first
        for tag in ("GPOS", "GSUB", "GDEF", "MATH", "STAT", "fpgm", "prep", "cvt ", "gasp"):
            if tag in vf:
                del vf[tag]
        vf["name"].names = [n for n in vf["name"].names if n.nameID in (1, 2) or n.nameID >= 256]
        vf["post"].formatType = 3.0
    for t in (("HVAR", "--no-hvar"), ("gvar", "--no-gvar")):
        if t[1] in args:
            del vf[t[0]]
    vf.save(out)


def tuples(out):
    fb = FontBuilder(1000, isTTF=True)
    order = [".notdef", "square"]
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0x41: "square"})
    pen = TTGlyphPen(None)
    for x, y in ((100, 0), (500, 0), (500, 400), (100, 400)):
        (pen.moveTo if x == 100 and y == 0 else pen.lineTo)((x, y))
    pen.closePath()
    for x, y in ((600, 0), (700, 0), (700, 100)):
        (pen.moveTo if x == 600 else pen.lineTo)((x, y))
    pen.closePath()
    fb.setupGlyf({".notdef": TTGlyphPen(None).glyph(), "square": pen.glyph()})
    fb.setupHorizontalMetrics({".notdef": (500, 0), "square": (800, 100)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Tuples", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    fb.setupFvar([("wght", 100, 400, 900, "Weight"), ("wdth", 50, 100, 200, "Width")], [])
    # Points 0-3: the square, 4-6 the triangle, 7-10 the phantom points.
    one = [None] * 11
    one[0] = (10, 0)
    both = [None] * 11
    both[4], both[5], both[6] = (0, 50), (0, 50), (0, 50)
    fb.setupGvar({"square": [TupleVariation({"wght": (0, 1, 1)}, one),
                             TupleVariation({"wght": (0, 1, 1), "wdth": (0, 1, 1)}, both)]})
    fb.save(out)


def dump(out, path, weight):
    font = TTFont(path)
    if weight is not None:
        limits = {}
        for a in font["fvar"].axes:
            if a.axisTag == "wght":
                limits["wght"] = min(max(float(weight), a.minValue), a.maxValue)
            else:
                limits[a.axisTag] = a.defaultValue
        font = instancer.instantiateVariableFont(font, limits)
        buf = io.BytesIO()
        font.save(buf)
        buf.seek(0)
        font = TTFont(buf)
    glyf, hmtx = font["glyf"], font["hmtx"]
    order = font.getGlyphOrder()
    lines = []
    for name in order:
        g = glyf[name]
        adv, lsb = hmtx[name]
        if g.isComposite():
            parts = ["%d %d %d" % (font.getGlyphID(c.glyphName), c.x, c.y) for c in g.components]
            lines.append("C %d %d %s" % (adv, lsb, " ".join(parts)))
        elif g.numberOfContours > 0:
            coords, ends, flags = g.getCoordinates(glyf)
            parts = ["%d %d %d" % (x, y, f & 1) for (x, y), f in zip(coords, flags)]
            lines.append("S %d %d %s" % (adv, lsb, " ".join(parts)))
        else:
            lines.append("E %d %d" % (adv, lsb))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


def hvar_advances(out, path, weight):
    """Source advance plus the HVAR delta at wght = WEIGHT, rounded, one line per glyph."""
    from fontTools.misc.fixedTools import floatToFixedToFloat
    from fontTools.varLib.models import normalizeLocation, piecewiseLinearMap
    from fontTools.varLib.varStore import VarStoreInstancer
    font = TTFont(path)
    fvar, hvar, hmtx = font["fvar"], font["HVAR"].table, font["hmtx"]
    axes = {a.axisTag: (a.minValue, a.defaultValue, a.maxValue) for a in fvar.axes}
    loc = normalizeLocation({"wght": float(weight)}, axes)
    if "avar" in font:
        loc = {k: piecewiseLinearMap(v, font["avar"].segments[k]) for k, v in loc.items()}
    loc = {k: floatToFixedToFloat(v, 14) for k, v in loc.items()}
    store = VarStoreInstancer(hvar.VarStore, fvar.axes, loc)
    lines = []
    for name in font.getGlyphOrder():
        idx = hvar.AdvWidthMap.mapping[name] if hvar.AdvWidthMap else font.getGlyphID(name)
        lines.append("%d" % otRound(hmtx[name][0] + store[idx]))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    mode = sys.argv[1]
    if mode == "build":
        build(sys.argv[2], sys.argv[3:])
    elif mode == "tuples":
        tuples(sys.argv[2])
    elif mode == "hvar":
        hvar_advances(sys.argv[2], sys.argv[3], sys.argv[4])
    elif mode == "dump":
        dump(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
    elif mode == "dumps":
        jobs = sys.argv[2:]
        if not jobs or len(jobs) % 3:
            raise SystemExit("dumps takes OUT FONT WEIGHT triples")
        for i in range(0, len(jobs), 3):
            dump(jobs[i], jobs[i + 1], None if jobs[i + 2] == "-" else jobs[i + 2])
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main()
