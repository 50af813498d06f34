#pragma once
// Elements whose drawn rectangle had to be cut to the normalized range, with their full
// rectangle, sorted by entity. The layout's rectangle writer keeps it; draw, input and the
// browser read the exact rectangle back. Main thread only.
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

struct UiContextRect {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const UiContextRect&) const = default;
};

class UiContextTable {
public:
    struct Entry {
        uint64_t entity = 0;
        UiContextRect rect;
    };
    static constexpr uint8_t kCutBit = 0x40;

    static UiContextTable& Instance();

    // Bit 6 of the new state inserts or replaces the entry; bit 6 only in the old state
    // removes it.
    void Update(uint64_t entity, uint8_t oldState, uint8_t newState, const UiContextRect& rect);
    bool Find(uint64_t entity, UiContextRect& out) const;
    // Drops the listed entities (ascending) and keeps the others in order; the count dropped.
    uint32_t RemoveMany(const std::vector<uint64_t>& ascendingEntities);
    void Clear() { entries_.clear(); }
    const std::vector<Entry>& Entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

}  // namespace Oskeldar::Quorvane::Ui
