#pragma once
// What a SELECT needs from compressed columns: the page-skip predicate of its WHERE, the
// mask of the columns it reads, and whether RLE columns may stay encoded for it.
#include <cstdint>

#include "Ecs/DoDB/DoDbCompress.h"
#include "Ecs/DoDB/Sql/DoDbSql.h"

extern "C" {

// A predicate for a single-table SELECT whose WHERE is one comparison (=, <, <=, >, >=)
// of a zone-mapped INT column with an integer literal; written to *out. Null otherwise.
const dodb_page_skip* dodb_page_skip_predicate(const SqlNode* select, dodb_page_skip* out);
uint64_t dodb_select_column_mask(const dodb_table* table, const SqlNode* select);
int dodb_select_is_run_aggregate(const SqlNode* select);

}  // extern "C"
