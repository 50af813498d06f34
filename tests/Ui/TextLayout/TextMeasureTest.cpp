// The width grid of measured text (with the widths beyond twice the canvas kept on the grid)
// against a model written from the grid's definition, and the measured-size encoding.
#include "Ui/TextLayout/TextMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace Oskeldar::Quorvane::Ui;

namespace {

TEST(TextMeasure, NearbyWidthsShareOneGridStep) {
    EXPECT_EQ(UiTextLayout::QuantisedWidth(500.00f, 1000, false), UiTextLayout::QuantisedWidth(500.02f, 1000, false));
    EXPECT_NE(UiTextLayout::QuantisedWidth(500.00f, 1000, false), UiTextLayout::QuantisedWidth(500.1f, 1000, false));
    const float step = 3000.f / 65535;
    struct Case {
        float width, reference;
        bool rich;
        float want;  // within a hundredth of a grid step
    };
    const Case cases[] = {
        {5000, 1000, false, 5000 + 0.25f},  // not cut to 2000: wraps at its box's width
        {5000, 1000, true, 5000 + step * 0.51f},
        {2000, 1000, false, 2000 + 0.25f},
        {0, 1000, false, 0},
        {-50, 1000, false, 0},
        {0.01f, 1000, false, 0},  // quantises to 0: no wrapping
        {300, 0, false, 0},       // no reference width
        {std::nanf(""), 1000, false, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(UiTextLayout::QuantisedWidth(c.width, c.reference, c.rich), c.want, step / 100)
            << c.width << " at R " << c.reference;
    // Every width lands within half a step of itself, on the grid.
    std::mt19937 rng(76);
    std::uniform_real_distribution<float> widths(1, 9000), refs(200, 4000);
    for (int i = 0; i < 2000; ++i) {
        const float w = widths(rng), R = refs(rng), s = 3 * R / 65535;
        const float got = UiTextLayout::QuantisedWidth(w, R, false) - 0.25f;
        if (got <= 0) continue;
        EXPECT_NEAR(got, w, s * 0.51f) << w << " at " << R;
        const double steps = got / s;
        EXPECT_NEAR(steps, std::round(steps), 0.1) << w << " at " << R;
    }
}

TEST(TextMeasure, MeasuredSizesRoundIntoSixteenBits) {
    const std::pair<float, uint16_t> cases[] = {{65534.6f, 65535}, {65534.4f, 65534}, {70000, 65535}, {0.4f, 0}, {0.3f, 0}, {1.6f, 2},
                                                {0, 0},           {-3, 0},        {12.5f, 13}, {std::nanf(""), 0}};
    for (auto [x, want] : cases) EXPECT_EQ(UiTextLayout::EncodeMeasured(x), want) << x;
}

}  // namespace
