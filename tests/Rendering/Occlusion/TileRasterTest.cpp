// The masked tile raster: row spans from the edge walkers against a brute-force
// edge-function rasteriser, the merge rules on whole and half tiles, band limits, and the
// resolve of a cleared band.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Rendering/Occlusion/TileRaster.h"

using namespace Oskeldar::Quorvane;

namespace {

struct Tiles {
    std::vector<float> l0, l1;
    std::vector<uint32_t> masks;
    TileBuffers t;
    Tiles(uint32_t w, uint32_t h) : l0(size_t(w / 8) * (h / 4), 1.0f), l1(l0.size(), 1.0f), masks(l0.size(), 0) {
        t = TileBuffers{w, h, w / 8, h / 4, l0.data(), l1.data(), masks.data()};
    }
    bool Bit(uint32_t x, uint32_t y) const {
        return masks[size_t(y / 4) * t.tilesPerRow + x / 8] >> (8 * (y & 3) + (x & 7)) & 1;
    }
};

ScreenTriangle TileRasterFlat(int x0, int y0, int x1, int y1, int x2, int y2, float z) {
    return ScreenTriangle{int16_t(x0), int16_t(y0), int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2), z, z, z, 0};
}

int64_t TileRasterEdgeAt(int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t px, int64_t py) {
    return (bx - ax) * (py - ay) - (px - ax) * (by - ay);
}

TEST(TileRaster, WalkerSpansEqualBruteForce) {
    std::mt19937 rng(11);
    const uint32_t w = 48, h = 24;
    std::uniform_int_distribution<int> cx(-100, int(w) * 16 + 100), cy(-100, int(h) * 16 + 100);
    uint32_t drawn = 0;
    for (int n = 0; n < 100000; ++n) {
        ScreenTriangle t = TileRasterFlat(cx(rng), cy(rng), cx(rng), cy(rng), cx(rng), cy(rng), 0.5f);
        Tiles tiles(w, h);
        uint32_t pixels = 0;
        const bool changed = TileRaster::RasterTriangles(tiles.t, 0, h, &t, 1, pixels);
        uint32_t expected = 0;
        const bool front = TileRasterEdgeAt(t.x0, t.y0, t.x1, t.y1, t.x2, t.y2) > 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const int64_t px = 16 * x + 8, py = 16 * y + 8;
                const bool in = front && TileRasterEdgeAt(t.x0, t.y0, t.x1, t.y1, px, py) >= 0 &&
                                TileRasterEdgeAt(t.x1, t.y1, t.x2, t.y2, px, py) >= 0 &&
                                TileRasterEdgeAt(t.x2, t.y2, t.x0, t.y0, px, py) >= 0;
                expected += in;
                ASSERT_EQ(tiles.Bit(x, y), in) << "triangle " << n << " pixel " << x << "," << y << " : " << t.x0 << " " << t.y0 << " " << t.x1 << " " << t.y1 << " " << t.x2 << " " << t.y2;
            }
        ASSERT_EQ(pixels, expected) << n;
        ASSERT_EQ(changed, expected > 0) << n;
        drawn += expected > 0;
    }
    EXPECT_GT(drawn, 10000u);
}

TEST(TileRaster, MergeCases) {
    {  // constant depth over a whole cleared tile
        Tiles tiles(8, 4);
        const ScreenTriangle t = TileRasterFlat(-64, -64, 400, -64, -64, 400, 0.4f);
        uint32_t px = 0;
        EXPECT_TRUE(TileRaster::RasterTriangles(tiles.t, 0, 4, &t, 1, px));
        EXPECT_EQ(tiles.masks[0], 0xFFFFFFFFu);
        EXPECT_FLOAT_EQ(tiles.l0[0], 0.4f);
        EXPECT_FLOAT_EQ(tiles.l1[0], 0.4f);
        EXPECT_EQ(px, 32u);
        // Behind layer 0 of a full tile: nothing changes.
        const ScreenTriangle behind = TileRasterFlat(-64, -64, 400, -64, -64, 400, 0.7f);
        EXPECT_FALSE(TileRaster::RasterTriangles(tiles.t, 0, 4, &behind, 1, px));
        EXPECT_EQ(tiles.masks[0], 0xFFFFFFFFu);
        EXPECT_FLOAT_EQ(tiles.l0[0], 0.4f);
    }
    {  // the left half of a cleared tile (columns 0..3, all rows)
        Tiles tiles(8, 4);
        const std::vector<ScreenTriangle> half = {TileRasterFlat(0, 0, 64, 0, 0, 64, 0.3f), TileRasterFlat(64, 0, 64, 64, 0, 64, 0.3f)};
        uint32_t px = 0;
        TileRaster::RasterTriangles(tiles.t, 0, 4, half.data(), 2, px);
        EXPECT_EQ(tiles.masks[0], 0x0F0F0F0Fu);
        EXPECT_FLOAT_EQ(tiles.l0[0], 0.3f);
        EXPECT_FLOAT_EQ(tiles.l1[0], 1.0f);
    }
    {  // clockwise and zero-area triangles are skipped
        Tiles tiles(8, 4);
        const std::vector<ScreenTriangle> bad = {TileRasterFlat(0, 0, 0, 64, 64, 0, 0.3f), TileRasterFlat(0, 0, 32, 32, 64, 64, 0.3f)};
        uint32_t px = 0;
        EXPECT_FALSE(TileRaster::RasterTriangles(tiles.t, 0, 4, bad.data(), 2, px));
        EXPECT_EQ(tiles.masks[0], 0u);
    }
}

TEST(TileRaster, BandRowsAndResolve) {
    // 40 rows: 10 tile rows, bands 0 and 1 get two each.
    uint32_t s, e;
    TileBandRows(40, 0, s, e);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(e, 8u);
    TileBandRows(40, 2, s, e);
    EXPECT_EQ(s, 16u);
    EXPECT_EQ(e, 20u);
    TileBandRows(4, 0, s, e);
    EXPECT_EQ(e, 4u);
    TileBandRows(4, 5, s, e);
    EXPECT_EQ(s, e);

    Tiles tiles(16, 40);
    const ScreenTriangle big = TileRasterFlat(-800, -800, 2000, -800, -800, 2000, 0.2f);
    std::vector<OcclusionBin> bins(32);
    bins[2].triangles = {big};  // chunk 0, band 2 only
    bins[2].runs = {TriangleRun{5, 1}};
    uint64_t useful[8] = {};
    std::vector<uint32_t> perCandidate(8, 0);
    for (uint32_t b = 0; b < 8; ++b) TileRaster::RasterBand(tiles.t, bins.data(), b, useful, perCandidate.data(), 8);
    EXPECT_EQ(useful[0], uint64_t(1) << 5);
    EXPECT_EQ(perCandidate[5], 16u * 4);
    std::vector<float> depth(16 * 40, 0.5f);
    for (uint32_t b = 0; b < 8; ++b) TileRaster::ResolveBand(tiles.t, depth.data(), b);
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            EXPECT_FLOAT_EQ(depth[y * 16 + x], y >= 16 && y < 20 ? 0.2f : 1.0f) << x << "," << y;
    TileRaster::FillTiles(tiles.t, 0, uint32_t(tiles.masks.size()), 1.0f);
    for (uint32_t b = 0; b < 8; ++b) TileRaster::ResolveBand(tiles.t, depth.data(), b);
    for (float d : depth) EXPECT_EQ(d, 1.0f);
}

}  // namespace
