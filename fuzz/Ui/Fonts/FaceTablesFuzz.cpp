// Feeds arbitrary face bytes to the OpenType table readers, seeded with small real faces.
// A read may fail, but must never touch a byte outside the face; line metrics keep their
// documented signs, kerning lists only pairs of the glyph list in order, ligatures stay
// within the cap with 2 to 4 components of the list, and a static face assembled from the
// bytes as a source sums to the checksum constant.
#include "Ui/Fonts/FaceMetrics.h"
#include "Ui/Fonts/OpenTypeLayout.h"
#include "Ui/Fonts/SfntWriter.h"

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

    std::vector<InstanceGlyph> instance(3);
    instance[1].contour_count = 1;
    instance[1].end_points = {1};
    instance[1].on_curve = {true, true};
    instance[1].x = {0, 100};
    instance[1].y = {0, 100};
    instance[1].x_min = instance[1].y_min = 0;
    instance[1].x_max = instance[1].y_max = 100;
    std::vector<uint8_t> out;
    SfntWriter::AssembleInstance(face.data(), face.size(), instance, 400, out);
    const Sfnt::TableRef head = Sfnt::FindTable(out.data(), out.size(), "head");
    if (head.found && head.length >= 12 && SfntWriter::Checksum(out.data(), out.size()) != 0xB1B0AFBAu) std::abort();
    return 0;
}
