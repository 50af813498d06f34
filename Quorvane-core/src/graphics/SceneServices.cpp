#include "graphics/SceneServices.h"

#include "Host/FileUtils.h"
#include "Host/Log.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderStateCache.h"

#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {

namespace {
void (*g_shaderGraphRebuild)() = nullptr;
}
void ShaderGraph::RebuildForSampleCount() {
    if (g_shaderGraphRebuild) g_shaderGraphRebuild();
}
void ShaderGraph::SetRebuildForSampleCount(void (*rebuild)()) { g_shaderGraphRebuild = rebuild; }
namespace {
void (*g_shaderGraphRelease)() = nullptr;
}
void ShaderGraph::ReleaseGpu() {
    if (g_shaderGraphRelease) g_shaderGraphRelease();
}
void ShaderGraph::SetReleaseGpu(void (*release)()) { g_shaderGraphRelease = release; }
namespace {
void (*g_particleCacheClear)() = nullptr;
}
void ParticleDrawCache::Clear() {
    if (g_particleCacheClear) g_particleCacheClear();
}
void ParticleDrawCache::SetClear(void (*clear)()) { g_particleCacheClear = clear; }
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
    RefCntAutoPtr<ITextureView> areaSrv, searchSrv;
    uint64_t bytes = 0;
};
Tables& T() {
    static Tables t;
    return t;
}
}  // namespace

bool Load(const char* name, const std::string& path, TEXTURE_FORMAT format, uint32_t w, uint32_t h,
          uint32_t texelBytes, RefCntAutoPtr<ITexture>& texture, RefCntAutoPtr<ITextureView>& view) {
    IRenderDevice* dev = RenderDevice();
    if (!dev) return false;
    std::vector<uint8_t> bytes;
    if (!readAssetFile(ResolveEnginePath(path), bytes)) {
        LogError("[Post] SMAA lookup table missing: " + path + " -- SMAA cannot run without it");
        return false;
    }
    const size_t expected = size_t(w) * h * texelBytes;
    if (bytes.size() != expected) {
        LogError("[Post] SMAA lookup table " + path + " is " + std::to_string(bytes.size()) + " bytes, expected " +
                 std::to_string(expected) + " (" + std::to_string(w) + "x" + std::to_string(h) + "x" +
                 std::to_string(texelBytes) + ") -- refusing to upload it");
        return false;
    }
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
    dev->CreateTexture(d, &data, &texture);
    if (texture) view = texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
    return bool(view);
}

bool Ensure() {
    Tables& t = T();
    if (t.areaSrv && t.searchSrv) return true;
    Release();
    if (!Load("SMAA AreaTex", "CoreShaders/HLSL/SMAA/AreaTex.bin", TEX_FORMAT_RG8_UNORM, kAreaWidth, kAreaHeight, 2,
              t.area, t.areaSrv) ||
        !Load("SMAA SearchTex", "CoreShaders/HLSL/SMAA/SearchTex.bin", TEX_FORMAT_R8_UNORM, kSearchWidth, kSearchHeight,
              1, t.search, t.searchSrv)) {
        Release();
        return false;
    }
    t.bytes = kAreaBytes + kSearchBytes;
    AddPostProcessingGpuBytes(int64_t(t.bytes));
    return true;
}

ITextureView* AreaSrv() { return T().areaSrv.RawPtr(); }
ITextureView* SearchSrv() { return T().searchSrv.RawPtr(); }

void Release() {
    Tables& t = T();
    if (t.bytes) {
        AddPostProcessingGpuBytes(-int64_t(t.bytes));
        t.bytes = 0;
    }
    t.areaSrv.Release();
    t.searchSrv.Release();
    t.area.Release();
    t.search.Release();
}
}  // namespace SmaaLookupTables

}  // namespace Oskeldar::Quorvane::Graphics
