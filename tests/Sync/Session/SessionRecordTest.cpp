// The session record: its fresh status, the state line, each session event on a status
// copy with its log line, and the event drain fed by a transport thread, including a
// protocol version the transport sets while a drain has its copy out.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Support/EngineTestSupport.h"
#include "Sync/SyncSession.h"
#include "TestTransport.h"

using namespace Oskeldar::Quorvane::Net;

namespace {

// Works on the session record, a single process-wide object, so the fixture empties its status,
// event queue and drain latch before and after each test. The state line and the handling of
// single events are checked on plain values, without touching the shared record. The drain tests
// instead push events into the shared queue under the session mutex from another thread, call
// DrainEvents on the test thread and read the outcome through SnapshotStatus.
void ResetSession() {
    SyncSession& s = SyncSession::Instance();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.status = SyncStatus{};
    s.events.clear();
    // The latch is a static and outlives the test that set it. Left in place, it would reach for a
    // transport object that was destroyed with that test.
    SyncSession::drain_latch_for_tests = nullptr;
}

class SessionRecord : public ::testing::Test {
protected:
    void SetUp() override { ResetSession(); }
    void TearDown() override { ResetSession(); }
};

TEST_F(SessionRecord, AFreshStatusIsOfflineAndEmpty) {
    const SyncStatus s = SyncSession::SnapshotStatus();
    EXPECT_EQ(s.state, SyncState::Offline);
    EXPECT_FALSE(s.join_refused || s.play_camera_missing || s.in_play_session || s.baseline_applied);
    EXPECT_TRUE(s.unsaved_work.empty() && s.last_error.empty() && s.baseline_tables.empty());
    // One sum stands in for six zero checks, so a failure shows the total and not which counter
    // was set.
    EXPECT_EQ(s.session_id + s.applied_lsn + s.max_lsn + s.cell_deltas_applied + s.first_failed_lsn + s.parent_cycles,
              0u);
    EXPECT_EQ(s.protocol_version, 0u);
    EXPECT_EQ(&SyncSession::Instance(), &SyncSession::Instance());
}

TEST_F(SessionRecord, TheStateLine) {
    // A motd is appended only when it is not empty, and the token in it is redacted. The last row
    // casts 9 to the enum and expects the name Offline.
    const struct {
        SyncState state;
        const char* motd;
        const char* line;
    } cases[] = {
        {SyncState::Connecting, "", "[Sync] Connecting -- actor 3, session 17"},
        {SyncState::Connecting, "hi ?token=abc", "[Sync] Connecting -- actor 3, session 17, motd: hi ?token=<redacted>"},
        {SyncState::ReceivingBaseline, "", "[Sync] ReceivingBaseline -- actor 3, session 17"},
        {SyncState::Live, "", "[Sync] Live -- actor 3, session 17"},
        {SyncState::Reconnecting, "", "[Sync] Reconnecting -- actor 3, session 17"},
        {SyncState(9), "", "[Sync] Offline -- actor 3, session 17"},
    };
    for (const auto& c : cases) EXPECT_EQ(SyncSession::StateMessage(c.state, 3, 17, c.motd), c.line);
}

// Every case starts from actor 5, session 9 and the error "earlier", so an untouched field can be
// told from one that was written or cleared. The first welcome turns these into 3, 17 and an empty
// error, while going to Reconnecting zeroes both ids but keeps "earlier", because an empty reason
// does not overwrite it.
TEST_F(SessionRecord, EachEventOnAStatusCopy) {
    const struct Case {
        const char* name;
        SyncState before;
        SessionEvent event;
        SyncState after;
        uint8_t actor;
        uint64_t session;
        const char* last_error;
        std::vector<std::string> info, warn;
    } cases[] = {
        {"a welcome while offline", SyncState::Offline, {kWelcome, SyncState::Connecting, 17, 3, ""},
         SyncState::Connecting, 3, 17, "", {"[Sync] Connecting -- actor 3, session 17"}, {}},
        {"a welcome never moves a live session", SyncState::Live, {kWelcome, SyncState::Connecting, 17, 3, "hi"},
         SyncState::Live, 3, 17, "", {"[Sync] Live -- actor 3, session 17, motd: hi"}, {}},
        {"reconnecting with no reason", SyncState::Live, {kStateChanged, SyncState::Reconnecting, 0, 0, ""},
         SyncState::Reconnecting, 0, 0, "earlier", {}, {"[Sync] reconnecting: "}},
        {"to live keeps actor and session", SyncState::ReceivingBaseline, {kStateChanged, SyncState::Live, 0, 0, ""},
         SyncState::Live, 5, 9, "earlier", {}, {}},
        {"a reason is stored redacted", SyncState::Live,
         {kStateChanged, SyncState::Offline, 0, 0, "closed ?access_token=abc"}, SyncState::Offline, 0, 0,
         "closed ?access_token=<redacted>", {}, {}},
        {"another kind does nothing", SyncState::Live, {7, SyncState::Offline, 1, 1, "x"}, SyncState::Live, 5, 9,
         "earlier", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncStatus s;
        s.state = c.before;
        s.actor_id = 5;
        s.session_id = 9;
        s.last_error = "earlier";
        // The event is applied to the local status, so no lock is needed here and the shared
        // record stays as it was.
        const std::string log = QvTest::CaptureLog([&] { SyncSession::HandleEvent(c.event, s); });
        EXPECT_EQ(s.state, c.after);
        EXPECT_EQ(s.actor_id, c.actor);
        EXPECT_EQ(s.session_id, c.session);
        EXPECT_EQ(s.last_error, c.last_error);
        EXPECT_EQ(QvTest::LogMessages(log, "INFO"), c.info);
        EXPECT_EQ(QvTest::LogMessages(log, "WARN"), c.warn);
    }
}

TEST_F(SessionRecord, AProtocolVersionSetDuringADrainIsKept) {
    synctest::TestTransport transport;
    transport.Start();
    SyncSession& s = SyncSession::Instance();
    // Do returns only after the job has run on the transport thread, so the welcome is queued
    // before the drain begins.
    transport.Do([&] {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.events.push_back({kWelcome, SyncState::Connecting, 17, 3, ""});
    });
    // Between the drain's copy and its store-back, the transport sets the version.
    static synctest::TestTransport* latch_transport = nullptr;
    // Assigned on each run, since the static's initialiser runs only once and the lambda below
    // captures nothing that could lead it to this transport.
    latch_transport = &transport;
    // The draining thread waits in Do while the transport thread takes the session mutex. A drain
    // that held the mutex while calling the latch would therefore deadlock here.
    SyncSession::drain_latch_for_tests = [] {
        latch_transport->Do([] {
            SyncSession& session = SyncSession::Instance();
            std::lock_guard<std::mutex> lock(session.mutex);
            session.status.protocol_version = 4;
        });
    };
    QvTest::CaptureLog([] { SyncSession::DrainEvents(); });
    const SyncStatus after = SyncSession::SnapshotStatus();
    EXPECT_EQ(after.protocol_version, 4u) << "the drain's store-back lost the transport's write";
    EXPECT_EQ(after.state, SyncState::Connecting);
    EXPECT_EQ(after.session_id, 17u);
    // The thread has to be joined before the local transport goes out of scope, as it runs that
    // object's code.
    SyncSession::StopTransport();
}

TEST_F(SessionRecord, EventsPushedFromTheTransportThreadAreDrainedInOrder) {
    SyncSession& s = SyncSession::Instance();
    std::thread transport([&] {
        for (uint64_t i = 1; i <= 2000; ++i) {
            std::lock_guard<std::mutex> lock(s.mutex);
            // The event and the version are written under one lock, so a drain that sees r2000 can
            // also see the version that came with it.
            s.events.push_back({kStateChanged, SyncState::Live, 0, 0, "r" + std::to_string(i)});
            s.status.protocol_version = uint16_t(i % 7 + 1);
        }
    });
    std::string last;
    QvTest::CaptureLog([&] {
        // The loop ends only when r2000 shows up. One drain may take several events, so the reason
        // seen may jump, say from r3 to r40.
        while (last != "r2000") {
            SyncSession::DrainEvents();
            const std::string now = SyncSession::SnapshotStatus().last_error;
            if (!now.empty()) {
                // Equal numbers are allowed because a drain that finds the queue empty leaves the
                // last reason standing. A failure here returns from the lambda only, so the join
                // below still runs.
                ASSERT_GE(std::stoi(now.substr(1)), last.empty() ? 0 : std::stoi(last.substr(1))) << "out of order";
                last = now;
            }
        }
    });
    transport.join();
    // 2000 is 7 times 285 plus 5, so the last version written is 6.
    EXPECT_EQ(SyncSession::SnapshotStatus().protocol_version, 2000 % 7 + 1);
    EXPECT_EQ(SyncSession::SnapshotStatus().state, SyncState::Live);
}

}  // namespace
