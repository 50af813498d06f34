// The blocky terrain in a scene booted as quorvane-run boots it (offscreen on lavapipe, fixed
// frame steps), over the chunks the spawner and density build make, with the block-water
// flow: the chunks near the camera get meshes, and water poured on the land spreads with
// its water mesh rebuilt in place, tops between whole voxels, the blocks left as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Ecs/CompanionEntities.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Scene/RuntimeResets.h"
#include "Support/EngineHostFixture.h"
#include "Terrain/Voxel/VoxelBlockMeshing.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelEdits.h"
#include "Terrain/Voxel/VoxelWater.h"
#include "graphics/DebugMessages.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/SharedTextures/TextureArrayTable.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;
namespace fs = std::filesystem;

namespace {

constexpr int32_t kN = 32;

// The type of world voxel (x, y, z) from its built chunk; -1 when the chunk is not there.
int TypeAt(const VoxelTerrainChunkView& v, int32_t x, int32_t y, int32_t z) {
    const int32_t cx = FloorDivide(x, kN), cy = FloorDivide(y, kN), cz = FloorDivide(z, kN);
    const int64_t row = VoxelChunkIndex::Find({float(cx * kN), float(cy * kN), float(cz * kN)});
    if (row < 0 || uint64_t(row) >= v.rows || !(v.tags[row] & kDensityBuilt)) return -1;
    const uint8_t* t = ChunkTypes(v, uint64_t(row), kN);
    if (!t) return -1;
    return t[SampleIndex(kN + 1, uint32_t(x - cx * kN), uint32_t(y - cy * kN), uint32_t(z - cz * kN))];
}

class BlockMeshingBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        BlockWaterFlowState::Reset();
        EngineHost::Shutdown();
        Rendering::Detail::ResetMaterialRegistryForTesting();
        Graphics::Detail::ResetTextureArrayTableForTesting();
        QvTest::EngineHostFixture::TearDown();
    }
    uint64_t errors_ = 0;
};

TEST_F(BlockMeshingBoot, NearChunksGetMeshesAndPouredWaterSpreadsWithFractionalTops) {
    // Nine layers, one colour each, for the face table's layers 0 to 8.
    std::string layers = "layers:\n";
    for (int i = 0; i < 9; ++i) layers += "  -procedural~color=FF" + std::string(i % 2 ? "20A040" : "806040") + "\n";
    QvTest::WriteWhole(Dir() / "Assets/terrain.array", layers);
    QvTest::WriteWhole(Dir() / "Assets/terrain.array.mt", "uuid:B10C\n");
    QvTest::WriteWhole(Dir() / "Assets/Scenes/Blocks.qvscene",
                       "configs:\n  VoxelTerrainConfigurationArray:0,B10C,4,32,256\n"
                       "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 500\n    Position: 0, 120, 0\n"
                       "    -PlayerTag\n"
                       "update:\n  -VoxelTerrainChunkSpawning\n  -VoxelTerrainBuildDensityChunk\n"
                       "  -VoxelTerrainBlockMeshing\n  -VoxelBlockWaterFlow\n"
                       "render:\n  -ViewMatrix\n  -SortedSubmissionRendering\n");
    ::setenv("QUORVANE_SCENE", "Assets/Scenes/Blocks.qvscene", 1);
    const std::string log = QvTest::CaptureLog([&] {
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
        EXPECT_EQ(line.find("in this build -- skipped"), std::string::npos) << line;

    // Frames until the land at (8, 8) is built and its chunk meshed.
    int32_t top = -1;
    int frame = 0;
    for (bool meshed = false; frame < 1800 && !meshed; ++frame) {
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        VoxelTerrainChunkView v;
        if (!VoxelTerrainChunkColumns::Bind(v) || !v.meshId || !v.tags) continue;
        top = -1;
        // The highest solid voxel with built air above (absent chunks above the land).
        for (int32_t y = 250; y > 0 && top < 0; --y) {
            const int t = TypeAt(v, 8, y, 8);
            if (t > 0 && t != 5 && TypeAt(v, 8, y + 1, 8) == 0) top = y;
        }
        if (top < 0) continue;
        const int64_t row = VoxelChunkIndex::Find({0.0f, float(FloorDivide(top + 1, kN) * kN), 0.0f});
        meshed = row >= 0 && uint64_t(row) < v.rows && v.meshId[row] != 0;
    }
    ASSERT_GE(top, 0) << "the camera's column was not meshed in " << frame << " frames";
    VoxelTerrainChunkView v;
    ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
    const int32_t wy = top + 1;
    const float origin[3] = {0.0f, float(FloorDivide(wy, kN) * kN), 0.0f};
    const int64_t row = VoxelChunkIndex::Find({origin[0], origin[1], origin[2]});
    ASSERT_GE(row, 0);
    const uint64_t entity = v.entityId[row];
    const int32_t blocksId = v.meshId[row];
    ASSERT_NE(blocksId, 0);
    EXPECT_EQ(ChunkMeshRegistry::Map().count(entity) ? ChunkMeshRegistry::Map().at(entity)[3] : 0, 0)
        << "no water before the pour";

    // A ball of water on the land; the flow runs from the next frame.
    BlockWaterFlowState::Enabled() = true;
    const float centre[3] = {8.5f, float(wy) + 2.5f, 8.5f};
    ASSERT_GT(PourBlockWater(centre, 2.5f, kN), 0);
    bool fractional = false;
    float firstTop = 0, lastTop = 0;
    int32_t waterId = 0;
    for (int f = 0; f < 600; ++f) {
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
        const int64_t r = VoxelChunkIndex::Find({origin[0], origin[1], origin[2]});
        ASSERT_GE(r, 0);
        ASSERT_EQ(v.meshId[r], blocksId) << "frame " << f << ": the blocks were remeshed";
        auto it = ChunkMeshRegistry::Map().find(entity);
        if (it == ChunkMeshRegistry::Map().end() || it->second[3] == 0) continue;
        if (waterId == 0) waterId = it->second[3];
        EXPECT_EQ(it->second[3], waterId) << "the water mesh is refilled in place";
        Graphics::Mesh* water = Rendering::MeshRegistry::Get(uint32_t(it->second[3]));
        ASSERT_NE(water, nullptr);
        if (!Ecs::CompanionEntity::Map().count(entity)) continue;
        const float t = water->bounds.max[1];
        if (firstTop == 0) firstTop = t;
        lastTop = t;
        fractional |= t != std::floor(t);
    }
    ASSERT_NE(waterId, 0) << "no water mesh after the pour";
    EXPECT_TRUE(fractional) << "the spreading water never showed a top between whole voxels";
    EXPECT_LT(lastTop, firstTop) << "the poured ball did not flatten";
    // Mesh heights are local to the chunk: the water spread thin over its ground is still in it.
    EXPECT_GT(lastTop, 0.0f);
    EXPECT_LT(firstTop, float(kN));
    EXPECT_EQ(BlockWaterFlowState::ChunkMap().count(ChunkKey::Pack(0, FloorDivide(wy, kN), 0)), 1u);
    for (const char* bad : {"Validation Error", "Diligent Engine: ERROR"})
        EXPECT_EQ(log.find(bad), std::string::npos) << bad;
}

}  // namespace
