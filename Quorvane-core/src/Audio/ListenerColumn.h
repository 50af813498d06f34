#pragma once
// The terrain column under the listener, read from the VoxelTerrainColumn rows: its max_num
// (how high the terrain may reach) and the surface type at the listener's 4-voxel cell.
// Main thread only.
#include <cstdint>

namespace Oskeldar::Quorvane::Audio {

struct ListenerColumn {
    static constexpr uint8_t kFound = 0, kNoTable = 2, kNoRows = 3, kNoRow = 4;
    bool found = false;
    uint8_t status = kFound;
    uint8_t surfaceType = 0;
    float maxNum = 0;
    int32_t cellX = 0, cellZ = 0;
    uint64_t rows = 0;
    bool hasMaxNum = false;

    // Keeps the row and cell of the last column found, to reuse while they still match.
    static ListenerColumn Query(const float listener[3]);
    static bool IsAboveTerrain(const ListenerColumn& column, float y);
    static void ResetCache();
};

}  // namespace Oskeldar::Quorvane::Audio
