#!/usr/bin/env python3
# Expected digests of CachePolicyTest.cpp, computed from the byte layouts the cache
# hashes: the key "_dk_" + (scheme, site, " ") twice + URL; the vary digest per name
# (name, 0, values joined by ", ", then 01 00 or 02 00); the entry token over salt, key,
# id, size, status, coding count and bytes, and the body path.
import hashlib, struct

def key(site, secure, url):
    scheme = "https://" if secure else "http://"
    return hashlib.sha256(("_dk_" + (scheme + site + " ") * 2 + url).encode()).digest()

def show(name, d):
    print(name, d.hex())

show("key_secure", key("example.com", True, "https://example.com/a?b"))
show("key_plain", key("example.com", False, "http://example.com/"))
vary = b"accept-language\0" + b"en-US, fr" + b"\x01\x00" + b"accept-encoding\0" + b"\x02\x00"
show("vary_two", hashlib.sha256(vary).digest())
show("vary_none", hashlib.sha256(b"").digest())
salt = bytes(range(1, 17))
token = hashlib.sha256(salt + key("example.com", True, "https://example.com/a?b") +
                       struct.pack("<QQH", 26, 1000, 200) + bytes([1, 8, 0, 0]) + b"/tmp/c/e1a.b").digest()[:16]
show("token", token)
