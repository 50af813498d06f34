// The sync session in an engine booted as quorvane-run boots it (offscreen on lavapipe
// with the validation layer on), fed by a test transport thread: a welcome, a baseline
// image of another world's movers, then a row delta adding a mover and a cell delta
// moving it, all taken by the host's frames; the host's shutdown joins the transport.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/EntityIds.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/EntityRows.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Support/EngineHostFixture.h"
#include "Sync/BaselineWriter.h"
#include "Sync/Session/TestTransport.h"
#include "Sync/SyncSession.h"
#include "Sync/SyncStore.h"
#include "graphics/DebugMessages.h"
#include "graphics/Mesh/HalfFloat.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

// Gives the raw bytes of a cell in the machine's own byte order; uint64_t(3) for tags becomes
// eight bytes.
template <typename T>
std::string SessionBootBytes(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

class SessionBoot : public QvTest::EngineHostFixture {
protected:
    // The camera is the scene's one entity, so the row counts checked later come from the test's
    // own movers.
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        QvTest::WriteWhole(Dir() / "Assets/Scenes/Peer.qvscene",
                           "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 500\n    Position: 0, 0, 10\n");
        ::setenv("QUORVANE_SCENE", "Assets/Scenes/Peer.qvscene", 1);
    }
    void TearDown() override {
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
    }
};

// An upsert of one mover at the given x. pos_1 and pos_2 are not sent, so callers should check x
// alone.
Net::RowOpDelta Mover(uint64_t lsn, uint64_t e, float x) {
    const std::string one = SessionBootBytes(Graphics::FloatToHalf(1));
    return {lsn, {Net::RowOp{1, {"RenderableDynamic", e,
                                  {{"pos_0", SessionBootBytes(x)}, {"rot_3", SessionBootBytes(1.0f)}, {"sclh_0", one}, {"sclh_1", one},
                                   {"sclh_2", one}, {"tags", SessionBootBytes(uint64_t(3))}}}}}};
}

// n is both the bytes written and the stride, so it must be the column's cell width: row 2 of a
// 4-byte column starts at byte 8. r must be below the table's row count, and a column name that
// isn't found changes nothing.
void SessionBootSetCell(Net::TableSnapshot& t, const std::string& column, uint64_t r, const void* v, size_t n) {
    for (Net::ColumnSnapshot& c : t.columns)
        if (c.name == column) std::memcpy(c.payload.data() + r * n, v, n);
}

TEST_F(SessionBoot, AWelcomeABaselineAndDeltasThroughTheHostFrames) {
    // Taken before the boot and compared after the shutdown, so errors from either end count too.
    const uint64_t errors = Graphics::GetDebugMessageStats().errors.load();
    Ui::InstallUiProgramServices();
    EngineHostConfig config;
    config.appName = "quorvane-run";
    config.enableAudio = false;
    config.probeXr = false;
    config.windowWidth = 160;
    config.windowHeight = 100;
    ASSERT_TRUE(EngineHost::Boot(config).ok);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));

    // The other world: three movers captured, then gone again here.
    const uint64_t m[3] = {AllocateEntityId1(), AllocateEntityId1(), AllocateEntityId1()};
    // These go straight to the store, not through the session, at x = 0, 1 and 2.
    for (int i = 0; i < 3; ++i)
        QvTest::CaptureLog([&] { ASSERT_TRUE(Net::DoDBSyncStore::Instance().ApplyRowDelta(Mover(1, m[i], float(i))).ok); });
    Net::SnapshotTableSet set;
    ASSERT_TRUE(Net::SnapshotTableSet::CaptureTables({"RenderableDynamic", "Renderable"}, set).ok);
    // The tables come in the order they were asked for, so index 0 is RenderableDynamic; the cell
    // edits below rely on it.
    ASSERT_EQ(set.tables[0].rows, 3u);
    // The captured sort keys and GPU slots belong to this engine's own rows. They are overwritten
    // with "none" values so that the image doesn't hand them back as if they were still valid.
    for (uint64_t r = 0; r < 3; ++r) {
        const uint16_t none = 0xFFFF;
        const uint32_t no_slot = Rendering::kNoGpuSlot;
        SessionBootSetCell(set.tables[0], "sort_key", r, &none, 2);
        SessionBootSetCell(set.tables[0], "gpu_slot", r, &no_slot, 4);
    }
    // Rows go first, then names. The set was captured earlier and still holds the three movers,
    // and with the names gone the baseline has to synthesize all three, as the log line below
    // expects.
    Net::RowOpDelta gone{2, {}};
    for (uint64_t e : m) gone.ops.push_back({2, {"RenderableDynamic", e, {}}});
    QvTest::CaptureLog([&] { ASSERT_TRUE(Net::DoDBSyncStore::Instance().ApplyRowDelta(gone).ok); });
    for (uint64_t e : m) EntityRegistry::Instance().Remove(e);
    const std::vector<uint8_t> image = synctest::WriteImage(set);

    synctest::TestTransport transport;
    transport.Start();
    Net::SyncSession& s = Net::SyncSession::Instance();
    // Welcome, image, log number and stage are set under one lock, so a frame can't see a pending
    // baseline without its image. The test counts on the work being done when Do returns, as the
    // next frame must find it.
    transport.Do([&] {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.events.push_back({Net::kWelcome, Net::SyncState::Connecting, 17, 3, ""});
        s.baseline_image = image;
        s.baseline_lsn = 40;
        s.baseline_stage = Net::BaselineStage::Pending;
    });
    std::string log = QvTest::CaptureLog([] { ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0)); });
    // Other INFO lines may appear, so the two wanted ones are searched for rather than indexed.
    const std::vector<std::string> info = QvTest::LogMessages(log, "INFO");
    ASSERT_GE(info.size(), 2u) << log;
    EXPECT_NE(std::find(info.begin(), info.end(), "[Sync] Connecting -- actor 3, session 17"), info.end()) << log;
    EXPECT_NE(std::find(info.begin(), info.end(),
                        "[Sync] baseline applied (lsn 40, 2 tables, 0 stale names dropped, 0 reassigned, 3 "
                        "synthesized) -- Live"),
              info.end())
        << log;
    EXPECT_EQ(Net::SyncSession::SnapshotStatus().state, Net::SyncState::Live);
    for (uint64_t e : m) EXPECT_EQ(EntityRegistry::Instance().NameOf(e), "sync~" + std::to_string(e));

    const uint64_t added = AllocateEntityId1();
    // Log numbers 41 and 42 follow the baseline's 40. The cell delta names a row that the row
    // delta creates, so the rows must be applied first: x goes to 2, then to -3.
    transport.Do([&] {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.incoming_row_deltas.push_back(Mover(41, added, 2.0f));
        s.incoming_cell_deltas.push_back({42, {{"RenderableDynamic", added, {{"pos_0", SessionBootBytes(-3.0f)}}}}});
    });
    log = QvTest::CaptureLog([] { ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0)); });
    log += QvTest::CaptureLog([] { ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0)); });
    EXPECT_TRUE(QvTest::LogMessages(log, "ERROR").empty()) << log;
    EXPECT_EQ(EntityRegistry::Instance().NameOf(added), "sync~" + std::to_string(added));
    GMath::f32m4x4 w;
    ASSERT_TRUE(Ecs::DoDB::TryReadEntityWorldMatrixFromDoDB(added, w));
    EXPECT_EQ(w.at(3, 0), -3.0f);
    // The last applied number is the cell delta's, and the insert count is 1, so the three
    // baseline rows are not part of it.
    const Net::SyncStatus st = Net::SyncSession::SnapshotStatus();
    EXPECT_EQ(st.applied_lsn, 42u);
    EXPECT_EQ(st.rows_inserted, 1u);

    EngineHost::Shutdown();  // runs the session's shutdown, which stops and joins the transport
    EXPECT_EQ(transport.Stops(), 1);
    // The session object outlives the engine's shutdown, so its thread handle can still be
    // inspected here.
    std::lock_guard<std::mutex> lock(s.mutex);
    EXPECT_FALSE(s.transport_thread.joinable());
    EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors) << "validation or layer errors";
}

}  // namespace
