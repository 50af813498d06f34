// The per-thread main-thread flag and nesting depth.
#include "Host/ThreadFlags.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace Oskeldar::Quorvane;

// Eight threads race for the claim; true when exactly one won and the claim is then spent.
bool ExactlyOneClaimWins() {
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
    bool ok = true;
    if (mains.load() != 1) {
        std::fprintf(stderr, "%d threads are main, want 1\n", mains.load());
        ok = false;
    }
    // The claim is spent: this thread claiming now does not become main.
    ClaimMainThread();
    if (IsMainThread()) {
        std::fprintf(stderr, "a claim after the first made this thread main\n");
        ok = false;
    }
    return ok;
}

// The claim can be made once per process, so the race runs in a freshly started child.
TEST(ThreadFlags, OfManyThreadsClaimingExactlyOneIsMain) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(ExactlyOneClaimWins() ? 0 : 1), ::testing::ExitedWithCode(0), "");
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
