// Two thousand moving cubes booted as quorvane-run boots them (offscreen on lavapipe, fixed
// frame steps), drawn by the sorted-submission renderer: the world matrices composed on the
// GPU give the same picture as the CPU compose, and the GPU store really did the work.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "Engine/ProgramServices/UiProgramServices.h"
#include "Rendering/WorldMatrices/GpuWMS.h"
#include "Support/EngineHostFixture.h"
#include "Support/PngRead.h"
#include "Systems/WorldMatrix/WorldMatrixSystem.h"
#include "graphics/DebugMessages.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t W = 320, H = 200;

// A 25 x 16 x 5 block of cubes in front of the camera, each drifting and spinning at its
// own rate, in colours that change along the block.
std::string MovingCubesScene() {
    std::string s =
        "update:\n  -MoveByVelocity\n  -RotateByAngularVelocity\n  -WorldMatrix\n"
        "render:\n  -ViewMatrix\n  -SortedSubmissionRendering\n"
        "entities:\n"
        "  Eye:\n    PerspectiveCamera: 60, 0.1, 200\n    Position: 0, 0, -22\n    -PlayerTag\n"
        "  Sun:\n    DirectionalLight: 0.3, -0.8, 0.5\n    LightColor: 1, 1, 1\n";
    int n = 0;
    for (int z = 0; z < 5; ++z)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 25; ++x, ++n) {
                const auto f = [](double v) { return std::to_string(v); };
                s += "  C" + std::to_string(n) + ":\n    Primitive: Cube, 1\n";
                s += "    Position: " + f((x - 12) * 1.25) + ", " + f((y - 7.5) * 1.25) + ", " + f(z * 2.0) + "\n";
                s += "    Rotation: " + f(x * 7.0) + ", " + f(y * 11.0) + ", " + f(z * 13.0) + "\n";
                s += "    Scale: 0.6, " + f(0.4 + 0.05 * (n % 7)) + ", 0.6\n";
                s += "    Velocity: " + f(0.2 * ((n % 5) - 2)) + ", " + f(0.15 * ((n % 3) - 1)) + ", 0\n";
                s += "    AngularVelocity: " + f(20.0 + n % 40) + ", " + f(35.0 - n % 30) + ", " + f(n % 17) + "\n";
                s += "    Material: 0, A11CE, " + f(0.2 + 0.8 * x / 24.0) + ", " + f(0.2 + 0.8 * y / 15.0) + ", " +
                     f(1.0 - 0.18 * z) + "\n";
            }
    return s;
}

class MovingCubesBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        fs::create_directories(Dir() / "Assets/Textures");
        std::vector<uint8_t> white(4 * 4 * 4, 255);
        ASSERT_NE(stbi_write_png((Dir() / "Assets/Textures/white.png").c_str(), 4, 4, 4, white.data(), 16), 0);
        QvTest::WriteWhole(Dir() / "Assets/Textures/white.png.mt", "uuid:A11CE\n");
        QvTest::WriteWhole(Dir() / "Assets/Scenes/Cubes.qvscene", MovingCubesScene());
        ::setenv("QUORVANE_SCENE", "Assets/Scenes/Cubes.qvscene", 1);
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        ::unsetenv("QV_WMS_NO_KERNEL");
        Systems::Detail::ForgetWorldMatrixSettingsForTesting();
        QvTest::EngineHostFixture::TearDown();
    }

    // One boot of the scene, stepped at 1/60 s until the engine's screenshot is written; the
    // GPU store's statistics of the run are left in `stats`.
    std::vector<uint8_t> Run(bool cpuCompose, Rendering::GpuWMS::Detail::Stats& stats, std::string& log) {
        if (cpuCompose) ::setenv("QV_WMS_NO_KERNEL", "1", 1);
        else ::unsetenv("QV_WMS_NO_KERNEL");
        Systems::Detail::ForgetWorldMatrixSettingsForTesting();
        const std::string path = (Dir() / (cpuCompose ? "cpu.png" : "gpu.png")).string();
        ::setenv("QUORVANE_SCREENSHOT", path.c_str(), 1);
        Detail::ResetFrameRenderingForTesting();
        Rendering::GpuWMS::Detail::ResetStats();
        log = QvTest::CaptureLog([&] {
            Ui::InstallUiProgramServices();
            EngineHostConfig config;
            config.appName = "quorvane-run";
            config.enableAudio = false;
            config.probeXr = false;
            config.windowWidth = W;
            config.windowHeight = H;
            const BootResult boot = EngineHost::Boot(config);
            ASSERT_TRUE(boot.ok) << boot.message;
            // The run ends (the host answers false) once the screenshot is written.
            for (int i = 0; i < 2000 && Detail::ScreenshotCountdown() >= 0; ++i)
                if (!EngineHost::Frame(1.0 / 60.0)) break;
        });
        stats = Rendering::GpuWMS::Detail::Statistics();
        EngineHost::Shutdown();
        ::unsetenv("QUORVANE_SCREENSHOT");
        Detail::ResetFrameRenderingForTesting();
        std::vector<uint8_t> rgba;
        uint32_t w = 0, h = 0;
        EXPECT_NE(log.find("Screenshot saved: " + path), std::string::npos) << log;
        EXPECT_TRUE(QvTest::ReadPngRgba(path, rgba, w, h)) << path << "\n" << log;
        EXPECT_EQ(w, W);
        EXPECT_EQ(h, H);
        if (w != W || h != H) rgba.assign(size_t(W) * H * 4, 0);
        return rgba;
    }
    uint64_t errors_ = 0;
};

TEST_F(MovingCubesBoot, TheGpuComposedMatricesDrawWhatTheCpuComposeDraws) {
    Rendering::GpuWMS::Detail::Stats gpu, cpu;
    std::string gpuLog, cpuLog;
    const std::vector<uint8_t> a = Run(false, gpu, gpuLog);
    const std::vector<uint8_t> b = Run(true, cpu, cpuLog);
    // The GPU store took the moving table's columns; the CPU run handed it nothing.
    EXPECT_GT(gpu.buffersCreated, 0u) << gpuLog;
    EXPECT_GT(gpu.bytesUploaded, 0u) << gpuLog;
    EXPECT_FALSE(Rendering::GpuWMS::Detail::ComposeDisabled()) << gpuLog;
    EXPECT_EQ(gpuLog.find("[#371] GPU world-matrix prepass FAILED"), std::string::npos) << gpuLog;
    EXPECT_EQ(gpuLog.find("staying on the CPU path"), std::string::npos) << gpuLog;
    EXPECT_EQ(cpu.bytesUploaded, 0u) << cpuLog;
    for (const std::string* log : {&gpuLog, &cpuLog}) {
        EXPECT_EQ(log->find("Validation Error"), std::string::npos) << *log;
        EXPECT_EQ(log->find("SortedSubmissionRendering' names no system"), std::string::npos) << *log;
    }

    // The cubes cover much of the picture: pixels far from the sky at the left edge of their row.
    ASSERT_EQ(a.size(), b.size());
    size_t ink = 0, close = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        const size_t rowStart = i / (4 * W) * (4 * W);
        bool same = true, sky = true;
        for (int c = 0; c < 3; ++c) {
            same = same && std::abs(int(a[i + c]) - int(b[i + c])) <= 1;
            sky = sky && std::abs(int(a[i + c]) - int(a[rowStart + c])) <= 24;
        }
        close += same ? 1 : 0;
        ink += sky ? 0 : 1;
    }
    const size_t pixels = size_t(W) * H;
    EXPECT_GT(ink, pixels / 4) << "the cubes are missing from the GPU run's picture";
    EXPECT_GE(double(close), 0.999 * double(pixels)) << close << " of " << pixels << " pixels within 1/255";
}

}  // namespace
