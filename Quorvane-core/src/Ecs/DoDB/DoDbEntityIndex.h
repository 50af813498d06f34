#pragma once
// Per-table entity-id index: the rows of a table that carry an entity, found without a
// scan. Built on first use, kept through single-row insert, delete and the move of the
// last row into a hole; any other change to a table (bulk paths, UPDATE, schema changes)
// moves its layout epoch past the index's, and the next use rebuilds it. Callable from any
// thread (one lock); the writer's hooks cost one atomic load for a table without an index.
// A stale index waits for eight look-ups before it is rebuilt (the caller scans meanwhile),
// so a caller that alternates untracked changes and look-ups pays about a scan each.
#include <cstdint>

#include "Ecs/DoDB/DoDbCore.h"

extern "C" {

// Rows of `table` whose `idColumn` cell holds `entity` (a 32-bit column compares the low
// 32 bits, as a scan does), ascending; up to `limit` written to `rows`. The total, or -1
// when the caller should scan: the index could not be built (out of memory), or it went
// stale and fewer than eight look-ups have come since (a rebuild costs several scans).
int64_t dodb_entity_index_rows(const dodb_table* table, uint32_t idColumn, uint64_t entity, uint64_t* rows,
                               uint64_t limit);
// Row `row` was appended; `epochBefore` is the layout epoch before the append.
void dodb_entity_index_after_insert(const dodb_table* table, uint64_t row, uint64_t epochBefore);
// Row `row` is about to be deleted (the last row moving into it), before the cells move
// and before the layout epoch is bumped by one.
void dodb_entity_index_before_delete(const dodb_table* table, uint64_t row);
// Forget the index of a slot (table record made or dropped), or of every slot.
void dodb_entity_index_drop(uint32_t slot);
void dodb_entity_index_drop_all(void);
// Full builds so far (first use and rebuilds after untracked changes).
uint64_t dodb_entity_index_builds(void);

}  // extern "C"
