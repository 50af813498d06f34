// The max-depth pyramid and the occludee test: level shapes, folded odd rows and columns,
// the rectangle max against a naive max over the chosen level's footprint, the projection
// edge cases, and a safety check against an exact CPU z-buffer of random occluder boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Rendering/Occlusion/DepthPyramid.h"
#include "Rendering/Occlusion/OcclusionTestMath.h"

using namespace Oskeldar::Quorvane;
using OcclusionTest::Camera;

namespace {

// Owns a depth image and the pyramid built over it. `p` points into `depth` and `storage`, so a
// copied Buffer would carry a pyramid that still points into the original's vectors. Tests that
// write to `depth` must call Rebuild before they query, because the coarser levels hold maxima
// taken at build time.
struct Buffer {
    uint32_t w, h;
    std::vector<float> depth, storage;
    DepthPyramid p{};
    Buffer(uint32_t width, uint32_t height, float fill = 1.0f)
        : w(width), h(height), depth(size_t(width) * height, fill), storage(DepthPyramid::StorageSize(width, height)) {
        Rebuild();
    }
    // Kept as a void function because ASSERT_TRUE returns from the function it is in, which gtest
    // does not support inside a constructor. If Init fails, BuildLevels is skipped but the caller
    // carries on.
    void Rebuild() {
        ASSERT_TRUE(DepthPyramid::Init(p, depth.data(), w, h, storage.data()));
        DepthPyramid::BuildLevels(p);
    }
};

// The level the rectangle is read at, by the rule: the first where it spans at most two
// texels each way.
uint32_t ChosenLevel(const DepthPyramid& p, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    // Expects x0 <= x1 and y0 <= y1, since the differences are unsigned. On a 9x5 buffer the
    // rectangle 0..8 by 0..4 spans nine columns at level 0 and four at level 1 (8 >> 1 = 4,
    // clamped to 3). At level 2, which is 2x1, it spans two, so level 2 is chosen.
    for (uint32_t k = 0; k < p.count; ++k) {
        const uint32_t mx = p.widths[k] - 1, my = p.heights[k] - 1;
        if (std::min(mx, x1 >> k) - std::min(mx, x0 >> k) < 2 && std::min(my, y1 >> k) - std::min(my, y0 >> k) < 2)
            return k;
    }
    // Reached when even the last level is too wide. A 1024x16 buffer ends at 64x1, where a long
    // rectangle can still span far more than two texels.
    return p.count - 1;
}

// Naive max over the level-0 pixels that the chosen level's texels cover; the last texel
// of a row or column covers everything to the buffer's edge.
float FootprintMax(const Buffer& b, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    const uint32_t k = ChosenLevel(b.p, x0, y0, x1, y1);
    const uint32_t wk = b.p.widths[k], hk = b.p.heights[k];
    const uint32_t tx0 = std::min(wk - 1, x0 >> k), tx1 = std::min(wk - 1, x1 >> k);
    const uint32_t ty0 = std::min(hk - 1, y0 >> k), ty1 = std::min(hk - 1, y1 >> k);
    // A texel at level k covers 2^k pixels, except the last one, which runs on to the edge. With
    // nine columns at level 1, texel 3 would end at pixel 7 by the shift alone, and the edge case
    // extends it to 8.
    const uint32_t px0 = tx0 << k, px1 = tx1 == wk - 1 ? b.w - 1 : ((tx1 + 1) << k) - 1;
    const uint32_t py0 = ty0 << k, py1 = ty1 == hk - 1 ? b.h - 1 : ((ty1 + 1) << k) - 1;
    float m = -3.4e38f;
    for (uint32_t y = py0; y <= py1; ++y)
        for (uint32_t x = px0; x <= px1; ++x) m = std::max(m, b.depth[size_t(y) * b.w + x]);
    return m;
}

// Max over exactly the inclusive rectangle, with no widening to texel borders. It is the lower
// bound that a pyramid query must not go under.
float RectMax(const Buffer& b, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    float m = -3.4e38f;
    for (uint32_t y = y0; y <= y1; ++y)
        for (uint32_t x = x0; x <= x1; ++x) m = std::max(m, b.depth[size_t(y) * b.w + x]);
    return m;
}

TEST(DepthPyramid, LevelShapesAndStorage) {
    // A storage of 0 means no literal size is checked for that case. For 256x144 the levels above
    // the base add up as 9216 + 2304 + 576 + 144 + 32 + 8 + 2 = 12282 floats.
    const struct {
        uint32_t w, h, levels;
        uint64_t storage;
    } cases[] = {{256, 144, 8, 12282}, {680, 384, 9, 0}, {8, 4, 3, 0}, {9, 4, 3, 0}, {1, 1, 1, 0}, {1024, 8, 4, 0}};
    for (const auto& c : cases) {
        Buffer b(c.w, c.h);
        EXPECT_EQ(b.p.count, c.levels) << c.w << "x" << c.h;
        uint64_t sum = 0;
        for (uint32_t k = 1; k < b.p.count; ++k) {
            EXPECT_EQ(b.p.widths[k], c.w >> k);
            EXPECT_EQ(b.p.heights[k], c.h >> k);
            EXPECT_EQ(b.p.levels[k], b.storage.data() + sum);  // back to back
            sum += uint64_t(c.w >> k) * (c.h >> k);
        }
        EXPECT_EQ(DepthPyramid::StorageSize(c.w, c.h), sum);
        if (c.storage) {
            EXPECT_EQ(sum, c.storage);
        }
        if (c.levels > 1 && c.w <= 680) {
            EXPECT_EQ(b.p.heights[b.p.count - 1] == 1 || b.p.widths[b.p.count - 1] == 1, true);
        }
        // Level 0 is the caller's depth array itself, not a copy, so it takes no room in the
        // storage block.
        EXPECT_EQ(b.p.levels[0], b.depth.data());
        EXPECT_EQ(b.p.storage[0], nullptr);
    }
    Buffer top(256, 144);
    EXPECT_EQ(top.p.widths[7], 2u);
    EXPECT_EQ(top.p.heights[7], 1u);
    DepthPyramid empty{};
    float one = 1;
    // A zero width and a null depth pointer are both refused, and the count stays 0 so the pyramid
    // reads as empty.
    EXPECT_FALSE(DepthPyramid::Init(empty, &one, 0, 4, nullptr));
    EXPECT_FALSE(DepthPyramid::Init(empty, nullptr, 8, 4, nullptr));
    EXPECT_EQ(empty.count, 0u);
}

TEST(DepthPyramid, OddLastColumnAndRowFoldIntoTheLastTexel) {
    Buffer b(9, 5, 0.25f);
    b.depth[8] = 0.9f;              // column 8, row 0: only the last texel of level 1 sees it
    b.depth[size_t(4) * 9 + 1] = 0.8f;  // row 4 folds into level 1's last row
    b.Rebuild();
    ASSERT_EQ(b.p.widths[1], 4u);
    ASSERT_EQ(b.p.heights[1], 2u);
    // Texel 3 of the first row covers columns 6 to 8, so it picks up the 0.9, while its neighbour
    // over columns 4 and 5 stays at the fill value.
    EXPECT_EQ(b.p.levels[1][3], 0.9f);
    EXPECT_EQ(b.p.levels[1][2], 0.25f);
    // Level 1 is four texels wide, so index 4 starts its second row, which covers pixel rows 2 to
    // 4. The 0.8 in column 1 lands in that row's first texel.
    EXPECT_EQ(b.p.levels[1][4 + 0], 0.8f);
    EXPECT_EQ(b.p.levels[1][4 + 3], 0.25f);
    // A single pixel is read at level 0, so the result is exact. The full rectangle on the next
    // line is read at level 2, where the two texels hold 0.8 and 0.9.
    EXPECT_EQ(DepthPyramid::MaxInRect(b.p, 8, 0, 8, 0), 0.9f);
    EXPECT_EQ(DepthPyramid::MaxInRect(b.p, 0, 0, 8, 4), 0.9f);
}

TEST(DepthPyramid, RectangleMaxMatchesTheNaiveMaxOverItsFootprint) {
    // The fixed seed makes a failure repeatable with the same standard library. The distributions
    // may draw different values under another one.
    std::mt19937 rng(7);
    // Width, height and rectangle count: the large buffer gets few rectangles because the
    // reference walks whole footprints.
    const uint32_t sizes[][3] = {{256, 144, 30000}, {9, 5, 15000}, {8, 4, 10000}, {64, 36, 20000},
                                 {37, 30, 15000},   {1024, 16, 8000}, {680, 384, 2000}};
    uint32_t checked = 0, exact = 0;
    for (const auto& s : sizes) {
        Buffer b(s[0], s[1]);
        std::uniform_real_distribution<float> d(0.0f, 1.0f);
        for (float& v : b.depth) v = d(rng);
        b.Rebuild();
        for (uint32_t i = 0; i < s[2]; ++i) {
            std::uniform_int_distribution<uint32_t> x(0, s[0] - 1), y(0, s[1] - 1);
            uint32_t x0 = x(rng), x1 = x(rng), y0 = y(rng), y1 = y(rng);
            if (i % 4 == 0) x1 = std::min<uint32_t>(s[0] - 1, x0 + uint32_t(rng() % 4));  // many small rectangles
            if (x0 > x1) std::swap(x0, x1);
            if (y0 > y1) std::swap(y0, y1);
            const float got = DepthPyramid::MaxInRect(b.p, x0, y0, x1, y1);
            // Exact float equality is right here, because a max returns one of its inputs and does
            // no rounding.
            ASSERT_EQ(got, FootprintMax(b, x0, y0, x1, y1)) << s[0] << "x" << s[1] << " " << x0 << "," << y0 << " "
                                                           << x1 << "," << y1;
            const float inside = RectMax(b, x0, y0, x1, y1);
            ASSERT_GE(got, inside);  // never below the rectangle's own max
            exact += got == inside;
            ++checked;
        }
    }
    // The rectangle counts in the table add up to exactly 100000, so lowering one of them means
    // changing this bound too.
    EXPECT_GE(checked, 100000u);
    // Guards against a query that is merely conservative: at least some rectangles must give their
    // own tight max.
    EXPECT_GT(exact, 0u);
}

// A camera at the origin looking along +z, over a 64x36 buffer that starts at the far depth 1.0.
// `ctx` is built once from the address of `buffer.p`, and tests refill the buffer and call Rebuild
// without building `ctx` again. It relies on the pyramid staying at that address, so a Scene
// should not be copied or moved.
struct Scene {
    Camera cam = OcclusionTest::Perspective(1.0f, 16.0f / 9.0f, 0.5f, 200.0f);
    Buffer buffer{64, 36};
    OcclusionTestContext ctx;
    float nearThreshold = 2.0f;
    Scene() { OcclusionTestContext::Build(ctx, &buffer.p, cam.m, nearThreshold); }
};

TEST(OcclusionTest, NearThresholdAndOffScreenBounds) {
    Scene s;
    const float inMin[3] = {-1, -1, 2.0f}, inMax[3] = {1, 1, 3};
    const float beyondMin[3] = {-1, -1, 2.0001f};
    const float offMin[3] = {500, -1, 10}, offMax[3] = {501, 1, 11};
    const float boxes[] = {inMin[0], inMin[1], inMin[2], inMax[0], inMax[1], inMax[2],
                           beyondMin[0], beyondMin[1], beyondMin[2], inMax[0], inMax[1], inMax[2],
                           offMin[0], offMin[1], offMin[2], offMax[0], offMax[1], offMax[2]};
    // Result codes: 0 for a box that could not be tested, 1 for visible and 2 for hidden.
    uint8_t results[3];
    OcclusionTestContext::TestBoxes(s.ctx, boxes, 0, 3, results);
    EXPECT_EQ(results[0], 0);  // min w equals the threshold
    // A min w just past the threshold is tested, and it comes out visible because the buffer still
    // holds 1.0 throughout.
    EXPECT_EQ(results[1], 1);
    EXPECT_EQ(results[2], 0);
    EXPECT_TRUE(OcclusionTestContext::ProjectAabb(s.ctx, inMin, inMax).straddlesNear);
    EXPECT_TRUE(OcclusionTestContext::ProjectAabb(s.ctx, offMin, offMax).offScreen);
    // NaN w is never testable.
    const float nanMin[3] = {0, 0, NAN}, nanMax[3] = {1, 1, 5};
    EXPECT_TRUE(OcclusionTestContext::ProjectAabb(s.ctx, nanMin, nanMax).straddlesNear);
}

TEST(OcclusionTest, NegativeRadiusIsAPoint) {
    Scene s;
    // The negative radius must act as zero, not as its absolute value: each field has to match the
    // radius 0 result, and the rectangle shrinks to one pixel.
    const ProjectedRect neg = OcclusionTestContext::ProjectSphere(s.ctx, 0.3f, 0.2f, 10, -4);
    const ProjectedRect point = OcclusionTestContext::ProjectSphere(s.ctx, 0.3f, 0.2f, 10, 0);
    EXPECT_EQ(neg.straddlesNear, point.straddlesNear);
    EXPECT_EQ(neg.offScreen, point.offScreen);
    EXPECT_EQ(neg.x0, point.x0);
    EXPECT_EQ(neg.x1, point.x1);
    EXPECT_EQ(neg.y0, point.y0);
    EXPECT_EQ(neg.y1, point.y1);
    EXPECT_EQ(neg.nearestDepth, point.nearestDepth);
    EXPECT_EQ(neg.x0, neg.x1);
    EXPECT_EQ(neg.y0, neg.y1);
    // A real radius must move the left edge out and the nearest depth closer, which shows that the
    // equalities above don't come from the radius being ignored.
    const ProjectedRect big = OcclusionTestContext::ProjectSphere(s.ctx, 0.3f, 0.2f, 10, 1);
    EXPECT_LT(big.x0, neg.x0);
    EXPECT_LT(big.nearestDepth, neg.nearestDepth);
}

TEST(OcclusionTest, StrictComparisonAndTheFarBuffer) {
    Scene s;
    std::mt19937 rng(3);
    // Depths start at 2.5, beyond the near threshold of 2, so these boxes get past the near check
    // and differ in whether they are on screen.
    std::uniform_real_distribution<float> u(-20, 20), z(2.5f, 190);
    std::vector<float> boxes;
    for (int i = 0; i < 500; ++i) {
        const float x = u(rng), y = u(rng), zz = z(rng);
        boxes.insert(boxes.end(), {x, y, zz, x + 1, y + 1, zz + 1});
    }
    std::vector<uint8_t> results(500);
    OcclusionTestContext::TestBoxes(s.ctx, boxes.data(), 0, 500, results.data());
    EXPECT_EQ(std::count(results.begin(), results.end(), 2), 0);  // nothing drawn hides nothing
    // Without some boxes that were really tested, the zero count above would also hold if each one
    // were rejected as off screen.
    EXPECT_GT(std::count(results.begin(), results.end(), 1), 0);

    const float bmin[3] = {-1, -1, 20}, bmax[3] = {1, 1, 22};
    const ProjectedRect rect = OcclusionTestContext::ProjectAabb(s.ctx, bmin, bmax);
    ASSERT_FALSE(rect.straddlesNear || rect.offScreen);
    // A uniform fill makes the pyramid max equal the fill at whichever level is read, so the
    // comparison itself is what gets tested.
    std::fill(s.buffer.depth.begin(), s.buffer.depth.end(), rect.nearestDepth);
    s.buffer.Rebuild();
    EXPECT_FALSE(OcclusionTestContext::IsHidden(s.ctx, rect));  // equal is visible
    // The next float towards zero is the smallest step that puts the buffer in front of the box,
    // so this and the equal case pin the comparison from both sides.
    std::fill(s.buffer.depth.begin(), s.buffer.depth.end(), std::nextafter(rect.nearestDepth, 0.0f));
    s.buffer.Rebuild();
    EXPECT_TRUE(OcclusionTestContext::IsHidden(s.ctx, rect));
    // One far texel inside the rectangle makes it visible again.
    s.buffer.depth[size_t(rect.y1) * s.buffer.w + rect.x1] = 1.0f;
    // The single changed texel reaches the coarser levels only through this rebuild.
    s.buffer.Rebuild();
    EXPECT_FALSE(OcclusionTestContext::IsHidden(s.ctx, rect));
}

TEST(OcclusionTest, SubSpheresStopAtTheFirstVisibleOne) {
    Scene s;
    std::fill(s.buffer.depth.begin(), s.buffer.depth.end(), 0.9f);
    s.buffer.Rebuild();
    // Depth 0.9 sits at view depth ~4.9: far spheres are hidden, the one at 3 is not.
    const float xs[] = {0, 1, 0, 2}, ys[] = {0, 0, 0, 0}, zs[] = {50, 60, 3, 70}, rs[] = {1, 1, 0.2f, 1};
    // Starts at a value no call should return, so a count that was never written would show up.
    uint32_t tested = 99;
    EXPECT_FALSE(OcclusionTestContext::AllSpheresHidden(s.ctx, xs, ys, zs, rs, 4, &tested));
    // The third sphere's front is at depth 2.8, past the near threshold but closer than the 4.9 of
    // the buffer. It counts as tested, and the fourth is never looked at.
    EXPECT_EQ(tested, 3u);
    EXPECT_TRUE(OcclusionTestContext::AllSpheresHidden(s.ctx, xs, ys, zs, rs, 2, &tested));
    EXPECT_EQ(tested, 2u);
    // An empty list gives false, not the vacuous true that a plain "all of them" loop would
    // return. An object without spheres must not be culled.
    EXPECT_FALSE(OcclusionTestContext::AllSpheresHidden(s.ctx, xs, ys, zs, rs, 0, &tested));
    EXPECT_EQ(tested, 0u);
}

// The cases sit on both sides of each limit: 8 to 1024 sub-bounds inclusive, a fraction of at most
// 0.7, and an area of at least 16 pixels. 4x4 and 16x1 pass while 3x5, with 15, fails. A NaN
// fraction fails, as does either flag.
TEST(OcclusionTest, WorthTestingLimits) {
    ProjectedRect r;
    r.x0 = 10;
    r.y0 = 10;
    const struct {
        uint32_t subBounds;
        float fraction;
        uint32_t w, h;
        uint8_t straddles, off;
        bool expected;
    } cases[] = {{8, 0.7f, 4, 4, 0, 0, true},     {7, 0.7f, 4, 4, 0, 0, false},   {1025, 0.7f, 4, 4, 0, 0, false},
                 {1024, 0.0f, 4, 4, 0, 0, true},  {8, 0.71f, 4, 4, 0, 0, false},  {8, 0.7f, 3, 5, 0, 0, false},
                 {8, NAN, 4, 4, 0, 0, false},     {8, 0.7f, 16, 1, 0, 0, true},   {8, 0.7f, 4, 4, 1, 0, false},
                 {8, 0.7f, 4, 4, 0, 1, false}};
    for (const auto& c : cases) {
        // The rectangle's bounds are inclusive, so a width of 4 from x0 = 10 ends at 13.
        r.x1 = r.x0 + c.w - 1;
        r.y1 = r.y0 + c.h - 1;
        r.straddlesNear = c.straddles;
        r.offScreen = c.off;
        EXPECT_EQ(ProjectedRect::WorthTesting(r, c.subBounds, c.fraction), c.expected)
            << c.subBounds << " " << c.fraction << " " << c.w << "x" << c.h;
    }
}

TEST(OcclusionTest, HiddenBoxesAreInvertedAndTheRestCopiedBitForBit) {
    float boxes[18] = {1, 2, 3, 4, 5, 6, -0.0f, 0, 0, 1, 1, 1, 7, 8, 9, 10, 11, 12};
    uint32_t nan = 0x7FC01234u;
    // Writes the NaN's bits directly. Together with the -0.0 before it, this catches a copy that
    // changes bits while the values still look alike.
    std::memcpy(&boxes[7], &nan, 4);
    const uint8_t results[3] = {1, 0, 2};
    float out[18];
    // Fills the output with a pattern so that a float left unwritten can't pass by chance.
    std::memset(out, 0xAB, sizeof(out));
    EXPECT_EQ(WriteHiddenBoxes(results, boxes, 3, out), 1u);
    // Compares bytes because float comparison would fail on the NaN and would accept 0.0 for -0.0.
    // The twelve floats are the first two boxes: results 1 and 0 are both kept, and only 2 hides a
    // box.
    EXPECT_EQ(std::memcmp(out, boxes, 12 * sizeof(float)), 0);
    for (int a = 0; a < 3; ++a) {
        // Min above max on each axis makes the box empty.
        EXPECT_EQ(out[12 + a], 1e30f);
        EXPECT_EQ(out[15 + a], -1e30f);
    }
}

TEST(OcclusionTest, FastDepthPathOnPerspectiveOnlyAndItAgrees) {
    Scene s;
    Camera ortho = OcclusionTest::Orthographic(10, 6, 0.5f, 100);
    OcclusionTestContext o;
    OcclusionTestContext::Build(o, &s.buffer.p, ortho.m, 0.0f);
    EXPECT_EQ(o.fastDepth, 0);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-30, 30), yaw(-3.1f, 3.1f);
    uint32_t compared = 0;
    for (int c = 0; c < 20; ++c) {
        Camera cam = OcclusionTest::Perspective(0.9f, 1.5f, 0.3f, 500);
        const float eye[3] = {u(rng), u(rng) * 0.1f, u(rng)};
        OcclusionTest::WithView(cam, yaw(rng), eye);
        OcclusionTestContext fast;
        OcclusionTestContext::Build(fast, &s.buffer.p, cam.m, 1.0f);
        ASSERT_EQ(fast.fastDepth, 1);
        // The same context with the flag cleared sends identical matrix rows through the general
        // path, so any difference comes from the depth calculation alone.
        OcclusionTestContext slow = fast;
        slow.fastDepth = 0;
        OcclusionTestContext::Build(o, &s.buffer.p, ortho.m, 1.0f);
        for (int i = 0; i < 200; ++i) {
            // A point: both paths give its depth. A box: the general path's interval bound is
            // never above the fast path's exact one, and both stay at or below every corner.
            const float mn[3] = {u(rng), u(rng), u(rng)}, mx[3] = {mn[0] + 2, mn[1] + 3, mn[2] + 1};
            // Passing the same corner twice gives a box of zero size, which is a single point.
            const ProjectedRect a = OcclusionTestContext::ProjectAabb(fast, mn, mn);
            const ProjectedRect b = OcclusionTestContext::ProjectAabb(slow, mn, mn);
            // The random cameras leave many points behind the eye or outside the view, and those
            // have no depth worth comparing.
            if (a.straddlesNear || a.offScreen) continue;
            EXPECT_NEAR(a.nearestDepth, b.nearestDepth, 1e-6f);
            const ProjectedRect fa = OcclusionTestContext::ProjectAabb(fast, mn, mx);
            const ProjectedRect sa = OcclusionTestContext::ProjectAabb(slow, mn, mx);
            if (fa.straddlesNear || fa.offScreen) continue;
            EXPECT_LE(sa.nearestDepth, fa.nearestDepth + 1e-6f);
            for (int corner = 0; corner < 8; ++corner) {
                // The three bits of `corner` choose min or max per axis. Corner 5, binary 101,
                // takes max x, min y and max z.
                const float p[3] = {corner & 1 ? mx[0] : mn[0], corner & 2 ? mx[1] : mn[1], corner & 4 ? mx[2] : mn[2]};
                const float* r = fast.rows;
                // Rows 2 and 3 of the matrix give clip z and w. The division is sound because
                // boxes that reach the near threshold were skipped above, which keeps w over 1 at
                // each corner.
                const float zc = r[8] * p[0] + r[9] * p[1] + r[10] * p[2] + r[11];
                const float wc = r[12] * p[0] + r[13] * p[1] + r[14] * p[2] + r[15];
                EXPECT_LE(fa.nearestDepth, zc / wc + 1e-6f);
            }
            ++compared;
        }
    }
    // Keeps the test from passing with nearly all 4000 candidates skipped.
    EXPECT_GT(compared, 200u);
}

// Entry distance of a ray from the origin along (dx, dy, 1) into a box, or -1.
float Entry(const float d[3], const float* box) {
    // Narrows the interval [t0, t1] by one pair of box planes per axis. For d = (0, 0, 1) and a
    // box with z from 20 to 22 around the axis, it returns 20. As t0 starts at 0, an origin inside
    // the box gives 0, and a box behind gives -1.
    float t0 = 0, t1 = 1e30f;
    for (int a = 0; a < 3; ++a) {
        // A ray parallel to the planes can't be divided by its direction. It hits only if the
        // origin's own coordinate, 0, lies between them.
        if (std::fabs(d[a]) < 1e-12f) {
            if (0 < box[a] || 0 > box[3 + a]) return -1;
            continue;
        }
        float ta = box[a] / d[a], tb = box[3 + a] / d[a];
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    }
    return t0 <= t1 ? t0 : -1;
}

// The check runs one way: a box that the exact image shows must not be reported hidden. A covered
// box reported as visible is allowed, since the pyramid reads a footprint that can be larger than
// the box.
TEST(OcclusionTest, NoBoxTheExactZBufferShowsIsReportedHidden) {
    std::mt19937 rng(5);
    uint64_t hidden = 0, visibleSeen = 0;
    for (int scene = 0; scene < 60; ++scene) {
        Scene s;
        const uint32_t W = s.buffer.w, H = s.buffer.h;
        std::uniform_real_distribution<float> xy(-6, 6), z(4, 30), size(0.5f, 6);
        std::vector<float> occluders;
        for (int i = 0; i < 6; ++i) {
            const float x = xy(rng), y = xy(rng), zz = z(rng);
            occluders.insert(occluders.end(), {x, y, zz, x + size(rng), y + size(rng), zz + 0.5f});
        }
        std::vector<float> occludees;
        std::uniform_real_distribution<float> oz(3, 60);
        for (int i = 0; i < 60; ++i) {
            const float x = xy(rng), y = xy(rng), zz = oz(rng), e = size(rng) * 0.3f;
            occludees.insert(occludees.end(), {x, y, zz, x + e, y + e, zz + e});
        }
        // The ray has z = 1, so its parameter t is the view depth, and the camera's own projection
        // terms turn it into a buffer depth.
        auto depthAt = [&](float t) { return s.cam.m[10] + s.cam.m[14] / t; };
        std::vector<uint8_t> shown(60, 0);
        for (uint32_t py = 0; py < H; ++py)
            for (uint32_t px = 0; px < W; ++px) {
                // Samples at pixel centres, with y flipped so that row 0 is the top: for 36 rows
                // it gives about 0.97.
                const float nx = (px + 0.5f) / W * 2 - 1, ny = 1 - (py + 0.5f) / H * 2;
                // Dividing by the focal factor, and scaling x by the aspect, undoes the
                // projection, so the ray passes through the same pixel the tested code would map
                // it to.
                const float d[3] = {nx * s.cam.aspect / s.cam.f, ny / s.cam.f, 1};
                float zbuf = 1.0f;
                for (size_t o = 0; o < occluders.size(); o += 6)
                    if (const float t = Entry(d, &occluders[o]); t > 0) zbuf = std::min(zbuf, depthAt(t));
                s.buffer.depth[size_t(py) * W + px] = zbuf;
                // Runs after the occluder loop because it needs the pixel's final depth. Occludees
                // are never written to the buffer, so they can't hide one another, and one visible
                // pixel is enough to mark a box as shown.
                for (int q = 0; q < 60; ++q)
                    if (const float t = Entry(d, &occludees[6 * q]); t > 0 && depthAt(t) < zbuf) shown[q] = 1;
            }
        s.buffer.Rebuild();
        std::vector<uint8_t> results(60);
        OcclusionTestContext::TestBoxes(s.ctx, occludees.data(), 0, 60, results.data());
        for (int q = 0; q < 60; ++q) {
            if (shown[q]) {
                ++visibleSeen;
                EXPECT_NE(results[q], 2) << "scene " << scene << " box " << q;
            }
            hidden += results[q] == 2;
        }
    }
    // A test that never answers "hidden" would satisfy the safety check trivially, so both
    // counters have to be above zero.
    EXPECT_GT(hidden, 0u);  // the test does hide things
    EXPECT_GT(visibleSeen, 0u);
}

}  // namespace
