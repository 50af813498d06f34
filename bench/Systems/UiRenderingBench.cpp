// The screen UI's two render systems on lavapipe over a generated 1280 x 800 page: 10,000
// element batches (one quad each, a new clip rectangle every ten) and 50,000 glyph quads
// in 1,000 runs of two faces. CPU time of the passes per drawn frame (the draw frame is
// built once, outside the timing; the GPU wait is outside too), and per frame after a
// one-element change (the damage scissor is that element's box), against the 16.7 ms
// frame budget. Before timing, each checks that the passes issued one draw per batch and
// run (or only those inside the damage) and that a batch's centre shows its colour.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

#include "Jobs/JobScheduler.h"
#include "Systems/UiRendering/UiScreenRendering.h"
#include "Ui/Draw/UiDrawFrame.h"
#include "Ui/Fonts/FontRegistry.h"
#include "../../tests/Systems/UiRendering/UiTestFace.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/RenderStateCache.h"
#include "graphics/SharedResources.h"
#include "graphics/Textures/Texture.h"
#include "graphics/UiPipelines/UiPipelines.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
using Rendering::Systems::UiScreenRenderingSystem;
using Rendering::Systems::UiTextRenderingSystem;
namespace Psc = Oskeldar::Quorvane::Graphics::PipelineStateCache;

namespace {

constexpr uint32_t kW = 1280, kH = 800;
constexpr uint32_t kCols = 100, kRows = 100;            // 10,000 element batches
constexpr uint32_t kGlyphCols = 250, kGlyphRows = 200;  // 50,000 glyph quads
constexpr uint32_t kRuns = 1000;

uint32_t Colour(uint32_t i) { return 0xFF000000u | ((i * 2654435761u) & 0x00FFFFFFu); }

struct Env {
    Env() {
        char tmpl[] = "/tmp/qv-ui-rendering-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        std::filesystem::current_path(dir);
        ::setenv("QUORVANE_POST_HDR", "off", 1);
        JobScheduler::Init(1);
        SetRenderProfile(0);
        SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
        GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 64, 64);
        ConfigureRenderStartup();
        if (!RenderDevice()) return;
        InstallUiAndTwoDimensionalFamilies();
        Psc::CreateConstantBuffers();
        Psc::BuildFamilies(kFeatureScreenUi);
        fb = std::make_unique<FrameBuffer>();
        fb->Create(kW, kH, 1, true);
        std::vector<uint8_t> field(64 * 64, 255);  // solid ink
        atlas = std::make_unique<Graphics::Texture>();
        if (!atlas->CreateR8(64, 64, field.data())) return;
        for (float range : {8.0f, 6.0f}) fonts.push_back(UiRenderingTest::RegisterAtlasFace(atlas.get(), range));
        ready = fb->sceneColorRtv && Psc::GetPSO(PipelineType::UiScreen) && Psc::GetPSO(PipelineType::UiTextScreen);
    }
    // The page's frame; damage kind 2 draws everything, kind 1 only the rectangle.
    void BuildFrame(const Ui::UiDamage& damage, uint64_t frameId) {
        Ui::UiDrawExtraction& ex = Ui::UiDrawExtraction::Instance();
        ex.BeginFrame(frameId);
        ex.storedDamage = damage;
        Ui::UiDrawFrame& f = ex.Current();
        Ui::UiScreenCanvas canvas;
        canvas.width = kW;
        canvas.height = kH;
        f.canvases.push_back(canvas);
        f.renderTargets.push_back({uint64_t(uintptr_t(fb.get())), 0, kW, kH});
        for (uint32_t i = 0; i < kCols * kRows; ++i) {
            const float x = float(i % kCols) / kCols, y = float(i / kCols) / kRows;
            Ui::UiInstance q{};
            q.x = Ui::PackUiPosition(x);
            q.y = Ui::PackUiPosition(y);
            q.w = Ui::PackUiPosition(0.5f / kCols);
            q.h = Ui::PackUiPosition(0.5f / kRows);
            q.u1 = q.v1 = 65535;
            q.colour = Colour(i);
            f.instances.push_back(q);
            Ui::UiInstanceBatch b;
            b.first = i;
            b.count = 1;
            const uint32_t group = i / 10;  // a clip rectangle per ten batches (one row slice)
            const float gx = float((group * 10) % kCols) / kCols;
            b.scissor = {gx, y, gx + 10.0f / kCols, y + 1.0f / kRows};
            f.batches.push_back(b);
        }
        const uint32_t perRun = kGlyphCols * kGlyphRows / kRuns;
        for (uint32_t i = 0; i < kGlyphCols * kGlyphRows; ++i) {
            Ui::UiGlyphQuad g{};
            g.x = Ui::PackUiPosition(float(i % kGlyphCols) / kGlyphCols);
            g.y = Ui::PackUiPosition(float(i / kGlyphCols) / kGlyphRows + 0.25f / kGlyphRows);
            g.w = Ui::PackUiPosition(0.25f / kGlyphCols);
            g.h = Ui::PackUiPosition(0.25f / kGlyphRows);
            g.u1 = g.v1 = 65535;
            g.colour = 0xFF202020u;
            f.glyphQuads.push_back(g);
        }
        for (uint32_t r = 0; r < kRuns; ++r) {
            Ui::UiTextBatch run;
            run.font = fonts[r % 2];
            run.first = r * perRun;
            run.count = perRun;
            f.textBatches.push_back(run);
        }
    }
    void Settle() {
        ImmediateContext()->Flush();
        ImmediateContext()->WaitForIdle();
    }
    std::filesystem::path dir;
    std::unique_ptr<FrameBuffer> fb;
    std::unique_ptr<Graphics::Texture> atlas;
    std::vector<uint32_t> fonts;
    UiScreenRenderingSystem screen;
    UiTextRenderingSystem text;
    uint64_t frameId = 1;
    bool ready = false;
};
Env& E() {
    static Env e;
    return e;
}

// One element's box (batch 5050: column 50, row 50) in pixels.
Ui::UiDamage OneElement() {
    const int32_t x0 = int32_t(50 * kW / kCols), y0 = int32_t(50 * kH / kRows);
    return {1, x0, y0, x0 + int32_t(kW / kCols / 2), y0 + int32_t(kH / kRows / 2)};
}

bool Check(benchmark::State& state, const Ui::UiDamage& damage, uint32_t wantScreen, uint32_t wantText) {
    Env& e = E();
    if (!e.ready) {
        state.SkipWithError("no lavapipe device or no UI pipelines");
        return false;
    }
    e.BuildFrame({2, 0, 0, 0, 0}, ++e.frameId);
    e.screen.Tick();
    e.text.Tick();
    e.Settle();
    e.BuildFrame(damage, ++e.frameId);
    e.screen.Tick();
    e.text.Tick();
    e.Settle();
    if (e.screen.LastDraws() != wantScreen || e.text.LastDraws() != wantText) {
        state.SkipWithError("the passes issued the wrong number of draws");
        return false;
    }
    std::vector<uint8_t> px;
    uint32_t w = 0, h = 0;
    ImmediateContext()->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    if (!GpuReadback::ReadTexelRows(e.fb->sceneColor, 4, px, w, h) || w != kW) {
        state.SkipWithError("the frame buffer could not be read back");
        return false;
    }
    // Batch 5050's centre (a quarter into its cell) shows its colour.
    const uint32_t cx = 50 * kW / kCols + kW / kCols / 4, cy = 50 * kH / kRows + kH / kRows / 4;
    uint32_t got = 0;
    std::memcpy(&got, &px[(size_t(cy) * kW + cx) * 4], 4);
    const uint32_t want = Colour(5050);
    for (int c = 0; c < 3; ++c)
        if (std::abs(int((got >> (8 * c)) & 255) - int((want >> (8 * c)) & 255)) > 1) {
            state.SkipWithError("a batch's centre does not show its colour");
            return false;
        }
    return true;
}

void Run(benchmark::State& state, const Ui::UiDamage& damage) {
    Env& e = E();
    e.BuildFrame(damage, ++e.frameId);
    for (auto _ : state) {
        e.screen.Tick();
        e.text.Tick();
        state.PauseTiming();
        e.Settle();
        state.ResumeTiming();
    }
    state.counters["draws"] = double(e.screen.LastDraws() + e.text.LastDraws());
}

void BM_UiPassesDrawnFrame(benchmark::State& state) {
    if (!Check(state, {2, 0, 0, 0, 0}, kCols * kRows, kRuns)) return;
    Run(state, {2, 0, 0, 0, 0});
}
BENCHMARK(BM_UiPassesDrawnFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UiPassesAfterOneElementChange(benchmark::State& state) {
    // Only the ten batches under the changed element's clip rectangle and the runs whose
    // rectangle (the whole target) meets the damage draw, each cut to the damage.
    if (!Check(state, OneElement(), 10, kRuns)) return;
    Run(state, OneElement());
}
BENCHMARK(BM_UiPassesAfterOneElementChange)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
