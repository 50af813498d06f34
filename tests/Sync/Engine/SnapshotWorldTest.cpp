// The whole world of a booted engine captured and restored: the engine booted as
// quorvane-run boots it (offscreen on lavapipe) with a scene of meshes, a sprite and a UI
// document; rows changed through SQL and through the entity bridge are written back, a
// second capture equals the first, and the next frame runs without a warning.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/EntityRegistry.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Support/EngineHostFixture.h"
#include "Sync/SnapshotTableSet.h"
#include "graphics/GpuReadback.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

// Takes a booted engine's world through a full round trip: capture the tables, change them by two
// routes, restore the capture, capture again and compare. The tables belong to the running engine,
// so Capture reads and Restore overwrites live state, and a frame run in between could change it.
// These two ids tie the scene text to the sprite and the UI document: the same constant goes into
// the asset's .mt file and into the scene, and the two must agree.
constexpr const char* kSpriteUuid = "5EED00000000A7A6";
constexpr const char* kDocUuid = "5EED00000000D0C6";

int64_t Sql(const std::string& text) {
    // Room for 64 KiB of result. The bytes are dropped; callers look only at the returned number,
    // where a negative value counts as failure.
    std::vector<uint8_t> out(1 << 16);
    return dodb_exec(text.data(), text.size(), out.data(), out.size());
}

class SnapshotWorld : public QvTest::EngineHostFixture {
protected:
    // Assets, their .mt files and the scene are all written before the boot, since the scene
    // refers to the sprite and the document by id rather than by path.
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Sprites");
        fs::create_directories(Dir() / "Assets/UI");
        fs::create_directories(Dir() / "Assets/Scenes");
        // 16 x 16 pixels of 4 bytes, 1024 in all, encoded as a real PNG so that the sprite has an
        // image to load.
        std::vector<uint8_t> rgba(16 * 16 * 4, 200), png;
        ASSERT_TRUE(Graphics::GpuReadback::EncodeRgba8Png(rgba.data(), 16, 16, png));
        QvTest::WriteWhole(Dir() / "Assets/Sprites/walk.png", std::string(png.begin(), png.end()));
        QvTest::WriteWhole(Dir() / "Assets/Sprites/walk.png.mt", std::string("uuid:") + kSpriteUuid + "\n");
        QvTest::WriteWhole(Dir() / "Assets/UI/Menu.uidoc", "canvas menu space=screen scroll=none\n  text start text=Go\n");
        QvTest::WriteWhole(Dir() / "Assets/UI/Menu.uidoc.mt", std::string("uuid:") + kDocUuid + "\n");
        QvTest::WriteWhole(Dir() / "Assets/Scenes/World.qvscene",
                           std::string("entities:\n"
                                       "  Eye:\n    PerspectiveCamera: 60, 0.1, 500\n    Position: 0, 0, 10\n"
                                       "  BoxA:\n    Primitive: Cube, 1\n    Position: 1, 2, 3\n"
                                       "  BoxB:\n    Primitive: Cube, 2\n    Position: -2, 0, 0\n"
                                       "  Ball:\n    Primitive: Sphere, 1\n    Position: 0, 3, 0\n"
                                       "  Walker:\n    -Sprite:") +
                               kSpriteUuid +
                               "\nupdate:\n  -UiCanvasMetrics\n  -UiHierarchy\n  -UiLayout\nrender:\n"
                               "  -UiScreenRendering\nui:\n  -" + kDocUuid + "\n");
        ::setenv("QUORVANE_SCENE", "Assets/Scenes/World.qvscene", 1);
    }
    void TearDown() override {
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
    }
    static BootResult BootAsQuorvaneRun() {
        Ui::InstallUiProgramServices();
        EngineHostConfig config;
        config.appName = "quorvane-run";
        config.enableAudio = false;
        config.probeXr = false;
        config.windowWidth = 160;
        config.windowHeight = 100;
        return EngineHost::Boot(config);
    }
};

// The tables of both sets, by name, stamps left out.
void ExpectSameWorld(const Net::SnapshotTableSet& a, const Net::SnapshotTableSet& b) {
    // Tables are matched by name, so their order may differ. With equal counts and unique names,
    // finding each table of `a` in `b` also rules out extra ones in `b`. A fatal failure leaves
    // only this helper, not the calling test.
    ASSERT_EQ(a.tables.size(), b.tables.size());
    for (const Net::TableSnapshot& t : a.tables) {
        const Net::TableSnapshot* u = nullptr;
        for (const Net::TableSnapshot& x : b.tables)
            if (x.name == t.name) u = &x;
        // Must be fatal: the lines below read through the pointer.
        ASSERT_NE(u, nullptr) << t.name;
        EXPECT_EQ(t.rows, u->rows) << t.name;
        EXPECT_TRUE(t.columns == u->columns) << t.name;
    }
}

TEST_F(SnapshotWorld, ABootedWorldIsWrittenBackExactly) {
    const BootResult boot = BootAsQuorvaneRun();
    ASSERT_TRUE(boot.ok) << boot.message;
    // Ten frames first, so the capture holds what a running engine has written and not just the
    // loaded scene.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));

    Net::SnapshotTableSet first;
    const Net::SnapshotCaptureResult cap = Net::SnapshotTableSet::Capture(first);
    ASSERT_TRUE(cap.ok) << Net::SnapshotCaptureErrorName(cap.error) << " " << cap.detail;
    ASSERT_GT(cap.tables, 5u);
    // The scene names five entities, so fewer than five rows would mean that the capture missed
    // the world.
    ASSERT_GT(cap.rows, 4u);

    // Rows moved through the entity bridge and changed, emptied and added by SQL.
    const uint64_t box = EntityRegistry::Instance().FindByName("BoxA");
    ASSERT_NE(box, 0u);
    Ecs::DoDB::PushEntityPositionToDoDB(box, GMath::f32x3{40, 50, 60});
    const uint64_t ball = EntityRegistry::Instance().FindByName("Ball");
    ASSERT_NE(ball, 0u);
    Ecs::DoDB::PushEntityPositionToDoDB(ball, GMath::f32x3{-7, -8, -9});
    // Counts changed tables, at most three and one column in each. The UPDATE has no WHERE, so it
    // sets every row. If a column refuses the value, the loop tries the next one, so the test
    // needs no table names of its own.
    size_t changed = 0;
    for (const Net::TableSnapshot& t : first.tables) {
        if (t.rows == 0) continue;
        for (const Net::ColumnSnapshot& c : t.columns)
            if (c.col_type == 8 && c.lane_count == 0 && changed < 3 && Sql("UPDATE " + t.name + " SET " + c.name + " = 12.5") >= 0) {
                ++changed;
                break;
            }
    }
    EXPECT_GT(changed, 0u);
    ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    // The changes reached the tables (else the comparison below would prove nothing).
    Net::SnapshotTableSet moved;
    ASSERT_TRUE(Net::SnapshotTableSet::Capture(moved).ok);
    // Counts tables whose cells differ from the first capture; a table without a partner of the
    // same name is not counted.
    size_t differing = 0;
    for (const Net::TableSnapshot& t : first.tables)
        for (const Net::TableSnapshot& u : moved.tables)
            if (u.name == t.name && !(u.columns == t.columns)) ++differing;
    EXPECT_GE(differing, 2u);

    Net::SnapshotRestoreResult r;
    const std::string restoreLog = QvTest::CaptureLog([&] { r = Net::SnapshotTableSet::Restore(first); });
    ASSERT_TRUE(r.ok) << Net::SnapshotRestoreErrorName(r.error) << " " << r.detail;
    // Tables without rows count as well: each captured table has to be written back.
    EXPECT_EQ(r.tables_restored, first.tables.size());
    EXPECT_EQ(r.rows_restored, cap.rows);
    EXPECT_TRUE(QvTest::LogMessages(restoreLog, "WARN").empty()) << restoreLog;

    Net::SnapshotTableSet second;
    // Taken before another frame runs, so a difference can only come from the restore and not from
    // systems at work.
    ASSERT_TRUE(Net::SnapshotTableSet::Capture(second).ok);
    ExpectSameWorld(first, second);

    // Equal tables are not enough: the engine must also be able to run on them. The ASSERT inside
    // the lambda leaves only the lambda, and the log checks still follow.
    const std::string frameLog = QvTest::CaptureLog([] { ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0)); });
    EXPECT_TRUE(QvTest::LogMessages(frameLog, "WARN").empty()) << frameLog;
    EXPECT_TRUE(QvTest::LogMessages(frameLog, "ERROR").empty()) << frameLog;
}

}  // namespace
