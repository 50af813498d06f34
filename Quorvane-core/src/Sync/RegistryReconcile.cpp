/*
 * Makes entity names agree with the tables a restore has just written.
 * ReconcileEntityRegistryToBaseline lists the entities of the restored tables, indexes which ids
 * have rows in the live tables, and lets Plan settle all removals and additions before the
 * registry is touched. It has to run after the restore, since the index reads live rows. Removals
 * go before additions because a replicated entity loses its old name and gets a new one under the
 * same id. Parent links and adoption follow from the same entity list.
 */
#include "Sync/RegistryReconcile.h"

#include <algorithm>
#include <cstring>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/Catalog.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRegistry.h"
#include "Sync/SyncAdopt.h"

namespace Oskeldar::Quorvane::Net {

namespace {
constexpr uint8_t kUint64Kind = DODB_UINT64;
}

BaselineApplyExtent BaselineApplyExtent::FromRestore(const SnapshotRestoreResult& result) {
    return {uint64_t(result.tables_restored), uint64_t(result.tables_emptied)};
}

std::vector<std::string> SnapshotTableSet::TableNames(const SnapshotTableSet& set, uint64_t n) {
    std::vector<std::string> names;
    // n counts from the front, as a restore works through the tables in order; the clamp keeps a
    // count larger than the set from reading past its end.
    const size_t count = size_t(std::min<uint64_t>(n, set.tables.size()));
    for (size_t i = 0; i < count; ++i) names.push_back(set.tables[i].name);
    return names;
}

std::vector<ReplicatedParent> SnapshotTableSet::ListEntities(const SnapshotTableSet& set, uint64_t n) {
    std::vector<ReplicatedParent> out;
    const size_t count = size_t(std::min<uint64_t>(n, set.tables.size()));
    for (size_t t = 0; t < count; ++t) {
        const TableSnapshot& table = set.tables[t];
        const ColumnSnapshot* ids = nullptr;
        for (const ColumnSnapshot& c : table.columns)
            if (c.name == "entity_id" && c.kind == 0 && c.elem_size == 8) {
                ids = &c;
                break;
            }
        if (!ids) continue;
        // Bounded by the whole ids present as well as by the row count: 3 rows with a 20-byte
        // payload yield 2 ids.
        const uint64_t rows = std::min<uint64_t>(table.rows, ids->payload.size() / 8);
        // Duplicates are dropped per table only, so an entity with rows in two tables is listed
        // twice, once with each table name. Callers that need distinct ids filter again.
        std::unordered_set<uint64_t> seen;
        for (uint64_t r = 0; r < rows; ++r) {
            uint64_t id = 0;
            std::memcpy(&id, ids->payload.data() + r * 8, 8);
            if (id == 0 || !seen.insert(id).second) continue;
            out.push_back({id, table.name});
        }
    }
    return out;
}

EntityResidencyIndex EntityResidencyIndex::Build(const std::vector<std::string>& baseline_tables) {
    EntityResidencyIndex index;
    const std::unordered_set<std::string> baseline(baseline_tables.begin(), baseline_tables.end());
    for (const Ecs::DoDB::ListedTable& table : Ecs::DoDB::ListTables()) {
        const auto column = std::find_if(table.columns.begin(), table.columns.end(),
                                         [](const Ecs::DoDB::ListedColumn& c) { return c.name == "entity_id"; });
        // The type check must come before the cast below, which reads the cells as uint64_t.
        if (column == table.columns.end() || column->kind != kUint64Kind) continue;
        const Ecs::DoDB::TableHandle handle(table.name.data(), table.name.size());
        if (!handle.Found()) continue;
        const Ecs::DoDB::ColumnView view = handle.GetColumn("entity_id");
        if (!view.data) continue;
        const bool local = baseline.count(table.name) == 0;
        const uint64_t* cells = static_cast<const uint64_t*>(view.data);
        for (uint64_t r = 0; r < view.rows; ++r) {
            if (cells[r] == 0) continue;
            index.all_ids.insert(cells[r]);
            // An id with rows in both a baseline table and another one ends up in both sets.
            if (local) index.local_ids.insert(cells[r]);
        }
    }
    return index;
}

EntityResidency EntityResidencyIndex::Residency(uint64_t entity) const {
    // Local is tested first, so an entity with a row outside the baseline counts as Local even
    // when the baseline holds it too.
    if (local_ids.count(entity)) return EntityResidency::Local;
    if (all_ids.count(entity)) return EntityResidency::Replicated;
    return EntityResidency::Gone;
}

std::string SyncNames::MakeUnique(uint64_t entity, const std::unordered_set<std::string>& in_use) {
    const std::string base = Make(entity);
    if (!in_use.count(base)) return base;
    // Numbering starts at 2 because the plain name counts as the first: with sync~7 and sync~7.2
    // taken, the result is sync~7.3. The caller must add the result to in_use itself.
    for (int d = 2; d <= 999; ++d) {
        std::string name = base + "." + std::to_string(d);
        if (!in_use.count(name)) return name;
    }
    return base;
}

namespace {

RegistryReconcilePlan Plan(const std::vector<EntityNameEntry>& registry, const std::vector<uint64_t>& baseline_ids,
                           const EntityResidencyIndex& index) {
    RegistryReconcilePlan plan;
    std::unordered_set<uint64_t> kept;
    std::unordered_set<std::string> in_use;
    for (const EntityNameEntry& entry : registry) {
        if (entry.entityId == 0) continue;
        switch (index.Residency(entry.entityId)) {
        case EntityResidency::Local:
            kept.insert(entry.entityId);
            // Only names that stay are reserved; the names of entities being removed are free for
            // the additions.
            if (!entry.name.empty()) in_use.insert(entry.name);
            break;
        case EntityResidency::Gone:
            plan.removals.push_back(entry.entityId);
            ++plan.stale_names_dropped;
            break;
        case EntityResidency::Replicated:
            plan.removals.push_back(entry.entityId);
            ++plan.reassigned;
            break;
        }
    }
    std::unordered_set<uint64_t> handled;
    for (uint64_t id : baseline_ids) {
        if (id == 0 || !handled.insert(id).second) continue;
        if (kept.count(id)) continue;
        // With 5000 baseline ids that qualify for a name, 4096 are named and the other 904 are
        // only counted.
        if (plan.additions.size() >= kReconcileNameBudget) {
            ++plan.unnamed;
            continue;
        }
        // An id listed in the snapshot but without a live row gets no name.
        if (index.Residency(id) == EntityResidency::Gone) continue;
        std::string name = SyncNames::MakeUnique(id, in_use);
        in_use.insert(name);
        plan.additions.push_back({id, std::move(name)});
    }
    return plan;
}

}  // namespace

RegistryReconcileStats ReconcileEntityRegistryToBaseline(const SnapshotTableSet& set, const BaselineApplyExtent& extent) {
    EntityRegistry& registry = EntityRegistry::Instance();
    const std::vector<EntityNameEntry> entries = registry.Snapshot();
    const std::vector<ReplicatedParent> baseline_rows = SnapshotTableSet::ListEntities(set, extent.tables_restored);
    std::vector<uint64_t> baseline_ids;
    std::unordered_set<uint64_t> seen;
    for (const ReplicatedParent& row : baseline_rows)
        if (seen.insert(row.entity).second) baseline_ids.push_back(row.entity);
    // A restore that fails inside a table may have emptied it already, for example 3 restored and
    // 4 emptied. The fourth table then still counts as baseline, so its rows do not make entities
    // Local, while its entities are not listed above.
    const std::vector<std::string> baseline_tables =
        SnapshotTableSet::TableNames(set, std::max(extent.tables_restored, extent.tables_emptied));
    const EntityResidencyIndex index = EntityResidencyIndex::Build(baseline_tables);
    const RegistryReconcilePlan plan = Plan(entries, baseline_ids, index);
    for (uint64_t id : plan.removals) registry.Remove(id);
    for (const RegistryReconcilePlan::Addition& a : plan.additions) registry.SetName(a.entity, a.name);
    const ParentLinkCounts links = LinkReplicatedParents(baseline_rows);
    SyncAdopt::Adopt(baseline_rows);
    RegistryReconcileStats stats;
    stats.stale_names_dropped = plan.stale_names_dropped;
    stats.reassigned = plan.reassigned;
    stats.synthesized = uint32_t(plan.additions.size());
    stats.unnamed = plan.unnamed;
    stats.parents_linked = links.linked;
    stats.parents_rooted = links.rooted;
    stats.parent_cycles = links.cycles;
    return stats;
}

}  // namespace Oskeldar::Quorvane::Net
