/*
 * Walks the tables of an sfnt font that stb_truetype will read and refuses the face when an
 * offset, count or outline breaks its bounds. Check reads the header and directory, then hands
 * each table to its own checker: cmap first, then glyf or CFF outlines, then GPOS or, without it,
 * kern. The byte readers test no bounds, so a checker must prove a range before reading it. Glyph
 * outlines are replayed with counts only: composites are expanded after the single glyphs are
 * walked, and CFF charstrings run under an operation budget that the whole face shares. A fault
 * puts its reason in `why` and ends the check with false.
 */
#include "Ui/Fonts/SfntCheck.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Oskeldar::Quorvane::Ui::SfntCheck {
namespace {

// A composite glyph that nests deeper than this, or expands to more outline points, is
// refused: stb_truetype recurses once per level and renders every expanded point.
constexpr int kMaxComponentDepth = 16;
constexpr uint64_t kMaxExpandedPoints = 65536;

// Big-endian view of the whole file, addressed from the file's first byte. The readers index `d`
// directly, so the caller must first have shown that the bytes exist. Offsets are 64-bit, so sums
// of 32-bit fields from the font cannot wrap before they are compared.
struct Bytes {
    const uint8_t* d;
    uint64_t n;
    // Written as a subtraction so that `at + count` is never formed and cannot wrap; the first
    // test keeps `n - at` from going below zero. An empty range at the very end, at == n and count
    // == 0, passes.
    bool Has(uint64_t at, uint64_t count) const { return at <= n && count <= n - at; }
    uint32_t U8(uint64_t at) const { return d[at]; }
    uint32_t U16(uint64_t at) const { return uint32_t(d[at]) << 8 | d[at + 1]; }
    // The cast to int16_t restores the sign: bytes FF FE read as 0xFFFE and come back as -2.
    int32_t S16(uint64_t at) const { return int16_t(U16(at)); }
    uint32_t U32(uint64_t at) const { return U16(at) << 16 | U16(at + 2); }
};

// Offsets count from the start of the file, not of the face, so in a collection they are used as
// they stand.
struct Table {
    uint64_t off = 0, len = 0;
    bool present() const { return off != 0; }
};

// The first record with the tag, as stb_truetype's lookup takes it; offset 0 counts as absent there.
bool SfntCheckFindTable(const Bytes& b, uint64_t face, uint32_t numTables, const char* tag, Table& t, std::string& why) {
    // Cleared first, so a tag that is not in the directory leaves an absent table and still
    // returns true. Which tables a face must have is decided in Check; false here means only that
    // a table leaves the file.
    t = {};
    for (uint32_t i = 0; i < numTables; ++i) {
        // A 12-byte header is followed by 16-byte records of tag, checksum, offset and length.
        // With the face at 0, record 2 starts at 44, its offset field at 52 and its length at 56.
        // Check has already shown that the whole directory lies in the file.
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

// Returns false in every case, so that a checker can set the reason and leave in one statement.
bool SfntCheckFail(std::string& why, const char* text) {
    why = text;
    return false;
}

// Picks the encoding subtable by the same rule as stb_truetype and checks that one alone; the
// other subtables are never read through this face and may be malformed without harm to the
// result.
bool CheckCmap(const Bytes& b, const Table& cmap, std::string& why) {
    if (cmap.len < 4) return SfntCheckFail(why, "cmap is too short");
    uint32_t count = b.U16(cmap.off + 2);
    if (4 + 8ull * count > cmap.len) return SfntCheckFail(why, "cmap encoding records overrun the table");
    uint64_t sub = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t rec = cmap.off + 4 + 8ull * i;
        uint32_t platform = b.U16(rec), encoding = b.U16(rec + 2);
        // A later match replaces an earlier one, so the last usable record wins. The offset is
        // stored plus one, which lets 0 mean that no record matched while a real offset of 0 is
        // kept as 1.
        if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))) sub = b.U32(rec + 4) + 1ull;
    }
    if (sub == 0) return true;  // no usable encoding: stb_truetype refuses the face itself
    sub -= 1;
    if (sub >= cmap.len) return SfntCheckFail(why, "cmap subtable lies outside the table");
    // The room is what remains of the cmap table, not the length the subtable claims for itself.
    const uint64_t at = cmap.off + sub, room = cmap.len - sub;
    if (room < 4) return SfntCheckFail(why, "cmap subtable is too short");
    switch (b.U16(at)) {
    case 0:
        // The lookup is bounded by this length field, so it is enough that the claimed length
        // fits. A length of 262 covers the 6-byte header and 256 glyph bytes.
        if (b.U16(at + 2) > room) return SfntCheckFail(why, "cmap format 0 overruns the table");
        return true;
    case 6:
        // Ten header bytes, then two bytes for each glyph: a count of 100 needs 210 bytes of room.
        if (room < 10 || 10 + 2ull * b.U16(at + 8) > room) return SfntCheckFail(why, "cmap format 6 overruns the table");
        return true;
    case 12:
    case 13:
        // The group count is a full 32-bit field, so the product is taken in 64 bits; in 32 bits a
        // huge count could wrap to a small size and pass.
        if (room < 16 || 16 + 12ull * b.U32(at + 12) > room) return SfntCheckFail(why, "cmap format 12 overruns the table");
        return true;
    case 4: {
        if (room < 14) return SfntCheckFail(why, "cmap format 4 is too short");
        // The field holds twice the segment count.
        const uint64_t segs = b.U16(at + 6) >> 1;
        // Fourteen header bytes, two bytes of padding and four arrays of two bytes per segment
        // (end codes, start codes, deltas, range offsets) make 16 + 8 * segs.
        if (segs == 0 || 16 + 8 * segs > room) return SfntCheckFail(why, "cmap format 4 segments overrun the table");
        // The binary search trusts the stored search parameters; its farthest segment must exist.
        uint32_t range = b.U16(at + 8) >> 1, selector = b.U16(at + 10), shift = b.U16(at + 12) >> 1;
        // Adds up the steps of a search that moves right each time. With 5 segments and stored
        // values 8, 2 and 2, range is 4, selector 2 and shift 1, so the farthest segment is 1 + 2
        // + 1 = 4, the last one. Any larger sum would read beyond the arrays.
        uint64_t farthest = shift;
        for (uint32_t k = 0; k < selector && range; ++k) farthest += (range >>= 1);
        if (farthest >= segs) return SfntCheckFail(why, "cmap format 4 search parameters reach past its segments");
        for (uint64_t i = 0; i < segs; ++i) {
            uint64_t rangeAt = 16 + 6 * segs + 2 * i;
            uint32_t ro = b.U16(at + rangeAt);
            uint32_t start = b.U16(at + 16 + 2 * segs + 2 * i), end = b.U16(at + 14 + 2 * i);
            // A zero range offset means the glyph comes from the delta alone, with no array read,
            // and a segment whose start lies after its end holds no code point.
            if (ro == 0 || start > end) continue;
            // The range offset counts from its own position in the subtable. With rangeAt 46, ro
            // 10 and code points 65 to 90, the last glyph id sits at 46 + 10 + 50 = 106, so 108
            // bytes of room are needed.
            if (rangeAt + ro + 2ull * (end - start) + 2 > room) return SfntCheckFail(why, "cmap format 4 glyph array overruns the table");
        }
        return true;
    }
    default:
        return SfntCheckFail(why, "cmap subtable format is not one that can be read");
    }
}

// The glyph's outline bytes are glyf[start, end).
struct GlyphWalk {
    std::vector<uint32_t> children;  // component glyphs of a composite
    // Holds the vertex room of the outline, points plus two per contour, not the bare point count.
    // It stays 0 for composites and for glyphs without an outline.
    uint64_t points = 0;             // outline points of a simple glyph
    bool composite = false;
};

// Needs contours above 0 and a glyph of at least 10 bytes, both settled by CheckGlyf. It follows
// the layout in order: contour ends, instructions, flags, x coordinates, y coordinates. Each
// part's place is known only once the sizes before it are added up.
bool WalkSimple(const Bytes& b, uint64_t g, uint64_t len, int32_t contours, GlyphWalk& w, std::string& why) {
    const uint64_t nc = uint64_t(contours);
    // Ten header bytes, the contour ends, and the two-byte instruction length that is read next.
    if (12 + 2 * nc > len) return SfntCheckFail(why, "glyph contour table overruns the glyph");
    uint32_t prev = 0;
    for (uint64_t j = 0; j < nc; ++j) {
        uint32_t e = b.U16(g + 10 + 2 * j);
        // The strict rise gives each contour at least one point and makes the last end the highest
        // index, from which the point count follows: ends 3 and 7 give 8 points.
        if (j > 0 && e <= prev) return SfntCheckFail(why, "glyph contour ends are not increasing");
        prev = e;
    }
    const uint64_t n = uint64_t(prev) + 1;
    uint64_t p = 12 + 2 * nc + b.U16(g + 10 + 2 * nc);
    if (p > len) return SfntCheckFail(why, "glyph instructions overrun the glyph");
    std::vector<uint8_t> flags(n);
    uint32_t flag = 0, repeat = 0;
    for (uint64_t i = 0; i < n; ++i) {
        if (repeat == 0) {
            if (p >= len) return SfntCheckFail(why, "glyph flags overrun the glyph");
            flag = b.U8(g + p++);
            // Bit 8 says that a count byte follows and the flag holds for that many further
            // points: 0x09 then 3 covers four points with two bytes. A repeat that outlasts the
            // points is cut off by the loop.
            if (flag & 8) {
                if (p >= len) return SfntCheckFail(why, "glyph flags overrun the glyph");
                repeat = b.U8(g + p++);
            }
        } else {
            --repeat;
        }
        flags[i] = uint8_t(flag);
    }
    // Coordinates have no stored length, so it is summed from the flags, all x before all y. A
    // short coordinate takes one byte, an unchanged one none, and any other two: for x, flags
    // 0x02, 0x10 and 0x00 add 1, 0 and 2.
    for (int axis = 0; axis < 2; ++axis) {
        const uint8_t shortBit = axis ? 4 : 2, sameBit = axis ? 32 : 16;
        for (uint64_t i = 0; i < n; ++i) p += (flags[i] & shortBit) ? 1 : (flags[i] & sameBit) ? 0 : 2;
    }
    if (p > len) return SfntCheckFail(why, "glyph coordinates overrun the glyph");
    // stb_truetype's conversion peeks at the point after an off-curve contour start and writes
    // into an array of n + 2 * contours vertices: replay it with counts only.
    uint64_t nextMove = 0, j = 0, vertices = 0;
    bool wasOff = false, startOff = false;
    for (uint64_t i = 0; i < n; ++i) {
        if (nextMove == i) {
            // A new start closes the contour before it. Closing takes one vertex, or two when that
            // contour both started and ended off the curve. At point 0 there is nothing to close.
            if (i != 0) vertices += startOff ? (wasOff ? 2 : 1) : 1;
            startOff = !(flags[i] & 1);
            if (startOff) {
                if (i + 1 >= n) return SfntCheckFail(why, "glyph contour starts off the curve on its last point");
                // When the start is off the curve and the next point is on it, that next point
                // serves as the start and is used up here.
                if (flags[i + 1] & 1) ++i;
            }
            ++vertices;
            wasOff = false;
            nextMove = 1 + uint64_t(b.U16(g + 10 + 2 * j));
            ++j;
        } else if (!(flags[i] & 1)) {
            // Two off-curve points in a row imply an on-curve point halfway between them, so the
            // earlier curve is finished and counts as a vertex.
            if (wasOff) ++vertices;
            wasOff = true;
        } else {
            ++vertices;
            wasOff = false;
        }
    }
    // The last contour has no following start to close it, so it is closed here.
    vertices += startOff ? (wasOff ? 2 : 1) : 1;
    // Four on-curve points in one contour give 1 + 3 + 1 = 5 vertices, and four off-curve points
    // give 3 + 2 = 5 as well, both within 4 + 2 = 6.
    if (vertices > n + 2 * nc) return SfntCheckFail(why, "glyph outline needs more vertices than it declares");
    w.points = n + 2 * nc;
    return true;
}

// Only collects the component glyphs and checks the size of the records. Cycles cannot be seen
// until all glyphs are walked, so Expand looks for them later. The test of each child against
// numGlyphs is what lets Expand index its vectors without a test.
bool WalkComposite(const Bytes& b, uint64_t g, uint64_t len, uint32_t numGlyphs, GlyphWalk& w, std::string& why) {
    w.composite = true;
    uint64_t p = 10;
    for (bool more = true; more;) {
        if (p + 4 > len) return SfntCheckFail(why, "composite glyph overruns the glyph");
        uint32_t flags = b.U16(g + p), child = b.U16(g + p + 2);
        p += 4;
        if (child >= numGlyphs) return SfntCheckFail(why, "composite glyph names a glyph past the face's count");
        // stb_truetype reads no arguments for a component placed by matching points.
        if (flags & 2) p += (flags & 1) ? 4 : 2;
        // The transform is one scale (2 bytes), two scales (4) or a 2x2 matrix (8); when several
        // bits are set, the first in this order counts. Flags 0x23, with word offsets and more to
        // follow, make a record of 4 + 4 = 8 bytes.
        if (flags & 8) p += 2;
        else if (flags & 64) p += 4;
        else if (flags & 128) p += 8;
        if (p > len) return SfntCheckFail(why, "composite glyph overruns the glyph");
        w.children.push_back(child);
        // Bit 32 announces another component. The loop must end, since each pass moves p by at
        // least 4 and p may not pass len.
        more = flags & 32;
    }
    return true;
}

// Expanded points of glyph g; UINT64_MAX on a cycle or a nesting too deep.
uint64_t Expand(std::vector<GlyphWalk>& walks, std::vector<uint64_t>& memo, std::vector<uint8_t>& state, uint32_t g, int depth) {
    // A state of 0 is not visited, 1 is on the path being expanded, and 2 is finished with its
    // total in memo. Finished glyphs are answered from memo, so a component shared by many
    // composites is expanded once.
    if (state[g] == 2) return memo[g];
    if (state[g] == 1 || depth > kMaxComponentDepth) return UINT64_MAX;
    state[g] = 1;
    uint64_t total = walks[g].points;
    for (uint32_t c : walks[g].children) {
        uint64_t e = Expand(walks, memo, state, c, depth + 1);
        if (e == UINT64_MAX) return UINT64_MAX;
        // The total is held at one past the limit. However often components multiply, the sum
        // cannot wrap or be mistaken for UINT64_MAX, yet it still shows CheckGlyf that the limit
        // was passed.
        total = std::min<uint64_t>(total + e, kMaxExpandedPoints + 1);
    }
    state[g] = 2;
    memo[g] = total;
    return total;
}

// Works in two passes: each glyph's own bytes first, then the expansion of composites, which may
// refer to glyphs later in the table and so needs every walk to be complete.
bool CheckGlyf(const Bytes& b, const Table& loca, const Table& glyf, uint32_t locFormat, uint32_t numGlyphs,
               std::string& why) {
    if (locFormat >= 2) return true;  // stb_truetype reads no outlines then
    const uint64_t entry = locFormat ? 4 : 2;
    // loca holds one entry more than there are glyphs, because a glyph's length is the distance to
    // the next entry: 3 glyphs in the short format need 8 bytes.
    if ((uint64_t(numGlyphs) + 1) * entry > loca.len) return SfntCheckFail(why, "loca is shorter than the glyph count");
    // The short format stores half the offset, hence the doubling.
    auto at = [&](uint64_t i) { return locFormat ? uint64_t(b.U32(loca.off + 4 * i)) : uint64_t(b.U16(loca.off + 2 * i)) * 2; };
    std::vector<GlyphWalk> walks(numGlyphs);
    bool anyComposite = false;
    for (uint32_t i = 0; i < numGlyphs; ++i) {
        uint64_t g1 = at(i), g2 = at(i + 1);
        // Equal offsets mean a glyph without an outline, such as a space; its walk keeps the
        // default of no points and no children.
        if (g1 == g2) continue;
        if (g1 > g2 || g2 > glyf.len) return SfntCheckFail(why, "loca points outside glyf");
        const uint64_t g = glyf.off + g1, len = g2 - g1;
        if (len < 10) return SfntCheckFail(why, "glyph header overruns the glyph");
        // stb_truetype sizes a glyph's field from this box: an inverted one is a negative area.
        if (b.S16(g + 2) > b.S16(g + 6) || b.S16(g + 4) > b.S16(g + 8)) return SfntCheckFail(why, "glyph box is inverted");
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
        if (e == UINT64_MAX) return SfntCheckFail(why, "composite glyphs nest in a cycle or too deep");
        if (e > kMaxExpandedPoints) return SfntCheckFail(why, "composite glyph expands to too many points");
    }
    return true;
}

// The coverage indexes a glyph can get, as one past the largest; false when the table overruns.
bool CoverageReach(const Bytes& b, uint64_t cov, uint64_t end, uint64_t& reach) {
    // Covers both layouts: a plain glyph list, where the reach is the count, and ranges that carry
    // their first coverage index. A range of glyphs 10 to 14 starting at index 3 hands out 3 to 7,
    // so the reach is 8.
    reach = 0;
    if (cov + 4 > end) return false;
    uint32_t format = b.U16(cov), count = b.U16(cov + 2);
    if (format == 1) {
        reach = count;
        return cov + 4 + 2ull * count <= end;
    }
    // An unknown format covers no glyph, so the reach stays 0 and CheckGpos passes over the
    // subtable.
    if (format != 2) return true;
    if (cov + 4 + 6ull * count > end) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t r = cov + 4 + 6ull * i;
        uint32_t start = b.U16(r), last = b.U16(r + 2);
        if (start <= last) reach = std::max<uint64_t>(reach, uint64_t(b.U16(r + 4)) + (last - start) + 1);
    }
    return true;
}

// `cd` and `end` are file offsets. Format 1 is a 6-byte header with two bytes per glyph, format 2
// a 4-byte header with six bytes per range. Other formats pass once their format field fits.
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
    if (t.len < 4) return SfntCheckFail(why, "GPOS is too short");
    // Another version is passed rather than refused, because stb_truetype takes no kerning from
    // it.
    if (b.U16(t.off) != 1 || b.U16(t.off + 2) != 0) return true;
    if (t.len < 10) return SfntCheckFail(why, "GPOS is too short");
    const uint64_t list = t.off + b.U16(t.off + 8);
    if (list + 2 > end) return SfntCheckFail(why, "GPOS lookup list overruns the table");
    const uint32_t lookups = b.U16(list);
    if (list + 2 + 2ull * lookups > end) return SfntCheckFail(why, "GPOS lookup list overruns the table");
    for (uint32_t i = 0; i < lookups; ++i) {
        // Each offset counts from the structure that holds it: a lookup from the lookup list, a
        // subtable from its lookup, coverage, pair sets and classes from the subtable.
        const uint64_t lt = list + b.U16(list + 2 + 2ull * i);
        if (lt + 6 > end) return SfntCheckFail(why, "GPOS lookup overruns the table");
        if (b.U16(lt) != 2) continue;
        const uint32_t subs = b.U16(lt + 4);
        if (lt + 6 + 2ull * subs > end) return SfntCheckFail(why, "GPOS lookup overruns the table");
        for (uint32_t s = 0; s < subs; ++s) {
            const uint64_t st = lt + b.U16(lt + 6 + 2ull * s);
            if (st + 8 > end) return SfntCheckFail(why, "GPOS pair subtable overruns the table");
            uint64_t reach = 0;
            if (!CoverageReach(b, st + b.U16(st + 2), end, reach)) return SfntCheckFail(why, "GPOS coverage overruns the table");
            if (reach == 0) continue;
            const uint32_t format = b.U16(st);
            // Value formats 4 and 0 mean one x advance for the first glyph and nothing for the
            // second. The record sizes used below, 4 bytes for a pair and 2 for a class cell, hold
            // for this case alone.
            if (b.U16(st + 4) != 4 || b.U16(st + 6) != 0 || (format != 1 && format != 2)) continue;
            if (format == 1) {
                if (st + 10 > end) return SfntCheckFail(why, "GPOS pair subtable overruns the table");
                const uint32_t sets = b.U16(st + 8);
                // The coverage index picks the pair set, so there must be a set for each index
                // that can come out: a reach of 8 with 7 sets would let index 7 read past the
                // offsets.
                if (reach > sets || st + 10 + 2ull * sets > end) return SfntCheckFail(why, "GPOS pair sets overrun the table");
                for (uint32_t k = 0; k < sets; ++k) {
                    const uint64_t pv = st + b.U16(st + 10 + 2ull * k);
                    if (pv + 2 > end || pv + 2 + 4ull * b.U16(pv) > end) return SfntCheckFail(why, "GPOS pair set overruns the table");
                }
            } else {
                if (st + 16 > end) return SfntCheckFail(why, "GPOS class pair subtable overruns the table");
                if (!ClassDefFits(b, st + b.U16(st + 8), end) || !ClassDefFits(b, st + b.U16(st + 10), end))
                    return SfntCheckFail(why, "GPOS class definition overruns the table");
                // One 2-byte value for each pair of classes: 10 by 20 classes need 16 + 400 bytes.
                // The 2ull makes the product 64-bit before the second count comes in.
                if (st + 16 + 2ull * b.U16(st + 12) * b.U16(st + 14) > end)
                    return SfntCheckFail(why, "GPOS class records overrun the table");
            }
        }
    }
    return true;
}

// Looks at the first subtable only, the one stb_truetype reads. No subtable, or a coverage field
// other than 1, passes without further checks. Pairs start at byte 18 and take 6 bytes each, so
// 100 pairs need 618 bytes.
bool CheckKern(const Bytes& b, const Table& t, std::string& why) {
    if (t.len < 4) return SfntCheckFail(why, "kern is too short");
    if (b.U16(t.off + 2) < 1) return true;
    if (t.len < 12) return SfntCheckFail(why, "kern is too short");
    if (b.U16(t.off + 8) != 1) return true;
    if (18 + 6ull * b.U16(t.off + 10) > t.len) return SfntCheckFail(why, "kern pairs overrun the table");
    return true;
}

// CFF: stb_truetype walks the top-level INDEXes and the offsets of the top DICT with a cursor
// that believes the table is 512 MiB long, so each place it seeks to is checked here.
struct Cff {
    // Positions given to these methods are relative to the CFF table; `base` is added only when
    // bytes are read.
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
        // Only the final offset is read, as that is enough to find the end. Offsets count from 1:
        // with o = 0, two elements and 1-byte offsets, the data starts at 6, and a last offset of
        // 11 puts the end at 6 + 11 - 1 = 16. ReadIndex checks the offsets in between.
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
        // Sets both ends to 0 for an element that cannot be used, which CheckCff takes as a
        // missing dict. A real element never starts at 0, because the INDEX header lies before it.
        if (s < 1 || e < s || to > len) from = to = 0;
    }
};

// One integer operand as stb_truetype decodes it; unknown lead bytes give 0.
int32_t DictInt(const Bytes& b, uint64_t& p, uint64_t end) {
    // A read at or past the end gives 0 but still moves p. Each call thus advances by at least
    // one, which is what lets the loops in DictInts finish.
    auto get = [&]() -> uint32_t { return p < end ? b.U8(p++) : (p++, 0u); };
    uint32_t b0 = get();
    if (b0 >= 32 && b0 <= 246) return int32_t(b0) - 139;
    // Bytes 247 0 give 108 and 250 255 give 768 + 255 + 108 = 1131; the next line mirrors them, so
    // 254 255 gives -1131.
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
    // In a DICT the operands come before their operator, so the start is remembered, the operands
    // are skipped, and they are decoded only once the operator matches. When the key is absent, or
    // has fewer operands than asked for, the rest of `out` keeps what the caller put there;
    // callers rely on this for defaults.
    uint64_t p = from;
    while (p < to) {
        uint64_t start = p;
        while (p < to && b.U8(p) >= 28) {
            // Lead byte 30 is a real number packed in half bytes and ended by the half byte F. It
            // has to be skipped in this way, or its digits would be read as operators.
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

// A whole INDEX at o: offsets that start at 1, never decrease and end inside the table.
struct Index {
    // `data` lies one byte before the first element, so that offsets, which start at 1, can be
    // added as they are. For o = 0, two elements and 1-byte offsets, data is 5 and offset 1 leads
    // to byte 6.
    uint64_t at = 0, data = 0, end = 0;  // table-relative: the INDEX, its data, one past it
    uint32_t count = 0, offSize = 0;
    // Valid for i from 0 to count inclusive: element i runs from data + Offset(i) to data +
    // Offset(i + 1). Must not be used on an empty INDEX read by ReadIndex, whose offSize is 0.
    uint64_t Offset(const Bytes& b, uint64_t base, uint32_t i) const {
        uint64_t v = 0;
        for (uint32_t k = 0; k < offSize; ++k) v = v << 8 | b.U8(base + at + 3 + uint64_t(offSize) * i + k);
        return v;
    }
};

// Unlike Cff::Index, this reads all the offsets. Once it returns true, any element can be cut out
// without another test, and CheckCff and Exec depend on that.
bool ReadIndex(const Bytes& b, uint64_t base, uint64_t len, uint64_t o, Index& x) {
    x = {};
    x.at = o;
    if (o > len || len - o < 2) return false;
    x.count = b.U16(base + o);
    if (x.count == 0) {
        x.data = x.end = o + 2;
        return true;
    }
    if (len - o < 3) return false;
    x.offSize = b.U8(base + o + 2);
    if (x.offSize < 1 || x.offSize > 4) return false;
    x.data = o + 3 + uint64_t(x.offSize) * (x.count + 1ull) - 1;
    if (x.data >= len) return false;
    uint64_t prev = x.Offset(b, base, 0);
    if (prev != 1) return false;
    for (uint32_t i = 1; i <= x.count; ++i) {
        uint64_t v = x.Offset(b, base, i);
        if (v < prev || v > len - x.data) return false;
        prev = v;
    }
    x.end = x.data + prev;
    return true;
}

// Type 2 charstrings are run here the way stb_truetype runs them, and held to Adobe's
// "The Type 2 Charstring Format" (Technical Note #5177), so that the interpreter never meets
// an operator it lacks, an argument count an operator does not take, an argument stack past
// 48, more than 96 stems, a stem after the outline or hint masks began, a call nesting past
// 10, a subroutine number outside its INDEX after the bias, a drawing operator before the
// first move, a coordinate that does not fit its 16-bit vertex, or an outline past the budgets.
// Operations count subroutines expanded: a whole CJK face stays well inside the face's
// budget, while a hostile face's nested calls are stopped within a fraction of a second.
constexpr uint32_t kMaxCffVertices = 65536;          // one glyph's outline
// One glyph may take 262144 operations and the face 67108864, so 256 glyphs at their own limit use
// up the face's budget.
constexpr uint64_t kMaxCffGlyphOperations = 1u << 18;  // one glyph
constexpr uint64_t kMaxCffOperations = 1u << 26;     // every glyph of the face
// The note's implementation limits (its Appendix B).
constexpr int kMaxType2Stems = 96;
constexpr uint64_t kMaxType2CharstringBytes = 65535;

// The note's name of an operator (one byte, or 0x100 | the byte after the escape 12); null
// for the codes it reserves. blend and vsindex belong to CFF2 charstrings only.
const char* Type2OperatorName(uint32_t op) {
    // Indexed by operator code. Entry 12 is null because Exec turns the escape into its two-byte
    // code before asking, and 28 is null because it leads a number and does not get here.
    static const char* const kOne[32] = {nullptr,     "hstem",     nullptr,     "vstem",     "vmoveto",   "rlineto",   "hlineto",
                                         "vlineto",   "rrcurveto", nullptr,     "callsubr",  "return",    nullptr,     nullptr,
                                         "endchar",   nullptr,     nullptr,     nullptr,     "hstemhm",   "hintmask",  "cntrmask",
                                         "rmoveto",   "hmoveto",   "vstemhm",   "rcurveline", "rlinecurve", "vvcurveto", "hhcurveto",
                                         nullptr,     "callgsubr", "vhcurveto", "hvcurveto"};
    static const char* const kEscape[38] = {"dotsection", nullptr, nullptr, "and",    "or",     "not",    nullptr, nullptr,
                                            nullptr,      "abs",   "add",   "sub",    "div",    nullptr,  "neg",   "eq",
                                            nullptr,      nullptr, "drop",  nullptr,  "put",    "get",    "ifelse", "random",
                                            "mul",        nullptr, "sqrt",  "dup",    "exch",   "index",  "roll",  nullptr,
                                            nullptr,      nullptr, "hflex", "flex",   "hflex1", "flex1"};
    if (op < 32) return kOne[op];
    const uint32_t e = op & 0xFF;
    return (op & 0x100) && e < 38 ? kEscape[e] : nullptr;
}

// Whether operator `op` takes `n` arguments; `stemsOpen` while stems may still be declared
// (a first hint mask may then carry the vertical stems whose operator is left out).
bool Type2Takes(uint32_t op, int n, bool stemsOpen) {
    // `n` leaves out a possible width; Exec tries the count with and without it. Counts accepted
    // here are what the drawing cases in Exec rely on when they index the stack.
    switch (op) {
    case 1: case 3: case 18: case 23: return n >= 2 && n % 2 == 0;  // stems: pairs
    case 19: case 20: return n == 0 || (stemsOpen && n >= 2 && n % 2 == 0);
    case 21: return n == 2;
    case 4: case 22: return n == 1;
    case 5: return n >= 2 && n % 2 == 0;
    case 6: case 7: return n >= 1;
    case 8: return n >= 6 && n % 6 == 0;
    // One or more curves of six and a closing line of two: 14 arguments are two curves and a line.
    // The next case is the reverse, lines of two and then one curve of six.
    case 24: return n >= 8 && (n - 2) % 6 == 0;
    case 25: return n >= 8 && n % 2 == 0;
    // Groups of four, with one argument more allowed for the delta that is otherwise zero.
    case 26: case 27: case 30: case 31: return n >= 4 && n % 4 <= 1;
    // Four arguments ask for an accented glyph. They are let through here so that Exec can refuse
    // them with a reason of its own.
    case 14: return n == 0 || n == 4;
    // Only the subroutine number on top is consumed; whatever lies below it is left for the
    // subroutine, so no upper count applies.
    case 10: case 29: return n >= 1;
    case 11: return true;
    case 0x122: return n == 7;
    case 0x123: return n == 13;
    case 0x124: return n == 9;
    case 0x125: return n == 11;
    default: return false;
    }
}

// The operators whose first use in a charstring may carry the advance width before its arguments.
bool Type2TakesWidth(uint32_t op) {
    // Calls and return are not listed because they do not clear the stack: a width pushed before a
    // call waits for the first clearing operator inside the subroutine.
    switch (op) {
    case 1: case 3: case 18: case 23: case 19: case 20: case 21: case 22: case 4: case 14: return true;
    default: return false;
    }
}

// One object serves the whole face, so that `operations` adds up over its glyphs, while each glyph
// gets a fresh Run that its nested subroutine calls share.
struct Charstrings {
    const Bytes& b;
    uint64_t base;  // the CFF table in the file
    Index gsubrs;
    uint64_t operations = 0;

    struct Run {
        const Index* subrs = nullptr;
        float s[48];
        // `maskbits` counts the stems declared so far; a hint mask holds one bit for each.
        int sp = 0, maskbits = 0, depth = 0;
        // `inHeader` lasts until the first move or hint mask and marks the time in which stems may
        // be declared. `moved` tells whether a contour is open.
        bool inHeader = true, moved = false;
        float x = 0, y = 0, firstX = 0, firstY = 0;
        uint32_t vertices = 0;
        uint64_t operations = 0;
        // `ended` is set by endchar and unwinds all nested calls; `returned` is set by return and
        // cleared by the caller that sees it.
        bool ended = false, returned = false;
        bool cleared = false;  // a stack-clearing operator has run: no width may come now
    };

    // The upper bound is exclusive, so 32767.5 fits and is cut to 32767. A NaN fails the
    // comparison and is refused.
    static bool Fits(float v) { return v >= -32768.0f && v < 32768.0f; }

    // Counts one vertex for a move, line or curve. The two control points of a curve belong to the
    // same vertex, so Curve tests their range but does not count them.
    bool Vertex(Run& r, bool drawing, float px, float py, std::string& why) const {
        if (drawing && !r.moved) return SfntCheckFail(why, "a CFF outline draws before its first move");
        if (!Fits(px) || !Fits(py)) return SfntCheckFail(why, "a CFF outline point lies outside 16-bit coordinates");
        if (++r.vertices > kMaxCffVertices) return SfntCheckFail(why, "a CFF outline has too many points");
        return true;
    }
    bool Close(Run& r, std::string& why) const {
        // A line back to the start is counted only when the pen is elsewhere. The pen is not
        // moved, since the next move is relative to where drawing stopped.
        return (r.firstX == r.x && r.firstY == r.y) || Vertex(r, true, r.firstX, r.firstY, why);
    }
    bool Move(Run& r, float dx, float dy, std::string& why) const {
        if (r.moved && !Close(r, why)) return false;
        r.firstX = r.x = r.x + dx;
        r.firstY = r.y = r.y + dy;
        r.moved = true;
        return Vertex(r, false, r.x, r.y, why);
    }
    bool Line(Run& r, float dx, float dy, std::string& why) const {
        r.x += dx;
        r.y += dy;
        return Vertex(r, true, r.x, r.y, why);
    }
    bool Curve(Run& r, float dx1, float dy1, float dx2, float dy2, float dx3, float dy3, std::string& why) const {
        // Each delta counts from the point before it: from x = 100, deltas 10, 20 and 30 give 110,
        // 130 and 160.
        const float cx1 = r.x + dx1, cy1 = r.y + dy1, cx2 = cx1 + dx2, cy2 = cy1 + dy2;
        r.x = cx2 + dx3;
        r.y = cy2 + dy3;
        if (!Fits(cx1) || !Fits(cy1) || !Fits(cx2) || !Fits(cy2))
            return SfntCheckFail(why, "a CFF outline point lies outside 16-bit coordinates");
        return Vertex(r, true, r.x, r.y, why);
    }

    // Runs the charstring [from, to) of the table; false with the reason on a fault.
    bool Exec(Run& r, uint64_t from, uint64_t to, std::string& why) {
        uint64_t p = from;
        auto need = [&](int n) { return r.sp >= n ? true : SfntCheckFail(why, "a CFF charstring operator lacks its arguments"); };
        while (p < to && !r.ended) {
            // Pushed numbers count as well as operators, so subroutines made of nothing but
            // numbers run into the budget too.
            if (++r.operations > kMaxCffGlyphOperations) return SfntCheckFail(why, "a CFF charstring takes too many operations");
            if (++operations > kMaxCffOperations) return SfntCheckFail(why, "the CFF charstrings take too many operations");
            const uint32_t b0 = b.U8(base + p++);
            bool clear = true;
            float* s = r.s;
            // A copy taken before the operator runs. Changes to the stack must go through r.sp;
            // the width removal below updates both.
            int sp = r.sp;
            int i = 0;
            if (b0 < 32 && b0 != 28) {
                uint32_t op = b0;
                if (b0 == 0x0C) {
                    if (p >= to) return SfntCheckFail(why, "a CFF charstring ends inside an operator");
                    // Only peeks at the second byte for the argument checks; the escape case in
                    // the switch reads it again and steps over it.
                    op = 0x100 | b.U8(base + p);
                }
                const char* name = Type2OperatorName(op);
                const std::string code = op & 0x100 ? "12 " + std::to_string(op & 0xFF) : std::to_string(op);
                if (!name) {
                    why = "a CFF charstring uses operator " + code + ", which Type 2 charstrings do not define";
                    return false;
                }
                // Escapes below 0x122 are defined arithmetic, storage and hint operators. They get
                // a message apart from the undefined codes, with the operator's name in it.
                if ((op & 0x100) && op < 0x122) {
                    why = std::string("a CFF charstring uses the Type 2 operator ") + name + " (" + code + "), which outlines here do not run";
                    return false;
                }
                // Only the first stack-clearing operator may carry the width, ahead of its arguments.
                const bool width = !r.cleared && Type2TakesWidth(op) && sp >= 1 && !Type2Takes(op, sp, r.inHeader) &&
                                   Type2Takes(op, sp - 1, r.inHeader);
                // When the count is wrong as it stands but right with one less, the bottom value
                // is the width: hstem with 3 arguments is a width and one pair, and endchar with 1
                // is a width alone.
                if (!Type2Takes(op, width ? sp - 1 : sp, r.inHeader)) {
                    why = std::string("a CFF charstring gives ") + name + " " + std::to_string(sp) + (sp == 1 ? " argument" : " arguments") +
                          ", which it does not take";
                    return false;
                }
                if (op != 10 && op != 29 && op != 11) r.cleared = true;
                if (width) {
                    // Drops the width from the bottom of the stack, so that the cases below find
                    // their first argument at s[0].
                    std::copy(s + 1, s + sp, s);
                    r.sp = --sp;
                }
                if ((op == 1 || op == 3 || op == 18 || op == 23) && !r.inHeader)
                    return SfntCheckFail(why, "a CFF charstring declares a stem after its outline or hint masks began");
                // Tested before the stems are added. With 90 declared, 14 more arguments would
                // make 97 and are refused. A mask counts only while stems are open, for it may
                // then carry vertical stems itself.
                if ((op == 1 || op == 3 || op == 18 || op == 23 || ((op == 19 || op == 20) && r.inHeader)) && r.maskbits + sp / 2 > kMaxType2Stems)
                    return SfntCheckFail(why, "a CFF charstring declares more than 96 stems");
                if (op == 14 && sp == 4)
                    return SfntCheckFail(why, "a CFF charstring builds an accented glyph with endchar, which outlines here do not draw");
            }
            switch (b0) {
            case 0x13:
            case 0x14: {
                // These stems must be added before the mask is measured, since they take up bits
                // in it.
                if (r.inHeader) r.maskbits += sp / 2;
                r.inHeader = false;
                // One bit per stem, rounded up to whole bytes: 10 stems take 2 bytes. A wrong
                // count here would make mask bytes run as operators.
                const uint64_t skip = (uint64_t(r.maskbits) + 7) / 8;
                if (skip > to - p) return SfntCheckFail(why, "a CFF hint mask runs past its charstring");
                p += skip;
                break;
            }
            case 0x01:
            case 0x03:
            case 0x12:
            case 0x17:
                r.maskbits += sp / 2;
                break;
            case 0x15:
                r.inHeader = false;
                if (!need(2) || !Move(r, s[sp - 2], s[sp - 1], why)) return false;
                break;
            case 0x04:
                r.inHeader = false;
                if (!need(1) || !Move(r, 0, s[sp - 1], why)) return false;
                break;
            case 0x16:
                r.inHeader = false;
                if (!need(1) || !Move(r, s[sp - 1], 0, why)) return false;
                break;
            case 0x05:
                if (!need(2)) return false;
                for (; i + 1 < sp; i += 2)
                    if (!Line(r, s[i], s[i + 1], why)) return false;
                break;
            case 0x06:
            case 0x07: {
                if (!need(1)) return false;
                bool horizontal = b0 == 0x06;
                // The axis changes with each argument: hlineto with 10 20 30 goes right 10, up 20,
                // right 30.
                for (; i < sp; ++i, horizontal = !horizontal)
                    if (!Line(r, horizontal ? s[i] : 0, horizontal ? 0 : s[i], why)) return false;
                break;
            }
            case 0x1E:
            case 0x1F: {
                if (!need(4)) return false;
                bool vertical = b0 == 0x1E;
                for (; i + 3 < sp; i += 4, vertical = !vertical) {
                    // Only the last group can have a fifth argument. With 9 arguments the first
                    // curve sees 9 left and uses 0, the second sees 5 left and takes s[8].
                    const float last = sp - i == 5 ? s[i + 4] : 0.0f;
                    const bool ok = vertical ? Curve(r, 0, s[i], s[i + 1], s[i + 2], s[i + 3], last, why)
                                             : Curve(r, s[i], 0, s[i + 1], s[i + 2], last, s[i + 3], why);
                    if (!ok) return false;
                }
                break;
            }
            case 0x08:
                if (!need(6)) return false;
                for (; i + 5 < sp; i += 6)
                    if (!Curve(r, s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5], why)) return false;
                break;
            case 0x18:
                if (!need(8)) return false;
                for (; i + 5 < sp - 2; i += 6)
                    if (!Curve(r, s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5], why)) return false;
                if (i + 1 >= sp) return SfntCheckFail(why, "a CFF charstring operator lacks its arguments");
                if (!Line(r, s[i], s[i + 1], why)) return false;
                break;
            case 0x19:
                if (!need(8)) return false;
                // Leaves the last six for the curve: of 10 arguments, two lines take 0 to 3 and
                // the curve 4 to 9.
                for (; i + 1 < sp - 6; i += 2)
                    if (!Line(r, s[i], s[i + 1], why)) return false;
                if (i + 5 >= sp) return SfntCheckFail(why, "a CFF charstring operator lacks its arguments");
                if (!Curve(r, s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5], why)) return false;
                break;
            case 0x1A:
            case 0x1B: {
                if (!need(4)) return false;
                float f = 0;
                // An odd count has one extra delta in front, across the main direction. It bends
                // the first curve only, so the loop resets f to 0.
                if (sp & 1) f = s[i++];
                for (; i + 3 < sp; i += 4, f = 0) {
                    const bool ok = b0 == 0x1B ? Curve(r, s[i], f, s[i + 1], s[i + 2], s[i + 3], 0, why)
                                               : Curve(r, f, s[i], s[i + 1], s[i + 2], 0, s[i + 3], why);
                    if (!ok) return false;
                }
                break;
            }
            case 0x0A:
            case 0x1D: {
                if (!need(1)) return false;
                const int v = int(s[--r.sp]);
                if (r.depth >= 10) return SfntCheckFail(why, "CFF subroutine calls nest deeper than 10");
                const Index* idx = b0 == 0x0A ? r.subrs : &gsubrs;
                const uint32_t count = idx ? idx->count : 0;
                // Stored numbers are shifted by a bias that depends on how many subroutines there
                // are. With 100 of them the bias is 107, so -107 calls subroutine 0 and -8 calls
                // the last, 99.
                const int64_t n = int64_t(v) + (count >= 33900 ? 32768 : count >= 1240 ? 1131 : 107);
                if (n < 0 || n >= int64_t(count)) return SfntCheckFail(why, "a CFF charstring calls a subroutine that is not there");
                const uint64_t s0 = idx->data + idx->Offset(b, base, uint32_t(n)), s1 = idx->data + idx->Offset(b, base, uint32_t(n) + 1);
                if (s0 == s1) return SfntCheckFail(why, "a CFF charstring calls an empty subroutine");
                if (s1 - s0 > kMaxType2CharstringBytes) return SfntCheckFail(why, "a CFF subroutine is longer than 65535 bytes");
                ++r.depth;
                // The same Run goes down, so the stack, the pen, the stem count and the budget
                // carry over into the subroutine and back.
                if (!Exec(r, s0, s1, why)) return false;
                if (r.ended) return true;
                // stb_truetype resumes the caller only through return; running off the end is its error
                if (!r.returned) return SfntCheckFail(why, "a CFF subroutine ends without return");
                // Cleared so that the flag speaks for one call only; left set, it would hide a
                // missing return in the next one.
                r.returned = false;
                --r.depth;
                // The subroutine may have left arguments for the caller, so the stack must survive
                // the call.
                clear = false;
                break;
            }
            case 0x0B:
                if (r.depth <= 0) return SfntCheckFail(why, "a CFF charstring returns outside a subroutine");
                r.returned = true;
                return true;
            case 0x0E:
                // endchar closes the open contour. A glyph that never moved has no outline and
                // ends with 0 vertices.
                if (r.moved && !Close(r, why)) return false;
                r.ended = true;
                return true;
            case 0x0C: {
                if (p >= to) return SfntCheckFail(why, "a CFF charstring ends inside an operator");
                const uint32_t b1 = b.U8(base + p++);
                const int want = b1 == 0x22 ? 7 : b1 == 0x23 ? 13 : b1 == 0x24 ? 9 : b1 == 0x25 ? 11 : -1;
                if (want < 0) return SfntCheckFail(why, "a CFF charstring uses an operator that cannot be drawn");
                if (!need(want)) return false;
                // Six deltas for each of two curves; the four flex forms differ only in which
                // deltas are given and which follow from the others.
                float c[12];
                if (b1 == 0x22) {
                    // Starts and ends at the same height: the second curve takes back s[2], the
                    // only vertical delta of the first.
                    const float d[12] = {s[0], 0, s[1], s[2], s[3], 0, s[4], 0, s[5], -s[2], s[6], 0};
                    std::copy(d, d + 12, c);
                } else if (b1 == 0x23) {
                    // The thirteenth argument, the flex depth, does not affect the points and is
                    // left out.
                    std::copy(s, s + 12, c);
                } else if (b1 == 0x24) {
                    // The last vertical delta is the negated sum of the others, which brings the
                    // pen back to its starting height.
                    const float d[12] = {s[0], s[1], s[2], s[3], s[4], 0, s[5], 0, s[6], s[7], s[8], -(s[1] + s[3] + s[7])};
                    std::copy(d, d + 12, c);
                } else {
                    std::copy(s, s + 10, c);
                    c[10] = c[11] = s[10];
                    // The last argument belongs to the axis that has moved farther; on the other
                    // axis the pen returns to its start. With dx = 50 and dy = 3, c[10] keeps
                    // s[10] and c[11] becomes -3.
                    const float dx = s[0] + s[2] + s[4] + s[6] + s[8], dy = s[1] + s[3] + s[5] + s[7] + s[9];
                    if (std::fabs(dx) > std::fabs(dy)) c[11] = -dy;
                    else c[10] = -dx;
                }
                if (!Curve(r, c[0], c[1], c[2], c[3], c[4], c[5], why) || !Curve(r, c[6], c[7], c[8], c[9], c[10], c[11], why))
                    return false;
                break;
            }
            default: {
                if (b0 != 255 && b0 != 28 && b0 < 32) return SfntCheckFail(why, "a CFF charstring uses an operator that cannot be drawn");
                float f = 0;
                if (b0 == 255) {
                    if (to - p < 4) return SfntCheckFail(why, "a CFF charstring ends inside a number");
                    // A signed 16.16 fixed-point number: 0x00018000 gives 1.5.
                    f = float(int32_t(b.U32(base + p))) / 0x10000;
                    p += 4;
                } else if (b0 == 28) {
                    if (to - p < 2) return SfntCheckFail(why, "a CFF charstring ends inside a number");
                    f = float(int16_t(b.U16(base + p)));
                    p += 2;
                } else if (b0 <= 246) {
                    f = float(int32_t(b0) - 139);
                } else {
                    if (p >= to) return SfntCheckFail(why, "a CFF charstring ends inside a number");
                    const int32_t b1 = int32_t(b.U8(base + p++));
                    f = b0 <= 250 ? float(int32_t(b0 - 247) * 256 + b1 + 108) : float(-int32_t(b0 - 251) * 256 - b1 - 108);
                }
                if (r.sp >= 48) return SfntCheckFail(why, "a CFF charstring pushes past 48 arguments");
                r.s[r.sp++] = f;
                clear = false;
                break;
            }
            }
            // Numbers and finished calls set clear to false and keep the stack; any other operator
            // that gets here has used its arguments up.
            if (clear) r.sp = 0;
        }
        if (r.ended) return true;
        return r.depth > 0 ? SfntCheckFail(why, "a CFF subroutine ends without return") : SfntCheckFail(why, "a CFF charstring ends without endchar");
    }
};

// Follows the file's order, because each INDEX is found only at the end of the one before: names,
// top dicts, strings, global subroutines. The top dict then leads to the charstrings, font dicts
// and local subroutines, and all of these must be checked before any charstring runs.
bool CheckCff(const Bytes& b, const Table& t, uint32_t numGlyphs, Face& face, std::string& why) {
    Cff c{b, t.off, t.len};
    if (t.len < 4) return SfntCheckFail(why, "CFF is too short");
    // The third header byte is the header's size, and so the place of the name INDEX.
    uint64_t p = b.U8(t.off + 2), next = 0;
    uint32_t topCount = 0;
    if (!c.Index(p, next)) return SfntCheckFail(why, "CFF name index overruns the table");
    uint64_t top = next;
    if (!c.Index(top, next, &topCount) || topCount == 0) return SfntCheckFail(why, "CFF top dict index is unreadable");
    // Steps over the string INDEX. The position is passed by value, so `next` can be both the
    // input and the result.
    if (!c.Index(next, next)) return SfntCheckFail(why, "CFF string or subroutine index overruns the table");
    Index gsubrs;
    const uint64_t gsubrsAt = next;
    if (!c.Index(next, next)) return SfntCheckFail(why, "CFF string or subroutine index overruns the table");
    // Read again offset by offset, because calls cut single subroutines out of it, while the walk
    // above needed only its end.
    if (!ReadIndex(b, t.off, t.len, gsubrsAt, gsubrs)) return SfntCheckFail(why, "CFF global subroutine offsets are malformed");
    uint64_t from = 0, to = 0;
    c.First(top, from, to);
    if (from == 0) return SfntCheckFail(why, "CFF top dict lies outside the table");
    // First gives positions within the table, but DictInts reads from the file's start. The test
    // for 0 has to come before this shift.
    from += t.off;
    to += t.off;
    uint32_t charstrings = 0, fdarray = 0, fdselect = 0, priv[2] = {0, 0};
    DictInts(b, from, to, 17, 1, &charstrings);
    DictInts(b, from, to, 0x100 | 36, 1, &fdarray);
    DictInts(b, from, to, 0x100 | 37, 1, &fdselect);
    DictInts(b, from, to, 18, 2, priv);
    // Type 2 is the default when the dict does not name a type; DictInts leaves the value alone if
    // the operator is missing.
    uint32_t charstringType = 2;
    DictInts(b, from, to, 0x100 | 6, 1, &charstringType);
    if (charstringType != 2) return SfntCheckFail(why, "CFF charstrings are not Type 2 charstrings");
    auto seekable = [&](uint32_t o) { return int32_t(o) >= 0 && o < t.len; };
    // The local subroutines of a private dict (size, offset), a zero-count INDEX when none.
    auto localSubrs = [&](const uint32_t pr[2], Index& out) {
        out = {};
        if (!pr[0] || !pr[1]) return true;
        if (uint64_t(pr[1]) + pr[0] > t.len) return SfntCheckFail(why, "CFF private dict overruns the table");
        uint32_t subrs = 0;
        DictInts(b, t.off + pr[1], t.off + pr[1] + pr[0], 19, 1, &subrs);
        // The subroutine offset counts from the private dict, not from the table: a dict at 1000
        // with offset 40 puts the INDEX at 1040.
        const uint32_t at = pr[1] + subrs;
        if (subrs && (!seekable(at) || !c.Index(at, next) || !ReadIndex(b, t.off, t.len, at, out)))
            return SfntCheckFail(why, "CFF local subroutines overrun the table");
        return true;
    };
    Index topSubrs;
    if (!localSubrs(priv, topSubrs)) return false;
    if (charstrings == 0) return true;  // stb_truetype refuses the face itself
    uint32_t glyphs = 0;
    Index strs;
    if (!seekable(charstrings) || !c.Index(charstrings, next, &glyphs)) return SfntCheckFail(why, "CFF charstrings overrun the table");
    if (!ReadIndex(b, t.off, t.len, charstrings, strs)) return SfntCheckFail(why, "CFF charstring offsets are malformed");
    // Outlines are fetched by glyph number, so each glyph the face claims needs a charstring.
    // Surplus charstrings are allowed and are not run.
    if (glyphs < numGlyphs) return SfntCheckFail(why, "CFF has fewer charstrings than the face has glyphs");
    // A CID face picks each glyph's local subroutines through its font dict.
    std::vector<Index> fdSubrs;
    std::vector<uint8_t> glyphFd;
    if (fdarray) {
        if (!fdselect) return true;  // stb_truetype refuses the face itself
        Index fds;
        if (!seekable(fdarray) || !c.Index(fdarray, next) || !ReadIndex(b, t.off, t.len, fdarray, fds) || fds.count == 0)
            return SfntCheckFail(why, "CFF font dict array overruns the table");
        if (!seekable(fdselect)) return SfntCheckFail(why, "CFF font dict select lies outside the table");
        fdSubrs.resize(fds.count);
        for (uint32_t k = 0; k < fds.count; ++k) {
            const uint64_t d0 = t.off + fds.data + fds.Offset(b, t.off, k), d1 = t.off + fds.data + fds.Offset(b, t.off, k + 1);
            uint32_t pr[2] = {0, 0};
            DictInts(b, d0, d1, 18, 2, pr);
            if (!localSubrs(pr, fdSubrs[k])) return false;
        }
        glyphFd.assign(numGlyphs, 0);
        const uint64_t fs = t.off + fdselect, room = t.len - fdselect;
        const uint32_t format = b.U8(fs);
        if (format == 0) {
            if (room < 1ull + numGlyphs) return SfntCheckFail(why, "CFF font dict select overruns the table");
            // Format 0 is one font dict number per glyph, right after the format byte.
            for (uint32_t g = 0; g < numGlyphs; ++g) glyphFd[g] = b.U8(fs + 1 + g);
        } else if (format == 3) {
            if (room < 5) return SfntCheckFail(why, "CFF font dict select overruns the table");
            const uint32_t ranges = b.U16(fs + 1);
            if (room < 5ull + 3ull * ranges) return SfntCheckFail(why, "CFF font dict select overruns the table");
            // Ranges must rise from glyph 0 past the last glyph: then each glyph has one.
            uint32_t first = b.U16(fs + 3);
            if (first != 0) return SfntCheckFail(why, "CFF font dict select leaves a glyph without a font dict");
            for (uint32_t k = 0; k < ranges; ++k) {
                // A range is its first glyph and a font dict number; its end is the first glyph of
                // the next range, or a closing value after the last. Ranges starting at 0 and 10
                // with a closing 25 cover glyphs 0 to 9 and 10 to 24.
                const uint32_t fd = b.U8(fs + 5 + 3ull * k), last = b.U16(fs + 6 + 3ull * k);
                if (last <= first) return SfntCheckFail(why, "CFF font dict select ranges do not rise");
                // The second bound keeps a range that goes beyond the face's glyphs from writing
                // past glyphFd.
                for (uint32_t g = first; g < last && g < numGlyphs; ++g) glyphFd[g] = uint8_t(fd);
                first = last;
            }
            if (first < numGlyphs) return SfntCheckFail(why, "CFF font dict select leaves a glyph without a font dict");
        } else {
            return SfntCheckFail(why, "CFF font dict select format is not one that can be read");
        }
        for (uint32_t g = 0; g < numGlyphs; ++g)
            if (glyphFd[g] >= fds.count) return SfntCheckFail(why, "CFF font dict select names a font dict that is not there");
    }
    // Created once, outside the loop, so that the face's operation budget is not renewed for each
    // glyph.
    Charstrings run{b, t.off, gsubrs};
    face.cffVertices.assign(numGlyphs, 0);
    for (uint32_t g = 0; g < numGlyphs; ++g) {
        const uint64_t s0 = strs.data + strs.Offset(b, t.off, g), s1 = strs.data + strs.Offset(b, t.off, g + 1);
        Charstrings::Run r;
        if (s1 - s0 > kMaxType2CharstringBytes) {
            why = "glyph " + std::to_string(g) + ": a CFF charstring is longer than 65535 bytes";
            return false;
        }
        // Points into vectors that must not be resized while the charstrings run. In a CID face
        // the font dict number, checked above, chooses the subroutines.
        r.subrs = fdarray ? &fdSubrs[glyphFd[g]] : &topSubrs;
        std::string what;
        if (!run.Exec(r, s0, s1, what)) {
            why = "glyph " + std::to_string(g) + ": " + what;
            return false;
        }
        face.cffVertices[g] = r.vertices;
    }
    return true;
}

// Accepts the same five leading tags as stb_truetype; a collection has its own tag and is handled
// in Check.
bool IsFontTag(const uint8_t* t) {
    auto is = [&](uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return t[0] == a && t[1] == b && t[2] == c && t[3] == d; };
    return is('1', 0, 0, 0) || is('t', 'y', 'p', '1') || is('O', 'T', 'T', 'O') || is(0, 1, 0, 0) || is('t', 'r', 'u', 'e');
}

}  // namespace

// Resets `face` first. The face offset and glyph count are written only after all checks have
// passed, but the CFF fields may be set by the time a later check fails, so `face` means something
// only when the result is true.
bool Check(const uint8_t* data, uint64_t size, Face& face, std::string& why) {
    face = {};
    const Bytes b{data, size};
    if (!data || size < 12) return SfntCheckFail(why, "too short for an sfnt header");
    // With this limit any offset inside the file fits a signed 32-bit int, and the casts to
    // uint32_t further down lose nothing.
    if (size > uint64_t(INT32_MAX)) return SfntCheckFail(why, "larger than 2 GiB");
    uint64_t start = 0;
    if (std::equal(data, data + 4, "ttcf")) {
        uint32_t version = b.U32(4);
        // The size test comes first, since the offset read below needs bytes 12 to 15. Only the
        // first face of a collection is checked.
        if (size < 16 || (version != 0x00010000 && version != 0x00020000) || int32_t(b.U32(8)) < 1)
            return SfntCheckFail(why, "unreadable collection header");
        start = b.U32(12);
    } else if (!IsFontTag(data)) {
        return SfntCheckFail(why, "not an sfnt face");
    }
    if (!b.Has(start, 12)) return SfntCheckFail(why, "face header lies outside the file");
    const uint32_t numTables = b.U16(start + 4);
    if (!b.Has(start + 12, 16ull * numTables)) return SfntCheckFail(why, "table directory overruns the file");
    Table cmap, loca, head, glyf, hhea, hmtx, kern, gpos, maxp, cff;
    // Tags are compared as four bytes, so the CFF tag needs its trailing space.
    const std::pair<const char*, Table*> wanted[] = {{"cmap", &cmap}, {"loca", &loca}, {"head", &head}, {"glyf", &glyf},
                                                     {"hhea", &hhea}, {"hmtx", &hmtx}, {"kern", &kern}, {"GPOS", &gpos},
                                                     {"maxp", &maxp}, {"CFF ", &cff}};
    for (const auto& [tag, table] : wanted)
        if (!SfntCheckFindTable(b, start, numTables, tag, *table, why)) return false;
    if (!cmap.present() || !head.present() || !hhea.present() || !hmtx.present())
        return SfntCheckFail(why, "cmap, head, hhea or hmtx is missing");
    // Makes sure that the loca format at offset 50 can be read; the hhea test does the same for
    // the metric count at offset 34.
    if (head.len < 54) return SfntCheckFail(why, "head is too short");
    if (hhea.len < 36) return SfntCheckFail(why, "hhea is too short");
    if (maxp.present() && maxp.len < 6) return SfntCheckFail(why, "maxp is too short");
    // Without maxp the count is taken as 65535, and hmtx and the outline tables are then held to
    // that many glyphs.
    const uint32_t numGlyphs = maxp.present() ? b.U16(maxp.off + 4) : 0xFFFF;
    const uint32_t longMetrics = b.U16(hhea.off + 34);
    if (numGlyphs > 0) {
        if (longMetrics == 0) return SfntCheckFail(why, "hhea has no horizontal metrics");
        // Long metrics take 4 bytes each, and glyphs beyond them only a 2-byte side bearing: 100
        // glyphs with 40 long metrics need 160 + 120 = 280 bytes.
        uint64_t need = numGlyphs <= longMetrics ? 4ull * numGlyphs : 4ull * longMetrics + 2ull * (numGlyphs - longMetrics);
        if (need > hmtx.len) return SfntCheckFail(why, "hmtx is shorter than the glyph count");
    }
    if (!CheckCmap(b, cmap, why)) return false;
    // glyf takes precedence: a face that also has a CFF table does not get it checked, and its CFF
    // fields stay unset.
    if (glyf.present()) {
        if (!loca.present()) return SfntCheckFail(why, "glyf without loca");
        if (!CheckGlyf(b, loca, glyf, b.U16(head.off + 50), numGlyphs, why)) return false;
    } else {
        if (!cff.present()) return SfntCheckFail(why, "neither glyf nor CFF outlines");
        if (!CheckCff(b, cff, numGlyphs, face, why)) return false;
        face.cffOffset = uint32_t(cff.off);
        face.cffLength = uint32_t(cff.len);
    }
    // kern is looked at only when GPOS is absent, as stb_truetype takes kerning from GPOS when the
    // face has it.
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
