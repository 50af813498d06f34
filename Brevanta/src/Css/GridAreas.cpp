#include "Css/GridAreas.h"

#include <algorithm>

namespace Oskeldar::Brevanta::Css {
namespace {

bool IsCellSpace(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool IsNameByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c >= 0x80;
}

struct Extent {
    uint32_t minRow, maxRow, minColumn, maxColumn, cells;
};

GridAreas GridAreasFail(GridAreas r, uint8_t kind) {
    r.failed = 1;
    r.failureKind = kind;
    return r;
}

}  // namespace

GridAreas ParseGridTemplateAreas(std::span<const std::string_view> rows, GridArea* areas) {
    GridAreas r;
    if (rows.size() > kMaxGridAreaRows) return GridAreasFail(r, kGridAreasOverLimit);
    Extent extent[kMaxGridAreas];
    uint32_t columns = 0;
    for (uint32_t i = 0; i < rows.size(); ++i) {
        const std::string_view s = rows[i];
        uint32_t j = 0;
        size_t p = 0;
        while (p < s.size()) {
            const unsigned char c = static_cast<unsigned char>(s[p]);
            if (IsCellSpace(c)) {
                ++p;
                continue;
            }
            size_t q = p;
            const bool dots = c == '.';
            if (dots) {
                while (q < s.size() && s[q] == '.') ++q;
            } else if (IsNameByte(c)) {
                while (q < s.size() && IsNameByte(static_cast<unsigned char>(s[q]))) ++q;
            } else {
                return GridAreasFail(r, kGridAreasInvalid);
            }
            if (j == kMaxGridAreaColumns) return GridAreasFail(r, kGridAreasOverLimit);
            if (!dots) {
                const std::string_view name = s.substr(p, q - p);
                uint32_t a = 0;
                while (a < r.areaCount && areas[a].name != name) ++a;
                if (a == r.areaCount) {
                    if (r.areaCount == kMaxGridAreas) return GridAreasFail(r, kGridAreasOverLimit);
                    areas[a] = {name, 0, 0, 0, 0};
                    extent[a] = {i, i, j, j, 0};
                    ++r.areaCount;
                }
                Extent& e = extent[a];
                e.minRow = std::min(e.minRow, i);
                e.maxRow = std::max(e.maxRow, i);
                e.minColumn = std::min(e.minColumn, j);
                e.maxColumn = std::max(e.maxColumn, j);
                ++e.cells;
            }
            ++j;
            p = q;
        }
        if (j == 0 || (i > 0 && j != columns)) return GridAreasFail(r, kGridAreasInvalid);
        columns = j;
    }
    for (uint32_t a = 0; a < r.areaCount; ++a) {
        const Extent& e = extent[a];
        if ((e.maxColumn - e.minColumn + 1) * (e.maxRow - e.minRow + 1) != e.cells) return GridAreasFail(r, kGridAreasInvalid);
        areas[a].rowStart = uint16_t(e.minRow + 1);
        areas[a].rowEnd = uint16_t(e.maxRow + 2);
        areas[a].columnStart = uint16_t(e.minColumn + 1);
        areas[a].columnEnd = uint16_t(e.maxColumn + 2);
    }
    r.rowCount = uint32_t(rows.size());
    r.columnCount = columns;
    return r;
}

uint16_t GridAreaLine(const GridAreas& result, const GridArea* areas, std::string_view name, bool rows, bool end) {
    auto find = [&](std::string_view n) -> const GridArea* {
        for (uint32_t a = 0; a < result.areaCount; ++a)
            if (areas[a].name == n) return &areas[a];
        return nullptr;
    };
    auto line = [&](const GridArea& a, bool atEnd) {
        return rows ? (atEnd ? a.rowEnd : a.rowStart) : (atEnd ? a.columnEnd : a.columnStart);
    };
    if (result.failed) return 0;
    if (const GridArea* a = find(name)) return line(*a, end);
    for (const auto& [suffix, atEnd] : {std::pair<std::string_view, bool>{"-start", false}, {"-end", true}}) {
        if (name.size() > suffix.size() && name.ends_with(suffix))
            if (const GridArea* a = find(name.substr(0, name.size() - suffix.size()))) return line(*a, atEnd);
    }
    return 0;
}

}  // namespace Oskeldar::Brevanta::Css
