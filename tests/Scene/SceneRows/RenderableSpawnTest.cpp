// Renderable rows in the engine's own manifest tables: the packed record (halves rounded
// up, LOD range, sphere), static and dynamic rows read back column by column, the world
// matrix read back from the instance slot's GPU buffer, and sort keys kept in batch order.
#include <cmath>
#include <limits>

#include "Rendering/RenderableRows/RenderablePacking.h"
#include "Rendering/RenderableRows/RenderableRows.h"
#include "Rendering/RenderableRows/SpawnRows.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "SceneRowsGpuFixture.h"
#include "graphics/RefusingDevice.h"
#include "Host/TrsMatrix.h"
#include "graphics/Mesh/HalfFloat.h"
#include "graphics/Mesh/Mesh.h"

using namespace Oskeldar::Quorvane;
using GMath::f32m4x4;
using GMath::f32x3;
using GMath::Quaternion;
using scenerowstest::Cell;
using scenerowstest::Owns;
using scenerowstest::F;
namespace Batches = Oskeldar::Quorvane::Rendering::BatchRegistry;

namespace {

// The cases fill renderable rows through three levels: PackRenderableRow alone for the record,
// SpawnRenderableEntity and BuildRenderableRow for whole rows, and SpawnColumns for a raw column
// set. The results are then read back by entity id from the tables and by slot from the instance
// table. The batch registry, mesh registry and instance table are shared state that outlives a
// test, so the fixture clears the two registries around every case. Literal sort keys such as 0, 1
// and 2 hold only because the batch registry starts empty.
bool HasColumn(const char* table, const char* column) {
    std::vector<Ecs::DoDB::TableColumnInfo> columns;
    // A table that cannot be listed answers false, just like a missing column. A false result
    // therefore means something only after the table is known to exist, for instance from an Owns
    // check.
    if (!Ecs::DoDB::ListTableColumns(table, columns)) return false;
    for (const auto& c : columns)
        if (c.name == column) return true;
    return false;
}

class RenderableSpawn : public scenerowstest::GpuSceneRows {
public:
    static void SetUpTestSuite() { StartDevice([] { scenerowstest::Git::ReleaseAll(); }); }
    static void TearDownTestSuite() { StopDevice(); }
    void SetUp() override {
        GpuSceneRows::SetUp();
        // A fatal failure here keeps the test body from running, so no case goes looking for cells
        // in tables that were never made.
        ASSERT_FALSE(scenerowstest::ApplyEngineManifest().archetypes.empty());
        Batches::Clear();
        // The box from -1 to 1 keeps the expected numbers simple: its half extent is 1 and its
        // sphere radius is sqrt(3), so a scale of 2 must store a half extent of 2.
        mesh_.bounds.min[0] = mesh_.bounds.min[1] = mesh_.bounds.min[2] = -1;
        mesh_.bounds.max[0] = mesh_.bounds.max[1] = mesh_.bounds.max[2] = 1;
        meshId_ = Rendering::MeshRegistry::IdOf(&mesh_);
    }
    void TearDown() override {
        Batches::Clear();
        // The registry was given the address of mesh_, which dies with this fixture object, so it
        // is reset while the mesh is still alive.
        Rendering::MeshRegistry::Reset();
        GpuSceneRows::TearDown();
    }
    Graphics::Mesh mesh_;
    uint32_t meshId_ = 0;
};

TEST_F(RenderableSpawn, PackedRecordRoundsUpAndLimitsTheLodRange) {
    struct Case {
        float lodMin, lodMax;
        // The wanted ends are half-float bit patterns. 0x7C00 is infinity: a maximum of 65504 or
        // more is stored as no limit, while a minimum below zero becomes 0. 1000 is exactly
        // representable and stays 0x63D0.
        uint16_t wantMin, wantMax;
    };
    // 0.1 is no half: it stores the next half above (0x2E67), never the nearer one below.
    const Case cases[] = {{0, 100000, 0, 0x7C00}, {-5, 65504, 0, 0x7C00}, {0.1f, 1000, 0x2E67, 0x63D0},
                          {2, 65503, 0x4000, 0x7BFF}};  // 65503 rounds up to 65504, still finite
    // On z the box runs from -3 to 3.2, which gives a half extent of 3.1 and a centre of 0.1.
    // Neither is exact in binary, so this axis shows the rounding.
    const float scale[3] = {1, 1, 1}, lo[3] = {-1, -2, -3}, hi[3] = {1, 2, 3.2f};
    const f32m4x4 world;
    for (const Case& c : cases) {
        RenderableRowRecord r;
        ASSERT_TRUE(PackRenderableRow(r, 5, scale, lo, hi, world.m, 999, 7, 0, 1, c.lodMin, c.lodMax, 0));
        EXPECT_EQ(r.lodMin, c.wantMin) << c.lodMin;
        EXPECT_EQ(r.lodMax, c.wantMax) << c.lodMax;
        EXPECT_EQ(r.halfExtents[0], 0x3C00);
        EXPECT_EQ(r.halfExtents[2], 0x4234);  // 3.1 rounds up to 3.1015625, not down to 3.099609375
        // The stored extent may never be smaller than the real one, or the box would cut off part
        // of what it encloses.
        EXPECT_GE(Graphics::HalfToFloat(r.halfExtents[2]), 3.1f);
        // Mesh 999 is not registered: the box's own sphere.
        EXPECT_EQ(r.sphereCentre[2], lo[2] + (hi[2] - lo[2]) * 0.5f);
        // The radius is half the box diagonal, sqrt(1 + 4 + 9.61) or about 3.822, widened by the
        // factor 1.0001 and then rounded up.
        EXPECT_GE(Graphics::HalfToFloat(r.sphereRadius), std::sqrt(1.0f + 4.0f + 3.1f * 3.1f) * 1.0001f);
        EXPECT_NE(r.gpuSlot, Rendering::kNoGpuSlot);
    }
    // A registered mesh: its sphere carried by the matrix, the radius by the largest scale
    // magnitude (a negative axis counts by its size).
    f32m4x4 m;
    // With -3 as the largest magnitude, the radius has to be sqrt(3) * 3, about 5.196. Taking the
    // signed maximum would give a scale of 1 and a sphere far too small.
    const float s[3] = {-3, 1, 1};
    ComposeTrsMatrix(m, {10, 0, 0}, {}, {s[0], s[1], s[2]});
    RenderableRowRecord r;
    ASSERT_TRUE(PackRenderableRow(r, 6, s, lo, hi, m.m, meshId_, 7, 0, 0, 0, 1e30f, 0));
    // The box passed in is centred on x = 0, so a centre of 10 can only come from the mesh's own
    // sphere moved by the matrix.
    EXPECT_EQ(r.sphereCentre[0], 10.0f);
    EXPECT_EQ(r.sphereRadius, Graphics::FloatToHalfUp(std::sqrt(3.0f) * 3 * 1.0001f));
    // This call passes 0 where the loop above passes 1 just before the LOD range, and the slot
    // comes back marked dynamic.
    EXPECT_NE(r.gpuSlot & Rendering::kDynamicSlotBit, 0u);
    float back[16];
    ASSERT_TRUE(scenerowstest::Git::ReadSlot(r.gpuSlot, back));
    // Element 12 of the 16 floats is the x translation, 10 here.
    EXPECT_EQ(back[12], 10.0f);
    EXPECT_EQ(scenerowstest::Git::EntityOfSlot(r.gpuSlot), 6u);
}

TEST_F(RenderableSpawn, StaticAndDynamicRowsCarryTheirColumns) {
    // Entity 0 cannot own a row. It is refused with a code of its own, different from the -1 of a
    // full batch registry further down.
    EXPECT_EQ(SpawnRenderableEntity(0, {}, {}, {1, 1, 1}, meshId_, 3, 0, true, {}, 0, 1e30f, {}), -1461);
    ASSERT_GE(SpawnRenderableEntity(11, {1, 2, 3}, {}, {2, 2, 2}, meshId_, 3, 0, true, {}, 5, 500, {}), 0);
    ASSERT_TRUE(Owns(11, "Renderable"));
    // A static row has no transform columns. Its placement is found only in the instance slot,
    // which is why the matrix is checked there below.
    EXPECT_FALSE(HasColumn("Renderable", "pos_0"));
    // A static row carries bit 0x400 and not 0x800; the dynamic row below has them the other way
    // round.
    EXPECT_EQ(*Cell<uint64_t>("Renderable", "tags", 11), 3u | 0x400u);
    EXPECT_EQ(F("Renderable", "bsx", 11), 1.0f);
    EXPECT_EQ(F("Renderable", "bsz", 11), 3.0f);
    EXPECT_EQ(*Cell<uint16_t>("Renderable", "bex", 11), 0x4000);  // box half extent 2
    // 0x4500 is 5.0 as a half, the lower LOD limit given to the spawn.
    EXPECT_EQ(*Cell<uint16_t>("Renderable", "lod_min", 11), 0x4500);
    // Interning a known pair again returns its present key, so the expected value follows the
    // registry even if keys have moved since the spawn.
    EXPECT_EQ(*Cell<uint16_t>("Renderable", "sort_key", 11), Batches::Intern(3, meshId_));
    const uint32_t slot = *Cell<uint32_t>("Renderable", "gpu_slot", 11);
    ASSERT_EQ(slot & Rendering::kDynamicSlotBit, 0u);
    f32m4x4 want;
    ComposeTrsMatrix(want, {1, 2, 3}, {}, {2, 2, 2});
    // The slot holds three rows of four floats, without the constant last matrix row. The
    // translation ends each row, so elements 3, 7 and 11 are 1, 2 and 3.
    const std::vector<float> record = scenerowstest::GpuRecord(slot);
    ASSERT_EQ(record.size(), 12u);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col) EXPECT_EQ(record[4 * row + col], want.at(col, row)) << row << col;

    // Not static: the dynamic row with the transform and the mover-dirty bit.
    ASSERT_GE(SpawnRenderableEntity(12, {4, 5, 6}, {0, 0, 0, 1}, {1, 2, 3}, meshId_, 3, 2, false, {0, 1, 0}, 0, 1e30f,
                                    {7, 0, 0}),
              0);
    ASSERT_TRUE(Owns(12, "RenderableDynamic"));
    EXPECT_EQ(F("RenderableDynamic", "pos_1", 12), 5.0f);
    EXPECT_EQ(F("RenderableDynamic", "rot_3", 12), 1.0f);
    EXPECT_EQ(F("RenderableDynamic", "vel_0", 12), 7.0f);
    // Scale and angular velocity are stored as halves: 0x4200 is the z scale 3 and 0x3C00 the y
    // rate 1.
    EXPECT_EQ(*Cell<uint16_t>("RenderableDynamic", "sclh_2", 12), 0x4200);
    EXPECT_EQ(*Cell<uint16_t>("RenderableDynamic", "avh_1", 12), 0x3C00);
    EXPECT_EQ(*Cell<uint8_t>("RenderableDynamic", "face_idx", 12), 255);
    EXPECT_EQ(*Cell<uint64_t>("RenderableDynamic", "tags", 12), 3u | 0x800u);
    // The 2 passed after material 3 becomes part of the batch's material key, so this row does not
    // share a batch with the plain material 3 of entity 11.
    EXPECT_EQ(*Cell<uint16_t>("RenderableDynamic", "sort_key", 12),
              Batches::Intern(Rendering::MaterialKey(2, 3), meshId_));
    EXPECT_NE(*Cell<uint32_t>("RenderableDynamic", "gpu_slot", 12) & Rendering::kDynamicSlotBit, 0u);
}

TEST_F(RenderableSpawn, ForcedAndAnimatedRowsTakeTheirBits) {
    struct Case {
        uint64_t entity;
        bool forceDynamic, animated;
        uint64_t wantTags;
    };
    const Case cases[] = {{21, true, false, 0x403 | 0x800}, {22, false, true, 0x3}, {23, true, true, 0x403 | 0x800}};
    for (const Case& c : cases) {
        // BuildRenderableRow has no tag argument and takes the word set here, so this must come
        // before the build. A forced row keeps 0x403 and gains 0x800; the row that is only
        // animated starts from 3 and gains nothing.
        Scene::SetSpawnTagWord(c.animated && !c.forceDynamic ? 3 : 0x403);
        f32m4x4 world;
        f32x3 lo, hi;
        ComputeRenderableBounds({}, {}, {1, 1, 1}, meshId_, world, lo, hi);
        ASSERT_GE(BuildRenderableRow(c.entity, {}, {}, {1, 1, 1}, {}, lo, hi, meshId_, 1, 255, world, 1, c.forceDynamic,
                                     0, 1e30f, 9, {}, c.animated),
                  0)
            << c.entity;
        // Entity 22 has neither 0x400 nor 0x800 in its tags and still lands in the dynamic table,
        // so being animated is enough for that.
        ASSERT_TRUE(Owns(c.entity, "RenderableDynamic")) << c.entity;
        EXPECT_EQ(*Cell<uint64_t>("RenderableDynamic", "tags", c.entity), c.wantTags) << c.entity;
        EXPECT_EQ(*Cell<uint32_t>("RenderableDynamic", "script_id", c.entity), 9u);
    }
}

TEST_F(RenderableSpawn, NoMeshGivesTheEmptyBoxAndStillARow) {
    const uint64_t e = SpawnRenderableWithNewId({1, 1, 1}, {}, {1, 1, 1}, 0, 4);
    // The new id doubles as the result, with 0 meaning that no row was made.
    ASSERT_NE(e, 0u);
    ASSERT_TRUE(Owns(e, "RenderableDynamic"));
    f32m4x4 world;
    f32x3 lo, hi;
    ComputeRenderableBounds({1, 1, 1}, {}, {1, 1, 1}, 0, world, lo, hi);
    // The empty box is inverted, with its low end at +infinity and its high end at -infinity.
    // Growing it by a point then gives exactly that point.
    EXPECT_EQ(lo.x, std::numeric_limits<float>::infinity());
    EXPECT_EQ(hi.x, -std::numeric_limits<float>::infinity());
    // This spawn takes no LOD arguments, and the row gets an unlimited range.
    EXPECT_EQ(*Cell<uint16_t>("RenderableDynamic", "lod_max", e), 0x7C00);
}

TEST_F(RenderableSpawn, InsertedBatchShiftsStoredKeys) {
    ASSERT_GE(SpawnRenderableEntity(31, {}, {}, {1, 1, 1}, meshId_, 50, 0, true, {}, 0, 1e30f, {}), 0);
    ASSERT_GE(SpawnRenderableEntity(32, {}, {}, {1, 1, 1}, meshId_, 60, 0, false, {}, 0, 1e30f, {}), 0);
    // Keys are positions in the sorted list of batches, so material 50 starts at 0 and material 60
    // follows at 1.
    EXPECT_EQ(*Cell<uint16_t>("Renderable", "sort_key", 31), 0);
    EXPECT_EQ(*Cell<uint16_t>("RenderableDynamic", "sort_key", 32), 1);
    // Material 10 sorts before both: their stored keys move up, the new row takes 0.
    ASSERT_GE(SpawnRenderableEntity(33, {}, {}, {1, 1, 1}, meshId_, 10, 0, true, {}, 0, 1e30f, {}), 0);
    EXPECT_EQ(*Cell<uint16_t>("Renderable", "sort_key", 33), 0);
    EXPECT_EQ(*Cell<uint16_t>("Renderable", "sort_key", 31), 1);
    // The shift has to reach both tables. A key left behind in the dynamic one would now name the
    // batch of material 50.
    EXPECT_EQ(*Cell<uint16_t>("RenderableDynamic", "sort_key", 32), 2);
    for (uint64_t e : {31, 32, 33}) {
        const char* t = Owns(e, "Renderable") ? "Renderable" : "RenderableDynamic";
        uint32_t material = 0, mesh = 0;
        // Decoding goes from the stored key back to the material, which shows that each moved key
        // still names the batch its row was spawned with.
        ASSERT_TRUE(Batches::Decode(*Cell<uint16_t>(t, "sort_key", e), material, mesh));
        EXPECT_EQ(material, e == 31 ? 50u : e == 32 ? 60u : 10u);
    }
}

TEST_F(RenderableSpawn, FullBatchRegistryRefusesTheRowAndKeepsNoSlot) {
    // Ascending pairs append, so filling the registry stays cheap.
    for (uint32_t k = 0; k < Batches::kMaxPairs; ++k) ASSERT_NE(Batches::Intern(k, 1), Batches::kNoBatch) << k;
    const uint32_t slots = scenerowstest::Git::StaticCount();
    // The material is new to the full registry, so the spawn needs a batch it cannot get. The
    // caller sees -1, while the code -9 appears only in the log line.
    EXPECT_EQ(SpawnRenderableEntity(41, {}, {}, {1, 1, 1}, meshId_, 0x7FFFFF, 0, true, {}, 0, 1e30f, {}), -1);
    EXPECT_FALSE(Owns(41, "Renderable"));
    // An unchanged count means the refused row left no instance slot behind without an owner.
    EXPECT_EQ(scenerowstest::Git::StaticCount(), slots);
    EXPECT_EQ(QvTest::LogCount("[WARN] [SpawnShape] REFUSED code -9 -- the draw-batch registry holds no more batches, "
                               "so entity 41 gets no renderable row."),
              1);
}

TEST_F(RenderableSpawn, RefusedShapeIsReportedWithItsCounts) {
    const float v = 1;
    const SpawnColumn columns[] = {{"no_such_column", Ecs::RowValueType::F32, &v, 1},
                                   {"pos", Ecs::RowValueType::F32, &v, 1}};
    const int64_t rc = SpawnColumns(50, columns, 2, 3);
    // Only the sign of the code is fixed here; the log line must then quote the very same number.
    ASSERT_LT(rc, 0);
    // entity_id, the two columns and tags; no archetype carries that set.
    EXPECT_EQ(QvTest::LogCount("[WARN] [SpawnShape] REFUSED code " + std::to_string(rc) +
                               " -- 4 columns, 0 archetype(s) match."),
              1);
    // Naming a column twice is refused with -9, even though the column itself is a known one.
    const SpawnColumn duplicate[] = {{"pos", Ecs::RowValueType::F32, &v, 1}, {"pos", Ecs::RowValueType::F32, &v, 1}};
    EXPECT_EQ(SpawnColumns(51, duplicate, 2, 3), -9);
    EXPECT_FALSE(Owns(50, "PointMover"));
}

TEST_F(RenderableSpawn, PackedSlotStaysUnsetWhenTheTableCannotGrow) {
    // A device that makes no buffer: the first slot of a fresh table cannot be placed.
    scenerowstest::Git::ReleaseAll();
    // The wrapper lives on this stack frame, so the instance table may point to it only until the
    // override is removed below.
    QvGpuTest::RefusingDevice refusing(Graphics::RenderDevice());
    scenerowstest::Git::Detail::SetDeviceForTesting(&refusing);
    const float scale[3] = {1, 1, 1}, lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
    const f32m4x4 world;
    RenderableRowRecord r;
    const bool packed = PackRenderableRow(r, 60, scale, lo, hi, world.m, meshId_, 3, 0, 1, 0, 1e30f, 0);
    // The override comes off before the first assertion that can leave the function, so a failure
    // cannot leave the table holding a dead device.
    scenerowstest::Git::Detail::SetDeviceForTesting(nullptr);
    ASSERT_TRUE(packed);
    // At least one refusal shows that a buffer was really asked for; otherwise the unset slot
    // would prove nothing about a failed growth.
    EXPECT_GT(refusing.refused, 0);
    // Packing still succeeds without a slot. The record carries the kNoGpuSlot mark and a valid
    // sort key, so a caller must check the slot and not only the result.
    EXPECT_EQ(r.gpuSlot, Rendering::kNoGpuSlot);
    EXPECT_EQ(r.sortKey, Batches::Intern(3, meshId_));
}

}  // namespace
