#pragma once
// A writable view of one column of a UI table for tests, DIRTY columns included (through
// their dirty-bit view); null when the table or column is missing.
#include <cstdint>

#include "Ecs/DoDB/Engine/TableHandle.h"

namespace uirowstest {

template <typename T>
T* Cells(const char* table, const char* column) {
    const Oskeldar::Quorvane::Ecs::DoDB::TableHandle h = Oskeldar::Quorvane::Ecs::DoDB::TableHandle::FromName(table);
    auto* p = static_cast<T*>(h.ColumnForWriteData(column));
    uint8_t* dirty = nullptr;
    if (!p) p = static_cast<T*>(h.GetColumnForWriteDirty(column, &dirty).data);
    return p;
}

}  // namespace uirowstest
