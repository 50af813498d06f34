// The flood over the snapshot, its job, and the grid's side of it: requests, collecting
// the result, abandoning it, per-emitter queries and the straight line walk.
#include "Audio/PropagationSolve.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Audio/PropagationGrid.h"

namespace Oskeldar::Quorvane::Audio {

float NeighbourBase(uint32_t j) {
    const NeighbourOffset& o = NeighbourOffsets[j];
    // k is 1 for a face step, 2 for an edge and 3 for a corner, giving about 16, 22.6 and 27.7.
    const int k = (o.dx != 0) + (o.dy != 0) + (o.dz != 0);
    return 16.0f * std::sqrt(float(k));
}

uint16_t PropagationStepCost(uint32_t j, uint8_t m) {
    const float mf = float(m);
    const float vertical = NeighbourVertical(j) ? mf / 255.0f * 0.5f + 1.0f : 1.0f;
    // Density raises the cost up to seven times, and a vertical component adds up to half again.
    // Adding 0.5 before truncating rounds to nearest, so open-space steps cost 16, 23 and 28.
    const float cost = (mf * 6.0f / 255.0f + 1.0f) * NeighbourBase(j) * vertical + 0.5f;
    const uint16_t c = uint16_t(std::trunc(cost));
    // A step must cost something, or the flood would append to the bucket it is reading.
    return c == 0 ? 1 : c;
}

namespace {

// Every step's cost for every occupancy (a start cell inside terrain may be denser than
// any cell that can be entered), worked out once.
struct StepCostTable {
    // The largest entry, a vertical corner step at occupancy 255, is 291, still below the 512
    // buckets.
    uint16_t cost[26][256];
    StepCostTable() {
        for (uint32_t j = 0; j < 26; ++j)
            for (uint32_t m = 0; m < 256; ++m) cost[j][m] = PropagationStepCost(j, uint8_t(m));
    }
};

const StepCostTable& StepCosts() {
    // C++ builds a local static once, even if several threads arrive together.
    static const StepCostTable table;
    return table;
}

}  // namespace

void SolvePropagation(const PropagationPlacement& grid, const uint8_t* snapshot, const int32_t listener[3],
                      uint16_t* distance, uint8_t* firstStep, PropagationBuckets* buckets) {
    if (!grid.Positive() || !snapshot || !distance || !firstStep || !buckets) return;
    const uint32_t cells = grid.CellCount();
    // Filled before the listener is tested, so a listener outside the grid still leaves a
    // complete, unreached result.
    std::fill_n(distance, cells, kPropagationUnreached);
    std::fill_n(firstStep, cells, kPropagationNoStep);
    if (!grid.Contains(listener[0], listener[1], listener[2])) return;
    if (buckets->size() == kPropagationBuckets) {
        // Clearing keeps each list's capacity, so later solves allocate less.
        for (auto& b : *buckets) b.clear();
    } else {
        buckets->assign(kPropagationBuckets, {});
    }
    const StepCostTable& table = StepCosts();
    const int32_t sx = grid.sizeX, sy = grid.sizeY, sz = grid.sizeZ;
    // Each delta is the change in flat cell index for one step. It is valid only while the
    // neighbour is inside the grid, which the loop bounds below ensure.
    int32_t delta[26];
    for (uint32_t j = 0; j < 26; ++j)
        delta[j] = NeighbourOffsets[j].dy + sy * (NeighbourOffsets[j].dx * sz + NeighbourOffsets[j].dz);

    const uint32_t start = grid.Index(listener[0], listener[1], listener[2]);
    distance[start] = 0;
    (*buckets)[0].push_back(start);
    // Counts the entries in all buckets, outdated ones included; the flood ends when it reaches
    // zero.
    uint64_t pending = 1;
    for (uint32_t d = 0;; ++d) {
        // No step costs 512 or more, so nothing is appended to this bucket while it is read.
        std::vector<uint32_t>& bucket = (*buckets)[d % kPropagationBuckets];
        const size_t taken = bucket.size();
        pending -= taken;
        if (taken == 0 && d > 65535) break;
        for (size_t i = 0; i < taken; ++i) {
            const uint32_t c = bucket[i];
            // A cell first reached at 40 and then at 30 has an entry in both buckets. The one at
            // 40 no longer matches its distance and is skipped.
            if (distance[c] != d) continue;  // improved since it was appended
            // Reverses the cell index. With sy = 10 and sz = 64, cell 1234 gives y = 4 and column
            // 123, hence z = 59 and x = 1.
            const int32_t y = int32_t(c % uint32_t(sy));
            const uint32_t column = c / uint32_t(sy);
            const int32_t z = int32_t(column % uint32_t(sz)), x = int32_t(column / uint32_t(sz));
            const uint8_t m0 = snapshot[c];
            const uint8_t f = firstStep[c];
            // Without these bounds, a step off one edge would land on an unrelated cell in a
            // neighbouring column.
            const int32_t dxLo = x > 0 ? -1 : 0, dxHi = x + 1 < sx ? 1 : 0;
            const int32_t dyLo = y > 0 ? -1 : 0, dyHi = y + 1 < sy ? 1 : 0;
            const int32_t dzLo = z > 0 ? -1 : 0, dzHi = z + 1 < sz ? 1 : 0;
            for (int32_t dx = dxLo; dx <= dxHi; ++dx) {
                for (int32_t dy = dyLo; dy <= dyHi; ++dy) {
                    for (int32_t dz = dzLo; dz <= dzHi; ++dz) {
                        // Numbers the 27 offsets with dx slowest and dz fastest; 13 is the cell
                        // itself and is closed up. Step (1, 0, 0) gives 22, then 21.
                        // NeighbourOffsets must keep this order, because delta and the cost table
                        // are indexed by it.
                        int32_t j = (dx + 1) * 9 + (dy + 1) * 3 + (dz + 1);
                        if (j == 13) continue;
                        if (j > 13) --j;
                        const uint32_t n = uint32_t(int32_t(c) + delta[j]);
                        const uint8_t s = snapshot[n];
                        if (s >= kPropagationSolid) continue;
                        // Using the denser of the two cells makes leaving a dense start cell
                        // expensive too.
                        const uint32_t nd = d + table.cost[j][std::max(s, m0)];
                        // 65535 marks unreached cells, so the largest stored distance is 65534.
                        // Equal distances are not appended again.
                        if (nd >= 65535 || nd >= distance[n]) continue;
                        distance[n] = uint16_t(nd);
                        // Only the listener's cell is read without a first step, so its neighbours
                        // record j and cells farther out inherit that value.
                        firstStep[n] = f == kPropagationNoStep ? uint8_t(j) : f;
                        (*buckets)[nd % kPropagationBuckets].push_back(n);
                        ++pending;
                    }
                }
            }
        }
        // The same list serves distance d + 512 later, so it must be empty by then.
        bucket.clear();
        if (pending == 0) break;
    }
}

void PropagationSolveJob::Execute() { SolvePropagation(grid, snapshot, listener, distance, firstStep, buckets); }

JobHandle PropagationSolveJob::Submit(PropagationSolveJob job, const std::vector<JobHandle>& deps,
                                      const AccessDecl& access, JobLane lane) {
    return JobScheduler::SubmitJobImpl(std::move(job), deps, access, lane);
}

bool PropagationGrid::RequestSolve(const float position[3], double time) {
    // A finished solve also blocks new requests until CollectSolve or AbandonSolve releases it.
    if (!Configured() || solve_) return false;
    const int32_t cell[3] = {CellOf(position[0]), CellOf(position[1]), CellOf(position[2])};
    const bool sameCell = std::equal(cell, cell + 3, lastRequestCell_);
    // A repeat from the same cell with unchanged occupancy is refused after 0.3 s and accepted
    // after 0.6 s. A new cell or a dirty grid skips the wait.
    if (hasLastRequest_ && sameCell && !dirty_ && time - lastRequestTime_ < kSolveRepeatSeconds) return false;
    std::copy(cell, cell + 3, lastRequestCell_);
    dirty_ = false;
    hasLastRequest_ = true;
    lastRequestTime_ = time;
    // The worker reads this copy, so scrolling and rasterising can go on changing occupancy_
    // during the solve.
    std::copy(occupancy_.begin(), occupancy_.end(), snapshot_.begin());
    solvePlacement_ = placement_;
    std::copy(cell, cell + 3, solveCell_);

    PropagationSolveJob job;
    job.grid = solvePlacement_;
    job.snapshot = snapshot_.data();
    job.distance = distBack_.data();
    job.firstStep = stepBack_.data();
    std::copy(cell, cell + 3, job.listener);
    job.buckets = &buckets_;
    AccessDecl access;
    access.Write<PropagationSolveTag>();
    solve_ = PropagationSolveJob::Submit(std::move(job), {}, access, JobLane::Frame);
    return true;
}

bool PropagationGrid::CollectSolve() {
    if (!solve_ || !solve_->IsDone()) return false;
    // Released before the placement is compared, so a new request is possible whether or not the
    // result is kept.
    solve_.reset();
    // The grid moved during the solve, so the back arrays are laid out for another origin. Marking
    // the grid dirty lets the next request through without the repeat delay.
    if (placement_ != solvePlacement_) {
        dirty_ = true;
        return false;
    }
    // Swapping copies no cells. The old front arrays become the next solve's output, which is
    // refilled from the start.
    distFront_.swap(distBack_);
    stepFront_.swap(stepBack_);
    std::copy(solveCell_, solveCell_ + 3, resultCell_);
    resultsValid_ = true;
    return true;
}

void PropagationGrid::AbandonSolve() {
    if (!solve_) return;
    // Blocks until the job is done; its result is dropped.
    JobScheduler::Wait(solve_);
    solve_.reset();
}

PropagationSolveState PropagationGrid::SolveState() const {
    if (!solve_) return PropagationSolveState::Idle;
    return solve_->IsDone() ? PropagationSolveState::Finished : PropagationSolveState::Running;
}

PropagationQuery PropagationGrid::Query(const float position[3]) const {
    PropagationQuery q;
    if (!resultsValid_ || !Configured()) return q;
    const int32_t cell[3] = {CellOf(position[0]), CellOf(position[1]), CellOf(position[2])};
    if (!placement_.Contains(cell[0], cell[1], cell[2])) return q;
    q.inGrid = 1;
    const uint32_t index = placement_.Index(cell[0], cell[1], cell[2]);
    const uint16_t d = distFront_[index];
    // The caller sees inGrid set but no path, and the line fields stay zero.
    if (d == kPropagationUnreached) return q;
    // A face step in open space costs 16 and spans 4 world units, hence the quarter.
    q.pathLength = float(d) * 0.25f;
    q.hasPath = 1;
    q.firstStep = stepFront_[index];
    const PropagationLine line = MarchLine(cell);
    q.lineMaxOccupancy = line.maxOccupancy;
    q.lineCrossesSolid = line.crossesSolid;
    int32_t diff[3];
    for (int a = 0; a < 3; ++a) diff[a] = std::abs(cell[a] - resultCell_[a]);
    std::sort(diff, diff + 3);
    // The cheapest open-space cost uses as many corner steps as possible, then edge steps, then
    // face steps. Sorted differences 1, 2, 5 give 28 + 23 + 3 x 16 = 99; a distance of 123 then
    // means a detour of 6 units.
    const int64_t direct = 16 * int64_t(diff[2] - diff[1]) + 23 * int64_t(diff[1] - diff[0]) + 28 * int64_t(diff[0]);
    if (d > direct) q.detour = float(d - direct) * 0.25f;
    return q;
}

PropagationLine PropagationGrid::MarchLine(const int32_t target[3]) const {
    PropagationLine line;
    const int32_t* r = resultCell_;
    if (!Configured() || occupancy_.empty() || !placement_.Contains(r[0], r[1], r[2]) ||
        !placement_.Contains(target[0], target[1], target[2]))
        return line;
    // The line starts at the listener cell of the accepted solve and reads live occupancy, not the
    // snapshot. The start cell counts toward the maximum but does not set crossesSolid.
    line.maxOccupancy = occupancy_[placement_.Index(r[0], r[1], r[2])];
    int32_t current[3] = {r[0], r[1], r[2]};
    const int32_t limit = placement_.sizeX + placement_.sizeY + placement_.sizeZ + 4;
    for (int32_t steps = 1; !std::equal(current, current + 3, target) && steps < limit; ++steps) {
        int32_t next[3];
        // Each axis moves one cell toward the target until it matches. From (0, 0, 0) to (5, 2, 1)
        // the walk visits (1, 1, 1), (2, 2, 1), (3, 2, 1) and so on, arriving in 5 steps, the
        // largest difference.
        for (int a = 0; a < 3; ++a) next[a] = current[a] + (target[a] > current[a]) - (target[a] < current[a]);
        if (!placement_.Contains(next[0], next[1], next[2])) break;
        const uint8_t o = occupancy_[placement_.Index(next[0], next[1], next[2])];
        line.maxOccupancy = std::max(line.maxOccupancy, o);
        // The target cell is tested too, and a cell not yet rasterised counts as solid because it
        // holds 255.
        if (o >= kPropagationSolid) line.crossesSolid = 1;
        std::copy(next, next + 3, current);
    }
    return line;
}

}  // namespace Oskeldar::Quorvane::Audio
