// The chunked awake query: the awake range split into eight chunks with a tree each, every
// chunk queried with itself and with each chunk whose bounds overlap it, one task per
// query, each into a fixed slice. A slice that overflows throws the whole result away and
// the single-tree query runs in the same pass, so the chunking never loses a pair.
#include <algorithm>
#include <cmath>

#include "Host/Log.h"
#include "Jobs/JobScheduler.h"
#include "Physics/Broadphase2D.h"
#include "Physics/PhysicsJobs2D.h"

namespace Oskeldar::Quorvane {
namespace {

// Limits the clamp message to one per process until RearmChunkMessageForTesting clears the flag,
// so that a lasting overflow does not fill the log.
bool g_chunkClampLogged = false;

// One task per entry of the chunk pair lists. Equal indices mean a chunk against itself, written
// to selfSlices; different ones mean two chunks, written to crossSlices. Each task writes only its
// own slice and its own element of the four result arrays, so the tasks do not interfere.
struct AwakeChunkQueryJob : ParallelForJob {
    const BodyScratch2D* bodies = nullptr;
    const SpatialTree2D* chunkTrees = nullptr;
    const PackedBounds2D* packed = nullptr;
    const GatherRange2D* chunkRanges = nullptr;
    const uint32_t* chunkPairFirst = nullptr;
    const uint32_t* chunkPairSecond = nullptr;
    dodb_spatial_pair* selfSlices = nullptr;
    dodb_spatial_pair* crossSlices = nullptr;
    uint32_t selfSliceCapacity = 0, crossSliceCapacity = 0, selfTasks = 0;
    uint32_t *produced = nullptr, *kept = nullptr, *rejected = nullptr, *reordered = nullptr;
    void Execute(uint32_t t) override {
        const uint32_t a = chunkPairFirst[t], b = chunkPairSecond[t];
        const SpatialTree2D &ta = chunkTrees[a], &tb = chunkTrees[b];
        uint32_t n = 0, capacity = 0;
        dodb_spatial_pair* slice = nullptr;
        int64_t rc = 0;
        if (a == b) {
            capacity = selfSliceCapacity;
            slice = selfSlices + uint64_t(a) * selfSliceCapacity;
            rc = dodb_spatial_pairs_within(ta.QueryIndex(), ta.QueryItems(), slice, capacity, &n);
        } else {
            capacity = crossSliceCapacity;
            // Cross slices are numbered from zero after the self tasks: with 8 self tasks, task 8
            // writes slice 0 and task 10 writes slice 2. AwakeChunkQuery repeats this arithmetic
            // when it reads the slices, so the two must change together.
            slice = crossSlices + uint64_t(t - selfTasks) * crossSliceCapacity;
            rc = dodb_spatial_pairs_between(ta.QueryIndex(), ta.QueryItems(), tb.QueryIndex(), tb.QueryItems(), slice,
                                            capacity, &n);
        }
        // All four results are zeroed, since the arrays would otherwise still hold values from an
        // earlier pass.
        if (rc < 0) {
            produced[t] = kept[t] = rejected[t] = reordered[t] = 0;
            return;
        }
        // The query can report more pairs than it had room to write, so only the first m entries
        // of the slice may be read. produced keeps the full n, which is how the overflow is
        // noticed later.
        const uint32_t m = std::min(capacity, n);
        uint32_t swapped = 0;
        produced[t] = n;
        // The survivors end up at the front of the slice, so the merge reads just the first
        // kept[t] entries.
        kept[t] = Broadphase2D::FilterInPlace(*bodies, packed, slice, m, chunkRanges[a].first, chunkRanges[b].first,
                                              swapped);
        rejected[t] = m - kept[t];
        reordered[t] = swapped;
    }
};

}  // namespace

void Broadphase2D::RearmChunkMessageForTesting() { g_chunkClampLogged = false; }

// Cuts the awake range into consecutive chunks, updates a tree for each and gathers its bounds for
// PairAwakeChunks. Returns false when the range is too small to be worth splitting or a tree fails
// to update; chunks handled before the failure have then already been changed.
bool Broadphase2D::BuildAwakeChunks(const BodyScratch2D& b, const GatherRange2D& a) {
    if (kChunks < 2 || a.count < BroadphaseTuning2D::ChunkedAwakeQueryMinBodies()) return false;
    for (uint32_t i = 0; i < kChunks; ++i) {
        // Each chunk ends where the next begins, so no body is missed or taken twice. With 1003
        // bodies in 8 chunks, the first covers 0 to 124, the second 125 to 249 and the last 877 to
        // 1002. The product is 64-bit because i * count could exceed 32 bits.
        const uint32_t lo = uint32_t(uint64_t(i) * a.count / kChunks), hi = uint32_t(uint64_t(i + 1) * a.count / kChunks);
        chunkRanges[i] = GatherRange2D{};
        chunkRanges[i].first = a.first + lo;
        chunkRanges[i].count = hi - lo;
        if (!chunkTrees[i].Update(b, chunkRanges[i], BroadphaseTuning2D::RefitDriftLimit())) return false;
        AwakeChunkBounds2D& cb = chunkBounds[i];
        cb = AwakeChunkBounds2D{};
        cb.valid = chunkRanges[i].count > 0;
        bool any = false;
        for (uint32_t s = chunkRanges[i].first; s < chunkRanges[i].first + chunkRanges[i].count; ++s) {
            // A NaN bound pairs with nothing; taken into the chunk's bounds it would hide the
            // whole chunk from every other (the gather sorts NaN bodies to the front).
            if (std::isnan(b.aabbMinX[s]) || std::isnan(b.aabbMinY[s]) || std::isnan(b.aabbMaxX[s]) ||
                std::isnan(b.aabbMaxY[s]))
                continue;
            // The first body without a NaN seeds the bounds, so the default values of the struct
            // never widen them.
            if (!any) {
                any = true;
                cb.minX = b.aabbMinX[s], cb.minY = b.aabbMinY[s], cb.maxX = b.aabbMaxX[s], cb.maxY = b.aabbMaxY[s];
                continue;
            }
            cb.minX = std::min(cb.minX, b.aabbMinX[s]);
            cb.minY = std::min(cb.minY, b.aabbMinY[s]);
            cb.maxX = std::max(cb.maxX, b.aabbMaxX[s]);
            cb.maxY = std::max(cb.maxY, b.aabbMaxY[s]);
        }
    }
    return true;
}

// Lists the tasks for AwakeChunkQuery. The self pairs must come first and in chunk order, because
// slice addressing takes task t below kChunks to be chunk t. Returns false when the overlapping
// pairs would exceed kChunkTasks.
bool Broadphase2D::PairAwakeChunks() {
    chunkPairFirst.clear();
    chunkPairSecond.clear();
    for (uint32_t i = 0; i < kChunks; ++i) chunkPairFirst.push_back(i), chunkPairSecond.push_back(i);
    // Starting j at i + 1 visits each pair of chunks once; 8 chunks give at most 28 cross pairs.
    // Bounds that merely touch count as overlapping.
    for (uint32_t i = 0; i < kChunks; ++i)
        for (uint32_t j = i + 1; j < kChunks; ++j) {
            const AwakeChunkBounds2D &p = chunkBounds[i], &q = chunkBounds[j];
            if (!(p.valid && q.valid && q.maxX >= p.minX && p.maxX >= q.minX && q.maxY >= p.minY && p.maxY >= q.minY))
                continue;
            if (chunkPairFirst.size() >= kChunkTasks) return false;
            chunkPairFirst.push_back(i), chunkPairSecond.push_back(j);
        }
    return true;
}

// Runs the listed tasks and merges their slices into pairs. Returns false if a slice was too
// small, before produced or pairs has been touched, so that another query can start from the same
// state. Relies on PairAwakeChunks having succeeded, which guarantees at least kChunks tasks.
bool Broadphase2D::AwakeChunkQuery(const BodyScratch2D& b, uint32_t& produced, bool& overflow) {
    const uint32_t tasks = uint32_t(chunkPairFirst.size());
    stats.awakeChunkTasks = tasks;
    const uint32_t crossTasks = tasks - kChunks;
    stats.awakeCrossChunkTasks = crossTasks;
    // The pair capacity is shared among the cross tasks: 60000 with 5 tasks gives 12000 each. The
    // max guards the division when no two chunks overlap.
    crossSliceCapacity = pairCapacity / std::max(1u, crossTasks);
    // Slices never reach past the buffers, whatever the capacity was set to.
    const uint32_t selfCap = uint32_t(std::min<uint64_t>(selfSliceCapacity, raw.size() / kChunks));
    const uint32_t crossCap =
        uint32_t(std::min<uint64_t>(crossSliceCapacity, cross.size() / std::max(1u, crossTasks)));
    AwakeChunkQueryJob job;
    job.bodies = &b;
    job.chunkTrees = chunkTrees.data();
    job.packed = PackedUsable(b) ? packedBounds.data() : nullptr;
    job.chunkRanges = chunkRanges.data();
    job.chunkPairFirst = chunkPairFirst.data();
    job.chunkPairSecond = chunkPairSecond.data();
    job.selfSlices = raw.data();
    job.crossSlices = cross.data();
    job.selfSliceCapacity = selfCap;
    job.crossSliceCapacity = crossCap;
    job.selfTasks = kChunks;
    job.produced = taskProduced.data();
    job.kept = taskKept.data();
    job.rejected = taskRejected.data();
    job.reordered = taskReordered.data();
    if (JobScheduler::WorkerCount() != 0 && tasks > 1) {
        AccessDecl access = Physics::MakeBroadphaseAccess();
        Physics::Dispatch(job, tasks, 1, access);
    } else {
        for (uint32_t t = 0; t < tasks; ++t) job.Execute(t);
    }
    // Must give the same capacities the job was handed, or overflows would be misjudged.
    const auto capacityOf = [&](uint32_t t) { return chunkPairFirst[t] == chunkPairSecond[t] ? selfCap : crossCap; };
    // Every clamped task is counted, even after the message has been logged once.
    for (uint32_t t = 0; t < tasks; ++t) {
        if (taskProduced[t] <= capacityOf(t)) continue;
        ++stats.awakeQueryClampedTasks;
        if (g_chunkClampLogged) continue;
        g_chunkClampLogged = true;
        LogLine::BeginError() << "[Physics2D] one awake broadphase query task produced " << taskProduced[t]
                              << " candidate pairs but its slice holds " << capacityOf(t)
                              << ", so this substep DISCARDED the chunked query and re-ran the single-tree one. No "
                                 "pair is lost; the chunk work is. A broadphase that reports awakeQueryClampedTasks "
                                 "every substep is paying for the fan-out and getting none of it until a loss grows "
                                 "the scratch; turn the chunked awake query off with "
                                 "BroadphaseTuning2D::ChunkedAwakeQueryEnabled() to compare.";
    }
    // The test reads the pass's counter rather than a local one, so it must be zero when this
    // method starts.
    if (stats.awakeQueryClampedTasks != 0) return false;
    for (uint32_t t = 0; t < tasks; ++t) produced = produced > UINT32_MAX - taskProduced[t] ? UINT32_MAX : produced + taskProduced[t];
    stats.chunkedAwakeQueryUsed = 1;
    // Task order, not finishing order, decides the order of pairs, so the result does not vary
    // with scheduling.
    for (uint32_t t = 0; t < tasks; ++t) {
        const uint32_t a = chunkPairFirst[t];
        const bool self = a == chunkPairSecond[t];
        // Despite its name, this counter also takes in the candidates of the cross tasks.
        stats.awakeSelfCandidates += std::min(capacityOf(t), taskProduced[t]);
        stats.candidatesRejected += taskRejected[t];
        stats.pairsReordered += taskReordered[t];
        uint32_t k = taskKept[t];
        const uint32_t room = Room();
        // Here the shared pair list is full, not a slice, so the result is kept but cut short.
        // With room for 300 and 500 kept, 300 are pushed and overflow is reported.
        if (k > room) {
            k = room;
            stats.overflowed = 1;
            overflow = true;
        }
        const dodb_spatial_pair* slice =
            self ? raw.data() + uint64_t(a) * selfCap : cross.data() + uint64_t(t - kChunks) * crossCap;
        for (uint32_t i = 0; i < k; ++i) pairs.push_back({slice[i].first, slice[i].second});
        // k is below the kept count only after such a cut; later tasks are then left out, of the
        // pairs and of the counters above.
        if (k < taskKept[t]) break;
    }
    return true;
}

}  // namespace Oskeldar::Quorvane
