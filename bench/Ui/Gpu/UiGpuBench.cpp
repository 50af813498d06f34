// UI GPU costs on lavapipe. Uploads: 50 RGBA images of 1 to 4 MP through the staging ring
// (16 MiB) and through dedicated staging (requests over a 4 MiB ring), with the longest
// single upload as the frame-time spike, against the peer: the same pixels copied into a
// fresh staging buffer and uploaded with one buffer-to-image copy each. The display-layer
// composite of a 1920 x 1080 layer inside a 100 x 100 damage rectangle against the full
// rectangle, submit to idle. Each benchmark first reads a result back and checks it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <numeric>
#include <vector>

#include "Jobs/JobScheduler.h"
#include "Ui/DisplayLayers/UiDisplayLayers.h"
#include "Ui/ImageGpu/UiImageGpu.h"
#include "Ui/Sprites/SpriteTextureTable.h"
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
using namespace Oskeldar::Quorvane::Ui;

namespace {

constexpr int kImages = 50;

bool StartDevice() {
    ::setenv("QUORVANE_POST_HDR", "off", 1);
    JobScheduler::Init(0);
    SetRenderProfile(0);
    SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
    GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 64, 64);
    return RenderDevice() != nullptr;
}
void StopDevice() {
    UiDisplayLayers::ReleaseBuffers();
    UiImageGpu::ReleaseAll();
    PipelineStateCache::ReleaseEverything();
    GraphicsDevice::Shutdown();
    JobScheduler::Shutdown();
}
void Idle() {
    ImmediateContext()->Flush();
    ImmediateContext()->WaitForIdle();
}

// Image i: 1 to 4 MP, a side that is a multiple of 16.
std::pair<uint32_t, uint32_t> Size(int i) {
    const uint32_t mp = 1 + uint32_t(i % 4);
    const uint32_t w = 1024, h = mp * 1024;
    return {w, h};
}

ImageProbeInfo Layout(uint32_t w, uint32_t h) {
    ImageProbeInfo info;
    info.Width = info.TargetWidth = w;
    info.Height = info.TargetHeight = h;
    info.PlaneCount = 1;
    info.Planes[0].Pitch = info.Planes[0].RowBytes = w * 4;
    info.Planes[0].Samples = w;
    info.Planes[0].Rows = h;
    info.OutputBytes = uint64_t(w) * h * 4;
    return info;
}

void Fill(uint8_t* p, uint64_t bytes, int seed) {
    for (uint64_t i = 0; i < bytes; i += 4096) p[i] = uint8_t(i / 4096 + seed);
}

// One image through the hooks; the texture is released again. Empty on a refusal.
bool UploadThroughHooks(int i, bool check) {
    const auto [w, h] = Size(i);
    const ImageProbeInfo info = Layout(w, h);
    PixelMemory t;
    if (!UiImageGpu::AcquireStaging(info.OutputBytes, t)) return false;
    Fill(t.Pointer, info.OutputBytes, i);
    void* data = nullptr;
    const UiImageGpuRequest request{&info, &t};
    const uint32_t id = UiImageGpu::CreateTexture(request, data);
    bool ok = id != 0;
    if (ok && check) {
        std::vector<uint8_t> bytes;
        uint32_t rw = 0, rh = 0;
        ok = GpuReadback::ReadTexelRows(static_cast<Texture*>(data)->texture, 4, bytes, rw, rh) &&
             bytes.size() == info.OutputBytes && std::memcmp(bytes.data(), t.Pointer, bytes.size()) == 0;
    }
    UiImageGpu::SubmitUpload(t);
    if (id) UiImageGpu::ReleaseTexture(id, data);
    return ok;
}

void RunHooks(benchmark::State& state, bool dedicated) {
    if (!StartDevice()) {
        state.SkipWithError("no Vulkan device");
        StopDevice();
        return;
    }
    SetDeviceMemoryPlan(dedicated ? 0x01 : 0x20, dedicated ? 1 : 0);
    if (!UploadThroughHooks(1, true)) state.SkipWithError("the uploaded texels differ from the staging bytes");
    double bytes = 0, spike = 0;
    for (auto _ : state) {
        for (int i = 0; i < kImages; ++i) {
            const auto start = std::chrono::steady_clock::now();
            // A full ring waits for the GPU the way a later frame would find it freed.
            while (!UploadThroughHooks(i, false)) Idle();
            spike = std::max(spike, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            bytes += double(Size(i).first) * Size(i).second * 4;
        }
        Idle();
    }
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
    state.counters["spike_ms"] = spike;
    StopDevice();
}

void BM_UploadThroughRing(benchmark::State& state) { RunHooks(state, false); }
void BM_UploadThroughDedicatedStaging(benchmark::State& state) { RunHooks(state, true); }

// The peer: a fresh staging buffer per image and one copy into a fresh texture.
bool PeerUpload(int i, bool check) {
    const auto [w, h] = Size(i);
    const uint64_t size = uint64_t(w) * h * 4;
    BufferDesc bd;
    bd.Name = "peer staging";
    bd.Size = size;
    bd.Usage = USAGE_STAGING;
    bd.CPUAccessFlags = CPU_ACCESS_WRITE;
    RefCntAutoPtr<IBuffer> buffer;
    RenderDevice()->CreateBuffer(bd, nullptr, &buffer);
    void* p = nullptr;
    if (buffer) ImmediateContext()->MapBuffer(buffer, MAP_WRITE, MAP_FLAG_NONE, p);
    if (!p) return false;
    Fill(static_cast<uint8_t*>(p), size, i);
    TextureDesc td;
    td.Name = "peer image";
    td.Type = RESOURCE_DIM_TEX_2D;
    td.Width = w;
    td.Height = h;
    td.Format = TEX_FORMAT_RGBA8_UNORM_SRGB;
    td.BindFlags = BIND_SHADER_RESOURCE;
    RefCntAutoPtr<ITexture> texture;
    RenderDevice()->CreateTexture(td, nullptr, &texture);
    if (!texture) return false;
    Box box;
    box.MaxX = w;
    box.MaxY = h;
    TextureSubResData sub;
    sub.pSrcBuffer = buffer;
    sub.Stride = uint64_t(w) * 4;
    ImmediateContext()->UpdateTexture(texture, 0, 0, box, sub, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                                      RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    if (!check) return true;
    std::vector<uint8_t> bytes;
    uint32_t rw = 0, rh = 0;
    return GpuReadback::ReadTexelRows(texture, 4, bytes, rw, rh) && bytes.size() == size &&
           std::memcmp(bytes.data(), p, size) == 0;
}

void BM_UploadFreshBufferEach(benchmark::State& state) {
    if (!StartDevice()) {
        state.SkipWithError("no Vulkan device");
        StopDevice();
        return;
    }
    if (!PeerUpload(1, true)) state.SkipWithError("the peer's texels differ from its staging bytes");
    double bytes = 0, spike = 0;
    for (auto _ : state) {
        for (int i = 0; i < kImages; ++i) {
            const auto start = std::chrono::steady_clock::now();
            PeerUpload(i, false);
            spike = std::max(spike, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            bytes += double(Size(i).first) * Size(i).second * 4;
        }
        Idle();
        RenderDevice()->ReleaseStaleResources(true);
    }
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
    state.counters["spike_ms"] = spike;
    StopDevice();
}

// The composite: a layer cleared to a translucent colour over a cleared target.
void BM_CompositeDamage(benchmark::State& state) {
    // Both rectangles run on one device: the display-layer build runs once per process.
    const bool full = state.range(0) != 0;
    if (!RenderDevice() && !StartDevice()) {
        state.SkipWithError("no Vulkan device");
        StopDevice();
        return;
    }
    if (!PipelineStateCache::GetPSO(PipelineType::UiDisplayLayerComposite)) {
        InstallUiAndTwoDimensionalFamilies();
        PipelineStateCache::CreateConstantBuffers();
        PipelineStateCache::BuildFamilies(kFeatureScreenUi);
        PipelineStateCache::StartDisplayLayerBuild();
        PipelineStateCache::FinishDisplayLayerBuild();
    }
    FrameBuffer fb;
    fb.Create(1920, 1080, 1, true);
    const UiDisplayRect rect = full ? UiDisplayRect{0, 0, 1920, 1080} : UiDisplayRect{900, 500, 1000, 600};
    const float target[4] = {0, 0, 1, 1}, layer[4] = {0.5f, 0, 0, 0.5f};
    uint64_t frame = 1;
    auto once = [&] {
        ImmediateContext()->ClearRenderTarget(fb.sceneColorRtv, target, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        UiDisplayLayers::Ensure(&fb, frame);
        ImmediateContext()->ClearRenderTarget(UiDisplayLayers::Entry(0).texture->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET),
                                              layer, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        const bool ok = UiDisplayLayers::Composite(&fb, frame, rect);
        ++frame;
        return ok;
    };
    if (!fb.sceneColorRtv || !once()) {
        state.SkipWithError("no composite");
    } else {
        std::vector<uint8_t> px;
        uint32_t w = 0, h = 0;
        ImmediateContext()->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
        GpuReadback::ReadTexelRows(fb.sceneColor, 4, px, w, h);
        // Inside: red over blue shows red; outside the damage: blue as cleared.
        const size_t in = (size_t(550) * 1920 + 950) * 4, out = (size_t(10) * 1920 + 10) * 4;
        const bool right = px.size() == size_t(1920) * 1080 * 4 && px[in] > 150 && px[in + 2] < 255 &&
                           (full ? px[out] > 150 : (px[out] == 0 && px[out + 2] == 255));
        if (!right) state.SkipWithError("the composite's pixels are wrong");
    }
    for (auto _ : state) {
        once();
        Idle();
    }
    fb.Release();
    UiDisplayLayers::ReleaseBuffers();
    if (full) StopDevice();
}

}  // namespace

BENCHMARK(BM_UploadThroughRing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_UploadThroughDedicatedStaging)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_UploadFreshBufferEach)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CompositeDamage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
