// The texture tables and the material registry on lavapipe: a Flush that rebuilds a
// 127-layer bucket of 256 x 256 RGBA8 textures and UploadMaterialParams of 16,384
// materials, each against the 16.7 ms frame budget ("of_frame" = time / 16.7 ms); and
// MaterialRegistry::Intern of 16,384 distinct materials against a std::unordered_map keyed
// by the same fields. Every benchmark checks its result (read back, or against the peer)
// before it times.
#include "Rendering/Registries/MaterialPropertyStore.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "Rendering/MaterialBindings/MaterialBindings.h"
#include "graphics/RenderStateCache.h"
#include "graphics/SharedTextures/BindlessTextureTable.h"
#include "graphics/SharedTextures/TextureArrayTable.h"
#include "graphics/Textures/Texture.h"
#include "Jobs/JobScheduler.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
namespace MR = Oskeldar::Quorvane::Rendering::MaterialRegistry;

namespace {

constexpr double kFrameMs = 16.7;

bool Device() {
    static bool ok = [] {
        JobScheduler::Init(2);
        SetRenderProfile(0);
        SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
        GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 64, 64);
        InstallTextureTables();
        MR::InstallTableListeners();
        return RenderDevice() != nullptr;
    }();
    return ok;
}

void WaitIdle() {
    ImmediateContext()->Flush();
    ImmediateContext()->WaitForIdle();
}

uint32_t Texel(uint32_t x, uint32_t y, uint32_t layer) { return (x * 7 + layer * 131) << 24 | (y * 3) << 16 | layer << 8 | 0xFF; }

// Slice `layer` of the array, level 0, through a staging texture.
std::vector<uint8_t> ReadSlice(ITexture* array, uint32_t layer) {
    const TextureDesc& a = array->GetDesc();
    TextureDesc d;
    d.Name = "bench slice read-back";
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = a.Width;
    d.Height = a.Height;
    d.Format = a.Format;
    d.Usage = USAGE_STAGING;
    d.CPUAccessFlags = CPU_ACCESS_READ;
    RefCntAutoPtr<ITexture> staging;
    RenderDevice()->CreateTexture(d, nullptr, &staging);
    if (!staging) return {};
    CopyTextureAttribs c;
    c.pSrcTexture = array;
    c.SrcSlice = layer;
    c.SrcTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
    c.pDstTexture = staging;
    c.DstTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
    ImmediateContext()->CopyTexture(c);
    if (!GpuReadback::WaitIdleFence(ImmediateContext(), nullptr)) return {};
    MappedTextureSubresource m;
    ImmediateContext()->MapTextureSubresource(staging, 0, 0, MAP_READ, MAP_FLAG_DO_NOT_WAIT, nullptr, m);
    if (!m.pData) return {};
    std::vector<uint8_t> out(size_t(a.Width) * a.Height * 4);
    for (uint32_t y = 0; y < a.Height; ++y)
        std::memcpy(&out[size_t(y) * a.Width * 4], static_cast<const uint8_t*>(m.pData) + y * m.Stride, a.Width * 4);
    ImmediateContext()->UnmapTextureSubresource(staging, 0, 0);
    return out;
}

void BM_FlushRebuilds127Layers(benchmark::State& state) {
    if (!Device()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    TextureArrayTable& t = TextureArrayTable::Instance();
    t.SetEnabled(true);
    std::vector<std::unique_ptr<Texture>> tex;
    std::vector<uint8_t> texels(256 * 256 * 4);
    for (uint32_t layer = 1; layer <= 127; ++layer) {
        for (uint32_t y = 0; y < 256; ++y)
            for (uint32_t x = 0; x < 256; ++x) {
                const uint32_t c = Texel(x, y, layer);
                uint8_t* p = &texels[(size_t(y) * 256 + x) * 4];
                p[0] = uint8_t(c >> 24), p[1] = uint8_t(c >> 16), p[2] = uint8_t(c >> 8), p[3] = uint8_t(c);
            }
        auto x = std::make_unique<Texture>();
        Texture::MipSpan span{texels.data(), texels.size()};
        if (!x->CreateCooked(256, 256, 0, &span, 1)) {
            state.SkipWithError("texture creation failed");
            return;
        }
        tex.push_back(std::move(x));
    }
    t.Flush();
    WaitIdle();
    if (t.Place(tex[126].get()) != 127u || t.LayerCapacity(0) != 128u) {
        state.SkipWithError("the bucket did not take 127 layers");
        return;
    }
    for (uint32_t layer : {1u, 64u, 127u}) {
        const std::vector<uint8_t> px = ReadSlice(t.ArrayView(0)->GetTexture(), layer);
        for (uint32_t y = 0; y < 256 && !px.empty(); y += 37)
            for (uint32_t x = 0; x < 256; x += 41) {
                const uint8_t* p = &px[(size_t(y) * 256 + x) * 4];
                const uint32_t got = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
                if (got != Texel(x, y, layer)) {
                    state.SkipWithError("a copied layer differs from its source");
                    return;
                }
            }
        if (px.empty()) {
            state.SkipWithError("slice read-back failed");
            return;
        }
    }
    ITextureView* retired[8];
    t.TakeRetired(retired, 8);
    double total = 0;
    for (auto _ : state) {
        t.SetEnabled(false);
        t.SetEnabled(true);  // every bucket is rebuilt and refilled
        const auto start = std::chrono::steady_clock::now();
        t.Flush();
        WaitIdle();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        total += s;
        t.TakeRetired(retired, 8);
        t.TakeRetired(retired, 8);
    }
    state.counters["of_frame"] = total * 1000.0 / double(state.iterations()) / kFrameMs;
    tex.clear();
    t.SetEnabled(false);
}
BENCHMARK(BM_FlushRebuilds127Layers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_UploadMaterialParams16384(benchmark::State& state) {
    if (!Device() || !PipelineStateCache::CreateMaterialParamsTable()) {
        state.SkipWithError("no Vulkan device or factor table");
        return;
    }
    std::vector<int> shaders(16383);
    for (uint32_t i = 0; i < 16383; ++i)
        MR::Intern(&shaders[i], nullptr, nullptr, float(i % 97) / 97.0f, 0.5f, 0.25f, 1, nullptr, nullptr, nullptr, nullptr);
    Rendering::MaterialPropertyStore::Set(9000, 0, {0.25f, 0.5f, 0.75f, 1});
    if (!PipelineStateCache::UploadMaterialParams(0)) {
        state.SkipWithError("nothing uploaded");
        return;
    }
    std::vector<uint8_t> bytes(16384 * 64);
    {
        BufferDesc d;
        d.Name = "bench factor read-back";
        d.Size = bytes.size();
        d.Usage = USAGE_STAGING;
        d.CPUAccessFlags = CPU_ACCESS_READ;
        RefCntAutoPtr<IBuffer> staging;
        RenderDevice()->CreateBuffer(d, nullptr, &staging);
        ImmediateContext()->CopyBuffer(PipelineStateCache::MaterialParamsTable(), 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                                       staging, 0, bytes.size(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        GpuReadback::WaitIdleFence(ImmediateContext(), nullptr);
        void* p = nullptr;
        ImmediateContext()->MapBuffer(staging, MAP_READ, MAP_FLAG_DO_NOT_WAIT, p);
        if (!p) {
            state.SkipWithError("read-back failed");
            return;
        }
        std::memcpy(bytes.data(), p, bytes.size());
        ImmediateContext()->UnmapBuffer(staging, MAP_READ);
    }
    // Material i + 1 carries red (i % 97) / 97 in sRGB; id 9000 has its slot 0 set.
    for (uint32_t id : {1u, 500u, 9000u, 16383u}) {
        float e[16];
        std::memcpy(e, &bytes[size_t(id) * 64], 64);
        const double c = double((id - 1) % 97) / 97.0;
        const double lin = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        if (std::fabs(e[8] - lin) > 1e-5 || e[11] != 1.0f || (id == 9000 && (e[0] != 0.25f || e[1] != 0.5f))) {
            state.SkipWithError("a factor entry differs from its material");
            return;
        }
    }
    double total = 0;
    uint32_t n = 0;
    for (auto _ : state) {
        Rendering::MaterialPropertyStore::Set(1 + n++ % 16000, 1, {1, 1, 1, 1});
        const auto start = std::chrono::steady_clock::now();
        const bool uploaded = PipelineStateCache::UploadMaterialParams(0);
        WaitIdle();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        total += s;
        if (!uploaded) state.SkipWithError("a change did not upload");
    }
    state.counters["of_frame"] = total * 1000.0 / double(state.iterations()) / kFrameMs;
    PipelineStateCache::ReleaseMaterialParamsTable();
}
BENCHMARK(BM_UploadMaterialParams16384)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// The peer: the same eleven fields as a key.
struct Key {
    const void* p[3];
    float c[4];
    const void* m[4];
    bool operator==(const Key& o) const { return std::memcmp(this, &o, sizeof(Key)) == 0; }
};
struct KeyHash {
    size_t operator()(const Key& k) const {
        size_t h = 0;
        for (const void* p : k.p) h = h * 31 + std::hash<const void*>()(p);
        for (float f : k.c) {
            uint32_t b;
            std::memcpy(&b, &f, 4);
            h = h * 31 + std::hash<uint32_t>()(b);
        }
        for (const void* p : k.m) h = h * 31 + std::hash<const void*>()(p);
        return h;
    }
};

std::vector<Key> Keys() {
    static std::vector<int> shaders(16384);
    std::vector<Key> keys(16384);
    for (uint32_t i = 0; i < 16384; ++i) {
        keys[i] = Key{{&shaders[i], nullptr, nullptr}, {float(i & 255) / 255.0f, 0.5f, float(i >> 8) / 64.0f, 1},
                      {nullptr, nullptr, nullptr, nullptr}};
    }
    return keys;
}

uint32_t InternAll(const std::vector<Key>& keys) {
    uint32_t last = 0;
    for (const Key& k : keys)
        last = MR::Intern(k.p[0], nullptr, nullptr, k.c[0], k.c[1], k.c[2], k.c[3], nullptr, nullptr, nullptr, nullptr);
    return last;
}

uint32_t PeerAll(const std::vector<Key>& keys, std::unordered_map<Key, uint32_t, KeyHash>& map) {
    uint32_t last = 0;
    for (const Key& k : keys) last = map.emplace(k, uint32_t(map.size() + 1)).first->second;
    return last;
}

void BM_InternDistinct16384(benchmark::State& state) {
    const std::vector<Key> keys = Keys();
    Rendering::Detail::ResetMaterialRegistryForTesting();
    std::unordered_map<Key, uint32_t, KeyHash> peer;
    if (InternAll(keys) != 16384u || PeerAll(keys, peer) != 16384u || MR::Count() != 16385u ||
        InternAll(keys) != 16384u) {
        state.SkipWithError("the registry and the map disagree");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        Rendering::Detail::ResetMaterialRegistryForTesting();
        state.ResumeTiming();
        benchmark::DoNotOptimize(InternAll(keys));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 16384);
}
BENCHMARK(BM_InternDistinct16384)->Unit(benchmark::kMillisecond);

void BM_InternDistinct16384_UnorderedMap(benchmark::State& state) {
    const std::vector<Key> keys = Keys();
    for (auto _ : state) {
        state.PauseTiming();
        std::unordered_map<Key, uint32_t, KeyHash> map;
        state.ResumeTiming();
        benchmark::DoNotOptimize(PeerAll(keys, map));
        state.PauseTiming();
        map = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 16384);
}
BENCHMARK(BM_InternDistinct16384_UnorderedMap)->Unit(benchmark::kMillisecond);

}  // namespace
