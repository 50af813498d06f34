#!/usr/bin/env python3
# Writes a small TrueType seed from a real face: the glyphs of the given characters (and
# the components they use) with their metrics, cmap, kern or GPOS, and nothing else.
#   subset-font.py IN.ttf OUT.ttf CHARS [--keep GPOS] [--keep kern]
# A CFF face (IN.otf) is cut by fontTools' subsetter, keeping its subroutines, so that the
# seed still reaches the charstring interpreter's calls:
#   subset-font.py IN.otf OUT.otf CHARS
import struct, sys

def tables(d):
    n = struct.unpack('>H', d[4:6])[0]
    out = {}
    for i in range(n):
        tag, _, off, ln = struct.unpack('>4sIII', d[12 + 16 * i:28 + 16 * i])
        out[tag.decode('latin1')] = d[off:off + ln]
    return out

def cmap4(cmap):
    n = struct.unpack('>H', cmap[2:4])[0]
    for i in range(n):
        pid, eid, off = struct.unpack('>HHI', cmap[4 + 8 * i:12 + 8 * i])
        if (pid, eid) in ((3, 1), (0, 3)) and struct.unpack('>H', cmap[off:off + 2])[0] == 4:
            return off
    raise SystemExit('no format 4 cmap')

def lookup(cmap, off, cp):
    seg = struct.unpack('>H', cmap[off + 6:off + 8])[0] // 2
    ends = off + 14
    for k in range(seg):
        end = struct.unpack('>H', cmap[ends + 2 * k:ends + 2 * k + 2])[0]
        start = struct.unpack('>H', cmap[ends + 2 + 2 * seg + 2 * k:][:2])[0]
        if start <= cp <= end:
            delta = struct.unpack('>h', cmap[ends + 2 + 4 * seg + 2 * k:][:2])[0]
            ro_at = ends + 2 + 6 * seg + 2 * k
            ro = struct.unpack('>H', cmap[ro_at:ro_at + 2])[0]
            if ro == 0:
                return (cp + delta) & 0xFFFF
            g = struct.unpack('>H', cmap[ro_at + ro + 2 * (cp - start):][:2])[0]
            return (g + delta) & 0xFFFF if g else 0
    return 0

def main():
    src, dst, chars = sys.argv[1], sys.argv[2], sys.argv[3]
    keep = set(sys.argv[i + 1] for i, a in enumerate(sys.argv) if a == '--keep')
    d = open(src, 'rb').read()
    if d[:4] == b'OTTO':
        from fontTools import subset
        subset.main([src, '--text=' + chars, '--output-file=' + dst, '--drop-tables+=GSUB,GPOS,GDEF,name,post'])
        return
    t = tables(d)
    long_loca = struct.unpack('>H', t['head'][50:52])[0] == 1
    loca = t['loca']
    def span(g):
        if long_loca:
            return struct.unpack('>II', loca[4 * g:4 * g + 8])
        a, b = struct.unpack('>HH', loca[2 * g:2 * g + 4])
        return 2 * a, 2 * b
    off = cmap4(t['cmap'])
    want = {0}
    for c in chars:
        g = lookup(t['cmap'], off, ord(c))
        if g:
            want.add(g)
    todo = list(want)
    while todo:
        g = todo.pop()
        a, b = span(g)
        body = t['glyf'][a:b]
        if len(body) >= 10 and struct.unpack('>h', body[:2])[0] < 0:
            p = 10
            while True:
                flags, child = struct.unpack('>HH', body[p:p + 4])
                p += 4 + (4 if flags & 1 else 2)
                p += 2 if flags & 8 else 4 if flags & 64 else 8 if flags & 128 else 0
                if child not in want:
                    want.add(child)
                    todo.append(child)
                if not flags & 32:
                    break
    count = max(want) + 1
    glyf, offsets = b'', []
    for g in range(count):
        offsets.append(len(glyf))
        if g in want:
            a, b = span(g)
            glyf += t['glyf'][a:b]
            glyf += b'\0' * (-len(glyf) % 4)
    offsets.append(len(glyf))
    head = bytearray(t['head'])
    head[50:52] = struct.pack('>H', 1)
    maxp = bytearray(t['maxp'])
    maxp[4:6] = struct.pack('>H', count)
    hhea = bytearray(t['hhea'])
    long_metrics = min(struct.unpack('>H', hhea[34:36])[0], count)
    hhea[34:36] = struct.pack('>H', long_metrics)
    hmtx = t['hmtx'][:4 * long_metrics] + t['hmtx'][4 * long_metrics:4 * long_metrics + 2 * (count - long_metrics)]
    # A cmap of the wanted characters only: one format 4 segment per character.
    cps = sorted(ord(c) for c in set(chars) if lookup(t['cmap'], off, ord(c)))
    segs = [(cp, cp, (lookup(t['cmap'], off, cp) - cp) & 0xFFFF) for cp in cps] + [(0xFFFF, 0xFFFF, 1)]
    n = len(segs)
    sr = 2 * (1 << (n.bit_length() - 1))
    sub = struct.pack('>HHHHHHH', 4, 16 + 8 * n, 0, 2 * n, sr, (sr // 2).bit_length() - 1, 2 * n - sr)
    sub += b''.join(struct.pack('>H', e) for _, e, _ in segs) + b'\0\0'
    sub += b''.join(struct.pack('>H', s) for s, _, _ in segs)
    sub += b''.join(struct.pack('>H', dl) for _, _, dl in segs)
    sub += b'\0\0' * n
    cmap = struct.pack('>HHHHI', 0, 1, 3, 1, 12) + sub
    out = {'cmap': cmap, 'head': bytes(head), 'hhea': bytes(hhea), 'hmtx': hmtx, 'maxp': bytes(maxp),
           'loca': b''.join(struct.pack('>I', o) for o in offsets), 'glyf': glyf}
    for tag in ('kern', 'GPOS', 'OS/2'):
        if tag in keep and tag in t:
            out[tag] = t[tag]
    tags = sorted(out)
    body, recs = b'', b''
    at = 12 + 16 * len(tags)
    for tag in tags:
        data = out[tag]
        recs += struct.pack('>4sIII', tag.encode('latin1'), 0, at + len(body), len(data))
        body += data + b'\0' * (-len(data) % 4)
    e = (1 << (len(tags).bit_length() - 1))
    hdr = struct.pack('>IHHHH', 0x00010000, len(tags), 16 * e, e.bit_length() - 1, 16 * len(tags) - 16 * e)
    open(dst, 'wb').write(hdr + recs + body)

main()
