#include "Ecs/SceneTables.h"

#include <cstring>
#include <string>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/EntityRows.h"
#include "Ecs/CompanionEntities.h"
#include "Ecs/Hierarchy.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"

namespace Oskeldar::Quorvane {
namespace {

constexpr int32_t kSceneTablesNotUsable = -9;
constexpr uint32_t kSpatialIndexResultBytes = 512;
constexpr uint32_t kDropResultBytes = 256;

void SceneTablesTally(SpatialIndexCounts& counts, int32_t code) {
    if (code >= 0)
        ++counts.created;
    else if (code == kSceneTablesNotUsable)
        ++counts.alreadyPresent;
    else
        ++counts.failed;
}

bool HasColumn(const TableDecl& table, const char* name) {
    for (const ColumnDecl& column : table.columns)
        if (column.name == name) return true;
    return false;
}

bool SafeName(const std::string& name) { return Ecs::DoDB::IsSafeTableName(name.c_str()); }

}  // namespace

bool TableDecl::HasAabbColumns() const {
    static const char* const kNames[6] = {"bsx", "bsy", "bsz", "bex", "bey", "bez"};
    for (const char* n : kNames)
        if (!HasColumn(*this, n)) return false;
    return true;
}

int32_t TableDecl::CreateSpatialIndex() const {
    if (!HasAabbColumns() || !SafeName(name)) return kSceneTablesNotUsable;
    if (!TableSqlExecutorReady()) return kSceneTablesNotUsable;
    // An index over no rows has nothing to bound; the per-frame check makes it later.
    uint64_t rows = 0;
    if (dodb_table_rows(name.data(), name.size(), &rows) < 0 || rows == 0) return kSceneTablesNotUsable;
    return ExecuteTableSql("CREATE SPATIAL INDEX " + name + "_aabb_idx ON " + name + " (bsx, bsy, bsz, bex, bey, bez)",
                           kSpatialIndexResultBytes);
}

int32_t TableDecl::DropSpatialIndex() const {
    if (!HasAabbColumns()) return 0;
    if (!SafeName(name)) return kSceneTablesNotUsable;
    // A table without an index has nothing to drop, and each attach of a scene's load comes
    // here for every bounded table: the statement is not parsed for nothing.
    if (const dodb_table* t = dodb_table_find_exact(name.data(), name.size()); t != nullptr && t->spatialIndex == nullptr)
        return 0;
    return ExecuteTableSql("DROP SPATIAL INDEX IF EXISTS " + name + "_aabb_idx ON " + name, kDropResultBytes);
}

bool IsRenderableDynamicTable(const char* name) { return name != nullptr && std::strcmp(name, "RenderableDynamic") == 0; }

SpatialIndexCounts SpatialIndexes::CreateAll(const EngineManifest& manifest) {
    SpatialIndexCounts counts;
    for (const TableDecl& table : manifest.archetypes) {
        if (table.HasAabbColumns() && !IsRenderableDynamicTable(table.name.c_str()))
            SceneTablesTally(counts, table.CreateSpatialIndex());
        else
            ++counts.skipped;
    }
    return counts;
}

SpatialIndexCounts SpatialIndexes::Rebuild(const EngineManifest& manifest) {
    for (const TableDecl& table : manifest.archetypes)
        if (table.HasAabbColumns()) (void)table.DropSpatialIndex();
    return CreateAll(manifest);
}

SpatialIndexCounts SpatialIndexes::RebuildIfRowsChanged(const EngineManifest& manifest, SpatialIndexCache* cache,
                                                        uint32_t attachRuns) {
    if (cache == nullptr) return {};
    static Ecs::DoDB::ArchetypeQuery query({Ecs::DoDB::QuerySlot{"bsx", 1, 0, 0, 0, 0, {}}});
    if (!query.Built()) return {};
    uint64_t sum = 0;
    for (const Ecs::DoDB::QueryBatch& batch : query.Fetch())
        if (!IsRenderableDynamicTable(batch.tableName)) sum += batch.rows;
    if (sum == cache->rowSum && attachRuns == cache->attachRuns) return {};
    cache->rowSum = sum;
    cache->attachRuns = attachRuns;
    return Rebuild(manifest);
}

bool Ecs::DoDB::IsSafeTableName(const char* name) { return name != nullptr && EngineManifest::IsPlainName(name); }

int32_t Ecs::DoDB::DropTableIfExists(const char* table) {
    if (!IsSafeTableName(table)) return kSceneTablesNotUsable;
    return ExecuteTableSql(std::string("DROP TABLE IF EXISTS ") + table, kDropResultBytes);
}

int32_t Ecs::DoDB::DeleteAllRows(const char* table) {
    if (!IsSafeTableName(table)) return kSceneTablesNotUsable;
    const int32_t code = ExecuteTableSql(std::string("DELETE FROM ") + table, kDropResultBytes);
    return code == -2 || code == -5 ? 0 : code;
}

int32_t Ecs::DoDB::RefitSpatialIndex(const char* table) {
    if (!IsSafeTableName(table)) return kSceneTablesNotUsable;
    if (!TableSqlExecutorReady()) return kSceneTablesNotUsable;
    const int64_t code = dodb_spatial_refit_by_name(table, std::strlen(table));
    return code < INT32_MIN ? INT32_MIN : int32_t(code);
}

void Ecs::ResetWorldTables(const EngineManifest& manifest) {
    if (!TableSqlExecutorReady()) return;
    EntityRegistry& registry = EntityRegistry::Instance();
    for (const EntityNameEntry& entry : registry.Snapshot()) (void)DoDB::DeleteEntityRows(entry.entityId);
    registry.Clear();
    for (const TableDecl& table : manifest.archetypes)
        if (!table.name.empty()) (void)DoDB::DeleteAllRows(table.name.c_str());
    SetActiveCameraRow(-1);
    SetLastActiveCameraEntity(-1);
    ResetFreeLookAngles();
    CompanionEntity::Clear();
    CompanionEntity::ClearSlots();
    Hierarchy::Clear();
}

}  // namespace Oskeldar::Quorvane
