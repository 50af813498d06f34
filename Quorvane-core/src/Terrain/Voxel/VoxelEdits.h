#pragma once
// Block edits of the voxel terrain: whole cells placed or removed in a sphere, every copy of a
// shared face sample written, water displaced into the rain pool, and the touched chunks
// queued for a remesh. Main thread.
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Terrain::Voxel {

// Terrain height rounded down to whole chunks: material is added only below it minus 2 and
// removed only above y = 2.
inline int32_t EditHeightBound(int32_t terrainHeight, int32_t n) {
    return n > 0 ? terrainHeight - terrainHeight % n : terrainHeight;
}

enum class EditMode : int32_t { Sculpt = 0, PlaceBlocks = 1, RemoveBlocks = 2, PourWater = 3 };

// One edit held back for one chunk that a mesh job was reading; the mesher replays it with the
// chunk's key once the chunk is free. The entity tells a chunk unloaded and spawned again at
// the same origin (a fresh chunk keeps no earlier edits) from the one edited.
struct DeferredEdit {
    float centre[3] = {};
    float radius = 0;
    float strength = 0;
    int32_t chunkSize = 0;
    int32_t terrainHeight = 0;
    uint64_t key = 0;
    EditMode mode = EditMode::Sculpt;
    uint8_t blockType = 0;
    uint64_t entity = 0;
};
// Process-wide, in the order the edits came, whatever their mode; a chunk's records apply in
// that order.
std::vector<DeferredEdit>& DeferredEditQueue();
// True while the queue holds a record that writes the chunk (its own, or a pour that mirrors
// into it).
bool EditQueuedFor(uint64_t key);
// Walks the queue in order: a record whose chunk is gone (no row, not built, another entity)
// is dropped; one whose chunk is still busy, or behind such a record of its chunk, stays;
// the rest are applied to their chunk alone. Each record is applied once.
void ReplayDeferredEdits();

// Places (type, density +1) or removes (type 0, density -1) the cells within radius of the
// centre; returns the number of chunks changed. Every chunk whose block mesh reads a written
// copy is asked to remesh: the neighbours across a border cell as well, and with a water cell
// involved the water surfaces' (x, z) ring. Chunks whose blobs do not hold a chunk of size n
// are left out. Without a key, a chunk in mesh flight or with a record queued gets a
// record instead (counted in deferred when given); with one, only that chunk is touched.
int32_t EditBlocks(const float centre[3], float radius, bool place, uint8_t type, int32_t n, int32_t terrainHeight,
                   const uint64_t* onlyKey = nullptr, int32_t* deferred = nullptr);

struct SculptResult {
    bool applied = false;
    int32_t changed = 0;
    int32_t deferred = 0;
};
// Adds (1 - d / r) * strength to every density sample within radius, clamped to +-1, flipping
// the cell types between rock and air where the sign changes. Without a key, chunks in mesh
// flight or with a record already queued get a record instead; with one, only that chunk is
// touched (the replay). Wakes the voxel water over the box when anything changed.
SculptResult SculptTerrain(const float centre[3], float radius, float strength, int32_t n, int32_t terrainHeight,
                           const uint64_t* onlyKey = nullptr);

// Fills the air cells of block terrain within radius of the centre with water at rest level;
// water and solid cells are left. A chunk with a mesh job on it or one of its ten neighbours
// (the fill mirrors types into the low ones), or with a record queued, gets a record instead
// (counted in deferred when given); with a key, only that chunk is filled. The water surfaces
// of every chunk that reads a filled cell are refreshed. Returns the number of cells filled.
int32_t PourBlockWater(const float centre[3], float radius, int32_t n, const uint64_t* onlyKey = nullptr,
                       int32_t* deferred = nullptr);

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
