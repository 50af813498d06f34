#include "Ui/Rows/UiEntityIndexMap.h"

namespace Oskeldar::Quorvane::Ui {

bool UiEntityIndexMap::Find(uint64_t entity, uint64_t& row) const {
    if (entity == 0 || slotCount_ == 0) return false;
    const uint64_t mask = slotCount_ - 1;
    for (uint64_t i = HomeSlot(entity, slotCount_);; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.entity == entity) {
            row = s.row;
            return true;
        }
        if (s.entity == 0) return false;
    }
}

bool UiEntityIndexMap::Place(uint64_t entity, uint64_t row) {
    const uint64_t mask = slotCount_ - 1;
    for (uint64_t i = HomeSlot(entity, slotCount_);; i = (i + 1) & mask) {
        Slot& s = slots_[i];
        if (s.entity == entity) {
            s.row = row;
            return false;
        }
        if (s.entity == 0) {
            s.entity = entity;
            s.row = row;
            ++count_;
            return true;
        }
    }
}

bool UiEntityIndexMap::Insert(uint64_t entity, uint64_t row) {
    if (entity == 0) return false;
    Reserve(count_ + 1);
    return Place(entity, row);
}

void UiEntityIndexMap::Erase(uint64_t entity) {
    if (entity == 0 || slotCount_ == 0) return;
    const uint64_t mask = slotCount_ - 1;
    uint64_t hole = HomeSlot(entity, slotCount_);
    while (slots_[hole].entity != entity) {
        if (slots_[hole].entity == 0) return;
        hole = (hole + 1) & mask;
    }
    slots_[hole] = {0, 0};
    --count_;
    for (uint64_t j = (hole + 1) & mask; slots_[j].entity != 0; j = (j + 1) & mask) {
        const uint64_t h = HomeSlot(slots_[j].entity, slotCount_);
        // The entry stays when its home lies cyclically in (hole, j].
        const bool stays = hole < j ? (h > hole && h <= j) : (h > hole || h <= j);
        if (stays) continue;
        slots_[hole] = slots_[j];
        slots_[j] = {0, 0};
        hole = j;
    }
}

void UiEntityIndexMap::Reserve(uint64_t wanted) {
    uint64_t n = slotCount_ ? slotCount_ : kMinSlots;
    while (n < 2 * wanted) n *= 2;
    if (n == slotCount_) return;
    std::unique_ptr<Slot[]> old = std::move(slots_);
    const uint64_t oldCount = slotCount_;
    slots_.reset(new Slot[n]());
    slotCount_ = n;
    count_ = 0;
    for (uint64_t i = 0; i < oldCount; ++i)
        if (old[i].entity != 0) Place(old[i].entity, old[i].row);
}

void UiEntityIndexMap::Clear() {
    for (uint64_t i = 0; i < slotCount_; ++i) slots_[i] = {0, 0};
    count_ = 0;
}

}  // namespace Oskeldar::Quorvane::Ui
