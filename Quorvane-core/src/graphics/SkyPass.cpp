#include "graphics/SkyPass.h"

#include "Host/Log.h"
#include "graphics/GraphicsDevice.h"

namespace Oskeldar::Quorvane::Graphics {

namespace {

struct CacheEntry {
    IPipelineState* pso = nullptr;  // keys by identity, not kept alive
    ITextureView* view = nullptr;
    RefCntAutoPtr<IShaderResourceBinding> srb;
};

struct SkyState {
    std::vector<SkyKind> kinds;
    std::string name;
    RefCntAutoPtr<IBuffer> vb;
    std::vector<CacheEntry> cache;
    bool fullReported = false;
    std::string firstRow;  // the sky row that claimed the sky since the last clear
    bool replaceReported = false;
};

SkyState& SkyPassStatics() {
    static SkyState* s = new SkyState();
    return *s;
}

// The twelve triangles of the cube, in the order the sky pipelines were written against.
constexpr int8_t kCube[SkyPass::kVertexBytes] = {
    -1, 1,  -1, -1, -1, -1, 1,  -1, -1,  // 0
    1,  -1, -1, 1,  1,  -1, -1, 1,  -1,  // 1
    -1, -1, 1,  -1, -1, -1, -1, 1,  -1,  // 2
    -1, 1,  -1, -1, 1,  1,  -1, -1, 1,   // 3
    1,  -1, -1, 1,  -1, 1,  1,  1,  1,   // 4
    1,  1,  1,  1,  1,  -1, 1,  -1, -1,  // 5
    -1, -1, 1,  -1, 1,  1,  1,  1,  1,   // 6
    1,  1,  1,  1,  -1, 1,  -1, -1, 1,   // 7
    -1, 1,  -1, 1,  1,  -1, 1,  1,  1,   // 8
    1,  1,  1,  -1, 1,  1,  -1, 1,  -1,  // 9
    -1, -1, -1, -1, -1, 1,  1,  -1, -1,  // 10
    1,  -1, -1, -1, -1, 1,  1,  -1, 1,   // 11
};

}  // namespace

std::vector<SkyKind>& SkyKindRegistry::Instance() { return SkyPassStatics().kinds; }

const SkyKind* SkyKindRegistry::Find(const std::string& name) {
    if (name.empty()) return nullptr;
    for (const SkyKind& k : SkyPassStatics().kinds)
        if (k.name == name) return &k;
    return nullptr;
}

void SkyKindRegistry::Register(const SkyKind& kind) {
    for (SkyKind& k : SkyPassStatics().kinds)
        if (k.name == kind.name) {
            k.pipelineType = kind.pipelineType;
            k.needsCubemap = kind.needsCubemap;
            k.procedural = kind.procedural;
            return;
        }
    SkyPassStatics().kinds.push_back(kind);
}

namespace SkyPass {

void RegisterBuiltinSkyKinds() {
    SkyKindRegistry::Register({"ProceduralSky", 5, 0, 1});
    SkyKindRegistry::Register({"CubemapSkybox", 3, 1, 0});
    SkyKindRegistry::Register({"SpaceSky", 4, 0, 0});
}

void SetSkyShader(const char* name) {
    SkyState& s = SkyPassStatics();
    s.name = name != nullptr ? name : "";
    s.firstRow.clear();
    s.replaceReported = false;
}

void ClaimSkyForRow(const char* sky, const char* row) {
    SkyState& s = SkyPassStatics();
    const std::string rowName = row != nullptr ? row : "";
    if (s.firstRow.empty()) {
        s.firstRow = rowName;
    } else if (!s.replaceReported) {
        s.replaceReported = true;
        LogWarn("Scene lists more than one sky row ('" + s.firstRow + "', then '" + rowName +
                "') but draws one sky: the last listed wins");
    }
    s.name = sky != nullptr ? sky : "";
}
const char* RequestedSkyShader() { return SkyPassStatics().name.c_str(); }
std::string CurrentSkyName() { return SkyPassStatics().name.empty() ? std::string("ProceduralSky") : SkyPassStatics().name; }

const int8_t (&VertexTable())[kVertexBytes] { return kCube; }

void CreateVertexBuffer() {
    SkyState& s = SkyPassStatics();
    if (s.vb || !RenderDevice()) return;
    BufferDesc d;
    d.Name = "Sky VB";
    d.Size = kVertexBytes;
    d.BindFlags = BIND_VERTEX_BUFFER;
    d.Usage = USAGE_IMMUTABLE;
    d.ImmediateContextMask = 1;
    BufferData data{kCube, kVertexBytes};
    RenderDevice()->CreateBuffer(d, &data, &s.vb);
}

IBuffer* VertexBuffer() { return SkyPassStatics().vb; }

IShaderResourceBinding* CubemapSrb(IPipelineState* pso, ITextureView* view) {
    if (!pso || !view) return nullptr;
    SkyState& s = SkyPassStatics();
    for (CacheEntry& e : s.cache)
        if (e.pso == pso && e.view == view) return e.srb;
    if (s.cache.size() >= kCubemapSrbCap) {
        if (!s.fullReported) {
            s.fullReported = true;
            LogError("[SkyPass] cubemap SRB cache is full (" + std::to_string(kCubemapSrbCap) +
                     " entries) -- the sky will stop drawing. This means the sky PSO or its cubemap view is being "
                     "recreated per frame; fix that rather than raising the cap.");
        }
        return nullptr;
    }
    RefCntAutoPtr<IShaderResourceBinding> srb;
    pso->CreateShaderResourceBinding(&srb, true);
    if (!srb) return nullptr;
    IShaderResourceVariable* v = srb->GetVariableByName(SHADER_TYPE_PIXEL, "skybox");
    if (!v) return nullptr;
    v->Set(view);
    s.cache.push_back({pso, view, srb});
    return s.cache.back().srb;
}

uint32_t CubemapSrbCount() { return uint32_t(SkyPassStatics().cache.size()); }

void ResetCubemapSrbCache() { SkyPassStatics().cache.clear(); }

void Release() {
    SkyPassStatics().vb.Release();
    ResetCubemapSrbCache();
}

namespace Detail {
void ResetForTesting() {
    SkyState& s = SkyPassStatics();
    s.kinds.clear();
    s.name.clear();
    s.fullReported = false;
}
}  // namespace Detail

}  // namespace SkyPass
}  // namespace Oskeldar::Quorvane::Graphics
