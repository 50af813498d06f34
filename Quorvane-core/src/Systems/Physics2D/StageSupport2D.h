#pragma once
// Small shared pieces of the 2D stage systems: scratch growth that reports failure instead
// of throwing, write pointers with their dirty bits, and the dirty marks of awake runs.
#include <cstdint>
#include <new>
#include <vector>

#include "Ecs/DoDB/Engine/TableHandle.h"

namespace Oskeldar::Quorvane::Stages2D {

// Grows (never shrinks) to at least n values, new ones 0; false when memory runs out.
template <typename T>
bool Grow(std::vector<T>& v, uint64_t n) {
    if (v.size() >= n) return true;
    try {
        v.resize(n, T{});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The column's cells for writing (null when absent); DIRTY columns are handed out with
// their bitmap, which the caller marks through MarkRuns.
void* WritableColumn(const Ecs::DoDB::TableHandle& table, const char* column);
// Sets the column's dirty bits of every awake run of [0, count) (all rows without asleep).
void MarkRuns(const char* table, const char* column, const uint8_t* asleep, uint64_t count);

}  // namespace Oskeldar::Quorvane::Stages2D

namespace Oskeldar::Quorvane::Systems::Detail {
void NoteStage(const char* stage, float dt);
}  // namespace Oskeldar::Quorvane::Systems::Detail
