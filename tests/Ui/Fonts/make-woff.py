#!/usr/bin/env python3
"""Writes a WOFF 1.0 file from a TrueType or OpenType face, as the W3C WOFF File Format 1.0
describes it: a 44-byte header, 20-byte directory entries, each table zlib-compressed unless
compressing does not make it smaller, every block 4-byte aligned.

    make-woff.py IN.ttf OUT.woff [--store] [--reverse]

--store keeps every table uncompressed; --reverse writes the directory in descending tag
order so a reader must sort it itself."""
import struct
import sys
import zlib


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    store = "--store" in sys.argv
    reverse = "--reverse" in sys.argv
    src = open(args[0], "rb").read()
    flavor, num = struct.unpack(">IH", src[:6])
    tables = []
    for i in range(num):
        tag, checksum, offset, length = struct.unpack(">4sIII", src[12 + 16 * i:28 + 16 * i])
        tables.append((tag, checksum, src[offset:offset + length]))
    tables.sort(reverse=reverse)
    blobs = []
    for tag, checksum, data in tables:
        packed = data if store else zlib.compress(data, 9)
        if len(packed) >= len(data):
            packed = data
        blobs.append((tag, checksum, len(data), packed))
    pad = lambda n: (n + 3) & ~3
    at = 44 + 20 * num
    directory, body = b"", b""
    total = 12 + 16 * num
    for tag, checksum, orig, packed in blobs:
        directory += struct.pack(">4sIIII", tag, at + len(body), len(packed), orig, checksum)
        body += packed + b"\0" * (pad(len(packed)) - len(packed))
        total += pad(orig)
    length = 44 + len(directory) + len(body)
    header = struct.pack(">4sIIHHIHHIIIII", b"wOFF", flavor, length, num, 0, total, 1, 0, 0, 0, 0, 0, 0)
    open(args[1], "wb").write(header + directory + body)


if __name__ == "__main__":
    main()
