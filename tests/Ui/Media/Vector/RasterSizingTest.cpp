#include <gtest/gtest.h>

#include "Ui/Media/Vector/RasterSizing.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

TEST(RasterSizing, PixelSizeHysteresisAndCap) {
    const struct {
        float size;
        uint16_t previous, want;
    } cases[] = {{100.6f, 100, 100}, {100.8f, 100, 101}, {0.4f, 0, 0}, {0.4f, 9, 0}, {5000.0f, 0, 4096},
                 {99.3f, 100, 100}, {99.2f, 100, 99}, {10.5f, 0, 11}, {0.5f, 0, 1}, {4096.4f, 4096, 4096}};
    for (const auto& c : cases) EXPECT_EQ(PixelSize(c.size, c.previous), c.want) << c.size << " after " << c.previous;
}

TEST(RasterSizing, SnapPixelSizeRoundsEdges) {
    const SnappedSize s = SnapPixelSize(10.3f, -2.6f, 20.4f, 5.2f);
    EXPECT_EQ(s.width, 21);  // edges 10 and 31
    EXPECT_EQ(s.layout_width, 1305u);
    // y from -2.6 (edge -3) to 2.6 (edge 3): floor division also below zero.
    EXPECT_EQ(s.height, 6);
    EXPECT_EQ(SnapPixelSize(0, 0, -5, 9000).width, 0);
    EXPECT_EQ(SnapPixelSize(0, 0, -5, 9000).layout_width, 0u);
    EXPECT_EQ(SnapPixelSize(0, 0, -5, 9000).height, 4096);
}

TEST(RasterSizing, RoundRectToPixels) {
    const PixelRect r = RoundRectToPixels(659, -166, 1306, 64);  // 10.3, -2.6, 20.4, 1 px
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.right, 31);
    EXPECT_EQ(r.top, -3);
    EXPECT_EQ(r.bottom, -2);
    EXPECT_EQ(RoundRectToPixels(32, 0, 0, 0).left, 1);  // halves up
    EXPECT_EQ(RoundRectToPixels(-32, 0, 0, 0).left, 0);
}

TEST(RasterSizing, FitViewBox) {
    const float vb[4] = {0, 0, 100, 50};
    const struct {
        uint8_t code;
        double sx, sy, tx, ty;
    } cases[] = {{5, 2, 2, 0, 50}, {0x15, 4, 4, -100, 0}, {0, 2, 4, 0, 0}, {1, 2, 2, 0, 0}, {9, 2, 2, 0, 100},
                 {0x11, 4, 4, 0, 0}, {0x19, 4, 4, -200, 0}};
    for (const auto& c : cases) {
        const ViewTransform t = FitViewBox(vb, c.code, 200, 200);
        EXPECT_DOUBLE_EQ(t.sx, c.sx) << int(c.code);
        EXPECT_DOUBLE_EQ(t.sy, c.sy) << int(c.code);
        EXPECT_DOUBLE_EQ(t.tx, c.tx) << int(c.code);
        EXPECT_DOUBLE_EQ(t.ty, c.ty) << int(c.code);
    }
    const float moved[4] = {10, 20, 100, 50};
    const ViewTransform t = FitViewBox(moved, 0, 200, 200);
    EXPECT_DOUBLE_EQ(t.tx, -20);
    EXPECT_DOUBLE_EQ(t.ty, -80);
    const float none[4] = {0, 0, 0, 0};
    const ViewTransform id = FitViewBox(none, 5, 200, 200);
    EXPECT_EQ(id.sx, 1);
    EXPECT_EQ(id.sy, 1);
    EXPECT_EQ(id.tx, 0);
    EXPECT_EQ(FitViewBox(vb, 5, 0, 200).sx, 1);
}

}  // namespace
