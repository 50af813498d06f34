// A cube spun by its angular velocity, booted in process as quorvane-run boots it and drawn
// by the sorted-submission renderer: the screenshot's silhouette is the one a ray cast of
// the cube turned by the rotation read back from its row predicts, and not the one of the
// rotation it had thirty frames before.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/EntityRows.h"
#include "Engine/EngineHost.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Engine/RenderFrame.h"
#include "Support/EngineHostFixture.h"
#include "Support/PngRead.h"
#include "graphics/DebugMessages.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;
namespace Db = Oskeldar::Quorvane::Ecs::DoDB;

namespace {

constexpr int W = 320, H = 200;
constexpr double kFov = 60, kEye[3] = {0, 0, -5}, kHalf = 0.75;  // the cube's scale is 1.5

struct Quat {
    double x = 0, y = 0, z = 0, w = 1;
};

// The cube's rotation from its row of the moving table.
Quat ReadRotation() {
    Quat q;
    uint32_t row = 0;
    const uint64_t box = EntityRegistry::Instance().FindByName("Box");
    EXPECT_TRUE(box != 0 && Db::TryFindEntityRowInTable(box, "RenderableDynamic", &row));
    const Db::TableHandle t = Db::TableHandle::FromName("RenderableDynamic");
    double* out[4] = {&q.x, &q.y, &q.z, &q.w};
    for (int k = 0; k < 4; ++k) {
        const auto* c = static_cast<const float*>(t.GetColumn(("rot_" + std::to_string(k)).c_str()).data);
        EXPECT_NE(c, nullptr);
        if (c) *out[k] = c[row];
    }
    return q;
}

// v turned by the unit quaternion q (conjugated to turn back): v + 2w(u x v) + 2u x (u x v).
std::array<double, 3> Turn(const Quat& q, const double v[3], bool back) {
    const double s = back ? -1 : 1;
    const double u[3] = {s * q.x, s * q.y, s * q.z};
    const double t[3] = {2 * (u[1] * v[2] - u[2] * v[1]), 2 * (u[2] * v[0] - u[0] * v[2]), 2 * (u[0] * v[1] - u[1] * v[0])};
    return {v[0] + q.w * t[0] + (u[1] * t[2] - u[2] * t[1]), v[1] + q.w * t[1] + (u[2] * t[0] - u[0] * t[2]),
            v[2] + q.w * t[2] + (u[0] * t[1] - u[1] * t[0])};
}

// Whether the camera ray through the point (px, py) of the picture meets the cube turned by q.
bool Meets(const Quat& q, double px, double py) {
    const double c = 1.0 / std::tan(kFov * M_PI / 360.0);
    const double dir[3] = {(px / W * 2.0 - 1.0) * W / H / c, (1.0 - py / H * 2.0) / c, 1.0};
    const double eye[3] = {kEye[0], kEye[1], kEye[2]};
    const auto d = Turn(q, dir, true), o = Turn(q, eye, true);
    double t0 = -1e30, t1 = 1e30;
    for (int a = 0; a < 3; ++a) {
        const double lo = (-kHalf - o[a]) / d[a], hi = (kHalf - o[a]) / d[a];
        t0 = std::max(t0, std::min(lo, hi));
        t1 = std::min(t1, std::max(lo, hi));
    }
    return t0 <= t1 && t1 > 0;
}

// 1 inside, 0 outside, -1 where a ray a pixel away says otherwise (a silhouette pixel).
int Settled(const Quat& q, int x, int y) {
    const bool here = Meets(q, x + 0.5, y + 0.5);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (Meets(q, x + dx + 0.5, y + dy + 0.5) != here) return -1;
    return here ? 1 : 0;
}

double AngleBetween(const Quat& a, const Quat& b) {
    const double dot = std::abs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
    return 2.0 * std::acos(std::min(1.0, dot)) * 180.0 / M_PI;
}

class SpinningCubeBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        ::unsetenv("QUORVANE_SCREENSHOT");
        Detail::ResetFrameRenderingForTesting();
        QvTest::EngineHostFixture::TearDown();
    }
    uint64_t errors_ = 0;
};

TEST_F(SpinningCubeBoot, TheSilhouetteFollowsTheRotationTheRowsHold) {
    QvTest::WriteWhole(Dir() / "Assets/Scenes/Spin.qvscene",
                       "update:\n  -RotateByAngularVelocity\n  -WorldMatrix\n"
                       "render:\n  -ViewMatrix\n  -SortedSubmissionRendering\n"
                       "entities:\n"
                       "  Eye:\n    PerspectiveCamera: 60, 0.1, 100\n    Position: 0, 0, -5\n    -PlayerTag\n"
                       "  Sun:\n    DirectionalLight: 0.3, -0.8, 0.5\n    LightColor: 1, 1, 1\n"
                       "  Box:\n    Primitive: Cube, 1\n    Position: 0, 0, 0\n    Rotation: 20, 30, 0\n"
                       "    Scale: 1.5, 1.5, 1.5\n    AngularVelocity: 40, 75, 25\n    Material: 0, 0, 1, 0.2, 0.1\n");
    ::setenv("QUORVANE_SCENE", "Assets/Scenes/Spin.qvscene", 1);
    const std::string path = (Dir() / "spin.png").string();
    ::setenv("QUORVANE_SCREENSHOT", path.c_str(), 1);
    Detail::ResetFrameRenderingForTesting();
    Quat first, thirtieth;
    int frames = 0;
    const std::string log = QvTest::CaptureLog([&] {
        Ui::InstallUiProgramServices();
        EngineHostConfig config;
        config.appName = "quorvane-run";
        config.enableAudio = false;
        config.probeXr = false;
        config.windowWidth = W;
        config.windowHeight = H;
        const BootResult boot = EngineHost::Boot(config);
        ASSERT_TRUE(boot.ok) << boot.message;
        // The engine's screenshot is of the frame its countdown ends on; the rows read after
        // that frame are the ones it drew.
        while (frames < 2000 && Detail::ScreenshotCountdown() >= 0) {
            EngineHost::Frame(1.0 / 60.0);
            ++frames;
            if (frames == 1) first = ReadRotation();
            if (frames == 30) thirtieth = ReadRotation();
        }
    });
    ASSERT_LT(frames, 2000) << log;
    const Quat drawn = ReadRotation();
    EXPECT_EQ(log.find("names no system"), std::string::npos) << log;
    // The row turned between the frames (40-75 degrees a second for about a second).
    EXPECT_GT(AngleBetween(first, thirtieth), 10.0);
    EXPECT_GT(AngleBetween(thirtieth, drawn), 10.0);
    EXPECT_NEAR(first.x * first.x + first.y * first.y + first.z * first.z + first.w * first.w, 1.0, 1e-3);

    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(QvTest::ReadPngRgba(path, rgba, w, h)) << path << "\n" << log;
    ASSERT_EQ(int(w), W);
    ASSERT_EQ(int(h), H);
    // The sky is a vertical gradient: the background is the row's left edge, far from the cube.
    auto isBackground = [&](int x, int y) {
        const uint8_t* bg = rgba.data() + size_t(y) * W * 4;
        const uint8_t* p = rgba.data() + (size_t(y) * W + size_t(x)) * 4;
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(p[c]) - int(bg[c])) > 24) return false;
        return true;
    };
    size_t inside = 0, outside = 0, wrong = 0, wrongThen = 0;
    for (int y = 1; y + 1 < H; ++y)
        for (int x = 1; x + 1 < W; ++x) {
            const int now = Settled(drawn, x, y);
            if (now < 0) continue;
            (now ? inside : outside) += 1;
            const bool shown = !isBackground(x, y);
            if (shown != (now == 1)) {
                if (++wrong <= 10) ADD_FAILURE() << "pixel " << x << "," << y << " shows " << (shown ? "cube" : "background");
            }
            const int then = Settled(thirtieth, x, y);
            if (then >= 0 && shown != (then == 1)) ++wrongThen;
        }
    EXPECT_GT(inside, 3000u);
    EXPECT_GT(outside, 30000u);
    EXPECT_EQ(wrong, 0u) << "of " << inside << " settled inside and " << outside << " outside";
    // The rotation of thirty frames before predicts another silhouette.
    EXPECT_GT(wrongThen, 200u);
}

}  // namespace
