#include "graphics/SharedResources.h"

#include "graphics/FrameUploads.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/SceneServices.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {

// Members are set only once the map has given a pointer. A null argument or a failed map therefore
// leaves data null, which callers must test, and gives the destructor nothing to unmap.
ScopedBufferMap::ScopedBufferMap(IDeviceContext* ctx, IBuffer* buf, MAP_TYPE type, MAP_FLAGS flags) {
    if (!ctx || !buf) return;
    void* p = nullptr;
    ctx->MapBuffer(buf, type, flags, p);
    if (!p) return;
    context = ctx;
    buffer = buf;
    data = p;
    mapType = uint8_t(type);
    mapFlags = int32_t(flags);
}

void ScopedBufferMap::Unmap() {
    // The buffer pointer doubles as the "mapped" flag, so the destructor does nothing after an
    // explicit Unmap.
    if (!buffer) return;
    context->UnmapBuffer(buffer, MAP_TYPE(mapType));
    buffer = nullptr;
    context = nullptr;
    data = nullptr;
    mapType = 255;
    mapFlags = -1;
}

namespace {

// An entry's position in the table below is its slot number. The writers use fixed slots, such as
// 1 for lights and 9 for the 2D camera, so moving or inserting an entry means changing those
// numbers and the range limits too.
struct CbSpec {
    const char* name;
    uint32_t size;
};
// Creation order; the release at shutdown splits the list after "MsaaPickParams CB".
constexpr CbSpec kConstantBuffers[] = {
    {"Matrices CB", 256},      {"Lights CB", 576},       {"Sky CB", 160},          {"SsaoParams CB", 32},
    {"PostParams CB", 16},     {"SmaaParams CB", 16},    {"MsaaPickParams CB", 16}, {"PerDraw CB", 128},
    {"MaterialColor CB", 16},  {"Camera2D CB", 16},      {"SpriteAtlas CB", 16},   {"UiScreen CB", 144},
    {"UiTextScreen CB", 160},  {"Vec2DDraw CB", 16},     {"Vec2DCell CB", 16},     {"Vec2DImageDraw CB", 48},
    {"Shadows CB", 320},       {"ShadowDepthPass CB", 64},
};
constexpr size_t kCbCount = sizeof(kConstantBuffers) / sizeof(kConstantBuffers[0]);
static_assert(kCbCount == 18);
constexpr size_t kFirstLateCb = 7;    // "PerDraw CB"
constexpr size_t kFirstShadowCb = 16;  // "Shadows CB"

// Capacity is the allocated size in bytes, and is zero whenever the buffer is null.
struct GrowBuffer {
    RefCntAutoPtr<IBuffer> buffer;
    uint32_t capacity = 0;
};

struct Shared {
    RefCntAutoPtr<IBuffer> cbs[kCbCount];
    uint8_t lights[kLightsCbBytes] = {};
    uint8_t sky[kSkyCbBytes] = {};
    RefCntAutoPtr<ITexture> flatNormal, whiteMaterial, sceneDepth, shadowMap;
    GrowBuffer indirectArgs, instanceRecs, texSlots;
    void (*releaseTerrain)() = nullptr;
    void (*releaseWhite)() = nullptr;
    std::vector<void (*)()> releaseHolders;
};
Shared& R() {
    static Shared s;
    return s;
}

IBuffer* Cb(size_t i) { return R().cbs[i].RawPtr(); }

// Discard hands back memory with undefined contents, so a caller must pass the whole block, not
// just the changed part. With no buffer or context the write is dropped silently.
void SharedResourcesUpload(IBuffer* buffer, const void* bytes, size_t size) {
    ScopedBufferMap map(ImmediateContext(), buffer, MAP_WRITE, MAP_FLAG_DISCARD);
    if (map.data) std::memcpy(map.data, bytes, size);
}

void UploadLights() { SharedResourcesUpload(Cb(1), R().lights, kLightsCbBytes); }

RefCntAutoPtr<ITexture> Make1x1(const char* name, RESOURCE_DIMENSION dim, TEXTURE_FORMAT format, const void* texel) {
    RefCntAutoPtr<ITexture> t;
    IRenderDevice* dev = RenderDevice();
    if (!dev) return t;
    TextureDesc d;
    d.Name = name;
    d.Type = dim;
    d.Width = d.Height = 1;
    d.ArraySize = 1;
    d.MipLevels = 1;
    d.SampleCount = 1;
    d.Format = format;
    d.BindFlags = BIND_SHADER_RESOURCE;
    d.Usage = USAGE_IMMUTABLE;
    d.ImmediateContextMask = 1;
    // A row stride of 4 fits both formats used here, since an RGBA8 texel and an R32 float each
    // take four bytes.
    TextureSubResData sub{texel, 4, 0};
    TextureData data{&sub, 1};
    dev->CreateTexture(d, &data, &t);
    return t;
}

ITextureView* Srv(ITexture* t) { return t ? t->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE) : nullptr; }

// Old contents are not carried over, so fill the buffer after this call and fetch its pointer
// again. Half the request is added as headroom: 1000 bytes allocates 1500, a later 1400 reuses
// that, and 1600 replaces it with 2400. A request for zero returns false and keeps what is there.
bool Grow(GrowBuffer& g, uint32_t bytes, const char* name, BIND_FLAGS bind) {
    if (bytes == 0) return false;
    if (g.buffer && g.capacity >= bytes) return true;
    g.buffer.Release();
    g.capacity = 0;
    IRenderDevice* dev = RenderDevice();
    if (!dev) return false;
    const uint32_t size = bytes + bytes / 2;
    BufferDesc d;
    d.Name = name;
    d.Size = size;
    d.BindFlags = bind;
    d.Usage = USAGE_DEFAULT;
    d.CPUAccessFlags = CPU_ACCESS_NONE;
    d.ImmediateContextMask = 1;
    dev->CreateBuffer(d, nullptr, &g.buffer);
    if (!g.buffer) return false;
    g.capacity = size;
    return true;
}

void ReleaseGrow(GrowBuffer& g) {
    g.buffer.Release();
    g.capacity = 0;
}

}  // namespace

namespace PipelineStateCache {

void CreateConstantBuffers() {
    IRenderDevice* dev = RenderDevice();
    for (size_t i = 0; i < kCbCount; ++i) {
        R().cbs[i].Release();
        // Without a device the loop still runs, so old buffers are released and ConstantBuffer
        // returns null for them.
        if (!dev) continue;
        BufferDesc d;
        d.Name = kConstantBuffers[i].name;
        d.Size = kConstantBuffers[i].size;
        d.BindFlags = BIND_UNIFORM_BUFFER;
        d.Usage = USAGE_DYNAMIC;
        d.CPUAccessFlags = CPU_ACCESS_WRITE;
        d.ImmediateContextMask = 1;
        dev->CreateBuffer(d, nullptr, &R().cbs[i]);
        if (i == 12) CreatePaintContextBuffers();  // right after "UiTextScreen CB"
    }
}

IBuffer* ConstantBuffer(const char* name) {
    if (!name) return nullptr;
    for (size_t i = 0; i < kCbCount; ++i)
        if (std::strcmp(kConstantBuffers[i].name, name) == 0) return Cb(i);
    return nullptr;
}

const uint8_t* LightsMirror() { return R().lights; }
const uint8_t* SkyMirror() { return R().sky; }

// A failed creation leaves the slot null, so the next call tries again. The returned view belongs
// to the texture and lasts only as long as the texture does.
ITextureView* GetOrCreateDummyTexture(RefCntAutoPtr<ITexture>& slot, const char* name, const uint8_t texel[4]) {
    if (!slot) slot = Make1x1(name, RESOURCE_DIM_TEX_2D, TEX_FORMAT_RGBA8_UNORM, texel);
    return Srv(slot);
}

ITextureView* DummyFlatNormalMap() {
    // Read as 2x - 1, this texel is a normal pointing straight out: 0x80 gives about 0.004 for x
    // and y, and 0xFF gives 1 for z.
    static const uint8_t kTexel[4] = {0x80, 0x80, 0xFF, 0xFF};
    return GetOrCreateDummyTexture(R().flatNormal, "Dummy flat normal map (#448 M3)", kTexel);
}

ITextureView* DummyWhiteMaterialMap() {
    static const uint8_t kTexel[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    return GetOrCreateDummyTexture(R().whiteMaterial, "Dummy white material map (#448 M3)", kTexel);
}

ITextureView* DummySceneDepth() {
    static const float kFar = 1.0f;
    if (!R().sceneDepth) R().sceneDepth = Make1x1("Dummy scene depth (far plane)", RESOURCE_DIM_TEX_2D, TEX_FORMAT_R32_FLOAT, &kFar);
    return Srv(R().sceneDepth);
}

// Made as an array texture, though with one slice, because it takes the place of the cascade array
// view.
ITextureView* DummyShadowMap() {
    static const float kFar = 1.0f;
    if (!R().shadowMap)
        R().shadowMap = Make1x1("Dummy shadow map (far plane)", RESOURCE_DIM_TEX_2D_ARRAY, TEX_FORMAT_R32_FLOAT, &kFar);
    return Srv(R().shadowMap);
}

bool EnsureIndirectArgs(uint32_t bytes) {
    return Grow(R().indirectArgs, bytes, "Indirect draw args (sorted render path)", BIND_INDIRECT_DRAW_ARGS);
}
bool EnsureInstanceRecs(uint32_t bytes) {
    return Grow(R().instanceRecs, bytes, "InstanceRec VB (sorted render path)", BIND_VERTEX_BUFFER);
}
bool EnsureTexSlots(uint32_t bytes) {
    return Grow(R().texSlots, bytes, "Bindless texSlot VB (sorted render path)", BIND_VERTEX_BUFFER);
}
IBuffer* IndirectArgsBuffer() { return R().indirectArgs.buffer.RawPtr(); }
IBuffer* InstanceRecBuffer() { return R().instanceRecs.buffer.RawPtr(); }
IBuffer* TexSlotBuffer() { return R().texSlots.buffer.RawPtr(); }

void ReleaseSharedBuffersBeforeLookupTables() {
    ReleaseGrow(R().texSlots);
    for (size_t i = 0; i < kFirstLateCb; ++i) R().cbs[i].Release();
}

void SetTerrainTextureRelease(void (*release)()) { R().releaseTerrain = release; }
void SetWhiteTextureRelease(void (*release)()) { R().releaseWhite = release; }
// Duplicates are found by comparing function pointers, so the first call fixes the place in the
// order and registering again on a later boot adds nothing.
void AddTextureHolderRelease(void (*release)()) {
    auto& list = R().releaseHolders;
    if (std::find(list.begin(), list.end(), release) == list.end()) list.push_back(release);
}

// The installed functions are not forgotten after they run, so each must tolerate being called
// again at a later shutdown.
void ReleaseSharedBuffersAfterLookupTables() {
    Shared& s = R();
    for (size_t i = kFirstLateCb; i < kFirstShadowCb; ++i) s.cbs[i].Release();
    // A release function must not register another one from inside this loop, since growing the
    // vector would invalidate the iteration.
    for (void (*release)() : s.releaseHolders) release();
    if (s.releaseWhite) s.releaseWhite();
    s.whiteMaterial.Release();
    s.flatNormal.Release();
    if (s.releaseTerrain) s.releaseTerrain();
    for (size_t i = kFirstShadowCb; i < kCbCount; ++i) s.cbs[i].Release();
    ReleaseGrow(s.instanceRecs);
    ReleaseGrow(s.indirectArgs);
    s.sceneDepth.Release();
    s.shadowMap.Release();
}

}  // namespace PipelineStateCache

ITextureView* ShadowMapOrDummy() {
    if (ITextureView* v = ShadowMap::CascadeArraySrv()) return v;
    return PipelineStateCache::DummyShadowMap();
}

void ResetSceneConstants() {
    Shared& s = R();
    uint8_t lights[kLightsCbBytes] = {};
    const float one = 1.0f;
    // No other setter here writes offset 44, so this 1.0 stays in the mirror and goes out with
    // each later light upload.
    std::memcpy(lights + 44, &one, 4);
    SharedResourcesUpload(Cb(1), lights, sizeof lights);
    std::memcpy(s.lights, lights, sizeof lights);
    uint8_t sky[kSkyCbBytes] = {};
    SharedResourcesUpload(Cb(2), sky, sizeof sky);
    std::memcpy(s.sky, sky, sizeof sky);
}

// Changes only bytes within the first 44 of the mirror, so point lights set earlier are kept. Each
// vector starts its own 16-byte register, and the three scalars share the one at 32.
void SetDirectionalLight(const float towardLight[3], const float colour[3], float seconds, float valueA, float valueB) {
    uint8_t* m = R().lights;
    std::memcpy(m + 0, towardLight, 12);
    std::memcpy(m + 16, colour, 12);
    std::memcpy(m + 32, &seconds, 4);
    std::memcpy(m + 36, &valueA, 4);
    std::memcpy(m + 40, &valueB, 4);
    UploadLights();
}

// Splits each 32-byte record across two arrays, at 64 and at 320. Light 3 is read from byte 96 and
// lands at 112 and 368. Sixteen entries fill the arrays exactly up to 320 and 576, so the cap is
// what keeps the copies inside the mirror.
void SetPointLights(const uint8_t* lights, uint32_t count) {
    if (!lights) count = 0;
    if (count > kMaxPointLights) count = kMaxPointLights;
    uint8_t* m = R().lights;
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(m + 64 + i * 16, lights + i * 32, 16);
        std::memcpy(m + 320 + i * 16, lights + i * 32 + 16, 16);
    }
    // Entries past the count keep their old bytes, so this number alone tells which ones are
    // current.
    std::memcpy(m + 48, &count, 4);
    UploadLights();
}

void WriteCamera2D(const float value[4]) { SharedResourcesUpload(Cb(9), value, 16); }
void WriteMaterialColor(const float value[4]) { SharedResourcesUpload(Cb(8), value, 16); }

// Each row assumes a background of the opposite brightness to its text level. For each coverage
// value it blends in linear light, converts the result to sRGB, then solves for the coverage that
// a plain sRGB blend would need to reach the same colour. The output must have room for 2048
// bytes.
uint8_t* BuildLcdGammaTable(uint8_t* out) {
    std::memset(out, 0, 2048);
    auto toLinear = [](float x) { return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f); };
    for (int i = 0; i < 8; ++i) {
        // Repeats the three bits to fill eight, so the range ends stay exact: 0 gives 0, 5 gives 2
        // | 20 | 160 = 182, and 7 gives 255.
        const float level = float((i >> 1) | (i << 2) | (i << 5)) / 255.0f;
        const float fg = level, bg = 1.0f - level;
        const float fgLin = toLinear(fg), bgLin = toLinear(bg);
        // Cannot be zero, since equal levels would need a byte value of 127.5; the division below
        // depends on that. It is negative for the dark rows 0 to 3.
        const float d = fg - bg;
        for (int j = 0; j < 256; ++j) {
            const float c = float(j) / 255.0f;
            // Lifts middle coverage more as the background gets lighter and leaves the ends fixed:
            // with bgLin at 1, 0.5 becomes 0.75 while 0 and 1 do not move.
            const float cc = c + (1.0f - c) * bgLin * c;
            const float lin = (1.0f - cc) * bgLin + cc * fgLin;
            const float srgb = lin <= 0.0031308f ? lin * 12.92f : 1.055f * std::pow(lin, 0.41666666f) - 0.055f;
            const float v = std::floor((srgb - bg) / d * 255.0f + 0.5f);
            // Clamped while still a float, because converting an out-of-range float to uint8_t is
            // undefined.
            out[i * 256 + j] = v <= 0.0f ? 0 : v >= 255.0f ? 255 : uint8_t(v);
        }
    }
    return out;
}

}  // namespace Oskeldar::Quorvane::Graphics
