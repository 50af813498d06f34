// The mouse edits on the real DoDB: the density sampler and ray cast over chunk rows, the voxel
// water pour with its imports, and the input system driven by injected mouse buttons on smooth
// and block terrain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Scene/SceneConfig.h"
#include "Terrain/Voxel/VoxelEditInput.h"
#include "Terrain/Voxel/VoxelEdits.h"
#include "Terrain/Voxel/VoxelMarchingCubesMeshing.h"
#include "VoxelWaterTestSupport.h"
#include "graphics/Input/Input.h"

namespace {

using namespace watertest;
namespace DoDB = Oskeldar::Quorvane::Ecs::DoDB;
using Oskeldar::Quorvane::System::VoxelEditInputSystem;

template <typename T>
T* VoxelEditInputCol(const char* table, const char* column) {
    return static_cast<T*>(DoDB::TableHandle::FromName(table).ColumnData(column));
}

// A flat ground whose surface lies at y = 100: the samples run 1 below, 0 at 100, -1 above.
float Plane(int32_t, int32_t y, int32_t) { return std::max(-1.0f, std::min(1.0f, float(100 - y))); }
uint8_t PlaneType(int32_t, int32_t y, int32_t) { return uint8_t(y < 100 ? 3 : 0); }

class EditInput : public ChunkRows {
protected:
    void SetUp() override {
        ChunkRows::SetUp();
        Graphics::ResetInjectedInput();
        ResetFreeLookAngles();
        DeferredEditQueue().clear();
        BlockWaterFlowState::Reset();
        BlockWaterFlowState::Enabled() = false;
        ChunkBusyCallback = nullptr;
        AddCamera(16, 120, 16);
    }
    void TearDown() override {
        Graphics::ResetInjectedInput();
        ResetFreeLookAngles();
        SetActiveCameraRow(-1);
        SetLastActiveCameraEntity(-1);
        DeferredEditQueue().clear();
        BlockWaterFlowState::Reset();
        BlockWaterFlowState::Enabled() = false;
        VoxelTerrainConfiguration::Storage() = VoxelTerrainConfiguration{};
        WaterSources::List().clear();
        ChunkRows::TearDown();
    }
    static void AddCamera(float x, float y, float z) {
        SetActiveCameraRow(-1);
        SetLastActiveCameraEntity(-1);
        scenerowstest::AddRows("Camera3D", 1);
        VoxelEditInputCol<uint64_t>("Camera3D", "entity_id")[0] = 900000;
        VoxelEditInputCol<uint64_t>("Camera3D", "tags")[0] = 0x100;
        MoveCamera(x, y, z);
    }
    static void FreshRows() {
        VoxelChunkIndex::Instance().clear();
        scenerowstest::DropAllTables();
        scenerowstest::ApplyEngineManifest();
        DeferredEditQueue().clear();
        AddCamera(16, 120, 16);
    }
    static void MoveCamera(float x, float y, float z) {
        VoxelEditInputCol<float>("Camera3D", "pos_0")[0] = x;
        VoxelEditInputCol<float>("Camera3D", "pos_1")[0] = y;
        VoxelEditInputCol<float>("Camera3D", "pos_2")[0] = z;
    }
    // Chunks of size 32 over x, z in [0, 64) and y in [64, 128) around the plane.
    static void PlaneChunks() {
        for (int cx = 0; cx < 2; ++cx)
            for (int cy = 2; cy < 4; ++cy)
                for (int cz = 0; cz < 2; ++cz) AddChunk(cx * 32, cy * 32, cz * 32, 32, Plane, PlaneType);
    }
    static void AllMeshIds(int32_t id) {
        const VoxelTerrainChunkView v = View();
        for (uint64_t r = 0; r < v.rows; ++r) VoxelTerrainChunkColumns::SetMeshId(r, id);
    }
    static bool AnyRemesh() {
        const VoxelTerrainChunkView v = View();
        for (uint64_t r = 0; r < v.rows; ++r)
            if (v.meshId[r] == 0) return true;
        return false;
    }
    static float DensityAt(float x, float y, float z) {
        const float p[3] = {x, y, z};
        return SampleDensity(View(), p, 32);
    }
};

TEST_F(EditInput, TheRayFindsTheFirstSurfaceEnteredFromOpenSpace) {
    PlaneChunks();
    struct Case {
        const char* name;
        float origin[3], dir[3];
        bool hit;
        float y;
    } cases[] = {
        {"straight down onto the plane", {16, 120, 16}, {0, -1, 0}, true, 100.0f},
        {"a direction of any length", {16, 120, 16}, {0, -7, 0}, true, 100.0f},
        {"slanted across a chunk face", {20, 120, 20}, {0.6f, -1, 0.5f}, true, 100.0f},
        {"looking up meets nothing", {16, 120, 16}, {0, 1, 0}, false, 0},
        {"beyond 256 units", {16, 400, 16}, {0, -1, 0}, false, 0},
        {"a zero direction", {16, 120, 16}, {0, 0, 0}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DensityRayHit h = RaycastDensity(c.origin, c.dir, 256.0f, 32);
        ASSERT_EQ(h.hit, c.hit);
        if (!c.hit) continue;
        EXPECT_NEAR(h.position[1], c.y, 1.2e-4f);
        const float len = std::sqrt(c.dir[0] * c.dir[0] + c.dir[1] * c.dir[1] + c.dir[2] * c.dir[2]);
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(h.position[a], c.origin[a] + c.dir[a] / len * h.distance, 1e-4f);
    }
}

TEST_F(EditInput, ACameraInsideTheTerrainHitsTheNextSurface) {
    // Rock below 70 and above 85, a cave between; the camera sits in the rock above it.
    for (int cy = 2; cy < 4; ++cy)
        AddChunk(0, cy * 32, 0, 32, [](int32_t, int32_t y, int32_t) { return y < 70 || y >= 85 ? 1.0f : -1.0f; },
                 PlaneType);
    const float o[3] = {16, 90, 16}, d[3] = {0, -1, 0};
    const DensityRayHit h = RaycastDensity(o, d, 256.0f, 32);
    ASSERT_TRUE(h.hit);
    EXPECT_NEAR(h.position[1], 69.5f, 1.2e-4f) << "the cave's floor, not the rock at distance 0";
    EXPECT_GT(h.distance, 20.0f);
}

TEST_F(EditInput, SamplingInterpolatesTheCoveringChunk) {
    // A linear field is its own trilinear interpolation.
    auto field = [](int32_t x, int32_t y, int32_t z) { return 0.01f * float(x) - 0.02f * float(y - 100) + 0.005f * float(z); };
    AddChunk(0, 96, 0, 32, field, PlaneType);
    AddChunk(32, 96, 0, 32, field, PlaneType, true, 100);  // a density blob of another length
    AddChunk(0, 64, 0, 32, field, PlaneType, false);       // not built
    struct Case {
        const char* name;
        float p[3];
        bool covered;
    } cases[] = {
        {"inside", {3.25f, 101.5f, 7.75f}, true},
        {"on a grid point", {10, 110, 10}, true},
        {"on the chunk's last sample plane", {5.5f, 127.99f, 31.9f}, true},
        {"outside every chunk", {1000, 0, 0}, false},
        {"in a chunk whose blob is short", {40, 100, 4}, false},
        {"in a chunk not built", {4, 80, 4}, false},
        {"far outside the integer range", {3e10f, 100, 4}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float got = SampleDensity(View(), c.p, 32);
        if (!c.covered) {
            EXPECT_EQ(got, -1.0f);
            continue;
        }
        const float want = 0.01f * c.p[0] - 0.02f * (c.p[1] - 100) + 0.005f * c.p[2];
        EXPECT_NEAR(got, want, 2e-3f);
    }
}

// Open air over x in [0, 64), y in [32, 64), with terrain water below y = 40 and a rock chunk
// at x in [64, 96).
class VoxelPour : public EditInput {
protected:
    static void Chunks() {
        auto open = [](int32_t, int32_t, int32_t) { return -1.0f; };
        auto sea = [](int32_t, int32_t y, int32_t) { return uint8_t(y < 40 ? 5 : 0); };
        AddChunk(0, 32, 0, 32, open, sea);
        AddChunk(32, 32, 0, 32, open, sea);
        AddChunk(64, 32, 0, 32, [](int32_t, int32_t, int32_t) { return 1.0f; }, PlaneType);
    }
    static bool Seeded(int cx, int cy, int cz) {
        return ChunkStore::Instance().seededChunks.count(ChunkKey::Pack(cx, cy, cz)) != 0;
    }
};

TEST_F(VoxelPour, AddsUpToCapacityAndImportsTheTerrainWaterFirst) {
    Chunks();
    ChunkStore& store = ChunkStore::Instance();
    struct Case {
        const char* name;
        float centre[3];
        uint8_t amount;
        uint8_t prefill;  // at the centre voxel, before the pour
    } cases[] = {
        {"over the face between two chunks", {31.0f, 50.0f, 16.0f}, 255, 0},
        {"a small amount onto some water", {10.0f, 50.0f, 10.0f}, 40, 230},
        {"into rock", {80.0f, 48.0f, 16.0f}, 255, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmptyWater();
        VoxelTerrainChunkView view = View();
        const int32_t vx = int32_t(std::floor(c.centre[0])), vy = int32_t(std::floor(c.centre[1])),
                      vz = int32_t(std::floor(c.centre[2]));
        if (c.prefill) {
            FluidStepContext ctx(store, &view, 32, nullptr);
            ctx.FillRef(vx, vy, vz) = c.prefill;
            store.addedTotal += c.prefill;
            store.seededChunks.insert(ChunkKey::Pack(0, 1, 0));  // already imported: not again
        }
        // What the pour should add, from the capacities as a fresh context sees them.
        uint64_t want = 0;
        std::vector<std::string> wantChunks;
        {
            FluidStepContext ctx(store, &view, 32, nullptr);
            for (int32_t x = vx - 7; x <= vx + 7; ++x)
                for (int32_t y = vy - 7; y <= vy + 7; ++y)
                    for (int32_t z = vz - 7; z <= vz + 7; ++z) {
                        const float dx = x + 0.5f - c.centre[0], dy = y + 0.5f - c.centre[1], dz = z + 0.5f - c.centre[2];
                        if (dx * dx + dy * dy + dz * dz > 36.0f) continue;
                        const uint8_t cap = ctx.Capacity(x, y, z);
                        const uint8_t f = (x == vx && y == vy && z == vz) ? c.prefill : 0;
                        want += uint64_t(std::min<int>(c.amount, std::max(0, cap - f)));
                    }
        }
        const uint64_t seededBefore = store.addedTotal;
        std::unordered_set<uint64_t> changed;
        const uint64_t added = PourVoxelWater(c.centre, 6.0f, c.amount, view, 32, changed);
        EXPECT_EQ(added, want);
        const uint64_t imported = store.addedTotal - seededBefore - added;
        EXPECT_EQ(int64_t(StoredWater()), AccountedWater());
        // The chunks under the box are imported (marked, and their terrain water in).
        const int32_t cx0 = FloorDivide(int32_t(std::floor(c.centre[0] - 6)), 32),
                      cx1 = FloorDivide(int32_t(std::ceil(c.centre[0] + 6)), 32);
        for (int32_t cx = cx0; cx <= cx1; ++cx) {
            EXPECT_TRUE(Seeded(cx, 1, 0)) << cx;
            if (cx < 2 && !c.prefill) {
                EXPECT_GT(FillAt(cx * 32 + 5, 35, 5), 0) << "terrain water of chunk " << cx;
            }
        }
        if (c.prefill) {
            EXPECT_EQ(imported, 0u) << "an imported chunk is not imported again";
        }
        if (c.centre[0] == 31.0f) {
            EXPECT_GT(imported, 0u);
            // Voxels at x = 32 lie on the low face of chunk 1: both chunks are reported.
            EXPECT_EQ(changed, (std::unordered_set<uint64_t>{ChunkKey::Pack(0, 1, 0), ChunkKey::Pack(1, 1, 0)}));
            EXPECT_EQ(FillAt(31, 50, 16), 255);
            EXPECT_EQ(FillAt(32, 50, 16), 255);
            EXPECT_EQ(FillAt(40, 50, 16), 0);
        }
        if (c.prefill) {
            EXPECT_EQ(FillAt(vx, vy, vz), std::min(255, c.prefill + c.amount));
        }
        if (c.centre[0] == 80.0f) {
            EXPECT_EQ(added, 0u);
            EXPECT_TRUE(changed.empty());
        }
        // The poured sub-blocks are awake.
        if (added) {
            EXPECT_FALSE(store.activeBricks.empty());
        }
    }
}

// Smooth terrain (no texture array) or block terrain (a texture array) under the camera.
class EditTicks : public EditInput {
protected:
    std::unique_ptr<VoxelEditInputSystem> input;
    // A new system, made as a scene's input list makes it, through its class name.
    void Fresh() {
        Systems::ISystem* s = Systems::MakeSystemClass("VoxelEditInputSystem");
        ASSERT_NE(s, nullptr);
        input.reset(static_cast<VoxelEditInputSystem*>(s));
        EXPECT_STREQ(input->GetName(), "VoxelEditInputSystem");
    }
    void Configure(bool blocks) {
        VoxelTerrainConfiguration& cfg = VoxelTerrainConfiguration::Storage();
        cfg.chunkSize = 32;
        // Only its presence is read: the system never touches the array.
        cfg.textureArray = blocks ? reinterpret_cast<Texture2DArray*>(&cfg) : nullptr;
        VoxelTerrainConfiguration::Declared() = true;
    }
    // Holds exactly the buttons named ("L", "R", "M") and ticks once.
    void Tick(const std::string& held) {
        Graphics::InjectMouseButton(0, held.find('L') != std::string::npos);
        Graphics::InjectMouseButton(1, held.find('R') != std::string::npos);
        Graphics::InjectMouseButton(2, held.find('M') != std::string::npos);
        input->Tick();
    }
};

TEST_F(EditTicks, ButtonEdgesEditOncePerPressOnSmoothTerrain) {
    struct Case {
        const char* name;
        std::vector<std::string> ticks;
        std::string edits;  // per tick: '.' nothing, 'e' an edit
    } cases[] = {
        {"held for 30 frames edits once", std::vector<std::string>(30, "L"), "e" + std::string(29, '.')},
        {"released and pressed again edits again", {"L", "L", "", "L", ""}, "e..e."},
        {"a second button while one is held", {"L", "LR", "R", "R"}, "ee.."},
        {"nothing held", {"", "", ""}, "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshRows();
        Configure(false);
        Fresh();
        PlaneChunks();
        SetFreeLookAngles(89, 0);
        std::string got;
        for (const std::string& t : c.ticks) {
            AllMeshIds(7);
            Tick(t);
            got += AnyRemesh() ? 'e' : '.';
        }
        EXPECT_EQ(got, c.edits);
    }
}

TEST_F(EditTicks, WhatEachButtonDoesOnEachTerrain) {
    struct Case {
        const char* name;
        bool blocks;
        std::string held;
        // At the hit point after the tick: the density's sign (+1 rock, -1 open, 0 unchanged).
        int density;
        bool voxelWater, blockWater;
    } cases[] = {
        {"left digs smooth terrain", false, "L", -1, false, false},
        {"right builds smooth terrain", false, "R", +1, false, false},
        {"left and right together dig smooth terrain", false, "LR", -1, false, false},
        {"middle with left only pours voxel water", false, "LM", 0, true, false},
        {"left removes blocks", true, "L", -1, false, false},
        {"right places blocks", true, "R", +1, false, false},
        {"left and right together place blocks", true, "LR", +1, false, false},
        {"middle pours block water", true, "M", 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshRows();
        EmptyWater();
        FluidSimulationEnabled() = 0;
        BlockWaterFlowState::Reset();
        BlockWaterFlowState::Enabled() = false;
        Configure(c.blocks);
        Fresh();
        PlaneChunks();
        SetFreeLookAngles(89, 0);
        float dir[3];
        FreeLookDirection(89, 0, dir);
        const float origin[3] = {16, 120, 16};
        const DensityRayHit hit = RaycastDensity(origin, dir, 256.0f, 32);
        ASSERT_TRUE(hit.hit);
        // The samples just below and just above the surface at the hit.
        const float below = DensityAt(hit.position[0], 99.0f, hit.position[2]);
        const float above = DensityAt(hit.position[0], 101.0f, hit.position[2]);
        Tick(c.held);
        const float belowAfter = DensityAt(hit.position[0], 99.0f, hit.position[2]);
        const float aboveAfter = DensityAt(hit.position[0], 101.0f, hit.position[2]);
        if (c.density < 0) {
            EXPECT_LT(belowAfter, 0.0f) << "dug out";
        }
        if (c.density > 0) {
            EXPECT_GT(aboveAfter, 0.0f) << "built up";
        }
        if (c.density == 0) {
            EXPECT_EQ(belowAfter, below);
            EXPECT_EQ(aboveAfter, above);
        }
        EXPECT_EQ(FluidSimulationEnabled() != 0, c.voxelWater);
        EXPECT_EQ(ChunkStore::Instance().addedTotal > 0, c.voxelWater);
        EXPECT_EQ(BlockWaterFlowState::Enabled(), c.blockWater);
        if (c.voxelWater) {
            EXPECT_TRUE(WaterFlowState::SetC().count(ChunkKey::Pack(0, 3, 0)));
        }
        if (c.blockWater) {
            // Block water at rest level in the air cell above the hit.
            const VoxelTerrainChunkView v = View();
            const int64_t row = VoxelChunkIndex::Find({0, 96, 0});
            const uint32_t i = SampleIndex(33, uint32_t(hit.position[0]), 104 - 96, uint32_t(hit.position[2]));
            EXPECT_EQ(v.typeBlob[row].data[i], 5);
            EXPECT_EQ(BlockWaterFlowState::ChunkMap()[ChunkKey::Pack(0, 3, 0)].levels[i], 120);
        }
    }
}

// A scene's water source pours as the middle button does, on each call (a spring: what the
// flow takes away is filled again), only into built chunks, and on block terrain keeps at
// most one record waiting for a chunk in mesh flight.
TEST_F(EditTicks, TheScenesWaterSourceKeepsPouringWhereTheChunksAre) {
    const struct {
        const char* name;
        bool blocks;
        float at[3];
        bool built;
    } cases[] = {
        {"smooth terrain", false, {16.5f, 104.5f, 16.5f}, true},
        {"block terrain", true, {16.5f, 104.5f, 16.5f}, true},
        {"smooth terrain, no chunk there", false, {516.5f, 104.5f, 16.5f}, false},
        {"block terrain, no chunk there", true, {516.5f, 104.5f, 16.5f}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshRows();
        EmptyWater();
        FluidSimulationEnabled() = 0;
        BlockWaterFlowState::Reset();
        BlockWaterFlowState::Enabled() = false;
        Configure(c.blocks);
        PlaneChunks();
        SceneWaterSource source;
        std::copy(c.at, c.at + 3, source.centre);
        source.radius = 1.5f;
        WaterSources::List().assign(1, source);
        const uint64_t first = PourSceneWaterSources(c.blocks, 32);
        const int32_t x = 16, y = 104, z = 16;
        const int64_t row = VoxelChunkIndex::Find({0, 96, 0});
        ASSERT_GE(row, 0);
        const uint32_t i = SampleIndex(33, uint32_t(x), uint32_t(y - 96), uint32_t(z));
        if (!c.built) {
            EXPECT_EQ(first, 0u);
            EXPECT_EQ(FluidSimulationEnabled(), 0);
            EXPECT_EQ(ChunkStore::Instance().addedTotal, 0u);
            EXPECT_TRUE(BlockWaterFlowState::ChunkMap().empty());
            continue;
        }
        if (!c.blocks) {
            // Every voxel whose centre lies within 1.5: 7 along each axis through the middle.
            EXPECT_EQ(first, 7u * 255u + 12u * 255u);
            EXPECT_EQ(FluidSimulationEnabled(), 1);
            EXPECT_EQ(FillAt(x, y, z), 255);
            EXPECT_TRUE(WaterFlowState::SetC().count(ChunkKey::Pack(0, 3, 0)));
            EXPECT_EQ(PourSceneWaterSources(false, 32), 0u) << "full voxels take nothing";
            {
                VoxelTerrainChunkView view = View();
                FluidStepContext ctx(ChunkStore::Instance(), &view, 32, nullptr);
                ctx.FillRef(x, y, z) = 55;  // as if the flow took 200 away
            }
            EXPECT_EQ(PourSceneWaterSources(false, 32), 200u);
            EXPECT_EQ(FillAt(x, y, z), 255);
            continue;
        }
        // The block pour measures from cell corners: the eight cells round (16.5, 104.5, 16.5).
        EXPECT_EQ(first, 8u) << "the air cells within 1.5 of the source";
        EXPECT_TRUE(BlockWaterFlowState::Enabled());
        EXPECT_EQ(View().typeBlob[row].data[i], 5);
        EXPECT_EQ(BlockWaterFlowState::ChunkMap()[ChunkKey::Pack(0, 3, 0)].levels[i], 120);
        EXPECT_TRUE(BlockWaterFlowState::ActiveChunks().count(ChunkKey::Pack(0, 3, 0)));
        EXPECT_EQ(PourSceneWaterSources(true, 32), 0u) << "water cells take nothing";
        // A chunk in mesh flight: the pour waits in the queue, once however many frames ask.
        const uint64_t air = ChunkKey::Pack(0, 3, 0);
        View().typeBlob[row].data[i] = 0;
        ChunkBusyCallback = [](uint64_t) { return true; };
        for (int frame = 0; frame < 5; ++frame) EXPECT_EQ(PourSceneWaterSources(true, 32), 0u);
        ChunkBusyCallback = nullptr;
        size_t records = 0;
        for (const DeferredEdit& d : DeferredEditQueue()) records += d.mode == EditMode::PourWater && d.key == air;
        EXPECT_EQ(records, 1u);
        DeferredEditQueue().clear();
        EXPECT_EQ(PourSceneWaterSources(true, 32), 1u) << "the emptied cell is filled again";
    }
}

TEST_F(EditTicks, WithoutAHitOrAnglesNothingHappensButTheButtonsAreRecorded) {
    struct Case {
        const char* name;
        bool angles;
        float pitch;
    } cases[] = {
        {"looking up: no hit within 256", true, -89},
        {"no free-look angles", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshRows();
        Configure(false);
        Fresh();
        PlaneChunks();
        ResetFreeLookAngles();
        if (c.angles) SetFreeLookAngles(c.pitch, 0);
        AllMeshIds(7);
        Tick("LRM");
        EXPECT_FALSE(AnyRemesh());
        EXPECT_EQ(FluidSimulationEnabled(), 0);
        EXPECT_TRUE(input->leftWasDown && input->rightWasDown && input->middleWasDown);
        // Looking at the ground now while still holding: no new press, no edit.
        SetFreeLookAngles(89, 0);
        Tick("LRM");
        EXPECT_FALSE(AnyRemesh());
    }
    // Without a configuration the buttons are not even read.
    VoxelTerrainConfiguration::Declared() = false;
    Fresh();
    Tick("L");
    EXPECT_FALSE(input->leftWasDown);
}

}  // namespace
