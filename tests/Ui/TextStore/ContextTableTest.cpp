/*
 * Checks a table of rectangles kept in ascending entity order, first on fixed cases and then on
 * 5000 random updates mirrored in a std::map. Update is given the old and new state bytes, and bit
 * 0x40 in them picks between insert, replace and erase. The table is one shared instance, so each
 * test clears it before use.
 */
#include "Ui/TextStore/UiContextTable.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using namespace Oskeldar::Quorvane::Ui;

namespace {

TEST(ContextTable, UpdateInsertsReplacesAndRemovesByTheCutBit) {
    UiContextTable& t = UiContextTable::Instance();
    t.Clear();
    const UiContextRect r1{-1500, 0, 2000, 10}, r2{-1600, 0, 2100, 10};
    t.Update(5, 0, 0x40, r1);
    UiContextRect out;
    ASSERT_TRUE(t.Find(5, out));
    EXPECT_EQ(out, r1);
    t.Update(5, 0x40, 0x41, r2);
    ASSERT_TRUE(t.Find(5, out));
    EXPECT_EQ(out, r2);
    EXPECT_EQ(t.Entries().size(), 1u);
    t.Update(5, 0x01, 0x01, r1);  // neither state cut: nothing
    EXPECT_TRUE(t.Find(5, out));
    // The old state has the bit and the new one lacks it, so the entry goes and r1 is not stored.
    t.Update(5, 0x40, 0x00, r1);
    EXPECT_FALSE(t.Find(5, out));
    t.Update(6, 0x40, 0x00, r1);  // absent: nothing to remove
    EXPECT_TRUE(t.Entries().empty());
}

TEST(ContextTable, RemovingAListKeepsTheOthersInOrder) {
    UiContextTable& t = UiContextTable::Instance();
    t.Clear();
    for (uint64_t e : {9, 2, 7, 4, 11}) t.Update(e, 0, 0x40, UiContextRect{float(e), 0, 1, 1});
    // 3 is not listed, so the result counts entries removed, not ids given.
    EXPECT_EQ(t.RemoveMany({2, 3, 9}), 2u);
    ASSERT_EQ(t.Entries().size(), 3u);
    EXPECT_EQ(t.Entries()[0].entity, 4u);
    EXPECT_EQ(t.Entries()[1].entity, 7u);
    EXPECT_EQ(t.Entries()[2].entity, 11u);
    EXPECT_EQ(t.Entries()[2].rect.x, 11.f);
    EXPECT_EQ(t.RemoveMany({11, 4}), 2u) << "an unsorted list is still honoured";
    EXPECT_EQ(t.Entries().size(), 1u);
}

TEST(ContextTable, FindAgreesWithAMapOnRandomUpdates) {
    UiContextTable& t = UiContextTable::Instance();
    t.Clear();
    std::map<uint64_t, UiContextRect> model;
    std::map<uint64_t, uint8_t> state;
    std::mt19937 rng(5);
    std::uniform_int_distribution<uint64_t> entity(1, 60);
    std::uniform_int_distribution<int> bits(0, 255);
    for (int i = 0; i < 5000; ++i) {
        const uint64_t e = entity(rng);
        const uint8_t old = state[e], now = uint8_t(bits(rng));
        const UiContextRect r{float(i), float(e), 1, 2};
        t.Update(e, old, now, r);
        if (now & 0x40) model[e] = r;
        else if (old & 0x40) model.erase(e);
        state[e] = now;
        if (i % 500 == 0) {
            // The drop leaves `state` alone, so a dropped entity can come back with 0x40 in its
            // old byte though it has no entry; Update must then insert or do nothing.
            std::vector<uint64_t> drop;
            for (uint64_t k = 1; k <= 60; k += 7) drop.push_back(k);
            t.RemoveMany(drop);
            for (uint64_t k : drop) model.erase(k);
        }
        // Probes run 0, 3, ... 60; 0 is never inserted, so a miss below the smallest key is
        // covered.
        for (uint64_t probe = 0; probe <= 61; probe += 3) {
            UiContextRect out;
            const auto it = model.find(probe);
            ASSERT_EQ(t.Find(probe, out), it != model.end()) << i;
            if (it != model.end()) {
                ASSERT_EQ(out, it->second);
            }
        }
    }
    ASSERT_EQ(t.Entries().size(), model.size());
    size_t k = 0;
    for (const auto& [e, r] : model) EXPECT_EQ(t.Entries()[k++].entity, e);
}

}  // namespace
