#include "Ui/Fonts/SfntCheck.h"

#include <algorithm>
#include <vector>

namespace Oskeldar::Quorvane::Ui::SfntCheck {
namespace {

// A composite glyph that nests deeper than this, or expands to more outline points, is
// refused: stb_truetype recurses once per level and renders every expanded point.
constexpr int kMaxComponentDepth = 16;
constexpr uint64_t kMaxExpandedPoints = 65536;

struct Bytes {
    const uint8_t* d;
    uint64_t n;
    bool Has(uint64_t at, uint64_t count) const { return at <= n && count <= n - at; }
    uint32_t U8(uint64_t at) const { return d[at]; }
    uint32_t U16(uint64_t at) const { return uint32_t(d[at]) << 8 | d[at + 1]; }
    int32_t S16(uint64_t at) const { return int16_t(U16(at)); }
    uint32_t U32(uint64_t at) const { return U16(at) << 16 | U16(at + 2); }
};

struct Table {
    uint64_t off = 0, len = 0;
    bool present() const { return off != 0; }
};

// The first record with the tag, as stb_truetype's lookup takes it; offset 0 counts as absent there.
bool FindTable(const Bytes& b, uint64_t face, uint32_t numTables, const char* tag, Table& t, std::string& why) {
    t = {};
    for (uint32_t i = 0; i < numTables; ++i) {
        uint64_t rec = face + 12 + 16ull * i;
        if (std::equal(tag, tag + 4, b.d + rec)) {
            uint64_t off = b.U32(rec + 8), len = b.U32(rec + 12);
            if (off == 0) return true;
            if (!b.Has(off, len)) {
                why = std::string("table '") + tag + "' reaches past the end of the file";
                return false;
            }
            t = {off, len};
            return true;
        }
    }
    return true;
}

bool Fail(std::string& why, const char* text) {
    why = text;
    return false;
}

bool CheckCmap(const Bytes& b, const Table& cmap, std::string& why) {
    if (cmap.len < 4) return Fail(why, "cmap is too short");
    uint32_t count = b.U16(cmap.off + 2);
    if (4 + 8ull * count > cmap.len) return Fail(why, "cmap encoding records overrun the table");
    uint64_t sub = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t rec = cmap.off + 4 + 8ull * i;
        uint32_t platform = b.U16(rec), encoding = b.U16(rec + 2);
        if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))) sub = b.U32(rec + 4) + 1ull;
    }
    if (sub == 0) return true;  // no usable encoding: stb_truetype refuses the face itself
    sub -= 1;
    if (sub >= cmap.len) return Fail(why, "cmap subtable lies outside the table");
    const uint64_t at = cmap.off + sub, room = cmap.len - sub;
    if (room < 4) return Fail(why, "cmap subtable is too short");
    switch (b.U16(at)) {
    case 0:
        if (b.U16(at + 2) > room) return Fail(why, "cmap format 0 overruns the table");
        return true;
    case 6:
        if (room < 10 || 10 + 2ull * b.U16(at + 8) > room) return Fail(why, "cmap format 6 overruns the table");
        return true;
    case 12:
    case 13:
        if (room < 16 || 16 + 12ull * b.U32(at + 12) > room) return Fail(why, "cmap format 12 overruns the table");
        return true;
    case 4: {
        if (room < 14) return Fail(why, "cmap format 4 is too short");
        const uint64_t segs = b.U16(at + 6) >> 1;
        if (segs == 0 || 16 + 8 * segs > room) return Fail(why, "cmap format 4 segments overrun the table");
        // The binary search trusts the stored search parameters; its farthest segment must exist.
        uint32_t range = b.U16(at + 8) >> 1, selector = b.U16(at + 10), shift = b.U16(at + 12) >> 1;
        uint64_t farthest = shift;
        for (uint32_t k = 0; k < selector && range; ++k) farthest += (range >>= 1);
        if (farthest >= segs) return Fail(why, "cmap format 4 search parameters reach past its segments");
        for (uint64_t i = 0; i < segs; ++i) {
            uint64_t rangeAt = 16 + 6 * segs + 2 * i;
            uint32_t ro = b.U16(at + rangeAt);
            uint32_t start = b.U16(at + 16 + 2 * segs + 2 * i), end = b.U16(at + 14 + 2 * i);
            if (ro == 0 || start > end) continue;
            if (rangeAt + ro + 2ull * (end - start) + 2 > room) return Fail(why, "cmap format 4 glyph array overruns the table");
        }
        return true;
    }
    default:
        return Fail(why, "cmap subtable format is not one that can be read");
    }
}

// The glyph's outline bytes are glyf[start, end).
struct GlyphWalk {
    std::vector<uint32_t> children;  // component glyphs of a composite
    uint64_t points = 0;             // outline points of a simple glyph
    bool composite = false;
};

bool WalkSimple(const Bytes& b, uint64_t g, uint64_t len, int32_t contours, GlyphWalk& w, std::string& why) {
    const uint64_t nc = uint64_t(contours);
    if (12 + 2 * nc > len) return Fail(why, "glyph contour table overruns the glyph");
    uint32_t prev = 0;
    for (uint64_t j = 0; j < nc; ++j) {
        uint32_t e = b.U16(g + 10 + 2 * j);
        if (j > 0 && e <= prev) return Fail(why, "glyph contour ends are not increasing");
        prev = e;
    }
    const uint64_t n = uint64_t(prev) + 1;
    uint64_t p = 12 + 2 * nc + b.U16(g + 10 + 2 * nc);
    if (p > len) return Fail(why, "glyph instructions overrun the glyph");
    std::vector<uint8_t> flags(n);
    uint32_t flag = 0, repeat = 0;
    for (uint64_t i = 0; i < n; ++i) {
        if (repeat == 0) {
            if (p >= len) return Fail(why, "glyph flags overrun the glyph");
            flag = b.U8(g + p++);
            if (flag & 8) {
                if (p >= len) return Fail(why, "glyph flags overrun the glyph");
                repeat = b.U8(g + p++);
            }
        } else {
            --repeat;
        }
        flags[i] = uint8_t(flag);
    }
    for (int axis = 0; axis < 2; ++axis) {
        const uint8_t shortBit = axis ? 4 : 2, sameBit = axis ? 32 : 16;
        for (uint64_t i = 0; i < n; ++i) p += (flags[i] & shortBit) ? 1 : (flags[i] & sameBit) ? 0 : 2;
    }
    if (p > len) return Fail(why, "glyph coordinates overrun the glyph");
    // stb_truetype's conversion peeks at the point after an off-curve contour start and writes
    // into an array of n + 2 * contours vertices: replay it with counts only.
    uint64_t nextMove = 0, j = 0, vertices = 0;
    bool wasOff = false, startOff = false;
    for (uint64_t i = 0; i < n; ++i) {
        if (nextMove == i) {
            if (i != 0) vertices += startOff ? (wasOff ? 2 : 1) : 1;
            startOff = !(flags[i] & 1);
            if (startOff) {
                if (i + 1 >= n) return Fail(why, "glyph contour starts off the curve on its last point");
                if (flags[i + 1] & 1) ++i;
            }
            ++vertices;
            wasOff = false;
            nextMove = 1 + uint64_t(b.U16(g + 10 + 2 * j));
            ++j;
        } else if (!(flags[i] & 1)) {
            if (wasOff) ++vertices;
            wasOff = true;
        } else {
            ++vertices;
            wasOff = false;
        }
    }
    vertices += startOff ? (wasOff ? 2 : 1) : 1;
    if (vertices > n + 2 * nc) return Fail(why, "glyph outline needs more vertices than it declares");
    w.points = n + 2 * nc;
    return true;
}

bool WalkComposite(const Bytes& b, uint64_t g, uint64_t len, uint32_t numGlyphs, GlyphWalk& w, std::string& why) {
    w.composite = true;
    uint64_t p = 10;
    for (bool more = true; more;) {
        if (p + 4 > len) return Fail(why, "composite glyph overruns the glyph");
        uint32_t flags = b.U16(g + p), child = b.U16(g + p + 2);
        p += 4;
        if (child >= numGlyphs) return Fail(why, "composite glyph names a glyph past the face's count");
        // stb_truetype reads no arguments for a component placed by matching points.
        if (flags & 2) p += (flags & 1) ? 4 : 2;
        if (flags & 8) p += 2;
        else if (flags & 64) p += 4;
        else if (flags & 128) p += 8;
        if (p > len) return Fail(why, "composite glyph overruns the glyph");
        w.children.push_back(child);
        more = flags & 32;
    }
    return true;
}

// Expanded points of glyph g; UINT64_MAX on a cycle or a nesting too deep.
uint64_t Expand(std::vector<GlyphWalk>& walks, std::vector<uint64_t>& memo, std::vector<uint8_t>& state, uint32_t g, int depth) {
    if (state[g] == 2) return memo[g];
    if (state[g] == 1 || depth > kMaxComponentDepth) return UINT64_MAX;
    state[g] = 1;
    uint64_t total = walks[g].points;
    for (uint32_t c : walks[g].children) {
        uint64_t e = Expand(walks, memo, state, c, depth + 1);
        if (e == UINT64_MAX) return UINT64_MAX;
        total = std::min<uint64_t>(total + e, kMaxExpandedPoints + 1);
    }
    state[g] = 2;
    memo[g] = total;
    return total;
}

bool CheckGlyf(const Bytes& b, const Table& loca, const Table& glyf, uint32_t locFormat, uint32_t numGlyphs,
               std::string& why) {
    if (locFormat >= 2) return true;  // stb_truetype reads no outlines then
    const uint64_t entry = locFormat ? 4 : 2;
    if ((uint64_t(numGlyphs) + 1) * entry > loca.len) return Fail(why, "loca is shorter than the glyph count");
    auto at = [&](uint64_t i) { return locFormat ? uint64_t(b.U32(loca.off + 4 * i)) : uint64_t(b.U16(loca.off + 2 * i)) * 2; };
    std::vector<GlyphWalk> walks(numGlyphs);
    bool anyComposite = false;
    for (uint32_t i = 0; i < numGlyphs; ++i) {
        uint64_t g1 = at(i), g2 = at(i + 1);
        if (g1 == g2) continue;
        if (g1 > g2 || g2 > glyf.len) return Fail(why, "loca points outside glyf");
        const uint64_t g = glyf.off + g1, len = g2 - g1;
        if (len < 10) return Fail(why, "glyph header overruns the glyph");
        // stb_truetype sizes a glyph's field from this box: an inverted one is a negative area.
        if (b.S16(g + 2) > b.S16(g + 6) || b.S16(g + 4) > b.S16(g + 8)) return Fail(why, "glyph box is inverted");
        int32_t contours = b.S16(g);
        if (contours > 0 && !WalkSimple(b, g, len, contours, walks[i], why)) return false;
        if (contours < 0) {
            if (!WalkComposite(b, g, len, numGlyphs, walks[i], why)) return false;
            anyComposite = true;
        }
    }
    if (!anyComposite) return true;
    std::vector<uint64_t> memo(numGlyphs);
    std::vector<uint8_t> state(numGlyphs);
    for (uint32_t i = 0; i < numGlyphs; ++i) {
        if (!walks[i].composite) continue;
        uint64_t e = Expand(walks, memo, state, i, 0);
        if (e == UINT64_MAX) return Fail(why, "composite glyphs nest in a cycle or too deep");
        if (e > kMaxExpandedPoints) return Fail(why, "composite glyph expands to too many points");
    }
    return true;
}

// The coverage indexes a glyph can get, as one past the largest; false when the table overruns.
bool CoverageReach(const Bytes& b, uint64_t cov, uint64_t end, uint64_t& reach) {
    reach = 0;
    if (cov + 4 > end) return false;
    uint32_t format = b.U16(cov), count = b.U16(cov + 2);
    if (format == 1) {
        reach = count;
        return cov + 4 + 2ull * count <= end;
    }
    if (format != 2) return true;
    if (cov + 4 + 6ull * count > end) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t r = cov + 4 + 6ull * i;
        uint32_t start = b.U16(r), last = b.U16(r + 2);
        if (start <= last) reach = std::max<uint64_t>(reach, uint64_t(b.U16(r + 4)) + (last - start) + 1);
    }
    return true;
}

bool ClassDefFits(const Bytes& b, uint64_t cd, uint64_t end) {
    if (cd + 2 > end) return false;
    uint32_t format = b.U16(cd);
    if (format == 1) return cd + 6 <= end && cd + 6 + 2ull * b.U16(cd + 4) <= end;
    if (format == 2) return cd + 4 <= end && cd + 4 + 6ull * b.U16(cd + 2) <= end;
    return true;
}

// Only pair adjustment lookups with an x-advance value are read by the kerning probe.
bool CheckGpos(const Bytes& b, const Table& t, std::string& why) {
    const uint64_t end = t.off + t.len;
    if (t.len < 4) return Fail(why, "GPOS is too short");
    if (b.U16(t.off) != 1 || b.U16(t.off + 2) != 0) return true;
    if (t.len < 10) return Fail(why, "GPOS is too short");
    const uint64_t list = t.off + b.U16(t.off + 8);
    if (list + 2 > end) return Fail(why, "GPOS lookup list overruns the table");
    const uint32_t lookups = b.U16(list);
    if (list + 2 + 2ull * lookups > end) return Fail(why, "GPOS lookup list overruns the table");
    for (uint32_t i = 0; i < lookups; ++i) {
        const uint64_t lt = list + b.U16(list + 2 + 2ull * i);
        if (lt + 6 > end) return Fail(why, "GPOS lookup overruns the table");
        if (b.U16(lt) != 2) continue;
        const uint32_t subs = b.U16(lt + 4);
        if (lt + 6 + 2ull * subs > end) return Fail(why, "GPOS lookup overruns the table");
        for (uint32_t s = 0; s < subs; ++s) {
            const uint64_t st = lt + b.U16(lt + 6 + 2ull * s);
            if (st + 8 > end) return Fail(why, "GPOS pair subtable overruns the table");
            uint64_t reach = 0;
            if (!CoverageReach(b, st + b.U16(st + 2), end, reach)) return Fail(why, "GPOS coverage overruns the table");
            if (reach == 0) continue;
            const uint32_t format = b.U16(st);
            if (b.U16(st + 4) != 4 || b.U16(st + 6) != 0 || (format != 1 && format != 2)) continue;
            if (format == 1) {
                if (st + 10 > end) return Fail(why, "GPOS pair subtable overruns the table");
                const uint32_t sets = b.U16(st + 8);
                if (reach > sets || st + 10 + 2ull * sets > end) return Fail(why, "GPOS pair sets overrun the table");
                for (uint32_t k = 0; k < sets; ++k) {
                    const uint64_t pv = st + b.U16(st + 10 + 2ull * k);
                    if (pv + 2 > end || pv + 2 + 4ull * b.U16(pv) > end) return Fail(why, "GPOS pair set overruns the table");
                }
            } else {
                if (st + 16 > end) return Fail(why, "GPOS class pair subtable overruns the table");
                if (!ClassDefFits(b, st + b.U16(st + 8), end) || !ClassDefFits(b, st + b.U16(st + 10), end))
                    return Fail(why, "GPOS class definition overruns the table");
                if (st + 16 + 2ull * b.U16(st + 12) * b.U16(st + 14) > end)
                    return Fail(why, "GPOS class records overrun the table");
            }
        }
    }
    return true;
}

bool CheckKern(const Bytes& b, const Table& t, std::string& why) {
    if (t.len < 4) return Fail(why, "kern is too short");
    if (b.U16(t.off + 2) < 1) return true;
    if (t.len < 12) return Fail(why, "kern is too short");
    if (b.U16(t.off + 8) != 1) return true;
    if (18 + 6ull * b.U16(t.off + 10) > t.len) return Fail(why, "kern pairs overrun the table");
    return true;
}

// CFF: stb_truetype walks the top-level INDEXes and the offsets of the top DICT with a cursor
// that believes the table is 512 MiB long, so each place it seeks to is checked here.
struct Cff {
    const Bytes& b;
    uint64_t base, len;
    // The INDEX at o; its end in `next`.
    bool Index(uint64_t o, uint64_t& next, uint32_t* countOut = nullptr) const {
        if (o + 2 > len) return false;
        uint32_t count = b.U16(base + o);
        if (countOut) *countOut = count;
        if (count == 0) {
            next = o + 2;
            return true;
        }
        if (o + 3 > len) return false;
        uint32_t size = b.U8(base + o + 2);
        if (size < 1 || size > 4) return false;
        uint64_t offsets = o + 3, data = offsets + uint64_t(size) * (count + 1ull);
        if (data > len) return false;
        uint64_t last = 0;
        for (uint32_t k = 0; k < size; ++k) last = last << 8 | b.U8(base + offsets + uint64_t(size) * count + k);
        if (last < 1 || data + last - 1 > len) return false;
        next = data + last - 1;
        return true;
    }
    // The bytes of element 0 of the INDEX at o (count at least 1); empty where stb_truetype's
    // range check would give it none.
    void First(uint64_t o, uint64_t& from, uint64_t& to) const {
        uint32_t size = b.U8(base + o + 2);
        uint64_t s = 0, e = 0;
        for (uint32_t k = 0; k < size; ++k) s = s << 8 | b.U8(base + o + 3 + k);
        for (uint32_t k = 0; k < size; ++k) e = e << 8 | b.U8(base + o + 3 + size + k);
        from = o + 3 + uint64_t(size) * (uint64_t(b.U16(base + o)) + 1) + s - 1;
        to = from + (e - s);
        if (s < 1 || e < s || to > len) from = to = 0;
    }
};

// One integer operand as stb_truetype decodes it; unknown lead bytes give 0.
int32_t DictInt(const Bytes& b, uint64_t& p, uint64_t end) {
    auto get = [&]() -> uint32_t { return p < end ? b.U8(p++) : (p++, 0u); };
    uint32_t b0 = get();
    if (b0 >= 32 && b0 <= 246) return int32_t(b0) - 139;
    if (b0 >= 247 && b0 <= 250) return int32_t((b0 - 247) * 256 + get() + 108);
    if (b0 >= 251 && b0 <= 254) return -int32_t((b0 - 251) * 256) - int32_t(get()) - 108;
    if (b0 == 28) {
        uint32_t v = get() << 8;
        return int32_t(v | get());
    }
    if (b0 == 29) {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v = v << 8 | get();
        return int32_t(v);
    }
    return 0;
}

// The first `count` operands of operator `key` (0x100 | x for 12 x) in the DICT [from, to).
void DictInts(const Bytes& b, uint64_t from, uint64_t to, uint32_t key, int count, uint32_t* out) {
    uint64_t p = from;
    while (p < to) {
        uint64_t start = p;
        while (p < to && b.U8(p) >= 28) {
            if (b.U8(p) == 30) {
                ++p;
                while (p < to) {
                    uint32_t v = b.U8(p++);
                    if ((v & 0xF) == 0xF || (v >> 4) == 0xF) break;
                }
            } else {
                DictInt(b, p, to);
            }
        }
        uint64_t opEnd = p;
        uint32_t op = p < to ? b.U8(p++) : (p++, 0u);
        if (op == 12) op = (p < to ? b.U8(p++) : (p++, 0u)) | 0x100;
        if (op == key) {
            uint64_t q = start;
            for (int i = 0; i < count && q < opEnd; ++i) out[i] = uint32_t(DictInt(b, q, opEnd));
            return;
        }
    }
}

bool CheckCff(const Bytes& b, const Table& t, uint32_t numGlyphs, std::string& why) {
    Cff c{b, t.off, t.len};
    if (t.len < 4) return Fail(why, "CFF is too short");
    uint64_t p = b.U8(t.off + 2), next = 0;
    uint32_t topCount = 0;
    if (!c.Index(p, next)) return Fail(why, "CFF name index overruns the table");
    uint64_t top = next;
    if (!c.Index(top, next, &topCount) || topCount == 0) return Fail(why, "CFF top dict index is unreadable");
    if (!c.Index(next, next) || !c.Index(next, next)) return Fail(why, "CFF string or subroutine index overruns the table");
    uint64_t from = 0, to = 0;
    c.First(top, from, to);
    from += t.off;
    to += t.off;
    uint32_t charstrings = 0, fdarray = 0, fdselect = 0, priv[2] = {0, 0};
    DictInts(b, from, to, 17, 1, &charstrings);
    DictInts(b, from, to, 0x100 | 36, 1, &fdarray);
    DictInts(b, from, to, 0x100 | 37, 1, &fdselect);
    DictInts(b, from, to, 18, 2, priv);
    auto seekable = [&](uint32_t o) { return int32_t(o) >= 0 && o < t.len; };
    if (priv[0] && priv[1]) {
        if (uint64_t(priv[1]) + priv[0] > t.len) return Fail(why, "CFF private dict overruns the table");
        uint32_t subrs = 0;
        DictInts(b, t.off + priv[1], t.off + priv[1] + priv[0], 19, 1, &subrs);
        uint32_t at = priv[1] + subrs;
        if (subrs && (!seekable(at) || !c.Index(at, next))) return Fail(why, "CFF local subroutines overrun the table");
    }
    if (charstrings == 0) return true;  // stb_truetype refuses the face itself
    uint32_t glyphs = 0;
    if (!seekable(charstrings) || !c.Index(charstrings, next, &glyphs)) return Fail(why, "CFF charstrings overrun the table");
    if (glyphs < numGlyphs) return Fail(why, "CFF has fewer charstrings than the face has glyphs");
    if (fdarray && fdselect) {
        if (!seekable(fdarray) || !c.Index(fdarray, next)) return Fail(why, "CFF font dict array overruns the table");
        if (!seekable(fdselect)) return Fail(why, "CFF font dict select lies outside the table");
    }
    return true;
}

bool IsFontTag(const uint8_t* t) {
    auto is = [&](uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return t[0] == a && t[1] == b && t[2] == c && t[3] == d; };
    return is('1', 0, 0, 0) || is('t', 'y', 'p', '1') || is('O', 'T', 'T', 'O') || is(0, 1, 0, 0) || is('t', 'r', 'u', 'e');
}

}  // namespace

bool Check(const uint8_t* data, uint64_t size, Face& face, std::string& why) {
    face = {};
    const Bytes b{data, size};
    if (!data || size < 12) return Fail(why, "too short for an sfnt header");
    if (size > uint64_t(INT32_MAX)) return Fail(why, "larger than 2 GiB");
    uint64_t start = 0;
    if (std::equal(data, data + 4, "ttcf")) {
        uint32_t version = b.U32(4);
        if (size < 16 || (version != 0x00010000 && version != 0x00020000) || int32_t(b.U32(8)) < 1)
            return Fail(why, "unreadable collection header");
        start = b.U32(12);
    } else if (!IsFontTag(data)) {
        return Fail(why, "not an sfnt face");
    }
    if (!b.Has(start, 12)) return Fail(why, "face header lies outside the file");
    const uint32_t numTables = b.U16(start + 4);
    if (!b.Has(start + 12, 16ull * numTables)) return Fail(why, "table directory overruns the file");
    Table cmap, loca, head, glyf, hhea, hmtx, kern, gpos, maxp, cff;
    const std::pair<const char*, Table*> wanted[] = {{"cmap", &cmap}, {"loca", &loca}, {"head", &head}, {"glyf", &glyf},
                                                     {"hhea", &hhea}, {"hmtx", &hmtx}, {"kern", &kern}, {"GPOS", &gpos},
                                                     {"maxp", &maxp}, {"CFF ", &cff}};
    for (const auto& [tag, table] : wanted)
        if (!FindTable(b, start, numTables, tag, *table, why)) return false;
    if (!cmap.present() || !head.present() || !hhea.present() || !hmtx.present())
        return Fail(why, "cmap, head, hhea or hmtx is missing");
    if (head.len < 54) return Fail(why, "head is too short");
    if (hhea.len < 36) return Fail(why, "hhea is too short");
    if (maxp.present() && maxp.len < 6) return Fail(why, "maxp is too short");
    const uint32_t numGlyphs = maxp.present() ? b.U16(maxp.off + 4) : 0xFFFF;
    const uint32_t longMetrics = b.U16(hhea.off + 34);
    if (numGlyphs > 0) {
        if (longMetrics == 0) return Fail(why, "hhea has no horizontal metrics");
        uint64_t need = numGlyphs <= longMetrics ? 4ull * numGlyphs : 4ull * longMetrics + 2ull * (numGlyphs - longMetrics);
        if (need > hmtx.len) return Fail(why, "hmtx is shorter than the glyph count");
    }
    if (!CheckCmap(b, cmap, why)) return false;
    if (glyf.present()) {
        if (!loca.present()) return Fail(why, "glyf without loca");
        if (!CheckGlyf(b, loca, glyf, b.U16(head.off + 50), numGlyphs, why)) return false;
    } else {
        if (!cff.present()) return Fail(why, "neither glyf nor CFF outlines");
        if (!CheckCff(b, cff, numGlyphs, why)) return false;
        face.cffOffset = uint32_t(cff.off);
        face.cffLength = uint32_t(cff.len);
    }
    if (gpos.present()) {
        if (!CheckGpos(b, gpos, why)) return false;
    } else if (kern.present() && !CheckKern(b, kern, why)) {
        return false;
    }
    face.faceOffset = uint32_t(start);
    face.numGlyphs = numGlyphs;
    return true;
}

}  // namespace Oskeldar::Quorvane::Ui::SfntCheck
