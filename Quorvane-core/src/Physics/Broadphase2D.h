#pragma once
// The broadphase: every pair of gathered bodies whose bounds overlap and of which at least
// one is awake, sorted and duplicate-free with first < second. It keeps its trees across
// substeps: the awake tree is refitted while the bodies drift little, the sleeping tree and
// each static cell's tree are rebuilt only when their shape signature or count changed.
// Tree queries give candidates; an exact inclusive test of the gathered bounds keeps the
// pairs. Buffers are sized by Reserve; an overflow grows them and re-runs the query, at
// most twice per substep, then clamps and says so once. Step thread; the cell builds,
// cell queries, the chunked awake query and the pair filter fan out over the job scheduler and are joined at once.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "Ecs/DoDB/DoDbSpatialTree.h"
#include "Physics/Gather2D.h"
#include "Physics/PairSorter2D.h"
#include "Physics/SpatialTree2D.h"
#include "Physics/UnfilledScratch.h"

namespace Oskeldar::Quorvane {

struct PhysicsWorldCeilings2D;

struct BroadphaseStats2D {
    uint32_t awakeSelfCandidates = 0;
    uint32_t crossCandidates = 0;
    uint32_t candidatesTested = 0;
    uint32_t candidatesRejected = 0;
    uint32_t pairsOut = 0;
    uint32_t cellsInGather = 0;
    uint32_t treeBuilds = 0;
    uint32_t treeRefits = 0;
    uint32_t pairsReordered = 0;
    uint32_t filterTasks = 0;
    uint8_t parallelFilterRan = 0;
    uint32_t awakeChunkTasks = 0;
    uint32_t awakeQueryClampedTasks = 0;
    uint32_t awakeCrossChunkTasks = 0;
    uint8_t chunkedAwakeQueryUsed = 0;
    uint32_t cellsConsidered = 0;
    uint32_t cellsRebuilt = 0;
    uint32_t cellsReused = 0;
    uint32_t cellsRetired = 0;
    uint32_t cellsQueried = 0;
    uint32_t cellBodiesRebuilt = 0;
    uint32_t sleepingTreeBuilds = 0;
    uint32_t sleepingCountChanged = 0;
    uint32_t sleepingShapeSignatureChanged = 0;
    uint32_t sleepingFullSignatureChanged = 0;
    uint32_t sleepingTierEmpty = 0;
    uint32_t sleepingTreeAbsent = 0;
    uint32_t sleepingTreeInvalid = 0;
    uint64_t sleepingBuildNs = 0;
    uint32_t sleepingTreeReused = 0;
    uint32_t sleepingCellPairCount = 0;
    uint8_t overflowed = 0;
    uint32_t retries = 0;
    uint32_t lastProducedPairs = 0;
    friend bool operator==(const BroadphaseStats2D&, const BroadphaseStats2D&) = default;
};

struct BroadphaseCell2D {
    uint64_t key = 0;
    uint64_t signature = 0;  // the range's shape signature at the last successful build
    uint8_t valid = 0;
    SpatialTree2D tree;
};

struct BroadphaseQueryResult2D {
    uint32_t producedPairs = 0;  // counted past every capacity, saturating
    uint32_t largestCellPairs = 0;
    uint8_t pairOverflow = 0;
    uint8_t cellOverflow = 0;
};

// Process-wide tuning, read on every use.
struct BroadphaseTuning2D {
    static bool& ChunkedAwakeQueryEnabled();
    static uint32_t& ChunkedAwakeQueryMinBodies();
    static bool& ParallelPairFilterEnabled();
    static uint32_t& ParallelPairFilterMinPairs();
    static bool& PackedBoundsFilterEnabled();
    static float& RefitDriftLimit();
};

struct AwakeChunkBounds2D {
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    uint8_t valid = 0;
};

struct PackedBounds2D {
    float minX, minY, maxX, maxY;
};

class Broadphase2D {
public:
    bool Reserve(uint32_t pairCapacity, const PhysicsWorldCeilings2D& ceilings, uint32_t cellSliceCapacity);
    const BroadphaseStats2D* Run(const Gather2D& gather);

    // Exact inclusive overlap of the gathered bounds of x and y; false for a NaN.
    static bool Overlap(const BodyScratch2D& b, uint32_t x, uint32_t y);
    static bool OverlapPacked(const PackedBounds2D* p, uint32_t x, uint32_t y);
    // In place over `count` candidates (item pairs): the kept pairs move to the front.
    static uint32_t FilterInPlace(const BodyScratch2D& b, const PackedBounds2D* packed, dodb_spatial_pair* candidates,
                                  uint32_t count, uint32_t firstOffset, uint32_t secondOffset, uint32_t& reordered);

    std::vector<BroadphasePair2D> pairs;
    PairSorter2D sorter;
    std::vector<std::pair<uint32_t, uint32_t>> sleepingCellPairs;  // {sleeping, static}
    UnfilledVector<dodb_spatial_pair> raw;  // tree query output, pairCapacity records
    std::vector<PackedBounds2D> packedBounds;
    std::vector<uint32_t> filterKept, filterRejected, filterReordered;
    static constexpr uint32_t kChunks = 8;
    static constexpr uint32_t kChunkTasks = 36;
    std::array<SpatialTree2D, kChunks> chunkTrees;
    std::array<GatherRange2D, kChunks> chunkRanges{};
    std::array<AwakeChunkBounds2D, kChunks> chunkBounds{};
    std::vector<uint32_t> chunkPairFirst, chunkPairSecond;
    std::vector<uint32_t> taskProduced, taskKept, taskRejected, taskReordered;
    UnfilledVector<dodb_spatial_pair> cross;  // slices of the tasks pairing two chunks
    uint32_t selfSliceCapacity = 0;
    uint32_t crossSliceCapacity = 0;
    uint32_t pairCapacity = 0;
    uint32_t awakeCeiling = 0, sleepingCeiling = 0, staticCeiling = 0, staticCellCeiling = 0;
    uint8_t awakeTreeValid = 0, sleepingTreeValid = 0;
    SpatialTree2D awakeTree;
    SpatialTree2D sleepingTree;
    uint64_t sleepingShapeSignature = 0, sleepingFullSignature = 0;
    uint8_t sleepingTreeBuilt = 0;
    std::vector<BroadphaseCell2D> cells, nextCells;
    std::vector<std::vector<uint8_t>> treeBufferPool;
    std::vector<uint32_t> rebuildList, smallRebuildList, overlapList;
    UnfilledVector<dodb_spatial_pair> cellSlices;  // cellSliceCapacity records per listed cell
    std::vector<uint32_t> cellProduced;
    uint32_t cellCeiling = 0;
    uint32_t cellSliceCapacity = 0;
    BroadphaseStats2D stats;
    // Pool hand-outs that saved an allocation (tests).
    uint64_t pooledBuffersReused = 0;

    static void RearmMessagesForTesting();
    static void RearmChunkMessageForTesting();

private:
    bool Prepare(const Gather2D& g);
    void SyncStaticCells(const Gather2D& g);
    void RetireCell(BroadphaseCell2D& cell);
    void BuildStaticCells(const Gather2D& g);
    void SleepingTreeStep(const Gather2D& g);
    void QuerySleepingCells(const Gather2D& g);
    void PackBounds(const BodyScratch2D& b, const GatherRange2D& r);
    BroadphaseQueryResult2D Query(const Gather2D& g);
    void QueryStaticCells(const Gather2D& g, const GatherRange2D& a, BroadphaseQueryResult2D& result);
    void FilterPairs(const BodyScratch2D& b, dodb_spatial_pair* candidates, uint32_t m, uint32_t firstOffset,
                     uint32_t secondOffset);
    void FilterPairsPacked(const BodyScratch2D& b, const dodb_spatial_pair* candidates, uint32_t m, uint32_t firstOffset,
                           uint32_t secondOffset);
    void FilterPairsLanes(const BodyScratch2D& b, const dodb_spatial_pair* candidates, uint32_t m, uint32_t firstOffset,
                          uint32_t secondOffset);
    void FilterPairsParallel(const BodyScratch2D& b, dodb_spatial_pair* candidates, uint32_t m, uint32_t firstOffset,
                             uint32_t secondOffset);
    bool Grow(const BroadphaseQueryResult2D& result);
    bool BuildAwakeChunks(const BodyScratch2D& b, const GatherRange2D& a);
    bool PairAwakeChunks();
    bool AwakeChunkQuery(const BodyScratch2D& b, uint32_t& produced, bool& overflow);
    uint32_t Room() const;
    bool PackedUsable(const BodyScratch2D& b) const;
};

}  // namespace Oskeldar::Quorvane
