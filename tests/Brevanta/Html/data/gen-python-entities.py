#!/usr/bin/env python3
"""Writes python-html5-entities.txt: Python's html.entities.html5 table, the independent
list the named character reference tests compare against (name, then code points)."""
import html.entities
import os

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "python-html5-entities.txt")
with open(out, "w", encoding="ascii") as f:
    for name in sorted(html.entities.html5, key=lambda s: s.encode()):
        f.write(name + " " + " ".join("%X" % ord(c) for c in html.entities.html5[name]) + "\n")
