#include "Ecs/EntityRegistry.h"

#include "Ecs/DoDB/Query/DoDbQuery.h"

namespace Oskeldar::Quorvane {

// ---------------------------------------------------------------------------------------
// RegistryIndex

void RegistryIndex::Grow(uint64_t needed) {
    uint64_t target = slots_.empty() ? 64 : slots_.size();
    while (target < 2 * needed) target *= 2;
    if (target == slots_.size()) return;
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(target, Slot{});
    count_ = 0;
    for (const Slot& s : old)
        if (s.key != 0) Insert(s.key, s.value);
}

void RegistryIndex::Insert(uint64_t key, uint32_t value) {
    Grow(count_ + 1);
    const uint64_t mask = slots_.size() - 1;
    uint64_t i = Home(key);
    while (slots_[i].key != 0) i = (i + 1) & mask;
    slots_[i] = Slot{key, value};
    ++count_;
}

void RegistryIndex::EraseAt(uint64_t h) {
    const uint64_t mask = slots_.size() - 1;
    slots_[h] = Slot{};
    --count_;
    for (uint64_t i = (h + 1) & mask; slots_[i].key != 0; i = (i + 1) & mask) {
        const uint64_t b = Home(slots_[i].key);
        // b in the cyclic range (h, i] means the key may stay where it is
        const bool stays = i > h ? (b > h && b <= i) : (b > h || b <= i);
        if (stays) continue;
        slots_[h] = slots_[i];
        slots_[i] = Slot{};
        h = i;
    }
}

void RegistryIndex::Clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    count_ = 0;
}

// ---------------------------------------------------------------------------------------
// EntityRegistry

EntityRegistry& EntityRegistry::Instance() {
    static EntityRegistry registry;
    return registry;
}

uint64_t EntityRegistry::HashName(std::string_view name) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : name) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return h == 0 ? 1 : h;
}

uint32_t EntityRegistry::SlotOf(uint64_t id) const {
    if (id == 0) return RegistryIndex::kNoSlot;
    const uint64_t s = ids_.Find(id, [](uint32_t) { return true; });
    return s == RegistryIndex::kNoSlot ? RegistryIndex::kNoSlot : ids_.At(s).value;
}

uint64_t EntityRegistry::NameSlot(std::string_view name, uint64_t hash) const {
    return names_.Find(hash, [&](uint32_t slot) { return slot < entries_.size() && entries_[slot].name == name; });
}

uint32_t EntityRegistry::Allocate(uint64_t id, std::string_view name, uint64_t hash) {
    uint32_t slot;
    if (!free_.empty()) {
        slot = free_.back();
        free_.pop_back();
    } else {
        slot = uint32_t(entries_.size());
        entries_.emplace_back();
    }
    RegistryEntry& e = entries_[slot];
    e.entityId = id;
    e.nameHash = hash;
    e.name.assign(name);
    ids_.Insert(id, slot);
    return slot;
}

void EntityRegistry::LinkName(uint32_t slot) {
    const RegistryEntry& e = entries_[slot];
    if (e.name.empty()) return;
    const uint64_t s = NameSlot(e.name, e.nameHash);
    if (s == RegistryIndex::kNoSlot)
        names_.Insert(e.nameHash, slot);
    else
        names_.At(s).value = slot;
}

void EntityRegistry::UnlinkName(uint32_t slot) {
    const RegistryEntry& e = entries_[slot];
    if (e.name.empty()) return;
    const uint64_t s = NameSlot(e.name, e.nameHash);
    if (s != RegistryIndex::kNoSlot && names_.At(s).value == slot) names_.EraseAt(s);
}

void EntityRegistry::EraseId(uint64_t id, uint32_t slot) {
    const uint64_t s = ids_.Find(id, [&](uint32_t v) { return v == slot; });
    if (s != RegistryIndex::kNoSlot) ids_.EraseAt(s);
}

void EntityRegistry::SetName(uint64_t id, std::string_view name) {
    if (id == 0) return;
    const uint64_t h = HashName(name);
    uint32_t slot = SlotOf(id);
    if (slot == RegistryIndex::kNoSlot) {
        slot = Allocate(id, name, h);
    } else if (entries_[slot].name != name) {
        UnlinkName(slot);
        entries_[slot].name.assign(name);
        entries_[slot].nameHash = h;
    }
    LinkName(slot);
}

uint64_t EntityRegistry::FindByName(std::string_view name) const {
    if (name.empty()) return 0;
    const uint64_t s = NameSlot(name, HashName(name));
    return s == RegistryIndex::kNoSlot ? 0 : entries_[names_.At(s).value].entityId;
}

std::string EntityRegistry::NameOf(uint64_t id) const {
    const uint32_t slot = SlotOf(id);
    return slot == RegistryIndex::kNoSlot ? std::string() : entries_[slot].name;
}

void EntityRegistry::Remove(uint64_t id) {
    const uint32_t slot = SlotOf(id);
    if (slot == RegistryIndex::kNoSlot) return;
    UnlinkName(slot);
    EraseId(id, slot);
    entries_[slot].entityId = 0;
    free_.push_back(slot);
}

std::vector<EntityNameEntry> EntityRegistry::Snapshot() const {
    std::vector<EntityNameEntry> out;
    out.reserve(entries_.size() - free_.size());
    for (const RegistryEntry& e : entries_)
        if (e.entityId != 0) out.push_back(EntityNameEntry{e.entityId, e.name});
    return out;
}

void EntityRegistry::Clear() {
    entries_.clear();
    free_.clear();
    ids_.Clear();
    names_.Clear();
}

void EntityRegistry::Detach(uint64_t id, DetachRecord& record) {
    const uint32_t slot = SlotOf(id);
    if (slot == RegistryIndex::kNoSlot) return;
    uint8_t flag = 0;
    const RegistryEntry& e = entries_[slot];
    if (!e.name.empty()) {
        const uint64_t s = NameSlot(e.name, e.nameHash);
        if (s != RegistryIndex::kNoSlot && names_.At(s).value == slot) {
            names_.EraseAt(s);
            flag = 1;
        }
    }
    EraseId(id, slot);
    record.slots.push_back(slot);
    record.flags.push_back(flag);
}

void EntityRegistry::DetachMany(const std::vector<uint64_t>& ids, DetachRecord& record) {
    record.slots.clear();
    record.flags.clear();
    record.renamed.clear();
    record.slots.reserve(ids.size());
    record.flags.reserve(ids.size());
    for (uint64_t id : ids) Detach(id, record);
}

void EntityRegistry::Reattach(const DetachRecord& record) {
    for (size_t i = 0; i < record.slots.size(); ++i) {
        const uint32_t slot = record.slots[i];
        ids_.Insert(entries_[slot].entityId, slot);
        if (record.flags[i] == 1) LinkName(slot);
    }
}

// Undoes the first `count` bindings of a batch: an entity the batch created is forgot,
// one that was registered before the batch gets its earlier name back.
void EntityRegistry::UndoBindings(const std::vector<NameBinding>& bindings, size_t count, DetachRecord& record) {
    for (size_t j = count; j-- > 0;) {
        const uint64_t id = bindings[j].entityId;
        const DetachRecord::Renamed* before = nullptr;
        for (const DetachRecord::Renamed& r : record.renamed)
            if (r.entityId == id) before = &r;
        if (!before) {
            Remove(id);
            continue;
        }
        const uint32_t slot = SlotOf(id);
        if (slot == RegistryIndex::kNoSlot) continue;
        UnlinkName(slot);
        entries_[slot].name = before->name;
        entries_[slot].nameHash = HashName(before->name);
        if (before->heldName) LinkName(slot);
    }
}

uint64_t EntityRegistry::RegisterBatch(const std::vector<NameBinding>& bindings, DetachRecord& record) {
    record.renamed.clear();
    for (size_t i = 0; i < bindings.size(); ++i) {
        const NameBinding& b = bindings[i];
        const std::string_view name(b.name ? b.name : "", b.name ? b.nameLength : 0);
        const uint64_t hash = b.nameHash != 0 ? b.nameHash : HashName(name);
        if (!name.empty()) {
            const uint64_t s = NameSlot(name, hash);
            if (s != RegistryIndex::kNoSlot) {
                const uint64_t holder = entries_[names_.At(s).value].entityId;
                UndoBindings(bindings, i, record);
                Reattach(record);
                record.slots.clear();
                record.flags.clear();
                record.renamed.clear();
                return holder;
            }
        }
        if (b.entityId == 0) continue;
        const uint32_t existing = SlotOf(b.entityId);
        if (existing != RegistryIndex::kNoSlot) {
            bool recorded = false;
            for (const DetachRecord::Renamed& r : record.renamed) recorded = recorded || r.entityId == b.entityId;
            if (!recorded) {
                const RegistryEntry& e = entries_[existing];
                const uint64_t s = e.name.empty() ? RegistryIndex::kNoSlot : NameSlot(e.name, e.nameHash);
                const bool held = s != RegistryIndex::kNoSlot && names_.At(s).value == existing;
                record.renamed.push_back(DetachRecord::Renamed{b.entityId, e.name, held});
            }
            SetName(b.entityId, name);
        } else {
            const uint32_t slot = Allocate(b.entityId, name, hash);
            if (!name.empty()) names_.Insert(hash, slot);
        }
    }
    return 0;
}

void EntityRegistry::CommitDetached(DetachRecord& record) {
    for (uint32_t slot : record.slots) {
        entries_[slot].entityId = 0;
        free_.push_back(slot);
    }
    record.slots.clear();
    record.flags.clear();
    record.renamed.clear();
}

void EntityRegistry::RollbackBatch(const std::vector<NameBinding>& bindings, DetachRecord& record) {
    UndoBindings(bindings, bindings.size(), record);
    Reattach(record);
    record.slots.clear();
    record.flags.clear();
    record.renamed.clear();
}

// ---------------------------------------------------------------------------------------
// EntityHandles

EntityHandles& EntityHandles::Instance() {
    static EntityHandles handles;
    return handles;
}

uint64_t EntityHandles::HandleOf(uint64_t entity) {
    if (entity == 0) return 0;
    auto it = ByEntity.find(entity);
    if (it != ByEntity.end()) return it->second;
    const uint64_t handle = NextHandle++;
    ByHandle[handle] = entity;
    ByEntity[entity] = handle;
    return handle;
}

uint64_t EntityHandles::EntityOf(uint64_t handle) const {
    auto it = ByHandle.find(handle);
    return it == ByHandle.end() ? 0 : it->second;
}

void EntityHandles::Rebind(uint64_t handle, uint64_t entity) {
    if (handle == 0) return;
    auto it = ByHandle.find(handle);
    if (it != ByHandle.end()) {
        ByEntity.erase(it->second);
    }
    ByHandle[handle] = entity;
    if (entity != 0) ByEntity[entity] = handle;
}

void EntityHandles::ReleaseEntity(uint64_t entity) {
    auto it = ByEntity.find(entity);
    if (it != ByEntity.end()) Rebind(it->second, 0);
}

void EntityHandles::Clear() {
    ByHandle.clear();
    ByEntity.clear();
}

// ---------------------------------------------------------------------------------------

namespace Ecs {

namespace {
uint32_t DeleteAllRows(uint64_t entity) {
    const int64_t n = dodb_delete_entity_rows(entity);
    return n > 0 ? uint32_t(n) : 0;
}
EntityRowsDestroyer g_destroyer = &DeleteAllRows;
}  // namespace

void SetEntityRowsDestroyer(EntityRowsDestroyer destroyer) { g_destroyer = destroyer ? destroyer : &DeleteAllRows; }

uint32_t DestroyEntityAndName(uint64_t entity) {
    if (entity == 0) return 0;
    const uint32_t rows = g_destroyer(entity);
    EntityRegistry::Instance().Remove(entity);
    return rows;
}

}  // namespace Ecs

}  // namespace Oskeldar::Quorvane
