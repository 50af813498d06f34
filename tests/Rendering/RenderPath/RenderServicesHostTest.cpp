// The render services installed in the engine host, booted whole in process on the
// software Vulkan driver with the validation layer on, offscreen and in a window: the boot
// request and the device worker's build, the effective texture route line, 61 frames
// through the frame step and the scene-rendering step, and a shutdown that releases once.
#include "Engine/EngineHost.h"
#include "Host/EngineServices.h"
#include "Engine/RenderFrame.h"
#include "Rendering/Ibl/EnvironmentIBL.h"
#include "Rendering/RenderPath/RenderServices.h"
#include "Rendering/RenderPath/SortedRenderPath.h"
#include "Support/EngineTestSupport.h"
#include "graphics/DebugMessages.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/SkyPass.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace Oskeldar::Quorvane;

namespace {

namespace Rs = Rendering::RenderServices;

// Counts messages, not occurrences: a message that holds the text twice adds one.
int CountContaining(const std::string& text) {
    int n = 0;
    for (const std::string& m : QvTest::LogMessages())
        if (m.find(text) != std::string::npos) ++n;
    return n;
}

// The parameter picks the mode, true for offscreen and false for a window. SetUp puts counting
// wrappers around the two frame services, so a test can compare their calls with the frames the
// host ran.
class RenderServicesHostTest : public QvTest::TempDirTest, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        QvTest::TempDirTest::SetUp();
        if (GetParam()) ::setenv("QUORVANE_OFFSCREEN", "1", 1);
        else ::unsetenv("QUORVANE_OFFSCREEN");
        ::unsetenv("QUORVANE_SCREENSHOT");
        ::unsetenv("QUORVANE_TEXTURE_ROUTE");
        Detail::ResetFrameRenderingForTesting();
        // Saved before the install, so TearDown can put the table back as this test found it.
        saved_ = MutableEngineServices();
        Rendering::InstallRenderServices();
        // Count the frame steps the host makes through the installed service.
        MutableEngineServices().renderServicesFrameStep = [this] {
            ++frameSteps_;
            Rs::FrameStep();
        };
        // And the scene-rendering steps through the installed one (the staging fill's wait).
        const Slot<void()> scene = Services().sceneRenderingFrameStep;
        // Remembered now, because the slot is filled with the wrapper just below and would then
        // test as set in either case.
        sceneInstalled_ = bool(scene);
        // The lambda keeps its own copy of the installed step, taken before the replacement;
        // reading the slot at call time would find the wrapper itself and recurse.
        MutableEngineServices().sceneRenderingFrameStep = [this, scene] {
            ++sceneSteps_;
            if (scene) scene();
        };
    }
    void TearDown() override {
        // Also reached when a test stopped at an ASSERT with the host still up. It comes before
        // the services are put back, so the shutdown runs with the installed ones. The wrappers
        // capture this fixture and must not outlive it.
        EngineHost::Shutdown();
        MutableEngineServices() = saved_;
        ::unsetenv("QUORVANE_OFFSCREEN");
        Detail::ResetFrameRenderingForTesting();
        QvTest::TempDirTest::TearDown();
    }
    // One switch separates the two boots: true asks for the full feature set with lit 3D, false
    // leaves a set the device worker can build.
    static EngineHostConfig World(bool everything) {
        EngineHostConfig c;
        c.appName = "RenderServicesHost";
        c.noDefaultScene = true;
        c.enableAudio = false;
        c.probeXr = false;
        c.windowWidth = 320;
        c.windowHeight = 200;
        c.allRenderFeatures = everything ? 1 : 0;
        return c;
    }
    EngineServices saved_;
    int frameSteps_ = 0;
    int sceneSteps_ = 0;
    bool sceneInstalled_ = false;
};

TEST_P(RenderServicesHostTest, UiBootBuildsOnTheWorkerAndStepsEveryFrame) {
    // The error and release counters run on across tests, so they are compared with their values
    // at the start and not with 0.
    const uint64_t errors = Graphics::GetDebugMessageStats().errors.load();
    const uint32_t releases = Rs::ReleaseCount();
    EXPECT_FALSE(Rendering::SortedRenderPath::IndirectDrawSupported()) << "no device yet";
    ASSERT_TRUE(EngineHost::Boot(World(false)).ok);
    // Waits for the worker's task, so the checks below do not race with the build.
    Graphics::JoinDeviceTask();
    EXPECT_TRUE(Rendering::SortedRenderPath::IndirectDrawSupported()) << "asked again once the device exists";
    const Rendering::BootRequest r = Rs::StoredBootRequest();
    EXPECT_TRUE(r.buildOnWorker);
    // 0x60 is 0x20 and 0x40 together, the two feature bits that make a worker build be refused.
    EXPECT_EQ(r.features & 0x60u, 0u);
    EXPECT_NE(r.features, 0u);
    EXPECT_EQ(CountContaining("[INFO] Building the boot pipelines on the device worker..."), 1);
    // The loop ends early if Frame returns false; the count then falls short of 61 and the check
    // below reports it.
    int frames = 0;
    while (frames < 61 && EngineHost::Frame(1.0 / 60.0)) ++frames;
    EXPECT_EQ(frames, 61);
    EXPECT_EQ(frameSteps_, 61);
    EXPECT_TRUE(sceneInstalled_) << "the render services leave the scene-rendering step empty";
    EXPECT_EQ(sceneSteps_, 61);
    EXPECT_EQ(CountContaining("pipelines built on the device worker"), 1) << "the boot timeline's milestone";
    // One line for 61 frames: the route is logged once and not per frame step. Without the lit
    // features both route flags are 0.
    EXPECT_EQ(CountContaining("[INFO] [Render] effective texture route: permaterial (bindlessDrawActive=0 "
                              "texArrayRouteSelected=0)"),
              1);
    EngineHost::Shutdown();
    // The Shutdown just above accounts for this one release; TearDown calls it again after the
    // check.
    EXPECT_EQ(Rs::ReleaseCount(), releases + 1);
    EXPECT_EQ(CountContaining("[Host] no render services installed"), 0);
    // Read after the shutdown, so validation errors raised while releasing are counted too.
    EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors) << "validation errors";
    EXPECT_EQ(CountContaining("[ERROR]"), 0);
}

TEST_P(RenderServicesHostTest, LitBootBuildsOnTheMainThreadAndTakesTheTextureArrayRoute) {
    const uint64_t errors = Graphics::GetDebugMessageStats().errors.load();
    ASSERT_TRUE(EngineHost::Boot(World(true)).ok);
    EXPECT_FALSE(Rs::StoredBootRequest().buildOnWorker) << "lit 3D is built by the host itself";
    EXPECT_EQ(CountContaining("Building the boot pipelines on the device worker..."), 0);
    int frames = 0;
    while (frames < 3 && EngineHost::Frame(1.0 / 60.0)) ++frames;
    EXPECT_EQ(frameSteps_, 3);
    // The route variable is unset here as in the UI boot, so the different feature set is what
    // turns the route to texture arrays.
    EXPECT_EQ(CountContaining("[INFO] [Render] effective texture route: texarray (bindlessDrawActive=0 "
                              "texArrayRouteSelected=1)"),
              1);
    // The lit pipelines' boot registered the sky kinds, and the frame step captured the
    // procedural sky (no sky was named) for the environment lighting.
    EXPECT_EQ(CountContaining("[Host] no sky pipeline installed"), 0);
    ASSERT_EQ(Graphics::SkyKindRegistry::Instance().size(), 3u);
    EXPECT_NE(Graphics::SkyKindRegistry::Find("CubemapSkybox"), nullptr);
    EXPECT_TRUE(EnvironmentIBL::Captured());
    EXPECT_EQ(EnvironmentIBL::CapturedKind(), 1);
    EngineHost::Shutdown();
    EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors) << "validation errors";
}

// Two tests with two values give four runs, named by the suffix Offscreen or Windowed.
INSTANTIATE_TEST_SUITE_P(OffscreenAndWindowed, RenderServicesHostTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Offscreen" : "Windowed"; });

}  // namespace
