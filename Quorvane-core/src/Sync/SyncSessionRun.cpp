/*
 * Holds the session's upkeep around the transport: limited warnings, intent counters copied into
 * the status, discarding edits when a session is lost, and the stop and shutdown sequence.
 * Shutdown relies on StopTransport having joined the thread before it clears the queues and
 * baseline data. Several methods lock the session mutex themselves, so they must be called without
 * it.
 */
#include <string>
#include <thread>

#include "Host/Log.h"
#include "Sync/CommitResults.h"
#include "Sync/SyncSession.h"

namespace Oskeldar::Quorvane::Net {

bool WarnOnce::Allow(std::string& suffix) {
    // Calls 1 to 7 pass with an empty suffix, call 8 passes with the suppression notice, and from
    // call 9 on the caller is told to stay silent.
    ++count;
    if (count > 8) return false;
    suffix = count == 8 ? std::string(" (further ") + noun + " suppressed)" : std::string();
    return true;
}
WarnOnce& WarnOnce::DeltaSkip() {
    static WarnOnce w{"delta-skip warnings"};
    return w;
}
WarnOnce& WarnOnce::PastHole() {
    static WarnOnce w{"past-hole warnings"};
    return w;
}
WarnOnce& WarnOnce::UnknownAck() {
    static WarnOnce w{"unknown-ack warnings"};
    return w;
}
WarnOnce& WarnOnce::HierarchyCycle() {
    static WarnOnce w{"hierarchy-cycle warnings"};
    return w;
}

void SyncSession::CopyStatus() {
    SyncSession& s = Instance();
    const IntentTracker::Stats st = s.intents.GetStats();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.status.confirmed_clean = st.confirmed_clean;
    s.status.lost_races = st.lost_races;
    s.status.rolled_back = st.rolled_back;
    s.status.discarded = st.discarded;
    s.status.unknown_acks = st.unknown_acks;
    s.status.pending_intents = st.pending_intents;
    s.status.intent_cells = st.intent_cells;
    s.status.last_rejection_code = st.last_rejection_code;
}

void SyncSession::OnSessionLost() {
    SyncSession& s = Instance();
    IntentTracker::DiscardCounts counts;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Nothing pending, unsent or waiting means nothing to discard, so a repeated loss returns
        // here without logging.
        if (s.intents.GetStats().pending_intents == 0 && s.unsent_intents.empty() && s.incoming_acks.empty()) return;
        counts = s.intents.DiscardAll(s.unsent_intents, s.incoming_acks);
    }
    // If acknowledgements alone were waiting there is no warning, but the status is still
    // refreshed below.
    if (counts.pending_intents != 0 || counts.unsent != 0)
        LogWarn("[Sync] session lost -- discarded " + std::to_string(counts.pending_intents) +
                " speculative intent(s) and dropped " + std::to_string(counts.unsent) +
                " unsent; un-acked edits are NOT replayed");
    // Called after the block above has released the mutex, because CopyStatus locks it again.
    CopyStatus();
}

void SyncSession::UpdateIdGrantMode() {
    const SyncStatus status = SnapshotStatus();
    // Version 4 while Connecting installs the mint; version 3, or any version while Offline,
    // removes it.
    if (status.protocol_version >= 4 && status.state != SyncState::Offline)
        InstallGrantedIdMint();
    else
        RemoveGrantedIdMint();
}

bool SyncSession::RequestRebaselineAfterPlay() {
    SyncSession& s = Instance();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.rebaseline_requested = true;
    }
    // The exchange returns the old value, so the first call answers true and later ones false
    // until Shutdown clears the flag.
    return !s.rebaseline_notice_given.exchange(true);
}

void SyncSession::StopTransport() {
    SyncSession& s = Instance();
    std::thread thread;
    s.stop_requested.store(true);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // The handle moves to a local so that the join happens outside the mutex; a thread that
        // needed the mutex to finish would otherwise never end.
        thread.swap(s.transport_thread);
        if (thread.joinable() && s.transport) s.transport->Stop();
        s.transport = nullptr;  // stopped: nothing may call it again
    }
    if (thread.joinable()) thread.join();
    // Lowered only after the join, so the old thread cannot miss the request.
    s.stop_requested.store(false);
}

void SyncSession::Shutdown() {
    SyncSession& s = Instance();
    StopTransport();
    RemoveGrantedIdMint();
    s.intents.Reset(0);
    s.rebaseline_notice_given.store(false);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.events.clear();
    s.baseline_stage = BaselineStage::None;
    s.baseline_image.clear();
    s.baseline_lsn = 0;
    s.incoming_cell_deltas.clear();
    s.incoming_row_deltas.clear();
    s.detached_by_play = false;
    s.rebaseline_requested = false;
    s.unsent_intents.clear();
    s.incoming_acks.clear();
    s.intent_counter_level = 0;
    s.status = SyncStatus{};
}

}  // namespace Oskeldar::Quorvane::Net
