// The window's event pump that cached creations call: pipeline build jobs create on
// workers while the boot installs the pump on the main thread.
#include "graphics/PipelineTypes.h"
#include "graphics/RenderStateCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Oskeldar::Quorvane::Graphics;

namespace {
std::atomic<int> g_pumpCalls{0};
void CountingPump() { g_pumpCalls.fetch_add(1); }
}  // namespace

TEST(BlockingWorkPump, InstalledWhileAWorkerCreates) {
    SetBlockingWorkPump(nullptr);
    g_pumpCalls = 0;
    std::atomic<bool> started{false};
    std::atomic<int> created{0}, nonNull{0};
    std::thread worker([&] {
        ShaderCreateInfo ci;
        // The pump is installed right after the first creation; the deadline only ends the
        // loop if it never is (a count of creations would run out first on a loaded machine
        // that keeps the main thread off the core).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (g_pumpCalls.load() < 3 && std::chrono::steady_clock::now() < until) {
            IShader* shader = reinterpret_cast<IShader*>(&ci);
            CreateShaderCached(ci, &shader);  // no device: nothing is made
            if (shader) nonNull.fetch_add(1);
            created.fetch_add(1);
            started.store(true);
        }
    });
    while (!started.load()) std::this_thread::yield();
    SetBlockingWorkPump(&CountingPump);
    worker.join();
    EXPECT_GE(g_pumpCalls.load(), 3);
    EXPECT_EQ(nonNull.load(), 0);
    EXPECT_EQ(BlockingWorkPump(), &CountingPump);
    SetBlockingWorkPump(nullptr);
    const int calls = g_pumpCalls.load();
    ShaderCreateInfo ci;
    IShader* shader = nullptr;
    CreateShaderCached(ci, &shader);
    EXPECT_EQ(g_pumpCalls.load(), calls);
    EXPECT_EQ(BlockingWorkPump(), nullptr);
    EXPECT_GT(created.load(), 0);
}
