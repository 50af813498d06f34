#!/usr/bin/env python3
# FNV-1a 64 over a file's size and modification time (nanoseconds), both 8 bytes
# little-endian, then the key's bytes; a missing file hashes the key alone.
import os
import struct
import sys

def fnv1a64(data: bytes) -> int:
    h = 0xcbf29ce484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h

path, key = sys.argv[1], sys.argv[2].encode()
try:
    st = os.stat(path)
    data = struct.pack('<QQ', st.st_size, st.st_mtime_ns) + key
except FileNotFoundError:
    data = key
print('%016X' % fnv1a64(data))
