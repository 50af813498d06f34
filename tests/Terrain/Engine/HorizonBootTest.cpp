// The terrain horizon in a scene booted as quorvane-run boots it (offscreen on lavapipe, fixed
// frame steps), over the columns the chunk spawner generates: once they are there the four
// quadrant rows exist, and down the middle of the picture terrain shows exactly where a ray
// from the camera meets the horizon's height profile, taken from the column rows, and the
// picture stays as it is without the horizon where the ray meets nothing.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/VoxelTerrainColumns.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Support/EngineHostFixture.h"
#include "Support/PngRead.h"
#include "Terrain/Voxel/HorizonTile.h"
#include "Terrain/Voxel/VoxelTerrainHorizon.h"
#include "graphics/DebugMessages.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t W = 320, H = 200;
constexpr double kFovDegrees = 30.0;
constexpr float kEyeY = 120.0f;

// The horizon's profile in the plane x = 0 ahead of the camera: at step 16 (columns 15 to 20
// chunks out) a tile has one quad, so along x = 0 the mesh runs straight between the column
// corners z = 32 j, at the heights the column rows hold.
std::map<int, float> ProfileAhead() {
    std::map<int, float> profile;
    VoxelTerrainColumnView v;
    if (!VoxelTerrainColumnView::Bind(v) || !v.surfaceBlob || !v.surfaceTypeBlob) return profile;
    for (uint64_t r = 0; r < v.rows; ++r) {
        if (v.gridX[r] != 0 || v.gridZ[r] < 15 || v.gridZ[r] > 20) continue;
        const auto* h = reinterpret_cast<const float*>(v.surfaceBlob[r].data);
        const uint8_t* t = v.surfaceTypeBlob[r].data;
        const int d = 10;
        if (!h || !t || v.surfaceBlob[r].length != 400 || v.surfaceTypeBlob[r].length != 100) continue;
        for (int b : {0, 8}) {
            const int z = v.gridZ[r] * 32 + 4 * b;
            profile[z] = t[b] == 5 ? kHorizonWaterY : HorizonLandY(h[0 * d + b]);
        }
    }
    return profile;
}

// 1 when the ray down pixel row `row` of the middle column crosses the profile within the
// drawn range (from above, or from below where it starts under a near edge higher than the
// eye), else 0: it passes over the profile, or under all of it, and meets nothing drawn.
int Classify(const std::map<int, float>& profile, double row) {
    const double ndcY = 1.0 - 2.0 * (row + 0.5) / H;
    const double slope = ndcY * std::tan(kFovDegrees * 0.5 * M_PI / 180.0);
    bool above = false, below = false;
    for (const auto& [z, y] : profile) {
        const double gap = kEyeY + slope * z - y;
        above |= gap >= 0;
        below |= gap <= 0;
    }
    return above && below ? 1 : 0;
}

class HorizonBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        fs::create_directories(Dir() / "Assets/Textures");
        // The terrain's texture: a white one, so that the chunks get a material of their own.
        std::vector<uint8_t> white(4 * 4 * 4, 255);
        ASSERT_NE(stbi_write_png((Dir() / "Assets/Textures/white.png").c_str(), 4, 4, 4, white.data(), 16), 0);
        QvTest::WriteWhole(Dir() / "Assets/Textures/white.png.mt", "uuid:A11CE\n");
        // The four pictures the terrain pipelines sample, in colours of their own.
        const std::pair<const char*, std::array<uint8_t, 3>> pictures[4] = {
            {"grass.png", {60, 160, 50}}, {"rock.png", {120, 120, 120}}, {"Sand 1.png", {200, 180, 110}},
            {"dirt.png", {110, 80, 50}}};
        for (const auto& [name, rgb] : pictures) {
            std::vector<uint8_t> px(4 * 4 * 4, 255);
            for (size_t i = 0; i < 16; ++i) std::copy(rgb.begin(), rgb.end(), px.begin() + long(4 * i));
            ASSERT_NE(stbi_write_png((Dir() / "Assets/Textures" / name).c_str(), 4, 4, 4, px.data(), 16), 0);
        }
        // Routed by its file's stem to the built-in triplanar pipeline, which takes the packed
        // vertex streams of terrain meshes.
        fs::create_directories(Dir() / "Assets/Shaders");
        QvTest::WriteWhole(Dir() / "Assets/Shaders/TriplanarLit.shader", "#vertex\nv\n#fragment\nf\n");
        QvTest::WriteWhole(Dir() / "Assets/Shaders/TriplanarLit.shader.mt", "uuid:7E11A\n");
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        ::unsetenv("QUORVANE_SCREENSHOT");
        Detail::ResetFrameRenderingForTesting();
        QvTest::EngineHostFixture::TearDown();
    }
    // One boot, stepped at 1/60 s until the engine's screenshot is written; with or without the
    // horizon in the update list. The frame before the picture is taken is left in `log`.
    std::vector<uint8_t> Run(bool horizon, std::string& log) {
        QvTest::WriteWhole(Dir() / "Assets/Scenes/Horizon.qvscene",
                           std::string("configs:\n  VoxelTerrainConfiguration:7E11A,A11CE,20,32,64\n"
                                       "entities:\n  Eye:\n    PerspectiveCamera: 30, 0.5, 3000\n"
                                       "    Position: 0, 120, 0\n    -PlayerTag\n"
                                       "  Sun:\n    DirectionalLight: 0.3, -0.8, 0.5\n    LightColor: 1, 1, 1\n"
                                       "update:\n  -VoxelTerrainChunkSpawning\n  -VoxelTerrainBuildDensityChunk\n") +
                               (horizon ? "  -VoxelTerrainHorizon\n" : "") +
                               "render:\n  -ViewMatrix\n  -SortedSubmissionRendering\n");
        ::setenv("QUORVANE_SCENE", "Assets/Scenes/Horizon.qvscene", 1);
        const std::string shot = (Dir() / (horizon ? "horizon.png" : "plain.png")).string();
        ::setenv("QUORVANE_SCREENSHOT", shot.c_str(), 1);
        Detail::ResetFrameRenderingForTesting();
        allColumns_ = false;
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
            ASSERT_TRUE(boot.ok) << boot.message;
            // The run ends (the host answers false) once the screenshot is written.
            for (int i = 0; i < 2000 && Detail::ScreenshotCountdown() >= 0; ++i) {
                if (!EngineHost::Frame(1.0 / 60.0)) break;
                VoxelTerrainColumnView v;
                if (VoxelTerrainColumnView::Bind(v) && v.rows == 41u * 41u) allColumns_ = true;
            }
        });
        if (horizon) {
            for (const HorizonState::Slot& s : HorizonState::Instance().slots) EXPECT_TRUE(s.inUse) << log;
            profile_ = ProfileAhead();
        }
        EngineHost::Shutdown();
        ::unsetenv("QUORVANE_SCREENSHOT");
        Detail::ResetFrameRenderingForTesting();
        std::vector<uint8_t> rgba;
        uint32_t w = 0, h = 0;
        EXPECT_NE(log.find("Screenshot saved: " + shot), std::string::npos) << log;
        EXPECT_TRUE(QvTest::ReadPngRgba(shot, rgba, w, h)) << shot;
        EXPECT_TRUE(allColumns_) << "the spawner did not generate every column before the picture";
        if (w != W || h != H) rgba.assign(size_t(W) * H * 4, 0);
        return rgba;
    }
    uint64_t errors_ = 0;
    bool allColumns_ = false;
    std::map<int, float> profile_;
};

// The picture with the horizon against the same frame without it: terrain changes the middle
// column exactly on the rows whose ray meets the profile; rows passing over it stay as they were.
TEST_F(HorizonBoot, DistantColumnsAreDrawnWhereTheirProfileSaysAndTheSkyAboveIsUnchanged) {
    std::string log, plainLog;
    const std::vector<uint8_t> drawn = Run(true, log);
    const std::vector<uint8_t> plain = Run(false, plainLog);
    for (const std::string* l : {&log, &plainLog}) {
        for (const char* bad : {"Validation Error", "Diligent Engine: ERROR"}) {
            const size_t at = l->find(bad);
            EXPECT_EQ(at, std::string::npos) << l->substr(at == std::string::npos ? 0 : at, 600);
        }
        for (const char* name : {"VoxelTerrainHorizon", "SortedSubmissionRendering", "VoxelTerrainChunkSpawning"})
            EXPECT_EQ(l->find(std::string("Scene lists '") + name + "'"), std::string::npos) << *l;
    }
    ASSERT_EQ(profile_.size(), 7u) << "the corners of columns (0, 15) to (0, 20)";
    ASSERT_EQ(drawn.size(), plain.size());

    auto same = [&](uint32_t x, uint32_t y) {
        const size_t i = (size_t(y) * W + x) * 4;
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(drawn[i + c]) - int(plain[i + c])) > 3) return false;
        return true;
    };
    for (uint32_t x = 0; x < W; ++x) EXPECT_TRUE(same(x, 0)) << x;

    // Rows whose class holds two rows either side, so a pixel of rasterisation cannot flip them.
    const uint32_t cx = W / 2;
    int terrainRows = 0, clearRows = 0;
    for (int row = 2; row < int(H) - 2; ++row) {
        const int c = Classify(profile_, row);
        bool steady = true;
        for (int d = -2; d <= 2; ++d) steady = steady && Classify(profile_, row + d) == c;
        if (!steady) continue;
        if (c == 0) {
            ++clearRows;
            EXPECT_TRUE(same(cx, uint32_t(row))) << "row " << row << " should pass over the horizon";
        } else {
            ++terrainRows;
            EXPECT_FALSE(same(cx, uint32_t(row))) << "row " << row << " should meet the horizon";
        }
    }
    EXPECT_GE(terrainRows, 3);
    EXPECT_GE(clearRows, 10);
    // Just below the projected surface of the column 17 chunks ahead the terrain shows.
    const double ndc17 = (profile_.at(17 * 32) - kEyeY) / (17 * 32 * std::tan(kFovDegrees * 0.5 * M_PI / 180.0));
    const int row17 = int(std::floor((1.0 - ndc17) * H / 2.0));
    ASSERT_GT(row17, 0);
    ASSERT_LT(row17 + 3, int(H));
    if (Classify(profile_, row17 + 3) == 1) {
        EXPECT_FALSE(same(cx, uint32_t(row17 + 3))) << row17;
    }
    if (row17 >= 12 && Classify(profile_, row17 - 12) == 0) {
        EXPECT_TRUE(same(cx, uint32_t(row17 - 12))) << row17;
    }
}

}  // namespace
