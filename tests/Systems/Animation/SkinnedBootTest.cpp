// A skinned bar booted as quorvane-run boots it (offscreen on lavapipe, validation on,
// frames of 1/60 s): an FBX written by the test with two joints and a half-second take that
// bends the second joint 90 degrees about Z, an Animator line and AnimationPlayback in the
// update list, drawn by the sorted-submission renderer. The engine's screenshot of the bar
// played at speed 0 (its first key, straight), at speed 1 (clamped at the take's end, bent)
// and part way through a slower take, each against the scene without the bar, matched with
// a CPU skinning of the bar's boxes projected by the camera. The same bar as a glTF bends
// the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "Ecs/DoDB/Sql/ResultDecode.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Engine/RenderFrame.h"
#include "FbxTestWriter.h"
#include "Import/Model/MeshImport.h"
#include "Rendering/BonePaletteTable.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "Support/EngineHostFixture.h"
#include "Support/PngRead.h"
#include "Ui/Media/Model/GltfBuilder.h"
#include "graphics/DebugMessages.h"
#include "graphics/GraphicsTestSupport.h"
#include "graphics/SharedTextures/TextureArrayTable.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t W = 320, H = 200;
constexpr double kEye[3] = {-1.0, 0.4, -5.0};
constexpr double kHalf = 0.2;  // the bar's half thickness

// One box of the bar per joint in the file's space: x from 0 to 1 on the root, 1 to 2 on
// the second joint (its own vertices, so each box is rigid), y and z within +-kHalf.
void AddBox(FbxTest::FbxMeshSpec& m, double x0, double x1, int bone) {
    const int first = int(m.vertices.size() / 3);
    for (int i = 0; i < 8; ++i) {
        m.vertices.push_back(i & 1 ? x1 : x0);
        m.vertices.push_back(i & 2 ? kHalf : -kHalf);
        m.vertices.push_back(i & 4 ? kHalf : -kHalf);
    }
    const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& f : faces) m.polygons.insert(m.polygons.end(), {first + f[0], first + f[1], first + f[2], -(first + f[3] + 1)});
    FbxTest::FbxClusterSpec c;
    c.bone = bone;
    for (int i = 0; i < 8; ++i) c.indexes.push_back(first + i), c.weights.push_back(1.0);
    if (bone == 1) c.transformLink = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};
    m.clusters.push_back(c);
}

FbxTest::FbxSpec Bar() {
    FbxTest::FbxSpec s;
    s.bones = {{"Root", -1, true, {0, 0, 0}, {0, 0, 0}}, {"Arm", 0, true, {1, 0, 0}, {0, 0, 0}}};
    FbxTest::FbxMeshSpec m;
    m.model = "Bar";
    AddBox(m, 0, 1, 0);
    AddBox(m, 1, 2, 1);
    s.meshes = {m};
    s.takes = {{"Bend", 0, 0.5, {{1, 'R', 2, {0, 0.5}, {0, 90}}}}, {"Sweep", 0, 2, {{1, 'R', 2, {0, 2}, {0, 90}}}}};
    return s;
}

// The bar as a glTF: the same boxes (x from 0 to 1 on Root, 1 to 2 on Arm) and the same
// "Bend" take, a linear turn of Arm about Z to 90 degrees in 0.5 s.
std::string BarGltf() {
    GltfTest::GltfBuilder g;
    std::vector<float> positions, weights;
    std::vector<uint8_t> joints;
    std::vector<uint32_t> indices;
    const uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (uint8_t b = 0; b < 2; ++b) {
        const uint32_t first = uint32_t(positions.size() / 3);
        for (int i = 0; i < 8; ++i) {
            positions.insert(positions.end(), {float(i & 1 ? b + 1 : b), float(i & 2 ? kHalf : -kHalf),
                                               float(i & 4 ? kHalf : -kHalf)});
            joints.insert(joints.end(), {b, 0, 0, 0});
            weights.insert(weights.end(), {1, 0, 0, 0});
        }
        for (const auto& f : faces)
            indices.insert(indices.end(), {first + f[0], first + f[1], first + f[2], first + f[0], first + f[2], first + f[3]});
    }
    const int pos = g.Floats(positions, "VEC3");
    const int idx = g.Indices(indices);
    const int jnt = g.Accessor(g.View(joints.data(), joints.size()), 5121, joints.size() / 4, "VEC4");
    const int wgt = g.Floats(weights, "VEC4");
    const std::vector<float> ibm = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                                    1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 1};
    const int inv = g.Accessor(g.View(ibm.data(), 4 * ibm.size()), 5126, 2, "MAT4");
    const float h = float(std::sqrt(0.5));
    const int times = g.Floats({0, 0.5f}, "SCALAR");
    const int turns = g.Floats({0, 0, 0, 1, 0, 0, h, h}, "VEC4");
    g.Meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) +
                       ",\"JOINTS_0\":" + std::to_string(jnt) + ",\"WEIGHTS_0\":" + std::to_string(wgt) +
                       "},\"indices\":" + std::to_string(idx) + "}]}");
    g.Node("\"name\":\"Bar\",\"mesh\":0,\"skin\":0");
    g.Node("\"name\":\"Root\",\"children\":[2]");
    g.Node("\"name\":\"Arm\",\"translation\":[1,0,0]");
    g.Scenes.push_back("{\"nodes\":[0,1]}");
    g.TopExtra = "\"skins\":[{\"joints\":[1,2],\"inverseBindMatrices\":" + std::to_string(inv) + "}],";
    g.Animations.push_back("{\"name\":\"Bend\",\"samplers\":[{\"input\":" + std::to_string(times) +
                           ",\"output\":" + std::to_string(turns) +
                           ",\"interpolation\":\"LINEAR\"}],\"channels\":[{\"sampler\":0,\"target\":{\"node\":2,"
                           "\"path\":\"rotation\"}}]}");
    return g.Json(false);
}

struct Point {
    double x, y, z;
};

// The CPU skinning: the second box turned by `degrees` about Z around its joint at x = 1,
// in the file's space, then mirrored across Z as the importer brings either file, FBX or
// glTF, into the engine.
std::vector<std::array<Point, 8>> SkinnedBoxes(double degrees) {
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    std::vector<std::array<Point, 8>> out(2);
    for (int b = 0; b < 2; ++b)
        for (int i = 0; i < 8; ++i) {
            Point p = {i & 1 ? b + 1.0 : double(b), i & 2 ? kHalf : -kHalf, i & 4 ? kHalf : -kHalf};
            if (b == 1) p = {1.0 + c * (p.x - 1.0) - s * p.y, s * (p.x - 1.0) + c * p.y, p.z};
            out[size_t(b)][size_t(i)] = Point{p.x, p.y, -p.z};
        }
    return out;
}

// The engine camera's projection (left-handed, looking along +Z, +Y up), in pixels.
std::array<double, 2> Project(const Point& p) {
    const double f = 1.0 / std::tan(60.0 * M_PI / 360.0);
    const double x = p.x - kEye[0], y = p.y - kEye[1], z = p.z - kEye[2];
    return {(f * H / W * x / z * 0.5 + 0.5) * W, (0.5 - f * y / z * 0.5) * H};
}

// Convex pixel outlines of a box: `inner` the far face's (every ray through it meets the
// box), `outer` the hull of all eight corners.
struct Outline {
    std::vector<std::array<double, 2>> corners;  // counter-clockwise in pixel coordinates
    // Inside by at least `margin` pixels (a negative margin reaches outside).
    bool Holds(double x, double y, double margin) const {
        for (size_t i = 0; i < corners.size(); ++i) {
            const auto& a = corners[i];
            const auto& b = corners[(i + 1) % corners.size()];
            const double ex = b[0] - a[0], ey = b[1] - a[1], len = std::hypot(ex, ey);
            if (len == 0) continue;
            if ((ex * (y - a[1]) - ey * (x - a[0])) / len < margin) return false;
        }
        return true;
    }
    double Top() const {
        double t = 1e9;
        for (const auto& c : corners) t = std::min(t, c[1]);
        return t;
    }
};
// Andrew's monotone chain.
Outline Hull(std::vector<std::array<double, 2>> p) {
    std::sort(p.begin(), p.end());
    const auto cross = [](const std::array<double, 2>& o, const std::array<double, 2>& a, const std::array<double, 2>& b) {
        return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
    };
    std::vector<std::array<double, 2>> h(2 * p.size());
    size_t k = 0;
    for (size_t i = 0; i < p.size(); h[k++] = p[i++])
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
    for (size_t i = p.size() - 1, t = k + 1; i > 0; h[k++] = p[--i])
        while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
    h.resize(k - 1);
    return {h};
}
struct Silhouette {
    std::vector<Outline> inner, outer;
};
Silhouette Predict(double degrees) {
    Silhouette s;
    for (const auto& box : SkinnedBoxes(degrees)) {
        std::vector<std::array<double, 2>> all, far;
        for (int i = 0; i < 8; ++i) {
            all.push_back(Project(box[size_t(i)]));
            if (i & 4) far.push_back(Project(box[size_t(i)]));
        }
        s.inner.push_back(Hull(far));
        s.outer.push_back(Hull(all));
    }
    return s;
}

class SkinnedBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        for (const char* d : {"Assets/Scenes", "Assets/Models", "Assets/Textures"}) fs::create_directories(Dir() / d);
        std::vector<uint8_t> white(4 * 4 * 4, 255);
        ASSERT_NE(stbi_write_png((Dir() / "Assets/Textures/white.png").c_str(), 4, 4, 4, white.data(), 16), 0);
        QvTest::WriteWhole(Dir() / "Assets/Textures/white.png.mt", "uuid:A11CE\n");
        QvTest::WriteWhole(Dir() / "Assets/Models/bar.fbx", FbxTest::WriteFbx(Bar(), FbxTest::Encoding::Binary));
        QvTest::WriteWhole(Dir() / "Assets/Models/bar.fbx.mt", "uuid:B4A\n");
        QvTest::WriteWhole(Dir() / "Assets/Models/bar.gltf", BarGltf());
        QvTest::WriteWhole(Dir() / "Assets/Models/bar.gltf.mt", "uuid:B4B\n");
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
    }
    // One boot of the bar played at `speed` (no bar for a negative speed), stepped until the
    // engine's screenshot is written.
    std::vector<uint8_t> Run(const std::string& name, double speed, std::string& log,
                             const std::function<void()>& beforeShutdown = {}, const char* take = "Bend") {
        const std::string bar = speed < 0 ? std::string()
                                          : "  Bar:\n    Mesh: " + mesh_ + "\n    Position: 0, 0, 0\n    Rotation: 0, 0, 0\n"
                                            "    Scale: 1, 1, 1\n    Material: 0, A11CE, 1, 0.9, 0.8\n    Animator: " +
                                                std::string(take) + ", " + std::to_string(speed) + ", 0\n";
        QvTest::WriteWhole(Dir() / ("Assets/Scenes/" + name + ".qvscene"),
                           "update:\n  -AnimationPlayback\n  -WorldMatrix\nrender:\n  -ViewMatrix\n"
                           "  -SortedSubmissionRendering\nentities:\n"
                           "  Eye:\n    PerspectiveCamera: 60, 0.1, 100\n    Position: -1, 0.4, -5\n    -PlayerTag\n"
                           "  Sun:\n    DirectionalLight: 0.3, -0.5, 1\n    LightColor: 1, 1, 1\n" + bar);
        ::setenv("QUORVANE_SCENE", ("Assets/Scenes/" + name + ".qvscene").c_str(), 1);
        const std::string path = (Dir() / (name + ".png")).string();
        ::setenv("QUORVANE_SCREENSHOT", path.c_str(), 1);
        Detail::ResetFrameRenderingForTesting();
        log = QvTest::CaptureLog([&] {
            Ui::InstallUiProgramServices();
            EngineHostConfig config;
            config.appName = "quorvane-run";
            config.enableAudio = false;
            config.probeXr = false;
            config.windowWidth = W;
            config.windowHeight = H;
            config.undrawnScreenshotCountdown = true;  // the picture of 61 drawn frames, drawn twice
            const BootResult boot = EngineHost::Boot(config);
            ASSERT_TRUE(boot.ok) << boot.message;
            for (int i = 0; i < 2000 && Detail::ScreenshotCountdown() >= 0; ++i)
                if (!EngineHost::Frame(1.0 / 60.0)) break;
            if (beforeShutdown) beforeShutdown();
        });
        EngineHost::Shutdown();
        // Material records and array placements outlive a shutdown and name freed textures.
        Rendering::Detail::ResetMaterialRegistryForTesting();
        Graphics::Detail::ResetTextureArrayTableForTesting();
        ::unsetenv("QUORVANE_SCREENSHOT");
        Detail::ResetFrameRenderingForTesting();
        std::vector<uint8_t> rgba;
        uint32_t w = 0, h = 0;
        EXPECT_TRUE(QvTest::ReadPngRgba(path, rgba, w, h)) << path << "\n" << log;
        EXPECT_EQ(w, W);
        EXPECT_EQ(h, H);
        if (w != W || h != H) rgba.assign(size_t(W) * H * 4, 0);
        return rgba;
    }
    // The scene without the bar, the same for every case and repeat: booted once per process
    // (again after a boot that failed).
    std::vector<uint8_t> Plain() {
        static std::vector<uint8_t> cached;
        if (!cached.empty()) return cached;
        std::string log;
        std::vector<uint8_t> plain = Run("Plain", -1.0, log);
        if (!HasFailure()) cached = plain;
        return plain;
    }
    uint64_t errors_ = 0;
    std::string mesh_ = "B4A";  // the model the bar's Mesh line names
};

// Ink: a pixel away from the same pixel of the scene without the bar (the sky behind it
// is a gradient).
struct Ink {
    const std::vector<uint8_t>& rgba;
    const std::vector<uint8_t>& plain;
    bool At(uint32_t x, uint32_t y) const {
        const uint8_t* q = rgba.data() + 4 * (size_t(y) * W + x);
        const uint8_t* b = plain.data() + 4 * (size_t(y) * W + x);
        return std::abs(q[0] - b[0]) + std::abs(q[1] - b[1]) + std::abs(q[2] - b[2]) > 24;
    }
};

// Where the silhouette must be ink (inside a far face by more than a pixel) and must not
// (outside every box's bounds by more than a pixel), and the highest ink row against the
// highest projected corner.
std::string CheckSilhouette(const std::vector<uint8_t>& rgba, const std::vector<uint8_t>& plain, const Silhouette& s) {
    const Ink ink{rgba, plain};
    uint32_t missing = 0, stray = 0, inside = 0;
    double top = 1e9, predictedTop = 1e9;
    for (const Outline& o : s.outer) predictedTop = std::min(predictedTop, o.Top());
    std::string where;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            const double cx = x + 0.5, cy = y + 0.5;
            bool mustInk = false, mayInk = false;
            for (const Outline& o : s.inner) mustInk |= o.Holds(cx, cy, 1.0);
            for (const Outline& o : s.outer) mayInk |= o.Holds(cx, cy, -1.0);
            const bool lit = ink.At(x, y);
            inside += mustInk;
            if (mustInk && !lit) ++missing;
            if (!mayInk && lit) {
                ++stray;
                if (where.size() < 160) where += "(" + std::to_string(x) + "," + std::to_string(y) + ") ";
            }
            if (lit) top = std::min(top, double(y));
        }
    std::string out;
    if (inside < 200) out += "the boxes project to " + std::to_string(inside) + " sure pixels only; ";
    if (missing) out += std::to_string(missing) + " pixels inside the bar are not drawn; ";
    if (stray) out += std::to_string(stray) + " pixels drawn outside the bar: " + where + "; ";
    if (std::fabs(top - predictedTop) > 1.5)
        out += "top row " + std::to_string(top) + " against the predicted " + std::to_string(predictedTop) + "; ";
    return out;
}

TEST_F(SkinnedBoot, TheBarBendsAsTheCpuSkinningPredicts) {
    // The importer's bind pose is the file's mirrored across Z, which the model assumes.
    {
        std::vector<float> pos, uv, nrm, col;
        std::vector<uint32_t> idx;
        Import::ImportedSkeleton skeleton;
        std::vector<Import::ImportedClip> clips;
        Import::MeshImportSkin weights;
        bool skinned = false;
        ASSERT_TRUE(Import::MeshImport::ImportForBake((Dir() / "Assets/Models/bar.fbx").c_str(), pos, idx, uv, nrm,
                                                      &col, skeleton, clips, weights, skinned, 0, nullptr, nullptr));
        ASSERT_TRUE(skinned);
        ASSERT_EQ(clips.size(), 2u);
        for (const Import::ImportedClip& c : clips) EXPECT_NEAR(c.duration, c.name == "Sweep" ? 2.0f : 0.5f, 1e-4f) << c.name;
        float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
        for (size_t i = 0; i < pos.size(); ++i) lo[i % 3] = std::min(lo[i % 3], pos[i]), hi[i % 3] = std::max(hi[i % 3], pos[i]);
        EXPECT_NEAR(lo[0], 0.0f, 1e-4f);
        EXPECT_NEAR(hi[0], 2.0f, 1e-4f);
        EXPECT_NEAR(hi[1], kHalf, 1e-4f);
    }
    std::string straightLog, bentLog;
    const std::vector<uint8_t> plain = Plain();
    const std::vector<uint8_t> straight = Run("Straight", 0.0, straightLog);
    // The bent run's palette: on the GPU as written, and mapping the bind corners where the
    // CPU skinning puts them.
    std::vector<float> palette;
    std::vector<uint8_t> onGpu;
    const std::vector<uint8_t> bent = Run("Bent", 1.0, bentLog, [&] {
        const resultdecode::Result r = resultdecode::Exec("SELECT palette_base FROM AnimationPlayer");
        ASSERT_TRUE(r.decoded) << r.message;
        ASSERT_EQ(r.rows.size(), 1u);
        const uint32_t base = uint32_t(r.at(0, 0).i);
        ASSERT_EQ(Rendering::BonePaletteTable::RangeCount(base), 2u);
        const float* p = Rendering::BonePaletteTable::PaletteAt(base);
        ASSERT_NE(p, nullptr);
        palette.assign(p, p + 32);
        Graphics::IBufferView* view = Rendering::BonePaletteTable::PaletteView();
        ASSERT_NE(view, nullptr);
        onGpu = QvGfxTest::ReadBufferBytes(view->GetBuffer(), uint64_t(base) * 64, 128);
    });
    ASSERT_EQ(palette.size(), 32u);
    ASSERT_EQ(onGpu.size(), 128u);
    EXPECT_EQ(std::memcmp(onGpu.data(), palette.data(), 128), 0) << "the GPU palette is the one written";
    const auto bind = SkinnedBoxes(0.0), bentBoxes = SkinnedBoxes(90.0);
    for (size_t b = 0; b < 2; ++b)
        for (size_t i = 0; i < 8; ++i) {
            const float* m = palette.data() + 16 * b;  // column-major, for column vectors
            const Point& q = bind[b][i];
            const double got[3] = {m[0] * q.x + m[4] * q.y + m[8] * q.z + m[12], m[1] * q.x + m[5] * q.y + m[9] * q.z + m[13],
                                   m[2] * q.x + m[6] * q.y + m[10] * q.z + m[14]};
            const Point& want = bentBoxes[b][i];
            EXPECT_NEAR(got[0], want.x, 1e-4) << b << " " << i;
            EXPECT_NEAR(got[1], want.y, 1e-4) << b << " " << i;
            EXPECT_NEAR(got[2], want.z, 1e-4) << b << " " << i;
        }
    for (const std::string* log : {&straightLog, &bentLog}) {
        EXPECT_EQ(log->find("Validation Error"), std::string::npos) << *log;
        EXPECT_EQ(log->find("Animator:"), std::string::npos) << *log;
        EXPECT_EQ(log->find("Invalid asset UUID"), std::string::npos) << *log;
    }
    EXPECT_EQ(CheckSilhouette(straight, plain, Predict(0.0)), "") << "straight (speed 0, the first key)\n" << straightLog;
    EXPECT_EQ(CheckSilhouette(bent, plain, Predict(90.0)), "") << "bent (the take's end)\n" << bentLog;
    // And the two pictures differ where the second box moved from and to.
    EXPECT_NE(CheckSilhouette(bent, plain, Predict(0.0)), "");

    // Mid-way through a 2 s sweep to 90 degrees: the pose drawn in the screenshot's frame is
    // the one at the row's time before that frame's advance of 1/60 s, interpolated.
    std::string sweepLog;
    double drawnTime = -1;
    const std::vector<uint8_t> sweep = Run("Sweep", 1.0, sweepLog, [&] {
        const resultdecode::Result r = resultdecode::Exec("SELECT anim_time FROM AnimationPlayer");
        ASSERT_TRUE(r.decoded && r.rows.size() == 1) << r.message;
        drawnTime = r.at(0, 0).d - 1.0 / 60.0;
    }, "Sweep");
    ASSERT_GT(drawnTime, 0.5) << sweepLog;
    // A loaded machine holds the screenshot back some frames; past the end the pose is the
    // last key's (within a frame's 0.75 degrees).
    const double degrees = 90.0 * std::min(drawnTime, 2.0) / 2.0;
    EXPECT_EQ(CheckSilhouette(sweep, plain, Predict(degrees)), "") << "at " << drawnTime << " s, " << degrees << " degrees\n"
                                                                    << sweepLog;
    EXPECT_NE(CheckSilhouette(sweep, plain, Predict(degrees + 8.0)), "") << "eight degrees on is another picture";
}

// A later boot in the same folder: a skinned model is not baked, so the second boot loads
// the source again, and with the source gone the library's raw copy; either way the mesh
// keeps its skin, its skeleton is registered and the bar bends as on the first boot.
TEST_F(SkinnedBoot, ALaterBootFromTheSourceOrTheRawCopyStillBends) {
    const std::vector<uint8_t> plain = Plain();
    const Silhouette bentShape = Predict(90.0);
    struct Case {
        const char* name;
        bool removeSource;
    };
    for (const Case& c : {Case{"First", false}, Case{"FromSource", false}, Case{"FromRawCopy", true}}) {
        SCOPED_TRACE(c.name);
        if (c.removeSource) fs::remove(Dir() / "Assets/Models/bar.fbx");
        std::string log;
        uint32_t ranges = 0;
        const std::vector<uint8_t> bent = Run(c.name, 1.0, log, [&] {
            const resultdecode::Result r = resultdecode::Exec("SELECT palette_base FROM AnimationPlayer");
            ASSERT_TRUE(r.decoded) << r.message;
            ASSERT_EQ(r.rows.size(), 1u);
            ranges = Rendering::BonePaletteTable::RangeCount(uint32_t(r.at(0, 0).i));
        });
        EXPECT_EQ(ranges, 2u) << "the skeleton's two joints get a palette\n" << log;
        EXPECT_FALSE(fs::exists(Dir() / "lib/B4A.qvmesh")) << "a skinned model is not baked";
        EXPECT_TRUE(fs::exists(Dir() / "lib/B4A")) << "the raw copy";
        EXPECT_EQ(fs::exists(Dir() / "Assets/Models/bar.fbx"), !c.removeSource);
        EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
        EXPECT_EQ(log.find("Invalid asset UUID"), std::string::npos) << log;
        EXPECT_EQ(CheckSilhouette(bent, plain, bentShape), "") << log;
    }
}

// The bar as a glTF through the same boot: skinned, its skeleton registered, straight at
// speed 0 and bent 90 degrees at the take's end where the CPU skinning puts it.
TEST_F(SkinnedBoot, TheGltfBarBendsAsTheFbxBarDoes) {
    std::string straightLog, bentLog;
    const std::vector<uint8_t> plain = Plain();
    mesh_ = "B4B";
    const std::vector<uint8_t> straight = Run("GltfStraight", 0.0, straightLog);
    uint32_t ranges = 0;
    const std::vector<uint8_t> bent = Run("GltfBent", 1.0, bentLog, [&] {
        const resultdecode::Result r = resultdecode::Exec("SELECT palette_base FROM AnimationPlayer");
        ASSERT_TRUE(r.decoded) << r.message;
        ASSERT_EQ(r.rows.size(), 1u);
        ranges = Rendering::BonePaletteTable::RangeCount(uint32_t(r.at(0, 0).i));
    });
    EXPECT_EQ(ranges, 2u) << bentLog;
    for (const std::string* log : {&straightLog, &bentLog}) {
        EXPECT_EQ(log->find("Validation Error"), std::string::npos) << *log;
        EXPECT_EQ(log->find("Animator:"), std::string::npos) << *log;
        EXPECT_EQ(log->find("[WARN] Mesh:"), std::string::npos) << *log;
        EXPECT_EQ(log->find("Invalid asset UUID"), std::string::npos) << *log;
    }
    EXPECT_EQ(CheckSilhouette(straight, plain, Predict(0.0)), "") << "straight\n" << straightLog;
    EXPECT_EQ(CheckSilhouette(bent, plain, Predict(90.0)), "") << "bent\n" << bentLog;
    EXPECT_NE(CheckSilhouette(bent, plain, Predict(0.0)), "");
}

}  // namespace
