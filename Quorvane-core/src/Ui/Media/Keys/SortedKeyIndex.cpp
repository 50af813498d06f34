/*
 * Keeps a key array as sorted key and position pairs, so that lookups bisect instead of scanning.
 * Assign first compares the stored pairs with the new array and re-sorts only on a difference;
 * Find relies on that order.
 */
#include "Ui/Media/Keys/SortedKeyIndex.h"

#include <algorithm>

namespace Oskeldar::Quorvane::Ui {

void SortedKeyIndex::Assign(const uint64_t* keys, uint64_t count) {
    lookupWord = 0;
    if (!keys) count = 0;
    ++assignCount;
    if (entries.size() == count) {
        bool same = true;
        for (const Entry& e : entries) {
            if (e.position >= count || e.key != keys[e.position]) {
                same = false;
                break;
            }
        }
        // The entries hold every position once, so a full walk proves the array equal.
        if (same) return;
    }
    entries.clear();
    entries.reserve(count);
    for (uint64_t i = 0; i < count; ++i) entries.push_back({keys[i], i});
    // The position breaks ties so that Find's lower_bound lands on the smallest one: keys {7, 3,
    // 7} sort to (3,1), (7,0), (7,2), and Find(7) returns 0.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.key != b.key ? a.key < b.key : a.position < b.position;
    });
    ++generation;
}

std::optional<uint64_t> SortedKeyIndex::Find(uint64_t key) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const Entry& e, uint64_t k) { return e.key < k; });
    if (it == entries.end() || it->key != key) return std::nullopt;
    return it->position;
}

}  // namespace Oskeldar::Quorvane::Ui
