#include "Ui/RowReads/UiRowReads.h"

#include <cstring>

#include "Ui/Rows/UiStore.h"
#include "Ui/Tables/UiEncode.h"

namespace Oskeldar::Quorvane::Ui::UiStore {

float ReadFloatOr(UiTableName table, uint64_t entity, const char* column, float fallback) {
    float v = 0.0f;
    return ReadCell(table, entity, column, &v, sizeof v) ? v : fallback;
}

uint16_t ReadU16Or(UiTableName table, uint64_t entity, const char* column, uint16_t fallback) {
    uint16_t v = 0;
    return ReadCell(table, entity, column, &v, sizeof v) ? v : fallback;
}

float GetImageObjectPercentX(uint64_t entity) {
    return ReadFloatOr(UiTables::kImage, entity, "ui_img_oxp", UiColumnDefault::kImageObjectPercent);
}

float GetImageObjectPercentY(uint64_t entity) {
    return ReadFloatOr(UiTables::kImage, entity, "ui_img_oyp", UiColumnDefault::kImageObjectPercent);
}

uint16_t GetBoxShrink(uint64_t entity) { return ReadU16Or(UiTables::kBox, entity, "ui_shrink", UiColumnDefault::kShrink); }

uint64_t GetElementParent(uint64_t entity) {
    uint64_t parent = 0;
    return ReadCell(UiTables::kElement, entity, "ui_parent", &parent, sizeof parent) ? parent : 0;
}

void InvalidateRowIndex(const char* table) {
    if (!table) return;
    static constexpr UiTableName kAll[] = {
        UiTables::kCanvas, UiTables::kElement, UiTables::kBox,       UiTables::kFlex,     UiTables::kImage,
        UiTables::kModel,  UiTables::kPaint,   UiTables::kText,      UiTables::kTextInput, UiTables::kVector,
        UiTables::kViewport, UiTables::kTextSpan, UiTables::kInline};
    for (const UiTableName& name : kAll)
        if (std::strcmp(name.Text(), table) == 0) UiRowCache::Invalidate(name);
}

}  // namespace Oskeldar::Quorvane::Ui::UiStore
