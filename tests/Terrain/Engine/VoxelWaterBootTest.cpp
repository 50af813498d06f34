// The voxel water in a scene booted as quorvane-run boots it (offscreen on lavapipe), over the
// terrain the chunk spawner and the density build make: the sea is imported around the camera
// voxel by voxel from the chunks' own blobs and comes to rest, water poured above the shore
// runs down, the statistics holding, and a second load of the scene gives the same store.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <map>
#include <unordered_set>

#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Scene/RuntimeResets.h"
#include "Engine/Scene.h"
#include "Support/EngineHostFixture.h"
#include "Terrain/Engine/TerrainBatches.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Terrain/Voxel/TerrainNoise.h"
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

// A digest of everything the store holds: per brick in key order its masks, counters and fills.
uint64_t StoreDigest() {
    const ChunkStore& st = ChunkStore::Instance();
    std::map<uint64_t, const FluidFillBrick*> sorted;
    for (const auto& [key, b] : st.bricks) sorted[key] = &b;
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint64_t v) {
        for (int i = 0; i < 8; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
    };
    for (const auto& [key, b] : sorted) {
        mix(key), mix(b->allocatedMask), mix(b->activeMask);
        for (int s = 0; s < 64; ++s) {
            mix(b->quiet[s]), mix(b->changes[s]);
            if (b->fill[s])
                for (int p = 0; p < 512; ++p) mix(b->fill[s][p]);
        }
    }
    mix(st.addedTotal), mix(st.evaporatedTotal), mix(st.lostTotal), mix(st.activeBricks.size());
    return h;
}

// The capacity of a voxel from its chunk's density samples, as the import computes it.
uint8_t ReferenceCapacity(const uint16_t* halves, uint32_t m, uint32_t lx, uint32_t ly, uint32_t lz) {
    float lowest = 1e30f, sum = 0.0f;
    for (uint32_t dx = 0; dx < 2; ++dx)
        for (uint32_t dz = 0; dz < 2; ++dz)
            for (uint32_t dy = 0; dy < 2; ++dy) {
                const float d = dodb_half_to_float(halves[SampleIndex(m, lx + dx, ly + dy, lz + dz)]);
                lowest = std::min(lowest, d);
                sum += std::clamp(0.5f * d + 0.5f, 0.0f, 1.0f);
            }
    if (lowest > 0.0f) return 0;
    const long c = 255 - std::lroundf(sum * 0.125f * 255.0f);
    return c < 8 ? 0 : uint8_t(c);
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
    static std::vector<uint64_t> NearLoadedRows(const VoxelTerrainChunkView& v, float cx = 0, float cz = 0) {
        std::vector<uint64_t> rows;
        for (uint64_t r = 0; r < v.rows; ++r) {
            if (!(v.tags[r] & kDensityBuilt)) continue;
            const float dx = v.origin0[r] + 16 - cx, dz = v.origin2[r] + 16 - cz;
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
    // The scene has no render system and no check reads a picture: every frame goes undrawn.
    QvTest::UndrawnFrames undrawn;

    // The terrain first: frames until every spawned row is built and the spawner has stopped,
    // each finding the density batches in flight done.
    auto buildTerrain = [&](size_t* rowsOut) {
        size_t last = 0;
        int stable = 0;
        for (int frame = 0; frame < 3000 && stable < 30; ++frame) {
            QvTest::AwaitTerrainBatches();
            ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
            VoxelTerrainChunkView v;
            ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
            bool built = v.rows > 0;
            for (uint64_t r = 0; r < v.rows && built; ++r) built = (v.tags[r] & kDensityBuilt) != 0;
            stable = built && v.rows == last ? stable + 1 : 0;
            last = v.rows;
        }
        ASSERT_EQ(stable, 30) << "the terrain did not finish";
        *rowsOut = last;
    };
    // Then the import, as the first pour switches the simulation on, with frames too short for
    // a step: at most two chunks a frame until every loaded chunk near the camera is seeded.
    auto importSea = [&](size_t* nearOut, float cx, float cz) {
        FluidSimulationEnabled() = 1;
        const uint64_t steps = FluidStepCounter();
        VoxelTerrainChunkView v;
        ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
        const std::vector<uint64_t> rows = NearLoadedRows(v, cx, cz);
        ASSERT_GE(rows.size(), 400u);
        size_t seededBefore = ChunkStore::Instance().seededChunks.size(), seeded = 0;
        for (int frame = 0; frame < 1000 && seeded < rows.size(); ++frame) {
            ASSERT_TRUE(EngineHost::Frame(1e-6));
            ASSERT_LE(ChunkStore::Instance().seededChunks.size(), seededBefore + 2) << "frame " << frame;
            seededBefore = ChunkStore::Instance().seededChunks.size();
            seeded = 0;
            for (uint64_t r : rows)
                seeded += ChunkStore::Instance().seededChunks.count(
                    ChunkKey::FromOrigin({v.origin0[r], v.origin1[r], v.origin2[r]}, 32));
            ASSERT_EQ(int64_t(StoredWater()), AccountedWater()) << "frame " << frame;
        }
        ASSERT_EQ(seeded, rows.size()) << "imports did not finish";
        ASSERT_EQ(FluidStepCounter(), steps) << "no step ran during the import";
        *nearOut = rows.size();
    };
    // Every voxel of every near chunk holds what the formula gives from the chunk's own
    // blobs: water samples below the sea level their capacity, 128 at most for the half
    // voxel at y 63; everything else nothing.
    auto checkSeeding = [&](float cx, float cz, bool sea) {
        VoxelTerrainChunkView v;
        ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
        const uint32_t m = 33;
        uint64_t wet = 0, halfVoxels = 0, expectedSum = 0;
        for (uint64_t r : NearLoadedRows(v, cx, cz)) {
            const uint8_t* types = ChunkTypes(v, r, 32);
            const uint16_t* halves = ChunkDensities(v, r, 32);
            ASSERT_TRUE(types && halves) << "row " << r;
            const int32_t ox = int32_t(v.origin0[r]), oy = int32_t(v.origin1[r]), oz = int32_t(v.origin2[r]);
            for (uint32_t x = 0; x < 32; ++x)
                for (uint32_t z = 0; z < 32; ++z)
                    for (uint32_t y = 0; y < 32; ++y) {
                        const int32_t Y = oy + int32_t(y);
                        int32_t expected = 0;
                        if (types[SampleIndex(m, x, y, z)] == 5 && Y <= 63) {
                            const uint8_t cap = ReferenceCapacity(halves, m, x, y, z);
                            expected = std::min<int32_t>(cap, Y == 63 ? 128 : 255);
                        }
                        const uint8_t got = FillAt(ox + int32_t(x), Y, oz + int32_t(z));
                        ASSERT_EQ(int32_t(got), expected) << ox + int32_t(x) << "," << Y << "," << oz + int32_t(z);
                        wet += expected > 0;
                        halfVoxels += expected > 0 && Y == 63;
                        expectedSum += uint64_t(expected);
                    }
        }
        EXPECT_GT(halfVoxels, 0u);
        if (sea) {
            EXPECT_GT(wet - halfVoxels, 10000u) << "whole voxels of sea";
        }
        EXPECT_EQ(int64_t(expectedSum), AccountedWater()) << "all the water is the near chunks'";
    };
    size_t rowsFirst = 0, near = 0;
    buildTerrain(&rowsFirst);
    if (HasFatalFailure()) return;
    importSea(&near, 0, 0);
    if (HasFatalFailure()) return;

    checkSeeding(0, 0, false);
    if (HasFatalFailure()) return;
    // Two seconds of steps from here are kept to compare with a second load of the scene.
    for (int f = 0; f < 120; ++f) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    const uint64_t digestFirst = StoredWater() > 0 ? StoreDigest() : 0;
    ASSERT_NE(digestFirst, 0u);

    // The sea comes to rest: frames until no sub-block is active (a film on the shore's
    // partial capacities spreads one unit per difference of 4 a step, so it takes a while),
    // and then every snapshot shows what the store holds.
    int settleFrames = 0;
    for (; settleFrames < 9000 && ActiveSubBlocks() > 0; ++settleFrames) {
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        ASSERT_EQ(int64_t(StoredWater()), AccountedWater()) << "frame " << settleFrames;
    }
    EXPECT_EQ(ActiveSubBlocks(), 0u) << "the sea still moves after " << settleFrames << " frames";
    std::printf("the sea came to rest after %d frames (%.1f s)\n", settleFrames + 120, (settleFrames + 120) / 60.0);
    // A few steps at rest change nothing.
    const uint64_t atRest = StoreDigest();
    for (int f = 0; f < 30; ++f) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    EXPECT_EQ(StoreDigest(), atRest);
    EXPECT_EQ(int64_t(StoredWater()), AccountedWater());
    for (const auto& [key, entry] : WaterFlowState::PendingMap()) {
        int32_t cx = 0, cy = 0, cz = 0;
        ChunkKey::Unpack(key, &cx, &cy, &cz);
        const float origin[3] = {float(cx * 32), float(cy * 32), float(cz * 32)};
        std::vector<uint8_t> now;
        ASSERT_TRUE(GatherPaddedBlock(origin, 32, 0, now));
        ASSERT_TRUE(entry.current);
        EXPECT_EQ(*entry.current, now) << cx << "," << cy << "," << cz;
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

    // The same scene again: an empty store, and after the same frames the same store.
    FluidSimulationEnabled() = 0;
    Scene::RequestSwitch("Assets/Scenes/Water.qvscene");
    ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    EXPECT_EQ(FluidSimulationEnabled(), 0);
    size_t rowsSecond = 0, nearSecond = 0;
    buildTerrain(&rowsSecond);
    if (HasFatalFailure()) return;
    EXPECT_EQ(rowsSecond, rowsFirst);
    EXPECT_EQ(AccountedWater(), 0) << "the switch emptied the statistics";
    importSea(&nearSecond, 0, 0);
    if (HasFatalFailure()) return;
    EXPECT_EQ(nearSecond, near);
    for (int f = 0; f < 120; ++f) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    EXPECT_EQ(StoreDigest(), digestFirst);

    // A camera over open sea: whole voxels of water below the sea level, seeded the same way.
    float seaX = 0, seaZ = 0, low = 2;
    for (int x = -40; x <= 40; ++x)
        for (int z = -40; z <= 40; ++z) {
            const float h = TerrainSurface::Height01(float(x * 64), float(z * 64));
            if (h < low) low = h, seaX = float(x * 64), seaZ = float(z * 64);
        }
    ASSERT_LT(160 * low + 16, 48.0f) << "no sea floor near the origin";
    QvTest::WriteWhole(Dir() / "Assets/Scenes/Sea.qvscene",
                       "configs:\n  VoxelTerrainConfiguration:0,0,4,32,128\n"
                       "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 500\n    Position: " +
                           std::to_string(int(seaX)) + ", 90, " + std::to_string(int(seaZ)) +
                           "\n    -PlayerTag\n"
                           "update:\n  -VoxelTerrainChunkSpawning\n  -VoxelTerrainBuildDensityChunk\n  -VoxelWaterFlow\n");
    FluidSimulationEnabled() = 0;
    Scene::RequestSwitch("Assets/Scenes/Sea.qvscene");
    ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    size_t rowsSea = 0, nearSea = 0;
    buildTerrain(&rowsSea);
    if (HasFatalFailure()) return;
    importSea(&nearSea, seaX, seaZ);
    if (HasFatalFailure()) return;
    checkSeeding(seaX, seaZ, true);
}

}  // namespace
