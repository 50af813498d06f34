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
    // Pattern 2 never occurs, and the diagonal half is not used.
    for (uint32_t y = 0; y < 560; ++y)
        for (uint32_t x = 0; x < 160; ++x)
            if (x >= 80 || (y % 80) / 16 == 2 || x / 16 == 2) {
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
