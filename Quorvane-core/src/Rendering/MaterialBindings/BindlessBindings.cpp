/*
 * Keeps one cached resource binding for each bindless signature, plus one per PBR worker, in a
 * single static State. A refresh compares the inputs recorded in an entry with the current ones,
 * returns if they match, and otherwise builds a new binding around the texture table, sets the
 * extra views and records the new inputs through Store. The getters only hand back what the last
 * successful refresh left, so refreshing comes before drawing. A failed build leaves the older
 * binding and its record in place, and the next refresh tries again.
 */
#include "Rendering/MaterialBindings/BindlessBindings.h"

#include <vector>

#include "Host/Log.h"
#include "Rendering/GpuInstanceTable.h"
#include "graphics/GraphicsDevice.h"
#include "Rendering/MaterialBindings/MaterialBindings.h"
#include "graphics/SharedResources.h"
#include "graphics/SharedTextures/BindlessTextureTable.h"

namespace Oskeldar::Quorvane::Graphics {

namespace {
// Signatures and the atlas buffer are held by reference here; the entries keep raw pointers to
// them, which this code only compares.
struct State {
    RefCntAutoPtr<IPipelineState> signatures[4];
    RefCntAutoPtr<IBuffer> atlasTable;
    BindlessSrbEntry pbr, sprite, uiScreen, uiWorld;
    std::vector<BindlessSrbEntry> workers;
};
State& S() {
    static State s;
    return s;
}

// A name the binding does not declare is skipped without an error, as is a null object, so one
// caller can serve signatures with different variables.
void SetIfPresent(IShaderResourceBinding* srb, SHADER_TYPE stage, const char* name, IDeviceObject* object) {
    if (!object) return;
    if (IShaderResourceVariable* v = srb->GetVariableByName(stage, name)) v->Set(object);
}

IDeviceObject* FactorView() {
    IBuffer* table = PipelineStateCache::MaterialParamsTable();
    return table ? table->GetDefaultView(BUFFER_VIEW_SHADER_RESOURCE) : nullptr;
}

// A new binding carrying the table, or null (the entry stays as it was).
RefCntAutoPtr<IShaderResourceBinding> NewTableSrb(IPipelineState* signature) {
    RefCntAutoPtr<IShaderResourceBinding> srb;
    signature->CreateShaderResourceBinding(&srb, true);
    // A binding the texture table could not be attached to is dropped, so callers see the same
    // null as for a failed creation.
    if (srb && !BindlessTextureTable::Instance().BindToSrb(srb, "g_Textures")) srb.Release();
    return srb;
}

void Store(BindlessSrbEntry& e, RefCntAutoPtr<IShaderResourceBinding>&& srb, IPipelineState* signature,
           IDeviceObject* view, ITextureView* shadow, uint32_t revision, uint32_t generation) {
    e.srb = std::move(srb);
    e.signature = signature;
    e.view = view;
    e.shadowView = shadow;
    e.tableRevision = revision;
    e.instanceGeneration = generation;
}

void RefreshUi(BindlessSrbEntry& e, IPipelineState* signature, bool transition) {
    if (!signature) return;
    const uint32_t revision = BindlessTextureTable::Instance().Revision();
    if (e.srb && e.signature == signature && e.view == nullptr && e.tableRevision == revision) return;
    RefCntAutoPtr<IShaderResourceBinding> srb = NewTableSrb(signature);
    if (!srb) return;
    if (transition && ImmediateContext()) ImmediateContext()->TransitionShaderResources(srb);
    Store(e, std::move(srb), signature, nullptr, nullptr, revision, 0);
}
}  // namespace

namespace PipelineStateCache {

void SetBindlessSignature(BindlessSignatureKind kind, IPipelineState* signature) {
    // The mask keeps the index within the four slots. A binding already built is left alone: the
    // next refresh sees a different signature pointer and rebuilds, while a null signature makes
    // the refresh return early and the old binding stays until it is released.
    S().signatures[uint8_t(kind) & 3] = RefCntAutoPtr<IPipelineState>(signature);
}
IPipelineState* BindlessSignature(BindlessSignatureKind kind) { return S().signatures[uint8_t(kind) & 3]; }
void SetSprite2DAtlasTable(IBuffer* buffer) { S().atlasTable = RefCntAutoPtr<IBuffer>(buffer); }

void BindPbrTables(IPipelineState* signature, BindlessSrbEntry& e) {
    if (!signature) return;
    const uint32_t revision = BindlessTextureTable::Instance().Revision();
    ITextureView* shadow = ShadowMapOrDummy();
    // Null until the factor table exists. The variable is then left unset, and the table's arrival
    // changes this pointer, which forces a rebuild.
    IDeviceObject* factors = FactorView();
    const uint32_t generation = Rendering::GpuInstanceTable::Generation();
    if (e.srb && e.signature == signature && e.view == factors && e.shadowView == shadow &&
        e.tableRevision == revision && e.instanceGeneration == generation)
        return;
    RefCntAutoPtr<IShaderResourceBinding> srb = NewTableSrb(signature);
    if (!srb) return;
    SetIfPresent(srb, SHADER_TYPE_PIXEL, "shadowMap", shadow);
    // These getters must run before the generation is stored. If it was 4 at the top and making
    // the buffers raises it to 5, the entry records 5 and the next call matches instead of
    // rebuilding.
    SetIfPresent(srb, SHADER_TYPE_VERTEX, "staticXforms", Rendering::GpuInstanceTable::StaticXforms());
    SetIfPresent(srb, SHADER_TYPE_VERTEX, "dynamicXforms", Rendering::GpuInstanceTable::DynamicXforms());
    SetIfPresent(srb, SHADER_TYPE_VERTEX, "staticEntityIds", Rendering::GpuInstanceTable::StaticEntityIds());
    SetIfPresent(srb, SHADER_TYPE_VERTEX, "dynamicEntityIds", Rendering::GpuInstanceTable::DynamicEntityIds());
    SetIfPresent(srb, SHADER_TYPE_PIXEL, "materialParams", factors);
    if (ImmediateContext()) ImmediateContext()->TransitionShaderResources(srb);
    // The generation of the buffers just bound (asking for a view may have made them).
    Store(e, std::move(srb), signature, factors, shadow, revision, Rendering::GpuInstanceTable::Generation());
}

void RefreshPbrBindlessSrbs(uint32_t workerCount) {
    State& s = S();
    IPipelineState* signature = s.signatures[uint8_t(BindlessSignatureKind::Pbr)];
    if (!signature) return;
    BindPbrTables(signature, s.pbr);
    // No entries are made here: with a workerCount of 8 and three entries so far, three are
    // refreshed.
    const size_t n = std::min<size_t>(workerCount, s.workers.size());
    for (size_t i = 0; i < n; ++i) BindPbrTables(signature, s.workers[i]);
}

IShaderResourceBinding* PbrBindlessSrb() { return S().pbr.srb; }

// Growing the vector can move its entries, so a reference must not be kept across a call with a
// higher worker number, nor across ReleaseBindlessSrbs.
BindlessSrbEntry& PbrWorkerEntry(uint32_t worker) {
    State& s = S();
    if (s.workers.size() <= worker) s.workers.resize(size_t(worker) + 1);
    return s.workers[worker];
}

void BindSprite2DAtlasTable() {
    State& s = S();
    IPipelineState* signature = s.signatures[uint8_t(BindlessSignatureKind::Sprite2D)];
    if (!signature) return;
    BindlessSrbEntry& e = s.sprite;
    const uint32_t revision = BindlessTextureTable::Instance().Revision();
    IDeviceObject* atlas = s.atlasTable.RawPtr();
    // The buffer pointer is what gets compared, though its view is what gets bound.
    if (e.srb && e.signature == signature && e.view == atlas && e.tableRevision == revision) return;
    RefCntAutoPtr<IShaderResourceBinding> srb = NewTableSrb(signature);
    if (!srb) return;
    IShaderResourceVariable* table = srb->GetVariableByName(SHADER_TYPE_VERTEX, "spriteAtlasTable");
    if (!table) {
        LogLine::BeginError() << "[PipelineStateCache] 'spriteAtlasTable' missing from the Sprite2DBindless SRB -- the "
                                 "bindless sprite runs are skipped.";
        return;
    }
    // Without an atlas the binding is still stored, with null recorded, so installing a buffer
    // later triggers the rebuild.
    if (s.atlasTable) table->Set(s.atlasTable->GetDefaultView(BUFFER_VIEW_SHADER_RESOURCE));
    if (ImmediateContext()) ImmediateContext()->TransitionShaderResources(srb);
    Store(e, std::move(srb), signature, atlas, nullptr, revision, 0);
}

void RefreshUiScreenBindlessSrb() {
    RefreshUi(S().uiScreen, S().signatures[uint8_t(BindlessSignatureKind::UiScreen)], true);
}
void RefreshUiWorldBindlessSrb() {
    RefreshUi(S().uiWorld, S().signatures[uint8_t(BindlessSignatureKind::UiWorld)], false);
}
IShaderResourceBinding* Sprite2DBindlessSrb() { return S().sprite.srb; }
IShaderResourceBinding* UiScreenBindlessSrb() { return S().uiScreen.srb; }
IShaderResourceBinding* UiWorldBindlessSrb() { return S().uiWorld.srb; }

// Signatures and the atlas buffer stay installed, so a later refresh can build everything again.
void ReleaseBindlessSrbs() {
    State& s = S();
    for (BindlessSrbEntry* e : {&s.pbr, &s.sprite, &s.uiScreen, &s.uiWorld}) *e = BindlessSrbEntry{};
    s.workers.clear();
}

}  // namespace PipelineStateCache
}  // namespace Oskeldar::Quorvane::Graphics
