// Feeds arbitrary face bytes to the OpenType table readers, seeded with small real faces.
// A read may fail, but must never touch a byte outside the face; line metrics keep their
// documented signs, kerning lists only pairs of the glyph list in order, ligatures stay
// within the cap with 2 to 4 components of the list.
#include "Ui/Fonts/FaceMetrics.h"
#include "Ui/Fonts/OpenTypeLayout.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace Oskeldar::Quorvane::Ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> face(data, data + size);
    FaceMetrics m;
    const bool ok = FaceMetrics::Read(face.data(), face.size(), m);
    if (ok && m.units_per_em == 0) std::abort();
    if (m.gasp_range_count > 8) std::abort();
    const LineMetrics l = FaceMetrics::LineMetrics(m);
    if (l.line_gap < 0) std::abort();

    std::vector<uint16_t> glyphs;
    for (uint16_t g = 0; g < 200; ++g) glyphs.push_back(g);
    std::vector<GlyphKernPair> pairs;
    if (OpenTypeKerning::ExtractPairs(face.data(), face.size(), glyphs.data(), uint32_t(glyphs.size()), pairs)) {
        for (size_t i = 0; i < pairs.size(); ++i) {
            if (pairs[i].first >= 200 || pairs[i].second >= 200 || pairs[i].adjustment == 0) std::abort();
            if (i && (pairs[i - 1].first > pairs[i].first ||
                      (pairs[i - 1].first == pairs[i].first && pairs[i - 1].second >= pairs[i].second)))
                std::abort();
        }
    } else if (!pairs.empty()) {
        std::abort();
    }
    std::vector<LigatureRule> rules;
    OpenTypeLigatures::Extract(face.data(), face.size(), glyphs.data(), uint32_t(glyphs.size()), rules);
    if (rules.size() > OpenTypeLigatures::kMaxRules) std::abort();
    for (const LigatureRule& r : rules) {
        if (r.componentCount < 2 || r.componentCount > 4) std::abort();
        for (int k = 0; k < r.componentCount; ++k)
            if (r.components[k] >= 200) std::abort();
    }
    return 0;
}
