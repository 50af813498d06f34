// Entity identifiers: blocks from the process-wide counter, concurrent callers, the
// grant callback and an exhausted 32-bit counter.
#include "Ecs/EntityIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace Oskeldar::Quorvane;

namespace {

uint32_t g_grantCalls = 0;
bool Refuse(uint32_t, uint64_t* out) {
    ++g_grantCalls;
    EXPECT_EQ(*out, 0u);
    return false;
}
uint64_t g_grantNext = 1000;
bool GrantFrom1000(uint32_t count, uint64_t* out) {
    *out = g_grantNext;
    g_grantNext += count;
    return true;
}

// The first blocks a fresh process hands out; false (and what differed, on stderr) otherwise.
bool FirstUseStartsAtOne() {
    bool ok = true;
    auto expect = [&ok](const char* what, uint64_t got, uint64_t want) {
        if (got == want) return;
        std::fprintf(stderr, "%s: got %llu, want %llu\n", what, (unsigned long long)got, (unsigned long long)want);
        ok = false;
    };
    expect("AllocateEntityId(3)", AllocateEntityId(3), 1);
    expect("AllocateEntityId(0)", AllocateEntityId(0), 0);
    expect("AllocateEntityId(1)", AllocateEntityId(1), 4);
    uint64_t id = 0;
    if (!TryAllocateEntityId(&id)) ok = false, std::fprintf(stderr, "TryAllocateEntityId failed\n");
    expect("TryAllocateEntityId", id, 5);
    id = 0;
    if (!TryAllocateEntityIds(10, &id)) ok = false, std::fprintf(stderr, "TryAllocateEntityIds failed\n");
    expect("TryAllocateEntityIds(10)", id, 6);
    expect("AllocateEntityId1", AllocateEntityId1(), 16);
    return ok;
}

}  // namespace

// The counter's first use happens in a freshly started child: earlier tests (or an earlier
// repeat) of this process have moved it.
TEST(EntityIds, FirstBlocksStartAtOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(FirstUseStartsAtOne() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(EntityIds, ConcurrentBlocksNeverOverlap) {
    constexpr int kThreads = 8, kPerThread = 100000;
    std::vector<std::vector<uint64_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            got[t].reserve(kPerThread);
            for (int i = 0; i < kPerThread; ++i) {
                const uint32_t count = 1 + uint32_t(i % 3);
                const uint64_t first = AllocateEntityId(count);
                for (uint32_t k = 0; k < count; ++k) got[t].push_back(first + k);
            }
        });
    for (std::thread& t : threads) t.join();
    std::vector<uint64_t> all;
    for (auto& v : got) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_NE(all.front(), 0u);
    // the blocks tile one contiguous range
    EXPECT_EQ(all.back() - all.front() + 1, all.size());
    EXPECT_EQ(AllocateEntityId(1), all.back() + 1);
}

TEST(EntityIds, RefusingGrantLogsEveryCallAndLeavesCounter) {
    const uint64_t before = AllocateEntityId(1);
    SetEntityIdGrantCallback(&Refuse);
    g_grantCalls = 0;
    for (uint32_t count : {1u, 7u}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(AllocateEntityId(count), 0u);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("AllocateEntityId: the granted reserve refused " + std::to_string(count) +
                           " id(s); this create FAILS. A v4 session mints only from granted ranges -- see the `eid` "
                           "object in /sync/status for the reserve's grant/spend counters."),
                  std::string::npos)
            << log;
    }
    uint64_t id = 99;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(TryAllocateEntityId(&id));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(g_grantCalls, 3u);
    EXPECT_EQ(AllocateEntityId(0), 0u);  // a count of 0 never reaches the callback
    EXPECT_EQ(g_grantCalls, 3u);

    g_grantNext = 1000;
    SetEntityIdGrantCallback(&GrantFrom1000);
    EXPECT_EQ(AllocateEntityId(2), 1000u);
    EXPECT_EQ(AllocateEntityId(1), 1002u);
    ClearEntityIdGrantCallback();
    EXPECT_EQ(AllocateEntityId(1), before + 1);
}

TEST(EntityIds, ExhaustedCounterFailsInsteadOfWrapping) {
    const uint32_t saved = Ecs::Testing::ExchangeEntityIdCounter(0xFFFFFFFEu);
    EXPECT_EQ(AllocateEntityId(1), 0xFFFFFFFEull);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(AllocateEntityId(2), 0u);  // would run past 2^32 - 1
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("the 32-bit id counter cannot hold 2 more id(s)"), std::string::npos) << log;
    EXPECT_EQ(AllocateEntityId(1), 0xFFFFFFFFull);  // the last id still fits
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(AllocateEntityId(1), 0u);  // never 0-then-1 again
    uint64_t id = 5;
    EXPECT_FALSE(TryAllocateEntityIds(4, &id));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(id, 0u);
    Ecs::Testing::ExchangeEntityIdCounter(saved);
    EXPECT_EQ(AllocateEntityId(1), uint64_t(saved));
}
