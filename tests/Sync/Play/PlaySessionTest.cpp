// The play session against DoDB started in process and the GPU instance tables on
// lavapipe: the authored world held when the play flag turns on and put back, rows byte
// for byte, when it turns off; sort keys re-resolved after renumbering; capture and
// restore failures; the discard of a scene switch.
#include <gtest/gtest.h>

#include <functional>

#include "Physics/Physics2DStepPlan.h"
#include "Rendering/BatchRegistry.h"
#include "Scene/SceneRows/SceneRowsGpuFixture.h"
#include "Support/EngineTestSupport.h"
#include "Sync/PlaySession.h"
#include "Sync/SyncFixture.h"

using namespace Oskeldar::Quorvane;
using synctest::MustSql;
using synctest::Sql;

namespace {

// Counts calls of the hook that SetUp installs, across one test. The tests expect one call per
// completed restore, and none after a failed capture or a failed restore.
int g_voxelInvalidations = 0;
void RecordVoxelInvalidate() { ++g_voxelInvalidations; }

// Put in place of the snapshot calls' ready check, it makes a capture report NotInitialized while
// the store itself keeps running.
bool NotReady() { return false; }
// Put in place of the snapshot calls' grow. Its negative result makes a restore stop with
// ReserveFailed before the first table is back.
int64_t RefuseGrow(const char*, uint64_t, uint64_t) { return -20; }

std::vector<std::string> Lines(const std::string& captured, const char* level) {
    return QvTest::LogMessages(captured, level);
}

// The result is grouped by level, not by time: INFO lines come first, then WARN, then ERROR. Lines
// of other subsystems are dropped, so a test can compare the whole vector and also catch an extra
// play line.
std::vector<std::string> PlayLines(const std::string& captured) {
    std::vector<std::string> out;
    for (const char* level : {"INFO", "WARN", "ERROR"})
        for (const std::string& m : Lines(captured, level))
            if (m.rfind("[Play]", 0) == 0) out.push_back(std::string(level) + " " + m);
    return out;
}

// The caller passes kib already divided and rounded down. The tests compare the text in full, so a
// change to the session's wording has to be made here as well.
std::string Detached(uint64_t tables, uint64_t rows, uint64_t kib) {
    return "[Play] detached -- authored world held (" + std::to_string(tables) + " tables, " + std::to_string(rows) +
           " rows, " + std::to_string(kib) + " KiB). The simulation now runs against a copy; Stop restores this.";
}

// The marker goes into one matrix element so that records differ from each other; a lost or
// swapped record then shows up when snapshots are compared. The result is kNoGpuSlot when no slot
// could be had, so callers assert on it.
uint32_t Slot(uint8_t kind, float marker, uint32_t id) {
    Rendering::GpuInstance i;
    i.matrix[12] = marker;
    i.entity = id;
    return Rendering::GpuInstanceTable::AllocateSlot(kind, &i);
}

// Compares free lists as well as counts, records and ids, because freeing one slot and taking
// another can leave the count unchanged.
void ExpectSameSlots(const Rendering::GpuInstanceTableSnapshot& a, const Rendering::GpuInstanceTableSnapshot& b) {
    // The pairs hold pointers, so the loop covers both tables without copying their vectors. The
    // appendOnly member belongs to the snapshot as a whole and is compared once, after the loop.
    for (auto [x, y] : {std::pair{&a.staticTable, &b.staticTable}, std::pair{&a.dynamicTable, &b.dynamicTable}}) {
        EXPECT_EQ(x->count, y->count);
        EXPECT_EQ(x->freeList, y->freeList);
        EXPECT_EQ(x->records, y->records);
        EXPECT_EQ(x->ids, y->ids);
    }
    EXPECT_EQ(a.appendOnly, b.appendOnly);
}

// Copies the cells out, so the result doesn't depend on the table's memory afterwards. A missing
// column gives an empty vector instead of a read through null.
std::vector<uint16_t> SortKeys(const std::string& table) {
    const uint16_t* cells = synctest::Cells<uint16_t>(table, "sort_key");
    const uint64_t rows = scenerowstest::Rows(table);
    return cells ? std::vector<uint16_t>(cells, cells + rows) : std::vector<uint16_t>();
}

// Everything these tests touch besides the rows is process-wide: the play flag, the held world,
// entity names, hierarchy depths, batch ids, GPU slots and the physics pause. The fixture
// therefore clears it around each test. Tests build an authored world, call Flip(true), change
// things as a simulation would, call Flip(false) and compare.
class PlaySessionTest : public scenerowstest::GpuSceneRows {
protected:
    static void SetUpTestSuite() { StartDevice([] { Rendering::GpuInstanceTable::ReleaseAll(); }); }
    static void TearDownTestSuite() { StopDevice(); }
    void SetUp() override {
        GpuSceneRows::SetUp();
        Rendering::BatchRegistry::Clear();
        EntityRegistry::Instance().Clear();
        Ecs::Hierarchy::Clear();
        // The flag goes off before the held world is dropped, and no poll runs in between, so a
        // world left by an earlier test is thrown away and not restored into this one.
        PlaySession::SetActive(false);
        PlaySession::DiscardHeld();
        PlaySession::SetVoxelIndexInvalidateHook(&RecordVoxelInvalidate);
        g_voxelInvalidations = 0;
        Physics2DStepPlan::ClearPause();
    }
    void TearDown() override {
        // Comes first so that a test which returned early from a failed ASSERT, with a replaced
        // call still installed, can't pass it on to the cleanup or to the next test.
        Net::Detail::SnapshotCalls() = Net::Detail::DefaultSnapshotCalls();
        PlaySession::SetActive(false);
        PlaySession::DiscardHeld();
        PlaySession::SetVoxelIndexInvalidateHook(nullptr);
        Rendering::BatchRegistry::Clear();
        EntityRegistry::Instance().Clear();
        Ecs::Hierarchy::Clear();
        Rendering::GpuInstanceTable::ReleaseAll();
        GpuSceneRows::TearDown();
    }
    // The flag set and one frame's poll; the console lines it gave.
    static std::string Flip(bool on) {
        // Setting the flag does no capture or restore that a test could see in the result: the log
        // is taken around Poll alone, and Poll is where the change of the flag is acted on.
        PlaySession::SetActive(on);
        return QvTest::CaptureLog([] { PlaySession::Poll(); });
    }
};

// Checks the full round trip over the kinds of state a session holds: rows, names, hierarchy
// depths and GPU slots. Each kind is changed during play, so a part that was not restored makes a
// comparison fail.
TEST_F(PlaySessionTest, PlayOffPutsTheAuthoredWorldBack) {
    MustSql("CREATE TABLE Mover (entity_id UINT64, x FLOAT32, label VARCHAR, gpu_slot UINT32)");
    MustSql("INSERT INTO Mover VALUES (1, 1.5, 'one', 0)");
    MustSql("INSERT INTO Mover VALUES (2, 2.5, 'a label longer than any short text cell', 1)");
    MustSql("INSERT INTO Mover VALUES (3, 3.5, 'three', 2)");
    MustSql("CREATE TABLE Other (id UINT32, v INT64)");
    MustSql("INSERT INTO Other VALUES (7, -70)");
    MustSql("INSERT INTO Other VALUES (8, -80)");
    EntityRegistry& names = EntityRegistry::Instance();
    names.SetName(1, "Alpha");
    names.SetName(2, "Beta");
    names.SetName(3, "Gamma");
    // The second argument is a depth, as the snapshot comparison further down reads it back:
    // entity 2 is at depth 1 and entity 3 at depth 2. Entity 1 has no entry yet.
    Ecs::Hierarchy::Remember(2, 1);
    Ecs::Hierarchy::Remember(3, 2);
    ASSERT_NE(Slot(1, 10, 1), Rendering::kNoGpuSlot);
    ASSERT_NE(Slot(1, 20, 2), Rendering::kNoGpuSlot);
    ASSERT_NE(Slot(0, 30, 3), Rendering::kNoGpuSlot);

    // A reference capture taken by the test itself, so the final comparison doesn't rely on the
    // session's own copy. Its byte count also feeds the expected held size.
    Net::SnapshotTableSet before;
    const Net::SnapshotCaptureResult cap = Net::SnapshotTableSet::Capture(before);
    ASSERT_TRUE(cap.ok);
    Rendering::GpuInstanceTableSnapshot slotsBefore;
    Rendering::GpuInstanceTable::CaptureSnapshot(slotsBefore);
    const std::vector<EntityNameEntry> namesBefore = names.Snapshot();
    std::vector<Ecs::Hierarchy::ParentLink> depthsBefore;
    Ecs::Hierarchy::SortedSnapshot(depthsBefore);

    const std::string on = Flip(true);
    // Three slots: 3 records of 48 bytes and 3 entity ids of 4.
    const uint64_t heldBytes = cap.bytes + 3 * 48 + 3 * 4;
    // The slots add 144 + 12 = 156 bytes to the table bytes. Names and depths are put back too,
    // but they are not part of this count.
    EXPECT_EQ(PlaySession::Held().held_bytes, heldBytes);
    EXPECT_EQ(PlayLines(on), std::vector<std::string>{"INFO " + Detached(2, 5, heldBytes / 1024)});
    EXPECT_EQ(PlaySession::Held().held, 1);

    // The simulation: rows changed and deleted, a rename, a reparent, a new table, slots.
    MustSql("UPDATE Mover SET x = 99.0");
    MustSql("UPDATE Mover SET label = 'played' WHERE entity_id = 3");
    MustSql("DELETE FROM Other WHERE id = 7");
    names.SetName(2, "Renamed");
    Ecs::Hierarchy::Remember(3, 1);
    // Entity 1 had no entry before play, so putting old depths back is not enough; the restore
    // also has to remove this one.
    Ecs::Hierarchy::Remember(1, 1);
    MustSql("CREATE TABLE Spawned (id UINT32, w FLOAT64)");
    MustSql("INSERT INTO Spawned VALUES (5, 0.5)");
    ASSERT_NE(Slot(1, 40, 9), Rendering::kNoGpuSlot);
    // Together with the slot taken just above, this changes both the records and the free list,
    // and the restore has to undo both.
    Rendering::GpuInstanceTable::FreeSlot(Rendering::kDynamicSlotBit | 0);
    {
        Net::SnapshotTableSet played;
        ASSERT_TRUE(Net::SnapshotTableSet::Capture(played).ok);
        ASSERT_FALSE(played.tables == before.tables);  // else the restore below would prove nothing
    }

    const std::string off = Flip(false);
    EXPECT_EQ(PlayLines(off), std::vector<std::string>{"INFO [Play] restored the authored world (2 tables, 5 rows)."});
    EXPECT_EQ(PlaySession::Held().held, 0);

    Net::SnapshotTableSet after;
    // Captured by name because Spawned still exists; a capture of the whole store would hold three
    // tables and could not equal the reference.
    ASSERT_TRUE(Net::SnapshotTableSet::CaptureTables({"Mover", "Other"}, after).ok);
    synctest::ExpectSameTables(before, after);
    EXPECT_EQ(synctest::TextAt("Mover", "label", 1), "a label longer than any short text cell");
    // The table made during play keeps its schema and has no rows.
    EXPECT_EQ(scenerowstest::Rows("Spawned"), 0u);
    // An emptied table must still be usable, so a row is inserted and counted after the restore.
    EXPECT_GE(Sql("INSERT INTO Spawned VALUES (6, 1.5)"), 0);
    EXPECT_EQ(scenerowstest::Rows("Spawned"), 1u);
    const std::vector<EntityNameEntry> namesAfter = names.Snapshot();
    ASSERT_EQ(namesAfter.size(), namesBefore.size());
    for (size_t i = 0; i < namesBefore.size(); ++i) {
        EXPECT_EQ(namesAfter[i].entityId, namesBefore[i].entityId);
        EXPECT_EQ(namesAfter[i].name, namesBefore[i].name);
    }
    // The lookup by name has to be restored along with the names: Beta resolves to 2 again, and
    // the name given during play gives 0, the result for an unknown name.
    EXPECT_EQ(names.FindByName("Beta"), 2u);
    EXPECT_EQ(names.FindByName("Renamed"), 0u);
    std::vector<Ecs::Hierarchy::ParentLink> depthsAfter;
    Ecs::Hierarchy::SortedSnapshot(depthsAfter);
    ASSERT_EQ(depthsAfter.size(), depthsBefore.size());
    for (size_t i = 0; i < depthsBefore.size(); ++i) {
        EXPECT_EQ(depthsAfter[i].entity, depthsBefore[i].entity);
        EXPECT_EQ(depthsAfter[i].depth, depthsBefore[i].depth);
    }
    Rendering::GpuInstanceTableSnapshot slotsAfter;
    Rendering::GpuInstanceTable::CaptureSnapshot(slotsAfter);
    ExpectSameSlots(slotsBefore, slotsAfter);
    // The single call comes from the whole on and off cycle, so capture and restore together
    // invalidate the index once.
    EXPECT_EQ(g_voxelInvalidations, 1);
}

// Guards against a second session that reuses the first one's copy. The row put into B between the
// sessions exists only in the second capture, so B must come back as 5, neither empty nor 6.
TEST_F(PlaySessionTest, TwoSessionsInARowEachRestoreTheirOwnFreshCapture) {
    MustSql("CREATE TABLE A (id UINT32, v INT32)");
    MustSql("INSERT INTO A VALUES (1, 10)");
    Flip(true);
    MustSql("UPDATE A SET v = 11");
    MustSql("CREATE TABLE B (id UINT32)");
    MustSql("INSERT INTO B VALUES (4)");
    Flip(false);
    EXPECT_EQ(*synctest::Cells<int32_t>("A", "v"), 10);
    // The second capture sees the table the first session left behind (empty).
    MustSql("INSERT INTO B VALUES (5)");
    const std::string on = Flip(true);
    // A and B hold one row each, 4 + 4 = 8 bytes with no GPU slots, which is reported as 0 KiB.
    EXPECT_EQ(Lines(on, "INFO").at(0), Detached(2, 2, 0));
    MustSql("UPDATE A SET v = 12");
    MustSql("UPDATE B SET id = 6");
    Flip(false);
    EXPECT_EQ(*synctest::Cells<int32_t>("A", "v"), 10);
    EXPECT_EQ(*synctest::Cells<uint32_t>("B", "id"), 5u);
    EXPECT_EQ(g_voxelInvalidations, 2);
}

// Sizes are set exactly by one-byte rows plus slots of 48 + 4 = 52 bytes, so each case lands on or
// just beside a KiB boundary.
TEST_F(PlaySessionTest, HeldBytesAreReportedInWholeKibibytesRoundedDown) {
    struct Case {
        uint64_t rows;  // one byte each
        uint32_t slots;  // 52 bytes each
        uint64_t heldBytes;
        uint64_t kib;
    };
    // In the first case 1483 + 52 = 1535 bytes, one short of a KiB and a half, and gives 1. In the
    // fourth 1996 + 52 = 2048 gives exactly 2. The 1023 and 1024 cases show the step from 0 to 1
    // without slots.
    const Case cases[] = {{1483, 1, 1535, 1}, {1023, 0, 1023, 0}, {1024, 0, 1024, 1}, {1996, 1, 2048, 2}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        // Slots outlive the table drop, so those of the previous case would otherwise be added to
        // this case's held bytes.
        Rendering::GpuInstanceTable::ClearAll();
        // The result is ignored because the table does not exist in the first case.
        Sql("DROP TABLE Bytes");
        MustSql("CREATE TABLE Bytes (b UINT8)");
        scenerowstest::AddRows("Bytes", c.rows);
        for (uint32_t s = 0; s < c.slots; ++s) ASSERT_NE(Slot(1, 1, s), Rendering::kNoGpuSlot);
        const std::string on = Flip(true);
        EXPECT_EQ(PlaySession::Held().held_bytes, c.heldBytes);
        EXPECT_EQ(PlayLines(on), std::vector<std::string>{"INFO " + Detached(1, c.rows, c.kib)});
        // Turning play off here makes the next case's Flip(true) a real change of the flag, and so
        // a new capture.
        Flip(false);
    }
}

// A sort key is a batch id, and ids follow the sorted order of the interned pairs, so a pair added
// during play can shift them. Held keys then have to be translated from the old id to its pair and
// from there to the new id.
TEST_F(PlaySessionTest, RestoredSortKeysFollowBatchesRenumberedDuringPlay) {
    struct Case {
        const char* what;
        uint32_t playMaterial;  // 0: no new pair during play
        std::vector<uint16_t> restored;
        bool logged;
    };
    // Materials 5 and 7 start as ids 0 and 1. Adding material 1 moves them to 1 and 2, so the held
    // keys 0, 1, 1, 0 become 1, 2, 2, 1. Material 9 sorts behind both, so the ids stay and no
    // renumbering line is expected.
    const Case cases[] = {
        {"a new pair that sorts first", 1, {1, 2, 2, 1, 40}, true},
        {"no new pair: stale keys come back verbatim", 0, {0, 1, 1, 0, 40}, false},
        {"a new pair that sorts last: nothing moved", 9, {0, 1, 1, 0, 40}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rendering::BatchRegistry::Clear();
        ASSERT_EQ(Rendering::BatchRegistry::Intern(Rendering::MaterialKey(0, 5), 1), 0u);
        ASSERT_EQ(Rendering::BatchRegistry::Intern(Rendering::MaterialKey(0, 7), 1), 1u);
        Sql("DROP TABLE R");
        MustSql("CREATE TABLE R (entity_id UINT64, sort_key UINT16)");
        // 40 names no pair: it is left as it was.
        for (int k : {0, 1, 1, 0, 40}) MustSql("INSERT INTO R VALUES (1, " + std::to_string(k) + ")");
        Flip(true);
        // The held world keeps the pairs as they were numbered at capture; without them an old key
        // could not be traced to its batch after a renumbering.
        ASSERT_EQ(PlaySession::Held().batches.size(), 2u);
        // Overwrites all five keys, including the 40, so the expected values can only come from
        // the held copy.
        MustSql("UPDATE R SET sort_key = 3");
        if (c.playMaterial != 0) Rendering::BatchRegistry::Intern(Rendering::MaterialKey(0, c.playMaterial), 1);
        const std::string off = Flip(false);
        EXPECT_EQ(SortKeys("R"), c.restored);
        std::vector<std::string> expected;
        if (c.logged)
            expected.push_back("INFO [Play] batch ids renumbered during the play session -- restored sort_keys were "
                               "re-resolved through the registry rather than restored verbatim.");
        expected.push_back("INFO [Play] restored the authored world (1 tables, 5 rows).");
        EXPECT_EQ(PlayLines(off), expected);
    }
}

// When the capture fails, play still starts, on the authored rows themselves. The test follows
// this through to Stop, which must neither touch the rows nor hide the reason.
TEST_F(PlaySessionTest, AFailedCaptureRunsOnTheLiveRowsAndStopSaysWhy) {
    struct Case {
        const char* what;
        std::function<void()> setUp;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"a bit-packed column", [] { MustSql("CREATE TABLE T (id UINT32, c BOOL)"); MustSql("INSERT INTO T VALUES (1, 1)"); },
         "capture failed: BitPackedColumn (T.c)"},
        {"no store", [] { Net::Detail::SnapshotCalls().ready = &NotReady; }, "capture failed: NotInitialized"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case creates table A with MustSql, which needs a store where A does not exist yet.
        scenerowstest::StartStore();
        MustSql("CREATE TABLE A (id UINT32)");
        MustSql("INSERT INTO A VALUES (3)");
        c.setUp();
        const std::string on = Flip(true);
        // The real calls are back before Stop, so the missing restore is due to nothing being held
        // and not to a store that is still refusing.
        Net::Detail::SnapshotCalls() = Net::Detail::DefaultSnapshotCalls();
        EXPECT_EQ(PlaySession::LastError(), c.error);
        EXPECT_EQ(PlaySession::Held().held, 0);
        EXPECT_EQ(PlayLines(on), std::vector<std::string>{std::string("ERROR [Play] the authored world could NOT be "
                                                                      "captured -- ") +
                                                          c.error +
                                                          ". This play session is running against the authored rows "
                                                          "in place, and Stop will not be able to put them back."});
        // This writes to the live rows, as no copy was made. The 4 is still there after Stop.
        MustSql("UPDATE A SET id = 4");
        const std::string off = Flip(false);
        // The capture's error is kept until the session ends, so the warning at Stop can repeat
        // the reason given at the start.
        EXPECT_EQ(PlayLines(off),
                  std::vector<std::string>{std::string("WARN [Play] left the play session with no authored world held "
                                                       "-- nothing was restored. ") +
                                           c.error});
        EXPECT_EQ(*synctest::Cells<uint32_t>("A", "id"), 4u);
        EXPECT_EQ(g_voxelInvalidations, 0);
    }
}

// Tables are restored before names. A failure in the first table therefore leaves the name given
// during play in place, skips the voxel invalidation and reports 0 of 2 tables.
TEST_F(PlaySessionTest, AFailedRestoreSaysHowFarItGotAndRestoresNothingElse) {
    MustSql("CREATE TABLE A (id UINT32)");
    MustSql("INSERT INTO A VALUES (1)");
    MustSql("CREATE TABLE B (id UINT32)");
    MustSql("INSERT INTO B VALUES (2)");
    EntityRegistry::Instance().SetName(1, "Alpha");
    Flip(true);
    EntityRegistry::Instance().SetName(1, "Played");
    MustSql("UPDATE A SET id = 9");
    // Installed only after play has started, so the capture succeeds and just the restore meets
    // the refusal.
    Net::Detail::SnapshotCalls().grow = &RefuseGrow;
    const std::string off = Flip(false);
    Net::Detail::SnapshotCalls() = Net::Detail::DefaultSnapshotCalls();
    // Only the start of the error is fixed here; the full line below is built from LastError, so
    // the detail after it may vary.
    ASSERT_EQ(PlaySession::LastError().rfind("restore failed: ReserveFailed", 0), 0u) << PlaySession::LastError();
    EXPECT_EQ(PlayLines(off), std::vector<std::string>{"ERROR [Play] " + PlaySession::LastError() +
                                                       " -- the world is now part authored, part played (0 of 2 "
                                                       "tables restored). Reload the scene."});
    EXPECT_EQ(EntityRegistry::Instance().FindByName("Played"), 1u);
    EXPECT_EQ(g_voxelInvalidations, 0);
    // The held copy is given up even though the restore failed, so a later Stop can't try it
    // again.
    EXPECT_EQ(PlaySession::Held().held, 0);
}

// After a scene switch the held rows belong to a world that is gone, and restoring them would
// overwrite the new one.
TEST_F(PlaySessionTest, ADiscardedWorldIsNeverRestored) {
    MustSql("CREATE TABLE A (id UINT32)");
    MustSql("INSERT INTO A VALUES (1)");
    Flip(true);
    MustSql("UPDATE A SET id = 2");
    // What a scene switch does.
    PlaySession::ClearActive();
    const std::string discarded = QvTest::CaptureLog([] { PlaySession::DiscardHeld(); });
    EXPECT_EQ(PlayLines(discarded),
              std::vector<std::string>{"INFO [Play] the held authored world was discarded -- the world was replaced "
                                       "outright, so there is nothing to put back."});
    // With the flag cleared and the copy dropped, the poll must not treat this as an ordinary
    // Stop: it gives neither the restored line nor the warning that nothing was held.
    const std::string next = QvTest::CaptureLog([] { PlaySession::Poll(); });
    EXPECT_TRUE(PlayLines(next).empty());
    EXPECT_EQ(*synctest::Cells<uint32_t>("A", "id"), 2u);
    // Nothing held: a second discard says nothing.
    EXPECT_TRUE(PlayLines(QvTest::CaptureLog([] { PlaySession::DiscardHeld(); })).empty());
}

// The pause must survive ordinary frames but not a start or stop of play, so it is set again
// before each flip.
TEST_F(PlaySessionTest, OnlyAChangeOfTheFlagClearsThePhysicsPause) {
    MustSql("CREATE TABLE A (id UINT32)");
    Physics2DStepPlan::Pause() = {1, 3};
    // The flag has not changed since SetUp, so this poll has to leave both the pause and its three
    // pending steps alone.
    PlaySession::Poll();
    EXPECT_EQ(Physics2DStepPlan::Pause().paused, 1);
    EXPECT_EQ(Physics2DStepPlan::Pause().pendingSingleSteps, 3u);
    Flip(true);
    EXPECT_EQ(Physics2DStepPlan::Pause().paused, 0);
    EXPECT_EQ(Physics2DStepPlan::Pause().pendingSingleSteps, 0u);
    Physics2DStepPlan::Pause() = {1, 2};
    Flip(false);
    EXPECT_EQ(Physics2DStepPlan::Pause().paused, 0);
    EXPECT_EQ(Physics2DStepPlan::Pause().pendingSingleSteps, 0u);
}

}  // namespace
