#pragma once
// What the serial and the parallel water steps share inside the terrain library.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Terrain/Voxel/VoxelWater.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

struct VoxelPos {
    int32_t x = 0, y = 0, z = 0;
    bool operator==(const VoxelPos& o) const { return x == o.x && y == o.y && z == o.z; }
};

// What flows from a voxel holding m onto a side neighbour of capacity cu holding c; a thin
// film moves onto a dry neighbour only where the voxel under it has room.
template <typename RoomUnder>
inline int32_t SidewaysAmount(int32_t m, int32_t cu, int32_t c, float k, RoomUnder roomUnder) {
    if (cu == 0 || c >= m) return 0;
    const int32_t diff = m - c;
    const int32_t t = std::min({int32_t(std::lroundf(float(diff) * k)), diff >> 2, (cu - c) >> 2, m - 20});
    if (t <= 0) return 0;
    if (c == 0 && t < 26 && !roomUnder()) return 0;
    return t;
}

// The settle pass over the step's work list, limited to the listed sub-blocks when the list
// was cut.
void SettleListed(FluidStepContext& ctx, ChunkStore& store, const std::vector<ActiveSubBlock>& list,
                  const std::unordered_set<uint64_t>& changed);

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
