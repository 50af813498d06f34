#pragma once
// The smooth-surface kernel of the marching-cubes mesher: one chunk's density grid (m = n + 1
// samples per axis, index y + m (z + m x), positive inside) to an indexed mesh with normals
// and material bytes at LOD 0, 1 or 2, with transition cells toward finer neighbours. Pure
// per call: any worker may run it for a chunk of its own; the inputs are only read.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Terrain::Voxel {

// The output of one extraction, in chunk-local units 0..n.
struct ChunkSurface {
    std::vector<float> positions;  // x, y, z per vertex
    std::vector<float> normals;    // unit length, x, y, z per vertex
    std::vector<uint32_t> indices; // three per triangle
    std::vector<uint8_t> materials;

    void Clear() {
        positions.clear();
        normals.clear();
        indices.clear();
        materials.clear();
    }
    std::size_t VertexCount() const { return materials.size(); }
};

// Half-float density grids of a chunk's 26 neighbours, slot 13 + 9 dx + 3 dy + dz; null
// where a neighbour has no built density (slot 13, the chunk itself, stays null).
using NeighbourDensities = std::array<const uint16_t*, 27>;
inline constexpr int NeighbourSlot(int dx, int dy, int dz) { return 13 + 9 * dx + 3 * dy + dz; }

// Cell bounds of a water field's pass; only mixed cells inside are visited.
struct WaterBox {
    int32_t x0, x1, y0, y1, z0, z1;
};

namespace McExtract {

inline constexpr uint8_t kLodStep[3] = {1, 2, 4};
inline constexpr uint8_t kNoNeighbour = 255;
// Faces in the order +x, -x, +y, -y, +z, -z.
inline constexpr int kFaceCount = 6;

// The terrain surface of one chunk at the requested LOD, retried at each finer LOD while
// empty; neighbourLods[j] is the LOD of the neighbour across face j or kNoNeighbour.
void ExtractChunk(uint32_t n, uint32_t lod, const float* densities, const uint8_t* types,
                  const uint8_t neighbourLods[kFaceCount], const NeighbourDensities* neighbours, const float origin[3],
                  ChunkSurface& out);

// The regular cells at one LOD step (the full grid with the shell pass at step 1).
void DecimateAndExtract(uint32_t n, uint32_t step, const float* densities, const uint8_t* types, ChunkSurface& out,
                        const NeighbourDensities* neighbours, const float origin[3]);

// The regular-cell pass over a (c + 1)^3 field; types may be null (material 0). The shell
// pass (c = n) adds the normals of the cells just outside the chunk to the face vertices.
void RegularCells(uint32_t c, const float* field, const uint8_t* types, ChunkSurface& out, bool shell,
                  const NeighbourDensities* neighbours, const float origin[3], const WaterBox* box);

// The density at chunk-local sample (x, y, z), which may lie one sample outside the chunk:
// the chunk's own grid, else the neighbour's half-float grid, else the terrain function.
class ShellSampler {
public:
    ShellSampler(uint32_t n, const float* densities, const NeighbourDensities* neighbours, const float origin[3]);
    ~ShellSampler();
    float ShellDensity(int32_t x, int32_t y, int32_t z);

private:
    float Procedural(int32_t x, int32_t y, int32_t z);
    uint32_t n_;
    const float* densities_;
    const NeighbourDensities* neighbours_;
    float origin_[3];
    struct Lattice;
    Lattice* lattice_ = nullptr;  // built on first use, once per extraction
};

// Seam cells on every face whose neighbour is finer than lod (step > 1 only).
void TransitionCells(uint32_t n, uint32_t step, const float* densities, const uint8_t* types,
                     const uint8_t neighbourLods[kFaceCount], uint32_t lod, ChunkSurface& out);

}  // namespace McExtract

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
