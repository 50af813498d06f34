#pragma once
// Column references of statements: plain and qualified names, compound columns named by
// their stem (pos) or one lane (pos.y, or pos_1 by its own name), the mapping of an
// INSERT's value list onto columns, and TIMESTAMP literals.
//
// A compound column (vector, quaternion, Euler angles, point, box, circle, sphere, 3x3
// matrix) is a run of lane columns stem_0 .. stem_{n-1}; the first lane is its leader and
// carries the compound kind (flag bits 16-23) and the lane count.
#include <cstdint>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Sql/DoDbSql.h"

extern "C" {

// A resolved reference to a whole compound column: the leader's index with this bit set.
// Statement code that needs one scalar column treats it as the resolver's fallback mark.
constexpr int64_t kDoDbWholeCompoundBit = 0x40000000;
// Compound kind of a MAT4 kept as lanes (x, y, z, w name its first four lanes).
constexpr uint32_t kDoDbCompoundMat4 = 13;
// Most value/column pairs one INSERT row maps.
constexpr uint32_t kDoDbMaxInsertPairs = 64;

// Index of the column whose name equals `name` under ASCII case folding, else -1.
int64_t dodb_columns_find_ci(const dodb_column* columns, uint32_t count, const char* name, uint32_t length);
// Index of the leader of the compound column `stem` (a column with a compound kind and a
// lane count named stem + "_0"), else -1.
int64_t dodb_find_compound_column(const dodb_column* columns, uint32_t count, const char* stem, uint32_t length);
// Lane index of a lane name of a compound kind (x/y/z/w, pitch/yaw/roll, min_x .., center_x
// .., radius, m00 .. m22), ASCII case ignored; -1 when the kind has no such lane.
int64_t dodb_lane_index(uint32_t compound, const char* lane, uint32_t length);

// Resolves a column reference in `table`. Without a qualifier, or with one equal to the
// FROM item's alias (alias may be null) or to the table's own name: the column of that
// name, else the leader of the compound column of that stem with kDoDbWholeCompoundBit,
// else -1. With another qualifier: the qualifier must be a compound stem and the name one
// of its lanes (below its lane count): the lane's column index; else -1.
int64_t dodb_resolve_column_ref(const dodb_table* table, const char* name, uint32_t nameLength,
                                const char* qualifier, uint32_t qualifierLength, const char* alias,
                                uint32_t aliasLength);

// 1 when a qualifier names the table: its FROM alias (may be null) or its own name, ASCII
// case ignored; an absent qualifier counts as naming it. Else 0.
int dodb_qualifier_names_table(const dodb_table* table, const char* qualifier, uint32_t qualifierLength,
                               const char* alias, uint32_t aliasLength);

// The column a name node (name, qualifier in name2) refers to in `table`, with the running
// statement's aliases: the table's FROM alias, or in a join the alias of its FROM item (a
// qualifier naming another table of the join gives -1). Index, index with
// kDoDbWholeCompoundBit for a whole compound column, or -1.
int64_t dodb_resolve_node_column(const dodb_table* table, const SqlNode* name);

// Maps one INSERT row: `values` is the row's value list (the statement's value field or
// a further row's), `columns` the statement's column-name list or null. Writes the value
// node and target column index of each pair (lane by lane for a compound column, whose
// value is a tuple of integer, decimal or NULL items, or NULL for all lanes) into the two
// arrays of kDoDbMaxInsertPairs entries. Returns the pair count; -3 when a listed column cannot be
// resolved; -9 for any other mismatch (count, a tuple where one value belongs or the
// reverse, a tuple of the wrong size or with other items, a column given twice).
int64_t dodb_insert_map_values(const dodb_table* table, const SqlNode* values, const SqlNode* columns,
                               const SqlNode** outValues, uint32_t* outColumns);

// Where an integer literal node's value lies (the node's flags: bit 0 written with a minus
// sign, bit 1 more than 64 bits): 0 within signed 64 bits (*bits the value), 1 in 2^63 ..
// 2^64 - 1 (*bits the value), 2 above 2^64 - 1, -2 below -2^63; -1 for another node.
int dodb_integer_literal_range(const SqlNode* literal, uint64_t* bits);

// The microsecond value a literal gives a TIMESTAMP cell: a string literal in the form
// "YYYY-MM-DD[( |T)HH:MM:SS[.fraction]]", or an integer literal within 64 signed bits.
// 0 and the value; -1 for anything else.
int dodb_timestamp_literal(const SqlNode* literal, int64_t* out);

}  // extern "C"
