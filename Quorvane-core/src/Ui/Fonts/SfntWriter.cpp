#include "Ui/Fonts/SfntWriter.h"

#include "Ui/Fonts/FaceMetrics.h"

#include <algorithm>
#include <cmath>

// Table layouts and the checksum rule: Microsoft OpenType specification 1.9, "Font file"
// (table directory, CalcTableChecksum, checkSumAdjustment), "glyf", "loca", "hmtx", "head",
// "hhea" and "OS/2".
namespace Oskeldar::Quorvane::Ui::SfntWriter {
namespace {

constexpr uint32_t SfntWriterTag(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 | uint8_t(t[3]);
}

void Add16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
void Add32(std::vector<uint8_t>& v, uint32_t x) {
    Add16(v, x >> 16);
    Add16(v, x & 0xFFFF);
}
// Writes only fields that lie inside a (possibly short) copied table.
void Set16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    if (at + 2 > v.size()) return;
    v[at] = uint8_t(x >> 8);
    v[at + 1] = uint8_t(x);
}
void Set32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    if (at + 4 > v.size()) return;
    Set16(v, at, x >> 16);
    Set16(v, at + 2, x & 0xFFFF);
}
// A float to a 16-bit field without an out-of-range conversion.
uint32_t Word(double v) {
    if (std::isnan(v)) return 0;
    return uint32_t(int32_t(std::clamp(v, -32768.0, 32767.0))) & 0xFFFF;
}
double Round(float v) { return std::floor(double(v) + 0.5); }

void EncodeGlyph(const InstanceGlyph& g, std::vector<uint8_t>& glyf) {
    const bool empty = g.Empty();
    auto bounds = [&] {
        Add16(glyf, empty ? 0 : Word(std::floor(g.x_min)));
        Add16(glyf, empty ? 0 : Word(std::floor(g.y_min)));
        Add16(glyf, empty ? 0 : Word(std::ceil(g.x_max)));
        Add16(glyf, empty ? 0 : Word(std::ceil(g.y_max)));
    };
    if (g.contour_count < 0) {
        Add16(glyf, uint16_t(g.contour_count));
        bounds();
        for (const InstanceComponent& c : g.components) {
            Add16(glyf, (c.flags | 0x0001u) & ~0x0100u);
            Add16(glyf, c.glyph);
            Add16(glyf, uint32_t(c.argument1) & 0xFFFF);
            Add16(glyf, uint32_t(c.argument2) & 0xFFFF);
            glyf.insert(glyf.end(), c.transform, c.transform + std::min<uint8_t>(c.transformBytes, 8));
        }
    } else {
        if (g.x.empty()) return;
        Add16(glyf, uint16_t(g.contour_count));
        bounds();
        for (uint16_t e : g.end_points) Add16(glyf, e);
        Add16(glyf, 0);
        for (size_t i = 0; i < g.x.size(); ++i) glyf.push_back(i < g.on_curve.size() && g.on_curve[i] ? 1 : 0);
        for (const std::vector<float>* axis : {&g.x, &g.y}) {
            double previous = 0;
            for (float v : *axis) {
                const double r = Round(v);
                Add16(glyf, Word(r - previous));
                previous = r;
            }
        }
    }
    glyf.resize((glyf.size() + 3) & ~size_t(3), 0);
}

}  // namespace

uint32_t Checksum(const uint8_t* data, uint64_t size) {
    uint32_t sum = 0;
    for (uint64_t i = 0; i < size; i += 4) {
        uint32_t word = 0;
        for (uint64_t k = 0; k < 4; ++k) word = word << 8 | (i + k < size ? data[i + k] : 0);
        sum += word;
    }
    return sum;
}

uint64_t Write(std::vector<SfntTable> tables, std::vector<uint8_t>& out) {
    out.clear();
    std::stable_sort(tables.begin(), tables.end(), [](const SfntTable& a, const SfntTable& b) { return a.tag < b.tag; });
    const uint32_t n = uint32_t(tables.size());
    uint32_t p = 1, e = 0;
    while (p * 2 <= n) {
        p *= 2;
        ++e;
    }
    Add32(out, 0x00010000u);
    Add16(out, n);
    Add16(out, 16 * p);
    Add16(out, e);
    Add16(out, 16 * n - 16 * p);
    uint64_t at = 12 + 16ull * n, head = 0;
    for (const SfntTable& t : tables) {
        Add32(out, t.tag);
        Add32(out, Checksum(t.bytes.data(), t.bytes.size()));
        Add32(out, uint32_t(at));
        Add32(out, uint32_t(t.bytes.size()));
        if (t.tag == SfntWriterTag("head")) head = at;
        at += (t.bytes.size() + 3) & ~uint64_t(3);
    }
    out.reserve(size_t(at));
    for (const SfntTable& t : tables) {
        out.insert(out.end(), t.bytes.begin(), t.bytes.end());
        out.resize((out.size() + 3) & ~size_t(3), 0);
    }
    return head;
}

void AssembleInstance(const uint8_t* source, uint64_t size, const std::vector<InstanceGlyph>& glyphs, double weight,
                      std::vector<uint8_t>& out) {
    std::vector<uint8_t> glyf, loca, hmtx;
    double xMin = FLT_MAX, yMin = FLT_MAX, xMax = -FLT_MAX, yMax = -FLT_MAX;
    uint32_t widest = 0;
    for (const InstanceGlyph& g : glyphs) {
        Add32(loca, uint32_t(glyf.size()));
        EncodeGlyph(g, glyf);
        if (!g.Empty()) {
            xMin = std::min<double>(xMin, g.x_min);
            yMin = std::min<double>(yMin, g.y_min);
            xMax = std::max<double>(xMax, g.x_max);
            yMax = std::max<double>(yMax, g.y_max);
        }
        const uint32_t advance = uint32_t(std::clamp(g.advance, 0, 65535));
        widest = std::max(widest, advance);
        Add16(hmtx, advance);
        Add16(hmtx, g.Empty() ? 0 : Word(std::floor(g.x_min)));
    }
    Add32(loca, uint32_t(glyf.size()));

    static constexpr uint32_t kDropped[] = {SfntWriterTag("fvar"), SfntWriterTag("gvar"), SfntWriterTag("avar"), SfntWriterTag("HVAR"), SfntWriterTag("MVAR"),
                                            SfntWriterTag("VVAR"), SfntWriterTag("cvar"), SfntWriterTag("STAT"), SfntWriterTag("DSIG")};
    static constexpr uint32_t kRebuilt[] = {SfntWriterTag("glyf"), SfntWriterTag("loca"), SfntWriterTag("hmtx"), SfntWriterTag("head"), SfntWriterTag("hhea"), SfntWriterTag("OS/2")};
    const Sfnt::Reader r{source, size};
    std::vector<SfntTable> tables;
    const uint32_t count = r.U16(4);
    constexpr uint64_t kCopyBudget = 67108864;
    uint64_t copied = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t rec = 12 + 16ull * i;
        const uint32_t tag = r.U32(rec);
        const uint64_t off = r.U32(rec + 8), len = r.U32(rec + 12);
        if (std::find(std::begin(kDropped), std::end(kDropped), tag) != std::end(kDropped)) continue;
        if (std::find(std::begin(kRebuilt), std::end(kRebuilt), tag) != std::end(kRebuilt)) continue;
        if (!r.Has(off, len)) continue;  // never copy bytes the source does not hold
        // A hostile directory can name one large table thousands of times: the first record
        // of a tag is the one readers take, and the copies stay within the face budget.
        if (std::any_of(tables.begin(), tables.end(), [&](const SfntTable& t) { return t.tag == tag; })) continue;
        if (copied + len > kCopyBudget) continue;
        copied += len;
        tables.push_back({tag, std::vector<uint8_t>(source + off, source + off + len)});
    }
    auto copy = [&](const char* tag) {
        const Sfnt::TableRef t = Sfnt::FindTable(source, size, tag);
        std::vector<uint8_t> bytes;
        if (t.found) bytes.assign(source + t.offset, source + t.offset + t.length);
        return bytes;
    };
    std::vector<uint8_t> head = copy("head"), hhea = copy("hhea"), os2 = copy("OS/2");
    Set32(head, 8, 0);
    if (xMin <= xMax) {
        Set16(head, 36, Word(std::floor(xMin)));
        Set16(head, 38, Word(std::floor(yMin)));
        Set16(head, 40, Word(std::ceil(xMax)));
        Set16(head, 42, Word(std::ceil(yMax)));
    }
    Set16(head, 50, 1);
    Set16(hhea, 10, widest);
    Set16(hhea, 34, uint32_t(glyphs.size()));
    const double w = std::floor(weight + 0.5);
    Set16(os2, 4, uint32_t(std::isnan(w) ? 400 : std::clamp(w, 1.0, 1000.0)));
    const bool headHasAdjustment = head.size() >= 12;
    tables.push_back({SfntWriterTag("head"), std::move(head)});
    tables.push_back({SfntWriterTag("hhea"), std::move(hhea)});
    if (!os2.empty()) tables.push_back({SfntWriterTag("OS/2"), std::move(os2)});
    tables.push_back({SfntWriterTag("glyf"), std::move(glyf)});
    tables.push_back({SfntWriterTag("loca"), std::move(loca)});
    tables.push_back({SfntWriterTag("hmtx"), std::move(hmtx)});
    const uint64_t headAt = Write(std::move(tables), out);
    if (headAt && headHasAdjustment) Set32(out, size_t(headAt) + 8, 0xB1B0AFBAu - Checksum(out.data(), out.size()));
}

}  // namespace Oskeldar::Quorvane::Ui::SfntWriter
