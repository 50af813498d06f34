/*
 * Serves lit meshes with two cached things, held in one static state: a resource binding per
 * pipeline type and texture set, and a GPU table of per-material factors. A binding lookup checks
 * the shadow view and the instance buffer generation as well as the key, and rebuilds a stale
 * entry in place. The factor table is computed whole on the CPU and uploaded when a fingerprint of
 * its sources changes or a new buffer forces it. Create the table before uploading, and evict
 * views from the cache before they are destroyed, because the keys hold bare addresses.
 */
#include "Rendering/MaterialBindings/MaterialBindings.h"
#include "Rendering/MaterialBindings/BindlessBindings.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <unordered_map>

#include "Host/Log.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/Registries/MaterialPropertyStore.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/RenderObjects.h"
#include "graphics/SceneServices.h"
#include "graphics/SharedResources.h"
#include "graphics/SharedTextures/BindlessTextureTable.h"
#include "graphics/SharedTextures/TextureArrayTable.h"

namespace Oskeldar::Quorvane::Graphics {

namespace {
// Identity is by address, and the views are not kept alive by the key. If a view were freed
// without eviction, a new one at the same address would match the old entry. The memcmp covers the
// pointer array only, so padding after the type does not matter.
struct SrbKey {
    int32_t type;
    ITextureView* views[5];
    bool operator==(const SrbKey& o) const {
        return type == o.type && std::memcmp(views, o.views, sizeof(views)) == 0;
    }
};
struct SrbKeyHash {
    size_t operator()(const SrbKey& k) const {
        uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(k.views[0])) ^ (uint64_t(uint32_t(k.type)) << 56);
        // Each step mixes in the running hash, so the same views in different slots generally hash
        // differently.
        for (int i = 1; i < 5; ++i) h ^= uint64_t(reinterpret_cast<uintptr_t>(k.views[i])) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        return size_t(h);
    }
};
// What the binding was built from besides its key; a mismatch with the current values makes the
// entry stale.
struct SrbEntry {
    RefCntAutoPtr<IShaderResourceBinding> srb;
    ITextureView* shadowView = nullptr;
    uint32_t instanceGeneration = 0;
};

// Everything the factor table is computed from. The defaulted comparison takes in new fields by
// itself, but UploadMaterialParams fills the fields by position, so their order must match there.
struct Fingerprint {
    uint32_t propertyVersion = 0, registryCount = 0, bindlessRevision = 0, arrayRevision = 0;
    uint8_t path = 0;
    bool operator==(const Fingerprint&) const = default;
};

struct MaterialBindingsState {
    std::unordered_map<SrbKey, SrbEntry, SrbKeyHash> materialSrbs;
    RefCntAutoPtr<IBuffer> paramsTable;
    // CPU copy of the whole table, 16384 * 16 floats or 1 MiB, allocated at the first upload and
    // reused after that.
    std::unique_ptr<float[]> image;
    Fingerprint last;
    // Makes the next upload go ahead even when the fingerprint is unchanged; cleared only once an
    // upload has been issued.
    bool force = true;
    bool overflowWarned = false;
};
MaterialBindingsState& MaterialBindingsStatics() {
    static MaterialBindingsState s;
    return s;
}
IRenderDevice* g_paramsDevice = nullptr;

// The standard sRGB decoding curve: 0.5 becomes about 0.214. Negative input gives 0, and values
// above 1 are not clamped.
float SrgbToLinear(float c) {
    if (c <= 0) return 0;
    if (c <= 0.04045f) return c / 12.92f;
    return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

void MaterialBindingsSetIfPresent(IShaderResourceBinding* srb, SHADER_TYPE stage, const char* name, IDeviceObject* object) {
    if (!object) return;
    if (IShaderResourceVariable* v = srb->GetVariableByName(stage, name)) v->Set(object);
}

// Fills one entry of four float4s: property 0, then property 1 with its first three components
// scaled by property 2's x, then the linear colour with alpha, then four texture indices. Unset
// properties fall back to the defaults below, so an untouched material gets 0, 1, 1 for the first
// vector's x, y and w.
void ComputeEntry(uint32_t id, uint8_t path, float e[16]) {
    using namespace Rendering;
    const MaterialRecord r = MaterialRegistry::Get(id);
    const bool s0 = MaterialPropertyStore::IsSet(id, 0), s1 = MaterialPropertyStore::IsSet(id, 1),
               s2 = MaterialPropertyStore::IsSet(id, 2);
    const Float4 p0 = s0 ? MaterialPropertyStore::Get(id, 0) : Float4{0, 1, 1, 1};
    const Float4 p1 = s1 ? MaterialPropertyStore::Get(id, 1) : Float4{0, 0, 0, 0.5f};
    const float scale = s2 ? MaterialPropertyStore::Get(id, 2).x : 1.0f;
    e[0] = p0.x;
    e[1] = p0.y;
    // Zero without a normal map, whatever the property says.
    e[2] = r.normalMap ? p0.z : 0.0f;
    e[3] = p0.w;
    e[4] = p1.x * scale;
    e[5] = p1.y * scale;
    e[6] = p1.z * scale;
    e[7] = p1.w;
    // With no shader, albedo or array texture the record's colour is ignored and white is written.
    const bool plain = !r.shader && !r.albedo && !r.arrayTexture;
    for (int c = 0; c < 3; ++c) e[8 + c] = plain ? 1.0f : SrgbToLinear(r.colour[c]);
    e[11] = plain ? 1.0f : r.colour[3];
    // The albedo and the first three maps; the emissive map has no index of its own.
    const uint32_t slots[4] = {r.albedoSlot, r.mapSlots[0], r.mapSlots[1], r.mapSlots[2]};
    const uint32_t layers[4] = {r.albedoArrayPlacement, r.mapArrayPlacements[0], r.mapArrayPlacements[1],
                                r.mapArrayPlacements[2]};
    // Path 1 writes slot numbers, path 2 the low 16 bits of the placement, so 0x00020005 gives
    // layer 5. Floats hold integers exactly up to 2^24, so a layer loses nothing.
    for (int k = 0; k < 4; ++k)
        e[12 + k] = path == 1 ? float(slots[k]) : path == 2 ? float(layers[k] & 0xFFFF) : 0.0f;
}
}  // namespace

namespace PipelineStateCache {

// The cache owns the returned binding. A caller that takes no reference must not use it after the
// entry is rebuilt, evicted or released.
IShaderResourceBinding* GetMaterialSrb(PipelineType type, ITextureView* albedo, const MaterialTextureSet* set) {
    if (!albedo || int32_t(type) < 0 || int32_t(type) >= int32_t(PipelineType::Count)) return nullptr;
    IPipelineState* pso = GetPSO(type);
    if (!pso) return nullptr;
    MaterialBindingsState& s = MaterialBindingsStatics();
    // Missing maps stay null in the key rather than becoming dummies, so a null set and a set of
    // four nulls share one entry.
    SrbKey key{int32_t(type), {albedo, set ? set->normal : nullptr, set ? set->metallicRoughness : nullptr,
                               set ? set->occlusion : nullptr, set ? set->emissive : nullptr}};
    ITextureView* shadow = ShadowMap::CascadeArraySrv();
    auto it = s.materialSrbs.find(key);
    if (it != s.materialSrbs.end() && it->second.shadowView == shadow &&
        it->second.instanceGeneration == Rendering::GpuInstanceTable::Generation())
        return it->second.srb;
    RefCntAutoPtr<IShaderResourceBinding> srb;
    pso->CreateShaderResourceBinding(&srb, true);
    // A failed creation leaves any stale entry in the cache, and the next call tries again.
    if (!srb) return nullptr;
    // A missing map binds its neutral dummy, never the colour texture.
    ITextureView* flat = DummyFlatNormalMap();
    ITextureView* white = DummyWhiteMaterialMap();
    auto pick = [](ITextureView* given, ITextureView* dummy) { return given ? given : dummy; };
    MaterialBindingsSetIfPresent(srb, SHADER_TYPE_PIXEL, "texSampler", albedo);
    MaterialBindingsSetIfPresent(srb, SHADER_TYPE_PIXEL, "normalMap", pick(key.views[1], flat));
    MaterialBindingsSetIfPresent(srb, SHADER_TYPE_PIXEL, "metallicRoughnessMap", pick(key.views[2], white));
    MaterialBindingsSetIfPresent(srb, SHADER_TYPE_PIXEL, "occlusionMap", pick(key.views[3], white));
    MaterialBindingsSetIfPresent(srb, SHADER_TYPE_PIXEL, "emissiveMap", pick(key.views[4], white));
    // Without a shadow map the dummy keeps the descriptor written.
    MaterialBindingsSetIfPresent(srb, SHADER_TYPE_PIXEL, "shadowMap", shadow ? shadow : DummyShadowMap());
    MaterialBindingsSetIfPresent(srb, SHADER_TYPE_VERTEX, "staticXforms", Rendering::GpuInstanceTable::StaticXforms());
    MaterialBindingsSetIfPresent(srb, SHADER_TYPE_VERTEX, "dynamicXforms", Rendering::GpuInstanceTable::DynamicXforms());
    MaterialBindingsSetIfPresent(srb, SHADER_TYPE_VERTEX, "staticEntityIds", Rendering::GpuInstanceTable::StaticEntityIds());
    MaterialBindingsSetIfPresent(srb, SHADER_TYPE_VERTEX, "dynamicEntityIds", Rendering::GpuInstanceTable::DynamicEntityIds());
    SrbEntry& entry = s.materialSrbs[key];
    entry.srb = srb;
    // The raw value is recorded, null included, and not the dummy. Recording the dummy would fail
    // the comparison above on each call while there is no shadow map.
    entry.shadowView = shadow;
    // The generation of the buffers just bound (asking for a view may have made them).
    entry.instanceGeneration = Rendering::GpuInstanceTable::Generation();
    return entry.srb;
}

void ReleaseMaterialSrbs() { MaterialBindingsStatics().materialSrbs.clear(); }

void EvictTexturedSrbEntries(const void* object) {
    if (!object) return;
    auto& map = MaterialBindingsStatics().materialSrbs;
    for (auto it = map.begin(); it != map.end();) {
        bool named = false;
        for (const ITextureView* v : it->first.views) named = named || v == object;
        // Erasing returns the following iterator, so the walk continues without touching the
        // erased entry.
        it = named ? map.erase(it) : std::next(it);
    }
}

size_t MaterialSrbCount() { return MaterialBindingsStatics().materialSrbs.size(); }

bool CreateMaterialParamsTable() {
    // The override, when set, wins over the render device and is not held by reference.
    IRenderDevice* device = g_paramsDevice ? g_paramsDevice : RenderDevice();
    if (!device) return false;
    BufferDesc d;
    d.Name = "PBR materialParams table";
    // 16384 entries of 64 bytes make 1 MiB. With the 16-byte stride, material id n starts at
    // element 4 * n.
    d.Size = uint64_t(kMaterialParamsEntries) * 64;
    d.BindFlags = BIND_SHADER_RESOURCE;
    d.Usage = USAGE_DEFAULT;
    d.Mode = BUFFER_MODE_STRUCTURED;
    d.ElementByteStride = 16;  // one float4; four make a material's entry
    d.ImmediateContextMask = 1;
    RefCntAutoPtr<IBuffer> buffer;
    device->CreateBuffer(d, nullptr, &buffer);
    // A failed creation leaves the previous table in place.
    if (!buffer) return false;
    MaterialBindingsStatics().paramsTable = buffer;
    MaterialBindingsStatics().force = true;  // the new buffer holds nothing yet
    return true;
}

IBuffer* MaterialParamsTable() { return MaterialBindingsStatics().paramsTable; }
void ReleaseMaterialParamsTable() { MaterialBindingsStatics().paramsTable.Release(); }

bool UploadMaterialParams(uint8_t path) {
    MaterialBindingsState& s = MaterialBindingsStatics();
    if (!s.paramsTable) return false;
    Fingerprint now{Rendering::MaterialPropertyStore::Version(), Rendering::MaterialRegistry::Count(),
                    BindlessTextureTable::Instance().Revision(), TextureArrayTable::Instance().Revision(), path};
    // The usual way out when no source has changed, before any entry is computed.
    if (!s.force && now == s.last) return false;
    // Overflow only warns, once; the upload still goes ahead with the first 16384 ids.
    if (now.registryCount > kMaterialParamsEntries && !s.overflowWarned) {
        s.overflowWarned = true;
        LogLine::BeginWarn() << "[PBR] MaterialRegistry has " << now.registryCount << " materials, past the "
                             << kMaterialParamsEntries
                             << "-entry factor table. Ids beyond it clamp to the last entry, so those materials render "
                                "with another's factors and MaterialPropertyStore::Set ignores them. Registry ids "
                                "accumulate across scene switches.";
    }
    if (!s.image) s.image.reset(new float[size_t(kMaterialParamsEntries) * 16]);
    // The table is rewritten whole, including entries past the registry's count.
    for (uint32_t i = 0; i < kMaterialParamsEntries; ++i) ComputeEntry(i, path, &s.image[size_t(i) * 16]);
    IDeviceContext* ctx = ImmediateContext();
    // Returning before the fingerprint is stored means the next call computes and uploads again.
    if (!ctx) return false;
    ctx->UpdateBuffer(s.paramsTable, 0, uint64_t(kMaterialParamsEntries) * 64, s.image.get(),
                      RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // The update leaves the buffer in a copy state, so it is moved back to shader-readable before
    // draws use it.
    StateTransitionDesc barrier;
    barrier.pResource = s.paramsTable;
    barrier.NewState = RESOURCE_STATE_SHADER_RESOURCE;
    ctx->TransitionResourceStates(1, &barrier);
    s.last = now;
    s.force = false;
    return true;
}

// Bindings go first, then the tables they refer to. With the signatures removed, the bindless
// refreshes do nothing until new ones are installed. The fingerprint survives, but
// CreateMaterialParamsTable forces the next upload.
void ReleaseMaterialBindingsGpu() {
    ReleaseBindlessSrbs();
    for (uint8_t k = 0; k < 4; ++k) SetBindlessSignature(BindlessSignatureKind(k), nullptr);
    SetSprite2DAtlasTable(nullptr);
    ReleaseMaterialSrbs();
    ReleaseMaterialParamsTable();
    BindlessTextureTable::Instance().ReleaseGpu();
    TextureArrayTable::Instance().ReleaseGpu();
}

}  // namespace PipelineStateCache

namespace Detail {
void SetMaterialParamsDeviceForTesting(IRenderDevice* device) { g_paramsDevice = device; }

// The device override and the CPU image are kept; the next upload overwrites the image in full.
void ResetMaterialBindingsForTesting() {
    MaterialBindingsState& s = MaterialBindingsStatics();
    s.materialSrbs.clear();
    s.paramsTable.Release();
    s.last = {};
    s.force = true;
    s.overflowWarned = false;
}
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Graphics
