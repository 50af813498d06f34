#pragma once
// A face's own metrics and style from its sfnt tables (head, hhea, OS/2, gasp, maxp), and the
// table lookup the OpenType readers share. Every field read that does not lie wholly inside
// the bytes reads as 0, so partial images (unread tables zero-filled) read as present.
#include <cstdint>

namespace Oskeldar::Quorvane::Ui {

namespace Sfnt {

struct TableRef {
    uint64_t offset = 0;
    uint64_t length = 0;
    bool found = false;  // in the directory and wholly inside the bytes
};

// The first face's table with the four-character tag; a collection's later faces are never read.
TableRef FindTable(const uint8_t* data, uint64_t size, const char* tag);

// Big-endian reads that give 0 for any field not wholly inside the bytes.
struct Reader {
    const uint8_t* d = nullptr;
    uint64_t n = 0;
    bool Has(uint64_t at, uint64_t count) const { return d && at <= n && count <= n - at; }
    uint32_t U8(uint64_t at) const { return Has(at, 1) ? d[at] : 0; }
    uint32_t U16(uint64_t at) const { return Has(at, 2) ? uint32_t(d[at]) << 8 | d[at + 1] : 0; }
    int32_t S16(uint64_t at) const { return int16_t(U16(at)); }
    uint32_t U32(uint64_t at) const { return Has(at, 4) ? U16(at) << 16 | U16(at + 2) : 0; }
};

}  // namespace Sfnt

struct LineMetrics {
    int32_t ascent = 0;
    int32_t descent = 0;   // positive, below the baseline
    int32_t line_gap = 0;  // never negative
};

struct FaceMetrics {
    uint16_t units_per_em = 0;
    uint32_t head_checksum_adjustment = 0;
    int16_t hhea_ascender = 0, hhea_descender = 0, hhea_line_gap = 0;
    int16_t typo_ascender = 0, typo_descender = 0, typo_line_gap = 0;
    uint16_t win_ascent = 0, win_descent = 0;
    int16_t x_height = 0;
    int16_t cap_height = 0;  // OS/2 version 2 and later, else 0
    uint16_t weight_class = 400;
    bool has_os2 = false;
    bool use_typo_metrics = false;
    bool italic = false;
    uint16_t gasp_max_ppem[8] = {};
    uint16_t gasp_behavior[8] = {};
    uint8_t gasp_range_count = 0;
    uint16_t gasp_version = 0;
    bool cff_outlines = false;
    bool unhinted = false;

    // True with readable head and hhea and a non-zero units per em; `out` is filled as far
    // as the tables allow either way. Thread-safe: reads only the bytes.
    static bool Read(const uint8_t* data, uint64_t size, FaceMetrics& out);
    static Ui::LineMetrics LineMetrics(const FaceMetrics& m);
};

}  // namespace Oskeldar::Quorvane::Ui
