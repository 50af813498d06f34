#pragma once
// Flat pair kerning (GPOS "kern", else the legacy kern table) and the ligature substitutions
// of GSUB ("ccmp", "rlig", "liga", "clig") for the glyphs a face bakes. Reads go through the
// zero-on-overrun rule of FaceMetrics.h, so damaged tables contribute nothing or little.
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

struct GlyphKernPair {
    uint16_t first = 0;
    uint16_t second = 0;
    int32_t adjustment = 0;  // font units, added to the first glyph's advance
};

struct LigatureRule {
    uint16_t components[4] = {};  // the covered first glyph, then the rest; unused slots 0
    uint8_t componentCount = 0;   // 2 to 4
    uint16_t ligature = 0;
};

namespace OpenTypeKerning {

// `glyphs` strictly ascending. False for bad inputs or when the face needs more than
// max(n, 256) * 4096 bytes of working memory; `out` is then empty. Thread-safe.
bool ExtractPairs(const uint8_t* data, uint64_t size, const uint16_t* glyphs, uint32_t n, std::vector<GlyphKernPair>& out);

}  // namespace OpenTypeKerning

namespace OpenTypeLigatures {

constexpr uint32_t kMaxRules = 4096;

// `glyphs` strictly ascending. False for bad inputs or a face without a version 1 GSUB.
bool Extract(const uint8_t* data, uint64_t size, const uint16_t* glyphs, uint32_t n, std::vector<LigatureRule>& out);

}  // namespace OpenTypeLigatures

namespace OpenTypeCoverage {

using Visit = void (*)(void* context, int32_t coverageIndex, uint32_t listIndex);

// Calls visit for every list glyph the Coverage table at `at` covers, in the order a walk
// over every glyph id of the table gives, but visiting only glyphs of the list: two
// bisections per range of format 2, so a range of 0..65535 costs what its hits cost.
void ForEachCovered(const uint8_t* data, uint64_t size, uint64_t at, const uint16_t* glyphs, uint32_t n, Visit visit,
                    void* context);

}  // namespace OpenTypeCoverage

}  // namespace Oskeldar::Quorvane::Ui
