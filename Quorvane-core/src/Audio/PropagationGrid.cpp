// The grid's sizing, scrolling, chunk queue and rasterisation. The solve and the queries
// are in PropagationSolve.cpp.
#include "Audio/PropagationGrid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Oskeldar::Quorvane::Audio {

namespace {

// Integer division in C++ truncates toward zero, so negative coordinates need this correction. For
// example, -5 / 4 gives -1 with a remainder, which becomes -2, while -8 / 4 has no remainder and
// stays -2.
int32_t PropagationGridFloorDiv(int32_t a, int32_t b) {
    const int32_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Set bits of the 4 x 4 x 4 voxels of local cell (cx, cy, cz) in a mask of edge n + 1.
uint32_t CountCellVoxels(const uint64_t* bits, int32_t n, int32_t cx, int32_t cy, int32_t cz) {
    // The mask stores n + 1 voxels per axis, so the strides must use e even though the cells cover
    // only the first n.
    const uint64_t e = uint64_t(n) + 1;
    uint32_t count = 0;
    for (int32_t x = 4 * cx; x < 4 * cx + 4; ++x) {
        for (int32_t z = 4 * cz; z < 4 * cz + 4; ++z) {
            // The four y voxels of one column are consecutive bits.
            const uint64_t b = uint64_t(4 * cy) + e * (uint64_t(z) + e * uint64_t(x));
            const uint64_t word = bits[b >> 6];
            const uint32_t shift = uint32_t(b & 63);
            uint64_t four = word >> shift;
            // A run starting at bit 61, 62 or 63 spills into the next word. At shift 62, two bits
            // come from this word and two from the next, moved left by 2. The test also avoids a
            // shift by 64, which is undefined, when shift is 0.
            if (shift > 60) four |= bits[(b >> 6) + 1] << (64 - shift);
            count += uint32_t(__builtin_popcountll(four & 0xF));
        }
    }
    return count;
}

}  // namespace

PropagationGrid::PropagationGrid() { pending_.reserve(kMaxPending); }

// A running solve holds raw pointers into the member arrays, so it has to finish before they are
// freed.
PropagationGrid::~PropagationGrid() { AbandonSolve(); }

PropagationGrid& PropagationGrid::Instance() {
    // Never destroyed: a solve may still hold its arrays while statics go away.
    static PropagationGrid* grid = new PropagationGrid();
    return *grid;
}

int32_t PropagationGrid::CellOf(float p) {
    // Flooring keeps cells equally wide on both sides of zero: -0.5 lies in cell -1, not 0.
    const float c = std::floor(p / 4.0f);
    // Only NaN differs from itself. It would pass through the clamp, and converting it to an
    // integer is undefined, so it maps to cell 0. Infinities are handled by the clamp.
    if (!(c == c)) return 0;
    return int32_t(std::clamp(c, -268435456.0f, 268435456.0f));
}

void PropagationGrid::FillArrays() {
    const size_t cells = placement_.CellCount();
    // All six arrays get the same length, so one cell index is valid in each and front and back
    // can be swapped. Assigning may move the storage, so no solve may be running here.
    occupancy_.assign(cells, kUnrasterised);
    snapshot_.assign(cells, kUnrasterised);
    distFront_.assign(cells, kPropagationUnreached);
    distBack_.assign(cells, kPropagationUnreached);
    stepFront_.assign(cells, kPropagationNoStep);
    stepBack_.assign(cells, kPropagationNoStep);
}

void PropagationGrid::Configure(int32_t chunkEdge, int32_t worldHeight) {
    if (chunkEdge <= 0 || worldHeight <= 0) {
        // Reset still sees the old placement and queues its chunks again, which is why the queue
        // is emptied further down.
        if (chunkEdge_ != 0) Reset();
        AbandonSolve();
        chunkEdge_ = 0;
        worldHeight_ = 0;
        // Zero sizes make Configured() false, and that turns the other grid operations into early
        // returns.
        placement_ = {};
        // Nothing survives without terrain: the arrays and the queue are emptied.
        for (auto* v : {&occupancy_, &snapshot_, &stepFront_, &stepBack_}) std::vector<uint8_t>().swap(*v);
        for (auto* v : {&distFront_, &distBack_}) std::vector<uint16_t>().swap(*v);
        pending_.clear();
        cursor_ = 0;
        return;
    }
    // Repeating the same dimensions keeps the occupancy, the queue and the current results.
    if (chunkEdge == chunkEdge_ && uint32_t(worldHeight) == worldHeight_ && !occupancy_.empty()) return;
    AbandonSolve();
    chunkEdge_ = chunkEdge;
    worldHeight_ = uint32_t(worldHeight);
    placement_.sizeX = placement_.sizeZ = kSizeXZ;
    // A height of 256 voxels gives 64 cells, 600 gives 150 and is cut to 128, and 2 gives 0 and is
    // raised to 1.
    placement_.sizeY = std::clamp(worldHeight / 4, 1, kMaxSizeY);
    placement_.originX = placement_.originZ = 0;
    FillArrays();
    resultsValid_ = false;
    dirty_ = true;
    hasLastRequest_ = false;
    lastRequestTime_ = -1e9;
    QueueAllChunks();
}

// Must run before the origin is changed, because the shift is measured from the old one. Cells
// that enter the grid keep stale bytes here; Recentre clears them afterwards.
void PropagationGrid::ScrollOccupancy(int32_t newOriginX, int32_t newOriginZ) {
    const int32_t dx = newOriginX - placement_.originX, dz = newOriginZ - placement_.originZ;
    const size_t column = size_t(placement_.sizeY) * size_t(kSizeXZ);
    const size_t sy = size_t(placement_.sizeY);
    // New column i takes old column i + dx; walking away from the source side reads every
    // old column before it is overwritten.
    const int32_t first = dx >= 0 ? 0 : kSizeXZ - 1, step = dx >= 0 ? 1 : -1;
    // With dz = 3, old z 3 .. 63 move to 0 .. 60. With dz = -3, old z 0 .. 60 move to 3 .. 63.
    const int32_t zFrom = std::max(0, dz), zTo = std::min(kSizeXZ, kSizeXZ + dz);  // old z range kept
    for (int32_t i = first; i >= 0 && i < kSizeXZ; i += step) {
        const int32_t old = i + dx;
        if (old < 0 || old >= kSizeXZ || zFrom >= zTo) continue;
        uint8_t* dst = occupancy_.data() + size_t(i) * column + size_t(zFrom - dz) * sy;
        const uint8_t* src = occupancy_.data() + size_t(old) * column + size_t(zFrom) * sy;
        // When dx is 0 the source and destination lie in the same column and can overlap, so
        // memcpy would not do.
        std::memmove(dst, src, size_t(zTo - zFrom) * sy);
    }
}

bool PropagationGrid::Recentre(const float position[3]) {
    if (!Configured()) return false;
    // Subtracting half the size puts the listener at local cell 32 on both horizontal axes.
    const int32_t nx = CellOf(position[0]) - kSizeXZ / 2, nz = CellOf(position[2]) - kSizeXZ / 2;
    const int32_t ox = placement_.originX, oz = placement_.originZ;
    if (nx == ox && nz == oz) return false;
    const int32_t dx = nx - ox, dz = nz - oz;
    // A shift of 64 or more on either axis leaves no old cell inside the new grid, so the other
    // branch starts afresh.
    if (dx > -kSizeXZ && dx < kSizeXZ && dz > -kSizeXZ && dz < kSizeXZ) {
        ScrollOccupancy(nx, nz);
        // The origin moves before the slices are cleared, because ClearSliceX and ClearSliceZ turn
        // world cells into indices through placement_.
        placement_.originX = nx;
        placement_.originZ = nz;
        // Moving from origin 0 to 2 brings in x = 64 and 65; these are the slices cleared and
        // queued.
        if (dx > 0) {
            for (int32_t x = ox + kSizeXZ; x <= nx + kSizeXZ - 1; ++x) ClearSliceX(x);
            QueueChunkRange(ox + kSizeXZ, nx + kSizeXZ - 1, nz, nz + kSizeXZ - 1);
        } else if (dx < 0) {
            for (int32_t x = nx; x <= ox - 1; ++x) ClearSliceX(x);
            QueueChunkRange(nx, ox - 1, nz, nz + kSizeXZ - 1);
        }
        if (dz > 0) {
            for (int32_t z = oz + kSizeXZ; z <= nz + kSizeXZ - 1; ++z) ClearSliceZ(z);
            QueueChunkRange(nx, nx + kSizeXZ - 1, oz + kSizeXZ, nz + kSizeXZ - 1);
        } else if (dz < 0) {
            for (int32_t z = nz; z <= oz - 1; ++z) ClearSliceZ(z);
            QueueChunkRange(nx, nx + kSizeXZ - 1, nz, oz - 1);
        }
        // Chunks that no longer touch the grid would otherwise keep taking up room under
        // kMaxPending.
        PrunePending();
    } else {
        placement_.originX = nx;
        placement_.originZ = nz;
        std::fill(occupancy_.begin(), occupancy_.end(), kUnrasterised);
        QueueAllChunks();
    }
    // The front arrays are not scrolled, so their indices no longer match the placement. Query
    // reports nothing until a solve for the new origin is collected.
    resultsValid_ = false;
    dirty_ = true;
    return true;
}

void PropagationGrid::QueueAllChunks() {
    if (!Configured()) return;
    pending_.clear();
    cursor_ = 0;
    QueueChunkRange(placement_.originX, placement_.originX + kSizeXZ - 1, placement_.originZ,
                    placement_.originZ + kSizeXZ - 1);
}

void PropagationGrid::QueueChunk(ChunkKey key) {
    // Once kMaxPending keys are held, further keys are dropped.
    if (chunkEdge_ <= 0 || !Configured() || pending_.size() >= kMaxPending) return;
    if (std::find(pending_.begin(), pending_.end(), key) != pending_.end()) return;
    pending_.push_back(key);
}

// The ranges are inclusive world cells, widened to whole chunks. With 8 cells to a chunk, x 60 ..
// 65 queues chunks 7 and 8.
void PropagationGrid::QueueChunkRange(int32_t x1, int32_t x2, int32_t z1, int32_t z2) {
    const int32_t c = chunkEdge_ / 4;
    if (c <= 0 || !Configured() || x1 > x2) return;
    // Rounds up so that a partly used top layer is included: 50 cells at 8 per chunk need 7
    // layers.
    const int32_t layers = (placement_.sizeY + c - 1) / c;
    for (int32_t cx = PropagationGridFloorDiv(x1, c); cx <= PropagationGridFloorDiv(x2, c); ++cx)
        for (int32_t cz = PropagationGridFloorDiv(z1, c); cz <= PropagationGridFloorDiv(z2, c); ++cz)
            for (int32_t cy = 0; cy < layers; ++cy) QueueChunk(MakeChunkKey(cx, cy, cz));
}

// A chunk that overlaps the grid only partly is kept. The vertical coordinate is not tested, since
// scrolling is horizontal.
void PropagationGrid::PrunePending() {
    const int32_t c = chunkEdge_ / 4;
    if (c <= 0 || !Configured()) return;
    const int32_t x1 = PropagationGridFloorDiv(placement_.originX, c), x2 = PropagationGridFloorDiv(placement_.originX + kSizeXZ - 1, c);
    const int32_t z1 = PropagationGridFloorDiv(placement_.originZ, c), z2 = PropagationGridFloorDiv(placement_.originZ + kSizeXZ - 1, c);
    std::erase_if(pending_, [&](ChunkKey k) {
        const int32_t cx = ChunkKeyX(k), cz = ChunkKeyZ(k);
        return cx < x1 || cx > x2 || cz < z1 || cz > z2;
    });
}

uint32_t PropagationGrid::TakePending(ChunkKey* destination, uint32_t m) {
    const uint32_t k = uint32_t(pending_.size());
    if (!Configured() || k == 0 || m == 0 || !destination) return 0;
    // Removals can shrink the queue below the cursor between calls.
    if (cursor_ >= k) cursor_ = 0;
    const uint32_t n = std::min(k, m);
    // With 10 keys, the cursor at 8 and m = 4, this hands out entries 8, 9, 0 and 1 and leaves the
    // cursor at 2, so later calls reach the rest.
    for (uint32_t i = 0; i < n; ++i) destination[i] = pending_[(cursor_ + i) % k];
    cursor_ = (cursor_ + n) % k;
    return n;
}

void PropagationGrid::ChunkRasterized(ChunkKey key, uint32_t cellsWritten) {
    if (!Configured()) return;
    auto it = std::find(pending_.begin(), pending_.end(), key);
    if (it != pending_.end()) {
        *it = pending_.back();
        // The last key has filled the gap, so removal shifts nothing but does not keep the queue's
        // order.
        pending_.pop_back();
    }
    if (cellsWritten != 0) dirty_ = true;
}

uint32_t PropagationGrid::RasterizeChunk(uint8_t* occupancy, const PropagationPlacement& placement,
                                         const uint64_t* bits, size_t bitWords, int32_t n, int32_t ox, int32_t oy,
                                         int32_t oz) {
    if (!occupancy || n <= 0 || n % 4 != 0 || !placement.Positive()) return 0;
    const uint64_t e = uint64_t(n) + 1;
    // For n = 32 the mask has 33 x 33 x 33 = 35,937 bits and needs 562 words.
    if (bits && bitWords < (e * e * e + 63) / 64) bits = nullptr;
    const int32_t cells = n / 4;
    const int64_t fx = PropagationGridFloorDiv(ox, 4), fy = PropagationGridFloorDiv(oy, 4), fz = PropagationGridFloorDiv(oz, 4);
    // Only the chunk's cells that lie inside the grid are visited.
    auto clip = [cells](int64_t first, int64_t lo, int64_t hi, int32_t& from, int32_t& to) {
        // A chunk starting at cell -4 with 8 cells, against a grid from 0 to 64, gives 4 .. 8. A
        // chunk wholly outside gets equal bounds, so its loop does not run.
        from = int32_t(std::clamp<int64_t>(lo - first, 0, cells));
        to = int32_t(std::clamp<int64_t>(hi - first, 0, cells));
    };
    int32_t x0, x1, y0, y1, z0, z1;
    clip(fx, placement.originX, int64_t(placement.originX) + placement.sizeX, x0, x1);
    clip(fy, 0, placement.sizeY, y0, y1);
    clip(fz, placement.originZ, int64_t(placement.originZ) + placement.sizeZ, z0, z1);
    uint32_t written = 0;
    for (int32_t x = x0; x < x1; ++x) {
        for (int32_t z = z0; z < z1; ++z) {
            for (int32_t y = y0; y < y1; ++y) {
                const uint32_t count = bits ? CountCellVoxels(bits, n, x, y, z) : 0;
                // Scales 0 .. 64 voxels to 0 .. 255, rounding to nearest: 32 voxels give 128. A
                // cell becomes solid at 52 voxels (207), while 51 give 203.
                const uint32_t value = std::min(255u, (count * 255 + 32) >> 6);
                occupancy[placement.Index(int32_t(fx + x), int32_t(fy + y), int32_t(fz + z))] = uint8_t(value);
                ++written;
            }
        }
    }
    return written;
}

void PropagationGrid::Reset() {
    // The fills below touch the snapshot and back arrays, which a running solve is using.
    AbandonSolve();
    pending_.clear();
    cursor_ = 0;
    resultsValid_ = false;
    dirty_ = true;
    hasLastRequest_ = false;
    lastRequestTime_ = -1e9;
    std::fill(occupancy_.begin(), occupancy_.end(), kUnrasterised);
    std::fill(snapshot_.begin(), snapshot_.end(), kUnrasterised);
    for (auto* v : {&distFront_, &distBack_}) std::fill(v->begin(), v->end(), kPropagationUnreached);
    for (auto* v : {&stepFront_, &stepBack_}) std::fill(v->begin(), v->end(), kPropagationNoStep);
    if (Configured()) QueueAllChunks();
}

void PropagationGrid::ClearSliceX(int32_t x) {
    if (!Configured() || x < placement_.originX || x - placement_.originX >= placement_.sizeX) return;
    // x is the slowest axis in the cell index, so a whole x slice is one contiguous block.
    const size_t column = size_t(placement_.sizeY) * size_t(placement_.sizeZ);
    std::fill_n(occupancy_.begin() + ptrdiff_t(size_t(x - placement_.originX) * column), column, kUnrasterised);
}

void PropagationGrid::ClearSliceZ(int32_t z) {
    if (!Configured() || z < placement_.originZ || z - placement_.originZ >= placement_.sizeZ) return;
    // A z slice is scattered: one run of sizeY bytes for each x.
    for (int32_t x = placement_.originX; x < placement_.originX + placement_.sizeX; ++x)
        std::fill_n(occupancy_.begin() + ptrdiff_t(placement_.Index(x, 0, z)), placement_.sizeY, kUnrasterised);
}

}  // namespace Oskeldar::Quorvane::Audio
