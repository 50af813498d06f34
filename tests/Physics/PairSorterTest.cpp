// The pair sorter against std::sort plus std::unique on both of its key paths, its key
// widths from the body ceilings, and the comparison fallback without buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Physics/PairSorter2D.h"
#include "Physics/PhysicsWorld2D.h"

namespace {

using namespace Oskeldar::Quorvane;

std::vector<BroadphasePair2D> PairSorterReference(std::vector<BroadphasePair2D> p) {
    std::sort(p.begin(), p.end(), ComparePairs2D);
    p.erase(std::unique(p.begin(), p.end()), p.end());
    return p;
}

// Pairs with many duplicates and indices reaching the top of the index range.
std::vector<BroadphasePair2D> RandomPairs(uint32_t n, uint32_t bodies, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> body(0, bodies - 1);
    std::vector<BroadphasePair2D> p;
    for (uint32_t i = 0; i < n; ++i) {
        if (i && rng() % 4 == 0) {
            p.push_back(p[rng() % p.size()]);
            continue;
        }
        uint32_t a = body(rng), b = body(rng);
        if (a == b) b = (b + 1) % bodies;
        p.push_back({std::min(a, b), std::max(a, b)});
    }
    p.push_back({bodies - 2, bodies - 1});
    return p;
}

TEST(PairSorter2D, SortsAndDropsDuplicates) {
    PairSorter2D sorter;
    ASSERT_TRUE(sorter.Reserve(32768, PhysicsWorldCeilings2D{}, 16));
    std::vector<BroadphasePair2D> p{{5, 9}, {2, 7}, {5, 9}, {2, 3}};
    sorter.SortAndDedupe(p);
    EXPECT_EQ(p, (std::vector<BroadphasePair2D>{{2, 3}, {2, 7}, {5, 9}}));

    std::vector<BroadphasePair2D> one{{9, 4}};
    sorter.SortAndDedupe(one);
    EXPECT_EQ(one, (std::vector<BroadphasePair2D>{{9, 4}}));
    std::vector<BroadphasePair2D> none;
    sorter.SortAndDedupe(none);
    EXPECT_TRUE(none.empty());
}

TEST(PairSorter2D, KeyWidthsFollowTheCeilings) {
    struct Case {
        uint32_t awake, sleeping, statics, maxRadix;
        uint32_t indexBits, radixBits, passes;
        bool wide;
        size_t histogram;
    };
    const Case cases[] = {
        {4096, 4096, 8192, 16, 14, 14, 2, false, 16384},  // the defaults
        {70000, 0, 0, 16, 17, 16, 3, true, 65536},
        {65536, 0, 0, 16, 16, 16, 2, false, 65536},
        {0, 0, 0, 16, 1, 1, 2, false, 2},
        {4096, 4096, 8192, 0, 14, 1, 28, false, 2},
        {4096, 4096, 8192, 8, 14, 8, 4, false, 256},
    };
    for (const Case& c : cases) {
        PhysicsWorldCeilings2D ceil;
        ceil.awakeBodies = c.awake;
        ceil.sleepingBodies = c.sleeping;
        ceil.staticBodies = c.statics;
        PairSorter2D s;
        ASSERT_TRUE(s.Reserve(100, ceil, c.maxRadix));
        SCOPED_TRACE(c.awake);
        EXPECT_EQ(s.indexBits, c.indexBits);
        EXPECT_EQ(s.radixBits, c.radixBits);
        EXPECT_EQ(s.radixPasses, c.passes);
        EXPECT_EQ(s.histogram.size(), c.histogram);
        // Only one key width holds memory.
        EXPECT_EQ(s.keys64.size(), c.wide ? 100u : 0u);
        EXPECT_EQ(s.scratch64.size(), c.wide ? 100u : 0u);
        EXPECT_EQ(s.keys32.size(), c.wide ? 0u : 100u);
        EXPECT_EQ(s.scratch32.size(), c.wide ? 0u : 100u);
    }
    // A sorter reserved wide and then narrow frees the wide buffers.
    PhysicsWorldCeilings2D big;
    big.awakeBodies = 70000;
    PairSorter2D s;
    ASSERT_TRUE(s.Reserve(64, big, 16));
    ASSERT_TRUE(s.Reserve(64, PhysicsWorldCeilings2D{}, 16));
    EXPECT_EQ(s.keys64.capacity(), 0u);
    EXPECT_EQ(s.keys32.size(), 64u);
}

// Below 1536 keys the comparison path runs, from 1536 on the radix path; the default
// ceilings and the 70000-body ceilings (64-bit keys, three passes) against the reference,
// and the fallback once the buffers are released or too short.
TEST(PairSorter2D, EveryPathMatchesTheReference) {
    PhysicsWorldCeilings2D wide;
    wide.awakeBodies = 70000;
    struct Case {
        PhysicsWorldCeilings2D ceilings;
        uint32_t bodies, pairs, capacity;
        bool release;
    };
    const Case cases[] = {
        {{}, 16384, 1535, 32768, false}, {{}, 16384, 2000, 32768, false}, {{}, 16384, 1536, 32768, false},
        {{}, 16384, 20000, 32768, false}, {wide, 70000, 2000, 32768, false}, {wide, 70000, 20000, 32768, false},
        {{}, 16384, 2000, 32768, true},   {{}, 16384, 2000, 1000, false},   {wide, 70000, 5000, 32768, true},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bodies << " bodies, " << c.pairs << " pairs, release " << c.release);
        PairSorter2D s;
        ASSERT_TRUE(s.Reserve(c.capacity, c.ceilings, 16));
        if (c.release) s.Release();
        std::vector<BroadphasePair2D> p = RandomPairs(c.pairs, c.bodies, seed++);
        const std::vector<BroadphasePair2D> want = PairSorterReference(p);
        ASSERT_LT(want.size(), p.size());
        s.SortAndDedupe(p);
        EXPECT_EQ(p, want);
        // Sorting again (the buffers hold the last keys) changes nothing.
        s.SortAndDedupe(p);
        EXPECT_EQ(p, want);
    }
}

}  // namespace
