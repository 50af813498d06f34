#pragma once
// Adding component columns to a live entity and removing them: the store moves the row
// into the table of the new shape. This layer applies the composition policy, creates
// tables the manifest deferred and retries, reports a shape STRICT refuses (and stops
// the process: a STRICT violation is fatal), and refreshes the spatial indexes after
// every successful move. Main thread only.
#include <cstdint>
#include <string>

namespace Oskeldar::Quorvane {

namespace Ecs::Composition {

// The store's codes pass through unchanged; -28 is STRICT refusing a new shape.
int32_t AttachColumn(uint64_t entity, const char* column, const void* value);
// All columns join in one move; null arrays or a count of 0 give -9 without a store call.
int32_t AttachColumns(uint64_t entity, const char* const* columns, const void* const* values, uint32_t count);
int32_t DetachColumn(uint64_t entity, const char* column);

bool IsDiscover();
// 0 unknown table or bad name, 1 no archetype is the table plus the component, 2 one is,
// 3 the table already carries it (as a column or as its lanes).
uint8_t ClassifyAttach(const char* table, const char* component);
// Logs the violation at ERROR and ends the process with a failure status.
[[noreturn]] void ReportViolation(uint64_t entity, const char* column, bool removing);
// Drops and recreates every bounding-column index the engine manifest declares.
void RefreshSpatialIndexes();

}  // namespace Ecs::Composition

namespace Ecs::DoDB {
// The table of the entity's row when it owns exactly one, else "".
std::string ArchetypeOfSoleRow(uint64_t entity);
// The table's column names in table order joined with ", "; "" for an unknown table.
std::string ArchetypeColumnList(const char* table);
}  // namespace Ecs::DoDB

}  // namespace Oskeldar::Quorvane
