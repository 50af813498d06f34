# Renders the generated vector documents of the Cairo comparison with pycairo, the
# independent reference: each document to raw premultiplied ARGB32 (the surface's own
# bytes), and a byte image that marks the pixels where any fill, stroke or clip shape is
# only partly covered (its edges). Run by the system's Python 3: render.py CASES OUTDIR.
import sys
import cairo

W = H = 256


def build(cr, path):
    cr.new_path()
    for sub in path["subs"]:
        pts = sub["points"]
        cr.move_to(*pts[0])
        cur = pts[0]
        i = 1
        for verb in sub["verbs"]:
            if verb == 1:  # quadratic raised exactly to a cubic
                c, e = pts[i], pts[i + 1]
                c1 = (cur[0] + 2.0 / 3.0 * (c[0] - cur[0]), cur[1] + 2.0 / 3.0 * (c[1] - cur[1]))
                c2 = (e[0] + 2.0 / 3.0 * (c[0] - e[0]), e[1] + 2.0 / 3.0 * (c[1] - e[1]))
                cr.curve_to(c1[0], c1[1], c2[0], c2[1], e[0], e[1])
                cur = e
                i += 2
            elif verb == 2:
                a, b, e = pts[i], pts[i + 1], pts[i + 2]
                cr.curve_to(a[0], a[1], b[0], b[1], e[0], e[1])
                cur = e
                i += 3
            else:
                cr.line_to(*pts[i])
                cur = pts[i]
                i += 1
        if sub["closed"]:
            cr.close_path()


def rgba(v):
    return ((v & 255) / 255.0, ((v >> 8) & 255) / 255.0, ((v >> 16) & 255) / 255.0, (v >> 24) / 255.0)


def source(cr, doc, path, kind, value):
    if kind == 1:
        cr.set_source_rgba(*rgba(value))
        return
    g = doc["grads"][value]
    q = g["geometry"]
    if g["type"] == 1:
        pat = cairo.RadialGradient(q[3], q[4], q[5], q[0], q[1], q[2])
    else:
        pat = cairo.LinearGradient(q[0], q[1], q[2], q[3])
    for off, col in g["stops"]:
        pat.add_color_stop_rgba(off, *rgba(col))
    pat.set_extend([cairo.EXTEND_PAD, cairo.EXTEND_REFLECT, cairo.EXTEND_REPEAT][g["spread"]])
    t = g["transform"]
    m = cairo.Matrix(t[0], t[1], t[2], t[3], t[4], t[5])
    m.invert()
    if g["units"] == 0:
        x0, y0, x1, y1 = path["box"]
        n = cairo.Matrix(1.0 / (x1 - x0), 0, 0, 1.0 / (y1 - y0), -x0 / (x1 - x0), -y0 / (y1 - y0))
        m = n.multiply(m)  # user -> box fractions -> gradient space
    pat.set_matrix(m)
    cr.set_source(pat)


def stroke_setup(cr, path):
    cr.set_line_width(path["width"])
    cr.set_line_cap([cairo.LINE_CAP_BUTT, cairo.LINE_CAP_ROUND, cairo.LINE_CAP_SQUARE][path["cap"]])
    cr.set_line_join([cairo.LINE_JOIN_MITER, cairo.LINE_JOIN_ROUND, cairo.LINE_JOIN_BEVEL][path["join"]])
    cr.set_miter_limit(path["miter"])
    cr.set_dash(path["dash"], path["dash_offset"])


PARTIAL = bytes(0 if v in (0, 255) else 1 for v in range(256))


def partial_bits(surface):
    surface.flush()
    return int.from_bytes(bytes(surface.get_data()).translate(PARTIAL), "little")


def clip_mask(doc, ref):
    mask = cairo.ImageSurface(cairo.FORMAT_A8, W, H)
    cr = cairo.Context(mask)
    for p in doc["paths"]:
        if p["kind"] == 1 and p["clip"] == ref:
            build(cr, p)
            cr.set_fill_rule(cairo.FILL_RULE_EVEN_ODD if p["rule"] == 1 else cairo.FILL_RULE_WINDING)
            cr.set_source_rgba(1, 1, 1, 1)
            cr.fill()  # OVER: the union of the members
    return mask


def render(doc, out):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, W, H)
    cr = cairo.Context(surface)
    edges = 0
    for path in doc["paths"]:
        if path["kind"] != 0:
            continue
        fill = path["fill_kind"] != 0
        stroke = path["stroke_kind"] != 0 and path["width"] > 0
        layer = cairo.ImageSurface(cairo.FORMAT_ARGB32, W, H)
        lc = cairo.Context(layer)
        build(lc, path)
        if fill:
            lc.set_fill_rule(cairo.FILL_RULE_EVEN_ODD if path["rule"] == 1 else cairo.FILL_RULE_WINDING)
            source(lc, doc, path, path["fill_kind"], path["fill"])
            lc.fill_preserve()
        if stroke:
            stroke_setup(lc, path)
            source(lc, doc, path, path["stroke_kind"], path["stroke"])
            lc.stroke()
        # Edges of the path's own shapes, from coverage-only masks.
        for which in ("fill", "stroke"):
            if (which == "fill" and not fill) or (which == "stroke" and not stroke):
                continue
            m = cairo.ImageSurface(cairo.FORMAT_A8, W, H)
            mc = cairo.Context(m)
            build(mc, path)
            mc.set_source_rgba(1, 1, 1, 1)
            if which == "fill":
                mc.set_fill_rule(cairo.FILL_RULE_EVEN_ODD if path["rule"] == 1 else cairo.FILL_RULE_WINDING)
                mc.fill()
            else:
                stroke_setup(mc, path)
                mc.stroke()
            edges |= partial_bits(m)
        alpha = path["opacity"] / 255.0
        ref = path["clip"]
        if ref != 0 and ref <= doc["clip_count"]:
            mask = clip_mask(doc, ref)
            edges |= partial_bits(mask)
            if alpha < 1:
                faded = cairo.ImageSurface(cairo.FORMAT_A8, W, H)
                fc = cairo.Context(faded)
                fc.set_source_surface(mask)
                fc.paint_with_alpha(alpha)
                mask = faded
            cr.set_source_surface(layer)
            cr.mask_surface(mask)
        else:
            cr.set_source_surface(layer)
            cr.paint_with_alpha(alpha)
    surface.flush()
    with open(out + ".argb", "wb") as f:
        f.write(bytes(surface.get_data()))
    with open(out + ".edges", "wb") as f:
        f.write(edges.to_bytes(W * H, "little"))


def main():
    scope = {}
    with open(sys.argv[1]) as f:
        exec(f.read(), scope)
    for i, doc in enumerate(scope["DOCS"]):
        render(doc, "%s/%d" % (sys.argv[2], i))


main()
