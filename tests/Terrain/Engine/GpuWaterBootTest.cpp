// The GPU water in a scene booted as quorvane-run boots it (offscreen on lavapipe): terrain
// from the chunk spawner, density build and smooth mesher, water poured on the land running
// under the water flow, and "GpuWaterRendering" after the sorted-submission renderer. The
// poured water's chunk is taken onto the GPU (its CPU water companion gone), the slots are
// active and drawn with the validation layer silent, the render list name resolves, and a
// frame differs from the next one drawn without the water only where the soups project. With
// the switch off and the slots released the CPU water mesher draws the same pixels.
// The same from the mouse: a left click digs a hollow and a middle click pours into it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "Ecs/CompanionEntities.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Engine/EngineHost.h"
#include "Engine/Scene.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Scene/RuntimeResets.h"
#include "Support/EngineHostFixture.h"
#include "Terrain/Engine/TerrainBatches.h"
#include "Terrain/Engine/TerrainStreaming.h"
#include "Systems/SortedSubmission/SortedSubmissionRenderingSystem.h"
#include "Terrain/GpuWater/GpuWater.h"
#include "Terrain/GpuWater/GpuWaterRenderingSystem.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsTestSupport.h"
#include "graphics/GraphicsDevice.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelEditInput.h"
#include "Terrain/Voxel/VoxelMarchingCubesMeshing.h"
#include "Terrain/Voxel/VoxelWater.h"
#include "graphics/DebugMessages.h"
#include "graphics/Input/Input.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;
namespace GW = Oskeldar::Quorvane::Terrain::GpuWater;
namespace RS = Oskeldar::Quorvane::Rendering::Systems;
namespace fs = std::filesystem;

namespace {

uint8_t FillAt(int32_t x, int32_t y, int32_t z) {
    const uint8_t* a = ChunkStore::Instance().FindFillArray(BrickKeyOf(x, y, z), SubBlockIndex(x, y, z));
    return a ? a[VoxelIndex(x, y, z)] : 0;
}

struct Camera {
    float viewProjection[16];
};
// The first 3D camera's view x projection for the window, as the rendering system builds it.
bool FirstCamera(float w, float h, Camera& out) {
    std::vector<Ecs::DoDB::CameraQueries::Camera3DRecord> cameras;
    RS::GpuWaterRenderingCalls::Defaults().collectCameras(cameras);
    if (cameras.empty()) return false;
    const auto& c = cameras[0];
    float n, f, p[16];
    std::memcpy(&n, &c.nearPlane, 4);
    std::memcpy(&f, &c.farPlane, 4);
    RS::CameraProjection(c.fov, n, f, w, h, p);
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) {
            float sum = 0;
            for (int j = 0; j < 4; ++j) sum += c.view[r * 4 + j] * p[j * 4 + k];
            out.viewProjection[r * 4 + k] = sum;
        }
    return true;
}
void ClipOf(const Camera& c, const float p[3], float clip[4]) {
    for (int k = 0; k < 4; ++k)
        clip[k] = p[0] * c.viewProjection[k] + p[1] * c.viewProjection[4 + k] + p[2] * c.viewProjection[8 + k] +
                  c.viewProjection[12 + k];
}
// A world point's pixel (x right, y down) or false behind the camera.
bool Project(const Camera& c, const float p[3], float w, float h, float& px, float& py) {
    float clip[4];
    ClipOf(c, p, clip);
    if (clip[3] <= 0.05f) return false;
    px = (clip[0] / clip[3] * 0.5f + 0.5f) * w;
    py = (0.5f - clip[1] / clip[3] * 0.5f) * h;
    return true;
}
std::vector<uint8_t> BackBuffer(uint32_t& w, uint32_t& h) {
    Graphics::ITextureView* rtv = Graphics::CurrentSwapChain() ? Graphics::CurrentSwapChain()->GetCurrentBackBufferRTV() : nullptr;
    Graphics::ReadbackResult r = Graphics::GpuReadback::ToStraightRgba8(Graphics::RenderDevice(), Graphics::ImmediateContext(),
                                                                        rtv ? rtv->GetTexture() : nullptr, "water test");
    w = r.width, h = r.height;
    return r.error ? std::vector<uint8_t>{} : r.bytes;
}

// Where the drawn slots' soups project in the next frame (their triangles' pixel boxes, two
// pixels wider), and that frame against the one after it drawn without the water.
struct WaterDifference {
    uint32_t width = 0, height = 0;
    size_t triangles = 0, inside = 0, outside = 0;
    std::vector<uint8_t> mask, changed, without;
};
void CompareWithAndWithoutTheWater(WaterDifference& out) {
    ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    uint32_t W = 0, H = 0;
    const std::vector<uint8_t> with = BackBuffer(W, H);
    ASSERT_FALSE(with.empty());
    Camera cam{};
    ASSERT_TRUE(FirstCamera(float(W), float(H), cam));
    out.width = W, out.height = H;
    std::vector<uint8_t>& mask = out.mask;
    mask.assign(size_t(W) * H, 0);
    size_t& triangles = out.triangles;
    for (const auto& slot : GW::GpuWaterChunkSlots()) {
        if (!(slot.active || slot.parked) || !slot.hasWater || slot.freshThisFrame) continue;
        Graphics::ImmediateContext()->Flush();
        const std::vector<uint8_t> args = QvGfxTest::ReadBufferBytes(slot.buffers[GW::kArgs], 0, 16);
        uint32_t vertices = 0;
        std::memcpy(&vertices, args.data(), 4);
        const std::vector<uint8_t> soup = QvGfxTest::ReadBufferBytes(slot.buffers[GW::kSoup], 0, uint64_t(vertices) * 12);
        const float* f = reinterpret_cast<const float*>(soup.data());
        for (uint32_t t = 0; t + 3 <= vertices; t += 3) {
            // Clipped at w = 0.05 so that water partly behind the camera still bounds its pixels.
            float clip[3][4];
            for (int k = 0; k < 3; ++k) {
                const float p[3] = {f[3 * (t + k)] + slot.origin[0], f[3 * (t + k) + 1] + slot.origin[1],
                                    f[3 * (t + k) + 2] + slot.origin[2]};
                ClipOf(cam, p, clip[k]);
            }
            std::vector<std::array<float, 4>> front;
            for (int k = 0; k < 3; ++k) {
                const float* a = clip[k];
                const float* b = clip[(k + 1) % 3];
                if (a[3] > 0.05f) front.push_back({a[0], a[1], a[2], a[3]});
                if ((a[3] > 0.05f) != (b[3] > 0.05f)) {
                    const float u = (0.05f - a[3]) / (b[3] - a[3]);
                    front.push_back({a[0] + u * (b[0] - a[0]), a[1] + u * (b[1] - a[1]), 0.0f, 0.05f});
                }
            }
            if (front.empty()) continue;
            float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
            for (const auto& q : front) {
                const float sx = (q[0] / q[3] * 0.5f + 0.5f) * float(W), sy = (0.5f - q[1] / q[3] * 0.5f) * float(H);
                lo[0] = std::min(lo[0], sx), lo[1] = std::min(lo[1], sy), hi[0] = std::max(hi[0], sx), hi[1] = std::max(hi[1], sy);
            }
            lo[0] = std::max(lo[0], -4.0f), lo[1] = std::max(lo[1], -4.0f);
            hi[0] = std::min(hi[0], float(W) + 4), hi[1] = std::min(hi[1], float(H) + 4);
            ++triangles;
            for (int y = std::max(0, int(lo[1]) - 2); y <= std::min(int(H) - 1, int(hi[1]) + 2); ++y)
                for (int x = std::max(0, int(lo[0]) - 2); x <= std::min(int(W) - 1, int(hi[0]) + 2); ++x)
                    mask[size_t(y) * W + x] = 1;
        }
    }
    RS::GpuWaterRenderingCalls& calls = RS::GpuWaterRenderingCalls::Current();
    const auto draw = calls.draw;
    calls.draw = [](const float*, Graphics::ITextureView*) {};
    ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    calls.draw = draw;
    uint32_t W2 = 0, H2 = 0;
    const std::vector<uint8_t> without = BackBuffer(W2, H2);
    ASSERT_EQ(without.size(), with.size());
    out.without = without;
    out.changed.assign(size_t(W) * H, 0);
    for (size_t i = 0; i < size_t(W) * H; ++i) {
        int d = 0;
        for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(with[4 * i + c]) - int(without[4 * i + c])));
        if (d <= 4) continue;
        out.changed[i] = 1;
        (mask[i] ? out.inside : out.outside) += 1;
    }
}

// Water in built chunks wholly behind the camera that no slot holds and that the water store
// imported: one voxel at 200 in each, published as stepped at `step` (the flow is held still,
// so the test stamps the step). The chunk keys, at most `count`.
std::vector<uint64_t> WaterBehindTheCamera(const Camera& cam, uint64_t step, size_t count, uint64_t skip) {
    constexpr int32_t n = 32;
    std::vector<uint64_t> keys;
    VoxelTerrainChunkView v;
    if (!VoxelTerrainChunkColumns::Bind(v)) return keys;
    FluidStepContext ctx(ChunkStore::Instance(), &v, n, nullptr);
    for (uint64_t r = 0; r < v.rows && keys.size() < count; ++r) {
        if (!(v.tags[r] & kDensityBuilt)) continue;
        const float origin[3] = {v.origin0[r], v.origin1[r], v.origin2[r]};
        const uint64_t key = ChunkKey::FromOrigin({origin[0], origin[1], origin[2]}, n);
        if (key == skip || WaterFlowState::PendingMap().count(key) || GpuWaterChunks().count(key)) continue;
        bool held = false;
        for (const auto& slot : GW::GpuWaterChunkSlots()) held = held || (!slot.Free() && slot.chunkKey == key);
        bool behind = true;
        for (int c = 0; c < 8 && behind; ++c) {
            const float p[3] = {origin[0] + float((c & 1) * n), origin[1] + float((c >> 1 & 1) * n),
                                origin[2] + float((c >> 2) * n)};
            float clip[4];
            ClipOf(cam, p, clip);
            behind = clip[3] < -1.0f;
        }
        std::vector<uint8_t> grid;
        if (held || !behind || !GatherPaddedBlock(origin, n, 0, grid)) continue;
        const int32_t x = int32_t(origin[0]) + n / 2, z = int32_t(origin[2]) + n / 2;
        int32_t y = int32_t(origin[1]) + n - 2;
        while (y > int32_t(origin[1]) + 1 && (ctx.Capacity(x, y, z) != 255 || FillAt(x, y, z) != 0)) --y;
        if (y <= int32_t(origin[1]) + 1) continue;
        ctx.FillRef(x, y, z) = 200;
        ChunkStore::Instance().addedTotal += 200;
        if (!GatherPaddedBlock(origin, n, 0, grid)) continue;
        FluidSnapshotEntry& e = WaterFlowState::PendingMap()[key];
        e.current = std::make_shared<const std::vector<uint8_t>>(std::move(grid));
        e.previous.reset();
        e.hasPrevious = false;
        e.version = step;
        keys.push_back(key);
    }
    return keys;
}

// The slot table in one line a slot, for a failure's message.
std::string SlotTable() {
    std::string out;
    const auto& slots = GW::GpuWaterChunkSlots();
    for (uint32_t i = 0; i < slots.size(); ++i) {
        const auto& s = slots[i];
        char line[200];
        std::snprintf(line, sizeof line, "\n  slot %u: active %d parked %d key %llx version %llu water %d visible %d origin %g %g %g",
                      i, s.active, s.parked, (unsigned long long)s.chunkKey, (unsigned long long)s.dataFrame, s.hasWater,
                      GW::Flags()[i].visible, s.origin[0], s.origin[1], s.origin[2]);
        out += line;
    }
    return out;
}

// Pixels of the water mask `diff.changed` that a frame shows changed against the frame drawn
// without the water, and pixels changed outside it.
struct Coverage {
    size_t water = 0, shown = 0, elsewhere = 0;
};
Coverage CoverageOf(const WaterDifference& diff, const std::vector<uint8_t>& frame) {
    Coverage c;
    for (size_t i = 0; i < size_t(diff.width) * diff.height && frame.size() == diff.without.size(); ++i) {
        int d = 0;
        for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(int(frame[4 * i + k]) - int(diff.without[4 * i + k])));
        c.water += diff.changed[i];
        c.shown += d > 4 && diff.changed[i];
        c.elsewhere += d > 4 && !diff.changed[i];
    }
    return c;
}

class GpuWaterBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        errors_ = Graphics::GetDebugMessageStats().errors.load();
        Graphics::ResetInjectedInput();
    }
    // The triplanar terrain material (a shader file routed by its stem, a white texture and
    // the four pictures the pipeline samples), whose blended variant draws the CPU water.
    void WriteTriplanarMaterial() {
        fs::create_directories(Dir() / "Assets/Textures");
        fs::create_directories(Dir() / "Assets/Shaders");
        const std::pair<const char*, std::array<uint8_t, 3>> pictures[5] = {
            {"white.png", {255, 255, 255}}, {"grass.png", {60, 160, 50}}, {"rock.png", {120, 120, 120}},
            {"Sand 1.png", {200, 180, 110}}, {"dirt.png", {110, 80, 50}}};
        for (const auto& [name, rgb] : pictures) {
            std::vector<uint8_t> px(4 * 4 * 4, 255);
            for (size_t i = 0; i < 16; ++i) std::copy(rgb.begin(), rgb.end(), px.begin() + long(4 * i));
            ASSERT_NE(stbi_write_png((Dir() / "Assets/Textures" / name).c_str(), 4, 4, 4, px.data(), 16), 0);
        }
        QvTest::WriteWhole(Dir() / "Assets/Textures/white.png.mt", "uuid:A11CE\n");
        QvTest::WriteWhole(Dir() / "Assets/Shaders/TriplanarLit.shader", "#vertex\nv\n#fragment\nf\n");
        QvTest::WriteWhole(Dir() / "Assets/Shaders/TriplanarLit.shader.mt", "uuid:7E11A\n");
    }
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        Graphics::ResetInjectedInput();
        ::unsetenv("QUORVANE_SCENE");
        FluidSimulationEnabled() = 0;
        GW::Enabled() = 1;
        QvTest::EngineHostFixture::TearDown();
    }
    uint64_t errors_ = 0;
};

TEST_F(GpuWaterBoot, PouredWaterGoesOntoTheGpuAndIsDrawnWithoutItsCpuMesh) {
    ASSERT_NO_FATAL_FAILURE(WriteTriplanarMaterial());
    QvTest::WriteWhole(Dir() / "Assets/Scenes/Pond.qvscene",
                       "configs:\n  VoxelTerrainConfiguration:7E11A,A11CE,2,32,128\n"
                       "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 500\n    Position: 0, 100, 0\n    -PlayerTag\n"
                       "update:\n  -VoxelTerrainChunkSpawning\n  -VoxelTerrainBuildDensityChunk\n"
                       "  -VoxelTerrainMarchingCubesMeshing\n  -VoxelWaterFlow\n  -WorldMatrix\n"
                       "render:\n  -ViewMatrix\n  -SortedSubmissionRendering\n  -GpuWaterRendering\n");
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
    // Four chunks of view radius instead of fourteen: the pond and its slots' chunks lie well
    // inside it, and the streaming ends before the compared frames instead of running on for
    // hundreds of frames of lavapipe drawing (the compares see the terrain as it then stands).
    ASSERT_TRUE(QvTest::SetTerrainViewRadiusChunks(4)) << "the scene declared no terrain";

    // Frames until the terrain around the camera is built and its sea imported, undrawn and
    // each finding its batches done; then one drawn, as the pour below looks for land through
    // the camera the render systems set.
    bool ready = false;
    std::optional<QvTest::UndrawnFrames> undrawn(std::in_place);
    for (int frame = 0; frame < 3000 && !ready; ++frame) {
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        QvTest::AwaitTerrainBatches();
        VoxelTerrainChunkView v;
        ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
        size_t built = 0;
        for (uint64_t r = 0; r < v.rows; ++r) built += (v.tags[r] & kDensityBuilt) ? 1 : 0;
        ready = v.rows >= 50 && built == v.rows && frame > 200;
    }
    undrawn.reset();
    ASSERT_TRUE(ready) << "the terrain was not built";
    ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));

    // 4,000 units poured over dry land near the camera.
    VoxelTerrainChunkView v;
    ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
    int32_t px = 0, pz = 0, top = -1;
    Camera cam{};
    ASSERT_TRUE(FirstCamera(160, 100, cam));
    {
        // Dry land that the camera sees in the middle of the picture.
        FluidStepContext ctx(ChunkStore::Instance(), &v, 32, nullptr);
        for (int32_t r = 0; r < 64 && top < 0; r += 2)
            for (int32_t x = -r; x <= r && top < 0; x += 2)
                for (int32_t z = -r; z <= r && top < 0; z += 2) {
                    int32_t y = 120;
                    while (y >= 0 && ctx.Capacity(x, y, z) == 255) --y;
                    const float p[3] = {float(x), float(y), float(z)};
                    float sx = 0, sy = 0;
                    if (y >= 66 && y < 96 && FillAt(x, y, z) == 0 && Project(cam, p, 160, 100, sx, sy) && sx > 40 &&
                        sx < 120 && sy > 25 && sy < 75)
                        px = x, pz = z, top = y;
                }
    }
    ASSERT_GE(top, 0) << "no dry land in the middle of the picture; view x projection row 2: "
                      << cam.viewProjection[8] << " " << cam.viewProjection[9] << " " << cam.viewProjection[10] << " "
                      << cam.viewProjection[11] << ", row 3: " << cam.viewProjection[12] << " " << cam.viewProjection[13]
                      << " " << cam.viewProjection[14] << " " << cam.viewProjection[15];
    {
        FluidStepContext ctx(ChunkStore::Instance(), &v, 32, nullptr);
        for (int32_t y = top + 4; y <= top + 19; ++y) ctx.FillRef(px, y, pz) = 250;
        ChunkStore::Instance().addedTotal += 4000;
        WakeWaterRegion(px, px, top + 4, top + 19, pz, pz);
    }
    const uint64_t home = ChunkKey::Pack(FloorDivide(px, 32), FloorDivide(top, 32), FloorDivide(pz, 32));

    // While the water runs the home chunk goes onto the GPU; its CPU water companion is gone,
    // frame after frame for a second of flow once the slot's water is drawn. These frames
    // read the slot table and the rows, not the picture: the terrain's draw is held (on
    // lavapipe nearly all of each frame) while the GPU water's render system takes the chunk,
    // dispatches and draws as ever.
    constexpr int kFlowFrames = 400, kDrawnFrames = 60;
    bool onGpu = false, active = false, drawnAfterAdoption = false;
    uint64_t dispatches = 0;
    int drawnAt = -1, flowFrames = 0;
    std::optional<QvTest::HeldRenderSystem> terrainHeld(std::in_place, "SortedSubmissionRenderingSystem");
    ASSERT_TRUE(terrainHeld->Held());
    for (; flowFrames < kFlowFrames && !(drawnAt >= 0 && flowFrames > drawnAt + kDrawnFrames); ++flowFrames) {
        const int f = flowFrames;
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
            if (drawnAfterAdoption && drawnAt < 0) drawnAt = f;
        }
    }
    terrainHeld.reset();
    std::printf("the poured water's slot was drawn at flow frame %d; the flow ran %d frames\n", drawnAt, flowFrames);
    EXPECT_TRUE(onGpu) << "the poured water's chunk never went onto the GPU";
    EXPECT_TRUE(active);
    EXPECT_TRUE(drawnAfterAdoption) << "the poured water's slot was not drawn in " << kFlowFrames << " frames of flow";
    EXPECT_GT(dispatches, 0u);

    // The water held still from here on, at the newest step (no blend on either path).
    Systems::ISystem* flow = nullptr;
    for (auto& sys : EngineHost::Instance().scene->updateSystems)
        if (std::string(sys->GetName()).find("VoxelWaterFlow") != std::string::npos) flow = sys.get();
    ASSERT_NE(flow, nullptr);
    flow->enabled = false;
    FluidStepAlpha() = 1.0f;
    // One drawn frame steps the slots to the newest fill (their dispatch is the render
    // system's); the waits after it are update-side only and go undrawn, and the five drawn
    // frames before the compare upload what they committed.
    ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    std::optional<QvTest::UndrawnFrames> settling(std::in_place);
    for (int f = 1; f < 10; ++f) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    // The slots keep their uploads; the CPU water of other chunks stops being re-blended, and
    // its last rebuilds are committed before the two frames are compared. So is the terrain's
    // streaming: the last compare, of the CPU mesh against these frames, needs the terrain as
    // it will stand then.
    WaterFlowState::PendingMap().clear();
    std::string streaming = QvTest::TerrainStreamingLeft();
    bool committed = false;
    int f = 0;
    for (; f < 600 && !(committed && streaming.empty()); ++f) {
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        QvTest::AwaitTerrainBatches();  // counted in the terrain's frames, not the machine's speed
        committed = McState().waterBatches.empty() && McState().waterInFlight.empty() && WaterFlowState::SetC().empty();
        streaming = QvTest::TerrainStreamingLeft();
    }
    ASSERT_TRUE(committed) << "the CPU water rebuilds were still running after " << f << " frames: "
                           << McState().waterBatches.size() << " batches, " << WaterFlowState::SetC().size()
                           << " chunks waiting";
    ASSERT_EQ(streaming, "") << "the terrain was still streaming after " << f << " frames";
    std::printf("the CPU water and the terrain's streaming were done %d frames after the flow\n", f);
    settling.reset();
    for (int f = 0; f < 5; ++f) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));

    // A frame with the water drawn, the next without its draw: they differ, and only where the
    // soups of the drawn slots project.
    WaterDifference diff;
    ASSERT_NO_FATAL_FAILURE(CompareWithAndWithoutTheWater(diff));
    ASSERT_GT(diff.triangles, 0u);
    EXPECT_GT(diff.inside, 0u) << "the water changed no pixel";
    EXPECT_EQ(diff.outside, 0u) << "pixels changed away from the water";

    // More chunks want the GPU than the 16 slots hold. Every other slot holds water stepped
    // now; the pond's, 25 steps old, is the stalest: the chunk that finds no slot makes it hand
    // the pond back to the CPU water mesher, it draws until the pond's CPU water row exists,
    // then frees, and the chunk that found no slot takes it. No frame loses the pond's water.
    {
        auto& slots = GW::GpuWaterChunkSlots();
        int32_t pond = -1;
        for (uint32_t i = 0; i < slots.size(); ++i)
            if (slots[i].active && !slots[i].parked && slots[i].chunkKey == home) pond = int32_t(i);
        ASSERT_GE(pond, 0) << "the pond's chunk holds no slot";
        const uint64_t pondEntity = slots[pond].chunkEntity;
        const uint64_t step = std::max(FluidStepCounter(), slots[pond].dataFrame) + GW::kStaleSteps;
        FluidStepCounter() = step;
        size_t freeSlots = 0;
        for (uint32_t i = 0; i < slots.size(); ++i) {
            if (slots[i].Free()) {
                ++freeSlots;
                continue;
            }
            // Another chunk of the poured water in view: its stored fill published again, stepped
            // now (a culled slot is not updated, so it keeps its version).
            if (int32_t(i) == pond || !GW::Flags()[i].visible) continue;
            std::vector<uint8_t> grid;
            ASSERT_TRUE(GatherPaddedBlock(slots[i].origin, 32, 0, grid)) << "slot " << i;
            FluidSnapshotEntry& e = WaterFlowState::PendingMap()[slots[i].chunkKey];
            e.current = std::make_shared<const std::vector<uint8_t>>(std::move(grid));
            e.version = step;
        }
        Camera eye{};
        ASSERT_TRUE(FirstCamera(float(diff.width), float(diff.height), eye));
        const std::vector<uint64_t> fillers = WaterBehindTheCamera(eye, step, freeSlots, home);
        ASSERT_EQ(fillers.size(), freeSlots) << "too few built chunks behind the camera";
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        GW::GpuWaterStats before;
        GW::Stats(before);
        ASSERT_EQ(before.activeSlots, GW::GpuWaterChunkSlot::kSlotCount);
        ASSERT_EQ(GpuWaterChunks().size(), size_t(GW::GpuWaterChunkSlot::kSlotCount));
        ASSERT_EQ(slots[pond].chunkKey, home);
        ASSERT_FALSE(slots[pond].parked);

        // One chunk at a time waits for a slot, each a new one once the last got a slot. Slots
        // older than the pond's (culled ones the flow filled earlier) go first, the stalest first:
        // a wet one hands back, a dry one is reset for the waiting chunk. Every frame, until a
        // waiting chunk has taken the pond's slot and two frames more, the pond's pixels show
        // water (the soup while handing back, then the CPU mesh).
        std::vector<uint64_t> waiting = fillers;
        auto holds = [&](uint64_t key) {
            for (const auto& slot : slots)
                if (slot.active && !slot.parked && slot.chunkKey == key) return true;
            return false;
        };
        uint32_t W = 0, H = 0;
        int parkedAt = -1, taken = -1, frames = 0;
        for (; frames < 600 && (taken < 0 || frames < taken + 3); ++frames) {
            if (taken < 0 && (waiting.size() == fillers.size() || holds(waiting.back()))) {
                const std::vector<uint64_t> one = WaterBehindTheCamera(eye, step, 1, home);
                ASSERT_EQ(one.size(), 1u) << "no more built chunks behind the camera" << SlotTable();
                waiting.push_back(one[0]);
            }
            const uint64_t oldest = slots[pond].dataFrame;
            ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
            GW::GpuWaterStats now;
            GW::Stats(now);
            if (parkedAt < 0 && slots[pond].parked) {
                parkedAt = frames;
                EXPECT_EQ(GpuWaterChunks().count(home), 0u);
                EXPECT_EQ(WaterFlowState::SetC().count(home), 1u);
                EXPECT_GT(now.noSlotFailures, before.noSlotFailures);
                EXPECT_GT(now.evictions, before.evictions);
                for (uint32_t i = 0; i < slots.size(); ++i) {
                    if (int32_t(i) != pond && slots[i].active && !slots[i].parked) {
                        EXPECT_GE(slots[i].dataFrame, oldest) << "a staler slot was kept" << SlotTable();
                    }
                }
            }
            if (parkedAt < 0) {
                ASSERT_EQ(slots[pond].chunkKey, home) << "the pond's slot went without handing back";
            }
            // Freed, the slot stays free until the next waiting chunk's frame.
            if (parkedAt >= 0 && taken < 0 && slots[pond].active && !slots[pond].parked) {
                ASSERT_NE(slots[pond].chunkKey, home);
                EXPECT_NE(std::find(waiting.begin(), waiting.end(), slots[pond].chunkKey), waiting.end());
                EXPECT_EQ(GpuWaterChunks().count(slots[pond].chunkKey), 1u);
                taken = frames;
            }
            const Coverage c = CoverageOf(diff, BackBuffer(W, H));
            EXPECT_GE(c.shown * 10, c.water * 9) << "the pond's water is missing in frame " << frames << " ("
                                                  << c.shown << " of " << c.water << " pixels)";
            EXPECT_LE(c.elsewhere * 10, c.water) << "frame " << frames;
        }
        std::printf("%zu chunks waited; the pond's slot handed back at frame %d and taken at %d\n",
                    waiting.size() - fillers.size(), parkedAt, taken);
        ASSERT_GE(parkedAt, 0) << "the pond's slot was never handed back" << SlotTable();
        ASSERT_GE(taken, 0) << "no waiting chunk took the pond's slot" << SlotTable();
        EXPECT_GT(taken, parkedAt);
        EXPECT_EQ(GpuWaterChunks().count(home), 0u);
        // The pond's CPU water: its companion row exists and draws the mesher's surface.
        const auto companion = Ecs::CompanionEntity::Map().find(pondEntity);
        ASSERT_NE(companion, Ecs::CompanionEntity::Map().end()) << "the pond has no CPU water companion";
        EXPECT_TRUE(Ecs::DoDB::MarkEntityMoverDirty(companion->second));
        EXPECT_EQ(McState().waterMeshIds.count(pondEntity), 1u);
        for (uint64_t key : waiting) WaterFlowState::PendingMap().erase(key);
    }

    // The GPU water switched off and its slots released: the chunks go back to the CPU water
    // mesher, whose surfaces change the same pixels as the soups did.
    GW::Enabled() = 0;
    GW::Release();
    ASSERT_TRUE(GpuWaterChunks().empty());
    bool back = false;
    for (int f = 0; f < 300 && !back; ++f) {
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        QvTest::AwaitTerrainBatches();
        const int64_t row = VoxelChunkIndex::Find(
            {float(FloorDivide(px, 32) * 32), float(FloorDivide(top, 32) * 32), float(FloorDivide(pz, 32) * 32)});
        ASSERT_GE(row, 0);
        VoxelTerrainChunkView now;
        ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(now));
        back = Ecs::CompanionEntity::Map().count(now.entityId[row]) && McState().waterBatches.empty() &&
               WaterFlowState::SetC().empty();
    }
    ASSERT_TRUE(back) << "the CPU water mesh did not come back";
    ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    uint32_t W = 0, H = 0;
    const std::vector<uint8_t> cpu = BackBuffer(W, H);
    ASSERT_EQ(cpu.size(), diff.without.size());
    size_t gpuChanged = 0, both = 0, cpuOnly = 0;
    for (size_t i = 0; i < size_t(W) * H; ++i) {
        int d = 0;
        for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(cpu[4 * i + c]) - int(diff.without[4 * i + c])));
        const bool changed = d > 4;
        gpuChanged += diff.changed[i];
        both += changed && diff.changed[i];
        cpuOnly += changed && !diff.changed[i];
    }
    std::printf("GPU water changed %zu pixels, the CPU mesh %zu of them and %zu others\n", gpuChanged, both, cpuOnly);
    EXPECT_GE(both * 10, gpuChanged * 9) << "the CPU mesh left pixels of the soup unchanged";
    EXPECT_LE(cpuOnly * 10, gpuChanged) << "the CPU mesh changed pixels the soup did not";
}

// The whole way from the mouse: a left click digs a hollow where the view ray meets the land, a
// middle click pours into it, the flow runs it onto the GPU and the water shows over the hollow.
TEST_F(GpuWaterBoot, WaterPouredByAMiddleClickIntoAHollowIsDrawnOverIt) {
    QvTest::WriteWhole(Dir() / "Assets/Scenes/Hollow.qvscene",
                       "configs:\n  VoxelTerrainConfiguration:0,0,2,32,128\n"
                       "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 500\n    Position: 0, 100, 0\n"
                       "    Rotation2D: 65, 0\n    -PlayerTag\n"
                       "input:\n  -FreeLookCamera\n  -VoxelEditInput\n"
                       "update:\n  -VoxelTerrainChunkSpawning\n  -VoxelTerrainBuildDensityChunk\n"
                       "  -VoxelTerrainMarchingCubesMeshing\n  -VoxelWaterFlow\n  -WorldMatrix\n"
                       "render:\n  -ViewMatrix\n  -SortedSubmissionRendering\n  -GpuWaterRendering\n");
    ::setenv("QUORVANE_SCENE", "Assets/Scenes/Hollow.qvscene", 1);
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
        EXPECT_EQ(line.find("but no system is registered under that name"), std::string::npos) << line;
    // Four chunks of view radius instead of fourteen: the camera looks 65 degrees down, so the
    // hollow and all the land in the picture lie well inside it, and the terrain is not still
    // streaming the far chunks through the dig, the pour and the flow.
    ASSERT_TRUE(QvTest::SetTerrainViewRadiusChunks(4)) << "the scene declared no terrain";

    // Frames until the view ray meets built, meshed land in the picture's middle.
    auto viewHit = [] {
        float o[3], d[3];
        EXPECT_TRUE(TryGetActiveCameraPosition(o[0], o[1], o[2]));
        const FreeLookAngles a = GetFreeLookAngles();
        EXPECT_TRUE(a.valid);
        FreeLookDirection(a.pitch, a.yaw, d);
        return RaycastDensity(o, d, 256.0f, 32);
    };
    DensityRayHit hit;
    bool meshed = false;
    std::optional<QvTest::UndrawnFrames> undrawn(std::in_place);  // rays and tables only
    for (int frame = 0; frame < 4000 && !meshed; ++frame) {
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        QvTest::AwaitTerrainBatches();
        if (frame % 20) continue;
        hit = viewHit();
        if (!hit.hit) continue;
        VoxelTerrainChunkView v;
        ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
        meshed = true;
        for (int dx = -8; dx <= 8; dx += 8)
            for (int dz = -8; dz <= 8; dz += 8)
                for (int dy = -8; dy <= 8; dy += 8) {
                    const int64_t row = VoxelChunkIndex::Find(
                        {float(FloorDivide(int32_t(std::floor(hit.position[0] + dx)), 32) * 32),
                         float(FloorDivide(int32_t(std::floor(hit.position[1] + dy)), 32) * 32),
                         float(FloorDivide(int32_t(std::floor(hit.position[2] + dz)), 32) * 32)});
                    meshed = meshed && row >= 0 && (v.tags[row] & kDensityBuilt) && v.meshId[row] != 0;
                }
    }
    undrawn.reset();
    if (!meshed) {
        float o[3] = {};
        TryGetActiveCameraPosition(o[0], o[1], o[2]);
        const FreeLookAngles a = GetFreeLookAngles();
        FAIL() << "the land in front of the camera was not built; hit " << hit.hit << ", camera " << o[0] << " "
               << o[1] << " " << o[2] << ", angles " << a.valid << " " << a.pitch << " " << a.yaw;
    }

    // The hollow: one left click, which digs where the ray meets the land.
    // While the chunk's mesh job runs the dig waits for it, so frames until the ray reaches deeper.
    Graphics::InjectMouseButton(0, true);
    for (int f = 0; f < 2; ++f) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    Graphics::InjectMouseButton(0, false);
    DensityRayHit floor = viewHit();
    for (int f = 0; f < 600 && floor.hit && floor.distance <= hit.distance + 2.0f; ++f) {
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        QvTest::AwaitTerrainBatches();
        floor = viewHit();
    }
    ASSERT_TRUE(floor.hit);
    ASSERT_GT(floor.distance, hit.distance + 2.0f) << "no hollow was dug";
    for (int f = 0; f < 30; ++f) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));

    // The pour: a middle click, which fills a ball above the hollow's floor.
    EXPECT_EQ(FluidSimulationEnabled(), 0);
    const uint64_t addedBefore = ChunkStore::Instance().addedTotal;
    Graphics::InjectMouseButton(2, true);
    for (int f = 0; f < 600 && ChunkStore::Instance().addedTotal == addedBefore; ++f)
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    Graphics::InjectMouseButton(2, false);
    EXPECT_EQ(FluidSimulationEnabled(), 1);
    ASSERT_GT(ChunkStore::Instance().addedTotal, addedBefore) << "the middle click poured nothing";

    // The flow steps; the water goes onto the GPU and its slot is active and drawn. The slot
    // table is read, not the picture: the terrain's draw is held.
    const uint64_t steps = FluidStepCounter();
    bool drawn = false;
    GW::GpuWaterStats stats;
    std::optional<QvTest::HeldRenderSystem> terrainHeld(std::in_place, "SortedSubmissionRenderingSystem");
    ASSERT_TRUE(terrainHeld->Held());
    for (int f = 0; f < 600 && !drawn; ++f) {
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        QvTest::AwaitTerrainBatches();
        GW::Stats(stats);
        for (const auto& slot : GW::GpuWaterChunkSlots())
            drawn = drawn || (stats.anyActive && slot.active && slot.hasWater && !slot.freshThisFrame);
    }
    terrainHeld.reset();
    EXPECT_GT(FluidStepCounter(), steps) << "the flow never stepped";
    ASSERT_TRUE(drawn) << "no active slot with water; dispatches " << stats.dispatches;
    for (int f = 0; f < 30; ++f) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    GW::Stats(stats);
    EXPECT_TRUE(stats.anyActive);

    // The water changes pixels only where its surface projects, and some of them over the hollow.
    WaterDifference diff;
    ASSERT_NO_FATAL_FAILURE(CompareWithAndWithoutTheWater(diff));
    ASSERT_GT(diff.triangles, 0u);
    EXPECT_GT(diff.inside, 0u) << "the water changed no pixel";
    EXPECT_EQ(diff.outside, 0u) << "pixels changed away from the water";
    Camera cam{};
    ASSERT_TRUE(FirstCamera(float(diff.width), float(diff.height), cam));
    float hx = 0, hy = 0;
    ASSERT_TRUE(Project(cam, floor.position, float(diff.width), float(diff.height), hx, hy));
    size_t overHollow = 0;
    for (int y = std::max(0, int(hy) - 6); y <= std::min(int(diff.height) - 1, int(hy) + 6); ++y)
        for (int x = std::max(0, int(hx) - 6); x <= std::min(int(diff.width) - 1, int(hx) + 6); ++x)
            overHollow += diff.changed[size_t(y) * diff.width + x];
    EXPECT_GT(overHollow, 0u) << "no changed pixel near the hollow at " << hx << " " << hy;
}

}  // namespace
