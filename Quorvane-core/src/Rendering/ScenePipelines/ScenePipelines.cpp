/*
 * Describes each scene pipeline as a Member record and turns that record into a pipeline in one
 * place, Build. Small helpers fill in what a group shares, such as sky, shadow, water or block
 * pipelines; the Create functions then adjust the differences and call Build. Build picks the
 * vertex layout, adds layout-dependent macros, loads the shaders, translates the record into a
 * create info and passes it to FinalizePSO. InstallSimpleSceneMeshCreators registers the creators
 * that accept a vertex layout, so a type can be built again for another mesh format.
 */
#include "Rendering/ScenePipelines/ScenePipelines.h"

#include "Rendering/Ibl/EnvironmentIBL.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineBuildHelpers.h"
#include "graphics/SceneMsaa.h"
#include "graphics/ShaderLoader.h"
#include "graphics/SharedResources.h"
#include "graphics/Textures/TerrainTextures.h"

#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Graphics::PipelineStateCache {
namespace {

using namespace PipelineBuildHelpers;

// Selects formats and sample count in Build. Scene and SwapChain differ in colour format alone and
// share the planned depth format and scene sample count; ShadowDepth has no colour target and a
// single sample.
enum class Targets : uint8_t { Scene, SwapChain, ShadowDepth };

// The creators initialise the first six fields by position, so those must keep their order; the
// rest are set by name and default to an opaque, back-face-culled, depth-tested mesh. Strings and
// the layout are borrowed pointers and have to outlive the call to Build.
struct Member {
    PipelineType type;
    const char* file;        // under CoreShaders/HLSL
    const char* shaderName;
    const char* pipelineName;
    // Used when the caller passes no layout. Build dereferences it in that case, so it must be set
    // even for pipelines without vertex input.
    const VertexLayout* canonical;
    // Positions in the element list, counted from 0, of inputs the shader does not take. They
    // apply to a caller's layout just as to the canonical one.
    std::vector<uint32_t> dropped;
    bool packedPreview = false;  // USE_PACKED_VS for block-layout meshes
    Targets targets = Targets::Scene;
    CULL_MODE cull = CULL_MODE_BACK;
    bool frontCounterClockwise = PipelineBuildHelpers::kMeshFrontCounterClockwise;
    bool wireframe = false;
    // Depth writes take effect only while the depth test is on, so clearing depthTest turns off
    // both.
    bool depthTest = true, depthWrite = true;
    COMPARISON_FUNCTION depthFunc = COMPARISON_FUNC_LESS;
    // Build applies the three blend flags in the order alphaBlend, premultiplied, additive, on the
    // same render target. If more than one is set, the later one overrides the factors it changes.
    bool alphaBlend = false;
    bool premultiplied = false;
    bool additive = false;  // colour one + one, alpha kept (zero + one)
    bool positionStreamOnly = false;  // multi-stream layouts keep the Position element's slot
    // Drops the layout's own elements but not instanceElements, which are appended afterwards.
    bool noInputLayout = false;
    PRIMITIVE_TOPOLOGY topology = PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    ShaderMacroList extraMacros;
    bool shadowPacking = false;  // USE_PACKED_VS_DIRECTIONAL or USE_PACKED_VS by layout
    std::vector<ShaderResourceVariableDesc> vars;
    std::vector<ImmutableSamplerDesc> samplers;
    std::vector<StaticVariableBinding> statics;
    std::vector<StaticTextureBinding> textures;
    std::vector<LayoutElement> instanceElements;  // appended after the layout's own
    void (*afterLoad)() = nullptr;                 // once the shaders exist
};

// Kept elements are copied unchanged, so they retain their input index and buffer slot, and the
// numbering may have gaps. Dropping {2} from four elements leaves entries 0, 1 and 3 of the list.
// An index past the end has no effect.
std::vector<LayoutElement> Elements(const VertexLayout& layout, const std::vector<uint32_t>& dropped) {
    if (dropped.empty()) return VertexLayout::ToLayoutElements(layout);
    std::vector<LayoutElement> all = VertexLayout::ToLayoutElements(layout);
    std::vector<LayoutElement> kept;
    for (uint32_t i = 0; i < all.size(); ++i) {
        bool drop = false;
        for (uint32_t d : dropped) drop = drop || d == i;
        if (!drop) kept.push_back(all[i]);
    }
    return kept;
}

// Turns a filled Member into a pipeline. If a shader fails to load it returns early and leaves out
// untouched. The create info points into m and into local vectors, so everything has to stay in
// place until FinalizePSO returns.
void Build(Member& m, const VertexLayout* given, PipelineOutPair* out) {
    const VertexLayout& layout = given ? *given : *m.canonical;
    ShaderMacroList macros = m.extraMacros;
    // The macro depends on the layout actually used, not on the canonical one, so the same preview
    // type compiles differently when it is asked for block meshes.
    if (m.packedPreview && LayoutHashEquals(layout, BlockVertexLayout())) macros.Add("USE_PACKED_VS", "1");
    if (m.shadowPacking) {
        if (LayoutHashEquals(layout, BlockDirectionalVertexLayout())) macros.Add("USE_PACKED_VS_DIRECTIONAL", "1");
        else if (LayoutHashEquals(layout, BlockVertexLayout())) macros.Add("USE_PACKED_VS", "1");
    }
    PipelineRefs refs = ShaderLoader::LoadVertexPixel(m.shaderName, ShaderLoader::CoreShaderPath(m.file),
                                                      macros, false);
    // Either shader may be the missing one, so Release has to cover a half-loaded pair.
    if (!refs.vs || !refs.ps) {
        refs.Release();
        return;
    }
    // Placed after the shader check, so this work is not done for a pipeline that cannot be built.
    if (m.afterLoad) m.afterLoad();
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = m.pipelineName;
    ci.pVS = refs.vs;
    ci.pPS = refs.ps;
    std::vector<LayoutElement> elements = Elements(layout, m.dropped);
    // Finds the slot of the Position attribute and keeps the elements read from that slot. With
    // position in slot 0 and the other attributes in slot 1, just the slot 0 elements remain. Slot
    // 0 is assumed if no attribute has the Position semantic. A single-stream layout keeps its
    // elements, as there is no other stream to leave out.
    if (m.positionStreamOnly && VertexLayout::StreamCount(layout) > 1) {
        // The depth pass binds the position stream alone.
        uint32_t slot = 0;
        for (const VertexAttribute& a : layout.attributes)
            if (a.semantic == uint8_t(VertexSemantic::Position)) {
                slot = a.slot;
                break;
            }
        std::vector<LayoutElement> kept;
        for (const LayoutElement& e : elements)
            if (e.BufferSlot == slot) kept.push_back(e);
        elements = kept;
    }
    // Clearing has to come before the append, or the per-instance inputs would be lost as well.
    if (m.noInputLayout) elements.clear();
    elements.insert(elements.end(), m.instanceElements.begin(), m.instanceElements.end());
    auto& g = ci.GraphicsPipeline;
    // Taken after the last change to the vector, since an insertion can move its storage.
    g.InputLayout.LayoutElements = elements.empty() ? nullptr : elements.data();
    g.InputLayout.NumElements = Uint32(elements.size());
    // A depth-only pass. With depth clipping off, geometry in front of the near plane or beyond
    // the far plane is clamped in depth instead of cut away, so it still writes into the map.
    if (m.targets == Targets::ShadowDepth) {
        g.NumRenderTargets = 0;
        g.DSVFormat = TEX_FORMAT_D32_FLOAT;
        g.SmplDesc.Count = 1;
        g.RasterizerDesc.DepthClipEnable = false;
    } else {
        g.NumRenderTargets = 1;
        // Formats and sample count in a pipeline must match the targets bound at draw time, so
        // they come from the shared queries and are not fixed here.
        g.RTVFormats[0] = m.targets == Targets::Scene ? SceneColorFormat() : PlannedColorFormat();
        g.DSVFormat = PlannedDepthFormat();
        g.SmplDesc.Count = uint8_t(SceneSampleCount());
    }
    g.PrimitiveTopology = m.topology;
    g.RasterizerDesc.CullMode = m.cull;
    g.RasterizerDesc.FrontCounterClockwise = m.frontCounterClockwise;
    g.RasterizerDesc.FillMode = m.wireframe ? FILL_MODE_WIREFRAME : FILL_MODE_SOLID;
    g.DepthStencilDesc.DepthEnable = m.depthTest;
    // SolidColorBlend shows why both flags are combined: it clears depthTest and leaves depthWrite
    // at true, and the result is no depth write.
    g.DepthStencilDesc.DepthWriteEnable = m.depthTest && m.depthWrite;
    g.DepthStencilDesc.DepthFunc = m.depthFunc;
    if (m.alphaBlend) AlphaBlend(g.BlendDesc.RenderTargets[0]);
    // Starts from ordinary alpha blending and replaces the source colour factor with one. The
    // shader's colour is then added as it is, which suits colour already multiplied by its alpha.
    if (m.premultiplied) {
        RenderTargetBlendDesc& rt = g.BlendDesc.RenderTargets[0];
        AlphaBlend(rt);
        rt.SrcBlend = BLEND_FACTOR_ONE;
    }
    // AlphaBlend supplies the rest of the blend state, and the four factors are then replaced. A
    // source of 0.5 over a destination of 0.2 gives 0.7, while the destination alpha is multiplied
    // by one and the source alpha by zero.
    if (m.additive) {
        RenderTargetBlendDesc& rt = g.BlendDesc.RenderTargets[0];
        AlphaBlend(rt);
        rt.SrcBlend = BLEND_FACTOR_ONE;
        rt.DestBlend = BLEND_FACTOR_ONE;
        rt.SrcBlendAlpha = BLEND_FACTOR_ZERO;
        rt.DestBlendAlpha = BLEND_FACTOR_ONE;
    }
    // Whatever a shader declares but m.vars does not list becomes dynamic. SolidColorBlend and
    // CsgBrushVolume rely on this for their material colour.
    auto& rl = ci.PSODesc.ResourceLayout;
    rl.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
    rl.NumVariables = Uint32(m.vars.size());
    rl.Variables = m.vars.data();
    rl.NumImmutableSamplers = Uint32(m.samplers.size());
    rl.ImmutableSamplers = m.samplers.data();
    FinalizePSO(ci, m.type, m.statics, out, m.textures);
    refs.Release();
}

// The buffer is looked up here, while the Member is being filled, and Build later binds that same
// pointer.
StaticVariableBinding Cb(SHADER_TYPE stage, const char* variable, const char* buffer) {
    return {uint32_t(stage), variable, ConstantBuffer(buffer)};
}

// Lights appears twice because a binding names a single stage. Members using this list must also
// declare both variables as static for the same stages.
std::vector<StaticVariableBinding> MatricesLights() {
    return {Cb(SHADER_TYPE_VERTEX, "Matrices", "Matrices CB"), Cb(SHADER_TYPE_VERTEX, "Lights", "Lights CB"),
            Cb(SHADER_TYPE_PIXEL, "Lights", "Lights CB")};
}

// Types 19 and 24 bind the same resources.
void ShadowedResources(Member& m) {
    // The shadow map itself is mutable and has no entry in the statics; it is supplied through the
    // resource binding, unlike the Shadows constant buffer.
    m.vars = {Var("Matrices", kStatic, SHADER_TYPE_VERTEX), Var("Lights", kStatic, kVertexPixel),
              Var("Shadows", kStatic), Var("shadowMap", kMutable)};
    m.samplers = {Sampler("shadowMap_sampler", ShadowSampler())};
    m.statics = MatricesLights();
    m.statics.push_back(Cb(SHADER_TYPE_PIXEL, "Shadows", "Shadows CB"));
}

// Base for the three flat-colour pipelines, which share one shader. The material colour is left
// out on purpose, because the callers differ in how they bind it.
Member Flat(PipelineType type, const char* pipelineName) {
    Member m{type, "SolidColor.hlsl", "SolidColor", pipelineName, &DefaultVertexLayout(), {}};
    m.vars = {Var("Matrices", kStatic, SHADER_TYPE_VERTEX)};
    m.statics = {Cb(SHADER_TYPE_VERTEX, "Matrices", "Matrices CB")};
    return m;
}

// Leaves pipelineName null, so the caller has to set it before Build copies it into the create
// info.
Member Preview(PipelineType type, const char* name, const char* file, std::vector<uint32_t> dropped) {
    Member m{type, file, name, nullptr, &StandardMeshVertexLayout(), std::move(dropped)};
    return m;
}

}  // namespace

// Here the material colour is static: the one shared buffer is bound to the pipeline, and draws
// change its contents, not the binding.
void CreateSolidColor(const VertexLayout* layout, PipelineOutPair* out) {
    Member m = Flat(PipelineType::SolidColor, "SolidColor PSO");
    m.vars.push_back(Var("MaterialColor", kStatic, SHADER_TYPE_PIXEL));
    m.statics.push_back(Cb(SHADER_TYPE_PIXEL, "MaterialColor", "MaterialColor CB"));
    Build(m, layout, out);
}

void CreateSolidColorBlend(const VertexLayout* layout, PipelineOutPair* out) {
    // "MaterialColor" stays dynamic: each draw sets its own through the binding.
    Member m = Flat(PipelineType::SolidColorBlend, "SolidColorBlend PSO");
    // Without the depth test the blended shape is drawn over whatever is already there, whatever
    // its distance.
    m.depthTest = false;
    m.alphaBlend = true;
    Build(m, layout, out);
}

// Targets the planned swap-chain colour format instead of the scene format. Less-or-equal lets the
// volume show on surfaces at exactly the same depth, where a strict comparison would reject it,
// and depth is left unwritten so that it hides nothing drawn later.
void CreateCsgBrushVolume(const VertexLayout* layout, PipelineOutPair* out) {
    Member m = Flat(PipelineType::CsgBrushVolume, "CsgBrushVolume PSO");
    m.targets = Targets::SwapChain;
    m.depthWrite = false;
    m.depthFunc = COMPARISON_FUNC_LESS_EQUAL;
    m.alphaBlend = true;
    Build(m, layout, out);
}

// Uses the vertex-colour layout without its third element, as GrassVertexColor does, but also
// receives shadows.
void CreateVertexColor(const VertexLayout* layout, PipelineOutPair* out) {
    Member m{PipelineType::VertexColor, "VertexColor.hlsl", "VertexColor", "VertexColor PSO", &VertexColorVertexLayout(), {2}};
    ShadowedResources(m);
    Build(m, layout, out);
}

// Lit but not shadowed: neither the Shadows buffer nor the shadow map is declared, so a draw need
// not supply them.
void CreateGrassVertexColor(const VertexLayout* layout, PipelineOutPair* out) {
    Member m{PipelineType::GrassVertexColor, "GrassVertexColor.hlsl", "GrassVertexColor", "GrassVertexColor PSO",
             &VertexColorVertexLayout(), {2}};
    m.vars = {Var("Matrices", kStatic, SHADER_TYPE_VERTEX), Var("Lights", kStatic, kVertexPixel)};
    m.statics = MatricesLights();
    Build(m, layout, out);
}

void CreateVegetationPacked(const VertexLayout* layout, PipelineOutPair* out) {
    Member m{PipelineType::VegetationPacked, "VegetationPacked.hlsl", "VegetationPacked", "VegetationPacked PSO",
             &VegetationVertexLayout(), {}};
    ShadowedResources(m);
    Build(m, layout, out);
}

// Culling is off so that the lines of back faces show as well. The layout is taken whole, with
// nothing dropped.
void CreateMeshPreviewWireframe(const VertexLayout* layout, PipelineOutPair* out) {
    Member m = Preview(PipelineType::MeshPreviewWireframe, "MeshPreviewWireframe", "MeshPreviewWireframe.hlsl", {});
    m.pipelineName = "MeshPreviewWireframe PSO";
    m.packedPreview = true;
    m.wireframe = true;
    m.cull = CULL_MODE_NONE;
    m.vars = {Var("Matrices", kStatic, SHADER_TYPE_VERTEX), Var("Lights", kStatic, kVertexPixel),
              Var("texSampler", kMutable)};
    m.samplers = {Sampler("texSampler_sampler", LinearWrap())};
    m.statics = MatricesLights();
    Build(m, layout, out);
}

// Drops the third element and needs just the matrices, since no light buffer is declared.
void CreateMeshPreviewNormal(const VertexLayout* layout, PipelineOutPair* out) {
    Member m = Preview(PipelineType::MeshPreviewNormal, "MeshPreviewNormal", "MeshPreviewNormal.hlsl", {2});
    m.pipelineName = "MeshPreviewNormal PSO";
    m.packedPreview = true;
    m.vars = {Var("Matrices", kStatic, SHADER_TYPE_VERTEX)};
    m.statics = {Cb(SHADER_TYPE_VERTEX, "Matrices", "Matrices CB")};
    Build(m, layout, out);
}

void CreateMeshPreviewUVs(const VertexLayout* layout, PipelineOutPair* out) {
    Member m = Preview(PipelineType::MeshPreviewUVs, "MeshPreviewUVs", "MeshPreviewUVs.hlsl", {});
    m.pipelineName = "MeshPreviewUVs PSO";
    m.packedPreview = true;
    m.vars = {Var("Matrices", kStatic, SHADER_TYPE_VERTEX), Var("Lights", kStatic, kVertexPixel)};
    m.statics = MatricesLights();
    Build(m, layout, out);
}

// Drops elements 1 to 3 of the standard layout and leaves packedPreview off, so a block layout
// gets no unpacking macro here. The per-triangle meshlet data is dynamic, which lets it change
// from one draw to the next.
void CreateMeshPreviewMeshlets(const VertexLayout* layout, PipelineOutPair* out) {
    Member m = Preview(PipelineType::MeshPreviewMeshlets, "MeshPreviewMeshlets", "MeshPreviewMeshlets.hlsl", {1, 2, 3});
    m.pipelineName = "MeshPreviewMeshlets PSO";
    m.targets = Targets::SwapChain;
    m.vars = {Var("Matrices", kStatic, SHADER_TYPE_VERTEX), Var("triMeshlet", kDynamic)};
    m.statics = {Cb(SHADER_TYPE_VERTEX, "Matrices", "Matrices CB")};
    Build(m, layout, out);
}

namespace {

// Shared base of the shadow pipelines. Culling is off, so back faces cast shadows too, and open or
// thin meshes leave no holes. The pass has its own constant buffer in place of Matrices.
Member ShadowMember(PipelineType type, const char* shaderName, const char* pipelineName, const VertexLayout* canonical,
                    std::vector<uint32_t> dropped) {
    Member m{type, "ShadowDepth.hlsl", shaderName, pipelineName, canonical, std::move(dropped)};
    m.targets = Targets::ShadowDepth;
    m.cull = CULL_MODE_NONE;
    m.vars = {Var("ShadowDepthPass", kStatic, SHADER_TYPE_VERTEX)};
    m.statics = {Cb(SHADER_TYPE_VERTEX, "ShadowDepthPass", "ShadowDepthPass CB")};
    return m;
}

// Culling is off because the camera sits inside the sky mesh. Less-or-equal matters at the far
// plane: a sky depth of 1.0 against a buffer cleared to 1.0 passes, while a strict less would
// reject it.
Member SkyMember(PipelineType type, const char* file, const char* name, const char* pipelineName) {
    Member m{type, file, name, pipelineName, &SkyVertexLayout(), {}};
    m.cull = CULL_MODE_NONE;
    m.depthFunc = COMPARISON_FUNC_LESS_EQUAL;
    m.vars = {Var("Matrices", kStatic, SHADER_TYPE_VERTEX)};
    m.statics = {Cb(SHADER_TYPE_VERTEX, "Matrices", "Matrices CB")};
    return m;
}

}  // namespace

// The opaque caster needs nothing but position, so other streams need not be bound. This is the
// one shadow pipeline that adapts to the packed block layouts through a macro.
void CreateShadowDepth(const VertexLayout* layout, PipelineOutPair* out) {
    Member m = ShadowMember(PipelineType::ShadowDepth, "ShadowDepth", "ShadowDepth PSO", &StandardMeshVertexLayout(), {});
    m.shadowPacking = true;
    m.positionStreamOnly = true;
    Build(m, layout, out);
}

// Alpha testing samples a texture, so positionStreamOnly stays off and the streams beside position
// remain available; just the second element is dropped.
void CreateShadowDepthCutout(const VertexLayout* layout, PipelineOutPair* out) {
    Member m = ShadowMember(PipelineType::ShadowDepthCutout, "ShadowDepthCutout", "ShadowDepthCutout PSO",
                            &StandardMeshVertexLayout(), {1});
    m.extraMacros.Add("USE_ALPHA_TEST", "1");
    m.vars.push_back(Var("texSampler", kDynamic));
    m.samplers = {Sampler("texSampler_sampler", LinearWrap())};
    Build(m, layout, out);
}

// The canonical layout is the skinned one instead of the standard mesh. The bone palettes are
// mutable, so they are supplied through a resource binding and not shared by the whole pipeline.
void CreateShadowDepthSkinned(const VertexLayout* layout, PipelineOutPair* out) {
    Member m = ShadowMember(PipelineType::ShadowDepthSkinned, "ShadowDepthSkinned", "ShadowDepthSkinned PSO",
                            &MakeSkinnedMeshInputLayout(), {1, 2});
    m.extraMacros.Add("USE_SKINNED", "1");
    m.vars.push_back(Var("bonePalettes", kMutable, SHADER_TYPE_VERTEX));
    Build(m, layout, out);
}

// The sky texture is mutable, so exchanging it means another resource binding and not another
// pipeline.
void CreateCubemapSkybox(const VertexLayout* layout, PipelineOutPair* out) {
    Member m = SkyMember(PipelineType::CubemapSkybox, "CubemapSkybox.hlsl", "CubemapSkybox", "CubemapSkybox PSO");
    m.vars.push_back(Var("skybox", kMutable));
    m.samplers = {Sampler("skybox_sampler", LinearClamp())};
    Build(m, layout, out);
}

// Reads Lights and Sky in the pixel stage alone, so MatricesLights, which also binds Lights for
// vertices, does not fit here.
void CreateProceduralSky(const VertexLayout* layout, PipelineOutPair* out) {
    Member m = SkyMember(PipelineType::ProceduralSky, "ProceduralSky.hlsl", "ProceduralSky", "ProceduralSky PSO");
    m.vars.push_back(Var("Lights", kStatic));
    m.vars.push_back(Var("Sky", kStatic));
    m.statics.push_back(Cb(SHADER_TYPE_PIXEL, "Lights", "Lights CB"));
    m.statics.push_back(Cb(SHADER_TYPE_PIXEL, "Sky", "Sky CB"));
    Build(m, layout, out);
}

void CreateSpaceSky(const VertexLayout* layout, PipelineOutPair* out) {
    Member m = SkyMember(PipelineType::SpaceSky, "SpaceSky.hlsl", "SpaceSky", "SpaceSky PSO");
    Build(m, layout, out);
}

namespace {
// Common part of both particle pipelines. There are no vertex inputs: the vertex shader fetches
// its data from three buffers, declared dynamic so that they can change per draw. The canonical
// layout is given just because Build dereferences it. Particles are depth-tested but do not write
// depth, so they do not cut each other out.
Member ParticleMember() {
    Member m{PipelineType::Particle, "ParticleDraw.hlsl", "ParticleDraw", "Particle PSO", &DefaultVertexLayout(), {}};
    m.noInputLayout = true;
    m.topology = PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    m.cull = CULL_MODE_NONE;
    m.depthWrite = false;
    m.premultiplied = true;
    m.vars = {Var("Matrices", kStatic, SHADER_TYPE_VERTEX), Var("QvAliveList", kDynamic, SHADER_TYPE_VERTEX),
              Var("QvDrawPos", kDynamic, SHADER_TYPE_VERTEX), Var("QvDrawMisc", kDynamic, SHADER_TYPE_VERTEX)};
    m.statics = {Cb(SHADER_TYPE_VERTEX, "Matrices", "Matrices CB")};
    return m;
}
}  // namespace

void CreateParticle() {
    Member m = ParticleMember();
    Build(m, nullptr, nullptr);
}

// Keeps the type id Particle, so the pipeline name and the blend mode are what tell it apart from
// the form above.
void CreateParticleAdditive(PipelineOutPair* out) {
    Member m = ParticleMember();
    m.pipelineName = "Particle PSO (additive)";
    m.premultiplied = false;
    m.additive = true;
    Build(m, nullptr, out);
}

namespace {

SamplerDesc TextureArraySampler(bool opaque) {
    SamplerDesc s = LinearClamp();
    if (opaque) s.MinFilter = FILTER_TYPE_POINT;
    s.AddressU = s.AddressV = TEXTURE_ADDRESS_WRAP;
    s.AddressW = TEXTURE_ADDRESS_CLAMP;
    return s;
}

// Types 8 and 10.
Member OpaqueBlocks(PipelineType type, const char* file, const char* name, const char* pipelineName,
                    const VertexLayout* canonical) {
    // Both opaque block pipelines take the whole layout and differ in shader file and canonical
    // layout. The texture array and shadow map are mutable, so they come from the resource
    // binding.
    Member m{type, file, name, pipelineName, canonical, {}};
    m.frontCounterClockwise = kTerrainFrontCounterClockwise;
    m.vars = {Var("Matrices", kStatic, SHADER_TYPE_VERTEX), Var("Lights", kStatic, kVertexPixel), Var("Shadows", kStatic),
              Var("Sky", kStatic), Var("texArray", kMutable), Var("shadowMap", kMutable)};
    m.samplers = {Sampler("texArray_sampler", TextureArraySampler(true)), Sampler("shadowMap_sampler", ShadowSampler())};
    m.statics = MatricesLights();
    m.statics.push_back(Cb(SHADER_TYPE_PIXEL, "Shadows", "Shadows CB"));
    m.statics.push_back(Cb(SHADER_TYPE_PIXEL, "Sky", "Sky CB"));
    return m;
}

// The flag declares the depth texture as not filterable for WebGPU, which is why the members using
// it pair it with a point sampler.
ShaderResourceVariableDesc SceneDepthVar() {
    return Var("sceneDepth", kMutable, SHADER_TYPE_PIXEL, SHADER_VARIABLE_FLAG_UNFILTERABLE_FLOAT_TEXTURE_WEBGPU);
}

// Types 22 and 23; the GPU-mesh form adds "GpuSoup" after "Lights".
Member Water(PipelineType type, const char* name, const char* pipelineName, bool gpuMesh) {
    // Water is blended and leaves depth unwritten, and it reads the scene depth as a texture in
    // the pixel shader.
    Member m{type, "WaterSmooth.hlsl", name, pipelineName, &PackedTriplanarVertexLayout(), {1, 2}};
    m.frontCounterClockwise = kTerrainFrontCounterClockwise;
    m.depthWrite = false;
    m.alphaBlend = true;
    m.vars = {Var("Matrices", kStatic, SHADER_TYPE_VERTEX), Var("Lights", kStatic, kVertexPixel)};
    // With noInputLayout set, the canonical layout and the dropped list no longer matter, as the
    // vertex shader reads its vertices from GpuSoup.
    if (gpuMesh) {
        m.vars.push_back(Var("GpuSoup", kDynamic, SHADER_TYPE_VERTEX));
        m.noInputLayout = true;
        m.extraMacros.Add("USE_GPU_MESH", "1");
    }
    m.vars.push_back(Var("Sky", kStatic));
    m.vars.push_back(SceneDepthVar());
    m.samplers = {Sampler("sceneDepth_sampler", PointClamp())};
    m.statics = MatricesLights();
    m.statics.push_back(Cb(SHADER_TYPE_PIXEL, "Sky", "Sky CB"));
    return m;
}

}  // namespace

void CreateBlockArray(const VertexLayout* layout, PipelineOutPair* out) {
    Member m = OpaqueBlocks(PipelineType::BlockArray, "BlockArrayShader.hlsl", "BlockArray", "BlockArray PSO",
                            &BlockVertexLayout());
    Build(m, layout, out);
}

void CreateBlockArrayDirectional(const VertexLayout* layout, PipelineOutPair* out) {
    Member m = OpaqueBlocks(PipelineType::BlockArrayDirectional, "BlockArrayDirectionalShader.hlsl",
                            "BlockArrayDirectional", "BlockArrayDirectional PSO", &BlockDirectionalVertexLayout());
    Build(m, layout, out);
}

// Filled by hand because it shares little with the opaque blocks: both faces are drawn, depth is
// not written, shadows are not received and the scene depth is read. Unlike the opaque forms it
// also drops the fourth element.
void CreateBlockArrayBlend(const VertexLayout* layout, PipelineOutPair* out) {
    Member m{PipelineType::BlockArrayBlend, "BlockArrayBlendShader.hlsl", "BlockArrayBlend", "BlockArrayBlend PSO",
             &BlockVertexLayout(), {3}};
    m.frontCounterClockwise = kTerrainFrontCounterClockwise;
    m.cull = CULL_MODE_NONE;
    m.depthWrite = false;
    m.alphaBlend = true;
    m.vars = {Var("Matrices", kStatic, SHADER_TYPE_VERTEX), Var("Lights", kStatic, kVertexPixel), Var("Sky", kStatic),
              Var("texArray", kMutable), SceneDepthVar()};
    m.samplers = {Sampler("texArray_sampler", TextureArraySampler(false)), Sampler("sceneDepth_sampler", PointClamp())};
    m.statics = MatricesLights();
    m.statics.push_back(Cb(SHADER_TYPE_PIXEL, "Sky", "Sky CB"));
    Build(m, layout, out);
}

void CreateTriplanarLitBlend(const VertexLayout* layout, PipelineOutPair* out) {
    Member m = Water(PipelineType::TriplanarLitBlend, "WaterSmooth", "TriplanarLitBlend PSO", false);
    Build(m, layout, out);
}

// Takes no layout parameter, since this form has no vertex input that a layout could describe.
void CreateWaterSmoothGpu(PipelineOutPair* out) {
    Member m = Water(PipelineType::WaterSmoothGPU, "WaterSmoothGPU", "WaterSmoothGPU PSO", true);
    Build(m, nullptr, out);
}

namespace {

// Minification, magnification and mip filters are switched together, as anisotropic filtering
// expects. The value 8 caps the number of samples along the stretched direction, which limits the
// cost at flat viewing angles.
SamplerDesc AnisotropicWrap() {
    SamplerDesc s = LinearWrap();
    s.MinFilter = s.MagFilter = s.MipFilter = FILTER_TYPE_ANISOTROPIC;
    s.MaxAnisotropy = 8;
    return s;
}

// Types 6 and 21: the terrain over the packed triplanar layout.
void BuildTriplanar(PipelineType type, const char* shaderName, const char* pipelineName, const VertexLayout* layout,
                    PipelineOutPair* out) {
    // The flag is derived from the type, so the macro, the extra vertex input and the transform
    // tables below cannot get out of step with one another.
    const bool instanced = type == PipelineType::TriplanarLitInstanced;
    Member m{type, "TriplanarLit.hlsl", shaderName, pipelineName, &PackedTriplanarVertexLayout(), {}};
    m.frontCounterClockwise = kTerrainFrontCounterClockwise;
    if (instanced) {
        m.extraMacros.Add("USE_INSTANCED", "1");
        // The per-instance gpu_slot after the layout's two streams.
        const std::vector<LayoutElement> own = VertexLayout::ToLayoutElements(PackedTriplanarVertexLayout());
        // Index and slot are computed from the packed triplanar layout, not from the layout
        // argument, so the instanced type must be built with a null layout, as
        // CreateTriplanarLitInstanced does. With two streams the value lands in slot 2. The lit
        // mesh family appends two such values, this one a single value.
        m.instanceElements.push_back(PerInstanceUint(uint32_t(own.size()), VertexLayout::StreamCount(PackedTriplanarVertexLayout())));
    }
    // Matrices is visible in both stages here, unlike in the other members, so a pixel-stage
    // binding is added to the MatricesLights list further down.
    m.vars = {Var("Matrices", kStatic, kVertexPixel), Var("Lights", kStatic, kVertexPixel), Var("Shadows", kStatic),
              Var("Sky", kStatic),           Var("prefilteredEnv", kStatic),      Var("dfgLut", kStatic),
              Var("EnvIBL", kStatic),        Var("grassTex", kMutable),           Var("rockTex", kMutable),
              Var("sandTex", kMutable),      Var("dirtTex", kMutable),            Var("shadowMap", kMutable)};
    // These four names match the instanced lit mesh pipelines, so the same tables can serve both.
    if (instanced)
        for (const char* table : {"staticXforms", "dynamicXforms", "staticEntityIds", "dynamicEntityIds"})
            m.vars.push_back(Var(table, kMutable, SHADER_TYPE_VERTEX, SHADER_VARIABLE_FLAG_NO_DYNAMIC_BUFFERS));
    m.samplers = {Sampler("grassTex_sampler", AnisotropicWrap()), Sampler("rockTex_sampler", AnisotropicWrap()),
                  Sampler("sandTex_sampler", AnisotropicWrap()),  Sampler("dirtTex_sampler", AnisotropicWrap()),
                  Sampler("shadowMap_sampler", ShadowSampler()),  Sampler("envSampler", LinearClamp())};
    m.statics = MatricesLights();
    m.statics.push_back(Cb(SHADER_TYPE_PIXEL, "Shadows", "Shadows CB"));
    m.statics.push_back(Cb(SHADER_TYPE_PIXEL, "Sky", "Sky CB"));
    m.statics.push_back(Cb(SHADER_TYPE_PIXEL, "Matrices", "Matrices CB"));
    // The environment buffer and the two views below are fetched while the record is filled, so
    // EnvironmentIBL::CreateResources has to run earlier, as the scene step does.
    m.statics.push_back({uint32_t(SHADER_TYPE_PIXEL), "EnvIBL", EnvironmentIBL::ConstantBuffer()});
    m.textures = {{uint32_t(SHADER_TYPE_PIXEL), "prefilteredEnv", EnvironmentIBL::PrefilteredEnvSrv()},
                  {uint32_t(SHADER_TYPE_PIXEL), "dfgLut", EnvironmentIBL::DfgLutSrv()}};
    // The terrain pictures are loaded before the pipeline exists; the draw binds them.
    m.afterLoad = [] { TerrainTexture(3); };
    Build(m, layout, out);
}

}  // namespace

// One unsigned integer per instance, also used by the lit mesh family. A step rate of 1 advances
// it with each instance, so the instance at position 5 of a draw reads the entry five places after
// the first. It is not normalized, so the shader receives the integer itself and not a fraction.
LayoutElement PerInstanceUint(uint32_t inputIndex, uint32_t bufferSlot) {
    LayoutElement e;
    e.InputIndex = inputIndex;
    e.BufferSlot = bufferSlot;
    e.NumComponents = 1;
    e.ValueType = VT_UINT32;
    e.IsNormalized = false;
    e.Frequency = INPUT_ELEMENT_FREQUENCY_PER_INSTANCE;
    e.InstanceDataStepRate = 1;
    return e;
}

void CreateTriplanarLit(const VertexLayout* layout, PipelineOutPair* out) {
    BuildTriplanar(PipelineType::TriplanarLit, "TriplanarLit", "TriplanarLit PSO", layout, out);
}

// Passes a null layout on purpose, because the per-instance input is numbered after the canonical
// layout.
void CreateTriplanarLitInstanced(PipelineOutPair* out) {
    BuildTriplanar(PipelineType::TriplanarLitInstanced, "TriplanarLitInstanced", "TriplanarLitInstanced PSO", nullptr,
                   out);
}

}  // namespace Oskeldar::Quorvane::Graphics::PipelineStateCache

namespace Oskeldar::Quorvane::Graphics {

// Registers a creator for each type that can be built for a layout chosen by the caller. Types
// whose creator takes just an output, such as the instanced and GPU-driven ones, do not fit the
// signature and are not in the table.
void InstallSimpleSceneMeshCreators() {
    namespace Psc = PipelineStateCache;
    struct Entry {
        PipelineType type;
        void (*create)(const VertexLayout*, PipelineOutPair*);
    };
    // Static storage is required: the registered lambda reads this table long after the function
    // has returned, and being static is also what lets it do so without a capture.
    static const Entry kEntries[] = {
        {PipelineType::SolidColor, Psc::CreateSolidColor},
        {PipelineType::VertexColor, Psc::CreateVertexColor},
        {PipelineType::GrassVertexColor, Psc::CreateGrassVertexColor},
        {PipelineType::VegetationPacked, Psc::CreateVegetationPacked},
        {PipelineType::MeshPreviewWireframe, Psc::CreateMeshPreviewWireframe},
        {PipelineType::MeshPreviewNormal, Psc::CreateMeshPreviewNormal},
        {PipelineType::MeshPreviewUVs, Psc::CreateMeshPreviewUVs},
        {PipelineType::MeshPreviewMeshlets, Psc::CreateMeshPreviewMeshlets},
        {PipelineType::ShadowDepth, Psc::CreateShadowDepth},
        {PipelineType::ShadowDepthCutout, Psc::CreateShadowDepthCutout},
        {PipelineType::ShadowDepthSkinned, Psc::CreateShadowDepthSkinned},
        {PipelineType::CubemapSkybox, Psc::CreateCubemapSkybox},
        {PipelineType::ProceduralSky, Psc::CreateProceduralSky},
        {PipelineType::SpaceSky, Psc::CreateSpaceSky},
        {PipelineType::BlockArray, Psc::CreateBlockArray},
        {PipelineType::BlockArrayBlend, Psc::CreateBlockArrayBlend},
        {PipelineType::BlockArrayDirectional, Psc::CreateBlockArrayDirectional},
        {PipelineType::TriplanarLit, Psc::CreateTriplanarLit},
    };
    // One lambda is registered for each type in the table. It captures nothing, not even e, and so
    // has to find its creator again from the type it is called with.
    for (const Entry& e : kEntries)
        Psc::SetLayoutCreator(e.type, [](PipelineType type, const VertexLayout* layout, PipelineOutPair* out) {
            // Types are unique in the table, so at most one creator runs; an unknown type does
            // nothing.
            for (const Entry& x : kEntries)
                if (x.type == type) x.create(layout, out);
        });
}

}  // namespace Oskeldar::Quorvane::Graphics
