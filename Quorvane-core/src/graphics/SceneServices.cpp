#include "graphics/SceneServices.h"

#include "Host/Log.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderStateCache.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {

void ShaderGraph::RebuildForSampleCount() {}
namespace {
void (*g_particleCacheClear)() = nullptr;
}
void ParticleDrawCache::Clear() {
    if (g_particleCacheClear) g_particleCacheClear();
}
void ParticleDrawCache::SetClear(void (*clear)()) { g_particleCacheClear = clear; }
void EnvironmentLighting::ReleaseGpu() {}
namespace {
void (*g_lutRelease)() = nullptr;
}
void ColourGrading::ReleaseLut() {
    if (g_lutRelease) g_lutRelease();
}
void ColourGrading::SetLutRelease(void (*release)()) { g_lutRelease = release; }

namespace SmaaLookupTables {
namespace {
struct Tables {
    RefCntAutoPtr<ITexture> area, search;
    uint64_t bytes = 0;
};
Tables& T() {
    static Tables t;
    return t;
}

bool ReadExactly(const std::string& relative, size_t size, std::vector<uint8_t>& out) {
    std::ifstream in(ResolveEnginePath(relative), std::ios::binary);
    if (!in) {
        LogWarn("[Post] SMAA lookup table " + relative + " is missing");
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (out.size() != size) {
        LogWarn("[Post] SMAA lookup table " + relative + " has " + std::to_string(out.size()) + " bytes, expected " +
                std::to_string(size) + " -- refused");
        return false;
    }
    return true;
}

RefCntAutoPtr<ITexture> Upload(const char* name, uint32_t w, uint32_t h, TEXTURE_FORMAT format, uint32_t texelBytes,
                               const std::vector<uint8_t>& bytes) {
    RefCntAutoPtr<ITexture> t;
    IRenderDevice* dev = RenderDevice();
    if (!dev) return t;
    TextureDesc d;
    d.Name = name;
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = w;
    d.Height = h;
    d.MipLevels = 1;
    d.Format = format;
    d.BindFlags = BIND_SHADER_RESOURCE;
    d.Usage = USAGE_IMMUTABLE;
    TextureSubResData sub{bytes.data(), uint64_t(w) * texelBytes, 0};
    TextureData data{&sub, 1};
    dev->CreateTexture(d, &data, &t);
    return t;
}
}  // namespace

bool EnsureUploaded() {
    Tables& t = T();
    if (t.area && t.search) return true;
    std::vector<uint8_t> area, search;
    if (!ReadExactly("CoreShaders/HLSL/SMAA/AreaTex.bin", kAreaBytes, area) ||
        !ReadExactly("CoreShaders/HLSL/SMAA/SearchTex.bin", kSearchBytes, search))
        return false;
    t.area = Upload("SMAA AreaTex", kAreaWidth, kAreaHeight, TEX_FORMAT_RG8_UNORM, 2, area);
    t.search = Upload("SMAA SearchTex", kSearchWidth, kSearchHeight, TEX_FORMAT_R8_UNORM, 1, search);
    if (!t.area || !t.search) {
        t.area.Release();
        t.search.Release();
        return false;
    }
    t.bytes = kAreaBytes + kSearchBytes;
    AddPostProcessingGpuBytes(int64_t(t.bytes));
    return true;
}

ITextureView* AreaSrv() { return T().area ? T().area->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE) : nullptr; }
ITextureView* SearchSrv() { return T().search ? T().search->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE) : nullptr; }

void Release() {
    Tables& t = T();
    t.area.Release();
    t.search.Release();
    AddPostProcessingGpuBytes(-int64_t(t.bytes));
    t.bytes = 0;
}
}  // namespace SmaaLookupTables

}  // namespace Oskeldar::Quorvane::Graphics
