#!/usr/bin/env python3
"""An independent model of the per-frame paint contexts of UI elements.

Reads trees of elements, canvases and paint transform entries (the format written by
PaintContextModelTest.cpp) and writes, per tree, every element's clip rectangle, draw
context and children's context, then the context table. Arithmetic is done in double
precision and rounded to single precision where the engine stores a 32-bit float.

usage: paint-context-model.py INPUT OUTPUT
"""
import struct
import sys

MAX_CONTEXTS = 256


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


K = f32(1.0 / 21845.0)
IDENTITY = (1.0, 0.0, 0.0, 1.0, 0.0, 0.0)


def decode(q, size):
    return f32(f32(f32(q - 21845) * K) * size)


def invert(t):
    a, b, c, d, tx, ty = t
    det = a * d - c * b
    if not abs(det) > 1e-20:
        return None
    return tuple(f32(v) for v in (d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det,
                                  (b * tx - a * ty) / det))


def apply(t, x, y):
    a, b, c, d, tx, ty = t
    return a * x + c * y + tx, b * x + d * y + ty


def then(first, second):
    """second applied after first."""
    a, b, c, d, tx, ty = first
    A, B, C, D, TX, TY = second
    return tuple(f32(v) for v in (A * a + C * b, B * a + D * b, A * c + C * d, B * c + D * d,
                                  A * tx + C * ty + TX, B * tx + D * ty + TY))


def rect_to_canvas(t, x, y, w, h, cw, ch):
    pts = [apply(t, px, py) for px, py in ((x, y), (x + w, y), (x, y + h), (x + w, y + h))]
    xs = [p[0] for p in pts]
    ys = [p[1] for p in pts]
    return (min(xs) / cw, min(ys) / ch, max(xs) / cw, max(ys) / ch)


def intersect(a, b):
    return (max(a[0], b[0]), max(a[1], b[1]), min(a[2], b[2]), min(a[3], b[3]))


def clip_transform(t, x, y):
    inv = invert(t)
    if inv is None:
        return (0.0, 0.0, 0.0, 0.0, -1e30 - x, -1e30 - y)
    return inv[:4] + (inv[4] - x, inv[5] - y)


def new_context():
    return {"transform": IDENTITY, "inverse": IDENTITY, "kind": 0, "clip": IDENTITY, "size": (0.0, 0.0),
            "mask": (0.0, 0.0, 0.0, 0.0), "maskid": 0, "entity": 0, "canvas": (0.0, 0.0)}


def build(canvases, elements, records):
    n = len(elements)
    order = sorted(range(n), key=lambda i: (elements[i]["depth"], i))
    by_entity = {e["entity"]: i for i, e in enumerate(elements)}
    done = [False] * n
    clip = [(0.0, 0.0, 1.0, 1.0)] * n
    draw = [0] * n
    child_ctx = [0] * n
    child_clip = [(0.0, 0.0, 1.0, 1.0)] * n
    table = [new_context()]

    def append(ctx):
        if len(table) >= MAX_CONTEXTS:
            return 0
        table.append(ctx)
        return len(table) - 1

    for i in order:
        e = elements[i]
        canvas = canvases.get(e["canvas"])
        if canvas is None or not canvas[0] > 0 or not canvas[1] > 0:
            clip[i] = (0.0, 0.0, 1.0, 1.0)
            done[i] = True
            continue
        cw, ch = canvas
        p = by_entity.get(e["parent"])
        if p is not None and done[p]:
            h, inherited = child_ctx[p], child_clip[p]
        else:
            h, inherited = 0, (0.0, 0.0, 1.0, 1.0)
        P = table[h]["transform"]
        x, y = decode(e["rx"], cw), decode(e["ry"], ch)
        w, bh = decode(e["rw"], cw), decode(e["rh"], ch)
        r = records.get(e["entity"])
        transformed = r is not None and ((r["m"] != (1.0, 0.0, 0.0, 1.0)) or any(v != 0 for v in r["t"]))
        clipped = r is not None and (r["flags"] & 0x10) != 0
        T = P
        if transformed:
            ox = x + r["o"][0] + r["o"][1] / 100 * w
            oy = y + r["o"][2] + r["o"][3] / 100 * bh
            xe, xf, xew, xfw, xeh, xfh = r["t"]
            tx = xe + xew / 100 * w + xeh / 100 * bh
            ty = xf + xfw / 100 * w + xfh / 100 * bh
            a, b, c, d = r["m"]
            L = (a, b, c, d, ox + tx - (a * ox + c * oy), oy + ty - (b * ox + d * oy))
            T = then(L, P)
        own = inherited
        context = h
        if transformed or clipped:
            ctx = dict(table[h])
            ctx["transform"] = T
            ctx["inverse"] = invert(T) or IDENTITY
            ctx["canvas"] = (cw, ch)
            if clipped:
                mx, my, mw, mh = r["mask"]
                rw, rh = r["ref"]
                if rw > 0 and rh > 0:
                    sx, sy = w / rw, bh / rh
                    mx, mw, my, mh = mx * sx, mw * sx, my * sy, mh * sy
                ctx.update(kind=2, clip=clip_transform(T, x, y), size=(w, bh), mask=(mx, my, mw, mh),
                           maskid=r["maskid"], entity=e["entity"])
                bx, by, bw, bbh = r["box"]
                own = intersect(inherited, rect_to_canvas(T, x + bx, y + by, bw, bbh, cw, ch))
            context = append(ctx)
        clip[i] = own
        draw[i] = context
        done[i] = True
        clips_children = (e["scroll"] & 3) != 0 or (e["flags"] & 0x20) != 0
        if clips_children:
            child_clip[i] = intersect(own, rect_to_canvas(T, x, y, w, bh, cw, ch))
            if T[1] != 0 or T[2] != 0:
                ctx = dict(table[context])
                ctx.update(kind=1, canvas=(cw, ch), clip=clip_transform(T, x, y), size=(w, bh), maskid=0,
                           entity=e["entity"])
                child_ctx[i] = append(ctx)
            else:
                child_ctx[i] = context
        else:
            child_clip[i] = own
            child_ctx[i] = context
    return clip, draw, child_ctx, table


def read_trees(path):
    words = open(path).read().split()
    at = 0

    def take(k):
        nonlocal at
        out = words[at:at + k]
        at += k
        return out

    trees = []
    while at < len(words):
        tag, nc, ne, nr = take(4)
        assert tag == "tree"
        canvases, elements, records = {}, [], {}
        for _ in range(int(nc)):
            _, entity, w, h = take(4)
            canvases[int(entity)] = (float(w), float(h))
        for _ in range(int(ne)):
            v = take(11)
            elements.append({"entity": int(v[1]), "parent": int(v[2]), "canvas": int(v[3]), "rx": int(v[4]),
                             "ry": int(v[5]), "rw": int(v[6]), "rh": int(v[7]), "depth": int(v[8]),
                             "flags": int(v[9]), "scroll": int(v[10])})
        for _ in range(int(nr)):
            v = take(28)
            f = [float(s) for s in v[3:]]
            records[int(v[1])] = {"flags": int(v[2]), "m": tuple(f[0:4]), "t": tuple(f[4:10]),
                                  "o": tuple(f[10:14]), "maskid": int(f[14]), "mask": tuple(f[15:19]),
                                  "ref": tuple(f[19:21]), "box": tuple(f[21:25])}
        trees.append((canvases, elements, records))
    return trees


def main():
    trees = read_trees(sys.argv[1])
    with open(sys.argv[2], "w") as out:
        for canvases, elements, records in trees:
            clip, draw, child, table = build(canvases, elements, records)
            out.write("tree %d %d\n" % (len(elements), len(table)))
            for i in range(len(elements)):
                out.write("el %s %d %d\n" % (" ".join("%.9g" % v for v in clip[i]), draw[i], child[i]))
            for c in table:
                values = (list(c["transform"]) + list(c["inverse"]) + list(c["clip"]) + list(c["size"]) +
                          list(c["mask"]) + list(c["canvas"]))
                out.write("ctx %d %d %d %s\n" % (c["kind"], c["maskid"], c["entity"],
                                                 " ".join("%.9g" % v for v in values)))


if __name__ == "__main__":
    main()
