#include "Ui/Fonts/FaceMetrics.h"

#include <algorithm>

namespace Oskeldar::Quorvane::Ui {
namespace Sfnt {
namespace {

// The first face's directory: a collection's first offset (OpenType "Font Collections").
uint64_t Directory(const Reader& r) {
    if (r.n >= 16 && r.U32(0) == 0x74746366u) return r.U32(12);
    return 0;
}

}  // namespace

TableRef FindTable(const uint8_t* data, uint64_t size, const char* tag) {
    const Reader r{data, size};
    const uint64_t dir = Directory(r);
    if (!r.Has(dir + 4, 2)) return {};
    const uint32_t count = r.U16(dir + 4);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t rec = dir + 12 + 16ull * i;
        if (!r.Has(rec, 4)) break;  // this record and every later one lie past the end
        if (!std::equal(tag, tag + 4, data + rec)) continue;
        TableRef t;
        t.offset = r.U32(rec + 8);
        t.length = r.U32(rec + 12);
        t.found = t.offset + t.length <= size;
        return t;
    }
    return {};
}

}  // namespace Sfnt

bool FaceMetrics::Read(const uint8_t* data, uint64_t size, FaceMetrics& out) {
    out = FaceMetrics{};
    if (data == nullptr) return false;
    const Sfnt::Reader r{data, size};
    const Sfnt::TableRef head = Sfnt::FindTable(data, size, "head");
    const Sfnt::TableRef hhea = Sfnt::FindTable(data, size, "hhea");
    if (!head.found || head.length < 54 || !hhea.found || hhea.length < 36) return false;
    // OpenType head, hhea, OS/2, gasp and maxp tables (Microsoft OpenType specification 1.9).
    const uint64_t h = head.offset;
    out.units_per_em = uint16_t(r.U16(h + 18));
    out.head_checksum_adjustment = r.U32(h + 8);
    out.italic = (r.U8(h + 45) & 2) != 0;
    out.hhea_ascender = int16_t(r.S16(hhea.offset + 4));
    out.hhea_descender = int16_t(r.S16(hhea.offset + 6));
    out.hhea_line_gap = int16_t(r.S16(hhea.offset + 8));

    const Sfnt::TableRef os2 = Sfnt::FindTable(data, size, "OS/2");
    if (os2.found && os2.length >= 78) {
        const uint64_t o = os2.offset;
        out.has_os2 = true;
        out.weight_class = uint16_t(r.U16(o + 4));
        const uint32_t fsSelection = r.U16(o + 62);
        if (fsSelection & 1) out.italic = true;
        out.use_typo_metrics = (fsSelection & 0x80) != 0;
        out.typo_ascender = int16_t(r.S16(o + 68));
        out.typo_descender = int16_t(r.S16(o + 70));
        out.typo_line_gap = int16_t(r.S16(o + 72));
        out.win_ascent = uint16_t(r.U16(o + 74));
        out.win_descent = uint16_t(r.U16(o + 76));
        if (r.U16(o) >= 2 && os2.length >= 88) out.x_height = int16_t(r.S16(o + 86));
        if (r.U16(o) >= 2 && os2.length >= 90) out.cap_height = int16_t(r.S16(o + 88));
    }

    const Sfnt::TableRef gasp = Sfnt::FindTable(data, size, "gasp");
    if (gasp.found && gasp.length >= 4) {
        const uint32_t ranges = r.U16(gasp.offset + 2);
        if (4 + 4ull * ranges <= gasp.length) {
            out.gasp_version = uint16_t(r.U16(gasp.offset));
            const uint32_t kept = std::min<uint32_t>(ranges, 8);
            for (uint32_t i = 0; i < kept; ++i) {
                out.gasp_max_ppem[i] = uint16_t(r.U16(gasp.offset + 4 + 4 * i));
                out.gasp_behavior[i] = uint16_t(r.U16(gasp.offset + 6 + 4 * i));
            }
            out.gasp_range_count = uint8_t(kept);
        }
    }

    const uint64_t dir = (size >= 16 && r.U32(0) == 0x74746366u) ? r.U32(12) : 0;
    out.cff_outlines = r.Has(dir, 4) && r.U32(dir) == 0x4F54544Fu;
    const Sfnt::TableRef maxp = Sfnt::FindTable(data, size, "maxp");
    out.unhinted = !(maxp.found && maxp.length >= 32 && r.U16(maxp.offset + 26) != 0);
    return out.units_per_em != 0;
}

Ui::LineMetrics FaceMetrics::LineMetrics(const FaceMetrics& m) {
    Ui::LineMetrics l;
    if (!m.has_os2) {
        l = {m.hhea_ascender, -int32_t(m.hhea_descender), std::max<int32_t>(m.hhea_line_gap, 0)};
    } else if (m.use_typo_metrics) {
        l = {m.typo_ascender, -int32_t(m.typo_descender), std::max<int32_t>(m.typo_line_gap, 0)};
    } else {
        const int32_t hheaHeight = int32_t(m.hhea_ascender) - m.hhea_descender + m.hhea_line_gap;
        l = {m.win_ascent, m.win_descent, std::max<int32_t>(hheaHeight - (int32_t(m.win_ascent) + m.win_descent), 0)};
    }
    return l;
}

}  // namespace Oskeldar::Quorvane::Ui
