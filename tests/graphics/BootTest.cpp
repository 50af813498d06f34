// Device creation at boot: the memory plan line, the offscreen fallback texts and the
// startup MSAA messages, byte for byte.
#include "GraphicsTestSupport.h"

#include "graphics/GraphicsDevice.h"
#include "Host/BootTimeline.h"
#include "Jobs/JobScheduler.h"

#include <cstdlib>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
using QvGfxTest::LogHas;

namespace {

class Boot : public QvGfxTest::ScratchDirTest {
protected:
    void TearDown() override {
        GraphicsDevice::Shutdown();
        JobScheduler::Shutdown();
        ::unsetenv("QUORVANE_MSAA");
        Graphics::Detail::ResetRenderSettingsForTesting();
        ScratchDirTest::TearDown();
    }
};

void Continuation() { ConfigureRenderStartup(); }

TEST_F(Boot, WorkerDeviceOffscreenFallbackAndItsMessages) {
    JobScheduler::Init(2);
    SetDeviceMemoryPlan(0x01, 1);
    SetRenderProfile(0);
    ::setenv("QUORVANE_MSAA", "4x", 1);
    GraphicsDevice::BeginCreatingDeviceThen(&Continuation);
    EXPECT_TRUE(DeviceTaskPending());
    GraphicsDevice::BeginCreatingDeviceThen(&Continuation);  // a second start does nothing
    GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 1280, 720);
    JoinDeviceTask();
    EXPECT_FALSE(DeviceTaskPending());
    ASSERT_NE(RenderDevice(), nullptr);
    EXPECT_EQ(DeferredContextCount(), 2u);
    EXPECT_TRUE(LogHas("[INFO] [Device] memory plan ui-only: dynamic heap 2048 KB, upload pages 1024 KB, memory "
                       "pages 4096 KB local and 4096 KB host, reserves 0 KB and 8192 KB"));
    EXPECT_TRUE(LogHas("[WARN] [Render] no presentable surface -- the window has no native handle (no window server "
                       "/ no desktop session). Rendering offscreen; the window will stay blank, everything else "
                       "(including screenshot capture) still works."));
    EXPECT_TRUE(LogHas("[INFO] Offscreen swap chain initialized successfully (1280x720, no present)"));
    EXPECT_TRUE(LogHas("[ERROR] [Render] unrecognized $QUORVANE_MSAA '4x' -- expected 1, 4 or 8. MSAA stays off."));
    EXPECT_TRUE(LogHas("[INFO] [Post] startup platform tier: DesktopNative (scene colour is HDR)"));
    EXPECT_EQ(GetStartupMsaaRequest().requested, 1u);
    EXPECT_EQ(GetStartupMsaaRequest().source, "default kept, unrecognized $QUORVANE_MSAA");
    // Once per process.
    ConfigureRenderStartup();
    EXPECT_EQ(QvGfxTest::LogCount("[INFO] [Post] startup platform tier: DesktopNative (scene colour is HDR)"), 1);
    EXPECT_FALSE(ReconcileSwapchainFormats());  // the offscreen chain took the planned formats
    bool milestone = false;
    for (uint64_t i = 0; i < BootTimeline().count; ++i)
        if (std::string(BootTimeline().entries[i].name) == "render device (created on a worker)") milestone = true;
    EXPECT_TRUE(milestone);
}

TEST_F(Boot, MsaaFromTheEnvironmentAndTheSceneRequest) {
    struct Case {
        const char* value;
        uint32_t scene;
        uint32_t requested;
        const char* source;
    } cases[] = {
        {" 4 ", 8, 4, "from $QUORVANE_MSAA"},
        {nullptr, 8, 8, "default, unset $QUORVANE_MSAA"},
        {nullptr, 2, 1, "default, unset $QUORVANE_MSAA"},
        {"16", 4, 4, "default kept, unrecognized $QUORVANE_MSAA"},
    };
    GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 16, 16);
    ASSERT_NE(RenderDevice(), nullptr);
    for (const auto& c : cases) {
        Graphics::Detail::ResetRenderSettingsForTesting();
        if (c.value) ::setenv("QUORVANE_MSAA", c.value, 1);
        else ::unsetenv("QUORVANE_MSAA");
        SetSceneMsaaStartRequest(c.scene);
        ConfigureRenderStartup();
        EXPECT_EQ(GetStartupMsaaRequest().requested, c.requested) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(GetStartupMsaaRequest().source, c.source);
    }
    EXPECT_TRUE(LogHas("[ERROR] [Render] unrecognized $QUORVANE_MSAA '16' -- expected 1, 4 or 8. MSAA stays off."));
}

}  // namespace
