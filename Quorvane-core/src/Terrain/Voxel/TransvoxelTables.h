#pragma once
// The six cell tables of the Transvoxel algorithm, kept exactly as published so a later
// edit shows up in their checksums. Only the low byte of a vertex code is read here: its
// two nibbles name the edge's corners; the high byte (the publication's reuse data) is unused.
#include <cstdint>

namespace Oskeldar::Quorvane::Terrain::Voxel::Transvoxel {

struct RegularCell {
    uint8_t geometryCounts;  // high nibble vertices, low nibble triangles
    uint8_t vertexIndex[15];
};

struct TransitionCell {
    uint8_t geometryCounts;  // high nibble vertices, low nibble triangles
    uint8_t vertexIndex[36];
};

extern const uint8_t regularCellClass[256];
extern const RegularCell regularCellData[16];
extern const uint16_t regularVertexData[256][12];
extern const uint8_t transitionCellClass[512];
extern const TransitionCell transitionCellData[56];
extern const uint16_t transitionVertexData[512][12];

}  // namespace Oskeldar::Quorvane::Terrain::Voxel::Transvoxel
