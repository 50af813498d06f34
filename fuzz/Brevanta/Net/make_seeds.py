#!/usr/bin/env python3
# Writes the small seed corpora of the cache and Alt-Svc fuzz targets into
# Cache/seeds/<target>/ and AltSvc/seeds/<target>/. Brotli and zstd bodies come from
# the encoders given on the command line: make_seeds.py <brotli-encoder> (a program that
# compresses standard input to standard output); zstd is the zstd command.
import gzip, os, struct, subprocess, sys, zlib

here = os.path.dirname(os.path.abspath(__file__))
body = b"<html><body>" + b"seed text for the decoders " * 20 + b"</body></html>"

def put(folder, name, data):
    d = os.path.join(here, folder)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)

def raw(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()

br = subprocess.run([sys.argv[1]], input=body, capture_output=True, check=True).stdout
zs = subprocess.run(["zstd", "-q", "-c", "-3"], input=body, capture_output=True, check=True).stdout
gz = gzip.compress(body, mtime=0)
dec = "Cache/seeds/fuzz_content_decoders"
# byte 0: chain index (0 br, 1 deflate, 2 gzip, 3 x-gzip, 4 zstd, 5 gzip+br ...) and mode << 4; byte 1: piece size
put(dec, "br", bytes([0x00, 7]) + br)
put(dec, "deflate-zlib", bytes([0x11, 3]) + zlib.compress(body))
put(dec, "deflate-raw", bytes([0x21, 60]) + raw(body))
put(dec, "gzip", bytes([0x02, 63]) + gz)
put(dec, "zstd-fixed", bytes([0x14, 9]) + zs)
gzbr = subprocess.run([sys.argv[1]], input=gz, capture_output=True, check=True).stdout
put(dec, "gzip-br", bytes([0x05, 30]) + gzbr)

def index(version, records):
    header = b"BVC1" + struct.pack("<IIQQ", version, len(records), 50, 50)
    if version == 3:
        header += bytes(range(1, 17))
    out = header
    for rid, vary in records:
        r = bytearray(432)
        r[0:32] = b"\xaa" * 32
        r[32:64] = b"\xbb" * 32
        r[64:66] = struct.pack("<H", len(vary))
        r[66:66 + len(vary)] = vary
        r[322:330] = struct.pack("<Q", rid)
        r[330:338] = struct.pack("<Q", 100)
        r[338] = 1
        r[339] = 8
        r[342:346] = struct.pack("<I", 30)
        r[346:348] = struct.pack("<H", 200)
        r[348:352] = struct.pack("<I", 0x40)
        r[352:360] = struct.pack("<q", 60)
        r[424:432] = struct.pack("<Q", rid)
        out += bytes(r)
    return out

put("Cache/seeds/fuzz_read_cache_index", "v3", index(3, [(1, b"accept-language"), (2, b"")]))
put("Cache/seeds/fuzz_read_cache_index", "v2", index(2, [(7, b"")]))
put("Cache/seeds/fuzz_read_cache_index", "empty", index(3, []))
head = b"BVH1" + struct.pack("<Q", 26) + b"\xcc" * 32 + struct.pack("<I", 12) + b"HTTP/1.1 200"
put("Cache/seeds/fuzz_check_head_file", "head", b"\x01" + head)
put("Cache/seeds/fuzz_check_head_file", "longer", b"\x03" + head + b"!")
pol = "Cache/seeds/fuzz_parse_cache_policy"
put(pol, "fresh", b"\xc8\x00\x00\x10\x20\x30\x05\x02cache-control: max-age=60, stale-while-revalidate=\"30\"\nage: 70\n"
    b"date: Sun, 06 Nov 1994 08:49:37 GMT\nvary: Accept-Language, x\netag: \"1\"\n")
put(pol, "heuristic", b"\xc8\x00\x00\x10\x20\x30\x05\x02last-modified: Thu, 27 Oct 1994 08:49:37 GMT\n"
    b"expires: 0\npragma: no-cache\ncache-control: private, \"a,b\", no-cache\n")
alt = "AltSvc/seeds/fuzz_parse_alt_svc"
put(alt, "h3", b"\x01h3=\":443\"; ma=3600, h3=\"a.test:8443\"; persist=1")
put(alt, "clear", b"\x00clear")
put(alt, "escaped", b"\x02%683=\"[::1]:443\";ma=\"60\",")
def altfile(records):
    out = b"BRVA" + struct.pack("<II", 1, len(records))
    for host, port, proto, altport, expiry, broken in records:
        out += bytes([len(host)]) + host + struct.pack("<HHHqB", port, proto, altport, expiry, broken)
    return out
put("AltSvc/seeds/fuzz_alt_svc_load", "two", altfile([(b"a.test", 443, 26, 443, 1700003600, 0),
                                                       (b"b.test", 443, 0, 0, 1700086400, 1)]))
put("AltSvc/seeds/fuzz_alt_svc_load", "empty", altfile([]))
