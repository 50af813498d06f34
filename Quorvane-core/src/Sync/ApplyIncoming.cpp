/*
 * Applies one batch of incoming changes to the store in LSN order, then settles the client's
 * pending intents against it. Cell and row deltas are merged from two lists, each of which must
 * already be ascending by LSN. A delta that applies cleanly and leaves no gap advances the
 * tracker, which may hand back cells to rewrite; a failed one is noted there and stops later LSNs
 * from confirming. Acks are handled after all deltas, and the hole flag is worked out last from
 * the tracker's final state.
 */
#include <algorithm>
#include <string>

#include "Sync/IntentTracker.h"
#include "Sync/SyncSession.h"

namespace Oskeldar::Quorvane::Net {
namespace {

// A failed write is reported and the rest still run. The detail reads like "Items#12.Count" for
// table, entity and column.
void ReconciliationWrites(const IntentOutcome& o, ISyncStore& store, ApplyReport& report) {
    for (const CellWrite& w : o.writes) {
        const CellStoreResult r = store.WriteCell(w);
        if (r.ok) continue;
        ApplyOutcome e;
        e.kind = kOutcomeReconcileWriteFailed;
        e.store_error = r.error;
        e.detail = w.table + "#" + std::to_string(w.entity) + "." + w.column;
        report.outcomes.push_back(std::move(e));
    }
}

// Adds at most one event per kind, however high the counter is. Only the lost-race event carries
// the LSN, and only the rollback event carries the commit code.
void OutcomeEvents(const IntentOutcome& o, uint64_t lsn, uint64_t intent_id, uint8_t code, ApplyReport& report) {
    if (o.lost_races > 0) {
        ApplyOutcome e;
        e.kind = kOutcomeLostRace;
        e.lsn = lsn;
        e.intent_id = intent_id;
        report.outcomes.push_back(e);
    }
    if (o.rolled_back > 0) {
        ApplyOutcome e;
        e.kind = kOutcomeRolledBack;
        e.intent_id = intent_id;
        e.commit_code = code;
        report.outcomes.push_back(e);
    }
    if (o.unknown_acks > 0) {
        ApplyOutcome e;
        e.kind = kOutcomeUnknownAck;
        e.intent_id = intent_id;
        report.outcomes.push_back(e);
    }
}

// After a delta at lsn applied without failure.
void ConfirmationCheck(uint64_t lsn, IntentTracker& tracker, ISyncStore& store, ApplyReport& report,
                       uint64_t& hole_marker) {
    const uint64_t first_failed = tracker.FirstFailedLsn();
    // Equality counts as blocked: if the row delta at LSN 7 failed, a cell delta at 7 that applied
    // must not confirm 7.
    const bool blocked = first_failed != 0 && lsn >= first_failed;
    const uint64_t watermark = tracker.Watermark();
    // Zero means no gap. With the watermark at 10, LSN 11 or lower gives 0, while LSN 13 gives 11,
    // the first one missing.
    const uint64_t gap = lsn > watermark + 1 ? watermark + 1 : 0;
    if (blocked || gap != 0) {
        ++report.deltas_not_confirming;
        // Keeps the lowest gap seen in the batch, with 0 for none. Blocked deltas are left out
        // because the tracker already holds their failed LSN.
        if (!blocked && (hole_marker == 0 || hole_marker > gap)) hole_marker = gap;
        ApplyOutcome e;
        e.kind = kOutcomeNotConfirming;
        e.lsn = lsn;
        e.detail = "lsn " + std::to_string(blocked ? first_failed : gap) + " did not fully apply";
        report.outcomes.push_back(std::move(e));
        return;
    }
    // Set only for confirmed deltas, unlike max_lsn, which also rises for failed or blocked ones.
    report.has_applied_lsn = true;
    report.applied_lsn = lsn;
    // Advance must follow the gap test above, which needs the watermark as it stood before this
    // delta.
    const IntentOutcome o = tracker.Advance(lsn);
    ReconciliationWrites(o, store, report);
    OutcomeEvents(o, lsn, 0, 0, report);
}

// Errors where the target table, entity or column does not exist. Only a first failure of this
// class can raise the hole flag through the failed LSN.
bool StructuralCellError(uint32_t error) {
    return error == kCellTableMissing || error == kCellEntityNotFound || error == kCellColumnMissing;
}

}  // namespace

void SyncSession::ApplyDelta(const RowOpDelta& delta, IntentTracker& tracker, ISyncStore& store, ApplyReport& report,
                             uint64_t& hole_marker) {
    if (delta.lsn > report.max_lsn) report.max_lsn = delta.lsn;
    const DeltaApplyResult r = store.ApplyRowDelta(delta);
    // Counters are added before the success test, so whatever the store reports for a failed delta
    // is counted too.
    report.rows_inserted += r.rows_inserted;
    report.entities_deleted += r.entities_deleted;
    report.rows_updated += r.rows_updated;
    report.deletes_of_absent += r.deletes_of_absent;
    report.parents_linked += r.parents_linked;
    report.parent_cycles += r.parent_cycles;
    if (r.ok) {
        ++report.row_deltas_applied;
        ConfirmationCheck(delta.lsn, tracker, store, report, hole_marker);
        return;
    }
    ++report.row_deltas_failed;
    tracker.NoteFailure(delta.lsn, r.error == kDeltaTableMissing || r.error == kDeltaColumnMissing);
    ApplyOutcome e;
    e.kind = kOutcomeRowDeltaFailed;
    e.lsn = delta.lsn;
    e.detail = DeltaApplyErrorName(r.error);
    if (!r.detail.empty()) e.detail += " (" + r.detail + ")";
    report.outcomes.push_back(std::move(e));
}

ApplyReport ApplyIncoming(const std::vector<CellDelta>& cell_deltas, const std::vector<RowOpDelta>& row_deltas,
                          const std::vector<IntentAck>& acks, IntentTracker& tracker, ISyncStore& store) {
    ApplyReport report;
    uint64_t hole_marker = 0;
    size_t next_row = 0;
    for (const CellDelta& c : cell_deltas) {
        // Row deltas go first on equal LSNs, so rows exist before cells are written to them. Rows
        // at 5 and 7 with cells at 6 and 7 run as row 5, cell 6, row 7, cell 7.
        while (next_row < row_deltas.size() && row_deltas[next_row].lsn <= c.lsn)
            SyncSession::ApplyDelta(row_deltas[next_row++], tracker, store, report, hole_marker);
        if (c.lsn > report.max_lsn) report.max_lsn = c.lsn;
        const CellStoreResult r = store.ApplyCellDelta(c);
        // The server's values of the cells that were written (all of them, or those before
        // the failing cell).
        const size_t rows = r.ok ? c.rows.size() : std::min<size_t>(c.rows.size(), size_t(r.row_index) + 1);
        // Runs for failed deltas too, since their earlier cells did reach the store, and before
        // ConfirmationCheck so that Advance already knows these values.
        for (size_t i = 0; i < rows; ++i) {
            const ReplicatedRow& row = c.rows[i];
            const bool failing = !r.ok && i == r.row_index;
            // With a failure at row 2, cell 1, rows 0 and 1 are observed in full and row 2 only up
            // to cell 0.
            const size_t cells = failing ? std::min<size_t>(row.cells.size(), r.cell_index) : row.cells.size();
            for (size_t k = 0; k < cells; ++k)
                tracker.ObserveServerWrite(row.table, row.entity, row.cells[k].column, row.cells[k].bytes, c.lsn);
        }
        report.parents_linked += r.parents_linked;
        report.parent_cycles += r.parent_cycles;
        if (r.ok) {
            ++report.cell_deltas_applied;
            ConfirmationCheck(c.lsn, tracker, store, report, hole_marker);
            continue;
        }
        ++report.cell_deltas_failed;
        tracker.NoteFailure(c.lsn, StructuralCellError(r.error));
        ApplyOutcome e;
        e.kind = kOutcomeCellDeltaFailed;
        e.lsn = c.lsn;
        e.store_error = r.error;
        e.detail = r.detail;
        report.outcomes.push_back(std::move(e));
    }
    // Drains row deltas beyond the last cell delta, or all of them when there are no cell deltas.
    while (next_row < row_deltas.size())
        SyncSession::ApplyDelta(row_deltas[next_row++], tracker, store, report, hole_marker);
    for (const IntentAck& a : acks) {
        const IntentOutcome o = tracker.OnAck(a);
        ReconciliationWrites(o, store, report);
        OutcomeEvents(o, a.commit_lsn, a.intent_id, a.commit_code, report);
    }
    const uint64_t first_failed = tracker.FirstFailedLsn();
    // A hole is reported only if an acked intent sits at or after the missing LSN. The marker must
    // also still be above the watermark: 11 counts while the watermark is 10 but not once it
    // reaches 11, and an unset marker of 0 never passes.
    report.hole = (tracker.FirstFailureStructural() && first_failed != 0 && tracker.AnyAckedAtOrAfter(first_failed)) ||
                  (hole_marker > tracker.Watermark() && tracker.AnyAckedAtOrAfter(hole_marker));
    return report;
}

}  // namespace Oskeldar::Quorvane::Net
