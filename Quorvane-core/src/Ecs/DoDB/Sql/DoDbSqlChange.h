#pragma once
// What the row-change and schema statement executors share: table lookup by a name node,
// parser literals as the store's literal records, type keywords as kinds.
#include <cstdint>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Sql/DoDbSql.h"

extern "C" {

// The table a name node names, or null.
dodb_table* dodb_stmt_table(const SqlNode* name);
// A value node as a literal record (DODB_LIT_OTHER for anything that is not a literal).
void dodb_stmt_literal(const SqlNode* node, dodb_literal* out);
// Kind of a column type keyword (DODB_KW_INT ...), or DODB_KIND_NONE.
uint32_t dodb_stmt_kind_of_keyword(uint32_t keyword);

}  // extern "C"
