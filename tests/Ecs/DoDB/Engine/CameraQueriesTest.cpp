// Camera records and camera columns read through archetype queries over real tables.
#include <gtest/gtest.h>

#include <cstring>

#include "Ecs/DoDB/Engine/CameraQueries.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "StoreFixture.h"

namespace DoDB = Oskeldar::Quorvane::Ecs::DoDB;
namespace CQ = Oskeldar::Quorvane::Ecs::DoDB::CameraQueries;
using namespace enginetest;

namespace {

std::vector<ColDef> Camera2DCols(bool withFramebuffer) {
    std::vector<ColDef> c = {{"pos", DODB_FLOAT, 0, 2},      {"ortho_height", DODB_FLOAT}, {"viewport_w", DODB_FLOAT},
                             {"viewport_h", DODB_FLOAT},     {"clear_color", DODB_FLOAT, 0, 3}, {"tags", DODB_UINT64},
                             {"entity_id", DODB_UINT64}};
    if (withFramebuffer) c.push_back({"framebuffer_handle", DODB_UINT64});
    return c;
}

std::vector<ColDef> Camera3DCols(bool withEditor) {
    std::vector<ColDef> c = {{"fov", DODB_FLOAT},       {"viewport_w", DODB_FLOAT},     {"viewport_h", DODB_FLOAT},
                             {"near_plane", DODB_FLOAT}, {"far_plane", DODB_FLOAT},      {"clear_color", DODB_FLOAT, 0, 3},
                             {"framebuffer_handle", DODB_UINT64}, {"tags", DODB_UINT64}, {"entity_id", DODB_UINT64},
                             {"pos", DODB_FLOAT, 0, 3}};
    for (int k = 0; k < 16; ++k) c.push_back({"view_matrix_" + std::to_string(k), DODB_FLOAT});
    if (withEditor) c.push_back({"editor_camera", DODB_UINT8});
    return c;
}

template <typename T> T* CameraQueriesCol(const char* table, const char* column) {
    return static_cast<T*>(DoDB::TableHandle::FromName(table).ColumnData(column));
}

struct FakeFrameBuffer {
    void* target;  // null while the frame buffer is not ready
};
FakeFrameBuffer g_notReady{nullptr}, g_ready{&g_notReady};
constexpr uint64_t kNotReadyHandle = 7, kReadyHandle = 8;
// A registry of two: any other handle names nothing and is never dereferenced.
void* Resolve(uint64_t handle, bool* ready) {
    FakeFrameBuffer* f = handle == kNotReadyHandle ? &g_notReady : handle == kReadyHandle ? &g_ready : nullptr;
    if (f) *ready = f->target != nullptr;
    return f;
}

}  // namespace

using Cameras = EngineStore;

TEST_F(Cameras, TwoDRecordsOnlyFromCompleteTables) {
    Create("Cam2D", Camera2DCols(true));
    Create("Cam2DNoFb", Camera2DCols(false));
    AddRows("Cam2D", 3);
    AddRows("Cam2DNoFb", 2);
    for (uint64_t r = 0; r < 3; ++r) {
        CameraQueriesCol<float>("Cam2D", "pos_0")[r] = float(r) + 0.5f;
        CameraQueriesCol<float>("Cam2D", "pos_1")[r] = -float(r);
        CameraQueriesCol<float>("Cam2D", "ortho_height")[r] = 10.0f + float(r);
        CameraQueriesCol<float>("Cam2D", "clear_color_2")[r] = 0.25f;
        CameraQueriesCol<uint64_t>("Cam2D", "framebuffer_handle")[r] = 100 + r;
        CameraQueriesCol<uint64_t>("Cam2D", "tags")[r] = 1ull << r;
    }
    auto slots = CQ::Camera2DSlots(true);
    DoDB::ArchetypeQuery q(slots.data(), uint32_t(slots.size()));
    std::vector<CQ::Camera2DRecord> out;
    CQ::Collect2DCameras(q, out);
    ASSERT_EQ(out.size(), 3u) << "the table without framebuffer_handle contributes nothing";
    for (uint64_t r = 0; r < 3; ++r) {
        EXPECT_EQ(out[r].row, r);
        EXPECT_EQ(out[r].posX, float(r) + 0.5f);
        EXPECT_EQ(out[r].posY, -float(r));
        float ortho;
        std::memcpy(&ortho, &out[r].orthoHeight, 4);
        EXPECT_EQ(ortho, 10.0f + float(r));
        EXPECT_EQ(out[r].clearB, 0.25f);
        EXPECT_EQ(out[r].framebufferHandle, 100 + r);
        EXPECT_EQ(out[r].tags, 1ull << r);
        EXPECT_EQ(out[r].tableId, dodb_find_table("Cam2D", 5)->slot);
    }
    CQ::Camera2DColumns cols = CQ::CameraColumnsForTable(dodb_find_table("Cam2D", 5)->slot);
    EXPECT_EQ(cols.complete, 1);
    EXPECT_EQ(cols.rows, 3u);
    EXPECT_EQ(cols.pos1, CameraQueriesCol<float>("Cam2D", "pos_1"));
    EXPECT_EQ(CQ::CameraColumnsForTable(dodb_find_table("Cam2DNoFb", 9)->slot).complete, 0);
    EXPECT_EQ(CQ::CameraColumnsForTable(999).rows, 0u);
}

TEST_F(Cameras, ThreeDSkipsFrameBuffersThatAreNotReady) {
    Create("Cam3D", Camera3DCols(true));
    AddRows("Cam3D", 4);
    uint64_t* fb = CameraQueriesCol<uint64_t>("Cam3D", "framebuffer_handle");
    fb[0] = 0;
    fb[1] = kNotReadyHandle;
    fb[2] = kReadyHandle;
    fb[3] = reinterpret_cast<uint64_t>(&g_ready);  // an address, as SQL could write one: names nothing
    for (int k = 0; k < 16; ++k)
        for (int r = 0; r < 3; ++r) CameraQueriesCol<float>("Cam3D", ("view_matrix_" + std::to_string(k)).c_str())[r] = float(k * 10 + r);
    CameraQueriesCol<uint8_t>("Cam3D", "editor_camera")[2] = 1;
    CameraQueriesCol<float>("Cam3D", "fov")[2] = 1.25f;
    CQ::SetFrameBufferResolver(Resolve);
    auto slots = CQ::Camera3DSlots(false);
    DoDB::ArchetypeQuery q(slots.data(), uint32_t(slots.size()));
    std::vector<CQ::Camera3DRecord> out;
    CQ::Collect3DCameras(q, out);
    CQ::SetFrameBufferResolver(nullptr);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].frameBuffer, nullptr);
    EXPECT_EQ(out[1].frameBuffer, &g_ready);
    EXPECT_EQ(out[2].frameBuffer, nullptr);
    EXPECT_EQ(out[1].fov, 1.25f);
    EXPECT_EQ(out[1].hasEditorFlag, 1);
    EXPECT_EQ(out[1].editorFlag, 1);
    EXPECT_EQ(out[0].editorFlag, 0);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(out[1].view[k], float(k * 10 + 2));
    // with the editor camera forbidden, this table is no 3D camera at all
    auto forbid = CQ::Camera3DSlots(true);
    DoDB::ArchetypeQuery q2(forbid.data(), uint32_t(forbid.size()));
    CQ::Collect3DCameras(q2, out);
    EXPECT_TRUE(out.empty());
}

TEST_F(Cameras, GameCameraIsTheLowestSlotAndItsViewColumns) {
    Create("GameA", Camera3DCols(false));
    Create("GameB", Camera3DCols(false));
    AddRows("GameA", 2);
    AddRows("GameB", 4);
    uint32_t a = dodb_find_table("GameA", 5)->slot, b = dodb_find_table("GameB", 5)->slot;
    ASSERT_LT(a, b);
    CQ::GameCamera g = CQ::GameCameraQuery();
    EXPECT_EQ(g.tableId, a);
    EXPECT_EQ(g.rows, 2u);
    EXPECT_EQ(g.posRows, 2u);
    EXPECT_EQ(g.entityId, CameraQueriesCol<uint64_t>("GameA", "entity_id"));
    EXPECT_EQ(g.pos[2], CameraQueriesCol<float>("GameA", "pos_2"));
    CQ::GameCameraView v;
    EXPECT_EQ(CQ::GameCameraViewColumns(v), 1);
    EXPECT_EQ(v.tableId, a);
    EXPECT_EQ(v.view[15], CameraQueriesCol<float>("GameA", "view_matrix_15"));
    EXPECT_EQ(v.clear[1], CameraQueriesCol<float>("GameA", "clear_color_1"));
    ASSERT_EQ(dodb_table_drop("GameA", 5), 0);
    EXPECT_EQ(CQ::GameCameraQuery().tableId, b);
    ASSERT_EQ(dodb_table_drop("GameB", 5), 0);
    EXPECT_EQ(CQ::GameCameraQuery().entityId, nullptr);
    EXPECT_EQ(CQ::GameCameraViewColumns(v), 0);
}
