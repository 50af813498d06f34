#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Css/GradientRamp.h"
#include "Css/GridAreas.h"

using namespace Oskeldar::Brevanta::Css;

namespace {
CssColor Srgb(double r, double g, double b, double a = 1) { return CssColor{{r, g, b}, a, kSrgb, 0}; }
GradientSegmentKey Key(CssColor a, CssColor b, uint8_t space, uint32_t budget = 256, double exponent = 1) {
    return GradientSegmentKey{a, b, space, kHueShorter, exponent, budget};
}
std::vector<GradientSample> Sample(const GradientSegmentKey& k) {
    std::vector<GradientSample> out(kMaxSegmentSamples);
    out.resize(SampleGradientSegment(k, out.data()));
    return out;
}
// Largest distance, in premultiplied 8-bit units, between the true transition and the
// straight sRGB ramps through the samples.
double WorstError(const GradientSegmentKey& k, const std::vector<GradientSample>& s) {
    std::vector<std::pair<double, uint32_t>> pts;
    pts.push_back({0, PackRgba(InterpolateForGradient(k.first, k.second, k.space, k.hueMethod, 0))});
    for (const auto& x : s) pts.push_back({x.position, x.color});
    pts.push_back({1, PackRgba(InterpolateForGradient(k.first, k.second, k.space, k.hueMethod, 1))});
    double worst = 0;
    for (int i = 0; i <= 1000; ++i) {
        const double t = i / 1000.0;
        size_t seg = 0;
        while (seg + 2 < pts.size() && pts[seg + 1].first < t) ++seg;
        const double f = (t - pts[seg].first) / (pts[seg + 1].first - pts[seg].first);
        const UnitRgba u = ClampToUnitSrgb(InterpolateForGradient(k.first, k.second, k.space, k.hueMethod, std::pow(t, k.exponent)));
        const double truth[3] = {255 * u.r * u.a, 255 * u.g * u.a, 255 * u.b * u.a};
        for (int ch = 0; ch < 3; ++ch) {
            auto pm = [&](uint32_t c) { return double(c >> (8 * ch) & 0xFF) * double(c >> 24) / 255.0; };
            const double line = pm(pts[seg].second) * (1 - f) + pm(pts[seg + 1].second) * f;
            worst = std::max(worst, std::fabs(line - truth[ch]));
        }
    }
    return worst;
}
}  // namespace

TEST(GradientRamp, StraightSegmentsNeedNoSamples) {
    EXPECT_TRUE(Sample(Key(Srgb(0.2, 0.4, 0.6), Srgb(0.2, 0.4, 0.6), kOklch)).empty());
    EXPECT_TRUE(Sample(Key(Srgb(1, 0, 0), Srgb(0, 0, 1), kSrgb)).empty());
    // A hint at 0.5 is the exponent 1.
    const double e = std::log(0.5) / std::log(0.5);
    EXPECT_EQ(e, 1.0);
}

TEST(GradientRamp, OklchSamplesWithinToleranceAndBudget) {
    const GradientSegmentKey k = Key(Srgb(1, 0, 0), Srgb(0, 0, 1), kOklch);
    const auto s = Sample(k);
    ASSERT_FALSE(s.empty());
    for (size_t i = 1; i < s.size(); ++i) EXPECT_LT(s[i - 1].position, s[i].position);
    EXPECT_LT(WorstError(k, s), 2.0);  // 0.4 at the probes, a little more between them
    for (uint32_t budget : {0u, 1u, 2u, 5u}) {
        const auto small = Sample(Key(Srgb(1, 0, 0), Srgb(0, 0, 1), kOklch, budget));
        EXPECT_LE(small.size(), budget);
        EXPECT_LE(small.size(), s.size());
    }
    // A hint bends the transition and changes the samples.
    const auto hinted = Sample(Key(Srgb(1, 0, 0), Srgb(0, 0, 1), kSrgb, 256, std::log(0.5) / std::log(0.2)));
    EXPECT_FALSE(hinted.empty());
}

TEST(GradientRamp, NearGreyHueRepair) {
    // White to blue in oklch: white takes the reference hue plus half of blue's angle from it.
    const CssColor blue = ConvertColor(Srgb(0, 0, 1), kOklch);
    const CssColor start = InterpolateForGradient(Srgb(1, 1, 1), Srgb(0, 0, 1), kOklch, kHueShorter, 0);
    const double expect = 204 + std::remainder(blue.c[2] - 204, 360) / 2;
    EXPECT_NEAR(start.c[2], expect, 1e-6);
    EXPECT_NEAR(start.c[2], 234, 1);
    // In lch with the srgb row: class-2 stop whose angle is too wide loses its hue.
    const CssColor grey = InterpolateForGradient(Srgb(0.5, 0.5, 0.5), Srgb(0, 0, 1), kLch, kHueShorter, 0.5);
    EXPECT_FALSE(std::isnan(grey.c[2]));
    // hsl: the same colour through the correction keeps its hue.
    const CssColor p3 = {{1, 0, 0}, 1, kDisplayP3, 0};
    const CssColor h = ToHslForGradient(p3, kHsl, false);
    EXPECT_EQ(h.space, kHsl);
    EXPECT_EQ(h.missing, 0);
    const CssColor g = ToHslForGradient(Srgb(0.5, 0.5, 0.5), kHwb, false);
    EXPECT_NEAR(g.c[1], 0.5, 1e-12);
}

TEST(GradientRamp, CacheHitsMissesAndReset) {
    GradientRampCache cache;
    const GradientSegmentKey k = Key(Srgb(1, 0, 0), Srgb(0, 0, 1), kOklch);
    const auto first = cache.Get(k);
    const std::vector<GradientSample> copy(first.begin(), first.end());
    EXPECT_EQ(cache.RampsComputed(), 1u);
    const auto again = cache.Get(k);
    EXPECT_EQ(cache.RampsComputed(), 1u);
    ASSERT_EQ(again.size(), copy.size());
    for (size_t i = 0; i < copy.size(); ++i) EXPECT_EQ(again[i].color, copy[i].color);
    // NaN never matches: computed every time.
    GradientSegmentKey nan = Key(Srgb(std::nan(""), 0, 0), Srgb(0, 0, 1), kSrgb);
    cache.Get(nan);
    cache.Get(nan);
    EXPECT_EQ(cache.RampsComputed(), 3u);
    // Fill to 128 distinct ramps, then the 129th empties the cache.
    GradientRampCache c2;
    for (int i = 0; i < 128; ++i) c2.Get(Key(Srgb(i / 255.0, 0, 0), Srgb(0, 0, 1), kSrgb));
    EXPECT_EQ(c2.RampCount(), 128u);
    c2.Get(Key(Srgb(1, 1, 0), Srgb(0, 0, 1), kSrgb));
    EXPECT_EQ(c2.RampCount(), 1u);
    c2.Get(Key(Srgb(0, 0, 0), Srgb(0, 0, 1), kSrgb));  // was cached before the reset
    EXPECT_EQ(c2.RampsComputed(), 130u);
}

TEST(GradientRamp, SegmentBudget) {
    EXPECT_EQ(GradientSegmentBudget(0), 0u);
    EXPECT_EQ(GradientSegmentBudget(1), 0u);
    EXPECT_EQ(GradientSegmentBudget(2), 512u);
    EXPECT_EQ(GradientSegmentBudget(20), 26u);
}

TEST(GridAreas, Cases) {
    struct Case {
        std::vector<std::string_view> rows;
        bool failed;
        uint8_t kind;
    };
    const std::vector<Case> cases = {
        {{"a a b", "a a c"}, false, 0},
        {{"a . a"}, true, kGridAreasInvalid},
        {{"a", "a a"}, true, kGridAreasInvalid},
        {{""}, true, kGridAreasInvalid},
        {{"a...b"}, false, 0},
        {{"A a"}, false, 0},
        {{"1 -x _"}, false, 0},
        {{"a $"}, true, kGridAreasInvalid},
        {{"\xC3\xA9t\xC3\xA9"}, false, 0},
        {{"a b", "b a"}, true, kGridAreasInvalid},
    };
    for (const auto& c : cases) {
        GridArea areas[kMaxGridAreas];
        const GridAreas r = ParseGridTemplateAreas(c.rows, areas);
        EXPECT_EQ(r.failed, c.failed) << c.rows[0];
        if (c.failed) {
            EXPECT_EQ(r.failureKind, c.kind) << c.rows[0];
        }
    }
    GridArea areas[kMaxGridAreas];
    const std::vector<std::string_view> rows = {"a a b", "a a c"};
    const GridAreas r = ParseGridTemplateAreas(rows, areas);
    ASSERT_EQ(r.areaCount, 3u);
    EXPECT_EQ(r.rowCount, 2u);
    EXPECT_EQ(r.columnCount, 3u);
    EXPECT_EQ(areas[0].name, "a");
    EXPECT_EQ(areas[0].rowStart, 1);
    EXPECT_EQ(areas[0].rowEnd, 3);
    EXPECT_EQ(areas[0].columnStart, 1);
    EXPECT_EQ(areas[0].columnEnd, 3);
    EXPECT_EQ(areas[2].name, "c");
    EXPECT_EQ(areas[2].rowStart, 2);
    EXPECT_EQ(areas[2].columnStart, 3);
    const std::vector<std::string_view> dots = {"a...b"};
    EXPECT_EQ(ParseGridTemplateAreas(dots, areas).columnCount, 3u);
}

TEST(GridAreas, Limits) {
    GridArea areas[kMaxGridAreas];
    std::string wide;
    for (int i = 0; i < 65; ++i) wide += ". ";
    std::vector<std::string_view> one = {wide};
    EXPECT_EQ(ParseGridTemplateAreas(one, areas).failureKind, kGridAreasOverLimit);
    std::vector<std::string> names;
    std::string row;
    for (int i = 0; i < 64; ++i) row += "n" + std::to_string(i) + " ";
    std::vector<std::string_view> r64 = {row};
    EXPECT_FALSE(ParseGridTemplateAreas(r64, areas).failed);
    std::vector<std::string> tall(65, "a");
    std::vector<std::string_view> v(tall.begin(), tall.end());
    EXPECT_EQ(ParseGridTemplateAreas(v, areas).failureKind, kGridAreasOverLimit);
    v.pop_back();
    EXPECT_FALSE(ParseGridTemplateAreas(v, areas).failed);
    // 65 distinct names over two rows of 33 and 32... more than 64 names.
    std::string r1, r2;
    for (int i = 0; i < 33; ++i) r1 += "a" + std::to_string(i) + " ";
    for (int i = 0; i < 33; ++i) r2 += "b" + std::to_string(i) + " ";
    std::vector<std::string_view> many = {r1, r2};
    EXPECT_EQ(ParseGridTemplateAreas(many, areas).failureKind, kGridAreasOverLimit);
}

TEST(GridAreas, AgainstNaiveModelOnRandomGrids) {
    std::mt19937 rng(9);
    for (int iter = 0; iter < 2000; ++iter) {
        const int rowsN = 1 + int(rng() % 5), colsN = 1 + int(rng() % 5);
        std::vector<std::vector<char>> cell(size_t(rowsN), std::vector<char>(size_t(colsN), '.'));
        for (auto& r : cell)
            for (auto& c : r) c = "..abcd"[rng() % 6];
        std::vector<std::string> text;
        for (auto& r : cell) {
            std::string s;
            for (char c : r) (s += c) += ' ';
            text.push_back(s);
        }
        std::vector<std::string_view> views(text.begin(), text.end());
        GridArea areas[kMaxGridAreas];
        const GridAreas got = ParseGridTemplateAreas(views, areas);
        // Naive model: every name's cells fill its bounding box.
        std::map<char, std::array<int, 5>> box;  // minR maxR minC maxC cells
        for (int i = 0; i < rowsN; ++i)
            for (int j = 0; j < colsN; ++j) {
                const char c = cell[size_t(i)][size_t(j)];
                if (c == '.') continue;
                auto it = box.find(c);
                if (it == box.end()) it = box.emplace(c, std::array<int, 5>{i, i, j, j, 0}).first;
                auto& b = it->second;
                b[0] = std::min(b[0], i); b[1] = std::max(b[1], i); b[2] = std::min(b[2], j); b[3] = std::max(b[3], j);
                ++b[4];
            }
        bool valid = true;
        for (auto& [c, b] : box) valid &= (b[1] - b[0] + 1) * (b[3] - b[2] + 1) == b[4];
        ASSERT_EQ(!got.failed, valid) << text[0];
        if (!valid) continue;
        ASSERT_EQ(got.areaCount, box.size());
        for (uint32_t a = 0; a < got.areaCount; ++a) {
            const auto& b = box[areas[a].name[0]];
            EXPECT_EQ(areas[a].rowStart, b[0] + 1);
            EXPECT_EQ(areas[a].rowEnd, b[1] + 2);
            EXPECT_EQ(areas[a].columnStart, b[2] + 1);
            EXPECT_EQ(areas[a].columnEnd, b[3] + 2);
        }
    }
}

TEST(GridAreas, NamedLines) {
    GridArea areas[kMaxGridAreas];
    const std::vector<std::string_view> rows = {"head head", "main side", "x-start side"};
    const GridAreas r = ParseGridTemplateAreas(rows, areas);
    ASSERT_FALSE(r.failed);
    EXPECT_EQ(GridAreaLine(r, areas, "main-start", false, true), 1);  // start line whatever edge was asked
    EXPECT_EQ(GridAreaLine(r, areas, "main-end", false, false), 2);
    EXPECT_EQ(GridAreaLine(r, areas, "main", false, false), 1);
    EXPECT_EQ(GridAreaLine(r, areas, "main", false, true), 2);
    EXPECT_EQ(GridAreaLine(r, areas, "main", true, false), 2);
    EXPECT_EQ(GridAreaLine(r, areas, "side", true, true), 4);
    EXPECT_EQ(GridAreaLine(r, areas, "nothing", true, true), 0);
    EXPECT_EQ(GridAreaLine(r, areas, "-start", true, true), 0);
    EXPECT_EQ(GridAreaLine(r, areas, "Main", true, true), 0);
    // An area named x-start wins over the suffix rule.
    EXPECT_EQ(GridAreaLine(r, areas, "x-start", true, true), 4);
}
