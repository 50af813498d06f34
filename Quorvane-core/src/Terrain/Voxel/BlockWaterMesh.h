#pragma once
// The water layer of a blocky chunk: block type 5 drawn with tops that follow the block-water
// fill levels (one byte per sample in the type layout, 120 a full cell). Flat tops of one
// level merge into rectangles, tilted tops take a quad per cell, sides and bottoms show only
// toward air. Corner heights average the four cells sharing the corner, across the x and z
// chunk borders, so neighbouring chunks meet without steps. Pure per call.
#include "Terrain/Voxel/BlockFaceMeshing.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

// The 3 x 3 chunks around one in x and z at its y, element 3 (dx + 1) + (dz + 1); element 4
// is the chunk itself. Any pointer may be null.
struct WaterNeighbourhood {
    std::array<const uint8_t*, 9> types{};
    std::array<const uint8_t*, 9> levels{};
};

namespace BlockWaterMesh {

inline constexpr uint16_t kFull = 120;  // heights are in 120ths of a cell

// The level a cell reads as: 120 without fill data, clamped to [5, 120].
inline uint16_t CellLevel(const uint8_t* levels, size_t index) {
    if (!levels) return kFull;
    const uint8_t v = levels[index];
    return v >= kFull ? kFull : v < 5 ? 5 : v;
}

// The four corner heights h[dx 2 + dz] of water cell (x, y, z), each in [4, 120] on a
// multiple of 4.
void CornerHeights(const uint8_t* types, int32_t n, const uint8_t* ownLevels, const WaterNeighbourhood& around,
                   int32_t x, int32_t y, int32_t z, uint16_t h[4]);

// Every vertex takes `layer`, the face table's picture for water tops (not layer 0's, which
// the surface cover's tops use).
void Build(const uint8_t* types, int32_t n, const ChunkNeighbours& neighbours, FaceBuffers& out,
           const uint8_t* ownLevels, const WaterNeighbourhood& around, float layer);

// Greedy rectangles of equal flat tops of level y; map is n x n, index z n + x, 0 for none.
void MergeFlatTops(FaceBuffers& out, const uint16_t* map, int32_t n, int32_t y, float layer);
void EmitSlopedTop(FaceBuffers& out, int32_t x, int32_t y, int32_t z, const uint16_t h[4], float layer);
// The unit face of the direction with its upper corners lowered to the corner heights.
void EmitSide(FaceBuffers& out, int32_t x, int32_t y, int32_t z, int face, const uint16_t h[4], float layer);

}  // namespace BlockWaterMesh

namespace BlockMesher {
// The three extra layers of a chunk in texture-array mode: type 7 faces, type 8 faces and
// the water surface.
void BuildExtraLayers(const uint8_t* types, int32_t n, const ChunkNeighbours& neighbours, const VoxelFaceTable& table,
                      FaceBuffers& layer1, FaceBuffers& layer2, FaceBuffers& layer3, const uint8_t* ownLevels,
                      const WaterNeighbourhood& around);
}  // namespace BlockMesher

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
