// Camera queries: which tables count as 2D and 3D cameras, the editor camera, and the
// static lists.
#include "Ecs/CameraQueries.h"

#include <gtest/gtest.h>

#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/DoDB/Query/DoDbQuery.h"

using namespace Oskeldar::Quorvane;
using Ecs::CameraQueries;
using dodbtest::Col;

namespace {

// Builds camera tables with chosen columns in a fresh store and checks which of them CameraQueries
// lists as 2D, 3D and game cameras. Tables are told apart by their columns and not their names, so
// the helpers give column lists with or without the deciding ones, and PushZeroRow fills in rows.
// The test is one sequence over shared state: empty store, column sets, 2D tables, then 3D tables,
// and later counts rest on rows added earlier.
std::vector<Col> CameraQueriesCamera2D(uint32_t posLanes) {
    return {{"entity_id", DODB_UINT64}, {"pos", DODB_FLOAT, 0, posLanes}, {"ortho_height", DODB_FLOAT},
            {"viewport_w", DODB_FLOAT}, {"viewport_h", DODB_FLOAT},       {"clear_color", DODB_FLOAT, 0, 3},
            {"framebuffer_handle", DODB_UINT64}, {"tags", DODB_UINT64}};
}

// fov has to stay the second column, because PushZeroRow writes its value there.
std::vector<Col> Camera3D(bool nearFar) {
    std::vector<Col> c = {{"entity_id", DODB_UINT64}, {"fov", DODB_FLOAT}, {"viewport_w", DODB_FLOAT},
                          {"viewport_h", DODB_FLOAT}};
    if (nearFar) {
        c.push_back({"near_plane", DODB_FLOAT});
        c.push_back({"far_plane", DODB_FLOAT});
    }
    for (int i = 0; i < 16; ++i) c.push_back({"view_matrix_" + std::to_string(i), DODB_FLOAT});
    c.push_back({"clear_color", DODB_FLOAT, 0, 3});
    c.push_back({"framebuffer_handle", DODB_UINT64});
    c.push_back({"tags", DODB_UINT64});
    return c;
}

// Every cell points at the same zero buffer except the second, which takes the given value; in a
// 3D table that is fov.
void PushZeroRow(dodb_table* t, float first = 0) {
    static uint8_t zeros[64] = {};
    std::vector<const void*> cells(t->columnCount, zeros);
    cells[1] = &first;
    ASSERT_GE(dodb_insert_row(t->name, std::strlen(t->name), cells.data()), 0);
}

}  // namespace

TEST(CameraQueriesTest, ColumnSetsAndTheCameraLists) {
    dodbtest::FreshStore();
    // With no tables yet, the lists are empty rather than an error.
    EXPECT_TRUE(CameraQueries::GameCameras2D().empty());
    EXPECT_TRUE(CameraQueries::Cameras3D().empty());
    EXPECT_EQ(CameraQueries::GameCamera3DRowCount(), 0u);

    EXPECT_EQ(CameraQueries::Camera2DColumns(true).size(), 8u);
    EXPECT_EQ(CameraQueries::Camera2DColumns(false).size(), 7u);
    EXPECT_EQ(CameraQueries::Camera3DColumns(true).size(), 25u);
    // With false, the first entry is a column the table must not have.
    EXPECT_EQ(CameraQueries::CameraTableColumns2D(false)[0].forbidden, 1);
    EXPECT_EQ(CameraQueries::CameraTableColumns3D(true)[0].forbidden, 0);

    dodb_table* game2d = dodbtest::MakeTable("Cam2D", CameraQueriesCamera2D(2));
    PushZeroRow(game2d);
    PushZeroRow(game2d);
    dodb_table* three = dodbtest::MakeTable("Cam2DWide", CameraQueriesCamera2D(3));  // pos_2: not a 2D camera
    PushZeroRow(three);
    std::vector<Col> editorCols = CameraQueriesCamera2D(2);
    editorCols.push_back({"editor_camera", DODB_UINT8});
    dodb_table* editor2d = dodbtest::MakeTable("Editor2D", editorCols);
    PushZeroRow(editor2d);

    const auto& game = CameraQueries::GameCameras2D();
    // Only the two rows of Cam2D count: the wide table has a third position lane and Editor2D has
    // the editor column.
    ASSERT_EQ(game.size(), 2u);
    EXPECT_EQ(game[1].tableId, game2d->slot);
    EXPECT_EQ(game[1].row, 1u);
    const auto& again = CameraQueries::GameCameras2D();
    // Both calls return the same static vector, so a caller that needs to keep a result has to
    // copy it.
    EXPECT_EQ(&again, &game);
    EXPECT_EQ(CameraQueries::AllCameras2D().size(), 3u);

    dodb_table* full = dodbtest::MakeTable("Cam3D", Camera3D(true));
    PushZeroRow(full, 60.0f);
    std::vector<Col> editor3dCols = Camera3D(true);
    editor3dCols.push_back({"editor_camera", DODB_UINT8});
    dodb_table* editor3d = dodbtest::MakeTable("Editor3D", editor3dCols);
    {
        static uint8_t zeros[64] = {};
        std::vector<const void*> cells(editor3d->columnCount, zeros);
        const uint8_t one = 1;
        // editor_camera was appended last, so the last cell sets the flag that PushZeroRow would
        // leave at 0.
        cells.back() = &one;
        ASSERT_GE(dodb_insert_row("Editor3D", 8, cells.data()), 0);
    }
    dodb_table* noPlanes = dodbtest::MakeTable("Cam3DLean", Camera3D(false));
    PushZeroRow(noPlanes);
    PushZeroRow(noPlanes);

    // This list needs the near and far planes, so the two rows of Cam3DLean are left out and the
    // editor camera is kept.
    const auto& cams = CameraQueries::Cameras3D();
    ASSERT_EQ(cams.size(), 2u);
    EXPECT_EQ(cams[0].fov, 60.0f);
    EXPECT_EQ(cams[0].hasEditorColumn, 0);
    EXPECT_EQ(cams[1].hasEditorColumn, 1);
    EXPECT_EQ(cams[1].editorCamera, 1);
    // fov and view_matrix_0 without editor_camera: near and far planes are not needed
    EXPECT_EQ(CameraQueries::GameCamera3DRowCount(), 3u);
    EXPECT_EQ(CameraQueries::GameCamera3DTableNames(), (std::vector<std::string>{"Cam3D", "Cam3DLean"}));
    (void)full;
}
