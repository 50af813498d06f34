/*
 * Builds the graphics pipeline of each compiled record, with one resource binding for the main
 * thread and one for each deferred context, and makes them available to draws by shader name.
 * Draws never look at the registry: PublishDrawTable copies the usable records into a fresh map
 * and swaps it in through an atomic pointer, so ResolveDrawClass reads without a lock. Entries
 * hold their own references, so a table stays usable while records are rebuilt. Material constants
 * go through per-worker buffers that BindPerDraw refills. A sample-count change rebuilds the
 * pipelines and publishes again, and ReleaseGpu drops all device objects while the records remain.
 */
#include "Rendering/GeneratedShaders/GeneratedShader.h"

#include "Assets/Repository/CatalogueTextures.h"
#include "Host/Log.h"
#include "Host/Startup.h"
#include "Rendering/Registries/MaterialPropertyStore.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineBuildHelpers.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/SceneMsaa.h"
#include "graphics/SceneServices.h"
#include "graphics/SharedResources.h"
#include "graphics/Textures/Texture.h"
#include "graphics/VertexLayout.h"

#include <atomic>
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace Oskeldar::Quorvane::GeneratedShader {

using namespace Graphics;
using namespace Graphics::PipelineBuildHelpers;
namespace Psc = Graphics::PipelineStateCache;

std::unordered_map<uint64_t, GeneratedShaderRecord>& Registry();

namespace {

using DrawTable = std::unordered_map<std::string, GeneratedShaderDrawEntry>;

// Owns the table it points to; ownership passes to Retired at the next publication, or ends in
// ReleaseGpu.
std::atomic<DrawTable*> g_current{nullptr};
std::vector<std::unique_ptr<DrawTable>>& Retired() {
    static auto* retired = new std::vector<std::unique_ptr<DrawTable>>();
    return *retired;
}

struct MaterialBuffers {
    RefCntAutoPtr<IBuffer> main;
    // Indexed by worker, one for each deferred context that existed when the buffers were made.
    std::vector<RefCntAutoPtr<IBuffer>> workers;
};
MaterialBuffers& Buffers() {
    static auto* buffers = new MaterialBuffers();
    return *buffers;
}

std::once_flag g_formatOnce;
// A once_flag cannot be rearmed, so the test seam supplies a fresh one here, and TargetFormat
// prefers it when present.
std::unique_ptr<std::once_flag> g_formatReset;
TEXTURE_FORMAT g_format = TEX_FORMAT_RGBA16_FLOAT;
bool g_failBuilds = false;

// A shader that doesn't use a resource has no variable for it, and a null object leaves the
// variable as it was; neither counts as an error.
void SetIfExists(IShaderResourceBinding* srb, SHADER_TYPE stage, const char* name, IDeviceObject* object) {
    if (!srb || !object) return;
    if (IShaderResourceVariable* v = srb->GetVariableByName(stage, name)) v->Set(object);
}

void BindDrawResources(IShaderResourceBinding* srb, IBuffer* perDraw, IBuffer* material, ITextureView* texture) {
    for (SHADER_TYPE stage : {SHADER_TYPE_VERTEX, SHADER_TYPE_PIXEL}) {
        SetIfExists(srb, stage, "PerDraw", perDraw);
        SetIfExists(srb, stage, "QvMaterial", material);
    }
    SetIfExists(srb, SHADER_TYPE_PIXEL, "texSampler", texture);
}

SamplerDesc ShadowBorderSampler() {
    SamplerDesc s = LinearClamp();
    // Lookups outside the shadow map return the border value 1.0 instead of repeating the edge
    // texel.
    s.AddressU = s.AddressV = TEXTURE_ADDRESS_BORDER;
    s.BorderColor[0] = s.BorderColor[1] = s.BorderColor[2] = s.BorderColor[3] = 1.0f;
    return s;
}

// Matches the hook's signature by dropping the count of rebuilt pipelines.
void RebuildHook() { RebuildForSampleCount(); }

}  // namespace

TEXTURE_FORMAT TargetFormat() {
    std::once_flag& once = g_formatReset ? *g_formatReset : g_formatOnce;
    std::call_once(once, [] {
        g_format = ParseEnvSwitch(std::getenv("QUORVANE_POST_HDR")).on ? TEX_FORMAT_RGBA16_FLOAT
                                                                         : TEX_FORMAT_RGBA8_UNORM_SRGB;
    });
    return g_format;
}

bool MaterialConstantBuffers() {
    MaterialBuffers& b = Buffers();
    if (b.main) return true;
    IRenderDevice* device = RenderDevice();
    if (!device) return false;
    BufferDesc desc;
    // Sixteen floats, exactly what BindPerDraw copies.
    desc.Size = 64;
    desc.BindFlags = BIND_UNIFORM_BUFFER;
    desc.Usage = USAGE_DYNAMIC;
    desc.CPUAccessFlags = CPU_ACCESS_WRITE;
    desc.ImmediateContextMask = 1;
    desc.Name = "QvMaterial CB";
    device->CreateBuffer(desc, nullptr, &b.main);
    // Sized once: later calls return early while the main buffer exists, so the worker list
    // changes only after ReleaseGpu.
    b.workers.resize(DeferredContextCount());
    for (size_t n = 0; n < b.workers.size(); ++n) {
        const std::string name = "QvMaterial CB (worker " + std::to_string(n) + ")";
        desc.Name = name.c_str();
        device->CreateBuffer(desc, nullptr, &b.workers[n]);
    }
    return bool(b.main);
}

// A negative worker means the main thread. With two worker buffers, 0 and 1 are valid and 2 gives
// null.
IBuffer* MaterialConstantBuffer(int32_t worker) {
    MaterialBuffers& b = Buffers();
    if (worker < 0) return b.main;
    return size_t(worker) < b.workers.size() ? b.workers[size_t(worker)].RawPtr() : nullptr;
}

// Assembles everything in locals and writes to the record only at the end, so a false return
// leaves its previous pipeline and bindings untouched. It needs a device, a swap chain and both
// compiled shaders.
bool BuildPipeline(GeneratedShaderRecord& record) {
    IRenderDevice* device = RenderDevice();
    if (!device || !CurrentSwapChain() || g_failBuilds) return false;
    // The sample-count switch reaches the generated pipelines once any exists.
    Graphics::ShaderGraph::SetRebuildForSampleCount(&RebuildHook);
    Graphics::ShaderGraph::SetReleaseGpu(&ReleaseGpu);

    // The create info keeps raw pointers to this string and to the variable, sampler and layout
    // arrays below, so all of them must live until the pipeline is created.
    const std::string name = record.name + " (generated) PSO";
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = name.c_str();
    const ShaderResourceVariableDesc vars[] = {
        Var("Matrices", kStatic, SHADER_TYPE_VERTEX), Var("Lights", kStatic, SHADER_TYPE_VERTEX),
        Var("Lights", kStatic, SHADER_TYPE_PIXEL),    Var("Shadows", kStatic, SHADER_TYPE_PIXEL),
        Var("texSampler", kDynamic, SHADER_TYPE_PIXEL), Var("shadowMap", kMutable, SHADER_TYPE_PIXEL)};
    const ImmutableSamplerDesc samplers[] = {Sampler("texSampler_sampler", LinearWrap()),
                                             Sampler("shadowMap_sampler", ShadowBorderSampler())};
    auto& rl = ci.PSODesc.ResourceLayout;
    // Covers the variables not listed above, among them PerDraw and QvMaterial.
    rl.DefaultVariableType = kDynamic;
    rl.NumVariables = Uint32(std::size(vars));
    rl.Variables = vars;
    rl.NumImmutableSamplers = Uint32(std::size(samplers));
    rl.ImmutableSamplers = samplers;

    auto& g = ci.GraphicsPipeline;
    const bool blend = record.materialClass == MaterialClass::Blend;
    if (blend) AlphaBlend(g.BlendDesc.RenderTargets[0]);
    g.RasterizerDesc.FillMode = FILL_MODE_SOLID;
    g.RasterizerDesc.CullMode = CULL_MODE_BACK;
    g.RasterizerDesc.FrontCounterClockwise = PipelineBuildHelpers::kMeshFrontCounterClockwise;
    g.RasterizerDesc.DepthClipEnable = true;
    g.DepthStencilDesc.DepthEnable = true;
    g.DepthStencilDesc.DepthFunc = COMPARISON_FUNC_LESS;
    // Blended surfaces are tested against depth but don't write it, so they don't hide what is
    // drawn behind them later.
    g.DepthStencilDesc.DepthWriteEnable = !blend;
    const std::vector<LayoutElement> elements = VertexLayout::ToLayoutElements(StandardMeshVertexLayout());
    g.InputLayout.LayoutElements = elements.data();
    g.InputLayout.NumElements = Uint32(elements.size());
    g.PrimitiveTopology = PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    g.NumRenderTargets = 1;
    g.RTVFormats[0] = TargetFormat();
    g.DSVFormat = PlannedDepthFormat();
    // The count is fixed into the pipeline, which is why a change of sample count needs a rebuild.
    g.SmplDesc.Count = uint8_t(SceneSampleCount());
    ci.pVS = record.vertexShader;
    ci.pPS = record.pixelShader;

    RefCntAutoPtr<IPipelineState> pso;
    device->CreateGraphicsPipelineState(ci, &pso);
    if (!pso) return false;
    IBuffer* matrices = Psc::ConstantBuffer("Matrices CB");
    IBuffer* lights = Psc::ConstantBuffer("Lights CB");
    // A graph that leaves a block unused has no variable for it: skipped without a word.
    const auto bindStatic = [&](SHADER_TYPE stage, const char* variable, IBuffer* buffer) {
        if (!buffer) return;
        if (IShaderResourceVariable* v = pso->GetStaticVariableByName(stage, variable)) v->Set(buffer);
    };
    // Static variables belong to the pipeline and are copied into a binding when it is created
    // with true, so they must be set before the bindings below are made.
    bindStatic(SHADER_TYPE_VERTEX, "Matrices", matrices);
    bindStatic(SHADER_TYPE_VERTEX, "Lights", lights);
    bindStatic(SHADER_TYPE_PIXEL, "Lights", lights);
    bindStatic(SHADER_TYPE_PIXEL, "Shadows", Psc::ConstantBuffer("Shadows CB"));
    // Must run before the bindings are filled; without the buffers, QvMaterial would be skipped as
    // a null object.
    MaterialConstantBuffers();

    ITextureView* texture = nullptr;
    // With no reference, or an asset that isn't found, the texture stays null and texSampler is
    // left unset.
    if (!record.textureReference.empty())
        if (Texture* t = Assets::AssetsRepository::Get<Texture>(ParseHexU64(record.textureReference))) texture = t->view;

    RefCntAutoPtr<IShaderResourceBinding> main;
    pso->CreateShaderResourceBinding(&main, true);
    if (!main) return false;
    BindDrawResources(main, Psc::ConstantBuffer("PerDraw CB"), MaterialConstantBuffer(-1), texture);
    std::vector<RefCntAutoPtr<IShaderResourceBinding>> workers(DeferredContextCount());
    for (uint32_t i = 0; i < workers.size(); ++i) {
        // If this creation fails the entry stays null: BindDrawResources skips it, and
        // ResolveDrawClass later refuses that worker's draws.
        pso->CreateShaderResourceBinding(&workers[i], true);
        BindDrawResources(workers[i], Psc::WorkerPerDrawBuffer(i), MaterialConstantBuffer(int32_t(i)), texture);
    }
    record.pipeline = pso;
    record.mainBinding = main;
    record.workerBindings = std::move(workers);
    // Records the class whose blend and depth state the pipeline really has; ResolveDrawClass
    // checks draws against it.
    record.builtClass = record.materialClass;
    return true;
}

void BindPerDraw(IDeviceContext* context, int32_t worker, uint32_t materialId) {
    if (!context) return;
    IBuffer* buffer = MaterialConstantBuffer(worker);
    if (!buffer) return;
    void* mapped = nullptr;
    // The binding already refers to this buffer, so only its contents change. Discarding gives
    // fresh memory, so earlier draws still in flight keep their values.
    context->MapBuffer(buffer, MAP_WRITE, MAP_FLAG_DISCARD, mapped);
    if (!mapped) return;
    float values[16];
    Rendering::MaterialPropertyStore::GetAll(materialId, values);
    std::memcpy(mapped, values, sizeof values);
    context->UnmapBuffer(buffer, MAP_WRITE);
}

void PublishDrawTable() {
    // Frees the table replaced last time, not the one in use. Publishing A, B and C in turn
    // retires A at B and destroys it at C, so a reader still holding a table survives one further
    // publication.
    Retired().clear();
    auto table = std::make_unique<DrawTable>();
    for (auto& [uuid, record] : Registry()) {
        if (!record.compiled || !record.pipeline) continue;
        (*table)[record.name] = GeneratedShaderDrawEntry{record.pipeline, record.mainBinding, record.workerBindings,
                                                         record.builtClass};
    }
    // The release half makes the filled map visible to threads that load the pointer with acquire;
    // nothing may alter the map after this point.
    DrawTable* previous = g_current.exchange(table.release(), std::memory_order_acq_rel);
    if (previous) Retired().emplace_back(previous);
}

const void* CurrentDrawTable() { return g_current.load(std::memory_order_acquire); }

// Reuses the shaders already compiled and publishes once after the loop, so draws move to the new
// pipelines together.
uint32_t RebuildForSampleCount() {
    uint32_t rebuilt = 0;
    for (auto& [uuid, record] : Registry()) {
        if (!record.compiled || !record.vertexShader || !record.pixelShader) continue;
        if (BuildPipeline(record)) {
            ++rebuilt;
            continue;
        }
        // The failed build left the old pipeline in the record, made for the previous sample
        // count. Clearing the flag keeps it out of the new table and lets the next LoadForScene
        // compile again.
        record.compiled = false;
        LogError("[ShaderGraph] '" + record.name + "' could not rebuild its " +
                 "pipeline state for the new sample count -- its draws " +
                 "fall back to the class default until it recompiles.");
    }
    PublishDrawTable();
    return rebuilt;
}

// Writes pipeline and binding only when it returns true; on false the caller's values are
// unchanged and the draw needs a fallback.
bool ResolveDrawClass(const char* shaderName, MaterialClass drawClass, const std::vector<VertexAttribute>& meshLayout,
                      int32_t worker, IPipelineState*& pipeline, IShaderResourceBinding*& binding) {
    const DrawTable* table = g_current.load(std::memory_order_acquire);
    if (!table || !shaderName) return false;
    const auto it = table->find(shaderName);
    if (it == table->end()) return false;
    const GeneratedShaderDrawEntry& e = it->second;
    const std::string name(shaderName);
    // The classes must match, with one exception: an Emissive draw may use a pipeline built for
    // Default, but a Default draw may not use one built for Emissive.
    if (drawClass != e.builtClass && !(drawClass == MaterialClass::Emissive && e.builtClass == MaterialClass::Default)) {
        WarnOnce(name + "/class", "generated shader '" + name +
                                      "' drawn with a material class differing from its class= header -- falling "
                                      "back to AlbedoTexture (class change requires respawn)");
        return false;
    }
    const std::vector<VertexAttribute>& canonical = StandardMeshVertexLayout().attributes;
    // Compares the attributes byte for byte, so order counts as well as content. The empty test
    // avoids handing memcmp a null pointer.
    const bool same = meshLayout.size() == canonical.size() &&
                      (canonical.empty() ||
                       std::memcmp(meshLayout.data(), canonical.data(), canonical.size() * sizeof(VertexAttribute)) == 0);
    if (!same) {
        WarnOnce(name + "/layout", "generated shader '" + name +
                                       "' drawn with a non-canonical vertex layout -- v1 serves PosNormalUV only; "
                                       "falling back to AlbedoTexture");
        return false;
    }
    IShaderResourceBinding* srb = nullptr;
    // Each binding refers to its own worker's PerDraw and QvMaterial buffers, so this index must
    // be the one passed to BindPerDraw for the same draw. An index past the list leaves srb null
    // and the draw is refused.
    if (worker < 0) srb = e.mainBinding;
    else if (size_t(worker) < e.workerBindings.size()) srb = e.workerBindings[size_t(worker)];
    if (!e.pipeline || !srb) return false;
    pipeline = e.pipeline;
    binding = srb;
    return true;
}

// Deletes the current table outright instead of retiring it, so no thread may still be resolving
// draws. Tables go first because their entries hold references that would keep the pipelines and
// bindings alive.
void ReleaseGpu() {
    Retired().clear();
    delete g_current.exchange(nullptr, std::memory_order_acq_rel);
    for (auto& [uuid, record] : Registry()) {
        record.workerBindings.clear();
        record.mainBinding.Release();
        record.pipeline.Release();
        record.pixelShader.Release();
        record.vertexShader.Release();
        // Makes LoadForScene compile the record again instead of returning it as ready.
        record.compiled = false;
    }
    Buffers().workers.clear();
    // An empty main buffer is what tells MaterialConstantBuffers to create the whole set again.
    Buffers().main.Release();
}

namespace Detail {
// Makes BuildPipeline return false before it touches the device or the record.
void FailPipelineBuildsForTesting(bool on) { g_failBuilds = on; }
// Each call installs an unused flag, so the next TargetFormat reads the environment again.
void ResetTargetFormatForTesting() { g_formatReset = std::make_unique<std::once_flag>(); }
size_t DrawTableEntries(const void* table) { return table ? static_cast<const DrawTable*>(table)->size() : 0; }
size_t RetiredDrawTables() { return Retired().size(); }
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::GeneratedShader
