/*
 * Finds the operand brushes whose world boxes overlap each receiver, and tracks which receivers
 * must be evaluated again. Update drives the steps in a fixed order: RefreshBrushes writes the
 * boxes and collects the changed entities, the spatial index is refitted or rebuilt, and
 * ComputePairs searches, builds the lists and marks receivers dirty. The operand lists lie in one
 * flat array, with offsets and counts running parallel to receivers. The steps share one state
 * object, which also keeps the lists of the pass before, so that a brush that moved away still
 * reaches the receiver it left.
 */
#include "Csg/BrushOverlap.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Assets/Primitives/PrimitiveMeshes.h"
#include "Csg/CsgBrush.h"
#include "Csg/CsgDeferredAttach.h"
#include "Ecs/EngineManifest.h"
#include "Ecs/SceneTables.h"
#include "Host/Log.h"
#include "Rendering/Transforms/WorldTransforms.h"

namespace Oskeldar::Quorvane::Csg {
namespace {

bool Contains(const std::vector<uint64_t>& list, uint64_t e) { return std::find(list.begin(), list.end(), e) != list.end(); }

void AppendOnce(std::vector<uint64_t>& list, uint64_t e) {
    if (!Contains(list, e)) list.push_back(e);
}

// NaN compares unequal, so a NaN box is always changed.
bool SameBox(const BrushSnapshot& a, const BrushSnapshot& b) {
    for (int k = 0; k < 3; ++k)
        if (!(a.min[k] == b.min[k]) || !(a.max[k] == b.max[k])) return false;
    return true;
}

// As the render rows carry a mesh's local box through their matrix.
void WorldBox(const float lo[3], const float hi[3], const GMath::f32m4x4& m, float outMin[3], float outMax[3]) {
    // An inverted box is passed through untransformed. Its half extents would be negative, and the
    // sums below would turn it into an arbitrary box around the matrix's position.
    if (lo[0] > hi[0]) {
        for (int k = 0; k < 3; ++k) outMin[k] = lo[k], outMax[k] = hi[k];
        return;
    }
    float c[3], h[3];
    for (int i = 0; i < 3; ++i) {
        c[i] = (lo[i] + hi[i]) * 0.5f;
        h[i] = (hi[i] - lo[i]) * 0.5f;
    }
    for (int k = 0; k < 3; ++k) {
        // Row 3 of the matrix holds the translation. Taking absolute values of the axis terms
        // gives the tightest axis-aligned box around the transformed one: x from -1 to 1 under a
        // scale of 2 and a shift of 5 has centre 5 and half extent 2, so it becomes 3 to 7.
        const float centre = m.at(3, k) + c[0] * m.at(0, k) + c[1] * m.at(1, k) + c[2] * m.at(2, k);
        const float half = h[0] * std::fabs(m.at(0, k)) + h[1] * std::fabs(m.at(1, k)) + h[2] * std::fabs(m.at(2, k));
        outMin[k] = centre - half;
        outMax[k] = centre + half;
    }
}

// Order fills the high half and the low 32 bits of the entity the low half, so the entity only
// decides between equal orders. Order 2 with entity 5 gives 0x0000000200000005.
uint64_t OperandKey(int32_t order, uint64_t entity) { return uint64_t(uint32_t(order)) << 32 | (entity & 0xFFFFFFFFu); }

}  // namespace

BrushOverlapState& BrushOverlap::State() {
    // Allocated on first use and never deleted, so the state stays valid while other static
    // objects are destroyed at exit.
    static BrushOverlapState* state = [] {
        auto* s = new BrushOverlapState();
        s->refit = &Ecs::DoDB::RefitSpatialIndex;
        return s;
    }();
    return *state;
}

void BrushOverlap::Update() {
    static bool queued = false;
    if (!queued) {
        queued = true;
        // Registered once per process. The registry keeps the entry, so each later run of the
        // pending callbacks empties the lists again.
        CsgDeferredAttach::Queue("CsgBrushOverlap", &BrushOverlap::Reset);
    }
    BrushOverlapState& s = State();
    const uint64_t rows = CsgBrush::TableExists();
    // With no rows now and none in the pass before there is nothing to clear. When the last row
    // has just gone, the pass still runs once, so that the lists empty.
    if (rows == 0 && s.previousRows == 0) return;
    CsgBrushColumns brushes;
    if (!CsgBrushColumns::Bind(brushes)) {
        if (s.previousRows != 0) Reset();
        return;
    }
    s.changed.clear();
    // On failure previousRows keeps its old value, so a change in the row count is still noticed
    // by the next pass that succeeds.
    if (!RefreshBrushes(brushes)) return;
    if (rows == s.previousRows) {
        // No box, op or order changed and no entity came or went, so the index, the pairs and the
        // lists of the last pass still hold.
        if (s.changed.empty()) return;
        ++s.counters.refits;
        const int32_t rc = s.refit("CsgBrush");
        if (rc < 0) {
            LogWarn("CsgBrush: BVH refit failed (" + std::to_string(rc) + ") -- rebuilding");
            RebuildSpatialIndex();
        }
    } else {
        RebuildSpatialIndex();
    }
    s.previousRows = rows;
    ComputePairs(brushes);
}

void BrushOverlap::Reset() {
    BrushOverlapState& s = State();
    s.receivers.clear();
    s.offsets.clear();
    s.counts.clear();
    s.operands.clear();
    s.previousReceivers.clear();
    s.previousOffsets.clear();
    s.previousCounts.clear();
    s.previousOperands.clear();
    s.snapshot.clear();
    s.snapshotAt.clear();
    s.dirty.clear();
    s.changed.clear();
    s.previousRows = 0;
}

void BrushOverlap::RebuildSpatialIndex() {
    // Counts the request, even when the manifest has no CsgBrush declaration and nothing is
    // rebuilt.
    ++State().counters.rebuilds;
    // Read once: the declarations do not change while the process runs.
    static const EngineManifest* manifest = new EngineManifest(EngineManifest::ReadFile(EngineManifest::ResolvePath()));
    for (const TableDecl& decl : manifest->archetypes)
        if (decl.name == "CsgBrush") {
            decl.DropSpatialIndex();
            decl.CreateSpatialIndex();
            return;
        }
}

// Recomputes each row's world box, writes it to the bounds columns and compares it with the
// snapshot of the pass before. New, altered and vanished entities end up in changed, each once.
// The new snapshot replaces the old one only after both comparisons are done.
bool BrushOverlap::RefreshBrushes(const CsgBrushColumns& brushes) {
    CsgBrushBoundsColumns bounds;
    if (!CsgBrushBoundsColumns::Bind(bounds)) return false;
    BrushOverlapState& s = State();
    ++s.counters.rowPasses;
    s.nextSnapshot.clear();
    s.nextSnapshot.reserve(brushes.rows);
    s.nextSnapshotAt.clear();
    s.changedSeen.clear();
    // Seeded from changed, so entities already listed there are not added a second time.
    s.changedSeen.insert(s.changed.begin(), s.changed.end());
    const auto markChanged = [&s](uint64_t entity) {
        if (s.changedSeen.insert(entity).second) s.changed.push_back(entity);
    };
    for (uint64_t i = 0; i < brushes.rows; ++i) {
        const uint32_t row = uint32_t(i);
        const uint64_t entity = brushes.entity[row];
        GMath::f32m4x4 m;
        if (!Ecs::DoDB::TryReadEntityWorldTransform(entity, m)) m = GMath::f32m4x4();
        float lo[3], hi[3];
        Assets::PrimitiveMeshes::LocalBounds(brushes.ReadDesc(row), lo, hi);
        BrushSnapshot b;
        b.entity = entity;
        b.op = brushes.op[row];
        b.order = brushes.order[row];
        WorldBox(lo, hi, m, b.min, b.max);
        bounds.Write(row, b.min, b.max);
        s.nextSnapshot.push_back(b);
        // When an entity has several rows, each of them is later compared with the entity's first
        // row in the old snapshot, so rows that differ among themselves count as changed on every
        // pass.
        s.nextSnapshotAt.emplace(entity, uint32_t(s.nextSnapshot.size() - 1));  // the first entry stays
        const auto old = s.snapshotAt.find(entity);
        const BrushSnapshot* prior = old != s.snapshotAt.end() ? &s.snapshot[old->second] : nullptr;
        const bool same = prior && prior->op == b.op && prior->order == b.order && SameBox(*prior, b);
        if (!same) markChanged(entity);
    }
    // An entity that has lost its row is found only from the old snapshot. Marking it lets
    // MarkDirty reach the receivers that listed it as an operand.
    for (const BrushSnapshot& p : s.snapshot)
        if (!s.nextSnapshotAt.count(p.entity)) markChanged(p.entity);
    // Swapping rather than copying hands the old buffers to the next pass as scratch.
    s.snapshot.swap(s.nextSnapshot);
    s.snapshotAt.swap(s.nextSnapshotAt);
    return true;
}

// Searches for pairs, then rebuilds the adjacency and the dirty list from them. Changed is emptied
// last, because MarkDirty reads it.
void BrushOverlap::ComputePairs(const CsgBrushColumns& brushes) {
    BrushOverlapState& s = State();
    if (s.pairs.size() < BrushOverlapState::kFirstPairs) s.pairs.resize(BrushOverlapState::kFirstPairs);
    bool overflow = false;
    ++s.counters.searches;
    uint32_t n = s.finder.QueryPairs(s.pairs.data(), uint32_t(s.pairs.size()), overflow);
    // Doubles the buffer and searches afresh until the pairs fit: 256, 512 and so on up to 65536.
    // If the search still overflows at that size, the pairs that did not fit are missing from the
    // lists.
    while (overflow && s.pairs.size() < BrushOverlapState::kMaxPairs) {
        s.pairs.resize(std::min<size_t>(2 * s.pairs.size(), BrushOverlapState::kMaxPairs));
        ++s.counters.searches;
        n = s.finder.QueryPairs(s.pairs.data(), uint32_t(s.pairs.size()), overflow);
    }
    // Must be saved before BuildAdjacency clears the current lists, as MarkDirty compares the two
    // generations.
    s.previousReceivers = s.receivers;
    s.previousOffsets = s.offsets;
    s.previousCounts = s.counts;
    s.previousOperands = s.operands;
    BuildAdjacency(brushes, n);
    MarkDirty();
    s.changed.clear();
}

// Builds the lists in three steps: count the operands per receiver, turn the counts into offsets,
// then place each operand in its range and sort the range. Receivers stand in row order, including
// those without operands.
void BrushOverlap::BuildAdjacency(const CsgBrushColumns& brushes, uint32_t pairCount) {
    BrushOverlapState& s = State();
    ++s.counters.adjacencies;
    s.receivers.clear();
    s.offsets.clear();
    s.counts.clear();
    s.operands.clear();
    for (uint64_t r = 0; r < brushes.rows; ++r)
        if (brushes.op[r] == 0) {
            s.receivers.push_back(brushes.entity[r]);
            s.offsets.push_back(0);
            s.counts.push_back(0);
        }
    if (s.receivers.empty()) return;
    s.recorded.clear();
    for (uint32_t p = 0; p < pairCount && p < s.pairs.size(); ++p) {
        const uint32_t a = uint32_t(s.pairs[p]), b = uint32_t(s.pairs[p] >> 32);
        // Skips row numbers outside the bound columns, which would otherwise index past the end of
        // op and entity.
        if (a >= brushes.rows || b >= brushes.rows) continue;
        // Keeps only pairs of one receiver and one operand. Two receivers, or two operands, do not
        // affect each other.
        if ((brushes.op[a] == 0) == (brushes.op[b] == 0)) continue;
        const uint32_t receiverRow = brushes.op[a] == 0 ? a : b;
        const uint32_t operandRow = receiverRow == a ? b : a;
        uint32_t index = 0;
        // Looks up by entity, so if an entity has several receiver rows, the operands of all of
        // them go to its first entry.
        if (!IndexOfReceiver(brushes.entity[receiverRow], index)) continue;
        s.recorded.push_back(uint64_t(index) << 32 | operandRow);
        ++s.counts[index];
    }
    uint32_t total = 0;
    for (size_t i = 0; i < s.receivers.size(); ++i) {
        // A running sum: counts of 2, 0 and 3 give offsets 0, 2 and 2 and a total of 5. An empty
        // range shares its offset with the range after it.
        s.offsets[i] = total;
        total += s.counts[i];
    }
    s.operands.assign(total, 0);
    s.keys.assign(total, 0);
    // A copy of the offsets serves as the write position of each range, so the offsets themselves
    // stay at the range starts.
    std::vector<uint32_t> fill(s.offsets);
    for (uint64_t r : s.recorded) {
        const uint32_t index = uint32_t(r >> 32), row = uint32_t(r);
        const uint32_t at = fill[index]++;
        s.operands[at] = brushes.entity[row];
        s.keys[at] = OperandKey(brushes.order[row], brushes.entity[row]);
    }
    // Stable insertion sort per range: equal keys keep the recording order.
    for (size_t i = 0; i < s.receivers.size(); ++i) {
        const uint32_t first = s.offsets[i], end = first + s.counts[i];
        for (uint32_t j = first + 1; j < end; ++j) {
            const uint64_t key = s.keys[j], entity = s.operands[j];
            uint32_t k = j;
            // Keys and operands move together, since position j of one describes position j of the
            // other. The bound on first keeps the sort from reaching into the range of the
            // receiver before.
            while (k > first && s.keys[k - 1] > key) {
                s.keys[k] = s.keys[k - 1];
                s.operands[k] = s.operands[k - 1];
                --k;
            }
            s.keys[k] = key;
            s.operands[k] = entity;
        }
    }
}

// A changed brush dirties itself if it is a receiver, the receivers that listed it before and
// those that list it now. An operand moved from receiver A to receiver B thus dirties both, A
// through the previous lists and B through the current ones.
void BrushOverlap::MarkDirty() {
    BrushOverlapState& s = State();
    for (uint64_t e : s.changed) {
        if (Contains(s.receivers, e)) AppendOnce(s.dirty, e);
        for (size_t i = 0; i < s.previousReceivers.size(); ++i) {
            const auto first = s.previousOperands.begin() + s.previousOffsets[i];
            if (std::find(first, first + s.previousCounts[i], e) == first + s.previousCounts[i]) continue;
            if (Contains(s.receivers, s.previousReceivers[i])) AppendOnce(s.dirty, s.previousReceivers[i]);
        }
        for (size_t i = 0; i < s.receivers.size(); ++i) {
            const auto first = s.operands.begin() + s.offsets[i];
            if (std::find(first, first + s.counts[i], e) != first + s.counts[i]) AppendOnce(s.dirty, s.receivers[i]);
        }
    }
    // Entries left from earlier passes may name entities that are no longer receivers, and those
    // would never be cleared by an evaluation.
    s.dirty.erase(std::remove_if(s.dirty.begin(), s.dirty.end(), [&](uint64_t e) { return !Contains(s.receivers, e); }),
                  s.dirty.end());
}

uint32_t BrushOverlap::ReceiverCount() { return uint32_t(State().receivers.size()); }

uint64_t BrushOverlap::ReceiverAt(uint32_t i) {
    const BrushOverlapState& s = State();
    return i < s.receivers.size() ? s.receivers[i] : 0;
}

// Linear search for the first match. The index is valid only until the next BuildAdjacency, and i
// is left untouched when nothing matches.
bool BrushOverlap::IndexOfReceiver(uint64_t entity, uint32_t& i) {
    const BrushOverlapState& s = State();
    for (size_t k = 0; k < s.receivers.size(); ++k)
        if (s.receivers[k] == entity) {
            i = uint32_t(k);
            return true;
        }
    return false;
}

uint32_t BrushOverlap::BrushCount(uint32_t i) {
    const BrushOverlapState& s = State();
    return i < s.counts.size() ? s.counts[i] : 0;
}

uint64_t BrushOverlap::BrushAt(uint32_t i, uint32_t j) {
    const BrushOverlapState& s = State();
    // Checks i before reading counts[i]. Without the check on j, the read would run on into the
    // next receiver's operands.
    if (i >= s.counts.size() || j >= s.counts[i]) return 0;
    return s.operands[s.offsets[i] + j];
}

bool BrushOverlap::IsDirty(uint64_t entity) { return Contains(State().dirty, entity); }

bool BrushOverlap::ClearDirty(uint64_t entity) {
    std::vector<uint64_t>& dirty = State().dirty;
    const auto it = std::find(dirty.begin(), dirty.end(), entity);
    if (it == dirty.end()) return false;
    dirty.erase(it);
    return true;
}

}  // namespace Oskeldar::Quorvane::Csg
