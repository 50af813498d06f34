// The smooth mesher in a scene booted as quorvane-run boots it (offscreen on lavapipe), over
// the terrain the chunk spawner and the density build make, seen from above: every surface
// chunk near the camera gets a mesh (by SQL), distant chunks a coarser LOD, and the picture
// shows terrain everywhere below the horizon; the sea's chunks carry water companions drawn
// with render class 3, seen over the open cells at the sea level and not over land; poured
// water's surface follows the flow as it falls and spreads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <stb/stb_image_write.h>

#include "Ecs/CompanionEntities.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/DoDB/Sql/ResultDecode.h"
#include "Engine/EngineHost.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Engine/RenderFrame.h"
#include "Engine/Scene.h"
#include "Rendering/BatchRegistry.h"
#include "Scene/RuntimeResets.h"
#include "Support/EngineHostFixture.h"
#include "Support/ScreenPixels.h"
#include "Terrain/Engine/TerrainBatches.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelEditInput.h"
#include "Terrain/Voxel/VoxelMarchingCubesMeshing.h"
#include "Terrain/Voxel/VoxelWater.h"
#include "graphics/DebugMessages.h"

// From Scene/SceneRows/EntityDestruction.h, whose Scene namespace clashes with Engine/Scene.h's
// class in this file.
namespace Oskeldar::Quorvane::Ecs::CompanionEntity {
bool Destroy(uint64_t owner);
}

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;
namespace fs = std::filesystem;
namespace DoDB = Oskeldar::Quorvane::Ecs::DoDB;

namespace {

constexpr uint32_t W = 320, H = 200;
constexpr float kFovDegrees = 24;
constexpr float kEye[3] = {16, 300, 16};

template <typename T>
T* Col(const char* table, const char* column) {
    return static_cast<T*>(DoDB::TableHandle::FromName(table).ColumnData(column));
}

// The world point in pixels of the camera's picture, through its stored view matrix (row
// vectors) and the engine projection; z is the view depth.
std::array<double, 3> Project(const double p[3]) {
    float view[16];
    for (int k = 0; k < 16; ++k) view[k] = Col<float>("Camera3D", ("view_matrix_" + std::to_string(k)).c_str())[0];
    double v[3];
    for (int c = 0; c < 3; ++c) v[c] = p[0] * view[c] + p[1] * view[4 + c] + p[2] * view[8 + c] + view[12 + c];
    const double f = 1.0 / std::tan(kFovDegrees * M_PI / 360.0);
    return {(f * H / W * v[0] / v[2] * 0.5 + 0.5) * W, (0.5 - f * v[1] / v[2] * 0.5) * H, v[2]};
}

struct Picture {
    std::vector<uint8_t> rgba;
    bool Differs(size_t pixel, const Picture& o, int by) const {
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(rgba[4 * pixel + c]) - int(o.rgba[4 * pixel + c])) > by) return true;
        return false;
    }
};

class McMeshingBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        fs::create_directories(Dir() / "Assets/Textures");
        fs::create_directories(Dir() / "Assets/Shaders");
        // The terrain's texture and the four pictures the triplanar pipeline samples.
        std::vector<uint8_t> white(4 * 4 * 4, 255);
        ASSERT_NE(stbi_write_png((Dir() / "Assets/Textures/white.png").c_str(), 4, 4, 4, white.data(), 16), 0);
        QvTest::WriteWhole(Dir() / "Assets/Textures/white.png.mt", "uuid:A11CE\n");
        const std::pair<const char*, std::array<uint8_t, 3>> pictures[4] = {
            {"grass.png", {60, 160, 50}}, {"rock.png", {120, 120, 120}}, {"Sand 1.png", {200, 180, 110}},
            {"dirt.png", {110, 80, 50}}};
        for (const auto& [name, rgb] : pictures) {
            std::vector<uint8_t> px(4 * 4 * 4, 255);
            for (size_t i = 0; i < 16; ++i) std::copy(rgb.begin(), rgb.end(), px.begin() + long(4 * i));
            ASSERT_NE(stbi_write_png((Dir() / "Assets/Textures" / name).c_str(), 4, 4, 4, px.data(), 16), 0);
        }
        // Routed by its file's stem to the built-in triplanar pipeline.
        QvTest::WriteWhole(Dir() / "Assets/Shaders/TriplanarLit.shader", "#vertex\nv\n#fragment\nf\n");
        QvTest::WriteWhole(Dir() / "Assets/Shaders/TriplanarLit.shader.mt", "uuid:7E11A\n");
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        ::unsetenv("QUORVANE_SCREENSHOT");
        Detail::ResetFrameRenderingForTesting();
        FluidSimulationEnabled() = 0;
        VoxelWaterFlowSystem::InterpolateWater() = 1;
        QvTest::EngineHostFixture::TearDown();
    }
    static void Frames(int n) {
        for (int i = 0; i < n; ++i) EngineHost::Frame(1.0 / 60.0);
    }
    // For waits whose frames return at once, undrawn.
    static void FramesAwaitingTerrain(int n) {
        for (int i = 0; i < n; ++i) {
            EngineHost::Frame(1.0 / 60.0);
            QvTest::AwaitTerrainBatches();
        }
    }
    // The picture after the 61 frames a screenshot run steps, only the last two of them drawn:
    // the first carries a moved camera into the view matrix, the second is read back (and
    // kept as a file beside the test's scene for a failure's reader).
    Picture Shot(const std::string& name) {
        {
            QvTest::UndrawnFrames undrawn;
            FramesAwaitingTerrain(59);
        }
        Frames(2);
        QvTest::ScreenPixels s = QvTest::ReadBackBuffer();
        Picture p;
        EXPECT_EQ(s.w, W) << name;
        EXPECT_EQ(s.h, H) << name;
        if (s.w != W || s.h != H) s.rgba.assign(size_t(W) * H * 4, 0);
        p.rgba = std::move(s.rgba);
        EXPECT_NE(stbi_write_png((Dir() / name).c_str(), int(W), int(H), 4, p.rgba.data(), int(W) * 4), 0) << name;
        return p;
    }
    static Systems::ISystem* FindSystem(Systems::SystemList& list, const char* part) {
        for (auto& s : list)
            if (std::string(s->GetName()).find(part) != std::string::npos) return s.get();
        return nullptr;
    }
    // Chunks by entity: origin and whether its densities change sign (it holds the surface).
    struct ChunkInfo {
        float origin[3];
        bool surface;
        uint64_t tags;
    };
    static std::map<uint64_t, ChunkInfo> Chunks() {
        static std::map<uint64_t, bool> known;  // nothing edits the samples in this run
        std::map<uint64_t, ChunkInfo> out;
        VoxelTerrainChunkView v;
        if (!VoxelTerrainChunkColumns::Bind(v)) return out;
        for (uint64_t r = 0; r < v.rows; ++r) {
            ChunkInfo c{{v.origin0[r], v.origin1[r], v.origin2[r]}, false, v.tags[r]};
            const uint16_t* d = ChunkDensities(v, r, 32);
            auto seen = known.find(v.entityId[r]);
            if (seen != known.end()) {
                c.surface = seen->second;
            } else if (d) {
                // A half is above 0 when its sign is clear and it is neither zero nor a NaN; the
                // first sample of each kind decides it.
                bool pos = false, neg = false;
                for (uint32_t i = 0; i < 33u * 33u * 33u && !(pos && neg); ++i) {
                    const uint16_t h = d[i], magnitude = h & 0x7FFF;
                    (!(h & 0x8000) && magnitude != 0 && magnitude <= 0x7C00 ? pos : neg) = true;
                }
                c.surface = pos && neg;
                known[v.entityId[r]] = c.surface;
            }
            out[v.entityId[r]] = c;
        }
        return out;
    }
    // The density sample at a world lattice point from the chunk holding it; none when the
    // chunk is not built.
    static std::optional<float> DensityAt(int32_t x, int32_t y, int32_t z) {
        VoxelTerrainChunkView v;
        return VoxelTerrainChunkColumns::Bind(v) ? DensityAt(v, x, y, z) : std::nullopt;
    }
    static std::optional<float> DensityAt(const VoxelTerrainChunkView& v, int32_t x, int32_t y, int32_t z) {
        const int32_t ox = FloorDivide(x, 32) * 32, oy = FloorDivide(y, 32) * 32, oz = FloorDivide(z, 32) * 32;
        const int64_t row = VoxelChunkIndex::Find({float(ox), float(oy), float(oz)});
        if (row < 0 || uint64_t(row) >= v.rows) return std::nullopt;
        const uint16_t* d = ChunkDensities(v, uint64_t(row), 32);
        if (!d) return std::nullopt;
        return dodb_half_to_float(d[SampleIndex(33, uint32_t(x - ox), uint32_t(y - oy), uint32_t(z - oz))]);
    }
    // The type byte at a world lattice point; 255 when its chunk is not built.
    static uint8_t TypeAt(int32_t x, int32_t y, int32_t z) {
        VoxelTerrainChunkView v;
        if (!VoxelTerrainChunkColumns::Bind(v)) return 255;
        const int32_t ox = FloorDivide(x, 32) * 32, oy = FloorDivide(y, 32) * 32, oz = FloorDivide(z, 32) * 32;
        const int64_t row = VoxelChunkIndex::Find({float(ox), float(oy), float(oz)});
        if (row < 0 || uint64_t(row) >= v.rows) return 255;
        const uint8_t* t = ChunkTypes(v, uint64_t(row), 32);
        return t ? t[SampleIndex(33, uint32_t(x - ox), uint32_t(y - oy), uint32_t(z - oz))] : 255;
    }
    // The highest ground of a lattice column below y 200 (the root between the last open
    // sample and the solid one under it); a chunk not spawned is open air. None without ground.
    static std::optional<float> GroundAt(int32_t x, int32_t z) {
        VoxelTerrainChunkView v;
        if (!VoxelTerrainChunkColumns::Bind(v)) return std::nullopt;
        float above = DensityAt(v, x, 200, z).value_or(-1.0f);
        for (int32_t y = 199; y >= 0; --y) {
            const float d = DensityAt(v, x, y, z).value_or(-1.0f);
            if (d > 0 && above <= 0) return float(y) + d / (d - above);
            above = d;
        }
        return std::nullopt;
    }
    static void PlaceCamera(float x, float y, float z) {
        const int64_t row = ActiveCameraRow();
        ASSERT_GE(row, 0);
        Col<float>("Camera3D", "pos_0")[row] = x;
        Col<float>("Camera3D", "pos_1")[row] = y;
        Col<float>("Camera3D", "pos_2")[row] = z;
    }
    static float MaxY(const ChunkSurface& s) {
        float y = -1e30f;
        for (size_t v = 0; v < s.VertexCount(); ++v) y = std::max(y, s.positions[3 * v + 1]);
        return y;
    }
    uint64_t errors_ = 0;
};

TEST_F(McMeshingBoot, TerrainIsMeshedAroundTheCameraAndShownBelowTheHorizon) {
    QvTest::WriteWhole(Dir() / "Assets/Scenes/Smooth.qvscene",
                       "configs:\n  VoxelTerrainConfiguration:7E11A,A11CE,2,32,256\n"
                       "  PostProcess:passthrough=yes,tonemap=none\n"
                       "entities:\n  Eye:\n    PerspectiveCamera: 24, 0.5, 1000\n    Position: 16, 300, 16\n"
                       "    Rotation2D: 89, 0\n    -PlayerTag\n"
                       "  Sun:\n    DirectionalLight: 0.3, -0.8, 0.5\n    LightColor: 1, 1, 1\n"
                       "input:\n  -FreeLookCamera\n"
                       "update:\n  -VoxelTerrainChunkSpawning\n  -VoxelTerrainBuildDensityChunk\n"
                       "  -VoxelTerrainMarchingCubesMeshing\n  -VoxelWaterFlow\n  -WorldMatrix\n"
                       "render:\n  -ViewMatrix\n  -SortedSubmissionRendering\n");
    ::setenv("QUORVANE_SCENE", "Assets/Scenes/Smooth.qvscene", 1);
    Detail::ResetFrameRenderingForTesting();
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
    for (const std::string& w : QvTest::LogMessages(log, "WARN"))
        EXPECT_EQ(w.find("but no system is registered under that name"), std::string::npos) << w;
    // The view without terrain: the same frames with the mesher held back.
    Systems::ISystem* mesher = FindSystem(EngineHost::Instance().scene->updateSystems, "MarchingCubes");
    ASSERT_NE(mesher, nullptr);
    mesher->enabled = false;
    const Picture empty = Shot("empty.png");
    mesher->enabled = true;
    ASSERT_TRUE(McState().lodBuilt.empty()) << "a chunk was meshed before the empty picture";

    // Within 1,800 frames every built surface chunk near the camera has a mesh, by SQL.
    auto unmeshedNear = [](size_t& surfaces) {
        const auto chunks = Chunks();
        const resultdecode::Result r = resultdecode::Exec("SELECT entity_id, mesh_id FROM VoxelTerrainChunk");
        size_t missing = 0;
        surfaces = 0;
        for (const auto& row : r.rows) {
            auto it = chunks.find(uint64_t(row[0].i));
            if (it == chunks.end() || !it->second.surface || !(it->second.tags & kDensityBuilt)) continue;
            const float dx = it->second.origin[0] + 16 - kEye[0], dz = it->second.origin[2] + 16 - kEye[2];
            if (dx * dx + dz * dz > 64.0f * 64.0f) continue;
            ++surfaces;
            missing += row[1].i > 0 ? 0 : 1;
        }
        return missing;
    };
    size_t surfaces = 0, missing = 1;
    int frame = 0;
    {
        // The waits up to the sea's pictures read tables and meshes, no pixel.
        QvTest::UndrawnFrames undrawn;
        for (; frame < 1800 && (missing || surfaces < 9); frame += 20) {
            FramesAwaitingTerrain(20);
            missing = unmeshedNear(surfaces);
        }
    }
    std::printf("surface chunks near the camera meshed after %d frames\n", frame);
    ASSERT_EQ(missing, 0u) << "of " << surfaces << " surface chunks near the camera after " << frame << " frames";
    ASSERT_GE(surfaces, 9u);
    {
        QvTest::UndrawnFrames undrawn;
        for (int f = 0; f < 600 && !McState().batches.empty(); ++f) FramesAwaitingTerrain(1);
    }

    // Committed chunks beyond 216 (the LOD-1 threshold with its margin) carry LOD 1 or 2.
    size_t far = 0;
    for (const auto& [entity, c] : Chunks()) {
        auto lod = McState().lodBuilt.find(entity);
        if (lod == McState().lodBuilt.end()) continue;
        double d2 = 0;
        for (int k = 0; k < 3; ++k) d2 += (c.origin[k] + 16 - kEye[k]) * (c.origin[k] + 16 - kEye[k]);
        if (d2 <= 216.0 * 216.0) continue;
        ++far;
        EXPECT_GE(lod->second, 1) << c.origin[0] << " " << c.origin[1] << " " << c.origin[2];
    }
    EXPECT_GT(far, 0u) << "no committed chunk beyond 216";

    // The sea on the companions of the chunks below the sea level, with render class 3 (SQL).
    // The water shows the sky, so the terrain is judged without it.
    std::vector<uint64_t> seaOwners;
    for (const auto& [e, id] : McState().waterMeshIds)
        if (Ecs::CompanionEntity::Map().count(e)) seaOwners.push_back(e);
    ASSERT_FALSE(seaOwners.empty()) << "no sea water among the chunks";
    {
        const resultdecode::Result r = resultdecode::Exec("SELECT entity_id, sort_key FROM RenderableDynamic");
        std::map<uint64_t, uint32_t> classes;
        for (const auto& row : r.rows) {
            uint32_t material = 0, mesh = 0;
            EXPECT_TRUE(Rendering::BatchRegistry::Decode(uint32_t(row[1].i), material, mesh));
            classes[uint64_t(row[0].i)] = material >> 28;
        }
        for (uint64_t e : seaOwners) {
            const uint64_t companion = Ecs::CompanionEntity::Map().at(e);
            ASSERT_EQ(classes.count(companion), 1u) << "no renderable row on the water companion of " << e;
            EXPECT_EQ(classes[companion], 3u);
        }
    }

    // The sea from above one of its surface chunks, with the streaming and meshing held so
    // that only the water differs from the same view with the companions gone: every open
    // cell at the sea level shows the water, every cell of land above it shows the same
    // terrain. Cells are judged away from shores (their 3 x 3 neighbours agree).
    {
        QvTest::UndrawnFrames undrawn;
        for (int f = 0; f < 600 && !McState().waterBatches.empty(); ++f) FramesAwaitingTerrain(1);
    }
    Systems::SystemList& update = EngineHost::Instance().scene->updateSystems;
    Systems::ISystem* held[3] = {FindSystem(update, "ChunkSpawning"), FindSystem(update, "BuildDensity"), mesher};
    for (Systems::ISystem* s : held) {
        ASSERT_NE(s, nullptr);
        s->enabled = false;
    }
    // Open sea: the sea's type at the level on both sides and no ground above it; land: ground
    // above the level. Judged on the four corners of a cell, each lattice column once.
    enum Cell : uint8_t { kShore, kOpen, kLand };
    std::map<std::pair<int32_t, int32_t>, std::optional<float>> grounds;
    auto groundOf = [&grounds](int32_t x, int32_t z) {
        auto it = grounds.find({x, z});
        if (it == grounds.end()) it = grounds.emplace(std::make_pair(x, z), GroundAt(x, z)).first;
        return it->second;
    };
    auto cellOf = [&groundOf](int32_t x, int32_t z) {
        bool open = true, land = true;
        for (int32_t dx = 0; dx <= 1; ++dx)
            for (int32_t dz = 0; dz <= 1; ++dz) {
                const std::optional<float> g = groundOf(x + dx, z + dz);
                if (!g) return kShore;
                open = open && *g < 62.5f && TypeAt(x + dx, 63, z + dz) == 5 && TypeAt(x + dx, 64, z + dz) == 5;
                land = land && *g > 65.5f;
            }
        return open ? kOpen : land ? kLand : kShore;
    };
    struct SeaView {
        float origin[3] = {};
        std::vector<std::array<int32_t, 2>> open, land;
    };
    SeaView sea;
    for (const auto& [e, c] : Chunks()) {
        if (!std::count(seaOwners.begin(), seaOwners.end(), e) || c.origin[1] != 32.0f) continue;
        SeaView v;
        std::copy(c.origin, c.origin + 3, v.origin);
        std::map<std::pair<int32_t, int32_t>, Cell> cells;
        const int32_t ox = int32_t(c.origin[0]), oz = int32_t(c.origin[2]);
        for (int32_t x = ox - 1; x <= ox + 32; ++x)
            for (int32_t z = oz - 1; z <= oz + 32; ++z) cells[{x, z}] = cellOf(x, z);
        for (int32_t x = ox; x < ox + 32; ++x)
            for (int32_t z = oz; z < oz + 32; ++z) {
                const Cell k = cells[{x, z}];
                bool same = k != kShore;
                for (int32_t dx = -1; dx <= 1 && same; ++dx)
                    for (int32_t dz = -1; dz <= 1 && same; ++dz) same = cells[{x + dx, z + dz}] == k;
                if (same) (k == kOpen ? v.open : v.land).push_back({x, z});
            }
        if (v.open.size() > sea.open.size()) sea = v;
    }
    // Within column radius 2 the open sea is small: most of it lies under overhangs.
    EXPECT_GE(sea.open.size(), 12u) << "no sea chunk with open water away from its shores";
    // 120 above the sea, over the chunk's centre: the 24-degree view spans about 50 voxels.
    PlaceCamera(sea.origin[0] + 16, 183.5f, sea.origin[2] + 16);
    const Picture water = Shot("sea.png");
    for (uint64_t e : seaOwners) Ecs::CompanionEntity::Destroy(e);
    const Picture seabed = Shot("seabed.png");
    auto pixelOf = [](double x, double y, double z) -> std::optional<size_t> {
        const double p[3] = {x, y, z};
        const auto at = Project(p);
        if (at[2] <= 0 || at[0] < 0 || at[1] < 0 || at[0] >= W || at[1] >= H) return std::nullopt;
        return size_t(at[1]) * W + size_t(at[0]);
    };
    size_t openSeen = 0, openShown = 0, landSeen = 0, landChanged = 0;
    for (const auto& [x, z] : sea.open)
        if (const auto px = pixelOf(x + 0.5, 63.5, z + 0.5)) {
            ++openSeen;
            openShown += water.Differs(*px, seabed, 2) ? 1 : 0;
        }
    for (const auto& [x, z] : sea.land) {
        const std::optional<float> ground = groundOf(x, z);
        if (!ground) continue;
        if (const auto px = pixelOf(x + 0.5, *ground, z + 0.5)) {
            ++landSeen;
            landChanged += water.Differs(*px, seabed, 2) ? 1 : 0;
        }
    }
    std::printf("sea chunk at %g %g %g: %zu of %zu open cells show water, %zu of %zu land cells changed\n",
                sea.origin[0], sea.origin[1], sea.origin[2], openShown, openSeen, landChanged, landSeen);
    EXPECT_GE(openSeen, 12u);
    EXPECT_EQ(openShown, openSeen) << "open cells at the sea level without water";
    EXPECT_EQ(landChanged, 0u) << "land cells covered by the sea";
    PlaceCamera(kEye[0], kEye[1], kEye[2]);
    for (Systems::ISystem* s : held) s->enabled = true;

    // Terrain in every pixel below the horizon: the picture against the view before any chunk
    // was meshed. The horizon is where a level ray far ahead projects.
    const Picture terrain = Shot("terrain.png");
    int horizonRow = -1;
    {
        // Pitched 89 degrees down: the level point far ahead lies above the picture.
        const double ahead[3] = {kEye[0], kEye[1], kEye[2] + 1e6};
        const auto at = Project(ahead);
        horizonRow = at[2] > 0 ? std::clamp(int(at[1]) + 2, 0, int(H)) : 0;
    }
    size_t background = 0;
    for (uint32_t y = uint32_t(horizonRow); y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) background += terrain.Differs(size_t(y) * W + x, empty, 2) ? 0 : 1;
    EXPECT_EQ(background, 0u) << "pixels below the horizon row " << horizonRow << " show no terrain";

    // Water poured 6 above dry ground in view falls and spreads: the poured chunk's water items
    // follow it down, and a later report is blended from the one before it.
    int32_t px = 0, pz = 0;
    float ground = -1;
    for (int32_t x = -24; x <= 56 && ground < 0; x += 4)
        for (int32_t z = -24; z <= 56 && ground < 0; z += 4) {
            if (FloorDivide(x, 32) * 32 + 8 > x || x > FloorDivide(x, 32) * 32 + 24) continue;
            if (FloorDivide(z, 32) * 32 + 8 > z || z > FloorDivide(z, 32) * 32 + 24) continue;
            const std::optional<float> g = GroundAt(x, z);
            if (!g || *g < 70.0f) continue;
            const int32_t inChunk = int32_t(std::floor(*g)) - FloorDivide(int32_t(std::floor(*g)), 32) * 32;
            if (inChunk < 2 || inChunk > 20) continue;  // the pour and the ground in one chunk
            px = x;
            pz = z;
            ground = *g;
        }
    ASSERT_GT(ground, 0.0f) << "no dry ground near the camera";
    const float centre[3] = {float(px) + 0.5f, ground + 6.0f, float(pz) + 0.5f};
    int64_t pouredRow = -1;
    {
        VoxelTerrainChunkView v;
        ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
        // The sea stays out of the flow (its chunks count as imported), so that the frames go
        // to the poured water rather than to settling the whole sea on lavapipe's machine.
        for (uint64_t r = 0; r < v.rows; ++r)
            ChunkStore::Instance().seededChunks.insert(
                ChunkKey::FromOrigin({v.origin0[r], v.origin1[r], v.origin2[r]}, 32));
        FluidSimulationEnabled() = 1;
        std::unordered_set<uint64_t> changed;
        ASSERT_GT(PourVoxelWater(centre, 3.0f, 255, v, 32, changed), 0u);
        WaterFlowState::SetC().insert(changed.begin(), changed.end());
        pouredRow = VoxelChunkIndex::Find({float(FloorDivide(px, 32) * 32), float(FloorDivide(int32_t(ground), 32) * 32),
                                           float(FloorDivide(pz, 32) * 32)});
        ASSERT_GE(pouredRow, 0);
    }
    uint64_t poured = 0;
    {
        VoxelTerrainChunkView v;
        ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
        poured = v.entityId[pouredRow];
    }
    std::vector<std::pair<float, bool>> tops;  // each finished water item of the chunk: top, blended
    // The surfaces are in the chunk's own coordinates: tops in world Y.
    const float base = float(FloorDivide(int32_t(ground), 32) * 32);
    auto fell = [&] {
        return !tops.empty() && tops.front().first > centre[1] && tops.back().first < tops.front().first - 4.0f &&
               tops.back().first < centre[1] - 2.0f;
    };
    auto blended = [&] {
        return std::any_of(tops.begin(), tops.end(), [](const auto& t) { return t.second; });
    };
    const uint64_t stepsBefore = FluidStepCounter();
    int pourFrames = 0;
    QvTest::UndrawnFrames undrawn;  // the pour is judged on its water items
    for (; pourFrames < 900 && !(fell() && blended()); ++pourFrames) {
        FramesAwaitingTerrain(1);
        for (const WaterBatch& b : McState().waterBatches) {
            if (b.handle && !b.handle->IsDone()) continue;
            for (const WaterWorkItem& i : b.items)
                if (i.entity == poured && i.nonEmpty) {
                    const std::pair<float, bool> t{base + MaxY(i.surface), i.previous != nullptr};
                    if (tops.empty() || tops.back() != t) {
                        tops.push_back(t);
                        std::printf("frame %d: water item top %.3f%s\n", pourFrames, t.first, t.second ? " blended" : "");
                    }
                }
        }
    }
    std::printf("poured at %g %g %g over ground %g: %zu water items in %d frames (%llu steps), tops", centre[0],
                centre[1], centre[2], ground, tops.size(), pourFrames,
                (unsigned long long)(FluidStepCounter() - stepsBefore));
    for (const auto& t : tops) std::printf(" %.3f%s", t.first, t.second ? "b" : "");
    std::printf("\n");
    ASSERT_FALSE(tops.empty()) << "no water item for the poured chunk";
    EXPECT_GT(tops.front().first, centre[1]) << "the first surface is the pour before it fell";
    EXPECT_LT(tops.back().first, tops.front().first - 4.0f) << "the surface did not follow the water down";
    EXPECT_LT(tops.back().first, centre[1] - 2.0f) << "the surface stayed at the pour";
    EXPECT_TRUE(blended()) << "no blended item for the poured chunk";
    EXPECT_EQ(Ecs::CompanionEntity::Map().count(poured), 1u) << "no water companion on the poured chunk";
}

}  // namespace
