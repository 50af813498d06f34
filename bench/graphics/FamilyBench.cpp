// The scene-output and anti-aliasing families built cold (no working archive: every shader
// compiles and every pipeline builds, what a user feels as a first start) against warm
// (the archive written by the cold start is loaded, as on every later start); and the live
// MSAA switch 1x -> 4x with a 1920 x 1080 frame buffer (pipelines rebuilt, targets
// recreated). Each checks its result before it is timed.
#include "graphics/FrameBuffer.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/RenderStateCache.h"
#include "graphics/SceneMsaa.h"
#include "graphics/SharedResources.h"
#include "Jobs/JobScheduler.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
namespace Psc = Oskeldar::Quorvane::Graphics::PipelineStateCache;

namespace {

struct Env {
    Env() {
        char tmpl[] = "/tmp/qvgfx-family-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        std::filesystem::current_path(dir);
        JobScheduler::Init(1);
        SetRenderProfile(0);
        SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
        GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 64, 64);
        ConfigureRenderStartup();
        Psc::CreateConstantBuffers();
    }
    std::filesystem::path dir;
};
Env& E() {
    static Env e;
    return e;
}

// One start's build of 0x50; true when every member that needs no lookup data exists.
bool BuildSceneOutputAndAa() {
    Psc::Detail::ResetForTesting();
    Psc::BuildFamilies(kFeatureSceneOutput | kFeatureAntiAliasing);
    for (PipelineType t : {PipelineType::PostTonemap, PipelineType::PostTonemapToBackbuffer,
                           PipelineType::PostPassthrough, PipelineType::SmaaEdges, PipelineType::SmaaNeighborhoodBlend,
                           PipelineType::Cmaa2Resolve})
        if (!Psc::GetPSO(t)) return false;
    return true;
}

void BM_BuildFamilies50Cold(benchmark::State& state) {
    E();
    if (!RenderDevice()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(kWorkingArchiveName);
        RenderStateCache::CreateForDevice(RenderDevice());
        state.ResumeTiming();
        if (!BuildSceneOutputAndAa()) state.SkipWithError("family build incomplete");
    }
}
BENCHMARK(BM_BuildFamilies50Cold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_BuildFamilies50Warm(benchmark::State& state) {
    E();
    if (!RenderDevice()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    std::filesystem::remove(kWorkingArchiveName);
    RenderStateCache::CreateForDevice(RenderDevice());
    if (!BuildSceneOutputAndAa()) {
        state.SkipWithError("family build incomplete");
        return;
    }
    RenderStateCache::Persist();  // the first start's archive
    for (auto _ : state) {
        state.PauseTiming();
        RenderStateCache::CreateForDevice(RenderDevice());
        Graphics::Detail::ResetRenderStateCacheStatsForTesting();
        state.ResumeTiming();
        if (!BuildSceneOutputAndAa()) state.SkipWithError("family build incomplete");
        state.PauseTiming();
        if (GetRenderStateCacheStats().misses != 0) state.SkipWithError("a warm build missed the archive");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BuildFamilies50Warm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_MsaaSwitch1xTo4x1080p(benchmark::State& state) {
    E();
    if (!RenderDevice() || !(GetTextureFormatSampleCounts(RenderDevice(), SceneColorFormat(), BIND_RENDER_TARGET) & 4u)) {
        state.SkipWithError("no Vulkan device with 4x scene colour");
        return;
    }
    BuildSceneOutputAndAa();
    FrameBuffer fb;
    fb.Create(1920, 1080, 0, true);
    double totalMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RequestSceneMsaa(1);
        ApplyMsaaSwitch();
        if (fb.samples != 1) state.SkipWithError("not back at 1x");
        RequestSceneMsaa(4);
        state.ResumeTiming();
        ApplyMsaaSwitch();
        state.PauseTiming();
        if (fb.samples != 4 || !fb.sceneColorResolve) state.SkipWithError("the switch did not recreate the targets");
        totalMs += SceneMsaa().lastSwitchMs;
        state.ResumeTiming();
    }
    state.counters["lastSwitchMs"] = totalMs / double(state.iterations());
}
BENCHMARK(BM_MsaaSwitch1xTo4x1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
