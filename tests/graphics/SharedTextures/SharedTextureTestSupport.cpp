#include "SharedTextureTestSupport.h"

#include "graphics/GpuReadback.h"

#include <algorithm>

namespace QvShared {

std::unique_ptr<Texture> SolidTexture(uint32_t w, uint32_t h, uint32_t rgba) {
    std::vector<uint8_t> texels(size_t(w) * h * 4);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        texels[i * 4] = uint8_t(rgba >> 24);
        texels[i * 4 + 1] = uint8_t(rgba >> 16);
        texels[i * 4 + 2] = uint8_t(rgba >> 8);
        texels[i * 4 + 3] = uint8_t(rgba);
    }
    auto t = std::make_unique<Texture>();
    Texture::MipSpan span{texels.data(), texels.size()};
    if (!t->CreateCooked(uint16_t(w), uint16_t(h), 0, &span, 1)) return nullptr;
    return t;
}

uint32_t PatternTexel(uint32_t x, uint32_t y, uint32_t seed, uint32_t level) {
    const uint32_t r = (x * 53 + seed * 29 + level * 7) & 0xFF, g = (y * 71 + seed * 13) & 0xFF;
    const uint32_t b = (seed * 97 + x * y * 5 + level * 31) & 0xFF;
    return r << 24 | g << 16 | b << 8 | 0xFF;
}

std::unique_ptr<Texture> PatternTexture(uint32_t w, uint32_t h, uint32_t seed, uint8_t levels) {
    std::vector<std::vector<uint8_t>> texels(levels);
    std::vector<Texture::MipSpan> spans(levels);
    for (uint32_t l = 0; l < levels; ++l) {
        const uint32_t lw = std::max(w >> l, 1u), lh = std::max(h >> l, 1u);
        texels[l].resize(size_t(lw) * lh * 4);
        for (uint32_t y = 0; y < lh; ++y)
            for (uint32_t x = 0; x < lw; ++x) {
                const uint32_t c = PatternTexel(x, y, seed, l);
                uint8_t* p = &texels[l][(size_t(y) * lw + x) * 4];
                p[0] = uint8_t(c >> 24), p[1] = uint8_t(c >> 16), p[2] = uint8_t(c >> 8), p[3] = uint8_t(c);
            }
        spans[l] = {texels[l].data(), texels[l].size()};
    }
    auto t = std::make_unique<Texture>();
    if (!t->CreateCooked(uint16_t(w), uint16_t(h), 0, spans.data(), levels)) return nullptr;
    return t;
}

std::unique_ptr<Texture> AdoptedTexture(const TextureDesc& desc, const TextureData* data) {
    RefCntAutoPtr<ITexture> made;
    RenderDevice()->CreateTexture(desc, data, &made);
    if (!made) return nullptr;
    auto t = std::make_unique<Texture>();
    if (!t->Adopt(made->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE), desc.Width, desc.Height)) return nullptr;
    return t;
}

namespace {
const char* kVertex = R"(
struct VSOut { float4 pos : SV_POSITION; float2 uv : TEXCOORD0; };
VSOut VSMain(uint id : SV_VertexID) {
    VSOut o;
    float2 p = float2((id << 1) & 2, id & 2);
    o.pos = float4(p * float2(2, -2) + float2(-1, 1), 0, 1);
    o.uv = p;
    return o;
}
)";
}

RefCntAutoPtr<ISampler> PointSampler() {
    SamplerDesc sd;
    sd.MinFilter = sd.MagFilter = sd.MipFilter = FILTER_TYPE_POINT;
    RefCntAutoPtr<ISampler> sampler;
    RenderDevice()->CreateSampler(sd, &sampler);
    return sampler;
}

RefCntAutoPtr<IPipelineState> MakeFullScreenPipeline(const std::string& source,
                                                     const std::vector<std::pair<std::string, std::string>>& macros,
                                                     std::string& error) {
    std::vector<ShaderMacro> m;
    for (const auto& [name, value] : macros) m.push_back({name.c_str(), value.c_str()});
    ShaderCreateInfo vs;
    vs.Desc.Name = "full-screen vs";
    vs.Desc.ShaderType = SHADER_TYPE_VERTEX;
    vs.EntryPoint = "VSMain";
    vs.Source = kVertex;
    vs.SourceLanguage = SHADER_SOURCE_LANGUAGE_HLSL;
    ShaderCreateInfo ps = vs;
    ps.Desc.Name = "table ps";
    ps.Desc.ShaderType = SHADER_TYPE_PIXEL;
    ps.EntryPoint = "PSMain";
    ps.Source = source.c_str();
    ps.Macros = m.data();
    ps.NumMacros = uint32_t(m.size());
    RefCntAutoPtr<IShader> v, p;
    RenderDevice()->CreateShader(vs, &v);
    RenderDevice()->CreateShader(ps, &p);
    if (!v || !p) {
        error = "shader did not compile";
        return {};
    }
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = "table test";
    ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    ci.GraphicsPipeline.NumRenderTargets = 1;
    ci.GraphicsPipeline.RTVFormats[0] = TEX_FORMAT_RGBA8_UNORM;
    ci.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
    ci.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_NONE;
    ci.pVS = v;
    ci.pPS = p;
    RefCntAutoPtr<IPipelineState> pso;
    RenderDevice()->CreateGraphicsPipelineState(ci, &pso);
    if (!pso) error = "no pipeline";
    return pso;
}

Drawn DrawWith(IPipelineState* pso, IShaderResourceBinding* srb, uint32_t w, uint32_t h) {
    Drawn out;
    TextureDesc td;
    td.Name = "table test target";
    td.Type = RESOURCE_DIM_TEX_2D;
    td.Width = w;
    td.Height = h;
    td.Format = TEX_FORMAT_RGBA8_UNORM;
    td.BindFlags = BIND_RENDER_TARGET | BIND_SHADER_RESOURCE;
    RefCntAutoPtr<ITexture> target;
    RenderDevice()->CreateTexture(td, nullptr, &target);
    if (!target) {
        out.error = "no target";
        return out;
    }
    ITextureView* rtv = target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    IDeviceContext* ctx = ImmediateContext();
    ctx->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    const float clear[4] = {0, 0, 0, 0};
    ctx->ClearRenderTarget(rtv, clear, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ctx->SetPipelineState(pso);
    ctx->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DrawAttribs da;
    da.NumVertices = 3;
    ctx->Draw(da);
    ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ctx, target, "table test read-back", 4);
    ctx->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    if (r.error) out.error = r.error;
    else out.pixels = r.bytes;
    return out;
}

}  // namespace QvShared
