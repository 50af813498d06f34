// The engine booted as quorvane-run boots it (offscreen on lavapipe, validation on) with a
// scene whose update list runs ParticleUpdate: the emitter row read by SQL after the first
// frame and after a hundred frames of 1/64 s, the effect loaded and the pool acquired once,
// and a scene switch that releases every pool and effect.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Ecs/DoDB/Sql/ResultDecode.h"
#include "Engine/EngineHost.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Engine/Scene.h"
#include "Particles/ParticleEffects.h"
#include "Particles/ParticlePool.h"
#include "Support/EngineHostFixture.h"
#include "graphics/DebugMessages.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

constexpr const char* kScene =
    "entities:\n"
    "  Eye:\n    -PerspectiveCamera: 60, 0.1, 100\n    -Position: 0, 0, -5\n"
    "  Fire:\n    -Position: 0, 0, 0\n    -ParticleSystem: 1F, 320, 1024\n"
    "update:\n  -ParticleUpdate\n";

class ParticleBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        QvTest::WriteWhole(Dir() / "Assets/Scenes/Fire.qvscene", kScene);
        ::setenv("QUORVANE_SCENE", "Assets/Scenes/Fire.qvscene", 1);
    }
    void TearDown() override {
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
    }
    static resultdecode::Result Row() {
        return resultdecode::Exec("SELECT system_slot, pool_id, perm_id, spawn_base FROM ParticleSystem");
    }
};

TEST_F(ParticleBoot, TheEmitterRowIsBoundOnceAndSpawnsAtItsRate) {
    const uint64_t errors = Graphics::GetDebugMessageStats().errors.load();
    Ui::InstallUiProgramServices();
    EngineHostConfig config;
    config.appName = "quorvane-run";
    config.enableAudio = false;
    config.probeXr = false;
    config.windowWidth = 160;
    config.windowHeight = 100;
    ASSERT_TRUE(EngineHost::Boot(config).ok);
    ASSERT_TRUE(EngineHost::Frame(1.0 / 64.0));
    resultdecode::Result r = Row();
    ASSERT_TRUE(r.decoded) << r.message;
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.at(0, 0).i, 1) << "system_slot";
    EXPECT_EQ(r.at(0, 1).i, 1) << "pool_id";
    const ParticleEffect* effect = ParticleEffects::Get(1);
    ASSERT_NE(effect, nullptr);
    EXPECT_TRUE(effect->ready);
    EXPECT_EQ(r.at(0, 2).i, effect->permutationId);
    int noPath = 0;
    for (const std::string& m : QvTest::LogMessages())
        noPath += m.rfind("[WARN] [Particles] no path for particle asset ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(noPath, 1) << "uncatalogued: the default stack, told once";
    for (int i = 1; i < 100; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 64.0));
    r = Row();
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.at(0, 3).i, 500) << "100 x 320 / 64";
    EXPECT_EQ(ParticleEffects::Count(), 1u);
    EXPECT_EQ(ParticleGpu::Detail::PoolTable().size(), 1u);

    // The same scene again: the old pool and effect are released, the new load starts at 1.
    Scene::RequestSwitch("Assets/Scenes/Fire.qvscene");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 64.0));
    r = Row();
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.at(0, 0).i, 1) << "system_slot after the switch";
    EXPECT_EQ(r.at(0, 1).i, 1) << "pool_id after the switch";
    EXPECT_EQ(r.at(0, 3).i, 15) << "three frames of the new row";
    EXPECT_EQ(ParticleEffects::Count(), 1u);
    EngineHost::Shutdown();
    EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors) << "validation stays silent";
}

}  // namespace
