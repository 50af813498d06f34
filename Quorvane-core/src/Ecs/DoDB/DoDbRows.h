#pragma once
// Row insert and delete with the maintenance of everything derived from the values.
#include <cstdint>

#include "Ecs/DoDB/DoDbCore.h"

extern "C" {

// Cells: one pointer per column in column order (null = NULL): the value in the column's
// width (a 32-bit slot for 8- and 16-bit kinds also serves), one byte for BOOL, a 32-byte
// text cell whose long-text block the row takes over, a {pointer, u32 length} BLOB pair
// whose bytes are copied into the arena. The new row's index, or -1 when growth failed.
int64_t dodb_row_insert(dodb_table* table, const void* const* cells, dodb_arena* arena);
// 0, or -9 for a row not below the row count. A null arena keeps the row's text and BLOB
// storage allocated.
int64_t dodb_row_delete(dodb_table* table, uint64_t row, dodb_arena* arena);
// Checks of an arriving row (cells as above): NOT NULL (-25), single-column UNIQUE through
// the hash index or, when it was lost, a scan (-24), composite keys (-24) and foreign keys.
int64_t dodb_row_check_constraints(const dodb_table* table, const void* const* cells);
// Whether the column's cell at `row` holds the value of `cell` (text by bytes).
int dodb_cell_equals_value(const dodb_column* column, uint64_t row, const void* cell);
// Whether the column's hash index holds the value of `cell`; the column must have one.
int dodb_hash_index_has_value(const dodb_column* column, const void* cell);
int64_t dodb_append_row(dodb_table* table, const void* const* cells, dodb_arena* arena);
int64_t dodb_remove_row(dodb_table* table, uint64_t row, dodb_arena* arena);
void dodb_widen_narrow_cells(const dodb_table* table, const void** cells, int32_t* slots64);
uint8_t* dodb_column_data_at(const dodb_table* table, uint32_t column);
dodb_column* dodb_table_rows_and_columns(const dodb_table* table, uint64_t* rows);

}  // extern "C"
