#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Ui/Layout/GridPlacement.h"

using namespace Oskeldar::Quorvane::Ui;
namespace G = UiGridTracks;

namespace {

UiGridTrack Px(float v) { return {{G::kPx, v}, {G::kPx, v}}; }
UiGridTrack Fr(float f) { return {{G::kAuto, 0}, {G::kFr, f}}; }
UiGridTrack Auto() { return {{G::kAuto, 0}, {G::kAuto, 0}}; }
UiGridTrack Pct(float f) { return {{G::kPercent, f}, {G::kPercent, f}}; }
UiGridTrack FitContent(float v) { return {{G::kAuto, 0}, {G::kFitContent, v}}; }
UiGridTrack MinMax(UiGridBreadth a, UiGridBreadth b) { return {a, b}; }

struct ItemIn {
    uint32_t start, span;
    UiGridItemContribution c;
};

struct Sized {
    std::vector<float> sizes;
    UiGridSizingWork work;
};

Sized Size(const std::vector<UiGridTrack>& tracks, const std::vector<ItemIn>& items, float available, uint8_t mode,
           uint8_t stretch = 0, float gap = 0.0f, float minimum = -1.0f, float maximum = -1.0f) {
    std::vector<uint32_t> starts, spans;
    std::vector<UiGridItemContribution> cs;
    for (const ItemIn& i : items) {
        starts.push_back(i.start);
        spans.push_back(i.span);
        cs.push_back(i.c);
    }
    UiGridAxisSizing a;
    a.tracks = tracks.data();
    a.track_count = static_cast<uint32_t>(tracks.size());
    a.item_starts = starts.data();
    a.item_spans = spans.data();
    a.contributions = cs.data();
    a.item_count = static_cast<uint32_t>(items.size());
    a.available = available;
    a.gap = gap;
    a.mode = mode;
    a.minimum_size = minimum;
    a.maximum_size = maximum;
    a.stretch = stretch;
    Sized s;
    s.sizes.assign(tracks.size(), -1.0f);
    G::SizeTracks(a, s.work, s.sizes.data());
    return s;
}

}  // namespace

TEST(GridSizing, FlexibleTracksAreWhole64thsWithTheCarry) {
    const Sized s = Size({Px(100), Fr(1), Fr(2)}, {}, 300, 0);
    EXPECT_EQ(s.sizes[0], 100.0f);
    EXPECT_EQ(s.sizes[1], 66.65625f);
    EXPECT_EQ(s.sizes[2], 133.34375f);
    EXPECT_EQ(s.sizes[0] + s.sizes[1] + s.sizes[2], 300.0f);
    UiGridSizingWork w;
    std::vector<UiGridTrack> t = {Px(100), Fr(1), Fr(2)};
    UiGridAxisSizing a;
    a.tracks = t.data();
    a.track_count = 3;
    w.base = {100, 0, 0};
    w.flexible = {0, 1, 1};
    w.growable = {0, 0, 0};
    EXPECT_EQ(G::FindFrSize(a, w, 0, 3, 300), 12800.0f / 3.0f / 64.0f);
}

TEST(GridSizing, AutoTracksStretchOverAnItem) {
    const Sized s = Size({Auto(), Auto()}, {{0, 1, {50, 50, 50}}}, 300, 0, 1);
    EXPECT_EQ(s.sizes[0], 175.0f);
    EXPECT_EQ(s.sizes[1], 125.0f);
    // Without the stretch flag maximizing gives the first track its growth limit only.
    const Sized n = Size({Auto(), Auto()}, {{0, 1, {50, 50, 50}}}, 300, 0, 0);
    EXPECT_EQ(n.sizes[0], 50.0f);
    EXPECT_EQ(n.sizes[1], 0.0f);
}

TEST(GridSizing, ModesAndKindsOfThePart) {
    struct Case {
        const char* name;
        std::vector<UiGridTrack> tracks;
        std::vector<ItemIn> items;
        float available;
        uint8_t mode, stretch;
        float minimum;
        std::vector<float> want;
    } cases[] = {
        // Mode 1 keeps flexible tracks at their base and stretches nothing without a minimum.
        {"min-content", {Fr(1), Auto()}, {{0, 1, {30, 80, 30}}, {1, 1, {20, 40, 20}}}, 0, 1, 1, -1, {30, 20}},
        {"min-content with a minimum", {Px(10), Auto()}, {{1, 1, {20, 40, 20}}}, 0, 1, 1, 100, {10, 90}},
        // fit-content(100px) with a 300 max-content item stops at 100.
        {"fit-content", {FitContent(100)}, {{0, 1, {20, 300, 20}}}, 1000, 0, 0, -1, {100}},
        {"fit-content max-content", {FitContent(100)}, {{0, 1, {20, 300, 20}}}, 0, 2, 0, -1, {100}},
        // A percent track in mode 2 behaves as auto.
        {"percent in mode 2", {Pct(0.5f), Auto()}, {{0, 1, {10, 70, 10}}, {1, 1, {10, 70, 10}}}, 0, 2, 0, -1, {70, 70}},
        {"percent in mode 0", {Pct(0.5f), Auto()}, {{0, 1, {10, 70, 10}}}, 200, 0, 0, -1, {100, 0}},
        // minmax(50px, 10px) is 50 wide with no items.
        {"reversed minmax", {MinMax({G::kPx, 50}, {G::kPx, 10})}, {}, 0, 1, 0, -1, {50}},
        // A spanning item over two auto tracks shares its max-content in mode 2.
        {"spanning", {Auto(), Auto()}, {{0, 2, {40, 100, 40}}}, 0, 2, 0, -1, {50, 50}},
        // ... and over a px track and an auto track only the auto one grows.
        {"spanning past px", {Px(30), Auto()}, {{0, 2, {40, 100, 40}}}, 0, 2, 0, -1, {30, 70}},
        // Mode 2 fr size from an item in a flexible track.
        {"fr from items", {Fr(1), Fr(1)}, {{0, 1, {10, 60, 10}}}, 0, 2, 0, -1, {60, 60}},
        {"min-content track", {MinMax({G::kMinContent, 0}, {G::kMinContent, 0})}, {{0, 1, {25, 90, 5}}}, 400, 0, 1, -1, {25}},
        {"max-content track", {MinMax({G::kMaxContent, 0}, {G::kMaxContent, 0})}, {{0, 1, {25, 90, 5}}}, 400, 0, 0, -1, {90}},
    };
    for (const Case& c : cases) {
        const Sized s = Size(c.tracks, c.items, c.available, c.mode, c.stretch, 0.0f, c.minimum);
        EXPECT_EQ(s.sizes, c.want) << c.name;
    }
    const Sized r = Size({MinMax({G::kPx, 50}, {G::kPx, 10})}, {}, 0, 1);
    EXPECT_EQ(r.work.limit[0], 50.0f);
}

TEST(GridSizing, GapsAreSpannedAndSubtracted) {
    // 300 with a gap of 10 over 1fr 1fr: each (300 - 10) / 2.
    Sized s = Size({Fr(1), Fr(1)}, {}, 300, 0, 0, 10);
    EXPECT_EQ(s.sizes[0] + s.sizes[1], 290.0f);
    EXPECT_NEAR(s.sizes[0], 145.0f, 1.0f / 64);
    // A two-track item of 110 across a gap of 10 needs 100 from the tracks.
    s = Size({Auto(), Auto()}, {{0, 2, {110, 110, 110}}}, 0, 2, 0, 10);
    EXPECT_EQ(s.sizes[0] + s.sizes[1], 100.0f);
}

TEST(GridSizing, PassesAreCounted) {
    // Each fr pass turns the track with the largest base inflexible: 200 > 100, then
    // 100 > 200 / 3, then 50 each.
    Sized s = Size({MinMax({G::kPx, 200}, {G::kFr, 1}), MinMax({G::kPx, 100}, {G::kFr, 1}), Fr(1), Fr(1)}, {}, 400, 0);
    EXPECT_EQ(s.sizes, (std::vector<float>{200, 100, 50, 50}));
    EXPECT_EQ(s.work.most_fr_passes, 3u);
    // Growth limits of 1, 2, 4, ... fill a few tracks per maximizing pass.
    std::vector<UiGridTrack> tracks;
    float sum = 0.0f;
    for (int k = 0; k < 20; ++k) {
        tracks.push_back(MinMax({G::kPx, 0}, {G::kPx, std::ldexp(1.0f, k)}));
        sum += std::ldexp(1.0f, k);
    }
    s = Size(tracks, {}, sum, 0);
    EXPECT_GT(s.work.most_distribute_passes, 2u);
    EXPECT_LE(s.work.most_distribute_passes, G::kDistributePassCap);
    for (int k = 0; k < 20; ++k) EXPECT_EQ(s.sizes[static_cast<size_t>(k)], std::ldexp(1.0f, k)) << k;
}

TEST(GridSizing, AdversarialContributionsStayInsideTheCaps) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<UiGridTrack> tracks;
    std::vector<ItemIn> items;
    for (uint32_t i = 0; i < 400; ++i) {
        switch (i % 4) {
            case 0: tracks.push_back(MinMax({G::kAuto, 0}, {G::kPx, std::ldexp(1.0f, static_cast<int>(i % 100))})); break;
            case 1: tracks.push_back(FitContent(1e-3f * static_cast<float>(i))); break;
            case 2: tracks.push_back(MinMax({G::kPx, static_cast<float>(i) * 7.0f}, {G::kFr, 1e-3f})); break;
            default: tracks.push_back(Auto()); break;
        }
    }
    const float contributions[] = {1e38f, -1e38f, nan, 1e-30f, inf, 12345.0f};
    for (uint32_t i = 0; i < 300; ++i) {
        const float c = contributions[i % 6];
        items.push_back({(i * 37) % 400, 1 + (i * 13) % 9, {c, c, c}});
    }
    for (uint8_t mode = 0; mode < 3; ++mode) {
        const Sized s = Size(tracks, items, 1e6f, mode, 1, 0.5f, 10.0f, 1e7f);
        EXPECT_LE(s.work.most_distribute_passes, G::kDistributePassCap);
        EXPECT_LE(s.work.most_fr_passes, G::kFrPassCap);
        for (float v : s.sizes) {
            EXPECT_FALSE(std::isnan(v));
            EXPECT_GE(v, 0.0f);
        }
    }
}
