// The engine program booted as a user boots it, with a scene file the test writes: a
// perspective camera, a sun, a red cube and a green sphere with a catalogued white texture,
// drawn by the sorted-submission renderer. The log (the auto-registered distance system,
// the budget line, no missing-system warning, a silent validation layer) and the
// screenshot: the objects' colours where the camera projection puts them, their silhouette
// edges and the clear colour around them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "Support/CarriedRunDirTest.h"
#include "Support/EngineTestSupport.h"
#include "Support/LitShadingModel.h"

namespace {

using QvTest::DecodeSrgb;
using QvTest::EncodeSrgb;

constexpr int W = 160, H = 100;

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

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    std::array<int, 3> At(int x, int y) const {
        const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

Picture Load(const std::string& path) {
    Picture p;
    int channels = 0;
    unsigned char* data = stbi_load(path.c_str(), &p.w, &p.h, &channels, 3);
    if (data) p.rgb.assign(data, data + size_t(p.w) * size_t(p.h) * 3);
    stbi_image_free(data);
    return p;
}

// The engine camera projection of a world point for the camera at `eye` looking along +Z
// (left-handed, +Y up): the pixel coordinates (not rounded) in the W x H window.
std::array<double, 2> Project(const double p[3], const double eye[3], double fovDeg) {
    const double c = 1.0 / std::tan(fovDeg * M_PI / 360.0);
    const double x = p[0] - eye[0], y = p[1] - eye[1], z = p[2] - eye[2];
    const double nx = c * H / W * x / z, ny = c * y / z;
    return {(nx * 0.5 + 0.5) * W, (0.5 - ny * 0.5) * H};
}

// What the camera ray through a pixel's centre meets first: the cube (unit, at the origin),
// the sphere (radius 0.5 at (2, 0, 0)) or nothing, with the world point and unit normal.
// `edge` is set when a ray a pixel away meets something else, so that rasterised and
// ray-cast silhouettes may differ there.
struct Hit {
    int object = 0;  // 0 nothing, 1 cube, 2 sphere
    double at[3] = {}, normal[3] = {};
};

Hit CastAt(double px, double py, double fovDeg) {
    const double eye[3] = {0, 1, -6};
    const double c = 1.0 / std::tan(fovDeg * M_PI / 360.0);
    const double nx = px / W * 2.0 - 1.0, ny = 1.0 - py / H * 2.0;
    const double dir[3] = {nx * W / H / c, ny / c, 1.0};
    Hit best;
    double bestT = 1e30;
    // The cube: the slab test.
    double t0 = -1e30, t1 = 1e30;
    int axis = -1;
    for (int a = 0; a < 3; ++a) {
        const double lo = (-0.5 - eye[a]) / dir[a], hi = (0.5 - eye[a]) / dir[a];
        const double n = std::min(lo, hi), f = std::max(lo, hi);
        if (n > t0) t0 = n, axis = a;
        t1 = std::min(t1, f);
    }
    if (t0 <= t1 && t0 > 0) {
        bestT = t0;
        best.object = 1;
        best.normal[axis] = dir[axis] > 0 ? -1.0 : 1.0;
    }
    // The sphere.
    const double oc[3] = {eye[0] - 2, eye[1], eye[2]};
    const double a = dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2];
    const double b = oc[0] * dir[0] + oc[1] * dir[1] + oc[2] * dir[2];
    const double cc = oc[0] * oc[0] + oc[1] * oc[1] + oc[2] * oc[2] - 0.25;
    const double disc = b * b - a * cc;
    if (disc >= 0) {
        const double t = (-b - std::sqrt(disc)) / a;
        if (t > 0 && t < bestT) {
            bestT = t;
            best.object = 2;
            for (int k = 0; k < 3; ++k) best.normal[k] = (oc[k] + t * dir[k]) / 0.5;
        }
    }
    if (best.object)
        for (int k = 0; k < 3; ++k) best.at[k] = eye[k] + bestT * dir[k];
    return best;
}

// Whether the pixel and its eight neighbours meet the same object (or all nothing).
bool Settled(int x, int y) {
    const int here = CastAt(x + 0.5, y + 0.5, 60).object;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (CastAt(x + dx + 0.5, y + dy + 0.5, 60).object != here) return false;
    return true;
}

// The lamp's diffuse light at a surface point, as the scene shaders add it: colour x
// intensity x max(0, n . l) x saturate(1 - (d / radius)^4)^2 / (d^2 + 1).
double LampTerm(const Hit& h, const double lamp[3], double radius, double intensity) {
    double l[3], d2 = 0;
    for (int k = 0; k < 3; ++k) l[k] = lamp[k] - h.at[k], d2 += l[k] * l[k];
    const double d = std::sqrt(d2);
    if (!(radius > 0) || d >= radius || d < 1e-6) return 0.0;
    const double cosine = std::max(0.0, (h.normal[0] * l[0] + h.normal[1] * l[1] + h.normal[2] * l[2]) / d);
    double q = d / radius;
    q *= q;
    const double window = std::clamp(1.0 - q * q, 0.0, 1.0);
    return intensity * cosine * window * window / (d2 + 1.0);
}

// What a test varies in the scene file.
struct Options {
    std::string sun = "0.3, -0.8, 0.5";  // from the sun towards the scene
    std::string sunColour = "1, 1, 1";
    std::string cube = "1, 0, 0", ball = "0, 1, 0";
    std::string cubeShader = "0";  // a catalogued shader's uuid sends the cube down the per-material path
    std::string cubeTexture = "A11CE";
    bool lamp = false;
    std::string configs;
};

// The texel colour of the catalogued "crate" texture.
constexpr uint8_t kCrate[3] = {200, 110, 40};

// Each case's folder starts with the pipelines and the face earlier boots left (CarriedRunDirTest).
class SortedRenderingBoot : public QvTest::CarriedRunDirTest {
protected:
    SortedRenderingBoot() : CarriedRunDirTest(QV_RUN_PROGRAM) {}
    void SetUp() override {
        QvTest::CarriedRunDirTest::SetUp();
        std::filesystem::create_directories("Assets/Textures");
        std::filesystem::create_directories("Assets/Scenes");
        std::vector<uint8_t> white(4 * 4 * 4, 255);
        ASSERT_NE(stbi_write_png("Assets/Textures/white.png", 4, 4, 4, white.data(), 16), 0);
        QvTest::WriteWhole("Assets/Textures/white.png.mt", "uuid:A11CE\n");
        std::vector<uint8_t> crate(8 * 8 * 4, 255);
        for (size_t i = 0; i < crate.size(); i += 4) crate[i] = kCrate[0], crate[i + 1] = kCrate[1], crate[i + 2] = kCrate[2];
        ASSERT_NE(stbi_write_png("Assets/Textures/crate.png", 8, 8, 4, crate.data(), 32), 0);
        QvTest::WriteWhole("Assets/Textures/crate.png.mt", "uuid:C4A7E\n");
        std::filesystem::create_directories("Assets/Shaders");
        QvTest::WriteWhole("Assets/Shaders/lit.shader", "#vertex\nv\n#fragment\nf\n");
        QvTest::WriteWhole("Assets/Shaders/lit.shader.mt", "uuid:5AD3\n");
    }

    std::string Scene(const std::string& name, const Options& o) {
        const std::string path = "Assets/Scenes/" + name + ".qvscene";
        QvTest::WriteWhole(path,
                           (o.configs.empty() ? std::string() : "configs:\n" + o.configs) +
                           "update:\n  -WorldMatrix\n  -PointLightGather\n"
                           "render:\n  -ViewMatrix\n  -SkyboxRendering\n  -SortedSubmissionRendering\n"
                           "entities:\n"
                           "  Eye:\n    PerspectiveCamera: 60, 0.1, 100\n    Position: 0, 1, -6\n    -PlayerTag\n"
                           "  Sun:\n    DirectionalLight: " + o.sun + "\n    LightColor: " + o.sunColour + "\n" +
                           (o.lamp ? "  Lamp:\n    PointLight: 10, 3\n    Position: 2, 2, 0\n    LightColor: 1, 1, 1\n"
                                   : "") +
                           "  Box:\n    Primitive: Cube, 1\n    Position: 0, 0, 0\n    Rotation: 0, 0, 0\n"
                           "    Scale: 1, 1, 1\n    Material: " + o.cubeShader + ", " + o.cubeTexture + ", " + o.cube + "\n"
                           "  Ball:\n    Primitive: Sphere, 1\n    Position: 2, 0, 0\n    Rotation: 0, 0, 0\n"
                           "    Scale: 1, 1, 1\n    Material: 0, A11CE, " + o.ball + "\n");
        return path;
    }

    Picture Run(const std::string& scene, std::string& console, const Options& o = Options{}) {
        const std::string shot = (Dir() / (scene + ".png")).string();
        EXPECT_EQ(Boot(Dir(), Scene(scene, o), shot, console), 0) << console;
        return Load(shot);
    }

};

TEST_F(SortedRenderingBoot, TheCubeAndTheSphereAppearWhereTheCameraProjectsThem) {
    std::string log;
    const Picture p = Run("Objects", log);
    ASSERT_EQ(p.w, W) << log;
    ASSERT_EQ(p.h, H);
    EXPECT_NE(log.find("[INFO] Auto-registered DistanceToPlayerSquare (required by the sorted mesh renderer for LOD "
                       "distance culling)."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[#377] visible-row budget 0 -> 65536 rows/camera (2 candidate rows, 1 MB per camera x 1 "
                       "cameras)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("in this build -- skipped"), std::string::npos) << log;
    EXPECT_EQ(log.find("SortedSubmissionRendering' names no system"), std::string::npos) << log;
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
    EXPECT_EQ(log.find("[SortedSubmissionRS]"), std::string::npos) << log;

    const double eye[3] = {0, 1, -6};
    // The background: the same colour in the four corners, grey.
    const auto corner = p.At(0, 0);
    for (auto at : {p.At(W - 1, 0), p.At(0, H - 1), p.At(W - 1, H - 1)}) EXPECT_EQ(at, corner);
    EXPECT_EQ(corner[0], corner[1]);
    EXPECT_EQ(corner[1], corner[2]);

    // The cube's near face (z = -0.5): its centre is red; one pixel inside each side edge is
    // red, one pixel outside is the background.
    const double centre[3] = {0, 0, -0.5};
    const auto c = Project(centre, eye, 60);
    const auto red = p.At(int(c[0]), int(c[1]));
    EXPECT_GT(red[0], 60) << "cube centre";
    EXPECT_LT(red[1], red[0] / 8);
    EXPECT_LT(red[2], red[0] / 8);
    const double left[3] = {-0.5, 0, -0.5}, right[3] = {0.5, 0, -0.5}, bottom[3] = {0, -0.5, -0.5};
    const double xl = Project(left, eye, 60)[0], xr = Project(right, eye, 60)[0], yb = Project(bottom, eye, 60)[1];
    const int row = int(c[1]);
    auto isRed = [](std::array<int, 3> v) { return v[0] > 40 && v[1] < v[0] / 4 && v[2] < v[0] / 4; };
    EXPECT_TRUE(isRed(p.At(int(std::floor(xl + 1.0)), row))) << xl;
    EXPECT_EQ(p.At(int(std::floor(xl - 1.0)), row), corner) << xl;
    EXPECT_TRUE(isRed(p.At(int(std::floor(xr - 1.0)), row))) << xr;
    EXPECT_EQ(p.At(int(std::floor(xr + 1.0)), row), corner) << xr;
    EXPECT_TRUE(isRed(p.At(int(c[0]), int(std::floor(yb - 1.0))))) << yb;
    EXPECT_EQ(p.At(int(c[0]), int(std::floor(yb + 1.0))), corner) << yb;

    // The sphere (radius 0.5 at (2, 0, 0)): green at its projected centre, background past
    // its projected radius.
    const double ball[3] = {2, 0, 0}, ballRight[3] = {2.5, 0, 0};
    const auto b = Project(ball, eye, 60);
    const auto green = p.At(int(b[0]), int(b[1]));
    EXPECT_GT(green[1], 60) << "sphere centre";
    EXPECT_LT(green[0], green[1] / 8);
    EXPECT_LT(green[2], green[1] / 8);
    // The silhouette of a sphere seen from off-axis reaches a little past the centre's
    // radius; two pixels beyond it is background.
    EXPECT_EQ(p.At(int(std::ceil(Project(ballRight, eye, 60)[0] + 2.0)), int(b[1])), corner);
}

// The same scene without its PointLight line differs exactly where the lamp reaches a
// surface (the model's term above zero), and nowhere else; where the model's increment of
// the material's strong channel is clear of the output pass's dark end, that channel is
// brighter with the lamp.
TEST_F(SortedRenderingBoot, TheLampChangesExactlyThePixelsItReaches) {
    Options lit;
    lit.cube = "0.3, 0.05, 0.05";
    lit.ball = "0.05, 0.3, 0.05";
    lit.lamp = true;
    Options dark = lit;
    dark.lamp = false;
    std::string logLit, logDark;
    const Picture a = Run("Lamp", logLit, lit), b = Run("NoLamp", logDark, dark);
    ASSERT_EQ(a.w, W) << logLit;
    ASSERT_EQ(b.w, W) << logDark;
    EXPECT_EQ(logLit.find("Validation Error"), std::string::npos) << logLit;
    const double lamp[3] = {2, 2, 0};
    int reached = 0, unreached = 0, changedUnreached = 0, darkReached = 0;
    std::string first;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (!Settled(x, y)) continue;
            const Hit h = CastAt(x + 0.5, y + 0.5, 60);
            const double term = h.object ? LampTerm(h, lamp, 10, 3) : 0.0;
            const auto with = a.At(x, y), without = b.At(x, y);
            if (term <= 0) {
                ++unreached;
                if (with != without && changedUnreached++ == 0)
                    first = "unreached " + std::to_string(x) + "," + std::to_string(y);
                continue;
            }
            // The output pass compresses the darkest steps, so only a clear increment must show.
            if (term * 0.3 * 255.0 < 12.0) continue;
            ++reached;
            const int strong = h.object == 1 ? 0 : 1;
            if (with[strong] <= without[strong] && darkReached++ == 0)
                first += " reached but unchanged " + std::to_string(x) + "," + std::to_string(y);
        }
    EXPECT_EQ(changedUnreached, 0) << first;
    EXPECT_EQ(darkReached, 0) << first;
    EXPECT_GT(reached, 20);
    EXPECT_GT(unreached, 1000);
}

double SunTerm(const Hit& h, const double eye[3], const double toSun[3], double albedo) {
    return QvTest::SunShare(h.at, h.normal, eye, toSun, albedo);
}

// The middle pixels of the lit faces (the cube's near face, the sphere) against the
// shading model: the same scene with the sun turned off gives the
// ambient share, and the sun's share added to it in linear light is what the screen shows,
// within 3/255 per channel; so is the lamp's share, on every pixel of the objects.
TEST_F(SortedRenderingBoot, TheSunsShareOfTheLitFacesMatchesTheShadingModel) {
    Options on;
    on.cube = "0.6, 0.25, 0.2";
    on.ball = "0.2, 0.5, 0.3";
    on.configs = "  PostProcess:tonemap=none\n";
    Options off = on;
    off.sunColour = "0, 0, 0";
    std::string logOn, logOff;
    const Picture a = Run("SunOn", logOn, on), b = Run("SunOff", logOff, off);
    ASSERT_EQ(a.w, W) << logOn;
    ASSERT_EQ(b.w, W) << logOff;
    EXPECT_EQ(logOn.find("Validation Error"), std::string::npos) << logOn;
    const double eye[3] = {0, 1, -6}, toSun[3] = {-0.3, 0.8, -0.5};
    const double cube[3] = {0.6, 0.25, 0.2}, ball[3] = {0.2, 0.5, 0.3};
    // Pixels around the projected middles of the cube's near face and of the sphere: one
    // face at one angle to the sun, and sphere points at several.
    const double nearFace[3] = {0, 0, -0.5}, sphere[3] = {2, 0, -0.5};
    const struct {
        const double* at;
        int dx, dy;
    } probes[] = {{nearFace, 0, 0}, {nearFace, -4, 3}, {sphere, 0, 0}, {sphere, -3, -3}, {sphere, 3, 2}, {sphere, 0, 4}};
    for (const auto& probe : probes) {
        const auto px = Project(probe.at, eye, 60);
        const int x = int(px[0]) + probe.dx, y = int(px[1]) + probe.dy;
        const Hit h = CastAt(x + 0.5, y + 0.5, 60);
        ASSERT_NE(h.object, 0) << x << "," << y;
        ASSERT_TRUE(Settled(x, y)) << x << "," << y;
        const double* colour = h.object == 1 ? cube : ball;
        const auto lit = a.At(x, y), dark = b.At(x, y);
        for (int c = 0; c < 3; ++c) {
            const double albedo = DecodeSrgb(int(std::lround(colour[c] * 255.0)));
            const int want = EncodeSrgb(DecodeSrgb(dark[size_t(c)]) + SunTerm(h, eye, toSun, albedo));
            EXPECT_NEAR(lit[size_t(c)], want, 3) << "pixel " << x << "," << y << " channel " << c << " (ambient "
                                                 << dark[size_t(c)] << ")";
        }
    }

    // The lamp alone, over every pixel that settles on an object: its diffuse term times the
    // material's linear colour, added to the unlit picture.
    Options lamp = off;
    lamp.lamp = true;
    std::string logLamp;
    const Picture l = Run("LampOnly", logLamp, lamp);
    ASSERT_EQ(l.w, W) << logLamp;
    const double lampAt[3] = {2, 2, 0};
    int compared = 0, reached = 0, wrong = 0;
    std::string first;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (!Settled(x, y)) continue;
            const Hit h = CastAt(x + 0.5, y + 0.5, 60);
            if (!h.object) continue;
            const double term = LampTerm(h, lampAt, 10, 3);
            const double* colour = h.object == 1 ? cube : ball;
            const auto with = l.At(x, y), without = b.At(x, y);
            ++compared;
            reached += term > 0.02;
            for (int c = 0; c < 3; ++c) {
                const double albedo = DecodeSrgb(int(std::lround(colour[c] * 255.0)));
                const int want = EncodeSrgb(DecodeSrgb(without[size_t(c)]) + albedo * term);
                if (std::abs(with[size_t(c)] - want) > 3 && wrong++ == 0)
                    first = std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(c) + ": " +
                            std::to_string(with[size_t(c)]) + " against " + std::to_string(want);
            }
        }
    EXPECT_EQ(wrong, 0) << first;
    EXPECT_GT(compared, 250);
    EXPECT_GT(reached, 30);
}

// A cube textured with a catalogued picture, drawn through the instanced path and through
// the per-material path of a catalogued shader: the sun's share of its near face is the
// model's for the texel's colour decoded from sRGB (the texture is sampled as sRGB).
TEST_F(SortedRenderingBoot, TheTexturedCubesNearFaceIsShadedAsTheModelSaysOnBothPaths) {
    const double eye[3] = {0, 1, -6}, toSun[3] = {-0.3, 0.8, -0.5}, nearFace[3] = {0, 0, -0.5};
    for (const std::string shader : {"0", "5AD3"}) {
        SCOPED_TRACE("cube shader " + shader);
        Options on;
        on.cube = "1, 1, 1";
        on.cubeShader = shader;
        on.cubeTexture = "C4A7E";
        on.configs = "  PostProcess:tonemap=none\n";
        Options off = on;
        off.sunColour = "0, 0, 0";
        std::string logOn, logOff;
        const Picture a = Run("Crate" + shader, logOn, on), b = Run("CrateDark" + shader, logOff, off);
        ASSERT_EQ(a.w, W) << logOn;
        ASSERT_EQ(b.w, W) << logOff;
        EXPECT_EQ(logOn.find("Invalid asset UUID"), std::string::npos) << logOn;
        EXPECT_EQ(logOn.find("Validation Error"), std::string::npos) << logOn;
        const auto px = Project(nearFace, eye, 60);
        for (const std::array<int, 2> d : {std::array<int, 2>{0, 0}, {-4, 3}, {4, -3}}) {
            const int x = int(px[0]) + d[0], y = int(px[1]) + d[1];
            const Hit h = CastAt(x + 0.5, y + 0.5, 60);
            ASSERT_EQ(h.object, 1) << x << "," << y;
            const auto lit = a.At(x, y), dark = b.At(x, y);
            for (int c = 0; c < 3; ++c) {
                const int want = EncodeSrgb(DecodeSrgb(dark[size_t(c)]) + SunTerm(h, eye, toSun, DecodeSrgb(kCrate[c])));
                EXPECT_NEAR(lit[size_t(c)], want, 3) << "pixel " << x << "," << y << " channel " << c;
            }
        }
    }
}

// The faces the camera sees are the cube's near faces, through the instanced path and
// through the per-material path: with the sun shining along +Z the near face (normal -Z)
// is lit in its middle and just inside its side edges, brighter than the top face the sun
// only grazes. A rasteriser that keeps the far faces shows the inside walls there, which
// the sun does not reach.
TEST_F(SortedRenderingBoot, TheNearFacesAreDrawnAndTheSunLightsTheFaceTurnedToIt) {
    const double eye[3] = {0, 1, -6};
    const double centre[3] = {0, 0, -0.5}, left[3] = {-0.5, 0, -0.5}, right[3] = {0.5, 0, -0.5};
    const double top[3] = {0, 0.5, 0};
    for (const std::string shader : {"0", "5AD3"}) {
        SCOPED_TRACE("cube shader " + shader);
        Options o;
        o.sun = "0, 0, 1";
        o.cube = "0.6, 0.05, 0.05";
        o.cubeShader = shader;
        std::string log;
        const Picture p = Run("Faces" + shader, log, o);
        ASSERT_EQ(p.w, W) << log;
        EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
        EXPECT_EQ(log.find("Invalid asset UUID"), std::string::npos) << log;
        const auto c = Project(centre, eye, 60), t = Project(top, eye, 60);
        const int row = int(c[1]);
        const int lit = p.At(int(c[0]), row)[0], grazed = p.At(int(t[0]), int(t[1]))[0];
        EXPECT_GT(lit, grazed + 30) << "near face " << lit << ", top face " << grazed;
        for (const double* edge : {left, right}) {
            const double x = Project(edge, eye, 60)[0];
            const int inside = int(std::floor(edge[0] < 0 ? x + 1.0 : x - 1.0));
            const int v = p.At(inside, row)[0];
            EXPECT_GT(v, grazed + 30) << "just inside the near face's edge at x " << inside << ": " << v;
        }
    }
}

// A new user's scene with multisampling and a post-processing line: the picture is not one
// flat colour, and the objects keep their hues.
TEST_F(SortedRenderingBoot, MultisamplingWithPostProcessingStillShowsTheObjects) {
    Options o;
    o.lamp = true;
    o.cube = "0.3, 0.05, 0.05";
    o.ball = "0.05, 0.3, 0.05";
    o.configs = "  Msaa:4\n  PostProcess:aa=smaa\n";
    std::string log;
    const Picture p = Run("Msaa", log, o);
    ASSERT_EQ(p.w, W) << log;
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
    EXPECT_EQ(log.find("[SortedSubmissionRS]"), std::string::npos) << log;
    EXPECT_NE(log.find("Msaa: 4x requested"), std::string::npos) << log;
    const double eye[3] = {0, 1, -6}, centre[3] = {0, 0, -0.5}, ball[3] = {2, 0, 0};
    const auto c = Project(centre, eye, 60), s = Project(ball, eye, 60);
    const auto red = p.At(int(c[0]), int(c[1])), green = p.At(int(s[0]), int(s[1])), corner = p.At(0, 0);
    EXPECT_GT(red[0], red[1] + 10) << "cube";
    EXPECT_GT(green[1], green[0] + 10) << "sphere";
    EXPECT_NE(red, corner);
    EXPECT_NE(green, corner);
}

}  // namespace
