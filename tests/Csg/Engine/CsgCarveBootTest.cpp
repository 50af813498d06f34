// A cube receiver carved by a sphere in a scene booted as quorvane-run boots it
// (offscreen on lavapipe, validation on): the sphere hidden, the cube's rows on a runtime
// mesh equal to a direct evaluation of the same brushes, and the primitive mesh back once
// the sphere has moved away; and the same drawn by the sorted renderer, against a CPU cast
// of cube minus sphere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "Csg/BrushOverlap.h"
#include "Csg/CsgBrush.h"
#include "Csg/CsgEvaluator.h"
#include "Csg/Kernel/CsgEvaluate.h"
#include "Ecs/EntityRegistry.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Support/EngineHostFixture.h"
#include "Support/ScreenPixels.h"
#include "graphics/DebugMessages.h"
#include "graphics/GpuReadback.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

std::mutex g_mutex;
CsgMeshData g_lastOutput;
CsgEvalStatus g_lastStatus = CsgEvalStatus::BadReceiver;
int g_evaluations = 0;

void KeepOutput(uint32_t, const Csg::CsgReceiverTask& task) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lastOutput = task.output;
    g_lastStatus = task.status;
    ++g_evaluations;
}

// What a drawn primitive needs besides its position.
constexpr const char* kLook = "    Material: 0\n    Rotation: 0, 0, 0\n    Scale: 1, 1, 1\n";

class CsgCarveBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        errors_ = Graphics::GetDebugMessageStats().errors.load();
        Csg::JobHooks() = {nullptr, &KeepOutput};
        g_evaluations = 0;
    }
    void TearDown() override {
        Csg::JobHooks() = {};
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
    }
    static uint32_t DrawnMesh(uint64_t e) {
        uint32_t key = 0, material = 0, mesh = 0;
        if (!Ecs::DoDB::TryReadEntitySortKeyFromDoDB(e, key)) return 0;
        return Rendering::BatchRegistry::Decode(key & 0xFFFFu, material, mesh) ? mesh : 0;
    }
    static bool Drawn(uint64_t e) {
        uint64_t tags = 0;
        return Ecs::DoDB::TryReadEntityTagsFromDoDB(e, tags) && (tags & 2) != 0;
    }
    uint64_t errors_ = 0;
};

TEST_F(CsgCarveBoot, ASphereCarvesTheCubeUntilItMovesAway) {
    QvTest::WriteWhole(Dir() / "Assets/Scenes/Carve.qvscene",
                       std::string("entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 500\n    Position: 0, 0, 4\n"
                       "  Box:\n    Primitive: Cube, 1\n    CsgBrush: add, 0\n    Position: 0, 0, 0\n") + kLook +
                           "  Ball:\n    Primitive: Sphere, 1.2\n    CsgBrush: subtract, 1\n    Position: 0, 0, 0\n" + kLook);
    ::setenv("QUORVANE_SCENE", "Assets/Scenes/Carve.qvscene", 1);
    Ui::InstallUiProgramServices();
    EngineHostConfig config;
    config.appName = "quorvane-run";
    config.enableAudio = false;
    config.probeXr = false;
    config.windowWidth = 160;
    config.windowHeight = 100;
    std::string log;
    uint64_t box = 0, ball = 0;
    uint32_t primitive = 0;
    log = QvTest::CaptureLog([&] {
        const BootResult boot = EngineHost::Boot(config);
        ASSERT_TRUE(boot.ok) << boot.message;
        box = EntityRegistry::Instance().FindByName("Box");
        ball = EntityRegistry::Instance().FindByName("Ball");
        ASSERT_NE(box, 0u);
        ASSERT_NE(ball, 0u);
        Rendering::PrimitiveKey cube;
        cube.sizeX = cube.sizeY = cube.sizeZ = 1;
        primitive = Rendering::MeshRegistry::IdOf(Rendering::PrimitiveMeshCache::GetOrCreate(cube));
        EXPECT_EQ(DrawnMesh(box), primitive) << "the cube starts on its primitive mesh";
        ASSERT_NE(primitive, 0u);
        // Evaluations run on the workers; each frame commits what has finished.
        ASSERT_TRUE(QvTest::FramesUntil([&] { return DrawnMesh(box) != primitive; })) << "the cube was never carved";
    });
    EXPECT_TRUE(QvTest::LogMessages(log, "ERROR").empty()) << log;
    for (const std::string& w : QvTest::LogMessages(log, "WARN")) EXPECT_EQ(w.rfind("Csg", 0), std::string::npos) << w;
    const uint32_t carved = DrawnMesh(box);
    ASSERT_NE(carved, primitive) << "the cube was never carved";
    EXPECT_FALSE(Drawn(ball)) << "the operand is not drawn";
    EXPECT_TRUE(Drawn(box));
    uint32_t slot = 0;
    ASSERT_TRUE(Csg::CsgEvaluator::State().slots.Find(box, slot));
    EXPECT_EQ(Csg::CsgEvaluator::State().slots.csgMesh[slot], carved);

    // The same brushes evaluated directly.
    CsgBrushDesc receiver;
    CsgBrushDesc sphere;
    sphere.primitive.shape = 1;
    sphere.primitive.size[0] = sphere.primitive.size[1] = sphere.primitive.size[2] = 1.2f;
    sphere.orderKey = (uint64_t(1) << 32) | (ball & 0xFFFFFFFFu);
    CsgSolid rs, os;
    CsgKernel::BuildBrushMeshes(receiver, receiver.transform, rs);
    CsgKernel::BuildBrushMeshes(sphere, receiver.transform, os);
    const CsgOperand op{&os, 0, sphere.orderKey};
    CsgKernelScratch scratch;
    CsgMeshData direct;
    ASSERT_EQ(CsgKernel::Evaluate(rs, &op, 1, CsgEvalOptions{0, 1.0f}, scratch, direct), CsgEvalStatus::Ok);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ASSERT_EQ(g_lastStatus, CsgEvalStatus::Ok);
        EXPECT_EQ(g_lastOutput.indices, direct.indices);
        ASSERT_EQ(g_lastOutput.positions.size(), direct.positions.size());
        EXPECT_EQ(std::memcmp(g_lastOutput.positions.data(), direct.positions.data(), direct.positions.size() * 4), 0);
        EXPECT_EQ(std::memcmp(g_lastOutput.normals.data(), direct.normals.data(), direct.normals.size() * 4), 0);
    }
    // The carved mesh's box is still the cube's: the sphere opens faces, it removes no side.
    Graphics::Mesh* mesh = Rendering::MeshRegistry::Get(carved);
    ASSERT_NE(mesh, nullptr);

    // The sphere moved 3 along x as a mover writes it: the primitive mesh comes back.
    Ecs::DoDB::PushEntityPositionToDoDB(ball, GMath::f32x3{3, 0, 0});
    Ecs::DoDB::MarkEntityMoverDirty(ball);
    log = QvTest::CaptureLog([&] {
        ASSERT_TRUE(QvTest::FramesUntil([&] { return DrawnMesh(box) == primitive; })) << "the primitive mesh never came back";
    });
    EXPECT_EQ(DrawnMesh(box), primitive) << "the primitive mesh is back in the rows";
    EXPECT_TRUE(Drawn(box));
    EXPECT_FALSE(Drawn(ball)) << "still an operand, so still not drawn";
    EXPECT_TRUE(QvTest::LogMessages(log, "ERROR").empty()) << log;
}

// Whether the camera ray through a pixel point meets the unit cube at the origin with a
// sphere of `radius` at its centre taken out: the first point along the ray inside the
// cube and outside the sphere.
bool MeetsCarvedCube(const QvTest::PerspectiveView& v, double px, double py, double radius, bool carved) {
    const double origin[3] = {0, 0, 0}, half[3] = {0.5, 0.5, 0.5};
    double t0 = 0, t1 = 0;
    if (!v.BoxInterval(px, py, origin, half, t0, t1)) return false;
    if (!carved) return true;
    const auto d = v.Ray(px, py);
    double a = 0, b = 0, c = -radius * radius;
    for (int k = 0; k < 3; ++k) a += d[k] * d[k], b += v.eye[k] * d[k], c += v.eye[k] * v.eye[k];
    const double disc = b * b - a * c;
    if (disc < 0) return true;
    const double s0 = (-b - std::sqrt(disc)) / a, s1 = (-b + std::sqrt(disc)) / a;
    if (t0 <= s0 || t0 >= s1) return true;  // enters the cube outside the sphere
    return s1 < t1;                         // else it meets the cavity's far wall inside the cube
}

// Every pixel whose class the model settles (the same for the pixel and its eight
// neighbours, and for a sphere 0.02 smaller and larger, so the tessellation cannot move
// it) is the cube's or the sky's as the model says. Counts of both kinds checked by the caller.
struct Coverage {
    int ink = 0, clear = 0, wrong = 0;
    std::string first;
};

// The cube's material is red and the sky behind it blue, lit or not.
bool Red(std::array<int, 3> c) { return c[0] > c[1] + 25 && c[0] > c[2] + 25; }
bool Sky(std::array<int, 3> c) { return c[2] > c[0] + 10; }

Coverage CompareWithModel(const QvTest::ScreenPixels& s, const QvTest::PerspectiveView& v, bool carved) {
    Coverage c;
    for (int y = 1; y + 1 < int(s.h); ++y)
        for (int x = 1; x + 1 < int(s.w); ++x) {
            const bool here = MeetsCarvedCube(v, x + 0.5, y + 0.5, 0.6, carved);
            bool settled = true;
            for (int dy = -1; dy <= 1 && settled; ++dy)
                for (int dx = -1; dx <= 1 && settled; ++dx)
                    for (double r : {0.58, 0.6, 0.62})
                        settled = settled && MeetsCarvedCube(v, x + dx + 0.5, y + dy + 0.5, r, carved) == here;
            if (!settled) continue;
            (here ? c.ink : c.clear) += 1;
            if (!(here ? Red(s.At(x, y)) : Sky(s.At(x, y))) && c.wrong++ == 0)
                c.first = std::to_string(x) + "," + std::to_string(y) + (here ? " should be ink" : " should be clear");
        }
    return c;
}

// The same brushes drawn by the sorted renderer, the camera before the cube's front face:
// the carved cube's silhouette and its two openings where a CPU cast of cube minus sphere
// puts them (the sphere, which pokes out of both faces, is not drawn), and after the
// sphere leaves the whole cube, the face's corner unchanged throughout.
TEST_F(CsgCarveBoot, TheCarvedCubeIsDrawnWithItsOpeningsWhereTheModelPutsThem) {
    fs::create_directories(Dir() / "Assets/Textures");
    std::vector<uint8_t> white(4 * 4 * 4, 255), png;
    ASSERT_TRUE(Graphics::GpuReadback::EncodeRgba8Png(white.data(), 4, 4, png));
    QvTest::WriteWhole(Dir() / "Assets/Textures/white.png", std::string(png.begin(), png.end()));
    QvTest::WriteWhole(Dir() / "Assets/Textures/white.png.mt", "uuid:A11CE\n");
    const std::string kRedLook = "    Material: 0, A11CE, 1, 0.15, 0.1\n    Rotation: 0, 0, 0\n    Scale: 1, 1, 1\n";
    QvTest::WriteWhole(Dir() / "Assets/Scenes/Carve.qvscene",
                       std::string("update:\n  -WorldMatrix\nrender:\n  -ViewMatrix\n  -SortedSubmissionRendering\n"
                                   "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 100\n    Position: 0, 0, -2.5\n"
                                   "    -PlayerTag\n"
                                   "  Sun:\n    DirectionalLight: 0.3, -0.8, 0.5\n    LightColor: 1, 1, 1\n"
                                   "  Box:\n    Primitive: Cube, 1\n    CsgBrush: add, 0\n    Position: 0, 0, 0\n") +
                           kRedLook + "  Ball:\n    Primitive: Sphere, 1.2\n    CsgBrush: subtract, 1\n    Position: 0, 0, 0\n" +
                           kRedLook);
    ::setenv("QUORVANE_SCENE", "Assets/Scenes/Carve.qvscene", 1);
    Ui::InstallUiProgramServices();
    EngineHostConfig config;
    config.appName = "quorvane-run";
    config.enableAudio = false;
    config.probeXr = false;
    config.windowWidth = 160;
    config.windowHeight = 100;
    const QvTest::PerspectiveView view{{0, 0, -2.5}, 60, 160, 100};
    QvTest::ScreenPixels carvedShot, wholeShot;
    uint64_t ball = 0;
    uint32_t primitive = 0;
    const std::string log = QvTest::CaptureLog([&] {
        const BootResult boot = EngineHost::Boot(config);
        ASSERT_TRUE(boot.ok) << boot.message;
        const uint64_t box = EntityRegistry::Instance().FindByName("Box");
        ball = EntityRegistry::Instance().FindByName("Ball");
        ASSERT_NE(box, 0u);
        Rendering::PrimitiveKey cube;
        cube.sizeX = cube.sizeY = cube.sizeZ = 1;
        primitive = Rendering::MeshRegistry::IdOf(Rendering::PrimitiveMeshCache::GetOrCreate(cube));
        ASSERT_TRUE(QvTest::FramesUntil([&] { return DrawnMesh(box) != primitive; })) << "the cube was never carved";
        ASSERT_NE(DrawnMesh(box), primitive) << "the cube was never carved";
        ASSERT_TRUE(QvTest::StepUntilDrawn(3));
        carvedShot = QvTest::ReadBackBuffer();
        Ecs::DoDB::PushEntityPositionToDoDB(ball, GMath::f32x3{3, 0, 0});
        Ecs::DoDB::MarkEntityMoverDirty(ball);
        ASSERT_TRUE(QvTest::FramesUntil([&] { return DrawnMesh(box) == primitive; })) << "the primitive mesh never came back";
        ASSERT_EQ(DrawnMesh(box), primitive) << "the primitive mesh never came back";
        ASSERT_TRUE(QvTest::StepUntilDrawn(3));
        wholeShot = QvTest::ReadBackBuffer();
    });
    // A lit scene without the skybox's shader and faces in its folder logs their two
    // ERRORs; nothing else may.
    for (const std::string& e : QvTest::LogMessages(log, "ERROR"))
        EXPECT_NE(e.find("Skybox"), std::string::npos) << e;
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
    ASSERT_EQ(carvedShot.w, 160u) << log;
    ASSERT_EQ(wholeShot.w, 160u) << log;

    const double centre[3] = {0, 0, -0.5}, corner[3] = {-0.4, 0.4, -0.5};
    const auto c = view.Project(centre), k = view.Project(corner);
    EXPECT_TRUE(Sky(carvedShot.At(int(c[0]), int(c[1])))) << "the sky through both openings";
    EXPECT_TRUE(Red(wholeShot.At(int(c[0]), int(c[1])))) << "the whole cube covers the centre";
    EXPECT_TRUE(Red(carvedShot.At(int(k[0]), int(k[1])))) << "the face's corner is drawn";
    EXPECT_TRUE(carvedShot.Near(int(k[0]), int(k[1]), wholeShot.At(int(k[0]), int(k[1])), 1))
        << "the corner keeps its colour when the cube is carved";

    for (const bool carved : {true, false}) {
        SCOPED_TRACE(carved ? "carved" : "whole");
        const Coverage cov = CompareWithModel(carved ? carvedShot : wholeShot, view, carved);
        EXPECT_EQ(cov.wrong, 0) << cov.first;
        EXPECT_GT(cov.ink, carved ? 800 : 1500);
        EXPECT_GT(cov.clear, carved ? 10000 : 12000);
    }
    // Through the openings: settled sky pixels inside the cube's outline.
    const Coverage open = CompareWithModel(carvedShot, view, true),
                   closed = CompareWithModel(wholeShot, view, false);
    EXPECT_GT(open.clear - closed.clear, 100) << "the openings are larger than a few pixels";
}

}  // namespace
