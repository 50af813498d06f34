#pragma once
// The GPU water's slot tests: the lavapipe device, DoDB with the engine manifest's chunk
// table, chunk rows with built densities, and water-flow snapshots written straight into
// the pending map at a chosen step.
#include "GpuWaterTestSupport.h"

#include "../VoxelWaterTestSupport.h"
#include "Ecs/CompanionEntities.h"
#include "Rendering/RenderableRows/RenderableRows.h"
#include "Scene/SceneRows/EntityDestruction.h"
#include "Terrain/Voxel/VoxelMarchingCubesMeshing.h"

namespace QvGpuWaterTest {

// The water tests' chunk rows, reached from a fixture of another base.
struct ChunkRowsAccess : watertest::ChunkRows {
    static int64_t Add(int32_t cx, int32_t cy, int32_t cz, int32_t n, bool built = true) {
        return AddChunk(cx * n, cy * n, cz * n, n, [](int32_t, int32_t y, int32_t) { return y < 2 ? 1.0f : -1.0f; },
                        [](int32_t, int32_t, int32_t) { return uint8_t(0); }, built);
    }
    void TestBody() override {}
};

class GpuWaterSlots : public GpuWaterFixture {
public:
    static constexpr int32_t kN = 16;

    void SetUp() override {
        GpuWaterFixture::SetUp();
        scenerowstest::StartStore();
        scenerowstest::ApplyEngineManifest();
        V::VoxelChunkIndex::Instance().clear();
        VoxelTerrainConfiguration::Storage() = VoxelTerrainConfiguration{};
        VoxelTerrainConfiguration::Storage().chunkSize = uint8_t(kN);
        VoxelTerrainConfiguration::Declared() = true;
        watertest::EmptyWater();
        V::GpuWaterChunks().clear();
        Ecs::CompanionEntity::Clear();
        GW::Release();
        GW::Enabled() = 1;
        GW::InterpolateWater() = 1;
    }
    void TearDown() override {
        GW::Release();
        V::GpuWaterChunks().clear();
        Ecs::CompanionEntity::Clear();
        VoxelTerrainConfiguration::Declared() = false;
        V::VoxelChunkIndex::Instance().clear();
        watertest::EmptyWater();
        scenerowstest::StopStore();
        GpuWaterFixture::TearDown();
    }

    static uint64_t Key(int32_t cx, int32_t cy, int32_t cz) { return V::ChunkKey::Pack(cx, cy, cz); }
    // A pool of water filling cells [x0, x1] x [0, top] x [z0, z1].
    static std::vector<uint8_t> Pool(int x0, int x1, int top, int z0, int z1, uint8_t level = 255) {
        WaterChunk c(kN);
        for (int x = x0; x <= x1; ++x)
            for (int z = z0; z <= z1; ++z)
                for (int y = 2; y <= top; ++y) c.At(c.fill, x, y, z) = level;
        return c.fill;
    }
    static void Publish(uint64_t key, uint64_t version, std::vector<uint8_t> current,
                        std::vector<uint8_t> previous = {}) {
        V::FluidSnapshotEntry& e = V::WaterFlowState::PendingMap()[key];
        e.current = std::make_shared<const std::vector<uint8_t>>(std::move(current));
        e.hasPrevious = !previous.empty();
        e.previous = previous.empty() ? nullptr : std::make_shared<const std::vector<uint8_t>>(std::move(previous));
        e.version = version;
    }
    static void StepTo(uint64_t step) { V::FluidStepCounter() = step; }
    static int32_t SlotOf(uint64_t key) {
        for (uint32_t i = 0; i < GW::GpuWaterChunkSlot::kSlotCount; ++i)
            if (GW::GpuWaterChunkSlots()[i].chunkKey == key) return int32_t(i);
        return -1;
    }
    static GW::GpuWaterStats Stats() {
        GW::GpuWaterStats s;
        GW::Stats(s);
        return s;
    }
    static uint64_t EntityOf(int64_t row) {
        V::VoxelTerrainChunkView view;
        EXPECT_TRUE(V::VoxelTerrainChunkColumns::Bind(view));
        return view.entityId[row];
    }
    // The CPU water mesh row of a chunk, as the CPU mesher spawns it.
    static void SpawnCpuWaterRow(uint64_t chunkEntity) {
        const uint64_t companion = Ecs::CompanionEntity::GetOrCreate(chunkEntity);
        ASSERT_NE(companion, 0u);
        ASSERT_GE(SpawnRenderableEntity(companion, {0, 0, 0}, {}, {1, 1, 1}, 1, 3u << 28, 0, false, {}, 0.0f, 1e30f, {}),
                  0);
    }
};

}  // namespace QvGpuWaterTest
