// One screen UI frame at 1280 x 800 on lavapipe: 10,000 element quads and 50,000 glyph
// quads uploaded (instance streams, paint contexts, constants) and drawn with the UiScreen
// and UiTextScreen pipelines, against the 16.7 ms frame budget; the CPU part (uploads and
// recording) and the GPU wait are counted apart. And the growth of a structured buffer from
// 4 KiB to 64 MiB by doubling. Each checks its result before it is timed.
#include "graphics/FrameUploads.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/RenderStateCache.h"
#include "graphics/SceneMsaa.h"
#include "graphics/SharedResources.h"
#include "graphics/UiPipelines/UiPipelines.h"
#include "Jobs/JobScheduler.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <vector>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
namespace Psc = Oskeldar::Quorvane::Graphics::PipelineStateCache;

namespace {

constexpr uint32_t kW = 1280, kH = 800;
constexpr uint32_t kQuadCols = 100, kQuadRows = 100;    // 10,000 element quads
constexpr uint32_t kGlyphCols = 250, kGlyphRows = 200;  // 50,000 glyph quads

uint16_t PackPos(float f) {
    const float c = std::clamp(f, -1.0f, 2.0f);
    const double q = double((c + 1.0f) * 0.33333334f * 65535.0f) + 0.5;
    return q <= 0 ? 0 : uint16_t(std::min(q, 65535.0));
}

uint32_t QuadColour(uint32_t i) { return 0xFF000000u | ((i * 2654435761u) & 0x00FFFFFFu); }

// A 40-byte record with a box, a full texture rect and a colour; the rest zero.
void Record(uint8_t* out, float x, float y, float w, float h, uint32_t colour) {
    std::memset(out, 0, 40);
    const uint16_t v[8] = {PackPos(x), PackPos(y), PackPos(w), PackPos(h), 0, 0, 65535, 65535};
    std::memcpy(out, v, 16);
    std::memcpy(out + 16, &colour, 4);
}

struct Env {
    Env() {
        char tmpl[] = "/tmp/qvgfx-ui-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        std::filesystem::current_path(dir);
        JobScheduler::Init(1);
        SetRenderProfile(0);
        SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
        GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 64, 64);
        ConfigureRenderStartup();
        if (!RenderDevice()) return;
        InstallUiAndTwoDimensionalFamilies();
        Psc::CreateConstantBuffers();
        Psc::BuildFamilies(kFeatureScreenUi);
        quads.resize(size_t(kQuadCols) * kQuadRows * 40);
        for (uint32_t r = 0; r < kQuadRows; ++r)
            for (uint32_t c = 0; c < kQuadCols; ++c) {
                const uint32_t i = r * kQuadCols + c;
                Record(&quads[i * 40], float(c) / kQuadCols, float(r) / kQuadRows, 0.5f / kQuadCols, 0.5f / kQuadRows,
                       QuadColour(i));
            }
        glyphs.resize(size_t(kGlyphCols) * kGlyphRows * 40);
        for (uint32_t r = 0; r < kGlyphRows; ++r)
            for (uint32_t c = 0; c < kGlyphCols; ++c) {
                const uint32_t i = r * kGlyphCols + c;
                Record(&glyphs[i * 40], float(c) / kGlyphCols, float(r) / kGlyphRows, 1.0f / kGlyphCols,
                       1.0f / kGlyphRows, 0xFF202020u);
            }
        // A square's distance field: 128 + 255 / 8 x distance, as the SDF bake writes it.
        std::vector<uint8_t> field(64 * 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const double px = x + 0.5, py = y + 0.5;
                const double ex = std::max(px - 48, 16 - px), ey = std::max(py - 48, 16 - py);
                const double out = (ex > 0 || ey > 0) ? std::hypot(std::max(ex, 0.0), std::max(ey, 0.0)) : std::max(ex, ey);
                field[y * 64 + x] = uint8_t(std::clamp(128.0 - 255.0 / 8.0 * out, 0.0, 255.0));
            }
        atlas = MakeTexture(64, 64, TEX_FORMAT_R8_UNORM, field.data(), 1);
        const uint8_t white[4] = {255, 255, 255, 255};
        whiteTex = MakeTexture(1, 1, TEX_FORMAT_RGBA8_UNORM, white, 4);
        IPipelineState* pso = Psc::GetPSO(PipelineType::UiScreen);
        if (!pso) return;
        TextureDesc d;
        d.Name = "UI bench target";
        d.Type = RESOURCE_DIM_TEX_2D;
        d.Width = kW;
        d.Height = kH;
        d.Format = pso->GetGraphicsPipelineDesc().RTVFormats[0];
        d.SampleCount = pso->GetGraphicsPipelineDesc().SmplDesc.Count;
        d.BindFlags = BIND_RENDER_TARGET;
        RenderDevice()->CreateTexture(d, nullptr, &target);
        d.Name = "UI bench depth";
        d.Format = pso->GetGraphicsPipelineDesc().DSVFormat;
        d.BindFlags = BIND_DEPTH_STENCIL;
        RenderDevice()->CreateTexture(d, nullptr, &depth);
        const float identity[16] = {1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0};
        contexts.assign(identity, identity + 16);
        ready = target && depth && atlas && Psc::GetPSO(PipelineType::UiTextScreen) &&
                Psc::EnsureInstanceRecs(uint32_t(quads.size() + glyphs.size()));
    }
    static RefCntAutoPtr<ITexture> MakeTexture(uint32_t w, uint32_t h, TEXTURE_FORMAT f, const void* texels, uint32_t bpp) {
        TextureDesc d;
        d.Name = "UI bench texture";
        d.Type = RESOURCE_DIM_TEX_2D;
        d.Width = w;
        d.Height = h;
        d.Format = f;
        d.BindFlags = BIND_SHADER_RESOURCE;
        d.Usage = USAGE_IMMUTABLE;
        TextureSubResData sub{texels, w * bpp, 0};
        TextureData data{&sub, 1};
        RefCntAutoPtr<ITexture> t;
        RenderDevice()->CreateTexture(d, &data, &t);
        return t;
    }
    std::filesystem::path dir;
    std::vector<uint8_t> quads, glyphs;
    std::vector<float> contexts;
    RefCntAutoPtr<ITexture> atlas, whiteTex, target, depth;
    bool ready = false;
};
Env& E() {
    static Env e;
    return e;
}

void Bind(IShaderResourceBinding* srb, SHADER_TYPE stage, const char* name, IDeviceObject* object) {
    if (IShaderResourceVariable* v = srb->GetVariableByName(stage, name)) v->Set(object);
}

// Uploads and records one frame; with glyphs false only the element quads.
void RecordFrame(bool withGlyphs) {
    Env& e = E();
    IDeviceContext* ctx = ImmediateContext();
    IBuffer* stream = Psc::InstanceRecBuffer();
    ctx->UpdateBuffer(stream, 0, e.quads.size(), e.quads.data(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    if (withGlyphs)
        ctx->UpdateBuffer(stream, e.quads.size(), e.glyphs.size(), e.glyphs.data(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    Psc::UploadPaintContexts(0, e.contexts.data(), 64);
    Psc::UploadPaintContexts(1, e.contexts.data(), 64);
    const float canvas[1][2] = {{float(kW), float(kH)}};
    const UiScreenCBData cb = MakeUiScreenCBData(float(kW), float(kH), canvas, 1);
    Psc::WriteUiScreenConstants(&cb);
    uint8_t text[160];
    MakeUiTextScreenCBData(cb, 0.0f, text);
    Psc::WriteUiTextScreenConstants(text);

    ITextureView* rtv = e.target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    ITextureView* dsv = e.depth->GetDefaultView(TEXTURE_VIEW_DEPTH_STENCIL);
    ctx->SetRenderTargets(1, &rtv, dsv, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    const float clear[4] = {1, 1, 1, 1};
    ctx->ClearRenderTarget(rtv, clear, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    Viewport vp;
    vp.Width = float(kW);
    vp.Height = float(kH);
    ctx->SetViewports(1, &vp, kW, kH);
    Rect r{0, 0, int32_t(kW), int32_t(kH)};
    ctx->SetScissorRects(1, &r, kW, kH);

    auto draw = [&](PipelineType type, const char* contextsName, const char* texName, ITextureView* tex, uint64_t offset,
                    uint32_t count) {
        IShaderResourceBinding* srb = Psc::GetSRB(type);
        Bind(srb, SHADER_TYPE_VERTEX, contextsName, Psc::PaintContextBuffer(type == PipelineType::UiScreen ? 0 : 1));
        Bind(srb, SHADER_TYPE_PIXEL, texName, tex);
        Bind(srb, SHADER_TYPE_PIXEL, "clipMask", e.whiteTex->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
        ctx->SetPipelineState(Psc::GetPSO(type));
        ctx->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        IBuffer* vbs[] = {stream};
        const Uint64 offsets[] = {offset};
        ctx->SetVertexBuffers(0, 1, vbs, offsets, RESOURCE_STATE_TRANSITION_MODE_TRANSITION, SET_VERTEX_BUFFERS_FLAG_RESET);
        DrawAttribs da;
        da.NumVertices = 4;
        da.NumInstances = count;
        ctx->Draw(da);
    };
    draw(PipelineType::UiScreen, "uiPaintContexts", "texSampler", e.whiteTex->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE),
         0, kQuadCols * kQuadRows);
    if (withGlyphs)
        draw(PipelineType::UiTextScreen, "uiTextPaintContexts", "atlasSampler",
             e.atlas->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE), e.quads.size(), kGlyphCols * kGlyphRows);
    ctx->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
}

double ToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

// The element quads' centres show their records' colours, and with glyphs a glyph's
// centre shows the glyph colour (RGBA8 sRGB target; other formats are not checked).
bool FrameMatchesRecords() {
    Env& e = E();
    if (e.target->GetDesc().SampleCount != 1) return true;
    const bool half = e.target->GetDesc().Format == TEX_FORMAT_RGBA16_FLOAT;
    for (bool withGlyphs : {false, true}) {
        RecordFrame(withGlyphs);
        ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), e.target, "ui bench", half ? 8 : 4);
        if (r.bytes.empty()) return false;
        auto linearAt = [&](uint32_t x, uint32_t y, int ch) {
            const size_t i = (size_t(y) * kW + x) * (half ? 8 : 4);
            if (!half) return ToLinear(r.bytes[i + ch] / 255.0);
            uint16_t h;
            std::memcpy(&h, r.bytes.data() + i + ch * 2, 2);
            const int ex = (h >> 10) & 31, man = h & 1023;
            return ex == 0 ? std::ldexp(double(man), -24) : std::ldexp(double(man | 1024), ex - 25);
        };
        if (!withGlyphs)
            for (uint32_t i : {0u, 4321u, 9999u}) {
                // A pixel inside element quad i (cells of 12.8 x 8 px, quads half that).
                const uint32_t x = uint32_t((i % kQuadCols) * 12.8 + 1), y = (i / kQuadCols) * 8;
                const uint32_t col = QuadColour(i);
                for (int ch = 0; ch < 3; ++ch)
                    if (std::fabs(linearAt(x, y, ch) - ToLinear(((col >> (8 * ch)) & 255) / 255.0)) > 0.02) return false;
            }
        if (withGlyphs) {
            // The centre of glyph (100, 50): its square covers it.
            const uint32_t x = uint32_t((100 + 0.5) * kW / kGlyphCols), y = uint32_t((50 + 0.5) * kH / kGlyphRows);
            for (int ch = 0; ch < 3; ++ch)
                if (std::fabs(linearAt(x, y, ch) - ToLinear(0x20 / 255.0)) > 0.02) return false;
        }
    }
    return true;
}

void BM_UiFrame10kQuads50kGlyphs(benchmark::State& state) {
    Env& e = E();
    if (!RenderDevice() || !e.ready) {
        state.SkipWithError("no Vulkan device or no UI pipelines");
        return;
    }
    if (!FrameMatchesRecords()) {
        state.SkipWithError("the drawn frame does not match its records");
        return;
    }
    double cpu = 0, wait = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        RecordFrame(true);
        ImmediateContext()->Flush();
        const auto t1 = std::chrono::steady_clock::now();
        ImmediateContext()->WaitForIdle();
        const auto t2 = std::chrono::steady_clock::now();
        cpu += std::chrono::duration<double, std::milli>(t1 - t0).count();
        wait += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    const double n = double(state.iterations());
    state.counters["cpu_ms"] = cpu / n;
    state.counters["gpu_wait_ms"] = wait / n;
    state.counters["budget_ratio"] = (cpu + wait) / n / 16.7;
}
BENCHMARK(BM_UiFrame10kQuads50kGlyphs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Growth of one stride-16 stream by doubling needs from 4 KiB to 64 MiB; the number of
// buffers made, 0 on a failure or a wrong final size.
uint32_t GrowOnce(uint32_t& capacity) {
    RefCntAutoPtr<IBuffer> buffer;
    capacity = 0;
    uint32_t made = 0;
    for (uint32_t need = 4096; need <= 64u << 20; need *= 2) {
        IBuffer* before = buffer;
        if (!Psc::EnsureStructuredBuffer(buffer, capacity, need, 16, "bench stream")) return 0;
        made += buffer.RawPtr() != before ? 1 : 0;
    }
    return buffer && buffer->GetDesc().Size == (64u << 20) ? made : 0;
}

void BM_EnsureStructuredBufferGrowth4KiBTo64MiB(benchmark::State& state) {
    E();
    if (!RenderDevice()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    uint32_t capacity = 0;
    const uint32_t made = GrowOnce(capacity);
    if (made == 0 || capacity != (64u << 20)) {
        state.SkipWithError("growth did not reach 64 MiB");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(GrowOnce(capacity));
        RenderDevice()->ReleaseStaleResources(true);
    }
    state.counters["buffers_made"] = made;
}
BENCHMARK(BM_EnsureStructuredBufferGrowth4KiBTo64MiB)->Unit(benchmark::kMillisecond);

}  // namespace
