// Boots in one process, as quorvane-run boots: each draws a cube whose material names a
// catalogued texture, a later one after a Shutdown with the texture file changed. Nothing of
// the first boot's textures may be kept in a process-wide registry: the second boot draws its
// own texture's colour and touches no freed object (the sanitizer build checks the latter).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "Engine/ProgramServices/UiProgramServices.h"
#include "Rendering/Ibl/EnvironmentIBL.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "Support/EngineHostFixture.h"
#include "Support/PngRead.h"
#include "graphics/DebugMessages.h"
#include "graphics/SharedTextures/TextureArrayTable.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t W = 320, H = 200;

class TwoBoots : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        for (const char* d : {"Assets/Scenes", "Assets/Textures", "Assets/Shaders"}) fs::create_directories(Dir() / d);
        QvTest::WriteWhole(Dir() / "Assets/Shaders/lit.shader", "#vertex\nlit\n#fragment\nlit\n");
        QvTest::WriteWhole(Dir() / "Assets/Shaders/lit.shader.mt", "uuid:5AD3\n");
        QvTest::WriteWhole(Dir() / "Assets/Textures/crate.png.mt", "uuid:C4A7E\n");
        const std::string entities =
            "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 100\n    Position: 0, 0, -4\n"
            "    -PlayerTag\n"
            "  Sun:\n    DirectionalLight: 0, 0, -1\n    LightColor: 1, 1, 1\n"
            "  Box:\n    Primitive: Cube, 1\n    Position: 0, 0, 0\n    Rotation: 0, 0, 0\n"
            "    Scale: 1, 1, 1\n    Material: 5AD3, C4A7E\n";
        QvTest::WriteWhole(Dir() / "Assets/Scenes/Box.qvscene",
                           "update:\n  -WorldMatrix\nrender:\n  -ViewMatrix\n  -SortedSubmissionRendering\n" + entities);
        QvTest::WriteWhole(Dir() / "Assets/Scenes/Sky.qvscene",
                           "update:\n  -WorldMatrix\nrender:\n  -ViewMatrix\n  -SkyboxRendering\n"
                           "  -SortedSubmissionRendering\n" + entities);
        ::setenv("QUORVANE_SCENE", "Assets/Scenes/Box.qvscene", 1);
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
    }

    // Writes the crate texture in `rgb`, boots, draws until the screenshot is written, reads
    // the cube's middle pixel and shuts down. False (with the log in `log`) when any step fails.
    bool BootAndReadCube(std::array<uint8_t, 3> rgb, std::array<int, 3>& pixel, std::string& log) {
        std::vector<uint8_t> px(256 * 256 * 4);
        for (size_t i = 0; i < px.size(); i += 4) px[i] = rgb[0], px[i + 1] = rgb[1], px[i + 2] = rgb[2], px[i + 3] = 255;
        const fs::path png = Dir() / "Assets/Textures/crate.png";
        if (stbi_write_png(png.c_str(), 256, 256, 4, px.data(), 256 * 4) == 0) return false;
        const std::string shot = (Dir() / ("shot" + std::to_string(++boots_) + ".png")).string();
        ::setenv("QUORVANE_SCREENSHOT", shot.c_str(), 1);
        Detail::ResetFrameRenderingForTesting();
        bool booted = false;
        log = QvTest::CaptureLog([&] {
            Ui::InstallUiProgramServices();
            EngineHostConfig config;
            config.appName = "quorvane-run";
            config.enableAudio = false;
            config.probeXr = false;
            config.windowWidth = W;
            config.windowHeight = H;
            config.undrawnScreenshotCountdown = true;  // only the countdown's last two frames drawn: the same picture
            const BootResult boot = EngineHost::Boot(config);
            booted = boot.ok;
            if (!booted) return;
            for (int i = 0; i < 2000 && Detail::ScreenshotCountdown() >= 0; ++i)
                if (!EngineHost::Frame(1.0 / 60.0)) break;
            EngineHost::Shutdown();
        });
        ::unsetenv("QUORVANE_SCREENSHOT");
        std::vector<uint8_t> rgba;
        uint32_t w = 0, h = 0;
        if (!booted || !QvTest::ReadPngRgba(shot, rgba, w, h) || w != W || h != H) return false;
        const uint8_t* p = rgba.data() + 4 * (size_t(H / 2) * W + W / 2);
        pixel = {p[0], p[1], p[2]};
        return true;
    }
    uint64_t errors_ = 0;
    int boots_ = 0;
};

// The texture's hue at the cube's middle: its channels in the texture's order, each step
// of the order at least 10 apart (the light washes the texture towards white).
void ExpectHue(const std::array<int, 3>& px, const std::array<uint8_t, 3>& rgb, const char* which,
               const std::string& log) {
    std::array<int, 3> order = {0, 1, 2};
    std::sort(order.begin(), order.end(), [&](int x, int y) { return rgb[x] > rgb[y]; });
    EXPECT_GT(px[order[0]], 80) << which << ": " << px[0] << " " << px[1] << " " << px[2] << "\n" << log;
    for (int k = 0; k < 2; ++k)
        EXPECT_GT(px[order[k]] - px[order[k + 1]], 10) << which << ": " << px[0] << " " << px[1] << " " << px[2] << "\n" << log;
}

// A boot whose scene draws the six-face skybox, then two without it. The environment
// lighting captured from the cube map belongs to the first device: a later boot that kept
// it lit the cube with the freed capture (the cube's face all but black) and, under the
// address sanitizer, the third boot's capture crashed the driver's queue thread.
TEST_F(TwoBoots, TheBootsAfterASkyboxSceneLightTheCubeAfresh) {
    fs::create_directories(Dir() / "Assets/Textures/Skybox");
    fs::create_directories(Dir() / "CoreShaders");
    QvTest::WriteWhole(Dir() / "CoreShaders/CubemapSkybox.shader", "#vertex\nv\n#fragment\nf\n");
    std::vector<uint8_t> face(4 * 4 * 4, 255);
    for (const char* f : {"positiveX", "negativeX", "positiveY", "negativeY", "positiveZ", "negativeZ"})
        ASSERT_NE(stbi_write_png((Dir() / "Assets/Textures/Skybox" / (std::string(f) + ".png")).c_str(), 4, 4, 4,
                                 face.data(), 16),
                  0);
    struct Step {
        const char* scene;
        bool sky;
        std::array<uint8_t, 3> rgb;
        const char* which;
    };
    const Step steps[] = {{"Assets/Scenes/Sky.qvscene", true, {200, 110, 40}, "skybox boot"},
                          {"Assets/Scenes/Box.qvscene", false, {40, 90, 210}, "first boot after the skybox"},
                          {"Assets/Scenes/Box.qvscene", false, {40, 210, 90}, "second boot after the skybox"}};
    for (const Step& step : steps) {
        std::array<int, 3> px{};
        std::string log;
        ::setenv("QUORVANE_SCENE", step.scene, 1);
        ASSERT_TRUE(BootAndReadCube(step.rgb, px, log)) << step.which << "\n" << log;
        if (step.sky) {
            EXPECT_NE(log.find("[Skybox] cubemap faces loaded for the first lit scene"), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("Validation Error"), std::string::npos) << step.which << "\n" << log;
        EXPECT_EQ(log.find("Invalid asset UUID C4A7E\n"), std::string::npos) << step.which << "\n" << log;
        ExpectHue(px, step.rgb, step.which, log);
        // Nothing of the environment lighting outlives the device it was made on.
        EXPECT_EQ(EnvironmentIBL::ConstantBuffer(), nullptr) << step.which;
        EXPECT_EQ(EnvironmentIBL::PrefilteredTexture(), nullptr) << step.which;
        EXPECT_EQ(EnvironmentIBL::DfgLutTexture(), nullptr) << step.which;
        EXPECT_FALSE(EnvironmentIBL::Captured()) << step.which;
    }
}

TEST_F(TwoBoots, TheSecondBootDrawsItsOwnTextureAfterTheFirstShutDown) {
    const std::array<uint8_t, 3> first = {200, 110, 40}, second = {40, 90, 210};
    std::array<int, 3> a{}, b{};
    std::string log;
    ASSERT_TRUE(BootAndReadCube(first, a, log)) << log;
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
    ExpectHue(a, first, "first boot", log);
    // Every material record went with the device; the second boot interns afresh.
    EXPECT_EQ(Rendering::MaterialRegistry::Count(), 1u);
    EXPECT_EQ(Graphics::TextureArrayTable::Instance().BucketCount(), 0u);

    ASSERT_TRUE(BootAndReadCube(second, b, log)) << log;
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
    EXPECT_EQ(log.find("Invalid asset UUID C4A7E\n"), std::string::npos) << log;
    ExpectHue(b, second, "second boot", log);
}

}  // namespace
