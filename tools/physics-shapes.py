#!/usr/bin/env python3
"""Writes the 2D physics attach shapes and Physics2DColumnTypes into engine.archetypes.yaml.

Under STRICT every shape a row passes through while the physics columns are attached one
at a time (and while a joint set is detached in reverse) must be a declared archetype.
The block between the two marker lines is regenerated from the base archetypes below;
run after changing a base archetype or the attach order:
    python3 tools/physics-shapes.py [path/to/engine.archetypes.yaml]
"""
import re
import sys

MANIFEST = "Quorvane-core/src/Ecs/engine.archetypes.yaml"
BEGIN = "  # BEGIN 2D physics attach shapes (tools/physics-shapes.py writes this block)\n"
END = "  # END 2D physics attach shapes\n"

COLLIDER = [("col_type", "UINT8"), ("col_dim", "VEC2"), ("col_off", "VEC2"), ("col_mat", "UINT32")]
BODY = [("inv_mass", "FLOAT32"), ("lin_damp", "FLOAT32"), ("ang_damp", "FLOAT32"), ("ang_vel", "FLOAT32"),
        ("grav_scale", "FLOAT32"), ("body_flags", "UINT32"), ("asleep", "UINT8")]
OVERRIDE = [("ovr_friction", "FLOAT32"), ("ovr_restitution", "FLOAT32"), ("ovr_density", "FLOAT32")]
FLAGS = [("col_flags", "UINT32")]
JOINT = [("jnt_kind", "UINT8"), ("jnt_partner", "UINT64"), ("jnt_rest", "FLOAT32"), ("jnt_stiff", "FLOAT32"),
         ("jnt_damp", "FLOAT32"), ("jnt_break", "FLOAT32")]

# Base archetype -> whether its rows take bodies (static sprites take colliders only).
BASES = [("Sprite2D", False), ("Sprite2DDynamic", True), ("Sprite2DAnimated", True), ("PointMover2D", True)]


def shapes(with_bodies):
    """(suffix, extra columns) of every shape above a base, each once."""
    out = []
    for i in range(1, len(COLLIDER)):
        out.append(("c%d" % i, COLLIDER[:i]))
    c = list(COLLIDER)
    out += [("c", c), ("cf", c + FLAGS), ("co", c + OVERRIDE), ("cof", c + OVERRIDE + FLAGS)]
    if not with_bodies:
        return out
    for i in range(1, len(BODY)):
        out.append(("cb%d" % i, c + BODY[:i]))
    cb = c + BODY
    bodies = [("cb", cb), ("cbf", cb + FLAGS), ("cbo", cb + OVERRIDE), ("cbof", cb + OVERRIDE + FLAGS)]
    out += bodies
    for suffix, cols in bodies:
        out.append((suffix + "j", cols + JOINT))
        # The reverse detach: jnt_break first, jnt_kind last (back to the body shape).
        for keep in range(len(JOINT) - 1, 0, -1):
            out.append((suffix + "j%d" % keep, cols + JOINT[:keep]))
    return out


def base_columns(text, name):
    m = re.search(r"^  %s:\n    columns:\n((?:      .*\n)+)" % re.escape(name), text, re.M)
    if not m:
        sys.exit("physics-shapes: no base archetype " + name)
    return m.group(1)


def block(text):
    lines = [BEGIN]
    for base, with_bodies in BASES:
        cols = base_columns(text, base)
        for suffix, extra in shapes(with_bodies):
            lines.append("  %s_%s:\n    columns:\n" % (base, suffix))
            lines.append(cols)
            lines += ["      %s: %s\n" % (n, t) for n, t in extra]
            lines.append("    capacity: 64\n    growth: doubling\n")
    # The types discovery takes when it mints a physics shape under DISCOVER.
    lines.append("Physics2DColumnTypes:\n")
    lines += ["  %s: %s\n" % (n, t) for n, t in COLLIDER + FLAGS + BODY + OVERRIDE + JOINT]
    lines.append(END)
    return "".join(lines)


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else MANIFEST
    text = open(path).read()
    if BEGIN in text:
        head, rest = text.split(BEGIN, 1)
        text = head + rest.split(END, 1)[1]
    at = text.index("\ntags:\n") + 1
    text = text[:at] + block(text) + text[at:]
    open(path, "w").write(text)


if __name__ == "__main__":
    main()
