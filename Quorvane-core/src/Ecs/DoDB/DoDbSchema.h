#pragma once
// Schema changes on table records (the named C entries in DoDB.h and the SQL schema
// statements both go through these), index create/drop on a column record, and the
// store-wide registry of index names. Not a public header.
//
// Every record-level routine checks all it refuses before it changes anything; a refusal
// leaves the table exactly as it was. Successful changes raise the catalogue version;
// those that move or retype a column also raise the table's layout epoch.
#include <cstdint>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbIndex.h"

extern "C" {

// Index kinds of the name registry: the column's hash-index slot and bitmap-index slot.
enum dodb_index_kind : uint32_t { DODB_INDEX_HASH = 0, DODB_INDEX_BITMAP = 1 };

// ---------------------------------------------------------------------------------------
// Schema changes on a table record

// Whether column `column` is a lane of a composite (composite number or group set).
bool dodb_schema_is_lane(const dodb_table* table, uint32_t column);

// Renames the table: -9 bad name, -4 another table has it; the foreign keys follow.
// The layout epoch stays.
int64_t dodb_schema_rename_table(dodb_table* table, const char* name, uint64_t length);
// -9 bad name or a composite lane, -3 no such column, -4 another column has the name.
int64_t dodb_schema_rename_column(dodb_table* table, uint32_t column, const char* name, uint64_t length);

// Appends a column named (name, length) with the description's kind, flags (0x107 kept; 0x1 set
// without NOT NULL) and range (its name field is not read). Every existing row reads NULL in
// it; UNIQUE gets an empty-of-values hash index over those NULL rows. The new column's
// index, or -9 (64 columns, bad name or kind), -4 (name taken, kind and flags refused),
// -1 (memory; nothing is left allocated).
int64_t dodb_schema_add_column(dodb_table* table, const char* name, uint64_t length, const dodb_column_spec* spec);

// Drops column `column`: -9 for the only column, a composite lane, a column of a
// multi-column key or of a foreign key, -3 for an index past the column count. Releases
// its storage, indexes (and their names), zone map, DEFAULT and dirty bitmaps, moves the
// later records down, adjusts the IDENTITY and special columns and the C core's column
// numbers, raises the layout epoch.
int64_t dodb_schema_drop_column(dodb_table* table, uint32_t column);

// Changes an integer column's kind by sign extension (INT8 -> INT16/INT/BIGINT, INT16 ->
// INT/BIGINT, INT -> BIGINT) or the top-bit flip between the signed and unsigned kinds of
// one width. -9 kind not valid, -3 no column, -4 composite lane / same kind / a pair not
// listed, -56 column with a DEFAULT, -59 foreign key, the decompression's code, -1 memory,
// -24 a UNIQUE column whose converted values collide. On any failure the column keeps its
// kind, cells, indexes and flags. Hash and bitmap indexes are rebuilt for the new values.
int64_t dodb_schema_alter_type(dodb_table* table, uint32_t column, uint32_t kind);

// ---------------------------------------------------------------------------------------
// Indexes of a column record

// Builds and attaches a hash index over the column's non-NULL rows (0 when one exists):
// -4 kind without hash indexes, the decompression's code, -1 memory.
int64_t dodb_schema_hash_index_create(dodb_table* table, uint32_t column);
// The same for a bitmap index: -4 unsupported kind, -35 more than 1,024 values, -1.
int64_t dodb_schema_bitmap_index_create(dodb_table* table, uint32_t column);
// Detach and release the index and forget its name; 1 when there was one (the layout
// epoch rises), 0 when there was none.
int64_t dodb_schema_hash_index_drop(dodb_table* table, uint32_t column);
int64_t dodb_schema_bitmap_index_drop(dodb_table* table, uint32_t column);

// A fresh hash index over the column's non-NULL rows 0 .. rows-1 (not attached); null
// when memory runs out or the kind has none.
DoDbHashIndex* dodb_schema_hash_index_build(const dodb_column* column, uint64_t rows);
// A fresh bitmap index over the column's non-NULL rows, sized for `capacity` rows; null
// with *code set (-4 unsupported kind, -35 more than 1,024 values, -1 memory).
DoDbBitmapIndex* dodb_schema_bitmap_index_build(const dodb_column* column, uint64_t rows, uint64_t capacity,
                                                int64_t* code);

// The UPDATE step of a column with a bitmap index: row `row` moves from its old value's
// bitmap to that of `newValue` (cut to the kind's width). 0; -35 at 1,024 values, -1.
int64_t dodb_bitmap_index_move_row(DoDbBitmapIndex* index, uint32_t kind, const void* cells, uint64_t row,
                                   int64_t newValue);

// ---------------------------------------------------------------------------------------
// Index name registry (names 1 .. 63 characters, unique across the store, ASCII case
// folded). A name belongs to a (table, column, slot) place and lives while that slot
// holds an index.

// Forget every name (the catalogue was emptied).
void dodb_index_names_reset(void);
// Forget the names of a table's indexes (the table is being dropped).
void dodb_index_names_forget_table(const dodb_table* table);
// Forget the names of column `column`'s indexes and renumber the later columns' names
// (the column is being dropped).
void dodb_index_names_column_dropped(const dodb_table* table, uint32_t column);
// Forget the name of one slot (its index is being dropped or replaced unnamed).
void dodb_index_name_forget(const dodb_table* table, uint32_t column, uint32_t kind);
// The name of a slot's index into out (64 bytes, NUL-padded); its length, 0 unnamed.
uint32_t dodb_index_name_get(const dodb_table* table, uint32_t column, uint32_t kind, char* out64);
// Whether (name, length) is free for the slot: 0 empty, free or the slot's own name; -9
// for 64 or more characters or a name held by another index.
int64_t dodb_index_name_check_at(const dodb_table* table, uint32_t column, uint32_t kind, const char* name,
                                 uint64_t length);
// Names the slot's index: 0 (empty name: nothing); -9 no index in the slot, bad name,
// name held by another index, or the slot already named otherwise (same name: 0).
int64_t dodb_index_name_attach(const dodb_table* table, uint32_t column, uint32_t kind, const char* name,
                               uint64_t length);
// The first index carrying the name (tables by slot, columns in order, hash before
// bitmap): 0 and the place, or -3.
int64_t dodb_index_name_find(const char* name, uint64_t length, dodb_table** outTable, uint32_t* outColumn,
                             uint32_t* outKind);
// The place of an index object (a column's hash or bitmap index); 0 or -9.
int64_t dodb_index_locate(const void* index, dodb_table** outTable, uint32_t* outColumn, uint32_t* outKind);

}  // extern "C"
