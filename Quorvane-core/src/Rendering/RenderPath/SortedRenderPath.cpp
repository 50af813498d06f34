/*
 * Binds pipelines with their resources and issues the draws for runs of a sorted render path. The
 * instanced route uploads its streams first, then calls BindInstancedRun, then DrawInstancedRun or
 * DrawIndirectRuns, which read the uploaded records. The per-material route calls BindMaterialRun
 * once and then DrawSingle for each entity, which rewrites the PerDraw block before its draw. Both
 * routes take their geometry from BuffersOf, so arena-placed meshes and meshes with their own
 * buffers draw through the same code. BindMaterialRun leaves behind whether the bound pipeline is
 * skinned, and DrawSingle depends on that, so the two must stay paired.
 */
#include "Rendering/RenderPath/SortedRenderPath.h"

#include "Host/Log.h"
#include "Rendering/BonePaletteTable.h"
#include "Rendering/GeneratedShaders/GeneratedShader.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/RenderPath/MaterialRouting.h"
#include "graphics/FrameUploads.h"
#include "graphics/GraphicsDevice.h"
#include "Rendering/MaterialBindings/BindlessBindings.h"
#include "Rendering/MaterialBindings/MaterialBindings.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/RenderObjects.h"
#include "graphics/SharedResources.h"
#include "graphics/SharedTextures/BindlessTextureTable.h"
#include "graphics/SharedTextures/TextureArrayTable.h"
#include "graphics/Textures/TerrainTextures.h"
#include "graphics/Textures/Texture.h"
#include "graphics/VertexLayout.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace Oskeldar::Quorvane::Rendering {

using namespace Graphics;
namespace Psc = Graphics::PipelineStateCache;

namespace {

std::atomic<bool> g_streamCountWarned{false};
uint32_t g_maxIndirectOverride = 0;
// Chunks of the latest DrawIndirectRuns call. They are cleared on entry, so a call that draws
// nothing leaves the list empty.
std::vector<SortedRenderPath::Detail::IndirectChunk> g_lastChunks;
// Written by a successful BindMaterialRun and read by DrawSingle. The instanced binds do not touch
// it.
bool g_skinnedBound = false;
PipelineType g_lastBound = PipelineType(0);

// A missing texture and a texture without a view both come out as null, so callers need one test
// before choosing a dummy.
ITextureView* ViewOf(Texture* t) { return t ? t->view : nullptr; }

// A name the shader does not declare is skipped, which lets one caller serve many pipelines. A
// null object is skipped too, and the variable then keeps what it held before.
void SetIfPresent(IShaderResourceBinding* srb, SHADER_TYPE stage, const char* name, IDeviceObject* object) {
    if (!srb || !object) return;
    if (IShaderResourceVariable* v = srb->GetVariableByName(stage, name)) v->Set(object);
}

VALUE_TYPE IndexTypeOf(uint8_t format) {
    // Any format other than 1 or 2, zero included, is read as 32-bit indices.
    return format == 1 ? VT_UINT8 : format == 2 ? VT_UINT16 : VT_UINT32;
}

}  // namespace

SortedRenderPath::MeshBuffers SortedRenderPath::BuffersOf(Mesh* mesh) {
    MeshBuffers b;
    if (!mesh) return b;
    // A placed mesh lives inside shared arena buffers, so its draws must add baseVertex and
    // firstIndex to find its own range. A mesh with its own buffers leaves both at their defaults.
    // The pointers are borrowed: no reference is taken here.
    if (mesh->arenaPlacement.placed) {
        b.vb0 = mesh->arenaPlacement.posBuffer;
        b.vb1 = mesh->arenaPlacement.attrBuffer;
        b.ib = mesh->arenaPlacement.indexBuffer;
        b.baseVertex = mesh->arenaPlacement.baseVertex;
        b.firstIndex = mesh->arenaPlacement.firstIndex;
    } else {
        b.vb0 = mesh->vertexBuffer0.RawPtr();
        b.vb1 = mesh->vertexBuffer1.RawPtr();
        b.ib = mesh->indexBuffer.RawPtr();
    }
    return b;
}
using SortedRenderPath::BuffersOf;
using SortedRenderPath::MeshBuffers;

namespace {

// The mesh's streams from slot 0 without gaps, then the instance records and the texture
// slots when present; false without the first stream or the instance records.
bool BindInstancedStreams(IDeviceContext* ctx, const MeshBuffers& b) {
    IBuffer* instances = Psc::InstanceRecBuffer();
    if (!b.vb0 || !instances) return false;
    IBuffer* list[4] = {};
    uint32_t n = 0;
    list[n++] = b.vb0;
    // Slots close up when the second stream is missing: with it the instance records sit in slot
    // 2, without it in slot 1. The bound pipeline's input layout has to number its slots the same
    // way.
    if (b.vb1) list[n++] = b.vb1;
    list[n++] = instances;
    // The texture slots go last, so their absence moves no other stream.
    if (IBuffer* slots = Psc::TexSlotBuffer()) list[n++] = slots;
    const uint64_t offsets[4] = {0, 0, 0, 0};
    // The reset flag also unbinds any higher slots left over from an earlier draw.
    ctx->SetVertexBuffers(0, n, list, offsets, RESOURCE_STATE_TRANSITION_MODE_TRANSITION, SET_VERTEX_BUFFERS_FLAG_RESET);
    return true;
}

bool SortedRenderPathUpload(IBuffer* (*buffer)(), bool (*ensure)(uint32_t), const void* data, uint32_t bytes, RESOURCE_STATE state) {
    if (!data || bytes == 0) return false;
    IDeviceContext* ctx = ImmediateContext();
    if (!ctx || !ensure(bytes)) return false;
    // Fetched after ensure has run, so the pointer is to the buffer that ensure left in place for
    // this size.
    IBuffer* b = buffer();
    if (!b) return false;
    ctx->UpdateBuffer(b, 0, bytes, data, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    StateTransitionDesc barrier;
    barrier.pResource = b;
    // An unknown old state makes the engine use the state it tracks for the buffer, which the
    // update above has just changed. UpdateResourceState then records the new one for later binds
    // and draws.
    barrier.OldState = RESOURCE_STATE_UNKNOWN;
    barrier.NewState = state;
    barrier.UpdateResourceState = true;
    ctx->TransitionResourceStates(1, &barrier);
    return true;
}

// Scene depth (or the far-plane dummy), the shadow map (or its dummy), the terrain
// textures and the bone palettes, each where the binding has it.
void BindSceneResources(IShaderResourceBinding* srb, ITextureView* sceneDepth) {
    SetIfPresent(srb, SHADER_TYPE_PIXEL, "sceneDepth", sceneDepth ? sceneDepth : Psc::DummySceneDepth());
    SetIfPresent(srb, SHADER_TYPE_PIXEL, "shadowMap", ShadowMapOrDummy());
    Psc::BindTerrainTextures(srb);
    if (srb->GetVariableByName(SHADER_TYPE_VERTEX, "bonePalettes") ||
        srb->GetVariableByName(SHADER_TYPE_PIXEL, "bonePalettes"))
        BonePaletteTable::BindToSrb(srb);
}

// Asks about the four maps beside albedo. BindInstancedRun uses the answer to choose between a
// cached binding and the pipeline's shared one.
bool HasAnyMap(const RunMaterial& m) {
    return ViewOf(m.normalMap) || ViewOf(m.metallicRoughnessMap) || ViewOf(m.occlusionMap) || ViewOf(m.emissiveMap);
}

}  // namespace

namespace SortedRenderPath {

bool BindlessDrawActive() { return BindlessTextureTable::Instance().IsActive() && Psc::BindlessMeshFamilyReady(); }
// Stricter than BindlessDrawActive: one draw that mixes texture slots needs non-uniform indexing.
// Without it bindless drawing stays active and the route code stays 1, but runs may not be merged
// across textures.
bool UseBindlessMesh() { return BindlessDrawActive() && BindlessTextureTable::Instance().NonUniformIndexing(); }
bool BindlessMergeAllowed() { return UseBindlessMesh(); }
bool UseInstancedNonBindless() {
    // Bindless wins when both are available, so the two routes are never active together.
    return !BindlessDrawActive() && TextureArrayTable::IsActive() && Psc::TexArrayFamilyReady();
}
bool UseSprite2DBindless() {
    BindlessTextureTable& t = BindlessTextureTable::Instance();
    // Depends on the readiness of its own pipeline family and not on the mesh family, so sprites
    // can be bindless while meshes are not. The two UI questions below work the same way.
    return t.IsActive() && Psc::Sprite2DBindlessReady() && t.NonUniformIndexing();
}
bool UseUiScreenBindless() {
    BindlessTextureTable& t = BindlessTextureTable::Instance();
    return t.IsActive() && Psc::UiScreenBindlessReady() && t.NonUniformIndexing();
}
bool UseUiWorldBindless() {
    BindlessTextureTable& t = BindlessTextureTable::Instance();
    return t.IsActive() && Psc::UiWorldBindlessReady() && t.NonUniformIndexing();
}
bool IndirectDrawSupported() {
    // Asked every time: before the device exists the answer is no, later it is the device's.
    IRenderDevice* device = RenderDevice();
    if (!device) return false;
    // Both bits are required: indirect draws alone do not let a record start at a non-zero
    // instance, which is how a run finds its own instance records.
    const uint32_t need = DRAW_COMMAND_CAP_INDIRECT | DRAW_COMMAND_CAP_INDIRECT_FIRST_INSTANCE;
    return (device->GetLimits().DrawCommandCaps & need) == need;
}
// 1 is bindless, 2 is texture arrays, 0 is neither. The frame step passes this code to the
// material parameter upload.
uint8_t TextureRouteCode() { return BindlessDrawActive() ? 1 : UseInstancedNonBindless() ? 2 : 0; }

bool CanInstanceRun(Mesh* mesh, const RunMaterial& material, uint8_t materialClass) {
    PipelineType t{};
    // Answers from the routing alone. The pipeline may still be unbuilt, so BindInstancedRun can
    // refuse a run that passed here.
    return MaterialRouting::ResolvePipelineType(mesh, material, materialClass, t);
}
bool CanBindlessRun(Mesh* mesh, const RunMaterial& material, uint8_t materialClass) {
    PipelineType t{}, v{};
    return BindlessDrawActive() && MaterialRouting::ResolvePipelineType(mesh, material, materialClass, t) &&
           Psc::BindlessVariantOf(t, v);
}
bool CanTexArrayRun(Mesh* mesh, const RunMaterial& material, uint8_t materialClass) {
    PipelineType t{}, v{};
    return UseInstancedNonBindless() && MaterialRouting::ResolvePipelineType(mesh, material, materialClass, t) &&
           Psc::TexArrayVariantOf(t, v);
}

bool UploadInstanceRecs(const void* data, uint32_t bytes) {
    return SortedRenderPathUpload(Psc::InstanceRecBuffer, Psc::EnsureInstanceRecs, data, bytes, RESOURCE_STATE_VERTEX_BUFFER);
}
bool UploadTexSlots(const void* data, uint32_t bytes) {
    return SortedRenderPathUpload(Psc::TexSlotBuffer, Psc::EnsureTexSlots, data, bytes, RESOURCE_STATE_VERTEX_BUFFER);
}
bool UploadIndirectArgs(const void* commands, uint32_t count) {
    // The product is checked in 64 bits because the byte count passed on is 32-bit. With 20-byte
    // commands, 214748364 of them make 4294967280 bytes and pass, while one more makes 4294967300
    // and is refused.
    if (count == 0 || uint64_t(count) * kIndirectCommandBytes > 0xFFFFFFFFull) return false;
    return SortedRenderPathUpload(Psc::IndirectArgsBuffer, Psc::EnsureIndirectArgs, commands, count * kIndirectCommandBytes,
                  RESOURCE_STATE_INDIRECT_ARGUMENT);
}

bool BindInstancedRun(Mesh* mesh, const RunMaterial& material, uint8_t materialClass, uint32_t& binds,
                      uint32_t runFlags) {
    // Tries bindless, then texture arrays, then the plain instanced pipeline. A route whose flag
    // is unset or which is not active is passed over, but once a route is entered its failure ends
    // the call. On false no pipeline has been set and binds is unchanged.
    if (!mesh || !BuffersOf(mesh).vb0) return false;
    PipelineType type{};
    if (!MaterialRouting::ResolvePipelineType(mesh, material, materialClass, type)) return false;
    IDeviceContext* ctx = ImmediateContext();
    if (!ctx) return false;
    PipelineType variant{};

    if ((runFlags & kRunFlagBindless) && BindlessTextureTable::Instance().IsActive() && Psc::BindlessMeshFamilyReady() &&
        Psc::BindlessVariantOf(type, variant)) {
        // Refreshed before the binding is fetched below, so the commit uses the refreshed one.
        Psc::RefreshPbrBindlessSrbs(0);
        IPipelineState* pso = Psc::GetPSO(variant);
        IShaderResourceBinding* srb = Psc::PbrBindlessSrb();
        if (!pso || !srb) return false;
        ctx->SetPipelineState(pso);
        // Verify mode performs no transitions: every resource in this binding must already be in
        // its shader-readable state. The other routes commit with transitions.
        ctx->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_VERIFY);
        ++binds;
        return true;
    }

    if ((runFlags & kRunFlagTexArray) && UseInstancedNonBindless() && Psc::TexArrayVariantOf(type, variant)) {
        TextureArrayTable& arrays = TextureArrayTable::Instance();
        // Bits 0-3 hold the albedo bucket. Four 5-bit fields follow at bits 4, 9, 14 and 19, each
        // a bucket plus one, with 0 for no map. Low bits of 0x32 give albedo bucket 2 and a first
        // field of 3, so that map is also in bucket 2, and the other three are absent.
        const uint32_t albedoBucket = runFlags & 15u;
        ITextureView* albedo = arrays.ArrayView(albedoBucket);
        if (!albedo) return false;
        ITextureView* maps[4] = {};
        for (uint32_t m = 0; m < 4; ++m) {
            const uint32_t field = (runFlags >> (4 + 5 * m)) & 31u;
            // An absent map still needs a valid view in the binding, so the albedo array stands in
            // for it.
            maps[m] = field == 0 ? albedo : arrays.ArrayView(field - 1);
            // A map that is named but has no array refuses the run, so it is not drawn with a
            // wrong texture.
            if (!maps[m]) return false;
        }
        const MaterialTextureSet set{maps[0], maps[1], maps[2], maps[3]};
        IShaderResourceBinding* srb = Psc::GetMaterialSrb(variant, albedo, &set);
        IPipelineState* pso = Psc::GetPSO(variant);
        if (!srb || !pso) return false;
        ctx->SetPipelineState(pso);
        ctx->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        ++binds;
        return true;
    }

    IPipelineState* pso = Psc::GetPSO(type);
    if (!pso) return false;
    // Without extra maps a binding for this albedo can be asked of the cache. With maps, or when
    // the cache gives none, the pipeline's shared binding is filled in again for this material.
    if (!HasAnyMap(material)) {
        if (IShaderResourceBinding* srb = Psc::GetMaterialSrb(type, ViewOf(material.albedo), nullptr)) {
            ctx->SetPipelineState(pso);
            // The triplanar terrain samples its four pictures through mutable variables, which
            // a material's own binding does not carry.
            Psc::BindTerrainTextures(srb);
            ctx->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            ++binds;
            return true;
        }
    }
    // The null depth makes the shared binding take the far-plane dummy.
    if (!BindInstancedSrb(pso, Psc::GetSRB(type), material, nullptr)) return false;
    ++binds;
    return true;
}

bool BindInstancedSrb(IPipelineState* pso, IShaderResourceBinding* srb, const RunMaterial& material,
                      ITextureView* sceneDepth) {
    IDeviceContext* ctx = ImmediateContext();
    if (!pso || !srb || !ctx) return false;
    ctx->SetPipelineState(pso);
    ITextureView* albedo = ViewOf(material.albedo);
    // The binding is shared between materials, so a missing albedo must be overwritten with white
    // or the last material's texture would remain.
    SetIfPresent(srb, SHADER_TYPE_PIXEL, "texSampler", albedo ? albedo : Psc::DummyWhiteMaterialMap());
    BindSceneResources(srb, sceneDepth);
    SetIfPresent(srb, SHADER_TYPE_VERTEX, "staticXforms", GpuInstanceTable::StaticXforms());
    SetIfPresent(srb, SHADER_TYPE_VERTEX, "dynamicXforms", GpuInstanceTable::DynamicXforms());
    SetIfPresent(srb, SHADER_TYPE_VERTEX, "staticEntityIds", GpuInstanceTable::StaticEntityIds());
    SetIfPresent(srb, SHADER_TYPE_VERTEX, "dynamicEntityIds", GpuInstanceTable::DynamicEntityIds());
    BindPbrMaps(srb, material);
    // Committed after the last variable is set, so that the draw sees this run's resources.
    ctx->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    return true;
}

void BindPbrMaps(IShaderResourceBinding* srb, const RunMaterial& material) {
    if (!srb) return;
    IShaderResourceVariable* normal = srb->GetVariableByName(SHADER_TYPE_PIXEL, "normalMap");
    // The normal map decides for the whole set: a shader that does not declare it gets none of the
    // four maps from here.
    if (!normal) return;
    ITextureView* n = ViewOf(material.normalMap);
    // Missing maps are replaced and not skipped, so a binding used earlier for another material
    // keeps none of its maps.
    normal->Set(n ? n : Psc::DummyFlatNormalMap());
    ITextureView* white = Psc::DummyWhiteMaterialMap();
    const struct {
        const char* name;
        Texture* map;
    } rest[3] = {{"metallicRoughnessMap", material.metallicRoughnessMap},
                 {"occlusionMap", material.occlusionMap},
                 {"emissiveMap", material.emissiveMap}};
    for (const auto& r : rest) {
        ITextureView* v = ViewOf(r.map);
        SetIfPresent(srb, SHADER_TYPE_PIXEL, r.name, v ? v : white);
    }
}

// True means that the variable now holds a view, either the albedo's or white. BindMaterialRun
// relies on this to refuse a draw whose sampler would be empty.
bool BindTexSampler(IShaderResourceBinding* srb, Texture* albedo) {
    if (!srb) return false;
    IShaderResourceVariable* v = srb->GetVariableByName(SHADER_TYPE_PIXEL, "texSampler");
    if (!v) return false;
    ITextureView* view = ViewOf(albedo);
    if (!view) view = Psc::DummyWhiteMaterialMap();
    if (!view) return false;
    v->Set(view);
    return true;
}

void DrawInstancedRun(Mesh* mesh, uint32_t firstInstance, uint32_t instanceCount) {
    if (!mesh || instanceCount == 0) return;
    IDeviceContext* ctx = ImmediateContext();
    const MeshBuffers b = BuffersOf(mesh);
    // The pipeline must already be bound by BindInstancedRun: this sets the geometry and instance
    // streams and nothing else.
    if (!ctx || !b.ib || !BindInstancedStreams(ctx, b)) return;
    ctx->SetIndexBuffer(b.ib, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DrawIndexedAttribs a;
    a.NumIndices = mesh->indexCount;
    a.IndexType = IndexTypeOf(mesh->indexFormat);
    // Verification is enough here, because the vertex and index buffers were transitioned when
    // they were bound.
    a.Flags = DRAW_FLAG_VERIFY_STATES;
    a.NumInstances = instanceCount;
    a.FirstIndexLocation = b.firstIndex;
    a.BaseVertex = b.baseVertex;
    // Offsets the per-instance streams: firstInstance 100 with a count of 20 reads uploaded
    // records 100 to 119.
    a.FirstInstanceLocation = firstInstance;
    ctx->DrawIndexed(a);
}

void DrawIndirectRuns(Mesh* mesh, uint32_t firstCommand, uint32_t commandCount) {
    g_lastChunks.clear();
    // The mesh supplies just the buffers and the index format. Index counts and offsets come from
    // the commands, so every command in the range must belong to a mesh with the same buffers and
    // index format.
    if (!mesh || commandCount == 0) return;
    IDeviceContext* ctx = ImmediateContext();
    IRenderDevice* device = RenderDevice();
    IBuffer* args = Psc::IndirectArgsBuffer();
    const MeshBuffers b = BuffersOf(mesh);
    if (!ctx || !device || !args || !b.ib || !BindInstancedStreams(ctx, b)) return;
    ctx->SetIndexBuffer(b.ib, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    uint32_t chunk = g_maxIndirectOverride ? g_maxIndirectOverride : device->GetLimits().MaxDrawIndirectCount;
    // A limit of zero is taken as no limit. Left at zero it would make n zero below and the loop
    // would not end.
    if (chunk == 0) chunk = commandCount;
    uint32_t done = 0;
    while (done < commandCount) {
        const uint32_t n = std::min(chunk, commandCount - done);
        DrawIndexedIndirectAttribs a;
        a.IndexType = IndexTypeOf(mesh->indexFormat);
        a.Flags = DRAW_FLAG_VERIFY_STATES;
        a.pAttribsBuffer = args;
        a.AttribsBufferStateTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
        // With 20-byte commands, firstCommand 10, 2500 commands and a limit of 1024, the calls
        // start at bytes 200, 20680 and 41160 and draw 1024, 1024 and 452 commands.
        a.DrawArgsOffset = uint64_t(firstCommand + done) * kIndirectCommandBytes;
        a.DrawCount = n;
        a.DrawArgsStride = kIndirectCommandBytes;
        ctx->DrawIndexedIndirect(a);
        g_lastChunks.push_back({a.DrawArgsOffset, n});
        done += n;
    }
}

void SetMeshVertexBuffers(Mesh* mesh) { SetMeshVertexBuffers(mesh, ImmediateContext()); }

void SetMeshVertexBuffers(Mesh* mesh, IDeviceContext* ctx) {
    if (!mesh) return;
    const MeshBuffers b = BuffersOf(mesh);
    if (!ctx || !b.vb0) return;
    VertexLayout layout;
    layout.attributes = mesh->Layout();
    const uint32_t streams = VertexLayout::StreamCount(layout);
    // The exchange runs only for a layout with too many streams, so the message appears once per
    // process and ordinary meshes do not use it up.
    if (streams > 2 && !g_streamCountWarned.exchange(true))
        LogLine::BeginError() << "Mesh vertex layout declares " << streams
                              << " streams but Mesh stores two vertex buffers -- streams past slot 1 draw unbound";
    // Slot 1 is filled even for a one-stream mesh, by repeating the first buffer, so a pipeline
    // that declares two slots finds both bound. The instanced path differs: there slot 1 may hold
    // the instance records.
    IBuffer* list[2] = {b.vb0, b.vb1 ? b.vb1 : b.vb0};
    const uint64_t offsets[2] = {0, 0};
    ctx->SetVertexBuffers(0, 2, list, offsets, RESOURCE_STATE_TRANSITION_MODE_TRANSITION, SET_VERTEX_BUFFERS_FLAG_RESET);
}

// ---- the per-material path ----

bool BindMaterialRun(Mesh* mesh, const RunMaterial& material, uint8_t materialClass, uint32_t& binds,
                     ITextureView* sceneDepth) {
    // Chooses the pipeline in a fixed order: skinned mesh, array material, route by shader name,
    // generated shader, and last the standard material of the class. The order matters, since a
    // skinned mesh with an array view takes the skinned pipeline.
    if (!mesh || !BuffersOf(mesh).vb0) return false;
    IDeviceContext* ctx = ImmediateContext();
    if (!ctx) return false;
    PipelineType type{};
    bool generated = false;
    IPipelineState* generatedPso = nullptr;
    IShaderResourceBinding* generatedSrb = nullptr;
    if (MaterialRouting::IsSkinned(mesh)) {
        MaterialRouting::ResolveSkinned(mesh, material, materialClass, type);
    } else if (material.arrayView) {
        // The directional variant needs both class 0 and the byte block layout. A class 0 mesh
        // with another layout takes the plain array pipeline, as classes 1 and 2 do.
        type = materialClass == 0 && MaterialRouting::MatchesByteBlockLayout(mesh) ? PipelineType::BlockArrayDirectional
               : materialClass == 3                                                ? PipelineType::BlockArrayBlend
                                                                                   : PipelineType::BlockArray;
    } else if (!MaterialRouting::RouteByShaderName(mesh, material, materialClass, type)) {
        if (material.shader && GeneratedShader::ResolveDrawClass(material.shader, MaterialClass(materialClass),
                                                                 mesh->Layout(), -1, generatedPso, generatedSrb))
            generated = true;
        else
            type = materialClass == 1 ? PipelineType::PBRStandardCutout
                   : materialClass == 3 ? PipelineType::PBRStandardBlend
                                        : PipelineType::PBRStandard;
    }
    VertexLayout layout;
    layout.attributes = mesh->Layout();
    // Pipeline and binding are looked up by the mesh's own vertex layout, so one material type can
    // serve meshes with different attributes. A generated shader was already resolved against that
    // layout.
    IPipelineState* pso = generated ? generatedPso : Psc::GetPSOForLayout(type, layout);
    IShaderResourceBinding* srb = generated ? generatedSrb : Psc::GetSRBForLayout(type, layout);
    if (!pso || !srb) return false;
    ctx->SetPipelineState(pso);
    if (generated) GeneratedShader::BindPerDraw(ctx, -1, material.materialId);
    IBuffer* perDraw = Psc::ConstantBuffer("PerDraw CB");
    if (perDraw) {
        // The commit needs the dynamic block to hold data; each DrawSingle writes its own.
        const uint8_t neutral[128] = {};
        Psc::WritePerDraw(neutral);
    }
    SetIfPresent(srb, SHADER_TYPE_VERTEX, "PerDraw", perDraw);
    SetIfPresent(srb, SHADER_TYPE_PIXEL, "PerDraw", perDraw);

    // Tracks whether the shader's main texture has a view. Array materials try texArray and never
    // fall back to texSampler.
    bool albedoBound = false;
    if (material.arrayView) {
        if (IShaderResourceVariable* v = srb->GetVariableByName(SHADER_TYPE_PIXEL, "texArray")) {
            v->Set(material.arrayView);
            albedoBound = true;
        }
    }
    // A generated shader keeps the texture its graph names.
    if (generated)
        if (IShaderResourceVariable* v = srb->GetVariableByName(SHADER_TYPE_PIXEL, "texSampler"))
            albedoBound = v->Get() != nullptr;
    if (!albedoBound && !material.arrayView) albedoBound = BindTexSampler(srb, material.albedo);
    // A shader that declares a main texture but got none is refused, while one that declares
    // neither name goes on. The pipeline is already set at this point, so the caller must not draw
    // after a false.
    if (!albedoBound && (srb->GetVariableByName(SHADER_TYPE_PIXEL, "texSampler") ||
                         srb->GetVariableByName(SHADER_TYPE_PIXEL, "texArray")))
        return false;

    BindSceneResources(srb, sceneDepth);
    // Recorded on the success path for the DrawSingle calls that follow.
    g_skinnedBound = type == PipelineType::PBRStandardSkinned;
    g_lastBound = type;
    BindPbrMaps(srb, material);
    ctx->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ++binds;
    return true;
}

void FillPerDrawBlock(const float world[16], uint32_t entityId, uint8_t tag, uint32_t materialId,
                      uint32_t paletteBase, const float colour[4], uint8_t out[128]) {
    std::memset(out, 0, 128);
    std::memcpy(out, world, 64);
    // The four words sit at bytes 64 to 79, the colour at 80 to 95, and the rest stays zero. The
    // material id is capped at 14 bits, so 20000 is written as 16383.
    const uint32_t words[4] = {entityId, uint32_t(tag), std::min<uint32_t>(materialId, 16383u), paletteBase};
    std::memcpy(out + 64, words, 16);
    std::memcpy(out + 80, colour, 16);
}

void DrawSingle(Mesh* mesh, const float world[16], uint32_t entityId, uint8_t tag, const float colour[4],
                uint32_t materialId) {
    if (!mesh || !world || !colour) return;
    float composed[16];
    ComposeMeshTransform(mesh, world, composed);
    // Only a skinned pipeline looks up the entity's bone palette; other draws carry base 0.
    const uint32_t base = g_skinnedBound ? BonePaletteTable::PaletteBaseOf(entityId) : 0u;
    uint8_t block[128];
    FillPerDrawBlock(composed, entityId, tag, materialId, base, colour, block);
    // Written after the bind has committed the buffer, once per entity, so consecutive entities
    // share one bind.
    Psc::WritePerDraw(block);
    // The two zeros mean no offset and the mesh's full index count.
    DrawMesh(mesh, 0, 0);
}

void ComposeMeshTransform(const Mesh* mesh, const float world[16], float out[16]) {
    // Without a local transform the world matrix is copied unchanged. out must not overlap world
    // in either case.
    if (!mesh || !mesh->hasLocalTransform) {
        std::memcpy(out, world, 64);
        return;
    }
    const float* l = mesh->localTransform;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            // Local times world with row vectors, so the local transform applies first. A local
            // shift of 1 in x under a world scale of 2 ends as a shift of 2.
            for (int k = 0; k < 4; ++k) s += l[i * 4 + k] * world[k * 4 + j];
            out[i * 4 + j] = s;
        }
}

void DrawMesh(Mesh* mesh, uint32_t firstIndexOffset, uint32_t indexCount) {
    if (!mesh) return;
    IDeviceContext* ctx = ImmediateContext();
    const MeshBuffers b = BuffersOf(mesh);
    if (!ctx || !b.vb0 || !b.ib) return;
    SetMeshVertexBuffers(mesh);
    ctx->SetIndexBuffer(b.ib, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DrawIndexedAttribs a;
    // Zero asks for the whole mesh.
    a.NumIndices = indexCount ? indexCount : mesh->indexCount;
    a.IndexType = IndexTypeOf(mesh->indexFormat);
    a.Flags = DRAW_FLAG_VERIFY_STATES;
    a.NumInstances = 1;
    // The offset counts from the mesh's own first index: a mesh placed at index 300 with an offset
    // of 36 starts at 336.
    a.FirstIndexLocation = b.firstIndex + firstIndexOffset;
    a.BaseVertex = b.baseVertex;
    a.FirstInstanceLocation = 0;
    ctx->DrawIndexed(a);
}

PipelineType LastBoundType() { return g_lastBound; }
bool SkinnedBound() { return g_skinnedBound; }

namespace Detail {
// Zero goes back to the device's own limit.
void SetMaxIndirectCountForTesting(uint32_t count) { g_maxIndirectOverride = count; }
uint32_t LastIndirectChunks(IndirectChunk* out, uint32_t maximum) {
    const uint32_t n = std::min<uint32_t>(maximum, uint32_t(g_lastChunks.size()));
    for (uint32_t i = 0; i < n; ++i) out[i] = g_lastChunks[i];
    // Returns the full number of chunks even when fewer were copied, so a call with maximum 0 just
    // asks for the size and leaves out untouched.
    return uint32_t(g_lastChunks.size());
}
}  // namespace Detail

}  // namespace SortedRenderPath
}  // namespace Oskeldar::Quorvane::Rendering
