// A scene with -ScriptRun booted as quorvane-run boots it (offscreen on lavapipe, the
// validation layer on): a cube carrying the mover script and a velocity. Without a runtime,
// as the product runs, the load fails once and the cube stays; with the Node test runtime
// the cube moves by velocity x step each frame, bit for bit as the same f32 arithmetic here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/EntityRows.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Support/EngineHostFixture.h"
#include "Support/NodeWasmRuntime.h"
#include "graphics/DebugMessages.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

constexpr const char* kMover =
    "//!qvscript v1\n//! script name=Mover\n//! region graph\n"
    "//! node 1 OnStart pos=(60,330)\nexport function onStart(ctx) {\n}\n"
    "//! node 2 OnUpdate pos=(60,420)\nexport function onUpdate(ctx) {\n"
    "    //! node 3 GetPosition pos=(60,510)\n    const n3_value = ctx.getPosition();\n"
    "    //! node 4 GetVelocity pos=(60,600)\n    const n4_value = ctx.getVelocity();\n"
    "    //! node 5 DeltaTime pos=(60,690)\n    const n5_value = ctx.deltaTime();\n"
    "    //! node 6 ScaleVec3 pos=(60,780)\n    const n6_out = ctx.scaleVec3(n4_value, n5_value);\n"
    "    //! node 7 AddVec3 pos=(60,870)\n    const n7_out = ctx.addVec3(n3_value, n6_out);\n"
    "    //! node 8 SetPosition pos=(60,960)\n    ctx.setPosition(n7_out);\n}\n//! endregion\n";

constexpr float kStep = 1.0f / 64.0f;  // exact in binary, so the clock hands it over unchanged

class ScriptSceneBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        fs::create_directories(Dir() / "scripts");
        QvTest::WriteWhole(Dir() / "scripts/mover.qvscript", kMover);
        QvTest::WriteWhole(Dir() / "Assets/Scenes/Mover.qvscene",
                           "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 500\n    Position: 0, 0, 10\n"
                           "  Box:\n    Primitive: Cube, 1\n    Position: 0.25, 0, 0\n    Rotation: 0, 0, 0\n    Scale: 1, 1, 1\n"
                           "    Material: 0\n    Velocity: 1, 0, 0\n"
                           "    Script: scripts/mover.qvscript\n"
                           "update:\n  -ScriptRun\n  -WorldMatrix\n");
        ::setenv("QUORVANE_SCENE", "Assets/Scenes/Mover.qvscene", 1);
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
    }
    static BootResult BootAsQuorvaneRun() {
        Ui::InstallUiProgramServices();
        EngineHostConfig config;
        config.appName = "quorvane-run";
        config.enableAudio = false;
        config.probeXr = false;
        config.windowWidth = 160;
        config.windowHeight = 100;
        return EngineHost::Boot(config);
    }
    // The box's position lanes and tags, read from its row.
    static bool BoxState(float pos[3], uint64_t& tags) {
        const uint64_t box = EntityRegistry::Instance().FindByName("Box");
        uint32_t row = 0;
        if (box == 0 || !Ecs::DoDB::TryFindEntityRowInTable(box, "RenderableDynamic", &row)) return false;
        const Ecs::DoDB::TableHandle h = Ecs::DoDB::TableHandle::FromName("RenderableDynamic");
        const char* lanes[3] = {"pos_0", "pos_1", "pos_2"};
        for (int k = 0; k < 3; ++k) {
            const float* p = static_cast<const float*>(h.GetColumn(lanes[k]).data);
            if (!p) return false;
            pos[k] = p[row];
        }
        const uint64_t* t = static_cast<const uint64_t*>(h.GetColumn("tags").data);
        tags = t ? t[row] : 0;
        const float* v = static_cast<const float*>(h.GetColumn("vel_0").data);
        vel0 = v ? v[row] : -1.0f;
        return true;
    }
    static bool SetBoxVelocity(float x) {
        const uint64_t box = EntityRegistry::Instance().FindByName("Box");
        uint32_t row = 0;
        if (box == 0 || !Ecs::DoDB::TryFindEntityRowInTable(box, "RenderableDynamic", &row)) return false;
        uint8_t* dirty = nullptr;
        const Ecs::DoDB::TableHandle h = Ecs::DoDB::TableHandle::FromName("RenderableDynamic");
        float* v = static_cast<float*>(h.GetColumnForWriteDirty("vel_0", &dirty).data);
        if (!v) return false;
        v[row] = x;
        return true;
    }
    static std::vector<std::string> ScriptLines(const std::string& log) {
        std::vector<std::string> out;
        for (const std::string& level : {"INFO", "WARN", "ERROR"})
            for (const std::string& m : QvTest::LogMessages(log, level))
                if (m.find("[Script]") != std::string::npos) out.push_back(m);
        return out;
    }
    static inline float vel0 = 0;
    uint64_t errors_ = 0;
};

TEST_F(ScriptSceneBoot, WithoutARuntimeTheLoadFailsOnceAndTheBoxStays) {
    float pos[3] = {};
    uint64_t tags = 0;
    const std::string log = QvTest::CaptureLog([&] {
        const BootResult boot = BootAsQuorvaneRun();
        ASSERT_TRUE(boot.ok) << boot.message;
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(EngineHost::Frame(kStep));
        ASSERT_TRUE(BoxState(pos, tags));
    });
    const std::vector<std::string> lines = ScriptLines(log);
    ASSERT_EQ(lines.size(), 1u) << log;
    EXPECT_EQ(lines[0].rfind("[Script] scripts/mover.qvscript: ", 0), 0u) << lines[0];
    EXPECT_EQ(pos[0], 0.25f);
    EXPECT_EQ(pos[1], 0.0f);
}

TEST_F(ScriptSceneBoot, WithTheTestRuntimeTheBoxMovesByVelocityTimesStepEachFrame) {
    QvTest::NodeWasmRuntime node;
    ASSERT_EQ(node.Start(), "") << "the Node runtime would not start";
    float pos[3] = {};
    uint64_t tags = 0;
    const std::string log = QvTest::CaptureLog([&] {
        const BootResult boot = BootAsQuorvaneRun();
        ASSERT_TRUE(boot.ok) << boot.message;
        // The loader keeps no velocity on a renderable's row, so the test writes it.
        ASSERT_TRUE(SetBoxVelocity(1.0f));
        for (int i = 0; i < 30; ++i) ASSERT_TRUE(EngineHost::Frame(kStep));
        ASSERT_TRUE(BoxState(pos, tags));
    });
    EngineHost::Shutdown();
    node.Stop();
    float x = 0.25f;
    for (int i = 0; i < 30; ++i) {
        const float scaled = 1.0f * kStep;
        x = x + scaled;
    }
    EXPECT_EQ(vel0, 1.0f);
    EXPECT_NE(tags & 0x800u, 0u) << "the written position set the mover-dirty bit";
    EXPECT_EQ(pos[0], x) << log;
    EXPECT_EQ(pos[1], 0.0f);
    EXPECT_EQ(pos[2], 0.0f);
    uint32_t updates = 0;
    for (const auto& c : node.calls) updates += c.kind == 1;
    EXPECT_EQ(updates, 30u);
    const std::vector<std::string> lines = ScriptLines(log);
    ASSERT_EQ(lines.size(), 1u) << log;
    EXPECT_EQ(lines[0].rfind("[Script] scripts/mover.qvscript running: ", 0), 0u) << lines[0];
}

}  // namespace
