#pragma once
// Grid track lists as written in a UI document (tcols=, trows=, autocols=, autorows=):
// a restricted form of the CSS grid track-list grammar, parsed once while a document is
// validated and expanded for the container's size at layout time.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

// One track sizing function. kind: 0 px, 1 percent, 2 fr, 3 auto, 4 min-content,
// 5 max-content, 6 fit-content (only as a max). value: px, the fraction (50% is 0.5),
// the flex factor, 0, or the fit-content limit in px.
struct UiGridBreadth {
    uint8_t kind = 3;
    float value = 0.0f;
    bool operator==(const UiGridBreadth&) const = default;
};

struct UiGridTrack {
    UiGridBreadth min;
    UiGridBreadth max;
    bool operator==(const UiGridTrack&) const = default;
};

struct UiGridTrackList {
    std::vector<UiGridTrack> tracks;        // counted repeats already repeated
    int32_t auto_position = -1;             // index before which the auto repeat stands
    std::vector<UiGridTrack> auto_tracks;   // the auto repeat's tracks, once
    uint8_t auto_kind = 0;                  // 0 auto-fill, 1 auto-fit
    bool operator==(const UiGridTrackList&) const = default;
};

// Columns, rows, implicit columns, implicit rows.
struct UiGridTrackSet {
    UiGridTrackList lists[4];
    bool operator==(const UiGridTrackSet&) const = default;
};

struct UiGridExpandedTracks {
    std::vector<UiGridTrack> tracks;
    uint32_t first_repeated = 0;
    uint32_t repeated_count = 0;
    uint8_t auto_kind = 0;
};

namespace UiGridTracks {

inline constexpr uint32_t kMaxTracks = 1000;

enum BreadthKind : uint8_t { kPx = 0, kPercent = 1, kFr = 2, kAuto = 3, kMinContent = 4, kMaxContent = 5, kFitContent = 6 };

// Reads one list. allowAutoRepeat is set for the explicit lists. On failure the message
// holds the refusal and the list what was read before it.
bool Parse(std::string_view text, bool allowAutoRepeat, UiGridTrackList& out, std::string& message);

// The track's size when it does not depend on content; percentages resolve against
// referenceSize truncated to 1/64 px.
float FixedSize(const UiGridTrack& track, float referenceSize);

// Expands the auto repeat of a list for a container: definite size or minimum size, gap.
void Expand(const UiGridTrackList& list, bool definite, float size, float gap, UiGridExpandedTracks& out,
            float minimumSize);

}  // namespace UiGridTracks
}  // namespace Oskeldar::Quorvane::Ui
