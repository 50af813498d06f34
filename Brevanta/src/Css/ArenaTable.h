#pragma once
// A fixed-limit table of records over one arena region. Appends are a bounds check and a
// count increment in the common case; the region commits pages in doubling steps. A
// table that is full records how many records it needed (its demand) so that the owner
// can grow and retry; cutting back only lowers the count and remembers the peak.
#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "Host/Arena.h"

namespace Oskeldar::Brevanta::Css {

template <typename T>
struct ArenaTable {
    static_assert(std::is_trivially_copyable_v<T>);

    T* items = nullptr;
    uint64_t limit = 0;     // most records the region can ever hold; 0 = no storage
    uint32_t count = 0;
    uint32_t capacity = 0;  // records the committed part holds now
    uint32_t peak = 0;      // largest count a cut-back found since the last reset
    uint64_t demand = 0;    // largest count needed beyond `limit` since demands were cleared
    Quorvane::Arena* arena = nullptr;

    // Room for n records in all.
    bool Reserve(uint64_t n) {
        if (n <= capacity) return true;
        if (n > limit) {
            demand = std::max(demand, n);
            return false;
        }
        if (!arena || !items) return false;
        const uint64_t now = Quorvane::Arena::GrowRegion(arena, items, sizeof(T), n, limit);
        capacity = static_cast<uint32_t>(std::max<uint64_t>(capacity, now));
        return capacity >= n;
    }
    // n new records at the end, or null (nothing changed) when there is no room.
    T* Extend(uint32_t n) {
        if (!Reserve(uint64_t(count) + n)) return nullptr;
        T* p = items + count;
        count += n;
        return p;
    }
    bool Append(const T& record) {
        T* p = Extend(1);
        if (!p) return false;
        *p = record;
        return true;
    }
    void CutBack(uint32_t c) {
        peak = std::max(peak, count);
        count = std::min(count, c);
    }
    void Empty() { CutBack(0); }
    void ClearDemand() { demand = 0; }
    uint32_t Reached() const { return std::max(peak, count); }
    T& operator[](uint32_t i) { return items[i]; }
    const T& operator[](uint32_t i) const { return items[i]; }
    T* begin() { return items; }
    T* end() { return items + count; }
    const T* begin() const { return items; }
    const T* end() const { return items + count; }
};

}  // namespace Oskeldar::Brevanta::Css
