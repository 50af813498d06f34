#pragma once
// DoDB's C-callable interface: one process-wide in-memory column store. Every entry
// returns a signed 64-bit value: 0 or a non-negative count/index/length on success, a
// negative status code (DoDbStatus.h) on failure; pointer results are null on failure.
// Names are pointer + byte length, 1 to 63 characters, matched ignoring ASCII case.
// No entry locks or logs; callers serialise changes.
#include <cstdint>

#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/DoDbIndex.h"
#include "Ecs/DoDB/DoDbStatus.h"

extern "C" {

// ---------------------------------------------------------------------------------------
// Lifecycle and log control

// Opens the log (under an exclusive lock: -64 when another process has it open, with one
// ERROR line naming that process) and replays it; -1 when a damaged log's rest could not
// be copied aside (the log is then left as it was and the store does not start).
int64_t dodb_init(void);
// The tables built again from the snapshots and the log alone, as a restart would, while the
// log stays open and hooks and functions stay registered: 0, or -34 when the store is not
// open with a log, or replay's failure.
int64_t dodb_store_reload(void);
int64_t dodb_shutdown(void);
bool dodb_is_ready(void);
int64_t dodb_wal_suppress(uint64_t depth);
int64_t dodb_wal_set_path(const char* path, uint64_t length);
int64_t dodb_wal_reopen(const char* path, uint64_t length);
int64_t dodb_wal_detach(void);
int64_t dodb_flush(void);
// Writes the log's buffer and syncs the file: the way to make the C row and cell entries'
// records durable against a crash of the machine (they are written but not synced). 0, or
// -1 when the write or the sync failed.
int64_t dodb_sync(void);
int64_t dodb_wal_record_limit(void);
int64_t dodb_wal_refused_bytes(void);
int64_t dodb_set_data_dir(const char* directory, uint64_t length);
int64_t dodb_snapshot_restore_enable(uint32_t flag);
// Records the replay at the last dodb_init processed (not acted on by the store).
int64_t dodb_last_replay_count(void);
// -1 when the last replay found the log whole or cut only a torn tail; else the offset of
// a damaged record with valid records after it, whose bytes from there on were copied to
// dodb_last_replay_damaged_path() ("PATH.damaged-<unix time>") before the log was cut.
int64_t dodb_last_replay_damaged_at(void);
const char* dodb_last_replay_damaged_path(void);

// ---------------------------------------------------------------------------------------
// Catalogue and column reads

struct dodb_table_column_entry {  // 40 bytes
    void* cells;
    uint64_t rows;
    uint64_t epoch;
    dodb_table* table;
    uint32_t slot;
    uint32_t zero;
};
static_assert(sizeof(dodb_table_column_entry) == 40, "table-and-column entries are 40 bytes");

struct dodb_column_descriptor {  // 80 bytes
    char name[64];
    uint32_t kind;
    uint32_t width;
    uint32_t group;
    uint32_t lanes;
};
static_assert(sizeof(dodb_column_descriptor) == 80, "column descriptors are 80 bytes");

struct dodb_byte_source {
    const void* bytes;
    uint32_t length;
};

int64_t dodb_table_rows(const char* table, uint64_t length, uint64_t* outRows);
int64_t dodb_table_epoch_changed(const char* table, uint64_t length, uint64_t epoch);
int64_t dodb_table_describe(const char* table, uint64_t length, dodb_column_descriptor* out, uint64_t capacity);
int64_t dodb_column_get_validity(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                                 void** outValidity, dodb_rows_epoch* outRowsEpoch);
int64_t dodb_tables_with_column(const char* column, uint64_t length, dodb_table_column_entry* entries,
                                uint32_t capacity, uint32_t* outCount);
void* dodb_column_probe_create(const char* column, uint64_t length);
int64_t dodb_column_probe_match(void* probe, dodb_table_column_entry* entries, uint32_t capacity, uint32_t* outCount);
int64_t dodb_column_probe_destroy(void* probe);
// Times a probe has walked the catalogue (diagnostics).
uint64_t dodb_column_probe_walks(const void* probe);

// ---------------------------------------------------------------------------------------
// Cells

int64_t dodb_blob_read(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                       uint64_t row, const void** outData);
// Writes its log record to the file before the cell changes (no sync; see dodb_sync). A
// record that cannot be written refuses the write: -65, one ERROR line, the cell unchanged.
int64_t dodb_blob_write(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                        uint64_t row, const dodb_byte_source* source);
void* dodb_blob_cell(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength, uint64_t row,
                     uint32_t bytes);
int64_t dodb_text_write(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                        uint64_t row, const dodb_byte_source* source);
int64_t dodb_text_cell_put(void* cell, const void* bytes, uint32_t length);
void* dodb_arena_copy(const void* bytes, uint64_t length);

// ---------------------------------------------------------------------------------------
// Rows and bulk changes

int64_t dodb_table_reserve(const char* table, uint64_t length, uint64_t capacity);
int64_t dodb_table_grow(const char* table, uint64_t length, uint64_t rows);
int64_t dodb_table_commit_rows(const char* table, uint64_t length, uint64_t rows);
int64_t dodb_table_commit_rows_nozonemap(const char* table, uint64_t length, uint64_t rows);
int64_t dodb_column_rebuild_zonemap(const char* table, uint64_t length, uint64_t column);
int64_t dodb_column_zonemap_entry(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                                  uint64_t page, uint64_t* outRecord4);
// Writes its log record to the file before the row is inserted, and does not sync it: the
// row survives the process being killed, and a crash of the machine once dodb_sync has
// returned 0. A record that cannot be written refuses the insert: -65, one ERROR line, the
// table unchanged. The other row entries (delete, clear, truncate, move) write no record.
int64_t dodb_insert_row(const char* table, uint64_t length, const void* const* cells);
int64_t dodb_delete_row(const char* table, uint64_t length, uint64_t row);
int64_t dodb_table_clear(const char* table, uint64_t length);
int64_t dodb_table_truncate(const char* table, uint64_t length, uint64_t keep);
int64_t dodb_row_move(const char* source, uint64_t sourceLength, uint64_t row, const char* target,
                      uint64_t targetLength, const void* const* extraCells);
// Rebuilds every hash and bitmap index and the composite keys of a table (after clear,
// truncate and statements that change many rows); 0 or -1.
int64_t dodb_table_rebuild_indexes(dodb_table* table);
// Makes every compressed column of the table raw again; 0, -38 while a running statement
// has one of them pinned, -1 when memory or a decode fails.
int64_t dodb_table_decompress_all(dodb_table* table);

// ---------------------------------------------------------------------------------------
// Generated rows

// Appends `rows` rows of values drawn from xorshift64 (seed 0x123456789ABCDEF0): the first
// column, when INT, numbers rows from 1; other INT columns take 18 to 80; text columns
// random words of 5 to 8 letters. The rows pass the range, UNIQUE and key checks of an
// insert (-20, -24, the table unchanged) and every index includes them; the log holds one
// record (table, count, seed) that replay draws again. rows, or -2 no table, -59 the table
// is a foreign-key child, -65 the log refused the record, -1 storage.
int64_t dodb_generate_rows(const char* table, uint64_t length, uint64_t rows);
// The same with the VARCHAR column `column` taking strings[row % count]; -9 for count 0.
// These rows are logged as row records.
int64_t dodb_generate_rows_text(const char* table, uint64_t length, uint64_t rows, const char* const* strings,
                                const uint64_t* lengths, uint64_t count, uint32_t column);
// Replay's entry: the given seed, no text source, no log record.
int64_t dodb_generate_rows_replay(const char* table, uint64_t length, uint64_t rows, uint64_t seed);
int64_t dodb_generate_rows_replay_hook(const char* table, uint32_t length, uint64_t rows, uint64_t seed);

// ---------------------------------------------------------------------------------------
// Snapshots: with a data directory and snapshot restore enabled, dodb_init reads
// "dodb.manifest" (the log it names, the snapshot files "t_<id>[.g<gen>].snap" it lists and
// the log offset replay resumes from) before replaying the log. The store never writes
// these files. -33 for anything malformed; nothing outside an image is read.

// 1 when the manifest named a log (a plain file of the data directory) that was set as the
// log path; 0 otherwise, errors included.
int64_t dodb_manifest_load(void);
// Tables loaded; -32 no data directory, -34 the store is not open, -33 malformed or
// unreadable, or the table load's code.
int64_t dodb_snapshot_load_all(void);
int64_t dodb_snapshot_load_table(const void* image, uint64_t size);
// The manifest's checkpoint offset of the last dodb_snapshot_load_all.
uint64_t dodb_snapshot_checkpoint(void);
// "<directory>/t_<id>[.g<generation>].snap" into out (room for length + 32 bytes); its length.
int64_t dodb_snapshot_path(char* out, const char* directory, uint64_t length, uint32_t id, uint32_t generation);
// The table whose name has exactly these bytes (case-sensitive), or null.
dodb_table* dodb_table_find_exact(const char* name, uint64_t length);

// ---------------------------------------------------------------------------------------
// Schema (the parts the row paths need)

struct dodb_column_spec {  // 40 bytes
    const char* name;
    uint32_t kind;
    uint32_t flags;
    int64_t rangeMin;
    int64_t rangeMax;
    uint8_t hasRange;
    uint8_t zero[7];
};
static_assert(sizeof(dodb_column_spec) == 40, "column specifications are 40 bytes");

int64_t dodb_table_create(const char* name, uint64_t length, const dodb_column_spec* specs, uint32_t count);
int64_t dodb_table_drop(const char* name, uint64_t length);
int64_t dodb_table_drop_if_exists(const char* name, uint64_t length);
int64_t dodb_table_rename(const char* name, uint64_t length, const char* newName, uint64_t newLength);
int64_t dodb_column_rename(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                           const char* newName, uint64_t newLength);
int64_t dodb_column_add(const char* table, uint64_t tableLength, const dodb_column_spec* spec);
int64_t dodb_column_drop(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength);
int64_t dodb_column_alter_type(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                               uint32_t kind);

// ---------------------------------------------------------------------------------------
// Hash and bitmap indexes by table and column name

// A probe handle: lookups without name resolution, refused with -26 once the table's
// layout epoch moved on (growth, clear, truncate, compression, an index or column change).
struct dodb_index_handle {  // 32 bytes
    DoDbHashIndex* index;
    dodb_table* table;
    uint64_t epoch;
    uint32_t keyForm;            // 0 32-bit keys, 1 64-bit keys, 2 text
    uint32_t column;
};
static_assert(sizeof(dodb_index_handle) == 32, "probe handles are 32 bytes");

int64_t dodb_hash_index_create(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength);
int64_t dodb_hash_index_drop(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength);
int64_t dodb_hash_index_find(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                             uint64_t key);
int64_t dodb_hash_index_find_string(const char* table, uint64_t tableLength, const char* column,
                                    uint64_t columnLength, const char* text, uint64_t textLength);
int64_t dodb_hash_index_handle(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                               dodb_index_handle* out);
int64_t dodb_handle_find_u32(const dodb_index_handle* handle, uint32_t key);
int64_t dodb_handle_find_u64(const dodb_index_handle* handle, uint64_t key);
int64_t dodb_handle_find_text(const dodb_index_handle* handle, const char* text, uint64_t textLength);
// Absent keys give 0xFFFFFFFF in rowsOut.
int64_t dodb_handle_find_many_u32(const dodb_index_handle* handle, const uint32_t* keys, uint64_t count,
                                  uint32_t* rowsOut);
int64_t dodb_bitmap_index_create(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength);
int64_t dodb_bitmap_index_drop(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength);
int64_t dodb_bitmap_index_count(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                                int32_t value);
int64_t dodb_bitmap_index_count_text(const char* table, uint64_t tableLength, const char* column,
                                     uint64_t columnLength, const char* text, uint64_t textLength);
int64_t dodb_function_register_entry(dodb_arena* arena, const char* name, uint32_t length,
                                     int64_t (*fn)(uint64_t, uint32_t, uint64_t, uint64_t));
int64_t dodb_function_call_entry(const char* name, uint32_t length, uint64_t a, uint32_t b, uint64_t c, uint64_t d);

// ---------------------------------------------------------------------------------------
// Named indexes: names of 1 to 63 characters, unique across the whole store (ASCII case
// ignored). Index kind 0 is a column's hash index, 1 its bitmap index; an index object is
// the DoDbHashIndex or DoDbBitmapIndex a column record points at.

// An empty name creates the index unnamed. -9 name of 64 or more characters or taken, or
// another kind; the create's code; -3 table or column missing; -1 no index afterwards.
int64_t dodb_index_create_named(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                                uint32_t kind, const char* name, uint64_t nameLength);
// 0 (an empty name does nothing); -9 no object, bad name, name taken by another index,
// or the object already carries another name.
int64_t dodb_index_set_name(const void* index, const char* name, uint64_t length);
int64_t dodb_index_name_set(const void* index, const char* name, uint64_t length);
// 0 when the name is empty, free or the object's own (object may be null); else -9.
int64_t dodb_index_name_check(const void* index, const char* name, uint64_t length);
// Drops the first index of that name: the drop's result; -3 no such name or length
// outside 1 .. 63.
int64_t dodb_index_drop_named(const char* name, uint64_t length);
int64_t dodb_index_drop_by_name(const char* name, uint64_t length);
// 1 when the first `length` bytes are equal under ASCII case folding, else 0.
int64_t dodb_name_prefix_equal_ci(const char* a, const char* b, uint64_t length);

// Spatial index of a table by name.
int64_t dodb_spatial_rebuild_by_name(const char* table, uint64_t length);
int64_t dodb_spatial_refit_by_name(const char* table, uint64_t length);
// One byte per row (cleared first), 1 for rows whose bounds meet the six planes
// {nx, ny, nz, d}. 0; -2 no table; -9 no spatial index or a null argument.
int64_t dodb_table_frustum_cull(const char* table, uint64_t length, const float* planes, uint8_t* visibility);
// The same over several tables into one byte array; offsets[i] is where table i's bytes
// start and offsets[count] the total. The first failing table's code.
int64_t dodb_tables_frustum_cull(const char* const* tables, const uint32_t* lengths, uint32_t count,
                                 const float* planes, uint8_t* visibility, uint32_t* offsets);

// ---------------------------------------------------------------------------------------
// Scratch cache of the contact solver: 32 slots of page-allocated buffers, each buffer's
// size in bytes in its first u64. A thread owns one slot (assigned on first use), so a
// steady simulation reuses one buffer per thread.

// The calling thread's cached buffer, or null; the slot is left empty.
void* dodb_solver_scratch_take(void);
// Puts a buffer into the calling thread's slot; the slot keeps the larger of it and the
// buffer already there and frees the other. Null does nothing.
void dodb_solver_scratch_put(void* buffer);
// Empties every slot and returns the bytes freed (called by dodb_shutdown).
uint64_t dodb_solver_scratch_release_all(void);

// ---------------------------------------------------------------------------------------
// Platform shims for the C core

void* dodb_mem_alloc(uint64_t bytes);
int64_t dodb_mem_free(void* pointer, uint64_t bytes);
int64_t dodb_file_open(const char* path, int32_t flags, int32_t mode);
int64_t dodb_file_read(int64_t fd, void* buffer, uint64_t bytes);
int64_t dodb_file_write(int64_t fd, const void* buffer, uint64_t bytes);
int64_t dodb_file_seek(int64_t fd, int64_t offset, int32_t whence);
int64_t dodb_file_close(int64_t fd);
int64_t dodb_file_fsync(int64_t fd);
int64_t dodb_file_rename(const char* oldPath, const char* newPath);
int64_t dodb_file_unlink(const char* path);
int64_t dodb_mem_sync(void* pointer, uint64_t bytes);

// Cells of a column with its table's row count and layout epoch; -2, -3, -38 (outputs
// zeroed on failure).
int64_t dodb_column_get(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                        void** outData, dodb_rows_epoch* outRowsEpoch);

}  // extern "C"

namespace Oskeldar::Quorvane::DoDB {

// The plain column lookup behind write pointers that come without a dirty bitmap: a DIRTY
// column is refused with -40 and zeroed outputs; otherwise exactly dodb_column_get.
int64_t LookupTableColumn(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                          void** outData, dodb_rows_epoch* outRowsEpoch);

}  // namespace Oskeldar::Quorvane::DoDB
