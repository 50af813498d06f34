// The engine program booted as a user boots it, on a scene file the test writes: a camera
// looking down at a floor and a cube under a sun, with and without the shadow system in
// the render list. The loader makes the system from its listed name, the shadow map is
// made once, and neither the log nor the validation layer reports anything about it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "Support/CarriedRunDirTest.h"
#include "Support/EngineTestSupport.h"

namespace {

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

int Boot(const std::filesystem::path& cwd, const std::string& scene, const std::string& shot, std::string& console) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        ::close(fds[1]);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::setenv("QUORVANE_SCENE", scene.c_str(), 1);
        ::setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
        std::string program = QV_RUN_PROGRAM, s = shot;
        std::vector<char*> argv = {program.data(), const_cast<char*>("--window"), const_cast<char*>("160x100"),
                                   const_cast<char*>("--screenshot"), s.data(),
                                   // The picture of 61 drawn frames, drawn twice.
                                   const_cast<char*>("--undrawn-countdown"), nullptr};
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) console.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Each case's folder starts with the pipelines and the face earlier boots left (CarriedRunDirTest).
class ShadowRenderingBoot : public QvTest::CarriedRunDirTest {
protected:
    ShadowRenderingBoot() : CarriedRunDirTest(QV_RUN_PROGRAM) {}
    void SetUp() override {
        QvTest::CarriedRunDirTest::SetUp();
        std::filesystem::create_directories("Assets/Textures");
        std::filesystem::create_directories("Assets/Scenes");
        std::vector<uint8_t> white(4 * 4 * 4, 255);
        ASSERT_NE(stbi_write_png("Assets/Textures/white.png", 4, 4, 4, white.data(), 16), 0);
        QvTest::WriteWhole("Assets/Textures/white.png.mt", "uuid:A11CE\n");
    }

    // A floor (top at height 0) and a unit cube one unit above it, seen from above at 45
    // degrees, under a sun travelling along `sun`.
    std::string Scene(const std::string& name, bool shadows, const std::string& sun,
                      const std::string& floor = "1, 1, 1") {
        const std::string path = "Assets/Scenes/" + name + ".qvscene";
        QvTest::WriteWhole(path, std::string("configs:\n  PostProcess:tonemap=none\n"
                                             "update:\n  -WorldMatrix\n"
                                             "render:\n  -ViewMatrix\n") +
                                     (shadows ? "  -ShadowRendering\n" : "") +
                                     "  -SortedSubmissionRendering\n"
                                     "entities:\n"
                                     "  Eye:\n    PerspectiveCamera: 60, 0.1, 100\n    Position: 0, 6, -6\n"
                                     "    Rotation2D: 45, 0\n    -PlayerTag\n"
                                     "  Sun:\n    DirectionalLight: " + sun + "\n    LightColor: 1, 1, 1\n"
                                     "  Floor:\n    Primitive: Cube, 1\n    Position: 0, -0.05, 0\n"
                                     "    Rotation: 0, 0, 0\n    Scale: 20, 0.1, 20\n    Material: 0, A11CE, " + floor + "\n"
                                     "  Box:\n    Primitive: Cube, 1\n    Position: 0, 1.5, 0\n    Rotation: 0, 0, 0\n"
                                     "    Scale: 1, 1, 1\n    Material: 0, A11CE, 1, 1, 1\n");
        return path;
    }
};

TEST_F(ShadowRenderingBoot, TheListedSystemIsMadeAndRunsWithoutAMessage) {
    struct Case {
        const char* name;
        bool shadows;
        const char* sun;
    };
    const Case cases[] = {{"Down", true, "0, -1, 0"}, {"Slanted", true, "0.3, -1, 0.2"}, {"Unshadowed", false, "0, -1, 0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        const std::string shot = (Dir() / (std::string(c.name) + ".png")).string();
        ASSERT_EQ(Boot(Dir(), Scene(c.name, c.shadows, c.sun), shot, log), 0) << log;
        int w = 0, h = 0, channels = 0;
        unsigned char* data = stbi_load(shot.c_str(), &w, &h, &channels, 3);
        stbi_image_free(data);
        EXPECT_EQ(w, 160) << log;
        EXPECT_EQ(h, 100);
        EXPECT_EQ(Count(log, "[ShadowMap] Initialized 4096x4096 D32_FLOAT x 4 cascades (256 MB)"), 1u) << log;
        EXPECT_EQ(log.find("no shadow map installed"), std::string::npos) << log;
        EXPECT_EQ(log.find("no system is registered"), std::string::npos) << log;
        EXPECT_EQ(log.find("[ShadowRenderingSystem]"), std::string::npos) << log;
        EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
        // No warning names the system (an unknown or skipped name would).
        for (size_t at = log.find("[WARN]"); at != std::string::npos; at = log.find("[WARN]", at + 1)) {
            const std::string line = log.substr(at, log.find('\n', at) - at);
            EXPECT_EQ(line.find("ShadowRendering"), std::string::npos) << line;
        }
    }
}

// The pixel of a world point for the scene's camera: at (0, 6, -6), pitched 45 degrees
// down, looking along +Z (left-handed, +Y up), 60 degrees of vertical view in 160 x 100.
std::array<int, 2> PixelOf(const double p[3]) {
    const double e[3] = {0, 6, -6}, s = std::sqrt(0.5);
    const double d[3] = {p[0] - e[0], p[1] - e[1], p[2] - e[2]};
    const double x = d[0], y = s * (d[1] + d[2]), z = s * (d[2] - d[1]);
    const double c = 1.0 / std::tan(M_PI / 6);
    return {int((c * 100.0 / 160.0 * x / z * 0.5 + 0.5) * 160), int((0.5 - c * y / z * 0.5) * 100)};
}

// Where a floor point (height 0) lies against the cube's shadow for a sun travelling along
// `dir`: 1 inside the footprint (the cube, x and z in -0.5 .. 0.5 and y in 1 .. 2, projected
// down `dir`) by more than `margin`, -1 outside it by more than `margin`, 0 near its edge.
// The footprint of a box along a direction in the x-y plane is the rectangle its x range
// sweeps between the box's bottom and top.
int Footprint(const double p[3], const double dir[3], double margin) {
    const double lo = std::min(-0.5 - dir[0] / dir[1] * 1.0, -0.5 - dir[0] / dir[1] * 2.0);
    const double hi = std::max(0.5 - dir[0] / dir[1] * 1.0, 0.5 - dir[0] / dir[1] * 2.0);
    const double dx = std::max(lo - p[0], p[0] - hi), dz = std::abs(p[2]) - 0.5;
    const double outside = std::max(dx, dz);
    return outside < -margin ? 1 : outside > margin ? -1 : 0;
}

// The cube's shadow lands on the floor where a projection along the sun puts it: pixels
// well inside the projected footprint are darker than the same pixels drawn without the
// shadow system, and floor well outside it is the same in both pictures.
TEST_F(ShadowRenderingBoot, TheCubesShadowLiesWhereTheSunProjectsIt) {
    const double dir[3] = {0.5, -1, 0};
    std::string logWith, logWithout;
    const std::string a = (Dir() / "with.png").string(), b = (Dir() / "without.png").string();
    ASSERT_EQ(Boot(Dir(), Scene("With", true, "0.5, -1, 0", "0.8, 0.8, 0.8"), a, logWith), 0) << logWith;
    ASSERT_EQ(Boot(Dir(), Scene("Without", false, "0.5, -1, 0", "0.8, 0.8, 0.8"), b, logWithout), 0) << logWithout;
    EXPECT_EQ(logWith.find("Validation Error"), std::string::npos) << logWith;
    int w = 0, h = 0, ch = 0;
    unsigned char* with = stbi_load(a.c_str(), &w, &h, &ch, 3);
    ASSERT_NE(with, nullptr);
    ASSERT_EQ(w, 160);
    ASSERT_EQ(h, 100);
    unsigned char* without = stbi_load(b.c_str(), &w, &h, &ch, 3);
    ASSERT_NE(without, nullptr);
    auto red = [&](const unsigned char* px, std::array<int, 2> at) { return int(px[(at[1] * 160 + at[0]) * 3]); };
    // Floor points on a grid around the cube; only those whose camera ray misses the cube
    // (the floor is what the pixel shows) are judged.
    int inside = 0, outside = 0;
    for (double x = -3; x <= 4.01; x += 0.25)
        for (double z = -3; z <= 2.01; z += 0.25) {
            const double p[3] = {x, 0, z};
            // The ray from the eye to p crosses the cube's height between t = 2/3 and 5/6.
            bool hidden = false;
            for (double t = 4.0 / 6; t <= 5.0 / 6 + 1e-9; t += 1.0 / 60) {
                const double q[3] = {t * x, 6 - 6 * t, -6 + t * (z + 6)};
                hidden = hidden || (std::abs(q[0]) <= 0.6 && std::abs(q[2]) <= 0.6);
            }
            if (hidden) continue;
            const auto at = PixelOf(p);
            if (at[0] < 1 || at[0] > 158 || at[1] < 1 || at[1] > 98) continue;
            const int where = Footprint(p, dir, 0.2);
            const int lit = red(without, at), drawn = red(with, at);
            if (where == 1) {
                ++inside;
                EXPECT_LT(drawn, lit - 30) << "in the shadow at " << x << ", " << z << ": " << drawn << " vs " << lit;
            } else if (where == -1 && Footprint(p, dir, 1.0) == -1) {
                ++outside;
                EXPECT_NEAR(drawn, lit, 3) << "lit floor at " << x << ", " << z;
            }
        }
    stbi_image_free(with);
    stbi_image_free(without);
    EXPECT_GT(inside, 6);
    EXPECT_GT(outside, 100);
}

}  // namespace
