#pragma once
// Block edits of the voxel terrain: whole cells placed or removed in a sphere, every copy of a
// shared face sample written, water displaced into the rain pool, and the touched chunks
// queued for a remesh. Main thread.
#include <cstdint>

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

// Fills the air cells of block terrain within radius of the centre with water at rest level;
// water and solid cells are left, and so is a chunk with a mesh job on it or one of its ten
// neighbours. Returns the number of cells filled.
int32_t PourBlockWater(const float centre[3], float radius, int32_t n);

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
