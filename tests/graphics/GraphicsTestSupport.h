#pragma once
// The graphics tests share the engine's scratch-directory fixture and log readers, and the
// one device a test program makes for its suites.
#include "Support/EngineTestSupport.h"
#include "Jobs/JobScheduler.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderStateCache.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace QvGfxTest {
using namespace QvTest;

// The device with an offscreen swap chain and the Khronos validation layer (when it is
// installed), made and shut down in a folder of its own: shutdown persists the working
// archive into the current directory.
struct DeviceSuite {
    static void Start(uint32_t workers, const std::string& shaderRoot) {
        using namespace Oskeldar::Quorvane;
        old = std::filesystem::current_path();
        // A child run is given its folder, so that two runs share one working archive.
        const char* given = std::getenv("QV_GFX_SUITE_DIR");
        keep = given && *given;
        char tmpl[] = "/tmp/qvgfx-suite-XXXXXX";
        dir = keep ? std::filesystem::path(given) : std::filesystem::path(::mkdtemp(tmpl));
        std::filesystem::current_path(dir);
        ::setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
        JobScheduler::Init(workers);
        Graphics::SetRenderProfile(0);
        Graphics::SetEngineRootDirectory(shaderRoot);
        Graphics::GraphicsDevice::BeginCreatingDevice();
        Graphics::GraphicsDevice::CreateSwapChainForWindow(Graphics::NativeWindow{}, 64, 64);
        Graphics::JoinDeviceTask();
    }
    // beforeShutdown runs in the suite's folder with the device still there.
    static void Stop(void (*beforeShutdown)() = nullptr) {
        using namespace Oskeldar::Quorvane;
        std::filesystem::current_path(dir);
        if (beforeShutdown) beforeShutdown();
        Graphics::GraphicsDevice::Shutdown();
        JobScheduler::Shutdown();
        std::filesystem::current_path(old);
        std::error_code ec;
        if (!keep) std::filesystem::remove_all(dir, ec);
    }
    static inline std::filesystem::path dir, old;
    static inline bool keep = false;
};

}  // namespace QvGfxTest
