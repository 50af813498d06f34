// The broadphase's upkeep before its queries: the static cells merged by key with their
// trees rebuilt only on a changed shape signature, the sleeping tree, the awake tree, and
// the queries of the awake tree against the overlapping cells.
#include <algorithm>

#include "Jobs/JobScheduler.h"
#include "Physics/Broadphase2D.h"
#include "Physics/PhysicsJobs2D.h"
#include "Physics/PhysicsStages2D.h"

namespace Oskeldar::Quorvane {
namespace {

// A cell with 4096 bodies or more is built on the calling thread, one after another; a cell with
// 4095 goes to the small list, which may be spread over workers.
constexpr uint32_t kInlineCellBodies = 4096;

// Task i maps through smallRebuildList to a cell index that no other task has, so each task writes
// a different tree and shares only read-only bodies. The cells vector must not be resized while
// the tasks run, because they index into it.
struct CellBuildJob : ParallelForJob {
    std::vector<BroadphaseCell2D>* cells = nullptr;
    const std::vector<GatherRange2D>* cellRanges = nullptr;
    const std::vector<uint32_t>* smallRebuildList = nullptr;
    const BodyScratch2D* bodies = nullptr;
    void Execute(uint32_t i) override {
        const uint32_t k = (*smallRebuildList)[i];
        (*cells)[k].tree.Build(*bodies, (*cellRanges)[k]);
    }
};

// Task i owns the stretch of slices that starts at i * sliceCapacity, plus produced[i], so tasks
// need no locking. A query that fails is recorded as zero pairs.
struct CellQueryJob : ParallelForJob {
    const std::vector<BroadphaseCell2D>* cells = nullptr;
    const std::vector<uint32_t>* overlapList = nullptr;
    const void* awakeTree = nullptr;
    uint64_t awakeItems = 0;
    dodb_spatial_pair* slices = nullptr;
    uint32_t* produced = nullptr;
    uint32_t sliceCapacity = 0;
    void Execute(uint32_t i) override {
        const SpatialTree2D& t = (*cells)[(*overlapList)[i]].tree;
        uint32_t n = 0;
        if (dodb_spatial_pairs_between(awakeTree, awakeItems, t.QueryIndex(), t.QueryItems(),
                                       slices + uint64_t(i) * sliceCapacity, sliceCapacity, &n) < 0)
            n = 0;
        // The count is stored unclamped: a value above sliceCapacity is how QueryStaticCells
        // learns that the slice was too small. Readers must clamp it before they walk the slice.
        produced[i] = n;
    }
};

}  // namespace

// The order matters: the sync lines cells up with g.staticRanges index by index, the build relies
// on that, and the sleeping step reads the rebuildList that the build leaves. False means there is
// no awake range; an awake tree that fails to update still returns true, with awakeTreeValid at 0.
bool Broadphase2D::Prepare(const Gather2D& g) {
    stats.cellsInGather = stats.cellsConsidered = uint32_t(g.staticRanges.size());
    SyncStaticCells(g);
    BuildStaticCells(g);
    SleepingTreeStep(g);
    awakeTreeValid = 0;
    if (g.awakeRanges.empty()) return false;
    const GatherRange2D& a = g.awakeRanges.front();
    awakeTreeValid = awakeTree.Update(g.scratch, a, BroadphaseTuning2D::RefitDriftLimit()) ? 1 : 0;
    if (awakeTreeValid) PackBounds(g.scratch, a);
    return true;
}

// Takes the cell's tree out of use and hands its buffer to treeBufferPool, from which
// SyncStaticCells equips new cells. The explicit reset afterwards leaves the moved-from buffer in
// a known empty state.
void Broadphase2D::RetireCell(BroadphaseCell2D& cell) {
    cell.tree.itemCount = SpatialTree2D::kInvalid;
    cell.tree.snapshotCount = 0;
    if (!cell.tree.buffer.empty()) treeBufferPool.push_back(std::move(cell.tree.buffer));
    cell.tree.buffer = {};
    ++stats.cellsRetired;
}

// A single forward merge, which needs both cells and g.staticRanges in ascending key order. With
// cells 2, 5, 9 and ranges 5, 7, 9, cell 2 is retired, 5 and 9 are moved over and 7 is created.
// Afterwards cells[k] belongs to g.staticRanges[k].
void Broadphase2D::SyncStaticCells(const Gather2D& g) {
    nextCells.clear();
    size_t cursor = 0;
    for (const GatherRange2D& r : g.staticRanges) {
        while (cursor < cells.size() && cells[cursor].key < r.key) RetireCell(cells[cursor++]);
        if (cursor < cells.size() && cells[cursor].key == r.key) {
            // The whole cell moves, tree, signature and valid flag included, which is what lets
            // BuildStaticCells skip it when its shapes are unchanged.
            nextCells.push_back(std::move(cells[cursor++]));
            continue;
        }
        BroadphaseCell2D fresh;
        fresh.key = r.key;
        // The buffer may come from a cell retired earlier in this same merge.
        if (!treeBufferPool.empty()) {
            fresh.tree.buffer = std::move(treeBufferPool.back());
            treeBufferPool.pop_back();
            ++pooledBuffersReused;
        }
        nextCells.push_back(std::move(fresh));
    }
    while (cursor < cells.size()) RetireCell(cells[cursor++]);
    // Swapping keeps the storage of both vectors for the next merge; the clear then destroys the
    // old entries, which by now are either moved from or retired.
    cells.swap(nextCells);
    nextCells.clear();
}

// Splits the cells into reusable ones and rebuildList, builds the large ones inline and the small
// ones as tasks, then records the outcome. rebuildList stays filled afterwards because
// QuerySleepingCells uses it to know which cells changed.
void Broadphase2D::BuildStaticCells(const Gather2D& g) {
    rebuildList.clear();
    smallRebuildList.clear();
    for (uint32_t k = 0; k < cells.size(); ++k) {
        const BroadphaseCell2D& c = cells[k];
        if (c.valid && g.staticRanges[k].shapeSignature == c.signature && c.tree.Queryable())
            ++stats.cellsReused;
        else
            rebuildList.push_back(k);
    }
    if (rebuildList.empty()) return;
    // Reserving happens for the whole list on the calling thread, before the first build task
    // starts.
    for (uint32_t k : rebuildList) cells[k].tree.ReserveBytes(g.staticRanges[k].count);
    for (uint32_t k : rebuildList) {
        if (g.staticRanges[k].count >= kInlineCellBodies)
            cells[k].tree.Build(g.scratch, g.staticRanges[k]);
        else
            smallRebuildList.push_back(k);
    }
    // A single small cell gains nothing from a dispatch, so it takes the serial path, as does a
    // scheduler without workers.
    if (JobScheduler::WorkerCount() != 0 && smallRebuildList.size() >= 2) {
        CellBuildJob job;
        job.cells = &cells;
        job.cellRanges = &g.staticRanges;
        job.smallRebuildList = &smallRebuildList;
        job.bodies = &g.scratch;
        AccessDecl access = Physics::MakeBroadphaseAccess();
        Physics::Dispatch(job, uint32_t(smallRebuildList.size()), 1, access);
    } else {
        for (uint32_t k : smallRebuildList) cells[k].tree.Build(g.scratch, g.staticRanges[k]);
    }
    // The signature is stored only once the tree proves queryable. A failed cell is marked
    // invalid, so the next pass lists it again even if its signature has not changed.
    for (uint32_t k : rebuildList) {
        BroadphaseCell2D& c = cells[k];
        if (c.tree.Queryable()) {
            c.valid = 1;
            c.signature = g.staticRanges[k].shapeSignature;
            ++stats.cellsRebuilt;
            stats.cellBodiesRebuilt += g.staticRanges[k].count;
        } else {
            c.valid = 0;
        }
    }
}

// Keeps the sleeping tree while shape signature and body count stay the same, and otherwise
// rebuilds it. Even a reused tree goes on to QuerySleepingCells, since static cells may have been
// rebuilt under it.
void Broadphase2D::SleepingTreeStep(const Gather2D& g) {
    if (g.sleepingRanges.empty() || g.sleepingRanges.front().count == 0) {
        stats.sleepingTierEmpty = 1;
        sleepingTreeValid = 0;
        sleepingTreeBuilt = 0;
        return;
    }
    const GatherRange2D& s = g.sleepingRanges.front();
    if (sleepingTreeBuilt && s.shapeSignature == sleepingShapeSignature && sleepingTree.Queryable() &&
        sleepingTree.itemCount == s.count) {
        stats.sleepingTreeReused = 1;
        sleepingTreeValid = 1;
        QuerySleepingCells(g);
        return;
    }
    // From here a rebuild is certain, and these flags only record why; several can be set at once.
    // A changed full signature is noted but does not by itself force a rebuild.
    if (!sleepingTreeBuilt) stats.sleepingTreeAbsent = 1;
    if (!sleepingTree.Queryable()) stats.sleepingTreeInvalid = 1;
    if (sleepingTreeBuilt) {
        if (sleepingTree.QueryItems() != s.count) stats.sleepingCountChanged = 1;
        if (s.shapeSignature != sleepingShapeSignature) stats.sleepingShapeSignatureChanged = 1;
        if (s.fullSignature != sleepingFullSignature) stats.sleepingFullSignatureChanged = 1;
    }
    const int64_t t = PhysicsPhaseClock::Start();
    // On failure both flags drop, so no sleeping pairs are queried now and the next call cannot
    // take the reuse path.
    if (!sleepingTree.ReserveBytes(s.count) || !sleepingTree.Build(g.scratch, s)) {
        sleepingTreeValid = 0;
        sleepingTreeBuilt = 0;
        return;
    }
    stats.sleepingBuildNs = uint64_t(PhysicsPhaseClock::Elapsed(t));
    sleepingTreeBuilt = 1;
    sleepingShapeSignature = s.shapeSignature;
    sleepingFullSignature = s.fullSignature;
    stats.sleepingTreeBuilds = 1;
    sleepingTreeValid = 1;
    QuerySleepingCells(g);
}

void Broadphase2D::QuerySleepingCells(const Gather2D& g) {
    const GatherRange2D& s = g.sleepingRanges.front();
    if (!rebuildList.empty() && s.count != 0 && sleepingTree.Queryable()) {
        // raw is only borrowed here as scratch, so each cell's pairs are copied out before the
        // next query overwrites them.
        const uint32_t cap = uint32_t(std::min<size_t>(pairCapacity, raw.size()));
        for (uint32_t k : rebuildList) {
            const SpatialTree2D& t = cells[k].tree;
            if (!t.Queryable()) continue;
            uint32_t n = 0;
            if (dodb_spatial_pairs_between(sleepingTree.QueryIndex(), sleepingTree.QueryItems(), t.QueryIndex(),
                                           t.QueryItems(), raw.data(), cap, &n) < 0)
                continue;
            const uint32_t first = g.staticRanges[k].first;
            // The trees report positions within their own ranges, so each range's start is added
            // to get body slots. With the sleeping range at 100 and the cell at 400, the pair (3,
            // 7) becomes (103, 407).
            for (uint32_t i = 0; i < std::min(n, cap) && sleepingCellPairs.size() < pairCapacity; ++i)
                sleepingCellPairs.push_back({s.first + raw[i].first, first + raw[i].second});
        }
    }
    stats.sleepingCellPairCount = uint32_t(sleepingCellPairs.size());
}

void Broadphase2D::PackBounds(const BodyScratch2D& b, const GatherRange2D& r) {
    if (!BroadphaseTuning2D::PackedBoundsFilterEnabled()) return;
    // The end is an absolute slot, summed in size_t so that it cannot wrap at 32 bits, and cut to
    // the shorter of the two arrays. A range starting past that end copies nothing.
    const size_t end = std::min<size_t>(size_t(r.first) + r.count, std::min(packedBounds.size(), b.aabbMinX.size()));
    for (size_t i = r.first; i < end; ++i)
        packedBounds[i] = {b.aabbMinX[i], b.aabbMinY[i], b.aabbMaxX[i], b.aabbMaxY[i]};
}

// Needs overlapList filled and cellProduced at least as long. The queries may run in parallel, but
// the results are merged afterwards on the calling thread.
void Broadphase2D::QueryStaticCells(const Gather2D& g, const GatherRange2D& a, BroadphaseQueryResult2D& result) {
    const uint32_t n = uint32_t(overlapList.size());
    if (n == 0) return;
    // Slices never reach past the buffer, whatever the capacity was set to.
    const uint32_t sliceCap = uint32_t(std::min<uint64_t>(cellSliceCapacity, cellSlices.size() / std::max(1u, n)));
    CellQueryJob job;
    job.cells = &cells;
    job.overlapList = &overlapList;
    job.awakeTree = awakeTree.QueryIndex();
    job.awakeItems = awakeTree.QueryItems();
    job.slices = cellSlices.data();
    job.produced = cellProduced.data();
    job.sliceCapacity = sliceCap;
    if (JobScheduler::WorkerCount() != 0 && n > 1) {
        AccessDecl access = Physics::MakeBroadphaseAccess();
        Physics::Dispatch(job, n, 1, access);
    } else {
        for (uint32_t i = 0; i < n; ++i) job.Execute(i);
    }
    // Merging in overlapList order keeps the pair order independent of which task finished first.
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t f = cellProduced[i];
        result.producedPairs = f > UINT32_MAX - result.producedPairs ? UINT32_MAX : result.producedPairs + f;
        result.largestCellPairs = std::max(result.largestCellPairs, f);
        // An overflow is only flagged here; the pairs that did fit are still filtered below.
        if (f > sliceCap) result.cellOverflow = 1;
        const GatherRange2D& r = g.staticRanges[overlapList[i]];
        PackBounds(g.scratch, r);
        const uint32_t m = std::min(f, sliceCap);
        FilterPairs(g.scratch, cellSlices.data() + uint64_t(i) * sliceCap, m, a.first, r.first);
        ++stats.cellsQueried;
        stats.crossCandidates += m;
    }
}

}  // namespace Oskeldar::Quorvane
