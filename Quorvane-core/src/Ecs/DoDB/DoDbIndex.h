#pragma once
// Hash indexes (one row per key, SwissTable-style control bytes probed a group of 16, 32
// or 64 at a time) and bitmap indexes (one row bitmap per distinct value, at most 1,024
// values) of a column, plus the row-level helpers the row routines share.
#include <cstdint>

#include "Ecs/DoDB/DoDbCore.h"

extern "C" {

struct DoDbHashIndex {
    uint8_t* control;            // capacity + group width bytes, 0xFF empty, 0x80 deleted
    void* keys;                  // u32 (kinds 0, 2) or u64 (kind 1)
    uint32_t* rows;
    uint64_t capacity;           // power of two, at least 32
    uint64_t slotMask;
    uint64_t groupMask;
    uint32_t count;
    uint32_t tombstones;
    uint32_t flags;              // bit 0 unique, bit 1 32-byte groups, bit 2 64-byte groups
    uint8_t keyKind;             // 0 u32, 1 u64, 2 text (key = the text's hash)
    uint8_t pad[3];
    uint64_t controlBytes, keyBytes, rowBytes;
    uint8_t trailing[72];        // carried over when a rebuilt index replaces this one
};

enum : uint32_t { DODB_HASH_UNIQUE = 1, DODB_HASH_GROUP32 = 2, DODB_HASH_GROUP64 = 4 };
enum : uint8_t { DODB_KEY_U32 = 0, DODB_KEY_U64 = 1, DODB_KEY_TEXT = 2 };

uint32_t dodb_crc32c_u32(uint32_t key);
uint32_t dodb_crc32c_u64(uint64_t key);
uint32_t dodb_text_hash(const void* bytes, uint64_t length);
uint32_t dodb_hash_index_group_width(const DoDbHashIndex* index);

int dodb_hash_index_init(uint64_t capacity, DoDbHashIndex* index);
void dodb_hash_index_free(DoDbHashIndex* index);
int dodb_hash_index_build_u32(DoDbHashIndex* index, const uint32_t* values, uint64_t rows);
int dodb_hash_index_build_u16(DoDbHashIndex* index, const uint16_t* values, uint64_t rows, int isSigned);
int dodb_hash_index_build_u8(DoDbHashIndex* index, const uint8_t* values, uint64_t rows, int isSigned);
int dodb_hash_index_build_u64(DoDbHashIndex* index, const uint64_t* values, uint64_t rows);
int dodb_hash_index_build_text(DoDbHashIndex* index, const void* cells, uint64_t rows);
int dodb_hash_index_insert_u32(DoDbHashIndex* index, uint32_t key, uint32_t row);
int dodb_hash_index_insert_u64(DoDbHashIndex* index, uint64_t key, uint32_t row);
int dodb_hash_index_insert_text(DoDbHashIndex* index, const void* cells, const void* key, uint32_t length, uint32_t row);
int64_t dodb_hash_index_remove_u32(DoDbHashIndex* index, uint32_t key);
int64_t dodb_hash_index_remove_u64(DoDbHashIndex* index, uint64_t key);
int64_t dodb_hash_index_remove_text(DoDbHashIndex* index, const void* cells, const void* key, uint32_t length);
int64_t dodb_hash_index_find_u32(const DoDbHashIndex* index, uint32_t key);
int64_t dodb_hash_index_find_u64(const DoDbHashIndex* index, uint64_t key);
int64_t dodb_hash_index_find_text(const DoDbHashIndex* index, const void* cells, const void* key, uint32_t length);
int dodb_hash_index_find_many_u32(const DoDbHashIndex* index, const uint32_t* keys, uint64_t count, uint32_t* out);
int dodb_hash_index_find_many_u64(const DoDbHashIndex* index, const uint64_t* keys, uint64_t count, uint32_t* out);

// Row-aware maintenance used by the row routines: remove the key's entry only when it
// holds `row`; point the key's entry from oldRow to newRow when it holds oldRow. Both keep
// the unique flag, so a swap-delete does not make a unique index look duplicated.
int64_t dodb_hash_index_remove_row(DoDbHashIndex* index, const void* cells, uint64_t key, const void* text,
                                   uint32_t length, uint32_t row);
int64_t dodb_hash_index_renumber(DoDbHashIndex* index, const void* cells, uint64_t key, const void* text,
                                 uint32_t length, uint32_t oldRow, uint32_t newRow);
// Whether the index may answer lookups: only while no key was ever inserted twice (an
// index with repeated keys holds one row per key and cannot list the others).
int dodb_hash_index_answers(const DoDbHashIndex* index);

// Key kind of a column kind; -1 when the kind has no hash index.
int dodb_hash_key_kind(uint32_t kind);
// The hash key of a column cell (integer kinds sign- or zero-extended); text via cells.
uint64_t dodb_column_hash_key(const dodb_column* column, const void* cell);
// Builds a hash index over the column's first `rows` cells into a fresh record; null on
// failure or for a kind without hash indexes.
DoDbHashIndex* dodb_hash_index_build_column(const dodb_column* column, uint64_t rows);
void dodb_hash_index_destroy(DoDbHashIndex* index);  // frees the arrays and the record

// ---------------------------------------------------------------------------------------

struct DoDbBitmapIndex {
    void* values;                // 1,024 u32 values, or 1,024 text cells (each owning its text)
    uint8_t** bitmaps;           // 1,024 pointers
    uint32_t count;
    uint32_t maximum;            // 1,024
    uint64_t rowCapacity;
    uint64_t bitmapBytes;        // ceil(rowCapacity / 8)
    uint64_t valuesSize;
    uint64_t bitmapsSize;
    uint8_t isText;
    uint8_t pad[7];
};

constexpr uint32_t kDoDbBitmapMaxValues = 1024;

int dodb_bitmap_index_supports(uint32_t kind);
int dodb_kind_is_small_int(uint32_t kind);
int32_t dodb_cell_read_small_int(uint32_t kind, const void* values, uint64_t row);
int32_t dodb_small_int_narrow(uint32_t kind, int32_t value);
int dodb_small_int_fits(uint32_t kind, int64_t value);
void* dodb_page_alloc(uint64_t bytes);

// Rows whose validity bit is clear (NULL) are left out; a null validity files every row.
int dodb_bitmap_index_build(DoDbBitmapIndex* index, const void* values, uint64_t rows, uint64_t capacity, uint32_t kind,
                            const uint8_t* validity = nullptr);
int dodb_bitmap_index_add(DoDbBitmapIndex* index, int32_t value, uint64_t row);
int dodb_bitmap_index_add_text(DoDbBitmapIndex* index, const void* cell, uint64_t row);
int dodb_bitmap_index_remove(DoDbBitmapIndex* index, int32_t value, uint64_t row);
int dodb_bitmap_index_remove_text(DoDbBitmapIndex* index, const void* cell, uint64_t row);
const uint8_t* dodb_bitmap_index_bitmap(const DoDbBitmapIndex* index, int32_t value);
const uint8_t* dodb_bitmap_index_text_bitmap(const DoDbBitmapIndex* index, const void* bytes, uint32_t length);
uint64_t dodb_bitmap_index_select_equal(const DoDbBitmapIndex* index, int32_t value, uint8_t* out, uint64_t n);
uint64_t dodb_bitmap_index_select_not_equal(const DoDbBitmapIndex* index, int32_t value, uint8_t* out, uint64_t n);
uint64_t dodb_bitmap_index_select_text_equal(const DoDbBitmapIndex* index, const void* bytes, uint32_t length,
                                             uint8_t* out, uint64_t n);
uint64_t dodb_bitmap_index_select_text_not_equal(const DoDbBitmapIndex* index, const void* bytes, uint32_t length,
                                                 uint8_t* out, uint64_t n);
void dodb_bitmap_index_free(DoDbBitmapIndex* index);
// A fresh record built over a column (capacity = the table's); null on failure.
DoDbBitmapIndex* dodb_bitmap_index_build_column(const dodb_column* column, uint64_t rows, uint64_t capacity,
                                                int64_t* code);
void dodb_bitmap_index_destroy(DoDbBitmapIndex* index);

}  // extern "C"
