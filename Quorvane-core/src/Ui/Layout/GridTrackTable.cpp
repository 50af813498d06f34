#include "Ui/Layout/GridTrackTable.h"

#include <algorithm>
#include <unordered_map>

#include "Ui/Tables/UiMainThread.h"

namespace Oskeldar::Quorvane::Ui::UiGridTrackTable {

namespace {

struct Table {
    std::unordered_map<uint64_t, UiGridTrackSet> map;
    uint32_t revision = 0;
};

Table& The() {
    static Table* t = new Table();
    UiCheckMainThread("UiGridTrackTable");
    return *t;
}

bool AllEmpty(const UiGridTrackSet& set) {
    for (const UiGridTrackList& list : set.lists)
        if (!list.tracks.empty() || !list.auto_tracks.empty()) return false;
    return true;
}

}  // namespace

void Set(uint64_t entity, const UiGridTrackSet& set) {
    if (entity == 0) return;
    Table& t = The();
    if (AllEmpty(set)) {
        if (t.map.erase(entity) != 0) ++t.revision;
        return;
    }
    auto it = t.map.find(entity);
    if (it != t.map.end()) {
        if (it->second == set) return;
        it->second = set;
    } else {
        t.map.emplace(entity, set);
    }
    ++t.revision;
}

const UiGridTrackSet* Find(uint64_t entity) {
    Table& t = The();
    auto it = t.map.find(entity);
    return it == t.map.end() ? nullptr : &it->second;
}

uint32_t Erase(uint64_t entity) {
    Table& t = The();
    if (t.map.erase(entity) == 0) return 0;
    ++t.revision;
    return 1;
}

void EraseMany(const std::vector<uint64_t>& ascendingIds) {
    Table& t = The();
    if (ascendingIds.empty() || t.map.empty()) return;
    uint64_t erased = 0;
    if (t.map.size() < ascendingIds.size()) {
        for (auto it = t.map.begin(); it != t.map.end();) {
            if (std::binary_search(ascendingIds.begin(), ascendingIds.end(), it->first)) {
                it = t.map.erase(it);
                ++erased;
            } else {
                ++it;
            }
        }
    } else {
        for (uint64_t id : ascendingIds) erased += t.map.erase(id);
    }
    if (erased != 0) ++t.revision;
}

void Clear() {
    Table& t = The();
    if (t.map.empty()) return;
    t.map.clear();
    ++t.revision;
}

uint32_t Revision() { return The().revision; }

uint64_t Count() { return The().map.size(); }

}  // namespace Oskeldar::Quorvane::Ui::UiGridTrackTable
