// The mouse edits of the smooth terrain in a scene booted as quorvane-run boots it (offscreen
// on lavapipe), over the terrain the chunk spawner, the density build and the smooth mesher
// make: the brush sphere blends over the terrain where the view ray hits it, turns red while
// the left button is held, the click digs a pit by the brush's rule, and a middle click pours
// water that the flow moves and whose surface the smooth mesher puts on the chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Ecs/CompanionEntities.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Engine/EngineHost.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Engine/RenderFrame.h"
#include "Engine/Scene.h"
#include "Assets/Repository/Texture2DArray.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "Scene/RuntimeResets.h"
#include "Systems/SortedSubmission/SortedSubmissionRenderingSystem.h"
#include "Support/EngineHostFixture.h"
#include "Support/PngRead.h"
#include "Terrain/Voxel/BrushPreviewRendering.h"
#include "Terrain/Voxel/VoxelEdits.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelEditInput.h"
#include "Terrain/Voxel/VoxelMarchingCubesMeshing.h"
#include "Terrain/Voxel/VoxelWater.h"
#include "graphics/DebugMessages.h"
#include "graphics/Input/Input.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;
namespace fs = std::filesystem;
namespace DoDB = Oskeldar::Quorvane::Ecs::DoDB;

namespace {

constexpr uint32_t W = 320, H = 200;
constexpr float kFovDegrees = 60;

template <typename T>
T* Col(const char* table, const char* column) {
    return static_cast<T*>(DoDB::TableHandle::FromName(table).ColumnData(column));
}

double Linear(int v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double Srgb(double l) { return 255.0 * (l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055); }

struct Picture {
    std::vector<uint8_t> rgba;
    std::array<int, 3> At(int x, int y) const {
        const size_t i = (size_t(y) * W + size_t(x)) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }
};

// The world point in pixels of the camera's picture, through its stored view matrix (row
// vectors) and the engine projection; z is the view depth.
std::array<double, 3> Project(const float p[3]) {
    float view[16];
    for (int k = 0; k < 16; ++k) view[k] = Col<float>("Camera3D", ("view_matrix_" + std::to_string(k)).c_str())[0];
    double v[3];
    for (int c = 0; c < 3; ++c) v[c] = p[0] * view[c] + p[1] * view[4 + c] + p[2] * view[8 + c] + view[12 + c];
    const double f = 1.0 / std::tan(kFovDegrees * M_PI / 360.0);
    return {(f * H / W * v[0] / v[2] * 0.5 + 0.5) * W, (0.5 - f * v[1] / v[2] * 0.5) * H, v[2]};
}

class VoxelEditBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        errors_ = Graphics::GetDebugMessageStats().errors.load();
        Graphics::ResetInjectedInput();
    }
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        Graphics::ResetInjectedInput();
        ::unsetenv("QUORVANE_SCENE");
        ::unsetenv("QUORVANE_SCREENSHOT");
        Detail::ResetFrameRenderingForTesting();
        FluidSimulationEnabled() = 0;
        QvTest::EngineHostFixture::TearDown();
    }
    static void Frames(int n) {
        // Frame answers false once a screenshot has stopped the run; the frames still run.
        for (int i = 0; i < n; ++i) EngineHost::Frame(1.0 / 60.0);
    }
    // Frames until done() holds, bounded by wall time: a loaded machine runs the mesh jobs and
    // the deferred edits' replay late, never a fixed number of frames later.
    template <typename F>
    static bool FramesUntil(F done, std::chrono::seconds limit = std::chrono::seconds(90)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            EngineHost::Frame(1.0 / 60.0);
        }
        return true;
    }
    // The engine's own screenshot of the next frames' back buffer.
    Picture Shot(const std::string& name) {
        const std::string path = (Dir() / name).string();
        ::setenv("QUORVANE_SCREENSHOT", path.c_str(), 1);
        Detail::ResetFrameRenderingForTesting();
        for (int i = 0; i < 2000 && Detail::ScreenshotCountdown() >= 0; ++i) EngineHost::Frame(1.0 / 60.0);
        ::unsetenv("QUORVANE_SCREENSHOT");
        Detail::ResetFrameRenderingForTesting();
        Picture p;
        uint32_t w = 0, h = 0;
        EXPECT_TRUE(QvTest::ReadPngRgba(path, p.rgba, w, h)) << path;
        if (w != W || h != H) p.rgba.assign(size_t(W) * H * 4, 0);
        return p;
    }
    static Systems::ISystem* RenderSystem(const char* name) {
        for (auto& s : EngineHost::Instance().scene->renderSystems)
            if (std::string(s->GetName()) == name) return s.get();
        return nullptr;
    }
    static DensityRayHit ViewHit() {
        float o[3], d[3];
        EXPECT_TRUE(TryGetActiveCameraPosition(o[0], o[1], o[2]));
        const FreeLookAngles a = GetFreeLookAngles();
        EXPECT_TRUE(a.valid);
        FreeLookDirection(a.pitch, a.yaw, d);
        return RaycastDensity(o, d, 256.0f, 32);
    }
    static int64_t ChunkRowAt(const float p[3]) {
        return VoxelChunkIndex::Find({float(FloorDivide(int32_t(std::floor(p[0])), 32) * 32),
                                      float(FloorDivide(int32_t(std::floor(p[1])), 32) * 32),
                                      float(FloorDivide(int32_t(std::floor(p[2])), 32) * 32)});
    }
    // Boots the scene file as quorvane-run does; the boot log.
    static std::string Boot() {
        return QvTest::CaptureLog([&] {
            Ui::InstallUiProgramServices();
            EngineHostConfig config;
            config.appName = "quorvane-run";
            config.enableAudio = false;
            config.probeXr = false;
            config.windowWidth = W;
            config.windowHeight = H;
            // A screenshot's picture is read, not the counted frames before it.
            config.undrawnScreenshotCountdown = true;
            const BootResult boot = EngineHost::Boot(config);
            ASSERT_TRUE(boot.ok) << boot.message;
        });
    }
    // The chunks around c are built and meshed, and no mesh job reads them: a block edit
    // leaves a chunk in mesh flight out.
    static bool SettledAround(const float c[3]) {
        VoxelTerrainChunkView v;
        if (!VoxelTerrainChunkColumns::Bind(v)) return false;
        for (int dx = -8; dx <= 8; dx += 8)
            for (int dz = -8; dz <= 8; dz += 8)
                for (int dy = -8; dy <= 8; dy += 8) {
                    const float p[3] = {c[0] + dx, c[1] + dy, c[2] + dz};
                    const int64_t row = ChunkRowAt(p);
                    if (row < 0 || !(v.tags[row] & kDensityBuilt) || v.meshId[row] == 0) return false;
                    if (ChunkBusyCallback && v.entityId && ChunkBusyCallback(v.entityId[row])) return false;
                }
        return true;
    }
    // Every chunk the view ray crosses before the hit is built: an unbuilt one reads as air,
    // so a chunk that builds later would move the hit nearer under a held click.
    static bool RayBuilt(const DensityRayHit& hit) {
        VoxelTerrainChunkView v;
        if (!hit.hit || !VoxelTerrainChunkColumns::Bind(v)) return false;
        float o[3], d[3];
        if (!TryGetActiveCameraPosition(o[0], o[1], o[2])) return false;
        const FreeLookAngles a = GetFreeLookAngles();
        FreeLookDirection(a.pitch, a.yaw, d);
        const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (float t = 0; t <= hit.distance; t += 1.0f) {
            const float p[3] = {o[0] + d[0] / len * t, o[1] + d[1] / len * t, o[2] + d[2] / len * t};
            if (p[1] < 0 || p[1] >= 256) continue;
            const int64_t row = ChunkRowAt(p);
            if (row < 0 || !(v.tags[row] & kDensityBuilt)) return false;
        }
        return true;
    }
    // Frames until the view ray hits built chunks with meshes around the hit, bounded by wall
    // time: an undrawn frame returns long before the terrain's jobs land.
    static DensityRayHit WaitForMeshedHit() {
        DensityRayHit hit;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        for (int frame = 0; std::chrono::steady_clock::now() < end; ++frame) {
            EngineHost::Frame(1.0 / 60.0);
            if (frame % 20) continue;
            hit = ViewHit();
            if (hit.hit && RayBuilt(hit) && SettledAround(hit.position)) return hit;
        }
        return hit;
    }
    uint64_t errors_ = 0;
};

TEST_F(VoxelEditBoot, TheBrushShowsTheHitAndTheClicksDigAndPour) {
    QvTest::WriteWhole(Dir() / "Assets/Scenes/Edit.qvscene",
                       "configs:\n  VoxelTerrainConfiguration:0,0,4,32,256\n  PostProcess:passthrough=yes,tonemap=none\n"
                       "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 500\n    Position: 8, 250, 8\n"
                       "    Rotation2D: 80, 20\n    -PlayerTag\n"
                       "input:\n  -FreeLookCamera\n  -VoxelEditInput\n"
                       "update:\n  -VoxelTerrainChunkSpawning\n  -VoxelTerrainBuildDensityChunk\n"
                       "  -VoxelTerrainMarchingCubesMeshing\n  -VoxelWaterFlow\n  -WorldMatrix\n"
                       "render:\n  -ViewMatrix\n  -SortedSubmissionRendering\n  -BrushPreviewRendering\n");
    ::setenv("QUORVANE_SCENE", "Assets/Scenes/Edit.qvscene", 1);
    Detail::ResetFrameRenderingForTesting();
    std::string log = Boot();
    for (const std::string& w : QvTest::LogMessages(log, "WARN"))
        EXPECT_EQ(w.find("but no system is registered under that name"), std::string::npos) << w;
    Systems::ISystem* brush = RenderSystem("BrushPreviewRenderingSystem");
    ASSERT_NE(brush, nullptr) << log;
    // As in the block case: no frame is drawn while only chunk rows are read (until the
    // frames before the pictures, and after the last one).
    std::optional<QvTest::UndrawnFrames> undrawn(std::in_place);

    // Frames until the chunks around the view's hit are built and meshed.
    DensityRayHit hit;
    int frame = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (; std::chrono::steady_clock::now() < end; ++frame) {
        EngineHost::Frame(1.0 / 60.0);
        if (frame % 20) continue;
        hit = ViewHit();
        if (!hit.hit) continue;
        VoxelTerrainChunkView v;
        ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
        bool meshed = true;
        for (int dx = -8; dx <= 8; dx += 8)
            for (int dz = -8; dz <= 8; dz += 8)
                for (int dy = -8; dy <= 8; dy += 8) {
                    const float p[3] = {hit.position[0] + dx, hit.position[1] + dy, hit.position[2] + dz};
                    const int64_t row = ChunkRowAt(p);
                    meshed = meshed && row >= 0 && (v.tags[row] & kDensityBuilt) && v.meshId[row] != 0;
                }
        if (meshed) break;
    }
    if (!hit.hit) {
        float o[3] = {};
        TryGetActiveCameraPosition(o[0], o[1], o[2]);
        VoxelTerrainChunkView v;
        VoxelTerrainChunkColumns::Bind(v);
        uint64_t built = 0;
        for (uint64_t r = 0; r < v.rows; ++r) built += (v.tags[r] & kDensityBuilt) != 0;
        std::string column;
        for (int y = 0; y < 256; y += 8) {
            const float p[3] = {o[0], float(y), o[2]};
            column += std::to_string(SampleDensity(v, p, 32)) + " ";
        }
        FAIL() << "no terrain under the camera after " << frame << " frames; camera " << o[0] << " " << o[1] << " "
               << o[2] << ", angles " << GetFreeLookAngles().valid << " " << GetFreeLookAngles().pitch << ", rows "
               << v.rows << " built " << built << ", column " << column;
    }
    // The settle frames and the wait for the ray's chunks read rows: still undrawn.
    Frames(30);
    ASSERT_TRUE(FramesUntil([&] {
        hit = ViewHit();
        return RayBuilt(hit);
    })) << "the chunks on the view ray never built";
    undrawn.reset();

    brush->enabled = false;
    const Picture ground = Shot("ground.png");
    brush->enabled = true;
    const Picture shown = Shot("brush.png");
    EXPECT_EQ(static_cast<Rendering::Systems::BrushPreviewRenderingSystem*>(brush)->lastDraws, 1u) << "one camera";
    const auto at = Project(hit.position);
    const int hx = int(at[0]), hy = int(at[1]);
    ASSERT_TRUE(hx > 2 && hx < int(W) - 3 && hy > 2 && hy < int(H) - 3) << at[0] << " " << at[1];
    // The sphere's silhouette: 5 units at the hit's depth.
    const double f = 1.0 / std::tan(kFovDegrees * M_PI / 360.0);
    const double rPixels = f * 5.0 / at[2] * 0.5 * H;
    ASSERT_GT(rPixels, 4.0);
    // At rest the sphere is (0.55, 0.85, 1.0) at 0.32 over the terrain, blended on linear values
    // (the scene has no tonemap: the output pass's default curve would bend the blend of bright
    // colours after the fact, and the pictures here show the blend itself).
    const std::array<double, 3> rest = {0.55, 0.85, 1.0};
    for (int k = 0; k < 3; ++k) {
        const int g = ground.At(hx, hy)[k], got = shown.At(hx, hy)[k];
        EXPECT_NEAR(got, Srgb(0.68 * Linear(g) + 0.32 * rest[k]), 3.0) << "channel " << k << " over " << g;
        EXPECT_NE(got, g) << "channel " << k;
    }
    const int ox = std::min(int(W) - 1, hx + int(rPixels * 1.6) + 3);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(shown.At(ox, hy)[k], ground.At(ox, hy)[k], 1.0) << "outside, channel " << k;

    // The densities of the chunk under the hit before the click.
    const int64_t row = ChunkRowAt(hit.position);
    ASSERT_GE(row, 0);
    VoxelTerrainChunkView v;
    ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
    const uint32_t m = 33;
    std::vector<uint16_t> before(reinterpret_cast<const uint16_t*>(v.densityBlob[row].data),
                                 reinterpret_cast<const uint16_t*>(v.densityBlob[row].data) + m * m * m);
    const float origin[3] = {v.origin0[row], v.origin1[row], v.origin2[row]};

    // The dig has reached the chunk's densities: none of it still waits for a mesh job.
    auto dug = [&] {
        VoxelTerrainChunkView now;
        if (!VoxelTerrainChunkColumns::Bind(now) || VoxelChunkIndex::Find({origin[0], origin[1], origin[2]}) != row)
            return false;
        if (!DeferredEditQueue().empty()) return false;
        const auto* d = reinterpret_cast<const uint16_t*>(now.densityBlob[row].data);
        return !std::equal(before.begin(), before.end(), d);
    };

    // Held: one dig, and the sphere turns red.
    Graphics::InjectMouseButton(0, true);
    undrawn.emplace();  // the dig is judged on the densities, the held sphere on the shot
    ASSERT_TRUE(FramesUntil(dug)) << "the dig never reached the chunk under the hit";
    undrawn.reset();
    const Picture held = Shot("held.png");
    undrawn.emplace();
    const DensityRayHit deeper = ViewHit();
    ASSERT_TRUE(deeper.hit);
    const auto at2 = Project(deeper.position);
    // The target is sRGB: the blend of (1.0, 0.30, 0.25) at 0.45 happens on linear values.
    const auto red = held.At(int(at2[0]), int(at2[1])), under = ground.At(int(at2[0]), int(at2[1]));
    const std::array<double, 3> left = {1.0, 0.30, 0.25};
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(red[k], Srgb(0.55 * Linear(under[k]) + 0.45 * left[k]), 3.0) << "channel " << k << " over " << under[k];
    Graphics::InjectMouseButton(0, false);
    // The remesh of the dug chunk has landed.
    EXPECT_TRUE(FramesUntil([&] {
        VoxelTerrainChunkView now;
        return VoxelTerrainChunkColumns::Bind(now) && VoxelChunkIndex::Find({origin[0], origin[1], origin[2]}) == row &&
               now.meshId[row] != 0;
    })) << "no mesh on the dug chunk";

    // The pit follows the brush: (1 - d / 5) * -8 added and clamped, stored as the nearest half.
    ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
    ASSERT_EQ(VoxelChunkIndex::Find({origin[0], origin[1], origin[2]}), row);
    const auto* after = reinterpret_cast<const uint16_t*>(v.densityBlob[row].data);
    int inside = 0;
    for (uint32_t x = 0; x < m; ++x)
        for (uint32_t z = 0; z < m; ++z)
            for (uint32_t y = 0; y < m; ++y) {
                const uint32_t i = SampleIndex(m, x, y, z);
                const float dx = origin[0] + x - hit.position[0], dy = origin[1] + y - hit.position[1],
                            dz = origin[2] + z - hit.position[2];
                const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
                const float o = dodb_half_to_float(before[i]);
                float want = o;
                if (d <= 5.0f && origin[1] + y > 2) {
                    want = dodb_half_to_float(
                        dodb_float_to_half_rne(std::max(-1.0f, std::min(1.0f, o + (1.0f - d / 5.0f) * -8.0f))));
                    ++inside;
                }
                ASSERT_EQ(dodb_half_to_float(after[i]), want) << x << " " << y << " " << z;
            }
    EXPECT_GT(inside, 100);
    EXPECT_GT(deeper.distance, hit.distance + 2.0f) << "the view now reaches the pit's floor";
    EXPECT_NE(v.meshId[row], 0) << "remeshed after the dig";

    // A middle click pours voxel water, which the flow then moves.
    EXPECT_EQ(FluidSimulationEnabled(), 0);
    WaterFlowState::SetC().clear();
    Graphics::InjectMouseButton(2, true);
    Frames(2);
    Graphics::InjectMouseButton(2, false);
    EXPECT_EQ(FluidSimulationEnabled(), 1);
    EXPECT_GT(ChunkStore::Instance().addedTotal, 0u);
    const uint64_t steps = FluidStepCounter();
    // The pour's centre, 6 above the hit, starts full and drains.
    const int32_t tx = int32_t(std::floor(deeper.position[0])), ty = int32_t(std::floor(deeper.position[1] + 6.0f)),
                  tz = int32_t(std::floor(deeper.position[2]));
    auto fill = [&] {
        const uint8_t* a = ChunkStore::Instance().FindFillArray(BrickKeyOf(tx, ty, tz), SubBlockIndex(tx, ty, tz));
        return a ? int(a[VoxelIndex(tx, ty, tz)]) : 0;
    };
    const int fillBefore = fill();
    EXPECT_EQ(fillBefore, 255);
    {
        // The changed chunks go to the water meshing, which puts the surface on the companion.
        const float centre[3] = {float(tx), float(ty), float(tz)};
        const int64_t poured = ChunkRowAt(centre);
        ASSERT_GE(poured, 0);
        ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
        const uint64_t entity = v.entityId[poured];
        const bool surfaced = FramesUntil([&] { return Ecs::CompanionEntity::Map().count(entity) != 0; });
        EXPECT_TRUE(surfaced) << "no water surface on the poured chunk";
    }
    Frames(120);
    FramesUntil([&] { return FluidStepCounter() > steps + 20 && fill() < fillBefore; });
    EXPECT_GT(FluidStepCounter(), steps + 20);
    EXPECT_LT(fill(), fillBefore)
        << "the poured water ran down";
}

uint64_t BlockWaterTotal() {
    uint64_t sum = BlockWaterFlowState::RainPool();
    for (const auto& [k, c] : BlockWaterFlowState::ChunkMap())
        for (uint8_t l : c.levels) sum += l;
    for (const auto& [k, a] : BlockWaterFlowState::RainReservoir().amounts) sum += a;
    return sum;
}

TEST_F(VoxelEditBoot, BlockTerrainPlacesRemovesAndPoursThroughTheMouse) {
    fs::create_directories(Dir() / "Assets");
    QvTest::WriteWhole(Dir() / "Assets/terrain.array", "layers:\n  -procedural~size=4\n  -procedural~color=FF00FF00\n");
    QvTest::WriteWhole(Dir() / "Assets/terrain.array.mt", "uuid:A77B\n");
    QvTest::WriteWhole(Dir() / "Assets/Scenes/Blocks.qvscene",
                       "configs:\n  VoxelTerrainConfigurationArray:0,A77B,4,32,256\n"
                       "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 500\n    Position: 8, 250, 8\n"
                       "    Rotation2D: 80, 20\n    -PlayerTag\n"
                       "input:\n  -FreeLookCamera\n  -VoxelEditInput\n"
                       "update:\n  -VoxelTerrainChunkSpawning\n  -VoxelTerrainBuildDensityChunk\n"
                       "  -VoxelTerrainBlockMeshing\n  -VoxelBlockWaterFlow\n  -WorldMatrix\n"
                       "render:\n  -ViewMatrix\n  -SortedSubmissionRendering\n  -BrushPreviewRendering\n");
    ::setenv("QUORVANE_SCENE", "Assets/Scenes/Blocks.qvscene", 1);
    const std::string log = Boot();
    auto* sorted =
        static_cast<Rendering::Systems::SortedSubmissionRenderingSystem*>(RenderSystem("SortedSubmissionRenderingSystem"));
    ASSERT_NE(sorted, nullptr) << log;
    // Drawing the whole world on the software rasteriser is most of this case's cost, and
    // only the packet checks below read a draw: no frame is drawn while chunks build and,
    // after those checks, for the edits, which read the chunk rows alone.
    std::optional<QvTest::UndrawnFrames> undrawn(std::in_place);
    const DensityRayHit hit = WaitForMeshedHit();
    ASSERT_TRUE(hit.hit) << log;
    // Ten frames, the last two drawn: the first brings what the render systems keep up to
    // date, the second is the draw the packet checks read.
    Frames(8);
    undrawn.reset();
    Frames(2);

    // The sorted renderer draws the block chunks with their material's array view.
    ASSERT_FALSE(sorted->Passes().empty());
    size_t arrayPackets = 0;
    for (const Rendering::DrawPacket& p : sorted->Passes()[0].packets) {
        const Rendering::MaterialRecord rec = Rendering::MaterialRegistry::Get(p.material.materialId);
        if (!rec.arrayTexture) continue;
        ++arrayPackets;
        ASSERT_TRUE(rec.arrayTexture->view);
        EXPECT_EQ(p.material.arrayView, rec.arrayTexture->view.RawPtr());
    }
    EXPECT_GT(arrayPackets, 0u);
    EXPECT_GT(sorted->Passes()[0].drawCalls, 0u);
    undrawn.emplace();

    // Cell types around the hit, through the chunk rows, in world coordinates.
    auto typeAt = [](int32_t x, int32_t y, int32_t z) -> int {
        VoxelTerrainChunkView v;
        if (!VoxelTerrainChunkColumns::Bind(v)) return -1;
        const int32_t cx = FloorDivide(x, 32), cy = FloorDivide(y, 32), cz = FloorDivide(z, 32);
        const int64_t row = VoxelChunkIndex::Find({float(cx * 32), float(cy * 32), float(cz * 32)});
        if (row < 0 || v.typeBlob[row].length != 33u * 33u * 33u) return -1;
        return v.typeBlob[row].data[SampleIndex(33, uint32_t(x - cx * 32), uint32_t(y - cy * 32), uint32_t(z - cz * 32))];
    };
    struct Cell {
        int32_t x, y, z;
    };
    std::vector<Cell> ball;
    for (int32_t x = int32_t(std::floor(hit.position[0] - 5)); x <= int32_t(std::ceil(hit.position[0] + 5)); ++x)
        for (int32_t y = int32_t(std::floor(hit.position[1] - 5)); y <= int32_t(std::ceil(hit.position[1] + 5)); ++y)
            for (int32_t z = int32_t(std::floor(hit.position[2] - 5)); z <= int32_t(std::ceil(hit.position[2] + 5)); ++z) {
                const float dx = x - hit.position[0], dy = y - hit.position[1], dz = z - hit.position[2];
                if (dx * dx + dy * dy + dz * dz <= 25.0f) ball.push_back({x, y, z});
            }
    ASSERT_GT(ball.size(), 400u);
    size_t airBefore = 0;
    for (const Cell& c : ball) airBefore += typeAt(c.x, c.y, c.z) == 0;
    ASSERT_GT(airBefore, 0u) << "the ball reaches above the surface";

    // A right click places type 3 in the ball.
    ASSERT_TRUE(FramesUntil([&] { return SettledAround(hit.position); })) << "the chunks around the hit stay busy";
    Graphics::InjectMouseButton(1, true);
    Frames(2);
    Graphics::InjectMouseButton(1, false);
    Frames(2);
    for (const Cell& c : ball) ASSERT_EQ(typeAt(c.x, c.y, c.z), 3) << c.x << " " << c.y << " " << c.z;

    // A left click at the new hit removes a ball around it.
    const DensityRayHit top = ViewHit();
    ASSERT_TRUE(top.hit);
    EXPECT_LT(top.distance, hit.distance) << "the placed blocks are nearer";
    // The placed ball's remesh has landed before the next edit.
    ASSERT_TRUE(FramesUntil([&] { return SettledAround(top.position); })) << "the remesh after the place never landed";
    Graphics::InjectMouseButton(0, true);
    Frames(2);
    Graphics::InjectMouseButton(0, false);
    Frames(2);
    size_t removed = 0, inBall = 0;
    for (int32_t x = int32_t(top.position[0]) - 4; x <= int32_t(top.position[0]) + 4; ++x)
        for (int32_t y = int32_t(top.position[1]) - 4; y <= int32_t(top.position[1]) + 4; ++y)
            for (int32_t z = int32_t(top.position[2]) - 4; z <= int32_t(top.position[2]) + 4; ++z) {
                const float dx = x - top.position[0], dy = y - top.position[1], dz = z - top.position[2];
                if (dx * dx + dy * dy + dz * dz > 25.0f) continue;
                ++inBall;
                removed += typeAt(x, y, z) == 0;
            }
    EXPECT_EQ(removed, inBall) << "every cell of the ball is air";

    // A middle click pours block water that falls and spreads; the sum holds throughout.
    EXPECT_FALSE(BlockWaterFlowState::Enabled());
    // A pour leaves out chunks next to a mesh job: the removal's remesh lands first.
    ASSERT_TRUE(FramesUntil([&] { return SettledAround(top.position); })) << "the remesh after the removal never landed";
    const uint64_t before = BlockWaterTotal();
    Graphics::InjectMouseButton(2, true);
    Frames(1);
    Graphics::InjectMouseButton(2, false);
    ASSERT_TRUE(BlockWaterFlowState::Enabled());
    const uint64_t poured = BlockWaterTotal();
    ASSERT_GT(poured, before);
    EXPECT_EQ((poured - before) % 120, 0u) << "air cells at 120 each";
    const DensityRayHit pit = ViewHit();
    ASSERT_TRUE(pit.hit);
    const int32_t px = int32_t(std::floor(pit.position[0])), pz = int32_t(std::floor(pit.position[2]));
    auto levelAt = [](int32_t x, int32_t y, int32_t z) -> int {
        auto it = BlockWaterFlowState::ChunkMap().find(ChunkKey::Pack(FloorDivide(x, 32), FloorDivide(y, 32), FloorDivide(z, 32)));
        if (it == BlockWaterFlowState::ChunkMap().end()) return 0;
        return it->second.levels[SampleIndex(33, uint32_t(x - FloorDivide(x, 32) * 32), uint32_t(y - FloorDivide(y, 32) * 32),
                                              uint32_t(z - FloorDivide(z, 32) * 32))];
    };
    const int32_t high = int32_t(std::floor(pit.position[1] + 6.0f + 5.0f));
    ASSERT_EQ(levelAt(px, high, pz), 120) << "the top of the pour";
    for (int f = 0; f < 240; ++f) {
        EngineHost::Frame(1.0 / 60.0);
        ASSERT_EQ(BlockWaterTotal(), poured) << "frame " << f;
    }
    EXPECT_EQ(levelAt(px, high, pz), 0) << "the top of the pour fell";
    // The block mesher's water refresh drains the flow's chunk queue as it goes (its own tests
    // pin that), so the queue's contents here depend on the frame the check lands on.
}

}  // namespace

namespace {

// Two 3D cameras: the sphere is drawn once for each.
TEST_F(VoxelEditBoot, EveryCameraGetsItsDraw) {
    QvTest::WriteWhole(Dir() / "Assets/Scenes/Two.qvscene",
                       "configs:\n  VoxelTerrainConfiguration:0,0,4,32,256\n"
                       "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 500\n    Position: 8, 250, 8\n"
                       "    Rotation2D: 80, 20\n    -PlayerTag\n"
                       "  Side:\n    PerspectiveCamera: 45, 0.5, 800\n    Position: 40, 240, -30\n"
                       "input:\n  -FreeLookCamera\n"
                       "update:\n  -VoxelTerrainChunkSpawning\n  -VoxelTerrainBuildDensityChunk\n"
                       "render:\n  -ViewMatrix\n  -BrushPreviewRendering\n");
    ::setenv("QUORVANE_SCENE", "Assets/Scenes/Two.qvscene", 1);
    const std::string log = Boot();
    auto* brush = static_cast<Rendering::Systems::BrushPreviewRenderingSystem*>(RenderSystem("BrushPreviewRenderingSystem"));
    ASSERT_NE(brush, nullptr) << log;
    bool drew = false;
    int f = 0;
    {
        // No sphere is drawn before the view ray meets built terrain: those frames go undrawn.
        auto rayHits = [] {
            float o[3], d[3];
            if (!TryGetActiveCameraPosition(o[0], o[1], o[2])) return false;
            const FreeLookAngles a = GetFreeLookAngles();
            if (!a.valid) return false;
            FreeLookDirection(a.pitch, a.yaw, d);
            return RaycastDensity(o, d, 256.0f, 32).hit;
        };
        QvTest::UndrawnFrames undrawn;
        for (; f < 4000 && !rayHits(); ++f) EngineHost::Frame(1.0 / 60.0);
    }
    for (; f < 4000 && !drew; ++f) {
        EngineHost::Frame(1.0 / 60.0);
        drew = brush->lastDraws > 0;
    }
    ASSERT_TRUE(drew) << log;
    EXPECT_TRUE(brush->meshBuilt);
    EXPECT_EQ(brush->lastDraws, 2u);
}

}  // namespace
