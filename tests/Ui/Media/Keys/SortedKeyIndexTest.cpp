// The sorted key index: the unchanged test, rebuilds, duplicates and bisection.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "Support/AllocationCounter.h"
#include "Ui/Media/Keys/SortedKeyIndex.h"

namespace {

using Oskeldar::Quorvane::Ui::SortedKeyIndex;

// Reference for the index: the scan starts at the front and stops at the first match, so a
// repeated key yields its smallest position, as Find must also report.
std::optional<uint64_t> LinearFind(const std::vector<uint64_t>& keys, uint64_t key) {
    for (uint64_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return i;
    return std::nullopt;
}

TEST(SortedKeyIndex, DefaultAndNullAreEmpty) {
    SortedKeyIndex index;
    EXPECT_EQ(index.generation, 0u);
    EXPECT_EQ(index.assignCount, 0u);
    EXPECT_FALSE(index.Find(0).has_value());
    const uint64_t keys[] = {4, 5};
    index.Assign(keys, 2);
    ASSERT_EQ(index.entries.size(), 2u);
    // A null array counts as empty whatever the count says, so the count must not lead to a read.
    // The two entries from the Assign above must be gone as well.
    for (uint64_t count : {0ull, 1ull, 1000ull}) {
        index.Assign(nullptr, count);
        EXPECT_TRUE(index.entries.empty()) << count;
        for (uint64_t k : {0ull, 4ull, 5ull}) EXPECT_FALSE(index.Find(k).has_value()) << k;
    }
}

TEST(SortedKeyIndex, UnchangedArrayKeepsGeneration) {
    SortedKeyIndex index;
    std::vector<uint64_t> keys = {30, 10, 20};
    // Set to a nonzero value before both Assign calls, because the reset to 0 has to happen on a
    // rebuild and on the unchanged path alike.
    index.lookupWord = 7;
    index.Assign(keys.data(), keys.size());
    EXPECT_EQ(index.lookupWord, 0u);
    index.lookupWord = 9;
    index.Assign(keys.data(), keys.size());
    EXPECT_EQ(index.assignCount, 2u);
    EXPECT_EQ(index.generation, 1u);
    EXPECT_EQ(index.lookupWord, 0u);
    // Positions refer to the caller's array, not to the sorted order: 10 sorts first but stands at
    // 1 in {30, 10, 20}.
    EXPECT_EQ(index.Find(10), 1u);
    EXPECT_EQ(index.Find(20), 2u);
    EXPECT_EQ(index.Find(30), 0u);
    EXPECT_FALSE(index.Find(15).has_value());
}

TEST(SortedKeyIndex, ChangesRebuild) {
    const std::vector<uint64_t> base = {5, 1, 9, 7};
    struct Case {
        const char* name;
        std::vector<uint64_t> next;
    } cases[] = {
        {"two keys swapped", {1, 5, 9, 7}},
        {"one key changed", {5, 1, 9, 8}},
        {"one key more", {5, 1, 9, 7, 2}},
        {"one key fewer", {5, 1, 9}},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SortedKeyIndex index;
        index.Assign(base.data(), base.size());
        index.lookupWord = 3;
        // The swapped case holds the same set of keys as the base, so only a comparison that
        // respects order notices it. An empty array is a change too and raises the generation.
        index.Assign(c.next.data(), c.next.size());
        EXPECT_EQ(index.generation, 2u);
        EXPECT_EQ(index.assignCount, 2u);
        EXPECT_EQ(index.lookupWord, 0u);
        ASSERT_EQ(index.entries.size(), c.next.size());
        for (uint64_t k : {1ull, 2ull, 5ull, 7ull, 8ull, 9ull}) EXPECT_EQ(index.Find(k), LinearFind(c.next, k)) << k;
    }
}

TEST(SortedKeyIndex, DuplicatesFindSmallestPosition) {
    SortedKeyIndex index;
    const uint64_t keys[] = {8, 3, 8, 3, 3, 8};
    index.Assign(keys, 6);
    EXPECT_EQ(index.entries.size(), 6u);
    EXPECT_EQ(index.Find(3), 1u);
    EXPECT_EQ(index.Find(8), 0u);
    // Entries are ordered by key, then by position, here (3,1) (3,3) (3,4) (8,0) (8,2) (8,5). The
    // first entry of a run of equal keys therefore carries the smallest position.
    for (size_t i = 1; i < index.entries.size(); ++i) {
        const auto& a = index.entries[i - 1];
        const auto& b = index.entries[i];
        EXPECT_TRUE(a.key < b.key || (a.key == b.key && a.position < b.position)) << i;
    }
}

TEST(SortedKeyIndex, UnchangedAssignAllocatesNothing) {
    std::vector<uint64_t> keys(100000);
    std::mt19937_64 rng(7);
    for (auto& k : keys) k = rng();
    SortedKeyIndex index;
    index.Assign(keys.data(), keys.size());
    // Read after the first build, so only the comparison made by the second Assign is measured.
    uint64_t before = QvTest::AllocationCount();
    index.Assign(keys.data(), keys.size());
    EXPECT_EQ(QvTest::AllocationCount(), before);
    EXPECT_EQ(index.generation, 1u);
    // the counter does see a first build
    SortedKeyIndex fresh;
    fresh.Assign(keys.data(), keys.size());
    EXPECT_GT(QvTest::AllocationCount(), before);
    std::swap(keys[0], keys[99999]);
    index.Assign(keys.data(), keys.size());
    EXPECT_EQ(index.generation, 2u);
    EXPECT_EQ(index.Find(keys[0]), 0u);
}

TEST(SortedKeyIndex, AgreesWithLinearSearch) {
    std::mt19937_64 rng(42);
    SortedKeyIndex index;
    for (int round = 0; round < 10000; ++round) {
        size_t n = size_t(rng() % 40);
        uint64_t range = 1 + rng() % 64;  // small ranges give duplicates
        std::vector<uint64_t> keys(n);
        for (auto& k : keys) k = rng() % range;
        // One index serves all rounds, so arrays grow and shrink and leftover entries from an
        // earlier round would show.
        index.Assign(keys.data(), n);
        for (int probe = 0; probe < 4; ++probe) {
            // Keys stay below range, so the probes range and range + 1 are sure misses above the
            // largest key.
            uint64_t k = rng() % (range + 2);
            ASSERT_EQ(index.Find(k), LinearFind(keys, k)) << "round " << round << " key " << k;
        }
    }
}

}  // namespace
