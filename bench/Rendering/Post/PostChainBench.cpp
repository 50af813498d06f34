// The post step of one 1920 x 1080 frame on the software Vulkan driver, timed on the GPU
// with duration queries: the output pass alone, the output pass with a colour grade, and
// pass-through with the output pass, against the same frame with the post step left out
// (the frame buffer's scene colour cleared, as the scene draws would leave it). Before
// timing, each form draws the frame once and the back buffer read back must hold the
// scene colour's display bytes (within 1), which the frame without post work never shows.
#include "Jobs/JobScheduler.h"
#include "Rendering/Post/ColorGradeLut.h"
#include "Rendering/Post/PostChain.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/RenderStateCache.h"
#include "graphics/SharedResources.h"

#include <benchmark/benchmark.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
using namespace Oskeldar::Quorvane::Rendering;
namespace Psc = Oskeldar::Quorvane::Graphics::PipelineStateCache;

namespace {

constexpr uint32_t kW = 1920, kH = 1080;
const float kSrgb[3] = {0.8f, 0.3f, 0.55f};

int SrgbByte(float v) { return int(std::lround(v * 255.0f)); }

struct Env {
    Env() {
        const std::string root = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
        char tmpl[] = "/tmp/qv-post-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        std::filesystem::current_path(dir);
        JobScheduler::Init(2);
        SetRenderProfile(0);
        SetEngineRootDirectory(root);
        GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, kW, kH);
        ConfigureRenderStartup();
        Psc::CreateConstantBuffers();
        Psc::BuildFamilies(kFeatureSceneOutput);
        ok = RenderDevice() && CurrentSwapChain() && Psc::GetPSO(PipelineType::PostTonemapToBackbuffer) &&
             Psc::GetPSO(PipelineType::PostPassthrough);
        if (!ok) return;
        fb = std::make_unique<FrameBuffer>();
        fb->Create(kW, kH, 1, true);
        QueryDesc qd;
        qd.Type = QUERY_TYPE_DURATION;
        RenderDevice()->CreateQuery(qd, &query);
        // An identity strip: the grade does its look-up and changes nothing.
        std::vector<uint8_t> px(1024 * 32 * 4);
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 1024; ++x) {
                uint8_t* p = px.data() + 4 * (y * 1024 + x);
                const uint32_t idx[3] = {x % 32, y, x / 32};
                for (int c = 0; c < 3; ++c) p[c] = uint8_t((255 * idx[c] + 15) / 31);
                p[3] = 255;
            }
        strip = dir + "/identity.png";
        stbi_write_png(strip.c_str(), 1024, 32, 4, px.data(), 1024 * 4);
        ok = fb->sceneColorRtv && query;
        // The table's own state is made first, so it outlives the teardown below.
        ok = ok && ColorGradeLut::CreateTexture();
        instance = this;
        std::atexit(&Teardown);
    }
    // Run at exit before the engine's own statics go (registered after they were made).
    static void Teardown() {
        Env& e = *instance;
        e.fb.reset();
        e.query.Release();
        ColorGradeLut::Release();
        Psc::ReleaseEverything();
        GraphicsDevice::Shutdown();
        JobScheduler::Shutdown();
        std::error_code ec;
        std::filesystem::remove_all(e.dir, ec);
    }
    static inline Env* instance = nullptr;
    std::string dir, strip;
    bool ok = false;
    std::unique_ptr<FrameBuffer> fb;
    RefCntAutoPtr<IQuery> query;
};

Env& E() {
    static Env* e = new Env;
    return *e;
}

enum Form { kNoPost = 0, kOutput = 1, kOutputGrade = 2, kPassthroughOutput = 3 };

PostProcessSettings SettingsFor(Form form) {
    PostProcessSettings s = PostChain::SettingsFor2DTargets(PostProcessSettings{});
    s.grade = form == kOutputGrade ? 1 : 0;
    s.lut = form == kOutputGrade ? E().strip : std::string();
    s.passthrough = form == kPassthroughOutput ? 1 : 0;
    return s;
}

// One frame: black back buffer, the scene colour as the draws leave it, then the post work.
void Frame(Form form, const PostProcessSettings& s) {
    IDeviceContext* ctx = ImmediateContext();
    ITextureView* back = CurrentSwapChain()->GetCurrentBackBufferRTV();
    const float black[4] = {0, 0, 0, 1};
    ctx->SetRenderTargets(1, &back, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ctx->ClearRenderTarget(back, black, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    E().fb->Clear(kSrgb);
    if (form == kNoPost) return;
    const float zero[16] = {};
    PostChain::Execute(ctx, E().fb.get(), s, zero, PostOutputDestination{back, 1});
}

bool BackBufferShows(bool scene) {
    ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(),
                                                CurrentSwapChain()->GetCurrentBackBufferRTV()->GetTexture(), "post bench",
                                                4);
    if (r.bytes.size() != size_t(kW) * kH * 4) return false;
    for (size_t i = 0; i < size_t(kW) * kH; i += 4099)
        for (int c = 0; c < 3; ++c) {
            const int want = scene ? SrgbByte(kSrgb[c]) : 0;
            if (std::abs(int(r.bytes[i * 4 + c]) - want) > 1) return false;
        }
    return true;
}

void BM_PostStep(benchmark::State& state) {
    Env& e = E();
    if (!e.ok) {
        state.SkipWithError("no device, frame buffer or post pipelines");
        return;
    }
    const Form form = Form(state.range(0));
    const PostProcessSettings s = SettingsFor(form);
    Frame(form, s);
    if (!GpuReadback::WaitIdleFence(ImmediateContext(), nullptr) || !BackBufferShows(form != kNoPost)) {
        state.SkipWithError("the back buffer does not hold what this form draws");
        return;
    }
    double gpuMs = 0.0;
    for (auto _ : state) {
        ImmediateContext()->BeginQuery(e.query);
        Frame(form, s);
        ImmediateContext()->EndQuery(e.query);
        GpuReadback::WaitIdleFence(ImmediateContext(), nullptr);
        QueryDataDuration d;
        if (!e.query->GetData(&d, sizeof d) || d.Frequency == 0) {
            state.SkipWithError("the duration query gave no result");
            return;
        }
        gpuMs += double(d.Duration) * 1000.0 / double(d.Frequency);
    }
    state.counters["gpu_ms"] = benchmark::Counter(gpuMs, benchmark::Counter::kAvgIterations);
    static const char* const kNames[4] = {"post step left out", "output", "output + grade", "passthrough + output"};
    state.SetLabel(kNames[form]);
}
BENCHMARK(BM_PostStep)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
