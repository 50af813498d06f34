#pragma once
// The greedy chunk mesher: neighbouring visible faces of one block type and layer merged into
// rectangles, one face direction and one slice at a time, with a 64-bit mask per row peeled
// by trailing-zero counts. Chunks of more than 64 voxels an edge do not fit the masks and
// merge along rows only. Same visibility rule, face table, vertex order and index pattern as
// the unit-face mesher, so its output commits unchanged. Pure per call, like that mesher.
#include "Terrain/Voxel/BlockFaceMeshing.h"

namespace Oskeldar::Quorvane::Terrain::Voxel::GreedyMesher {

// Slice, row and bit axes (0 = x, 1 = y, 2 = z) of a face direction.
struct SliceAxes {
    int slice, row, bit;
};
inline constexpr SliceAxes kAxes[6] = {{0, 1, 2}, {0, 1, 2}, {1, 2, 0}, {1, 2, 0}, {2, 1, 0}, {2, 1, 0}};

// The unit face of direction f stretched W voxels along the bit axis and H along the row axis.
void EmitQuad(FaceBuffers& out, int face, int32_t x, int32_t y, int32_t z, int32_t w, int32_t h, uint8_t layer);

// Masks and rectangles of slice k of direction f (n <= 64).
void BuildSlice(const uint8_t* types, int32_t n, const ChunkNeighbours& neighbours, const VoxelFaceTable& table,
                int face, int32_t k, FaceBuffers& out);

// Runs along rows, for n > 64.
void BuildRuns(const uint8_t* types, int32_t n, const ChunkNeighbours& neighbours, const VoxelFaceTable& table,
               SixFaceBuffers& out);

void Build(const uint8_t* types, int32_t n, const ChunkNeighbours& neighbours, const VoxelFaceTable& table,
           SixFaceBuffers& out);

}  // namespace Oskeldar::Quorvane::Terrain::Voxel::GreedyMesher
