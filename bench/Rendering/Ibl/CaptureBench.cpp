// One environment-lighting capture of the procedural sky on the software Vulkan driver:
// six capture faces, 36 prefilter faces and the staging copy, recorded and waited for.
// Indicative only (lavapipe's shader speed, not a GPU's). Before timing, one capture is
// read back and projected: "EnvIBL CB" must hold valid 1.0 and a positive first
// coefficient, or the program stops.
#include "Jobs/JobScheduler.h"
#include "Rendering/Ibl/EnvironmentIBL.h"
#include "graphics/GpuReadback.h"
#include "graphics/FrameUploads.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/RenderStateCache.h"
#include "graphics/SharedResources.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
namespace Psc = Oskeldar::Quorvane::Graphics::PipelineStateCache;

namespace {

bool Start() {
    const std::string root = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    char tmpl[] = "/tmp/qv-ibl-capture-bench-XXXXXX";
    std::filesystem::current_path(::mkdtemp(tmpl));
    JobScheduler::Init(1);
    SetRenderProfile(0);
    SetEngineRootDirectory(root);
    GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 64, 64);
    ConfigureRenderStartup();
    Psc::CreateConstantBuffers();
    EnvironmentIBL::CreateResources();
    if (!EnvironmentIBL::ConstantBuffer()) return false;
    // A blue day sky over a pale horizon (the sky block's rows 2 and 5).
    float sky[40] = {};
    const float zenith[4] = {0.25f, 0.45f, 0.85f, 1.0f}, horizon[4] = {0.7f, 0.8f, 0.9f, 0.0f};
    std::memcpy(sky + 8, zenith, 16);
    std::memcpy(sky + 20, horizon, 16);
    Psc::WriteSky(sky);
    EnvironmentIBL::Capture(1, nullptr);
    for (int i = 0; i < 8 && EnvironmentIBL::ReadbackPending(); ++i) {
        ImmediateContext()->Flush();
        ImmediateContext()->WaitForIdle();
        EnvironmentIBL::PollShReadback();
    }
    BufferDesc d;
    d.Name = "EnvIBL CB read";
    d.Size = 160;
    d.Usage = USAGE_STAGING;
    d.CPUAccessFlags = CPU_ACCESS_READ;
    RefCntAutoPtr<IBuffer> staging;
    RenderDevice()->CreateBuffer(d, nullptr, &staging);
    float block[40] = {};
    if (staging) {
        IDeviceContext* ctx = ImmediateContext();
        ctx->CopyBuffer(EnvironmentIBL::ConstantBuffer(), 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION, staging, 0, 160,
                        RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        if (GpuReadback::WaitIdleFence(ctx, nullptr)) {
            void* p = nullptr;
            ctx->MapBuffer(staging, MAP_READ, MAP_FLAG_DO_NOT_WAIT, p);
            if (p) std::memcpy(block, p, 160);
            ctx->UnmapBuffer(staging, MAP_READ);
        }
    }
    if (block[36] != 1.0f || !(block[0] > 0.0f)) {
        std::fprintf(stderr, "capture check failed: valid %g, first coefficient %g\n", double(block[36]), double(block[0]));
        return false;
    }
    return true;
}

void BM_Capture(benchmark::State& state) {
    static const bool ok = Start();
    if (!ok) {
        state.SkipWithError("no capture");
        return;
    }
    for (auto _ : state) {
        EnvironmentIBL::Capture(1, nullptr);
        ImmediateContext()->WaitForIdle();
    }
}

}  // namespace

BENCHMARK(BM_Capture)->Name("EnvironmentIBL/capture")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
