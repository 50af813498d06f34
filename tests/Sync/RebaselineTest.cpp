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
#include "Support/EngineTestSupport.h"
#include "Sync/BaselineWriter.h"
#include "Sync/SyncFixture.h"
#include "Sync/SyncSession.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Net;

namespace {

class Rebaseline : public synctest::SyncStore {
protected:
    void SetUp() override {
        SyncStore::SetUp();
        SyncSession::Shutdown();
        EntityRegistry::Instance().Clear();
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
        synctest::MustSql(with_camera ? "CREATE TABLE Cam (entity_id UINT64, fov FLOAT, view_matrix_0 FLOAT)"
                                      : "CREATE TABLE C (entity_id UINT64, hp INT)");
        for (uint64_t e : {1, 2, 3}) scenerowstest::Insert("A", e, 2);
        for (uint64_t e : {4, 5}) scenerowstest::Insert("B", e, 2);
        SnapshotTableSet set;
        EXPECT_TRUE(SnapshotTableSet::CaptureTables({"A", "B", with_camera ? "Cam" : "C"}, set).ok);
        synctest::MustSql("DELETE FROM A");
        synctest::MustSql("DELETE FROM B");
        return synctest::WriteImage(set);
    }
    static void Deliver(std::vector<uint8_t> image, uint64_t lsn, bool recovery = false) {
        SyncSession& s = SyncSession::Instance();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.baseline_image = std::move(image);
        s.baseline_lsn = lsn;
        s.baseline_stage = BaselineStage::Pending;
        s.rebaseline_requested = recovery;
        s.status.state = SyncState::ReceivingBaseline;
        s.status.actor_id = 3;
        s.status.session_id = 17;
    }
    static void DirtyAB() {
        UnsavedWork::Sources() = {{"a", "A", [] { return true; }}, {"b", "B", [] { return true; }}};
    }
};

TEST_F(Rebaseline, NothingPendingTouchesNothing) {
    EXPECT_FALSE(SyncSession::Rebaseline());
    EXPECT_EQ(SyncSession::SnapshotStatus().state, SyncState::Offline);
}

TEST_F(Rebaseline, AppliedBaselineResetsTheStreamsToItsLsn) {
    Deliver(ServerImage(), 40);
    SyncSession& s = SyncSession::Instance();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.incoming_cell_deltas.resize(2);
        s.incoming_row_deltas.resize(1);
        s.unsent_intents.resize(1);
        s.incoming_acks.resize(3);
        s.status.cell_deltas_failed = 4;
    }
    const int32_t runs = CsgDeferredAttach::RunCount();
    const std::string log = QvTest::CaptureLog([] { EXPECT_TRUE(SyncSession::Rebaseline()); });
    const std::vector<std::string> info = QvTest::LogMessages(log, "INFO");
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
    EXPECT_EQ(EntityRegistry::Instance().NameOf(4), "sync~4");
    std::lock_guard<std::mutex> lock(s.mutex);
    EXPECT_EQ(s.baseline_stage, BaselineStage::Applied);
    EXPECT_TRUE(s.baseline_image.empty());
    EXPECT_TRUE(s.incoming_cell_deltas.empty() && s.incoming_row_deltas.empty() && s.unsent_intents.empty() &&
                s.incoming_acks.empty());
    EXPECT_EQ(s.intents.Watermark(), 40u);
}

TEST_F(Rebaseline, AJoinOverUnsavedWorkIsRefusedAndARecoveryGoesAhead) {
    std::vector<uint8_t> image = ServerImage();
    DirtyAB();
    Deliver(image, 40);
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
    image[0] ^= 0xFF;
    Deliver(image, 40);
    const std::string log = QvTest::CaptureLog([] { EXPECT_TRUE(SyncSession::Rebaseline()); });
    EXPECT_EQ(QvTest::LogMessages(log, "ERROR"), std::vector<std::string>{"[Sync] baseline decode failed: bad magic"});
    const SyncStatus st = SyncSession::SnapshotStatus();
    EXPECT_EQ(st.state, SyncState::Offline);
    EXPECT_EQ(st.actor_id, 0u);
    EXPECT_EQ(st.session_id, 0u);
    EXPECT_EQ(scenerowstest::Rows("A"), 0u);
}

TEST_F(Rebaseline, ABaselineLeavingNoPlayCameraSaysSo) {
    Deliver(ServerImage(true), 40);
    const std::string log = QvTest::CaptureLog([] { EXPECT_TRUE(SyncSession::Rebaseline()); });
    EXPECT_TRUE(SyncSession::SnapshotStatus().play_camera_missing);
    const std::vector<std::string> warn = QvTest::LogMessages(log, "WARN");
    EXPECT_NE(std::find(warn.begin(), warn.end(), "[Sync] " + SyncSession::CheckPlayCamera()), warn.end()) << log;
}

TEST_F(Rebaseline, MoreBaselineEntitiesThanTheNameBudgetAreReported) {
    synctest::MustSql("CREATE TABLE Crowd (entity_id UINT64, hp INT)");
    scenerowstest::AddRows("Crowd", 5000);
    uint64_t* ids = synctest::Cells<uint64_t>("Crowd", "entity_id");
    ASSERT_NE(ids, nullptr);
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

}  // namespace
