// Cold against warm creation of 30 pipelines: what a user feels as a first start (no
// working archive: every shader compiles, every pipeline builds from scratch) and as every
// later start (the archive gives the SPIR-V and seeds the driver's pipeline cache).
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderStateCache.h"
#include "graphics/ShaderLoader.h"
#include "Jobs/JobScheduler.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;

namespace {

struct Env {
    Env() {
        char tmpl[] = "/tmp/qvgfx-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        std::filesystem::current_path(dir);
        JobScheduler::Init(1);
        SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
        GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 64, 64);
    }
    std::filesystem::path dir;
};
Env& E() {
    static Env e;
    return e;
}

// One start: shaders and 30 pipelines through the cache, then the archive written.
bool BuildThirty() {
    PipelineRefs refs = ShaderLoader::LoadVertexPixel("Fill", "CoreShaders/HLSL/FullScreenColour.hlsl", {}, false);
    PipelineRefs tex = ShaderLoader::LoadVertexPixel("Textured", "CoreShaders/HLSL/TexturedFullScreen.hlsl", {}, false);
    if (!refs.vs || !refs.ps || !tex.vs || !tex.ps) return false;
    const CULL_MODE culls[] = {CULL_MODE_NONE, CULL_MODE_BACK, CULL_MODE_FRONT};
    const TEXTURE_FORMAT formats[] = {TEX_FORMAT_RGBA8_UNORM, TEX_FORMAT_BGRA8_UNORM, TEX_FORMAT_RGBA16_FLOAT,
                                      TEX_FORMAT_RGBA8_UNORM_SRGB, TEX_FORMAT_RGBA32_FLOAT};
    int made = 0;
    for (int i = 0; i < 30; ++i) {
        GraphicsPipelineStateCreateInfo ci;
        ci.PSODesc.Name = "bench";
        ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
        ci.GraphicsPipeline.NumRenderTargets = 1;
        ci.GraphicsPipeline.RTVFormats[0] = formats[i % 5];
        ci.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
        ci.GraphicsPipeline.RasterizerDesc.CullMode = culls[(i / 5) % 3];
        ci.GraphicsPipeline.BlendDesc.RenderTargets[0].BlendEnable = (i / 15) % 2 == 1;
        ci.GraphicsPipeline.BlendDesc.RenderTargets[0].SrcBlend = BLEND_FACTOR_SRC_ALPHA;
        ci.GraphicsPipeline.BlendDesc.RenderTargets[0].DestBlend = BLEND_FACTOR_INV_SRC_ALPHA;
        const bool textured = i % 2 == 1;
        ci.pVS = textured ? tex.vs : refs.vs;
        ci.pPS = textured ? tex.ps : refs.ps;
        RefCntAutoPtr<IPipelineState> pso;
        CreatePipelineCached(ci, &pso);
        made += pso ? 1 : 0;
    }
    RenderStateCache::Persist();
    return made == 30;
}

void BM_ThirtyPipelinesCold(benchmark::State& state) {
    E();
    if (!RenderDevice()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove("quorvane_pso_cache.bin");
        RenderStateCache::CreateForDevice(RenderDevice());
        state.ResumeTiming();
        if (!BuildThirty()) state.SkipWithError("pipeline creation failed");
    }
}
BENCHMARK(BM_ThirtyPipelinesCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ThirtyPipelinesWarm(benchmark::State& state) {
    E();
    if (!RenderDevice()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    std::filesystem::remove("quorvane_pso_cache.bin");
    RenderStateCache::CreateForDevice(RenderDevice());
    BuildThirty();  // the first start writes the archive
    for (auto _ : state) {
        state.PauseTiming();
        RenderStateCache::CreateForDevice(RenderDevice());  // a later start loads it
        state.ResumeTiming();
        if (!BuildThirty()) state.SkipWithError("pipeline creation failed");
    }
    state.counters["hits"] = double(GetRenderStateCacheStats().hits);
}
BENCHMARK(BM_ThirtyPipelinesWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
