// The per-pixel occluder raster: triangle set-up against a brute-force edge-function
// rasteriser, the kernels' cover/touch rules and flag bits, the per-occluder merge, the
// seam fill rules, and a random-scene check that no pixel's depth is ever nearer than
// the occluders' farthest depth over the pixel square.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "Rendering/Occlusion/PixelRaster.h"

using namespace Oskeldar::Quorvane;

namespace {

// Coordinates are sixteenths of a pixel: pixel x spans 16x to 16x + 16 and its centre is 16x + 8.
// The casts to int16_t are unchecked, so a vertex must stay within -32768 to 32767, about 2047
// pixels either way.
ScreenTriangle Tri(int x0, int y0, int x1, int y1, int x2, int y2, float z0, float z1, float z2, uint8_t flags = 0) {
    return ScreenTriangle{int16_t(x0), int16_t(y0), int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2),
                          z0, z1, z2, flags};
}
ScreenTriangle Flat(int x0, int y0, int x1, int y1, int x2, int y2, float z, uint8_t flags = 0) {
    return Tri(x0, y0, x1, y1, x2, y2, z, z, z, flags);
}

// Edge function at (px, py) in sixteenths; the brute-force reference of the set-up.
int64_t EdgeAt(int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t px, int64_t py) {
    // Integer arithmetic keeps the sign exact. For (0,0), (80,0), (0,80) the result is 6400, twice
    // the area; this positive winding is the one the set-up accepts.
    return (bx - ax) * (py - ay) - (px - ax) * (by - ay);
}
// The point may be any position in sixteenths, and the property test also passes corners and
// samples. Points on an edge count as inside, so a shared diagonal belongs to both triangles. It
// expects positive winding.
bool CentreInside(const ScreenTriangle& t, int64_t px, int64_t py) {
    return EdgeAt(t.x0, t.y0, t.x1, t.y1, px, py) >= 0 && EdgeAt(t.x1, t.y1, t.x2, t.y2, px, py) >= 0 &&
           EdgeAt(t.x2, t.y2, t.x0, t.y0, px, py) >= 0;
}
// Depth of the triangle's plane at a point in pixels, in double precision.
double PlaneAt(const ScreenTriangle& t, double px, double py) {
    const double x0 = t.x0 / 16.0, y0 = t.y0 / 16.0, x1 = t.x1 / 16.0, y1 = t.y1 / 16.0, x2 = t.x2 / 16.0,
                 y2 = t.y2 / 16.0;
    // The divisor is twice the signed area, so the triangle must not be degenerate. Points outside
    // the triangle are extrapolated, which the set-up test needs because the first centre of a
    // bounding box often lies outside.
    const double a = (y2 - y0) * (x1 - x0) - (y1 - y0) * (x2 - x0);
    const double b1 = ((y2 - y0) * (px - x0) - (py - y0) * (x2 - x0)) / a;
    const double b2 = ((py - y0) * (x1 - x0) - (y1 - y0) * (px - x0)) / a;
    return t.z0 + b1 * (t.z1 - t.z0) + b2 * (t.z2 - t.z0);
}

// Owns the depth buffer and the side layers a kernel writes to. Layers() and Band() hand out raw
// pointers into the vectors, so these must not be resized while such a view is in use.
struct Buffers {
    uint32_t w, h;
    std::vector<float> depth, partial, touched;
    std::vector<uint8_t> flags;
    std::vector<uint16_t> ids;
    // The vectors are sized from w and h, which works because those two are declared first. Depth
    // starts at the far value 1.0, and ClearRows puts the side layers into their empty state,
    // where an id reads 0xFFFF.
    Buffers(uint32_t width, uint32_t height)
        : w(width), h(height), depth(size_t(w) * h, 1.0f), partial(size_t(w) * h), touched(size_t(w) * h),
          flags(size_t(w) * h), ids(size_t(w) * h) {
        Layers().ClearRows(w, 0, h);
    }
    PixelLayers Layers(bool withIds = true) {
        // A null id pointer is how a caller runs without the id layer; the kernels and SeamFill
        // have to cope with it.
        return PixelLayers{partial.data(), flags.data(), withIds ? ids.data() : nullptr, touched.data()};
    }
    PixelRaster::Band Band() { return PixelRaster::Band{depth.data(), w, 0, h}; }
    size_t At(uint32_t x, uint32_t y) const { return size_t(y) * w + x; }
};

TEST(TriangleSetup, EqualsBruteForceOnRandomTriangles) {
    std::mt19937 rng(5);
    const uint32_t w = 40, h = 24;
    // Vertices reach 80 sixteenths, five pixels, past each side, so clipping to the buffer is
    // tested as well.
    std::uniform_int_distribution<int> cx(-80, int(w) * 16 + 80), cy(-80, int(h) * 16 + 80);
    std::uniform_real_distribution<float> cz(0, 1);
    uint32_t drawn = 0;
    for (int n = 0; n < 100000; ++n) {
        const ScreenTriangle t = Tri(cx(rng), cy(rng), cx(rng), cy(rng), cx(rng), cy(rng), cz(rng), cz(rng), cz(rng));
        // Every third triangle is limited to rows 5 to 16, as a band would be; end is exclusive.
        const uint32_t first = n % 3 == 0 ? 5 : 0, end = n % 3 == 0 ? 17 : h;
        TriangleSetupResult s;
        const int64_t a = EdgeAt(t.x0, t.y0, t.x1, t.y1, t.x2, t.y2);
        const bool ok = TriangleSetup(t, w, first, end, s);
        // Zero area and reversed winding must both be refused. A positive triangle may be refused
        // too, but then the mask stays empty and the loop below proves that no pixel centre was
        // missed.
        if (a <= 0) {
            ASSERT_FALSE(ok);
            continue;
        }
        std::vector<uint8_t> inside(size_t(w) * h, 0);
        if (ok) {
            ++drawn;
            // The set-up gives the three edge values at the centre of the box's first pixel.
            // Adding stepX per column and stepY per row must reproduce the exact edge signs; x1
            // and y1 are inclusive.
            int64_t row[3] = {s.e[0], s.e[1], s.e[2]};
            for (int32_t y = s.y0; y <= s.y1; ++y) {
                int64_t e[3] = {row[0], row[1], row[2]};
                for (int32_t x = s.x0; x <= s.x1; ++x) {
                    inside[size_t(y) * w + x] = e[0] >= 0 && e[1] >= 0 && e[2] >= 0;
                    for (int k = 0; k < 3; ++k) e[k] += s.stepX[k];
                }
                for (int k = 0; k < 3; ++k) row[k] += s.stepY[k];
            }
            // The plane at the box's first centre.
            const double expect = PlaneAt(t, s.x0 + 0.5, s.y0 + 0.5);
            // The tolerance grows with the value because a sliver's plane can reach large depths
            // when extrapolated to the box corner.
            ASSERT_NEAR(s.z, expect, 1e-3 * (1 + std::fabs(expect)));
        }
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const bool ref = y >= first && y < end && CentreInside(t, 16 * x + 8, 16 * y + 8);
                ASSERT_EQ(bool(inside[size_t(y) * w + x]), ref) << "triangle " << n << " pixel " << x << "," << y;
            }
    }
    // Guards against a set-up that refuses nearly everything, which could otherwise leave little
    // for the step and plane checks to cover.
    EXPECT_GT(drawn, 10000u);
}

TEST(PixelKernels, CoverAlongAnEdgeAndMissByASixteenth) {
    struct Case {
        int left;  // x of the vertical edge, in sixteenths
        float depth;
        uint8_t flags;
        uint16_t id;  // a full cover marks the pixel; a silhouette through it does not
    };
    // Pixel (2, 2) spans [32, 48]: an edge on 32 covers it, one on 33 only touches it.
    const Case cases[] = {{32, 0.5f, 0x03, 3}, {33, 1.0f, 0x01, 0xFFFF}};
    for (const Case& c : cases) {
        Buffers b(8, 8);
        const ScreenTriangle t = Flat(c.left, 0, 200, 0, c.left, 200, 0.5f);
        // The long edge runs along x + y = 200 + left, well beyond pixel (2, 2), whose far corner
        // sums to 96. Only the vertical edge decides the outcome. At 33 a strip one sixteenth wide
        // is bare, so the depth stays 1.0 and the pixel gets 0x01 without 0x02 or an id.
        PixelRaster::FillLayered(b.Band(), &t, 1, b.Layers(), 3);
        EXPECT_FLOAT_EQ(b.depth[b.At(2, 2)], c.depth) << c.left;
        EXPECT_EQ(b.flags[b.At(2, 2)] & 0x07, c.flags) << c.left;
        EXPECT_EQ(b.ids[b.At(2, 2)], c.id) << c.left;
        // The pixel left of the edge is untouched.
        EXPECT_EQ(b.flags[b.At(1, 2)], 0) << c.left;
    }
}

// A square of two triangles whose shared diagonal x + y = 80 runs through pixel (2, 2).
std::vector<ScreenTriangle> SplitSquare(float nearZ, float farZ) {
    // The side is 80 sixteenths, five pixels. The flag bits 0x02 and 0x04 pick out the diagonal in
    // each triangle's own vertex order, marking it as internal rather than silhouette. Five
    // pixels, (0, 4) to (4, 0), are cut by it; both triangles must wind the same way.
    return {Flat(0, 0, 80, 0, 0, 80, nearZ, 0x02), Flat(80, 0, 80, 80, 0, 80, farZ, 0x04)};
}

TEST(PixelKernels, SeamInsideOneOccluderClosesAtTheMerge) {
    for (bool withIds : {true, false}) {
        Buffers b(6, 6);
        const auto tris = SplitSquare(0.3f, 0.4f);
        DirtyBox box;
        // The fill leaves pixel (2, 2) at 1.0 because neither half covers its whole square. It
        // only collects the touched depth and bits there, and records in the box the area that the
        // merge has to visit.
        EXPECT_EQ(PixelRaster::FillSeamTracked(b.Band(), tris.data(), 2, b.Layers(withIds), 9, box), 1);
        const size_t p = b.At(2, 2);
        EXPECT_FLOAT_EQ(b.depth[p], 1.0f);
        EXPECT_EQ(b.flags[p], 0x01 | 0x04 | 0x08 | 0x10);
        EXPECT_EQ(b.ids[p], withIds ? 9 : 0xFFFF);
        EXPECT_FLOAT_EQ(b.depth[b.At(0, 0)], 0.3f);
        EXPECT_EQ(b.flags[b.At(0, 0)] & 0x03, 0x03);
        EXPECT_EQ(box.v[0], 0u);
        EXPECT_EQ(box.v[1], 5u);
        EXPECT_GT(PixelRaster::MergeOccluder(b.Band(), b.Layers(withIds), box), 0u);
        EXPECT_FLOAT_EQ(b.depth[p], 0.4f);  // the larger of the two farthest depths
        EXPECT_EQ(b.flags[p] & 0x38, 0);
        // The merge also empties its scratch state, so the next occluder cannot close a seam with
        // a touch left by this one.
        EXPECT_EQ(b.touched[p], kLowestFloat);
        // Without the merge bits nothing on the square's silhouette is promoted.
        EXPECT_FLOAT_EQ(b.depth[b.At(5, 5)], 1.0f);
    }
}

TEST(PixelKernels, MergeRefusesSilhouetteAndFarValues) {
    {  // one lone triangle: its hypotenuse is a silhouette through the pixel centre
        Buffers b(6, 6);
        const ScreenTriangle t = Flat(0, 0, 80, 0, 0, 80, 0.3f);
        DirtyBox box;
        PixelRaster::FillSeamTracked(b.Band(), &t, 1, b.Layers(), 1, box);
        // Here the diagonal carries no internal mark, so 0x20 is set along with 0x10. In the split
        // square above 0x20 stayed clear, and that difference stops the merge.
        EXPECT_EQ(b.flags[b.At(2, 2)] & 0x30, 0x30);
        PixelRaster::MergeOccluder(b.Band(), b.Layers(), box);
        EXPECT_FLOAT_EQ(b.depth[b.At(2, 2)], 1.0f);
    }
    {  // touched value at or beyond the far value
        Buffers b(6, 6);
        // The farther half is at 1.2, so the merged value would lie beyond the far value 1.0. Such
        // a pixel is neither written nor counted.
        const auto tris = SplitSquare(1.0f, 1.2f);
        DirtyBox box;
        PixelRaster::FillSeamTracked(b.Band(), tris.data(), 2, b.Layers(), 1, box);
        EXPECT_EQ(PixelRaster::MergeOccluder(b.Band(), b.Layers(), box), 0u);
        EXPECT_FLOAT_EQ(b.depth[b.At(2, 2)], 1.0f);
    }
}

TEST(PixelKernels, TiltedPlaneWritesFarthestDepthOverThePixel) {
    // z = 0.5 + 0.02 (x - 2.5) in pixels: pixel (2, 0) centre depth 0.5.
    auto z = [](float px) { return 0.5f + 0.02f * (px - 2.5f); };
    // The vertices lie at -10 and 30 pixels, so the triangle covers the whole buffer and no edge
    // interferes. The depth grows with x, so the farthest point is the pixel's right side: x = 3
    // gives 0.51 for column 2, and x = 6 gives 0.5 + 0.02 * 3.5 = 0.57 for column 5.
    const ScreenTriangle t = Tri(-160, -160, 480, -160, -160, 480, z(-10), z(30), z(-10));
    for (int kernel = 0; kernel < 3; ++kernel) {
        // Each kernel needs a fresh buffer; otherwise the depth left by the first would satisfy
        // the checks for the others.
        Buffers b(8, 4);
        DirtyBox box;
        if (kernel == 0) PixelRaster::FillDepth(b.Band(), &t, 1);
        if (kernel == 1) PixelRaster::FillLayeredTracked(b.Band(), &t, 1, b.Layers(), 0);
        if (kernel == 2) PixelRaster::FillSeam(b.Band(), &t, 1, b.Layers(), 0, box);
        EXPECT_NEAR(b.depth[b.At(2, 0)], 0.51f, 1e-5) << kernel;
        EXPECT_NEAR(b.depth[b.At(5, 3)], 0.57f, 1e-5) << kernel;
    }
}

TEST(PixelKernels, DepthNeverIncreases) {
    Buffers b(8, 8);
    const ScreenTriangle nearT = Flat(-160, -160, 480, -160, -160, 480, 0.3f);
    const ScreenTriangle farT = Flat(-160, -160, 480, -160, -160, 480, 0.8f);
    EXPECT_EQ(PixelRaster::FillDepthTracked(b.Band(), &nearT, 1), 1);
    const std::vector<float> before = b.depth;
    // The tracked kernels return whether any depth got nearer. The farther triangle must report 0
    // through each of them, and the merge must not bring its depth in afterwards either.
    EXPECT_EQ(PixelRaster::FillDepthTracked(b.Band(), &farT, 1), 0);
    EXPECT_EQ(PixelRaster::FillLayeredTracked(b.Band(), &farT, 1, b.Layers(), 2), 0);
    DirtyBox box;
    EXPECT_EQ(PixelRaster::FillSeamTracked(b.Band(), &farT, 1, b.Layers(), 2, box), 0);
    PixelRaster::MergeOccluder(b.Band(), b.Layers(), box);
    EXPECT_EQ(b.depth, before);
    // Equality has to count as no change, or a duplicate of an occluder already drawn would be
    // reported as useful.
    EXPECT_EQ(PixelRaster::FillDepthTracked(b.Band(), &nearT, 1), 0);  // equal is no change
}

TEST(PixelBand, EmptyBandAndRowsOutsideTheBand) {
    Buffers b(16, 12);
    // The 32 bins are four groups of eight bands, indexed as group * 8 + band, so 8 + 1 is band 1
    // of the second group.
    std::vector<OcclusionBin> bins(32);
    // A big triangle binned only into band 1 (rows 2 and 3 of 12) must write rows 2..3 only.
    bins[8 + 1].triangles.push_back(Flat(-160, -160, 480, -160, -160, 480, 0.25f));
    bins[8 + 1].runs.push_back(TriangleRun{4, 1});
    uint64_t useful[8] = {};
    uint32_t pixels = 0;
    // All bands run, including the seven with empty bins, which must leave their rows far and
    // without flags or ids. In band 1 the last pixel's far corner is (16, 4), and 16 + 4 = 20 lies
    // exactly on the triangle's long edge, so the full row is still covered.
    for (uint32_t band = 0; band < 8; ++band)
        PixelRaster::RasterBand(b.depth.data(), b.w, b.h, bins.data(), band, useful, b.Layers(), pixels);
    for (uint32_t y = 0; y < b.h; ++y)
        for (uint32_t x = 0; x < b.w; ++x) {
            const bool in = y >= 2 && y < 4 && x < 30;
            EXPECT_FLOAT_EQ(b.depth[b.At(x, y)], in ? 0.25f : 1.0f) << x << "," << y;
            if (!in) {
                EXPECT_EQ(b.flags[b.At(x, y)], 0);
                EXPECT_EQ(b.ids[b.At(x, y)], 0xFFFF);
            }
        }
    // The run names occluder 4, and the mask holds one bit per occluder, 64 to a word: bit 4 of
    // word 0.
    EXPECT_EQ(useful[0], uint64_t(1) << 4);
    for (int k = 1; k < 8; ++k) EXPECT_EQ(useful[k], 0u);
}

TEST(PixelBand, UsefulBitsOnlyForRunsThatChangedTheDepth) {
    Buffers b(16, 8);
    std::vector<OcclusionBin> bins(32);
    const ScreenTriangle cover = Flat(-160, -160, 480, -160, -160, 480, 0.3f);
    const ScreenTriangle behind = Flat(-160, -160, 480, -160, -160, 480, 0.6f);
    for (uint32_t band = 0; band < 8; ++band) {
        bins[band].triangles = {cover, behind};
        // Runs split the triangle list in order, one triangle each here. Occluder 70 would be bit
        // 6 of word 1, but its triangle lies behind the first and changes no depth, so that word
        // stays 0.
        bins[band].runs = {TriangleRun{3, 1}, TriangleRun{70, 1}};
        // A triangle after the last run draws but marks nobody.
        bins[8 + band].triangles = {Flat(0, 0, 64, 0, 0, 64, 0.1f)};
    }
    uint64_t useful[8] = {};
    uint32_t pixels = 0;
    for (uint32_t band = 0; band < 8; ++band)
        PixelRaster::RasterBand(b.depth.data(), b.w, b.h, bins.data(), band, useful, b.Layers(), pixels);
    EXPECT_EQ(useful[0], uint64_t(1) << 3);
    EXPECT_EQ(useful[1], 0u);
    // The unmarked triangle did draw, even though no bit was set for it. Pixel (10, 6) lies
    // outside it and keeps 0.3.
    EXPECT_FLOAT_EQ(b.depth[b.At(0, 0)], 0.1f);
    EXPECT_FLOAT_EQ(b.depth[b.At(10, 6)], 0.3f);
}

TEST(SeamFillRules, Table) {
    struct Case {
        const char* name;
        uint32_t x, y;          // the far candidate pixel
        uint32_t holeX, holeY;  // a neighbour that differs, or the pixel itself for none
        uint8_t holeFlags;
        uint16_t holeId;
        uint16_t id;
        bool filled;
    };
    const Case cases[] = {
        {"inner pixel with full neighbourhood", 2, 1, 2, 1, 0, 0, 9, true},
        {"first row uses its own row above", 2, 0, 2, 0, 0, 0, 9, true},
        {"last row uses its own row below", 2, 3, 2, 3, 0, 0, 9, true},
        {"a neighbour without 0x01 keeps it far", 2, 1, 3, 2, 0x00, 9, 9, false},
        {"a neighbour covered by another occluder keeps it far", 2, 1, 1, 0, 0x03, 4, 9, false},
        {"a neighbour with 0x01 but no id keeps it far", 2, 1, 3, 1, 0x01, 0xFFFF, 9, false},
        {"no occluder id fills nothing", 2, 1, 2, 1, 0, 0, 0xFFFF, false},
        {"an id of 512 or above fills and marks nobody", 2, 1, 2, 1, 0, 0, 600, true},
    };
    for (const Case& c : cases) {
        // Start from a state that allows a fill: every pixel has 0x01 and the same id, and the
        // candidate alone is far, has 0x04 and holds a partial depth of 0.6. Each row then spoils
        // at most one neighbour.
        Buffers b(5, 4);
        std::fill(b.flags.begin(), b.flags.end(), uint8_t(0x01));
        std::fill(b.depth.begin(), b.depth.end(), 0.2f);
        std::fill(b.ids.begin(), b.ids.end(), c.id);
        const size_t p = b.At(c.x, c.y);
        b.depth[p] = 1.0f;
        b.flags[p] = 0x05;
        b.partial[p] = 0.6f;
        // A hole at the candidate's own position means no neighbour is changed; its flags and id
        // are then ignored.
        if (c.holeX != c.x || c.holeY != c.y) {
            b.flags[b.At(c.holeX, c.holeY)] = c.holeFlags;
            b.ids[b.At(c.holeX, c.holeY)] = c.holeId;
        }
        uint64_t useful[8] = {};
        EXPECT_EQ(SeamFill(b.depth.data(), b.w, b.h, 0, b.h, b.Layers(), useful), c.filled ? 1u : 0u) << c.name;
        EXPECT_FLOAT_EQ(b.depth[p], c.filled ? 0.6f : 1.0f) << c.name;
        uint64_t any = 0;
        for (uint64_t word : useful) any |= word;
        // The mask has 8 * 64 = 512 bits, so id 600 has none, although the pixel is still filled.
        // Testing this first also keeps the shift below from running with 600.
        const bool marks = c.filled && c.id < 512;
        EXPECT_EQ(any, marks ? uint64_t(1) << c.id : 0u) << c.name;
        // Without the id layer occluders cannot be told apart: nothing is filled.
        b.depth[p] = 1.0f;
        // The depth was reset because the first call may have filled it. A null mask is accepted
        // when the caller does not want the marks.
        EXPECT_EQ(SeamFill(b.depth.data(), b.w, b.h, 0, b.h, b.Layers(false), nullptr), 0u) << c.name;
    }
    // A far pixel without 0x04 is never filled; a partial beyond 1.0 fills with 1.0.
    Buffers b(3, 3);
    std::fill(b.flags.begin(), b.flags.end(), uint8_t(0x01));
    std::fill(b.ids.begin(), b.ids.end(), uint16_t(5));
    EXPECT_EQ(SeamFill(b.depth.data(), b.w, b.h, 0, b.h, b.Layers(), nullptr), 0u);
    b.flags[b.At(1, 1)] = 0x05;
    // The far depth is also the ceiling for a fill, so 3.0 is written as 1.0. The pixel still
    // counts as filled, which is why the result is 1 with the depth unchanged.
    b.partial[b.At(1, 1)] = 3.0f;
    EXPECT_EQ(SeamFill(b.depth.data(), b.w, b.h, 0, b.h, b.Layers(), nullptr), 1u);
    EXPECT_FLOAT_EQ(b.depth[b.At(1, 1)], 1.0f);
}

// Random scenes of quads (two triangles sharing an internal diagonal) and lone triangles
// with sloped planes: after the band raster and the per-occluder merges every pixel's
// depth is at least the occluders' nearest depth at every sample of the closed pixel
// square, and a pixel whose square lies inside one triangle gets a depth. The same holds
// after the seam fill: cracks narrower than a pixel between two occluders stay open.
TEST(PixelRasterProperty, NeverNearerThanTheOccludersOverThePixel) {
    std::mt19937 rng(23);
    const uint32_t w = 48, h = 24;
    std::uniform_int_distribution<int> px(-64, int(w) * 16 + 64), py(-64, int(h) * 16 + 64), size(16, 300);
    // Planes stay inside (0, 1) over every vertex the sizes allow.
    std::uniform_real_distribution<float> depth(0.3f, 0.7f), slope(-0.003f, 0.003f);
    uint64_t written = 0;
    for (int scene = 0; scene < 200; ++scene) {
        Buffers b(w, h);
        std::vector<OcclusionBin> bins(32);
        std::vector<ScreenTriangle> all;
        const int occluders = 1 + int(rng() % 12);
        for (int o = 0; o < occluders; ++o) {
            const float z = depth(rng), sx = slope(rng), sy = slope(rng);
            // All vertices of an occluder take their depth from one plane, pivoted on the buffer's
            // middle at (24, 12). Vertices lie at most about 46.75 pixels from it in x and 34.75
            // in y, so the slopes add at most 81.5 * 0.003 = 0.245, which keeps depths between
            // about 0.055 and 0.945.
            auto zAt = [&](int x, int y) { return z + sx * (x / 16.0f - 24) + sy * (y / 16.0f - 12); };
            std::vector<ScreenTriangle> tris;
            const int x0 = px(rng), y0 = py(rng), x1 = x0 + size(rng), y1 = y0 + size(rng);
            // Two occluders in three are quads, whose internal diagonal exercises the merge; the
            // rest are lone triangles with silhouette edges all round.
            if (rng() % 3) {
                tris.push_back(Tri(x0, y0, x1, y0, x0, y1, zAt(x0, y0), zAt(x1, y0), zAt(x0, y1), 0x02));
                tris.push_back(Tri(x1, y0, x1, y1, x0, y1, zAt(x1, y0), zAt(x1, y1), zAt(x0, y1), 0x04));
            } else {
                const int x2 = px(rng), y2 = py(rng);
                ScreenTriangle t = Tri(x0, y0, x1, y0, x2, y2, zAt(x0, y0), zAt(x1, y0), zAt(x2, y2));
                // A random third vertex can reverse the winding. Swapping two vertices restores
                // it, and their depths must move with them or the plane would change.
                if (EdgeAt(t.x0, t.y0, t.x1, t.y1, t.x2, t.y2) < 0) {
                    std::swap(t.x1, t.x2);
                    std::swap(t.y1, t.y2);
                    std::swap(t.z1, t.z2);
                }
                tris.push_back(t);
            }
            for (uint32_t band = 0; band < 8; ++band) {
                // Occluders are spread over the four groups, and each goes into all eight bands
                // without regard to its rows. The raster has to clip to the band itself.
                OcclusionBin& bin = bins[(o % 4) * 8 + band];
                if (!bin.runs.empty() || bin.triangles.empty()) {
                    bin.triangles.insert(bin.triangles.end(), tris.begin(), tris.end());
                    // The run's count must match the triangles just appended, or later runs in the
                    // bin would be credited with the wrong ones.
                    bin.runs.push_back(TriangleRun{uint16_t(o), uint32_t(tris.size())});
                }
            }
            all.insert(all.end(), tris.begin(), tris.end());
        }
        uint64_t useful[8][8] = {};
        uint32_t pixels = 0;
        for (uint32_t band = 0; band < 8; ++band)
            PixelRaster::RasterBand(b.depth.data(), w, h, bins.data(), band, useful[band], b.Layers(), pixels);
        // The seam fill writes to the same buffer, so the raster's result is copied to be checked
        // on its own.
        const std::vector<float> rasterDepth = b.depth;
        // This needs a second loop: the fill reads the rows above and below a pixel, which at a
        // band's edge belong to another band that must be drawn already.
        for (uint32_t band = 0; band < 8; ++band) {
            uint32_t s, e;
            PixelBandRows(h, band, s, e);
            SeamFill(b.depth.data(), w, h, s, e, b.Layers(), useful[band]);
        }
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                double ref = 0;
                bool inOne = false;
                for (const ScreenTriangle& t : all) {
                    bool corners = true;
                    // The four values of c give the pixel's corners. A triangle is convex, so
                    // holding all four means holding the whole square.
                    for (int c = 0; c < 4; ++c)
                        corners = corners && CentreInside(t, 16 * (x + (c & 1)), 16 * (y + (c >> 1)));
                    inOne = inOne || corners;
                }
                for (int sy = 0; sy <= 4; ++sy)
                    for (int sx = 0; sx <= 4; ++sx) {
                        // The 5x5 samples are 4 sixteenths apart and include both borders, since
                        // 16x + 16 is the next pixel's left side.
                        const int64_t qx = 16 * x + 4 * sx, qy = 16 * y + 4 * sy;
                        // A sample that no occluder covers stays at 1.0 and so raises the pixel's
                        // reference to 1.0: a gap found anywhere in the square forbids a nearer
                        // depth there.
                        double nearest = 1.0;
                        for (const ScreenTriangle& t : all)
                            if (CentreInside(t, qx, qy)) nearest = std::min(nearest, PlaneAt(t, qx / 16.0, qy / 16.0));
                        // Nearest occluder per sample, then farthest over the samples. Sampling
                        // can miss the farthest point but not exceed it, so the reference errs on
                        // the lenient side.
                        ref = std::max(ref, nearest);
                    }
                const float d = rasterDepth[b.At(x, y)];
                ASSERT_GE(d, ref - 1e-4) << "scene " << scene << " pixel " << x << "," << y;
                ASSERT_GE(b.depth[b.At(x, y)], ref - 1e-4)
                    << "seam fill: scene " << scene << " pixel " << x << "," << y;
                // The opposite bound: without it, a raster that left every pixel at 1.0 would meet
                // the checks above.
                if (inOne) {
                    ASSERT_LT(d, 1.0f) << "scene " << scene << " pixel " << x << "," << y;
                }
                written += d < 1.0f;
            }
    }
    // Makes sure the scenes really drew something, so the depth checks were not met by far pixels
    // alone.
    EXPECT_GT(written, 10000u);
}

}  // namespace
