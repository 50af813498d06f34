/*
 * Drives the replication client from the engine's frame. Step handles session events, lets an
 * active play session cut the frame short, and otherwise applies a pending baseline before the
 * queued deltas and acknowledgements. ProcessIntents moves the queues out under the mutex, applies
 * them unlocked and adds the counts to the status under the mutex again. What went wrong in a pass
 * is logged from its report, and a hole in the stream requests a new baseline.
 */
#include <string>
#include <vector>

#include "Host/Log.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Sync/CommitResults.h"
#include "Sync/SyncSession.h"
#include "Sync/SyncStore.h"

namespace Oskeldar::Quorvane::Net {

// Only logs: ApplyIncoming has already done the work when this runs. Kinds that can repeat in
// large numbers ask WarnOnce first and return silently once their lines are used up.
void SyncSession::ApplyDeltas(const ApplyOutcome& o) {
    const std::string detail_part = o.detail.empty() ? std::string() : " (" + o.detail + ")";
    std::string suffix;
    switch (o.kind) {
    case kOutcomeCellDeltaFailed: {
        if (!WarnOnce::DeltaSkip().Allow(suffix)) return;
        const std::string line = "[Sync] delta lsn " + std::to_string(o.lsn) + " skipped: " +
                                 CellWriteErrorName(o.store_error) + detail_part + suffix;
        if (o.store_error == kCellSizeMismatch)
            LogError(line);
        else
            LogWarn(line);
        return;
    }
    case kOutcomeNotConfirming:
        if (!WarnOnce::PastHole().Allow(suffix)) return;
        LogWarn("[Sync] delta lsn " + std::to_string(o.lsn) + " applied but not confirming: " + o.detail + suffix);
        return;
    case kOutcomeReconcileWriteFailed: {
        const std::string line =
            std::string("[Sync] intent reconciliation write skipped: ") + CellWriteErrorName(o.store_error) + detail_part;
        if (o.store_error == kCellEntityNotFound)
            LogWarn(line);
        else
            LogError(line);
        return;
    }
    case kOutcomeLostRace:
        LogWarn("[Sync] intent lost an LWW race at lsn " + std::to_string(o.lsn) + " -- adopted the server value");
        return;
    case kOutcomeRolledBack:
        LogWarn("[Sync] intent " + std::to_string(o.intent_id) + " rejected (" + CommitResultName(o.commit_code) +
                ") -- rolled back");
        return;
    case kOutcomeUnknownAck:
        if (!WarnOnce::UnknownAck().Allow(suffix)) return;
        LogWarn("[Sync] IntentAck for unknown intent " + std::to_string(o.intent_id) + " -- ignored" + suffix);
        return;
    default:  // a failed row delta keeps its text in the report only
        return;
    }
}

// The mutex is held only to take the queues and to store the results, so the transport can go on
// queuing while the store is written.
void SyncSession::ProcessIntents() {
    SyncSession& s = Instance();
    std::vector<CellDelta> cells;
    std::vector<RowOpDelta> rows;
    std::vector<IntentAck> acks;
    uint16_t counter_level = 0;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        counter_level = s.intent_counter_level;
        // In any other state the deltas stay queued, while acknowledgements are taken regardless.
        if (s.status.state == SyncState::Live) {
            cells.assign(std::make_move_iterator(s.incoming_cell_deltas.begin()),
                         std::make_move_iterator(s.incoming_cell_deltas.end()));
            rows.assign(std::make_move_iterator(s.incoming_row_deltas.begin()),
                        std::make_move_iterator(s.incoming_row_deltas.end()));
            // The moved-from elements are still in the queues, so they must be cleared under the
            // same lock or the next pass would apply them again as hollow deltas.
            s.incoming_cell_deltas.clear();
            s.incoming_row_deltas.clear();
        }
        acks.assign(s.incoming_acks.begin(), s.incoming_acks.end());
        s.incoming_acks.clear();
    }
    if (cells.empty() && rows.empty() && acks.empty()) return;
    // Needs no lock: the three vectors are local and the intent tracker belongs to the main
    // thread.
    const ApplyReport r = ApplyIncoming(cells, rows, acks, s.intents, DoDBSyncStore::Instance());
    for (const ApplyOutcome& o : r.outcomes) ApplyDeltas(o);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        SyncStatus& st = s.status;
        // Only ever raised here: with 120 stored, a pass reporting 90 leaves 120.
        if (r.max_lsn > st.max_lsn) st.max_lsn = r.max_lsn;
        st.cell_deltas_applied += r.cell_deltas_applied;
        st.cell_deltas_failed += r.cell_deltas_failed;
        st.deltas_not_confirming += r.deltas_not_confirming;
        // A pass that confirmed no position keeps the previous one.
        if (r.has_applied_lsn) st.applied_lsn = r.applied_lsn;
        // Copied, not added: the tracker holds the current value itself.
        st.first_failed_lsn = s.intents.FirstFailedLsn();
        st.row_deltas_applied += r.row_deltas_applied;
        st.row_deltas_failed += r.row_deltas_failed;
        st.rows_inserted += r.rows_inserted;
        st.entities_deleted += r.entities_deleted;
        st.rows_updated += r.rows_updated;
        st.deletes_of_absent += r.deletes_of_absent;
        st.parents_linked += r.parents_linked;
        st.parent_cycles += r.parent_cycles;
    }
    std::string suffix;
    if (r.parent_cycles != 0 && WarnOnce::HierarchyCycle().Allow(suffix))
        LogWarn("[Sync] " + std::to_string(r.parent_cycles) +
                " replicated parent link(s) formed a cycle -- refused and cleared to root; this client's scene graph "
                "now differs from the sender's, deliberately" +
                suffix);
    if (counter_level >= 3) CopyStatus();
    if (r.hole) {
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            // Besides asking for a baseline, the flag makes Rebaseline treat it as a recovery,
            // which unsaved work cannot refuse.
            s.rebaseline_requested = true;
        }
        // The exchange returns the old value, so the warning appears once although later passes
        // may report the hole again.
        if (!s.rebaseline_notice_given.exchange(true))
            LogWarn("[Sync] a committed intent can never be confirmed past a hole in the applied delta stream -- "
                    "dropping the session to re-baseline");
    }
}

// The order matters: events come first because they can change the state that the later steps
// test.
void SyncSession::Step() {
    SyncSession& s = Instance();
    DrainEvents();
    if (PlaySession::IsActive()) {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.status.in_play_session = true;
        if (s.status.state != SyncState::Offline) s.detached_by_play = true;
        // Deltas that arrive during play are counted and thrown away, so 3 cell and 2 row deltas
        // add 5. The baseline inbox and the acknowledgements are left alone.
        s.status.dropped_during_play += uint32_t(s.incoming_cell_deltas.size() + s.incoming_row_deltas.size());
        s.incoming_cell_deltas.clear();
        s.incoming_row_deltas.clear();
        return;
    }
    bool after_play = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.status.in_play_session = false;
        // Read and cleared together, so leaving play triggers the request once.
        after_play = s.detached_by_play;
        s.detached_by_play = false;
    }
    if (after_play) {
        if (RequestRebaselineAfterPlay())
            LogInfo("[Sync] left the play session -- the authored world is restored, and the session re-baselines to "
                    "pick up whatever the server did while this peer was detached. No rejoin.");
        return;
    }
    // Goes before ProcessIntents because it can make the session Live, and deltas must land on the
    // restored tables.
    Rebaseline();
    ProcessIntents();
    // The state is read afresh, since Rebaseline or the transport may have changed it during this
    // frame.
    if (SnapshotStatus().state != SyncState::Live) OnSessionLost();
    UpdateIdGrantMode();
    // Comes last, so a baseline that failed or was refused above ends the transport in this same
    // frame, after the intents were discarded.
    if (SnapshotStatus().state == SyncState::Offline) StopTransport();
}

}  // namespace Oskeldar::Quorvane::Net
