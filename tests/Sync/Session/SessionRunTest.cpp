// The session's frame services without DoDB: the transport stopped and joined (also one that takes the
// session mutex while it stops), shutdown back to a fresh record, the session-lost
// discard, the entity-id grant mode and the re-baseline notice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ecs/EntityIds.h"
#include "Support/EngineTestSupport.h"
#include "Sync/CommitResults.h"
#include "Sync/SyncSession.h"
#include "TestTransport.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Net;

namespace Oskeldar::Quorvane::Net {
// Sets fields of the process-wide session record under its mutex, calls one of the session's
// static services and reads the fields, the log or a freshly allocated id back. Each test is
// framed by Shutdown, because state left in the record would otherwise reach the next one. Where a
// thread is needed, a local TestTransport supplies it, and it must be stopped and joined before
// the test returns.
struct IntentRecorderForTests {
    // One push per list keeps the three lists the same length. The new intent starts
    // unacknowledged, with commit LSN 0.
    static void Intent(IntentTracker& t, uint64_t id) {
        t.intent_ids_.push_back(id);
        t.commit_lsns_.push_back(0);
        t.acked_.push_back(false);
    }
};
}  // namespace Oskeldar::Quorvane::Net

namespace {

class SessionRun : public ::testing::Test {
protected:
    void SetUp() override { SyncSession::Shutdown(); }
    // The id reserve is a singleton of its own and is cleared separately, so ids granted in one
    // test are not handed out in the next.
    void TearDown() override {
        SyncSession::Shutdown();
        GrantedIdReserve::Instance().Clear();
    }
};

// Puts the level in front of each message. The messages come out grouped by level, INFO first and
// ERROR last, so the order between levels in the log is lost.
std::vector<std::string> Lines(const std::string& log) {
    std::vector<std::string> out;
    for (const char* level : {"INFO", "WARN", "ERROR"})
        for (const std::string& m : QvTest::LogMessages(log, level)) out.push_back(std::string(level) + " " + m);
    return out;
}

TEST_F(SessionRun, StopTransportStopsOnceAndJoinsOutsideTheMutex) {
    const std::string quiet = QvTest::CaptureLog([] { SyncSession::StopTransport(); });  // no thread: at once
    EXPECT_TRUE(quiet.empty());
    synctest::TestTransport transport;
    // A plain bool is enough: the transport thread writes it, and the test reads it only after
    // StopTransport has joined that thread.
    bool saw_stop_requested = false;
    // Set before Start, so the new thread sees the callback without a lock of its own.
    transport.on_stop = [&] {
        SyncSession& s = SyncSession::Instance();
        saw_stop_requested = s.stop_requested.load();
        std::lock_guard<std::mutex> lock(s.mutex);  // a join under the mutex would hang here
        s.events.push_back({kStateChanged, SyncState::Offline, 0, 0, "stopped"});
    };
    transport.Start();
    SyncSession::StopTransport();
    EXPECT_EQ(transport.Stops(), 1);
    EXPECT_TRUE(saw_stop_requested);
    SyncSession& s = SyncSession::Instance();
    // The stop flag is up while the thread winds down and lowered again by the time StopTransport
    // returns.
    EXPECT_FALSE(s.stop_requested.load());
    std::lock_guard<std::mutex> lock(s.mutex);
    EXPECT_FALSE(s.transport_thread.joinable());
    EXPECT_EQ(s.transport, nullptr);
    // The event pushed during the stop is still queued: stopping the transport does not empty the
    // record.
    EXPECT_EQ(s.events.size(), 1u);
}

// Gives the fields values other than their defaults first, so that a field Shutdown forgot would
// show up in the checks below.
TEST_F(SessionRun, ShutdownLeavesAFreshRecord) {
    SyncSession& s = SyncSession::Instance();
    synctest::TestTransport transport;
    transport.Start();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.status.state = SyncState::Live;
        s.status.protocol_version = 4;
        s.status.dropped_during_play = 3;
        s.events.push_back({});
        s.baseline_stage = BaselineStage::Pending;
        s.baseline_image = {1, 2};
        s.baseline_lsn = 40;
        s.incoming_cell_deltas.push_back({});
        s.incoming_row_deltas.push_back({});
        s.incoming_acks.push_back({});
        s.unsent_intents.push_back({});
        s.rebaseline_requested = s.detached_by_play = true;
        s.intent_counter_level = 3;
    }
    // This flag is an atomic, read with load() below, so it is set outside the mutex.
    s.rebaseline_notice_given = true;
    // Nothing has been granted here, so ids drawn from the reserve would come back as 0. The
    // nonzero id after Shutdown shows that the allocator was switched back to the counter.
    InstallGrantedIdMint();
    SyncSession::Shutdown();
    EXPECT_EQ(transport.Stops(), 1);
    EXPECT_NE(AllocateEntityId(1), 0u) << "the counter again, not the empty reserve";
    std::lock_guard<std::mutex> lock(s.mutex);
    EXPECT_EQ(s.status.state, SyncState::Offline);
    EXPECT_EQ(s.status.protocol_version, 0u);
    EXPECT_EQ(s.status.dropped_during_play, 0u);
    EXPECT_TRUE(s.events.empty() && s.baseline_image.empty() && s.incoming_cell_deltas.empty() &&
                s.incoming_row_deltas.empty() && s.incoming_acks.empty() && s.unsent_intents.empty());
    EXPECT_EQ(s.baseline_stage, BaselineStage::None);
    EXPECT_EQ(s.baseline_lsn, 0u);
    EXPECT_FALSE(s.rebaseline_requested || s.detached_by_play || s.rebaseline_notice_given.load());
    EXPECT_EQ(s.intent_counter_level, 0u);
    EXPECT_FALSE(s.transport_thread.joinable());
}

TEST_F(SessionRun, SessionLostDiscardsIntentsAndSaysSoOnlyWhenThereWereAny) {
    SyncSession& s = SyncSession::Instance();
    const uint64_t discarded = s.intents.GetStats().discarded;  // counted for the process
    const std::string nothing = QvTest::CaptureLog([] { SyncSession::OnSessionLost(); });
    EXPECT_TRUE(nothing.empty()) << nothing;
    EXPECT_EQ(SyncSession::SnapshotStatus().discarded, 0u) << "no status copy without intents";

    // One recorded intent, two unsent ones and one acknowledgement give "discarded 1" and "dropped
    // 2" in the line. The acknowledgement is thrown away without being mentioned.
    IntentRecorderForTests::Intent(s.intents, 5);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.unsent_intents.resize(2);
        s.incoming_acks.push_back({5, 0, 3});
    }
    const std::string log = QvTest::CaptureLog([] { SyncSession::OnSessionLost(); });
    EXPECT_EQ(Lines(log), std::vector<std::string>{"WARN [Sync] session lost -- discarded 1 speculative intent(s) and "
                                                   "dropped 2 unsent; un-acked edits are NOT replayed"});
    const SyncStatus after = SyncSession::SnapshotStatus();
    // Compared with the count taken at the start, as earlier tests may have raised it. It grows by
    // 1 and not 3, because unsent intents are not counted as discarded.
    EXPECT_EQ(after.discarded, discarded + 1);
    EXPECT_EQ(after.pending_intents, 0u);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        EXPECT_TRUE(s.unsent_intents.empty() && s.incoming_acks.empty());
        s.incoming_acks.push_back({6, 0, 3});
    }
    // Only an acknowledgement: discarded without a line.
    EXPECT_TRUE(QvTest::CaptureLog([] { SyncSession::OnSessionLost(); }).empty());
    std::lock_guard<std::mutex> lock(s.mutex);
    EXPECT_TRUE(s.incoming_acks.empty());
}

// An id between 2^30 and 2^30 + 9 shows that the allocator draws on the reserve. That takes
// protocol 4 or higher and a state other than Offline: 5 while Reconnecting qualifies, but 3 while
// Live does not.
TEST_F(SessionRun, GrantModeFollowsProtocolAndState) {
    GrantedIdReserve::Instance().Grant(1u << 30, (1u << 30) + 10);
    SyncSession& s = SyncSession::Instance();
    const struct {
        uint16_t protocol;
        SyncState state;
        bool granted;
    } cases[] = {{4, SyncState::Live, true},        {4, SyncState::Offline, false}, {3, SyncState::Live, false},
                 {5, SyncState::Reconnecting, true}, {0, SyncState::Offline, false}};
    for (const auto& c : cases) {
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.status.protocol_version = c.protocol;
            s.status.state = c.state;
        }
        SyncSession::UpdateIdGrantMode();
        const uint64_t id = AllocateEntityId(1);
        // Comparing the two bools catches both mistakes, a reserve id where the counter was due
        // and a counter id where a granted one was.
        EXPECT_EQ(id >= (1u << 30) && id < (1u << 30) + 10, c.granted) << c.protocol << " " << int(c.state);
    }
}

// The return value says whether the notice is due, so the second call gives false although the
// request itself still stands. Shutdown resets this, and the next call gives true again.
TEST_F(SessionRun, TheRebaselineNoticeIsGivenOnceUntilShutdown) {
    EXPECT_TRUE(SyncSession::RequestRebaselineAfterPlay());
    EXPECT_FALSE(SyncSession::RequestRebaselineAfterPlay());
    {
        SyncSession& s = SyncSession::Instance();
        std::lock_guard<std::mutex> lock(s.mutex);
        EXPECT_TRUE(s.rebaseline_requested);
    }
    SyncSession::Shutdown();
    EXPECT_TRUE(SyncSession::RequestRebaselineAfterPlay());
}

}  // namespace
