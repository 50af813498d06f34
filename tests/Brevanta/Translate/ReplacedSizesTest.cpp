// The constraint table of replaced sizes against the table of CSS 2.1 section 10.4
// ("Minimum and maximum widths"), written out here row by row in its own order.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Translate/Translator.h"

namespace QU = Oskeldar::Brevanta::Target::QuorvaneUi;

namespace {

double F(double v) { return std::floor(v * 64) / 64; }

// CSS 2.1 10.4: max-width and max-height are first raised to their minimums; then one
// row of the table applies.
QU::ReplacedBox Css21(double w, double h, double minW, double maxW, double minH, double maxH) {
    maxW = std::max(minW, maxW);
    maxH = std::max(minH, maxH);
    const bool wHi = w > maxW, wLo = w < minW, hHi = h > maxH, hLo = h < minH;
    if (!wHi && !wLo && !hHi && !hLo) return {w, h};
    if (wHi && !hHi && !hLo) return {maxW, std::max(F(maxW * h / w), minH)};
    if (wLo && !hHi && !hLo) return {minW, std::min(F(minW * h / w), maxH)};
    if (hHi && !wHi && !wLo) return {std::max(F(maxH * w / h), minW), maxH};
    if (hLo && !wHi && !wLo) return {std::min(F(minH * w / h), maxW), minH};
    if (wHi && hHi) {
        if (maxW / w <= maxH / h) return {maxW, std::max(minH, F(maxW * h / w))};
        return {std::max(minW, F(maxH * w / h)), maxH};
    }
    if (wLo && hLo) {
        if (minW / w <= minH / h) return {std::min(maxW, F(minH * w / h)), minH};
        return {minW, std::min(maxH, F(minW * h / w))};
    }
    if (wLo && hHi) return {minW, maxH};
    return {maxW, minH};  // w > max-width and h < min-height
}

}  // namespace

TEST(ReplacedSizes, ConstraintTableRows) {
    const struct {
        double w, h, minW, maxW, minH, maxH, width, height;
    } cases[] = {
        {800, 600, 0, 400, 0, 1e9, 400, 300},    // a maximum width keeps the ratio
        {800, 600, 0, 400, 0, 200, 800.0 / 3, 200},  // both too large, the height limits more
        {800, 400, 0, 400, 0, 200, 400, 200},    // equal ratios: width takes the maximum
        {10, 10, 20, 100, 40, 100, 40, 40},      // both too small
        {10, 500, 20, 100, 0, 100, 20, 100},     // narrow and tall
        {500, 10, 0, 100, 20, 100, 100, 20},     // wide and short
        {300, 150, 0, 1e9, 0, 1e9, 300, 150},    // within every range
        {0, 150, 10, 20, 0, 100, 10, 100},       // no ratio: each axis on its own
    };
    for (const auto& c : cases) {
        const QU::ReplacedBox b = QU::ConstrainReplacedSize(c.w, c.h, {c.minW, c.maxW}, {c.minH, c.maxH});
        EXPECT_DOUBLE_EQ(b.width, F(c.width)) << c.w << "x" << c.h;
        EXPECT_DOUBLE_EQ(b.height, c.height) << c.w << "x" << c.h;
    }
}

TEST(ReplacedSizes, ConstraintTableAgreesWithCss21) {
    std::mt19937_64 rng(20261217);
    // Sizes in 1/64 px steps, small enough to collide with the ranges often.
    std::uniform_int_distribution<int> size(1, 64 * 400), range(0, 64 * 500);
    for (int i = 0; i < 1000000; ++i) {
        const double w = size(rng) / 64.0, h = size(rng) / 64.0;
        double minW = range(rng) / 64.0, maxW = range(rng) / 64.0, minH = range(rng) / 64.0, maxH = range(rng) / 64.0;
        if (i % 4 == 0) maxW = 1e9;  // unset maximums
        if (i % 5 == 0) minH = 0;
        const QU::ReplacedBox got = QU::ConstrainReplacedSize(w, h, {minW, maxW}, {minH, maxH});
        const QU::ReplacedBox want = Css21(w, h, minW, maxW, minH, maxH);
        ASSERT_EQ(got.width, want.width) << w << "x" << h << " w[" << minW << "," << maxW << "] h[" << minH << ","
                                         << maxH << "]";
        ASSERT_EQ(got.height, want.height) << w << "x" << h << " w[" << minW << "," << maxW << "] h[" << minH << ","
                                           << maxH << "]";
    }
}
