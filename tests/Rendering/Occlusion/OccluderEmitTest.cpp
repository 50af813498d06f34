// Occluder emit: guard band, outcodes, near-plane clipping into fans with diagonal bits,
// back-face and box rejection, binning into bands, runs, the band table, and the 8-wide
// transform against a double-precision one.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Rendering/Occlusion/OccluderEmit.h"

using namespace Oskeldar::Quorvane;

namespace {

// With identity matrices w is 1 and clip space equals the input, so the vertex lists below can be
// read as normalised device coordinates.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct EmitFixture {
    uint32_t width = 256, height = 144;
    std::vector<OcclusionBin> bins = std::vector<OcclusionBin>(32);
    EmitScratch scratch;
    // xyz must hold whole triples, since the loop reads i + 2 unchecked. The defaults mean no
    // candidate, hence no runs, and no neighbour links, which changes how a back-facing triangle
    // is counted.
    uint32_t Emit(const std::vector<float>& xyz, const std::vector<uint16_t>& idx, const float* vp = kIdentity,
                  uint16_t candidate = 0xFFFF, const int32_t* neighbours = nullptr) {
        std::vector<float> x, y, z;
        for (size_t i = 0; i < xyz.size(); i += 3) {
            x.push_back(xyz[i]);
            y.push_back(xyz[i + 1]);
            z.push_back(xyz[i + 2]);
        }
        return EmitOccluder(x.data(), y.data(), z.data(), uint32_t(x.size()), idx.data(), uint32_t(idx.size() / 3),
                            kIdentity, vp, EmitTarget{width, height, bins.data(), 0}, scratch, candidate, neighbours,
                            1, nullptr);
    }
    size_t BinnedIn(uint32_t band) const { return bins[band].triangles.size(); }
};

TEST(OccluderEmit, GuardBandFactors) {
    // The band reaches 1024 pixels past each edge: 1 + 2 * 1024 / 256 = 9, so x = 9w lands on
    // pixel 1280 = 256 + 1024. At width 1500 only 547 pixels remain, because 1500 + 547 = 2047 and
    // 2047 * 16 = 32752 still fits an i16.
    const ClipSetup c = ClipSetup::Build(256, 144);
    EXPECT_FLOAT_EQ(c.planes[2][3], 9.0f);
    EXPECT_FLOAT_EQ(c.planes[3][3], 9.0f);
    EXPECT_FLOAT_EQ(c.planes[4][3], 1.0f + 2048.0f / 144.0f);
    EXPECT_FLOAT_EQ(c.planes[0][4], 1e-6f);
    // Near the i16 limit the band shrinks so every snapped vertex still fits.
    EXPECT_FLOAT_EQ(ClipSetup::Build(1500, 4).planes[2][3], 1.0f + 2.0f * 547.0f / 1500.0f);
}

TEST(OccluderEmit, CasesTable) {
    const float behind[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};  // w = 0 everywhere
    const std::vector<float> ccw = {-0.5f, -0.5f, 0.2f, 0.5f, -0.5f, 0.2f, 0.0f, 0.5f, 0.2f};
    // The links are all -1, yet passing the array at all moves a counter-clockwise triangle from
    // the rejected count to the back-facing one.
    const int32_t noNeighbours[3] = {-1, -1, -1};
    struct Case {
        const char* name;
        std::vector<float> xyz;
        std::vector<uint16_t> idx;
        const float* vp;
        const int32_t* neighbours;
        // clipped is compared with clippedAway, which stays 0 for a triangle that is cut but still
        // emitted. emitted counts source triangles, not fan pieces.
        uint32_t emitted, outside, clipped, rejected, backFacing;
    };
    // The side planes sit at x = -9w and 9w here. A triangle from x = -3 to -2 is inside them but
    // covers pixels -256 to -128, so its box rejects it; one from -30 to -20 fails the left plane
    // with all three corners and counts as outside.
    const Case cases[] = {
        {"behind the camera", ccw, {0, 1, 2}, behind, nullptr, 0, 1, 0, 0, 0},
        // Asset meshes' front faces run clockwise on screen.
        {"front-facing (clockwise)", ccw, {0, 2, 1}, kIdentity, nullptr, 1, 0, 0, 0, 0},
        {"counter-clockwise without neighbours", ccw, {0, 1, 2}, kIdentity, nullptr, 0, 0, 0, 1, 0},
        {"counter-clockwise with neighbours", ccw, {0, 1, 2}, kIdentity, noNeighbours, 0, 0, 0, 0, 1},
        {"left of the buffer in the guard band", {-3, -0.5f, 0, -2, -0.5f, 0, -2.5f, 0.5f, 0}, {0, 1, 2}, kIdentity,
         nullptr, 0, 0, 0, 1, 0},
        {"sliver of area 0", {-0.5f, -0.5f, 0, 0, 0, 0, 0.5f, 0.5f, 0}, {0, 1, 2}, kIdentity, nullptr, 0, 0, 0, 1, 0},
        {"beyond the guard band on both sides is clipped", {-20, -0.5f, 0, 20, -0.5f, 0, 0, 0.5f, 0}, {0, 2, 1},
         kIdentity, nullptr, 1, 0, 0, 0, 0},
        {"wholly beyond the guard band", {-30, -0.5f, 0, -20, -0.5f, 0, -25, 0.5f, 0}, {0, 1, 2}, kIdentity, nullptr,
         0, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // A fresh fixture for each case keeps the bins and counters down to that one triangle.
        EmitFixture f;
        EXPECT_EQ(f.Emit(c.xyz, c.idx, c.vp, 0xFFFF, c.neighbours), c.emitted) << c.name;
        EXPECT_EQ(f.scratch.outside, c.outside) << c.name;
        EXPECT_EQ(f.scratch.clippedAway, c.clipped) << c.name;
        EXPECT_EQ(f.scratch.rejected, c.rejected) << c.name;
        EXPECT_EQ(f.scratch.backFacing, c.backFacing) << c.name;
        size_t binned = 0;
        for (const OcclusionBin& b : f.bins) {
            binned += b.triangles.size();
            for (const ScreenTriangle& t : b.triangles) {
                // Twice the signed area, positive for front faces with y pointing down. Snapped
                // coordinates can differ by up to 65535, so the products need 64 bits.
                const int64_t a = int64_t(t.y2 - t.y0) * (t.x1 - t.x0) - int64_t(t.y1 - t.y0) * (t.x2 - t.x0);
                EXPECT_GE(a, 1) << c.name;
            }
        }
        // Only zero against non-zero is compared, since one emitted triangle may appear in several
        // bands and as several fan pieces.
        EXPECT_EQ(binned != 0, c.emitted != 0) << c.name;
    }
}

TEST(OccluderEmit, NearPlaneClipGivesFanWithDiagonalBits) {
    EmitFixture f;
    f.width = 64;
    f.height = 8;  // one row per band
    // The third vertex lies behind the near plane (z < -w).
    EXPECT_EQ(f.Emit({-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0, 0.5f, -3}, {0, 2, 1}), 1u);
    // The cut at z = -w falls a third of the way up both slanted edges, leaving a quad over rows
    // 4.67 to 6. Its two fan triangles share a diagonal, which is the last edge (bit 2, 0x04) of
    // the first and the first edge (bit 0, 0x01) of the second.
    const OcclusionBin* both = nullptr;
    for (uint32_t b = 0; b < 8; ++b)
        if (f.BinnedIn(b) == 2) both = &f.bins[b];
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->triangles[0].flags, 0x04);
    EXPECT_EQ(both->triangles[1].flags, 0x01);
    EXPECT_EQ(f.scratch.clippedAway, 0u);
}

TEST(OccluderEmit, BinsEveryBandOverlappedAndRunsOnlyWithCandidate) {
    // 144 rows: 18 per band; rows 40 to 95 lie in bands 2 to 5.
    auto ndcY = [](float row) { return 1.0f - 2.0f * row / 144.0f; };
    // ndcY inverts the viewport mapping and the half rows hit pixel centres: row 40.5 becomes y =
    // 0.4375.
    const std::vector<float> xyz = {-0.5f, ndcY(95.5f), 0, 0.5f, ndcY(95.5f), 0, 0, ndcY(40.5f), 0};
    for (uint16_t candidate : {uint16_t(0xFFFF), uint16_t(7)}) {
        EmitFixture f;
        EXPECT_EQ(f.Emit(xyz, {0, 2, 1}, kIdentity, candidate), 1u);
        for (uint32_t b = 0; b < 8; ++b) {
            const bool in = b >= 2 && b <= 5;
            EXPECT_EQ(f.BinnedIn(b), in ? 1u : 0u) << b;
            if (candidate == 0xFFFF || !in) {
                EXPECT_TRUE(f.bins[b].runs.empty()) << b;
            } else {
                ASSERT_EQ(f.bins[b].runs.size(), 1u);
                EXPECT_EQ(f.bins[b].runs[0].candidate, 7);
                EXPECT_EQ(f.bins[b].runs[0].triangles, 1u);
            }
        }
    }
}

TEST(OccluderEmit, BandTable) {
    struct Case {
        uint32_t rows, granule;
        std::vector<uint32_t> sizes;
    };
    // Whole granules are dealt out evenly and the first bands take the remainder. 40 rows in
    // granules of 4 make 10 granules for 8 bands, so two bands get 8 rows; 4 rows make one granule
    // and leave seven bands empty.
    const Case cases[] = {
        {144, 1, {18, 18, 18, 18, 18, 18, 18, 18}},
        {148, 1, {19, 19, 19, 19, 18, 18, 18, 18}},
        {12, 1, {2, 2, 2, 2, 1, 1, 1, 1}},
        {4, 4, {4, 0, 0, 0, 0, 0, 0, 0}},
        {40, 4, {8, 8, 4, 4, 4, 4, 4, 4}},
    };
    for (const Case& c : cases) {
        EmitScratch s;
        s.BuildBandTable(8, c.rows, c.granule);
        ASSERT_EQ(s.bandOfRow.size(), c.rows);
        std::vector<uint32_t> sizes(8, 0);
        for (uint32_t r = 0; r < c.rows; ++r) {
            ++sizes[s.bandOfRow[r]];
            // Bands may not step backwards; together with the sizes this fixes the whole table.
            if (r) {
                EXPECT_GE(s.bandOfRow[r], s.bandOfRow[r - 1]);
            }
        }
        EXPECT_EQ(sizes, c.sizes) << c.rows << " rows, granule " << c.granule;
    }
}

TEST(OccluderEmit, WideTransformMatchesDoublePrecision) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(-4, 4);
    const uint32_t width = 256, height = 144;
    const ClipSetup clip = ClipSetup::Build(width, height);
    // The counts include fewer than 8 vertices, exact multiples of 8 and leftovers such as 13 = 8
    // + 5, so partial groups are covered too.
    for (uint32_t count : {1u, 3u, 4u, 8u, 13u, 37u, 200u}) {
        std::vector<float> x(count), y(count), z(count);
        for (uint32_t i = 0; i < count; ++i) {
            x[i] = u(rng);
            y[i] = u(rng);
            z[i] = u(rng);
        }
        float m[16];
        for (float& v : m) v = u(rng);
        m[15] = 20;  // keeps most w positive
        EmitScratch s;
        TransformVertices(x.data(), y.data(), z.data(), count, m, clip, s);
        const float* out[4] = {s.clipX.data(), s.clipY.data(), s.clipZ.data(), s.clipW.data()};
        for (uint32_t i = 0; i < count; ++i) {
            for (int r = 0; r < 4; ++r) {
                const double exact = double(m[4 * r]) * x[i] + double(m[4 * r + 1]) * y[i] +
                                     double(m[4 * r + 2]) * z[i] + double(m[4 * r + 3]);
                // The tolerance follows the sum of the absolute terms, because float rounding
                // grows with them even where they cancel to a result near 0.
                const double scale = std::fabs(double(m[4 * r]) * x[i]) + std::fabs(double(m[4 * r + 1]) * y[i]) +
                                     std::fabs(double(m[4 * r + 2]) * z[i]) + std::fabs(double(m[4 * r + 3]));
                EXPECT_NEAR(out[r][i], exact, 1e-6 * scale) << count << " vertex " << i << " row " << r;
            }
            const double w = s.clipW[i];
            // Written as a negation so that a NaN w lands here too. Such a vertex carries the w
            // bit alone, and its screen position is not compared.
            if (!(w >= 1e-6)) {
                EXPECT_EQ(s.outcode[i], 0x01u);
                continue;
            }
            // Screen units are sixteenths of a pixel and y is flipped: clip x = 0 gives 0.5 * 256
            // * 16 = 2048.
            const double sx = (0.5 + 0.5 * double(s.clipX[i]) / w) * width * 16;
            const double sy = (0.5 - 0.5 * double(s.clipY[i]) / w) * height * 16;
            // The clamp comes before the cast, as converting a double beyond the int32 range is
            // undefined.
            auto snap = [](double v) { return int32_t(std::round(std::clamp(v, -32768.0, 32767.0))); };
            // Away from a rounding boundary the float snap equals the exact one.
            if (std::fabs(sx - std::floor(sx) - 0.5) > 1e-2) {
                EXPECT_EQ(s.screenX[i], snap(sx)) << i;
            }
            if (std::fabs(sy - std::floor(sy) - 0.5) > 1e-2) {
                EXPECT_EQ(s.screenY[i], snap(sy)) << i;
            }
            // Plane 2 is the left side and matches bit 2 of the outcode, 0x04; a vertex exactly on
            // the plane counts as inside.
            const double gx = clip.planes[2][3];
            const bool left = s.clipX[i] < -gx * w;
            EXPECT_EQ((s.outcode[i] & 0x04) != 0, left) << i;
        }
    }
}

TEST(OccluderEmit, HostileInputIsCountedNotBinnedOutOfRange) {
    const float nan = std::nanf(""), inf = INFINITY;
    EmitFixture f;
    f.Emit({nan, 0, 0, 0.5f, -0.5f, 0, 0, 0.5f, 0, inf, -inf, 0, 1e30f, 1e-40f, 0},
           {0, 1, 2, 3, 1, 2, 4, 1, 2}, kIdentity);
    // Whatever the emitter keeps of these triangles must have x within 2047 * 16 = 32752, the
    // furthest the guard band reaches.
    for (const OcclusionBin& b : f.bins)
        for (const ScreenTriangle& t : b.triangles)
            for (int16_t v : {t.x0, t.x1, t.x2}) EXPECT_LE(std::abs(int(v)), 2047 * 16);
}

}  // namespace
