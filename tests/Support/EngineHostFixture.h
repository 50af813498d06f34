#pragma once
// Tests that boot the engine host: an offscreen empty world in a scratch folder, with the
// engine services and frame state put back after each test.
#include <cstdlib>
#include <string>

#include "Host/Engine/EngineHost.h"
#include "Host/Engine/EngineServices.h"
#include "Host/Engine/RenderFrame.h"
#include "Support/EngineTestSupport.h"

namespace QvTest {

inline Oskeldar::Quorvane::EngineHostConfig EmptyWorldConfig(const char* appName = "HostTest") {
    Oskeldar::Quorvane::EngineHostConfig c;
    c.appName = appName;
    c.noDefaultScene = true;
    c.enableAudio = false;
    c.probeXr = false;
    c.windowWidth = 320;
    c.windowHeight = 200;
    return c;
}

class EngineHostFixture : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ::setenv("QUORVANE_OFFSCREEN", "1", 1);
        ::unsetenv("QUORVANE_SCREENSHOT");
        Oskeldar::Quorvane::Detail::ResetFrameRenderingForTesting();
        saved_ = Oskeldar::Quorvane::MutableEngineServices();
    }
    void TearDown() override {
        Oskeldar::Quorvane::EngineHost::Shutdown();
        Oskeldar::Quorvane::MutableEngineServices() = saved_;
        ::unsetenv("QUORVANE_SCREENSHOT");
        Oskeldar::Quorvane::Detail::ResetFrameRenderingForTesting();
        TempDirTest::TearDown();
    }
    Oskeldar::Quorvane::EngineServices saved_;
};

}  // namespace QvTest
