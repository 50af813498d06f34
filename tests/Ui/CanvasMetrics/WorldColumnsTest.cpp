// World canvas frames over tables of the test's own: a UiCanvas table that lacks one of the
// fifteen world columns (the sizes are still resolved and written, no frame is listed),
// and a canvas that follows an entity of a transform table. Its own program, since it
// replaces the UiCanvas table.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Ecs/DoDB/Engine/Runtime.h"
#include "Host/ScreenPixels.h"
#include "Ui/CanvasMetrics/UiCanvasMetrics.h"
#include "Ui/Rows/UiCells.h"
#include "Ui/Rows/UiTablesFixture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

const std::vector<std::pair<std::string, std::string>> kWorld = {
    {"pos_0", "FLOAT32"},     {"pos_1", "FLOAT32"},     {"pos_2", "FLOAT32"},     {"rot_0", "FLOAT32"},
    {"rot_1", "FLOAT32"},     {"rot_2", "FLOAT32"},     {"rot_3", "FLOAT32"},     {"ui_follow", "UINT64"},
    {"ui_foff_0", "FLOAT32"}, {"ui_foff_1", "FLOAT32"}, {"ui_foff_2", "FLOAT32"}, {"ui_sort_layer", "INT16"},
    {"ui_tint", "UINT32"},    {"ui_ppm", "FLOAT32"},    {"tags", "UINT64"}};

// The canvas table without world column `skip` (-1: with all of them), one world canvas row.
void MakeCanvasTable(int skip) {
    (void)uirowstest::RunStatement("DROP TABLE UiCanvas;", 256);
    std::string sql =
        "CREATE TABLE UiCanvas (entity_id UINT64, ui_space UINT8, ui_scale_mode UINT8, ui_ref_h UINT16, "
        "ui_size_x UINT16, ui_size_y UINT16, ui_cw UINT16, ui_ch UINT16";
    for (int i = 0; i < int(kWorld.size()); ++i)
        if (i != skip) sql += ", " + kWorld[size_t(i)].first + " " + kWorld[size_t(i)].second;
    sql += ");";
    ASSERT_EQ(uirowstest::RunStatement(sql, 1024), 0) << sql;
    uirowstest::AppendRows("UiCanvas", {33});
    uirowstest::Cells<uint8_t>("UiCanvas", "ui_space")[0] = 1;
    uirowstest::Cells<uint16_t>("UiCanvas", "ui_size_x")[0] = 200;
    uirowstest::Cells<uint16_t>("UiCanvas", "ui_size_y")[0] = 100;
    if (float* ppm = uirowstest::Cells<float>("UiCanvas", "ui_ppm")) ppm[0] = 100;
    if (float* w = uirowstest::Cells<float>("UiCanvas", "rot_3")) w[0] = 1;
    if (uint64_t* tags = uirowstest::Cells<uint64_t>("UiCanvas", "tags")) tags[0] = 1;
}

TEST(UiCanvasWorldColumns, AnyMissingOneLeavesTheListEmpty) {
    ASSERT_TRUE(Ecs::DoDB::EnsureRuntime()) << "DoDB did not start";
    SetScreenPixelSize(1920, 1080);
    MakeCanvasTable(-1);
    EXPECT_EQ(UiCanvasMetrics::Tick(), 1u);
    ASSERT_EQ(UiCanvasMetrics::WorldFrames().size(), 1u) << "with every column the canvas is listed";
    EXPECT_EQ(UiCanvasMetrics::WorldFrames()[0].valid, 1);
    for (int skip = 0; skip < int(kWorld.size()); ++skip) {
        MakeCanvasTable(skip);
        EXPECT_EQ(UiCanvasMetrics::Tick(), 1u) << "without " << kWorld[size_t(skip)].first;
        EXPECT_EQ(uirowstest::Cells<uint16_t>("UiCanvas", "ui_cw")[0], 200) << kWorld[size_t(skip)].first;
        EXPECT_TRUE(UiCanvasMetrics::WorldFrames().empty()) << "without " << kWorld[size_t(skip)].first;
    }
}

// Following an entity turned a quarter turn about z and scaled by 2: the offset and the
// axes turn with it, the offset is not scaled, and the pixel steps keep their length.
TEST(UiCanvasWorldColumns, FollowingATurnedScaledEntity) {
    ASSERT_TRUE(Ecs::DoDB::EnsureRuntime()) << "DoDB did not start";
    MakeCanvasTable(-1);
    (void)uirowstest::RunStatement("DROP TABLE FollowTarget;", 256);
    ASSERT_EQ(uirowstest::RunStatement("CREATE TABLE FollowTarget (entity_id UINT64, pos_0 FLOAT32, pos_1 FLOAT32, "
                                       "pos_2 FLOAT32, rot_0 FLOAT32, rot_1 FLOAT32, rot_2 FLOAT32, rot_3 FLOAT32, "
                                       "scale_0 FLOAT32, scale_1 FLOAT32, scale_2 FLOAT32);",
                                       1024),
              0);
    constexpr uint64_t kTarget = 0x7777;
    uirowstest::AppendRows("FollowTarget", {kTarget});
    const float h = std::sqrt(0.5f);
    const std::pair<const char*, float> cells[] = {{"pos_0", 1},   {"pos_1", 2},   {"pos_2", 3},   {"rot_2", h},
                                                   {"rot_3", h},   {"scale_0", 2}, {"scale_1", 2}, {"scale_2", 2}};
    for (const auto& [column, value] : cells) {
        float* c = uirowstest::Cells<float>("FollowTarget", column);
        ASSERT_NE(c, nullptr) << column;
        c[0] = value;
    }
    uirowstest::Cells<uint64_t>("UiCanvas", "ui_follow")[0] = kTarget;
    uirowstest::Cells<float>("UiCanvas", "ui_foff_0")[0] = 1;
    UiCanvasMetrics::Tick();
    ASSERT_EQ(UiCanvasMetrics::WorldFrames().size(), 1u);
    const UiWorldCanvasFrame& f = UiCanvasMetrics::WorldFrames()[0];
    EXPECT_EQ(f.followed, 1);
    EXPECT_EQ(f.valid, 1);
    const float want[4][3] = {{1, 3, 3}, {0, 0.01f, 0}, {0.01f, 0, 0}, {0.5f, 2, 3}};
    const float* got[4] = {f.gpuRows + 12, f.xStep, f.yStep, f.origin};
    const char* what[4] = {"centre: the offset turned, not scaled", "x step", "y step", "origin"};
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[k][i], want[k][i], 1e-5f) << what[k] << " " << i;

    // A target that is not there: the canvas's own placement.
    uirowstest::Cells<uint64_t>("UiCanvas", "ui_follow")[0] = 0x8888;
    UiCanvasMetrics::Tick();
    ASSERT_EQ(UiCanvasMetrics::WorldFrames().size(), 1u);
    EXPECT_EQ(UiCanvasMetrics::WorldFrames()[0].followed, 0);
    EXPECT_NEAR(UiCanvasMetrics::WorldFrames()[0].origin[0], -1, 1e-6f);
}

}  // namespace
