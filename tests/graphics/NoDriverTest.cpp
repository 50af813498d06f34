// A machine without a Vulkan loader: device creation fails with its one message and every
// later call of the render layer is harmless.
#include "GraphicsTestSupport.h"

#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/TextureRoute.h"
#include "graphics/Vk/VkLoader.h"

using namespace Oskeldar::Quorvane::Graphics;
using QvGfxTest::LogHas;

namespace {

class NoDriver : public QvGfxTest::ScratchDirTest {};

TEST_F(NoDriver, CreationFailsOnceAndEverythingElseIsHarmless) {
    Vk::SetLoaderLibraryNameForTesting("libvulkan-not-installed.so.1");
    GraphicsDevice::BeginCreatingDevice();
    GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 640, 480);
    JoinDeviceTask();
    EXPECT_TRUE(LogHas("[ERROR] Failed to create Vulkan render device!"));
    EXPECT_EQ(RenderDevice(), nullptr);
    EXPECT_EQ(ImmediateContext(), nullptr);
    EXPECT_EQ(CurrentSwapChain(), nullptr);
    EXPECT_EQ(QvGfxTest::LogCount("[ERROR] Failed to create Vulkan render device!"), 1);
    for (const auto& m : QvGfxTest::LogMessages()) EXPECT_EQ(m.find("Offscreen swap chain"), std::string::npos) << m;

    const float c[4] = {0, 0, 0, 1};
    BeginBackBufferFrame(c);
    PresentWithPacing();
    ResizeSwapChain(100, 100);
    EXPECT_FALSE(ReconcileSwapchainFormats());
    WaitGpuIdleAndReleaseStale();
    bool refused = true;
    EXPECT_TRUE(DrainGpuForRebuild(&refused));
    EXPECT_FALSE(refused);
    FlushAndIdleGpu();
    FlushAndIdleGpuTwice();
    ConfigureRenderStartup();
    StartFifoWarmup(nullptr);
    EXPECT_FALSE(FifoWarmupDone());
    GpuProfiler::CreateQueries(nullptr);
    GpuProfiler::Poll();
    std::vector<uint8_t> out;
    uint32_t w = 1, h = 1;
    EXPECT_FALSE(GpuReadback::ReadTexelRows(nullptr, 4, out, w, h));
    const char* err = nullptr;
    EXPECT_FALSE(GpuReadback::WaitIdleFence(nullptr, &err));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(CaptureScreenshot("shot.png"));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("[ERROR] [Screenshot] could not write 'shot.png': no swapchain"),
              std::string::npos);
    std::string path;
    EXPECT_FALSE(TakePendingScenePath(path));
    GraphicsDevice::Shutdown();
    GraphicsDevice::Shutdown();
}

}  // namespace

namespace {

TEST(PostHdrSwitch, ReadOnceAndCached) {
    ::setenv("QUORVANE_POST_HDR", " OFF ", 1);
    EXPECT_FALSE(PostHdrEnabled());
    EXPECT_EQ(SceneColorFormat(), TEX_FORMAT_RGBA8_UNORM_SRGB);
    ::setenv("QUORVANE_POST_HDR", "on", 1);
    EXPECT_FALSE(PostHdrEnabled());  // the first reading stays
    ::unsetenv("QUORVANE_POST_HDR");
}

}  // namespace
