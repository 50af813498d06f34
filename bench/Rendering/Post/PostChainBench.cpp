// The post step of one 1920 x 1080 frame on the software Vulkan driver, timed on the GPU
// with duration queries: the output pass alone, the output pass with a colour grade, and
// pass-through with the output pass, against the same frame with the post step left out
// (the frame buffer's scene colour cleared, as the scene draws would leave it). Before
// timing, each form draws the frame once and the back buffer read back must hold the
// scene colour's display bytes (within 1), which the frame without post work never shows.
// BM_PostPass: the anti-aliasing and ambient-occlusion passes at 1280 x 720 on a scene of
// a concave corner (depth) with aliased dark-on-light edges (colour), each against the
// output pass alone; before timing, each must change the image (AA: some edge texels,
// nothing in the flat corner block; AO: the crease at least 10 % darker than a wall).
#include "Jobs/JobScheduler.h"
#include "Rendering/Post/ColorGradeLut.h"
#include "Rendering/Post/PostChain.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/Mesh/HalfFloat.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/RenderStateCache.h"
#include "graphics/SharedResources.h"

#include <benchmark/benchmark.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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
constexpr uint32_t kPassW = 1280, kPassH = 720;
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
        Psc::BuildFamilies(kFeatureSceneOutput | kFeatureAntiAliasing);
        Psc::CreateSsaoApply(false);
        Psc::CreateSsaoApply(true);
        ok = RenderDevice() && CurrentSwapChain() && Psc::GetPSO(PipelineType::PostTonemapToBackbuffer) &&
             Psc::GetPSO(PipelineType::PostPassthrough);
        if (!ok) return;
        fb = std::make_unique<FrameBuffer>();
        fb->Create(kW, kH, 1, true);
        passFb = std::make_unique<FrameBuffer>();
        passFb->Create(kPassW, kPassH, 1, true);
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
        e.passFb.reset();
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
    std::unique_ptr<FrameBuffer> fb, passFb;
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


// The pass scene: depth of a corner z = 3 - |x| seen along +z (its crease in the middle
// column), colour dark below steps of a shallow line and light above.
struct PassScene {
    std::vector<uint8_t> colour;
    std::vector<uint32_t> depth;
    float projection[16] = {};
};

const PassScene& Scene() {
    static PassScene* scene = [] {
        auto* p = new PassScene;
        PostCameraLens lens;
        lens.fov = 60.0f * 3.14159265f / 180.0f;
        lens.viewportW = float(kPassW);
        lens.viewportH = float(kPassH);
        lens.nearPlane = 0.1f;
        lens.farPlane = 100.0f;
        PostChain::ProjectionForCamera(lens, p->projection);
        const float* e = p->projection;
        const bool half = E().passFb->sceneColor->GetDesc().Format == TEX_FORMAT_RGBA16_FLOAT;
        p->colour.resize(size_t(kPassW) * kPassH * (half ? 8 : 4));
        p->depth.resize(size_t(kPassW) * kPassH);
        for (uint32_t y = 0; y < kPassH; ++y)
            for (uint32_t x = 0; x < kPassW; ++x) {
                const size_t i = size_t(y) * kPassW + x;
                const float nx = (x + 0.5f) / kPassW * 2 - 1;
                const float t = 3.0f / (1.0f + std::fabs(nx / e[0]));
                const double device = (e[10] + e[14] / t + 1.0) * 0.5;
                p->depth[i] = uint32_t(std::lround(std::clamp(device, 0.0, 1.0) * 16777215.0));
                const bool dark = float(y) + 0.5f > 0.3f * (float(x) + 0.5f) + 200.0f;
                const float lin = dark ? 0.03f : 0.6f;
                for (int c = 0; c < 4; ++c) {
                    if (half) {
                        const uint16_t hv = FloatToHalf(c == 3 ? 1.0f : lin);
                        std::memcpy(p->colour.data() + i * 8 + c * 2, &hv, 2);
                    } else {
                        const float v = lin <= 0.0031308f ? lin * 12.92f : 1.055f * std::pow(lin, 1 / 2.4f) - 0.055f;
                        p->colour[i * 4 + c] = c == 3 ? 255 : uint8_t(std::lround(v * 255));
                    }
                }
            }
        return p;
    }();
    return *scene;
}

void Upload(ITexture* t, const void* data, uint32_t texelBytes) {
    Box box;
    box.MaxX = kPassW;
    box.MaxY = kPassH;
    TextureSubResData sub;
    sub.pData = data;
    sub.Stride = uint64_t(kPassW) * texelBytes;
    ImmediateContext()->UpdateTexture(t, 0, 0, box, sub, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                                      RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
}

struct PassForm {
    const char* name;
    uint8_t aa, ssao, technique;
};
const PassForm kPassForms[] = {
    {"output pass alone", kAaOff, kSsaoOff, kAoXeGtao},  {"SMAA", kAaSmaa, kSsaoOff, kAoXeGtao},
    {"CMAA2", kAaCmaa2, kSsaoOff, kAoXeGtao},            {"XeGTAO low", kAaOff, kSsaoLow, kAoXeGtao},
    {"XeGTAO medium", kAaOff, kSsaoMedium, kAoXeGtao},   {"XeGTAO high", kAaOff, kSsaoHigh, kAoXeGtao},
    {"XeGTAO ultra", kAaOff, kSsaoUltra, kAoXeGtao},     {"classic SSAO low", kAaOff, kSsaoLow, kAoClassicSsao},
    {"classic SSAO medium", kAaOff, kSsaoMedium, kAoClassicSsao},
    {"classic SSAO high", kAaOff, kSsaoHigh, kAoClassicSsao},
    {"classic SSAO ultra", kAaOff, kSsaoUltra, kAoClassicSsao}};

PostProcessSettings PassSettings(const PassForm& f) {
    PostProcessSettings s;
    s.tonemap = kTonemapNone;
    s.aa = f.aa;
    s.ssao = f.ssao;
    s.aoTechnique = f.technique;
    return s;
}

// The scene as the draws leave it (outside the timed span), then the post step.
void PassFrame(const PostProcessSettings& s, bool timed) {
    FrameBuffer& fb = *E().passFb;
    const bool half = fb.sceneColor->GetDesc().Format == TEX_FORMAT_RGBA16_FLOAT;
    Upload(fb.sceneColor, Scene().colour.data(), half ? 8 : 4);
    Upload(fb.depth, Scene().depth.data(), 4);
    if (timed) ImmediateContext()->BeginQuery(E().query);
    PostChain::Execute(ImmediateContext(), &fb, s, Scene().projection, PostOutputDestination{});
    if (timed) ImmediateContext()->EndQuery(E().query);
}

std::vector<uint8_t> PassOutput(const PostProcessSettings& s) {
    PassFrame(s, false);
    ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), E().passFb->output, "pass bench", 4);
    return r.bytes;
}

// The pass's image check against the output pass alone.
bool PassChangesTheImage(const PassForm& f) {
    const std::vector<uint8_t> plain = PassOutput(PassSettings(kPassForms[0])), got = PassOutput(PassSettings(f));
    if (plain.size() != size_t(kPassW) * kPassH * 4 || got.size() != plain.size()) return false;
    auto at = [&](const std::vector<uint8_t>& img, uint32_t x, uint32_t y) { return int(img[(size_t(y) * kPassW + x) * 4 + 1]); };
    if (f.aa != kAaOff) {
        size_t changed = 0;
        for (size_t i = 0; i < plain.size(); ++i) changed += plain[i] != got[i];
        for (uint32_t y = 0; y < 100; ++y)  // the light top-left block, far from every edge
            for (uint32_t x = 0; x < 100; ++x)
                if (at(got, x, y) != at(plain, x, y)) return false;
        return changed > kPassW / 4;
    }
    if (f.ssao == kSsaoOff) return true;
    // Mid-height, on the light half: the crease column against a wall column.
    const uint32_t y = 60;
    return at(got, kPassW / 2, y) < 0.9 * at(got, kPassW / 8, y) && at(plain, kPassW / 2, y) == at(plain, kPassW / 8, y);
}

void BM_PostPass(benchmark::State& state) {
    Env& e = E();
    if (!e.ok || !e.passFb || !e.passFb->sceneColorRtv) {
        state.SkipWithError("no device, frame buffer or post pipelines");
        return;
    }
    const PassForm& f = kPassForms[state.range(0)];
    if (!PassChangesTheImage(f)) {
        state.SkipWithError("the pass does not change the image as it should");
        return;
    }
    const PostProcessSettings s = PassSettings(f);
    double gpuMs = 0.0;
    for (auto _ : state) {
        PassFrame(s, true);
        GpuReadback::WaitIdleFence(ImmediateContext(), nullptr);
        QueryDataDuration d;
        if (!e.query->GetData(&d, sizeof d) || d.Frequency == 0) {
            state.SkipWithError("the duration query gave no result");
            return;
        }
        gpuMs += double(d.Duration) * 1000.0 / double(d.Frequency);
    }
    state.counters["gpu_ms"] = benchmark::Counter(gpuMs, benchmark::Counter::kAvgIterations);
    state.SetLabel(f.name);
}
BENCHMARK(BM_PostPass)->DenseRange(0, int(std::size(kPassForms)) - 1)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
