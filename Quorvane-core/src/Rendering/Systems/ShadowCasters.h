#pragma once
// The frame's shadow caster list: one item per visible renderable row, built from the
// render query's batches and slots, with a per-mesh cache of the shadow pipeline state
// (looked up once per mesh, not per row) and the scene's shadow proxy meshes.
#include "graphics/RenderObjects.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {
class Mesh;
}

namespace Oskeldar::Quorvane::Rendering::Systems {

struct ShadowDrawCacheEntry {
    Graphics::Mesh* mesh = nullptr;  // the mesh drawn: the requested one or its proxy
    Graphics::IPipelineState* pso = nullptr;
    Graphics::IShaderResourceBinding* srb = nullptr;
    uint32_t indexType = 0;  // Graphics::VALUE_TYPE
    uint32_t indexCount = 0;
    uint8_t valid = 0;
    uint8_t skinned = 0;
    uint8_t cutout = 0;
    uint64_t sourceRevision = 0;  // the requested mesh's serial when built (0: none)
    uint64_t drawnRevision = 0;
};

struct ShadowDrawItem {
    Graphics::Mesh* mesh = nullptr;
    Graphics::IPipelineState* pso = nullptr;
    Graphics::IShaderResourceBinding* srb = nullptr;
    alignas(64) float world[16];  // mesh-local transform applied
    float centre[3];
    float radius;
    uint8_t indexType;
    uint32_t indexCount;
    Graphics::ITextureView* cutoutView;  // null unless alpha-tested
    uint8_t skinned;
    uint32_t paletteBase;  // 0 unless skinned
};
static_assert(alignof(ShadowDrawItem) == 64);

// One record of the render query's batch output.
struct ShadowBatch {
    uint32_t sortKey;
    uint32_t unused;
    uint32_t firstRow;
    uint32_t rowCount;
};
static_assert(sizeof(ShadowBatch) == 16);

class ShadowCasterCache {
public:
    // Invalid when the mesh cannot cast: no mesh, no vertex or index buffer, no indices,
    // or no pipeline for its layout. The requested mesh's serial is recorded either way.
    static ShadowDrawCacheEntry BuildDrawCacheEntry(uint32_t meshId, bool cutout);

    // Empties both caches when the pipeline generation moved.
    void ResetOnNewGeneration();
    // Rebuilds out (sorted by pipeline, then binding) from the query's outputs.
    void BuildCasterList(const uint32_t* slots, uint32_t visibleRows, const ShadowBatch* batches, uint32_t batchCount,
                         std::vector<ShadowDrawItem>& out);
    // Entries built so far (for tests of the cache's reuse).
    uint64_t EntriesBuilt() const { return built_; }
    void Clear();

private:
    const ShadowDrawCacheEntry& Lookup(std::unordered_map<uint64_t, ShadowDrawCacheEntry>& cache, uint32_t meshId,
                                       bool cutout);
    std::unordered_map<uint64_t, ShadowDrawCacheEntry> cacheA_, cacheB_;
    uint32_t generation_ = 0;
    uint64_t built_ = 0;
};

// The caster list of the calling thread, kept for the thread's life.
std::vector<ShadowDrawItem>& ThreadCasterList();

}  // namespace Oskeldar::Quorvane::Rendering::Systems
