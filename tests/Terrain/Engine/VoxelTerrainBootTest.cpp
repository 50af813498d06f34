// The voxel terrain in a scene booted as quorvane-run boots it (offscreen on lavapipe, fixed
// frame steps, four job workers): the spawner fills its square of chunk rows and columns,
// the density build marks every row built with the held flag exactly on the uniform chunks,
// the unloader follows a camera jump, and a second load of the scene starts over from an
// empty index with the same origins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>

#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/DoDB/Engine/CameraQueries.h"
#include "Ecs/DoDB/Sql/ResultDecode.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Engine/Scene.h"
#include "Jobs/JobScheduler.h"
#include "Support/EngineHostFixture.h"
#include "Terrain/Engine/TerrainBatches.h"
#include "Sync/PlaySession.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelDensityBuild.h"
#include "graphics/DebugMessages.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;
namespace fs = std::filesystem;

namespace {

using Origin = std::tuple<int32_t, int32_t, int32_t>;

int64_t Count(const char* table) {
    const resultdecode::Result r = resultdecode::Exec(std::string("SELECT COUNT(*) FROM ") + table);
    return r.rows.empty() ? -1 : r.at(0, 0).i;
}

std::set<Origin> Origins(const VoxelTerrainChunkView& v) {
    std::set<Origin> s;
    for (uint64_t r = 0; r < v.rows; ++r)
        s.insert({int32_t(v.origin0[r]), int32_t(v.origin1[r]), int32_t(v.origin2[r])});
    return s;
}

size_t ItemsInFlight() {
    size_t n = 0;
    for (const DensityJobBatch& b : DensityJobList()) n += b.items.size();
    return n;
}

// True when the chunk's solid bits are none or all of its m^3 samples.
bool UniformBits(const VoxelTerrainChunkView& v, uint64_t r, uint32_t m) {
    const uint64_t samples = uint64_t(m) * m * m;
    const auto* words = reinterpret_cast<const uint64_t*>(v.bitmaskBlob[r].data);
    uint64_t set = 0;
    for (uint64_t w = 0; w < (samples + 63) / 64; ++w) set += uint64_t(__builtin_popcountll(words[w]));
    return set == 0 || set == samples;
}

class VoxelTerrainBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
    }
    uint64_t errors_ = 0;
};

TEST_F(VoxelTerrainBoot, ChunksSpawnBuildUnloadAndSpawnAgainOnASecondLoad) {
    QvTest::WriteWhole(Dir() / "Assets/Scenes/Terrain.qvscene",
                       "configs:\n  VoxelTerrainConfiguration:0,0,4,32,256,5489\n"
                       "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 500\n    Position: 0, 200, 0\n    -PlayerTag\n"
                       "update:\n  -VoxelTerrainChunkSpawning\n  -VoxelTerrainBuildDensityChunk\n"
                       "  -VoxelTerrainChunkUnloading\n");
    ::setenv("QUORVANE_SCENE", "Assets/Scenes/Terrain.qvscene", 1);
    JobScheduler::Init(4);  // the boot keeps a scheduler that already runs
    ASSERT_EQ(JobScheduler::WorkerCount(), 4u);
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
    EXPECT_EQ(log.find("no system is registered"), std::string::npos) << log;
    // The scene has no render system and no check reads a picture: every frame goes undrawn.
    QvTest::UndrawnFrames undrawn;

    // Spawning: the 29 x 29 square of 8 layers and the 9 x 9 columns within 60 frames, and
    // every row built within 1,200 with at most 4 items per worker in flight.
    size_t peak = 0;
    auto spawnAndBuild = [&](std::set<Origin>* origins) {
        for (int f = 0; f < 60; ++f) {
            ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
            peak = std::max(peak, ItemsInFlight());
        }
        EXPECT_EQ(Count("VoxelTerrainChunk"), 6728);
        EXPECT_EQ(Count("VoxelTerrainColumn"), 81);
        bool built = false;
        for (int f = 60; f < 1200 && !built; ++f) {
            QvTest::AwaitTerrainBatches();
            ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
            peak = std::max(peak, ItemsInFlight());
            VoxelTerrainChunkView v;
            ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
            built = v.rows == 6728;
            for (uint64_t r = 0; r < v.rows && built; ++r) built = (v.tags[r] & kDensityBuilt) != 0;
        }
        ASSERT_TRUE(built) << "rows still unbuilt after 1,200 frames";
        VoxelTerrainChunkView v;
        ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
        *origins = Origins(v);
    };
    std::set<Origin> first;
    spawnAndBuild(&first);
    if (HasFatalFailure()) return;
    EXPECT_LE(peak, 16u);
    EXPECT_GT(peak, 4u) << "the build never ran more than one worker's share";

    // The held flag marks exactly the uniform chunks: sky above, rock below, and no surface chunk.
    {
        VoxelTerrainChunkView v;
        ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
        int sky = 0, deep = 0, surface = 0;
        for (uint64_t r = 0; r < v.rows; ++r) {
            ASSERT_EQ(v.bitmaskBlob[r].length, 4496u) << "row " << r;
            const bool uniform = UniformBits(v, r, 33);
            EXPECT_EQ((v.tags[r] & kMeshHeld) != 0, uniform) << "row " << r << " at y " << v.origin1[r];
            const auto* words = reinterpret_cast<const uint64_t*>(v.bitmaskBlob[r].data);
            if (!uniform) ++surface;
            else if (words[0] == 0) ++sky;
            else ++deep;
        }
        EXPECT_GT(sky, 0);
        EXPECT_GT(deep, 0);
        EXPECT_GT(surface, 0);
        std::printf("%d sky, %d deep and %d surface chunks; at most %zu items in flight\n", sky, deep, surface, peak);
    }

    // A play session: leaving it puts back the authored rows and starts the chunk index over
    // from them, so every row is found under its origin and none is spawned twice.
    {
        PlaySession::SetActive(true);
        for (int f = 0; f < 3; ++f) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        ASSERT_TRUE(PlaySession::IsActive());
        PlaySession::SetActive(false);
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        VoxelTerrainChunkView v;
        ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
        EXPECT_EQ(v.rows, 6728u);
        for (int f = 0; f < 30; ++f) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
        EXPECT_EQ(v.rows, 6728u) << "no chunk spawned twice";
        EXPECT_EQ(VoxelChunkIndex::Instance().size(), v.rows);
        uint64_t found = 0;
        for (uint64_t r = 0; r < v.rows; ++r)
            found += VoxelChunkIndex::Find({v.origin0[r], v.origin1[r], v.origin2[r]}) == int64_t(r);
        EXPECT_EQ(found, v.rows);
    }

    // The camera jumps 640 voxels along x: the new square fills and nothing stays beyond 544.
    {
        const ActiveCamera a = FindActiveCamera();
        Ecs::DoDB::CameraQueries::GameCamera g = Ecs::DoDB::CameraQueries::GameCameraQuery();
        ASSERT_TRUE(a.row >= 0 && uint64_t(a.row) < g.posRows);
        g.pos[0][a.row] += 640.0f;
    }
    float cam[3] = {};
    ASSERT_TRUE(TryGetActiveCameraPosition(cam[0], cam[1], cam[2]));
    ASSERT_EQ(cam[0], 640.0f);
    bool settled = false;
    int frames = 0;
    for (; frames < 1200 && !settled; ++frames) {
        QvTest::AwaitTerrainBatches();  // pinned chunks leave once harvested
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        VoxelTerrainChunkView v;
        ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
        bool far = false;
        int newSquare = 0;
        for (uint64_t r = 0; r < v.rows; ++r) {
            const float dx = std::fabs(v.origin0[r] - cam[0]), dz = std::fabs(v.origin2[r] - cam[2]);
            far |= std::max(dx, dz) > 544.0f;
            // Centre column 20 (x 640), the square from column 6 to 34.
            const int32_t cx = int32_t(std::floor(v.origin0[r] / 32));
            const int32_t cz = int32_t(std::floor(v.origin2[r] / 32));
            newSquare += cx >= 6 && cx <= 34 && cz >= -14 && cz <= 14;
        }
        settled = !far && newSquare == 6728;
    }
    EXPECT_TRUE(settled) << "after " << frames << " frames";
    std::printf("the square followed the camera in %d frames\n", frames);

    // The same scene again: the index starts empty and the same origins come back.
    Scene::RequestSwitch("Assets/Scenes/Terrain.qvscene");
    ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    {
        VoxelTerrainChunkView v;
        ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
        EXPECT_LE(v.rows, 128u) << "one frame of spawning at most after the switch";
        for (uint64_t r = 0; r < v.rows; ++r)
            EXPECT_LE(std::fabs(v.origin0[r]), 14.0f * 32) << "a row of the old square survived the switch";
    }
    peak = 0;
    std::set<Origin> second;
    spawnAndBuild(&second);
    if (HasFatalFailure()) return;
    EXPECT_EQ(second, first);
}

}  // namespace
