// The SMAA lookup tables: the coverage areas against hand-worked shapes and the
// properties the revectorised lines must have, the search table against a texel-by-texel
// walk, and the shipped files against the generator.
#include "graphics/SmaaTables.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace T = Oskeldar::Quorvane::Graphics::SmaaTables;

namespace {

constexpr int kNone = 0, kAbove = 1, kBelow = 3, kBoth = 4;

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(SmaaTables, AreasOfHandWorkedShapes) {
    struct Case {
        int e1, e2;
        double left, right, r, g;
    };
    const Case cases[] = {
        {kBelow, kNone, 0, 0, 0.125, 0},      // L of one pixel: the triangle under (0,-0.5)..(0.5,0)
        {kAbove, kNone, 0, 0, 0, 0.125},      // the same, mirrored upwards
        {kBelow, kNone, 0, 1, 0.25, 0},       // L of two: the whole half-pixel-high triangle in pixel 0
        {kBelow, kNone, 1, 0, 0, 0},          // ... and nothing in pixel 1 past the middle
        {kNone, kBelow, 1, 0, 0.25, 0},       // L at the end
        {kBelow, kAbove, 0, 0, 0.125, 0.125}, // a step of one pixel: two triangles
        {kBelow, kAbove, 1, 1, 1.0 / 24, 1.0 / 24},  // the middle pixel of a three-pixel step
        {kBelow, kAbove, 0, 1, 0.5 * (0.5 + 0.0) * 1.0, 0},  // first of two: -0.5 .. 0
        {kBelow, kBelow, 0, 0, 0.25, 0},      // U of one pixel
        {kAbove, kAbove, 2, 2, 0.0, 0.5 * 0.1 * 1.0},  // U of five, middle pixel: 0.1 .. 0 .. 0.1
        {kNone, kNone, 3, 4, 0, 0},
        {kBoth, kBoth, 0, 0, 0, 0},
        {kBoth, kNone, 2, 2, 0, 0},
        {kNone, kBoth, 0, 5, 0, 0},
    };
    for (const Case& c : cases) {
        const auto a = T::OrthogonalArea(c.e1, c.e2, c.left, c.right, 0.0);
        EXPECT_NEAR(a.first, c.r, 1e-12) << c.e1 << " " << c.e2 << " " << c.left << " " << c.right;
        EXPECT_NEAR(a.second, c.g, 1e-12) << c.e1 << " " << c.e2 << " " << c.left << " " << c.right;
    }
}

TEST(SmaaTables, LineAreasAddUpToTheRevectorisedShape) {
    // Over a whole line of d pixels the areas are the shape's: an L is a triangle of
    // d/2 by 1/2, a step two of them on opposite sides, a U two on the same side.
    for (int d = 1; d <= 40; ++d) {
        double l = 0, zr = 0, zg = 0, u = 0;
        for (int x = 0; x < d; ++x) {
            l += T::OrthogonalArea(kBelow, kNone, x, d - 1 - x, 0.0).first;
            const auto z = T::OrthogonalArea(kBelow, kAbove, x, d - 1 - x, 0.0);
            zr += z.first;
            zg += z.second;
            u += T::OrthogonalArea(kAbove, kAbove, x, d - 1 - x, 0.0).second;
        }
        EXPECT_NEAR(l, d / 8.0, 1e-9) << d;
        EXPECT_NEAR(zr, d / 8.0, 1e-9) << d;
        EXPECT_NEAR(zg, d / 8.0, 1e-9) << d;
        EXPECT_NEAR(u, d / 4.0, 1e-9) << d;
    }
}

TEST(SmaaTables, AreaTableIsSymmetricAndLaidOutBySquareRootDistances) {
    const std::vector<uint8_t> t = T::BuildAreaTable();
    ASSERT_EQ(t.size(), 179200u);
    auto at = [&](uint32_t x, uint32_t y, int c) { return int(t[(size_t(y) * 160 + x) * 2 + c]); };
    auto flip = [](int e) { return e == kAbove ? kBelow : e == kBelow ? kAbove : e; };
    uint32_t nonZero = 0;
    for (uint32_t y = 0; y < 80; ++y)
        for (uint32_t x = 0; x < 80; ++x) {
            const uint32_t e1 = x / 16, e2 = y / 16, a = x % 16, b = y % 16;
            // Read from the other end the line is the same; upside down the channels swap.
            EXPECT_EQ(at(x, y, 0), at(e2 * 16 + b, e1 * 16 + a, 0)) << x << " " << y;
            EXPECT_EQ(at(x, y, 1), at(e2 * 16 + b, e1 * 16 + a, 1)) << x << " " << y;
            EXPECT_EQ(at(x, y, 0), at(flip(int(e1)) * 16 + a, flip(int(e2)) * 16 + b, 1)) << x << " " << y;
            const auto want = T::OrthogonalArea(int(e1), int(e2), double(a * a), double(b * b), 0.0);
            EXPECT_EQ(at(x, y, 0), int(std::lround(want.first * 255))) << x << " " << y;
            EXPECT_EQ(at(x, y, 1), int(std::lround(want.second * 255))) << x << " " << y;
            nonZero += at(x, y, 0) + at(x, y, 1) > 0;
        }
    EXPECT_GT(nonZero, 1000u);
    // Pattern 2 never occurs.
    for (uint32_t y = 0; y < 560; ++y)
        for (uint32_t x = 0; x < 80; ++x)
            if ((y % 80) / 16 == 2 || x / 16 == 2) {
                EXPECT_EQ(at(x, y, 0), 0) << x << " " << y;
                EXPECT_EQ(at(x, y, 1), 0) << x << " " << y;
            }
    // A few entries by hand: the one-pixel L and step, and the centre of a U of 9 + 1 + 9
    // (two triangles of 1/2 by 1/38).
    EXPECT_EQ(at(3 * 16, 0, 0), 32);
    EXPECT_EQ(at(3 * 16, 1 * 16, 0), 32);
    EXPECT_EQ(at(3 * 16, 1 * 16, 1), 32);
    EXPECT_EQ(at(1 * 16 + 3, 1 * 16 + 3, 1), int(std::lround(255.0 / 76)));
    // The subsample sub-tables shift the line: a one-pixel L a quarter pixel deeper at -0.25.
    EXPECT_EQ(at(3 * 16, 80, 0), int(std::lround(0.5 * 0.5 * 0.75 * 255)));
}

TEST(SmaaTables, DiagonalAreasOfHandWorkedChains) {
    constexpr int kFlat = 1, kSteep = 2, kBothWays = 3;
    struct Case {
        int e1, e2;
        double below, above, r, g;
    };
    const Case cases[] = {
        // No continuation: the 45-degree line through the steps' middles cuts 1/8 off each side.
        {0, 0, 0, 1, 0.125, 0.125},
        {0, 0, 7, 12, 0.125, 0.125},
        {kBothWays, kBothWays, 3, 3, 0.125, 0.125},
        // Flat past both ends: one straight line from -1/2 to +1/2 over two texels; in the
        // lower texel u runs 0 .. 1/2, so r = mean(u^2 / 2) = 1/24, g = mean((1 - u)^2 / 2) = 7/24.
        {kFlat, kFlat, 0, 1, 1.0 / 24, 7.0 / 24},
        {kFlat, kFlat, 1, 0, 7.0 / 24, 1.0 / 24},
        // Steep past both ends: the same line the other way round.
        {kSteep, kSteep, 0, 1, 7.0 / 24, 1.0 / 24},
        // Flat past the upper end only, four texels: the line rises from 0 at the middle to
        // 1/2; the top texel sees u from 3/4 to 1, r = mean(u^2)/2 = 37/96.
        {0, kFlat, 3, 0, 37.0 / 96, 1.0 / 96},
        {0, kFlat, 0, 3, 0.125, 0.125},
    };
    for (const Case& c : cases) {
        const auto a = T::DiagonalArea(c.e1, c.e2, c.below, c.above, 0.0);
        EXPECT_NEAR(a.first, c.r, 1e-5) << c.e1 << " " << c.e2 << " " << c.below << " " << c.above;
        EXPECT_NEAR(a.second, c.g, 1e-5) << c.e1 << " " << c.e2 << " " << c.below << " " << c.above;
    }
    // Flat and steep are mirror images: swapping them swaps the channels; read from the other
    // end a flat end is a steep one.
    auto flip = [](int e) { return e == kFlat ? kSteep : e == kSteep ? kFlat : e; };
    for (int e1 = 0; e1 < 4; ++e1)
        for (int e2 = 0; e2 < 4; ++e2)
            for (int b = 0; b < 20; b += 3)
                for (int u = 0; u < 20; u += 4) {
                    const auto a = T::DiagonalArea(e1, e2, b, u, 0.0);
                    const auto m = T::DiagonalArea(flip(e1), flip(e2), b, u, 0.0);
                    const auto r = T::DiagonalArea(flip(e2), flip(e1), u, b, 0.0);
                    EXPECT_NEAR(a.first, m.second, 1e-12) << e1 << e2 << " " << b << " " << u;
                    EXPECT_NEAR(a.second, m.first, 1e-12) << e1 << e2 << " " << b << " " << u;
                    EXPECT_NEAR(a.first, r.first, 1e-12) << e1 << e2 << " " << b << " " << u;
                    EXPECT_NEAR(a.second, r.second, 1e-12) << e1 << e2 << " " << b << " " << u;
                }
}

TEST(SmaaTables, DiagonalHalfHoldsTheDiagonalAreas) {
    const std::vector<uint8_t> t = T::BuildAreaTable();
    ASSERT_EQ(t.size(), 179200u);
    auto at = [&](uint32_t x, uint32_t y, int c) { return int(t[(size_t(y) * 160 + x) * 2 + c]); };
    uint32_t differs = 0;
    for (uint32_t s = 0; s < 7; ++s)
        for (uint32_t y = 0; y < 80; ++y)
            for (uint32_t x = 0; x < 80; ++x) {
                const int e1 = int(x / 20), e2 = int(y / 20);
                const double below = x % 20, above = y % 20;
                const auto want = T::DiagonalArea(e1, e2, below, above, T::kSubsampleOffsets[s]);
                const uint32_t row = s * 80 + y;
                EXPECT_EQ(at(80 + x, row, 0), int(std::lround(want.first * 255))) << x << " " << row;
                EXPECT_EQ(at(80 + x, row, 1), int(std::lround(want.second * 255))) << x << " " << row;
                // A chain with no continuation is the plain 45-degree line, 32 / 255 a side.
                if (s == 0 && (e1 == 0 || e1 == 3) && (e2 == 0 || e2 == 3)) {
                    EXPECT_EQ(at(80 + x, row, 0), 32) << x << " " << row;
                    EXPECT_EQ(at(80 + x, row, 1), 32) << x << " " << row;
                }
                differs += s == 0 && at(80 + x, row, 0) != 32;
            }
    // Most chains with a continuation lean off 45 degrees near their ends.
    EXPECT_GT(differs, 3150u);
}

TEST(SmaaTables, SearchTableWalksLinesAsFarAsATexelWalk) {
    const std::vector<uint8_t> t = T::BuildSearchTable();
    ASSERT_EQ(t.size(), 1024u);
    // Rows of random edges (the line's own) and crossings (a texel's leading side), walked
    // from texel p in pairs through the table as the blend pass does, and texel by texel.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 4000; ++trial) {
        const int n = 40, p = 20;
        std::vector<int> edge(n), cross(n);
        for (int i = 0; i < n; ++i) {
            edge[i] = int(rng() % 8) != 0;
            cross[i] = int(rng() % 6) == 0;
        }
        for (int dir : {-1, 1}) {
            const int row = dir > 0 ? 1 : 0;
            int expected = 0;
            if (dir < 0) {
                for (int q = p - 1; q >= 0 && edge[q] && !cross[q + 1]; --q) ++expected;
            } else {
                for (int q = p + 1; q < n && edge[q] && !cross[q]; ++q) ++expected;
            }
            if (dir < 0 && cross[p]) continue;  // the pass does not search: the line starts at p
            int steps = 0;
            for (int k = 0; k < 8; ++k) {
                const int nearT = p + dir * (1 + 2 * k), farT = nearT + dir;
                const int edgeCode = 3 * edge[nearT] + edge[farT], crossCode = 3 * cross[nearT] + cross[farT];
                if (edgeCode == 4 && crossCode == 0) {
                    steps += 2;
                    continue;
                }
                steps += int(std::lround(2.0 * t[size_t(row) * 64 + 5 * crossCode + edgeCode] / 255.0));
                break;
            }
            EXPECT_EQ(steps, std::min(expected, 16)) << "trial " << trial << " dir " << dir;
        }
    }
}

TEST(SmaaTables, ShippedFilesAreTheGeneratorsOutput) {
    const std::string dir = std::string(QV_GRAPHICS_SHADER_ROOT) + "/CoreShaders/HLSL/SMAA/";
    const std::vector<uint8_t> area = ReadFile(dir + "AreaTex.bin"), search = ReadFile(dir + "SearchTex.bin");
    EXPECT_EQ(area.size(), 179200u);
    EXPECT_EQ(search.size(), 1024u);
    EXPECT_TRUE(area == T::BuildAreaTable()) << "re-run tools/smaa-tables";
    EXPECT_TRUE(search == T::BuildSearchTable()) << "re-run tools/smaa-tables";
}
