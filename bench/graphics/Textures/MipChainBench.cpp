// BuildMipChain of a 4096 x 4096 sRGB image with one worker and with all, against
// GenerateMips of the same image on lavapipe. Before anything is timed the GPU's level 1
// is read back and compared with the CPU's (within 1 per channel).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "Jobs/JobScheduler.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/Textures/MipChain.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;

namespace {

constexpr uint32_t kSide = 4096;

const std::vector<uint8_t>& Image() {
    static const std::vector<uint8_t> px = [] {
        std::vector<uint8_t> v(size_t(kSide) * kSide * 4);
        std::mt19937 rng(1);
        for (auto& b : v) b = uint8_t(rng());
        return v;
    }();
    return px;
}

void BM_BuildMipChain(benchmark::State& state) {
    JobScheduler::Init(uint32_t(state.range(0)));
    state.SetLabel(std::to_string(JobScheduler::WorkerCount()) + " workers");
    for (auto _ : state) {
        auto chain = BuildMipChain(Image().data(), kSide, kSide, true);
        if (chain.size() != 13) state.SkipWithError("wrong level count");
        benchmark::DoNotOptimize(chain);
    }
    JobScheduler::Shutdown();
}
BENCHMARK(BM_BuildMipChain)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

RefCntAutoPtr<ITexture> Upload() {
    TextureDesc d;
    d.Name = "bench mips";
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = kSide;
    d.Height = kSide;
    d.Format = TEX_FORMAT_RGBA8_UNORM_SRGB;
    d.MipLevels = 0;
    d.BindFlags = BIND_SHADER_RESOURCE;
    d.MiscFlags = MISC_TEXTURE_FLAG_GENERATE_MIPS;
    RefCntAutoPtr<ITexture> t;
    RenderDevice()->CreateTexture(d, nullptr, &t);
    if (!t) return t;
    Box box;
    box.MaxX = kSide;
    box.MaxY = kSide;
    TextureSubResData sub;
    sub.pData = Image().data();
    sub.Stride = kSide * 4;
    ImmediateContext()->UpdateTexture(t, 0, 0, box, sub, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                                      RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    return t;
}

// Level 1 of the GPU chain against the CPU's.
bool Level1Agrees(ITexture* t) {
    TextureDesc td;
    td.Name = "bench level 1";
    td.Type = RESOURCE_DIM_TEX_2D;
    td.Width = kSide / 2;
    td.Height = kSide / 2;
    td.Format = t->GetDesc().Format;
    td.Usage = USAGE_STAGING;
    td.CPUAccessFlags = CPU_ACCESS_READ;
    RefCntAutoPtr<ITexture> staging;
    RenderDevice()->CreateTexture(td, nullptr, &staging);
    if (!staging) return false;
    CopyTextureAttribs copy;
    copy.pSrcTexture = t;
    copy.SrcMipLevel = 1;
    copy.pDstTexture = staging;
    ImmediateContext()->CopyTexture(copy);
    if (!GpuReadback::WaitIdleFence(ImmediateContext(), nullptr)) return false;
    MappedTextureSubresource mapped;
    ImmediateContext()->MapTextureSubresource(staging, 0, 0, MAP_READ, MAP_FLAG_DO_NOT_WAIT, nullptr, mapped);
    if (!mapped.pData) return false;
    const auto chain = BuildMipChain(Image().data(), kSide, kSide, true);
    const uint32_t w = kSide / 2;
    for (uint32_t y = 0; y < w; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(mapped.pData) + y * mapped.Stride;
        for (uint32_t i = 0; i < w * 4; ++i)
            if (std::abs(int(row[i]) - int(chain[1][size_t(y) * w * 4 + i])) > 1) return false;
    }
    return true;
}

void BM_GenerateMipsOnLavapipe(benchmark::State& state) {
    JobScheduler::Init(0);
    GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 64, 64);
    if (!RenderDevice()) {
        state.SkipWithError("no Vulkan device");
    } else {
        RefCntAutoPtr<ITexture> t = Upload();
        if (!t) {
            state.SkipWithError("texture creation failed");
        } else {
            ImmediateContext()->GenerateMips(t->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
            if (!Level1Agrees(t)) state.SkipWithError("GPU level 1 differs from the CPU chain");
            for (auto _ : state) {
                ImmediateContext()->GenerateMips(t->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
                ImmediateContext()->Flush();
                ImmediateContext()->WaitForIdle();
            }
        }
    }
    GraphicsDevice::Shutdown();
    JobScheduler::Shutdown();
}
BENCHMARK(BM_GenerateMipsOnLavapipe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
