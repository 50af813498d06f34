#pragma once
// grid-template-areas: row strings to named rectangles given as grid line numbers.
#include <cstdint>
#include <span>
#include <string_view>

namespace Oskeldar::Brevanta::Css {

constexpr uint32_t kMaxGridAreaRows = 64, kMaxGridAreaColumns = 64, kMaxGridAreas = 64;

struct GridArea {
    std::string_view name;  // points into the row string
    uint16_t rowStart, rowEnd, columnStart, columnEnd;
};

enum GridAreasFailure : uint8_t { kGridAreasInvalid = 0, kGridAreasOverLimit = 1 };

struct GridAreas {
    uint32_t areaCount = 0;
    uint32_t rowCount = 0;
    uint32_t columnCount = 0;
    uint8_t failureKind = 0;  // GridAreasFailure when failed
    uint8_t failed = 0;
};

// `areas` must have room for kMaxGridAreas records.
GridAreas ParseGridTemplateAreas(std::span<const std::string_view> rows, GridArea* areas);
// The line a placement name gives on one axis and edge; 0 when none.
uint16_t GridAreaLine(const GridAreas& result, const GridArea* areas, std::string_view name, bool rows, bool end);

}  // namespace Oskeldar::Brevanta::Css
