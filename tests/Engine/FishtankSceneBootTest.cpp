// The fish-tank scene booted as quorvane-run boots it (offscreen on lavapipe, the validation
// layer on) and stepped at a fixed 1/60 s for 20 simulated seconds through "Fishtank2DSpawn"
// and "Physics2DStep": every listed name creates its system, the 300 boxes fall into the
// walled tank, stay above its floor and between its walls, and fall asleep; the pile's top
// lies between the height of the boxes packed without gaps and their columns stacked as
// spawned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Support/EngineHostFixture.h"
#include "graphics/DebugMessages.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kBodies = 300;
constexpr float kHalf = 0.16f;
constexpr float kInner = 2.0f;  // interior half-width: the walls' inner faces

std::string SceneText() {
    return "configs:\n"
           "  Fishtank2D: 300, 0.16, 2, 0\n"
           "entities:\n"
           "  Cam:\n    Position2D: 0, 4\n    -Camera2D:12\n"
           "  Floor:\n    Position2D: 0, -0.5\n    Collider2D: box, 3, 0.5\n"
           "  WallL:\n    Position2D: -2.5, 7\n    Collider2D: box, 0.5, 8\n"
           "  WallR:\n    Position2D: 2.5, 7\n    Collider2D: box, 0.5, 8\n"
           "update:\n  -Fishtank2DSpawn\n  -Physics2DStep\n";
}

class FishtankSceneBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
    }
    uint64_t errors_ = 0;
};

TEST_F(FishtankSceneBoot, TheTankFillsSettlesAboveItsFloorAndFallsAsleep) {
    QvTest::WriteWhole(Dir() / "Assets/Scenes/Tank.qvscene", SceneText());
    ::setenv("QUORVANE_SCENE", "Assets/Scenes/Tank.qvscene", 1);
    const std::string log = QvTest::CaptureLog([&] {
        Ui::InstallUiProgramServices();
        EngineHostConfig config;
        config.appName = "quorvane-run";
        config.enableAudio = false;
        config.probeXr = false;
        config.windowWidth = 160;
        config.windowHeight = 100;
        const BootResult boot = EngineHost::Boot(config);
        ASSERT_TRUE(boot.ok) << boot.message;
        for (int i = 0; i < 20 * 60; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    });
    for (const std::string& w : QvTest::LogMessages(log, "WARN"))
        EXPECT_EQ(w.find("but no system is registered under that name"), std::string::npos) << w;
    EXPECT_TRUE(QvTest::LogMessages(log, "ERROR").empty()) << log;
    bool spawnedAll = false;
    for (const std::string& m : QvTest::LogMessages(log, "INFO"))
        spawnedAll = spawnedAll || m.rfind("  Fishtank2D spawned 300 of 300 bodies in 10 columns", 0) == 0;
    EXPECT_TRUE(spawnedAll) << log;

    const Ecs::DoDB::TableHandle t = Ecs::DoDB::TableHandle::FromName("Sprite2DDynamic_cb");
    ASSERT_TRUE(t.Found());
    ASSERT_EQ(t.RowCount(), kBodies);
    const auto* x = static_cast<const float*>(t.GetColumn("pos_0").data);
    const auto* y = static_cast<const float*>(t.GetColumn("pos_1").data);
    const auto* h = static_cast<const float*>(t.GetColumn("col_dim_0").data);
    const auto* asleep = static_cast<const uint8_t*>(t.GetColumn("asleep").data);
    ASSERT_TRUE(x && y && h && asleep);
    // Squares may rest turned: their lowest corner is at most h sqrt 2 below the centre.
    const float slack = 0.02f;
    float top = 0.0f, area = 0.0f;
    uint32_t sleeping = 0;
    for (uint32_t r = 0; r < kBodies; ++r) {
        SCOPED_TRACE(r);
        EXPECT_GT(y[r], h[r] - slack) << "the centre sank into the floor";
        EXPECT_LT(std::abs(x[r]), kInner - h[r] + slack) << "through a wall";
        sleeping += asleep[r] != 0;
        top = std::max(top, y[r] + h[r]);
        area += 4.0f * h[r] * h[r];
    }
    EXPECT_EQ(sleeping, kBodies);
    // The lowest a pile can stand: the boxes packed without gaps over the tank's width. The
    // highest a settled pile can: each spawned column of 30 stacked (10 of each class).
    const float packed = area / (2.0f * kInner);
    const float stacked = 10.0f * 2.0f * kHalf * (0.757576f + 0.515152f + 1.0f);
    EXPECT_GT(top, packed);
    EXPECT_LT(top, stacked);
    std::printf("pile top %.4f (packed %.4f, stacked %.4f), %u of %u asleep\n", top, packed, stacked, sleeping,
                kBodies);
}

}  // namespace
