#pragma once
// Names and stable handles for entities. EntityRegistry binds an entity id to a name and
// answers both directions; EntityHandles hands out 64-bit handles that survive the
// replacement of their entity. Both are process-wide, created on first use, and take no
// locks: callers serialise access (the engine frame's thread).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Oskeldar::Quorvane {

// Open-addressing table {u64 key, u32 value}: key 0 marks an empty slot, Fibonacci
// hashing of the key, linear probing, load at most one half, backward-shift erase.
class RegistryIndex {
public:
    static constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
    struct Slot {
        uint64_t key = 0;
        uint32_t value = kNoSlot;
    };

    uint64_t Capacity() const { return slots_.size(); }
    uint64_t Count() const { return count_; }
    uint64_t Home(uint64_t key) const { return ((key * 0x9E3779B97F4A7C15ull) >> 17) & (slots_.size() - 1); }
    void Insert(uint64_t key, uint32_t value);
    void EraseAt(uint64_t slot);
    void Clear();
    // Slot index of the first occupied slot with this key for which match(value) holds,
    // walking from the key's home; kNoSlot on a miss.
    template <typename Match>
    uint64_t Find(uint64_t key, Match&& match) const {
        if (slots_.empty() || key == 0) return kNoSlot;
        const uint64_t mask = slots_.size() - 1;
        for (uint64_t i = Home(key), n = 0; n < slots_.size(); i = (i + 1) & mask, ++n) {
            if (slots_[i].key == 0) return kNoSlot;
            if (slots_[i].key == key && match(slots_[i].value)) return i;
        }
        return kNoSlot;
    }
    Slot& At(uint64_t slot) { return slots_[slot]; }
    const Slot& At(uint64_t slot) const { return slots_[slot]; }

private:
    void Grow(uint64_t needed);
    std::vector<Slot> slots_;
    uint64_t count_ = 0;
};

struct RegistryEntry {
    uint64_t entityId = 0;
    uint64_t nameHash = 0;
    std::string name;
};

struct NameBinding {
    uint64_t entityId = 0;
    const char* name = nullptr;
    uint64_t nameLength = 0;
    uint64_t nameHash = 0;  // 0: computed
};

struct DetachRecord {
    std::vector<uint32_t> slots;
    std::vector<uint8_t> flags;
    // Entities a batch renamed that were registered before it: their earlier name, so
    // undoing the batch gives it back instead of forgetting them.
    struct Renamed {
        uint64_t entityId;
        std::string name;
        bool heldName;
    };
    std::vector<Renamed> renamed;
};

struct EntityNameEntry {
    uint64_t entityId = 0;
    std::string name;
};

class EntityRegistry {
public:
    static EntityRegistry& Instance();
    static uint64_t HashName(std::string_view name);

    void SetName(uint64_t id, std::string_view name);
    uint64_t FindByName(std::string_view name) const;
    std::string NameOf(uint64_t id) const;
    void Remove(uint64_t id);
    std::vector<EntityNameEntry> Snapshot() const;
    void Clear();

    void DetachMany(const std::vector<uint64_t>& ids, DetachRecord& record);
    uint64_t RegisterBatch(const std::vector<NameBinding>& bindings, DetachRecord& record);
    void CommitDetached(DetachRecord& record);
    void RollbackBatch(const std::vector<NameBinding>& bindings, DetachRecord& record);
    void Reattach(const DetachRecord& record);

    // Diagnostics for tests and memory reports.
    uint64_t IdIndexCapacity() const { return ids_.Capacity(); }
    uint64_t NameIndexCapacity() const { return names_.Capacity(); }
    uint64_t EntryCount() const { return entries_.size(); }

private:
    uint32_t SlotOf(uint64_t id) const;
    uint64_t NameSlot(std::string_view name, uint64_t hash) const;
    uint32_t Allocate(uint64_t id, std::string_view name, uint64_t hash);
    void LinkName(uint32_t slot);
    void UnlinkName(uint32_t slot);
    void EraseId(uint64_t id, uint32_t slot);
    void Detach(uint64_t id, DetachRecord& record);
    void UndoBindings(const std::vector<NameBinding>& bindings, size_t count, DetachRecord& record);

    std::vector<RegistryEntry> entries_;
    std::vector<uint32_t> free_;
    RegistryIndex ids_;
    RegistryIndex names_;
};

class EntityHandles {
public:
    static EntityHandles& Instance();

    uint64_t HandleOf(uint64_t entity);
    uint64_t EntityOf(uint64_t handle) const;
    void Rebind(uint64_t handle, uint64_t entity);
    void ReleaseEntity(uint64_t entity);
    uint64_t Count() const { return ByHandle.size(); }
    void Clear();

    std::unordered_map<uint64_t, uint64_t> ByHandle;
    std::unordered_map<uint64_t, uint64_t> ByEntity;
    uint64_t NextHandle = 1;
};

namespace Ecs {
// Row deletion behind DestroyEntityAndName; the engine installs the full teardown (rows
// sorted, animation palettes released); by default every row of the entity is deleted.
using EntityRowsDestroyer = uint32_t (*)(uint64_t entity);
void SetEntityRowsDestroyer(EntityRowsDestroyer destroyer);
// Deletes every row of the entity, forgets its name; the number of rows deleted.
uint32_t DestroyEntityAndName(uint64_t entity);
}  // namespace Ecs

}  // namespace Oskeldar::Quorvane
