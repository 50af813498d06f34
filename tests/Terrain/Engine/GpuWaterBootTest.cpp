// The GPU water in a scene booted as quorvane-run boots it (offscreen on lavapipe): terrain
// from the chunk spawner, density build and smooth mesher, water poured on the land running
// under the water flow, and "GpuWaterRendering" after the sorted-submission renderer. The
// poured water's chunk is taken onto the GPU (its CPU water companion gone), the slots are
// active and drawn with the validation layer silent, and the render list name resolves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Ecs/CompanionEntities.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Scene/RuntimeResets.h"
#include "Support/EngineHostFixture.h"
#include "Terrain/GpuWater/GpuWater.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelMarchingCubesMeshing.h"
#include "Terrain/Voxel/VoxelWater.h"
#include "graphics/DebugMessages.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;
namespace GW = Oskeldar::Quorvane::Terrain::GpuWater;
namespace fs = std::filesystem;

namespace {

uint8_t FillAt(int32_t x, int32_t y, int32_t z) {
    const uint8_t* a = ChunkStore::Instance().FindFillArray(BrickKeyOf(x, y, z), SubBlockIndex(x, y, z));
    return a ? a[VoxelIndex(x, y, z)] : 0;
}

class GpuWaterBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        FluidSimulationEnabled() = 0;
        QvTest::EngineHostFixture::TearDown();
    }
    uint64_t errors_ = 0;
};

TEST_F(GpuWaterBoot, PouredWaterGoesOntoTheGpuAndIsDrawnWithoutItsCpuMesh) {
    QvTest::WriteWhole(Dir() / "Assets/Scenes/Pond.qvscene",
                       "configs:\n  VoxelTerrainConfiguration:0,0,2,32,128\n"
                       "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 500\n    Position: 0, 100, 0\n    -PlayerTag\n"
                       "update:\n  -VoxelTerrainChunkSpawning\n  -VoxelTerrainBuildDensityChunk\n"
                       "  -VoxelTerrainMarchingCubesMeshing\n  -VoxelWaterFlow\n"
                       "render:\n  -SortedSubmissionRendering\n  -GpuWaterRendering\n");
    ::setenv("QUORVANE_SCENE", "Assets/Scenes/Pond.qvscene", 1);
    std::string log = QvTest::CaptureLog([&] {
        Ui::InstallUiProgramServices();
        EngineHostConfig config;
        config.appName = "quorvane-run";
        config.enableAudio = false;
        config.probeXr = false;
        config.windowWidth = 160;
        config.windowHeight = 100;
        const BootResult boot = EngineHost::Boot(config);
        ASSERT_TRUE(boot.ok) << boot.message;
    });
    for (const std::string& line : QvTest::LogMessages(log, "WARN"))
        EXPECT_EQ(line.find("GpuWaterRendering"), std::string::npos) << line;
    FluidSimulationEnabled() = 1;  // as the first pour switches it on

    // Frames until the terrain around the camera is built and its sea imported.
    bool ready = false;
    for (int frame = 0; frame < 3000 && !ready; ++frame) {
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        VoxelTerrainChunkView v;
        ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
        size_t built = 0;
        for (uint64_t r = 0; r < v.rows; ++r) built += (v.tags[r] & kDensityBuilt) ? 1 : 0;
        ready = v.rows >= 50 && built == v.rows && frame > 200;
    }
    ASSERT_TRUE(ready) << "the terrain was not built";

    // 4,000 units poured over dry land near the camera.
    VoxelTerrainChunkView v;
    ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
    int32_t px = 0, pz = 0, top = -1;
    {
        FluidStepContext ctx(ChunkStore::Instance(), &v, 32, nullptr);
        for (int32_t r = 0; r < 48 && top < 0; r += 2)
            for (int32_t x = -r; x <= r && top < 0; x += 2)
                for (int32_t z = -r; z <= r && top < 0; z += 2) {
                    int32_t y = 120;
                    while (y >= 0 && ctx.Capacity(x, y, z) == 255) --y;
                    if (y >= 66 && y < 96 && FillAt(x, y, z) == 0) px = x, pz = z, top = y;
                }
    }
    ASSERT_GE(top, 0) << "no dry land near the camera";
    {
        FluidStepContext ctx(ChunkStore::Instance(), &v, 32, nullptr);
        for (int32_t y = top + 4; y <= top + 19; ++y) ctx.FillRef(px, y, pz) = 250;
        ChunkStore::Instance().addedTotal += 4000;
        WakeWaterRegion(px, px, top + 4, top + 19, pz, pz);
    }
    const uint64_t home = ChunkKey::Pack(FloorDivide(px, 32), FloorDivide(top, 32), FloorDivide(pz, 32));

    // While the water runs the home chunk goes onto the GPU; its CPU water companion is gone.
    bool onGpu = false, active = false, drawnAfterAdoption = false;
    uint64_t dispatches = 0;
    for (int f = 0; f < 400; ++f) {
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        GW::GpuWaterStats s;
        GW::Stats(s);
        active = active || s.anyActive;
        dispatches = s.dispatches;
        if (GpuWaterChunks().count(home)) {
            onGpu = true;
            const int64_t row = VoxelChunkIndex::Find({float(FloorDivide(px, 32) * 32), float(FloorDivide(top, 32) * 32),
                                                       float(FloorDivide(pz, 32) * 32)});
            ASSERT_GE(row, 0);
            VoxelTerrainChunkView now;
            ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(now));
            EXPECT_EQ(Ecs::CompanionEntity::Map().count(now.entityId[row]), 0u) << "frame " << f;
            for (const auto& slot : GW::GpuWaterChunkSlots())
                if (slot.chunkKey == home && slot.active && !slot.freshThisFrame && slot.hasWater)
                    drawnAfterAdoption = true;
        }
    }
    EXPECT_TRUE(onGpu) << "the poured water's chunk never went onto the GPU";
    EXPECT_TRUE(active);
    EXPECT_TRUE(drawnAfterAdoption);
    EXPECT_GT(dispatches, 0u);
}

}  // namespace
