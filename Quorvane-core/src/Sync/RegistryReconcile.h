#pragma once
// The entity registry brought in line with a baseline restored into DoDB: names of
// entities without rows are dropped, names of entities that now live only in replicated
// tables are dropped and given again, baseline entities without a name get a "sync~"
// name (at most 4096 per pass), parent links are re-established and the baseline rows are
// adopted for drawing.
//
// Thread rules: main thread only; the registry, DoDB and the hierarchy take no lock here.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "Sync/SnapshotTableSet.h"

namespace Oskeldar::Quorvane::Net {

struct BaselineApplyExtent {
    uint64_t tables_restored = 0;  // the first ones, complete
    uint64_t tables_emptied = 0;   // one more when the restore failed inside a table
    static BaselineApplyExtent FromRestore(const SnapshotRestoreResult& result);
};

enum class EntityResidency : uint8_t { Gone = 0, Replicated = 1, Local = 2 };

struct RegistryReconcileStats {
    uint32_t stale_names_dropped = 0;
    uint32_t reassigned = 0;
    uint32_t synthesized = 0;
    uint32_t unnamed = 0;
    uint32_t parents_linked = 0;
    uint32_t parents_rooted = 0;
    uint32_t parent_cycles = 0;
};

struct EntityResidencyIndex {
    std::unordered_set<uint64_t> all_ids;
    std::unordered_set<uint64_t> local_ids;  // rows in a table the baseline does not cover

    // Over the first "entity_id" column of every live table, when it is UINT64.
    static EntityResidencyIndex Build(const std::vector<std::string>& baseline_tables);
    EntityResidency Residency(uint64_t entity) const;
};

struct RegistryReconcilePlan {
    struct Addition {
        uint64_t entity = 0;
        std::string name;
    };
    std::vector<uint64_t> removals;   // registry order
    std::vector<Addition> additions;  // baseline order
    uint32_t stale_names_dropped = 0;
    uint32_t reassigned = 0;
    uint32_t unnamed = 0;
};

constexpr uint32_t kReconcileNameBudget = 4096;

RegistryReconcileStats ReconcileEntityRegistryToBaseline(const SnapshotTableSet& set, const BaselineApplyExtent& extent);

namespace SyncNames {
// "sync~id", else the first free of "sync~id.2" .. "sync~id.999", else "sync~id" itself.
std::string MakeUnique(uint64_t entity, const std::unordered_set<std::string>& in_use);
}

}  // namespace Oskeldar::Quorvane::Net
