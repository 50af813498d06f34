// A lit scene booted as quorvane-run boots it (offscreen on lavapipe): a cube whose material
// names a catalogued shader and a catalogued 256 x 256 texture, in front of the skybox built
// from six faces. The skybox row names the registered shader and cube-map pair, the cube
// carries the texture's colour and the sky behind it is the cube map's +Z face.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "Assets/Repository/Skybox.h"
#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Rendering/Sky/SkyPassDraw.h"
#include "Support/EngineHostFixture.h"
#include "Support/PngRead.h"
#include "graphics/DebugMessages.h"
#include "graphics/Textures/Cubemap.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;
namespace DoDB = Oskeldar::Quorvane::Ecs::DoDB;

namespace {

constexpr uint32_t W = 320, H = 200;

void SolidPng(const fs::path& path, int size, std::array<uint8_t, 3> rgb) {
    std::vector<uint8_t> px(size_t(size) * size * 4);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = rgb[0], px[i + 1] = rgb[1], px[i + 2] = rgb[2], px[i + 3] = 255;
    ASSERT_NE(stbi_write_png(path.c_str(), size, size, 4, px.data(), size * 4), 0) << path;
}

// The engine camera's projection (left-handed, looking along +Z, +Y up) of a world point
// for the camera at `eye`, in pixels of the W x H picture.
std::array<double, 2> Project(const double p[3], const double eye[3], double fovDeg) {
    const double c = 1.0 / std::tan(fovDeg * M_PI / 360.0);
    const double x = p[0] - eye[0], y = p[1] - eye[1], z = p[2] - eye[2];
    return {(c * H / W * x / z * 0.5 + 0.5) * W, (0.5 - c * y / z * 0.5) * H};
}

class LitCubeBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        for (const char* d : {"Assets/Scenes", "Assets/Textures/Skybox", "Assets/Shaders", "CoreShaders"})
            fs::create_directories(Dir() / d);
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
    }
    uint64_t errors_ = 0;
};

// The first skybox row's two ids, or {0, 0} with `found` false.
std::array<uint32_t, 2> SkyboxRowIds(bool& found) {
    found = false;
    DoDB::ArchetypeQuery q({DoDB::Exact("shader_id", 1), DoDB::Exact("cubemap_id", 1)});
    for (const DoDB::QueryBatch& b : q.Fetch()) {
        const auto* shader = static_cast<const uint32_t*>(b.Column(0));
        const auto* cube = static_cast<const uint32_t*>(b.Column(1));
        if (b.rows == 0 || !shader || !cube) continue;
        found = true;
        return {shader[0], cube[0]};
    }
    return {0, 0};
}

TEST_F(LitCubeBoot, TheTexturedCubeStandsBeforeTheSkyboxRowsCubeMap) {
    const std::array<uint8_t, 3> crate = {200, 110, 40}, front = {200, 40, 170}, side = {40, 200, 60};
    SolidPng(Dir() / "Assets/Textures/crate.png", 256, crate);
    QvTest::WriteWhole(Dir() / "Assets/Textures/crate.png.mt", "uuid:C4A7E\n");
    const std::string shaderText = "#vertex\nv\n#fragment\nf\n";
    QvTest::WriteWhole(Dir() / "Assets/Shaders/lit.shader", shaderText);
    QvTest::WriteWhole(Dir() / "Assets/Shaders/lit.shader.mt", "uuid:5AD3\n");
    QvTest::WriteWhole(Dir() / "CoreShaders/CubemapSkybox.shader", shaderText);
    for (const char* face : {"positiveX", "negativeX", "positiveY", "negativeY", "positiveZ", "negativeZ"})
        SolidPng(Dir() / "Assets/Textures/Skybox" / (std::string(face) + ".png"), 4,
                 std::string(face) == "positiveZ" ? front : side);
    QvTest::WriteWhole(Dir() / "Assets/Scenes/Lit.qvscene",
                       "update:\n  -WorldMatrix\nrender:\n  -ViewMatrix\n  -SkyboxRendering\n"
                       "  -SortedSubmissionRendering\n"
                       "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 100\n    Position: 0, 0, -4\n    -PlayerTag\n"
                       "  Sun:\n    DirectionalLight: 0, 0, 1\n    LightColor: 1, 1, 1\n"
                       "  Box:\n    Primitive: Cube, 1\n    Position: 0, 0, 0\n    Rotation: 0, 0, 0\n"
                       "    Scale: 1, 1, 1\n    Material: 5AD3, C4A7E\n");
    ::setenv("QUORVANE_SCENE", "Assets/Scenes/Lit.qvscene", 1);
    const std::string shot = (Dir() / "lit.png").string();
    ::setenv("QUORVANE_SCREENSHOT", shot.c_str(), 1);
    Detail::ResetFrameRenderingForTesting();

    std::array<uint32_t, 2> ids{};
    bool rowFound = false;
    uint32_t registered = 0;
    std::pair<const Shader*, const Graphics::CubemapTexture*> pair{}, slots{};
    Graphics::ITextureView* skyView = nullptr;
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
        ids = SkyboxRowIds(rowFound);
        registered = Assets::Skybox::RegisterPair();
        pair = Graphics::CubemapBindings::Find(ids[1]);
        slots = {Assets::Skybox::CurrentShader(), Assets::Skybox::CurrentCubemap()};
        skyView = Graphics::SkyPass::SkyboxRow();
        // The run ends (the host answers false) once the screenshot is written.
        for (int i = 0; i < 2000 && Detail::ScreenshotCountdown() >= 0; ++i)
            if (!EngineHost::Frame(1.0 / 60.0)) break;
    });
    EXPECT_NE(log.find("[Skybox] cubemap faces loaded for the first lit scene"), std::string::npos) << log;
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
    for (const std::string uuid : {"C4A7E", "5AD3"})
        EXPECT_EQ(log.find("Invalid asset UUID " + uuid + "\n"), std::string::npos) << log;

    // The row names the pair the skybox slots registered, and the id finds the two objects.
    ASSERT_TRUE(rowFound) << log;
    EXPECT_NE(registered, 0u);
    EXPECT_EQ(ids[0], registered);
    EXPECT_EQ(ids[1], registered);
    ASSERT_NE(slots.first, nullptr);
    ASSERT_NE(slots.second, nullptr);
    EXPECT_EQ(pair.first, slots.first);
    EXPECT_EQ(pair.second, slots.second);
    ASSERT_NE(skyView, nullptr) << "the sky pass finds no cube map through the row";
    EXPECT_EQ(skyView, slots.second->view.RawPtr());

    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(QvTest::ReadPngRgba(shot, rgba, w, h)) << log;
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);
    const auto at = [&](int x, int y) {
        const uint8_t* p = rgba.data() + 4 * (size_t(y) * W + size_t(x));
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // The cube's middle, at the projected centre of its near face: the texture's hue, its
    // channels in the texture's order and spacing.
    const double eye[3] = {0, 0, -4}, centre[3] = {0, 0, -0.5};
    const auto c = Project(centre, eye, 60);
    const auto face = at(int(c[0]), int(c[1]));
    EXPECT_GT(face[0], 80) << face[0] << " " << face[1] << " " << face[2];
    EXPECT_GT(face[0] - face[1], 20) << face[0] << " " << face[1] << " " << face[2];
    EXPECT_GT(face[1] - face[2], 20) << face[0] << " " << face[1] << " " << face[2];
    // Just inside the near face's side edges it is the same face, lit as its middle is (the
    // sun shines straight at it); the inside of a side wall would be far darker there.
    const double left[3] = {-0.5, 0, -0.5}, right[3] = {0.5, 0, -0.5};
    for (const double* edge : {left, right}) {
        const double x = Project(edge, eye, 60)[0];
        const auto near = at(int(std::floor(edge[0] < 0 ? x + 1.0 : x - 1.0)), int(c[1]));
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(near[size_t(k)], face[size_t(k)], 6) << "edge at " << x << " channel " << k;
    }
    // Behind it, above and below the cube, the +Z face of the cube map: red and blue over
    // green (the corners see far enough off-axis for the filter to reach the side faces).
    for (const auto& sky : {at(W / 4, 4), at(W / 2, 4), at(3 * W / 4, 4), at(W / 2, H - 5)}) {
        EXPECT_GT(sky[0], sky[1] + 40) << sky[0] << " " << sky[1] << " " << sky[2];
        EXPECT_GT(sky[2], sky[1] + 40) << sky[0] << " " << sky[1] << " " << sky[2];
    }
}

}  // namespace
