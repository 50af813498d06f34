// The grid side of the gather: static rows keyed, counted and placed cell by cell, and
// the optional reordering of the awake tier by cell.
#include <algorithm>
#include <new>

#include "Host/Log.h"
#include "Physics/Gather2D.h"
#include "Physics/Physics2DConfiguration.h"

namespace Oskeldar::Quorvane {
namespace {

// Latch that limits the allocation error in ReserveAwakeCellSort to one log line until
// RearmCellSortWarning clears it.
bool g_w3 = false;
// Temporary rowMap mark, distinct from -1, that lives only from KeyStaticRows to PlaceStaticRows.
// Counting skips rows that hold it, and placing turns it into -1, which later code reads as having
// no slot.
constexpr int32_t kExcludedRow = -2;

// Multiplying by an odd constant and folding the high half down are both reversible on 64 bits, so
// two different inputs never give the same output. Zero maps to zero.
uint64_t Mix(uint64_t x) {
    x *= 0x100000001B3ull;
    return x ^ (x >> 32);
}

}  // namespace

namespace Physics2D::Detail {
void RearmCellSortWarning() { g_w3 = false; }
// Returns the flag by reference, so a caller can set it to force the bad_alloc path in
// ReserveAwakeCellSort. It has no effect while the buffers already fit, because that function
// returns before reading it.
bool& FailAwakeCellSortAllocation() {
    static bool fail = false;
    return fail;
}
}  // namespace Physics2D::Detail

// Gives static rows their final slots. Keys come first, then counts, which fix where each cell
// starts, then placement, which needs those starts; the passes cannot be reordered.
void Gather2D::AssignStaticCells() {
    uint64_t total = 0;
    for (GatherSource2D& s : sources) {
        if (s.kind != 2) continue;
        // The ceiling is spent in source order and s.rows itself is cut, so later passes never see
        // the surplus. With a ceiling of 100 and sources of 80 and 50 rows, the second has room
        // for 20 and the other 30 go to staticClamped.
        const uint64_t room = total < staticTier.ceiling ? staticTier.ceiling - total : 0;
        if (s.rows > room) {
            report.staticClamped += uint32_t(s.rows - room);
            s.rows = uint32_t(room);
        }
        s.mapStart = uint32_t(total);
        s.firstIndex = staticTier.first;
        s.rowMap = staticRowMap_.data() + total;
        s.excludedRows = 0;
        total += s.rows;
    }
    if (total == 0) {
        report.staticCellsUsed = report.staticCellsDropped = 0;
        if (report.staticClamped) ClampTier("static", report.staticClamped, staticTier.ceiling, report.staticClamped);
        return;
    }
    KeyStaticRows();
    CountStaticCells();
    PlaceStaticRows();
    for (const StaticCell2D& cell : staticCells_) {
        CellMember2D* members = staticMembers_.data() + (cell.first - staticTier.first);
        if (cell.count == 0) continue;
        // Ordering by entity keeps a body's place in its cell when its row or source changes.
        // Source and row break ties, since rows without entity ids all carry 0.
        std::sort(members, members + cell.count, [](const CellMember2D& a, const CellMember2D& b) {
            if (a.entity != b.entity) return a.entity < b.entity;
            if (a.source != b.source) return a.source < b.source;
            return a.row < b.row;
        });
    }
    uint32_t sum = 0;
    for (StaticCell2D& cell : staticCells_) {
        if (cell.count == 0) continue;
        const CellMember2D* members = staticMembers_.data() + (cell.first - staticTier.first);
        // The fold starts from the seeds set in CountStaticCells and must follow the sort, because
        // FoldRow gives a different result for a different row order.
        SourceFold2D pair{cell.shapeSignature, cell.fullSignature};
        for (uint32_t i = 0; i < cell.count; ++i) {
            const GatherSource2D& s = sources[members[i].source];
            s.rowMap[members[i].row] = int32_t(cell.first + i);
            FoldRow(pair, s, members[i].source, members[i].row);
        }
        cell.shapeSignature = pair.shapeSignature;
        cell.fullSignature = pair.fullSignature;
        // Cells are already sorted by key, so ranges are appended in ascending key order, which
        // the forward-only scan in MarkUnchangedRanges relies on.
        staticRanges.push_back({cell.first, cell.count, cell.key, cell.shapeSignature, cell.fullSignature});
        sum += cell.count;
    }
    staticTier.count = report.statics = sum;
    if (report.staticClamped) ClampTier("static", sum + report.staticClamped, staticTier.ceiling, report.staticClamped);
}

void Gather2D::KeyStaticRows() {
    for (GatherSource2D& s : sources) {
        if (s.kind != 2) continue;
        for (uint32_t r = 0; r < s.rows; ++r) {
            // Rows excluded here still used up ceiling room, because AssignStaticCells cuts s.rows
            // before this test runs.
            if (s.markerAware && (s.colFlags[r] & 2u)) {
                s.rowMap[r] = kExcludedRow;
                ++s.excludedRows;
                continue;
            }
            s.rowMap[r] = -1;
            staticKeys_[s.mapStart + r] = Physics2D::CellKey(s.pos.x[r], s.pos.y[r], originX_, originY_, cellSize_);
        }
    }
}

void Gather2D::CountStaticCells() {
    staticCells_.clear();
    staticHash_.Clear();
    // The hash holds indices into staticCells_, so a lookup needs this callback to read the key
    // behind an index.
    const auto keyOf = [&](int32_t i) { return staticCells_[size_t(i)].key; };
    for (const GatherSource2D& s : sources) {
        if (s.kind != 2) continue;
        for (uint32_t r = 0; r < s.rows; ++r) {
            if (s.rowMap[r] == kExcludedRow) continue;
            const uint64_t key = staticKeys_[s.mapStart + r];
            int32_t at = staticHash_.Find(key, keyOf);
            if (at < 0) {
                at = int32_t(staticCells_.size());
                staticCells_.push_back({key, 0, 0, 0, 0, 0});
                staticHash_.Insert(key, at);
            }
            ++staticCells_[size_t(at)].count;
        }
    }
    std::sort(staticCells_.begin(), staticCells_.end(),
              [](const StaticCell2D& a, const StaticCell2D& b) { return a.key < b.key; });
    uint32_t sum = 0, used = 0, dropped = 0;
    for (StaticCell2D& cell : staticCells_) {
        // Cells with the lowest keys are served first, and past the limit whole cells lose their
        // slots. With a limit of 2 and counts 5, 3 and 4, the cells start at offsets 0, 5 and 8,
        // but the third keeps no rows: 4 are added to staticClamped and one cell is dropped.
        uint32_t allowed = used < staticCellLimit_ ? cell.count : 0;
        allowed = std::min(allowed, staticTier.ceiling > sum ? staticTier.ceiling - sum : 0u);
        report.staticClamped += cell.count - allowed;
        cell.count = allowed;
        if (allowed > 0) {
            cell.first = staticTier.first + sum;
            ++used;
            sum += allowed;
        } else {
            cell.first = staticTier.first + sum;
            ++dropped;
        }
        cell.shapeSignature = Mix(cell.key ^ 0x14650FB0739D0383ull);
        // Only the full signature takes in the scene epoch. After the epoch advances, the same
        // rows in the same cell give a different fullSignature, so the range is filled again,
        // while shapeSignature stays equal.
        cell.fullSignature = Mix(cell.shapeSignature ^ Physics2D::SceneEpoch());
        cell.cursor = 0;
    }
    // The sort and the new counts come after the first inserts, so the stored indices no longer
    // match. PlaceStaticRows needs the rebuilt hash.
    staticHash_.Clear();
    for (size_t i = 0; i < staticCells_.size(); ++i) staticHash_.Insert(staticCells_[i].key, int32_t(i));
    report.staticCellsUsed = used;
    report.staticCellsDropped = dropped;
}

void Gather2D::PlaceStaticRows() {
    const auto keyOf = [&](int32_t i) { return staticCells_[size_t(i)].key; };
    for (uint32_t a = 0; a < sources.size(); ++a) {
        GatherSource2D& s = sources[a];
        if (s.kind != 2) continue;
        for (uint32_t r = 0; r < s.rows; ++r) {
            if (s.rowMap[r] == kExcludedRow) {
                s.rowMap[r] = -1;
                continue;
            }
            const int32_t at = staticHash_.Find(staticKeys_[s.mapStart + r], keyOf);
            StaticCell2D* cell = at >= 0 ? &staticCells_[size_t(at)] : nullptr;
            // A dropped cell has a count of 0, so its rows fail this test at once and end without
            // a slot.
            if (!cell || cell->cursor >= cell->count) {
                s.rowMap[r] = -1;
                continue;
            }
            // staticMembers_ counts from zero while cell.first is a tier slot, hence the
            // subtraction. The row's map entry stays -1 until AssignStaticCells has sorted the
            // cell.
            staticMembers_[cell->first + cell->cursor - staticTier.first] = {s.entityIds ? s.entityIds[r] : 0, a, r};
            ++cell->cursor;
        }
    }
}

bool Gather2D::ReserveAwakeCellSort(uint32_t awake) {
    // The size must match exactly, so a changed ceiling sizes the buffers again.
    if (awakeKeys_.size() == awake && !awakeHash_.index.empty()) return true;
    try {
        if (Physics2D::Detail::FailAwakeCellSortAllocation()) throw std::bad_alloc();
        awakeKeys_.assign(awake, 0);
        awakeCells_.clear();
        awakeCells_.reserve(awake);
        awakeCellList.clear();
        awakeCellList.reserve(awake);
        if (!awakeHash_.Reserve(awake)) throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
        // Releasing everything keeps a half-built set from passing the size test above, so the
        // next call tries the whole allocation again.
        awakeKeys_ = {};
        awakeCells_ = {};
        awakeCellList = {};
        awakeHash_ = {};
        if (!g_w3) {
            g_w3 = true;
            LogLine::BeginError() << "[Physics2D] the awake cell-sort buffers for " << awake
                                  << " rows could not be allocated, so the tier is gathered unsorted this frame. "
                                     "Reserve owns this allocation; reaching here means the toggle was flipped on "
                                     "after Reserve and the lazy sizing that covers that flip ran out of memory.";
        }
        return false;
    }
    return true;
}

// A counting sort over rows that already have awake slots: collect keys, turn counts into cell
// starts, then rewrite rowMap. Rows of one cell keep their source and row order. On an early
// return the existing slots stand, and the cleared list tells readers that no cells exist.
void Gather2D::SortAwakeByCell() {
    awakeCellList.clear();
    report.awakeCells = 0;
    if (!Physics2DConfiguration::Current().awakeCellSort || awakeTier.count == 0) return;
    if (!ReserveAwakeCellSort(awakeTier.ceiling)) return;
    const auto isAwake = [&](int32_t slot) {
        return slot >= 0 && uint32_t(slot) >= awakeTier.first && uint32_t(slot) < awakeTier.first + awakeTier.count;
    };
    uint32_t n = 0;
    for (const GatherSource2D& s : sources)
        if (s.kind == 0)
            for (uint32_t r = 0; r < s.rows && n < awakeTier.ceiling; ++r)
                if (isAwake(s.rowMap[r]))
                    awakeKeys_[n++] = Physics2D::CellKey(s.pos.x[r], s.pos.y[r], originX_, originY_, cellSize_);
    CountAwakeCells();
    const auto keyOf = [&](int32_t i) { return awakeCells_[size_t(i)].key; };
    for (GatherSource2D& s : sources)
        if (s.kind == 0)
            for (uint32_t r = 0; r < s.rows; ++r)
                if (isAwake(s.rowMap[r])) {
                    const uint64_t key = Physics2D::CellKey(s.pos.x[r], s.pos.y[r], originX_, originY_, cellSize_);
                    // The lookup result is used unchecked because the key was computed from the
                    // same position in the first pass and counted. This needs each awake slot to
                    // belong to exactly one row of kind 0.
                    AwakeCell2D& cell = awakeCells_[size_t(awakeHash_.Find(key, keyOf))];
                    s.rowMap[r] = int32_t(cell.first + cell.cursor++);
                }
}

void Gather2D::CountAwakeCells() {
    awakeHash_.Clear();
    awakeCells_.clear();
    const auto keyOf = [&](int32_t i) { return awakeCells_[size_t(i)].key; };
    for (uint32_t i = 0; i < awakeTier.count && i < awakeKeys_.size(); ++i) {
        int32_t at = awakeHash_.Find(awakeKeys_[i], keyOf);
        if (at < 0) {
            at = int32_t(awakeCells_.size());
            awakeCells_.push_back({awakeKeys_[i], 0, 0, 0});
            awakeHash_.Insert(awakeKeys_[i], at);
        }
        ++awakeCells_[size_t(at)].count;
    }
    std::sort(awakeCells_.begin(), awakeCells_.end(),
              [](const AwakeCell2D& a, const AwakeCell2D& b) { return a.key < b.key; });
    uint32_t sum = 0;
    for (AwakeCell2D& cell : awakeCells_) {
        // Starts are running sums: counts of 3 and 2 in a tier starting at 0 give starts 0 and 3,
        // so the second row of the second cell lands in slot 4.
        cell.first = awakeTier.first + sum;
        cell.cursor = 0;
        awakeCellList.push_back({cell.key, cell.first, cell.count});
        sum += cell.count;
    }
    report.awakeCells = uint32_t(awakeCells_.size());
    awakeHash_.Clear();
    for (size_t i = 0; i < awakeCells_.size(); ++i) awakeHash_.Insert(awakeCells_[i].key, int32_t(i));
}

}  // namespace Oskeldar::Quorvane
