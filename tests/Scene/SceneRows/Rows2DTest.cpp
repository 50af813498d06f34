// 2D scene rows in the engine's own tables: the packed angle, 8.8 scale and RGBA8 tint read
// back from the cells, the table each description lands in, and the camera row beside it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/Scene2DDesc.h"
#include "Scene/SceneRows/Rows2D.h"
#include "SceneRowsFixture.h"

using namespace Oskeldar::Quorvane;
using scenerowstest::CellOf;
using scenerowstest::Owns;

namespace {

// 2D rows are made at two levels: the Spawn2D calls write one row from plain values, while
// Spawn2DEntities, SpawnRigParts and SpawnTilemapCells choose tables and rows from a description.
// Each case then reads the cells back by owning entity. The manifest has to be applied first,
// since the tables come from it. The rig and entity registries are shared state, so the cases that
// use them clear them before and after.
class Rows2D : public scenerowstest::SceneRows {
protected:
    void SetUp() override {
        SceneRows::SetUp();
        ASSERT_FALSE(scenerowstest::ApplyEngineManifest().archetypes.empty());
    }
};

TEST_F(Rows2D, AnglesScalesAndTintsPack) {
    const struct {
        // A full turn is 65536 steps and wraps: 90 degrees is 16384, -90 is 49152, and 720.5
        // leaves half a degree, or 91 steps. Scale is stored times 256 and clamped on both sides,
        // so 200 would be 51200 and becomes 32767, while -200 stops at -32767.
        float angle, scale;
        uint16_t wantAngle;
        int16_t wantScale;
    } cases[] = {{0, 1, 0, 256},        {360, 200, 0, 32767},   {90, -200, 16384, -32767},
                 {-90, 0.5f, 49152, 128}, {720.5f, -1, 91, -256}};
    uint64_t e = 100;
    for (const auto& c : cases) {
        // Each tint channel is clamped to the range 0 to 1 and scaled to a byte: 0.5 gives 0x80
        // and the alpha of 2 gives 0xFF.
        const float p[2] = {1, 2}, s[2] = {c.scale, 1}, tint[4] = {1, 0, 0.5f, 2};
        ASSERT_GE(Spawn2D::SpawnSprite2D(++e, p, c.angle, s, -3, 7, tint, 3), 0);
        EXPECT_EQ(CellOf<uint16_t>("Sprite2D", "rot", e), c.wantAngle) << c.angle;
        EXPECT_EQ(CellOf<int16_t>("Sprite2D", "scale_x", e), c.wantScale) << c.scale;
        EXPECT_EQ(CellOf<int16_t>("Sprite2D", "scale_y", e), 256);
        EXPECT_EQ(CellOf<int16_t>("Sprite2D", "z", e), -3);
        EXPECT_EQ(CellOf<uint32_t>("Sprite2D", "tint", e), 0xFF8000FFu);  // red low, alpha clamped high
        EXPECT_EQ(CellOf<float>("Sprite2D", "pos_1", e), 2.0f);
    }
    const float zero[2] = {0, 0}, one[2] = {1, 1}, white[4] = {1, 1, 1, 1};
    // Entity 0 cannot own a row, and both calls refuse it with -1.
    EXPECT_EQ(Spawn2D::SpawnSprite2D(0, zero, 0, one, 0, 0, white, 3), -1);
    EXPECT_EQ(Spawn2D::SpawnOrthoCamera(0, zero, zero, 1, 1, 1, white, 0, 3), -1);
}

TEST_F(Rows2D, EachDescriptionLandsInItsTable) {
    struct Case {
        uint64_t entity;
        bool sprite, velocity, rig, camera, position;
        uint16_t frameTime;
        // The number of rows made, not a success flag. A description with both a sprite and a
        // camera gives 2.
        int want;
        const char* table;  // null: none of the sprite, rig and mover tables
    };
    const Case cases[] = {
        {1, true, true, false, false, true, 40, 1, "Sprite2DAnimated"},
        {2, true, true, false, false, true, 0, 1, "Sprite2DDynamic"},
        {3, true, false, false, false, true, 0, 1, "Sprite2D"},
        {4, true, false, true, false, true, 0, 1, "Sprite2D"},  // a rig with a sprite: the sprite only
        {5, false, false, true, false, true, 0, 1, "Rig2D"},
        {6, false, true, false, false, true, 0, 1, "PointMover2D"},
        {7, false, true, false, true, true, 0, 1, nullptr},  // the camera only
        {8, true, false, false, true, true, 0, 2, "Sprite2D"},
        {0, true, false, false, true, true, 0, 0, nullptr},
    };
    const char* tables[] = {"Sprite2D", "Sprite2DDynamic", "Sprite2DAnimated", "Rig2D", "PointMover2D"};
    for (const Case& c : cases) {
        Scene2DDesc d;
        d.hasSprite = c.sprite;
        d.spriteId = 11;
        // A frame time above 0 puts the sprite in the animated table even when it also has a
        // velocity. With 0, the velocity decides between the dynamic and the plain table.
        d.frameTimeMs = c.frameTime;
        d.hasVelocity = c.velocity;
        d.velocity[0] = 4;
        d.hasRig = c.rig;
        d.rigId = 2;
        d.hasCamera = c.camera;
        d.hasPosition = c.position;
        d.position[0] = 9;
        EXPECT_EQ(Scene::Spawn2DEntities(c.entity, d), c.want) << c.entity;
        // For entity 0 the returned count of 0 is the whole check.
        if (c.entity == 0) continue;
        // All five tables are asked, so a row that also landed in a second one fails here.
        for (const char* t : tables) EXPECT_EQ(Owns(c.entity, t), c.table && std::strcmp(t, c.table) == 0) << c.entity << t;
        EXPECT_EQ(Owns(c.entity, "Camera2D"), c.camera) << c.entity;
    }
    EXPECT_EQ(CellOf<uint16_t>("Sprite2DAnimated", "frame_ms", 1), 40);
    EXPECT_EQ(CellOf<float>("Sprite2DAnimated", "vel_0", 1), 4.0f);
    EXPECT_EQ(CellOf<uint32_t>("Rig2D", "rig_id", 5), 2u);
    EXPECT_EQ(CellOf<float>("Camera2D", "pos_0", 7), 9.0f);
    // The description above leaves the height alone, so 10 is the default.
    EXPECT_EQ(CellOf<float>("Camera2D", "ortho_height", 7), 10.0f);

    const float p[2] = {3, 4}, s[2] = {1, 1}, tint[4] = {1, 1, 1, 1};
    ASSERT_GE(Spawn2D::SpawnSprite2DRigPart(20, p, 0, s, 5, 12, tint, 3, 3), 0);
    EXPECT_EQ(CellOf<uint16_t>("Sprite2DRigPart", "slot_idx", 20), 3);
    EXPECT_EQ(CellOf<uint32_t>("Sprite2DRigPart", "tint", 20), 0xFFFFFFFFu);
}

// Every row of the table owned by the entity, as (column value) in row order.
template <typename T>
std::vector<T> ColumnOfOwner(const char* table, const char* column, uint64_t entity) {
    // Starts at 0 so that a failed count leaves the loop below with nothing to read.
    uint64_t rows = 0;
    EXPECT_GE(dodb_table_rows(table, std::strlen(table), &rows), 0) << table;
    void* ids = nullptr;
    void* data = nullptr;
    dodb_rows_epoch epoch{};
    EXPECT_GE(dodb_column_get(table, std::strlen(table), "entity_id", 9, &ids, &epoch), 0);
    // Both pointers cover the same rows, so one index pairs an owner with its value. The data is
    // cast without a check, so T has to match the stored type of the column.
    EXPECT_GE(dodb_column_get(table, std::strlen(table), column, std::strlen(column), &data, &epoch), 0) << column;
    std::vector<T> out;
    // The expectations above do not stop the function, so null columns are guarded here and give
    // an empty result.
    for (uint64_t r = 0; ids && data && r < rows; ++r)
        if (static_cast<const uint64_t*>(ids)[r] == entity) out.push_back(static_cast<const T*>(data)[r]);
    return out;
}

TEST_F(Rows2D, RigPartsOneRowPerSlotWithTheOwnersPlacement) {
    Rig2DRegistry::Clear();
    EXPECT_EQ(Rig2DRegistry::Get(0), nullptr);
    EXPECT_EQ(Rig2DRegistry::Get(1), nullptr);
    Rig2D three;
    three.bones.resize(2);
    // The second bone hangs from the first, which keeps the parent before the child as the
    // registry demands.
    three.bones[1].parent = 0;
    const int16_t orders[] = {2, -1, 5};
    for (int i = 0; i < 3; ++i) {
        three.slots.emplace_back();
        three.slots.back().bone = uint16_t(i % 2);
        // The slot's order becomes the z of its part, so values out of sequence show whether it is
        // passed on unchanged.
        three.slots.back().order = orders[i];
    }
    const uint32_t rig = Rig2DRegistry::Register(three, {21, 22, 23});
    ASSERT_EQ(rig, 1u);
    Scene2DDesc d;
    d.hasRig = true;
    d.rigId = rig;
    d.position[0] = 7;
    // The position flag is left unset here, yet the parts must still appear at this place.
    d.position[1] = -3;
    d.angleDegrees = 90;  // parts are drawn unrotated
    d.tags = 0x13;
    // Returns the number of parts. All three rows belong to entity 50, so they are read with
    // ColumnOfOwner, which collects every row of an owner.
    EXPECT_EQ(Scene::SpawnRigParts(50, d), 3);
    EXPECT_EQ(ColumnOfOwner<uint16_t>("Sprite2DRigPart", "slot_idx", 50), (std::vector<uint16_t>{0, 1, 2}));
    EXPECT_EQ(ColumnOfOwner<uint32_t>("Sprite2DRigPart", "sprite_id", 50), (std::vector<uint32_t>{21, 22, 23}));
    // The rows stay in slot order and are not sorted by z.
    EXPECT_EQ(ColumnOfOwner<int16_t>("Sprite2DRigPart", "z", 50), (std::vector<int16_t>{2, -1, 5}));
    EXPECT_EQ(ColumnOfOwner<uint16_t>("Sprite2DRigPart", "rot", 50), (std::vector<uint16_t>{0, 0, 0}));
    EXPECT_EQ(ColumnOfOwner<float>("Sprite2DRigPart", "pos_1", 50), (std::vector<float>{-3, -3, -3}));
    EXPECT_EQ(ColumnOfOwner<uint64_t>("Sprite2DRigPart", "tags", 50), (std::vector<uint64_t>{0x13, 0x13, 0x13}));
    EXPECT_EQ(ColumnOfOwner<uint32_t>("Sprite2DRigPart", "tint", 50), (std::vector<uint32_t>(3, 0xFFFFFFFFu)));

    // Only rig 1 is registered. An unknown rig gives no parts and a count of 0, the same answer as
    // entity 0 below.
    d.rigId = 2;  // out of range
    EXPECT_EQ(Scene::SpawnRigParts(51, d), 0);
    d.rigId = rig;
    EXPECT_EQ(Scene::SpawnRigParts(0, d), 0);
    Rig2DRegistry::Clear();
    EXPECT_EQ(Rig2DRegistry::Get(rig), nullptr);
}

TEST_F(Rows2D, TilemapCellsBecomeNamedSpriteEntities) {
    // Cells are found again by name, so a leftover entity called Ground_cell1 would spoil the
    // check that the skipped cell made none.
    EntityRegistry::Instance().Clear();
    std::vector<TilemapCell> cells(3);
    cells[0].position[0] = 1;
    cells[0].rotation = 16384;  // a quarter turn
    cells[0].spriteId = 4;
    cells[1].spriteId = 0;      // its tile set has no slot: skipped, the index still counts
    cells[2].spriteId = 5;
    cells[2].frameTimeMs = 80;
    cells[2].extent[0] = 2;
    cells[2].zOrder = 3;
    // Only cells with a sprite are counted, so three cells give 2. The names use the cell's index
    // in the list, which is why the last one is Ground_cell2 and not Ground_cell1.
    EXPECT_EQ(Scene::SpawnTilemapCells("Ground", cells, 0x7), 2u);
    const uint64_t first = EntityRegistry::Instance().FindByName("Ground_cell0");
    const uint64_t third = EntityRegistry::Instance().FindByName("Ground_cell2");
    ASSERT_NE(first, 0u);
    ASSERT_NE(third, 0u);
    EXPECT_EQ(EntityRegistry::Instance().FindByName("Ground_cell1"), 0u);
    EXPECT_TRUE(Owns(first, "Sprite2D"));
    EXPECT_EQ(CellOf<uint16_t>("Sprite2D", "rot", first), 16384);
    EXPECT_EQ(CellOf<float>("Sprite2D", "pos_0", first), 1.0f);
    EXPECT_EQ(CellOf<uint64_t>("Sprite2D", "tags", first), 7u);
    // The frame time of 80 alone selects the animated table, and the velocity stays 0.
    EXPECT_TRUE(Owns(third, "Sprite2DAnimated"));
    EXPECT_EQ(CellOf<uint16_t>("Sprite2DAnimated", "frame_ms", third), 80);
    // An extent of 2 is stored as the scale 2 * 256 = 512.
    EXPECT_EQ(CellOf<int16_t>("Sprite2DAnimated", "scale_x", third), 512);
    EXPECT_EQ(CellOf<int16_t>("Sprite2DAnimated", "z", third), 3);
    EXPECT_EQ(CellOf<float>("Sprite2DAnimated", "vel_0", third), 0.0f);
    EntityRegistry::Instance().Clear();
}

}  // namespace
