// Render device benchmarks on the software driver: device creation on its own thread
// while the main thread does other start-up work, against creating it in place; and the
// read-back of a 1920x1080 target.
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "Jobs/JobScheduler.h"

#include <benchmark/benchmark.h>

#include <chrono>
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

}  // namespace
