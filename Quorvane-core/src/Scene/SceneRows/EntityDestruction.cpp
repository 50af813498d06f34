#include "Scene/SceneRows/EntityDestruction.h"

#include <cstring>
#include <string>
#include <vector>

#include "Ecs/CompanionEntities.h"
#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/EntityIds.h"
#include "Ecs/EntityRows.h"
#include "Rendering/RenderableRows/RenderableRows.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Host/Log.h"
#include "Rendering/BonePaletteTable.h"

namespace Oskeldar::Quorvane {
namespace {

bool HasColumn(const char* table, const char* column) {
    dodb_table* t = nullptr;
    dodb_column* c = nullptr;
    return dodb_resolve_column(table, std::strlen(table), column, std::strlen(column), &t, &c) >= 0 && c != nullptr;
}

}  // namespace

void Scene::ReleaseAnimationPlayer(uint64_t entity) {
    uint32_t row = 0;
    if (!Ecs::DoDB::TryFindEntityRowInTable(entity, "AnimationPlayer", &row)) return;
    Ecs::DoDB::ForgetLoadCacheEntry(entity);
    void* data = nullptr;
    dodb_rows_epoch epoch{};
    const int64_t rc = dodb_column_get("AnimationPlayer", 15, "palette_base", 12, &data, &epoch);
    if (rc < 0 || data == nullptr || row >= epoch.rows) {
        LogWarn("Animator: palette_base read failed on release of entity " + std::to_string(entity) +
                " (rc=" + std::to_string(rc) + ", row=" + std::to_string(row) + ", rows=" +
                std::to_string(epoch.rows) + ") -- palette LEAKED until scene reload.");
        return;
    }
    Rendering::BonePaletteTable::Free(static_cast<const uint32_t*>(data)[row]);
}

void Ecs::DestroyEntity(uint64_t entity) {
    auto& single = CompanionEntity::Map();
    if (auto it = single.find(entity); it != single.end()) {
        const uint64_t companion = it->second;
        single.erase(it);
        DestroyEntity(companion);
    }
    auto& slots = CompanionEntity::SlotMap();
    if (auto it = slots.find(entity); it != slots.end()) {
        const auto four = it->second;
        slots.erase(it);
        for (uint64_t companion : four)
            if (companion != 0) DestroyEntity(companion);
    }
    // Freed before the rows go: a palette left behind would stay taken until the next load.
    Scene::ReleaseAnimationPlayer(entity);
    DoDB::EntityRowList located;
    DoDB::FindEntityRows(entity, located);
    std::vector<DoDB::EntityRowRef> kept;
    for (uint32_t i = 0; i < located.Count(); ++i)
        if (located[i].tableName != nullptr && !HasColumn(located[i].tableName, "density_blob"))
            kept.push_back(located[i]);
    ReleaseGpuSlots(kept.data(), uint32_t(kept.size()));
    // Last located first, so that an earlier row of the same table keeps its index.
    for (size_t i = kept.size(); i-- > 0;) (void)DoDB::DeleteRow(kept[i].tableName, kept[i].row);
}

uint32_t Ecs::DestroyEntityRows(uint64_t entity) {
    if (entity == 0) return 0;
    DoDB::EntityRowList located;
    if (DoDB::FindEntityRows(entity, located) == 0) return 0;
    std::vector<DoDB::EntityRowRef> rows;
    for (uint32_t i = 0; i < located.Count(); ++i) rows.push_back(located[i]);
    ReleaseGpuSlots(rows.data(), uint32_t(rows.size()));
    Scene::ReleaseAnimationPlayer(entity);
    return DoDB::DeleteEntityRows(entity);
}

uint64_t Ecs::CompanionEntity::GetOrCreate(uint64_t owner) {
    auto& map = Map();
    if (auto it = map.find(owner); it != map.end()) return it->second;
    uint64_t id = 0;
    if (!TryAllocateEntityId(&id) || id == 0) return 0;
    map[owner] = id;
    return id;
}

uint64_t Ecs::CompanionEntity::GetOrCreateSlot(uint64_t owner, uint8_t slot) {
    if (slot >= 4) slot = 0;
    auto& map = SlotMap();
    auto it = map.find(owner);
    if (it != map.end() && it->second[slot] != 0) return it->second[slot];
    uint64_t id = 0;
    if (!TryAllocateEntityId(&id) || id == 0) return 0;
    if (it == map.end()) it = map.emplace(owner, std::array<uint64_t, 4>{}).first;
    it->second[slot] = id;
    return id;
}

bool Ecs::CompanionEntity::Destroy(uint64_t owner) {
    auto& map = Map();
    auto it = map.find(owner);
    if (it == map.end()) return false;
    const uint64_t companion = it->second;
    map.erase(it);
    DestroyEntity(companion);
    return true;
}

}  // namespace Oskeldar::Quorvane
