/*
 * Finds the terrain row under a position and copies out its height bound and surface type. Query
 * floors the position to a chunk cell, tries the cached row, and otherwise scans the grid columns.
 * The cache is one unsynchronised global that a miss leaves unchanged.
 */
#include "Audio/ListenerColumn.h"

#include <algorithm>
#include <cmath>

#include "Audio/AcousticEnvironment.h"
#include "Audio/AcousticVoxelSource.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/VoxelTerrainColumns.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

struct RowCache {
    bool valid = false;
    uint64_t row = 0;
    int32_t x = 0, z = 0;
};
RowCache g_cache;

// Rounds towards minus infinity, where plain division would put -1 in cell 0: with n = 32, -1
// gives -1 and -33 gives -2.
int32_t FloorDiv(int64_t a, int32_t n) { return int32_t(a >= 0 ? a / n : -((-a + n - 1) / n)); }

}  // namespace

void ListenerColumn::ResetCache() { g_cache = RowCache{}; }

bool ListenerColumn::IsAboveTerrain(const ListenerColumn& c, float y) { return c.found && y >= SkyHeight(c.maxNum); }

ListenerColumn ListenerColumn::Query(const float p[3]) {
    ListenerColumn c;
    const int32_t n = AcousticVoxelSource::ChunkSize();
    // Status is still kFound here, so callers must test found.
    if (n <= 0) return c;
    c.cellX = FloorDiv(int64_t(std::floor(p[0])), n);
    c.cellZ = FloorDiv(int64_t(std::floor(p[2])), n);
    VoxelTerrainColumnView t;
    if (!VoxelTerrainColumnView::Bind(t)) {
        c.status = kNoTable;
        return c;
    }
    const int32_t* gx = t.gridX;
    const int32_t* gz = t.gridZ;
    c.rows = t.rows;
    if (c.rows == 0) {
        c.status = kNoRows;
        return c;
    }
    // Rows can move between calls, so the cached index is trusted only while its grid coordinates
    // still match.
    const bool reuse = g_cache.valid && g_cache.row < c.rows && gx[g_cache.row] == c.cellX &&
                       gz[g_cache.row] == c.cellZ && g_cache.x == c.cellX && g_cache.z == c.cellZ;
    if (!reuse) {
        uint64_t r = 0;
        while (r < c.rows && !(gx[r] == c.cellX && gz[r] == c.cellZ)) ++r;
        if (r == c.rows) {
            c.status = kNoRow;
            return c;
        }
        g_cache = {true, r, c.cellX, c.cellZ};
    }
    const uint64_t row = g_cache.row;
    c.found = true;
    const float* maxNum = t.maxNum;
    c.hasMaxNum = maxNum != nullptr;
    c.maxNum = maxNum ? maxNum[row] : 1.0f;
    const dodb_blob_slot* blobs = t.surfaceTypeBlob;
    if (!blobs || !blobs[row].data) return c;
    const uint32_t s = blobs[row].length;
    const int32_t m = int32_t(std::lround(std::sqrt(double(s))));
    // The blob must be a square of at least 2 x 2: 81 bytes give m = 9, while 80 are refused and
    // surfaceType stays 0.
    if (m < 2 || uint32_t(m) * uint32_t(m) != s) return c;
    const int32_t o = std::clamp(int32_t(std::lroundf((p[0] - float(n) * c.cellX) * 0.25f)), 0, m - 1);
    const int32_t q = std::clamp(int32_t(std::lroundf((p[2] - float(n) * c.cellZ) * 0.25f)), 0, m - 1);
    // x selects the run of m bytes and z the byte within it: o = 3, q = 5, m = 9 reads byte 32.
    c.surfaceType = blobs[row].data[o * m + q];
    return c;
}

}  // namespace Oskeldar::Quorvane::Audio
