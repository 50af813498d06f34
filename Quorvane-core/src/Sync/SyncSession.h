#pragma once
// The replication client's session record: where the transport, on a thread of its own,
// and the engine's main thread meet. A status block, the session events, the baseline
// inbox and the incoming and outgoing queues, all under one mutex; the intent tracker is
// the main thread's alone.
//
// Thread rules: everything the transport may touch is read and written under `mutex`,
// held briefly (queues are swapped or moved out and processed after it is released);
// `stop_requested` and `rebaseline_notice_given` are atomic.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Sync/IntentTracker.h"
#include "Sync/SnapshotTableSet.h"

namespace Oskeldar::Quorvane::Net {

enum class SyncState : uint8_t { Offline = 0, Connecting = 1, ReceivingBaseline = 2, Live = 3, Reconnecting = 4 };
// "Offline" for a value outside the table.
const char* SyncStateName(SyncState state);

enum SessionEventKind : uint8_t { kStateChanged = 0, kWelcome = 1 };

struct SessionEvent {
    uint8_t kind = 0;
    SyncState state = SyncState::Offline;
    uint64_t session_id = 0;
    uint8_t actor_id = 0;
    std::string text;  // reason or message of the day, raw
};

struct BaselineTableSummary {
    std::string name;
    uint64_t rows = 0;
    std::vector<std::string> columns;  // the first 32
    bool columns_truncated = false;
    std::vector<uint64_t> sample_entity_ids;  // up to 8
};

struct SyncStatus {
    bool join_refused = false;
    std::vector<std::string> unsaved_work;
    uint32_t tables_kept = 0;
    uint32_t tables_recreated = 0;
    uint32_t stale_names_dropped = 0;
    uint32_t reassigned = 0;
    uint32_t synthesized = 0;
    uint32_t unnamed = 0;
    bool play_camera_missing = false;
    bool in_play_session = false;
    uint32_t dropped_during_play = 0;
    SyncState state = SyncState::Offline;
    uint8_t actor_id = 0;
    uint64_t session_id = 0;
    std::string last_error;  // redacted
    bool baseline_applied = false;
    uint64_t applied_lsn = 0;
    std::vector<BaselineTableSummary> baseline_tables;
    uint64_t max_lsn = 0;
    uint64_t cell_deltas_applied = 0;
    uint64_t cell_deltas_failed = 0;
    uint64_t deltas_not_confirming = 0;
    uint64_t first_failed_lsn = 0;
    uint16_t protocol_version = 0;
    uint64_t confirmed_clean = 0;
    uint64_t lost_races = 0;
    uint64_t rolled_back = 0;
    uint64_t discarded = 0;
    uint64_t unknown_acks = 0;
    uint32_t pending_intents = 0;
    uint32_t intent_cells = 0;
    uint8_t last_rejection_code = 0;
    uint64_t row_deltas_applied = 0;
    uint64_t row_deltas_failed = 0;
    uint64_t rows_inserted = 0;
    uint64_t entities_deleted = 0;
    uint64_t rows_updated = 0;
    uint64_t deletes_of_absent = 0;
    uint64_t parents_linked = 0;
    uint64_t parent_cycles = 0;
};

enum class BaselineStage : uint8_t { None = 0, Pending = 1, Applied = 2, Failed = 3 };
enum class UnsavedWorkPolicy : uint8_t { None = 0, Discard = 1, SaveRequested = 2 };

// The replication transport as the engine sees it: the one operation the session calls,
// under the session mutex, before it joins the transport's thread. A transport starts
// itself, sets `transport` and `transport_thread` under the mutex, and ends its thread
// once asked to stop (or once `stop_requested` is set).
class SyncTransport {
public:
    virtual ~SyncTransport() = default;
    virtual void Stop() = 0;
};

// A family of repeated warnings: at most eight lines per process, the eighth ending with
// " (further " + noun + " suppressed)".
struct WarnOnce {
    const char* noun;
    uint32_t count = 0;
    // Counts one; false when the line is to be left out, else true with the suffix.
    bool Allow(std::string& suffix);
    static WarnOnce& DeltaSkip();
    static WarnOnce& PastHole();
    static WarnOnce& UnknownAck();
    static WarnOnce& HierarchyCycle();
};

// Components holding work not yet saved register here; nothing in the engine does, so
// every join goes ahead.
struct UnsavedWorkSource {
    std::string key;
    std::string label;
    std::function<bool()> is_dirty;  // may be empty
};
struct UnsavedWork {
    static std::vector<UnsavedWorkSource>& Sources();
    static bool AnyDirty();
    static std::vector<std::string> DirtyLabels();
};

struct JoinDecision {
    bool refused = false;
    std::string message;
    std::vector<std::string> unsaved_labels;
};

struct SyncSession {
    std::mutex mutex;
    UnsavedWorkPolicy unsaved_work_policy = UnsavedWorkPolicy::None;
    SyncStatus status;
    bool detached_by_play = false;
    bool rebaseline_requested = false;
    std::deque<SessionEvent> events;
    SyncTransport* transport = nullptr;
    std::thread transport_thread;
    std::atomic<bool> stop_requested{false};
    BaselineStage baseline_stage = BaselineStage::None;
    std::vector<uint8_t> baseline_image;
    uint64_t baseline_lsn = 0;
    std::deque<CellDelta> incoming_cell_deltas;
    std::deque<UnsentIntent> unsent_intents;
    std::deque<IntentAck> incoming_acks;
    std::deque<RowOpDelta> incoming_row_deltas;
    IntentTracker intents;  // main thread only
    uint16_t intent_counter_level = 0;
    std::atomic<bool> rebaseline_notice_given{false};

    static SyncSession& Instance();
    // A copy of the status taken under the mutex.
    static SyncStatus SnapshotStatus();

    // "[Sync] " + state + " -- actor A, session S", and ", motd: " + the redacted message
    // of the day when that is not empty.
    static std::string StateMessage(SyncState state, uint8_t actor_id, uint64_t session_id, const std::string& motd);
    // Handles the queued events on a copy of the status; only the fields that events
    // change (state, last_error, actor_id, session_id) are stored back, so a field the
    // transport set meanwhile is kept.
    static void DrainEvents();
    static void HandleEvent(const SessionEvent& event, SyncStatus& status);

    // Stops and joins the transport's thread: under the mutex the thread is taken out of
    // the record and the transport's stop operation called; the join runs outside it (a
    // transport that takes the mutex while it stops would otherwise deadlock). At once
    // when no thread runs.
    static void StopTransport();
    // Fresh status, empty queues and inbox, no thread, the grant callback removed.
    static void Shutdown();
    // The tracker's statistics into the status.
    static void CopyStatus();
    // While not Live: speculative intents, unsent intents and acknowledgements discarded
    // (one WARN when intents were); nothing at all when there are none.
    static void OnSessionLost();
    // Entity ids from the granted reserve while protocol 4+ and not Offline.
    static void UpdateIdGrantMode();
    // Sets rebaseline_requested; true the first time until a baseline or shutdown.
    static bool RequestRebaselineAfterPlay();
    // The log line of one outcome of an apply pass.
    static void ApplyDeltas(const ApplyOutcome& outcome);
    // One apply pass over what is queued (deltas only while Live), folded into the status.
    static void ProcessIntents();

    // Once per engine frame, main thread: events, the play-session rules, the baseline,
    // the processing pass, the session-lost discard, the grant mode and the transport stop.
    static void Step();
    // Applies a pending baseline (a join, or a recovery when one was requested); false when
    // none was pending.
    static bool Rebaseline();
    static JoinDecision JoinCheck(bool dirty, const std::vector<std::string>& labels, UnsavedWorkPolicy policy);
    static std::string JoinRefusal(const std::vector<std::string>& labels, UnsavedWorkPolicy policy);
    // True when no play-camera row is left and the baseline applied a play-camera table.
    static bool PlayCameraMissing(const std::vector<std::string>& applied, const std::vector<std::string>& camera_tables,
                                  uint64_t camera_rows);
    static std::string CheckPlayCamera();
    static BaselineTableSummary Summarize(const TableSnapshot& table);

    // Any thread: ids from the granted reserve (see GrantedIdReserve::Mint).
    static bool GrantedIdMint(uint32_t count, uint64_t* first);
    // Main thread: applies delta through the store, counts it into report and, when it
    // applies cleanly, runs the confirmation check; hole_marker is the pass's lowest gap.
    static void ApplyDelta(const RowOpDelta& delta, IntentTracker& tracker, ISyncStore& store, ApplyReport& report,
                           uint64_t& hole_marker);

    // Tests only: called between the copy and the store-back of a drain.
    static void (*drain_latch_for_tests)();
};

}  // namespace Oskeldar::Quorvane::Net
