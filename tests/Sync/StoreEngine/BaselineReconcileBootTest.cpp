// A baseline restored into an engine booted as quorvane-run boots it (offscreen on
// lavapipe with the validation layer on) and the registry reconciled to it: the names
// are exactly the entities the tables hold, the ones in tables the baseline leaves alone
// keep their scene names, and the next frame draws every adopted mover row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <set>
#include <string>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/Engine/Catalog.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityIds.h"
#include "Ecs/EntityRows.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Ecs/EntityRegistry.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Rendering/GpuInstanceTable.h"
#include "Support/EngineHostFixture.h"
#include "Sync/RegistryReconcile.h"
#include "Sync/SyncSession.h"
#include "Sync/SyncStore.h"
#include "graphics/DebugMessages.h"
#include "graphics/Mesh/HalfFloat.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

// Gives each test a project directory with a small scene, one camera and one moving box, and names
// that scene in the environment for the boot to pick up.
class BaselineReconcileBoot : public QvTest::EngineHostFixture {
protected:
    // The base SetUp runs first because Dir() is needed for the scene file, and the variable is
    // set before any test calls Boot.
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        QvTest::WriteWhole(Dir() / "Assets/Scenes/Peer.qvscene",
                           "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 500\n    Position: 0, 0, 10\n"
                           "  Box:\n    Primitive: Cube, 1\n    Position: 0, 0, 0\n    Velocity: 0, 0, 0\n");
        ::setenv("QUORVANE_SCENE", "Assets/Scenes/Peer.qvscene", 1);
    }
    // The variable belongs to the whole process, so it is removed again. Otherwise a later test
    // would be pointed at this scene.
    void TearDown() override {
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
    }
};

namespace {

template <typename T>
std::string Bytes(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// Returns a pointer into the set, or null when no table has that name. Erasing from set.tables can
// invalidate it, so the test finishes its edits through the pointer before it removes tables.
Net::TableSnapshot* Table(Net::SnapshotTableSet& set, const std::string& name) {
    for (Net::TableSnapshot& t : set.tables)
        if (t.name == name) return &t;
    return nullptr;
}

// Row r's cell of a captured column, as T.
template <typename T>
void SetCell(Net::TableSnapshot& t, const std::string& column, uint64_t r, T v) {
    // Column payloads are packed arrays, so row r starts at r * sizeof(T): row 1 of a float column
    // is bytes 4 to 7. The row is not checked here and has to be below the table's row count.
    for (Net::ColumnSnapshot& c : t.columns)
        if (c.name == column) {
            // T has to be spelled out by the caller, because a literal such as 0xFFFF is an int
            // and would not match a 2-byte column. The ASSERT leaves only this helper, not the
            // test.
            ASSERT_EQ(c.elem_size, sizeof(T)) << column;
            std::memcpy(c.payload.data() + r * sizeof(T), &v, sizeof(T));
            return;
        }
    FAIL() << "no column " << column;
}

// Every non-zero entity id of the live tables' UINT64 entity_id columns.
std::set<uint64_t> LiveEntities() {
    std::set<uint64_t> ids;
    for (const Ecs::DoDB::ListedTable& t : Ecs::DoDB::ListTables()) {
        // Only tables whose first column is entity_id with kind 7 are read, because the loop below
        // casts the data to 8-byte ids. A narrower column would be misread.
        if (t.columns.empty() || t.columns[0].name != "entity_id" || t.columns[0].kind != 7) continue;
        const Ecs::DoDB::TableHandle h(t.name.data(), t.name.size());
        const Ecs::DoDB::ColumnView v = h.GetColumn("entity_id");
        // The null check covers a table that hands out no data. An entity with rows in several
        // tables enters the set once, which makes it comparable with the registry's names.
        for (uint64_t r = 0; r < v.rows && v.data; ++r)
            if (uint64_t id = static_cast<const uint64_t*>(v.data)[r]) ids.insert(id);
    }
    return ids;
}

}  // namespace

// Plays both sides in one process: it builds the server's world, captures it, takes the client's
// world apart, then restores the capture and reconciles the names. Each step relies on the state
// the one before left.
TEST_F(BaselineReconcileBoot, TheRegistryNamesWhatTheTablesHoldAndTheMoversDraw) {
    // The counter covers the whole process, so the test compares it with its starting value at the
    // end instead of expecting zero.
    const uint64_t errors = Graphics::GetDebugMessageStats().errors.load();
    Ui::InstallUiProgramServices();
    EngineHostConfig config;
    config.appName = "quorvane-run";
    config.enableAudio = false;
    config.probeXr = false;
    config.windowWidth = 160;
    config.windowHeight = 100;
    const BootResult boot = EngineHost::Boot(config);
    ASSERT_TRUE(boot.ok) << boot.message;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    EntityRegistry& registry = EntityRegistry::Instance();
    const uint64_t eye = registry.FindByName("Eye");
    const uint64_t box = registry.FindByName("Box");
    ASSERT_NE(eye, 0u);
    ASSERT_NE(box, 0u);

    // The server's world: the scene's tables and two movers that landed there.
    const uint64_t m1 = AllocateEntityId1(), m2 = AllocateEntityId1();
    const std::string one = Bytes(Graphics::FloatToHalf(1));
    for (uint64_t m : {m1, m2}) {
        // pos_0 is the id modulo 3, so it is at most 2. The 5 written into the baseline further
        // down can then only come from the restore.
        Net::RowOpDelta d{1, {Net::RowOp{1, {"RenderableDynamic", m,
                                              {{"pos_0", Bytes(float(m % 3))}, {"rot_3", Bytes(1.0f)}, {"sclh_0", one},
                                               {"sclh_1", one}, {"sclh_2", one}, {"tags", Bytes(uint64_t(3))}}}}}};
        QvTest::CaptureLog([&] { ASSERT_TRUE(Net::DoDBSyncStore::Instance().ApplyRowDelta(d).ok); });
    }
    // Captured while both movers are present, since the baseline has to contain the rows that are
    // deleted next.
    Net::SnapshotTableSet set;
    ASSERT_TRUE(Net::SnapshotTableSet::Capture(set).ok);
    // The client's world before the baseline: the movers gone again, a stale name.
    Net::RowOpDelta gone{2, {Net::RowOp{2, {"RenderableDynamic", m1, {}}}, Net::RowOp{2, {"RenderableDynamic", m2, {}}}}};
    QvTest::CaptureLog([&] { ASSERT_TRUE(Net::DoDBSyncStore::Instance().ApplyRowDelta(gone).ok); });
    // Set after the deletion, because deleting an entity also drops its name. m1 is in the
    // baseline and 999999 is in no table, so the two names must meet different fates.
    registry.SetName(m1, "left-over");
    registry.SetName(999999, "nobody");

    // As a server sends it: the movers without local batches or slots, one moved; the
    // camera's and the box's tables not part of it.
    Net::TableSnapshot* movers = Table(set, "RenderableDynamic");
    ASSERT_NE(movers, nullptr);
    ASSERT_EQ(movers->rows, 2u);
    for (uint64_t r = 0; r < 2; ++r) {
        SetCell<uint16_t>(*movers, "sort_key", r, 0xFFFF);
        SetCell<uint32_t>(*movers, "gpu_slot", r, Rendering::kNoGpuSlot);
    }
    // Row 1 belongs to m2, the mover inserted second. The matrix check at the end reads this 5
    // back through m2.
    SetCell<float>(*movers, "pos_0", 1, 5.0f);
    size_t before = set.tables.size();
    std::erase_if(set.tables, [](const Net::TableSnapshot& t) { return t.name == "Camera3D" || t.name == "PointMover"; });
    // Confirms that both tables were in the capture. Had either been absent, the case of a table
    // the baseline leaves alone would go untested.
    ASSERT_EQ(set.tables.size(), before - 2);

    Net::SnapshotRestoreResult restored;
    Net::RegistryReconcileStats stats;
    const std::string log = QvTest::CaptureLog([&] {
        // Restore has to come first: its result tells the reconcile how far the baseline was
        // applied, and the names are matched against the tables it has just filled.
        restored = Net::SnapshotTableSet::Restore(set);
        stats = Net::ReconcileEntityRegistryToBaseline(set, Net::BaselineApplyExtent::FromRestore(restored));
    });
    ASSERT_TRUE(restored.ok) << restored.detail;
    // Only 999999 counts as stale. The left-over name of m1 is replaced, which is why two names
    // are synthesized and not one.
    EXPECT_EQ(stats.stale_names_dropped, 1u) << "the nameless entity 999999";
    EXPECT_EQ(stats.synthesized, 2u);
    EXPECT_EQ(stats.unnamed, 0u);

    std::set<uint64_t> named;
    for (const EntityNameEntry& e : registry.Snapshot()) named.insert(e.entityId);
    // Equal sets check both directions: no entity in the tables is without a name, and no name is
    // without an entity. Eye and Box are included although their tables were not in the baseline.
    EXPECT_EQ(named, LiveEntities());
    EXPECT_EQ(registry.NameOf(eye), "Eye");
    EXPECT_EQ(registry.NameOf(box), "Box");
    EXPECT_EQ(registry.NameOf(m1), "sync~" + std::to_string(m1));
    EXPECT_EQ(registry.NameOf(m2), "sync~" + std::to_string(m2));
    const std::vector<std::string> info = QvTest::LogMessages(log, "INFO");
    // rfind with position 0 tests for a prefix, so whatever follows these words in the message may
    // vary. Exactly one such line is expected for both rows together.
    EXPECT_EQ(std::count_if(info.begin(), info.end(), [](const std::string& l) {
                  return l.rfind("[SyncAdopt] adopted 2 replicated row(s) onto the placeholder cube", 0) == 0;
              }),
              1)
        << log;
    for (const std::string& w : QvTest::LogMessages(log, "WARN"))
        EXPECT_EQ(w.rfind("[SyncAdopt] ", 0), 0u) << "only the adoption's own warnings: " << w;

    // The first frame after the reconcile is where a mover without a usable batch or slot would
    // cause trouble, so its log must hold neither errors nor warnings.
    const std::string frame = QvTest::CaptureLog([] { ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0)); });
    EXPECT_TRUE(QvTest::LogMessages(frame, "ERROR").empty()) << frame;
    EXPECT_TRUE(QvTest::LogMessages(frame, "WARN").empty()) << frame;
    for (uint64_t m : {m1, m2}) {
        uint32_t row = 0;
        // The row index is looked up afresh, since the table was rewritten by the restore and the
        // columns below are indexed by row.
        ASSERT_TRUE(Ecs::DoDB::TryFindEntityRowInTable(m, "RenderableDynamic", &row));
        void* data = nullptr;
        dodb_rows_epoch epoch{};
        // 17 and 8 are the lengths of the table and column names, which are passed explicitly.
        // Both change if a name does.
        ASSERT_EQ(dodb_column_get("RenderableDynamic", 17, "gpu_slot", 8, &data, &epoch), 0);
        EXPECT_NE(static_cast<const uint32_t*>(data)[row] & Rendering::kDynamicSlotBit, 0u) << "a dynamic slot";
        ASSERT_EQ(dodb_column_get("RenderableDynamic", 17, "sort_key", 8, &data, &epoch), 0);
        EXPECT_NE(static_cast<const uint16_t*>(data)[row], 0xFFFF) << "a batch to draw with";
    }
    GMath::f32m4x4 m;
    ASSERT_TRUE(Ecs::DoDB::TryReadEntityWorldMatrixFromDoDB(m2, m));
    EXPECT_EQ(m.at(3, 0), 5.0f) << "the baseline's changed row";
    EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors) << "validation or layer errors";
}

// Boots the same way with no sync transport and checks that the log, the session state and the id
// allocator show no trace of one.
TEST_F(BaselineReconcileBoot, WithoutATransportTheSessionStaysOfflineAndSilent) {
    Ui::InstallUiProgramServices();
    EngineHostConfig config;
    config.appName = "quorvane-run";
    config.enableAudio = false;
    config.probeXr = false;
    config.windowWidth = 160;
    config.windowHeight = 100;
    std::string log = QvTest::CaptureLog([&] { ASSERT_TRUE(EngineHost::Boot(config).ok); });
    // Boot and frames are captured separately and joined, so a message from either would be found.
    // The 100 frames cover about 1.7 seconds of engine time.
    log += QvTest::CaptureLog([] {
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    });
    EXPECT_EQ(log.find("[Sync]"), std::string::npos) << log;
    EXPECT_EQ(log.find("no world sync installed"), std::string::npos);
    EXPECT_EQ(Net::SyncSession::SnapshotStatus().state, Net::SyncState::Offline);
    const uint64_t a = AllocateEntityId(1);
    EXPECT_NE(a, 0u);
    // Two neighbouring ids show that allocation runs on the local counter while the session is
    // offline. Zero is excluded above because it stands for no entity.
    EXPECT_EQ(AllocateEntityId(1), a + 1) << "the counter, not a granted reserve";
    Net::SyncSession::StopTransport();  // nothing to stop
}
