// The entity index: growth and load, probe chains that wrap, and a long random run of
// inserts, finds and erases compared with std::unordered_map.
#include "Ui/Rows/UiEntityIndexMap.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>
#include <vector>

using Oskeldar::Quorvane::Ui::UiEntityIndexMap;

namespace {

// Entities whose home slot in a 64-slot map is `home`.
std::vector<uint64_t> EntitiesHomedAt(uint64_t home, size_t count, uint64_t slots = 64) {
    // Ids are tried upward from 1, so the result is ascending, free of duplicates and never
    // contains 0. The loop has no upper limit and ends only once `count` matches are found.
    std::vector<uint64_t> out;
    for (uint64_t e = 1; out.size() < count; ++e)
        if (UiEntityIndexMap::HomeSlot(e, slots) == home) out.push_back(e);
    return out;
}

}  // namespace

// Id 0 is not a usable key: its insert leaves the count at 0, and it must stay a miss both before
// the map has any slots and after a real entity has been stored.
TEST(UiEntityIndexMap, EntityZeroIsNeverFound) {
    UiEntityIndexMap map;
    uint64_t row = 7;
    EXPECT_FALSE(map.Find(0, row));
    EXPECT_FALSE(map.Find(5, row));
    map.Insert(0, 3);
    EXPECT_EQ(map.Count(), 0u);
    EXPECT_FALSE(map.Find(0, row));
    map.Insert(5, 3);
    EXPECT_FALSE(map.Find(0, row));
    EXPECT_EQ(row, 7u) << "a miss leaves the out row alone";
}

// The product wraps modulo 2^64, and the mask needs a power-of-two slot count. For entity 1 the
// shift leaves 0x9E3779B97F4, whose low six bits are 0x34, so its home is slot 52 of 64.
TEST(UiEntityIndexMap, HomeSlotIsTheGoldenRatioProductShiftedBy20) {
    EXPECT_EQ(UiEntityIndexMap::HomeSlot(1, 64), (0x9E3779B97F4A7C15ull >> 20) & 63);
    EXPECT_EQ(UiEntityIndexMap::HomeSlot(12345, 1024), ((12345ull * 0x9E3779B97F4A7C15ull) >> 20) & 1023);
}

// Load may reach exactly one half: 32 entries fit in 64 slots, while a 33rd would make 66 > 64 and
// doubles the table.
TEST(UiEntityIndexMap, The33rdInsertionGrowsTo128AndEraseNeverShrinks) {
    UiEntityIndexMap map;
    EXPECT_EQ(map.SlotCount(), 0u);
    for (uint64_t e = 1; e <= 32; ++e) {
        map.Insert(e, e * 10);
        EXPECT_EQ(map.SlotCount(), 64u) << "after " << e;
    }
    map.Insert(33, 330);
    EXPECT_EQ(map.SlotCount(), 128u);
    for (uint64_t e = 1; e <= 33; ++e) map.Erase(e);
    EXPECT_EQ(map.Count(), 0u);
    EXPECT_EQ(map.SlotCount(), 128u);
    map.Insert(7, 1);
    map.Insert(7, 2);  // an overwrite takes no slot
    EXPECT_EQ(map.Count(), 1u);
    uint64_t row = 0;
    ASSERT_TRUE(map.Find(7, row));
    EXPECT_EQ(row, 2u);
}

TEST(UiEntityIndexMap, ErasingInsideAChainThatWrapsKeepsTheRestFindable) {
    // Five entities homed at slot 62 fill 62, 63, 0, 1, 2; two homed at 0 land after them.
    const std::vector<uint64_t> late = EntitiesHomedAt(62, 5);
    const std::vector<uint64_t> early = EntitiesHomedAt(0, 2);
    // Each of the seven positions is erased in a fresh map. Erasing entry 0 frees slot 62, and a
    // search that stops at a free slot would then lose the six entries behind it unless the erase
    // repairs the chain.
    for (size_t victim = 0; victim < 7; ++victim) {
        UiEntityIndexMap map;
        std::vector<uint64_t> all = late;
        all.insert(all.end(), early.begin(), early.end());
        for (size_t i = 0; i < all.size(); ++i) map.Insert(all[i], i);
        // The ids were picked for 64 slots, so after a growth they would have other homes and the
        // chain would be gone.
        ASSERT_EQ(map.SlotCount(), 64u);
        map.Erase(all[victim]);
        EXPECT_EQ(map.Count(), all.size() - 1);
        for (size_t i = 0; i < all.size(); ++i) {
            uint64_t row = 99;
            EXPECT_EQ(map.Find(all[i], row), i != victim) << "victim " << victim << " entry " << i;
            if (i != victim) {
                EXPECT_EQ(row, i);
            }
        }
        map.Erase(all[victim]);  // twice: nothing to erase
        EXPECT_EQ(map.Count(), all.size() - 1);
    }
}

TEST(UiEntityIndexMap, RandomOperationsAgreeWithUnorderedMap) {
    // The fixed seed and plain `%` reductions repeat the same sequence on each run, so the op
    // number in a failure message is enough to find it again.
    std::mt19937_64 rng(20261217);
    UiEntityIndexMap map;
    std::unordered_map<uint64_t, uint64_t> model;
    // A small id space keeps chains long and collisions frequent; a few huge ids test
    // the full 64-bit product.
    auto pick = [&] {
        const uint64_t r = rng();
        // Neither branch yields 0, which the map ignores but the model would store, making the two
        // counts differ.
        return (r & 15) == 0 ? (r | 1ull << 63) >> (r & 7) : 1 + (r >> 8) % 4000;
    };
    for (int op = 0; op < 1000000; ++op) {
        const uint64_t e = pick();
        const unsigned kind = unsigned(rng() % 3);
        if (kind == 0) {
            const uint64_t row = rng() % 100000;
            // Insert reports whether the entity was new, so the model is asked before the next
            // line adds it there.
            ASSERT_EQ(map.Insert(e, row), model.count(e) == 0) << "op " << op;
            model[e] = row;
        } else if (kind == 1) {
            map.Erase(e);
            model.erase(e);
        } else {
            uint64_t row = 0;
            const auto it = model.find(e);
            ASSERT_EQ(map.Find(e, row), it != model.end()) << "op " << op;
            if (it != model.end()) {
                ASSERT_EQ(row, it->second) << "op " << op;
            }
        }
        ASSERT_EQ(map.Count(), model.size()) << "op " << op;
        ASSERT_LE(map.Count() * 2, map.SlotCount()) << "load above one half";
    }
    // Equal counts together with each model entry being found also rule out leftover entries in
    // the map.
    for (const auto& [e, row] : model) {
        uint64_t found = 0;
        ASSERT_TRUE(map.Find(e, found));
        EXPECT_EQ(found, row);
    }
}
