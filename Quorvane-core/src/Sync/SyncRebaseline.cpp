/*
 * Applies a baseline image that the transport left in the session record. It takes the image and
 * its settings out under the mutex, then checks for unsaved work, decodes, restores the tables and
 * reconciles the entity registry with no lock held. A last locked section publishes the outcome as
 * Live with stage Applied, or Offline with stage Failed. A refusal ends earlier, before any table
 * is touched.
 */
#include <string>
#include <vector>

#include "Csg/CsgDeferredAttach.h"
#include "Ecs/CameraQueries.h"
#include "Host/Log.h"
#include "Sync/BaselineImage.h"
#include "Sync/RegistryReconcile.h"
#include "Sync/SyncSession.h"

namespace Oskeldar::Quorvane::Net {

namespace {
// Separator goes between labels, not after them: two labels "a" and "b" give "a; b", and an empty
// list gives an empty string.
std::string Joined(const std::vector<std::string>& labels) {
    std::string out;
    for (size_t i = 0; i < labels.size(); ++i) out += (i ? "; " : "") + labels[i];
    return out;
}
}  // namespace

// True means that a pending image was used up, not that it was applied: a refusal, a decode error
// and a failed restore return true as well. The outcome is in baseline_stage and status.
bool SyncSession::Rebaseline() {
    SyncSession& s = Instance();
    std::vector<uint8_t> image;
    uint64_t lsn = 0;
    bool recovery = false;
    UnsavedWorkPolicy policy = UnsavedWorkPolicy::None;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.baseline_stage != BaselineStage::Pending) return false;
        // The local vector is empty, so the swap empties the inbox without copying the image.
        image.swap(s.baseline_image);
        lsn = s.baseline_lsn;
        // Read and cleared in one locked section, so a request raised after this point counts for
        // the next baseline.
        recovery = s.rebaseline_requested;
        s.rebaseline_requested = false;
        // Read with the inbox: the transport sets the policy under this mutex.
        policy = s.unsaved_work_policy;
        // The results of the previous baseline go now, so a reader of the status does not see them
        // while this one is being worked on.
        SyncStatus& st = s.status;
        st.join_refused = false;
        st.unsaved_work.clear();
        st.tables_kept = st.tables_recreated = 0;
        st.play_camera_missing = false;
        st.baseline_applied = false;
        st.applied_lsn = 0;
        st.baseline_tables.clear();
    }
    const std::vector<std::string> labels = UnsavedWork::DirtyLabels();
    const bool dirty = UnsavedWork::AnyDirty();
    // A recovery takes the default decision, whose refused is false, so unsaved work can stop a
    // join but not a recovery.
    const JoinDecision decision = recovery ? JoinDecision{} : JoinCheck(dirty, labels, policy);
    if (recovery && dirty)
        LogWarn("[Sync] re-baselining inside the session (recovery, not a join) while local work is unsaved: " +
                Joined(labels) +
                ". Replicated edits were already sent and come back with the baseline; anything local-only does not.");
    if (decision.refused) {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Failed rather than Pending keeps the next frame from trying the same refusal again.
        s.baseline_stage = BaselineStage::Failed;
        s.baseline_image.clear();
        s.status.state = SyncState::Offline;
        s.status.last_error = decision.message;
        s.status.join_refused = true;
        s.status.unsaved_work = decision.unsaved_labels;
        return true;
    }

    SnapshotTableSet set;
    uint32_t decode_error = 0;
    const bool decoded = BaselineImage::Decode(image.data(), image.size(), set, decode_error);
    std::string error;
    SnapshotRestoreResult restore;
    RegistryReconcileStats stats;
    bool restored = false, camera_missing = false;
    if (!decoded) {
        error = std::string("baseline decode failed: ") + BaselineDecodeErrorName(decode_error);
    } else {
        // Must precede Restore, which would otherwise write these rows into the tables.
        const uint32_t dropped = SnapshotTableSet::DropDontReplicateRows(set);
        if (dropped != 0)
            LogInfo("[Sync] baseline: dropped " + std::to_string(dropped) +
                    " DontReplicate row(s) from tables that also carry replicated rows");
        restore = SnapshotTableSet::Restore(set);
        const BaselineApplyExtent extent = BaselineApplyExtent::FromRestore(restore);
        restored = restore.ok;
        if (!restored) {
            error = std::string("baseline apply failed: ") + SnapshotRestoreErrorName(restore.error);
            if (!restore.detail.empty()) error += " (" + restore.detail + ")";
        }
        // Also runs when the restore failed: extent records how far it got, and the registry has
        // to match the tables as they are now.
        stats = ReconcileEntityRegistryToBaseline(set, extent);
        if (restored)
            camera_missing = PlayCameraMissing(SnapshotTableSet::TableNames(set, extent.tables_emptied),
                                               Ecs::CameraQueries::GameCamera3DTableNames(),
                                               Ecs::CameraQueries::GameCamera3DRowCount());
    }

    std::lock_guard<std::mutex> lock(s.mutex);
    SyncStatus& st = s.status;
    // After a decode error restore and stats hold only defaults, so the earlier counts stay in the
    // status.
    if (decoded) {
        st.tables_kept = restore.tables_kept;
        st.tables_recreated = restore.tables_recreated;
        st.stale_names_dropped = stats.stale_names_dropped;
        st.reassigned = stats.reassigned;
        st.synthesized = stats.synthesized;
        st.unnamed = stats.unnamed;
        // Added up, unlike the counts above, because ProcessIntents adds to the same two totals.
        st.parents_linked += stats.parents_linked;
        st.parent_cycles += stats.parent_cycles;
    }
    if (stats.parent_cycles != 0)
        LogWarn("[Sync] baseline carried " + std::to_string(stats.parent_cycles) +
                " parent link(s) forming a cycle -- refused and cleared to root; this client's scene graph now differs "
                "from the sender's, deliberately");
    if (!restored) {
        s.baseline_stage = BaselineStage::Failed;
        // Offline makes Step discard the intents and stop the transport later in the same frame.
        st.state = SyncState::Offline;
        st.last_error = error;
        st.actor_id = 0;
        st.session_id = 0;
        LogError("[Sync] " + error);
        return true;
    }
    s.baseline_stage = BaselineStage::Applied;
    // ProcessIntents takes deltas only while Live, so the state changes only after the tables are
    // restored.
    st.state = SyncState::Live;
    st.last_error.clear();
    st.play_camera_missing = camera_missing;
    st.baseline_applied = true;
    st.applied_lsn = lsn;
    for (const TableSnapshot& t : set.tables) st.baseline_tables.push_back(Summarize(t));
    s.incoming_cell_deltas.clear();
    s.incoming_row_deltas.clear();
    st.max_lsn = lsn;
    st.cell_deltas_applied = st.cell_deltas_failed = st.deltas_not_confirming = st.first_failed_lsn = 0;
    CsgDeferredAttach::RunPending();
    s.unsent_intents.clear();
    s.incoming_acks.clear();
    s.intents.Reset(lsn);
    // Arms the hole warning again; ProcessIntents gives it once between two baselines.
    s.rebaseline_notice_given.store(false);
    LogInfo("[Sync] baseline applied (lsn " + std::to_string(lsn) + ", " + std::to_string(set.tables.size()) +
            " tables, " + std::to_string(stats.stale_names_dropped) + " stale names dropped, " +
            std::to_string(stats.reassigned) + " reassigned, " + std::to_string(stats.synthesized) +
            " synthesized) -- Live");
    if (camera_missing) LogWarn("[Sync] " + CheckPlayCamera());
    if (stats.unnamed != 0)
        LogWarn("[Sync] " + std::to_string(stats.unnamed) + " baseline entities are UNNAMED (name budget " + "4096" +
                " exhausted) -- they exist and render, but the Hierarchy does not list them and no ?name= lookup can "
                "address them");
    return true;
}

}  // namespace Oskeldar::Quorvane::Net
