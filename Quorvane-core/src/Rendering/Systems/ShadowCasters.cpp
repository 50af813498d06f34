/*
 * Turns the batches and slots of a render query into a sorted list of shadow draws.
 * BuildCasterList decodes each batch's key into a mesh and a material, and Lookup finds the mesh's
 * pipeline entry, or has BuildDrawCacheEntry make it. Each readable row then gets its own world
 * matrix and bounding sphere. Cached entries hold plain pointers to meshes and pipeline objects,
 * so ResetOnNewGeneration has to run before a list is built.
 */
#include "Rendering/Systems/ShadowCasters.h"

#include "Rendering/BatchRegistry.h"
#include "Rendering/BonePaletteTable.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Rendering/RenderPath/SortedRenderPath.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/Textures/Texture.h"
#include "graphics/VertexLayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Oskeldar::Quorvane::Rendering::Systems {
namespace {

using namespace Graphics;
namespace Psc = Graphics::PipelineStateCache;

uint64_t RevisionOf(Mesh* m) { return m ? m->serial : 0; }

// Drawable as a shadow caster: vertices, indices and a count to draw.
bool Drawable(Mesh* m) {
    if (!m) return false;
    const SortedRenderPath::MeshBuffers b = SortedRenderPath::BuffersOf(m);
    return b.vb0 && b.ib && m->IndexCount() > 0;
}

bool IsSkinned(const std::vector<VertexAttribute>& layout) {
    bool weights = false, indices = false;
    for (const VertexAttribute& a : layout) {
        weights |= a.semantic == uint8_t(VertexSemantic::BlendWeight);
        indices |= a.semantic == uint8_t(VertexSemantic::BlendIndices);
    }
    return weights && indices;
}

// Row vector times matrix, both in memory order.
void ShadowCastersMultiply(const float* a, const float* b, float* out) {
    // The product is gathered in a local array because out may be one of the inputs, as it is when
    // BuildCasterList folds in the mesh-local transform.
    float r[16];
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a[row * 4 + k] * b[k * 4 + col];
            r[row * 4 + col] = s;
        }
    std::memcpy(out, r, sizeof r);
}

}  // namespace

ShadowDrawCacheEntry ShadowCasterCache::BuildDrawCacheEntry(uint32_t meshId, bool cutout) {
    ShadowDrawCacheEntry e;
    Mesh* requested = MeshRegistry::Get(meshId);
    // Set before the early returns, so an invalid entry also carries a serial. Lookup then keeps
    // the failure instead of rebuilding it on each batch.
    e.sourceRevision = RevisionOf(requested);
    Mesh* m = requested;
    if (!Drawable(m)) return e;
    const uint32_t proxy = ShadowMeshOf(meshId);
    const bool skinned = IsSkinned(m->Layout());
    const bool useProxy = !skinned && proxy != 0;
    if (useProxy) {
        m = MeshRegistry::Get(proxy);
        if (!Drawable(m)) return e;
    }
    // Skinning comes first, then the proxy, then the cutout. A skinned mesh ignores both others,
    // and a cutout mesh with a proxy is drawn as the solid proxy, without an alpha test.
    const bool cut = !skinned && !useProxy && cutout;
    e.skinned = skinned;
    e.cutout = cut;
    e.drawnRevision = RevisionOf(m);
    PipelineType type = PipelineType::ShadowDepth;
    if (skinned) {
        type = PipelineType::ShadowDepthSkinned;
        BonePaletteTable::EnsureUploaded();
    } else if (cut) {
        type = PipelineType::ShadowDepthCutout;
    }
    VertexLayout layout;
    layout.attributes = m->Layout();
    e.pso = Psc::GetPSOForLayout(type, layout);
    e.srb = Psc::GetSRBForLayout(type, layout);
    if (!e.pso || !e.srb) {
        e.pso = nullptr;
        e.srb = nullptr;
        return e;
    }
    e.indexType = m->indexFormat == 1 ? VT_UINT8 : m->indexFormat == 2 ? VT_UINT16 : VT_UINT32;
    e.indexCount = m->IndexCount();
    e.mesh = m;
    e.valid = 1;
    return e;
}

// The entries' pso and srb pointers belong to one pipeline generation. BuildCasterList doesn't
// check this itself, so call this first in each frame.
void ShadowCasterCache::ResetOnNewGeneration() {
    const uint32_t g = Psc::Generation();
    if (g == generation_) return;
    Clear();
    generation_ = g;
}

void ShadowCasterCache::Clear() {
    cacheA_.clear();
    cacheB_.clear();
}

// The key is the mesh id alone, so the cutout flag must match the cache passed in, or one class
// would get the other's pipeline. The reference holds until its entry is erased or the cache
// cleared; adding other entries doesn't move it.
const ShadowDrawCacheEntry& ShadowCasterCache::Lookup(std::unordered_map<uint64_t, ShadowDrawCacheEntry>& cache,
                                                      uint32_t meshId, bool cutout) {
    const uint64_t key = meshId;
    auto it = cache.find(key);
    if (it != cache.end()) {
        const ShadowDrawCacheEntry& e = it->second;
        const uint64_t now = RevisionOf(MeshRegistry::Get(meshId));
        // A valid entry stays while neither mesh was rebuilt; an invalid one is retried
        // when the requested mesh gets new buffers (a mesh uploaded after registration).
        const bool keep = e.valid ? (e.sourceRevision == now && e.mesh && e.drawnRevision == e.mesh->serial)
                                  : e.sourceRevision == now;
        if (keep) return e;
        // emplace leaves an existing key as it is, so the stale entry has to go first.
        cache.erase(it);
    }
    ++built_;
    return cache.emplace(key, BuildDrawCacheEntry(meshId, cutout)).first->second;
}

void ShadowCasterCache::BuildCasterList(const uint32_t* slots, uint32_t visibleRows, const ShadowBatch* batches,
                                        uint32_t batchCount, std::vector<ShadowDrawItem>& out) {
    out.clear();
    BonePaletteTable::RefreshEntityMap();
    out.reserve(visibleRows);
    for (uint32_t b = 0; b < batchCount; ++b) {
        const ShadowBatch& batch = batches[b];
        uint32_t materialKey = 0, meshId = 0;
        if (!BatchRegistry::Decode(batch.sortKey, materialKey, meshId) || meshId == 0) continue;
        // The top four bits hold the class and the low 24 the material id: 0x10000005 is a cutout
        // batch with material 5.
        const bool cutoutClass = (materialKey >> 28) == 1;
        const ShadowDrawCacheEntry& e = Lookup(cutoutClass ? cacheB_ : cacheA_, meshId, cutoutClass);
        if (!e.valid) continue;
        ITextureView* cutoutView = nullptr;
        if (e.cutout) {
            const MaterialRecord rec = MaterialRegistry::Get(materialKey & 0xFFFFFF);
            cutoutView = rec.albedo ? rec.albedo->view : nullptr;
            if (!cutoutView) continue;
        }
        Mesh* mesh = e.mesh;
        const Aabb& box = mesh->bounds;
        // The 64-bit sum can't wrap, and visibleRows cuts off batches that run past the rows
        // written: firstRow 10 with rowCount 5 and 12 visible rows gives rows 10 and 11.
        for (uint64_t j = batch.firstRow; j < uint64_t(batch.firstRow) + batch.rowCount && j < visibleRows; ++j) {
            const uint32_t slot = slots[j];
            ShadowDrawItem item;
            if (!GpuInstanceTable::ReadSlot(slot, item.world)) continue;
            if (mesh->hasLocalTransform) ShadowCastersMultiply(mesh->localTransform, item.world, item.world);
            const float* w = item.world;
            float lo[3], hi[3];
            // An inverted box is taken as it stands, untransformed. The half extents are squared
            // below, so their negative sign does no harm to the radius.
            if (box.min[0] > box.max[0]) {
                std::memcpy(lo, box.min, sizeof lo);
                std::memcpy(hi, box.max, sizeof hi);
            } else {
                float c[3], e3[3];
                for (int a = 0; a < 3; ++a) {
                    c[a] = (box.min[a] + box.max[a]) * 0.5f;
                    e3[a] = (box.max[a] - box.min[a]) * 0.5f;
                }
                // The centre moves as a point, while the half extents go through the absolute
                // matrix so that they can't cancel. A quarter turn about z makes (2, 1, 0) into
                // (1, 2, 0).
                for (int a = 0; a < 3; ++a) {
                    const float wc = c[0] * w[a] + c[1] * w[4 + a] + c[2] * w[8 + a] + w[12 + a];
                    const float we = e3[0] * std::fabs(w[a]) + e3[1] * std::fabs(w[4 + a]) + e3[2] * std::fabs(w[8 + a]);
                    lo[a] = wc - we;
                    hi[a] = wc + we;
                }
            }
            float d2 = 0;
            for (int a = 0; a < 3; ++a) {
                item.centre[a] = (lo[a] + hi[a]) * 0.5f;
                const float h = (hi[a] - lo[a]) * 0.5f;
                d2 += h * h;
            }
            item.radius = std::sqrt(d2);
            item.mesh = mesh;
            item.pso = e.pso;
            item.srb = e.srb;
            item.indexType = uint8_t(e.indexType);
            item.indexCount = e.indexCount;
            item.cutoutView = cutoutView;
            item.skinned = e.skinned;
            item.paletteBase = e.skinned ? BonePaletteTable::PaletteBaseOf(GpuInstanceTable::EntityOfSlot(slot)) : 0;
            out.push_back(item);
        }
    }
    // Equal pipelines and bindings end up side by side. std::less gives a total order over
    // unrelated pointers, which a plain < doesn't promise. The order within a group is
    // unspecified.
    std::sort(out.begin(), out.end(), [](const ShadowDrawItem& a, const ShadowDrawItem& b) {
        if (a.pso != b.pso) return std::less<const void*>()(a.pso, b.pso);
        return std::less<const void*>()(a.srb, b.srb);
    });
}

// The next build on the same thread overwrites these items, so lists recorded from them must be
// executed before that.
std::vector<ShadowDrawItem>& ThreadCasterList() {
    thread_local std::vector<ShadowDrawItem> list;
    return list;
}

}  // namespace Oskeldar::Quorvane::Rendering::Systems
