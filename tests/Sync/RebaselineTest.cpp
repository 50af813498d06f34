// A pending baseline applied by the session over DoDB: the join over unsaved work refused
// without touching DoDB, a recovery applied with its warning, the applied baseline's
// status, queues and tracker, a decode failure, and the play-camera warning. Images come
// from the test writer over captured tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Csg/CsgDeferredAttach.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/Hierarchy.h"
#include "Support/EngineTestSupport.h"
#include "Sync/BaselineImage.h"
#include "Sync/BaselineWriter.h"
#include "Sync/Session/TestTransport.h"
#include "Sync/SyncFixture.h"
#include "Sync/SyncSession.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Net;

namespace {

// The session's own lines at that level (adopting rows may log about the placeholder's texture).
std::vector<std::string> SyncLines(const std::string& log, const char* level) {
    std::vector<std::string> out;
    for (const std::string& line : QvTest::LogMessages(log, level))
        if (line.rfind("[Sync]", 0) == 0) out.push_back(line);
    return out;
}

// A test makes an image with ServerImage, places it in the session with Deliver as if a transport
// had just received it, and calls Rebaseline. It then reads the outcome from the status snapshot,
// the log and the live tables. The session, the names and the unsaved work sources are
// process-wide, so both SetUp and TearDown reset them.
class Rebaseline : public synctest::SyncStore {
protected:
    void SetUp() override {
        SyncStore::SetUp();
        SyncSession::Shutdown();
        EntityRegistry::Instance().Clear();
        // A source left by another test would count as unsaved work and make the joins in this one
        // refused.
        UnsavedWork::Sources().clear();
    }
    void TearDown() override {
        UnsavedWork::Sources().clear();
        SyncSession::Shutdown();
        EntityRegistry::Instance().Clear();
        SyncStore::TearDown();
    }
    // Three tables of the server's world (5 entities) written as an image, then emptied
    // here so that only the image holds them.
    static std::vector<uint8_t> ServerImage(bool with_camera = false) {
        synctest::MustSql("CREATE TABLE A (entity_id UINT64, hp INT)");
        synctest::MustSql("CREATE TABLE B (entity_id UINT64, hp INT)");
        // The third table never gets a row. As Cam it gives a baseline that carries a camera table
        // without a camera, which is what the warning test needs.
        synctest::MustSql(with_camera ? "CREATE TABLE Cam (entity_id UINT64, fov FLOAT, view_matrix_0 FLOAT)"
                                      : "CREATE TABLE C (entity_id UINT64, hp INT)");
        for (uint64_t e : {1, 2, 3}) scenerowstest::Insert("A", e, 2);
        for (uint64_t e : {4, 5}) scenerowstest::Insert("B", e, 2);
        // The capture has to come before the deletes, or the image would carry empty tables. Since
        // A is empty afterwards, its row count later tells whether a baseline was applied.
        SnapshotTableSet set;
        EXPECT_TRUE(SnapshotTableSet::CaptureTables({"A", "B", with_camera ? "Cam" : "C"}, set).ok);
        synctest::MustSql("DELETE FROM A");
        synctest::MustSql("DELETE FROM B");
        return synctest::WriteImage(set);
    }
    // Sets the image, its lsn and the Pending stage under one lock, so the session can't see them
    // half set. The lock ends on return, before a test calls into the session.
    static void Deliver(std::vector<uint8_t> image, uint64_t lsn, bool recovery = false) {
        SyncSession& s = SyncSession::Instance();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.baseline_image = std::move(image);
        s.baseline_lsn = lsn;
        s.baseline_stage = BaselineStage::Pending;
        // True marks a baseline the session asked for itself to recover. It goes ahead over
        // unsaved work, where a join is refused.
        s.rebaseline_requested = recovery;
        s.status.state = SyncState::ReceivingBaseline;
        // Actor and session ids are nonzero so that the failure tests can see them fall back to 0.
        s.status.actor_id = 3;
        s.status.session_id = 17;
    }
    // Both sources report dirty whenever asked, so the state lasts through several deliveries. The
    // second string of each is the one shown to the user, joined as "A; B".
    static void DirtyAB() {
        UnsavedWork::Sources() = {{"a", "A", [] { return true; }}, {"b", "B", [] { return true; }}};
    }
};

TEST_F(Rebaseline, NothingPendingTouchesNothing) {
    EXPECT_FALSE(SyncSession::Rebaseline());
    EXPECT_EQ(SyncSession::SnapshotStatus().state, SyncState::Offline);
}

// Deltas, intents and acks queued before the baseline refer to a state it replaces, so applying it
// has to empty the queues and restart every counter at its lsn.
TEST_F(Rebaseline, AppliedBaselineResetsTheStreamsToItsLsn) {
    Deliver(ServerImage(), 40);
    SyncSession& s = SyncSession::Instance();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Default entries are enough, as the test checks only that they are dropped. The failure
        // count of 4 is there to be reset as well.
        s.incoming_cell_deltas.resize(2);
        s.incoming_row_deltas.resize(1);
        s.unsent_intents.resize(1);
        s.incoming_acks.resize(3);
        s.status.cell_deltas_failed = 4;
    }
    // The count runs for the whole process, so the test compares the difference and not a fixed
    // number.
    const int32_t runs = CsgDeferredAttach::RunCount();
    const std::string log = QvTest::CaptureLog([] { EXPECT_TRUE(SyncSession::Rebaseline()); });
    const std::vector<std::string> info = QvTest::LogMessages(log, "INFO");
    // Looks for the line among the others, because adopting rows may log more at INFO. The 5
    // synthesized names are for entities 1 to 3 of A and 4 and 5 of B.
    EXPECT_NE(std::find(info.begin(), info.end(),
                        "[Sync] baseline applied (lsn 40, 3 tables, 0 stale names dropped, 0 reassigned, 5 "
                        "synthesized) -- Live"),
              info.end())
        << log;
    const SyncStatus st = SyncSession::SnapshotStatus();
    EXPECT_EQ(st.state, SyncState::Live);
    EXPECT_TRUE(st.baseline_applied);
    EXPECT_EQ(st.applied_lsn, 40u);
    EXPECT_EQ(st.max_lsn, 40u);
    EXPECT_EQ(st.cell_deltas_failed, 0u);
    EXPECT_EQ(st.synthesized, 5u);
    EXPECT_FALSE(st.play_camera_missing) << "the baseline names no play-camera table";
    ASSERT_EQ(st.baseline_tables.size(), 3u);
    EXPECT_EQ(st.baseline_tables[0].sample_entity_ids, (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(CsgDeferredAttach::RunCount(), runs + 1);
    EXPECT_EQ(scenerowstest::Rows("A"), 3u);
    // An entity the baseline gives no name for is called "sync~" followed by its id.
    EXPECT_EQ(EntityRegistry::Instance().NameOf(4), "sync~4");
    // Locked after the last call into the session, since a std::mutex can't be taken twice by one
    // thread.
    std::lock_guard<std::mutex> lock(s.mutex);
    EXPECT_EQ(s.baseline_stage, BaselineStage::Applied);
    EXPECT_TRUE(s.baseline_image.empty());
    EXPECT_TRUE(s.incoming_cell_deltas.empty() && s.incoming_row_deltas.empty() && s.unsent_intents.empty() &&
                s.incoming_acks.empty());
    // The tracker restarts at the baseline's lsn together with the applied and max lsn.
    EXPECT_EQ(s.intents.Watermark(), 40u);
}

// Runs the same image twice over the same unsaved work, first as a join and then as a recovery, so
// the recovery flag is what decides between refusal and apply.
TEST_F(Rebaseline, AJoinOverUnsavedWorkIsRefusedAndARecoveryGoesAhead) {
    std::vector<uint8_t> image = ServerImage();
    DirtyAB();
    Deliver(image, 40);
    // True means that a pending baseline was dealt with, not that it was applied; only the case
    // with nothing pending gives false. The refusal shows in the status and writes nothing to the
    // log.
    std::string log = QvTest::CaptureLog([] { EXPECT_TRUE(SyncSession::Rebaseline()); });
    EXPECT_TRUE(log.empty()) << log;
    SyncStatus st = SyncSession::SnapshotStatus();
    EXPECT_EQ(st.state, SyncState::Offline);
    EXPECT_TRUE(st.join_refused);
    EXPECT_EQ(st.unsaved_work, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(st.last_error,
              "join refused: the loaded scene has unsaved work a join would discard -- A; B. Save or discard, then "
              "reconnect.");
    EXPECT_EQ(scenerowstest::Rows("A"), 0u) << "DoDB untouched";

    // The sources are still dirty here. The image can be delivered again because Deliver took a
    // copy the first time.
    Deliver(image, 41, true);
    log = QvTest::CaptureLog([] { EXPECT_TRUE(SyncSession::Rebaseline()); });
    const std::vector<std::string> warn = QvTest::LogMessages(log, "WARN");
    EXPECT_NE(std::find(warn.begin(), warn.end(),
                        "[Sync] re-baselining inside the session (recovery, not a join) while local work is unsaved: A; "
                        "B. Replicated edits were already sent and come back with the baseline; anything local-only "
                        "does not."),
              warn.end())
        << log;
    EXPECT_EQ(SyncSession::SnapshotStatus().state, SyncState::Live);
    EXPECT_EQ(scenerowstest::Rows("A"), 3u);
}

TEST_F(Rebaseline, ABadImageDropsTheSessionAndLeavesDoDB) {
    std::vector<uint8_t> image = ServerImage();
    // Flipping all bits of the first byte changes it whatever its value was, which breaks the
    // magic the decoder checks first.
    image[0] ^= 0xFF;
    Deliver(image, 40);
    const std::string log = QvTest::CaptureLog([] { EXPECT_TRUE(SyncSession::Rebaseline()); });
    EXPECT_EQ(QvTest::LogMessages(log, "ERROR"), std::vector<std::string>{"[Sync] baseline decode failed: bad magic"});
    const SyncStatus st = SyncSession::SnapshotStatus();
    EXPECT_EQ(st.state, SyncState::Offline);
    EXPECT_EQ(st.actor_id, 0u);
    EXPECT_EQ(st.session_id, 0u);
    // ServerImage left A empty, so zero rows shows that the failed decode stopped before any table
    // was written.
    EXPECT_EQ(scenerowstest::Rows("A"), 0u);
}

// The image has a camera table with no rows, so nothing is left to play through. The baseline
// still applies, and the status and one warning report the lack.
TEST_F(Rebaseline, ABaselineLeavingNoPlayCameraSaysSo) {
    Deliver(ServerImage(true), 40);
    const std::string log = QvTest::CaptureLog([] { EXPECT_TRUE(SyncSession::Rebaseline()); });
    EXPECT_TRUE(SyncSession::SnapshotStatus().play_camera_missing);
    const std::vector<std::string> warn = QvTest::LogMessages(log, "WARN");
    // The expected text comes from CheckPlayCamera itself, so this test ties the log line to that
    // method and does not fix its wording.
    EXPECT_NE(std::find(warn.begin(), warn.end(), "[Sync] " + SyncSession::CheckPlayCamera()), warn.end()) << log;
}

// One entity per row gives 5000 entities against a budget of 4096 names, which leaves 5000 - 4096
// = 904 unnamed. They are still applied; only their names are missing.
TEST_F(Rebaseline, MoreBaselineEntitiesThanTheNameBudgetAreReported) {
    synctest::MustSql("CREATE TABLE Crowd (entity_id UINT64, hp INT)");
    scenerowstest::AddRows("Crowd", 5000);
    uint64_t* ids = synctest::Cells<uint64_t>("Crowd", "entity_id");
    ASSERT_NE(ids, nullptr);
    // Writes the ids straight into the column, giving 1000 to 5999, so each row is a separate
    // entity that needs its own name.
    for (uint64_t r = 0; r < 5000; ++r) ids[r] = 1000 + r;
    SnapshotTableSet set;
    ASSERT_TRUE(SnapshotTableSet::CaptureTables({"Crowd"}, set).ok);
    Deliver(synctest::WriteImage(set), 50);
    const std::string log = QvTest::CaptureLog([] { EXPECT_TRUE(SyncSession::Rebaseline()); });
    const std::vector<std::string> warn = QvTest::LogMessages(log, "WARN");
    EXPECT_NE(std::find(warn.begin(), warn.end(),
                        "[Sync] 904 baseline entities are UNNAMED (name budget 4096 exhausted) -- they exist and "
                        "render, but the Hierarchy does not list them and no ?name= lookup can address them"),
              warn.end())
        << log.substr(0, 2000);
    EXPECT_EQ(SyncSession::SnapshotStatus().unnamed, 904u);
    EXPECT_EQ(SyncSession::SnapshotStatus().synthesized, 4096u);
}

// A refusal only marks the stage as Failed; stopping and joining the transport is left to the next
// Step. The test looks at the session between the two to fix that order.
TEST_F(Rebaseline, ARefusedJoinStopsTheTransportOnTheNextStep) {
    std::vector<uint8_t> image = ServerImage();
    DirtyAB();
    synctest::TestTransport transport;
    transport.Start();
    Deliver(image, 40);
    EXPECT_TRUE(SyncSession::Rebaseline());
    EXPECT_EQ(transport.Stops(), 0) << "the refusal itself stops nothing";
    {
        // The block gives the mutex back before Step runs, which has to take the transport out of
        // the same record.
        SyncSession& s = SyncSession::Instance();
        std::lock_guard<std::mutex> lock(s.mutex);
        EXPECT_EQ(s.baseline_stage, BaselineStage::Failed);
        EXPECT_TRUE(s.transport_thread.joinable());
    }
    const std::string log = QvTest::CaptureLog([] { SyncSession::Step(); });
    EXPECT_EQ(transport.Stops(), 1);
    {
        SyncSession& s = SyncSession::Instance();
        std::lock_guard<std::mutex> lock(s.mutex);
        EXPECT_FALSE(s.transport_thread.joinable()) << "joined and taken out of the record";
        EXPECT_EQ(s.transport, nullptr);
    }
    EXPECT_TRUE(SyncSession::SnapshotStatus().join_refused) << "the step keeps the refusal for the status";
    // The transport pointer is null by now, so a further step must find nothing to stop.
    SyncSession::Step();
    EXPECT_EQ(transport.Stops(), 1) << "a stopped transport is never called again";
    EXPECT_EQ(scenerowstest::Rows("A"), 0u) << log;
}

// Tables are applied in image order with no rollback. A goes in, T then fails on its BOOL column,
// and the test fixes what remains: A's rows, names and counts stay, while the session goes
// offline.
TEST_F(Rebaseline, ARestoreFailureDropsTheSessionAndKeepsTheFirstTablesCounts) {
    SnapshotTableSet set;
    {
        std::vector<uint8_t> good = ServerImage();
        // Decoding a good image back into a set gives real table data to edit; the changed set is
        // written as a new image below.
        uint32_t error = 0;
        ASSERT_TRUE(BaselineImage::Decode(good.data(), good.size(), set, error));
    }
    set.tables.resize(1);  // A: entities 1, 2, 3
    TableSnapshot t;
    t.name = "T";
    t.rows = 1;
    ColumnSnapshot id;
    id.name = "entity_id";
    // Borrowed from A's entity_id column, so T's id column has the same type without repeating its
    // code here.
    id.col_type = set.tables[0].columns[0].col_type;
    id.elem_size = 8;
    id.rows = 1;
    // Entity id 9 as eight bytes, lowest byte first. It occurs in no other table, so a name for 9
    // could only come from T.
    id.payload = {9, 0, 0, 0, 0, 0, 0, 0};
    ColumnSnapshot flag;
    flag.name = "flag";
    flag.col_type = 10;  // BOOL: bit-packed, no cell to write
    flag.elem_size = 0;
    flag.rows = 1;
    flag.payload = {1};
    t.columns = {id, flag};
    set.tables.push_back(t);
    Deliver(synctest::WriteImage(set), 40);
    const std::string log = QvTest::CaptureLog([] { EXPECT_TRUE(SyncSession::Rebaseline()); });
    EXPECT_EQ(SyncLines(log, "ERROR"),
              std::vector<std::string>{"[Sync] baseline apply failed: BitPackedColumn (T.flag)"})
        << log;
    // Neither the applied line nor any other session line may appear at INFO, since the apply did
    // not finish.
    EXPECT_TRUE(SyncLines(log, "INFO").empty()) << log;
    const SyncStatus st = SyncSession::SnapshotStatus();
    EXPECT_EQ(st.state, SyncState::Offline);
    EXPECT_EQ(st.actor_id, 0u);
    EXPECT_EQ(st.session_id, 0u);
    EXPECT_EQ(st.last_error, "baseline apply failed: BitPackedColumn (T.flag)");
    EXPECT_FALSE(st.baseline_applied);
    // The per-table counts are taken as each table completes, so they cover A although the
    // baseline as a whole is not marked as applied.
    EXPECT_EQ(st.synthesized, 3u) << "the restored first table's entities are named, the failed table's are not";
    EXPECT_EQ(st.tables_kept, 1u) << "A fitted its live table";
    EXPECT_EQ(st.tables_recreated, 0u) << "T failed before it counted";
    EXPECT_TRUE(st.baseline_tables.empty());
    EXPECT_EQ(EntityRegistry::Instance().NameOf(2), "sync~2");
    EXPECT_EQ(EntityRegistry::Instance().NameOf(9), "");
    EXPECT_EQ(scenerowstest::Rows("A"), 3u);
    SyncSession& s = SyncSession::Instance();
    std::lock_guard<std::mutex> lock(s.mutex);
    EXPECT_EQ(s.baseline_stage, BaselineStage::Failed);
}

// A parent link that leads back to its own entity would make a walk up the hierarchy endless, so
// the apply clears it to 0. The second case shows that an ordinary link is kept and counted.
TEST_F(Rebaseline, ABaselineParentCycleIsClearedWithOneWarning) {
    const std::string warning =
        "[Sync] baseline carried 1 parent link(s) forming a cycle -- refused and cleared to root; this client's scene "
        "graph now differs from the sender's, deliberately";
    struct Case {
        const char* what;
        uint64_t parent_of_7;  // entity 8's parent is 0
        std::vector<std::string> warn;
        uint64_t cycles;
        uint64_t linked;
    };
    // In the first case 7 points at itself: one cycle, no link. In the second the chain runs 7, 8,
    // 0 and ends at the root, so there is one link and no warning.
    const std::vector<Case> cases = {
        {"7 names itself", 7, {warning}, 1, 0},
        {"7 under 8", 8, {}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case left the session Live with its counts, so it is shut down to start the
        // next one afresh.
        SyncSession::Shutdown();
        synctest::MustSql("DROP TABLE IF EXISTS P");
        synctest::MustSql("CREATE TABLE P (entity_id UINT64, parent UINT64, depth INT, tags UINT64)");
        for (uint64_t e : {7, 8}) {
            scenerowstest::Insert("P", e, 4);
            Ecs::Hierarchy::Remember(e, 0);
        }
        // Row 0 is entity 7, the first one inserted. The cell is set before the capture, so the
        // image carries the link.
        synctest::Cells<uint64_t>("P", "parent")[0] = c.parent_of_7;
        SnapshotTableSet set;
        ASSERT_TRUE(SnapshotTableSet::CaptureTables({"P"}, set).ok);
        Deliver(synctest::WriteImage(set), 40);
        const std::string log = QvTest::CaptureLog([] { EXPECT_TRUE(SyncSession::Rebaseline()); });
        EXPECT_EQ(SyncLines(log, "WARN"), c.warn) << log;
        const SyncStatus st = SyncSession::SnapshotStatus();
        EXPECT_EQ(st.state, SyncState::Live);
        EXPECT_EQ(st.parent_cycles, c.cycles);
        EXPECT_EQ(st.parents_linked, c.linked);
        // Reads the live table after the apply, so this checks the stored cell and not just the
        // counters.
        EXPECT_EQ(synctest::Cells<uint64_t>("P", "parent")[0], c.cycles ? 0u : c.parent_of_7)
            << "a cycle is cleared to root";
    }
}

// Rows can be kept out in two ways: a whole table that has an editor_camera column, and single
// rows marked by their tags. Both must also leave this peer's own rows and the name registry
// alone.
TEST_F(Rebaseline, DontReplicateRowsAndEditorCamerasStayOutOfTheApply) {
    synctest::MustSql("CREATE TABLE Editor (entity_id UINT64, editor_camera UINT64)");
    synctest::MustSql("CREATE TABLE Mixed (entity_id UINT64, tags UINT64)");
    for (uint64_t e : {1, 2}) scenerowstest::Insert("Editor", e, 2);
    for (uint64_t e : {10, 11, 12}) scenerowstest::Insert("Mixed", e, 2);
    // Row 1 is entity 11, so the row to drop lies between two that stay; the check below then
    // shows that 12 moves up behind 10.
    synctest::Cells<uint64_t>("Mixed", "tags")[1] = 0x81;  // 11 is local to the sender
    SnapshotTableSet set;
    ASSERT_TRUE(SnapshotTableSet::CaptureTables({"Editor", "Mixed"}, set).ok);
    synctest::MustSql("DELETE FROM Editor");
    synctest::MustSql("DELETE FROM Mixed");
    // Inserted after the capture, so 50 is not in the image. An apply that replaced or emptied
    // Editor would lose it.
    scenerowstest::Insert("Editor", 50, 2);  // this peer's own editor camera
    Deliver(synctest::WriteImage(set), 40);
    const std::string log = QvTest::CaptureLog([] { EXPECT_TRUE(SyncSession::Rebaseline()); });
    const std::vector<std::string> info = SyncLines(log, "INFO");
    // The 3 dropped rows are Editor's two and entity 11 of Mixed. That leaves one table to apply,
    // with 10 and 12 as the two entities that get a name.
    EXPECT_EQ(info, (std::vector<std::string>{
                        "[Sync] baseline: dropped 3 DontReplicate row(s) from tables that also carry replicated rows",
                        "[Sync] baseline applied (lsn 40, 1 tables, 0 stale names dropped, 0 reassigned, 2 "
                        "synthesized) -- Live"}))
        << log;
    EXPECT_EQ(scenerowstest::Rows("Editor"), 1u) << "the local editor camera is kept";
    EXPECT_EQ(synctest::Cells<uint64_t>("Editor", "entity_id")[0], 50u);
    // Stops the test if the count is wrong, because the next check reads the second row directly.
    ASSERT_EQ(scenerowstest::Rows("Mixed"), 2u);
    EXPECT_EQ(synctest::Cells<uint64_t>("Mixed", "entity_id")[1], 12u);
    const SyncStatus st = SyncSession::SnapshotStatus();
    ASSERT_EQ(st.baseline_tables.size(), 1u);
    EXPECT_EQ(st.baseline_tables[0].name, "Mixed");
    // A dropped row must leave no trace, so entity 11 has not been given a name either.
    EXPECT_EQ(EntityRegistry::Instance().NameOf(11), "");
}

}  // namespace
