// The sample scenes the engine ships (Assets/Scenes beside build/bin/quorvane-run), each
// booted once by the real program from a scratch folder, as a user who has only the README
// boots them: the run is clean (no ERROR, no WARN but the machine's own), and its picture
// shows the feature the scene is there to show.
#include "MachineWarnings.h"
#include "Support/CarriedRunDirTest.h"
#include "Support/ChildProgram.h"
#include "Support/EngineTestSupport.h"
#include "Support/PngRead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct SampleShot {
    std::string console;
    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0;
    const uint8_t* At(int x, int y) const { return &rgba[(size_t(y) * w + size_t(x)) * 4]; }
    // The mean of channel c over the square of half size r around (x, y).
    double Mean(int x, int y, int r, int c) const {
        double sum = 0;
        int n = 0;
        for (int j = std::max(0, y - r); j <= std::min(int(h) - 1, y + r); ++j)
            for (int i = std::max(0, x - r); i <= std::min(int(w) - 1, x + r); ++i) sum += At(i, j)[c], ++n;
        return n ? sum / n : 0;
    }
};

class SampleScene : public QvTest::CarriedRunDirTest {
protected:
    SampleScene() : CarriedRunDirTest(QV_RUN_PROGRAM) {}
    // Boots Assets/Scenes/<name>.qvscene for the unattended run's picture. The countdown's
    // frames go undrawn but the last two (--undrawn-countdown): the simulation steps all 61,
    // and the picture is an all-drawn run's (byte for byte for the lit, wall, physics and
    // tile-map scenes; the fountain's differs by a level in a dozen channels, as two all-drawn
    // runs of it do).
    SampleShot Boot(const std::string& name, int width, int height) {
        SampleShot s;
        const std::string scene = std::string(QV_SAMPLE_SCENES) + "/" + name + ".qvscene";
        const std::string shot = (Dir() / (name + ".png")).string();
        const QvTest::ChildResult c = QvTest::RunChild(
            {QV_RUN_PROGRAM, scene, "--window", std::to_string(width) + "x" + std::to_string(height), "--screenshot", shot,
             "--undrawn-countdown"},
            240000);
        s.console = c.out + c.err;
        EXPECT_TRUE(c.Ok()) << s.console;
        EXPECT_NE(s.console.find("[INFO] Scene::Load complete: " + scene + "\n"), std::string::npos) << s.console;
        for (const std::string& e : QvTest::LogMessages(s.console, "ERROR")) ADD_FAILURE() << "[ERROR] " << e;
        for (const std::string& w : QvTest::LogMessages(s.console, "WARN")) {
            EXPECT_TRUE(QvTest::IsMachineWarning(w)) << "[WARN] " << w;
        }
        EXPECT_TRUE(QvTest::ReadPngRgba(shot, s.rgba, s.w, s.h)) << s.console;
        EXPECT_EQ(s.w, uint32_t(width));
        EXPECT_EQ(s.h, uint32_t(height));
        return s;
    }
};

using V3 = std::array<double, 3>;

// Where a world point lands in the lit scene's picture: the camera at (0, 1.5, -4.5) looking
// along +Z, pitched down by 10 degrees, 60 degrees of vertical field of view.
std::array<int, 2> LitPixel(V3 p, int w, int h) {
    const double t = 10 * M_PI / 180, c = 1.0 / std::tan(30 * M_PI / 180);
    const double dx = p[0], dy = p[1] - 1.5, dz = p[2] + 4.5;
    const double x = dx, y = dy * std::cos(t) + dz * std::sin(t), z = dz * std::cos(t) - dy * std::sin(t);
    return {int((c * h / w * x / z * 0.5 + 0.5) * w), int((0.5 - c * y / z * 0.5) * h)};
}

// The lit 3D scene: a sky above the horizon, a grey floor that takes the sky's blue light,
// the box's shadow on one side of it and not the other, the lamp's warm pool, and the
// imported model's sandstone.
TEST_F(SampleScene, TheLitSceneShowsSkyLightShadowLampAndModel) {
    constexpr int kW = 320, kH = 180;
    const SampleShot s = Boot("Lit", kW, kH);
    ASSERT_EQ(s.w, uint32_t(kW));
    EXPECT_NE(s.console.find(" using imported material '"), std::string::npos) << s.console;
    EXPECT_NE(s.console.find("Obelisk_Sandstone.mat'"), std::string::npos) << s.console;
    // The procedural sky: blue at the top of the picture.
    const double skyR = s.Mean(kW / 2, 8, 6, 0), skyB = s.Mean(kW / 2, 8, 6, 2);
    EXPECT_GT(skyB, skyR + 50) << skyR << " " << skyB;
    // The light of the sky's capture: the neutral grey floor near the camera turns blue.
    const auto near = LitPixel({-1.0, 0, -2.5}, kW, kH);
    const double floorR = s.Mean(near[0], near[1], 2, 0), floorB = s.Mean(near[0], near[1], 2, 2);
    EXPECT_GT(floorB, floorR + 25) << floorR << " " << floorB;
    // The sun's shadow: around the box's base (inside one square of the floor) the floor is
    // darker on the side away from the sun than on the brightest side; the box's own pixels
    // are left out.
    double darkest = 1e9, brightest = 0;
    for (int k = 0; k < 12; ++k) {
        const double a = k * M_PI / 6;
        const auto p = LitPixel({-1.9 + 1.05 * std::cos(a), 0, 1.9 + 1.05 * std::sin(a)}, kW, kH);
        const double r = s.Mean(p[0], p[1], 1, 0), g = s.Mean(p[0], p[1], 1, 1), b = s.Mean(p[0], p[1], 1, 2);
        if (b > r + 60) continue;  // the box
        const double lum = (r + g + b) / 3;
        darkest = std::min(darkest, lum);
        brightest = std::max(brightest, lum);
    }
    EXPECT_LT(darkest, 0.88 * brightest) << darkest << " .. " << brightest;
    // The lamp's orange pool below it; the floor as far from it on the other side stays blue.
    const auto lamp = LitPixel({2.0, 0, -1.6}, kW, kH), away = LitPixel({-2.0, 0, -1.6}, kW, kH);
    EXPECT_GT(s.Mean(lamp[0], lamp[1], 2, 0), s.Mean(lamp[0], lamp[1], 2, 2) + 30);
    EXPECT_GT(s.Mean(away[0], away[1], 2, 2), s.Mean(away[0], away[1], 2, 0) + 20);
    // The imported model's sandstone on its shaft.
    const auto shaft = LitPixel({1.2, 1.0, 2.2}, kW, kH);
    const double sr = s.Mean(shaft[0], shaft[1], 1, 0), sg = s.Mean(shaft[0], shaft[1], 1, 1),
                 sb = s.Mean(shaft[0], shaft[1], 1, 2);
    EXPECT_GT(sr, sb + 18) << sr << " " << sg << " " << sb;
    EXPECT_GT(sg, sb + 8) << sr << " " << sg << " " << sb;
}

// The entities of a scene file whose name starts with `prefix`: each one's values of `key`.
std::vector<std::vector<double>> EntityValues(const std::string& sceneText, const std::string& prefix,
                                              const std::string& key) {
    std::vector<std::vector<double>> out;
    bool inside = false;
    for (const std::string& line : QvTest::SplitLines(sceneText)) {
        if (line.size() > 2 && line[0] == ' ' && line[1] == ' ' && line[2] != ' ')
            inside = line.compare(2, prefix.size(), prefix) == 0;
        const std::string head = "    " + key + ":";
        if (!inside || line.rfind(head, 0) != 0) continue;
        std::vector<double> values;
        for (const char* at = line.c_str() + head.size(); *at;) {
            char* end = nullptr;
            values.push_back(std::strtod(at, &end));
            at = *end == ',' ? end + 1 : end;
            if (end == at && *at) break;
        }
        out.push_back(values);
    }
    return out;
}

// The 2D physics scene after its first second: every block of the pyramid where the file
// puts it (the stack stands), and the pendulum's bob swung away from where it was released
// while it stays on its rod's circle round the pivot.
TEST_F(SampleScene, ThePhysicsPyramidStandsAndThePendulumSwings) {
    constexpr int kW = 320, kH = 200;
    const SampleShot s = Boot("Physics2D", kW, kH);
    ASSERT_EQ(s.w, uint32_t(kW));
    const std::string text = QvTest::ReadWhole(std::string(QV_SAMPLE_SCENES) + "/Physics2D.qvscene");
    // Camera2D 12 at (0, 4.5): 200 / 12 pixels a unit, y up.
    const double scale = kH / 12.0;
    const auto pixel = [&](double x, double y) {
        return std::array<int, 2>{int(kW / 2 + x * scale), int(kH / 2 - (y - 4.5) * scale)};
    };
    const auto positions = EntityValues(text, "Block", "Position2D"), tints = EntityValues(text, "Block", "Tint");
    ASSERT_EQ(positions.size(), 10u);
    ASSERT_EQ(tints.size(), positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        const auto p = pixel(positions[i][0], positions[i][1]);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(s.Mean(p[0], p[1], 2, c), tints[i][size_t(c)] * 255, 6) << "block " << i << " channel " << c;
    }
    // The bob: the red pixels' centre.
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint8_t* q = s.At(x, y);
            if (q[0] > 180 && q[1] < 80 && q[2] < 90) sx += x, sy += y, ++n;
        }
    ASSERT_GT(n, 60) << "no bob in the picture";
    const auto pivot = EntityValues(text, "Pivot", "Position2D"), released = EntityValues(text, "Bob", "Position2D");
    ASSERT_EQ(pivot.size(), 1u);
    ASSERT_EQ(released.size(), 1u);
    const auto p0 = pixel(pivot[0][0], pivot[0][1]), r0 = pixel(released[0][0], released[0][1]);
    const double bx = sx / n, by = sy / n;
    EXPECT_NEAR(std::hypot(bx - p0[0], by - p0[1]), 3 * scale, 3) << "the rod is 3 units";
    EXPECT_GT(std::hypot(bx - r0[0], by - r0[1]), 1.5 * scale) << "the bob has not swung";
}

// A perspective camera at `eye` looking along +Z (no pitch) with 60 degrees of vertical
// field of view: where a world point lands, and the world height seen at a picture row on
// the plane z = 0.
struct LevelView {
    V3 eye;
    int w, h;
    std::array<int, 2> Pixel(V3 p) const {
        const double c = 1.0 / std::tan(30 * M_PI / 180), z = p[2] - eye[2];
        return {int((c * h / w * (p[0] - eye[0]) / z * 0.5 + 0.5) * w), int((0.5 - c * (p[1] - eye[1]) / z * 0.5) * h)};
    }
    double HeightAtRow(double row) const {
        return eye[1] + (0.5 - row / h) * 2 * std::tan(30 * M_PI / 180) * (0 - eye[2]);
    }
};

// The fountain after its first second: the jet rises to the ballistic apex of its fastest
// birth speed (v^2 / 2g with the effect's own numbers) and no higher, around the emitter.
TEST_F(SampleScene, TheFountainRisesToItsBallisticApex) {
    constexpr int kW = 320, kH = 200;
    const SampleShot s = Boot("Fountain", kW, kH);
    ASSERT_EQ(s.w, uint32_t(kW));
    const std::string effect = QvTest::ReadWhole(std::string(QV_SAMPLE_SCENES) + "/../Effects/Fountain.qvparticle");
    const std::string cone = "InitVelocityCone p=";
    const size_t at = effect.find(cone);
    ASSERT_NE(at, std::string::npos) << effect;
    double v[6] = {};
    ASSERT_EQ(std::sscanf(effect.c_str() + at + cone.size(), "%lf,%lf,%lf,%lf,%lf,%lf", &v[0], &v[1], &v[2], &v[3], &v[4],
                          &v[5]),
              6);
    const double apex = v[5] * v[5] / (2 * 9.81);
    const LevelView view{{0, 1.4, -6}, kW, kH};
    // Particles add light: brighter than the sky at the picture's left edge on their row.
    int top = kH, count = 0;
    double sumX = 0;
    for (int y = 0; y < kH; ++y) {
        const double skyR = s.Mean(3, y, 1, 0);
        for (int x = 0; x < kW; ++x)
            if (s.At(x, y)[0] > skyR + 40) {
                top = std::min(top, y);
                sumX += x;
                ++count;
            }
    }
    ASSERT_GT(count, 300) << "no jet in the picture";
    EXPECT_NEAR(view.HeightAtRow(top), apex, 0.25) << "the jet's top, against the apex of " << apex;
    EXPECT_NEAR(sumX / count, kW / 2, 12) << "the jet stands over the emitter";
}

// The wall after the brushes: the sky through the square window and the round porthole the
// two subtract brushes cut, the wall's colour around them.
TEST_F(SampleScene, TheBrushesCarveAWindowAndAPortholeInTheWall) {
    constexpr int kW = 320, kH = 200;
    const SampleShot s = Boot("CsgWall", kW, kH);
    ASSERT_EQ(s.w, uint32_t(kW));
    const LevelView view{{0, 1.5, -6}, kW, kH};
    const auto sky = [&](V3 p) {
        const auto q = view.Pixel(p);
        return s.Mean(q[0], q[1], 1, 2) > s.Mean(q[0], q[1], 1, 0) + 30;
    };
    const auto wall = [&](V3 p) {
        const auto q = view.Pixel(p);
        return s.Mean(q[0], q[1], 1, 0) > s.Mean(q[0], q[1], 1, 2) + 60;
    };
    struct Probe {
        const char* what;
        V3 at;  // on the wall's front face, z = -0.2
        bool open;
    } probes[] = {
        {"the window's middle", {-1.4, 1.6, -0.2}, true},
        {"the window's right part", {-1.05, 1.6, -0.2}, true},
        {"the window's top part", {-1.5, 2.1, -0.2}, true},
        {"the porthole's middle", {1.5, 1.6, -0.2}, true},
        {"between the openings", {0.0, 1.6, -0.2}, false},
        {"above the window", {-1.4, 2.65, -0.2}, false},
        {"below the window", {-1.4, 0.6, -0.2}, false},
        {"right of the porthole", {2.5, 1.6, -0.2}, false},
        {"above the porthole", {1.5, 2.5, -0.2}, false},
    };
    for (const Probe& p : probes) EXPECT_TRUE(p.open ? sky(p.at) : wall(p.at)) << p.what;
}

// The tile map and the rig after the first second: every cell of the map's one layer drawn
// with its tile (grass, stone) or left empty, where the 2D camera maps it; the rig's lantern
// swung half a turn round its root by its clip, from 3 units right of the root to 3 left.
TEST_F(SampleScene, TheTileMapIsDrawnAndTheRigSwingsItsLantern) {
    constexpr int kW = 320, kH = 200;
    const SampleShot s = Boot("TileRig2D", kW, kH);
    ASSERT_EQ(s.w, uint32_t(kW));
    // Camera2D 10 at (8, 4): 20 pixels a unit, y up.
    const auto pixel = [&](double x, double y) { return std::array<int, 2>{int(160 + (x - 8) * 20), int(100 - (y - 4) * 20)}; };
    const std::vector<std::string> map =
        QvTest::SplitLines(QvTest::ReadWhole(std::string(QV_SAMPLE_SCENES) + "/../Maps/Garden.qvtilemap"));
    std::vector<std::string> rows;
    for (size_t i = 0; i < map.size(); ++i)
        if (map[i].rfind("layer Ground", 0) == 0) rows.assign(map.begin() + std::ptrdiff_t(i) + 1, map.begin() + std::ptrdiff_t(i) + 4);
    ASSERT_EQ(rows.size(), 3u);
    int cells = 0;
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < 16; ++c) {
            const char tile = rows[r][2 * c];
            const auto p = pixel(double(c) + 0.5, 3.0 - double(r) - 0.5);
            const uint8_t* q = s.At(p[0], p[1]);
            const int red = q[0], green = q[1], blue = q[2];
            const bool grass = green > red + 50 && green > blue + 50;
            const bool stone = std::min({red, green, blue}) > 110 && std::abs(red - blue) < 20;
            const bool empty = std::max({red, green, blue}) < 70;
            EXPECT_TRUE(tile == '0' ? grass : tile == '1' ? stone : empty)
                << "cell " << c << "," << r << " ('" << tile << "'): " << red << " " << green << " " << blue;
            ++cells;
        }
    EXPECT_EQ(cells, 48);
    // The lantern's amber face.
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint8_t* q = s.At(x, y);
            if (q[0] > 200 && q[1] > 140 && q[1] < 230 && q[2] < 110) sx += x, sy += y, ++n;
        }
    ASSERT_GT(n, 50) << "no lantern in the picture";
    const auto root = EntityValues(QvTest::ReadWhole(std::string(QV_SAMPLE_SCENES) + "/TileRig2D.qvscene"), "Lantern",
                                   "Position2D");
    ASSERT_EQ(root.size(), 1u);
    const auto swung = pixel(root[0][0] - 3, root[0][1]);
    EXPECT_NEAR(sx / n, swung[0], 6);
    EXPECT_NEAR(sy / n, swung[1], 6);
}

}  // namespace
