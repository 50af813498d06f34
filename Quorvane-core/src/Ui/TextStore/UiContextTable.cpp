#include "Ui/TextStore/UiContextTable.h"

#include <algorithm>

namespace Oskeldar::Quorvane::Ui {

namespace {
std::vector<UiContextTable::Entry>::const_iterator LowerBound(const std::vector<UiContextTable::Entry>& v, uint64_t e) {
    return std::lower_bound(v.begin(), v.end(), e,
                            [](const UiContextTable::Entry& a, uint64_t b) { return a.entity < b; });
}
}  // namespace

UiContextTable& UiContextTable::Instance() {
    static UiContextTable table;
    return table;
}

void UiContextTable::Update(uint64_t entity, uint8_t oldState, uint8_t newState, const UiContextRect& rect) {
    auto it = entries_.begin() + (LowerBound(entries_, entity) - entries_.cbegin());
    const bool present = it != entries_.end() && it->entity == entity;
    if (newState & kCutBit) {
        if (present)
            it->rect = rect;
        else
            entries_.insert(it, Entry{entity, rect});
    } else if ((oldState & kCutBit) && present) {
        entries_.erase(it);
    }
}

bool UiContextTable::Find(uint64_t entity, UiContextRect& out) const {
    const auto it = LowerBound(entries_, entity);
    if (it == entries_.end() || it->entity != entity) return false;
    out = it->rect;
    return true;
}

uint32_t UiContextTable::RemoveMany(const std::vector<uint64_t>& ascendingEntities) {
    std::vector<uint64_t> sorted;
    const std::vector<uint64_t>* list = &ascendingEntities;
    if (!std::is_sorted(ascendingEntities.begin(), ascendingEntities.end())) {
        sorted = ascendingEntities;
        std::sort(sorted.begin(), sorted.end());
        list = &sorted;
    }
    size_t j = 0, write = 0;
    uint32_t removed = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        while (j < list->size() && (*list)[j] < entries_[i].entity) ++j;
        if (j < list->size() && (*list)[j] == entries_[i].entity) {
            ++removed;
            continue;
        }
        entries_[write++] = entries_[i];
    }
    entries_.resize(write);
    return removed;
}

}  // namespace Oskeldar::Quorvane::Ui
