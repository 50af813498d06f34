// The orbit ring booted as quorvane-run boots it (offscreen on lavapipe): a scene whose
// "BenchOrbit" line spawns 20,000 textured cubes, moved by the orbital motion under the
// spawn's attractor and drawn by the sorted-submission renderer from a camera above the
// ring's axis looking down. After 120 frames of 1/60 s every instance's distance from the
// axis, read back by SQL, is within 1% of where it started; the picture shows the
// texture along the ring's band and the background (the sky) inside its hole and past it.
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
#include "Ecs/DoDB/Sql/ResultDecode.h"
#include "Engine/EngineHost.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "Support/EngineHostFixture.h"
#include "Support/ScreenPixels.h"
#include "graphics/DebugMessages.h"
#include "graphics/SharedTextures/TextureArrayTable.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

constexpr int W = 320, H = 200;
constexpr uint32_t kCount = 20000;

class BenchOrbitBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        fs::create_directories(Dir() / "Assets/Textures");
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
        Rendering::Detail::ResetMaterialRegistryForTesting();
        Graphics::Detail::ResetTextureArrayTableForTesting();
    }
    uint64_t errors_ = 0;
};

// Entity id to distance from the ring's axis (the y axis through (0, 0, 240)), by SQL. The
// table holds only the spawned cubes (the centre body is static); the world-matrix system
// clears their moved bit (0x800) once it composed them.
struct Polar {
    double r = 0, angle = 0;
};
std::map<int64_t, Polar> AxisDistances() {
    const resultdecode::Result r = resultdecode::Exec("SELECT entity_id, pos_0, pos_2 FROM RenderableDynamic", 1 << 25);
    EXPECT_TRUE(r.decoded) << r.message;
    EXPECT_FALSE(r.cut);
    std::map<int64_t, Polar> out;
    for (const auto& row : r.rows) {
        const double x = row.at(1).d, z = row.at(2).d - 240.0;
        out[row.at(0).i] = {std::sqrt(x * x + z * z), std::atan2(z, x)};
    }
    return out;
}

TEST_F(BenchOrbitBoot, TheRingKeepsItsOrbitsAndShowsItsTextureAroundTheHole) {
    // A solid magenta texture, so the cubes' pixels are told from the clear colour and the sky.
    std::vector<uint8_t> px(16 * 16 * 4);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = 230, px[i + 1] = 40, px[i + 2] = 210, px[i + 3] = 255;
    ASSERT_NE(stbi_write_png((Dir() / "Assets/Textures/ring.png").c_str(), 16, 16, 4, px.data(), 64), 0);
    QvTest::WriteWhole(Dir() / "Assets/Scenes/Ring.qvscene",
                       "configs:\n  BenchOrbit: " + std::to_string(kCount) +
                           ",1,1,1,1.5,60,120,8,8000,12,,,Assets/Textures/ring.png\n"
                           "update:\n  -BenchOrbitSpawn\n  -OrbitalMotion\n  -MoveByVelocity\n"
                           "  -RotateByAngularVelocity\n  -WorldMatrix\n"
                           "render:\n  -ViewMatrix\n  -SortedSubmissionRendering\n"
                           "entities:\n"
                           "  Eye:\n    PerspectiveCamera: 60, 1, 1000\n    Position: 0, 250, 240\n"
                           "    Rotation2D: 90, 0\n    -PlayerTag\n");
    ::setenv("QUORVANE_SCENE", "Assets/Scenes/Ring.qvscene", 1);
    std::map<int64_t, Polar> start, end;
    QvTest::ScreenPixels picture;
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
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));  // the spawn
        start = AxisDistances();
        {
            // The orbits are read from the rows: the motion steps with nothing drawn.
            QvTest::UndrawnFrames undrawn;
            for (int i = 0; i < 120; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        }
        end = AxisDistances();
        picture = QvTest::PictureAfterScreenshotFrames();
    });
    EXPECT_NE(log.find("[BenchOrbitBulk] spawned " + std::to_string(kCount) + " cubes in "), std::string::npos) << log;
    EXPECT_EQ(log.find("no system is registered"), std::string::npos) << log;
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;

    ASSERT_EQ(start.size(), kCount) << log;
    ASSERT_EQ(end.size(), kCount);
    // Each went round its orbit at sqrt(mu / r) for the two seconds, keeping its radius.
    for (const auto& [id, p] : start) {
        ASSERT_TRUE(end.count(id)) << id;
        EXPECT_GE(p.r, 60.0 - 1e-3) << id;
        EXPECT_LE(p.r, 120.0 + 1e-3) << id;
        EXPECT_NEAR(end[id].r, p.r, 0.01 * p.r) << "entity " << id;
        const double turned = std::fabs(std::remainder(end[id].angle - p.angle, 2 * M_PI));
        const double expected = 2.0 * std::sqrt(8000.0 / p.r) / p.r;
        EXPECT_NEAR(turned, expected, 0.05 * expected) << "entity " << id;
    }

    ASSERT_EQ(picture.w, uint32_t(W)) << log;
    ASSERT_EQ(picture.h, uint32_t(H));
    const auto at = [&](double x, double y) { return picture.At(int(x), int(y)); };
    const auto textured = [](std::array<int, 3> c) { return c[0] > c[1] + 30 && c[2] > c[1] + 30; };
    // Looking straight down from 250 above the ring's centre: radius r lies r / 250 x
    // cot(30 degrees) x H / 2 pixels from the picture's centre, in x as in y.
    const double perUnit = 1.0 / std::tan(M_PI / 6) * (H / 2.0) / 250.0;
    // Every pixel by its distance from the picture's centre, in ring units: the band
    // (70 to 110) is well covered by cubes, the hole between the centre body and the inner
    // edge (20 to 50) and everything past the outer edge (130 on) shows none.
    uint32_t bandPixels = 0, bandTextured = 0, holeTextured = 0, outsideTextured = 0, holePixels = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double r = std::hypot(x + 0.5 - W / 2.0, y + 0.5 - H / 2.0) / perUnit;
            const bool t = textured(at(x, y));
            if (r >= 70 && r <= 110) ++bandPixels, bandTextured += t;
            if (r >= 20 && r <= 50) ++holePixels, holeTextured += t;
            if (r >= 130) outsideTextured += t;
        }
    EXPECT_GT(holePixels, 1000u);
    EXPECT_EQ(holeTextured, 0u);
    EXPECT_EQ(outsideTextured, 0u);
    EXPECT_GT(bandTextured, bandPixels / 4) << bandTextured << " of " << bandPixels;
    EXPECT_TRUE(textured(at(W / 2.0, H / 2.0))) << "the centre body, with the ring's material";
}


// A "BenchOrbit" line with a near ring split at 160: the loader makes two records of the
// same instances, the far one drawn from 160 outwards with the centre body and the near one
// up to 160 without. Camera 130 above the ring's centre: cubes within about r = 93 of the
// axis are nearer than 160, so the inner part of the band is drawn only by the near record and the
// outer part only by the far one. Each case makes one record's cubes too small to hit a pixel.
struct NearRingCase {
    const char* name;
    float farScale, nearScale;
    bool innerCovered, outerCovered;
};

TEST_F(BenchOrbitBoot, ANearRingLineDrawsEachRecordOnItsSideOfTheSplit) {
    const NearRingCase cases[] = {
        {"only the near record visible", 0.001f, 3.0f, true, false},
        {"only the far record visible", 3.0f, 0.001f, false, true},
    };
    std::vector<uint8_t> px(16 * 16 * 4);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = 230, px[i + 1] = 40, px[i + 2] = 210, px[i + 3] = 255;
    ASSERT_NE(stbi_write_png((Dir() / "Assets/Textures/ring.png").c_str(), 16, 16, 4, px.data(), 64), 0);
    constexpr uint32_t kHalf = 10000;
    for (const NearRingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string scene = std::string("Near") + (c.innerCovered ? "A" : "B") + ".qvscene";
        QvTest::WriteWhole(Dir() / "Assets/Scenes" / scene,
                           "configs:\n  BenchOrbit: " + std::to_string(kHalf) +
                               ",1,1,1,1.5,60,120,8,8000,12,,,Assets/Textures/ring.png," + std::to_string(c.farScale) +
                               ",DEAD," + std::to_string(c.nearScale) +
                               ",160\n"
                               "update:\n  -BenchOrbitSpawn\n  -WorldMatrix\n  -DistanceToPlayerSquare\n"
                               "render:\n  -ViewMatrix\n  -SortedSubmissionRendering\n"
                               "entities:\n"
                               "  Eye:\n    PerspectiveCamera: 60, 1, 1000\n    Position: 0, 130, 240\n"
                               "    Rotation2D: 90, 0\n    -PlayerTag\n");
        ::setenv("QUORVANE_SCENE", ("Assets/Scenes/" + scene).c_str(), 1);
        QvTest::ScreenPixels picture;
        resultdecode::Result rows, statics;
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
            ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
            rows = resultdecode::Exec(
                "SELECT entity_id, pos_0, pos_1, pos_2, lod_min, lod_max, sclh_0 FROM RenderableDynamic", 1 << 24);
            statics = resultdecode::Exec("SELECT COUNT(*) FROM Renderable", 1 << 12);
            picture = QvTest::PictureAfterScreenshotFrames();
        });
        EngineHost::Shutdown();
        Rendering::Detail::ResetMaterialRegistryForTesting();
        Graphics::Detail::ResetTextureArrayTableForTesting();
        EXPECT_NE(log.find("[BenchOrbitBulk] mesh uuid 'DEAD' did not load -- falling back to the inline cube"),
                  std::string::npos);
        EXPECT_EQ(log.find("no system is registered"), std::string::npos) << log;
        ASSERT_TRUE(rows.decoded) << rows.message;
        ASSERT_EQ(rows.rows.size(), 2u * kHalf) << log;
        ASSERT_TRUE(statics.decoded) << statics.message;
        ASSERT_EQ(statics.rows.size(), 1u);
        EXPECT_EQ(statics.rows[0].at(0).i, 1) << "one centre body, the far record's";
        // The far record spawns first; the near one repeats its instances in the same order.
        std::vector<std::vector<double>> byId;
        std::map<int64_t, size_t> order;
        for (size_t i = 0; i < rows.rows.size(); ++i) order[rows.rows[i].at(0).i] = i;
        for (const auto& [id, i] : order) {
            std::vector<double> v;
            for (int k = 1; k <= 3; ++k) v.push_back(rows.rows[i].at(k).d);
            for (int k = 4; k <= 6; ++k) v.push_back(dodb_half_to_float(uint16_t(rows.rows[i].at(k).u)));  // FLOAT16 comes raw
            byId.push_back(v);
        }
        for (uint32_t i = 0; i < kHalf; ++i) {
            const auto &far = byId[i], &near = byId[kHalf + i];
            ASSERT_EQ(far[0], near[0]) << i;
            ASSERT_EQ(far[1], near[1]) << i;
            ASSERT_EQ(far[2], near[2]) << i;
            ASSERT_EQ(far[3], 160.0) << i;
            ASSERT_TRUE(std::isinf(far[4])) << i;
            ASSERT_EQ(near[3], 0.0) << i;
            ASSERT_EQ(near[4], 160.0) << i;
            ASSERT_NEAR(far[5], c.farScale, 1e-3 * c.farScale) << i;
            ASSERT_NEAR(near[5], c.nearScale, 1e-3 * c.nearScale) << i;
        }

        ASSERT_EQ(picture.w, uint32_t(W)) << log;
        ASSERT_EQ(picture.h, uint32_t(H));
        const auto textured = [&](int x, int y) {
            const auto p = picture.At(x, y);
            return p[0] > p[1] + 30 && p[2] > p[1] + 30;
        };
        // In picture units: the split crosses the band between r = 82 (a far cube 4 below the
        // plane, less its size) and 104.5 (a near one 4 above, plus its size).
        const double perUnit = 1.0 / std::tan(M_PI / 6) * (H / 2.0) / 130.0;
        uint32_t innerPixels = 0, innerTextured = 0, outerPixels = 0, outerTextured = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const double r = std::hypot(x + 0.5 - W / 2.0, y + 0.5 - H / 2.0) / perUnit;
                if (r >= 62 && r <= 80) ++innerPixels, innerTextured += textured(x, y);
                if (r >= 106 && r <= 118) ++outerPixels, outerTextured += textured(x, y);
            }
        ASSERT_GT(innerPixels, 1000u);
        ASSERT_GT(outerPixels, 1000u);
        if (c.innerCovered) EXPECT_GT(innerTextured, innerPixels / 4) << innerTextured << " of " << innerPixels;
        else EXPECT_EQ(innerTextured, 0u);
        if (c.outerCovered) EXPECT_GT(outerTextured, outerPixels / 4) << outerTextured << " of " << outerPixels;
        else EXPECT_EQ(outerTextured, 0u);
    }
}

}  // namespace
