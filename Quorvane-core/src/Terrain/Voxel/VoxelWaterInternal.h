#pragma once
// What the serial and the parallel water steps share inside the terrain library.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Terrain/Voxel/VoxelWater.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

struct VoxelPos {
    int32_t x = 0, y = 0, z = 0;
    bool operator==(const VoxelPos& o) const { return x == o.x && y == o.y && z == o.z; }
};

// The eight fills of the (x, z) column of a sub-block, y upwards, as one word.
inline uint64_t ColumnWord(const uint8_t* fill, int x, int z) {
    uint64_t w;
    std::memcpy(&w, fill + x * 64 + z * 8, sizeof w);
    return w;
}
// Whether some byte of the word is above 20: adding 107 sets the top bit of each such byte
// under 128; a carry into the next byte comes only from a byte of 149 or more, already a yes.
inline bool HoldsAbove20(uint64_t w) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    return (((w + ones * (127 - 20)) | w) & (ones * 128)) != 0;
}

// lround(d * k) for every fill difference d a step can meet, worked out once per step.
struct SidewaysScale {
    int32_t of[256];
    explicit SidewaysScale(float k) {
        for (int d = 0; d < 256; ++d) of[d] = int32_t(std::lroundf(float(d) * k));
    }
};

// What flows from a voxel holding m onto a side neighbour of capacity cu holding c; a thin
// film moves onto a dry neighbour only where the voxel under it has room.
template <typename RoomUnder>
inline int32_t SidewaysAmount(int32_t m, int32_t cu, int32_t c, const SidewaysScale& scale, RoomUnder roomUnder) {
    if (cu == 0 || c >= m) return 0;
    const int32_t diff = m - c;
    const int32_t t = std::min({scale.of[diff], diff >> 2, (cu - c) >> 2, m - 20});
    if (t <= 0) return 0;
    if (c == 0 && t < 26 && !roomUnder()) return 0;
    return t;
}

// The settle pass over the step's work list, limited to the listed sub-blocks when the list
// was cut.
void SettleListed(FluidStepContext& ctx, ChunkStore& store, const std::vector<ActiveSubBlock>& list,
                  const std::unordered_set<uint64_t>& changed);

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
