// With an output column missing the tick takes no list and clears no bit, so the canvas
// lays out once the column is back. Its own process: it renames a manifest column.
#include "Ecs/DoDB/DirtyColumns.h"
#include "LayoutSystemSupport.h"

using namespace layoutsystemtest;

namespace {

TEST_F(LayoutSystemTest, AMissingOutputColumnLeavesTheFramesWorkForLater) {
    const uint64_t canvas = Apply("canvas c space=screen\n  panel a anchors=0,0,0,0 pivot=0,0 x=10 y=10 w=50 h=20\n",
                                  1000, 500);
    Frame();
    ASSERT_EQ(Cell<float>("a", "ui_dx"), 10.0f);
    ASSERT_EQ(dodb_column_rename("UiElement", 9, "ui_vx", 5, "ui_vx_away", 10), 0);
    PutDirty("a", "pos_0", 40.0f);
    UiDirtyCanvases::Mark(canvas);
    Frame();
    EXPECT_EQ(Stats().canvases, 0u);
    EXPECT_EQ(UiDirtyCanvases::Count(), 1u);
    EXPECT_TRUE(DoDB::AnyDirty("UiElement", "pos_0", 1));
    EXPECT_EQ(Cell<float>("a", "ui_dx"), 10.0f);

    ASSERT_EQ(dodb_column_rename("UiElement", 9, "ui_vx_away", 10, "ui_vx", 5), 0);
    Frame();
    EXPECT_EQ(Stats().canvases, 1u);
    EXPECT_EQ(Stats().fullSolves, 1u);  // the canvas was still on the dirty list
    EXPECT_EQ(Cell<float>("a", "ui_dx"), 40.0f);
    EXPECT_EQ(Cell<float>("a", "ui_vx"), 40.0f);
    EXPECT_FALSE(DoDB::AnyDirty("UiElement", "pos_0", 1));
}

}  // namespace
