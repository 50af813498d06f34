/*
 * Turns the gathered bodies into a sorted list of overlapping pairs. A run prepares the trees
 * once, then queries awake against awake, awake against sleeping and awake against the static
 * cells, and filters the raw candidates by their exact bounds into one shared pair list. Tree
 * output and kept pairs share one capacity, so each query is offered just the room that is left.
 * When a query produces more than fits, the buffers grow and the queries start over on the same
 * trees. Reserve must have succeeded first, since a zero pair capacity makes a run return empty.
 */
#include "Physics/Broadphase2D.h"

#include <immintrin.h>

#include <algorithm>
#include <new>

#include "Host/Log.h"
#include "Jobs/JobScheduler.h"
#include "Physics/PhysicsJobs2D.h"
#include "Physics/PhysicsStages2D.h"
#include "Physics/PhysicsWorld2D.h"

namespace Oskeldar::Quorvane {
namespace {

bool g_pairClampLogged = false, g_cellClampLogged = false;
// Also the length of the per-task count arrays that Reserve allocates, so the parallel filter must
// not dispatch more tasks than this.
constexpr uint32_t kFilterTasks = 512;
constexpr uint32_t kBatch = 1024;

// Produced counts run past the buffer capacities; a wrapped sum would look small and defeat the
// growth, so it sticks at the maximum.
uint32_t SaturatingAdd(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

// N + N / 4 + 1 in 64 bits, capped at the largest signed 32-bit count.
uint32_t Grown(uint32_t n) { return uint32_t(std::min<uint64_t>(uint64_t(n) + n / 4 + 1, 2147483647u)); }

// Each task filters its own slice of the candidates and writes its own index in the count arrays,
// so tasks share no writable element. With 2500 candidates and a chunk of 1000, task 2 covers 2000
// to 2499. The kept pairs stay at the front of each slice, leaving gaps that the caller closes
// when it merges.
struct PairFilterJob : ParallelForJob {
    const BodyScratch2D* bodies = nullptr;
    dodb_spatial_pair* candidates = nullptr;
    uint32_t count = 0, chunk = 0, firstOffset = 0, secondOffset = 0;
    uint32_t* kept = nullptr;
    uint32_t* rejected = nullptr;
    const PackedBounds2D* packed = nullptr;
    uint32_t* reordered = nullptr;
    void Execute(uint32_t i) override {
        const uint32_t begin = i * chunk, end = std::min(begin + chunk, count);
        uint32_t swapped = 0;
        kept[i] = Broadphase2D::FilterInPlace(*bodies, packed, candidates + begin, end - begin, firstOffset,
                                              secondOffset, swapped);
        rejected[i] = end - begin - kept[i];
        reordered[i] = swapped;
    }
};

}  // namespace

bool& BroadphaseTuning2D::ChunkedAwakeQueryEnabled() {
    static bool v = true;
    return v;
}
uint32_t& BroadphaseTuning2D::ChunkedAwakeQueryMinBodies() {
    static uint32_t v = 4096;
    return v;
}
bool& BroadphaseTuning2D::ParallelPairFilterEnabled() {
    static bool v = true;
    return v;
}
// Compared with the candidates actually stored, before the exact test: at the default, 8191 are
// filtered serially and 8192 in parallel.
uint32_t& BroadphaseTuning2D::ParallelPairFilterMinPairs() {
    static uint32_t v = 8192;
    return v;
}
bool& BroadphaseTuning2D::PackedBoundsFilterEnabled() {
    static bool v = true;
    return v;
}
float& BroadphaseTuning2D::RefitDriftLimit() {
    static float v = 1.0f;
    return v;
}

void Broadphase2D::RearmMessagesForTesting() { g_pairClampLogged = g_cellClampLogged = false; }

// Sizes the buffers for p pairs and s records per static cell, treating zero cells or a zero slice
// as one. It returns false for p of zero or a failed allocation. The capacities are written last,
// after every allocation has succeeded. Grow later raises the pair and slice sizes but not the
// body or cell ceilings kept here.
bool Broadphase2D::Reserve(uint32_t p, const PhysicsWorldCeilings2D& ceilings, uint32_t s) {
    Physics2D::Detail::Note("broadphase.reserve");
    if (p == 0 || Physics2D::Detail::Refused("broadphase.reserve")) return false;
    const uint32_t c = ceilings.staticCells ? ceilings.staticCells : 1;
    if (s == 0) s = 1;
    const uint64_t bodies = uint64_t(ceilings.awakeBodies) + ceilings.sleepingBodies + ceilings.staticBodies;
    try {
        ResizeUnfilled(raw, p);
        // One entry per body slot across the three tiers, because the packed filter indexes it by
        // gathered slot and not by position within a range.
        packedBounds.assign(std::max<uint64_t>(1, bodies), PackedBounds2D{0, 0, 0, 0});
        ResizeUnfilled(cellSlices, uint64_t(c) * s);
        cellProduced.assign(c, 0);
        filterKept.assign(kFilterTasks, 0);
        filterRejected.assign(kFilterTasks, 0);
        filterReordered.assign(kFilterTasks, 0);
        ResizeUnfilled(cross, p);
        for (auto* v : {&taskProduced, &taskKept, &taskRejected, &taskReordered}) v->assign(kChunkTasks, 0);
        chunkPairFirst.reserve(kChunkTasks);
        chunkPairSecond.reserve(kChunkTasks);
        pairs.reserve(p);
        sleepingCellPairs.reserve(p);
        rebuildList.reserve(c);
        smallRebuildList.reserve(c);
        overlapList.reserve(c);
        cells.reserve(c);
        nextCells.reserve(c);
        if (!sorter.Reserve(p, ceilings, 16)) return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    chunkTrees = {};
    chunkRanges = {};
    chunkBounds = {};
    selfSliceCapacity = p / kChunks;
    crossSliceCapacity = 0;
    pairCapacity = p;
    awakeCeiling = ceilings.awakeBodies;
    sleepingCeiling = ceilings.sleepingBodies;
    staticCeiling = ceilings.staticBodies;
    staticCellCeiling = ceilings.staticCells;
    cellCeiling = c;
    cellSliceCapacity = s;
    return true;
}

// The packed copy covers every slot unless the gather grew past the reserved ceilings.
bool Broadphase2D::PackedUsable(const BodyScratch2D& b) const {
    return BroadphaseTuning2D::PackedBoundsFilterEnabled() && packedBounds.size() >= b.aabbMinX.size();
}

// Room is bounded by raw as well as by the pair capacity, because Query passes this number to the
// tree queries as the size of raw. Staying within it also keeps pairs inside its reserved storage,
// so appending does not reallocate.
uint32_t Broadphase2D::Room() const {
    const size_t cap = std::min<size_t>(pairCapacity, raw.size());
    return pairs.size() >= cap ? 0 : uint32_t(cap - pairs.size());
}

// The returned pointer refers to the member stats, which the next run overwrites. Pairs are
// cleared before the early returns, so a run that stops there leaves none from the previous
// substep.
const BroadphaseStats2D* Broadphase2D::Run(const Gather2D& g) {
    Physics2D::Detail::Note("broadphase.run");
    stats = BroadphaseStats2D{};
    pairs.clear();
    if (pairCapacity == 0) return &stats;
    if (!Prepare(g)) return &stats;
    // Holds the counters as they stood after Prepare. Each retry starts from this copy, otherwise
    // the candidates of the abandoned query would be counted twice.
    const BroadphaseStats2D prepared = stats;
    BroadphaseQueryResult2D result = Query(g);
    uint32_t r = 0;
    // At most three queries run in all. Growth that fails or would change nothing ends the loop
    // early, and the clamped result of the last query is then used.
    while ((result.pairOverflow || result.cellOverflow) && r < 2 && Grow(result)) {
        ++r;
        stats = prepared;
        pairs.clear();
        result = Query(g);
    }
    stats.retries = r;
    stats.lastProducedPairs = result.producedPairs;
    if (result.pairOverflow && !g_pairClampLogged) {
        g_pairClampLogged = true;
        LogLine::BeginError() << "[Physics2D] broadphase produced " << result.producedPairs
                              << " candidate pairs but the pair scratch holds " << pairCapacity
                              << " -- the excess is CLAMPED and those pairs generate no contacts, so bodies pass "
                                 "through each other in the densest part of the scene. The scratch grows on overflow "
                                 "and the query re-runs, so reaching this means the growth could not allocate or ran "
                                 "out of retries.";
    }
    if (result.cellOverflow && !g_cellClampLogged) {
        g_cellClampLogged = true;
        LogLine::BeginError() << "[Physics2D] one static streaming cell produced " << result.largestCellPairs
                              << " candidate pairs but its per-cell slice holds " << cellSliceCapacity
                              << " -- the excess is CLAMPED, so bodies pass through that cell's geometry. The "
                                 "per-cell slices grow on overflow and the query re-runs, so reaching this means the "
                                 "growth could not allocate or ran out of retries.";
    }
    // Sorting comes after the last retry and before pairsOut is read, so that count excludes
    // duplicates. It also removes the dependence on which query path appended a pair first.
    sorter.SortAndDedupe(pairs);
    stats.candidatesTested = stats.awakeSelfCandidates + stats.crossCandidates;
    stats.pairsOut = uint32_t(pairs.size());
    uint64_t builds = awakeTree.builds + sleepingTree.builds, refits = awakeTree.refits + sleepingTree.refits;
    for (const BroadphaseCell2D& c : cells) {
        builds += c.tree.builds;
        refits += c.tree.refits;
    }
    stats.treeBuilds = uint32_t(builds);
    stats.treeRefits = uint32_t(refits);
    return &stats;
}

// Runs one full pass and reports how much was produced, not merely how much was kept, so that Grow
// can size the buffers from it. The tree queries return item numbers local to a range; adding the
// first slot of that range turns them into body slots.
BroadphaseQueryResult2D Broadphase2D::Query(const Gather2D& g) {
    const BodyScratch2D& b = g.scratch;
    uint32_t produced = 0;
    bool overflow = false;
    const GatherRange2D a = g.awakeRanges.empty() ? GatherRange2D{} : g.awakeRanges.front();
    const GatherRange2D s = g.sleepingRanges.empty() ? GatherRange2D{} : g.sleepingRanges.front();
    bool chunked = false;
    // The chunked steps are chained, so the first one to decline leaves chunked false and the
    // whole awake tree is queried instead.
    if (awakeTreeValid && BroadphaseTuning2D::ChunkedAwakeQueryEnabled())
        chunked = BuildAwakeChunks(b, a) && PairAwakeChunks() && AwakeChunkQuery(b, produced, overflow);
    if (awakeTreeValid && !chunked) {
        const uint32_t remaining = Room();
        uint32_t n = 0;
        if (dodb_spatial_pairs_within(awakeTree.QueryIndex(), awakeTree.QueryItems(), raw.data(), remaining, &n) >= 0) {
            // n counts all the pairs found, even those that did not fit. With room for 1000 and n
            // of 1300, 1000 are filtered, 1300 go into the produced count and the overflow flag is
            // set.
            const uint32_t m = std::min(n, remaining);
            if (BroadphaseTuning2D::ParallelPairFilterEnabled() && JobScheduler::WorkerCount() != 0 &&
                m >= BroadphaseTuning2D::ParallelPairFilterMinPairs())
                FilterPairsParallel(b, raw.data(), m, a.first, a.first);
            else
                FilterPairs(b, raw.data(), m, a.first, a.first);
            stats.awakeSelfCandidates += m;
            produced = SaturatingAdd(produced, n);
            overflow |= n > remaining;
        }
    }
    if (awakeTreeValid && sleepingTreeValid) {
        // The sleeping bounds have to be packed before FilterPairs below, which may read the
        // packed copy of both tiers. Room is taken again because the awake pairs have already used
        // part of it.
        PackBounds(b, s);
        const uint32_t remaining = Room();
        uint32_t n = 0;
        if (dodb_spatial_pairs_between(awakeTree.QueryIndex(), awakeTree.QueryItems(), sleepingTree.QueryIndex(),
                                       sleepingTree.QueryItems(), raw.data(), remaining, &n) >= 0) {
            const uint32_t m = std::min(n, remaining);
            FilterPairs(b, raw.data(), m, a.first, s.first);
            stats.crossCandidates += m;
            produced = SaturatingAdd(produced, n);
            overflow |= n > remaining;
        }
    }
    BroadphaseQueryResult2D result;
    if (awakeTreeValid) {
        overlapList.clear();
        // Cell k and static range k must describe the same cell. The inclusive bounds test drops
        // cells that the awake bodies cannot touch, and the list stops at cellCeiling because
        // cellSlices has one slice for each of that many cells.
        for (uint32_t k = 0; k < cells.size() && overlapList.size() < cellCeiling; ++k) {
            const GatherRange2D& r = g.staticRanges[k];
            if (cells[k].tree.Queryable() && a.hasBounds && r.hasBounds && r.maxX >= a.minX && a.maxX >= r.minX &&
                r.maxY >= a.minY && a.maxY >= r.minY)
                overlapList.push_back(k);
        }
        QueryStaticCells(g, a, result);
    }
    result.producedPairs = SaturatingAdd(result.producedPairs, produced);
    // The two result flags tell Grow which buffer to enlarge. A cell that overflowed its slice on
    // its own sets the overflow statistic but leaves pairOverflow clear, so just the slices grow.
    if (overflow) {
        stats.overflowed = 1;
        result.pairOverflow = 1;
    } else if (stats.overflowed) {
        result.pairOverflow = 1;  // an exact test clamped at the pair capacity
    } else {
        result.pairOverflow = 0;
        stats.overflowed = result.cellOverflow;
    }
    return result;
}

// Raises the capacity that overflowed and leaves the other alone: 1300 produced pairs give 1300 +
// 325 + 1 = 1626. A capacity is not lowered, and if neither would rise it returns false so that
// the retry loop stops.
bool Broadphase2D::Grow(const BroadphaseQueryResult2D& result) {
    const uint32_t p = result.pairOverflow ? std::max(pairCapacity, Grown(result.producedPairs)) : pairCapacity;
    const uint32_t s =
        result.cellOverflow ? std::max(cellSliceCapacity, Grown(result.largestCellPairs)) : cellSliceCapacity;
    if (p == pairCapacity && s == cellSliceCapacity) return false;
    if (Physics2D::Detail::Refused("broadphase.grow")) return false;
    PhysicsWorldCeilings2D ceilings;
    ceilings.awakeBodies = awakeCeiling;
    ceilings.sleepingBodies = sleepingCeiling;
    ceilings.staticBodies = staticCeiling;
    ceilings.staticCells = staticCellCeiling;
    // The new buffers are allocated beside the old ones and swapped in once everything has
    // succeeded, so a failure leaves the old buffers and capacities in use. Their contents are not
    // carried over, because the query is run again. Old and new memory exist together until this
    // returns.
    UnfilledVector<dodb_spatial_pair> newRaw, newCross, newSlices;
    try {
        newRaw.resize(p);
        newCross.resize(p);
        newSlices.resize(uint64_t(cellCeiling) * s);
        pairs.reserve(p);
        sleepingCellPairs.reserve(p);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!sorter.Reserve(p, ceilings, 16)) return false;
    raw.swap(newRaw);
    cross.swap(newCross);
    cellSlices.swap(newSlices);
    pairCapacity = p;
    selfSliceCapacity = p / kChunks;
    cellSliceCapacity = s;
    return true;
}

// Boxes that just touch count: a maximum of 2.0 meets a minimum of 2.0. Keep the tests as <=
// joined by &&; turned into early rejections with >, they would let a NaN through.
bool Broadphase2D::Overlap(const BodyScratch2D& b, uint32_t x, uint32_t y) {
    return b.aabbMinX[x] <= b.aabbMaxX[y] && b.aabbMinY[x] <= b.aabbMaxY[y] && b.aabbMinX[y] <= b.aabbMaxX[x] &&
           b.aabbMinY[y] <= b.aabbMaxY[x];
}

// Loads four floats starting at minX, so the member order of PackedBounds2D is part of this test.
// It must give the same answer as Overlap, since either may filter the same candidates.
bool Broadphase2D::OverlapPacked(const PackedBounds2D* p, uint32_t x, uint32_t y) {
    const __m128 bx = _mm_loadu_ps(&p[x].minX), by = _mm_loadu_ps(&p[y].minX);
    // {minX x, minY x, minX y, minY y} <= {maxX y, maxY y, maxX x, maxY x}; ordered, so NaN fails.
    const __m128 lhs = _mm_movelh_ps(bx, by), rhs = _mm_movehl_ps(bx, by);
    return _mm_movemask_ps(_mm_cmple_ps(lhs, rhs)) == 0xF;
}

// The write position cannot pass the read position, so compacting in place loses nothing still to
// be read. With offsets 100 and 40, candidate {3, 7} becomes slots 103 and 47, counts as reordered
// and is stored as {47, 103}. The result holds body slots, so filtering the same records again
// would add the offsets twice. The reordered count is added to, not reset, and covers kept pairs
// alone.
uint32_t Broadphase2D::FilterInPlace(const BodyScratch2D& b, const PackedBounds2D* packed,
                                     dodb_spatial_pair* candidates, uint32_t count, uint32_t firstOffset,
                                     uint32_t secondOffset, uint32_t& reordered) {
    uint32_t w = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t x = firstOffset + candidates[i].first, y = secondOffset + candidates[i].second;
        if (!(packed ? OverlapPacked(packed, x, y) : Overlap(b, x, y))) continue;
        reordered += x > y;
        candidates[w++] = {std::min(x, y), std::max(x, y)};
    }
    return w;
}

void Broadphase2D::FilterPairs(const BodyScratch2D& b, dodb_spatial_pair* c, uint32_t m, uint32_t f, uint32_t s) {
    if (PackedUsable(b))
        FilterPairsPacked(b, c, m, f, s);
    else
        FilterPairsLanes(b, c, m, f, s);
}

void Broadphase2D::FilterPairsPacked(const BodyScratch2D& b, const dodb_spatial_pair* c, uint32_t m, uint32_t f,
                                     uint32_t s) {
    // Works on a stack copy because FilterInPlace overwrites its input and the candidates here are
    // const.
    dodb_spatial_pair batch[kBatch];
    uint32_t handled = 0, appended = 0;
    for (uint32_t start = 0; start < m; start += kBatch) {
        const uint32_t n = std::min(kBatch, m - start);
        std::copy(c + start, c + start + n, batch);
        const uint32_t kept = FilterInPlace(b, packedBounds.data(), batch, n, f, s, stats.pairsReordered);
        handled += n;
        // Room is read again for each batch, since the previous one has filled part of it. When a
        // batch does not fit, its first pairs are kept and the remaining batches are skipped.
        const uint32_t fit = std::min(kept, Room());
        for (uint32_t i = 0; i < fit; ++i) pairs.push_back({batch[i].first, batch[i].second});
        appended += fit;
        if (fit < kept) {
            stats.overflowed = 1;
            break;
        }
    }
    stats.candidatesRejected += handled - appended;
}

void Broadphase2D::FilterPairsLanes(const BodyScratch2D& b, const dodb_spatial_pair* c, uint32_t m, uint32_t f,
                                    uint32_t s) {
    for (uint32_t i = 0; i < m; ++i) {
        const uint32_t x = f + c[i].first, y = s + c[i].second;
        if (!Overlap(b, x, y)) {
            ++stats.candidatesRejected;
            continue;
        }
        stats.pairsReordered += x > y;
        // Checked after the overlap test, so a full list counts as overflow just when a pair that
        // really overlaps has no place. Candidates that fail the test can still be rejected with
        // no room left.
        if (Room() == 0) {
            stats.overflowed = 1;
            return;
        }
        pairs.push_back({std::min(x, y), std::max(x, y)});
    }
}

void Broadphase2D::FilterPairsParallel(const BodyScratch2D& b, dodb_spatial_pair* c, uint32_t m, uint32_t f,
                                       uint32_t s) {
    if (m == 0) return;
    const uint32_t w = JobScheduler::WorkerCount();
    // Aims for up to eight tasks per worker, but no more than the count arrays hold or than there
    // are candidates. With 8 workers and 10000 candidates the limit is 64, the chunk rounds up to
    // 157 and 64 tasks result, the last with 109 candidates.
    const uint32_t limit = uint32_t(std::min<uint64_t>({uint64_t(8) * w, kFilterTasks, m}));
    const uint32_t chunk = (m + limit - 1) / limit;
    const uint32_t tasks = (m + chunk - 1) / chunk;
    if (tasks > kFilterTasks || limit == 0) {
        FilterPairs(b, c, m, f, s);
        return;
    }
    stats.filterTasks = tasks;
    stats.parallelFilterRan = 1;
    PairFilterJob job;
    job.bodies = &b;
    job.candidates = c;
    job.count = m;
    job.chunk = chunk;
    job.firstOffset = f;
    job.secondOffset = s;
    job.kept = filterKept.data();
    job.rejected = filterRejected.data();
    // A null pointer makes every task fall back to the separate bounds lanes.
    job.packed = PackedUsable(b) ? packedBounds.data() : nullptr;
    job.reordered = filterReordered.data();
    AccessDecl access = Physics::MakeBroadphaseAccess();
    Physics::Dispatch(job, tasks, 1, access);
    // The counts and slices are read after the dispatch has been joined. Merging in task order
    // gives the same pair order whichever worker finished first, and the same as the serial
    // filter.
    for (uint32_t i = 0; i < tasks; ++i) {
        stats.candidatesRejected += filterRejected[i];
        stats.pairsReordered += filterReordered[i];
        const uint32_t k = std::min(filterKept[i], Room());
        if (k < filterKept[i]) stats.overflowed = 1;
        // A slice starts at task index times chunk, whatever earlier tasks kept; the product is
        // taken in 64 bits so that it cannot wrap.
        const dodb_spatial_pair* part = c + uint64_t(i) * chunk;
        for (uint32_t j = 0; j < k; ++j) pairs.push_back({part[j].first, part[j].second});
        if (k < filterKept[i]) return;
    }
}

}  // namespace Oskeldar::Quorvane
