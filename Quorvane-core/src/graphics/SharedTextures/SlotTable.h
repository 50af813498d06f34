#pragma once
// Small integers for owners (textures): slot 0 is reserved and never handed out, freed
// slots are reused last freed first, and the table never compacts, so a live slot never
// moves. The revision lets readers on other threads tell that the table changed.
#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {

struct SlotTable {
    std::vector<const void*> owners;
    std::vector<uint32_t> freeSlots;
    std::unordered_map<const void*, uint32_t> slotOf;
    uint32_t capacity = 1;
    std::atomic<uint32_t> revision{1};

    explicit SlotTable(uint32_t requested = 1) : owners(1, nullptr), capacity(requested ? requested : 1) {}
    SlotTable(SlotTable&& o) noexcept
        : owners(std::move(o.owners)), freeSlots(std::move(o.freeSlots)), slotOf(std::move(o.slotOf)),
          capacity(o.capacity), revision(o.revision.load()) {}
    SlotTable& operator=(SlotTable&& o) noexcept {
        owners = std::move(o.owners);
        freeSlots = std::move(o.freeSlots);
        slotOf = std::move(o.slotOf);
        capacity = o.capacity;
        revision.store(o.revision.load());
        return *this;
    }

    // 0 when the owner holds no slot.
    uint32_t Find(const void* owner) const {
        auto it = slotOf.find(owner);
        return it == slotOf.end() ? 0 : it->second;
    }
    // The owner's slot, taking one when it has none; 0 when the table is full.
    uint32_t Allocate(const void* owner) {
        if (uint32_t s = Find(owner)) return s;
        uint32_t slot = 0;
        if (!freeSlots.empty()) {
            slot = freeSlots.back();
            freeSlots.pop_back();
        } else if (owners.size() < capacity) {
            slot = uint32_t(owners.size());
            owners.push_back(nullptr);
        } else {
            return 0;
        }
        owners[slot] = owner;
        slotOf[owner] = slot;
        revision.fetch_add(1);
        return slot;
    }
    bool Full() const { return freeSlots.empty() && owners.size() >= capacity; }
    // The slot the owner gave back, 0 when it had none.
    uint32_t Release(const void* owner) {
        auto it = slotOf.find(owner);
        if (it == slotOf.end()) return 0;
        const uint32_t slot = it->second;
        slotOf.erase(it);
        owners[slot] = nullptr;
        freeSlots.push_back(slot);
        revision.fetch_add(1);
        return slot;
    }
    uint32_t Allocated() const { return uint32_t(slotOf.size()); }
};

}  // namespace Oskeldar::Quorvane::Graphics
