#pragma once
// What the pieces of the statement executor share: the state of the running statement,
// the plan steps that EXPLAIN reports, the result-buffer writers and the executors that
// the entry dispatches to. Internal to the SQL layer; callers use DoDbExec.h.
#include <cstddef>
#include <cstdint>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/DoDbIndex.h"
#include "Ecs/DoDB/Sql/DoDbSql.h"
#include "Ecs/DoDB/Sql/DoDbSqlContext.h"
#include "Ecs/DoDB/Sql/DoDbSqlPlan.h"

extern "C" {

// ---------------------------------------------------------------------------------------
// Result buffer (status byte, then the body it selects)

enum dodb_result_status : uint8_t {
    DODB_RESULT_ROWS = 1, DODB_RESULT_CHANGED = 2, DODB_RESULT_DONE = 3, DODB_RESULT_ERROR = 4,
    DODB_RESULT_TRANSACTION = 5, DODB_RESULT_PLAN = 6, DODB_RESULT_COMPACT = 7,
};
// Header kind of a column that carries every lane of a composite in one value.
constexpr uint8_t kDoDbCompositeOutputKind = 16;
// A status-1 single-table result holds at most this many rows.
constexpr uint32_t kDoDbMaxResultRows = 50000;
constexpr uint32_t kDoDbMaxOutputColumns = 64;

enum dodb_exec_flag : uint64_t {
    DODB_EXEC_COMPACT = 0x1,  // status-7 layout where the executors offer it
    DODB_EXEC_STRICT = 0x2,   // a compact or grouped result that was cut fails with -10
};

// ---------------------------------------------------------------------------------------
// Plan steps: 64-byte records in the context's plan state (dodb_plan_state::records)

struct dodb_plan_step {
    uint16_t type;               // 1 scan, 2 root, 3 filter, 4 aggregate, 5 grouping, 6 HAVING,
                                 // 7 join, 8 index probe, 9 sort, 10 top-k, 11 OFFSET, 12 LIMIT, 13 output
    uint16_t op;                 // operator (for filters replaced by the scan path)
    uint8_t parent;              // 0xFE when written; a join sets its own number in its inputs
    uint8_t simd;                // 0 none, 2 AVX2, 3 AVX-512
    uint16_t flags;              // bit 0: the step's timer runs
    uint32_t table;              // catalogue slot, 0 none
    uint16_t columnA;            // 0xFFFF none
    uint16_t columnB;
    uint64_t rowsIn;
    uint64_t rowsOut;
    uint64_t ticks;
    uint32_t pagesSkipped;
    uint32_t pages;
    uint64_t bytesDecoded;
    uint64_t start;              // tick count at the start (timing only)
};
static_assert(sizeof(dodb_plan_step) == 64, "plan steps are 64 bytes");

constexpr uint8_t kDoDbPlanParentPending = 0xFE;
constexpr uint16_t kDoDbPlanNoColumn = 0xFFFF;

// Writes a step (the overflow record past 32, setting plan flag bit 2); it becomes the
// current step. With plan flag bit 1 its timer starts.
dodb_plan_step* dodb_plan_step_begin(dodb_context* context, uint16_t type, uint16_t op, const dodb_table* table);
// Stores rows in and out and, when timing, the elapsed ticks.
void dodb_plan_step_end(dodb_context* context, dodb_plan_step* step, uint64_t rowsIn, uint64_t rowsOut);
// The current step (the last written), or the overflow record before any.
dodb_plan_step* dodb_plan_current_step(dodb_context* context);
// Number of the step (its index among the records), 0xFF for the overflow record.
uint8_t dodb_plan_step_number(const dodb_context* context, const dodb_plan_step* step);

// ---------------------------------------------------------------------------------------
// The running statement

struct dodb_exec_state {
    dodb_context* context;
    uint8_t* out;                // the caller's buffer
    uint64_t capacity;
    const char* text;            // after an EXPLAIN prefix
    uint64_t length;
    uint64_t flags;              // dodb_exec_flag
    const dodb_param* params;
    uint64_t paramCount;
    const SqlNode* statement;
    bool fromCache;
    bool planFound;
    bool changed;                // the statement changed the store: the entry logs it
    bool clearCache;             // index changes: the entry clears the statement cache
    dodb_plan_record plan;       // filled for a SELECT when planFound

    // Predicates: the table dodb_row_matches reads and the rows dodb_join_row_matches reads.
    dodb_table* table;
    const char* tableAlias;      // the FROM item's alias (its qualifier), or null
    uint32_t tableAliasLength;
    uint64_t row;
    // Joins: tables in FROM order with their aliases and the current row of each.
    uint32_t joinCount;          // 0 outside joins; 2 for a pair (0 left, 1 right)
    dodb_table* joinTables[8];
    const char* joinAliases[8];
    uint32_t joinAliasLengths[8];
    uint64_t joinRows[8];

    // Inputs of dodb_scan_column from the statement: the scanned column's kind and its
    // bitmap index (null when none).
    uint32_t scanKind;
    const DoDbBitmapIndex* scanBitmapIndex;
};

// The state of the statement running on this thread (null between statements).
dodb_exec_state* dodb_exec_current(void);
void dodb_exec_set_current(dodb_exec_state* state);

// ---------------------------------------------------------------------------------------
// Result writers

// Failure without message: byte 4 when the capacity is at least 1; returns `code`.
int64_t dodb_exec_fail(dodb_exec_state* state, int64_t code);
// Failure with a message (status 4, u16 length, text), staged: -5, or -10 when it does
// not fit (nothing written then).
int64_t dodb_exec_fail_message(dodb_exec_state* state, const char* text);
int64_t dodb_exec_done(dodb_exec_state* state);                            // status 3
int64_t dodb_exec_transaction(dodb_exec_state* state, uint64_t number);    // status 5
// Status 2 with the count; with an identity and a capacity of at least 17, the identity
// follows (17 bytes), else 9 bytes. -10 below 9 bytes of capacity.
int64_t dodb_exec_changed(dodb_exec_state* state, uint64_t count, bool hasIdentity, int64_t identity);

// One output column of a row set.
struct dodb_out_column {
    const dodb_table* table;
    uint32_t column;             // first lane for a composite
    uint32_t kind;               // header kind: the column's, or 16 for a composite
    uint8_t composite;           // composite type number (16 only)
    uint8_t lanes;               // lanes of a composite (16 only)
    uint8_t side;                // joins: index of the table in FROM order
    uint8_t pad;
    const char* name;            // header name: the alias or the column's name, cut to 63
    uint32_t nameLength;
};

// Fills an output column for column `index` of `table` (composite true: all lanes of the
// composite whose first lane is `index`, named after the lane less its last two bytes).
void dodb_out_column_init(dodb_out_column* out, const dodb_table* table, uint32_t index, bool composite,
                          const char* alias, uint32_t aliasLength);

// Stages and commits the status-1 front: byte 1, column count, row count, headers.
// Returns the header length, or -10 when it does not fit.
int64_t dodb_exec_write_header(dodb_exec_state* state, const dodb_out_column* columns, uint32_t count,
                               uint32_t rowCount);
// Bytes one value takes (marker included) for a row of the column's table.
uint64_t dodb_exec_value_bytes(const dodb_out_column* column, uint64_t row);
// Writes that value at `destination` (room checked by the caller).
void dodb_exec_put_value(uint8_t* destination, const dodb_out_column* column, uint64_t row);
// Writes the listed rows (null list: rows 0 .. count-1) behind a header of `headerLength`
// bytes, cut at the last complete row; sets the row-count field to the rows written.
// Returns the total length.
int64_t dodb_exec_write_rows(dodb_exec_state* state, uint64_t headerLength, const dodb_out_column* columns,
                             uint32_t columnCount, const uint32_t* rows, uint64_t rowCount);
// One row of a join: each column reads rows[column.side]. Appends at *position when the
// whole row fits within the capacity; false (nothing written) otherwise.
bool dodb_exec_append_tuple(dodb_exec_state* state, uint64_t* position, const dodb_out_column* columns,
                            uint32_t columnCount, const uint64_t* rows);
// Sets the row-count field (bytes 5-8) of the result in the caller's buffer.
void dodb_exec_set_row_count(dodb_exec_state* state, uint32_t rows);

// ---------------------------------------------------------------------------------------
// Executors the entry dispatches to. Each returns the entry's value (bytes written or a
// negative code), writes its result into state->out, and sets state->changed when the
// statement changed the store (logged by the entry; IF [NOT] EXISTS no-ops leave it).

int64_t dodb_exec_select(dodb_exec_state* state, const SqlNode* select);
int64_t dodb_exec_insert(dodb_exec_state* state, const SqlNode* insert);
int64_t dodb_exec_update(dodb_exec_state* state, const SqlNode* update);
int64_t dodb_exec_delete(dodb_exec_state* state, const SqlNode* remove);
int64_t dodb_exec_create_table(dodb_exec_state* state, const SqlNode* create);
int64_t dodb_exec_drop_table(dodb_exec_state* state, const SqlNode* drop);
int64_t dodb_exec_create_index(dodb_exec_state* state, const SqlNode* create);
int64_t dodb_exec_drop_index(dodb_exec_state* state, const SqlNode* drop);
int64_t dodb_exec_create_spatial(dodb_exec_state* state, const SqlNode* create);
int64_t dodb_exec_drop_spatial(dodb_exec_state* state, const SqlNode* drop);
int64_t dodb_exec_refit_spatial(dodb_exec_state* state, const SqlNode* refit);
int64_t dodb_exec_optimize(dodb_exec_state* state, const SqlNode* optimize);
int64_t dodb_exec_alter_table(dodb_exec_state* state, const SqlNode* alter);

}  // extern "C"
