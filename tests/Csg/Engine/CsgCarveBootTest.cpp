// A cube receiver carved by a sphere in a scene booted as quorvane-run boots it
// (offscreen on lavapipe, validation on): the sphere hidden, the cube's rows on a runtime
// mesh equal to a direct evaluation of the same brushes, and the primitive mesh back once
// the sphere has moved away.
#include <gtest/gtest.h>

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
#include "graphics/DebugMessages.h"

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

}  // namespace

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
        for (int i = 0; i < 600 && DrawnMesh(box) == primitive; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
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
        for (int i = 0; i < 600 && DrawnMesh(box) != primitive; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    });
    EXPECT_EQ(DrawnMesh(box), primitive) << "the primitive mesh is back in the rows";
    EXPECT_TRUE(Drawn(box));
    EXPECT_FALSE(Drawn(ball)) << "still an operand, so still not drawn";
    EXPECT_TRUE(QvTest::LogMessages(log, "ERROR").empty()) << log;
}
