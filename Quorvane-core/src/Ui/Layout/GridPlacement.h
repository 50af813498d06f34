#pragma once
// Grid item placement and grid track sizing: the areas of a grid container's children
// from their line values (auto-placement, sparse or dense, row or column flow) and the
// sizes of one axis's tracks from the items' contributions. Both run once per grid
// container per layout; the working storage is the caller's and is reused.
//
// Line values come from page CSS (the translator passes up to +-10000, the columns hold
// any int16), so the occupancy is kept per row that holds an item and per interval of
// columns in use: its memory follows the items, never the line numbers.
//
// Not thread-safe per work object; distinct work objects may be used from any thread.
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Ui/Layout/GridTracks.h"

namespace Oskeldar::Quorvane::Ui {

struct UiGridItemArea {
    int32_t column_start = 0, column_span = 1, row_start = 0, row_span = 1;
    bool operator==(const UiGridItemArea&) const = default;
};

struct UiGridPlacementResult {
    uint32_t column_count = 0, row_count = 0;
    uint32_t columns_before = 0, rows_before = 0;  // implicit tracks added before the explicit grid
};

// One axis after reading its two line values; spans are 1 ... 1000.
struct UiGridAxisPlacement {
    bool definite = false;
    int32_t start = 0, span = 1;
};

// Line indexes bounding an out-of-flow child; -1 for auto or outside 0 ... C.
struct UiGridLineRange {
    int32_t start = -1, end = -1;
};

struct UiGridPlacementWork {
    // Per child, inner and outer axis.
    std::vector<UiGridAxisPlacement> inner, outer;
    std::vector<uint8_t> placed;
    // Occupied inner intervals [first, second) per outer line, sorted and disjoint.
    std::unordered_map<int32_t, std::vector<std::pair<int32_t, int32_t>>> rows;
    // Sparse cursor of each outer line that a line-locked child used.
    std::unordered_map<int32_t, int32_t> cursors;
};

struct UiGridItemContribution {
    float min_content = 0.0f, max_content = 0.0f, minimum = 0.0f;
};

struct UiGridAxisSizing {
    const UiGridTrack* tracks = nullptr;
    uint32_t track_count = 0;
    const uint32_t* item_starts = nullptr;
    const uint32_t* item_spans = nullptr;
    const UiGridItemContribution* contributions = nullptr;
    uint32_t item_count = 0;
    float available = 0.0f;  // mode 0 only
    float gap = 0.0f;
    uint8_t mode = 0;        // 0 definite, 1 min-content constraint, 2 max-content constraint
    float minimum_size = -1.0f, maximum_size = -1.0f;  // -1 when none
    uint8_t stretch = 0;
};

struct UiGridSizingWork {
    std::vector<float> base, limit, planned, incurred;
    std::vector<uint8_t> flexible, growable;
    std::vector<uint32_t> affected;
    std::vector<uint32_t> order;    // spanning items by span, then item order
    std::vector<uint8_t> crosses;   // per item: spans a flexible track
    // The most passes any distributing loop (cap 64) and fr search (cap 1024) took in the
    // last call; the caps bound every loop.
    uint32_t most_distribute_passes = 0, most_fr_passes = 0;
};

namespace UiGridTracks {

inline constexpr int32_t kMaxSpan = 1000;
inline constexpr uint32_t kDistributePassCap = 64;
inline constexpr uint32_t kFrPassCap = 1024;

UiGridAxisPlacement ResolveAxis(int16_t startValue, int16_t endValue, uint32_t explicitCount);

// lines: four values per child (column start, column end, row start, row end).
void PlaceItems(const int16_t* lines, uint32_t childCount, uint32_t explicitColumns, uint32_t explicitRows,
                bool columnFlow, bool dense, UiGridPlacementWork& work, UiGridItemArea* areas,
                UiGridPlacementResult& result);

UiGridLineRange ResolveLines(int16_t startValue, int16_t endValue, uint32_t explicitCount, uint32_t shift,
                             uint32_t trackCount);

// The count tracks of one final axis: the tracks added before the explicit grid take the
// auto list from its end backwards, those after it from its start; an empty auto list
// gives {auto, auto}. collapsed is count zero bytes.
void BuildFinalTracks(const UiGridExpandedTracks& expanded, uint32_t count, uint32_t before,
                      const std::vector<UiGridTrack>& autoList, std::vector<UiGridTrack>& tracks,
                      std::vector<uint8_t>& collapsed);

// Auto-fit tracks of the repeat that no item's span covers (columns when columns is set)
// become {0 px, 0 px} and are flagged collapsed.
void CollapseEmptyAutoFitTracks(const UiGridExpandedTracks& expanded, uint32_t before, const UiGridItemArea* areas,
                                uint32_t itemCount, bool columns, std::vector<UiGridTrack>& tracks,
                                std::vector<uint8_t>& collapsed);

void SizeTracks(const UiGridAxisSizing& axis, UiGridSizingWork& work, float* sizes);

// The fr size over tracks [first, end) for a space, with the track's current bases.
float FindFrSize(const UiGridAxisSizing& axis, UiGridSizingWork& work, uint32_t first, uint32_t end, float space);

}  // namespace UiGridTracks
}  // namespace Oskeldar::Quorvane::Ui
