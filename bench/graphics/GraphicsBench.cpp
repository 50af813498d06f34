// Render device benchmarks on the software driver: device creation on its own thread
// while the main thread does other start-up work, against creating it in place; the
// read-back of a 1920x1080 target; and what a frame's back-buffer clears (colour and
// depth at 1280x800) cost the driver, against a frame begun without them, on targets the
// driver has touched before and on new ones.
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "Jobs/JobScheduler.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>
#include <thread>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;

namespace {

// Stands for the window creation the main thread does meanwhile.
void OtherStartupWork(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void BM_DeviceCreatedOnWorker(benchmark::State& state) {
    const int work = int(state.range(0));
    for (auto _ : state) {
        GraphicsDevice::BeginCreatingDevice();
        OtherStartupWork(work);
        GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 64, 64);
        JoinDeviceTask();
        if (!RenderDevice()) state.SkipWithError("no Vulkan device");
        GraphicsDevice::Shutdown();
    }
}
BENCHMARK(BM_DeviceCreatedOnWorker)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_DeviceCreatedOnMainThread(benchmark::State& state) {
    const int work = int(state.range(0));
    for (auto _ : state) {
        OtherStartupWork(work);
        GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 64, 64);
        if (!RenderDevice()) state.SkipWithError("no Vulkan device");
        GraphicsDevice::Shutdown();
    }
}
BENCHMARK(BM_DeviceCreatedOnMainThread)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Readback1920x1080(benchmark::State& state) {
    GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 64, 64);
    if (!RenderDevice()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    TextureDesc d;
    d.Name = "bench target";
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = 1920;
    d.Height = 1080;
    d.Format = TEX_FORMAT_RGBA8_UNORM;
    d.BindFlags = BIND_RENDER_TARGET;
    RefCntAutoPtr<ITexture> tex;
    RenderDevice()->CreateTexture(d, nullptr, &tex);
    const float c[4] = {0.1f, 0.2f, 0.3f, 1.0f};
    ImmediateContext()->ClearRenderTarget(tex->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), c,
                                          RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    std::vector<uint8_t> out;
    uint32_t w = 0, h = 0;
    for (auto _ : state) {
        GpuReadback::ReadTexelRows(tex, 4, out, w, h);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 1920 * 1080 * 4);
    tex.Release();
    GraphicsDevice::Shutdown();
}
BENCHMARK(BM_Readback1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(0): 1 clears the back buffer and depth, 0 only binds them; range(1): 1 makes a new
// colour and depth target pair (untimed) before each, as a boot's first frame meets them.
void BM_BackBufferClears1280x800(benchmark::State& state) {
    const bool clear = state.range(0) != 0, fresh = state.range(1) != 0;
    GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 1280, 800);
    IDeviceContext* ctx = ImmediateContext();
    if (!RenderDevice() || !ctx) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    auto make = [](TEXTURE_FORMAT format, BIND_FLAGS bind, const char* name) {
        TextureDesc d;
        d.Name = name;
        d.Type = RESOURCE_DIM_TEX_2D;
        d.Width = 1280;
        d.Height = 800;
        d.Format = format;
        d.BindFlags = bind;
        RefCntAutoPtr<ITexture> t;
        RenderDevice()->CreateTexture(d, nullptr, &t);
        return t;
    };
    RefCntAutoPtr<ITexture> colour, depth;
    auto targets = [&] {
        colour = make(TEX_FORMAT_BGRA8_UNORM, BIND_RENDER_TARGET, "bench back buffer");
        depth = make(TEX_FORMAT_D24_UNORM_S8_UINT, BIND_DEPTH_STENCIL, "bench depth");
    };
    const float grey[4] = {0.5f, 0.25f, 0.75f, 1.0f};
    auto frame = [&] {
        ITextureView* rtv = colour->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
        ITextureView* dsv = depth->GetDefaultView(TEXTURE_VIEW_DEPTH_STENCIL);
        ctx->SetRenderTargets(1, &rtv, dsv, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        if (clear) {
            ctx->ClearRenderTarget(rtv, grey, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            ctx->ClearDepthStencil(dsv, CLEAR_DEPTH_FLAG | CLEAR_STENCIL_FLAG, 1.0f, 0,
                                   RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        }
        ctx->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
        ctx->Flush();
        ctx->WaitForIdle();
    };
    // The clear arm must really clear: its colour reads back before anything is timed.
    targets();
    if (clear) {
        frame();
        std::vector<uint8_t> out;
        uint32_t w = 0, h = 0;
        GpuReadback::ReadTexelRows(colour, 4, out, w, h);
        const size_t last = (size_t(w) * h - 1) * 4;
        if (w != 1280 || h != 800 || out.size() < last + 4 || out[last] != 191 || out[last + 1] != 64 ||
            out[last + 2] != 128) {
            state.SkipWithError("the cleared back buffer does not read back as its colour");
            return;
        }
    }
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            targets();
            state.ResumeTiming();
        }
        frame();
    }
    colour.Release();
    depth.Release();
    GraphicsDevice::Shutdown();
}
BENCHMARK(BM_BackBufferClears1280x800)
    ->ArgNames({"clear", "fresh"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace
