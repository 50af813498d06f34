// The blocky terrain in a scene booted as quorvane-run boots it (offscreen on lavapipe, fixed
// frame steps), over the chunks the spawner and density build make, with the block-water
// flow: the chunks near the camera get meshes, the screenshot shows each face's layer and
// light where the chunk types put it, and water poured on the land spreads with its water
// mesh rebuilt in place, tops between whole voxels, the blocks left as they were.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Ecs/CompanionEntities.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/DoDB/Engine/CameraQueries.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Scene/RuntimeResets.h"
#include "Support/EngineHostFixture.h"
#include "Support/ScreenPixels.h"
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

namespace QvTest {
bool CopyActiveFaceTable(Terrain::Voxel::VoxelFaceTable& out);
}

namespace {

constexpr int32_t kN = 32;
constexpr uint32_t W = 160, H = 100;
constexpr double kFovDegrees = 60;
// One colour a layer, all far apart, so a face on the wrong layer cannot pass.
constexpr uint32_t kLayerColour[9] = {0x20A040, 0x806040, 0x604020, 0xC0C0C0, 0xE0D080,
                                      0x2040C0, 0xC02060, 0x40E0E0, 0xA0A020};
// The block shaders' light by face: x sides, tops, bottoms, z sides.
constexpr double kFaceLight[6] = {0.8, 0.8, 1.0, 0.5, 0.7, 0.7};

double Srgb(double l) { return 255.0 * (l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055); }

// The type of world voxel (x, y, z) from its built chunk; -1 when the chunk is not there.
int TypeAt(const VoxelTerrainChunkView& v, int32_t x, int32_t y, int32_t z) {
    const int32_t cx = FloorDivide(x, kN), cy = FloorDivide(y, kN), cz = FloorDivide(z, kN);
    const int64_t row = VoxelChunkIndex::Find({float(cx * kN), float(cy * kN), float(cz * kN)});
    if (row < 0 || uint64_t(row) >= v.rows || !(v.tags[row] & kDensityBuilt)) return -1;
    const uint8_t* t = ChunkTypes(v, uint64_t(row), kN);
    if (!t) return -1;
    return t[SampleIndex(kN + 1, uint32_t(x - cx * kN), uint32_t(y - cy * kN), uint32_t(z - cz * kN))];
}

// What the block faces put at a view ray: the layer and face of the first solid voxel it meets
// through air, or -1 where the ray meets water, a see-through type, an unbuilt or unmeshed chunk
// or nothing within 200 voxels.
std::array<int, 2> FaceSeen(const VoxelTerrainChunkView& v, const VoxelFaceTable& table, const double o[3],
                            const double d[3]) {
    int32_t c[3], step[3];
    double tMax[3], tDelta[3];
    for (int i = 0; i < 3; ++i) {
        c[i] = int32_t(std::floor(o[i]));
        step[i] = d[i] > 0 ? 1 : -1;
        tDelta[i] = d[i] != 0 ? std::abs(1.0 / d[i]) : 1e30;
        tMax[i] = d[i] != 0 ? ((d[i] > 0 ? c[i] + 1 - o[i] : o[i] - c[i]) * tDelta[i]) : 1e30;
    }
    // Chunks not there or not built draw nothing: the ray passes them, but a face just past
    // one depends on how its chunk was meshed and is left out.
    int before = TypeAt(v, c[0], c[1], c[2]);
    if (before > 0) return {-1, -1};
    for (int k = 0; k < 600; ++k) {
        const int a = tMax[0] < tMax[1] ? (tMax[0] < tMax[2] ? 0 : 2) : (tMax[1] < tMax[2] ? 1 : 2);
        if (tMax[a] > 200) break;
        c[a] += step[a];
        tMax[a] += tDelta[a];
        const int t = TypeAt(v, c[0], c[1], c[2]);
        if (t <= 0) {
            before = t;
            continue;
        }
        if (before < 0 || t == 5 || t == 7 || t == 8) return {-1, -1};
        const int64_t row = VoxelChunkIndex::Find(
            {float(FloorDivide(c[0], kN) * kN), float(FloorDivide(c[1], kN) * kN), float(FloorDivide(c[2], kN) * kN)});
        if (v.meshId[row] <= 0) return {-1, -1};
        const int face = 2 * a + (step[a] > 0 ? 1 : 0);
        return {BlockMesher::LayerOf(table, uint8_t(t), face), face};
    }
    return {-1, -1};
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
    for (uint32_t c : kLayerColour) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "FF%06X", c);
        layers += "  -procedural~color=" + std::string(hex) + "\n";
    }
    QvTest::WriteWhole(Dir() / "Assets/terrain.array", layers);
    QvTest::WriteWhole(Dir() / "Assets/terrain.array.mt", "uuid:B10C\n");
    QvTest::WriteWhole(Dir() / "Assets/Scenes/Blocks.qvscene",
                       "configs:\n  VoxelTerrainConfigurationArray:0,B10C,4,32,256\n"
                       "  PostProcess:passthrough=yes,tonemap=none\n"
                       "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 500\n    Position: 0, 190, 0\n"
                       "    Rotation2D: 50, 30\n    -PlayerTag\n"
                       "input:\n  -FreeLookCamera\n"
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
        config.windowWidth = W;
        config.windowHeight = H;
        const BootResult boot = EngineHost::Boot(config);
        ASSERT_TRUE(boot.ok) << boot.message;
    });
    for (const std::string& line : QvTest::LogMessages(log, "WARN"))
        EXPECT_EQ(line.find("in this build -- skipped"), std::string::npos) << line;

    // Frames until the land at (8, 8) is built and its chunk meshed; they read rows only and
    // go undrawn (the screenshot frames below draw what the chunks hold).
    int32_t top = -1;
    int frame = 0;
    std::optional<QvTest::UndrawnFrames> building(std::in_place);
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
    building.reset();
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

    // The engine's screenshot against the faces the chunks' types put at each pixel: the layer's
    // colour times the face's light. Pixels whose corners see another layer or face are left out.
    const QvTest::ScreenPixels picture = QvTest::PictureAfterScreenshotFrames();
    ASSERT_TRUE(picture.w == W && picture.h == H) << picture.w << " x " << picture.h;
    const std::vector<uint8_t>& rgba = picture.rgba;
    ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
    {
        namespace DoDB = Oskeldar::Quorvane::Ecs::DoDB;
        float view[16];
        for (int k = 0; k < 16; ++k)
            view[k] = static_cast<float*>(DoDB::TableHandle::FromName("Camera3D").ColumnData(
                ("view_matrix_" + std::to_string(k)).c_str()))[0];
        VoxelFaceTable table;
        ASSERT_TRUE(QvTest::CopyActiveFaceTable(table));
        float eye[3];
        ASSERT_TRUE(TryGetActiveCameraPosition(eye[0], eye[1], eye[2]));
        const double o[3] = {eye[0], eye[1], eye[2]};
        const double f = 1.0 / std::tan(kFovDegrees * M_PI / 360.0);
        auto seen = [&](double px, double py) {
            const double dv[3] = {(px / W - 0.5) * 2.0 * W / (f * H), (0.5 - py / H) * 2.0 / f, 1.0};
            double d[3];
            for (int i = 0; i < 3; ++i) d[i] = dv[0] * view[i * 4] + dv[1] * view[i * 4 + 1] + dv[2] * view[i * 4 + 2];
            return FaceSeen(v, table, o, d);
        };
        int checked[6] = {}, wrong = 0;
        std::string firstWrong;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                const auto at = seen(x + 0.5, y + 0.5);
                if (at[0] < 0 || at[0] > 8) continue;
                bool same = true;
                for (const auto& [dx, dy] : {std::pair{0.1, 0.1}, {0.9, 0.1}, {0.1, 0.9}, {0.9, 0.9}})
                    same = same && seen(x + dx, y + dy) == at;
                if (!same) continue;
                ++checked[at[1]];
                const uint32_t c = kLayerColour[at[0]];
                const uint8_t* p = &rgba[(size_t(y) * W + x) * 4];
                bool ok = true;
                for (int ch = 0; ch < 3; ++ch) {
                    const double want = Srgb(((c >> (16 - 8 * ch)) & 0xFF) / 255.0 * kFaceLight[at[1]]);
                    // Far faces come out a few levels lighter, bluest in blue.
                    ok = ok && std::abs(p[ch] - want) <= 10.0;
                }
                if (ok) continue;
                if (!wrong++)
                    firstWrong = "pixel " + std::to_string(x) + "," + std::to_string(y) + " layer " +
                                 std::to_string(at[0]) + " face " + std::to_string(at[1]) + " shows " +
                                 std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
            }
        const int total = checked[0] + checked[1] + checked[2] + checked[3] + checked[4] + checked[5];
        EXPECT_GT(checked[2], int(W * H / 10)) << "too few tops in view";
        EXPECT_GT(checked[0] + checked[1] + checked[4] + checked[5], 20) << "too few sides in view";
        EXPECT_LE(wrong, total / 50) << wrong << " of " << total << " pixels off; first " << firstWrong;
    }

    // The camera is put straight above the pour, looking down on it.
    const float centre[3] = {8.5f, float(wy) + 2.5f, 8.5f};
    {
        const int64_t cameraRow = ActiveCameraRow();
        const Ecs::DoDB::CameraQueries::GameCamera camera = Ecs::DoDB::CameraQueries::GameCameraQuery();
        ASSERT_TRUE(cameraRow >= 0 && uint64_t(cameraRow) < camera.posRows);
        const float above[3] = {centre[0], centre[1] + 20.0f, centre[2]};
        for (int k = 0; k < 3; ++k) camera.pos[k][cameraRow] = above[k];
        SetFreeLookAngles(89.0f, 0.0f);
        EngineHost::Frame(1.0 / 60.0);
        float eye[3];
        ASSERT_TRUE(TryGetActiveCameraPosition(eye[0], eye[1], eye[2]));
        for (int k = 0; k < 3; ++k) ASSERT_FLOAT_EQ(eye[k], above[k]) << "the camera stays where it was put";
    }

    // A ball of water on the land; the flow runs from the next frame.
    BlockWaterFlowState::Enabled() = true;
    ASSERT_GT(PourBlockWater(centre, 2.5f, kN), 0);
    bool fractional = false;
    float firstTop = 0, lastTop = 0;
    int32_t waterId = 0;
    // The flow is judged on its meshes: its frames run undrawn.
    QvTest::UndrawnFrames undrawn;
    for (int f = 0; f < 600; ++f) {
        // Frame answers false once the screenshot has stopped the run; the frames still run.
        EngineHost::Frame(1.0 / 60.0);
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
