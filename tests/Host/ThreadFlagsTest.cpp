// The per-thread main-thread flag and nesting depth.
#include "Host/ThreadFlags.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Oskeldar::Quorvane;

TEST(ThreadFlags, OfManyThreadsClaimingExactlyOneIsMain) {
    std::atomic<int> mains{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            ClaimMainThread();
            if (IsMainThread()) mains.fetch_add(1);
        });
    go.store(true);
    for (auto& t : threads) t.join();
    EXPECT_EQ(mains.load(), 1);
    // The claim is spent: this thread claiming now does not become main.
    ClaimMainThread();
    EXPECT_FALSE(IsMainThread());
}

TEST(ThreadFlags, DepthCountsPerThreadAndNeverGoesNegative) {
    std::thread([] {
        EXPECT_EQ(ThreadLocalDepth(), 0);
        ThreadLocalDepthLeave();
        EXPECT_EQ(ThreadLocalDepth(), 0);
        ThreadLocalDepthEnter();
        ThreadLocalDepthEnter();
        std::thread([] { EXPECT_EQ(ThreadLocalDepth(), 0); }).join();
        EXPECT_EQ(ThreadLocalDepth(), 2);
        ThreadLocalDepthLeave();
        ThreadLocalDepthLeave();
        ThreadLocalDepthLeave();
        EXPECT_EQ(ThreadLocalDepth(), 0);
    }).join();
}
