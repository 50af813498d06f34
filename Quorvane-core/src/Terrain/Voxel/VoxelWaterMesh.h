#pragma once
// The water surface of one chunk: a scalar water field over the chunk's sample grid (positive
// is water, dry samples -1000) from block water (per-voxel fill bytes), column water (a top and
// bottom per world column) or the sea (type-5 samples below the sea level), extracted with the
// regular-cell pass. Pure per call; the span lists and row masks are per-worker scratch.
#include <cstdint>
#include <optional>
#include <vector>

#include "Terrain/Voxel/McExtract.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

// One sample column's column water: world heights and flags (bit 0 water present, bit 1
// bounded by terrain).
struct WaterColumnRecord {
    float top = 0.0f;
    float bottom = 0.0f;
    uint8_t flags = 0;
};

// One vertical body of water in a column, world heights.
struct WaterSpan {
    float top = 0.0f;
    float bottom = 0.0f;
};

namespace VoxelWaterMesh {

inline constexpr float kSeaLevel = 63.5f;
inline constexpr float kMergeGap = 1.0f;
inline constexpr float kMinSpan = 0.02f;
inline constexpr float kTopSnap = 1.0f / 64.0f;
inline constexpr float kBlockedTopExtension = 8.0f;
inline constexpr float kFieldCap = 8.0f;
inline constexpr float kDry = -1000.0f;

// Index of chunk-local (x, y, z), each in -1..n, in an (n + 2)^3 water block.
inline uint64_t BlockIndex(uint32_t n, int32_t x, int32_t y, int32_t z) {
    const uint64_t e = uint64_t(n) + 2;
    return uint64_t(y + 1) + e * (uint64_t(z + 1) + e * uint64_t(x + 1));
}

// The bounds of the block's non-zero bytes with one cell of margin (two above); none when
// the block is dry.
std::optional<WaterBox> WetBox(const uint8_t* block, uint32_t n);

// Merged spans per sample column (index x (n + 1) + z) inside the box's column range.
struct ColumnSpanTable {
    std::vector<std::vector<WaterSpan>> columns;
    const std::vector<WaterSpan>& At(uint32_t n, uint32_t x, uint32_t z) const { return columns[x * (n + 1) + z]; }
};
const ColumnSpanTable& ColumnSpans(const uint8_t* block, uint32_t n, const float* densities, float originY,
                                   const WaterBox* box);

// The water field Build extracts, for tests and for callers that keep it.
void BuildField(uint32_t n, const float* densities, const uint8_t* types, const float origin[3], bool column,
                const std::vector<WaterColumnRecord>* records, bool blockFlag, const uint8_t* block,
                const WaterBox* box, std::vector<float>& field);

// The water surface (positions in chunk-local units) of one chunk; block mode when the block
// flag is set and a block is given, else column mode when the column flag is set, else sea.
void Build(uint32_t n, const float* densities, const uint8_t* types, const float origin[3], bool column,
           const std::vector<WaterColumnRecord>* records, ChunkSurface& out, bool blockFlag, const uint8_t* block,
           const WaterBox* box);

// out[i] = (previous[i] (256 - a) + current[i] a + 128) >> 8 with a = round(256 f), a held
// in [0, 256] so no weight goes negative.
void BlendFill(const uint8_t* previous, const uint8_t* current, uint64_t length, float factor, uint8_t* out);

}  // namespace VoxelWaterMesh

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
