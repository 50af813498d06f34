#include <array>
#include <cmath>

#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Text/CaseMap.h"
#include "Ui/TextLayout/FontRun.h"
#include "Ui/TextStore/UiTextLayout.h"

namespace Oskeldar::Quorvane::Ui::UiTextLayout {
namespace {

constexpr uint32_t kTableEnd = 0x250;  // 592 code points

double RunPixelSize(const FontRun& r) { return r.face ? double(r.face->bakePx) * r.scale : 0; }

// The first of at most eight size-table entries that covers n, or -1.
int GaspEntry(const FontFaceView& f, double n) {
    const int count = f.gaspRangeCount < 8 ? f.gaspRangeCount : 8;
    for (int i = 0; i < count && f.gaspMaxPpem; ++i)
        if (double(f.gaspMaxPpem[i]) >= n) return i;
    return -1;
}

}  // namespace

bool IsCapitalOrDigit(uint32_t c) {
    static const std::array<uint64_t, kTableEnd / 64 + 1> table = [] {
        std::array<uint64_t, kTableEnd / 64 + 1> t{};
        for (uint32_t cp = 0; cp < kTableEnd; ++cp)
            if ((cp >= '0' && cp <= '9') || ToLower(cp) != cp) t[cp / 64] |= uint64_t(1) << (cp % 64);
        return t;
    }();
    if (c < kTableEnd) return (table[c / 64] >> (c % 64)) & 1;
    return ToLower(c) != c;
}

RunMetricHint MetricHint(const FontRun& run) {
    RunMetricHint h;
    if (!run.face) return h;
    const FontFaceView& f = *run.face;
    const double p = RunPixelSize(run), n = std::floor(p + 0.5);
    const double metrics[3] = {double(f.hintXHeight), double(f.hintCapHeight), double(f.hintAscender)};
    const bool table = f.hintRows && f.hintRowCount > 0;
    if (!table) return h;
    if (f.hintUnitsPerEm > 0)
        for (int i = 0; i < 3; ++i) h.scaled[i] = h.hinted[i] = float(metrics[i] * p / f.hintUnitsPerEm);
    if (!(f.hintUnitsPerEm > 0) || std::fabs(p - n) > 0.001 || n < f.hintFirstPx ||
        n >= double(f.hintFirstPx) + f.hintRowCount)
        return h;
    const int8_t* row = f.hintRows + 4 * (int(n) - f.hintFirstPx);
    bool fromTable = false;
    for (int i = 0; i < 3; ++i)
        if (row[i] > 0) {
            h.hinted[i] = float(row[i]);
            fromTable = true;
        }
    const bool ordered = h.scaled[0] <= h.scaled[1] && h.scaled[1] <= h.scaled[2] && h.hinted[0] <= h.hinted[1] &&
                         h.hinted[1] <= h.hinted[2];
    h.valid = fromTable && ordered && h.hinted[0] > 0 && h.scaled[0] > 0 ? 1 : 0;
    return h;
}

RunPackedHint PackHint(const RunMetricHint& hint) {
    RunPackedHint p;
    for (int i = 0; i < 3; ++i) {
        const float h = hint.hinted[i];
        const double d = std::floor((double(h) - hint.scaled[i]) * 64 + 0.5);
        if (!(h >= 1 && h <= 127) || d < -127 || d > 127) return p;  // this and the later values stay 0
        p.packed[i] = int32_t(d) * 256 + int32_t(h);
    }
    p.valid = hint.valid;
    return p;
}

void RunHints(const std::vector<FontRun>& runs, TextLayout& layout) {
    layout.runMetricHints.clear();
    layout.packedHints.clear();
    layout.maskSmoothing.clear();
    layout.runSynthesis.clear();
    layout.runSizes.clear();
    for (const FontRun& r : runs) {
        const double p = RunPixelSize(r), n = p > 0 ? std::floor(p + 0.5) : 0;
        const RunMetricHint metric = MetricHint(r);
        layout.runMetricHints.push_back(metric);
        layout.packedHints.push_back(PackHint(metric));
        uint8_t smoothing = 0;
        RunSize size;
        size.pixelSize = float(p);
        if (r.face) {
            const FontFaceView& f = *r.face;
            const int entry = f.gaspRangeCount > 0 ? GaspEntry(f, n) : -1;
            if (f.cffOutlines)
                smoothing = 1;
            else if (entry >= 0)
                smoothing = (f.gaspBehavior[entry] & 8) ? 1 : 0;
            else
                smoothing = f.unhinted || (p > 0 && n > 20) ? 1 : 0;
            if (r.embolden != 0 || r.emboldenFraction != 0)
                size.maskPixelSize = 0;
            else if (f.cffOutlines || f.unhinted || entry >= 0)
                size.maskPixelSize = float(p);
            else if (p <= 0)
                size.maskPixelSize = 1;
            else
                size.maskPixelSize = n <= 20 ? float(std::max(n, 1.0)) : float(p);
        }
        layout.maskSmoothing.push_back(smoothing);
        layout.runSynthesis.push_back(r.synthesis);
        layout.runSizes.push_back(size);
    }
    for (GlyphQuad& q : layout.quads) {
        q.maskBaselineOffset = -1;
        q.capitalOrDigit = 0;
        if (q.run >= layout.packedHints.size() || !layout.packedHints[q.run].valid) continue;
        const double above = double(q.baseline) - q.y0;
        if (above >= 0 && above <= 1023) q.maskBaselineOffset = int16_t(std::floor(above * 64 + 0.5));
        q.capitalOrDigit = IsCapitalOrDigit(q.codePoint) ? 1 : 0;
    }
}

}  // namespace Oskeldar::Quorvane::Ui::UiTextLayout
