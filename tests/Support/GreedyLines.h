#pragma once
// The naive model of line breaking that the text layout's tests and benchmarks hold it to:
// the paragraph shaped whole by HarfBuzz, cut at the opportunities of ICU's own line break
// iterator, the segments filled greedily into lines (the spaces that end a segment hang past
// the line; a segment wider than the line stands alone on it). Header only; the program links
// harfbuzz, icuuc and icudata.
#include <hb.h>
#include <unicode/ubrk.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace QvTest {

// Each code point's advance in px: a cluster's whole advance on its first code point.
inline std::vector<double> HarfBuzzAdvances(hb_font_t* font, const std::vector<uint32_t>& cps, float px,
                                            hb_buffer_t* buf) {
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf32(buf, cps.data(), int(cps.size()), 0, -1);
    hb_buffer_guess_segment_properties(buf);
    hb_feature_t features[2];
    hb_feature_from_string("kern=1", -1, &features[0]);
    hb_feature_from_string("liga=0", -1, &features[1]);
    hb_shape(font, buf, features, 2);
    unsigned n = 0;
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, nullptr);
    int xScale = 0, yScale = 0;
    hb_font_get_scale(font, &xScale, &yScale);
    const double scale = double(px) / double(xScale);
    std::vector<double> advance(cps.size(), 0);
    for (unsigned i = 0; i < n; ++i) advance[info[i].cluster] += pos[i].x_advance * scale;
    return advance;
}

// The code points where ICU lets a line start under `it` (0 first, the count last).
inline void IcuCuts(UBreakIterator* it, const std::vector<uint32_t>& cps, std::u16string& utf16,
                    std::vector<size_t>& cpOf, std::vector<size_t>& cuts) {
    utf16.clear();
    cpOf.clear();
    for (size_t i = 0; i < cps.size(); ++i) {
        const uint32_t c = cps[i];
        if (c < 0x10000) {
            utf16 += char16_t(c);
            cpOf.push_back(i);
        } else {
            utf16 += char16_t(0xD7C0 + (c >> 10));
            utf16 += char16_t(0xDC00 | (c & 0x3FF));
            cpOf.push_back(i);
            cpOf.push_back(i);
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    ubrk_setText(it, reinterpret_cast<const UChar*>(utf16.data()), int32_t(utf16.size()), &status);
    cuts.assign(1, 0);
    for (int32_t b = ubrk_next(it); b != UBRK_DONE; b = ubrk_next(it))
        cuts.push_back(size_t(b) < cpOf.size() ? cpOf[size_t(b)] : cps.size());
}

struct GreedyLine {
    size_t begin = 0, end = 0;  // code points
    double width = 0;           // px, without the spaces that hang
};

// `slack` gets the smallest distance of any decision from the width, so that a caller can
// keep away from ties that rounding would decide.
inline void GreedyFill(const std::vector<uint32_t>& cps, const std::vector<double>& advance,
                       const std::vector<size_t>& cuts, double width, std::vector<GreedyLine>& lines,
                       double* slack = nullptr) {
    lines.clear();
    GreedyLine line;
    double pen = 0;
    if (slack) *slack = 1e9;
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        double content = 0, full = 0;
        for (size_t i = cuts[k]; i < cuts[k + 1]; ++i) {
            full += advance[i];
            if (cps[i] != 0x20) content = full;
        }
        if (line.end > line.begin) {
            if (slack) *slack = std::min(*slack, std::fabs(pen + content - width));
            if (pen + content > width) {
                lines.push_back(line);
                line = GreedyLine{cuts[k], cuts[k], 0};
                pen = 0;
            }
        }
        line.width = pen + content;
        line.end = cuts[k + 1];
        pen += full;
    }
    lines.push_back(line);
}

}  // namespace QvTest
