/*
 * Collects columns into a row builder, adds the tags and spawns the row by its shape. The tag word
 * is one process-wide value that callers read and pass in themselves; SpawnColumns does not
 * consult it.
 */
#include "Rendering/RenderableRows/SpawnRows.h"

#include <string>

#include "Host/Log.h"

namespace Oskeldar::Quorvane {
namespace {
uint64_t& TagWord() {
    static uint64_t word = 3;
    return word;
}
}  // namespace

uint64_t Scene::SpawnTagWord() { return TagWord(); }
void Scene::SetSpawnTagWord(uint64_t tags) { TagWord() = tags; }

int64_t SpawnShape(uint64_t entity, const Ecs::RowBuilder& row) {
    uint32_t table = 0, matches = 0;
    const int64_t rc = row.SpawnByShape(entity, &table, &matches);
    if (rc < 0)
        LogWarn("[SpawnShape] REFUSED code " + std::to_string(rc) + " -- " + std::to_string(row.ColumnLaneTotal()) +
                " columns, " + std::to_string(matches) + " archetype(s) match.");
    return rc;
}

// A refused column returns -9 before anything is spawned and without the log line, which
// SpawnShape writes for refused spawns.
int64_t SpawnColumns(uint64_t entity, const SpawnColumn* columns, uint32_t count, uint64_t tags) {
    Ecs::RowBuilder row;
    for (uint32_t i = 0; i < count; ++i)
        if (!row.SetColumn(columns[i].name, columns[i].type, columns[i].count, columns[i].values)) return -9;
    if (!row.SetColumn("tags", Ecs::RowValueType::U64, 1, &tags)) return -9;
    return SpawnShape(entity, row);
}

}  // namespace Oskeldar::Quorvane
