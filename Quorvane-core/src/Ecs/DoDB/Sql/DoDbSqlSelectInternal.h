#pragma once
// What the SELECT executors (single table, aggregates, joins) share: the WHERE selection
// of one table, cell readers by kind, join key values and the walk over written rows.
#include <cstdint>

#include "Ecs/DoDB/Sql/DoDbSqlExecutor.h"

extern "C" {

enum dodb_where_path : int {
    DODB_WHERE_ALL = 0,      // no WHERE: every row
    DODB_WHERE_SINGLE = 1,   // one comparison by a column scan or text kernel
    DODB_WHERE_TWO_LEAF = 2, // two comparisons under one AND or OR
    DODB_WHERE_ROWS = 3,     // row by row
    DODB_WHERE_CONJUNCTION = 4,  // an AND of up to 16 integer comparisons, one narrowed bitmap
};

struct dodb_where_outcome {
    int path;                // dodb_where_path
    uint64_t count;          // rows selected
    bool rowsMade;           // the selected rows are in context->rowIndex
    const uint8_t* bitmap;   // selection bitmap of a vector path (null otherwise)
    int64_t column;          // single comparison: its column
    bool plainScan;          // single comparison by dodb_scan_column (code/constant below)
    int code;
    uint64_t constant;
};

// Selects the rows of `table` that satisfy `where` (null: all) by the fastest path that
// fits and writes the filter (or table scan) step. makeRows false leaves a vector path's
// selection as a bitmap (the count is exact either way). 0, or a code: -23 a refused
// LIKE pattern (no status byte), -47 a bit-mask test the scans cannot take (status byte
// written), -12 no room for the rows.
int64_t dodb_select_where(dodb_exec_state* state, dodb_table* table, const SqlNode* where, bool makeRows,
                          dodb_where_outcome* out);
// Fills context->rowIndex from a finished outcome that has no row list yet.
void dodb_select_make_rows(dodb_exec_state* state, dodb_table* table, dodb_where_outcome* out);

// Makes the context's selection bitmaps and row list cover `rows`; false when they cannot.
bool dodb_select_row_room(dodb_exec_state* state, uint64_t rows);

// Rows of the column that are NULL (validity bit clear) among rows 0 .. rows-1.
bool dodb_column_has_null_cells(const dodb_column* column, uint64_t rows);

// Dense or hashed grouping of INT keys (no NULLs) with INT values per aggregate, written
// as status 1 (or status 7 with the compact flag and no ORDER BY): header, then per group
// marker 0 and the 4-byte key, per aggregate marker 0 and 8 bytes, while more than 256
// bytes of capacity remain; then ORDER BY and LIMIT. Writes the grouping, HAVING, sort,
// LIMIT and output steps.
struct dodb_fast_aggregate {
    uint32_t function;           // dodb_agg_function
    const int32_t* values;       // null for COUNT
    const char* name;
    uint32_t nameLength;
};
struct dodb_fast_group_request {
    const dodb_table* table;     // for the plan steps
    uint16_t keyColumn;
    const int32_t* keys;
    uint64_t count;
    const char* keyName;
    uint32_t keyNameLength;
    uint32_t aggregateCount;     // 1 .. 16
    dodb_fast_aggregate aggregates[16];
    bool having;
    uint32_t havingFunction;     // not AVG
    const int32_t* havingValues;
    int32_t havingOp;
    int64_t havingConstant;
    bool orderPresent;
    const char* orderName;
    uint32_t orderNameLength;
    uint32_t direction;
    int64_t limit;               // -1 none
};
int64_t dodb_group_int_fast(dodb_exec_state* state, const dodb_fast_group_request* request);

// Executors reached from dodb_exec_select.
int64_t dodb_select_aggregate(dodb_exec_state* state, const SqlNode* select, dodb_table* table);
int64_t dodb_select_join(dodb_exec_state* state, const SqlNode* select);

// Walks a written status-1 result: the end offset of row `rowsToKeep` (the rows before
// it), or -1 for a malformed buffer. Used to cut grouped results to LIMIT rows.
int64_t dodb_result_rows_end(const uint8_t* buffer, uint64_t length, uint64_t rowsToKeep);

// Lower-case name of an aggregate keyword's default header ("sum", "count", ...).
const char* dodb_aggregate_default_name(uint32_t keyword);
// dodb_agg_function of an aggregate keyword.
uint32_t dodb_aggregate_function(uint32_t keyword);

}  // extern "C"
