#pragma once
// Entity id to row index of one UI table: open addressing with linear probing and
// backward-shift erase (no tombstones, so a long life of appends and deletes never slows
// lookups). Sized for tables of up to a few hundred thousand rows; the load stays at or
// below one half and the slot array never shrinks. Main thread only, like its owner.
#include <cstdint>
#include <memory>

namespace Oskeldar::Quorvane::Ui {

class UiEntityIndexMap {
public:
    struct Slot {
        uint64_t entity;  // 0: empty
        uint64_t row;
    };

    static constexpr uint64_t kMinSlots = 64;

    // Entity 0 and a map without slots miss.
    bool Find(uint64_t entity, uint64_t& row) const;
    // Inserts, or overwrites the row of an entity already present; entity 0 is ignored.
    // False when the entity was present already (or is 0).
    bool Insert(uint64_t entity, uint64_t row);
    void Erase(uint64_t entity);
    // Grows so that `wanted` entries fit at load one half; never shrinks.
    void Reserve(uint64_t wanted);
    // Empties every slot, keeping the slot array.
    void Clear();

    uint64_t Count() const { return count_; }
    uint64_t SlotCount() const { return slotCount_; }
    // The home slot of an entity for a slot array of `slotCount` (a power of two).
    static uint64_t HomeSlot(uint64_t entity, uint64_t slotCount) {
        return ((entity * 0x9E3779B97F4A7C15ull) >> 20) & (slotCount - 1);
    }

private:
    bool Place(uint64_t entity, uint64_t row);

    std::unique_ptr<Slot[]> slots_;
    uint64_t slotCount_ = 0;
    uint64_t count_ = 0;
};

}  // namespace Oskeldar::Quorvane::Ui
