#pragma once
// The C core's result writers, grouping and sorting: the columnar (compact, status 7)
// encoding of result rows, the hash grouping engine with its slot materialiser, the row
// sorts and the sort of a written row result; plus the entries the SQL executors call.
//
// Result buffer header (both encodings; little-endian, unaligned):
//   byte 0 tag (1 row encoding, 7 columnar), u32 column count at 1, u32 row count at 5,
//   then per column: byte kind, byte name length (<= 63), name bytes.
// Row encoding (tag 1): per row, per cell a marker byte (0 value follows, 1 NULL and
//   nothing follows), then the value: 1/2/4/8 bytes by kind width, text u16 length and
//   bytes, BLOB u32 length and bytes.
// Columnar encoding (tag 7): per column, a validity bitmap of ceil(rows / 8) bytes (bit r
//   set when row r has a value, bits past the last row 0), then the data:
//   - BOOL (10): one byte per row, 1 or 0 (0 without a value);
//   - VARCHAR (11), BLOB (12): zero padding to a multiple of 4 of the buffer offset,
//     rows + 1 u32 offsets (offset j = total length of rows 0 .. j-1), then the bytes;
//   - composite (16, every lane of a VEC2 .. MAT3 column): the validity bitmap says
//     whether any lane has a value; then byte composite type number, byte lane count n,
//     then n lane columns, each laid out as a column of this encoding of its own: byte
//     lane kind, lane validity bitmap, padding and cells of the lane's kind;
//   - every other kind: zero padding to a multiple of the alignment (16 for MAT4, else
//     the largest of 1, 2, 4, 8 not above the width), then rows x width bytes, each cell
//     as stored (all zero without a value).
// Every writer keeps as many leading rows as fit the capacity (binary search over the
// row count, measuring with the same routine that writes).
#include <cstdint>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Sql/DoDbSqlExecutor.h"

extern "C" {

constexpr uint32_t kDoDbResultHeaderFixed = 9;        // tag, column count, row count
constexpr uint8_t kDoDbTagRows = 1;
constexpr uint8_t kDoDbTagColumnar = 7;

// ---------------------------------------------------------------------------------------
// Column writer

// Where the column writer puts its bytes. With a null buffer it only measures. Bytes past
// the capacity are never written; the position keeps counting and `overflow` becomes 1.
struct dodb_result_output {
    uint8_t* buffer;
    uint64_t capacity;
    uint64_t position;
    uint32_t overflow;
    uint32_t pad;
};

// One output column read from a catalogue column record.
struct dodb_result_source {
    const dodb_column* column;   // composite: the first of `lanes` consecutive lane records
    uint8_t side;                // joins: 0 reads the left row list, 1 the right
    uint8_t composite;           // composite type number (with lanes > 0)
    uint8_t lanes;               // 0: a plain column; n: all n lanes as one kind-16 column
    uint8_t pad;
};

// Slot source: a column fetched from fixed-size records.
enum dodb_slot_fetch : uint32_t {
    DODB_FETCH_RAW = 0,          // the 8 bytes at the value offset (any mode not below)
    DODB_FETCH_U32 = 1,          // the u32 at the value offset
    DODB_FETCH_POSITION = 2,     // slot position + base
    DODB_FETCH_AVG_INT = 3,      // double(i64 at value) / double(i64 at second)
    DODB_FETCH_AVG_DOUBLE = 4,   // double at value / double(i64 at second)
};
struct dodb_slot_column {
    uint32_t mode;               // dodb_slot_fetch
    uint32_t kind;               // output kind
    uint32_t valueOffset;        // text: the pointer
    uint32_t secondOffset;       // text: the u32 length; AVG: the divisor
    uint64_t base;
    uint32_t presenceOffset;     // valid when the 8 bytes there are not 0 (with the marker)
    uint32_t presenceMarker;
};
// The 64-bit value of a slot column (`position` is the slot's number).
uint64_t dodb_slot_fetch_value(const dodb_slot_column* column, const uint8_t* slot, uint64_t position);

struct dodb_slot_table {
    const uint8_t* base;
    uint64_t stride;
    const dodb_slot_column* columns;
};

// Rows of a two-table join: row j pairs leftRows[j] with rightRows[j].
struct dodb_join_desc {
    const dodb_column* const* columns;  // 1 .. 128
    const uint8_t* sides;               // per column: 0 left, 1 right
    uint32_t columnCount;
    uint32_t pad;
    const uint32_t* leftRows;
    const uint32_t* rightRows;
    uint64_t pairCount;
};

// Writes (or measures) the data of `count` columns for `rowCount` rows: rows[i], or with
// firstRow >= 0 the rows firstRow + i, or with `join` each side's list, or with `slots`
// the slot numbers rows[i] (then `sources` may be null). Returns the position after the
// last byte.
uint64_t dodb_result_write_columns(dodb_result_output* out, const dodb_result_source* sources, uint32_t count,
                                   const uint32_t* rows, uint64_t rowCount, int64_t firstRow,
                                   const dodb_slot_table* slots, const dodb_join_desc* join);

// The first row when the list is first, first+1, ... (a non-zero first only when
// accepted); -1 otherwise; 0 for an empty list.
int64_t dodb_rows_contiguous_start(const uint32_t* rows, uint64_t count, int acceptNonZero);
// 1 when the fixed-width columns weigh more than 4 (4 per width below 8, 2 otherwise).
int dodb_result_slice_worthwhile(const dodb_column* const* columns, uint32_t count);
// Column slices copied from a non-zero first row (process-wide).
uint64_t dodb_result_slice_count(void);

// Keeps the longest prefix of the rows that fits the capacity (binary search), writes it
// from `start` and sets tag 7 and the row count. End offset, or -10 when not even zero
// rows fit; *written (when given) receives the rows kept.
int64_t dodb_result_fit_columns(uint8_t* buffer, uint64_t capacity, uint64_t start, const dodb_result_source* sources,
                                uint32_t count, const uint32_t* rows, uint64_t rowCount, int64_t firstRow,
                                const dodb_slot_table* slots, const dodb_join_desc* join, uint64_t* written);

// Columnar writers: data from `start` (just past the descriptors), then tag 7 and the row
// count into the header. End offset; -10 when not even zero rows fit.
int64_t dodb_result_write_rows(uint8_t* buffer, uint64_t capacity, uint64_t start, const dodb_column* const* columns,
                               uint32_t count, const uint32_t* rows, uint64_t rowCount);
// -9 for a bad description (no columns or more than 128, a null column or list).
int64_t dodb_result_write_join(uint8_t* buffer, uint64_t capacity, const dodb_join_desc* join, uint64_t start);

struct dodb_result_value {
    uint64_t value;              // signed 64-bit integer or a double's bits
    uint32_t kind;               // DODB_BIGINT or DODB_DOUBLE
    uint32_t isNull;
};
// One row; -9 count outside 1..16, -4 a kind other than BIGINT or DOUBLE, -10 no fit.
int64_t dodb_result_write_values(uint8_t* buffer, uint64_t capacity, uint64_t start, const dodb_result_value* values,
                                 uint32_t count);

// ---------------------------------------------------------------------------------------
// Grouping

enum dodb_agg_function : uint32_t {
    DODB_AGG_SUM = 0, DODB_AGG_COUNT = 1, DODB_AGG_MIN = 2, DODB_AGG_MAX = 3, DODB_AGG_AVG = 4,
};
enum dodb_group_flag : uint64_t {
    DODB_GROUP_MATERIALIZE = 0x1,  // columnar result through the slot materialiser
    DODB_GROUP_STRICT = 0x2,       // a result cut to fit is an error (-10)
};

struct dodb_group_key {
    const void* cells;           // column data (BOOL: packed bits)
    const char* name;
    uint32_t nameLength;
    uint32_t kind;
    const uint8_t* validity;     // null: every row has a value; NULL keys form one group
};
struct dodb_group_agg {
    uint32_t function;           // dodb_agg_function
    uint32_t nameLength;
    const char* name;            // header name ("sum", "count", ... or an alias)
    const void* cells;           // null: COUNT(*)
    uint32_t kind;
    uint32_t pad;
    const uint8_t* validity;     // null: every row has a value; NULL cells are skipped
};
// HAVING: a group is kept when its aggregate value compared with the constant satisfies
// the operator (0 =, 1 <>, 2 <, 3 <=, 4 >, 5 >=). A NULL aggregate never satisfies it;
// double values compare with the constant as a double.
struct dodb_group_having {
    uint32_t present;
    uint32_t function;
    const void* cells;           // null: COUNT(*)
    uint32_t kind;
    int32_t op;
    const uint8_t* validity;
    int64_t constant;
};

// The grouping request (the general GROUP BY path).
struct dodb_group_request {
    dodb_group_key keys[8];
    uint32_t keyCount;           // 1 .. 8
    uint32_t aggregateCount;     // 1 .. 16
    dodb_group_agg aggregates[16];
    uint64_t tableRows;          // rows 0 .. tableRows-1 when `rows` is null
    uint8_t* buffer;
    uint64_t capacity;
    const uint32_t* rows;        // selected rows, or null
    uint64_t rowCount;
    uint64_t flags;              // dodb_group_flag (the exec flags word fits as is)
    // Ordering, used by the materialiser: orderIndex 0..4 names the first aggregate with
    // that function, -1 the column named by orderName; direction 0 none, 1 ASC, 2 DESC;
    // limit (0 or negative: none) also cuts a columnar result without ordering.
    int32_t orderIndex;
    uint32_t direction;
    const char* orderName;
    uint32_t orderNameLength;
    uint32_t pad;
    int64_t limit;
    dodb_group_having having;
};

// Group table slot layout (offsets within a slot).
constexpr uint32_t kDoDbGroupSlotOccupied = 0;       // u32
constexpr uint32_t kDoDbGroupSlotKeys = 8;           // 8 x {ptr, u32 length, u32 pad, i64 value}
constexpr uint32_t kDoDbGroupKeyEntry = 24;
constexpr uint32_t kDoDbGroupSlotRowCount = 200;     // i64 rows of the group
constexpr uint32_t kDoDbGroupSlotAccumulators = 208; // 16 x 8 (i64, u64 or double)
constexpr uint32_t kDoDbGroupSlotValueCounts = 336;  // 16 x u64 non-NULL values per aggregate
constexpr uint32_t kDoDbGroupSlotKeyPresent = 464;   // 8 x u64 key has a value
constexpr uint32_t kDoDbGroupSlotHaving = 528;       // HAVING accumulator, then its count
constexpr uint32_t kDoDbGroupSlotBytes = 544;
constexpr uint64_t kDoDbGroupMaxSlots = 1048576;
constexpr uint64_t kDoDbGroupHashSeed = 0x14650FB0739D0383ull;
constexpr uint64_t kDoDbGroupHashPrime = 0x100000001B3ull;

// Bytes of the result; -9 bad request, -4 refused key or source kind, -12 no memory (also
// more groups than the table holds), -7 the row encoding does not fit, or a code of the
// materialiser other than -4 (then the row encoding is written instead).
int64_t dodb_group_aggregate(const dodb_group_request* request);

// Grouping of join pairs: one key, one aggregate. The key is read at keyRows[j], the
// source at valueRows[j] (each the left or the right list, by the column's side).
struct dodb_pair_group_request {
    const void* keyCells;
    uint32_t keyKind;
    uint32_t keyNameLength;
    const char* keyName;
    const uint8_t* keyValidity;
    const void* valueCells;      // null: COUNT(*)
    uint32_t valueKind;
    uint32_t function;
    const uint8_t* valueValidity;
    const char* aggregateName;
    uint32_t aggregateNameLength;
    uint32_t pad;
    const uint32_t* keyRows;
    const uint32_t* valueRows;
    uint64_t pairCount;
    uint8_t* buffer;
    uint64_t capacity;
    uint64_t flags;
    int32_t orderIndex;
    uint32_t direction;
    const char* orderName;
    uint32_t orderNameLength;
    uint32_t pad2;
    int64_t limit;
    // HAVING over the pairs: its cells are read at havingRows[j].
    dodb_group_having having;
    const uint32_t* havingRows;
};
// As dodb_group_aggregate; -4 a DOUBLE or FLOAT key or a refused kind; -12 no memory.
int64_t dodb_group_pairs(const dodb_pair_group_request* request);

// Slot materialiser.
struct dodb_slot_filter {
    uint32_t enabled;
    uint32_t valueOffset;        // signed 64-bit value
    int32_t op;                  // 0 =, 1 <>, 2 <, 3 <=, 4 >, 5+ >=
    uint32_t pad;
    int64_t constant;
};
struct dodb_materialize_request {
    const uint8_t* slots;
    uint64_t stride;
    uint64_t slotCount;
    uint32_t occupancyOffset;
    uint32_t occupancyWidth;     // 4 or 8
    uint64_t emptyValue;
    dodb_slot_filter filter;
    uint32_t strict;
    uint32_t columnCount;        // 1 .. 24
    const dodb_slot_column* columns;
    uint32_t* scratch;           // 4 u32 per kept slot
    uint64_t scratchSlots;
    const char* orderName;
    uint32_t orderNameLength;
    uint32_t direction;          // 0 none, 1 ASC, 2 DESC
    int64_t limit;               // 1 .. kept: keep that many (with or without ordering)
};
// End offset; -9 bad request, -4 an output kind it cannot encode (FLOAT, BOOL, ...), -10
// nothing fits or (strict) rows were cut. The header's descriptors precede `start`.
int64_t dodb_slot_materialize(uint8_t* buffer, uint64_t capacity, uint64_t start,
                              const dodb_materialize_request* request);

// A cell as a 64-bit integer: INT8/16/INT sign-extended, UINT8/16/32 zero-extended, BOOL
// the row's bit, other kinds the 8 stored bytes.
int64_t dodb_cell_as_integer(const void* cells, uint64_t row, uint32_t kind);

// ---------------------------------------------------------------------------------------
// Sorting

struct dodb_sort_key {
    const uint8_t* validity;     // null: every row has a value
    const void* cells;
    uint32_t kind;
    uint32_t direction;          // 2 descending, else ascending
};
struct dodb_row_sort {
    uint32_t* rows;
    uint64_t count;
    uint32_t keyCount;           // 1 .. 4
    uint32_t pad;
    dodb_sort_key keys[4];
};
// NULL before values ascending (after descending); signed, unsigned, doubles with NaN
// above every number, BOOL false first, text bytewise with a prefix first; ties keep
// ascending row order.
void dodb_sort_rows(const dodb_row_sort* request);
int dodb_row_compare(const dodb_row_sort* request, uint32_t a, uint32_t b);
void dodb_sort_sift_down(const dodb_row_sort* request, uint32_t* rows, uint64_t start, uint64_t end);
int dodb_compare_double(double a, double b);

struct dodb_result_sort {
    uint8_t* buffer;             // a row-encoding result (tag 1)
    uint64_t length;             // its bytes
    int32_t aggregate;           // 0 "sum" .. 4 "avg", or -1 for `name`
    uint32_t direction;          // 2 descending, else ascending
    const char* name;
    uint32_t nameLength;
    uint32_t pad;
    int64_t limit;               // 0 or negative: none
};
// New length; -1 more than 64 columns, a column kind it cannot walk, or the sort column
// is text, BLOB or composite; -9 a malformed result.
int64_t dodb_result_sort_rows(const dodb_result_sort* request);

// keyClass 0 signed, 1 unsigned, 2 double (NaN above every number); ties keep position
// order.
void dodb_sort_by_value(uint32_t* positions, const uint64_t* keys, uint64_t count, uint32_t keyClass,
                        uint32_t direction);
// The same with NULL flags per position (null: none): NULL before every value ascending,
// after every value descending.
void dodb_sort_by_value_nulls(uint32_t* positions, const uint64_t* keys, const uint8_t* nulls, uint64_t count,
                              uint32_t keyClass, uint32_t direction);
int dodb_name_equal_counted(const char* a, uint32_t aLength, const char* b, uint32_t bLength);

// ---------------------------------------------------------------------------------------
// Entries of the SQL executors

// Status-7 rows of a single-table SELECT behind a header of `headerLength` bytes already
// in the buffer (kind 16 columns in the composite layout above). Length; -10 when not
// even zero rows fit.
int64_t dodb_write_compact_rows(uint8_t* buffer, uint64_t capacity, uint64_t headerLength,
                                const dodb_out_column* columns, uint32_t columnCount, const uint32_t* rows,
                                uint64_t rowCount);
// One row of aggregate values (BIGINT or DOUBLE, at most 16) behind the header.
int64_t dodb_write_compact_scalars(uint8_t* buffer, uint64_t capacity, uint64_t headerLength,
                                   const dodb_result_value* values, uint32_t count);

// Buckets of the dense or hashed INT grouping, one array per aggregate (each aggregate
// accumulated over its own column).
enum dodb_bucket_layout : uint32_t { DODB_BUCKETS_DENSE = 0, DODB_BUCKETS_HASHED = 1 };
struct dodb_compact_groups {
    uint8_t* buffer;
    uint64_t capacity;
    uint64_t headerLength;       // header (INT key, then one column per aggregate) in place
    uint32_t layout;             // dodb_bucket_layout
    uint32_t aggregateCount;     // 1 .. 16
    uint64_t bucketCount;        // dense: entries, key = keyBase + index; hashed: entries
    int32_t keyBase;
    uint32_t functions[16];      // dodb_agg_function per aggregate
    const void* buckets[16];     // dodb_dense_group* or dodb_hashed_group* per aggregate
    // HAVING over bucket values compared as signed 64-bit numbers.
    uint32_t havingPresent;
    uint32_t havingField;        // 0 sum, 1 count, 2 min, 3 max
    int32_t havingOp;
    uint32_t pad;
    const void* havingBuckets;   // same layout and count as the others
    int64_t havingConstant;
    int64_t limit;               // 0 or negative: none
};
// Groups in bucket order (count 0 skipped): INT key, BIGINT per aggregate (AVG DOUBLE).
// Length; -4 a layout or function it cannot write; -9 bad request; -10 not even zero rows.
int64_t dodb_write_compact_groups(const dodb_compact_groups* request);

// The general grouping path: runs dodb_group_aggregate; -10 when the result does not fit.
int64_t dodb_group_rows(const dodb_group_request* request);
// Sorts a written status-1 grouped result in place by a column name or an aggregate
// (0 "sum" .. 4 "avg", -1 by name) and keeps `limit` rows (0 or negative: all); the new
// length, or -1 (see dodb_result_sort_rows).
int64_t dodb_sort_result_rows(uint8_t* buffer, uint64_t length, int32_t aggregate, const char* name,
                              uint32_t nameLength, uint32_t direction, int64_t limit);
// The multi-key ORDER BY sort of a row list; 0, or -9 for a key count outside 1..4.
int64_t dodb_sort_row_list(uint32_t* rows, uint64_t count, const dodb_sort_key* keys, uint32_t keyCount);
// Status-7 rows of a two-table join: out column side 0 reads leftRows, 1 rightRows.
int64_t dodb_write_compact_join(uint8_t* buffer, uint64_t capacity, uint64_t headerLength,
                                const dodb_out_column* columns, uint32_t columnCount, const uint32_t* leftRows,
                                const uint32_t* rightRows, uint64_t pairCount);
// GROUP BY over join pairs; -10 when the result does not fit.
int64_t dodb_group_join_pairs(const dodb_pair_group_request* request);

}  // extern "C"
