#include <string>

#include "Ecs/RowBuilder.h"
#include "Host/Log.h"
#include "Ui/Rows/UiStore.h"

namespace Oskeldar::Quorvane::Ui::UiStore {

int64_t SpawnRowQuiet(const Ecs::RowBuilder& builder, uint64_t entity, UiTableName table) {
    UiRowSignature prior;
    const bool known = !table.IsNull() && UiRowCache::TakeSignature(table, prior);
    uint32_t spawnedTable = 0, matches = 0;
    const int64_t result = builder.SpawnByShape(entity, &spawnedTable, &matches);
    if (result < 0) {
        UiRowCache::Invalidate(table);
        return result;
    }
    // The store appends; a table that grew by exactly one row holds the new row last.
    UiRowSignature after;
    if (known && UiRowCache::TakeSignature(table, after) && after.rowCount == prior.rowCount + 1) {
        const int64_t row = int64_t(prior.rowCount);
        UiRowCache::FollowAppend(table, prior, entity, row);
        return row;
    }
    UiRowCache::Invalidate(table);
    return result;
}

int64_t SpawnRow(const Ecs::RowBuilder& builder, uint64_t entity, UiTableName table) {
    const int64_t result = SpawnRowQuiet(builder, entity, table);
    if (result < 0) {
        const std::string name = table.IsNull() ? std::string() : std::string(table.Text(), table.Length());
        LogLine::BeginError() << "[Ui] spawn of " << name << " for entity " << entity << " was refused (" << result
                              << "). The engine manifest must declare it -- see Ecs/engine.archetypes.yaml.";
    }
    return result;
}

}  // namespace Oskeldar::Quorvane::Ui::UiStore
