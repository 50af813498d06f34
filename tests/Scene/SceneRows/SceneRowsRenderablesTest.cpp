// Sort keys kept valid across batch insertions, renderable boxes against their carried
// corners, companions, and destruction with its instance slots and bone palettes, over
// the store in process and the instance tables on lavapipe; LOD chains wired into the
// batch registry and the renderer's LOD table.
#include <cmath>
#include <limits>
#include <random>

#include "Ecs/CompanionEntities.h"
#include "Ecs/EntityIds.h"
#include "Scene/SceneRows/EntityDestruction.h"
#include "Scene/SceneRows/LodChains.h"
#include "Rendering/RenderableRows/RenderableRows.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/BonePaletteTable.h"
#include "Rendering/LodChainTable.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "SceneRowsGpuFixture.h"
#include "Host/TrsMatrix.h"
#include "graphics/Mesh/Mesh.h"

using namespace Oskeldar::Quorvane;
using GMath::f32m4x4;
using GMath::f32x3;
using GMath::Quaternion;
using scenerowstest::AddRow;
using scenerowstest::Cell;
using scenerowstest::Owns;
namespace Palette = Oskeldar::Quorvane::Rendering::BonePaletteTable;
namespace Batches = Oskeldar::Quorvane::Rendering::BatchRegistry;
namespace Lod = Oskeldar::Quorvane::Rendering::LodChainTable;

namespace {

// Voxel carries density_blob (terrain data rows that DestroyEntity keeps).
const char* const kSceneRowsRenderablesManifest =
    "archetypes:\n"
    "  Node:\n    columns:\n      entity_id: UINT64\n      gpu_slot: UINT32\n      sort_key: UINT16\n      tags: UINT64\n"
    "  Keyed:\n    columns:\n      entity_id: UINT64\n      sort_key: UINT16\n"
    "  Plain:\n    columns:\n      entity_id: UINT64\n      hp: INT32\n"
    "  Voxel:\n    columns:\n      entity_id: UINT64\n      density_blob: UINT64\n"
    "  AnimationPlayer:\n    columns:\n      entity_id: UINT64\n      skeleton_id: UINT32\n      anim_clip_id: UINT32\n"
    "      anim_time: FLOAT32\n      anim_speed: FLOAT32\n      anim_flags: UINT32\n      palette_base: UINT32\n"
    "      tags: UINT64\n";

// The palettes, companion maps, batches and LOD table these tests use are process-wide, not
// members of the fixture. SetUp empties them so that a test can expect fixed numbers, such as
// batch 0 for the first interned key, and TearDown empties them again so that nothing reaches the
// next suite.
class SceneRowsRenderables : public scenerowstest::GpuSceneRows {
public:
    static void SetUpTestSuite() {
        // The callback names the process-wide tables that hold GPU buffers for this suite. A test
        // that brings in another table with its own buffer needs its release added here.
        StartDevice([] {
            scenerowstest::Git::ReleaseAll();
            Palette::ReleaseBuffer();
        });
    }
    static void TearDownTestSuite() { StopDevice(); }
    void SetUp() override {
        GpuSceneRows::SetUp();
        // Has to come after the base SetUp, which drops all tables and installs the statement
        // runner. A table that could not be created counts as failed and stops the test here,
        // before a row is added to it.
        ASSERT_EQ(DeferredTables::ApplyManifest(scenerowstest::ManifestFromText(kSceneRowsRenderablesManifest), {}).failed, 0u);
        Palette::Reset();
        Ecs::CompanionEntity::Clear();
        Ecs::CompanionEntity::ClearSlots();
        Batches::Clear();
        Lod::Reset();
        LodChains::Detail::ResetForTesting();
    }
    void TearDown() override {
        // Done first because a test may install a callback that refuses ids and then stop at a
        // failed ASSERT before clearing it. Left in place, it would make companion creation return
        // 0 in later tests.
        ClearEntityIdGrantCallback();
        Ecs::CompanionEntity::Clear();
        Ecs::CompanionEntity::ClearSlots();
        Batches::Clear();
        Lod::Reset();
        LodChains::Detail::ResetForTesting();
        // Tests register meshes that are locals of their body and are already destroyed here, so
        // no id may outlive them into the next test.
        Rendering::MeshRegistry::Reset();
        GpuSceneRows::TearDown();
    }
    // An animation player row for the entity holding a palette of four matrices.
    int32_t GivePalette(uint64_t entity) {
        // The row must exist before its palette_base is written, since Cell returns null for an
        // entity without a row. That cell is the link from the entity to its matrices: destroying
        // the row is expected to release the range starting there.
        AddRow("AnimationPlayer", entity);
        const int32_t start = Palette::Allocate(4);
        EXPECT_GE(start, 0);
        *Cell<uint32_t>("AnimationPlayer", "palette_base", entity) = uint32_t(start);
        return start;
    }
};

// Keys 0 to 5 with a shift from 3: keys 0, 1 and 2 stay, while 3, 4 and 5 become 4, 5 and 6.
// Entity 4 holds key 3, so the threshold itself is shown to move, and the same result is required
// in two tables of different shape.
TEST_F(SceneRowsRenderables, ShiftMovesKeysAtOrAboveInEveryTable) {
    for (uint64_t e = 1; e <= 6; ++e) {
        AddRow("Node", e);
        AddRow("Keyed", e);
        AddRow("Plain", e);
        for (const char* t : {"Node", "Keyed"}) *Cell<uint16_t>(t, "sort_key", e) = uint16_t(e - 1);
    }
    Ecs::DoDB::ShiftSortKeysFrom(3);
    const uint16_t want[6] = {0, 1, 2, 4, 5, 6};
    for (uint64_t e = 1; e <= 6; ++e)
        for (const char* t : {"Node", "Keyed"}) EXPECT_EQ(*Cell<uint16_t>(t, "sort_key", e), want[e - 1]) << t << e;
    // Plain has no sort_key column, so the shift must pass it over and leave its other cells as
    // they were.
    EXPECT_EQ(*Cell<int32_t>("Plain", "hp", 1), 0);
}

TEST_F(SceneRowsRenderables, BoxesFollowTheirCorners) {
    // Against the eight corners carried one by one (row vectors, translation in row 3).
    std::mt19937 rng(7);
    // The generator has a fixed seed, so the round number printed by a failed assertion can be
    // reached again on the next run.
    std::uniform_real_distribution<float> d(-3, 3);
    for (int round = 0; round < 200; ++round) {
        Quaternion q{d(rng), d(rng), d(rng), d(rng)};
        const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        q = {q.x / n, q.y / n, q.z / n, q.w / n};
        f32m4x4 m;
        // The offsets keep the scales positive: x lies in 0.25 to 1.75, y in 0.125 to 0.875 and z
        // in 1.25 to 2.75. The quaternion must be normalised first, as four random components
        // would not give a pure rotation.
        ComposeTrsMatrix(m, {d(rng), d(rng), d(rng)}, q, {1 + d(rng) / 4, 0.5f + d(rng) / 8, 2 + d(rng) / 4});
        // Subtracting and adding 3 puts lo in -6 to 0 and hi in 0 to 6, so lo never exceeds hi on
        // an axis and the box is never inverted.
        const f32x3 lo{d(rng) - 3, d(rng) - 3, d(rng) - 3}, hi{d(rng) + 3, d(rng) + 3, d(rng) + 3};
        float want[2][3] = {{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
        for (int c = 0; c < 8; ++c) {
            // The three low bits of c pick the corner: c = 5 has bits 0 and 2 set and takes hi.x,
            // lo.y and hi.z.
            const float p[3] = {(c & 1) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 4) ? hi.z : lo.z};
            for (int j = 0; j < 3; ++j) {
                const float v = p[0] * m.at(0, j) + p[1] * m.at(1, j) + p[2] * m.at(2, j) + m.at(3, j);
                want[0][j] = std::min(want[0][j], v);
                want[1][j] = std::max(want[1][j], v);
            }
        }
        f32x3 a = lo, b = hi;
        // TransformBox replaces the box it is given, hence the copies a and b. Its result must be
        // the tightest axis-aligned box around the turned corners, not merely one that contains
        // them.
        TransformBox(m, a, b);
        const float got[2][3] = {{a.x, a.y, a.z}, {b.x, b.y, b.z}};
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 3; ++j) ASSERT_NEAR(got[k][j], want[k][j], 1e-4f) << round << " " << k << j;
    }
}

TEST_F(SceneRowsRenderables, RenderableBoundsWithAndWithoutAMesh) {
    f32m4x4 world;
    f32x3 lo, hi;
    // Mesh id 0 means no mesh. The box then comes back inverted, from plus to minus infinity, but
    // the world matrix is still composed: translation z = 3 in row 3 and scale 2 on the diagonal,
    // the empty rotation acting as identity.
    ComputeRenderableBounds({1, 2, 3}, {}, {2, 2, 2}, 0, world, lo, hi);
    EXPECT_EQ(lo.x, std::numeric_limits<float>::infinity());
    EXPECT_EQ(hi.z, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(world.at(3, 2), 3.0f);
    EXPECT_EQ(world.at(1, 1), 2.0f);

    Graphics::Mesh mesh;
    mesh.bounds.min[0] = -1, mesh.bounds.min[1] = -2, mesh.bounds.min[2] = 0;
    mesh.bounds.max[0] = 1, mesh.bounds.max[1] = 2, mesh.bounds.max[2] = 4;
    const uint32_t id = Rendering::MeshRegistry::IdOf(&mesh);
    ASSERT_NE(id, 0u);
    // A quarter turn about z with scale (2, 1, 1): local x (extent 1, doubled) lies along y.
    const float h = std::sqrt(0.5f);
    // Local y, -2 to 2, lies along world x around the position 10 and gives 8 to 12. Local x, -1
    // to 1, doubles to -2 to 2 along world y, and z keeps 0 to 4. The tolerance covers the
    // rounding of the square root in the rotation.
    ComputeRenderableBounds({10, 0, 0}, {0, 0, h, h}, {2, 1, 1}, id, world, lo, hi);
    EXPECT_NEAR(lo.x, 8, 1e-5f);
    EXPECT_NEAR(hi.x, 12, 1e-5f);
    EXPECT_NEAR(lo.y, -2, 1e-5f);
    EXPECT_NEAR(hi.y, 2, 1e-5f);
    EXPECT_NEAR(lo.z, 0, 1e-5f);
    EXPECT_NEAR(hi.z, 4, 1e-5f);

    Graphics::Mesh empty;  // its box is empty and stays so
    ComputeRenderableBounds({5, 5, 5}, {}, {1, 1, 1}, Rendering::MeshRegistry::IdOf(&empty), world, lo, hi);
    // A lower bound above the upper one marks the box as empty. The position (5, 5, 5) must not
    // turn it into a box that looks real.
    EXPECT_GT(lo.x, hi.x);
}

TEST_F(SceneRowsRenderables, CompanionsAreMadeOnceAndSlotsWrap) {
    const uint64_t c = Ecs::CompanionEntity::GetOrCreate(40);
    ASSERT_NE(c, 0u);
    EXPECT_EQ(Ecs::CompanionEntity::GetOrCreate(40), c);
    const uint64_t s = Ecs::CompanionEntity::GetOrCreateSlot(40, 7);
    ASSERT_NE(s, 0u);
    // Slot 7 and slot 0 name the same companion, whereas slot 2 gets its own and is stored at
    // index 2. Index 1 was never asked for and reads 0, the value for no companion.
    EXPECT_EQ(Ecs::CompanionEntity::GetOrCreateSlot(40, 0), s);
    const uint64_t s2 = Ecs::CompanionEntity::GetOrCreateSlot(40, 2);
    EXPECT_NE(s2, s);
    EXPECT_EQ(Ecs::CompanionEntity::SlotMap().at(40)[2], s2);
    EXPECT_EQ(Ecs::CompanionEntity::SlotMap().at(40)[1], 0u);

    // No id to be had: nothing stored.
    SetEntityIdGrantCallback([](uint32_t, uint64_t*) { return false; });
    // A refused id must give 0 and leave no entry in either map. An entry holding 0 would look
    // like an existing companion to later calls.
    EXPECT_EQ(Ecs::CompanionEntity::GetOrCreate(41), 0u);
    EXPECT_EQ(Ecs::CompanionEntity::GetOrCreateSlot(41, 1), 0u);
    EXPECT_EQ(Ecs::CompanionEntity::Map().count(41), 0u);
    EXPECT_EQ(Ecs::CompanionEntity::SlotMap().count(41), 0u);
    // An existing companion needs no new id, so it is returned even while ids are refused.
    EXPECT_EQ(Ecs::CompanionEntity::GetOrCreate(40), c);  // still there
    ClearEntityIdGrantCallback();
    EXPECT_FALSE(Ecs::CompanionEntity::Destroy(41));
}

TEST_F(SceneRowsRenderables, DestroyingAnOwnerTakesItsCompanionsSlotsAndPalette) {
    const uint64_t owner = 100;
    AddRow("Node", owner);
    AddRow("Voxel", owner);
    const int32_t palette = GivePalette(owner);
    const uint64_t companion = Ecs::CompanionEntity::GetOrCreate(owner);
    // The slot companion belongs to the companion, not to the owner, so destruction has to follow
    // companions of companions to reach it.
    const uint64_t grand = Ecs::CompanionEntity::GetOrCreateSlot(companion, 7);
    ASSERT_NE(companion, 0u);
    ASSERT_NE(grand, 0u);
    AddRow("Node", companion);
    AddRow("Plain", grand);
    AddRow("Node", 101);  // a bystander
    const uint32_t ownerSlot = GiveSlot("Node", owner, 1);
    const uint32_t companionSlot = GiveSlot("Node", companion, 0);
    const uint32_t bystanderSlot = GiveSlot("Node", 101, 1);
    // Read after the three slots are handed out, so the later difference counts only what the
    // destruction gives back: one static slot from the owner and one dynamic slot from the
    // companion. The bystander's static slot must not add a second.
    const size_t freeStatic = scenerowstest::Git::FreeListSize(1), freeDynamic = scenerowstest::Git::FreeListSize(0);
    ASSERT_EQ(Palette::RangeCount(uint32_t(palette)), 4u);

    Ecs::DestroyEntity(owner);
    EXPECT_FALSE(Owns(owner, "Node"));
    EXPECT_FALSE(Owns(owner, "AnimationPlayer"));
    EXPECT_TRUE(Owns(owner, "Voxel"));  // terrain data stays
    EXPECT_FALSE(Owns(companion, "Node"));
    EXPECT_FALSE(Owns(grand, "Plain"));
    EXPECT_TRUE(Owns(101, "Node"));
    EXPECT_EQ(*Cell<uint32_t>("Node", "gpu_slot", 101), bystanderSlot);
    EXPECT_TRUE(Ecs::CompanionEntity::Map().empty());
    EXPECT_TRUE(Ecs::CompanionEntity::SlotMap().empty());
    EXPECT_EQ(Palette::RangeCount(uint32_t(palette)), 0u);  // released with the rows
    EXPECT_EQ(scenerowstest::Git::FreeListSize(1), freeStatic + 1);
    EXPECT_EQ(scenerowstest::Git::FreeListSize(0), freeDynamic + 1);
    // The freed slots are handed out again, the static one first.
    Rendering::GpuInstance any;
    any.entity = 1;
    EXPECT_EQ(scenerowstest::Git::AllocateSlot(1, &any), ownerSlot);
    EXPECT_EQ(scenerowstest::Git::AllocateSlot(0, &any), companionSlot);

    // DestroyEntityRows makes no exception for terrain data, so it takes the Voxel row that
    // DestroyEntity left, and returns the number of rows removed. A repeated call and entity 0
    // both remove nothing and return 0.
    EXPECT_EQ(Ecs::DestroyEntityRows(owner), 1u);
    EXPECT_FALSE(Owns(owner, "Voxel"));
    EXPECT_EQ(Ecs::DestroyEntityRows(owner), 0u);
    EXPECT_EQ(Ecs::DestroyEntityRows(0), 0u);
}

TEST_F(SceneRowsRenderables, DestroyingRowsFreesThePaletteFirst) {
    AddRow("Plain", 200);
    const int32_t palette = GivePalette(200);
    ASSERT_EQ(Palette::RangeCount(uint32_t(palette)), 4u);
    // The count is 2 for the Plain and AnimationPlayer rows. The start of the palette range is
    // read from the player row, so it must be taken before that row goes, or the range could no
    // longer be found and freed.
    EXPECT_EQ(Ecs::DestroyEntityRows(200), 2u);
    EXPECT_EQ(Palette::RangeCount(uint32_t(palette)), 0u);
    EXPECT_EQ(Palette::Allocate(4), palette);  // the range is free again
}

TEST_F(SceneRowsRenderables, LodChainsKeepEightAndWireOnlyOnChange) {
    std::vector<LodChains::Entry> ten;
    for (uint32_t i = 0; i < 10; ++i) ten.push_back({50 + i, float(i) * 10});
    // Ten levels with meshes 50 to 59 are offered and the first eight are kept, so 58 and 59 are
    // dropped.
    LodChains::Set(50, ten.data(), 10);
    EXPECT_EQ(LodChains::ChainLength(50), 8u);
    EXPECT_TRUE(LodChains::IsDirty());
    LodChains::Set(0, ten.data(), 10);  // base 0: nothing
    EXPECT_EQ(LodChains::ChainLength(0), 0u);

    // The base is interned before wiring, yet its index stays valid: the level meshes 51 to 57
    // share its material and sort after it. With a lower mesh number among them the index would
    // move.
    const uint32_t base = Batches::Intern(Rendering::MaterialKey(0, 9), 50);
    LodChains::Wire();
    EXPECT_FALSE(LodChains::IsDirty());
    EXPECT_EQ(LodChains::WiredBatchCount(), 8u);  // the base and its seven levels below
    ASSERT_EQ(Lod::Counts()[base], 8u);
    // Offsets and Counts are indexed by batch, and a batch's levels lie side by side in LevelKeys
    // from its offset. Each level is itself a batch key, which Decode turns back into material and
    // mesh.
    const uint32_t first = Lod::Offsets()[base];
    for (uint32_t j = 0; j < 8; ++j) {
        uint32_t material = 0, mesh = 0;
        ASSERT_TRUE(Batches::Decode(Lod::LevelKeys()[first + j], material, mesh));
        EXPECT_EQ(mesh, 50 + j);
        EXPECT_EQ(material, Rendering::MaterialKey(0, 9));
    }

    // Removing a chain that does not exist changes nothing: the next Wire does no work,
    // which the emptied table shows.
    LodChains::Set(77, nullptr, 0);
    EXPECT_FALSE(LodChains::IsDirty());
    Lod::Reset();
    LodChains::Wire();
    EXPECT_TRUE(Lod::IsEmpty());
    // Removing one that does marks the store.
    LodChains::Set(50, nullptr, 0);
    EXPECT_TRUE(LodChains::IsDirty());
    LodChains::Wire();
    EXPECT_TRUE(Lod::IsEmpty());
}

TEST_F(SceneRowsRenderables, LodChainOfZeroMeshesIsTheBaseAlone) {
    const LodChains::Entry chain[] = {{60, 0}, {0, 20}, {0, 40}};
    LodChains::Set(60, chain, 3);
    const uint32_t base = Batches::Intern(Rendering::MaterialKey(1, 3), 60);
    LodChains::Wire();
    // The two entries with mesh 0 add neither a batch nor a level, so the chain holds one level,
    // the base batch's own key.
    EXPECT_EQ(Batches::Count(), 1u);
    ASSERT_EQ(Lod::Counts()[base], 1u);
    EXPECT_EQ(Lod::LevelKeys()[Lod::Offsets()[base]], base);
}

TEST_F(SceneRowsRenderables, InsertedBatchesShiftStoredKeysAndRewire) {
    // A stored row drawn with batch (material 5, mesh 10); its chain's level mesh 3 sorts
    // below it, so wiring inserts a batch before the stored key.
    const uint32_t material = Rendering::MaterialKey(0, 5);
    AddRow("Keyed", 1);
    *Cell<uint16_t>("Keyed", "sort_key", 1) = uint16_t(Batches::Intern(material, 10));
    const LodChains::Entry chain[] = {{10, 0}, {3, 25}};
    LodChains::Set(10, chain, 2);
    LodChains::Wire();
    // Interning a known pair again adds nothing and returns its present index. The base was batch
    // 0 until wiring put mesh 3 there, and is now batch 1.
    const uint32_t key10 = Batches::Intern(material, 10);
    EXPECT_EQ(key10, 1u);
    EXPECT_EQ(*Cell<uint16_t>("Keyed", "sort_key", 1), key10);
    ASSERT_EQ(Lod::Counts()[key10], 2u);
    EXPECT_EQ(Lod::LevelKeys()[Lod::Offsets()[key10] + 1], Batches::Intern(material, 3));

    // A new batch below both, shifted as a renderable spawn does: the next Wire rewires.
    int32_t shift = -1;
    // The shift output receives the lowest key that moves, here 0. It starts at -1 so that a real
    // 0 can be told from no insertion. The caller must pass it to ShiftSortKeysFrom, or stored
    // keys would name the wrong batches.
    EXPECT_EQ(Batches::Intern(Rendering::MaterialKey(0, 1), 1, &shift), 0u);
    ASSERT_EQ(shift, 0);
    Ecs::DoDB::ShiftSortKeysFrom(uint32_t(shift));
    const uint32_t moved = Batches::Intern(material, 10);
    // The order is now material 1 with mesh 1 at 0, material 5 with mesh 3 at 1, and material 5
    // with mesh 10 at 2.
    EXPECT_EQ(moved, 2u);
    EXPECT_EQ(*Cell<uint16_t>("Keyed", "sort_key", 1), moved);
    // No chain was set since the last Wire; the grown registry alone must make it work again,
    // because the LOD table is indexed by batch and its old entries no longer match.
    LodChains::Wire();
    EXPECT_EQ(LodChains::WiredBatchCount(), 3u);
    ASSERT_EQ(Lod::Counts()[moved], 2u);
    // Index 1 belonged to the base before and now belongs to mesh 3, which has no chain, so its
    // old count of 2 must be gone.
    EXPECT_EQ(Lod::Counts()[key10], 0u);
    EXPECT_EQ(Lod::LevelKeys()[Lod::Offsets()[moved]], moved);
    EXPECT_EQ(Lod::LevelKeys()[Lod::Offsets()[moved] + 1], Batches::Intern(material, 3));
}

}  // namespace
