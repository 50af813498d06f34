// Brush lines of a scene booted as quorvane-run boots it (offscreen on lavapipe): the
// brush row the spawner writes, the CSG systems in the update list, the attach through
// the hook when a system adds the first brush after loading, and one deferred-attach run
// per scene load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Csg/CsgBrush.h"
#include "Csg/CsgDeferredAttach.h"
#include "Ecs/EntityIds.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/Systems/SystemRegistry.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Engine/Scene.h"
#include "Support/EngineHostFixture.h"
#include "graphics/DebugMessages.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

// Adds a brush on its third and fifth ticks, as a game system would.
int g_adderTicks = 0;
class BrushAdder final : public Systems::ISystem {
public:
    void Tick() override {
        if (++g_adderTicks == 3 || g_adderTicks == 5) {
            CsgBrushRecord r;
            r.entity = AllocateEntityId1();
            r.op = 1;
            EXPECT_TRUE(CsgBrush::Attach(r));
        }
    }
    const char* GetName() const override { return "TBrushAdder"; }
};

std::vector<std::string> UpdateNames() {
    std::vector<std::string> out;
    if (Scene* s = EngineHost::Instance().scene.get())
        for (const auto& sys : s->updateSystems) out.emplace_back(sys->GetName());
    return out;
}

class CsgSceneBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        Systems::SystemRegistry::Register("TBrushAdder", Systems::kPhaseUpdate,
                                          Systems::MakeSystemFactory<BrushAdder>());
        g_adderTicks = 0;
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
    }
    void UseScene(const std::string& text) {
        QvTest::WriteWhole(Dir() / "Assets/Scenes/Csg.qvscene", text);
        ::setenv("QUORVANE_SCENE", "Assets/Scenes/Csg.qvscene", 1);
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
    uint64_t errors_ = 0;
};

constexpr const char* kCamera = "  Eye:\n    PerspectiveCamera: 60, 0.1, 500\n    Position: 0, 0, 10\n";

TEST_F(CsgSceneBoot, ABrushLineGetsItsRowAndTheSceneItsCsgSystemsOnce) {
    UseScene(std::string("entities:\n") + kCamera +
             "  Carver:\n    Primitive: Sphere, 0, 2, 3, 500, 1\n    CsgBrush: subtract, 2\n"
             "    Position: 1, 0, 0\nupdate:\n  -WorldMatrix\n");
    const int32_t runs = CsgDeferredAttach::RunCount();
    std::string log;
    log = QvTest::CaptureLog([&] {
        const BootResult boot = BootAsQuorvaneRun();
        ASSERT_TRUE(boot.ok) << boot.message;
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    });
    EXPECT_EQ(CsgDeferredAttach::RunCount(), runs + 1) << "one run for the one load";
    EXPECT_TRUE(QvTest::LogMessages(log, "ERROR").empty()) << log;

    const uint64_t carver = EntityRegistry::Instance().FindByName("Carver");
    ASSERT_NE(carver, 0u);
    EXPECT_EQ(CsgBrush::TableExists(), 1u);
    CsgBrushRecord r;
    ASSERT_TRUE(CsgBrush::Read(carver, r));
    EXPECT_EQ(r.op, 1);
    EXPECT_EQ(r.order, 2);
    EXPECT_EQ(r.primitive.shape, 1);
    EXPECT_EQ(r.primitive.size[0], 0.0001f);
    EXPECT_EQ(r.primitive.size[1], 2.0f);
    EXPECT_EQ(r.primitive.size[2], 3.0f);
    EXPECT_EQ(r.primitive.segments, 256);
    EXPECT_EQ(r.primitive.rings, 2);

    const std::vector<std::string> names = UpdateNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "CsgBrush"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Csg"), 1);
    const auto brush = std::find(names.begin(), names.end(), "CsgBrush");
    ASSERT_NE(brush, names.end());
    ASSERT_NE(brush + 1, names.end());
    EXPECT_EQ(*(brush + 1), "Csg") << "the brush system ticks first";
    const std::vector<std::string> info = QvTest::LogMessages(log, "INFO");
    EXPECT_EQ(std::count(info.begin(), info.end(), "[Scene] first CSG brush: CSG systems attached"), 0)
        << "attached while loading, not through the hook";

    // A second boot loads the scene again: one more run.
    EngineHost::Shutdown();
    (void)QvTest::CaptureLog([&] { ASSERT_TRUE(BootAsQuorvaneRun().ok); });
    EXPECT_EQ(CsgDeferredAttach::RunCount(), runs + 2);
}

TEST_F(CsgSceneBoot, ABrushAddedAfterLoadingAttachesTheSystemsThroughTheHookOnce) {
    UseScene(std::string("entities:\n") + kCamera + "update:\n  -TBrushAdder\n");
    std::string log;
    log = QvTest::CaptureLog([&] {
        const BootResult boot = BootAsQuorvaneRun();
        ASSERT_TRUE(boot.ok) << boot.message;
        ASSERT_EQ(CsgBrush::TableExists(), 0u);
        for (int i = 0; i < 8 && g_adderTicks < 6; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    });
    ASSERT_GE(g_adderTicks, 6) << "the update list did not tick";
    EXPECT_EQ(CsgBrush::TableExists(), 2u);
    const std::vector<std::string> info = QvTest::LogMessages(log, "INFO");
    EXPECT_EQ(std::count(info.begin(), info.end(), "[Scene] first CSG brush: CSG systems attached"), 1) << log;
    EXPECT_EQ(UpdateNames(), (std::vector<std::string>{"TBrushAdder", "CsgBrush", "Csg"}));
}

}  // namespace
