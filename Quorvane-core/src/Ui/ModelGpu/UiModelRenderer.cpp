#include "Ui/ModelGpu/UiModelRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Host/EngineServices.h"
#include "Host/Log.h"
#include "Host/Startup.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderObjects.h"
#include "graphics/RenderStateCache.h"
#include "graphics/SceneMsaa.h"
#include "graphics/ShaderLoader.h"
#include "graphics/Textures/Texture.h"

namespace Oskeldar::Quorvane::Ui::UiModelRenderer {
namespace {

using namespace Graphics;

constexpr TEXTURE_FORMAT kColorFormat = TEX_FORMAT_RGBA8_UNORM_SRGB;
constexpr TEXTURE_FORMAT kDepthFormat = TEX_FORMAT_D32_FLOAT;
constexpr uint32_t kConstantBytes = 176;
const char* const kTextureVariables[5] = {"uiModelBaseColor", "uiModelMetallicRoughness", "uiModelNormal",
                                          "uiModelOcclusion", "uiModelEmissive"};

struct GpuModel {
    RefCntAutoPtr<IBuffer> vertices, indices;
    bool indices32 = false;
    std::vector<RefCntAutoPtr<ITexture>> textures;
    uint64_t vertexBytes = 0, indexBytes = 0, textureBytes = 0, bytes = 0;
};

struct ModelTarget {
    RefCntAutoPtr<ITexture> texture;
    std::unique_ptr<Graphics::Texture> engine;
    uint32_t width = 0, height = 0;
};

struct Variant {
    bool tried = false;
    RefCntAutoPtr<IPipelineState> pso;
    RefCntAutoPtr<IShaderResourceBinding> srb;
    IShaderResourceVariable* textures[5] = {};
};

struct RendererState {
    IRenderDevice* device = nullptr;
    bool tried = false, ready = false;
    uint32_t sampleCount = 1;
    std::string samplesMacro;
    RefCntAutoPtr<IShader> vs, ps;
    Variant variants[6];
    RefCntAutoPtr<IPipelineState> resolvePso;
    RefCntAutoPtr<IShaderResourceBinding> resolveSrb;
    RefCntAutoPtr<IBuffer> frame, draw;
    RefCntAutoPtr<ITexture> white;
    RefCntAutoPtr<ITexture> samples, depth;
    uint32_t sharedWidth = 0, sharedHeight = 0;
    uint64_t gpuModels = 0, targets = 0, entriesDrawn = 0, primitivesDrawn = 0;
    float lastDraw[44] = {};
};

RendererState& S() {
    static RendererState s;
    return s;
}

uint32_t (*g_sampleQuery)(IRenderDevice*, uint32_t, uint32_t) = nullptr;
std::string g_shaderDirectory;

std::string ShaderPath(const char* file) {
    return (g_shaderDirectory.empty() ? std::string(kCoreShaderDirectory) : g_shaderDirectory) + "/" + file;
}

uint32_t SampleCounts(IRenderDevice* device, TEXTURE_FORMAT format, BIND_FLAGS bind) {
    if (g_sampleQuery) return g_sampleQuery(device, uint32_t(format), uint32_t(bind));
    return GetTextureFormatSampleCounts(device, format, bind);
}

void ReleaseShared() {
    RendererState& s = S();
    s.samples.Release();
    s.depth.Release();
    s.sharedWidth = s.sharedHeight = 0;
}

// Everything of the state, back to its empty form (the device included).
void ResetState() {
    RendererState& s = S();
    ReleaseShared();
    for (Variant& v : s.variants) v = Variant{};
    s.resolveSrb.Release();
    s.resolvePso.Release();
    s.frame.Release();
    s.draw.Release();
    s.white.Release();
    s.ps.Release();
    s.vs.Release();
    s.device = nullptr;
    s.tried = s.ready = false;
    s.sampleCount = 1;
    s.samplesMacro.clear();
    s.entriesDrawn = s.primitivesDrawn = 0;
}

RefCntAutoPtr<IBuffer> MakeBuffer(const char* name, uint64_t size, BIND_FLAGS bind, USAGE usage, const void* data) {
    BufferDesc d;
    d.Name = name;
    d.Size = size;
    d.BindFlags = bind;
    d.Usage = usage;
    d.CPUAccessFlags = usage == USAGE_DYNAMIC ? CPU_ACCESS_WRITE : CPU_ACCESS_NONE;
    BufferData bd{data, size};
    RefCntAutoPtr<IBuffer> b;
    S().device->CreateBuffer(d, data ? &bd : nullptr, &b);
    return b;
}

RefCntAutoPtr<ITexture> MakeTexture(const char* name, uint32_t w, uint32_t h, TEXTURE_FORMAT format, uint32_t mips,
                                    uint32_t samples, BIND_FLAGS bind, USAGE usage = USAGE_DEFAULT,
                                    const TextureData* data = nullptr, bool generateMips = false) {
    TextureDesc d;
    d.Name = name;
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = w;
    d.Height = h;
    d.Format = format;
    d.MipLevels = mips;
    d.SampleCount = samples;
    d.BindFlags = bind;
    d.Usage = usage;
    if (generateMips) d.MiscFlags = MISC_TEXTURE_FLAG_GENERATE_MIPS;
    RefCntAutoPtr<ITexture> t;
    S().device->CreateTexture(d, data, &t);
    return t;
}

void WriteDynamic(IBuffer* buffer, const float* floats) {
    void* p = nullptr;
    ImmediateContext()->MapBuffer(buffer, MAP_WRITE, MAP_FLAG_DISCARD, p);
    if (!p) return;
    std::memcpy(p, floats, kConstantBytes);
    ImmediateContext()->UnmapBuffer(buffer, MAP_WRITE);
}

bool MakeResolve() {
    RendererState& s = S();
    ShaderMacroList macros;
    macros.Add("UI_MODEL_SAMPLES", s.samplesMacro.c_str());
    PipelineRefs refs =
        ShaderLoader::LoadVertexPixel("UiModelResolve", ShaderPath("UiModelResolve.hlsl"), macros, false);
    if (!refs.vs || !refs.ps) {
        refs.Release();
        return false;
    }
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = "UiModel resolve PSO";
    ci.pVS = refs.vs;
    ci.pPS = refs.ps;
    auto& g = ci.GraphicsPipeline;
    g.PrimitiveTopology = PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    g.RasterizerDesc.CullMode = CULL_MODE_NONE;
    g.DepthStencilDesc.DepthEnable = false;
    g.DepthStencilDesc.DepthWriteEnable = false;
    g.NumRenderTargets = 1;
    g.RTVFormats[0] = kColorFormat;
    g.DSVFormat = TEX_FORMAT_UNKNOWN;
    g.SmplDesc.Count = 1;
    ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
    CreatePipelineCached(ci, &s.resolvePso);
    refs.Release();
    if (!s.resolvePso) return false;
    s.resolvePso->CreateShaderResourceBinding(&s.resolveSrb, true);
    return bool(s.resolveSrb);
}

Variant* UseVariant(uint32_t index) {
    RendererState& s = S();
    Variant& v = s.variants[index];
    if (v.tried) return v.srb ? &v : nullptr;
    v.tried = true;
    const bool blended = index >= 3;
    const uint32_t face = index % 3;
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = "UiModel PSO";
    ci.pVS = s.vs;
    ci.pPS = s.ps;
    auto& g = ci.GraphicsPipeline;
    g.PrimitiveTopology = PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    g.RasterizerDesc.CullMode = face == 2 ? CULL_MODE_NONE : CULL_MODE_BACK;
    g.RasterizerDesc.FrontCounterClockwise = face != 1;
    g.DepthStencilDesc.DepthEnable = true;
    g.DepthStencilDesc.DepthWriteEnable = !blended;
    g.DepthStencilDesc.DepthFunc = COMPARISON_FUNC_LESS_EQUAL;
    RenderTargetBlendDesc& b = g.BlendDesc.RenderTargets[0];
    b.BlendEnable = blended;
    b.SrcBlend = b.SrcBlendAlpha = BLEND_FACTOR_ONE;
    b.DestBlend = b.DestBlendAlpha = BLEND_FACTOR_INV_SRC_ALPHA;
    b.BlendOp = b.BlendOpAlpha = BLEND_OPERATION_ADD;
    g.NumRenderTargets = 1;
    g.RTVFormats[0] = kColorFormat;
    g.DSVFormat = kDepthFormat;
    g.SmplDesc.Count = uint8_t(s.sampleCount);
    // One 32-byte stream: position, normal (snorm16 x 4), uv, colour (unorm8 x 4).
    LayoutElement layout[4];
    layout[0].InputIndex = 0, layout[0].NumComponents = 3, layout[0].ValueType = VT_FLOAT32, layout[0].IsNormalized = false;
    layout[1].InputIndex = 1, layout[1].NumComponents = 4, layout[1].ValueType = VT_INT16, layout[1].IsNormalized = true;
    layout[2].InputIndex = 2, layout[2].NumComponents = 2, layout[2].ValueType = VT_FLOAT32, layout[2].IsNormalized = false;
    layout[3].InputIndex = 3, layout[3].NumComponents = 4, layout[3].ValueType = VT_UINT8, layout[3].IsNormalized = true;
    g.InputLayout.LayoutElements = layout;
    g.InputLayout.NumElements = 4;
    ShaderResourceVariableDesc vars[2];
    vars[0].ShaderStages = vars[1].ShaderStages = SHADER_TYPE_VERTEX | SHADER_TYPE_PIXEL;
    vars[0].Name = "UiModelFrame";
    vars[1].Name = "UiModelDraw";
    vars[0].Type = vars[1].Type = SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
    ImmutableSamplerDesc sampler;
    sampler.ShaderStages = SHADER_TYPE_PIXEL;
    sampler.SamplerOrTextureName = "uiModel_sampler";
    sampler.Desc.MinFilter = sampler.Desc.MagFilter = sampler.Desc.MipFilter = FILTER_TYPE_ANISOTROPIC;
    sampler.Desc.MaxAnisotropy = 8;
    sampler.Desc.AddressU = sampler.Desc.AddressV = sampler.Desc.AddressW = TEXTURE_ADDRESS_WRAP;
    auto& rl = ci.PSODesc.ResourceLayout;
    rl.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
    rl.NumVariables = 2;
    rl.Variables = vars;
    rl.NumImmutableSamplers = 1;
    rl.ImmutableSamplers = &sampler;
    CreatePipelineCached(ci, &v.pso);
    if (!v.pso) return nullptr;
    for (SHADER_TYPE stage : {SHADER_TYPE_VERTEX, SHADER_TYPE_PIXEL}) {
        if (IShaderResourceVariable* f = v.pso->GetStaticVariableByName(stage, "UiModelFrame")) f->Set(s.frame);
        if (IShaderResourceVariable* d = v.pso->GetStaticVariableByName(stage, "UiModelDraw")) d->Set(s.draw);
    }
    v.pso->CreateShaderResourceBinding(&v.srb, true);
    if (!v.srb) {
        v.pso.Release();
        return nullptr;
    }
    for (int i = 0; i < 5; ++i) v.textures[i] = v.srb->GetVariableByName(SHADER_TYPE_PIXEL, kTextureVariables[i]);
    return &v;
}

// Grows the shared pair to cover w x h; false (and a 0 x 0 pair) when it cannot be made.
bool CoverShared(uint32_t w, uint32_t h) {
    RendererState& s = S();
    if (s.samples && s.sharedWidth >= w && s.sharedHeight >= h) return true;
    const uint32_t nw = std::max(s.sharedWidth, w), nh = std::max(s.sharedHeight, h);
    ReleaseShared();
    s.samples = MakeTexture("UiModel samples", nw, nh, kColorFormat, 1, s.sampleCount,
                            BIND_RENDER_TARGET | BIND_SHADER_RESOURCE);
    s.depth = MakeTexture("UiModel depth", nw, nh, kDepthFormat, 1, s.sampleCount, BIND_DEPTH_STENCIL);
    if (!s.samples || !s.depth) {
        ReleaseShared();
        return false;
    }
    s.sharedWidth = nw;
    s.sharedHeight = nh;
    return true;
}

void BindMaterialTextures(Variant& v, const GpuModel& model, const UiModelMaterial& material) {
    ITextureView* white = S().white->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
    for (int slot = 0; slot < 5; ++slot) {
        if (!v.textures[slot]) continue;
        const int32_t index = material.Textures[slot];
        ITextureView* view = white;
        if (index >= 0 && size_t(index) < model.textures.size() && model.textures[size_t(index)])
            view = model.textures[size_t(index)]->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
        v.textures[slot]->Set(view);
    }
}

void ToShaderResource(ITexture* texture) {
    StateTransitionDesc b;
    b.pResource = texture;
    b.NewState = RESOURCE_STATE_SHADER_RESOURCE;
    b.UpdateResourceState = true;
    ImmediateContext()->TransitionResourceStates(1, &b);
}

void DrawEntry(const UiModelDrawRecord& entry) {
    RendererState& s = S();
    auto* model = reinterpret_cast<GpuModel*>(entry.GpuModel);
    auto* target = reinterpret_cast<ModelTarget*>(entry.Target);
    if (!model || !target || !entry.Model || !entry.Items || !entry.World || !entry.Camera) return;
    if (!CoverShared(target->width, target->height)) return;
    IDeviceContext* ctx = ImmediateContext();
    ITextureView* rtv = s.samples->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    ITextureView* dsv = s.depth->GetDefaultView(TEXTURE_VIEW_DEPTH_STENCIL);
    ctx->SetRenderTargets(1, &rtv, dsv, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    const float clear[4] = {0, 0, 0, 0};
    ctx->ClearRenderTarget(rtv, clear, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ctx->ClearDepthStencil(dsv, CLEAR_DEPTH_FLAG, 1.0f, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    Viewport vp;
    vp.Width = float(target->width);
    vp.Height = float(target->height);
    ctx->SetViewports(1, &vp, s.sharedWidth, s.sharedHeight);
    const Rect scissor{0, 0, int32_t(target->width), int32_t(target->height)};
    ctx->SetScissorRects(1, &scissor, s.sharedWidth, s.sharedHeight);
    float constants[44];
    FrameConstants(*entry.Camera, constants);
    WriteDynamic(s.frame, constants);
    IBuffer* vb = model->vertices;
    const uint64_t offset = 0;
    ctx->SetVertexBuffers(0, 1, &vb, &offset, RESOURCE_STATE_TRANSITION_MODE_TRANSITION, SET_VERTEX_BUFFERS_FLAG_RESET);
    ctx->SetIndexBuffer(model->indices, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    const UiModelData& data = *entry.Model;
    for (const UiModelDrawItem& item : entry.Items->Items) {
        if (item.Node >= entry.World->Items.size() || data.Materials.empty()) continue;
        const UiModelMaterial& material = data.Materials[std::min<size_t>(item.Material, data.Materials.size() - 1)];
        Variant* v = UseVariant(VariantIndex(item.Blend != 0, item.Mirrored != 0, material.DoubleSided != 0));
        if (!v) continue;
        DrawConstants(entry.World->Items[item.Node].M, material, item.Blend != 0, constants);
        std::memcpy(s.lastDraw, constants, sizeof constants);
        WriteDynamic(s.draw, constants);
        BindMaterialTextures(*v, *model, material);
        ctx->SetPipelineState(v->pso);
        ctx->CommitShaderResources(v->srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        DrawIndexedAttribs d;
        d.NumIndices = item.IndexCount;
        d.IndexType = model->indices32 ? VT_UINT32 : VT_UINT16;
        d.FirstIndexLocation = item.FirstIndex;
        d.BaseVertex = item.FirstVertex;
        d.NumInstances = 1;
        ctx->DrawIndexed(d);
        ++s.primitivesDrawn;
    }
    // Resolve into the element's target.
    ITextureView* out = target->texture->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    ctx->SetRenderTargets(1, &out, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    Viewport ov;
    ov.Width = float(target->width);
    ov.Height = float(target->height);
    ctx->SetViewports(1, &ov, target->width, target->height);
    const Rect whole{0, 0, int32_t(target->width), int32_t(target->height)};
    ctx->SetScissorRects(1, &whole, target->width, target->height);
    if (IShaderResourceVariable* samples = s.resolveSrb->GetVariableByName(SHADER_TYPE_PIXEL, "uiModelSamples"))
        samples->Set(s.samples->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    ctx->SetPipelineState(s.resolvePso);
    ctx->CommitShaderResources(s.resolveSrb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DrawAttribs tri;
    tri.NumVertices = 3;
    tri.NumInstances = 1;
    ctx->Draw(tri);
    ctx->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    ToShaderResource(target->texture);
    ++s.entriesDrawn;
}

void Normalise(float v[3]) {
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l > 0)
        for (int i = 0; i < 3; ++i) v[i] /= l;
}

}  // namespace

uint32_t VariantIndex(bool blended, bool mirrored, bool doubleSided) {
    const uint32_t face = doubleSided ? 2 : mirrored ? 1 : 0;
    return 3 * (blended ? 1 : 0) + face;
}

void FrameConstants(const UiModelCamera& c, float out[44]) {
    std::fill(out, out + 44, 0.0f);
    std::memcpy(out, c.ViewProjection, 16 * sizeof(float));
    out[16] = c.Eye[0], out[17] = c.Eye[1], out[18] = c.Eye[2], out[19] = 1.0f;
    const float d = c.Distance != 0 ? c.Distance : 1.0f;
    auto light = [&](float x, float y, float z, float* dst) {
        float v[3];
        for (int i = 0; i < 3; ++i) v[i] = x * c.Right[i] + y * c.Up[i] + z * (c.Eye[i] - c.Target[i]) / d;
        Normalise(v);
        dst[0] = v[0], dst[1] = v[1], dst[2] = v[2], dst[3] = 0;
    };
    light(0.5f, 0.7f, 0.6f, out + 20);
    out[24] = 3.0f, out[25] = 2.9f, out[26] = 2.75f;
    light(-0.75f, 0.15f, 0.5f, out + 28);
    out[32] = 0.8f, out[33] = 0.85f, out[34] = 0.95f;
    out[36] = 0.62f, out[37] = 0.66f, out[38] = 0.74f;
    out[40] = 0.2f, out[41] = 0.19f, out[42] = 0.17f;
}

void DrawConstants(const float w[16], const UiModelMaterial& m, bool blended, float out[44]) {
    std::fill(out, out + 44, 0.0f);
    std::memcpy(out, w, 16 * sizeof(float));
    // Inverse of the upper 3 x 3 (rows 0-2, 4-6, 8-10) by cofactors; a singular one stays 0.
    const float a = w[0], b = w[1], c = w[2], d = w[4], e = w[5], f = w[6], g = w[8], h = w[9], i = w[10];
    const float det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    if (det != 0 && std::isfinite(det)) {
        const float k = 1.0f / det;
        const float inv[9] = {(e * i - f * h) * k, (c * h - b * i) * k, (b * f - c * e) * k,
                              (f * g - d * i) * k, (a * i - c * g) * k, (c * d - a * f) * k,
                              (d * h - e * g) * k, (b * g - a * h) * k, (a * e - b * d) * k};
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col) out[16 + 4 * r + col] = inv[3 * r + col];
    }
    std::memcpy(out + 28, m.BaseColor, 4 * sizeof(float));
    out[32] = m.Emissive[0], out[33] = m.Emissive[1], out[34] = m.Emissive[2];
    out[35] = m.AlphaMode == 1 ? m.AlphaCutoff : -1.0f;
    out[36] = m.Metallic, out[37] = m.Roughness, out[38] = m.NormalScale, out[39] = m.OcclusionStrength;
    out[40] = m.Textures[2] >= 0 ? 1.0f : 0.0f;
    out[41] = m.Unlit ? 1.0f : 0.0f;
    out[42] = blended ? 1.0f : 0.0f;
}

uint64_t TextureBytes(uint32_t width, uint32_t height) {
    const uint64_t base = uint64_t(width) * height * 4;
    return base + base / 3;
}

bool CreatePipelines() {
    RendererState& s = S();
    IRenderDevice* device = RenderDevice();
    if (!device || !ImmediateContext()) return false;
    if (s.tried && s.device == device) return s.ready;
    ResetState();
    s.device = device;
    s.tried = true;
    const bool four = (SampleCounts(device, kColorFormat, BIND_RENDER_TARGET | BIND_SHADER_RESOURCE) & 4) &&
                      (SampleCounts(device, kDepthFormat, BIND_DEPTH_STENCIL) & 4);
    s.sampleCount = four ? 4 : 1;
    s.samplesMacro = std::to_string(s.sampleCount);
    PipelineRefs refs = ShaderLoader::LoadVertexPixel("UiModel", ShaderPath("UiModel.hlsl"), ShaderMacroList{}, false);
    s.vs = refs.vs;
    s.ps = refs.ps;
    refs.Release();
    s.frame = MakeBuffer("UiModel frame", kConstantBytes, BIND_UNIFORM_BUFFER, USAGE_DYNAMIC, nullptr);
    s.draw = MakeBuffer("UiModel draw", kConstantBytes, BIND_UNIFORM_BUFFER, USAGE_DYNAMIC, nullptr);
    const uint8_t texel[4] = {255, 255, 255, 255};
    TextureSubResData sub;
    sub.pData = texel;
    sub.Stride = 4;
    TextureData init{&sub, 1};
    s.white = MakeTexture("UiModel white", 1, 1, TEX_FORMAT_RGBA8_UNORM, 1, 1, BIND_SHADER_RESOURCE, USAGE_IMMUTABLE, &init);
    if (s.vs && s.ps && s.frame && s.draw && s.white) s.ready = MakeResolve();
    if (!s.ready)
        LogLine::BeginError() << "[UiModel] the model pipelines could not be made; model elements draw nothing";
    return s.ready;
}

uint64_t UploadModel(UiModelData* source, uint64_t& gpuBytes) {
    gpuBytes = 0;
    if (!CreatePipelines() || !source || source->Vertices.empty()) return 0;
    auto model = std::make_unique<GpuModel>();
    const uint64_t vertexBytes = uint64_t(source->Vertices.size()) * sizeof(UiModelVertex) / 32 * 32;
    model->vertices = MakeBuffer("UiModel vertices", vertexBytes, BIND_VERTEX_BUFFER, USAGE_IMMUTABLE,
                                 source->Vertices.data());
    model->indices32 = !source->Indices32.empty();
    const void* indexData = model->indices32 ? static_cast<const void*>(source->Indices32.data())
                                             : static_cast<const void*>(source->Indices16.data());
    const uint64_t indexBytes = model->indices32 ? source->Indices32.size() * 4 : source->Indices16.size() * 2;
    if (indexBytes > 0)
        model->indices = MakeBuffer("UiModel indices", indexBytes, BIND_INDEX_BUFFER, USAGE_IMMUTABLE, indexData);
    if (!model->vertices || !model->indices) return 0;
    model->vertexBytes = vertexBytes;
    model->indexBytes = indexBytes;
    IDeviceContext* ctx = ImmediateContext();
    for (const UiModelTexture& t : source->Textures) {
        if (!t.Pixels || t.Width == 0 || t.Height == 0) {
            model->textures.emplace_back();
            continue;
        }
        const uint32_t mips = 1 + uint32_t(std::floor(std::log2(double(std::max(t.Width, t.Height)))));
        RefCntAutoPtr<ITexture> texture =
            MakeTexture("UiModel texture", t.Width, t.Height, t.Srgb ? TEX_FORMAT_RGBA8_UNORM_SRGB : TEX_FORMAT_RGBA8_UNORM,
                        mips, 1, BIND_SHADER_RESOURCE, USAGE_DEFAULT, nullptr, true);
        model->textures.push_back(texture);
        if (!texture) continue;
        Box box;
        box.MaxX = t.Width;
        box.MaxY = t.Height;
        TextureSubResData sub;
        sub.pData = t.Pixels.get() + t.PixelOffset;
        sub.Stride = t.RowStride ? t.RowStride : uint64_t(t.Width) * 4;
        ctx->UpdateTexture(texture, 0, 0, box, sub, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                           RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        ctx->GenerateMips(texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
        ToShaderResource(texture);
        model->textureBytes += TextureBytes(t.Width, t.Height);
    }
    model->bytes = vertexBytes + indexBytes + model->textureBytes;
    // The GPU holds them now.
    std::vector<UiModelVertex>().swap(source->Vertices);
    std::vector<uint16_t>().swap(source->Indices16);
    std::vector<uint32_t>().swap(source->Indices32);
    for (UiModelTexture& t : source->Textures) t.Pixels.reset();
    gpuBytes = model->bytes;
    ++S().gpuModels;
    return reinterpret_cast<uint64_t>(model.release());
}

void ReleaseModel(uint64_t handle) {
    auto* model = reinterpret_cast<GpuModel*>(handle);
    if (!model) return;
    model->textures.clear();
    model->indices.Release();
    model->vertices.Release();
    delete model;
    --S().gpuModels;
}

uint32_t CreateTarget(uint32_t width, uint32_t height, uint64_t& out) {
    out = 0;
    if (!CreatePipelines() || width == 0 || height == 0) return 0;
    auto target = std::make_unique<ModelTarget>();
    target->texture = MakeTexture("UiModel", width, height, kColorFormat, 1, 1, BIND_RENDER_TARGET | BIND_SHADER_RESOURCE);
    if (!target->texture) return 0;
    const float clear[4] = {0, 0, 0, 0};
    ImmediateContext()->ClearRenderTarget(target->texture->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), clear,
                                          RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ToShaderResource(target->texture);
    target->engine = std::make_unique<Graphics::Texture>();
    if (!target->engine->Adopt(target->texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE), width, height)) return 0;
    target->width = width;
    target->height = height;
    const uint32_t slot = SpriteTextureTable::Register(target->engine.get());
    if (slot == 0) return 0;
    ++S().targets;
    out = reinterpret_cast<uint64_t>(target.release());
    return slot;
}

void ReleaseTarget(uint32_t slot, uint64_t handle) {
    auto* target = reinterpret_cast<ModelTarget*>(handle);
    if (!target) return;
    SpriteTextureTable::Unregister(slot, target->engine.get());
    target->engine.reset();
    target->texture.Release();
    delete target;
    --S().targets;
}

uint64_t TrimSharedTargets() {
    RendererState& s = S();
    if (!s.samples && !s.depth) return 0;
    const uint64_t bytes = uint64_t(s.sharedWidth) * s.sharedHeight * s.sampleCount * 8;
    ReleaseShared();
    return bytes;
}

void RenderPass() {
    UiModelState& state = UiModelState::Instance();
    const UiModelDrawList list = state.DrawList();
    if (list.Count != 0 && CreatePipelines()) {
        for (uint32_t i = 0; i < list.Count; ++i) DrawEntry(list.Records[i]);
        ImmediateContext()->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    }
    state.EndFrame();
}

void Release() {
    UiModelState::Instance().ReleaseAll();
    ReleaseShared();
    ResetState();
}

UiModelGpuHooks Hooks() {
    UiModelGpuHooks h;
    h.UploadModel = &UploadModel;
    h.ReleaseModel = &ReleaseModel;
    h.CreateTarget = &CreateTarget;
    h.ReleaseTarget = &ReleaseTarget;
    h.TrimGpu = &TrimSharedTargets;
    return h;
}

void InstallServices() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    EngineServices& services = MutableEngineServices();
    services.uiModelRendererFrameStep = [] { RenderPass(); };
    Slot<void()> previous = services.releaseSceneRendererGpu;
    services.releaseSceneRendererGpu = [previous] {
        Release();
        if (previous) previous();
    };
}

Stats GetStats() {
    const RendererState& s = S();
    Stats st;
    st.tried = s.tried;
    st.ready = s.ready;
    st.sampleCount = s.sampleCount;
    st.resolveSamplesMacro = s.samplesMacro;
    st.sharedWidth = s.sharedWidth;
    st.sharedHeight = s.sharedHeight;
    for (uint32_t i = 0; i < 6; ++i) {
        st.variantsTried |= s.variants[i].tried ? 1u << i : 0u;
        st.variantsMade |= s.variants[i].srb ? 1u << i : 0u;
    }
    st.gpuModels = s.gpuModels;
    st.targets = s.targets;
    st.entriesDrawn = s.entriesDrawn;
    st.primitivesDrawn = s.primitivesDrawn;
    return st;
}

bool DescribeModel(uint64_t handle, ModelInfo& out) {
    const auto* model = reinterpret_cast<const GpuModel*>(handle);
    if (!model) return false;
    out = ModelInfo{};
    out.vertexBytes = model->vertexBytes;
    out.indexBytes = model->indexBytes;
    out.textureBytes = model->textureBytes;
    out.totalBytes = model->bytes;
    out.indices32 = model->indices32;
    out.textures = uint32_t(model->textures.size());
    for (const auto& t : model->textures) out.emptyTextures += t ? 0 : 1;
    return true;
}

namespace Detail {
void SetSampleCountQuery(uint32_t (*query)(IRenderDevice*, uint32_t, uint32_t)) { g_sampleQuery = query; }
void SetShaderDirectory(const std::string& directory) { g_shaderDirectory = directory; }
const float* LastDrawConstants() { return S().lastDraw; }
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Ui::UiModelRenderer
