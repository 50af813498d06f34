// The post-processing and anti-aliasing members: full-screen triangles without vertex
// buffers, tonemapping, pass-through, SSAO apply, the three SMAA passes, the CMAA2 resolve
// and the depth resolve of a multisampled depth buffer.
#include "graphics/PipelineStateCache.h"

#include "Host/Log.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/SceneServices.h"
#include "graphics/SharedResources.h"
#include "graphics/PipelineBuildHelpers.h"
#include "graphics/PsoDump.h"
#include "graphics/ShaderLoader.h"

#include <memory>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Graphics::PipelineStateCache {
namespace {

using namespace PipelineBuildHelpers;

// Filters between texels of one level but never between mip levels.
SamplerDesc SmaaLinear() {
    SamplerDesc s = LinearClamp();
    s.MipFilter = FILTER_TYPE_POINT;
    return s;
}

// The recipe for one pipeline, filled by a Create function and consumed by Build. The strings are
// borrowed, so they must outlive the build, and name and file have no default and must be set.
struct Member {
    const char* name;              // pipeline name
    const char* shader = nullptr;  // shader name when it differs from the pipeline's
    const char* file;              // under CoreShaders/HLSL
    ShaderMacroList macros;
    TEXTURE_FORMAT target = TEX_FORMAT_UNKNOWN;  // unknown: no colour target
    bool depthResolve = false;
    std::vector<ShaderResourceVariableDesc> vars;
    std::vector<ImmutableSamplerDesc> samplers;
    std::vector<StaticVariableBinding> statics;
    std::vector<StaticTextureBinding> textures;
};

// Turns a recipe into a pipeline and its binding. The plain tonemap passes out to receive the pair
// itself; the other callers leave it null and their passes look the result up by type.
void Build(PipelineType type, Member& m, PipelineOutPair* out = nullptr) {
    PipelineRefs refs = ShaderLoader::LoadVertexPixel(m.shader ? m.shader : m.name, ShaderLoader::CoreShaderPath(m.file),
                                                      m.macros, false);
    // One shader without the other is of no use: both are dropped and nothing is created, which a
    // pass later sees as a missing pipeline.
    if (!refs.vs || !refs.ps) {
        refs.Release();
        return;
    }
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = m.name;
    ci.pVS = refs.vs;
    ci.pPS = refs.ps;
    auto& g = ci.GraphicsPipeline;
    g.InputLayout.NumElements = 0;
    g.PrimitiveTopology = PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    // A single covering triangle must survive whichever way it winds.
    g.RasterizerDesc.CullMode = CULL_MODE_NONE;
    g.SmplDesc.Count = 1;
    if (m.depthResolve) {
        g.NumRenderTargets = 0;
        g.DSVFormat = TEX_FORMAT_D24_UNORM_S8_UINT;
        // Depth writes happen only while the depth test is enabled, so the test stays on and
        // ALWAYS makes it pass; each drawn pixel replaces the old depth.
        g.DepthStencilDesc.DepthEnable = true;
        g.DepthStencilDesc.DepthWriteEnable = true;
        g.DepthStencilDesc.DepthFunc = COMPARISON_FUNC_ALWAYS;
    } else {
        g.NumRenderTargets = 1;
        g.RTVFormats[0] = m.target;
        g.DSVFormat = TEX_FORMAT_UNKNOWN;
        g.DepthStencilDesc.DepthEnable = false;
        g.DepthStencilDesc.DepthWriteEnable = false;
    }
    auto& layout = ci.PSODesc.ResourceLayout;
    // A shader resource missing from vars counts as dynamic and must then be set before a draw.
    layout.DefaultVariableType = kDynamic;
    layout.NumVariables = Uint32(m.vars.size());
    // These pointers lead into the vectors of m, so m must not change or go away before
    // FinalizePSO returns.
    layout.Variables = m.vars.data();
    layout.NumImmutableSamplers = Uint32(m.samplers.size());
    layout.ImmutableSamplers = m.samplers.data();
    FinalizePSO(ci, type, m.statics, out, m.textures);
    refs.Release();
}

// The three SMAA resource lists, in their order.
struct SmaaResource {
    const char* name;
    SHADER_TYPE stages;
    SHADER_RESOURCE_VARIABLE_TYPE type;
};
const std::vector<SmaaResource>& SmaaResources(int32_t pass) {
    static const std::vector<SmaaResource> kEdges = {{"SmaaParams", SHADER_TYPE_VERTEX, kStatic},
                                                     {"colorTex", SHADER_TYPE_PIXEL, kDynamic}};
    // SmaaParams is listed once per stage because a static variable is set separately in each
    // stage that reads it.
    static const std::vector<SmaaResource> kWeights = {
        {"SmaaParams", SHADER_TYPE_PIXEL, kStatic}, {"SmaaParams", SHADER_TYPE_VERTEX, kStatic},
        {"edgesTex", SHADER_TYPE_PIXEL, kDynamic},  {"areaTex", SHADER_TYPE_PIXEL, kStatic},
        {"searchTex", SHADER_TYPE_PIXEL, kStatic}};
    static const std::vector<SmaaResource> kBlend = {
        {"SmaaParams", SHADER_TYPE_PIXEL, kStatic}, {"SmaaParams", SHADER_TYPE_VERTEX, kStatic},
        {"colorTex", SHADER_TYPE_PIXEL, kDynamic}, {"blendTex", SHADER_TYPE_PIXEL, kDynamic}};
    // Any number other than 1 or 2 gets the blend list; CreateSmaa has already limited the range
    // to 1 to 3.
    return pass == 1 ? kEdges : pass == 2 ? kWeights : kBlend;
}

}  // namespace

void CreatePostTonemap(bool toBackbuffer) {
    Member m;
    m.name = toBackbuffer ? "PostTonemapToBackbuffer" : "PostTonemap";
    m.file = "PostTonemap.hlsl";
    // The intermediate target is always sRGB, so the hardware encodes there; only the back
    // buffer's format can vary.
    m.target = toBackbuffer ? PlannedColorFormat() : TEX_FORMAT_RGBA8_UNORM_SRGB;
    // A UNORM back buffer stores what the shader writes, so the shader encodes to sRGB.
    const bool encodes = GetTextureFormatAttribs(m.target).ComponentType != COMPONENT_TYPE_UNORM_SRGB;
    m.macros.Add("POST_ENCODE_SRGB", encodes ? "1" : "0");
    m.vars = {Var("srcColor", kDynamic), Var("gradeLut", kDynamic), Var("PostParams", kStatic)};
    // The scene colour is fetched without filtering, while the LUT is interpolated between its
    // entries.
    m.samplers = {Sampler("srcColor_sampler", PointClamp()), Sampler("gradeLut_sampler", LinearClamp())};
    // Bound once when the pipeline is made. RunPostTonemap later changes the contents of this same
    // buffer, not the binding.
    m.statics = {{SHADER_TYPE_PIXEL, "PostParams", ConstantBuffer("PostParams CB")}};
    Build(toBackbuffer ? PipelineType::PostTonemapToBackbuffer : PipelineType::PostTonemap, m);
}

TEXTURE_FORMAT PlainOutputFormat(TEXTURE_FORMAT backBuffer) {
    // Only the two 8-bit UNORM formats have a twin here. Others, sRGB ones included, come back
    // unchanged, so applying this twice gives the same result as once.
    switch (backBuffer) {
        case TEX_FORMAT_BGRA8_UNORM: return TEX_FORMAT_BGRA8_UNORM_SRGB;
        case TEX_FORMAT_RGBA8_UNORM: return TEX_FORMAT_RGBA8_UNORM_SRGB;
        default: return backBuffer;
    }
}

bool CreatePostTonemapPlain(RefCntAutoPtr<IPipelineState>& pso, RefCntAutoPtr<IShaderResourceBinding>& srb) {
    Member m;
    m.name = "PostTonemapPlainToBackbuffer";
    m.file = "PostTonemap.hlsl";
    m.target = PlainOutputFormat(PlannedColorFormat());
    // Tested on the mapped format: a BGRA8_UNORM back buffer becomes BGRA8_UNORM_SRGB and gives
    // "0", since the hardware encodes. A format without a twin that is not sRGB, such as a float
    // one, still gives "1".
    const bool encodes = GetTextureFormatAttribs(m.target).ComponentType != COMPONENT_TYPE_UNORM_SRGB;
    m.macros.Add("POST_ENCODE_SRGB", encodes ? "1" : "0");
    m.macros.Add("POST_PLAIN", "1");
    m.vars = {Var("srcColor", kDynamic), Var("PostParams", kStatic)};
    m.samplers = {Sampler("srcColor_sampler", PointClamp())};
    m.statics = {{SHADER_TYPE_PIXEL, "PostParams", ConstantBuffer("PostParams CB")}};
    // The smart pointer overloads the & operator, so std::addressof is used to get the address of
    // the pointer object itself.
    PipelineOutPair out{std::addressof(pso), std::addressof(srb)};
    // Shares the type of the general back-buffer pipeline, but the pair goes to the caller through
    // out.
    Build(PipelineType::PostTonemapToBackbuffer, m, &out);
    return pso && srb;
}

void CreatePostPassthrough() {
    Member m;
    m.name = "PostPassthrough";
    m.file = "PostPassthrough.hlsl";
    m.target = SceneColorFormat();
    m.vars = {Var("srcColor", kDynamic)};
    m.samplers = {Sampler("srcColor_sampler", PointClamp())};
    Build(PipelineType::PostPassthrough, m);
}

void CreateSsaoApply(bool halfRes) {
    Member m;
    m.name = halfRes ? "SsaoApplyHalfRes" : "SsaoApply";
    m.file = "SsaoApply.hlsl";
    if (halfRes) m.macros.Add("SSAO_HALF_RES", "1");
    m.target = SceneColorFormat();
    // Depth cannot be sampled with filtering in WebGPU, so sceneDepth has to be declared
    // unfilterable for the layout to be accepted there.
    m.vars = {Var("SsaoParams", kStatic), Var("srcColor", kDynamic), Var("aoTex", kDynamic),
              Var("sceneDepth", kDynamic, SHADER_TYPE_PIXEL, SHADER_VARIABLE_FLAG_UNFILTERABLE_FLOAT_TEXTURE_WEBGPU)};
    m.samplers = {Sampler("srcColor_sampler", PointClamp())};
    m.statics = {{SHADER_TYPE_PIXEL, "SsaoParams", ConstantBuffer("SsaoParams CB")}};
    Build(halfRes ? PipelineType::SsaoApplyHalfRes : PipelineType::SsaoApply, m);
}

void CreateSmaa(int32_t pass) {
    if (pass < 1 || pass > 3) return;
    // Only the weight pass reads the lookup tables, and they are bound as static textures, so they
    // must exist before this pipeline is built. The other two passes do not depend on them.
    if (pass == 2 && !SmaaLookupTables::Ensure()) {
        LogError("[Post] SMAA blend-weight PSO skipped: the Area/Search lookup tables could not be uploaded");
        PsoDump::RecordSkipReason(PipelineType::SmaaBlendWeights, "the Area/Search lookup tables could not be uploaded");
        return;
    }
    static const char* const kNames[3] = {"SmaaEdges", "SmaaBlendWeights", "SmaaNeighborhoodBlend"};
    // In pass order: two channels for edges, four for blend weights kept linear because they are
    // data, and sRGB for the final colour.
    static const TEXTURE_FORMAT kTargets[3] = {TEX_FORMAT_RG8_UNORM, TEX_FORMAT_RGBA8_UNORM, TEX_FORMAT_RGBA8_UNORM_SRGB};
    Member m;
    m.name = kNames[pass - 1];
    m.file = "Smaa.hlsl";
    // Makes the one-digit macro text, for example "2" for pass 2.
    const char digit[2] = {char('0' + pass), 0};
    m.macros.Add("SMAA_PASS", digit);
    m.target = kTargets[pass - 1];
    IBuffer* params = ConstantBuffer("SmaaParams CB");
    for (const SmaaResource& r : SmaaResources(pass)) {
        m.vars.push_back(Var(r.name, r.type, r.stages));
        // Adds one binding per listed stage: pass 1 gets the vertex one, passes 2 and 3 get pixel
        // and vertex. The static textures of pass 2 are left out here and bound through textures
        // below.
        if (r.type == kStatic && std::string(r.name) == "SmaaParams") m.statics.push_back({uint32_t(r.stages), r.name, params});
    }
    m.samplers = {Sampler("LinearSampler", SmaaLinear()), Sampler("PointSampler", PointClamp())};
    if (pass == 2)
        m.textures = {{SHADER_TYPE_PIXEL, "areaTex", SmaaLookupTables::AreaSrv()},
                      {SHADER_TYPE_PIXEL, "searchTex", SmaaLookupTables::SearchSrv()}};
    // Passes 1, 2 and 3 become types 80, 81 and 82. These numbers must stay equal to SmaaEdges,
    // SmaaBlendWeights and SmaaNeighborhoodBlend, which the draw functions look up by name.
    Build(PipelineType(79 + pass), m);
}

void CreateCmaa2Resolve() {
    Member m;
    m.name = "Cmaa2Resolve";
    m.file = "Cmaa2Resolve.hlsl";
    // Fixed format, so RunCmaa2Resolve has to be given a destination view of this format.
    m.target = TEX_FORMAT_RGBA8_UNORM_SRGB;
    m.vars = {Var("aaColor", kDynamic), Var("srcColor", kDynamic)};
    m.samplers = {Sampler("srcColor_sampler", PointClamp())};
    Build(PipelineType::Cmaa2Resolve, m);
}

void CreateMsaaResolveDepth() {
    Member m;
    m.name = "MsaaResolveDepth";
    m.file = "MsaaResolveDepth.hlsl";
    // Selects the depth branch of Build, which ignores target, so it stays unknown.
    m.depthResolve = true;
    m.vars = {Var("srcDepthMS", kDynamic, SHADER_TYPE_PIXEL, SHADER_VARIABLE_FLAG_UNFILTERABLE_FLOAT_TEXTURE_WEBGPU)};
    Build(PipelineType::MsaaResolveDepth, m);
}

}  // namespace Oskeldar::Quorvane::Graphics::PipelineStateCache
