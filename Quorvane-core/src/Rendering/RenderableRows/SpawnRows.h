#pragma once
// Rows written by column set: the spawn tag word every spawn entry point sets before it
// builds a row, a row built from a list of columns plus "tags" and spawned into the
// archetype whose column set matches, with the refusal reported. Main thread only.
#include <cstdint>

#include "Ecs/RowBuilder.h"

namespace Oskeldar::Quorvane {

namespace Scene {
// Scene entities set their tag word, every other spawner 3.
uint64_t SpawnTagWord();
void SetSpawnTagWord(uint64_t tags);
}  // namespace Scene

struct SpawnColumn {
    const char* name;
    Ecs::RowValueType type;
    const void* values;
    uint32_t count;
};

// Each column, then "tags" (one u64), spawned by shape; -9 when a column was refused.
int64_t SpawnColumns(uint64_t entity, const SpawnColumn* columns, uint32_t count, uint64_t tags);
// The spawn's result; a refusal logs "[SpawnShape] REFUSED code ..." at WARN.
int64_t SpawnShape(uint64_t entity, const Ecs::RowBuilder& row);

}  // namespace Oskeldar::Quorvane
