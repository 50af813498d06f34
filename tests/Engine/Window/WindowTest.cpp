// The engine window under Xvfb: hidden start and first-frame show, presents, the swap
// chain's format reconciliation, vsync-less start with the FIFO warm-up, the offscreen
// switch, the background painter, icons and the no-display path.
#include "WindowTestSupport.h"
#include "Support/WaitFor.h"

#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/Vk/VkSwapChain.h"
#include "Host/BootTimeline.h"
#include "Engine/Window/Window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstdlib>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
using QvWinTest::LogHas;

namespace {

// Render settings and the record of branding warnings already given outlive a test, so the fixture
// clears them on both sides or on entry. Tests must set the profile, vsync and pacing choices
// before they construct a Window, because the constructor creates the swap chain from them.
class WindowTest : public QvWinTest::ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        // A skip here leaves SetUp at once and the test body does not run, but TearDown still
        // does. Test bodies can therefore count on DISPLAY being set.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        Graphics::Detail::ResetRenderSettingsForTesting();
        Graphics::Detail::ResetBrandingWarningsForTesting();
    }
    void TearDown() override {
        ::unsetenv("QUORVANE_OFFSCREEN");
        Graphics::Detail::ResetRenderSettingsForTesting();
        ScratchDirTest::TearDown();
    }
};

// Tells a swap chain that was kept from one that was made again, which the frames alone would not
// show. It gives 0 when there is no swap chain or when it is not a Vulkan one, since the cast then
// yields null.
uint32_t Creations() {
    auto* sc = dynamic_cast<ISwapChainVk*>(CurrentSwapChain());
    return sc ? sc->GetCreationCount() : 0;
}

TEST_F(WindowTest, HiddenWindowShowsWithItsFirstFrameAndPresents) {
    SetRenderProfile(0);
    GraphicsDevice::BeginCreatingDevice();
    Window window("quorvane test", 320, 240, true, nullptr, false, false, 0);
    ASSERT_NE(window.Handle(), nullptr);
    EXPECT_EQ(LiveWindowCount(), 1);
    EXPECT_FALSE(window.IsVisible());
    ASSERT_NE(RenderDevice(), nullptr);
    ASSERT_NE(CurrentSwapChain(), nullptr);
    EXPECT_FALSE(IsOffscreen());
    EXPECT_TRUE(LogHas("[INFO] Vulkan device initialized successfully"));
    EXPECT_EQ(Creations(), 1u);

    // The X11 surface offers BGRA only, which is what the plan asks for: the boot
    // pipelines built before the window existed already fit it.
    const SwapChainDesc& d = CurrentSwapChain()->GetDesc();
    EXPECT_EQ(d.ColorBufferFormat, TEX_FORMAT_BGRA8_UNORM);
    EXPECT_FALSE(ReconcileSwapchainFormats());
    EXPECT_FALSE(LogHas("not the planned"));
    // A plan the surface did not take is reconciled, said at INFO, once.
    SetRenderProfile(1);
    // True means the plan differed and has been changed. Profile 1 plans an sRGB colour format
    // while the existing swap chain stays at plain BGRA8, so the plan gives way to the swap chain
    // and not the other way round. The second call below finds both equal and returns false.
    EXPECT_TRUE(ReconcileSwapchainFormats());
    EXPECT_TRUE(LogHas(std::string("[INFO] [Render] the swapchain took TEX_FORMAT_BGRA8_UNORM / ") +
                       GetTextureFormatAttribs(d.DepthBufferFormat).Name +
                       ", not the planned TEX_FORMAT_BGRA8_UNORM_SRGB / TEX_FORMAT_D24_UNORM_S8_UINT: what targets "
                       "it is built again."));
    EXPECT_EQ(PlannedColorFormat(), TEX_FORMAT_BGRA8_UNORM);
    EXPECT_FALSE(ReconcileSwapchainFormats());

    // This only arms the showing; the window stays hidden until EndFrame has presented the first
    // frame, so it never appears without content.
    window.MarkShowAfterFirstPresent();
    window.BeginFrame();
    window.EndFrame();
    EXPECT_TRUE(window.IsVisible());
    EXPECT_GT(FirstFramePresentedMs(), 0.0);
    for (int i = 0; i < 10; ++i) {
        window.BeginFrame();
        window.EndFrame();
    }
    // One frame that showed the window and ten from the loop make 11.
    EXPECT_EQ(BackBufferFrameCounter(), 11u);
    EXPECT_EQ(Creations(), 1u);  // a vsync window keeps its swap chain
    EXPECT_EQ(Graphics::Detail::PacingSleepCount(), 0u);
    EXPECT_FALSE(FifoWarmupDone());  // never started with vsync on

    // A screenshot of the BGRA back buffer comes out in RGBA order.
    const float colour[4] = {1.0f, 0.0f, 0.25f, 1.0f};
    // The frame is begun directly with a clear colour, without window.BeginFrame, so that the
    // screenshot sees a uniform picture. PresentWithPacing at the end of the test finishes it.
    BeginBackBufferFrame(colour);
    ::testing::internal::CaptureStdout();
    CaptureScreenshot("shot.png");
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(LogHas("[INFO] Screenshot saved: shot.png (" + std::to_string(d.Width) + "x" +
                       std::to_string(d.Height) + ")"));
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load("shot.png", &w, &h, &n, 4);
    ASSERT_NE(px, nullptr);
    // Red and blue have different values so that a wrong channel order shows: swapped, a pixel
    // would start with 64 and not 255. Blue is 0.25 * 255 = 63.75, so 64 is expected with one step
    // of tolerance for rounding.
    size_t bad = 0;
    for (int i = 0; i < w * h; ++i)
        if (px[i * 4] != 255 || px[i * 4 + 1] != 0 || std::abs(px[i * 4 + 2] - 64) > 1 || px[i * 4 + 3] != 255) ++bad;
    stbi_image_free(px);
    EXPECT_EQ(bad, 0u);
    PresentWithPacing();
}

// Follows the whole path from an unsynced first swap chain to a synchronised one: the first
// present starts a background warm-up, and the first EndFrame after it has finished replaces the
// swap chain.
TEST_F(WindowTest, StartWithoutVsyncWarmsUpAndThenSwitchesToFifo) {
    SetRenderProfile(1);
    SetStartWithoutVsync(1);
    Window window("no vsync", 200, 150, false, nullptr, false, false, 0);
    ASSERT_NE(CurrentSwapChain(), nullptr);
    EXPECT_TRUE(StartedWithoutVsync());
    EXPECT_TRUE(LogHas("[INFO] Vulkan device initialized successfully (first swapchain without vsync)"));
    EXPECT_EQ(CurrentSwapChain()->GetDesc().ColorBufferFormat, TEX_FORMAT_BGRA8_UNORM_SRGB);
    window.BeginFrame();
    window.EndFrame();  // unsynced, no sleep, starts the warm-up
    EXPECT_EQ(PresentedFrames(), 1u);
    EXPECT_EQ(Graphics::Detail::PacingSleepCount(), 0u);
    // Waiting here makes the next frame predictable. Without it the second EndFrame could come
    // before the warm-up is done, and the creation count would depend on timing.
    StopFifoWarmup();  // waits for the warm-up task
    EXPECT_TRUE(FifoWarmupDone());
    EXPECT_EQ(Creations(), 1u);
    window.BeginFrame();
    window.EndFrame();  // warm: synchronised from now on, the swap chain is made again for FIFO
    EXPECT_EQ(Creations(), 2u);
    // The count covers unsynced presents only. It stays at 1 through the switching frame and the
    // three frames after it, while the creation count stays at 2, so the switch happens once.
    EXPECT_EQ(PresentedFrames(), 1u);
    for (int i = 0; i < 3; ++i) {
        window.BeginFrame();
        window.EndFrame();
    }
    EXPECT_EQ(PresentedFrames(), 1u);
    EXPECT_EQ(Creations(), 2u);
    auto* sc = dynamic_cast<ISwapChainVk*>(CurrentSwapChain());
    ASSERT_NE(sc, nullptr);
    EXPECT_TRUE(sc->IsVSyncActive());
}

TEST_F(WindowTest, UnsyncedPresentsAreSleepPacedBeforeTheWarmUp) {
    SetStartWithoutVsync(1);
    SetPresentPacingMode(1);  // paced mode never switches to FIFO and never warms up
    Window window("paced", 160, 120, false, nullptr, false, false, 0);
    ASSERT_TRUE(StartedWithoutVsync());
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        window.BeginFrame();
        window.EndFrame();
    }
    // Three presents have two gaps between them, so at least 2 * 4 = 8 ms must pass; 7.9 allows
    // for rounding. There is no upper bound, because a busy machine may take longer.
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(PresentedFrames(), 3u);
    EXPECT_FALSE(FifoWarmupDone());
    EXPECT_EQ(Creations(), 1u);
    EXPECT_GT(Graphics::Detail::PacingSleepCount(), 0u);
    EXPECT_GE(ms, 7.9);  // two 4 ms gaps of a visible window
}

// The value is not parsed as a word: "false" begins with 'f', not '0', and therefore turns
// offscreen rendering on.
TEST_F(WindowTest, OffscreenSwitchReadsOnlyTheFirstCharacter) {
    struct Case {
        const char* value;
        bool offscreen;
    } cases[] = {{"1", true}, {"yes", true}, {"false", true}, {"0", false}, {"", false}};
    for (const auto& c : cases) {
        QvWinTest::LogMessages();
        ::setenv("QUORVANE_OFFSCREEN", c.value, 1);
        {
            // The window lives in its own block because its destructor shuts the device down, and
            // the check after the block needs that to have happened.
            Window window("offscreen switch", 64, 64, true, nullptr, false, false, 0);
            ASSERT_NE(CurrentSwapChain(), nullptr) << c.value;
            EXPECT_EQ(IsOffscreen(), c.offscreen) << c.value;
            EXPECT_EQ(LogHas("[INFO] [Render] QUORVANE_OFFSCREEN set -- rendering offscreen (no present)."), c.offscreen)
                << c.value;
            if (c.offscreen) {
                EXPECT_TRUE(LogHas("[INFO] Offscreen swap chain initialized successfully (64x64, no present)"));
                window.BeginFrame();
                window.EndFrame();
            }
        }
        EXPECT_EQ(RenderDevice(), nullptr);  // the window's end shuts the device down
        // Each case needs a fresh log. The cases that expect no offscreen message come after ones
        // that wrote it, and would otherwise find the older line.
        Oskeldar::Quorvane::Detail::ResetLogForTesting();
        std::filesystem::remove("quorvane.log");
    }
}

TEST_F(WindowTest, ResizedWindowGetsABackBufferOfTheNewSize) {
    Window window("resize", 200, 150, false, nullptr, false, false, 0);
    ASSERT_NE(CurrentSwapChain(), nullptr);
    window.BeginFrame();
    window.EndFrame();
    glfwSetWindowSize(window.Handle(), 260, 180);
    // The X server answers the resize when it gets a core.
    QvTest::WaitFor(
        [&] {
            // Waits up to 20 ms for events and returns sooner if one arrives, so the loop does not
            // spin. Frames are run inside the condition because the swap chain takes the new size
            // while frames go on, not at the glfwSetWindowSize call.
            glfwWaitEventsTimeout(0.02);
            window.BeginFrame();
            window.EndFrame();
            return CurrentSwapChain()->GetDesc().Width == 260;
        },
        QvTest::kBackgroundDeadline, std::chrono::microseconds(0));
    // The result of the wait is not used, so these checks decide the test; after a timeout they
    // also print the size that was reached.
    EXPECT_EQ(CurrentSwapChain()->GetDesc().Width, 260u);
    EXPECT_EQ(CurrentSwapChain()->GetDesc().Height, 180u);
    EXPECT_EQ(window.width, 260);
    ITextureView* rtv = CurrentSwapChain()->GetCurrentBackBufferRTV();
    ASSERT_NE(rtv, nullptr);
    EXPECT_EQ(rtv->GetTexture()->GetDesc().Width, 260u);
    // A zero in one dimension is enough to refuse the resize, and the swap chain keeps its 260
    // pixels.
    ResizeSwapChain(0, 10);  // ignored
    EXPECT_EQ(CurrentSwapChain()->GetDesc().Width, 260u);
}

TEST_F(WindowTest, BackgroundPainterShowsAtOnceAndGoesWithTheFirstFrame) {
    {
        // A hidden start together with the painter shows the window from the constructor, so
        // showing it after the first present is not armed. The first finished frame takes over the
        // picture and the painter is removed.
        Window window("painted", 128, 96, true, nullptr, false, true, 0x336699);
        EXPECT_TRUE(window.backgroundPainterInstalled);
        EXPECT_TRUE(window.IsVisible());
        EXPECT_FALSE(window.showAfterFirstPresent);
        window.BeginFrame();
        window.EndFrame();
        EXPECT_FALSE(window.backgroundPainterInstalled);
    }
    // The painter is asked for again, but this window does not start hidden, so none is installed.
    Window plain("not hidden", 128, 96, false, nullptr, false, true, 0x336699);
    EXPECT_FALSE(plain.backgroundPainterInstalled);
}

// Writes a square image with four channels, every byte 200. The size_t cast makes the product be
// computed in the wider type, and the last argument is the length of a row in bytes.
void WriteIcon(const char* path, int size) {
    std::vector<uint8_t> px(size_t(size) * size * 4, 200);
    stbi_write_png(path, size, size, 4, px.data(), size * 4);
}

TEST_F(WindowTest, IconsFromFilesAndTheLogoFallback) {
    Window window("icons", 64, 64, true, nullptr, false, false, 0);
    WriteIcon("icon32.png", 32);
    WriteIcon("icon16.png", 16);
    { std::ofstream("broken.png") << "not a png"; }
    // One decodable file is enough for success: the broken one is warned about and passed over.
    // With only the broken file, the next call has nothing to set and returns false.
    EXPECT_TRUE(window.SetIconFromFiles({"icon32.png", "broken.png", "icon16.png"}));
    EXPECT_TRUE(LogHas("[WARN] [Window] cannot decode window icon 'broken.png'."));
    EXPECT_FALSE(window.SetIconFromFiles({"broken.png"}));

    std::filesystem::create_directories("core");
    WriteIcon("core/appIcon-64.png", 64);
    // Called twice on purpose: the warning is given once per path. An undecodable file and a
    // missing one have different messages, and below each of two missing paths gets its own single
    // warning.
    Branding::ApplyAppIcon(window, "broken.png");
    Branding::ApplyAppIcon(window, "broken.png");
    EXPECT_EQ(QvWinTest::LogCount("[WARN] [Branding] window icon 'broken.png' could not be decoded -- falling back "
                                  "to the engine logo."),
              1);
    Branding::ApplyAppIcon(window, "missing.png", "also-missing.png");
    Branding::ApplyAppIcon(window, "missing.png", "also-missing.png");
    EXPECT_EQ(QvWinTest::LogCount("[WARN] [Branding] window icon 'missing.png' is missing or unreadable -- falling "
                                  "back to the engine logo."),
              1);
    EXPECT_EQ(QvWinTest::LogCount("[WARN] [Branding] window icon 'also-missing.png' is missing or unreadable -- "
                                  "falling back to the engine logo."),
              1);
    // The message count is compared, not a text, so a warning of any wording from the two calls
    // with usable icons would fail the test.
    const size_t before = QvWinTest::LogMessages().size();
    Branding::ApplyAppIcon(window, "", "icon32.png");  // empty configured path: no warning
    Branding::ApplyAppIcon(window, "icon16.png");
    EXPECT_EQ(QvWinTest::LogMessages().size(), before);
}

TEST_F(WindowTest, BlockingWorkPumpAndWakeAreHarmless) {
    PumpEventsDuringBlockingWork();  // no window: nothing
    PostEmptyWindowEvent();
    Window window("pump", 64, 64, true, nullptr, false, false, 0);
    AddBlockingWorkDepth(1);
    PumpEventsDuringBlockingWork();
    // GLFW allows event processing on the main thread only, while an empty event may be posted
    // from any thread. The pump must therefore tolerate being called from a worker, even with
    // blocking work counted.
    std::thread([] { PumpEventsDuringBlockingWork(); PostEmptyWindowEvent(); }).join();
    AddBlockingWorkDepth(-1);
    EXPECT_EQ(BlockingWorkDepth(), 0);
    EXPECT_FALSE(window.ShouldClose());
    glfwSetWindowShouldClose(window.Handle(), 1);
    EXPECT_TRUE(window.ShouldClose());
}

TEST_F(WindowTest, ZZ_NoDisplay) {
    // Copied into a string because the pointer from getenv may not survive the unsetenv; the copy
    // restores the variable for whatever runs later in the process.
    std::string display = std::getenv("DISPLAY");
    ::unsetenv("DISPLAY");
    {
        // This reaches the failure only if GLFW is not already initialised, since glfwInit returns
        // success at once when it is. Earlier windows must have been torn down completely. The
        // object is still constructed, with a null handle, and its destructor has to cope with
        // that.
        Window window("no display", 64, 64, true, nullptr, false, false, 0);
        EXPECT_EQ(window.Handle(), nullptr);
    }
    ::setenv("DISPLAY", display.c_str(), 1);
    EXPECT_TRUE(LogHas("[ERROR] Failed to initialize GLFW -- no window system available (no desktop session, or "
                       "DISPLAY unset)."));
    // Only the start of the line is compared, because the error code and text after it come from
    // GLFW.
    bool glfwLine = false;
    for (const auto& m : QvWinTest::LogMessages())
        if (m.rfind("[ERROR] [Window] GLFW error ", 0) == 0) glfwLine = true;
    EXPECT_TRUE(glfwLine);
    EXPECT_EQ(RenderDevice(), nullptr);
    EXPECT_EQ(LiveWindowCount(), 0);
}

}  // namespace
