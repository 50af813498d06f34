#pragma once
// Writes one cell of the UiElement table in place, dirty-tracked columns included.
#include <gtest/gtest.h>

#include "Ecs/DoDB/Engine/TableHandle.h"

namespace uidrawtest {

template <typename T>
void SetElementCell(const char* column, uint64_t row, T v) {
    const Oskeldar::Quorvane::Ecs::DoDB::TableHandle h("UiElement", 9);
    auto* p = static_cast<T*>(h.ColumnForWriteData(column));
    uint8_t* dirty = nullptr;
    if (!p) p = static_cast<T*>(h.GetColumnForWriteDirty(column, &dirty).data);
    ASSERT_NE(p, nullptr) << column;
    p[row] = v;
}

}  // namespace uidrawtest
