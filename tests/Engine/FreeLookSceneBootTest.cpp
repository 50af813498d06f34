// A scene with a free-look perspective camera booted as quorvane-run boots it, stepped at a
// fixed 1/60 s: W held flies the camera along its forward vector, the view matrix follows
// its position in the same frame (read through SQL), and cursor motion turns the view.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/DoDB/Sql/ResultDecode.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Support/EngineHostFixture.h"
#include "graphics/DebugMessages.h"
#include "graphics/Input/Input.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

constexpr int kKeyW = 87;

struct Basis {
    float f[3], r[3], u[3];
};

// The camera basis for angles in degrees, from its definition (left-handed, +Y up).
Basis BasisOf(float pitchDeg, float yawDeg) {
    const double p = double(pitchDeg) * M_PI / 180.0, y = double(yawDeg) * M_PI / 180.0;
    Basis b{{float(std::cos(p) * std::sin(y)), float(-std::sin(p)), float(std::cos(p) * std::cos(y))},
            {float(std::cos(y)), 0.0f, float(-std::sin(y))},
            {}};
    b.u[0] = b.f[1] * b.r[2] - b.f[2] * b.r[1];
    b.u[1] = b.f[2] * b.r[0] - b.f[0] * b.r[2];
    b.u[2] = b.f[0] * b.r[1] - b.f[1] * b.r[0];
    return b;
}

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

class FreeLookSceneBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        errors_ = Graphics::GetDebugMessageStats().errors.load();
        Graphics::ResetInjectedInput();
    }
    void TearDown() override {
        Graphics::ResetInjectedInput();
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
    }
    uint64_t errors_ = 0;
};

TEST_F(FreeLookSceneBoot, WFliesAlongTheViewTheMatrixFollowsAndTheCursorTurns) {
    const float start[3] = {1, 2, 10};
    const float pitch = 10, yaw = 30;
    QvTest::WriteWhole(Dir() / "Assets/Scenes/Look.qvscene",
                       "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 500\n    Position: 1, 2, 10\n"
                       "    Rotation2D: 10, 30\n    -PlayerTag\n"
                       "input:\n  -FreeLookCamera\nupdate:\n  -MoveByVelocity\nrender:\n  -ViewMatrix\n");
    ::setenv("QUORVANE_SCENE", "Assets/Scenes/Look.qvscene", 1);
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
        Graphics::InjectCursorPosition(50, 50);
        Graphics::InjectKey(kKeyW, true);
        for (int i = 0; i < 60; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        Graphics::InjectKey(kKeyW, false);
    });
    for (const std::string& w : QvTest::LogMessages(log, "WARN"))
        EXPECT_EQ(w.find("but no system is registered under that name"), std::string::npos) << w;
    EXPECT_TRUE(QvTest::LogMessages(log, "ERROR").empty()) << log;
    ASSERT_TRUE(GetFreeLookAngles().valid);
    EXPECT_FLOAT_EQ(GetFreeLookAngles().pitch, pitch);
    EXPECT_FLOAT_EQ(GetFreeLookAngles().yaw, yaw);

    // 60 frames of 1/60 s at speed 1 along the forward vector.
    const Basis b = BasisOf(pitch, yaw);
    float p[3];
    ASSERT_TRUE(TryGetActiveCameraPosition(p[0], p[1], p[2]));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], start[k] + b.f[k] * 1.0f, 1e-3f) << k;

    const resultdecode::Result sql = resultdecode::Exec("SELECT view_matrix_12, view_matrix_13, view_matrix_14 FROM Camera3D");
    ASSERT_TRUE(sql.decoded) << sql.message;
    ASSERT_EQ(sql.rows.size(), 1u);
    EXPECT_NEAR(sql.at(0, 0).d, -Dot(b.r, p), 1e-3);
    EXPECT_NEAR(sql.at(0, 1).d, -Dot(b.u, p), 1e-3);
    EXPECT_NEAR(sql.at(0, 2).d, -Dot(b.f, p), 1e-3);

    // 20 pixels to the right turn the view by 10 degrees; the camera stands still now.
    (void)QvTest::CaptureLog([&] {
        Graphics::InjectCursorPosition(70, 50);
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    });
    EXPECT_FLOAT_EQ(GetFreeLookAngles().yaw, yaw + 10);
    const Basis turned = BasisOf(pitch, yaw + 10);
    const resultdecode::Result fwd =
        resultdecode::Exec("SELECT view_matrix_2, view_matrix_6, view_matrix_10, view_matrix_0, view_matrix_8 FROM Camera3D");
    ASSERT_TRUE(fwd.decoded) << fwd.message;
    ASSERT_EQ(fwd.rows.size(), 1u);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(fwd.at(0, k).d, turned.f[k], 1e-5) << k;
    EXPECT_NEAR(fwd.at(0, 3).d, turned.r[0], 1e-5);
    EXPECT_NEAR(fwd.at(0, 4).d, turned.r[2], 1e-5);
}

}  // namespace
