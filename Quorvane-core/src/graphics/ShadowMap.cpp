/*
 * Owns one depth texture array for the process, with a depth view for each cascade and a shader
 * view across all of them. Initialize drops the old set, records the size, then makes the texture
 * and its views. The accessors hand out raw pointers without adding a reference, so a pointer
 * taken before Initialize or Shutdown must be fetched again afterwards; Generation lets a holder
 * notice this.
 */
#include "graphics/ShadowMap.h"

#include "Host/Log.h"
#include "graphics/GraphicsDevice.h"

#include <string>

namespace Oskeldar::Quorvane::Graphics::ShadowMap {
namespace {

struct ShadowMapState {
    uint32_t size = 0;
    RefCntAutoPtr<ITexture> texture;
    RefCntAutoPtr<ITextureView> cascades[kCascadeCount];
    RefCntAutoPtr<ITextureView> array;
    IRenderDevice* deviceOverride = nullptr;
    uint64_t generation = 0;
};
ShadowMapState& ShadowMapStatics() {
    static ShadowMapState s;
    return s;
}

// Releases the views before their texture, the reverse of creation. The generation moves even when
// nothing was held, so each Initialize raises it by exactly one.
void ShadowMapRelease() {
    ShadowMapState& s = ShadowMapStatics();
    s.array.Release();
    for (auto& v : s.cascades) v.Release();
    s.texture.Release();
    s.size = 0;
    ++s.generation;
}

}  // namespace

void Initialize(uint32_t size) {
    ShadowMapState& s = ShadowMapStatics();
    ShadowMapRelease();
    if (size == 0) return;
    // Recorded before the device check, so Size() can be non-zero while Texture() is null; test
    // the pointer to learn whether the map exists.
    s.size = size;
    IRenderDevice* dev = s.deviceOverride ? s.deviceOverride : RenderDevice();
    if (!dev) return;

    TextureDesc d;
    d.Name = "ShadowMap CascadeArray";
    d.Type = RESOURCE_DIM_TEX_2D_ARRAY;
    d.Width = d.Height = size;
    d.ArraySize = kCascadeCount;
    d.Format = TEX_FORMAT_D32_FLOAT;
    d.MipLevels = 1;
    d.SampleCount = 1;
    // The same texture is written as depth and later sampled, so it needs both flags.
    d.BindFlags = BIND_SHADER_RESOURCE | BIND_DEPTH_STENCIL;
    d.Usage = USAGE_DEFAULT;
    d.CPUAccessFlags = CPU_ACCESS_NONE;
    d.ClearValue.Format = TEX_FORMAT_D32_FLOAT;
    d.ClearValue.Depth = 1.0f;
    d.ClearValue.Stencil = 0;
    d.ImmediateContextMask = 1;
    dev->CreateTexture(d, nullptr, &s.texture);
    if (!s.texture) {
        LogError("[ShadowMap] CreateTexture FAILED for size " + std::to_string(size) + " x " +
                 std::to_string(kCascadeCount) + " slices");
        return;
    }
    // 32-bit arithmetic on purpose: the figure is per slice, truncated, then times four.
    const uint32_t megabytes = ((size * size * 4u) / 1048576u) * kCascadeCount;
    // At size 2048 a slice takes 16 MB and the log says 64 MB; at 1000 a slice's 4,000,000 bytes
    // truncate to 3, giving 12.
    LogInfo("[ShadowMap] Initialized " + std::to_string(size) + "x" + std::to_string(size) + " D32_FLOAT x " +
            std::to_string(kCascadeCount) + " cascades (" + std::to_string(megabytes) + " MB)");

    std::string names[kCascadeCount];
    for (uint32_t i = 0; i < kCascadeCount; ++i) {
        names[i] = "ShadowMap DSV cascade " + std::to_string(i);
        TextureViewDesc v;
        v.Name = names[i].c_str();
        v.ViewType = TEXTURE_VIEW_DEPTH_STENCIL;
        v.Format = TEX_FORMAT_D32_FLOAT;
        v.MostDetailedMip = 0;
        v.NumMipLevels = 0;
        v.FirstArraySlice = i;
        // One slice per view, so drawing or clearing one cascade leaves the others alone.
        v.NumArraySlices = 1;
        s.texture->CreateView(v, &s.cascades[i]);
    }
    TextureViewDesc a;
    a.Name = "ShadowMap SRV (cascade array)";
    a.ViewType = TEXTURE_VIEW_SHADER_RESOURCE;
    a.Format = TEX_FORMAT_D32_FLOAT;
    a.FirstArraySlice = 0;
    a.NumArraySlices = kCascadeCount;
    s.texture->CreateView(a, &s.array);
}

void Shutdown() { ShadowMapRelease(); }

ITextureView* CascadeDsv(uint32_t index) { return index < kCascadeCount ? ShadowMapStatics().cascades[index].RawPtr() : nullptr; }
ITextureView* CascadeArraySrv() { return ShadowMapStatics().array.RawPtr(); }
uint32_t Size() { return ShadowMapStatics().size; }
ITexture* Texture() { return ShadowMapStatics().texture.RawPtr(); }
uint64_t Generation() { return ShadowMapStatics().generation; }

namespace Detail {
// Takes effect at the next Initialize; an existing map stays as it is. The pointer is stored
// without a reference, so the device must outlive its use here.
void SetDeviceForTesting(IRenderDevice* device) { ShadowMapStatics().deviceOverride = device; }
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Graphics::ShadowMap
