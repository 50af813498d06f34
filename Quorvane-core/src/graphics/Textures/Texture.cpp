#include "graphics/Textures/Texture.h"
#include "graphics/Textures/TextureSwapQueue.h"

#include "Host/FileUtils.h"
#include "Host/Log.h"
#include "Host/Startup.h"
#include "graphics/Cooked/QvTex.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderObjects.h"
#include "graphics/Textures/TextureDecode.h"
#include "graphics/Textures/TextureTables.h"

#include <vector>

namespace Oskeldar::Quorvane::Graphics {

namespace {
template <typename T>
void Assign(T*& slot, T* value) {
    if (slot == value) return;
    if (value) value->AddRef();
    T* old = slot;
    slot = value;
    if (old) old->Release();
}

uint64_t FullChainEstimate(uint32_t w, uint32_t h) {
    const uint64_t base = uint64_t(w) * h * 4;
    return base + base / 3;
}

TextureDesc Plain2D(uint32_t w, uint32_t h, TEXTURE_FORMAT format, uint32_t levels, USAGE usage, const char* name) {
    TextureDesc d;
    d.Name = name;
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = w;
    d.Height = h;
    d.ArraySize = 1;
    d.Format = format;
    d.MipLevels = levels;
    d.SampleCount = 1;
    d.BindFlags = BIND_SHADER_RESOURCE;
    d.Usage = usage;
    d.CPUAccessFlags = CPU_ACCESS_NONE;
    d.ImmediateContextMask = 1;
    return d;
}

bool DeviceReady() {
    if (RenderDevice() && ImmediateContext()) return true;
    static bool told = false;
    if (!told) {
        told = true;
        LogError("[Texture] no render device: textures stay empty");
    }
    return false;
}

void RefreshTables(Texture* t) {
    TextureTables::BindlessRefresh(t);
    TextureTables::ArrayRefresh(t);
}
}  // namespace

Texture::Texture() : id(RandomU64()), life(std::make_shared<Assets::AssetLife<Texture>>()), srgb(1) {
    life->asset = this;
}

Texture::Texture(const std::string& path) : Texture() { LoadFromFile(path); }

Texture::Texture(const std::string& path, uint64_t assetId, uint32_t srgbFlag) : Texture() {
    id = assetId;
    srgb = srgbFlag;
    LoadFromFile(path);
}

std::unique_ptr<Texture> TextureWithId(const std::string& path, uint64_t assetId, uint32_t srgbFlag) {
    return std::make_unique<Texture>(path, assetId, srgbFlag);
}

Texture::~Texture() {
    // The tables must not keep a pointer to this object, whatever they throw.
    TextureSwapQueue::Remove(this);
    try { TextureTables::SwapQueueForget(this); } catch (...) {}
    try { TextureTables::BindlessUnregister(this); } catch (...) {}
    try { TextureTables::ArrayForget(this); } catch (...) {}
    SetPendingView(nullptr);
    SetPendingTexture(nullptr);
    SetView(nullptr);
    SetTexture(nullptr);
    // Holders that outlive the texture see it gone rather than a dangling pointer.
    if (life) life->asset = nullptr;
    life.reset();
}

void Texture::SetTexture(ITexture* value) { Assign(texture, value); }
void Texture::SetView(ITextureView* value) { Assign(view, value); }
void Texture::SetPendingTexture(ITexture* value) { Assign(pendingTexture, value); }
void Texture::SetPendingView(ITextureView* value) { Assign(pendingView, value); }

void Texture::LoadFromFile(const std::string& path) {
    if (byteEstimate) byteEstimate = 0;
    DecodedImage image;
    if (!image.DecodeFile(path)) {
        LogError("Could not load texture from file '" + path + "'");
        return;
    }
    if (!DeviceReady()) return;
    const uint32_t w = image.Width(), h = image.Height();
    TextureDesc d = LoadedTextureDesc(w, h, (srgb & 0xFF) != 0, path.c_str());
    RefCntAutoPtr<ITexture> created;
    RenderDevice()->CreateTexture(d, nullptr, &created);
    if (!created) return;
    SetTexture(created);
    Box box;
    box.MaxX = w;
    box.MaxY = h;
    TextureSubResData sub;
    sub.pData = image.Pixels();
    sub.Stride = uint64_t(w) * 4;
    IDeviceContext* ctx = ImmediateContext();
    ctx->UpdateTexture(texture, 0, 0, box, sub, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                       RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    SetView(texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    ctx->GenerateMips(view);
    byteEstimate = FullChainEstimate(w, h);
}

bool Texture::LoadCookedFile(const std::string& path, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFileChecked(path, bytes, error)) return false;
    QvTex image;
    if (!QvTex::Read(bytes.data(), bytes.size(), image, error)) return false;
    std::vector<MipSpan> spans;
    for (const QvTexMip& mip : image.mips) spans.push_back({mip.data, mip.byteCount});
    if (!CreateCooked(image.width, image.height, image.sRGB ? 1 : 0, spans.data(), uint8_t(spans.size()))) {
        error = "GPU texture creation from the mip chain failed";
        return false;
    }
    return true;
}

bool Texture::CreateCooked(uint16_t width, uint16_t height, uint8_t colourCode, const MipSpan* spans,
                           uint8_t levelCount) {
    // Codes past 1 would name integer formats, which sample as nothing useful.
    if (!spans || levelCount == 0 || colourCode > 1 || width == 0 || height == 0) return false;
    // More levels than the chain has, or a span shorter than its level, would have the
    // device or the upload read past what exists.
    uint32_t fullChain = 1;
    for (uint32_t side = width > height ? width : height; side > 1; side >>= 1) ++fullChain;
    if (levelCount > fullChain) return false;
    for (uint32_t i = 0, w = width, h = height; i < levelCount; ++i) {
        if (spans[i].data && spans[i].bytes < uint64_t(w) * h * 4) return false;
        w = w / 2 > 1 ? w / 2 : 1;
        h = h / 2 > 1 ? h / 2 : 1;
    }
    if (!DeviceReady()) return false;
    byteEstimate = 0;
    static_assert(TEX_FORMAT_RGBA8_UNORM + 1 == TEX_FORMAT_RGBA8_UNORM_SRGB);
    TextureDesc d = Plain2D(width, height, TEXTURE_FORMAT(TEX_FORMAT_RGBA8_UNORM + colourCode), levelCount,
                            USAGE_DEFAULT, "QVTEX cooked texture");
    RefCntAutoPtr<ITexture> created;
    RenderDevice()->CreateTexture(d, nullptr, &created);
    SetTexture(created);
    if (!texture) return false;
    IDeviceContext* ctx = ImmediateContext();
    uint32_t w = width, h = height;
    for (uint32_t i = 0; i < levelCount; ++i) {
        Box box;
        box.MaxX = w;
        box.MaxY = h;
        TextureSubResData sub;
        sub.pData = spans[i].data;
        sub.Stride = uint64_t(w) * 4;
        if (sub.pData)
            ctx->UpdateTexture(texture, i, 0, box, sub, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                               RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        w = w / 2 > 1 ? w / 2 : 1;
        h = h / 2 > 1 ? h / 2 : 1;
    }
    StateTransitionDesc barrier;
    barrier.pResource = texture;
    barrier.OldState = RESOURCE_STATE_UNKNOWN;
    barrier.NewState = RESOURCE_STATE_SHADER_RESOURCE;
    barrier.UpdateResourceState = true;
    ctx->TransitionResourceStates(1, &barrier);
    SetView(texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    byteEstimate = FullChainEstimate(width, height);
    RefreshTables(this);
    return true;
}

namespace {
bool CreateImmutable(Texture& t, uint16_t width, uint16_t height, const void* texels, TEXTURE_FORMAT format,
                     uint32_t texelBytes, const char* name) {
    if (!texels || width == 0 || height == 0) return false;
    if (!DeviceReady()) return false;
    t.byteEstimate = 0;
    t.SetTexture(nullptr);
    TextureDesc d = Plain2D(width, height, format, 1, USAGE_IMMUTABLE, name);
    TextureSubResData sub;
    sub.pData = texels;
    sub.Stride = uint64_t(width) * texelBytes;
    TextureData data;
    data.pSubResources = &sub;
    data.NumSubresources = 1;
    RefCntAutoPtr<ITexture> created;
    RenderDevice()->CreateTexture(d, &data, &created);
    if (!created) return false;
    t.SetTexture(created);
    t.SetView(t.texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    t.byteEstimate = uint64_t(width) * height * texelBytes;
    RefreshTables(&t);
    return true;
}
}  // namespace

bool Texture::CreateR8(uint16_t width, uint16_t height, const void* texels) {
    return CreateImmutable(*this, width, height, texels, TEX_FORMAT_R8_UNORM, 1, "R8 texture");
}

bool Texture::CreateRgba16F(uint16_t width, uint16_t height, const void* texels) {
    return CreateImmutable(*this, width, height, texels, TEX_FORMAT_RGBA16_FLOAT, 8, "Linear RGBA16F texture");
}

bool Texture::Adopt(ITextureView* existingView, uint32_t width, uint32_t height) {
    if (!existingView || width == 0 || height == 0) return false;
    byteEstimate = 0;
    SetTexture(existingView->GetTexture());
    SetView(existingView);
    RefreshTables(this);
    return true;
}

void Texture::ApplyPending() {
    if (!pendingTexture) return;
    SetTexture(pendingTexture);
    SetView(pendingView);
    byteEstimate = pendingByteEstimate;
    SetPendingTexture(nullptr);
    SetPendingView(nullptr);
    pendingByteEstimate = 0;
    RefreshTables(this);
}

}  // namespace Oskeldar::Quorvane::Graphics
