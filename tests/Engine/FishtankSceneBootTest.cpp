// The fish-tank scene booted as quorvane-run boots it (offscreen on lavapipe, the validation
// layer on) and stepped at a fixed 1/60 s for 20 simulated seconds through "Fishtank2DSpawn"
// and "Physics2DStep": every listed name creates its system, the 300 boxes fall into the
// walled tank, stay above its floor and between its walls, and fall asleep; the pile's top
// lies between the height of the boxes packed without gaps and their columns stacked as
// spawned; drawn by the sprite renderer (the tank names no texture: its bodies are drawn in
// their colours), each body's class colour sits at the pixel the 2D camera maps its
// position (read by SQL) to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Support/EngineHostFixture.h"
#include "Support/ScreenPixels.h"
#include "../Ecs/DoDB/Sql/ResultDecode.h"
#include "graphics/DebugMessages.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kBodies = 300;
constexpr float kHalf = 0.16f;
constexpr float kInner = 2.0f;  // interior half-width: the walls' inner faces
// The camera: 8 units high over 320 x 200 pixels (25 a unit), centred at (0, 3.5).
constexpr int kW = 320, kH = 200;
constexpr double kCamY = 3.5, kOrtho = 8.0;
// The three body classes: size factors and colours, by body index mod 3.
constexpr float kFactor[3] = {0.757576f, 0.515152f, 1.0f};
constexpr float kClassColour[3][3] = {{0.92f, 0.55f, 0.24f}, {0.36f, 0.68f, 0.86f}, {0.72f, 0.38f, 0.66f}};

std::string SceneText() {
    return "configs:\n"
           "  Fishtank2D: 300, 0.16, 2, 0\n"
           "entities:\n"
           "  Cam:\n    Position2D: 0, 3.5\n    -Camera2D:8\n"
           "  Floor:\n    Position2D: 0, -0.5\n    Collider2D: box, 3, 0.5\n"
           "  WallL:\n    Position2D: -2.5, 7\n    Collider2D: box, 0.5, 8\n"
           "  WallR:\n    Position2D: 2.5, 7\n    Collider2D: box, 0.5, 8\n"
           "update:\n  -Fishtank2DSpawn\n  -Physics2DStep\n"
           "render:\n  -Sprite2DRendering\n";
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
    QvTest::ScreenPixels shot;
    const std::string log = QvTest::CaptureLog([&] {
        Ui::InstallUiProgramServices();
        EngineHostConfig config;
        config.appName = "quorvane-run";
        config.enableAudio = false;
        config.probeXr = false;
        config.windowWidth = kW;
        config.windowHeight = kH;
        const BootResult boot = EngineHost::Boot(config);
        ASSERT_TRUE(boot.ok) << boot.message;
        // The simulation is the update systems'; only the last frames, which bring the
        // sprites' instances up to date for the picture, are drawn.
        {
            QvTest::UndrawnFrames undrawn;
            for (int i = 0; i + 2 < 20 * 60; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        }
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        ASSERT_TRUE(QvTest::StepUntilDrawn(1));
        shot = QvTest::ReadBackBuffer();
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

    // The picture: at the pixel each body's centre maps to, its class's colour (the class
    // known from its size). Resting bodies do not overlap, so no other sprite covers it.
    ASSERT_EQ(shot.w, uint32_t(kW)) << log;
    ASSERT_EQ(shot.h, uint32_t(kH));
    const auto rows = resultdecode::Ok("SELECT pos_0, pos_1, col_dim_0 FROM Sprite2DDynamic_cb");
    ASSERT_EQ(rows.rows.size(), kBodies);
    const double scale = kH / kOrtho;
    int wrong = 0;
    std::string first;
    for (size_t r = 0; r < rows.rows.size(); ++r) {
        const double bx = rows.at(r, 0).d, by = rows.at(r, 1).d, half = rows.at(r, 2).d;
        int cls = 0;
        for (int c = 1; c < 3; ++c)
            if (std::abs(half - kHalf * kFactor[c]) < std::abs(half - kHalf * kFactor[cls])) cls = c;
        ASSERT_NEAR(half, kHalf * kFactor[cls], 1e-4) << r;
        const std::array<int, 3> want = {int(std::lround(kClassColour[cls][0] * 255.0)),
                                         int(std::lround(kClassColour[cls][1] * 255.0)),
                                         int(std::lround(kClassColour[cls][2] * 255.0))};
        const int px = int(std::floor(kW / 2.0 + bx * scale)), py = int(std::floor(kH / 2.0 - (by - kCamY) * scale));
        ASSERT_TRUE(px >= 0 && px < kW && py >= 0 && py < kH) << r;
        if (!shot.Near(px, py, want, 1) && wrong++ == 0) {
            const auto got = shot.At(px, py);
            first = "body at " + std::to_string(bx) + "," + std::to_string(by) + " pixel " + std::to_string(px) + "," +
                    std::to_string(py) + ": " + std::to_string(got[0]) + "," + std::to_string(got[1]) + "," +
                    std::to_string(got[2]);
        }
    }
    EXPECT_EQ(wrong, 0) << first;
    // Above the pile and beside the tank: the camera's clear colour, no sprite.
    const auto clear = shot.At(kW / 2, int(kH / 2.0 - (7.3 - kCamY) * scale));
    EXPECT_TRUE(shot.Near(10, kH / 2, clear, 0));
    for (int c = 0; c < 3; ++c) EXPECT_GT(std::abs(clear[c] - int(kClassColour[0][c] * 255.0f)), 8);
    std::printf("pile top %.4f (packed %.4f, stacked %.4f), %u of %u asleep\n", top, packed, stacked, sleeping,
                kBodies);
}

}  // namespace
