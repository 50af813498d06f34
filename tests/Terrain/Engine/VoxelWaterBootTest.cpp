// The voxel water in a scene booted as quorvane-run boots it (offscreen on lavapipe), over the
// terrain the chunk spawner and the density build make: the sea is imported around the camera
// and lies still, and water poured above the shore runs down, the statistics holding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_set>

#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Scene/RuntimeResets.h"
#include "Support/EngineHostFixture.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelWater.h"
#include "graphics/DebugMessages.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;
namespace fs = std::filesystem;

namespace {

uint64_t StoredWater() {
    uint64_t sum = 0;
    for (const auto& [key, b] : ChunkStore::Instance().bricks)
        for (const auto& a : b.fill)
            if (a)
                for (int p = 0; p < 512; ++p) sum += a[p];
    return sum;
}
int64_t AccountedWater() {
    const ChunkStore& s = ChunkStore::Instance();
    return int64_t(s.addedTotal) - int64_t(s.evaporatedTotal) - int64_t(s.lostTotal) - int64_t(s.unloadedTotal);
}
uint8_t FillAt(int32_t x, int32_t y, int32_t z) {
    const uint8_t* a = ChunkStore::Instance().FindFillArray(BrickKeyOf(x, y, z), SubBlockIndex(x, y, z));
    return a ? a[VoxelIndex(x, y, z)] : 0;
}
size_t ActiveSubBlocks() {
    size_t n = 0;
    for (uint64_t key : ChunkStore::Instance().activeBricks) {
        auto it = ChunkStore::Instance().bricks.find(key);
        if (it != ChunkStore::Instance().bricks.end()) n += size_t(__builtin_popcountll(it->second.activeMask));
    }
    return n;
}

class VoxelWaterBoot : public QvTest::EngineHostFixture {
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
    static BootResult BootAsQuorvaneRun() {
        Ui::InstallUiProgramServices();
        EngineHostConfig config;
        config.appName = "quorvane-run";
        config.enableAudio = false;
        config.probeXr = false;
        config.windowWidth = 160;
        config.windowHeight = 100;
        return EngineHost::Boot(config);
    }
    // Loaded chunks whose centre lies within the import radius of the camera.
    static std::vector<uint64_t> NearLoadedRows(const VoxelTerrainChunkView& v) {
        std::vector<uint64_t> rows;
        for (uint64_t r = 0; r < v.rows; ++r) {
            if (!(v.tags[r] & kDensityBuilt)) continue;
            const float dx = v.origin0[r] + 16 - 0.0f, dz = v.origin2[r] + 16 - 0.0f;
            if (dx * dx + dz * dz <= 36864.0f) rows.push_back(r);
        }
        return rows;
    }
    uint64_t errors_ = 0;
};

TEST_F(VoxelWaterBoot, TheSeaIsImportedLiesStillAndPouredWaterRunsDown) {
    QvTest::WriteWhole(Dir() / "Assets/Scenes/Water.qvscene",
                       "configs:\n  VoxelTerrainConfiguration:0,0,4,32,128\n"
                       "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 500\n    Position: 0, 90, 0\n    -PlayerTag\n"
                       "update:\n  -VoxelTerrainChunkSpawning\n  -VoxelTerrainBuildDensityChunk\n  -VoxelWaterFlow\n");
    ::setenv("QUORVANE_SCENE", "Assets/Scenes/Water.qvscene", 1);
    const std::string log = QvTest::CaptureLog([&] {
        const BootResult boot = BootAsQuorvaneRun();
        ASSERT_TRUE(boot.ok) << boot.message;
    });
    for (const std::string& line : QvTest::LogMessages(log, "INFO"))
        EXPECT_TRUE(line.find("skipped") == std::string::npos ||
                    (line.find("voxel") == std::string::npos && line.find("water") == std::string::npos))
            << line;
    float cam[3] = {};
    ASSERT_TRUE(TryGetActiveCameraPosition(cam[0], cam[1], cam[2])) << log;
    FluidSimulationEnabled() = 1;  // as the first pour switches it on

    // Frames until every loaded chunk near the camera is imported and the spawner is done.
    size_t near = 0;
    int frame = 0;
    for (; frame < 3000; ++frame) {
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        ASSERT_EQ(int64_t(StoredWater()), AccountedWater()) << "frame " << frame;
        VoxelTerrainChunkView v;
        ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
        const std::vector<uint64_t> rows = NearLoadedRows(v);
        size_t seeded = 0;
        for (uint64_t r : rows)
            seeded += ChunkStore::Instance().seededChunks.count(
                ChunkKey::FromOrigin({v.origin0[r], v.origin1[r], v.origin2[r]}, 32));
        if (rows.size() >= 400 && seeded == rows.size()) {
            near = rows.size();
            break;
        }
    }
    ASSERT_GT(near, 0u) << "imports did not finish in " << frame << " frames";
    EXPECT_GT(ChunkStore::Instance().addedTotal, 0u);

    // Ten seconds later the sea lies still and its snapshots show what the store holds.
    for (int f = 0; f < 600; ++f) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    // The sea settles; a few shore voxels on partial capacities can keep trading single units
    // (the sideways rule moves 1 for a difference of 4), so allow a handful of sub-blocks.
    EXPECT_LE(ActiveSubBlocks(), 16u);
    std::unordered_set<uint64_t> busy;
    for (uint64_t key : ChunkStore::Instance().activeBricks) {
        const FluidFillBrick& b = ChunkStore::Instance().bricks[key];
        for (int s = 0; s < 64; ++s)
            if (b.activeMask & (uint64_t(1) << s)) {
                const SubBlockOrigin o = OriginOfSubBlock(key, s);
                for (int dx = -1; dx <= 1; ++dx)
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dz = -1; dz <= 1; ++dz)
                            busy.insert(ChunkKeyOfVoxel(o.x0 + 8 * dx, o.y0 + 8 * dy, o.z0 + 8 * dz, 32));
            }
    }
    EXPECT_EQ(int64_t(StoredWater()), AccountedWater());
    for (const auto& [key, entry] : WaterFlowState::PendingMap()) {
        int32_t cx = 0, cy = 0, cz = 0;
        ChunkKey::Unpack(key, &cx, &cy, &cz);
        const float origin[3] = {float(cx * 32), float(cy * 32), float(cz * 32)};
        std::vector<uint8_t> now;
        ASSERT_TRUE(GatherPaddedBlock(origin, 32, 0, now));
        ASSERT_TRUE(entry.current);
        if (!busy.count(key)) EXPECT_EQ(*entry.current, now) << cx << "," << cy << "," << cz;
    }

    // 4,000 units poured over a dry column of land near the camera, as a pour does.
    VoxelTerrainChunkView v;
    ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
    int32_t px = 0, pz = 0, top = -1;
    {
        VoxelTerrainChunkView view = v;
        FluidStepContext ctx(ChunkStore::Instance(), &view, 32, nullptr);
        for (int32_t r = 0; r < 160 && top < 0; r += 4)
            for (int32_t x = -r; x <= r && top < 0; x += 4)
                for (int32_t z = -r; z <= r && top < 0; z += 4) {
                    // Land above the sea: the highest voxel not wholly open, dry, at 66 or more.
                    int32_t y = 120;
                    while (y >= 0 && ctx.Capacity(x, y, z) == 255) --y;
                    if (y >= 66 && y < 100 && FillAt(x, y, z) == 0) {
                        px = x, pz = z, top = y;
                    }
                }
    }
    ASSERT_GE(top, 0) << "no dry land near the camera";
    WaterFlowState::SetC().clear();
    const int32_t y0 = top + 4, y1 = top + 19;  // sixteen voxels of 250
    {
        FluidStepContext ctx(ChunkStore::Instance(), &v, 32, nullptr);
        for (int32_t y = y0; y <= y1; ++y) {
            ASSERT_EQ(ctx.Capacity(px, y, pz), 255);
            ctx.FillRef(px, y, pz) = 250;
        }
        ChunkStore::Instance().addedTotal += 4000;
        WakeWaterRegion(px, px, y0, y1, pz, pz);
    }
    const uint64_t stepBefore = FluidStepCounter();
    for (int f = 0; f < 300; ++f) {
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        ASSERT_EQ(int64_t(StoredWater()), AccountedWater()) << "after the pour, frame " << f;
    }
    EXPECT_GT(FluidStepCounter(), stepBefore + 100);
    for (int32_t y = y0; y <= y1; ++y) EXPECT_EQ(FillAt(px, y, pz), 0) << y;
    const uint64_t home = ChunkKey::Pack(FloorDivide(px, 32), FloorDivide(top, 32), FloorDivide(pz, 32));
    EXPECT_EQ(WaterFlowState::SetC().count(home), 1u);
    for (uint64_t key : WaterFlowState::SetC()) {
        auto it = WaterFlowState::PendingMap().find(key);
        if (it == WaterFlowState::PendingMap().end()) continue;  // a chunk that could not be gathered
        int32_t cx = 0, cy = 0, cz = 0;
        ChunkKey::Unpack(key, &cx, &cy, &cz);
        const float origin[3] = {float(cx * 32), float(cy * 32), float(cz * 32)};
        std::vector<uint8_t> now;
        ASSERT_TRUE(GatherPaddedBlock(origin, 32, 0, now));
        EXPECT_GT(it->second.version, stepBefore) << "a fresh snapshot";
    }
}

}  // namespace
