// The canvas-to-document map that document loading keeps and a scene load empties.
#include "Ui/Documents/CanvasSources.h"

#include <gtest/gtest.h>

namespace Oskeldar::Quorvane::Ui {
namespace {

TEST(CanvasSources, RecordedPerCanvasAndForgottenWhole) {
    UiDoc::ForgetCanvasSources();
    UiDoc::RecordCanvasSource(7, "Assets/Ui/hud.uidoc");
    UiDoc::RecordCanvasSource(9, "Assets/Ui/menu.uidoc");
    UiDoc::RecordCanvasSource(7, "Assets/Ui/hud2.uidoc");
    EXPECT_EQ(UiDoc::CanvasSourceCount(), 2u);
    EXPECT_EQ(UiDoc::CanvasSourceOf(7), "Assets/Ui/hud2.uidoc");
    EXPECT_EQ(UiDoc::CanvasSourceOf(9), "Assets/Ui/menu.uidoc");
    EXPECT_EQ(UiDoc::CanvasSourceOf(8), "");
    UiDoc::ForgetCanvasSources();
    EXPECT_EQ(UiDoc::CanvasSourceCount(), 0u);
    EXPECT_EQ(UiDoc::CanvasSourceOf(7), "");
    UiDoc::RecordCanvasSource(7, "Assets/Ui/next.uidoc");  // the map is usable after a reset
    EXPECT_EQ(UiDoc::CanvasSourceOf(7), "Assets/Ui/next.uidoc");
    UiDoc::ForgetCanvasSources();
}

}  // namespace
}  // namespace Oskeldar::Quorvane::Ui
