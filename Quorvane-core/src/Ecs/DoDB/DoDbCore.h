#pragma once
// DoDB's core records and internal routines: the arenas, column storage and bitmaps, the
// catalogue with its table and column records, text cells, defaults, zone maps, CPU
// flags and the table spatial wrapper. The SQL layer and the C core build on these; the
// public C entries are in DoDB.h.
//
// Layout rules other code relies on: a table's rows 0 .. rows-1 are live (dense), every
// column block holds `capacity` cells, bitmaps hold bit r in byte r/8 at bit r%8 with
// at least 4 spare bytes so 32-bit accesses at any bit's byte stay inside, and pages of
// 4,096 rows are the unit of zone maps.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Ecs/DoDB/DoDbStatus.h"

extern "C" {

// ---------------------------------------------------------------------------------------
// Kinds and flags

enum dodb_kind : uint32_t {
    DODB_INT8 = 0, DODB_INT16 = 1, DODB_INT = 2, DODB_BIGINT = 3,
    DODB_UINT8 = 4, DODB_UINT16 = 5, DODB_UINT32 = 6, DODB_UINT64 = 7,
    DODB_FLOAT = 8, DODB_DOUBLE = 9, DODB_BOOL = 10, DODB_VARCHAR = 11,
    DODB_BLOB = 12, DODB_TIMESTAMP = 13, DODB_MAT4 = 14, DODB_FLOAT16 = 15,
    DODB_KIND_NONE = 16, DODB_ZEROSIZE = 17,
};
constexpr uint32_t kDoDbKindCount = 18;

enum dodb_column_flag : uint32_t {
    DODB_COL_CREATED = 0x1,
    DODB_COL_UNIQUE = 0x2,
    DODB_COL_NOT_NULL = 0x4,
    DODB_COL_AOS = 0x8,
    DODB_COL_DIRTY = 0x10,
    DODB_COL_HAS_NULLS = 0x20,
    DODB_COL_IDENTITY = 0x40,
    DODB_COL_HAS_DEFAULT = 0x80,
    DODB_COL_LZ4 = 0x100, DODB_COL_RLE = 0x200, DODB_COL_DELTA = 0x400,
    DODB_COL_DICT = 0x800, DODB_COL_DELTA_PACKED = 0x1000,
    DODB_COL_CODEC_MASK = 0x1F00,
    DODB_COL_SORTED = 0x2000,
    DODB_COL_COMPOSITE_SHIFT = 16,
    DODB_COL_COMPOSITE_MASK = 0x00FF0000,
};

// Composite (vector) types: number -> lane count.
enum dodb_composite : uint32_t {
    DODB_COMPOSITE_NONE = 0, DODB_VEC2 = 1, DODB_VEC3 = 2, DODB_VEC4 = 3,
    DODB_QUATERNION = 4, DODB_EULER = 5, DODB_POINT2D = 6, DODB_POINT3D = 7,
    DODB_BOX2D = 8, DODB_BOX3D = 9, DODB_CIRCLE = 10, DODB_SPHERE = 11, DODB_MAT3 = 12,
};

constexpr uint32_t kDoDbMaxTables = 1024;
constexpr uint32_t kDoDbMaxColumns = 64;
constexpr uint32_t kDoDbMaxName = 63;
constexpr uint64_t kDoDbInitialCapacity = 1024;
constexpr uint64_t kDoDbPageRows = 4096;
// Rows a table can hold: row numbers travel as 32-bit values in indexes and log records.
constexpr uint64_t kDoDbMaxCapacity = uint64_t(1) << 32;

uint32_t dodb_kind_width(uint32_t kind);        // cell width of a kind (0 for BOOL, 16, 17)
const char* dodb_kind_name(uint32_t kind);      // "INT8" .. "ZEROSIZE", "" for 16
uint32_t dodb_composite_lanes(uint32_t composite);  // 0 for an unknown number
// Kind of an SQL type keyword ("INT", "TINYINT", ...; ASCII case ignored); 0 when unknown.
uint32_t dodb_kind_from_type_token(const char* keyword, uint32_t length);
// Smallest integer kind holding [minimum, maximum].
uint32_t dodb_kind_for_range(int64_t minimum, int64_t maximum);

// ---------------------------------------------------------------------------------------
// Arenas

struct dodb_arena_chunk {
    dodb_arena_chunk* next;  // toward newer chunks; null in the newest
    uint8_t* dataStart;
    uint8_t* bump;
    uint8_t* end;            // one past the chunk's last byte
};
static_assert(sizeof(dodb_arena_chunk) == 32, "chunk header is 32 bytes");

struct dodb_arena {
    dodb_arena_chunk* current;
    dodb_arena_chunk* first;
    uint64_t bytesInUse;     // starts at sizeof(dodb_arena)
    uint64_t chunkCount;     // at most 65,536
    void* freeLists[16];     // class c holds blocks of 32 << c bytes
};

constexpr uint64_t kDoDbArenaFirstChunk = 2u << 20;
constexpr uint64_t kDoDbArenaMaxChunk = 64u << 20;
constexpr uint64_t kDoDbArenaMaxChunks = 65536;

dodb_arena* dodb_arena_create(void);
void* dodb_arena_alloc(dodb_arena* arena, uint64_t size, uint64_t alignment);
void dodb_arena_free(dodb_arena* arena, void* block, uint64_t size);
void dodb_arena_reset(dodb_arena* arena);
void dodb_arena_destroy(dodb_arena* arena);
int dodb_arena_size_class(uint64_t n);  // -1 outside 1 .. 1 MiB

// ---------------------------------------------------------------------------------------
// Column storage and bitmaps (whole zero-filled pages)

uint64_t dodb_bitmap_bytes(uint64_t bits);
uint8_t* dodb_bitmap_alloc(uint64_t bits);
uint8_t* dodb_bitmap_alloc_set(uint64_t bits);
uint8_t* dodb_bitmap_grow(uint8_t* bitmap, uint64_t oldBits, uint64_t newBits);
uint8_t* dodb_bitmap_grow_set(uint8_t* bitmap, uint64_t oldBits, uint64_t newBits);
void dodb_bitmap_free(uint8_t* bitmap);

inline bool dodb_bit_get(const uint8_t* b, uint64_t r) { return (b[r >> 3] >> (r & 7)) & 1u; }
inline void dodb_bit_set(uint8_t* b, uint64_t r) { b[r >> 3] = uint8_t(b[r >> 3] | (1u << (r & 7))); }
inline void dodb_bit_clear(uint8_t* b, uint64_t r) { b[r >> 3] = uint8_t(b[r >> 3] & ~(1u << (r & 7))); }
inline void dodb_bit_put(uint8_t* b, uint64_t r, bool v) { v ? dodb_bit_set(b, r) : dodb_bit_clear(b, r); }
// Sets bits [first, end) (end exclusive), byte-wise in the middle.
void dodb_bits_set_range(uint8_t* b, uint64_t first, uint64_t end);

struct dodb_column_storage {
    uint8_t* data;
    uint64_t bytes;
    int32_t fd;  // -1 for anonymous pages
};
uint64_t dodb_column_storage_bytes(uint64_t rows, uint32_t width);
dodb_column_storage dodb_column_storage_alloc(uint64_t rows, uint32_t width);
void dodb_column_storage_free(uint8_t* data, uint64_t bytes);
// Fills the store's path buffer with the next "col_NNNNNN.tmp" name; its length, or -1
// when there is no data directory or it is longer than 220 bytes.
int64_t dodb_column_file_path(void);
const char* dodb_column_file_path_buffer(void);
// Removes "col_NNNNNN.tmp" names left in the data folder by a store that ended before it
// could unlink them; called at start, once the log's lock is held. The count removed.
int64_t dodb_column_files_remove_leftovers(void);

void dodb_copy_bytes(void* destination, const void* source, uint64_t count);

// ---------------------------------------------------------------------------------------
// Text and BLOB cells

struct dodb_text_cell {
    uint8_t bytes[32];  // u16 length; inline text from byte 2 (<= 22); pointer at 24
};
static_assert(sizeof(dodb_text_cell) == 32, "text cells are 32 bytes");
constexpr uint32_t kDoDbTextInline = 22;

struct dodb_blob_slot {
    uint8_t* data;
    uint32_t length;
    uint32_t capacity;
};
static_assert(sizeof(dodb_blob_slot) == 16, "BLOB cells are 16 bytes");

int dodb_text_cell_set(void* cell, const void* bytes, uint32_t length, dodb_arena* arena);
const uint8_t* dodb_text_cell_bytes(const void* cell, uint32_t* length);
uint32_t dodb_text_cell_length(const void* cell);
void dodb_text_cell_clear(void* cell);
int dodb_text_cell_copy(void* destination, const void* source, dodb_arena* arena);
// Gives a long text's block back to the arena (the cell keeps its bytes; callers clear).
void dodb_text_cell_release(void* cell, dodb_arena* arena);
int dodb_text_cell_equals(const void* cell, const void* bytes, uint32_t length);

uint64_t dodb_text_eq_kernel(const void* cells, uint64_t n, const void* pattern, uint32_t length, uint8_t* selection);
uint64_t dodb_text_ne_kernel(const void* cells, uint64_t n, const void* pattern, uint32_t length, uint8_t* selection);
uint64_t dodb_text_prefix_kernel(const void* cells, uint64_t n, const void* pattern, uint32_t length, uint8_t* selection);
uint64_t dodb_text_suffix_kernel(const void* cells, uint64_t n, const void* pattern, uint32_t length, uint8_t* selection);
uint64_t dodb_text_contains_kernel(const void* cells, uint64_t n, const void* pattern, uint32_t length, uint8_t* selection);
// mode 0 prefix, 1 suffix, 2 or more contains
uint64_t dodb_text_ci_kernel(const void* cells, uint64_t n, const void* pattern, uint32_t length, uint8_t* selection, int mode);
bool dodb_text_ci_equal(const void* a, const void* b, uint32_t length);

// ---------------------------------------------------------------------------------------
// Zone maps

struct dodb_zone_entry {
    uint64_t min;  // signed or unsigned by the column's kind
    uint64_t max;
    uint32_t reserved0;
    uint32_t reserved1;
};
static_assert(sizeof(dodb_zone_entry) == 24, "zone-map entries are 24 bytes");

struct DoDbHashIndex;
struct DoDbBitmapIndex;

// ---------------------------------------------------------------------------------------
// Column and table records

struct dodb_column {
    char name[64];
    uint32_t kind;
    uint32_t width;              // bytes per cell; 0 for BOOL (bit-packed) and ZEROSIZE
    uint8_t* data;               // capacity cells (page-rounded); bits for width 0
    uint8_t* validity;           // bit set = value present
    uint32_t flags;
    int32_t fd;                  // -1 anonymous, else the mapped column file
    uint64_t storageBytes;
    dodb_zone_entry* zoneMap;
    uint64_t zonePages;          // entries in use
    uint64_t zoneBytes;          // allocation size (entries that fit = bytes / 24)
    uint8_t codec;               // 0 raw; 1..5 compressed: raw cells are not handed out
    uint8_t hasCheck;
    uint8_t zoneStale;           // writable cells were handed out since the zone map was built
    uint8_t pad0[5];
    void* pageTable;
    uint64_t pageCount;
    int64_t checkMin;
    int64_t checkMax;
    DoDbHashIndex* hashIndex;
    uint32_t group;              // 1-based composite group within the table, 0 = none
    uint32_t lanes;              // lane count of that composite
    DoDbBitmapIndex* bitmapIndex;
    uint8_t* dirtyPending;       // pair owned by the group's first lane
    uint8_t* dirtyScanned;
    uint64_t scanToken;
    void* altPageData;
    uint64_t altPageBytes;
    uint64_t defaultValue;       // cell bits, or a pointer to the DEFAULT text
    uint32_t defaultLength;
    uint32_t pad1;
};

struct dodb_table {
    char name[64];
    uint32_t slot;
    uint32_t columnCount;
    uint64_t rows;
    uint64_t capacity;
    dodb_column* columns;        // room for 64 records
    uint8_t* tableBitmap;        // 1,024 bits made at creation, released at drop
    int32_t specialColumn;       // -1 none
    uint32_t identityColumn;     // index + 1, 0 = none
    uint64_t layoutEpoch;
    uint8_t* spatialIndex;
    uint64_t spatialBytes;
    uint8_t spatialColumns[6];
    uint8_t spatialMode;         // 0 rebuilt on change, 1 manual refit, 2 headed, kept
    uint8_t pad0;
    int64_t nextIdentity;
};

struct dodb_column_def {
    const char* name;            // up to 63 characters, NUL-terminated or cut at 63
    uint32_t kind;
    uint32_t flags;              // with AOS the top byte is the lane count
};

dodb_table* dodb_table_record_create(dodb_arena* catalogArena, const char* name, uint32_t nameLength,
                                     uint32_t columnCount, const dodb_column_def* defs, uint32_t slot);
int dodb_column_grow_double(dodb_column* column, uint64_t liveRows, uint64_t capacity);
int dodb_column_resize(dodb_column* column, uint64_t liveRows, uint64_t newCapacity);
// Grows every column (cells, bit arrays, validity with new bits set) and the dirty
// bitmaps to exactly `capacity` rows, then the capacity and the layout epoch. Nothing for
// a capacity not above the current one; -1 when memory runs out (columns grown before
// keep their larger storage, the capacity stays).
int dodb_table_set_capacity(dodb_table* table, uint64_t capacity);

// ---------------------------------------------------------------------------------------
// Catalogue

struct dodb_catalogue {
    dodb_table* slots[kDoDbMaxTables];
    uint32_t tableCount;
    uint64_t version;
    std::atomic<uint64_t> transactionCounter;
    std::atomic<uint64_t> sequenceCounter;
};

dodb_catalogue* dodb_catalogue_get(void);
// Arenas of the store (null before the store has made them).
dodb_arena* dodb_catalog_arena(void);
dodb_arena* dodb_cell_arena(void);
dodb_arena* dodb_statement_arena(void);
dodb_arena* dodb_stmt_cache_arena(void);
// Makes the four arenas when missing; 0 or -1.
int dodb_store_arenas_ensure(void);
// Empties every slot (records stay in the catalogue arena) and resets the counters.
void dodb_catalogue_reset(void);
// Installs a new record into its slot, raises the table count and the catalogue version.
int dodb_catalogue_install(dodb_table* table);
void dodb_catalogue_bump(void);

bool dodb_name_matches(const char* stored, const char* name, uint64_t length);
// The same for a 64-byte NUL-padded name field (table and column records).
bool dodb_name_field_matches(const char* stored64, const char* name, uint64_t length);
dodb_table* dodb_find_table(const char* name, uint64_t length);
int64_t dodb_find_column(const dodb_table* table, const char* name, uint64_t length);
uint32_t dodb_free_table_slot(void);
void dodb_drop_table_record(dodb_table* table);
uint64_t dodb_catalog_dump(void* buffer, uint64_t capacity);
// Each table's rows in the dump's order, at most capacity of them; the number of tables.
uint64_t dodb_catalog_rows(uint32_t* rows, uint64_t capacity);
uint64_t dodb_catalog(void);
int64_t dodb_catalog_probe(void* out);
int64_t dodb_arena_stats(uint64_t* bytes, uint64_t* chunks);
int64_t dodb_cell_arena_stats(uint64_t* bytes, uint64_t* chunks);
uint64_t dodb_next_transaction_id(void);
uint64_t dodb_next_sequence_value(void);
int64_t dodb_noop_a(void);
int64_t dodb_noop_b(void);
int64_t dodb_noop_c(void);
int dodb_dirty_bitmaps_init(dodb_table* table);
int dodb_dirty_bitmaps_grow(dodb_table* table, uint64_t oldCapacity, uint64_t newCapacity);

// Creates a table with the composite expansion of CREATE TABLE: each definition with a
// composite number in flag bits 16-23 (or a plain lane count in `lanes`) becomes one lane
// column per lane named name_0 .. name_{n-1}, sharing a group number, unless AOS is set.
struct dodb_schema_column {
    const char* name;
    uint32_t nameLength;
    uint32_t kind;               // element kind for composites
    uint32_t flags;              // may carry a composite number in bits 16-23
    uint32_t lanes;              // plain vector lane count (0 or 1 = scalar)
};
int64_t dodb_create_table_expanded(const char* name, uint32_t nameLength, const dodb_schema_column* columns,
                                   uint32_t count, dodb_table** out);

// Data directory of the store (column files; "" for none). The entry of the C interface
// that sets it also moves the log path; this one only keeps the directory (cut to 255
// bytes) and creates it when missing.
void dodb_store_set_data_dir(const char* directory, uint64_t length);

// ---------------------------------------------------------------------------------------
// CPU features

struct dodb_cpu_flags {
    uint8_t sse42, popcnt, f16c, avx2, avx512, avx512bw, bmi2;
};
extern dodb_cpu_flags g_dodb_cpu;  // all 0 until dodb_detect_cpu_features
void dodb_detect_cpu_features(void);
// Test switch: 0 no vector paths, 1 AVX2, 2 AVX2 with AVX-512; -1 back to what the
// processor (and operating system) offers. A level the machine lacks is clamped. Returns
// the level now in force.
int dodb_cpu_force_level(int level);
int dodb_cpu_level(void);

// ---------------------------------------------------------------------------------------
// Literals (from the parser) and defaults

enum dodb_literal_kind : uint32_t {
    DODB_LIT_NONE = 0, DODB_LIT_INTEGER = 1, DODB_LIT_FLOAT = 2, DODB_LIT_STRING = 3, DODB_LIT_NULL = 4,
    DODB_LIT_OTHER = 5,          // anything else (expression, column reference, parameter)
};
enum : uint32_t { DODB_LIT_NEGATIVE = 1u, DODB_LIT_OVERFLOW = 2u };

struct dodb_literal {
    uint32_t kind;
    uint32_t flags;              // bit 0 written with a minus sign, bit 1 did not fit 64 bits
    uint64_t value;              // signed integer, or an IEEE double's bits
    const char* text;
    uint32_t textLength;
};

int dodb_default_from_literal(dodb_column* column, const dodb_literal* literal);
void dodb_default_release(dodb_column* column);
void dodb_staged_defaults_clear(void);
int dodb_staged_default_set(uint32_t position, const dodb_column* scratch);
// Moves every staged default into the table's columns and empties the stage.
void dodb_staged_defaults_apply(dodb_table* table);
int dodb_default_fill(dodb_column* column, uint64_t rows);
// Parses "YYYY-MM-DD[ T]HH:MM:SS[.ffffff]" into microseconds since 1970; 0 or -1.
int dodb_parse_timestamp(const char* text, uint64_t length, int64_t* out);
uint16_t dodb_float_to_half_rne(float value);
float dodb_half_to_float(uint16_t half);

// ---------------------------------------------------------------------------------------
// Zone maps and filtered aggregates

uint64_t dodb_zone_map_build(dodb_column* column, uint64_t rows);
void dodb_zone_map_free(dodb_column* column);
// Writable cells of the column are about to be handed out: its zone map no longer vouches
// for them.
void dodb_zone_map_mark_stale(dodb_column* column);
// The column's zone map for a scan of `rows` rows, rebuilt first when it is stale; null
// when it has none or it covers fewer pages.
const dodb_zone_entry* dodb_zone_map_current(dodb_column* column, uint64_t rows);
void dodb_zone_map_note_value(dodb_column* column, uint64_t row, int64_t value, uint64_t tableRows);
bool dodb_zone_kind(uint32_t kind);
void dodb_zone_stats_reset(void);
uint64_t dodb_zone_pages_skipped(void);
void dodb_zone_stats_add(uint64_t skipped, uint64_t scanned);
uint64_t dodb_zone_pages_scanned(void);

struct dodb_agg_result {
    int64_t value;
    uint64_t count;
};
dodb_agg_result dodb_filtered_sum_i32(const int32_t* values, uint64_t n, int32_t c, int op,
                                      const int32_t* filter, const dodb_zone_entry* zone, uint64_t zonePages);
dodb_agg_result dodb_filtered_min_i32(const int32_t* values, uint64_t n, int32_t c, int op,
                                      const int32_t* filter, const dodb_zone_entry* zone, uint64_t zonePages);
dodb_agg_result dodb_filtered_max_i32(const int32_t* values, uint64_t n, int32_t c, int op,
                                      const int32_t* filter, const dodb_zone_entry* zone, uint64_t zonePages);

// ---------------------------------------------------------------------------------------
// Table spatial index (the tree lives in the C core; it is reached through these calls)

struct dodb_spatial_tree_ops {
    uint64_t (*bytes)(uint64_t capacity);           // headed size, 0 when too large
    uint64_t (*bytesBare)(uint64_t items);
    int64_t (*build)(void* buffer, uint64_t bytes, const void* const lo[3], const void* const hi[3], uint64_t items);
    int64_t (*buildMinmax)(void* buffer, uint64_t bytes, const void* const lo[3], const void* const hi[3], uint64_t items);
    int64_t (*buildHeaded)(void* buffer, uint64_t bytes, const void* const lo[3], const void* const hi[3],
                           uint64_t items, uint64_t capacity);
    int64_t (*buildHeadedHalf)(void* buffer, uint64_t bytes, const void* const lo[3], const void* const hi[3],
                               uint64_t items, uint64_t capacity);
    int64_t (*refit)(void* buffer, const void* const lo[3], const void* const hi[3], uint64_t items);
    int64_t (*refitHalf)(void* buffer, const void* const lo[3], const void* const hi[3], uint64_t items);
};
// Installs the tree implementation (null: none, every build then answers -1).
void dodb_spatial_set_tree_ops(const dodb_spatial_tree_ops* ops);
int64_t dodb_table_spatial_rebuild(dodb_table* table);
void dodb_table_spatial_after_statement(dodb_table* table);
int64_t dodb_table_spatial_after_commit(dodb_table* table);
int64_t dodb_table_spatial_refit(dodb_table* table);
void dodb_table_spatial_release(dodb_table* table);

}  // extern "C"
