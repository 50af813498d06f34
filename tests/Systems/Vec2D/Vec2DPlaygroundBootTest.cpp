// The Vec2D playground of a scene booted as quorvane-run boots it (offscreen on lavapipe,
// validation on) at 1280 x 720, whose render list holds only the playground: the star's
// hole, its band, the outline's dashes and gaps and the grass image, read back from the
// screenshot; without the grass texture only the image is missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "Engine/ProgramServices/UiProgramServices.h"
#include "Engine/Scene.h"
#include "Support/EngineHostFixture.h"
#include "Systems/Vec2D/Vec2DPlaygroundRendering.h"
#include "graphics/DebugMessages.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

// Channels are int so that differences may go negative and the grass mean can sum 256 samples, up
// to 65280, without wrapping.
struct Rgb {
    int r, g, b;
};

class Vec2DPlaygroundBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        ::setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
        // The error counter covers the whole process, so its value at the start is kept and
        // TearDown checks for growth, not for zero.
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    // The environment variables outlive the test, so they are cleared here; otherwise a later test
    // in this process would boot this scene or write a screenshot.
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        ::unsetenv("QUORVANE_SCREENSHOT");
        ::unsetenv("VK_INSTANCE_LAYERS");
        QvTest::EngineHostFixture::TearDown();
    }
    // Boots the scene, steps until the screenshot ends the run and reads it; the log.
    std::string Run(bool withGrass) {
        // The texture is put where the playground looks for it, or left out so that the load
        // fails.
        if (withGrass) {
            fs::create_directories(Dir() / "Assets/Textures");
            fs::copy_file(QV_GRASS_PNG, Dir() / "Assets/Textures/grass.png");
        }
        QvTest::WriteWhole(Dir() / "Assets/Scenes/Vec2D.qvscene",
                           "entities:\n  View:\n    Camera2D: 10\n    Position2D: 3, 4\n"
                           "render:\n  -Vec2DPlaygroundRendering\n");
        ::setenv("QUORVANE_SCENE", "Assets/Scenes/Vec2D.qvscene", 1);
        ::setenv("QUORVANE_SCREENSHOT", "vec2d.png", 1);
        Detail::ResetFrameRenderingForTesting();
        // Run returns a string, so the fatal assertions sit in this void lambda. A failed boot
        // leaves the lambda only, and the checks below still run and print the log.
        std::string log = QvTest::CaptureLog([&] {
            Ui::InstallUiProgramServices();
            // The window size fixes the screenshot size, and the pixel positions the tests read
            // hold for 1280 x 720 alone.
            EngineHostConfig config;
            config.appName = "quorvane-run";
            config.enableAudio = false;
            config.probeXr = false;
            config.windowWidth = 1280;
            config.windowHeight = 720;
            const BootResult boot = EngineHost::Boot(config);
            ASSERT_TRUE(boot.ok) << boot.message;
            // Frame returns false once the run ends. The cap of 2000 steps, about 33 seconds of
            // simulated time, turns a screenshot that never comes into a failure instead of a
            // hang.
            int steps = 0;
            while (EngineHost::Frame(1.0 / 60.0)) ASSERT_LT(++steps, 2000) << "no screenshot";
        });
        EXPECT_EQ(log.find("but no system is registered"), std::string::npos) << log;
        // Vulkan validation messages carry an id starting with VUID, so one search finds them
        // whatever their text.
        EXPECT_EQ(log.find("VUID"), std::string::npos) << log;
        int n = 0;
        // Asking for 4 channels fixes the stride At() relies on, whatever the file holds; n
        // receives the file's own count. If loading fails, shot_ stays empty.
        unsigned char* px = stbi_load((Dir() / "vec2d.png").c_str(), &w_, &h_, &n, 4);
        EXPECT_NE(px, nullptr) << log;
        if (px) {
            shot_.assign(px, px + size_t(w_) * size_t(h_) * 4);
            stbi_image_free(px);
        }
        return log;
    }
    // Rows run from the top of the image. Pixel (470, 360) starts at byte (360 * 1280 + 470) * 4 =
    // 1845080. There is no bounds check, so the tests assert the image size before calling this.
    Rgb At(int x, int y) const {
        const uint8_t* p = shot_.data() + (size_t(y) * size_t(w_) + size_t(x)) * 4;
        return {p[0], p[1], p[2]};
    }
    static bool Near(Rgb a, Rgb b, int t) {
        return std::abs(a.r - b.r) <= t && std::abs(a.g - b.g) <= t && std::abs(a.b - b.b) <= t;
    }
    static std::string Name(Rgb c) {
        return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
    }
    uint64_t errors_ = 0;
    std::vector<uint8_t> shot_;
    int w_ = 0, h_ = 0;
};

// Display colours of the style words (red in the low byte).
constexpr Rgb kStarFill{0xDC, 0x50, 0x3C}, kOutline{0x30, 0xA0, 0xE0};

TEST_F(Vec2DPlaygroundBoot, TheStarOutlineAndImageLandWhereThePlaygroundPutsThem) {
    const std::string log = Run(true);
    ASSERT_EQ(w_, 1280);
    ASSERT_EQ(h_, 720);
    EXPECT_TRUE(QvTest::LogMessages(log, "ERROR").empty()) << log;
    // The background is sampled from an empty corner, so no clear colour needs to be written down
    // here.
    const Rgb clear = At(4, 4);
    EXPECT_TRUE(Near(At(470, 360), clear, 2)) << "the star's hole " << Name(At(470, 360));
    EXPECT_TRUE(Near(At(554, 360), kStarFill, 3)) << "the band " << Name(At(554, 360));
    // The outline's first edge runs from (650, 250) towards (710, 340): dashes 10 on, 14 off.
    EXPECT_TRUE(Near(At(652, 254), kOutline, 3)) << "on a dash " << Name(At(652, 254));
    // The edge direction is (60, 90), about 108.2 long. Pixel (652, 254) lies 480 / 108.2 = 4.4
    // along it, inside the first dash (0 to 10); (659, 264) lies 1800 / 108.2 = 16.6 along, inside
    // the gap (10 to 24). Both are within a pixel of the line.
    EXPECT_TRUE(Near(At(659, 264), clear, 2)) << "in a gap " << Name(At(659, 264));
    // The grass image at (770, 340), at opacity 0.9 over the clear colour.
    int gw = 0, gh = 0, gn = 0;
    unsigned char* grass = stbi_load(QV_GRASS_PNG, &gw, &gh, &gn, 4);
    ASSERT_NE(grass, nullptr);
    Rgb mean{0, 0, 0};
    // Averages the middle 16 x 16 texels, which is why the sums are divided by 256 below.
    for (int y = gh / 2 - 8; y < gh / 2 + 8; ++y)
        for (int x = gw / 2 - 8; x < gw / 2 + 8; ++x) {
            const unsigned char* p = grass + (size_t(y) * gw + x) * 4;
            mean.r += p[0], mean.g += p[1], mean.b += p[2];
        }
    stbi_image_free(grass);
    mean = {mean.r / 256, mean.g / 256, mean.b / 256};
    const Rgb image = At(770, 340);
    EXPECT_FALSE(Near(image, clear, 8)) << Name(image);
    // The tolerance is wide because one screen pixel is held against a mean of 256 texels, and a
    // tenth of the clear colour shows through.
    EXPECT_TRUE(Near(image, mean, 48)) << Name(image) << " against the texture's middle " << Name(mean);
    // Finds the system in the booted scene, which keeps ownership; the pointer is good while the
    // host still holds that scene.
    auto* playground = [&]() -> Rendering::Systems::Vec2DPlaygroundRenderingSystem* {
        for (const auto& s : EngineHost::Instance().scene->renderSystems)
            if (auto* p = dynamic_cast<Rendering::Systems::Vec2DPlaygroundRenderingSystem*>(s.get())) return p;
        return nullptr;
    }();
    ASSERT_NE(playground, nullptr);
    EXPECT_EQ(playground->LastDraws(), 4u) << "star fill and outline, zigzag outline, image";
}

// The failed load is expected in the log here, so this test does not ask for a log without errors.
// The star and outline pixels show that the other draws go on, and the image's pixel must match
// the background.
TEST_F(Vec2DPlaygroundBoot, WithoutTheGrassTextureOnlyTheImageIsMissing) {
    const std::string log = Run(false);
    ASSERT_EQ(w_, 1280);
    EXPECT_NE(log.find("Could not load texture from file 'Assets/Textures/grass.png'"), std::string::npos) << log;
    const Rgb clear = At(4, 4);
    EXPECT_TRUE(Near(At(554, 360), kStarFill, 3)) << Name(At(554, 360));
    EXPECT_TRUE(Near(At(652, 254), kOutline, 3)) << Name(At(652, 254));
    EXPECT_TRUE(Near(At(770, 340), clear, 2)) << Name(At(770, 340));
}

}  // namespace
