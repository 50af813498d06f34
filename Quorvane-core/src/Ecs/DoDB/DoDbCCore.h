#pragma once
// The C core's services that the storage engine calls on its basic paths: the hashed
// table name index with column access and dirty bits, composite unique keys and foreign
// keys. Plain C-callable functions; names come as pointer and length.
#include <cstdint>

#include "Ecs/DoDB/DoDbCore.h"

extern "C" {

// ---------------------------------------------------------------------------------------
// Name index and column access

struct dodb_name_index {
    uint16_t slots[2048];        // catalogue indexes, 0xFFFF empty
    uint32_t slotCount;          // 64 .. 2048, a power of two
    bool built;
    uint64_t version;            // catalogue version it was built for
    uint64_t rebuilds;
};

struct dodb_rows_epoch {
    uint64_t rows;
    uint64_t epoch;
};

uint32_t dodb_name_hash(const char* name, uint64_t length);
int dodb_name_equal(const char* stored, const char* name, uint64_t length);
void dodb_name_index_build(dodb_name_index* index, const dodb_catalogue* catalogue);
const dodb_name_index* dodb_name_index_get(void);
// The table by name through the index (null for a bad name or a miss).
dodb_table* dodb_name_index_find(const char* name, uint64_t length);

int64_t dodb_resolve_column(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                            dodb_table** outTable, dodb_column** outColumn);
int64_t dodb_column_get_dirty(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                              void** outData, uint8_t** outDirty, dodb_rows_epoch* outRowsEpoch);
int64_t dodb_column_write_cell(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                               uint64_t row, const void* value, uint64_t size);
// Makes a live row's cell NULL (its bytes stay as they are): 0; -20 row out of range, -9
// for a ZEROSIZE column.
int64_t dodb_column_set_null(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                             uint64_t row);
int64_t dodb_dirty_bits(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                        uint8_t** outBitmap, uint64_t* outRows);
int64_t dodb_dirty_mark(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                        uint64_t first, uint64_t count);
// The same as dodb_dirty_mark, under the name the engine glue uses.
int64_t dodb_column_mark_dirty(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                               uint64_t first, uint64_t count);
int64_t dodb_dirty_scan(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                        uint64_t* outFirst, uint64_t* outEnd, uint64_t* outCount, uint64_t* outToken);
int64_t dodb_dirty_clear(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                         uint64_t token);

// Hooks of the storage engine (table record and column index; out of range: nothing).
int dodb_column_dirty_mode(const dodb_table* table, uint32_t column);
void dodb_dirty_install(dodb_table* table, uint32_t column, uint8_t* pending, uint8_t* scanned);
void dodb_dirty_share_leader(dodb_table* table, uint32_t column);
void dodb_dirty_relink_table(dodb_table* table);
void dodb_dirty_forget(dodb_table* table, uint32_t column);
void dodb_mark_rows_dirty(dodb_table* table, uint64_t first, uint64_t count);
void dodb_dirty_move_row(dodb_table* table, uint64_t destination, uint64_t source);

// ---------------------------------------------------------------------------------------
// Key values shared by unique keys and foreign keys

struct dodb_key_value {
    int32_t isNull;
    int32_t isText;
    int64_t value;
    const uint8_t* text;
    uint32_t textLength;
};

// One cell of a row as a key value; -62 for an unavailable column.
int dodb_cell_key_read(const dodb_table* table, uint32_t column, uint64_t row, dodb_key_value* out);
bool dodb_key_values_equal(const dodb_key_value& a, const dodb_key_value& b);
bool dodb_key_kind_allowed(uint32_t kind);

// An assignment of an UPDATE's SET list as the key checks see it.
struct dodb_assignment {
    const char* column;
    uint32_t columnLength;
    dodb_literal value;
};

// ---------------------------------------------------------------------------------------
// Composite unique keys: up to 4 per table, 1 to 4 columns each.

struct dodb_key_record {
    uint8_t active;
    uint8_t columnCount;
    uint8_t primary;
    uint8_t columns[5];
    uint32_t capacity;           // slots, a power of two (0 before the first build)
    uint32_t count;
    uint32_t tombstones;
    uint32_t* slots;             // 0 empty, 0xFFFFFFFF tombstone, else row + 1
    uint64_t allocated;          // bytes of the slot array
};

constexpr uint32_t kDoDbKeysPerTable = 4;

dodb_key_record* dodb_keys_of(const dodb_table* table);  // 4 records, null for a bad slot
uint64_t dodb_key_hash(const dodb_key_value* values, uint32_t count);
int64_t dodb_key_create(dodb_table* table, const uint32_t* columns, uint32_t count, int primary);
int64_t dodb_keys_check_insert(const dodb_table* table, const void* const* cells);
int64_t dodb_keys_check_update(const dodb_table* table, const uint64_t* rows, uint64_t rowCount,
                               const dodb_assignment* assignments, uint32_t assignmentCount);
int64_t dodb_keys_add_row(dodb_table* table, uint64_t row);
void dodb_keys_remove_row(dodb_table* table, uint64_t row);
int64_t dodb_keys_reindex(dodb_table* table);
int64_t dodb_keys_rebuild_all(dodb_table* table);
int64_t dodb_key_rebuild(dodb_table* table, dodb_key_record* key);
int dodb_keys_column_used(const dodb_table* table, uint32_t column);
int64_t dodb_keys_check_drop_column(const dodb_table* table, uint32_t column);
void dodb_keys_column_dropped(dodb_table* table, uint32_t column);
void dodb_release_table_slot(const dodb_table* table);
void dodb_release_table_slot_index(uint32_t slot);
void dodb_keys_reset_all(void);

// ---------------------------------------------------------------------------------------
// Foreign keys: single-column, ON DELETE RESTRICT only, 64 constraints per process.

enum dodb_fk_action : uint32_t {
    DODB_FK_RESTRICT = 0,        // also "no action given"
    DODB_FK_CASCADE = 1,
    DODB_FK_SET_NULL = 2,
    DODB_FK_SET_DEFAULT = 3,
    DODB_FK_NO_ACTION = 4,
};

// The REFERENCES clause of a column definition as the parser hands it over.
struct dodb_fk_reference {
    int present;                 // 0: the definition has no REFERENCES clause
    const char* parentTable;
    uint32_t parentTableLength;
    const char* parentColumn;
    uint32_t parentColumnLength;
    uint32_t onDelete;           // dodb_fk_action
};

struct dodb_fk_constraint {
    char childTable[64];
    char parentTable[64];
    uint8_t childColumn;
    uint8_t parentColumn;
    uint8_t onDelete;
    uint8_t active;
};

constexpr uint32_t kDoDbMaxForeignKeys = 64;

void dodb_fk_reset(void);
uint32_t dodb_fk_suspend(uint32_t on);
uint32_t dodb_fk_live_count(void);
const dodb_fk_constraint* dodb_fk_slot(uint32_t index);
int64_t dodb_fk_add_reference(dodb_table* child, uint32_t childColumn, const dodb_fk_reference* reference);
int64_t dodb_fk_register(dodb_table* child, uint32_t childColumn, const char* parentName64, uint32_t parentColumn,
                         uint32_t action);
int64_t dodb_fk_add(dodb_table* child, uint32_t childColumn, const char* parentName64, uint32_t parentColumn,
                    uint32_t action);
void dodb_fk_remove_child_column(const dodb_table* child, uint32_t column);
void dodb_fk_drop_table(const dodb_table* table);
void dodb_fk_rename_table(const dodb_table* table, const char* newName, uint32_t length);
void dodb_fk_column_dropped(const dodb_table* table, uint32_t column);

int64_t dodb_fk_check_insert(const dodb_table* child, const void* const* cells);
int64_t dodb_fk_check_write(const dodb_table* table, uint32_t column, uint64_t row, const void* value,
                            uint64_t length, int rawBytes);
int64_t dodb_fk_check_update(const dodb_table* table, const uint64_t* rows, uint64_t rowCount,
                             const dodb_assignment* assignments, uint32_t assignmentCount);
int64_t dodb_fk_check_delete(const dodb_table* parent, const uint64_t* rows, uint64_t rowCount);
int64_t dodb_fk_delete_rows(const dodb_table* parent, uint64_t first, uint64_t end);
int64_t dodb_fk_check_drop(const dodb_table* table);
int64_t dodb_fk_check_drop_column(const dodb_table* table, uint32_t column);
int64_t dodb_fk_check_alter_column(const dodb_table* table, uint32_t column);
int dodb_fk_column_referenced(const dodb_table* table, uint32_t column);
int dodb_fk_table_is_child(const dodb_table* table);

int64_t dodb_column_contains(const dodb_table* table, uint32_t column, const dodb_key_value* key, int64_t excludedRow);
int64_t dodb_column_find_ci(const dodb_table* table, const char* name, uint64_t length);

// ---------------------------------------------------------------------------------------
// Index release used by drops (hash and bitmap indexes of a column).
void dodb_column_release_indexes(dodb_column* column);

}  // extern "C"
