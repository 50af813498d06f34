// Replicated rows applied to an engine booted as quorvane-run boots it (offscreen on
// lavapipe with the validation layer on): a row-operation delta upserting a new mover
// entity gets it named, adopted onto the placeholder cube and composed where its position
// says, and a following cell delta moves its matrix; the frames after each run clean.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/EntityIds.h"
#include "Ecs/EntityRows.h"
#include "Ecs/EntityRegistry.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Support/EngineHostFixture.h"
#include "Sync/SyncStore.h"
#include "graphics/DebugMessages.h"
#include "graphics/Mesh/HalfFloat.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

// The string is as long as T is wide, so the argument's type picks the cell width: 1.0f gives four
// bytes, while a plain 1.0 would give eight and no longer be a float cell.
template <typename T>
std::string ReplicatedRowsBootBytes(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

class ReplicatedRowsBoot : public QvTest::EngineHostFixture {
protected:
    // The scene holds a camera and one cube and no dynamic mover, so the row the test adds is told
    // apart by its own id.
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        QvTest::WriteWhole(Dir() / "Assets/Scenes/Peer.qvscene",
                           "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 500\n    Position: 0, 0, 10\n"
                           "  Box:\n    Primitive: Cube, 1\n    Position: 0, 0, 0\n");
        ::setenv("QUORVANE_SCENE", "Assets/Scenes/Peer.qvscene", 1);
        // Read before the boot, so TearDown also counts errors raised while the engine starts, but
        // none left by an earlier test in the process.
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    // Compares before the base fixture tears down; EXPECT rather than ASSERT lets the variable be
    // cleared and the base TearDown run even after a mismatch.
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
    }
    uint64_t errors_ = 0;
};

TEST_F(ReplicatedRowsBoot, AnUpsertedMoverIsNamedAdoptedAndMovedByACellDelta) {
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

    const uint64_t e = AllocateEntityId1();
    const std::string one = ReplicatedRowsBootBytes(Graphics::FloatToHalf(1));
    // Log number 1, one op of kind 1, an upsert. Scale cells are half floats while position and
    // rotation cells are full floats, hence the separate `one`.
    Net::RowOpDelta d{1, {Net::RowOp{1, {"RenderableDynamic", e,
                                          {{"pos_0", ReplicatedRowsBootBytes(1.0f)}, {"pos_1", ReplicatedRowsBootBytes(2.0f)}, {"pos_2", ReplicatedRowsBootBytes(-3.0f)},
                                           {"rot_3", ReplicatedRowsBootBytes(1.0f)}, {"sclh_0", one}, {"sclh_1", one},
                                           {"sclh_2", one}, {"tags", ReplicatedRowsBootBytes(uint64_t(1))}}}}}};
    Net::DeltaApplyResult r;
    // The result leaves through the captured `r`, because CaptureLog itself returns the log text.
    const std::string log = QvTest::CaptureLog([&] { r = Net::DoDBSyncStore::Instance().ApplyRowDelta(d); });
    ASSERT_TRUE(r.ok) << r.detail;
    EXPECT_EQ(r.rows_inserted, 1u);
    EXPECT_EQ(EntityRegistry::Instance().NameOf(e), "sync~" + std::to_string(e));
    const std::vector<std::string> info = QvTest::LogMessages(log, "INFO");
    // ASSERT, since info[0] is read next.
    ASSERT_EQ(info.size(), 1u) << log;
    // rfind from position 0 is a prefix test, which leaves the sort key's value open.
    EXPECT_EQ(info[0].rfind("[SyncAdopt] adopted 1 replicated row(s) onto the placeholder cube (sort_key=", 0), 0u)
        << info[0];
    uint32_t row = 0;
    ASSERT_TRUE(Ecs::DoDB::TryFindEntityRowInTable(e, "RenderableDynamic", &row));
    void* slots = nullptr;
    dodb_rows_epoch epoch{};
    // 17 and 8 are the lengths of the two names; the column comes back as a bare pointer, indexed
    // by the row found above.
    ASSERT_EQ(dodb_column_get("RenderableDynamic", 17, "gpu_slot", 8, &slots, &epoch), 0);
    const uint32_t slot = static_cast<const uint32_t*>(slots)[row];
    EXPECT_NE(slot & Rendering::kDynamicSlotBit, 0u) << "a dynamic instance slot";
    GMath::f32m4x4 m;
    // No frame has run since the delta, so applying it must itself have composed the matrix. The
    // translation sits in row 3, and these values are exact in binary, so plain equality holds.
    ASSERT_TRUE(Ecs::DoDB::TryReadEntityWorldMatrixFromDoDB(e, m));
    EXPECT_EQ(m.at(3, 0), 1.0f);
    EXPECT_EQ(m.at(3, 2), -3.0f);
    const std::string frame = QvTest::CaptureLog([] { ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0)); });
    EXPECT_TRUE(QvTest::LogMessages(frame, "ERROR").empty()) << frame;

    // Carries the position cells alone, under the next log number, 2.
    Net::CellDelta move{2, {{"RenderableDynamic", e,
                             {{"pos_0", ReplicatedRowsBootBytes(-4.0f)}, {"pos_1", ReplicatedRowsBootBytes(0.5f)}, {"pos_2", ReplicatedRowsBootBytes(-6.0f)}}}}};
    const Net::CellStoreResult c = Net::DoDBSyncStore::Instance().ApplyCellDelta(move);
    ASSERT_TRUE(c.ok) << c.detail;
    // Unlike the upsert, the moved matrix is read after a frame has run.
    ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    ASSERT_TRUE(Ecs::DoDB::TryReadEntityWorldMatrixFromDoDB(e, m));
    EXPECT_EQ(m.at(3, 0), -4.0f);
    EXPECT_EQ(m.at(3, 1), 0.5f);
    EXPECT_EQ(m.at(3, 2), -6.0f);
}

}  // namespace
