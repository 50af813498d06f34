#pragma once
// Keys (entity ids of a column) to their positions, found by bisection. Assign is cheap
// when the column did not change, so systems may call it at the first lookup of a tick.
#include <cstdint>
#include <optional>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

struct SortedKeyIndex {
    struct Entry {
        uint64_t key;
        uint64_t position;
    };
    std::vector<Entry> entries;  // ascending by key, then by position
    uint64_t lookupWord = 0;     // for the user; reset by every Assign
    uint32_t generation = 0;     // bumped by every Assign that rebuilt entries
    uint32_t assignCount = 0;

    // A null pointer counts as an empty array.
    void Assign(const uint64_t* keys, uint64_t count);
    // The smallest position holding the key.
    std::optional<uint64_t> Find(uint64_t key) const;
};

}  // namespace Oskeldar::Quorvane::Ui
