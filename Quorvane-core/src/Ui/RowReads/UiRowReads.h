#pragma once
// Reads of single UI cells with the column's default standing in for a missing column,
// a column of another width, or an entity without a row, and the row index notice of
// bulk writers. Main thread only.
#include <cstdint>

#include "Ui/Rows/UiRowCache.h"

namespace Oskeldar::Quorvane::Ui::UiStore {

float ReadFloatOr(UiTableName table, uint64_t entity, const char* column, float fallback);
uint16_t ReadU16Or(UiTableName table, uint64_t entity, const char* column, uint16_t fallback);

// ui_img_oxp / ui_img_oyp of UiImage (50 when absent) and ui_shrink of UiBox (256).
float GetImageObjectPercentX(uint64_t entity);
float GetImageObjectPercentY(uint64_t entity);
uint16_t GetBoxShrink(uint64_t entity);

// The element's ui_parent cell; 0 without a UiElement row or a ui_parent column.
uint64_t GetElementParent(uint64_t entity);

// Tells the row index of the UI table with this name that rows arrived or moved; other
// names do nothing.
void InvalidateRowIndex(const char* table);

}  // namespace Oskeldar::Quorvane::Ui::UiStore
