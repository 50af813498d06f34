// The paint contexts' affine helpers, their GPU records and the table's 256 limit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "Ui/Draw/PaintContexts.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

TEST(PaintAffine, InverseUndoesTheTransform) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> m(-3, 3), t(-500, 500);
    for (int i = 0; i < 200; ++i) {
        const Affine2D f{m(rng), m(rng), m(rng), m(rng), t(rng), t(rng)};
        Affine2D inv;
        if (!InvertAffine2D(f, inv)) continue;
        const float x = t(rng), y = t(rng);
        const float fx = f.a * x + f.c * y + f.tx, fy = f.b * x + f.d * y + f.ty;
        const double scale = 1 + std::fabs(fx) + std::fabs(fy);
        EXPECT_NEAR(inv.a * fx + inv.c * fy + inv.tx, x, 2e-3 * scale) << i;
        EXPECT_NEAR(inv.b * fx + inv.d * fy + inv.ty, y, 2e-3 * scale) << i;
    }
    // A known inverse: scale 2 then translate (10, 20).
    Affine2D inv;
    ASSERT_TRUE(InvertAffine2D({2, 0, 0, 4, 10, 20}, inv));
    EXPECT_FLOAT_EQ(inv.a, 0.5f);
    EXPECT_FLOAT_EQ(inv.d, 0.25f);
    EXPECT_FLOAT_EQ(inv.tx, -5.0f);
    EXPECT_FLOAT_EQ(inv.ty, -5.0f);

    // Singular at or below 1e-20, and NaN: refused, the output untouched.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Affine2D& bad : {Affine2D{1e-10f, 0, 0, 1e-11f, 0, 0}, Affine2D{1, 2, 2, 4, 0, 0},
                                Affine2D{nan, 0, 0, 1, 0, 0}, Affine2D{1e-11f, 0, 0, 1e-11f, 3, 3}}) {
        Affine2D out{7, 7, 7, 7, 7, 7};
        EXPECT_FALSE(InvertAffine2D(bad, out));
        EXPECT_EQ(out.a, 7.0f);
    }
    // Just above the limit still inverts.
    EXPECT_TRUE(InvertAffine2D({1e-10f, 0, 0, 2e-10f, 0, 0}, inv));
}

TEST(PaintAffine, RectangleBoundsOnTheCanvas) {
    // A quarter turn about the origin maps (10, 20, 30, 40) onto x -60..-20, y 10..40.
    const UiScissor r = TransformRectToCanvas({0, 1, -1, 0, 0, 0}, 10, 20, 30, 40, 200, 100);
    EXPECT_FLOAT_EQ(r.x0, -60 / 200.0f);
    EXPECT_FLOAT_EQ(r.x1, -20 / 200.0f);
    EXPECT_FLOAT_EQ(r.y0, 10 / 100.0f);
    EXPECT_FLOAT_EQ(r.y1, 40 / 100.0f);
    const UiScissor s = TransformRectToCanvas({}, 50, 25, 100, 50, 200, 100);
    EXPECT_FLOAT_EQ(s.x0, 0.25f);
    EXPECT_FLOAT_EQ(s.y0, 0.25f);
    EXPECT_FLOAT_EQ(s.x1, 0.75f);
    EXPECT_FLOAT_EQ(s.y1, 0.75f);
}

TEST(PaintContextGpuRecord, NormalisedTransformAndClipSpace) {
    const float cs = std::cos(0.5f), sn = std::sin(0.5f);
    PaintContext e;
    e.transform = {cs, sn, -sn, cs, 40, 30};
    e.canvasWidth = 200, e.canvasHeight = 100;
    e.kind = kPaintContextBoxClip;
    e.clipTransform = {1, 0, 0, 1, -10, -20};
    e.clipWidth = 50, e.clipHeight = 25;
    const PaintContextGpu g = e.ToGpu(9);
    const float want[16] = {cs, sn * 2, -sn * 0.5f, cs, 0.2f, 0.3f, 1, 9,
                            200 / 50.0f, 0, 0, 100 / 25.0f, -10 / 50.0f, -20 / 25.0f, 0, 0};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(g.v[i], want[i], 1e-6f) << i;

    // A mask: the unit square is the mask rectangle.
    e.kind = kPaintContextMask;
    e.maskX = 5, e.maskY = 10, e.maskWidth = 20, e.maskHeight = 40;
    const PaintContextGpu m = e.ToGpu(0);
    const float mask[6] = {200 / 20.0f, 0, 0, 100 / 40.0f, -10 / 20.0f - 5 / 20.0f, -20 / 40.0f - 10 / 40.0f};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(m.v[8 + i], mask[i], 1e-6f) << i;
    EXPECT_EQ(m.v[6], 2.0f);

    // Zero canvas and clip sizes: W = H = 1 and the clip scale 0, never a division by zero.
    PaintContext z;
    z.transform = {1, 2, 3, 4, 5, 6};
    z.clipTransform = {1, 0, 0, 1, 3, 3};
    const PaintContextGpu zg = z.ToGpu(0);
    const float zw[16] = {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(zg.v[i], zw[i]) << i;
}

TEST(PaintContextTable, LimitIsTwoHundredFiftySixEntries) {
    PaintContextSet set;
    set.table.emplace_back();
    for (uint32_t i = 1; i < 256; ++i) EXPECT_EQ(set.Append(PaintContext{}), i);
    EXPECT_EQ(set.overflow, 0u);
    EXPECT_EQ(set.Append(PaintContext{}), 0u) << "the 256th element needing a context";
    EXPECT_EQ(set.overflow, 1u);
    EXPECT_EQ(set.table.size(), 256u);
}

TEST(PaintContextTable, GpuRecordsAndTransformedEntries) {
    std::vector<float> out(40, 9.0f);
    const UiSpriteSlotView none;
    // No set, or a set without valid transforms: one identity record.
    EXPECT_FALSE(PaintContextSet::WriteGpuRecords(nullptr, none, out));
    ASSERT_EQ(out.size(), 16u);
    const float identity[16] = {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], identity[i]) << i;

    PaintContextSet set;
    set.table.emplace_back();
    PaintContext rotated;
    rotated.transform = {0, 1, -1, 0, 0, 0};
    rotated.canvasWidth = 200, rotated.canvasHeight = 100;
    rotated.kind = kPaintContextMask;
    const uint32_t maskIds[] = {3, 0, 8};  // mapped, none, past the map
    for (uint32_t id : maskIds) {
        rotated.maskId = id;
        set.Append(rotated);
    }
    PaintContext clipOnly;
    clipOnly.kind = kPaintContextBoxClip;
    set.Append(clipOnly);
    EXPECT_FALSE(PaintContextSet::WriteGpuRecords(&set, none, out)) << "transforms not valid";
    EXPECT_EQ(out.size(), 16u);

    set.transformsValid = true;
    const uint32_t slotMap[8] = {0, 0, 0, 77, 0, 0, 0, 0};
    const UiSpriteSlotView slots{slotMap, 8, true};
    EXPECT_TRUE(PaintContextSet::WriteGpuRecords(&set, slots, out));
    ASSERT_EQ(out.size(), 5u * 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], identity[i]) << i;
    EXPECT_EQ(out[16 + 7], 77.0f);
    EXPECT_EQ(out[32 + 7], 0.0f) << "mask id 0";
    EXPECT_EQ(out[48 + 7], 0.0f) << "mask id past the map";
    EXPECT_FLOAT_EQ(out[16 + 1], 2.0f) << "b x W / H";
    EXPECT_FLOAT_EQ(out[16 + 2], -0.5f) << "c x H / W";
    const UiSpriteSlotView invalid{slotMap, 8, false};
    PaintContextSet::WriteGpuRecords(&set, invalid, out);
    EXPECT_EQ(out[16 + 7], 0.0f) << "a slot view that is not valid maps nothing";

    EXPECT_FALSE(PaintContextSet::IsTransformed(nullptr, 1));
    EXPECT_FALSE(PaintContextSet::IsTransformed(&set, 0));
    EXPECT_TRUE(PaintContextSet::IsTransformed(&set, 1));
    EXPECT_FALSE(PaintContextSet::IsTransformed(&set, 4)) << "a clip alone";
    EXPECT_FALSE(PaintContextSet::IsTransformed(&set, 5)) << "past the table";
}

}  // namespace
