/*
 * Builds the lit mesh pipelines from one shader file, where a row of flags per pipeline type
 * selects the shader macros, vertex inputs and blend state. CreatePbrFamily looks up the row,
 * loads the two shaders and fills the create info, then hands it to FinalizePbrPipeline for the
 * resource layout and static bindings. The material table and the environment-lighting constant
 * buffer must exist beforehand, or nothing is built. The bindless functions create no pipelines;
 * the first one records why its three types are skipped.
 */
#include "Rendering/ScenePipelines/ScenePipelines.h"

#include "Host/Log.h"
#include "Rendering/Ibl/EnvironmentIBL.h"
#include "graphics/GraphicsDevice.h"
#include "Rendering/MaterialBindings/MaterialBindings.h"
#include "graphics/PipelineBuildHelpers.h"
#include "graphics/ShaderLoader.h"
#include "graphics/SharedResources.h"
#include "graphics/SharedTextures/BindlessTextureTable.h"

#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Graphics::PipelineStateCache {
namespace {

using namespace PipelineBuildHelpers;

constexpr const char* kPbrFile = "CoreShaders/HLSL/PBRStandard.hlsl";

// Flags for one pipeline type. The rows of kVariants are positional, so moving a field silently
// changes the meaning of the whole table.
struct Variant {
    int32_t type;
    bool instanced, texArray, alphaTest, blend, skinned;
};
// Types 36 to 38 are absent because they are the bindless trio. Reading a row: type 41 is {true,
// true, true, false, false}, so it is instanced, uses the texture array and alpha-tests, without
// blending or skinning. No row sets both alphaTest and blend.
constexpr Variant kVariants[] = {
    {30, false, false, false, false, false}, {31, false, false, true, false, false},
    {32, false, false, false, true, false},  {33, true, false, false, false, false},
    {34, true, false, true, false, false},   {35, true, false, false, true, false},
    {39, false, false, false, false, true},  {40, true, true, false, false, false},
    {41, true, true, true, false, false},    {42, true, true, false, true, false},
};

// The result points into the constant table, so it stays valid for the whole run. Null means the
// type does not belong to this family.
const Variant* FindVariant(PipelineType type) {
    for (const Variant& v : kVariants)
        if (v.type == int32_t(type)) return &v;
    return nullptr;
}

constexpr const char* kTrioDxcReason =
    "DXC is not loaded -- spv_dxcompiler.dll is missing next to the executable, and glslang cannot compile "
    "runtime-sized arrays";

// Gives the three bindless types the same reason, so a dump can explain their absence together.
void RecordTrio(const char* reason) {
    for (PipelineType t : {PipelineType::PBRStandardInstancedBindless, PipelineType::PBRStandardCutoutInstancedBindless,
                           PipelineType::PBRStandardBlendInstancedBindless})
        PsoDump::RecordSkipReason(t, reason);
}

}  // namespace

// The two per-instance values go after the layout's own inputs: input indices continue from the
// element count and buffer slots from the stream count. With four elements in two streams, they
// become inputs 4 and 5 on slots 2 and 3. The vertex shader's input numbering and the buffers
// bound by the draw have to agree with this.
void AppendPbrInstanceAttributes(std::vector<LayoutElement>& elements, const VertexLayout& layout) {
    const uint32_t n = uint32_t(VertexLayout::ToLayoutElements(layout).size());
    const uint32_t slot = VertexLayout::StreamCount(layout);
    elements.push_back(PerInstanceUint(n, slot));
    elements.push_back(PerInstanceUint(n + 1, slot + 1));
}

void FinalizePbrPipeline(GraphicsPipelineStateCreateInfo& ci, PipelineType type, bool instanced, bool skinned,
                         PipelineOutPair* out) {
    // The table's shader-resource view is fetched further down, so a null table has to stop here.
    // CreatePbrFamily checks this too, but this function can also be called directly.
    if (!MaterialParamsTable()) return;
    // Static variables get their resource once on the pipeline, mutable ones once per resource
    // binding, and dynamic ones may change between draws. That is why shared constant buffers are
    // static here, while the material maps are dynamic.
    std::vector<ShaderResourceVariableDesc> vars = {
        Var("Matrices", kStatic, kVertexPixel), Var("Lights", kStatic, kVertexPixel), Var("Shadows", kStatic),
        Var("materialParams", kStatic, SHADER_TYPE_PIXEL, SHADER_VARIABLE_FLAG_NO_DYNAMIC_BUFFERS),
        Var("prefilteredEnv", kStatic), Var("dfgLut", kStatic), Var("EnvIBL", kStatic), Var("texSampler", kDynamic),
        Var("shadowMap", kMutable)};
    if (instanced)
        for (const char* table : {"staticXforms", "dynamicXforms", "staticEntityIds", "dynamicEntityIds"})
            vars.push_back(Var(table, kMutable, SHADER_TYPE_VERTEX, SHADER_VARIABLE_FLAG_NO_DYNAMIC_BUFFERS));
    if (skinned) vars.push_back(Var("bonePalettes", kMutable, SHADER_TYPE_VERTEX));
    for (const char* map : {"normalMap", "metallicRoughnessMap", "occlusionMap", "emissiveMap"})
        vars.push_back(Var(map, kDynamic));
    // The "_sampler" suffix ties a sampler to the texture of that name; envSampler carries no
    // suffix because it is declared under its own name.
    const std::vector<ImmutableSamplerDesc> samplers = {Sampler("texSampler_sampler", LinearWrap()),
                                                        Sampler("shadowMap_sampler", ShadowSampler()),
                                                        Sampler("envSampler", LinearClamp())};
    // The layout keeps raw pointers into vars and samplers, so both vectors must stay alive and
    // unchanged until FinalizePSO has returned. Variables not listed above fall back to dynamic.
    auto& rl = ci.PSODesc.ResourceLayout;
    rl.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
    rl.NumVariables = Uint32(vars.size());
    rl.Variables = vars.data();
    rl.NumImmutableSamplers = Uint32(samplers.size());
    rl.ImmutableSamplers = samplers.data();

    const uint32_t vs = SHADER_TYPE_VERTEX, ps = SHADER_TYPE_PIXEL;
    IBuffer* matrices = ConstantBuffer("Matrices CB");
    IBuffer* lights = ConstantBuffer("Lights CB");
    // The factor table is bound as its shader-resource view (a buffer view, so it goes with
    // the variables rather than the texture list).
    const std::vector<StaticVariableBinding> statics = {
        {vs, "Matrices", matrices},
        {ps, "Matrices", matrices},
        {vs, "Lights", lights},
        {ps, "Lights", lights},
        {ps, "Shadows", ConstantBuffer("Shadows CB")},
        {ps, "EnvIBL", EnvironmentIBL::ConstantBuffer()},
        {ps, "materialParams", MaterialParamsTable()->GetDefaultView(BUFFER_VIEW_SHADER_RESOURCE)}};
    const std::vector<StaticTextureBinding> textures = {{ps, "prefilteredEnv", EnvironmentIBL::PrefilteredEnvSrv()},
                                                        {ps, "dfgLut", EnvironmentIBL::DfgLutSrv()}};
    FinalizePSO(ci, type, statics, out, textures);
}

// Builds one pipeline of the family. Each early return leaves out untouched, so a caller has to
// cope with getting no pipeline.
void CreatePbrFamily(PipelineType type, const VertexLayout* given, PipelineOutPair* out) {
    const Variant* v = FindVariant(type);
    if (!v) return;
    IBuffer* factors = MaterialParamsTable();
    if (!factors || !EnvironmentIBL::ConstantBuffer()) return;
    // The layout is chosen in three steps: the caller's, then the default for the type, then the
    // standard mesh layout.
    const VertexLayout* layout = given ? given : DefaultLayoutForType(type);
    if (!layout) layout = &StandardMeshVertexLayout();
    // Instanced variants exist only for the standard two-stream mesh layout.
    if (v->instanced && !LayoutHashEquals(*layout, StandardMeshVertexLayout())) return;

    // A macro is added just for flags that are set. Type 34, for example, compiles with
    // USE_INSTANCED and USE_ALPHA_TEST and nothing else.
    ShaderMacroList macros;
    if (v->instanced) macros.Add("USE_INSTANCED", "1");
    if (v->texArray) macros.Add("USE_TEX_ARRAY", "1");
    if (v->skinned) macros.Add("USE_SKINNED", "1");
    if (v->alphaTest) macros.Add("USE_ALPHA_TEST", "1");
    if (v->blend) macros.Add("USE_BLEND_ALPHA", "1");
    const std::string typeName = PipelineTypeName(type);
    PipelineRefs refs = ShaderLoader::LoadVertexPixel(typeName, kPbrFile, macros, false);
    // One shader may have loaded while the other failed, so the references are released on this
    // path as well.
    if (!refs.vs || !refs.ps) {
        refs.Release();
        return;
    }
    // The create info stores just the character pointer, so this string must outlive the
    // FinalizePbrPipeline call.
    const std::string name = typeName + " PSO";
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = name.c_str();
    ci.pVS = refs.vs;
    ci.pPS = refs.ps;
    std::vector<LayoutElement> elements = VertexLayout::ToLayoutElements(*layout);
    // The instance inputs must be appended before the data pointer is taken below, since growing
    // the vector can move its storage.
    if (v->instanced) AppendPbrInstanceAttributes(elements, *layout);
    ci.GraphicsPipeline.InputLayout.LayoutElements = elements.data();
    ci.GraphicsPipeline.InputLayout.NumElements = Uint32(elements.size());
    ApplySceneTargetStates(ci, v->blend);

    FinalizePbrPipeline(ci, type, v->instanced, v->skinned, out);
    // The references are held until the pipeline has been finalized, because ci uses the raw
    // shader pointers.
    refs.Release();
}

// Checks device support before the compiler, so on a device without runtime descriptor arrays the
// recorded reason is the device's, even if DXC is missing too.
void CreateBindlessMeshFamily() {
    // No signature is ever made here (below), so the support checks run on every build.
    if (!BindlessTextureTable::Instance().IsSupported()) {
        LogWarn("  Bindless PSOs skipped: device lacks runtime descriptor arrays -- every material falls back to "
                "per-material binds (#292).");
        RecordTrio(kSkipNoRuntimeArrays);
        return;
    }
    if (!IsDxcLoaded()) {
        LogError("[PipelineStateCache] bindless PSO family unavailable: DXC is not loaded (spv_dxcompiler.dll missing "
                 "next to the executable?). Falling back to the per-draw texture path -- /render/bindless stays inert.");
        RecordTrio(kTrioDxcReason);
        return;
    }
    // The shared signature needs explicit resource signatures, which this device layer does
    // not offer; with no DXC on this platform the checks above always stop first.
}

void CreatePbrBindlessFamily() {
    // The trio is made from the shared signature, which this device layer cannot create
    // (CreateBindlessMeshFamily has recorded why for 36 to 38): there is nothing to build.
}

}  // namespace Oskeldar::Quorvane::Graphics::PipelineStateCache
