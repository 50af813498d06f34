#pragma once
// WHERE conditions and UPDATE expressions: the one-column scan that turns "column op
// constant" into a selection bitmap by the fastest path (bitmap index, zone map, vector
// kernel, BOOL bit filter), the small selection-bitmap operations, the checks that decide
// between that vector path and row-at-a-time evaluation, the row predicates for one table
// and for joined rows, and the integer and floating-point evaluators behind UPDATE ... SET
// a = b * 2 + c.
//
// Comparisons of a column with a numeric literal compare mathematical values everywhere:
// 300 against an INT8 column is above every cell, 16777217 is not equal to any FLOAT cell,
// 0.1 against a FLOAT column compares the cell's exact value with the decimal's double.
#include <cstdint>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Sql/DoDbSql.h"

extern "C" {

// Scan paths noted in the plan step (op field).
enum dodb_scan_path : uint16_t {
    DODB_SCAN_VECTOR = 2, DODB_SCAN_ZONED = 3, DODB_SCAN_BITMAP_INDEX = 6, DODB_SCAN_BOOL_BITS = 15,
};

// ---------------------------------------------------------------------------------------
// One-column scans and selection bitmaps (bit r in byte r / 8, least significant first)

// Selects the rows r < rows whose cell compares with `constant` by `code` (0 =, 1 <>, 2 <,
// 3 <=, 4 >, 5 >=); returns their count. The column's kind and bitmap index come from the
// running statement (scanKind, scanBitmapIndex; INT without an index when there is none).
// The constant is in the kernels' form: integer kinds the value (the kind's low bits are
// compared), FLOAT the float's bits in the low 32 bits, DOUBLE the double's bits, BOOL any
// signed value. `zoneMap` (may be null) must cover every page of the rows and be current.
// `out` needs ceil(rows / 8) + 3 bytes; bits from `rows` to the end of its last byte are
// cleared. NULL cells are compared by their stored bits: AND the validity bitmap after.
// Notes the path, SIMD level and pages in the context's current plan step.
uint64_t dodb_scan_column(const void* cells, uint64_t rows, uint64_t constant, int code, uint8_t* out,
                          const dodb_zone_entry* zoneMap);

// The constant and code to hand dodb_scan_column for "column op literal" on a column of
// `kind`, so that the scan selects exactly the rows whose value compares mathematically
// true with the literal (an integer or decimal node; *code 0..5 on entry). A literal that
// the kind cannot hold turns into an always-true or always-false comparison on an
// in-range constant (300 against INT8: = none, <> all, < all, > none) or a neighbour of
// the value (x < 2.5 on an integer kind becomes x <= 2; 16777217 against FLOAT becomes
// x <= 16777216 for <, x >= 16777218 for >, none for =, all, NaN cells included, for <>).
// Returns 0 with *code and *constant set, or -1 (outputs untouched) when the vector path
// cannot answer exactly: another node, a code outside 0..5, a kind the scan does not
// compare (text, BLOB, MAT4, FLOAT16, ZEROSIZE), an integer literal that overflowed 64
// bits against FLOAT or DOUBLE (its value is not kept), a NaN. Validity is not looked at:
// the caller still ANDs it in.
int dodb_scan_constant_for_literal(uint32_t kind, const SqlNode* literal, int* code, uint64_t* constant);
// A decimal literal compared with a FLOAT column is taken at single precision, as the
// column stores it (so f = 0.1 finds the 0.1 that was inserted); integer literals keep
// their exact value.
double dodb_decimal_as_float(double value);

// a code b on signed 64-bit values; a code outside 0..5 gives 0.
int dodb_compare_i64(int64_t a, int64_t b, int code);
// destination &= source over the ceil(n / 8) bytes of n rows; nothing for a null pointer
// or n = 0.
void dodb_bitmap_and(uint8_t* destination, const uint8_t* source, uint64_t n);
// Appends every row r < n whose NULL state is the wanted one (wantNull 1: validity bit
// clear) in ascending order; returns the count. A null validity bitmap: no row is NULL.
uint64_t dodb_null_rows(const uint8_t* validity, uint64_t n, uint32_t* rows, int wantNull);
// Sets the bit of each listed row; nothing for a null bitmap or a zero count.
void dodb_rows_to_bitmap(uint8_t* bitmap, const uint32_t* rows, uint64_t count);
// 1 when the column has a validity bitmap and the row's bit is clear, else 0.
int dodb_cell_is_null(const dodb_column* column, uint64_t row);

// ---------------------------------------------------------------------------------------
// Path checks and expression types

// 0; -1 a compared column is unknown (or an arithmetic side names one); -2 it names a
// whole compound column; -3 it is a ZEROSIZE column. Walks AND and OR.
int dodb_where_check_columns(const SqlNode* condition, const dodb_table* table);
// 0 when the vector path can take the whole condition, else -1.
int dodb_vector_where_ok(const SqlNode* condition, const dodb_table* table);
// Kind of the column a name node names, or -1 (unknown, or a whole compound column).
int dodb_column_kind_of(const dodb_table* table, const SqlNode* column);
// Kind, -1 unknown, or -2 when the column may not take part in an expression (kinds other
// than the eight integer kinds, FLOAT, DOUBLE, TIMESTAMP; a column of a multi-column key;
// UNIQUE, HAS NULLS or AOS; a hash or bitmap index).
int dodb_expr_column_kind(const dodb_table* table, const SqlNode* column);
// 0 integer, 1 floating point, -2 not an expression this layer evaluates (or nested more
// than 32 levels), -1 an unknown column.
int dodb_expr_type(const SqlNode* expression, const dodb_table* table, int depth);

// ---------------------------------------------------------------------------------------
// Evaluation (status codes: -3 unknown column, -50 overflow or non-finite, -51 division by
// zero, -52 unsupported form; -9 for a row not below the table's row count)

int dodb_cell_as_i64(const SqlNode* column, uint64_t row, const dodb_table* table, int64_t* out);
int dodb_eval_int(const SqlNode* expression, uint64_t row, const dodb_table* table, int64_t* out);
int dodb_eval_double(const SqlNode* expression, uint64_t row, const dodb_table* table, double* out);

// ---------------------------------------------------------------------------------------
// UPDATE with expressions (the statement's a list holds the assignments)

constexpr uint32_t kDoDbMaxExprAssignments = 16;

// 1 when an assignment targets the table's IDENTITY column, else 0.
int dodb_set_targets_identity(const SqlNode* update, const dodb_table* table);
// 0 no assignment value is arithmetic or a column (the plain UPDATE path applies); 1 the
// expression path can run; -3, -4 (a floating value into an integer column) or -52.
int dodb_set_list_check(const SqlNode* update, const dodb_table* table);
// Evaluates every assignment of each listed row from the row's values before the update,
// then (apply 1) stores them and widens the zone-map pages. 0 or the first error (-3, -20,
// -50, -51, -52). With apply 1 rows before a failing one keep their new values: run it
// with apply 0 first. Dirty marks, the log and index upkeep stay with the caller.
int64_t dodb_update_apply_exprs(const SqlNode* update, dodb_table* table, const uint32_t* rows, uint64_t count,
                                int apply);
// 0 when the value survives conversion to the column's kind and lies in its CHECK range;
// else -20.
int dodb_int_fits_column(const dodb_column* column, int64_t value);
// 0 when the value (rounded to single precision for FLOAT) is finite; else -20.
int dodb_double_fits_column(const dodb_column* column, double value);
// Stores an integer (isDouble 0) or the double whose bits are given into the row's cell in
// the column's width and sets the row's validity bit (BOOL: its bit). Text, BLOB, MAT4,
// FLOAT16 and ZEROSIZE cells are left alone; a double into an integer kind saturates.
void dodb_store_value(dodb_column* column, uint64_t row, uint64_t bits, int isDouble);

// ---------------------------------------------------------------------------------------
// Row predicates. Never fail: an evaluation error makes the row not match and is parked in
// the first-row-error slot (per thread) when it is empty. They read the cells the column
// records point at: compressed columns must be pinned (decoded) for the statement. An
// integer literal past 64 bits keeps only its sign: against a real cell of magnitude 2^64
// or more (finite) its order is unknown and the row does not match.

// Leaves: IS [NOT] NULL; column or arithmetic against an integer or decimal literal (by
// value; the literal may stand on the left); VARCHAR against a string (=, <>), LIKE and
// ILIKE ('%' the one wildcard); TIMESTAMP against a time string; (column & mask) = or <>
// value. A NULL cell, an unknown column and other shapes give no match.
//
// 1 when row `row` of the running statement's table (dodb_exec_state::table) matches.
int dodb_row_matches(const SqlNode* condition, uint64_t row);
// 1 when the running statement's joined rows (joinTables[i] at joinRows[i], 2 to 8 tables)
// match: a qualified name is looked up in the table its qualifier (alias or table name)
// names, an unqualified one in the tables in FROM order.
int dodb_join_row_matches(const SqlNode* condition);

// The parked first row error (0 when none), clearing it.
int64_t dodb_first_row_error_take(void);
// Parks `code` when the slot is empty.
void dodb_first_row_error_park(int64_t code);

}  // extern "C"
