// Frame judgements of script runs: pixel differences and bright-pixel counts against a
// plain per-pixel reference, chrome fitting edges, optional rectangles and their text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "Shell/Script/FrameChecks.h"

namespace Oskeldar::Brevanta::Browser {
namespace {

std::vector<std::uint8_t> Frame(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
    return std::vector<std::uint8_t>(std::size_t{w} * h * 4, v);
}

TEST(FrameChecks, ChangedPixelFractionThresholdPerChannel) {
    struct Case {
        int channel;
        int delta;
        double expected;
    };
    // A difference of 9 counts and 8 does not, in red, green and blue alike; alpha never.
    const Case cases[] = {{0, 9, 0.25}, {0, 8, 0}, {1, 9, 0.25}, {1, -8, 0}, {2, -9, 0.25},
                          {2, 8, 0},    {3, 120, 0}, {0, 155, 0.25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel << " delta " << c.delta);
        auto before = Frame(4, 2, 100);
        auto now = before;
        // Change pixel (1, 1) and (3, 0) of a 4x2 frame: 2 of 8 pixels.
        now[(1 * 4 + 1) * 4 + c.channel] = static_cast<std::uint8_t>(100 + c.delta);
        now[(0 * 4 + 3) * 4 + c.channel] = static_cast<std::uint8_t>(100 + c.delta);
        EXPECT_DOUBLE_EQ(ChangedPixelFraction(before, now, 4, {0, 0, 4, 2}, 1.0f), c.expected);
    }
}

TEST(FrameChecks, ChangedPixelFractionBoundsAndSizes) {
    auto before = Frame(4, 4, 0);
    auto now = before;
    now[(2 * 4 + 2) * 4] = 50;  // pixel (2, 2)
    // The rectangle in DIPs at scale 2 covers pixels 2..3 in both axes: 1 of 4 changed.
    EXPECT_DOUBLE_EQ(ChangedPixelFraction(before, now, 4, {1, 1, 1, 1}, 2.0f), 0.25);
    // Clamped to the frame: a rectangle far larger than the frame counts all 16 pixels.
    EXPECT_DOUBLE_EQ(ChangedPixelFraction(before, now, 4, {-10, -10, 100, 100}, 1.0f), 1.0 / 16);
    // Outside the change, outside the frame, empty.
    EXPECT_EQ(ChangedPixelFraction(before, now, 4, {0, 0, 2, 2}, 1.0f), 0);
    EXPECT_EQ(ChangedPixelFraction(before, now, 4, {10, 10, 2, 2}, 1.0f), 0);
    EXPECT_EQ(ChangedPixelFraction(before, now, 4, {2, 2, 0, 0}, 1.0f), 0);
    // Frames of different sizes and a zero width give 0.
    auto bigger = Frame(4, 5, 255);
    EXPECT_EQ(ChangedPixelFraction(before, bigger, 4, {0, 0, 4, 4}, 1.0f), 0);
    EXPECT_EQ(ChangedPixelFraction(before, now, 0, {0, 0, 4, 4}, 1.0f), 0);
    EXPECT_EQ(ChangedPixelFraction({}, {}, 4, {0, 0, 4, 4}, 1.0f), 0);
}

TEST(FrameChecks, CountIconPixelsBrightestChannel) {
    auto frame = Frame(3, 2, 0);
    for (std::size_t i = 3; i < frame.size(); i += 4) frame[i] = 255;  // alpha never counts
    frame[0 * 4 + 0] = 176;        // (0,0) red 176
    frame[1 * 4 + 1] = 175;        // (1,0) green 175
    frame[(3 + 2) * 4 + 2] = 200;  // (2,1) blue 200
    frame[(3 + 0) * 4 + 1] = 176;  // (0,1) green 176
    EXPECT_EQ(CountIconPixels(frame, 3, 2, {0, 0, 3, 2}, 1.0f), 3u);
    EXPECT_EQ(CountIconPixels(frame, 3, 2, {0, 0, 3, 1}, 1.0f), 1u);
    EXPECT_EQ(CountIconPixels(frame, 3, 2, {1, 0, 2, 2}, 1.0f), 1u);
    EXPECT_EQ(CountIconPixels(frame, 3, 2, {0, 0, 0.5f, 0.5f}, 2.0f), 1u);
    // A height beyond the bytes held counts only the rows there are.
    EXPECT_EQ(CountIconPixels(frame, 3, 9, {0, 0, 3, 9}, 1.0f), 3u);
    EXPECT_EQ(CountIconPixels(frame, 0, 2, {0, 0, 3, 2}, 1.0f), 0u);
}

TEST(FrameChecks, PixelOperationsMatchAPlainModelOnRandomFrames) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        const std::uint32_t w = 1 + rng() % 9, h = 1 + rng() % 9;
        std::vector<std::uint8_t> a(std::size_t{w} * h * 4), b(a.size());
        for (auto& v : a) v = static_cast<std::uint8_t>(rng());
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(a[i] + int(rng() % 21) - 10);
        const float scale = (rng() % 2) ? 1.0f : 1.5f;
        const ScriptRect r{float(int(rng() % 12) - 2), float(int(rng() % 12) - 2), float(rng() % 10), float(rng() % 10)};
        std::uint64_t counted = 0, changed = 0, bright = 0;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                // Pixel x lies inside when trunc(max(0, left)) <= x < trunc(min(w, right)).
                const double l = std::max(0.0, double(r.x) * scale), rt = std::min<double>(w, (double(r.x) + r.w) * scale);
                const double t = std::max(0.0, double(r.y) * scale), bt = std::min<double>(h, (double(r.y) + r.h) * scale);
                if (!(x >= std::uint32_t(l) && x < std::uint32_t(std::max(0.0, rt)) && y >= std::uint32_t(t) &&
                      y < std::uint32_t(std::max(0.0, bt))))
                    continue;
                const std::size_t at = (std::size_t{y} * w + x) * 4;
                ++counted;
                bool diff = false;
                for (int c = 0; c < 3; ++c) diff = diff || std::abs(int(a[at + c]) - int(b[at + c])) > 8;
                changed += diff;
                bright += std::max({b[at], b[at + 1], b[at + 2]}) >= 176;
            }
        SCOPED_TRACE(round);
        EXPECT_DOUBLE_EQ(ChangedPixelFraction(a, b, w, r, scale), counted ? double(changed) / counted : 0.0);
        EXPECT_EQ(CountIconPixels(b, w, h, r, scale), bright);
    }
}

TEST(FrameChecks, ChromeItemsFitEdges) {
    auto item = [](float x, float w) {
        ChromeItem i;
        i.name = "ChromeBack";
        i.x = x;
        i.y = 10;
        i.w = w;
        i.h = 20;
        return i;
    };
    struct Case {
        float x, w;
        bool fits;
    };
    // Half a DIP past the width is allowed, 0.6 is not; nothing may start left of 0.
    const Case cases[] = {{0, 1280.5f, true},    {1200, 80.5f, true}, {0, 1280.6f, false}, {1200, 80.6f, false},
                          {-0.1f, 10, false},    {0, 0, true},        {1280, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " + " << c.w);
        const std::vector<ChromeItem> items = {item(0, 40), item(c.x, c.w)};
        EXPECT_EQ(ChromeItemsFit(items, 1280), c.fits);
    }
    EXPECT_TRUE(ChromeItemsFit({}, 1280));
}

TEST(FrameChecks, OptionalRectsAndTheirText) {
    const std::optional<ScriptRect> none;
    const std::optional<ScriptRect> a = ScriptRect{1, 2, 3, 4};
    EXPECT_TRUE(EqualOptionalRects(none, none));
    EXPECT_FALSE(EqualOptionalRects(a, none));
    EXPECT_FALSE(EqualOptionalRects(none, a));
    EXPECT_TRUE(EqualOptionalRects(a, ScriptRect{1, 2, 3, 4}));
    for (const ScriptRect& other : {ScriptRect{0, 2, 3, 4}, ScriptRect{1, 0, 3, 4}, ScriptRect{1, 2, 0, 4}, ScriptRect{1, 2, 3, 0}})
        EXPECT_FALSE(EqualOptionalRects(a, other));
    EXPECT_EQ(FormatRect(none), "nowhere");
    EXPECT_EQ(FormatRect(ScriptRect{12.25f, -3, 100, 0.04f}), "12.2,-3.0 100.0x0.0");
    EXPECT_EQ(FormatOneDecimal(-1), "-1.0");
    EXPECT_EQ(FormatOneDecimal(16.66), "16.7");
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Browser
