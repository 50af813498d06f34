# Clip shapes drawn by Cairo for the clip-shape tests: each line of the case file is one
# shape in pixels, filled onto an A8 surface of the given size and written raw.
# cairo_clips.py CASES OUTDIR; a case line: "inset x y w h rx0 ry0 rx1 ry1 rx2 ry2 rx3 ry3",
# "ellipse cx cy rx ry" or "polygon[-evenodd] x0 y0 x1 y1 ...", after "W H".
import math
import sys
import cairo


def corner(cr, cx, cy, rx, ry, a0, a1):
    if rx <= 0 or ry <= 0:  # a square corner: the arc's two ends
        cr.line_to(cx + rx * math.cos(a0), cy + ry * math.sin(a0))
        cr.line_to(cx + rx * math.cos(a1), cy + ry * math.sin(a1))
        return
    cr.save()
    cr.translate(cx, cy)
    cr.scale(rx, ry)
    cr.arc(0, 0, 1, a0, a1)
    cr.restore()


for n, line in enumerate(open(sys.argv[1])):
    t = line.split()
    w, h, kind, v = int(t[0]), int(t[1]), t[2], [float(x) for x in t[3:]]
    s = cairo.ImageSurface(cairo.FORMAT_A8, w, h)
    cr = cairo.Context(s)
    if kind == "inset":
        x, y, W, H = v[0:4]
        r = v[4:12]
        corner(cr, x + r[0], y + r[1], r[0], r[1], math.pi, 1.5 * math.pi)
        corner(cr, x + W - r[2], y + r[3], r[2], r[3], 1.5 * math.pi, 2 * math.pi)
        corner(cr, x + W - r[4], y + H - r[5], r[4], r[5], 0, 0.5 * math.pi)
        corner(cr, x + r[6], y + H - r[7], r[6], r[7], 0.5 * math.pi, math.pi)
        cr.close_path()
    elif kind == "ellipse":
        corner(cr, v[0], v[1], v[2], v[3], 0, 2 * math.pi)
        cr.close_path()
    else:
        cr.move_to(v[0], v[1])
        for k in range(2, len(v), 2):
            cr.line_to(v[k], v[k + 1])
        cr.close_path()
    if kind == "polygon-evenodd":
        cr.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
    cr.set_source_rgba(1, 1, 1, 1)
    cr.fill()
    s.flush()
    data = bytes(s.get_data())
    stride = s.get_stride()
    with open("%s/%d.a8" % (sys.argv[2], n), "wb") as f:
        for row in range(h):
            f.write(data[row * stride:row * stride + w])
