// Spawning and unloading through the two systems on the engine manifest's chunk and column
// tables, with a game-camera row the test moves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/EntityIds.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Scene/RuntimeResets.h"
#include "Scene/SceneConfig.h"
#include "Scene/SceneRows/SceneRowsFixture.h"
#include "Terrain/Voxel/TerrainNoise.h"
#include "Terrain/Voxel/VoxelChunkStreaming.h"
#include "Terrain/Voxel/VoxelChunkTable.h"

namespace {

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;
namespace DoDB = Oskeldar::Quorvane::Ecs::DoDB;

// The cast is unchecked, so T must match the column's element type at the call site. The table is
// looked up by name on each call, so callers get the column's current address.
template <typename T>
T* VoxelChunkStreamingCol(const char* table, const char* column) {
    return static_cast<T*>(DoDB::TableHandle::FromName(table).ColumnData(column));
}

// The index, generated-column set, counters, configuration and camera row are process-wide
// statics. They outlive a test, so SetUp puts them into a known state before a system runs.
class Streaming : public scenerowstest::SceneRows {
protected:
    void SetUp() override {
        SceneRows::SetUp();
        scenerowstest::ApplyEngineManifest();
        VoxelChunkIndex::Instance().clear();
        VoxelTerrainConfiguration::GeneratedColumns().clear();
        VoxelChunkCounters::SetPendingDensity(0);
        VoxelChunkCounters::SetPendingMesh(0);
        TerrainNoise::Reseed(kDefaultTerrainSeed);
        // Tests change budgets and radii through Cfg(), which edits this same object. Assigning a
        // default-constructed one stops those changes from reaching the next test.
        VoxelTerrainConfiguration::Storage() = VoxelTerrainConfiguration{};
        VoxelTerrainConfiguration::Declared() = true;
        SetActiveCameraRow(-1);
        SetLastActiveCameraEntity(-1);
        // The manifest's own camera table with one active game camera.
        scenerowstest::AddRows("Camera3D", 1);
        VoxelChunkStreamingCol<uint64_t>("Camera3D", "entity_id")[0] = 900000;
        // This tag makes the row count as the game camera: IdleWithoutConfigurationOrCamera zeroes
        // it and expects no spawning.
        VoxelChunkStreamingCol<uint64_t>("Camera3D", "tags")[0] = 0x100;
        MoveCamera(0, 100, 0);
    }
    void TearDown() override {
        // Repeated here because a failed assertion can leave a test before it clears its own
        // callback.
        ClearEntityIdGrantCallback();
        VoxelTerrainConfiguration::Declared() = false;
        VoxelChunkIndex::Instance().clear();
        VoxelTerrainConfiguration::GeneratedColumns().clear();
        SetActiveCameraRow(-1);
        SetLastActiveCameraEntity(-1);
        SceneRows::TearDown();
    }
    // Writes row 0 directly, which is the camera row SetUp added. A system sees the new position
    // at its next Update.
    static void MoveCamera(float x, float y, float z) {
        VoxelChunkStreamingCol<float>("Camera3D", "pos_0")[0] = x;
        VoxelChunkStreamingCol<float>("Camera3D", "pos_1")[0] = y;
        VoxelChunkStreamingCol<float>("Camera3D", "pos_2")[0] = z;
    }
    static VoxelTerrainConfiguration& Cfg() { return VoxelTerrainConfiguration::Storage(); }
    static uint64_t Chunks() { return scenerowstest::Rows(kChunkTable); }
    static uint64_t Columns() { return scenerowstest::Rows(kColumnTable); }
};

TEST_F(Streaming, TheSystemsAreInTheBuild) {
    for (const char* cls : {"VoxelTerrainChunkSpawningSystem", "VoxelTerrainChunkUnloadingSystem"}) {
        Systems::ISystem* s = Systems::MakeSystemClass(cls);
        // A null result must end the test here, since the next line dereferences the pointer. The
        // caller owns the instance and deletes it.
        ASSERT_NE(s, nullptr) << cls;
        EXPECT_STREQ(s->GetName(), cls);
        delete s;
    }
}

// The full square is 29 x 29 columns of 8 layers, 6728 chunks. At 128 per frame, 52 frames place
// 6656 and frame 53 places the last 72. The limit of 80 keeps the loop finite if the pass never
// completes.
TEST_F(Streaming, FillsTheSquareOverBudgetedFrames) {
    VoxelTerrainChunkSpawningSystem spawn;
    std::vector<uint64_t> perFrame;
    int frames = 0;
    while (frames < 80) {
        const uint64_t before = Chunks();
        spawn.Update();
        ++frames;
        perFrame.push_back(Chunks() - before);
        // lastPass takes the camera position (x = 0, y = 100) when a pass completes. Until then it
        // holds -1e9, so the next Update carries on instead of waiting for the camera to move.
        if (spawn.lastPass[0] == 0.0f && spawn.lastPass[1] == 100.0f) break;
        EXPECT_EQ(spawn.lastPass[0], -1e9f) << "stored before the pass finished, frame " << frames;
    }
    EXPECT_EQ(Chunks(), 29u * 29u * 8u);
    EXPECT_EQ(frames, 53);
    // The last frame is left out because it places just the remaining 72.
    for (int f = 0; f + 1 < frames; ++f) EXPECT_EQ(perFrame[size_t(f)], 128u) << f;
    EXPECT_EQ(Columns(), 81u);
    // Each spawned chunk is counted as waiting for density, so the counter matches the chunk
    // total. This relies on SetUp zeroing it.
    EXPECT_EQ(VoxelChunkCounters::PendingDensity, 6728u);
    // Camera at x = 0 -> cx = 0: the square spans -14 .. 14 chunks.
    EXPECT_GE(VoxelChunkIndex::Find({-14 * 32.0f, 0, 14 * 32.0f}), 0);
    EXPECT_EQ(VoxelChunkIndex::Find({-15 * 32.0f, 0, 0}), -1);
    // Layers run from 0 to 7 whatever the camera height: y = 224 exists and y = 256 does not.
    EXPECT_GE(VoxelChunkIndex::Find({0, 7 * 32.0f, 0}), 0);
    EXPECT_EQ(VoxelChunkIndex::Find({0, 8 * 32.0f, 0}), -1);
    // A finished pass waits for the camera.
    spawn.Update();
    EXPECT_EQ(Chunks(), 6728u);
}

// The camera's chunk must be found by flooring: -10 / 32 is -0.3125, which gives -1 and a span of
// -15 .. 13. Truncating toward zero would give 0 and -14 .. 14.
TEST_F(Streaming, CentreColumnOfANegativeCamera) {
    // A budget above 6728 lets one Update finish the whole pass.
    Cfg().maxSpawnsPerTick = 100000;
    MoveCamera(-10, 100, 0);
    VoxelTerrainChunkSpawningSystem spawn;
    spawn.Update();
    ASSERT_EQ(Chunks(), 6728u);
    std::set<int> xs;
    VoxelTerrainChunkView v;
    ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
    // Origins are whole multiples of 32, so the integer division is exact for negative values too:
    // -480 / 32 is -15.
    for (uint64_t r = 0; r < v.rows; ++r) xs.insert(int(v.origin0[r]) / 32);
    EXPECT_EQ(*xs.begin(), -15);
    EXPECT_EQ(*xs.rbegin(), 13);
}

TEST_F(Streaming, SmallMovesDoNotRunAPass) {
    Cfg().maxSpawnsPerTick = 100000;
    VoxelTerrainChunkSpawningSystem spawn;
    spawn.Update();
    ASSERT_EQ(spawn.lastPass[0], 0.0f);
    struct Case {
        float x;
        bool runs;
    } cases[] = {{3, false}, {5, true}};
    for (const Case& c : cases) {
        // Puts the reference x back to 0, so each case measures its move from the same place.
        spawn.lastPass[0] = 0;
        MoveCamera(c.x, 100, 0);
        spawn.Update();
        // The chunk count could not show whether a pass ran, because x = 5 is still in chunk 0 and
        // the square is already full. The stored position does show it.
        EXPECT_EQ(spawn.lastPass[0], c.runs ? c.x : 0.0f) << c.x;
    }
}

TEST_F(Streaming, EachInsertMarksItsThreeNeighbours) {
    Cfg().maxSpawnsPerTick = 100000;
    Cfg().columnRadius = 0;
    VoxelTerrainChunkSpawningSystem spawn;
    spawn.Update();
    // Give every chunk a mesh, remove one chunk, and spawn it again.
    VoxelTerrainChunkView v;
    ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
    for (uint64_t r = 0; r < v.rows; ++r) v.meshId[r] = 7;
    ASSERT_TRUE(VoxelChunkIndex::RemoveStaleRows({64, 32, 64}));
    // The camera has not moved, so without this reset the next Update would skip the pass and the
    // removed chunk would stay missing.
    spawn.lastPass[0] = -1e9f;
    spawn.Update();
    ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
    std::set<std::tuple<float, float, float>> cleared;
    for (uint64_t r = 0; r < v.rows; ++r)
        if (v.meshId[r] == 0) cleared.insert({v.origin0[r], v.origin1[r], v.origin2[r]});
    // The respawned chunk starts with mesh 0, and its neighbours one chunk up in x, y and z lose
    // theirs. Those on the lower side, such as {32, 32, 64}, keep mesh 7.
    const std::set<std::tuple<float, float, float>> expected = {
        {64, 32, 64}, {96, 32, 64}, {64, 64, 64}, {64, 32, 96}};
    EXPECT_EQ(cleared, expected);
}

TEST_F(Streaming, SurfaceColumns) {
    VoxelTerrainChunkSpawningSystem spawn;
    spawn.Update();
    ASSERT_EQ(Columns(), 81u);
    const int32_t* gx = VoxelChunkStreamingCol<int32_t>(kColumnTable, "grid_x");
    const int32_t* gz = VoxelChunkStreamingCol<int32_t>(kColumnTable, "grid_z");
    const float* maxNum = VoxelChunkStreamingCol<float>(kColumnTable, "max_num");
    const auto* surf = VoxelChunkStreamingCol<dodb_blob_slot>(kColumnTable, "surface_blob");
    const auto* type = VoxelChunkStreamingCol<dodb_blob_slot>(kColumnTable, "surface_type_blob");
    for (uint64_t r = 0; r < 81; ++r) {
        // 10 x 10 samples: 400 bytes of floats for the heights and 100 single bytes for the types.
        ASSERT_EQ(surf[r].length, 400u);
        ASSERT_EQ(type[r].length, 100u);
        const float* s = reinterpret_cast<const float*>(surf[r].data);
        float best = 0;
        for (int i = 0; i < 10; ++i)
            for (int j = 0; j < 10; ++j) {
                // Columns advance by 8 samples of 4 voxels but store 10, so the last two repeat
                // the next column's first two. With gx = 1 and i = 2, x is (8 + 2) * 4 = 40.
                const float x = float(gx[r] * 8 + i) * 4, z = float(gz[r] * 8 + j) * 4;
                const float want = TerrainSurface::Height01(x, z);
                EXPECT_EQ(s[i * 10 + j], want);
                const float h = 160 * want + 16;
                // Both 64 and 66 belong to type 4. A sample of 0.25 gives height 56 and type 5,
                // 0.3125 gives 66 and type 4, 0.5 gives 96 and type 1, 0.75 gives 136 and type 3.
                const uint8_t t = h < 64 ? 5 : h <= 66 ? 4 : h >= 130 ? 3 : 1;
                EXPECT_EQ(type[r].data[i * 10 + j], t);
                best = std::max(best, want);
            }
        EXPECT_EQ(maxNum[r], best);
    }
}

TEST_F(Streaming, AColumnWithoutAnEntityIsNotRetried) {
    Cfg().columnRadius = 0;
    Cfg().maxSpawnsPerTick = 100000;
    SetEntityIdGrantCallback([](uint32_t, uint64_t*) { return false; });
    VoxelTerrainChunkSpawningSystem spawn;
    spawn.Update();
    // Ids can be granted again before the second pass, so a column still missing then is held back
    // by its key in GeneratedColumns, not by the refusal.
    ClearEntityIdGrantCallback();
    EXPECT_EQ(Columns(), 0u);
    EXPECT_EQ(VoxelTerrainConfiguration::GeneratedColumns().count(ColumnKey(0, 0)), 1u);
    spawn.lastPass[0] = -1e9f;
    spawn.Update();
    EXPECT_EQ(Columns(), 0u);
    EXPECT_EQ(Chunks(), 6728u);
}

TEST_F(Streaming, IdleWithoutConfigurationOrCamera) {
    VoxelTerrainConfiguration::Declared() = false;
    VoxelTerrainChunkSpawningSystem spawn;
    VoxelTerrainChunkUnloadingSystem unload;
    spawn.Update();
    unload.Update();
    EXPECT_EQ(Chunks(), 0u);
    VoxelTerrainConfiguration::Declared() = true;
    spawn.Prepare();
    VoxelChunkStreamingCol<uint64_t>("Camera3D", "tags")[0] = 0;
    // Drops the remembered camera row, so the system has to look for a camera again and finds none
    // tagged.
    SetActiveCameraRow(-1);
    spawn.Update();
    EXPECT_EQ(Chunks(), 0u);
    EXPECT_EQ(Columns(), 0u);
}

TEST_F(Streaming, UnloadsFarChunksWithinTheBudget) {
    // 100 chunks beyond 544 voxels, one exactly at it, one far up but near in x and z.
    for (int i = 0; i < 100; ++i) {
        // Odd i runs along +x from 576 to 2144, even i along -z at x = -576. All 100 origins
        // differ and lie beyond 544 in x.
        const float x = i % 2 ? 576.0f + 32 * (i / 2) : -576.0f;
        const float z = i % 2 ? 0.0f : -32.0f * i;
        ASSERT_GE(VoxelTerrainChunkColumns::Declare({x, 0, z}, 1), 0);
        WaterFlowState::ColumnWaterChunks().insert(ChunkKey::FromOrigin({x, 0, z}, 32));
    }
    // Distance is judged per axis: this corner is about 769 voxels away in a straight line, yet it
    // stays because neither x nor z exceeds 544.
    ASSERT_GE(VoxelTerrainChunkColumns::Declare({544, 0, -544}, 1), 0);
    ASSERT_GE(VoxelTerrainChunkColumns::Declare({0, 3200, 0}, 1), 0);
    WaterFlowState::ColumnWaterChunks().insert(ChunkKey::FromOrigin({544, 0, -544}, 32));
    // Key 18 is x = 576 / 32, the chunk declared for i = 1. Unloading it must drop its stored
    // brick as well.
    ChunkStore::Instance().bricks[ChunkKey::Pack(18, 0, 0)].EnsureSubBlock(0)[0] = 9;
    MoveCamera(0, 0, 0);
    VoxelTerrainChunkUnloadingSystem unload;
    std::vector<uint64_t> removed;
    for (int f = 0; f < 4; ++f) {
        const uint64_t before = Chunks();
        unload.Update();
        removed.push_back(before - Chunks());
    }
    // The budget is 48 removals per Update, so 100 chunks go as 48, 48 and 4, and the fourth frame
    // finds nothing left to remove.
    EXPECT_EQ(removed, (std::vector<uint64_t>{48, 48, 4, 0}));
    EXPECT_EQ(Chunks(), 2u);
    EXPECT_GE(VoxelChunkIndex::Find({544, 0, -544}), 0);
    EXPECT_GE(VoxelChunkIndex::Find({0, 3200, 0}), 0);
    // The entry left is the one for the kept chunk at {544, 0, -544}; the high chunk was never put
    // in this set.
    EXPECT_EQ(WaterFlowState::ColumnWaterChunks().size(), 1u);
    EXPECT_EQ(ChunkStore::Instance().bricks.count(ChunkKey::Pack(18, 0, 0)), 0u);
}

}  // namespace
