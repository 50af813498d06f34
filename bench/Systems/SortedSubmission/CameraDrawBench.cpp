// One camera's frame of the sorted-submission renderer on the software Vulkan driver at
// 1920 x 1080: cubes in 64 batches (64 box meshes) drawn by DrawCameraPass from one packet per
// batch, against the same rows drawn one by one through the per-material path (DrawSingle).
// A 1,000-row frame is drawn both ways first and the read-back coverage must be equal with
// every cube's centre covered (colours differ by path: the per-draw block against the
// instance's material word). The timed loop reports the recording's CPU milliseconds and the
// frame's wall time until the device is idle.
#include "Systems/SortedSubmission/CameraPass.h"

#include "Jobs/JobScheduler.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/RenderPath/RenderServices.h"
#include "Rendering/RenderPath/SortedRenderPath.h"
#include "Rendering/ScenePipelines/ScenePipelines.h"
#include "Rendering/Ibl/EnvironmentIBL.h"
#include "Rendering/MaterialBindings/MaterialBindings.h"
#include "graphics/FrameBuffer.h"
#include "graphics/FrameUploads.h"
#include "graphics/SceneMsaa.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/RenderStateCache.h"
#include "graphics/SharedResources.h"
#include "graphics/Textures/Texture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
namespace Psc = Oskeldar::Quorvane::Graphics::PipelineStateCache;
namespace Git = Oskeldar::Quorvane::Rendering::GpuInstanceTable;
namespace Srp = Oskeldar::Quorvane::Rendering::SortedRenderPath;
namespace Rs = Oskeldar::Quorvane::Rendering::Systems;

namespace {

constexpr uint32_t kW = 1920, kH = 1080, kBatches = 64;

// Writes a column-major projection for a camera looking down -z: the -1 in element 11 makes clip w
// equal to -z. EveryCubeCovered repeats the projection by hand from elements 0 and 5, so the two
// must change together. With fovY 1, element 5 is 1 / tan(0.5) = 1.83.
void Perspective(float fovY, float aspect, float n, float f, float out[16]) {
    const float y = 1.0f / std::tan(fovY * 0.5f);
    const float m[16] = {y / aspect, 0, 0, 0, 0, y, 0, 0, 0, 0, -(f + n) / (f - n), -1, 0, 0, -2 * f * n / (f - n), 0};
    std::copy(m, m + 16, out);
}

std::unique_ptr<Mesh> Box(float h) {
    std::vector<float> pos, nrm, uv;
    std::vector<uint32_t> idx;
    const float nn[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& d : nn) {
        // u lies at right angles to the normal d, and v is d x u. Then u x v points along d, so
        // the corners below run counter-clockwise seen from outside on all six faces. For d = (1,
        // 0, 0), u is (0, 0, 1) and v is (0, -1, 0).
        float u[3] = {d[1] != 0 || d[2] != 0 ? 1.0f : 0.0f, 0, d[0] != 0 ? 1.0f : 0.0f};
        const float v[3] = {d[1] * u[2] - d[2] * u[1], d[2] * u[0] - d[0] * u[2], d[0] * u[1] - d[1] * u[0]};
        const uint32_t base = uint32_t(pos.size() / 3);
        const float cs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : cs) {
            for (int k = 0; k < 3; ++k) pos.push_back(h * (d[k] + c[0] * u[k] + c[1] * v[k]));
            nrm.insert(nrm.end(), d, d + 3);
            uv.insert(uv.end(), {0.5f, 0.5f});
        }
        for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) idx.push_back(base + i);
    }
    auto m = std::make_unique<Mesh>();
    m->SetSplitStreams(pos, uv, idx, nrm);
    return m;
}

// Holds the engine setup, the scene and both ways of drawing it. Fill must run before a draw,
// since it makes the pass and the row order the draws read. ok stays false when setup stops early,
// possibly before fb exists, so callers test it first.
struct Env {
    Env() {
        const std::string root = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
        char tmpl[] = "/tmp/qv-camera-draw-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        std::filesystem::current_path(dir);
        // The lit families are built for the LDR scene targets.
        ::setenv("QUORVANE_POST_HDR", "off", 1);
        JobScheduler::Init(2);
        SetRenderProfile(0);
        SetEngineRootDirectory(root);
        GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 64, 64);
        ConfigureRenderStartup();
        Psc::CreateConstantBuffers();
        InstallSceneFamilies();
        Psc::BuildFamilies(kFeatureLit3D);
        ok = Psc::GetPSO(PipelineType::PBRStandardInstanced) && Psc::GetPSO(PipelineType::PBRStandard);
        if (!ok) return;
        Psc::UploadMaterialParams(0);
        Perspective(1.0f, float(kW) / float(kH), 0.1f, 1000.0f, projection);
        const float toward[3] = {0.3f, 0.5f, 0.8f}, sun[3] = {1, 1, 1};
        Rendering::FrameConstants::WriteSunAndTime(toward, sun);
        // Elements 0 to 63 become four identity matrices: k * 5 walks the diagonal of a 4 x 4 (0,
        // 5, 10, 15) and c * 16 picks the matrix. The last 16 floats stay zero.
        float shadows[80] = {};
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k) shadows[c * 16 + k * 5] = 1;
        Psc::WriteShadows(shadows);
        for (uint32_t b = 0; b < kBatches; ++b) boxes.push_back(Box(0.02f));
        const uint8_t white[4 * 16] = {220, 220, 220, 255, 220, 220, 220, 255, 220, 220, 220, 255, 220, 220, 220, 255,
                                       220, 220, 220, 255, 220, 220, 220, 255, 220, 220, 220, 255, 220, 220, 220, 255,
                                       220, 220, 220, 255, 220, 220, 220, 255, 220, 220, 220, 255, 220, 220, 220, 255,
                                       220, 220, 220, 255, 220, 220, 220, 255, 220, 220, 220, 255, 220, 220, 220, 255};
        albedo = std::make_unique<Texture>();
        Texture::MipSpan span{white, sizeof white};
        albedo->CreateCooked(4, 4, 0, &span, 1);
        material.albedo = albedo.get();
        fb.Create(kW, kH, 1, true);
        ok = fb.sceneColor != nullptr;
    }

    // `rows` cubes on a grid filling the view at depth 6 to 8, row n in batch n % 64; the
    // pass's slots ordered by batch as the cull leaves them.
    void Fill(uint32_t rows) {
        // Fill runs for the check and again before a timed loop, so the instance table, worlds,
        // pass and order are all rebuilt from nothing.
        Git::ClearAll();
        Git::EnsureDynamic(1);
        worlds.assign(size_t(rows) * 16, 0);
        std::vector<std::vector<uint32_t>> byBatch(kBatches);
        std::vector<std::vector<uint32_t>> rowsByBatch(kBatches);
        // Rounding up leaves the last grid line partly filled: 1000 rows give side 32, with 31
        // full lines and 8 cubes on the last.
        const uint32_t side = uint32_t(std::ceil(std::sqrt(double(rows))));
        for (uint32_t n = 0; n < rows; ++n) {
            const float z = -6.0f - 2.0f * float(n % 7) / 6.0f;
            // 0.5463 is tan(0.5), the half-height of the view at depth 1 for the constructor's
            // field of view of 1 radian. Scaling by the row's own depth keeps the grid even on
            // screen, and 0.9 leaves a margin, so the corner pixel stays background as Coverage
            // needs.
            const float sx = 0.9f * -z * 0.5463f * float(kW) / float(kH), sy = 0.9f * -z * 0.5463f;
            const float x = (float(n % side) / float(side - 1 ? side - 1 : 1) * 2 - 1) * sx;
            const float y = (float(n / side) / float(side - 1 ? side - 1 : 1) * 2 - 1) * sy;
            const Rendering::GpuInstance rec{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}, n + 1};
            std::memcpy(&worlds[size_t(n) * 16], rec.matrix, 64);
            // Slot and row number go into parallel lists: the batched path finds a cube by its
            // slot in the instance table, the other by its row in worlds.
            byBatch[n % kBatches].push_back(Git::AllocateSlot(1, &rec));
            rowsByBatch[n % kBatches].push_back(n);
        }
        Git::UploadDirty();
        pass = Rs::CameraPass{};
        pass.frameBuffer = &fb;
        pass.clearColour[0] = 0.2f;
        pass.clearColour[1] = 0.4f;
        pass.clearColour[2] = 0.6f;
        pass.viewportWidth = kW;
        pass.viewportHeight = kH;
        // An identity view makes world space the view space, which lets EveryCubeCovered leave the
        // view matrix out.
        const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        std::memcpy(pass.view, view, 64);
        std::memcpy(pass.projection, projection, 64);
        order.clear();
        for (uint32_t b = 0; b < kBatches; ++b) {
            if (byBatch[b].empty()) continue;
            Rendering::DrawPacket d;
            d.mesh = boxes[b].get();
            d.material = material;
            // firstSlot is a position in visibleSlots, not an instance slot. With 1000 rows,
            // batches 0 to 39 hold 16 cubes and the others 15, so batch 1 starts at 16 and batch
            // 40 at 640.
            d.firstSlot = uint32_t(pass.visibleSlots.size());
            d.slotCount = uint32_t(byBatch[b].size());
            pass.packets.push_back(d);
            pass.visibleSlots.insert(pass.visibleSlots.end(), byBatch[b].begin(), byBatch[b].end());
            // Rows follow the same batch order as the packets, so both paths submit the cubes in
            // one sequence and DrawOneByOne meets a batch as one unbroken run.
            for (uint32_t n : rowsByBatch[b]) order.push_back({b, n});
        }
        pass.visibleCount = uint32_t(pass.visibleSlots.size());
        pass.hasVisible = 1;
        pass.texSlotWords.assign(pass.visibleCount, 0);
        pass.routeC = 1;
        pass.packedInstances = pass.visibleCount;
    }

    static void FullView() {
        Viewport vp;
        vp.Width = float(kW);
        vp.Height = float(kH);
        ImmediateContext()->SetViewports(1, &vp, kW, kH);
        Rect r{0, 0, int32_t(kW), int32_t(kH)};
        ImmediateContext()->SetScissorRects(1, &r, kW, kH);
    }
    void DrawBatched() {
        FullView();
        // Overwrites the stored frame number so that the target does not count as already cleared.
        // The same fb is drawn into repeatedly, and pixels left from an earlier draw would spoil
        // the coverage comparison.
        fb.lastClearedFrame = ~0ull;
        uint64_t up = 0, dr = 0;
        const float sun[3] = {0, -1, 0}, white[3] = {1, 1, 1};
        Rs::DrawCameraPass(pass, true, sun, white, up, dr, nullptr);
    }
    void DrawOneByOne() {
        fb.lastClearedFrame = ~0ull;
        fb.ClearOncePerFrame(pass.clearColour);
        fb.BindSceneTargets();
        FullView();
        Rendering::CameraMatrices::Upload(pass.view, pass.projection);
        const float colour[4] = {1, 1, 1, 1};
        // ~0u matches no batch, so the first row always binds. As order is grouped by batch, 1000
        // rows make 64 binds and 1000 draws.
        uint32_t batch = ~0u, binds = 0;
        for (const auto& [b, n] : order) {
            if (b != batch) Srp::BindMaterialRun(boxes[b].get(), material, 0, binds, nullptr);
            batch = b;
            Srp::DrawSingle(boxes[b].get(), &worlds[size_t(n) * 16], n + 1, 255, colour, 0);
        }
    }
    static void Finish() {
        ImmediateContext()->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
        ImmediateContext()->Flush();
        ImmediateContext()->WaitForIdle();
        ImmediateContext()->FinishFrame();
    }
    // Returns one byte per pixel, 1 where something was drawn and 0 for background. A read-back
    // shorter than the image gives an empty vector, which EveryCubeCovered rejects.
    std::vector<uint8_t> Coverage() {
        ITexture* t = fb.sceneColor;
        const uint32_t px = t->GetDesc().Format == TEX_FORMAT_RGBA16_FLOAT ? 8 : 4;
        ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), t, "bench read", px);
        std::vector<uint8_t> out(size_t(kW) * kH, 0);
        if (r.bytes.size() < out.size() * px) return {};
        for (size_t i = 0; i < out.size(); ++i) {
            const uint8_t* p = &r.bytes[i * px];
            // Comparing raw bytes with pixel 0 works for both pixel sizes and needs no knowledge
            // of how the clear colour is encoded.
            out[i] = std::memcmp(p, r.bytes.data(), px) != 0;  // not the clear colour of the corner
        }
        return out;
    }
    bool EveryCubeCovered(const std::vector<uint8_t>& cov, uint32_t rows) const {
        if (cov.empty()) return false;
        for (uint32_t n = 0; n < rows; ++n) {
            const float* m = &worlds[size_t(n) * 16];
            const float w = -m[14];
            // Projects the cube's centre to a pixel; y is flipped because the image starts at the
            // top. Row 0 sits at -0.9 on both axes, which gives about ix = 0.05 * 1920 = 96 and iy
            // = 0.95 * 1080 = 1026.
            const float ix = (m[12] * projection[0] / w * 0.5f + 0.5f) * kW, iy = (0.5f - m[13] * projection[5] / w * 0.5f) * kH;
            // The range test comes first, as a coordinate off the image would index outside cov.
            // With 1000 rows the centres are over 30 pixels apart and a cube's face is about 7
            // wide, so a neighbour cannot stand in for a missing cube.
            if (ix < 0 || iy < 0 || ix >= kW || iy >= kH || !cov[size_t(iy) * kW + size_t(ix)]) return false;
        }
        return true;
    }

    bool ok = false;
    std::filesystem::path dir;
    std::vector<std::unique_ptr<Mesh>> boxes;
    std::unique_ptr<Texture> albedo;
    Rendering::RunMaterial material;
    FrameBuffer fb;
    Rs::CameraPass pass;
    std::vector<float> worlds;
    std::vector<std::pair<uint32_t, uint32_t>> order;  // (batch, row) in draw order
    float projection[16] = {};
};
Env& E() {
    static Env e;
    return e;
}

void RunFrames(benchmark::State& state, bool batched) {
    Env& e = E();
    if (!e.ok) return state.SkipWithError("no device, no lit pipelines or no frame buffer");
    // The check runs once per process, before the first timed loop, and its result is kept: a
    // failure also skips the benchmarks that follow.
    static bool checked = false, agreed = false;
    if (!checked) {
        checked = true;
        e.Fill(1000);
        e.DrawOneByOne();
        Env::Finish();
        const std::vector<uint8_t> single = e.Coverage();
        e.DrawBatched();
        Env::Finish();
        const std::vector<uint8_t> packed = e.Coverage();
        // Equality alone would accept two blank images or two failed read-backs, so the one-by-one
        // image must also show every cube; equality then carries that over to the batched one.
        agreed = e.EveryCubeCovered(single, 1000) && single == packed;
        size_t a = 0, b = 0, diff = 0;
        for (size_t i = 0; i < single.size() && i < packed.size(); ++i) {
            a += single[i];
            b += packed[i];
            diff += single[i] != packed[i];
        }
        std::fprintf(stderr, "check: %zu px covered one by one (every cube %d), %zu batched (every cube %d), %zu differ\n",
                     a, int(e.EveryCubeCovered(single, 1000)), b, int(e.EveryCubeCovered(packed, 1000)), diff);
    }
    if (!agreed) return state.SkipWithError("the batched and one-by-one frames disagree, or a cube is missing");
    e.Fill(uint32_t(state.range(0)));
    double cpuMs = 0, frameMs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (batched) e.DrawBatched();
        else e.DrawOneByOne();
        // The steps of Finish are written out here so that t1 can be taken between submission and
        // the wait: cpuMs covers recording and Flush, frameMs adds the wait.
        ImmediateContext()->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
        ImmediateContext()->Flush();
        const auto t1 = std::chrono::steady_clock::now();
        ImmediateContext()->WaitForIdle();
        ImmediateContext()->FinishFrame();
        const auto t2 = std::chrono::steady_clock::now();
        cpuMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
        frameMs += std::chrono::duration<double, std::milli>(t2 - t0).count();
    }
    const double n = double(state.iterations());
    state.counters["cpu_ms_per_frame"] = cpuMs / n;
    state.counters["frame_ms"] = frameMs / n;
}

void BM_DrawCameraPass(benchmark::State& s) { RunFrames(s, true); }
void BM_DrawSingle(benchmark::State& s) { RunFrames(s, false); }

}  // namespace

// Wall time is reported because the loop waits for the device. The iteration counts are fixed, so
// the counters average 3 frames here and 2 below.
BENCHMARK(BM_DrawCameraPass)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DrawSingle)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

BENCHMARK_MAIN();
