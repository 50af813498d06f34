// The grid track table: revision steps, erasing by empty sets, set equality, and
// EraseMany against erasing one id at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "Ui/Layout/GridTrackTable.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

UiGridTrackSet Columns(std::vector<float> px) {
    UiGridTrackSet s;
    for (float v : px) {
        UiGridTrack t;
        t.min = {UiGridTracks::kPx, v};
        t.max = {UiGridTracks::kPx, v};
        s.lists[0].tracks.push_back(t);
    }
    return s;
}

UiGridTrackSet AutoRepeat(uint8_t kind) {
    UiGridTrackSet s = Columns({10.0f});
    s.lists[0].auto_position = 1;
    s.lists[0].auto_tracks.push_back(s.lists[0].tracks[0]);
    s.lists[0].auto_kind = kind;
    return s;
}

class GridTrackTable : public ::testing::Test {
protected:
    void SetUp() override { UiGridTrackTable::Clear(); }
};

TEST_F(GridTrackTable, SetBumpsTheRevisionOnlyOnChange) {
    const uint32_t r0 = UiGridTrackTable::Revision();
    UiGridTrackTable::Set(11, Columns({1, 2}));
    UiGridTrackTable::Set(11, Columns({1, 2}));
    EXPECT_EQ(UiGridTrackTable::Revision(), r0 + 1);
    ASSERT_NE(UiGridTrackTable::Find(11), nullptr);
    EXPECT_EQ(*UiGridTrackTable::Find(11), Columns({1, 2}));
    UiGridTrackTable::Set(11, Columns({1, 3}));
    EXPECT_EQ(UiGridTrackTable::Revision(), r0 + 2);
    UiGridTrackTable::Set(0, Columns({1}));
    EXPECT_EQ(UiGridTrackTable::Revision(), r0 + 2) << "entity 0 is ignored";
    EXPECT_EQ(UiGridTrackTable::Find(0), nullptr);

    UiGridTrackTable::Set(12, UiGridTrackSet{});
    EXPECT_EQ(UiGridTrackTable::Revision(), r0 + 2) << "an empty set for an absent entry";
    UiGridTrackTable::Set(11, UiGridTrackSet{});
    EXPECT_EQ(UiGridTrackTable::Revision(), r0 + 3) << "an empty set erases";
    EXPECT_EQ(UiGridTrackTable::Find(11), nullptr);
}

TEST_F(GridTrackTable, EqualityTellsAutoKindsAndNaNApart) {
    UiGridTrackTable::Set(5, AutoRepeat(0));
    const uint32_t r = UiGridTrackTable::Revision();
    UiGridTrackTable::Set(5, AutoRepeat(1));
    EXPECT_EQ(UiGridTrackTable::Revision(), r + 1) << "auto-fill against auto-fit is a change";
    const UiGridTrackSet withNaN = Columns({std::nanf("")});
    UiGridTrackTable::Set(6, withNaN);
    UiGridTrackTable::Set(6, withNaN);
    EXPECT_EQ(UiGridTrackTable::Revision(), r + 3) << "a NaN value never equals the stored one";
    UiGridTrackSet onlyAuto;
    onlyAuto.lists[3].auto_tracks.push_back(UiGridTrack{});
    UiGridTrackTable::Set(7, onlyAuto);
    EXPECT_NE(UiGridTrackTable::Find(7), nullptr) << "auto tracks alone make a non-empty set";
}

TEST_F(GridTrackTable, ClearEraseAndEraseManyLeaveTheRevisionWhenNothingGoes) {
    const uint32_t r0 = UiGridTrackTable::Revision();
    UiGridTrackTable::Clear();
    EXPECT_EQ(UiGridTrackTable::Revision(), r0);
    EXPECT_EQ(UiGridTrackTable::Erase(3), 0u);
    UiGridTrackTable::Set(3, Columns({1}));
    UiGridTrackTable::EraseMany({1, 2, 4, 5});
    UiGridTrackTable::EraseMany({4});
    EXPECT_EQ(UiGridTrackTable::Revision(), r0 + 1);
    EXPECT_EQ(UiGridTrackTable::Erase(3), 1u);
    EXPECT_EQ(UiGridTrackTable::Revision(), r0 + 2);
    UiGridTrackTable::Set(3, Columns({1}));
    UiGridTrackTable::Clear();
    EXPECT_EQ(UiGridTrackTable::Revision(), r0 + 4);
    EXPECT_EQ(UiGridTrackTable::Count(), 0u);
}

TEST_F(GridTrackTable, EraseManyMatchesErasingOneByOne) {
    std::mt19937_64 rng(77);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        UiGridTrackTable::Clear();
        // Entries and lists of very different sizes, so both walks are taken.
        const size_t entries = rng() % 40;
        const size_t listed = rng() % 40;
        std::map<uint64_t, UiGridTrackSet> model;
        for (size_t i = 0; i < entries; ++i) {
            const uint64_t id = 1 + rng() % 60;
            model[id] = Columns({float(id)});
            UiGridTrackTable::Set(id, model[id]);
        }
        std::vector<uint64_t> ids;
        for (size_t i = 0; i < listed; ++i) ids.push_back(1 + rng() % 60);
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        bool anyErased = false;
        for (uint64_t id : ids) anyErased |= model.erase(id) != 0;
        const uint32_t before = UiGridTrackTable::Revision();
        UiGridTrackTable::EraseMany(ids);
        EXPECT_EQ(UiGridTrackTable::Revision(), before + (anyErased ? 1u : 0u));
        EXPECT_EQ(UiGridTrackTable::Count(), model.size());
        for (uint64_t id = 1; id <= 60; ++id) {
            const UiGridTrackSet* found = UiGridTrackTable::Find(id);
            const auto it = model.find(id);
            ASSERT_EQ(found != nullptr, it != model.end()) << id;
            if (found) {
                EXPECT_EQ(*found, it->second) << id;
            }
        }
    }
}

}  // namespace
