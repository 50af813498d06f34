// The stale and scrolled canvas lists and the cull generation.
#include <gtest/gtest.h>

#include <vector>

#include "Ui/Hierarchy/UiDirtyCanvases.h"

using namespace Oskeldar::Quorvane::Ui;

TEST(UiDirtyCanvases, MarkSkipsZeroAndDuplicatesAndTakeEmpties) {
    UiDirtyCanvases::Clear();
    UiDirtyCanvases::Mark(7);
    UiDirtyCanvases::Mark(3);
    UiDirtyCanvases::Mark(0);
    UiDirtyCanvases::Mark(7);
    EXPECT_EQ(UiDirtyCanvases::Count(), 2u);
    std::vector<uint64_t> out = {100, 200, 300};
    UiDirtyCanvases::Take(out);
    EXPECT_EQ(out, (std::vector<uint64_t>{7, 3})) << "Take replaces what the caller held";
    EXPECT_EQ(UiDirtyCanvases::Count(), 0u);
    UiDirtyCanvases::Take(out);
    EXPECT_TRUE(out.empty());
}

TEST(UiDirtyCanvases, TakeScrolledAddsOnlyCanvasesNotListed) {
    UiDirtyCanvases::Clear();
    UiDirtyCanvases::Mark(1);
    UiDirtyCanvases::Mark(2);
    UiDirtyCanvases::MarkScrolled(2);
    UiDirtyCanvases::MarkScrolled(0);
    UiDirtyCanvases::MarkScrolled(9);
    UiDirtyCanvases::MarkScrolled(9);
    std::vector<uint64_t> out;
    UiDirtyCanvases::Take(out);
    UiDirtyCanvases::TakeScrolled(out);
    EXPECT_EQ(out, (std::vector<uint64_t>{1, 2, 9}));
    UiDirtyCanvases::TakeScrolled(out);
    EXPECT_EQ(out, (std::vector<uint64_t>{1, 2, 9})) << "the scrolled list was emptied";
    EXPECT_EQ(UiDirtyCanvases::Count(), 0u) << "taking the scrolled list does not add to the dirty list";
}

TEST(UiDirtyCanvases, ClearEmptiesBothLists) {
    UiDirtyCanvases::Mark(5);
    UiDirtyCanvases::MarkScrolled(6);
    UiDirtyCanvases::Clear();
    std::vector<uint64_t> out = {1};
    UiDirtyCanvases::Take(out);
    UiDirtyCanvases::TakeScrolled(out);
    EXPECT_TRUE(out.empty());
}

TEST(UiCullGeneration, BumpIncreasesByOne) {
    const uint32_t before = UiCullGeneration::Get();
    UiCullGeneration::Bump();
    UiCullGeneration::Bump();
    EXPECT_EQ(UiCullGeneration::Get(), before + 2);
}
