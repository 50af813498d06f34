// The lit scene booted in process as the engine program boots it (offscreen on lavapipe,
// validation layer on): the procedural sky behind the geometry equals the CPU evaluation of
// its formula from the frame's sky state and light block, the environment capture has
// landed, and the sphere's shading changes when the capture is held on its fallback.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "ProceduralSkyModel.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Rendering/Ibl/EnvironmentIBL.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "Rendering/RenderPath/RenderServices.h"
#include "Rendering/Systems/MilestoneSceneModel.h"
#include "Support/EngineHostFixture.h"
#include "Support/ScreenPixels.h"
#include "graphics/DebugMessages.h"
#include "graphics/GraphicsTestSupport.h"
#include "graphics/SharedResources.h"
#include "graphics/SharedTextures/TextureArrayTable.h"
#include "graphics/SkySettings.h"

using namespace Oskeldar::Quorvane;
namespace M = QvTest::Milestone;

namespace {

// What the camera ray through each pixel centre meets, traced once per process: the checks
// below ask for every pixel's neighbourhood on every run.
M::Seen SeenAt(int x, int y) {
    static const std::vector<M::Seen> seen = [] {
        std::vector<M::Seen> out(size_t(M::W) * M::H);
        for (int py = 0; py < M::H; ++py)
            for (int px = 0; px < M::W; ++px) out[size_t(py) * M::W + size_t(px)] = M::Trace(px + 0.5, py + 0.5);
        return out;
    }();
    if (x < 0 || y < 0 || x >= M::W || y >= M::H) return M::Trace(x + 0.5, y + 0.5);
    return seen[size_t(y) * M::W + size_t(x)];
}

struct Boot {
    std::string log;
    std::vector<uint8_t> rgb;
    std::vector<uint8_t> iblCb;
    float sky[40] = {};
    float ambient = 0;
    bool onFallback = true;
    int At(int x, int y, int k) const { return rgb[(size_t(y) * M::W + size_t(x)) * 3 + size_t(k)]; }
};

class LitSphereBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        std::filesystem::create_directories("Assets/Textures");
        std::filesystem::create_directories("Assets/Scenes");
        std::vector<uint8_t> white(4 * 4 * 4, 255);
        ASSERT_NE(stbi_write_png("Assets/Textures/white.png", 4, 4, 4, white.data(), 16), 0);
        QvTest::WriteWhole("Assets/Textures/white.png.mt", "uuid:A11CE\n");
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
        Rendering::Detail::ResetMaterialRegistryForTesting();
        Graphics::Detail::ResetTextureArrayTableForTesting();
    }
    // Boots the scene, runs it to its screenshot's frames with only the last two drawn, and
    // reads the frame's state back; the host is shut down again, so a second boot starts
    // afresh. With `settleGpu` the GPU drains after each undrawn frame, as it has behind a
    // drawn one: a sky capture's read-back then lands on the frame it would in a drawn run,
    // so the same frames capture and the picture is the drawn run's, byte for byte.
    void Run(const std::string& name, uint32_t refusedMaps, Boot& b, const std::string& sky = "ProceduralSkyRendering",
             bool settleGpu = false) {
        QvTest::WriteWhole("Assets/Scenes/" + name + ".qvscene", M::SceneText("tonemap=none,aa=off,ssao=off", false, sky));
        ::setenv("QUORVANE_SCENE", ("Assets/Scenes/" + name + ".qvscene").c_str(), 1);
        Detail::ResetFrameRenderingForTesting();
        QvTest::ScreenPixels picture;
        // Every staging map refused: the irradiance read-back never completes.
        if (refusedMaps) EnvironmentIBL::Detail::RefuseStagingMapsForTesting(refusedMaps);
        b.log = QvTest::CaptureLog([&] {
            Ui::InstallUiProgramServices();
            EngineHostConfig config;
            config.appName = "quorvane-run";
            config.enableAudio = false;
            config.probeXr = false;
            config.windowWidth = M::W;
            config.windowHeight = M::H;
            const BootResult boot = EngineHost::Boot(config);
            ASSERT_TRUE(boot.ok) << boot.message;
            picture = QvTest::PictureAfterScreenshotFrames(61, settleGpu);
            // The sky block and light block of the last frame, the one the screenshot shows.
            Rendering::FrameConstants::ComposeSky(SkyDayNightConfig::Current(), b.sky);
            std::memcpy(&b.ambient, Graphics::PipelineStateCache::LightsMirror() + 44, 4);
            b.iblCb = QvGfxTest::ReadBufferBytes(EnvironmentIBL::ConstantBuffer(), 0, 160);
            b.onFallback = EnvironmentIBL::OnFallback();
        });
        if (refusedMaps) EnvironmentIBL::Detail::RefuseStagingMapsForTesting(0);
        EngineHost::Shutdown();
        if (picture.w == uint32_t(M::W) && picture.h == uint32_t(M::H) && picture.rgba.size() == size_t(M::W) * M::H * 4) {
            b.rgb.resize(size_t(M::W) * M::H * 3);
            for (size_t i = 0; i < size_t(M::W) * M::H; ++i)
                for (size_t k = 0; k < 3; ++k) b.rgb[i * 3 + k] = picture.rgba[i * 4 + k];
        }
        Rendering::Detail::ResetMaterialRegistryForTesting();
        Graphics::Detail::ResetTextureArrayTableForTesting();
    }
    uint64_t errors_ = 0;
};

TEST_F(LitSphereBoot, SkyMatchesItsFormulaAndTheCaptureLightsTheSphere) {
    Boot lit, fallback;
    Run("Lit", 0, lit, "ProceduralSkyRendering", true);
    ASSERT_EQ(lit.rgb.size(), size_t(M::W) * M::H * 3) << lit.log;
    EXPECT_EQ(lit.log.find("no sky pipeline installed"), std::string::npos) << lit.log;
    EXPECT_EQ(lit.log.find("Validation Error"), std::string::npos) << lit.log;

    // The capture landed: valid 1.0 and the mip count 6.0 after the nine coefficients.
    ASSERT_EQ(lit.iblCb.size(), 160u);
    float valid = 0, mips = 0;
    std::memcpy(&valid, lit.iblCb.data() + 144, 4);
    std::memcpy(&mips, lit.iblCb.data() + 148, 4);
    EXPECT_EQ(valid, 1.0f);
    EXPECT_EQ(mips, 6.0f);
    EXPECT_FALSE(lit.onFallback);

    // Background pixels (nothing but sky within 3 pixels) against the formula.
    ASSERT_GT(lit.ambient, 0.0f);
    int judged = 0, off = 0;
    for (int y = 0; y < M::H; y += 2)
        for (int x = 0; x < M::W; x += 2) {
            bool sky = true;
            for (int j = -3; j <= 3 && sky; ++j)
                for (int i = -3; i <= 3 && sky; ++i)
                    sky = x + i >= 0 && y + j >= 0 && x + i < M::W && y + j < M::H &&
                          SeenAt(x + i, y + j) == M::Seen::Sky;
            if (!sky) continue;
            const M::V3 r = M::RayThrough(x + 0.5, y + 0.5);
            const double l = std::sqrt(M::Dot(r, r));
            const float d[3] = {float(r[0] / l), float(r[1] / l), float(r[2] / l)};
            double want[3];
            QvSkyModel::ProceduralSkyModel(lit.sky, lit.ambient, d, want);
            ++judged;
            for (int k = 0; k < 3; ++k)
                if (std::abs(lit.At(x, y, k) - 255.0 * QvSkyModel::EncodeSrgb(want[k])) > 2.0) {
                    if (++off < 8)
                        ADD_FAILURE() << "sky at " << x << ", " << y << " channel " << k << ": " << lit.At(x, y, k)
                                      << " against " << 255.0 * QvSkyModel::EncodeSrgb(want[k]);
                    break;
                }
        }
    EXPECT_GT(judged, 80000);
    EXPECT_EQ(off, 0) << off << " of " << judged;

    // The same scene with the irradiance held on its fallback shades the sphere otherwise.
    Run("Fallback", 1u << 30, fallback);
    ASSERT_EQ(fallback.rgb.size(), lit.rgb.size()) << fallback.log;
    EXPECT_TRUE(fallback.onFallback);
    double diff = 0;
    int ball = 0;
    for (int y = 1; y < M::H - 1; ++y)
        for (int x = 1; x < M::W - 1; ++x) {
            bool inside = true;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) inside = inside && SeenAt(x + i, y + j) == M::Seen::Ball;
            if (!inside) continue;
            ++ball;
            for (int k = 0; k < 3; ++k) diff += std::abs(lit.At(x, y, k) - fallback.At(x, y, k));
        }
    ASSERT_GT(ball, 2000);
    EXPECT_GT(diff / (3.0 * ball), 2.0) << "mean difference on the sphere";
}

// The same scene with the skybox system and six solid faces (+X red, -X green, +Y blue,
// -Y yellow, +Z magenta, -Z cyan): every background pixel away from a face edge shows the
// colour of the face its direction points into.
TEST_F(LitSphereBoot, TheSkyboxShowsTheFaceEachDirectionPointsInto) {
    const uint8_t colours[6][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {255, 0, 255}, {0, 255, 255}};
    const char* names[6] = {"positiveX", "negativeX", "positiveY", "negativeY", "positiveZ", "negativeZ"};
    std::filesystem::create_directories("Assets/Textures/Skybox");
    std::filesystem::create_directories("CoreShaders");
    QvTest::WriteWhole("CoreShaders/CubemapSkybox.shader", "#vertex\nv\n#fragment\nf\n");
    for (int f = 0; f < 6; ++f) {
        std::vector<uint8_t> px(64 * 64 * 4);
        for (size_t i = 0; i < px.size(); i += 4)
            px[i] = colours[f][0], px[i + 1] = colours[f][1], px[i + 2] = colours[f][2], px[i + 3] = 255;
        ASSERT_NE(stbi_write_png(("Assets/Textures/Skybox/" + std::string(names[f]) + ".png").c_str(), 64, 64, 4,
                                 px.data(), 64 * 4),
                  0);
    }
    Boot b;
    Run("Skybox", 0, b, "SkyboxRendering");
    ASSERT_EQ(b.rgb.size(), size_t(M::W) * M::H * 3) << b.log;
    EXPECT_EQ(b.log.find("Validation Error"), std::string::npos) << b.log;
    int judged[6] = {}, off = 0;
    for (int y = 0; y < M::H; y += 2)
        for (int x = 0; x < M::W; x += 2) {
            if (SeenAt(x, y) != M::Seen::Sky || SeenAt(x + 3, y + 3) != M::Seen::Sky ||
                SeenAt(x - 3, y - 3) != M::Seen::Sky || SeenAt(x + 3, y - 3) != M::Seen::Sky ||
                SeenAt(x - 3, y + 3) != M::Seen::Sky)
                continue;
            const M::V3 d = M::RayThrough(x + 0.5, y + 0.5);
            int axis = 0;
            for (int k = 1; k < 3; ++k)
                if (std::abs(d[size_t(k)]) > std::abs(d[size_t(axis)])) axis = k;
            bool nearEdge = false;
            for (int k = 0; k < 3; ++k)
                nearEdge = nearEdge || (k != axis && std::abs(d[size_t(k)]) > 0.9 * std::abs(d[size_t(axis)]));
            if (nearEdge) continue;
            const int face = 2 * axis + (d[size_t(axis)] < 0 ? 1 : 0);
            ++judged[face];
            for (int k = 0; k < 3; ++k)
                if (std::abs(b.At(x, y, k) - colours[face][k]) > 3) {
                    if (++off < 8)
                        ADD_FAILURE() << "pixel " << x << ", " << y << " of face " << names[face] << " channel " << k
                                      << ": " << b.At(x, y, k);
                    break;
                }
        }
    EXPECT_GT(judged[4], 50000) << "the +Z face fills the view (every second pixel judged)";
    EXPECT_EQ(off, 0);
}

}  // namespace
