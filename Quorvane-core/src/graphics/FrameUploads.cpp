#include "graphics/FrameUploads.h"

#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/SharedResources.h"

#include <cstring>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {

UiScreenCBData MakeUiScreenCBData(float width, float height, const float (*canvasSizes)[2], uint32_t canvasCount) {
    UiScreenCBData d;
    d.targetWidth = width;
    d.targetHeight = height;
    d.invTargetWidth = width != 0.0f ? 1.0f / width : 0.0f;
    d.invTargetHeight = height != 0.0f ? 1.0f / height : 0.0f;
    if (!canvasSizes) canvasCount = 0;
    if (canvasCount > kMaxUiScreenCanvases) canvasCount = kMaxUiScreenCanvases;
    for (uint32_t i = 0; i < canvasCount; ++i) {
        d.canvases[i][0] = canvasSizes[i][0];
        d.canvases[i][1] = canvasSizes[i][1];
    }
    return d;
}

void MakeUiTextScreenCBData(const UiScreenCBData& screen, float v, uint8_t out[160]) {
    std::memcpy(out, &screen, 144);
    const float tail[4] = {0.0f, 1.0f, v, 0.0f};
    std::memcpy(out + 144, tail, 16);
}

namespace PipelineStateCache {
namespace {

struct Stream {
    RefCntAutoPtr<IBuffer> buffer;
    uint32_t capacity = 0;  // bytes, at most 256 MiB; 0 while absent
};

struct Uploads {
    Stream paint[3];
    Stream worldInstances, worldCanvases, textWorldInstances, textWorldCanvases;
    Stream atlas;  // fixed at 16 x the bindless table capacity
    RefCntAutoPtr<IBuffer> textPass[3];
    RefCntAutoPtr<IBuffer> lcdGamma;
};
Uploads& U() {
    static Uploads u;
    return u;
}

constexpr const char* kPaintNames[3] = {"UiScreen paint contexts", "UiTextScreen paint contexts",
                                        "UiWorld paint contexts"};

void WriteWhole(const char* name, const void* block, size_t size, IDeviceContext* context = nullptr) {
    if (!block) return;
    ScopedBufferMap map(context ? context : ImmediateContext(), ConstantBuffer(name), MAP_WRITE, MAP_FLAG_DISCARD);
    if (map.data) std::memcpy(map.data, block, size);
}

bool CreateStructured(RefCntAutoPtr<IBuffer>& out, const char* name, uint32_t size, uint32_t stride,
                      const void* initial) {
    IRenderDevice* dev = RenderDevice();
    if (!dev) return false;
    BufferDesc d;
    d.Name = name;
    d.Size = size;
    d.BindFlags = BIND_SHADER_RESOURCE;
    d.Usage = USAGE_DEFAULT;
    d.CPUAccessFlags = CPU_ACCESS_NONE;
    d.Mode = BUFFER_MODE_STRUCTURED;
    d.ElementByteStride = stride;
    d.ImmediateContextMask = 1;
    BufferData data{initial, initial ? size : 0};
    dev->CreateBuffer(d, initial ? &data : nullptr, &out);
    return bool(out);
}

bool Upload(Stream& s, const char* name, uint32_t stride, const void* data, uint32_t bytes) {
    if (!data || bytes == 0) return false;
    if (!EnsureStructuredBuffer(s.buffer, s.capacity, bytes, stride, name)) return false;
    UploadStructuredBuffer(s.buffer, data, bytes);
    return true;
}

IBuffer* MakeImmutableUniform(const char* name, const void* bytes, uint32_t size, RefCntAutoPtr<IBuffer>& out) {
    out.Release();
    IRenderDevice* dev = RenderDevice();
    if (!dev) return nullptr;
    BufferDesc d;
    d.Name = name;
    d.Size = size;
    d.BindFlags = BIND_UNIFORM_BUFFER;
    d.Usage = USAGE_IMMUTABLE;
    d.ImmediateContextMask = 1;
    BufferData data{bytes, size};
    dev->CreateBuffer(d, &data, &out);
    return out;
}

}  // namespace

void WriteMatrices(const void* b) { WriteWhole("Matrices CB", b, 256); }
void WritePerDraw(const void* b) { WriteWhole("PerDraw CB", b, 128); }
void WriteShadowDepthPass(const void* b) { WriteWhole("ShadowDepthPass CB", b, 64); }
void WriteShadows(const void* b) { WriteWhole("Shadows CB", b, 320); }
void WriteSky(const void* b) { WriteWhole("Sky CB", b, 160); }
void WriteSpriteAtlas(const void* b) { WriteWhole("SpriteAtlas CB", b, 16); }
void WriteUiScreenConstants(const void* b) { WriteWhole("UiScreen CB", b, 144); }
void WriteUiTextScreenConstants(const void* b) { WriteWhole("UiTextScreen CB", b, 160); }
void WriteVec2DDraw(const void* b) { WriteWhole("Vec2DDraw CB", b, 16); }
void WriteVec2DCell(const void* b) { WriteWhole("Vec2DCell CB", b, 16); }
void WriteVec2DImageDraw(const void* b) { WriteWhole("Vec2DImageDraw CB", b, 48); }

void WriteWorkerPerDraw(uint32_t worker, IDeviceContext* context, const void* block) {
    IBuffer* buffer = WorkerPerDrawBuffer(worker);
    if (!buffer || !context || !block) return;
    ScopedBufferMap map(context, buffer, MAP_WRITE, MAP_FLAG_DISCARD);
    if (map.data) std::memcpy(map.data, block, 128);
}

bool EnsureStructuredBuffer(RefCntAutoPtr<IBuffer>& buffer, uint32_t& capacity, uint32_t need, uint32_t stride,
                            const char* name) {
    if (need == 0 || need > kMaxStructuredBufferBytes) return false;
    if (buffer && capacity >= need) return true;
    uint64_t size = capacity ? capacity : uint64_t(stride) * 256;
    if (size == 0) size = 256;
    while (size < need && size < kMaxStructuredBufferBytes) size *= 2;
    if (size > kMaxStructuredBufferBytes) size = kMaxStructuredBufferBytes;
    RefCntAutoPtr<IBuffer> grown;
    if (!CreateStructured(grown, name, uint32_t(size), stride, nullptr)) return false;
    buffer = std::move(grown);
    capacity = uint32_t(size);
    return true;
}

void UploadStructuredBuffer(IBuffer* buffer, const void* data, uint32_t bytes) {
    IDeviceContext* ctx = ImmediateContext();
    if (!ctx || !buffer || !data || bytes == 0) return;
    ctx->UpdateBuffer(buffer, 0, bytes, data, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    StateTransitionDesc barrier;
    barrier.pResource = buffer;
    barrier.OldState = RESOURCE_STATE_UNKNOWN;
    barrier.NewState = RESOURCE_STATE_SHADER_RESOURCE;
    barrier.UpdateResourceState = true;
    ctx->TransitionResourceStates(1, &barrier);
}

bool UploadPaintContexts(uint8_t kind, const void* data, uint32_t bytes) {
    if (kind >= 3) return false;
    return Upload(U().paint[kind], kPaintNames[kind], 16, data, bytes);
}
bool UploadWorldInstances(const void* data, uint32_t bytes) {
    return Upload(U().worldInstances, "UiWorld instance stream", 4, data, bytes);
}
bool UploadWorldCanvases(const void* data, uint32_t bytes) {
    return Upload(U().worldCanvases, "UiWorld canvas table", 16, data, bytes);
}
bool UploadTextWorldInstances(const void* data, uint32_t bytes) {
    return Upload(U().textWorldInstances, "UiTextWorld instance stream", 4, data, bytes);
}
bool UploadTextWorldCanvases(const void* data, uint32_t bytes) {
    return Upload(U().textWorldCanvases, "UiTextWorld canvas table", 16, data, bytes);
}

bool UploadSpriteAtlasTable(const void* data, uint32_t bytes) {
    Stream& a = U().atlas;
    if (!data || bytes == 0 || !a.buffer || bytes > a.capacity) return false;
    UploadStructuredBuffer(a.buffer, data, bytes);
    return true;
}

void CreatePaintContextBuffers() {
    for (uint8_t kind = 0; kind < 3; ++kind) {
        Stream& s = U().paint[kind];
        if (s.buffer && s.capacity >= 16) continue;
        uint64_t size = 4096;
        if (s.capacity != 0) {
            size = s.capacity;
            while (size < 16) size *= 2;
            if (size > kMaxStructuredBufferBytes) size = kMaxStructuredBufferBytes;
        }
        RefCntAutoPtr<IBuffer> made;
        if (!CreateStructured(made, kPaintNames[kind], uint32_t(size), 16, nullptr)) continue;
        s.buffer = std::move(made);
        s.capacity = uint32_t(size);
    }
}

IBuffer* PaintContextBuffer(uint8_t kind) { return kind < 3 ? U().paint[kind].buffer.RawPtr() : nullptr; }
uint32_t PaintContextCapacity(uint8_t kind) { return kind < 3 ? U().paint[kind].capacity : 0; }
IBuffer* WorldInstanceBuffer() { return U().worldInstances.buffer.RawPtr(); }
IBuffer* WorldCanvasBuffer() { return U().worldCanvases.buffer.RawPtr(); }
IBuffer* TextWorldInstanceBuffer() { return U().textWorldInstances.buffer.RawPtr(); }
IBuffer* TextWorldCanvasBuffer() { return U().textWorldCanvases.buffer.RawPtr(); }

bool CreateSpriteAtlasTable(uint32_t records) {
    Stream& a = U().atlas;
    ReleaseSpriteAtlasTable();
    if (records == 0 || records > kMaxStructuredBufferBytes / 16) return false;
    std::vector<uint32_t> words(size_t(records) * 4);
    const float one = 1.0f;
    uint32_t oneBits;
    std::memcpy(&oneBits, &one, 4);
    for (uint32_t i = 0; i < records; ++i) {
        words[i * 4 + 0] = oneBits;
        words[i * 4 + 1] = oneBits;
        words[i * 4 + 2] = 1;
        words[i * 4 + 3] = 0;
    }
    if (!CreateStructured(a.buffer, "Sprite2D bindless atlas table", records * 16, 16, words.data())) return false;
    a.capacity = records * 16;
    return true;
}

void ReleaseSpriteAtlasTable() {
    U().atlas.buffer.Release();
    U().atlas.capacity = 0;
}
IBuffer* SpriteAtlasTable() { return U().atlas.buffer.RawPtr(); }
uint32_t SpriteAtlasCapacity() { return U().atlas.capacity; }

void CreateUiTextConstants() {
    Uploads& u = U();
    if (u.lcdGamma) return;
    for (uint32_t variant = 0; variant < 3; ++variant) {
        const uint32_t words[4] = {variant, 0, 0, 0};
        MakeImmutableUniform("UiTextPass CB", words, 16, u.textPass[variant]);
    }
    uint8_t table[2048];
    BuildLcdGammaTable(table);
    MakeImmutableUniform("UiTextLcdGamma CB", table, 2048, u.lcdGamma);
}

IBuffer* UiTextPassBuffer(uint32_t variant) { return variant < 3 ? U().textPass[variant].RawPtr() : nullptr; }
IBuffer* UiTextLcdGammaBuffer() { return U().lcdGamma.RawPtr(); }

void ReleaseFrameUploadBuffers() {
    Uploads& u = U();
    for (Stream* s : {&u.paint[0], &u.paint[1], &u.paint[2], &u.worldInstances, &u.worldCanvases,
                      &u.textWorldInstances, &u.textWorldCanvases, &u.atlas}) {
        s->buffer.Release();
        s->capacity = 0;
    }
    for (auto& b : u.textPass) b.Release();
    u.lcdGamma.Release();
}

}  // namespace PipelineStateCache
}  // namespace Oskeldar::Quorvane::Graphics
