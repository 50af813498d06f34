#include "Ui/LayoutTables/Borders.h"

#include <algorithm>

#include "Ecs/DoDB/Engine/TableHandle.h"

namespace Oskeldar::Quorvane::Ui {

UiBorderList UiBorders::Gather(std::vector<UiBorderRecord>& records) {
    records.clear();
    const Ecs::DoDB::TableHandle box("UiBox", 5);
    if (!box.Found()) return {};
    const uint64_t rows = box.RowCount();
    if (rows == 0) return {};
    static constexpr const char* kWidths[4] = {"ui_bdl", "ui_bdt", "ui_bdr", "ui_bdb"};
    static constexpr const char* kColours[4] = {"ui_bcl", "ui_bct", "ui_bcr", "ui_bcb"};
    const auto* ids = static_cast<const uint64_t*>(box.ColumnData("entity_id"));
    const uint16_t* widths[4];
    const uint32_t* colours[4];
    for (int k = 0; k < 4; ++k) {
        widths[k] = static_cast<const uint16_t*>(box.ColumnData(kWidths[k]));
        colours[k] = static_cast<const uint32_t*>(box.ColumnData(kColours[k]));
        if (!widths[k] || !colours[k]) return {};
    }
    if (!ids) return {};
    for (uint64_t r = 0; r < rows; ++r) {
        UiBorderRecord rec;
        rec.entity = ids[r];
        bool visible = false;
        for (int k = 0; k < 4; ++k) {
            rec.width[k] = widths[k][r] / 64.0f;
            rec.colour[k] = colours[k][r];
            visible = visible || (widths[k][r] > 0 && rec.colour[k] >= 0x01000000u);
        }
        if (visible) records.push_back(rec);
    }
    std::sort(records.begin(), records.end(),
              [](const UiBorderRecord& a, const UiBorderRecord& b) { return a.entity < b.entity; });
    return {records.empty() ? nullptr : records.data(), records.size()};
}

}  // namespace Oskeldar::Quorvane::Ui
