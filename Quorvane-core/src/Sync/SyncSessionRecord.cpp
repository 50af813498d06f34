/*
 * Turns queued session events into the shared status record and its log line. DrainEvents swaps
 * the whole queue out, replays it in order on a copy of the status through HandleEvent, then
 * stores the four fields events can change. Queue and status share one mutex that is not
 * recursive, so SnapshotStatus must not be called while it is held.
 */
#include <array>
#include <string>

#include "Host/Log.h"
#include "Sync/CommitResults.h"
#include "Sync/SyncSession.h"

namespace Oskeldar::Quorvane::Net {

void (*SyncSession::drain_latch_for_tests)() = nullptr;

const char* SyncStateName(SyncState state) {
    static constexpr std::array<const char*, 5> kNames = {"Offline", "Connecting", "ReceivingBaseline", "Live",
                                                          "Reconnecting"};
    const auto i = static_cast<uint8_t>(state);
    // A value outside the table, such as 5, reads as Offline instead of indexing past the end.
    return i < kNames.size() ? kNames[i] : "Offline";
}

SyncSession& SyncSession::Instance() {
    static SyncSession session;
    return session;
}

SyncStatus SyncSession::SnapshotStatus() {
    SyncSession& s = Instance();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.status;
}

std::string SyncSession::StateMessage(SyncState state, uint8_t actor_id, uint64_t session_id, const std::string& motd) {
    std::string line = std::string("[Sync] ") + SyncStateName(state) + " -- actor " + std::to_string(actor_id) +
                       ", session " + std::to_string(session_id);
    const std::string redacted = RedactForLog(motd);
    if (!redacted.empty()) line += ", motd: " + redacted;
    return line;
}

void SyncSession::HandleEvent(const SessionEvent& event, SyncStatus& status) {
    switch (event.kind) {
    case kStateChanged: {
        const std::string reason = RedactForLog(event.text);
        status.state = event.state;
        // An empty reason keeps the earlier error text; a welcome is what clears it.
        if (!reason.empty()) status.last_error = reason;
        if (event.state != SyncState::Live) {
            status.actor_id = 0;
            status.session_id = 0;
        }
        if (event.state == SyncState::Reconnecting) LogWarn("[Sync] reconnecting: " + reason);
        break;
    }
    case kWelcome:
        status.session_id = event.session_id;
        status.actor_id = event.actor_id;
        status.last_error.clear();
        // A welcome that arrives when the state is already Live leaves it alone; before that, the
        // event's own state is taken.
        if (status.state != SyncState::Live) status.state = event.state;
        LogInfo(StateMessage(status.state, status.actor_id, status.session_id, event.text));
        break;
    default:
        break;
    }
}

void SyncSession::DrainEvents() {
    SyncSession& s = Instance();
    std::deque<SessionEvent> events;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        events.swap(s.events);
    }
    if (events.empty()) return;
    SyncStatus copy = SnapshotStatus();
    for (const SessionEvent& e : events) HandleEvent(e, copy);
    // Runs with the mutex free, between the copy and the write-back, so a test can change the
    // status in that gap.
    if (drain_latch_for_tests) drain_latch_for_tests();
    // Only what events change goes back: the transport may have set other fields (its
    // protocol version) since the copy was taken.
    std::lock_guard<std::mutex> lock(s.mutex);
    s.status.state = copy.state;
    s.status.last_error = copy.last_error;
    s.status.actor_id = copy.actor_id;
    s.status.session_id = copy.session_id;
}

}  // namespace Oskeldar::Quorvane::Net
