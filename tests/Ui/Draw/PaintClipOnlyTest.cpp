// The clip-only context build over the engine manifest's UiElement table: clip rectangles
// narrowed down the tree by scroll containers and clipping elements, in depth order.
#include <gtest/gtest.h>

#include "Ui/Draw/PaintContexts.h"
#include "ElementColumns.h"
#include "Ui/Rows/UiTablesFixture.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

using PaintClipOnly = uirowstest::UiTablesTest;

template <typename T>
void PaintClipOnlySet(const char* column, uint64_t row, T v) {
    uidrawtest::SetElementCell<T>(column, row, v);
}

struct PaintClipOnlyRow {
    uint64_t entity, parent;
    uint8_t depth, scroll;
    uint16_t flags;
    float x, y, w, h;  // canvas fractions
};

TEST_F(PaintClipOnly, ClipsNarrowDownTheTreeInDepthOrder) {
    // Deepest rows first, so the depth order shows; 60 names 30 as parent at a lower depth.
    const PaintClipOnlyRow rows[] = {
        {50, 40, 3, 0, 0, 0.0f, 0.0f, 1.0f, 1.0f},     // below a plain element: inherits
        {40, 30, 2, 0, 0, 0.3f, 0.3f, 0.1f, 0.1f},     // plain, under the clipping 30
        {60, 40, 1, 0, 0, 0.0f, 0.0f, 0.5f, 0.5f},     // parent deeper than itself: absent
        {70, 80, 1, 0, 0, 0.0f, 0.0f, 0.5f, 0.5f},     // a parent loop at one depth: absent
        {80, 70, 1, 0, 0x20, 0.0f, 0.0f, 0.5f, 0.5f},
        {30, 20, 1, 0, 0x20, 0.2f, 0.0f, 0.3f, 1.0f},  // clips its children by flag
        {20, 0, 0, 2, 0, 0.1f, 0.1f, 0.8f, 0.8f},      // a vertical scroll container
    };
    std::vector<uint64_t> ids;
    for (const PaintClipOnlyRow& r : rows) ids.push_back(r.entity);
    const uint64_t first = uirowstest::AppendRows("UiElement", ids);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const PaintClipOnlyRow& r = rows[i];
        const uint64_t row = first + i;
        PaintClipOnlySet<uint64_t>("ui_parent", row, r.parent);
        PaintClipOnlySet<uint8_t>("ui_depth", row, r.depth);
        PaintClipOnlySet<uint8_t>("ui_scroll", row, r.scroll);
        PaintClipOnlySet<uint16_t>("ui_flags", row, r.flags);
        PaintClipOnlySet<uint16_t>("ui_rx", row, PackUiPosition(r.x));
        PaintClipOnlySet<uint16_t>("ui_ry", row, PackUiPosition(r.y));
        PaintClipOnlySet<uint16_t>("ui_rw", row, PackUiPosition(r.w));
        PaintClipOnlySet<uint16_t>("ui_rh", row, PackUiPosition(r.h));
    }
    UiElementView view;
    ASSERT_TRUE(view.Bind("UiElement"));
    ASSERT_EQ(view.rows, first + std::size(rows));
    EXPECT_TRUE(AnyElementClips(&view, 1));

    PaintContextSet set;
    set.BuildClipOnly(&view, 1);
    ASSERT_EQ(set.order.size(), std::size(rows));
    EXPECT_EQ(set.order.front(), first + 6) << "depth 0 first";
    EXPECT_EQ(set.order.back(), first + 0) << "depth 3 last";
    EXPECT_TRUE(set.table.empty()) << "no contexts";
    EXPECT_FALSE(set.transformsValid);

    const float eps = 2e-4f;
    const struct {
        uint64_t entity;
        UiScissor clip;
    } want[] = {
        {20, {0, 0, 1, 1}},
        {30, {0.1f, 0.1f, 0.9f, 0.9f}},
        {40, {0.2f, 0.1f, 0.5f, 0.9f}},
        {50, {0.2f, 0.1f, 0.5f, 0.9f}},
        {60, {0, 0, 1, 1}},
        {70, {0, 0, 1, 1}},
        {80, {0, 0, 1, 1}},
    };
    for (const auto& w : want) {
        size_t i = 0;
        while (rows[i].entity != w.entity) ++i;
        const UiScissor& c = set.clip[first + i];
        EXPECT_NEAR(c.x0, w.clip.x0, eps) << w.entity;
        EXPECT_NEAR(c.y0, w.clip.y0, eps) << w.entity;
        EXPECT_NEAR(c.x1, w.clip.x1, eps) << w.entity;
        EXPECT_NEAR(c.y1, w.clip.y1, eps) << w.entity;
        EXPECT_EQ(set.done[first + i], 1) << w.entity;
    }
    std::vector<float> gpu;
    EXPECT_FALSE(PaintContextSet::WriteGpuRecords(&set, UiSpriteSlotView{}, gpu));
    EXPECT_EQ(gpu.size(), 16u) << "one identity record";

    // Without the clipping rows nothing clips; a view of another table takes no part.
    for (size_t i : {4u, 5u, 6u}) {
        PaintClipOnlySet<uint8_t>("ui_scroll", first + i, 0);
        PaintClipOnlySet<uint16_t>("ui_flags", first + i, 0);
    }
    EXPECT_FALSE(AnyElementClips(&view, 1));
    UiElementView canvas;
    ASSERT_TRUE(canvas.Bind("UiCanvas"));
    EXPECT_FALSE(PaintContextViewUsable(canvas));
    set.BuildClipOnly(&canvas, 1);
    EXPECT_TRUE(set.order.empty());
}

}  // namespace
