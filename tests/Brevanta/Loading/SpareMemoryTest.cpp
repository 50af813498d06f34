/*
 * Checks that a returned record is handed out again instead of a new one being made, that one
 * spare at most is kept, and that this holds under concurrent use. The record type is a fake whose
 * heap address shows which record came back and whose static count shows how many are alive. Since
 * that count outlives each test, the tests that check frees compare it with a value read at their
 * start.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "Loading/SpareMemory.h"

namespace {
using Oskeldar::Brevanta::Browser::BasicTabMemory;

// Stands in for the compile memory: a heap block whose address identifies the record,
// and a count of live blocks so frees are visible. Records are made and freed on several
// threads at once (frees happen outside the lock), so the count is atomic.
struct FakeMemory {
    static inline std::atomic<int> live{0};
    std::unique_ptr<int, void (*)(int*)> block{nullptr, [](int* p) {
                                                   delete p;
                                                   --live;
                                               }};
    FakeMemory() : block(new int(0), [](int* p) {
        delete p;
        --live;
    }) {
        ++live;
    }
    // A moved-from unique_ptr is null and never runs its deleter, so passing a record along leaves
    // the count unchanged.
    FakeMemory(FakeMemory&&) = default;
    FakeMemory& operator=(FakeMemory&&) = default;
};

TEST(TabMemory, FreshRecordsAreCounted) {
    BasicTabMemory<FakeMemory> tab;
    FakeMemory a = tab.TakeCompileMemory();
    EXPECT_EQ(tab.FreshCount(), 1u);
    FakeMemory b = tab.TakeCompileMemory();
    EXPECT_EQ(tab.FreshCount(), 2u);
    EXPECT_NE(a.block.get(), b.block.get());
}

TEST(TabMemory, TakeReturnTakeGivesTheSameRecord) {
    BasicTabMemory<FakeMemory> tab;
    FakeMemory a = tab.TakeCompileMemory();
    int* id = a.block.get();
    tab.ReturnCompileMemory(std::move(a));
    EXPECT_TRUE(tab.HasSpare());
    FakeMemory again = tab.TakeCompileMemory();
    EXPECT_EQ(again.block.get(), id);
    EXPECT_EQ(tab.FreshCount(), 1u);
    EXPECT_FALSE(tab.HasSpare());
}

TEST(TabMemory, OnlyOneSpareIsKept) {
    int base = FakeMemory::live;
    {
        BasicTabMemory<FakeMemory> tab;
        FakeMemory a = tab.TakeCompileMemory();
        FakeMemory b = tab.TakeCompileMemory();
        // Read before the move, which may leave the record without its block.
        int* first = a.block.get();
        tab.ReturnCompileMemory(std::move(a));
        tab.ReturnCompileMemory(std::move(b));
        EXPECT_EQ(FakeMemory::live, base + 1);  // the second was freed
        FakeMemory c = tab.TakeCompileMemory();
        EXPECT_EQ(c.block.get(), first);
    }
    EXPECT_EQ(FakeMemory::live, base);
}

TEST(TabMemory, SharedAcrossThreads) {
    int base = FakeMemory::live;
    {
        // The last reference goes with the inner block, so the kept spare is freed before the
        // final count.
        auto tab = std::make_shared<BasicTabMemory<FakeMemory>>();
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([tab] {
                for (int i = 0; i < 2000; ++i) tab->ReturnCompileMemory(tab->TakeCompileMemory());
            });
        for (auto& th : threads) th.join();
        // The 4 threads take 2000 times each, so 8000 is reached only if no take finds a spare;
        // the very first take must make one.
        EXPECT_LE(tab->FreshCount(), 8000u);
        EXPECT_GE(tab->FreshCount(), 1u);
        EXPECT_EQ(FakeMemory::live, base + 1);
    }
    EXPECT_EQ(FakeMemory::live, base);
}

}  // namespace
