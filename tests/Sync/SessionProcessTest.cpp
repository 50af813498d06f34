// The session's processing pass against the real store: deltas taken only while Live and
// folded into the status, acknowledgements in every state, the tracker's statistics copied
// at counter level 3, the hole turned into one re-baseline request notice, and the
// parent-cycle warning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ecs/Hierarchy.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Support/EngineTestSupport.h"
#include "Sync/BaselineWriter.h"
#include "Sync/IntentRecorder.h"
#include "Sync/SyncFixture.h"
#include "Sync/SyncSession.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Net;

namespace {

// Queues deltas and acknowledgements in the session record, as a transport would, runs
// ProcessIntents or Step on the test thread and then checks the status snapshot, the table's cells
// and the log. Cell values travel as raw bytes, which the two small helpers here produce. The
// fixture builds the store and its table anew and resets the session and the warning counters,
// which are shared by the whole process.
std::string SessionProcessI32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// Gives the eight bytes of the value in the machine's own byte order, the width of the UINT64
// parent column.
std::string U64(uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

class SessionProcess : public synctest::SyncStore {
protected:
    // The base fixture goes first, because the table is created in its store. The warning counters
    // are zeroed since a family that had already reached its limit would swallow lines these tests
    // expect.
    void SetUp() override {
        SyncStore::SetUp();
        SyncSession::Shutdown();
        WarnOnce::HierarchyCycle().count = 0;
        WarnOnce::DeltaSkip().count = 0;
        WarnOnce::PastHole().count = 0;
        WarnOnce::UnknownAck().count = 0;
        synctest::MustSql("CREATE TABLE T (entity_id UINT64, hp INT, parent UINT64, depth INT, tags UINT64)");
        // Only entities 1 and 2 exist at the start, with hp 0. The tests use 42 as an entity that
        // cannot be found and 3 as one that a row delta inserts.
        for (uint64_t e : {1, 2}) {
            scenerowstest::Insert("T", e, 5);
            Ecs::Hierarchy::Remember(e, 0);
        }
    }
    // The play flag and the list of unsaved-work sources live outside the session record, so they
    // are reset here by hand. The store is torn down last, after the session has been shut down.
    void TearDown() override {
        PlaySession::SetActive(false);
        UnsavedWork::Sources().clear();
        SyncSession::Shutdown();
        SyncStore::TearDown();
    }
    // Appends to the queues, so deltas left waiting by an earlier call stay ahead of the new ones.
    // State and counter level are overwritten on each call, and leaving out the level sets it to
    // 0.
    static void Queue(SyncState state, std::vector<CellDelta> cells, std::vector<RowOpDelta> rows,
                      std::vector<IntentAck> acks, uint16_t level = 0) {
        SyncSession& s = SyncSession::Instance();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.status.state = state;
        s.intent_counter_level = level;
        for (auto& c : cells) s.incoming_cell_deltas.push_back(std::move(c));
        for (auto& r : rows) s.incoming_row_deltas.push_back(std::move(r));
        for (auto& a : acks) s.incoming_acks.push_back(a);
    }
    // Counts entries over the three queues under a single lock, so the sum belongs to one moment.
    static size_t Waiting() {
        SyncSession& s = SyncSession::Instance();
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.incoming_cell_deltas.size() + s.incoming_row_deltas.size() + s.incoming_acks.size();
    }
};

TEST_F(SessionProcess, DeltasWaitOutsideLiveAndFoldIntoTheStatusWhileLive) {
    const uint64_t unknown = SyncSession::Instance().intents.GetStats().unknown_acks;  // counted for the process
    // LSN 1 sets hp of entity 1 to 5, LSN 2 inserts entity 3 with hp 6, and the acknowledgement
    // names an intent the tracker does not know. Only the last of these is handled while
    // Connecting.
    Queue(SyncState::Connecting, {{1, {{"T", 1, {{"hp", SessionProcessI32(5)}}}}}},
          {{2, {RowOp{1, {"T", 3, {{"hp", SessionProcessI32(6)}}}}}}}, {{77, 0, 1}}, 3);
    std::string log = QvTest::CaptureLog([] { SyncSession::ProcessIntents(); });
    EXPECT_EQ(QvTest::LogMessages(log, "WARN"),
              std::vector<std::string>{"[Sync] IntentAck for unknown intent 77 -- ignored"});
    EXPECT_EQ(Waiting(), 2u) << "the two deltas wait";
    SyncStatus st = SyncSession::SnapshotStatus();
    EXPECT_EQ(st.unknown_acks, unknown + 1) << "copied at counter level 3";
    EXPECT_EQ(st.cell_deltas_applied, 0u);

    // Going Live releases the two waiting deltas along with this one, which fails because entity
    // 42 does not exist.
    Queue(SyncState::Live, {{4, {{"T", 42, {{"hp", SessionProcessI32(1)}}}}}}, {}, {}, 3);
    log = QvTest::CaptureLog([] { SyncSession::ProcessIntents(); });
    EXPECT_EQ(Waiting(), 0u);
    st = SyncSession::SnapshotStatus();
    EXPECT_EQ(st.cell_deltas_applied, 1u);
    EXPECT_EQ(st.cell_deltas_failed, 1u);
    EXPECT_EQ(st.row_deltas_applied, 1u);
    EXPECT_EQ(st.rows_inserted, 1u);
    // The failure at LSN 4 holds applied_lsn at 2, while max_lsn still moves up to the highest LSN
    // received.
    EXPECT_EQ(st.applied_lsn, 2u);
    EXPECT_EQ(st.max_lsn, 4u);
    EXPECT_EQ(st.first_failed_lsn, 4u);
    EXPECT_EQ(scenerowstest::CellOf<int32_t>("T", "hp", 1), 5);
    EXPECT_EQ(scenerowstest::CellOf<int32_t>("T", "hp", 3), 6);

    // Nothing queued: the pass changes nothing.
    log = QvTest::CaptureLog([] { SyncSession::ProcessIntents(); });
    EXPECT_TRUE(log.empty()) << log;
    EXPECT_EQ(SyncSession::SnapshotStatus().cell_deltas_failed, 1u);
}

// Follows one hole from its first notice, through a second request that comes without a notice, to
// the baseline that repairs it.
TEST_F(SessionProcess, TwoHolesGiveOneNoticeAndBothRequestABaseline) {
    SyncSession& s = SyncSession::Instance();
    s.intents.Reset(3);
    IntentRecorderForTests::Intent(s.intents, 100);
    // The intent touches hp of entity 2, which neither of the deltas queued below writes.
    IntentRecorderForTests::Cell(s.intents, 100, {"T", 2, "hp", SessionProcessI32(0)}, SessionProcessI32(9));
    // A structural failure at 7 with the intent acknowledged at 9: it can never confirm.
    Queue(SyncState::Live, {{7, {{"T", 42, {{"hp", SessionProcessI32(1)}}}}}}, {}, {{100, 0, 9}});
    std::string log = QvTest::CaptureLog([] { SyncSession::ProcessIntents(); });
    EXPECT_EQ(QvTest::LogMessages(log, "WARN"),
              (std::vector<std::string>{"[Sync] delta lsn 7 skipped: EntityNotFound (T#42)",
                                        "[Sync] a committed intent can never be confirmed past a hole in the applied "
                                        "delta stream -- dropping the session to re-baseline"}));
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        EXPECT_TRUE(s.rebaseline_requested);
        // Lowered by hand, so that the check after the next pass proves the request was raised
        // again.
        s.rebaseline_requested = false;
    }
    // This delta applies to an existing entity, yet confirms nothing because the hole at 7 is
    // still open. It is counted in deltas_not_confirming, and the long notice is not repeated.
    Queue(SyncState::Live, {{8, {{"T", 1, {{"hp", SessionProcessI32(8)}}}}}}, {}, {});
    log = QvTest::CaptureLog([] { SyncSession::ProcessIntents(); });
    EXPECT_EQ(QvTest::LogMessages(log, "WARN"),
              std::vector<std::string>{"[Sync] delta lsn 8 applied but not confirming: lsn 7 did not fully apply"});
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        EXPECT_TRUE(s.rebaseline_requested) << "every hole requests a baseline";
        EXPECT_EQ(s.status.deltas_not_confirming, 1u);
    }

    // The next baseline is a recovery: unsaved work does not refuse it, it only warns.
    SnapshotTableSet set;
    // The image is made from the table's present content. The capture has to succeed, as the image
    // written below is built from it.
    ASSERT_TRUE(SnapshotTableSet::CaptureTables({"T"}, set).ok);
    // The source reports unsaved work at every call, and its label A is what the warning prints.
    UnsavedWork::Sources() = {{"a", "A", [] { return true; }}};
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Image, LSN and stage are set under one lock, so they are seen together as one pending
        // baseline.
        s.baseline_image = synctest::WriteImage(set);
        s.baseline_lsn = 20;
        s.baseline_stage = BaselineStage::Pending;
    }
    log = QvTest::CaptureLog([] { EXPECT_TRUE(SyncSession::Rebaseline()); });
    UnsavedWork::Sources().clear();
    EXPECT_EQ(QvTest::LogMessages(log, "WARN"),
              std::vector<std::string>{"[Sync] re-baselining inside the session (recovery, not a join) while local "
                                       "work is unsaved: A. Replicated edits were already sent and come back with "
                                       "the baseline; anything local-only does not."})
        << log;
    const SyncStatus st = SyncSession::SnapshotStatus();
    EXPECT_EQ(st.state, SyncState::Live);
    EXPECT_FALSE(st.join_refused);
    // The baseline's own LSN replaces the old position, which carries the session past the hole at
    // 7.
    EXPECT_EQ(st.applied_lsn, 20u);
    std::lock_guard<std::mutex> lock(s.mutex);
    EXPECT_FALSE(s.rebaseline_requested) << "the recovery used the request up";
}

// Entity 1 is named as its own parent, the shortest possible cycle. The link is refused and
// cleared to root, with one warning and one count in the status.
TEST_F(SessionProcess, AParentCycleWarns) {
    Queue(SyncState::Live, {{1, {{"T", 1, {{"parent", U64(1)}}}}}}, {}, {});
    const std::string log = QvTest::CaptureLog([] { SyncSession::ProcessIntents(); });
    EXPECT_EQ(QvTest::LogMessages(log, "WARN"),
              std::vector<std::string>{"[Sync] 1 replicated parent link(s) formed a cycle -- refused and cleared to "
                                       "root; this client's scene graph now differs from the sender's, deliberately"});
    EXPECT_EQ(SyncSession::SnapshotStatus().parent_cycles, 1u);
}

// Each round plays for two frames and then leaves. Deltas that arrive during play are dropped and
// counted, acknowledgements stay queued, and the first Step after play raises the re-baseline
// request.
TEST_F(SessionProcess, PlaySessionsDropDeltasAndAskForOneBaseline) {
    const std::string left =
        "[Sync] left the play session -- the authored world is restored, and the session re-baselines to pick up "
        "whatever the server did while this peer was detached. No rejoin.";
    SyncSession& s = SyncSession::Instance();
    // Reads the request and lowers it in one locked step, so each round has to raise it afresh.
    auto requested = [&] {
        std::lock_guard<std::mutex> lock(s.mutex);
        const bool r = s.rebaseline_requested;
        s.rebaseline_requested = false;
        return r;
    };
    // Offline throughout: nothing is requested.
    PlaySession::SetActive(true);
    // Step has to run once during play, so that the next one can notice that play has ended.
    SyncSession::Step();
    PlaySession::SetActive(false);
    EXPECT_TRUE(QvTest::CaptureLog([] { SyncSession::Step(); }).empty());
    EXPECT_FALSE(requested());

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        PlaySession::SetActive(true);
        for (int frame = 0; frame < 2; ++frame) {
            // Each frame queues one cell delta and one row delta, and the row delta counts even
            // though it holds no operations.
            Queue(SyncState::Live, {{5, {{"T", 1, {{"hp", SessionProcessI32(5)}}}}}}, {{6, {}}}, {{77, 0, 1}});
            SyncSession::Step();
        }
        // Two deltas in each of two frames make 4 per round. The count is not reset between
        // rounds, so it reads 4 and then 8.
        EXPECT_EQ(SyncSession::SnapshotStatus().dropped_during_play, uint32_t(4 * (round + 1)));
        EXPECT_TRUE(SyncSession::SnapshotStatus().in_play_session);
        EXPECT_EQ(Waiting(), 2u) << "acknowledgements wait";
        PlaySession::SetActive(false);
        const std::string log = QvTest::CaptureLog([] { SyncSession::Step(); });
        // The notice is logged for the first round only, while the request checked next is raised
        // in both.
        EXPECT_EQ(QvTest::LogMessages(log, "INFO"), round == 0 ? std::vector<std::string>{left} : std::vector<std::string>{});
        EXPECT_TRUE(requested()) << "every play session asks for a baseline";
        // One acknowledgement per frame is still queued, because the Step that leaves play returns
        // before processing any.
        EXPECT_EQ(Waiting(), 2u) << "that frame does nothing else";
        EXPECT_FALSE(SyncSession::SnapshotStatus().in_play_session);
        // Locked only here, at the end of the round, because requested() and Waiting() take the
        // same mutex themselves.
        std::lock_guard<std::mutex> lock(s.mutex);
        // Without this the second round would find four acknowledgements waiting instead of two.
        s.incoming_acks.clear();
    }
    // The dropped deltas carried hp 5, so the initial 0 shows that none of them reached the table.
    EXPECT_EQ(scenerowstest::CellOf<int32_t>("T", "hp", 1), 0) << "no dropped delta was applied";
}

}  // namespace
