#pragma once
// The brush overlap pass, once per frame: every brush's world box into the bounds columns
// of CsgBrush, the table's spatial index kept in step (refit while the set of rows is
// unchanged, rebuilt otherwise), the overlapping pairs, and for every receiver (op add)
// its overlapping operands in evaluation order. A receiver is marked dirty when a brush
// touching it, now or in the previous pass, changed; it stays dirty until the evaluator
// clears it or it stops being a receiver.
//
// Thread rules: main thread only; the evaluator reads the lists in the same frame.
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Csg/BrushPairs.h"

namespace Oskeldar::Quorvane {
struct CsgBrushColumns;
}

namespace Oskeldar::Quorvane::Csg {

struct BrushSnapshot {
    uint64_t entity = 0;
    uint8_t op = 0;
    int32_t order = 0;
    float min[3] = {};
    float max[3] = {};
};

// What the pass did, for tests and the bench to watch its cost.
struct BrushOverlapCounters {
    uint32_t rowPasses = 0;  // passes that bound the columns and walked the rows
    uint32_t refits = 0;
    uint32_t rebuilds = 0;
    uint32_t searches = 0;   // pair searches (a grown buffer's repeat counts again)
    uint32_t adjacencies = 0;
};

struct BrushOverlapState {
    std::vector<uint64_t> receivers;
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> counts;
    std::vector<uint64_t> operands;
    std::vector<uint64_t> previousReceivers;
    std::vector<uint32_t> previousOffsets;
    std::vector<uint32_t> previousCounts;
    std::vector<uint64_t> previousOperands;
    std::vector<BrushSnapshot> snapshot;
    std::vector<uint64_t> dirty;
    std::vector<uint64_t> changed;
    std::vector<uint64_t> pairs;
    CsgBrushBvh finder;
    uint64_t previousRows = 0;

    // Scratch of the pass, kept for its capacity.
    std::vector<BrushSnapshot> nextSnapshot;
    // entity -> its first entry in snapshot / nextSnapshot, so the comparison is not a search
    std::unordered_map<uint64_t, uint32_t> snapshotAt;
    std::unordered_map<uint64_t, uint32_t> nextSnapshotAt;
    std::unordered_set<uint64_t> changedSeen;  // the entities in changed during a row pass
    std::vector<uint64_t> recorded;  // receiver index << 32 | operand row
    std::vector<uint64_t> keys;
    BrushOverlapCounters counters;
    // The in-place refit; a test swaps in a failing one.
    int32_t (*refit)(const char* table) = nullptr;

    static constexpr uint32_t kFirstPairs = 256;
    static constexpr uint32_t kMaxPairs = 65536;
};

namespace BrushOverlap {
BrushOverlapState& State();
void Update();
// Empties the lists, snapshot, dirty and changed lists and the previous row count; the
// pair buffer and the finder's buffers keep their size.
void Reset();
void RebuildSpatialIndex();
bool RefreshBrushes(const CsgBrushColumns& brushes);
void ComputePairs(const CsgBrushColumns& brushes);
void BuildAdjacency(const CsgBrushColumns& brushes, uint32_t pairCount);
void MarkDirty();

uint32_t ReceiverCount();
uint64_t ReceiverAt(uint32_t i);  // 0 out of range
bool IndexOfReceiver(uint64_t entity, uint32_t& i);
uint32_t BrushCount(uint32_t i);
uint64_t BrushAt(uint32_t i, uint32_t j);
bool IsDirty(uint64_t entity);
// False when the entity was not dirty.
bool ClearDirty(uint64_t entity);
}  // namespace BrushOverlap

}  // namespace Oskeldar::Quorvane::Csg
