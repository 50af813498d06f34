// The scene build (bit 0x20: the PBR, terrain, voxel, water, shadow, sky, particle and
// simple mesh families with the IBL resources, the factor table and the per-worker
// bindings) on lavapipe, cold (no working archive: every shader compiles and every
// pipeline builds, a user's first start) against warm (the archive the cold start wrote is
// loaded, as on every later start), with the shader and pipeline milliseconds the build's
// report line gives. Each run first checks that every scene member was built, and the warm
// one that nothing missed the archive.
#include "Jobs/JobScheduler.h"
#include "Rendering/Ibl/EnvironmentIBL.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/MaterialBindings/MaterialBindings.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/RenderStateCache.h"
#include "graphics/ScenePipelines/ScenePipelines.h"
#include "graphics/SharedResources.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
namespace Psc = Oskeldar::Quorvane::Graphics::PipelineStateCache;

namespace {

constexpr int kSceneTypes[] = {0,  1,  2,  3,  4,  5,  6,  8,  9,  10, 11, 12, 13, 14, 16, 17, 18, 19, 20,
                               21, 22, 23, 24, 30, 31, 32, 33, 34, 35, 39, 40, 41, 42, 43, 78, 79, 84};

struct Env {
    Env() {
        // The engine root as it ships: the shaders and terrain pictures beside the program.
        const std::string root = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
        char tmpl[] = "/tmp/qvgfx-scene-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        std::filesystem::current_path(dir);
        JobScheduler::Init(2);
        SetRenderProfile(0);
        SetEngineRootDirectory(root);
        GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 64, 64);
        ConfigureRenderStartup();
        Psc::CreateConstantBuffers();
        InstallSceneFamilies();
    }
    std::filesystem::path dir;
};
Env& E() {
    static Env e;
    return e;
}

// One start's build of 0x20 from nothing; true when every scene member exists.
bool BuildScene() {
    Psc::Detail::ResetForTesting();
    EnvironmentIBL::Release();
    Graphics::Detail::ResetMaterialBindingsForTesting();
    Psc::BuildFamilies(kFeatureLit3D);
    for (int t : kSceneTypes)
        if (!Psc::GetPSO(PipelineType(t))) return false;
    return Psc::MaterialParamsTable() && EnvironmentIBL::ConstantBuffer();
}

void Report(benchmark::State& state, double shaderNs, double pipelineNs) {
    state.counters["shaderMs"] = shaderNs / 1e6 / double(state.iterations());
    state.counters["pipelineMs"] = pipelineNs / 1e6 / double(state.iterations());
}

void BM_SceneBuildCold(benchmark::State& state) {
    E();
    if (!RenderDevice()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    double shaderNs = 0, pipelineNs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(kWorkingArchiveName);
        RenderStateCache::CreateForDevice(RenderDevice());
        Graphics::Detail::ResetRenderStateCacheStatsForTesting();
        state.ResumeTiming();
        const bool built = BuildScene();
        state.PauseTiming();
        if (!built) state.SkipWithError("scene build incomplete");
        const RenderStateCacheStats st = GetRenderStateCacheStats();
        shaderNs += double(st.shaderTime);
        pipelineNs += double(st.pipelineTime);
        state.ResumeTiming();
    }
    Report(state, shaderNs, pipelineNs);
}
BENCHMARK(BM_SceneBuildCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SceneBuildWarm(benchmark::State& state) {
    E();
    if (!RenderDevice()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    std::filesystem::remove(kWorkingArchiveName);
    RenderStateCache::CreateForDevice(RenderDevice());
    if (!BuildScene()) {
        state.SkipWithError("scene build incomplete");
        return;
    }
    RenderStateCache::Persist();  // the first start's archive
    double shaderNs = 0, pipelineNs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RenderStateCache::CreateForDevice(RenderDevice());
        Graphics::Detail::ResetRenderStateCacheStatsForTesting();
        state.ResumeTiming();
        const bool built = BuildScene();
        state.PauseTiming();
        if (!built) state.SkipWithError("scene build incomplete");
        const RenderStateCacheStats st = GetRenderStateCacheStats();
        if (st.misses != 0) state.SkipWithError("a warm build missed the archive");
        shaderNs += double(st.shaderTime);
        pipelineNs += double(st.pipelineTime);
        state.ResumeTiming();
    }
    Report(state, shaderNs, pipelineNs);
}
BENCHMARK(BM_SceneBuildWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
