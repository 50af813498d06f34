/*
 * Turns a variable TrueType face into a static one at a chosen weight, and reports a face's weight
 * axis without building anything. Instantiate finds the tables, turns the weight into normalized
 * axis coordinates, passes them through avar and hands them to ApplyGlyphVariations. That parses
 * each glyph, adds its gvar deltas, takes the advance from HVAR or the phantom points, and
 * resolves composite bounds in a second pass once the first has placed every glyph. The finished
 * glyphs go to SfntWriter. Parsers return false on malformed data, and the two instancing calls
 * turn that into an error string.
 */
#include "Ui/Fonts/VariableFont.h"

#include "Ui/Fonts/FaceMetrics.h"
#include "Ui/Fonts/SfntWriter.h"

#include <algorithm>
#include <cmath>

// Table layouts: Microsoft OpenType specification 1.9, "fvar", "avar", "gvar" (tuple
// variation store, packed point numbers, packed deltas, inferred deltas for un-referenced
// point numbers), "HVAR", "OpenType Font Variations Common Table Formats" (item variation
// store, variation regions, delta-set index maps) and "glyf" (simple and composite glyphs).
// Every table is read through a reader bounded by the table's own record, so a field past a
// table's end reads 0 instead of reaching into the next table.
namespace Oskeldar::Quorvane::Ui::VariableFont {
namespace {

using Sfnt::Reader;

// 64 MiB, compared in ApplyGlyphVariations with a running estimate of the output size, so a face
// that would grow too large stops before its remaining glyphs are expanded.
constexpr uint64_t kFaceBudget = 67108864;
// Inferred deltas cost the glyph's point count per tuple while its data can be a few bytes;
// this bounds the work one hostile face can ask of a font-load worker (a real face needs a
// few million).
constexpr uint64_t kWorkBudget = uint64_t(1) << 28;

// Packs the four characters big-endian, the way Reader::U32 returns a tag from the file, so the
// two compare as integers: "wght" becomes 0x77676874. The array length of 5 counts the terminating
// zero.
constexpr uint32_t VariableFontTag(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 | uint8_t(t[3]);
}

// Adds the offset without checking it, so the table's record must already have been tested against
// the file size, as Instantiate does for every record in its directory loop.
Reader Of(const Face& f, const Table& t) { return Reader{f.data + t.offset, t.length}; }
// Signed 2.14 fixed point: 0x2000 is 8192, which gives 0.5. Each such value fits a float exactly,
// which the equality tests between coordinates and peaks depend on.
float F2Dot14(const Reader& r, uint64_t at) { return float(r.S16(at)) / 16384.0f; }
// Signed 16.16 fixed point: 0x01900000 gives 400. The division is done in double so that rounding
// happens only once, in the conversion to float.
float Fixed(const Reader& r, uint64_t at) { return float(double(int32_t(r.U32(at))) / 65536.0); }

// The directory rules both calls share: version 1.0, 1 to 256 records, the directory inside.
bool VariableFontDirectory(const Reader& r, uint32_t& count) {
    // Reading the version before the length test is harmless because a short file reads as 0 and
    // fails the comparison.
    if (r.U32(0) != 0x00010000u || !r.Has(0, 12)) return false;
    count = r.U16(4);
    return count >= 1 && count <= 256 && r.Has(12, 16ull * count);
}

// The vectors tags, min, def and max run in parallel, one entry per axis in file order. Each entry
// of instances holds one coordinate per axis in that same order, in user units such as weight 400.
struct Fvar {
    std::vector<uint32_t> tags;
    std::vector<float> min, def, max;
    std::vector<std::vector<float>> instances;
};

bool ParseFvar(const Reader& r, Fvar& out) {
    const uint32_t axesAt = r.U16(4), axisCount = r.U16(8), axisSize = r.U16(10);
    const uint32_t instanceCount = r.U16(12), instanceSize = r.U16(14);
    // The record sizes come from the file and may exceed the minimum, so later steps advance by
    // axisSize and instanceSize. An axis record needs 20 bytes; an instance needs 4 bytes ahead of
    // its coordinates and 4 per axis.
    if (axisCount < 1 || axisCount > 64 || axisSize < 20 || instanceSize < 4 * axisCount + 4) return false;
    if (!r.Has(axesAt, uint64_t(axisCount) * axisSize)) return false;
    for (uint32_t a = 0; a < axisCount; ++a) {
        const uint64_t at = axesAt + uint64_t(a) * axisSize;
        const float lo = Fixed(r, at + 4), def = Fixed(r, at + 8), hi = Fixed(r, at + 12);
        // Instantiate depends on this order: it clamps between lo and hi and divides by def - lo
        // or hi - def.
        if (!(lo <= def && def <= hi)) return false;
        out.tags.push_back(r.U32(at));
        out.min.push_back(lo);
        out.def.push_back(def);
        out.max.push_back(hi);
    }
    const uint64_t instancesAt = axesAt + uint64_t(axisCount) * axisSize;
    // At most 64 named instances are kept. Further ones are ignored without failing the table, and
    // only those that are read have to fit inside it.
    const uint32_t read = std::min<uint32_t>(instanceCount, 64);
    if (!r.Has(instancesAt, uint64_t(read) * instanceSize)) return false;
    for (uint32_t i = 0; i < read; ++i) {
        const uint64_t at = instancesAt + uint64_t(i) * instanceSize;
        std::vector<float> coords;
        for (uint32_t a = 0; a < axisCount; ++a) coords.push_back(Fixed(r, at + 4 + 4ull * a));
        out.instances.push_back(std::move(coords));
    }
    return true;
}

struct Component {
    uint16_t flags;
    uint16_t glyph;
};

// Parses one glyph's bytes into `g` (points or components, unmoved). False when malformed.
bool ParseGlyph(const Reader& r, InstanceGlyph& g) {
    // The sign selects the format: zero or more means a simple outline with that many contours,
    // negative means a list of components. Coordinates come out absolute but still at the default
    // design, because the deltas are added later.
    g.contour_count = int16_t(r.S16(0));
    if (g.contour_count >= 0) {
        const uint32_t contours = uint32_t(g.contour_count);
        if (!r.Has(0, 12 + 2ull * contours)) return false;
        g.end_points.resize(contours);
        for (uint32_t c = 0; c < contours; ++c) {
            g.end_points[c] = uint16_t(r.U16(10 + 2ull * c));
            // End points must rise strictly. That makes the last one the highest point index, so
            // it fixes the point count, and it gives InferDeltas at least one point in each
            // contour.
            if (c && g.end_points[c] <= g.end_points[c - 1]) return false;
        }
        const uint32_t points = contours ? uint32_t(g.end_points.back()) + 1 : 0;
        uint64_t at = 10 + 2ull * contours;
        // Steps over the instruction length and the instructions themselves, which are not kept in
        // the glyph. A length that runs past the data is caught by the next bounds check if the
        // glyph has points.
        at += 2 + r.U16(at);
        std::vector<uint8_t> flags(points);
        for (uint32_t k = 0; k < points;) {
            if (!r.Has(at, 1)) return false;
            const uint8_t f = uint8_t(r.U8(at++));
            flags[k++] = f;
            // A repeat flag is followed by a count of extra copies: flag 0x09 then 3 fills four
            // points. Copies beyond the point count are dropped, so the write cannot leave the
            // array.
            if (f & 0x08) {
                if (!r.Has(at, 1)) return false;
                for (uint32_t rep = r.U8(at++); rep && k < points; --rep) flags[k++] = f;
            }
        }
        g.on_curve.resize(points);
        for (uint32_t k = 0; k < points; ++k) g.on_curve[k] = flags[k] & 1;
        // All x values precede all y values in the data, so the same decoder runs twice with
        // different flag bits while `at` carries on from one axis to the next.
        for (int axis = 0; axis < 2; ++axis) {
            const uint8_t shortBit = axis ? 0x04 : 0x02, sameBit = axis ? 0x20 : 0x10;
            std::vector<float>& out = axis ? g.y : g.x;
            out.resize(points);
            int32_t v = 0;
            for (uint32_t k = 0; k < points; ++k) {
                const uint8_t f = flags[k];
                // A short coordinate is one unsigned byte whose sign sits in sameBit: for x, flag
                // 0x12 with byte 40 adds 40, and flag 0x02 subtracts it. Without the short bit,
                // sameBit means the value is unchanged and takes no bytes; otherwise a signed
                // 16-bit step follows.
                if (f & shortBit) {
                    if (!r.Has(at, 1)) return false;
                    const int32_t d = int32_t(r.U8(at++));
                    v += (f & sameBit) ? d : -d;
                } else if (!(f & sameBit)) {
                    if (!r.Has(at, 2)) return false;
                    v += r.S16(at);
                    at += 2;
                }
                out[k] = float(v);
            }
        }
        return true;
    }
    uint64_t at = 10;
    for (;;) {
        if (!r.Has(at, 4)) return false;
        InstanceComponent c;
        c.flags = uint16_t(r.U16(at));
        c.glyph = uint16_t(r.U16(at + 2));
        at += 4;
        // With the xy flag the arguments are signed offsets, otherwise they are unsigned point
        // numbers. The sign extension below differs for that reason, and ApplyGlyphVariations
        // later moves only the offset form.
        const bool words = c.flags & 0x0001, xy = c.flags & 0x0002;
        if (words) {
            if (!r.Has(at, 4)) return false;
            c.argument1 = xy ? r.S16(at) : int32_t(r.U16(at));
            c.argument2 = xy ? r.S16(at + 2) : int32_t(r.U16(at + 2));
            at += 4;
        } else {
            if (!r.Has(at, 2)) return false;
            c.argument1 = xy ? int8_t(r.U8(at)) : int32_t(r.U8(at));
            c.argument2 = xy ? int8_t(r.U8(at + 1)) : int32_t(r.U8(at + 1));
            at += 2;
        }
        // The raw transform bytes are kept next to the decoded matrix. The matrix serves the
        // bounds calculation in VariableFontResolve, and the byte count feeds EncodedSize.
        c.transformBytes = (c.flags & 0x0080) ? 8 : (c.flags & 0x0040) ? 4 : (c.flags & 0x0008) ? 2 : 0;
        if (!r.Has(at, c.transformBytes)) return false;
        for (uint8_t k = 0; k < c.transformBytes; ++k) c.transform[k] = uint8_t(r.U8(at + k));
        // One value scales both axes, two scale x and y separately, and four fill the whole matrix
        // in file order. Entries that a shorter form does not set keep their defaults.
        if (c.transformBytes == 2) {
            const float s = F2Dot14(r, at);
            c.matrix[0] = c.matrix[3] = s;
        } else if (c.transformBytes == 4) {
            c.matrix[0] = F2Dot14(r, at);
            c.matrix[3] = F2Dot14(r, at + 2);
        } else if (c.transformBytes == 8) {
            for (int k = 0; k < 4; ++k) c.matrix[k] = F2Dot14(r, at + 2ull * k);
        }
        at += c.transformBytes;
        g.components.push_back(c);
        // Bit 0x0020 says another component follows. Each pass consumes at least 6 bytes, so a
        // list that never clears the bit ends at a failed bounds check.
        if (!(c.flags & 0x0020)) return true;
    }
}

// The gvar header once checked.
struct Gvar {
    // Covers the whole gvar table. sharedAt and dataAt count from its start, and GlyphDeltas cuts
    // a narrower reader out of it for each glyph.
    Reader r;
    uint32_t axisCount = 0, sharedCount = 0, glyphCount = 0;
    uint64_t sharedAt = 0, dataAt = 0;
    bool longOffsets = false;
};

// Packed point numbers at `at` (advanced past them); empty `points` with `all` true for a
// count of 0.
bool ReadPoints(const Reader& r, uint64_t& at, uint64_t end, uint32_t limit, std::vector<uint32_t>& points, bool& all) {
    points.clear();
    // Each byte is tested against both `end`, the limit of this tuple's data, and the reader, so
    // one tuple cannot consume bytes that belong to the next.
    auto byte = [&](uint32_t& v) {
        if (at >= end || !r.Has(at, 1)) return false;
        v = r.U8(at++);
        return true;
    };
    uint32_t count = 0, b = 0;
    if (!byte(count)) return false;
    // Counts of 128 and more take two bytes, with the top bit of the first as the marker: 0x81
    // 0x02 means 258 points.
    if (count & 0x80) {
        if (!byte(b)) return false;
        count = (count & 0x7F) << 8 | b;
    }
    all = count == 0;
    uint32_t total = 0;
    while (points.size() < count) {
        uint32_t control = 0;
        if (!byte(control)) return false;
        const bool words = control & 0x80;
        // The low seven bits hold the run length minus one and the top bit selects 16-bit entries.
        // A run that reaches past the announced count is cut off there.
        for (uint32_t run = (control & 0x7F) + 1; run && points.size() < count; --run) {
            uint32_t v = 0;
            if (words) {
                uint32_t lo = 0;
                if (!byte(v) || !byte(lo)) return false;
                v = v << 8 | lo;
            } else if (!byte(v)) {
                return false;
            }
            // Entries are steps from the previous point, not indexes: 3, 2, 4 yields points 3, 5,
            // 9. Since the total is checked against limit, callers can index arrays of n + 4
            // entries with the result directly.
            total += v;
            if (total >= limit) return false;
            points.push_back(total);
        }
    }
    return true;
}

// Decodes run-length packed deltas until `want` values are out, leaving `at` after the last byte
// used. GlyphDeltas calls it twice in a row on one cursor, so the second call continues where the
// x deltas stopped.
bool ReadDeltas(const Reader& r, uint64_t& at, uint64_t end, size_t want, std::vector<float>& out) {
    out.clear();
    while (out.size() < want) {
        if (at >= end || !r.Has(at, 1)) return false;
        // The low six bits are the run length minus one; the top two choose the storage. 0x83
        // stands for four zeros with no data bytes, 0x41 for two 16-bit deltas and 0x02 for three
        // signed bytes.
        const uint32_t control = r.U8(at++);
        const uint32_t run = (control & 0x3F) + 1;
        for (uint32_t k = 0; k < run && out.size() < want; ++k) {
            if (control & 0x80) {
                out.push_back(0);
            } else if (control & 0x40) {
                if (at + 2 > end || !r.Has(at, 2)) return false;
                out.push_back(float(r.S16(at)));
                at += 2;
            } else {
                if (at >= end || !r.Has(at, 1)) return false;
                out.push_back(float(int8_t(r.U8(at++))));
            }
        }
    }
    return true;
}

// Fills the untouched points of each contour from their touched neighbours, on the unmoved
// outline, one axis at a time.
void InferDeltas(const InstanceGlyph& g, const std::vector<bool>& touched, std::vector<float>& dx,
                 std::vector<float>& dy) {
    uint32_t start = 0;
    std::vector<uint32_t> refs;
    for (uint16_t endPoint : g.end_points) {
        const uint32_t end = endPoint;
        refs.clear();
        for (uint32_t k = start; k <= end; ++k)
            if (touched[k]) refs.push_back(k);
        // A single touched point shifts its whole contour by its own delta. A contour with no
        // touched point matches neither branch and keeps the zeros that the caller filled in.
        if (refs.size() == 1) {
            for (uint32_t k = start; k <= end; ++k) {
                dx[k] = dx[refs[0]];
                dy[k] = dy[refs[0]];
            }
        } else if (refs.size() > 1) {
            // Takes each touched point with the next one around the contour, the last pairing with
            // the first, and fills the gap between them. Only untouched points are written, so the
            // reference deltas stay intact.
            for (size_t i = 0; i < refs.size(); ++i) {
                const uint32_t a = refs[i], b = refs[(i + 1) % refs.size()];
                for (int axis = 0; axis < 2; ++axis) {
                    const std::vector<float>& c = axis ? g.y : g.x;
                    std::vector<float>& d = axis ? dy : dx;
                    const double c1 = c[a], c2 = c[b], d1 = d[a], d2 = d[b];
                    const bool order = c1 <= c2;
                    const double lo = order ? c1 : c2, hi = order ? c2 : c1;
                    const double dlo = order ? d1 : d2, dhi = order ? d2 : d1;
                    // Walks from the point after a to the one before b, wrapping from the
                    // contour's end to its start. Two neighbouring references leave nothing to
                    // visit.
                    for (uint32_t k = a == end ? start : a + 1; k != b; k = k == end ? start : k + 1) {
                        const double v = c[k];
                        double out;
                        // Points between the references are interpolated; those outside take the
                        // delta of the nearer end. With references at 100 and 200 moving by 10 and
                        // 30, a point at 150 moves by 20 and one at 250 by 30. References with
                        // equal coordinates would divide by zero, so they give their common delta,
                        // or 0 if they disagree.
                        if (c1 == c2) out = d1 == d2 ? d1 : 0;
                        else if (v <= lo) out = dlo;
                        else if (v >= hi) out = dhi;
                        else out = dlo + (dhi - dlo) * (v - lo) / (hi - lo);
                        d[k] = float(out);
                    }
                }
            }
        }
        start = end + 1;
    }
}

// Adds the glyph's gvar deltas into dx and dy (n + 4 entries each). `work` counts points
// visited against the budget.
bool GlyphDeltas(const Gvar& v, uint32_t glyph, const std::vector<float>& coords, const InstanceGlyph& g, uint32_t n,
                 std::vector<float>& dx, std::vector<float>& dy, uint64_t& work, bool& overBudget) {
    if (glyph >= v.glyphCount) return false;
    const Reader& r = v.r;
    // Short offsets are stored halved, hence the factor 2. The offset array has one entry more
    // than there are glyphs, so glyph + 1 is valid for the last glyph too.
    const uint64_t start = v.dataAt + (v.longOffsets ? uint64_t(r.U32(20 + 4ull * glyph)) : 2ull * r.U16(20 + 2ull * glyph));
    const uint64_t end =
        v.dataAt + (v.longOffsets ? uint64_t(r.U32(20 + 4ull * (glyph + 1))) : 2ull * r.U16(20 + 2ull * (glyph + 1)));
    if (end < start || end > r.n) return false;
    // An empty range means the glyph does not vary, which is a success that leaves dx and dy
    // unchanged.
    if (end == start) return true;
    const Reader d{r.d + start, end - start};
    const uint32_t header = d.U16(0);
    const uint32_t tuples = header & 0x0FFF;
    // Four phantom points follow the n real points or components. They take deltas like any other
    // point, and the caller reads the advance from the first two.
    const uint32_t limit = n + 4;
    uint64_t data = d.U16(2);
    std::vector<uint32_t> shared, privatePoints;
    bool sharedAll = false, hasShared = false;
    // Shared point numbers sit at the front of the serialized data. Reading them moves `data` on
    // to the first tuple's own bytes, so this has to come before the tuple loop.
    if (header & 0x8000) {
        if (!ReadPoints(d, data, d.n, limit, shared, sharedAll)) return false;
        hasShared = true;
    }
    const uint32_t axes = v.axisCount;
    std::vector<float> peak(axes), lo(axes), hi(axes), xs, ys, sx, sy;
    std::vector<bool> touched;
    uint64_t at = 4;
    for (uint32_t t = 0; t < tuples; ++t) {
        if (!d.Has(at, 4)) return false;
        const uint32_t size = d.U16(at), index = d.U16(at + 2);
        at += 4;
        // A tuple either embeds its peak after its header or refers to one in the table's shared
        // list. The embedded form lengthens the header, so `at` must move past it before the next
        // tuple can be read.
        if (index & 0x8000) {
            if (!d.Has(at, 2ull * axes)) return false;
            for (uint32_t a = 0; a < axes; ++a) peak[a] = F2Dot14(d, at + 2ull * a);
            at += 2ull * axes;
        } else {
            const uint32_t shared_index = index & 0x0FFF;
            if (shared_index >= v.sharedCount) return false;
            for (uint32_t a = 0; a < axes; ++a) peak[a] = F2Dot14(r, v.sharedAt + 2ull * (uint64_t(shared_index) * axes + a));
        }
        const bool intermediate = index & 0x4000;
        if (intermediate) {
            if (!d.Has(at, 4ull * axes)) return false;
            for (uint32_t a = 0; a < axes; ++a) {
                lo[a] = F2Dot14(d, at + 2ull * a);
                hi[a] = F2Dot14(d, at + 2ull * (axes + a));
            }
            at += 4ull * axes;
        }
        // `data` advances before the scalar is known, because a tuple that does not apply still
        // occupies its bytes and the following one starts after them.
        const uint64_t tupleStart = data, tupleEnd = data + size;
        data = tupleEnd;
        if (tupleEnd > d.n) return false;
        double scalar = 1;
        for (uint32_t a = 0; a < axes && scalar != 0; ++a) {
            const double c = coords[a], p = peak[a];
            // An axis with a zero peak has no influence, and one exactly at its peak contributes a
            // factor of 1. Testing c == p first also keeps a peak that equals its region's end at
            // full strength and rules out a zero divisor below.
            if (p == 0 || c == p) continue;
            if (!intermediate) {
                // Without an explicit region the influence rises linearly from 0 at the default to
                // 1 at the peak: coordinate 0.5 with peak 1 gives 0.5. A coordinate on the other
                // side of zero or beyond the peak gives 0.
                if (c == 0 || c < std::min(p, 0.0) || c > std::max(p, 0.0)) scalar = 0;
                else scalar *= c / p;
            } else {
                const double s = lo[a], e = hi[a];
                if (c <= s || c >= e) scalar = 0;
                else if (c < p) scalar *= (c - s) / (p - s);
                else scalar *= (e - c) / (e - p);
            }
        }
        if (scalar == 0) continue;
        uint64_t cursor = tupleStart;
        const std::vector<uint32_t>* points = nullptr;
        bool all = true;
        if (index & 0x2000) {
            if (!ReadPoints(d, cursor, tupleEnd, limit, privatePoints, all)) return false;
            points = &privatePoints;
        } else if (hasShared) {
            // A tuple without its own point numbers uses the shared list. If there is no shared
            // list either, `all` stays true and a delta is read for every point.
            points = &shared;
            all = sharedAll;
        }
        const size_t count = all ? limit : points->size();
        // Charged at the full point count even when few deltas are stored, since inference and
        // accumulation visit every point. Tuples with a zero scalar have already been skipped and
        // cost nothing here.
        work += limit;
        if (work > kWorkBudget) {
            overBudget = true;
            return false;
        }
        if (!ReadDeltas(d, cursor, tupleEnd, count, xs) || !ReadDeltas(d, cursor, tupleEnd, count, ys)) return false;
        const float k = float(scalar);
        if (all) {
            for (uint32_t p = 0; p < limit; ++p) {
                dx[p] += k * xs[p];
                dy[p] += k * ys[p];
            }
            continue;
        }
        // Sparse deltas are first spread over a scratch array of all points, so that inference
        // works on this tuple alone. Doing it in dx and dy would mix in the deltas of earlier
        // tuples.
        sx.assign(limit, 0);
        sy.assign(limit, 0);
        touched.assign(limit, false);
        for (size_t i = 0; i < count; ++i) {
            const uint32_t p = (*points)[i];
            sx[p] = xs[i];
            sy[p] = ys[i];
            touched[p] = true;
        }
        // Inference applies to outlines only. In a composite an unlisted component keeps delta 0,
        // and the phantom points lie after the last contour, so they are never inferred.
        if (g.contour_count > 0) InferDeltas(g, touched, sx, sy);
        for (uint32_t p = 0; p < limit; ++p) {
            dx[p] += k * sx[p];
            dy[p] += k * sy[p];
        }
    }
    return true;
}

// The HVAR tables once checked, with one scalar per region at the instance's coordinates.
struct Hvar {
    Reader r;
    uint64_t store = 0;
    std::vector<double> scalars;
};

// Evaluates every variation region once for the instance, so that HvarDelta needs only a weighted
// sum per glyph. Fails if the region list has a different axis count from the coordinates.
bool ReadHvar(const Reader& r, const std::vector<float>& coords, Hvar& out) {
    out.r = r;
    if (r.U16(0) != 1) return false;
    const uint64_t store = r.U32(4);
    if (store == 0 || !r.Has(store, 8)) return false;
    out.store = store;
    const uint64_t regions = store + r.U32(store + 2);
    if (!r.Has(regions, 4)) return false;
    const uint32_t axes = r.U16(regions), count = r.U16(regions + 2);
    if (axes != coords.size() || !r.Has(regions + 4, 6ull * count * axes)) return false;
    out.scalars.assign(count, 1.0);
    for (uint32_t g = 0; g < count; ++g) {
        double scalar = 1;
        for (uint32_t a = 0; a < axes && scalar != 0; ++a) {
            const uint64_t at = regions + 4 + 6ull * (uint64_t(g) * axes + a);
            const double s = F2Dot14(r, at), p = F2Dot14(r, at + 2), e = F2Dot14(r, at + 4), v = coords[a];
            // These axes leave the scalar alone: a region whose limits are out of order or that
            // spans zero, a zero peak, or a coordinate at the peak. For a region 0, 1, 1, a
            // coordinate of 0.6 gives 0.6, and 1 gives full strength through the v == p test.
            if (p < s || e < p || (s < 0 && 0 < e) || p == 0 || v == p) continue;
            if (v <= s || v >= e) scalar = 0;
            else if (v < p) scalar *= (v - s) / (p - s);
            else scalar *= (e - v) / (e - p);
        }
        out.scalars[g] = scalar;
    }
    return true;
}

// Finds the glyph's row of deltas in the item variation store and sums them, each weighted by its
// region's scalar. `delta` is written only on success.
bool HvarDelta(const Hvar& h, uint32_t glyph, double& delta) {
    const Reader& r = h.r;
    // Without an index map the glyph id itself is the row in the first data block.
    uint32_t outer = 0, inner = glyph;
    if (const uint64_t map = r.U32(8)) {
        const uint32_t format = r.U8(map), entryFormat = r.U8(map + 1);
        if (format > 1) return false;
        const uint64_t count = format == 0 ? r.U16(map + 2) : r.U32(map + 2);
        const uint64_t entries = map + (format == 0 ? 4 : 6);
        // entryFormat packs two sizes: 0x13 means 2-byte entries with 4 inner bits, so entry
        // 0x0025 splits into outer 2 and inner 5.
        const uint32_t entrySize = ((entryFormat >> 4) & 3) + 1;
        if (count == 0 || !r.Has(entries, count * entrySize)) return false;
        // Glyphs past the end of the map share its last entry, which lets a font leave out a
        // repeated tail.
        const uint64_t at = entries + std::min<uint64_t>(glyph, count - 1) * entrySize;
        uint32_t entry = 0;
        for (uint32_t k = 0; k < entrySize; ++k) entry = entry << 8 | r.U8(at + k);
        const uint32_t innerBits = (entryFormat & 0x0F) + 1;
        outer = innerBits >= 32 ? 0 : entry >> innerBits;
        inner = entry & uint32_t((uint64_t(1) << innerBits) - 1);
    }
    const uint64_t store = h.store;
    if (outer >= r.U16(store + 6)) return false;
    const uint64_t data = store + r.U32(store + 8 + 4ull * outer);
    const uint32_t items = r.U16(data), wordField = r.U16(data + 2), regionIndexes = r.U16(data + 4);
    const bool longWords = wordField & 0x8000;
    const uint32_t words = wordField & 0x7FFF;
    if (items <= inner || words > regionIndexes || !r.Has(data, 6 + 2ull * regionIndexes)) return false;
    // Region indexes are checked up front because the sum below uses them to index h.scalars
    // directly.
    for (uint32_t i = 0; i < regionIndexes; ++i)
        if (r.U16(data + 6 + 2ull * i) >= h.scalars.size()) return false;
    // A row stores its first `words` deltas in the wider type and the rest in the narrower one: 16
    // and 8 bits normally, 32 and 16 with the long flag. With 3 regions and 1 word, a normal row
    // takes 4 bytes.
    const uint64_t rowSize = uint64_t(words) * (longWords ? 4 : 2) + uint64_t(regionIndexes - words) * (longWords ? 2 : 1);
    const uint64_t row = data + 6 + 2ull * regionIndexes + uint64_t(inner) * rowSize;
    if (!r.Has(row, rowSize)) return false;
    double sum = 0;
    uint64_t at = row;
    for (uint32_t i = 0; i < regionIndexes; ++i) {
        int32_t value;
        if (i < words) {
            value = longWords ? int32_t(r.U32(at)) : r.S16(at);
            at += longWords ? 4 : 2;
        } else {
            value = longWords ? r.S16(at) : int8_t(r.U8(at));
            at += longWords ? 2 : 1;
        }
        sum += double(value) * h.scalars[r.U16(data + 6 + 2ull * i)];
    }
    delta = sum;
    return true;
}

// Bytes the writer will spend on the glyph, padding included.
uint64_t EncodedSize(const InstanceGlyph& g) {
    // A component costs 8 bytes plus its transform, and a point 5: a flag and two 16-bit
    // coordinates. One contour of three points takes 12 + 2 + 15 = 29 bytes, padded to 32. A glyph
    // without points costs nothing.
    uint64_t n = 0;
    if (g.contour_count < 0) {
        n = 10;
        for (const InstanceComponent& c : g.components) n += 8 + c.transformBytes;
    } else if (!g.x.empty()) {
        n = 12 + 2ull * g.end_points.size() + 5ull * g.x.size();
    }
    return (n + 3) & ~uint64_t(3);
}

void Extend(InstanceGlyph& g, float x, float y) {
    g.x_min = std::min(g.x_min, x);
    g.y_min = std::min(g.y_min, y);
    g.x_max = std::max(g.x_max, x);
    g.y_max = std::max(g.y_max, y);
}

// Computes a composite's bounds from its components, resolving those first. Simple glyphs arrive
// already resolved and end the recursion. The glyph vector must not be resized meanwhile, since
// references into it are held across the recursive calls.
bool VariableFontResolve(std::vector<InstanceGlyph>& glyphs, uint32_t id, int depth) {
    // Glyphs in a component loop never become resolved, so the recursion runs on until this depth
    // limit turns it into a failure. The index test catches components that name a glyph the face
    // does not have.
    if (id >= glyphs.size() || depth > 8) return false;
    InstanceGlyph& g = glyphs[id];
    if (g.bounds_resolved) return true;
    for (size_t i = 0; i < g.components.size(); ++i) {
        const InstanceComponent c = g.components[i];
        if (!VariableFontResolve(glyphs, c.glyph, depth + 1)) return false;
        const InstanceGlyph& part = glyphs[c.glyph];
        if (part.Empty()) continue;
        const bool xy = c.flags & 0x0002;
        const float ox = xy ? float(c.argument1) : 0, oy = xy ? float(c.argument2) : 0;
        // Transforms all four corners, because a rotation or skew can make any of them the
        // extreme. The resulting box may then be larger than the outline itself.
        for (float x : {part.x_min, part.x_max})
            for (float y : {part.y_min, part.y_max})
                Extend(g, c.matrix[0] * x + c.matrix[2] * y + ox, c.matrix[1] * x + c.matrix[3] * y + oy);
    }
    g.bounds_resolved = true;
    return true;
}

// A NaN fails both comparisons and so counts as out of range.
bool InRange(double v) { return v >= -16383 && v <= 16383; }

}  // namespace

// Reads only the table directory and fvar, so it costs far less than building an instance. `out`
// is reset first and filled only when a wght axis is found, with values in user units.
bool QueryWeightAxis(const uint8_t* data, uint64_t size, WeightAxisInfo& out) {
    out = WeightAxisInfo{};
    const Reader r{data, size};
    uint32_t count = 0;
    if (!data || !VariableFontDirectory(r, count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t rec = 12 + 16ull * i;
        // The first fvar record decides the result: if it is malformed or has no wght axis, the
        // call returns false without looking at later records.
        if (r.U32(rec) != VariableFontTag("fvar")) continue;
        const uint64_t off = r.U32(rec + 8), len = r.U32(rec + 12);
        if (!r.Has(off, len)) return false;
        Fvar fvar;
        if (!ParseFvar(Reader{data + off, len}, fvar)) return false;
        for (size_t a = 0; a < fvar.tags.size(); ++a) {
            if (fvar.tags[a] != VariableFontTag("wght")) continue;
            out.found = true;
            out.min = fvar.min[a];
            out.def = fvar.def[a];
            out.max = fvar.max[a];
            for (const std::vector<float>& inst : fvar.instances) out.instances.push_back(inst[a]);
            return true;
        }
        return false;
    }
    return false;
}

// Expects one coordinate per axis of the face and one advance per glyph. Both gvar and HVAR are
// optional: without gvar the outlines keep their default shape, though HVAR can still change the
// advances. After a failure `glyphs` may be partly filled and should not be used.
bool ApplyGlyphVariations(const Face& face, const std::vector<float>& coords, uint32_t numGlyphs,
                          const std::vector<uint16_t>& advances, std::vector<InstanceGlyph>& glyphs, std::string& error) {
    glyphs.clear();
    Gvar gvar;
    if (face.gvar.found) {
        const Reader r = Of(face, face.gvar);
        gvar.r = r;
        gvar.axisCount = r.U16(4);
        gvar.sharedCount = r.U16(6);
        gvar.sharedAt = r.U32(8);
        gvar.glyphCount = r.U16(12);
        gvar.longOffsets = r.U16(14) & 1;
        gvar.dataAt = r.U32(16);
        // The fields above could be read before this check because reads past the table yield 0.
        // Matching axis and glyph counts are what allow GlyphDeltas to index coords by axis and
        // the offset array by glyph.
        const bool ok = r.U16(0) == 1 && r.Has(0, 20) &&
                        r.Has(20, uint64_t(gvar.glyphCount + 1) * (gvar.longOffsets ? 4 : 2)) &&
                        r.Has(gvar.sharedAt, 2ull * gvar.axisCount * gvar.sharedCount) && gvar.dataAt <= r.n &&
                        gvar.axisCount == face.axisCount && gvar.glyphCount == numGlyphs;
        if (!ok) {
            error = "the gvar table does not match the face";
            return false;
        }
    }
    Hvar hvar;
    if (face.hvar.found && !ReadHvar(Of(face, face.hvar), coords, hvar)) {
        error = "the HVAR table does not match the face";
        return false;
    }
    const Reader head = Of(face, face.head), loca = Of(face, face.loca), glyf = Of(face, face.glyf);
    const bool longLoca = head.U16(50) != 0;
    uint64_t encoded = 8ull * numGlyphs + 4, work = 0;
    glyphs.resize(numGlyphs);
    std::vector<float> dx, dy;
    const std::string id = "glyph ";
    for (uint32_t g = 0; g < numGlyphs; ++g) {
        InstanceGlyph& out = glyphs[g];
        const uint64_t entry = longLoca ? 4ull * g : 2ull * g, width = longLoca ? 4 : 2;
        // Two entries are needed, since a glyph's length is the distance to the next offset. Short
        // entries are stored halved and doubled again below.
        if (!loca.Has(entry, 2 * width)) {
            error = id + std::to_string(g) + " is malformed";
            return false;
        }
        const uint64_t start = longLoca ? loca.U32(entry) : 2ull * loca.U16(entry);
        const uint64_t end = longLoca ? loca.U32(entry + 4) : 2ull * loca.U16(entry + 2);
        if (end < start || end > glyf.n) {
            error = id + std::to_string(g) + " is malformed";
            return false;
        }
        // An empty glyph, such as a space, skips parsing but still goes through the delta step, so
        // its advance can vary.
        if (end > start) {
            if (end - start < 10 || !ParseGlyph(Reader{glyf.d + start, end - start}, out)) {
                error = id + std::to_string(g) + " is malformed";
                return false;
            }
        }
        work += out.x.size();
        encoded += EncodedSize(out);
        if (encoded > kFaceBudget) {
            error = "the instanced face would exceed the face budget";
            return false;
        }
        const bool composite = out.contour_count < 0;
        // In a composite each component counts as one point whose delta moves that component's
        // offset.
        const uint32_t n = uint32_t(composite ? out.components.size() : out.x.size());
        dx.assign(n + 4, 0);
        dy.assign(n + 4, 0);
        if (face.gvar.found) {
            bool overBudget = false;
            if (!GlyphDeltas(gvar, g, coords, out, n, dx, dy, work, overBudget)) {
                error = overBudget ? "the glyph variations exceed the instancing budget"
                                   : "the variations of glyph " + std::to_string(g) + " are malformed";
                return false;
            }
        }
        // The first phantom point marks the glyph's origin. Its shift is subtracted from every x,
        // so the origin stays at 0 after the variation.
        const double originShift = dx[n];
        // The advance is the distance between the first two phantom points: shifts of 5 and 25
        // widen it by 20. If HVAR is present, its delta replaces this value.
        double advanceDelta = double(dx[n + 1]) - dx[n];
        if (face.hvar.found && !HvarDelta(hvar, g, advanceDelta)) {
            error = "the HVAR deltas of glyph " + std::to_string(g) + " are malformed";
            return false;
        }
        // Adding 0.5 and taking the floor rounds halves upward for negative values too: -2.5
        // becomes -2. The range test that follows keeps the result within an unsigned 16-bit
        // advance.
        const double advance = std::floor(double(advances[g]) + advanceDelta + 0.5);
        if (!(advance >= 0 && advance <= 65535)) {
            error = id + std::to_string(g) + " moves out of range";
            return false;
        }
        out.advance = int32_t(advance);
        if (composite) {
            for (uint32_t k = 0; k < n; ++k) {
                InstanceComponent& c = out.components[k];
                // Arguments that are point numbers must not be moved, so their deltas are ignored.
                if (!(c.flags & 0x0002)) continue;
                const double a1 = std::floor(c.argument1 + double(dx[k]) - originShift + 0.5);
                const double a2 = std::floor(c.argument2 + double(dy[k]) + 0.5);
                if (!InRange(a1) || !InRange(a2)) {
                    error = id + std::to_string(g) + " moves out of range";
                    return false;
                }
                c.argument1 = int32_t(a1);
                c.argument2 = int32_t(a2);
            }
        } else {
            for (uint32_t k = 0; k < n; ++k) {
                const double x = std::floor(double(out.x[k]) + dx[k] - originShift + 0.5);
                const double y = std::floor(double(out.y[k]) + dy[k] + 0.5);
                if (!InRange(x) || !InRange(y)) {
                    error = id + std::to_string(g) + " moves out of range";
                    return false;
                }
                out.x[k] = float(x);
                out.y[k] = float(y);
                Extend(out, out.x[k], out.y[k]);
            }
        }
        // Composites stay unresolved here because a component may have a higher index and not have
        // been moved yet. The loop below resolves them once all glyphs are in place.
        out.bounds_resolved = !composite;
    }
    for (uint32_t g = 0; g < numGlyphs; ++g) {
        if (!VariableFontResolve(glyphs, g, 0)) {
            error = id + std::to_string(g) + " has a component loop or a bad index";
            return false;
        }
    }
    return true;
}

// `out` is filled only on success and stays empty on failure, when `error` gives the reason. A
// weight outside the axis range is clamped when the coordinates are computed, but the writer
// receives it as given.
bool Instantiate(const uint8_t* data, uint64_t size, float weight, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    error.clear();
    const Reader r{data, size};
    uint32_t count = 0;
    if (!data || !VariableFontDirectory(r, count)) {
        error = "not a TrueType-outline sfnt face";
        return false;
    }
    Face face;
    face.data = data;
    face.size = size;
    struct Wanted {
        uint32_t tag;
        Table* table;
    } const wanted[] = {{VariableFontTag("head"), &face.head}, {VariableFontTag("hhea"), &face.hhea}, {VariableFontTag("hmtx"), &face.hmtx},
                        {VariableFontTag("maxp"), &face.maxp}, {VariableFontTag("loca"), &face.loca}, {VariableFontTag("glyf"), &face.glyf},
                        {VariableFontTag("fvar"), &face.fvar}, {VariableFontTag("OS/2"), &face.os2},  {VariableFontTag("gvar"), &face.gvar},
                        {VariableFontTag("avar"), &face.avar}, {VariableFontTag("HVAR"), &face.hvar}};
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t rec = 12 + 16ull * i;
        const uint32_t tag = r.U32(rec);
        const uint64_t off = r.U32(rec + 8), len = r.U32(rec + 12);
        // Every record must lie inside the file, including those of tables not used here. One bad
        // record rejects the face.
        if (!r.Has(off, len)) {
            error = "not a TrueType-outline sfnt face";
            return false;
        }
        // The first record with a given tag wins and later duplicates are ignored.
        for (const Wanted& w : wanted)
            if (w.tag == tag && !w.table->found) *w.table = Table{off, len, true};
    }
    if (!face.head.found || !face.hhea.found || !face.hmtx.found || !face.maxp.found || !face.loca.found ||
        !face.glyf.found || !face.fvar.found || !face.os2.found || face.head.length < 54 || face.hhea.length < 36 ||
        face.os2.length < 6) {
        error = "a variable face needs head, hhea, hmtx, maxp, loca, glyf, OS/2 and fvar";
        return false;
    }
    Fvar fvar;
    if (!ParseFvar(Of(face, face.fvar), fvar)) {
        error = "the fvar table is malformed";
        return false;
    }
    const uint32_t axes = uint32_t(fvar.tags.size());
    face.axisCount = axes;

    // Normalized coordinates run from -1 through 0 at the default to 1. Only the first wght axis
    // is moved; all others stay at their default.
    std::vector<double> c(axes, 0.0);
    for (uint32_t a = 0; a < axes; ++a) {
        if (fvar.tags[a] != VariableFontTag("wght")) continue;
        const double lo = fvar.min[a], def = fvar.def[a], hi = fvar.max[a];
        const double v = std::clamp(double(weight), lo, hi);
        // Each side of the default has its own scale. For an axis of 100, 400, 900, weight 700
        // gives 300 / 500 = 0.6 and weight 250 gives -150 / 300 = -0.5. A side of zero width is
        // never divided by, since the clamped value cannot lie beyond it.
        if (def > v) c[a] = -(def - v) / (def - lo);
        else if (v > def) c[a] = (v - def) / (hi - def);
        break;
    }
    if (face.avar.found) {
        const Reader avar = Of(face, face.avar);
        if (avar.U16(6) != axes) {
            error = "the avar table does not match the axes";
            return false;
        }
        uint64_t at = 8;
        // The segment maps have varying lengths and no offsets, so each one has to be walked to
        // find the next, even for axes that stay at 0.
        for (uint32_t a = 0; a < axes; ++a) {
            if (!avar.Has(at, 2)) {
                error = "the avar table does not match the axes";
                return false;
            }
            const uint32_t pairs = avar.U16(at);
            at += 2;
            if (!avar.Has(at, 4ull * pairs)) {
                error = "the avar table does not match the axes";
                return false;
            }
            for (uint32_t j = 1; j < pairs; ++j) {
                const double f0 = F2Dot14(avar, at + 4ull * (j - 1)), t0 = F2Dot14(avar, at + 4ull * (j - 1) + 2);
                const double f1 = F2Dot14(avar, at + 4ull * j), t1 = F2Dot14(avar, at + 4ull * j + 2);
                // Interpolates within the first segment that contains the coordinate. With pairs
                // (0, 0), (0.5, 0.25), (1, 1), a value of 0.75 becomes 0.25 + 0.75 * 0.25 / 0.5 =
                // 0.625. The break keeps the result from being mapped again by a later segment,
                // and a map with fewer than two pairs changes nothing.
                if (!(f0 <= c[a] && c[a] <= f1)) continue;
                c[a] = f1 == f0 ? t0 : t0 + (t1 - t0) * (c[a] - f0) / (f1 - f0);
                break;
            }
            at += 4ull * pairs;
        }
    }
    std::vector<float> coords(axes);
    // Rounds to the 2.14 grid on which the font stores its peaks, so that c == p can match
    // exactly: 0.6 becomes 9830 / 16384.
    for (uint32_t a = 0; a < axes; ++a) coords[a] = float(std::floor(c[a] * 16384 + 0.5) / 16384);

    const Reader maxp = Of(face, face.maxp), hhea = Of(face, face.hhea), hmtx = Of(face, face.hmtx);
    const uint32_t numGlyphs = maxp.U16(4), metrics = hhea.U16(34);
    // hmtx holds 4 bytes for each full metric and 2 for each remaining glyph, which adds up to 2 *
    // (metrics + numGlyphs). Requiring at least one metric also keeps metrics - 1 below from
    // wrapping.
    if (numGlyphs == 0 || metrics == 0 || metrics > numGlyphs || hmtx.n < 2ull * (metrics + numGlyphs)) {
        error = "the hmtx table does not match the face";
        return false;
    }
    std::vector<uint16_t> advances(numGlyphs);
    // Glyphs past the last full metric share its advance, as in monospaced faces that store it
    // only once.
    for (uint32_t g = 0; g < numGlyphs; ++g) advances[g] = uint16_t(hmtx.U16(4ull * std::min(g, metrics - 1)));

    std::vector<InstanceGlyph> glyphs;
    if (!ApplyGlyphVariations(face, coords, numGlyphs, advances, glyphs, error)) return false;
    SfntWriter::AssembleInstance(data, size, glyphs, weight, out);
    return true;
}

}  // namespace Oskeldar::Quorvane::Ui::VariableFont
