// Pipeline family builds cold (no working archive: every shader compiles and every
// pipeline builds, what a user feels as a first start) against warm (the archive written
// by the cold start is loaded, as on every later start): the scene-output and
// anti-aliasing families, and the scene build of bit 0x20 (PBR, terrain, voxel, water,
// shadow, sky, particle and simple mesh families with the IBL resources, the factor table
// and the per-worker bindings) with the shader and pipeline milliseconds its report line
// gives; and the live MSAA switch 1x -> 4x with a 1920 x 1080 frame buffer (pipelines
// rebuilt, targets recreated). Each checks its result before it is timed: every member
// built, and no warm creation missing the archive.
#include "Rendering/Ibl/EnvironmentIBL.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GraphicsDevice.h"
#include "Rendering/MaterialBindings/MaterialBindings.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/RenderStateCache.h"
#include "graphics/SceneMsaa.h"
#include "Rendering/ScenePipelines/ScenePipelines.h"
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
        // The engine root as it ships: the shaders and terrain pictures beside the program.
        const std::string root = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
        char tmpl[] = "/tmp/qvgfx-family-bench-XXXXXX";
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

bool AllBuilt(std::initializer_list<int> types) {
    for (int t : types)
        if (!Psc::GetPSO(PipelineType(t))) return false;
    return true;
}

// One start's build of 0x50; true when every member that needs no lookup data exists.
bool BuildSceneOutputAndAa() {
    Psc::Detail::ResetForTesting();
    Psc::BuildFamilies(kFeatureSceneOutput | kFeatureAntiAliasing);
    return AllBuilt({75, 76, 77, 80, 82, 83});
}

// One start's build of 0x20 from nothing (the IBL resources and the factor table too).
bool BuildScene() {
    Psc::Detail::ResetForTesting();
    EnvironmentIBL::Release();
    Graphics::Detail::ResetMaterialBindingsForTesting();
    Psc::BuildFamilies(kFeatureLit3D);
    return AllBuilt({0,  1,  2,  3,  4,  5,  6,  8,  9,  10, 11, 12, 13, 14, 16, 17, 18, 19, 20,
                     21, 22, 23, 24, 30, 31, 32, 33, 34, 35, 39, 40, 41, 42, 43, 78, 79, 84}) &&
           Psc::MaterialParamsTable() && EnvironmentIBL::ConstantBuffer();
}

// Times `build` `state.iterations()` times from a fresh render state cache: cold without
// an archive, warm from the archive a first build persisted (and then no misses allowed).
void RunBuild(benchmark::State& state, bool (*build)(), bool warm) {
    E();
    if (!RenderDevice()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    if (warm) {
        std::filesystem::remove(kWorkingArchiveName);
        RenderStateCache::CreateForDevice(RenderDevice());
        if (!build()) {
            state.SkipWithError("family build incomplete");
            return;
        }
        RenderStateCache::Persist();  // the first start's archive
    }
    double shaderNs = 0, pipelineNs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!warm) std::filesystem::remove(kWorkingArchiveName);
        RenderStateCache::CreateForDevice(RenderDevice());
        Graphics::Detail::ResetRenderStateCacheStatsForTesting();
        state.ResumeTiming();
        const bool built = build();
        state.PauseTiming();
        const RenderStateCacheStats st = GetRenderStateCacheStats();
        if (!built) state.SkipWithError("family build incomplete");
        if (warm && st.misses != 0) state.SkipWithError("a warm build missed the archive");
        shaderNs += double(st.shaderTime);
        pipelineNs += double(st.pipelineTime);
        state.ResumeTiming();
    }
    state.counters["shaderMs"] = shaderNs / 1e6 / double(state.iterations());
    state.counters["pipelineMs"] = pipelineNs / 1e6 / double(state.iterations());
}

void BM_BuildFamilies50Cold(benchmark::State& state) { RunBuild(state, BuildSceneOutputAndAa, false); }
BENCHMARK(BM_BuildFamilies50Cold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_BuildFamilies50Warm(benchmark::State& state) { RunBuild(state, BuildSceneOutputAndAa, true); }
BENCHMARK(BM_BuildFamilies50Warm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SceneBuildCold(benchmark::State& state) { RunBuild(state, BuildScene, false); }
BENCHMARK(BM_SceneBuildCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SceneBuildWarm(benchmark::State& state) { RunBuild(state, BuildScene, true); }
BENCHMARK(BM_SceneBuildWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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
