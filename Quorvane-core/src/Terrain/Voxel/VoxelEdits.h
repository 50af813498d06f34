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

// Places (type, density +1) or removes (type 0, density -1) the cells within radius of the
// centre; returns the number of chunks changed. Chunks in mesh flight, or whose blobs do not
// hold a chunk of size n, are left out.
int32_t EditBlocks(const float centre[3], float radius, bool place, uint8_t type, int32_t n, int32_t terrainHeight);

// One sculpt held back for one chunk that a mesh job was reading; the smooth mesher replays it
// with the chunk's key once the chunk is free.
struct DeferredSculpt {
    float centre[3] = {};
    float radius = 0;
    float strength = 0;
    int32_t chunkSize = 0;
    int32_t terrainHeight = 0;
    uint64_t key = 0;
};
// Process-wide, in the order the sculpts came; a chunk's records apply in that order.
std::vector<DeferredSculpt>& DeferredSculptQueue();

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
// water and solid cells are left, and so is a chunk with a mesh job on it or one of its ten
// neighbours. Returns the number of cells filled.
int32_t PourBlockWater(const float centre[3], float radius, int32_t n);

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
