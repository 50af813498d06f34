#pragma once
// The listener-centred occupancy grid that sound propagation runs on: 64 x sizeY x 64
// cells of 4 x 4 x 4 voxels (sizeY 1 .. 128), one occupancy byte a cell (0 empty .. 255
// full; 204 and more is solid; 255 is also "not rasterised yet"), the queue of voxel
// chunks whose cells still need filling, and the double-buffered result of the background
// solve. The grid scrolls with the listener: values move with their world cells (copied
// within the arrays) and only the entering slabs are cleared and queued.
//
// Threads: everything on the main thread, except RasterizeChunk, which job workers call
// inside the ray job on the placement captured when that job was scheduled (each chunk
// writes its own cells). While a solve is held the main thread leaves the snapshot, the
// back arrays and the buckets alone.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Audio/PropagationSolve.h"
#include "Jobs/JobScheduler.h"

namespace Oskeldar::Quorvane::Audio {

// A voxel chunk's coordinates: three 21-bit two's-complement fields, x << 42 | y << 21 | z.
using ChunkKey = uint64_t;
inline ChunkKey MakeChunkKey(int32_t cx, int32_t cy, int32_t cz) {
    return (uint64_t(uint32_t(cx) & 0x1FFFFFu) << 42) | (uint64_t(uint32_t(cy) & 0x1FFFFFu) << 21) |
           uint64_t(uint32_t(cz) & 0x1FFFFFu);
}
inline int32_t ChunkKeyField(ChunkKey key, int shift) {
    const int32_t v = int32_t((key >> shift) & 0x1FFFFFu);
    return v >= 0x100000 ? v - 0x200000 : v;
}
inline int32_t ChunkKeyX(ChunkKey key) { return ChunkKeyField(key, 42); }
inline int32_t ChunkKeyY(ChunkKey key) { return ChunkKeyField(key, 21); }
inline int32_t ChunkKeyZ(ChunkKey key) { return ChunkKeyField(key, 0); }

struct PropagationQuery {
    uint8_t hasPath = 0;
    uint8_t lineMaxOccupancy = 0;
    uint8_t lineCrossesSolid = 0;
    float detour = 0;      // world units beyond the straight open-space path
    float pathLength = 0;  // world units
    uint8_t firstStep = kPropagationNoStep;
    uint8_t inGrid = 0;
};

struct PropagationLine {
    uint8_t maxOccupancy = 0;
    uint8_t crossesSolid = 0;
};

enum class PropagationSolveState : uint8_t { Idle, Running, Finished };

class PropagationGrid {
public:
    static constexpr int32_t kSizeXZ = 64;
    static constexpr int32_t kMaxSizeY = 128;
    static constexpr uint32_t kMaxPending = 4096;
    static constexpr uint8_t kUnrasterised = 255;
    static constexpr double kSolveRepeatSeconds = 0.5;

    PropagationGrid();
    ~PropagationGrid();
    PropagationGrid(const PropagationGrid&) = delete;
    PropagationGrid& operator=(const PropagationGrid&) = delete;

    // The process's grid, made on first use, unconfigured.
    static PropagationGrid& Instance();

    // Chunk edge and world height in voxels (both 0 without voxel terrain).
    void Configure(int32_t chunkEdge, int32_t worldHeight);
    // True when the origin moved.
    bool Recentre(const float position[3]);
    void QueueAllChunks();
    void QueueChunk(ChunkKey key);
    void QueueChunkRange(int32_t x1, int32_t x2, int32_t z1, int32_t z2);
    void PrunePending();
    // Up to m pending keys from the rotating cursor; they stay pending.
    uint32_t TakePending(ChunkKey* destination, uint32_t m);
    void ChunkRasterized(ChunkKey key, uint32_t cellsWritten);
    void Reset();
    void ClearSliceX(int32_t x);
    void ClearSliceZ(int32_t z);

    // Writes the cells of one chunk of edge n voxels with voxel origin (ox, oy, oz) into
    // occupancy laid out by placement; bits holds bitWords 64-bit words of the chunk's
    // (n + 1)^3 bitmask (y fastest, then z, then x); fewer words than the mask needs count
    // as no mask, an empty chunk. Returns the number of cells written. Any thread.
    static uint32_t RasterizeChunk(uint8_t* occupancy, const PropagationPlacement& placement, const uint64_t* bits,
                                   size_t bitWords, int32_t n, int32_t ox, int32_t oy, int32_t oz);

    // The solve (PropagationSolve.cpp).
    // Time in seconds since the audio system started. True when a solve was submitted.
    bool RequestSolve(const float position[3], double time);
    // True when a finished solve was accepted into the front arrays.
    bool CollectSolve();
    void AbandonSolve();
    PropagationQuery Query(const float position[3]) const;
    PropagationLine MarchLine(const int32_t target[3]) const;

    // State, for the audio system, diagnostics and tests.
    const PropagationPlacement& Placement() const { return placement_; }
    int32_t ChunkEdge() const { return chunkEdge_; }
    uint32_t WorldHeight() const { return worldHeight_; }
    uint8_t* OccupancyData() { return occupancy_.empty() ? nullptr : occupancy_.data(); }
    const std::vector<uint8_t>& Occupancy() const { return occupancy_; }
    const std::vector<uint8_t>& Snapshot() const { return snapshot_; }
    const std::vector<uint16_t>& FrontDistance() const { return distFront_; }
    const std::vector<uint8_t>& FrontFirstStep() const { return stepFront_; }
    const std::vector<ChunkKey>& Pending() const { return pending_; }
    bool ResultsValid() const { return resultsValid_; }
    bool Dirty() const { return dirty_; }
    bool HasLastRequest() const { return hasLastRequest_; }
    double LastRequestTime() const { return lastRequestTime_; }
    const int32_t* ResultCell() const { return resultCell_; }
    const JobHandle& SolveHandle() const { return solve_; }
    PropagationSolveState SolveState() const;

    // floor(p / 4) for one coordinate, clamped far beyond any grid so it cannot overflow.
    static int32_t CellOf(float p);

private:
    bool Configured() const { return placement_.Positive(); }
    void ScrollOccupancy(int32_t newOriginX, int32_t newOriginZ);
    void FillArrays();

    PropagationPlacement placement_;
    int32_t chunkEdge_ = 0;
    uint32_t worldHeight_ = 0;
    std::vector<uint8_t> occupancy_;
    std::vector<uint8_t> snapshot_;
    std::vector<uint16_t> distFront_, distBack_;
    std::vector<uint8_t> stepFront_, stepBack_;
    std::vector<ChunkKey> pending_;
    uint32_t cursor_ = 0;

    bool resultsValid_ = false;
    bool dirty_ = true;
    bool hasLastRequest_ = false;
    double lastRequestTime_ = -1e9;
    int32_t lastRequestCell_[3] = {0, 0, 0};
    int32_t resultCell_[3] = {0, 0, 0};
    JobHandle solve_;
    PropagationPlacement solvePlacement_;
    int32_t solveCell_[3] = {0, 0, 0};
    PropagationBuckets buckets_;
};

}  // namespace Oskeldar::Quorvane::Audio
