#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Ui/Layout/GridTracks.h"

using namespace Oskeldar::Quorvane::Ui;
namespace G = UiGridTracks;

namespace {

UiGridTrack T(uint8_t mk, float mv, uint8_t xk, float xv) { return {{mk, mv}, {xk, xv}}; }

UiGridTrackList ParseOk(const std::string& text, bool allowAuto = true) {
    UiGridTrackList l;
    std::string m;
    EXPECT_TRUE(G::Parse(text, allowAuto, l, m)) << text << ": " << m;
    return l;
}

std::string ParseFail(const std::string& text, bool allowAuto = true) {
    UiGridTrackList l;
    std::string m;
    EXPECT_FALSE(G::Parse(text, allowAuto, l, m)) << text;
    return m;
}

}  // namespace

TEST(GridTracks, TrackSizes) {
    struct Case {
        const char* text;
        std::vector<UiGridTrack> tracks;
    };
    const Case cases[] = {
        {"100px 1fr", {T(G::kPx, 100, G::kPx, 100), T(G::kAuto, 0, G::kFr, 1)}},
        {"50% auto 2fr", {T(G::kPercent, 0.5f, G::kPercent, 0.5f), T(G::kAuto, 0, G::kAuto, 0), T(G::kAuto, 0, G::kFr, 2)}},
        {"120", {T(G::kPx, 120, G::kPx, 120)}},
        {"  5. .5  12.25px ", {T(G::kPx, 5, G::kPx, 5), T(G::kPx, 0.5f, G::kPx, 0.5f), T(G::kPx, 12.25f, G::kPx, 12.25f)}},
        {"min-content max-content", {T(G::kMinContent, 0, G::kMinContent, 0), T(G::kMaxContent, 0, G::kMaxContent, 0)}},
        {"minmax(100px, 1fr)", {T(G::kPx, 100, G::kFr, 1)}},
        {"minmax( auto ,max-content )", {T(G::kAuto, 0, G::kMaxContent, 0)}},
        {"fit-content(40px)", {T(G::kAuto, 0, G::kFitContent, 40)}},
        {"repeat(3, 10px 20px)",
         {T(0, 10, 0, 10), T(0, 20, 0, 20), T(0, 10, 0, 10), T(0, 20, 0, 20), T(0, 10, 0, 10), T(0, 20, 0, 20)}},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseOk(c.text).tracks, c.tracks) << c.text;
    EXPECT_EQ(ParseOk("120").tracks, ParseOk("120px").tracks);
}

TEST(GridTracks, AutoRepeat) {
    UiGridTrackList l = ParseOk("10px repeat(auto-fill, minmax(100px, 1fr)) 20px");
    EXPECT_EQ(l.auto_position, 1);
    EXPECT_EQ(l.auto_kind, 0);
    ASSERT_EQ(l.auto_tracks.size(), 1u);
    EXPECT_EQ(l.auto_tracks[0], T(G::kPx, 100, G::kFr, 1));
    EXPECT_EQ(l.tracks.size(), 2u);
    UiGridTrackList fit = ParseOk("repeat(auto-fit, 50%)");
    EXPECT_EQ(fit.auto_kind, 1);
    EXPECT_TRUE(fit.tracks.empty());
}

TEST(GridTracks, Refusals) {
    struct Case {
        const char* text;
        bool allow;
        const char* message;
    };
    const Case cases[] = {
        {"10em", true, "expected a track size at 'em'"},
        {"autox", true, "expected a track size at 'autox'"},
        {"repeat(2.5, 1fr)", true, "repeat() takes a positive count, auto-fill or auto-fit"},
        {"repeat(0, 1fr)", true, "repeat() takes a positive count, auto-fill or auto-fit"},
        {"repeat(-1, 1fr)", true, "repeat() takes a positive count, auto-fill or auto-fit"},
        {"repeat(1000, 1px 1px)", true, "a track list holds at most 1000 tracks"},
        {"repeat(auto-fit, 1fr)", true, "an auto-fill or auto-fit repeat needs fixed track sizes"},
        {"repeat(auto-fill, 10px)", false, "a track list holds at most one auto-fill or auto-fit repeat"},
        {"repeat(auto-fill, 10px) repeat(auto-fit, 10px)", true,
         "a track list holds at most one auto-fill or auto-fit repeat"},
        {"minmax(1fr, 100px)", true, "a flexible fr size cannot be the minimum of minmax()"},
        {"minmax(10px)", true, "minmax(min, max) is malformed"},
        {"minmax 10px", true, "minmax needs '('"},
        {"fit-content(40%)", true, "fit-content(N) takes one length in px"},
        {"", true, "the track list is empty"},
        {"    ", true, "the track list is empty"},
        {"repeat 3", true, "repeat needs '('"},
        {"repeat(3 1fr)", true, "repeat(count, tracks) needs a comma"},
        {"repeat(3, 1fr", true, "repeat( is not closed"},
        {"repeat(3, )", true, "repeat() lists no track"},
        {"repeat(2, foo)", true, "expected a track size at 'foo)'"},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseFail(c.text, c.allow), c.message) << c.text;
    // Not empty: the auto repeat alone is a list.
    ParseOk("repeat(auto-fill, 100px)");
    // 1000 tracks are allowed, one more is not.
    ParseOk("repeat(1000, 1px)");
    EXPECT_EQ(ParseFail("repeat(1000, 1px) 1px"), "a track list holds at most 1000 tracks");
    EXPECT_EQ(ParseFail("repeat(999, 1px) repeat(auto-fill, 1px 1px)"), "a track list holds at most 1000 tracks");
}

TEST(GridTracks, FixedSize) {
    EXPECT_FLOAT_EQ(G::FixedSize(T(G::kPx, 10, G::kPx, 10), 500), 10);
    // Percent max raised to a px min.
    EXPECT_FLOAT_EQ(G::FixedSize(T(G::kPx, 80, G::kPercent, 0.1f), 500), 80);
    EXPECT_FLOAT_EQ(G::FixedSize(T(G::kPx, 20, G::kPercent, 0.1f), 500), 50);
    // Percentages truncate to 1/64 px: 33.3 % of 100 = 33.3 -> 33.296875.
    EXPECT_FLOAT_EQ(G::FixedSize(T(G::kPercent, 0.333f, G::kPercent, 0.333f), 100), 2131.0f / 64.0f);
    EXPECT_FLOAT_EQ(G::FixedSize(T(G::kPx, 100, G::kFr, 1), 500), 100);
    EXPECT_FLOAT_EQ(G::FixedSize(T(G::kAuto, 0, G::kFr, 1), 500), 0);
}

TEST(GridTracks, Expand) {
    UiGridExpandedTracks e;
    UiGridTrackList l = ParseOk("repeat(auto-fill, 100px)");
    G::Expand(l, true, 500, 10, e, 0);
    EXPECT_EQ(e.tracks.size(), 4u);  // (500 + 10) / 110 = 4.6
    EXPECT_EQ(e.first_repeated, 0u);
    EXPECT_EQ(e.repeated_count, 4u);
    G::Expand(l, false, 0, 10, e, 0);
    EXPECT_EQ(e.tracks.size(), 1u);
    G::Expand(l, false, 0, 10, e, 250);  // minimum rounds up: 260 / 110 = 2.36 -> 3
    EXPECT_EQ(e.tracks.size(), 3u);

    UiGridTrackList mixed = ParseOk("50px repeat(auto-fit, 20px 30px) 50px");
    G::Expand(mixed, true, 300, 0, e, 0);  // (300 - 100) / 50 = 4
    ASSERT_EQ(e.tracks.size(), 10u);
    EXPECT_EQ(e.first_repeated, 1u);
    EXPECT_EQ(e.repeated_count, 8u);
    EXPECT_EQ(e.auto_kind, 1);
    EXPECT_EQ(e.tracks[1], T(0, 20, 0, 20));
    EXPECT_EQ(e.tracks[9], T(0, 50, 0, 50));

    // The cap keeps the expansion at 1000 tracks.
    UiGridTrackList tiny = ParseOk("repeat(auto-fill, 1px)");
    G::Expand(tiny, true, 1e9f, 0, e, 0);
    EXPECT_EQ(e.tracks.size(), 1000u);

    UiGridTrackList plain = ParseOk("1fr 2fr");
    G::Expand(plain, true, 100, 0, e, 0);
    EXPECT_EQ(e.tracks, plain.tracks);
    EXPECT_EQ(e.repeated_count, 0u);
}

// Random lists of px tracks against a direct model of the counted-repeat expansion.
TEST(GridTracks, RandomCountedRepeatsMatchModel) {
    std::mt19937 rng(7);
    for (int iter = 0; iter < 300; ++iter) {
        std::string text;
        std::vector<UiGridTrack> model;
        const int items = 1 + static_cast<int>(rng() % 5);
        for (int i = 0; i < items; ++i) {
            if (rng() % 2) {
                const int v = static_cast<int>(rng() % 500);
                text += std::to_string(v) + "px ";
                model.push_back(T(0, static_cast<float>(v), 0, static_cast<float>(v)));
            } else {
                const int count = 1 + static_cast<int>(rng() % 4);
                const int a = static_cast<int>(rng() % 9) + 1;
                text += "repeat(" + std::to_string(count) + ", " + std::to_string(a) + "fr 7%) ";
                for (int k = 0; k < count; ++k) {
                    model.push_back(T(G::kAuto, 0, G::kFr, static_cast<float>(a)));
                    model.push_back(T(G::kPercent, 0.07f, G::kPercent, 0.07f));
                }
            }
        }
        EXPECT_EQ(ParseOk(text).tracks, model) << text;
    }
}
