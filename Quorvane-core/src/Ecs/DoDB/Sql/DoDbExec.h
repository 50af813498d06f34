#pragma once
// DoDB's statement entries: run one SQL text and answer into the caller's buffer. The
// result starts with a status byte: 1 rows, 2 rows changed, 3 done, 4 error, 5 transaction,
// 6 plan (EXPLAIN), 7 rows in the compact layout. The return value is the number of bytes
// written (at least 1), or a negative status code (DoDbStatus.h); an error with a message
// returns -5 with the message in the buffer. Statements run one at a time per process.
//
// A row set (status 1 or 7) is byte status, u32 column count, u32 row count, the column
// headers, the rows. The column count is at most 64; its top bit (kDoDbResultCut) is set
// when fewer rows follow than the statement selected: more than 50,000 rows (only the first
// 50,000 are written) or a buffer too small for all of them. Readers mask it off.
#include <cstdint>

#include "Ecs/DoDB/Sql/DoDbSql.h"
#include "Ecs/DoDB/Sql/DoDbSqlContext.h"

constexpr uint32_t kDoDbResultCut = 0x80000000u;

extern "C" {

int64_t dodb_exec(const char* text, uint64_t length, void* result, uint64_t capacity);
int64_t dodb_exec_ctx(dodb_context* context, const char* text, uint64_t length, void* result, uint64_t capacity);
int64_t dodb_exec_flags(const char* text, uint64_t length, void* result, uint64_t capacity, uint64_t flags);
int64_t dodb_exec_ctx_flags(dodb_context* context, const char* text, uint64_t length, void* result,
                            uint64_t capacity, uint64_t flags);
// Binds typed values to the '?' markers: at most 64 (-43), a count without an array -9.
int64_t dodb_exec_params(const char* text, uint64_t length, void* result, uint64_t capacity,
                         const dodb_param* params, uint64_t count);
int64_t dodb_exec_ctx_params(dodb_context* context, const char* text, uint64_t length, void* result,
                             uint64_t capacity, const dodb_param* params, uint64_t count);
// Runs with the log suppression depth raised by one (the log replay's entry).
int64_t dodb_exec_unlogged(const char* text, uint64_t length, void* result, uint64_t capacity);

// Makes the log replay run statement records through dodb_exec (done when this library
// is linked in; callable again after another runner was installed).
void dodb_sql_install_log_runner(void);

// Runs a table statement for the manifest and the query layer: 0 on success, -9 when the
// table already exists (counted as already present), else the statement's code. The
// result buffer holds at least 64 bytes.
int32_t dodb_exec_table_statement(const char* text, uint64_t length, uint32_t capacity);

// The process-wide transaction counter BEGIN reads and raises (1 after the store starts).
uint64_t dodb_transaction_counter(void);
// Parameterised INSERT, UPDATE and DELETE runs served from the parse kept of their text.
uint64_t dodb_param_cache_hits(void);

}  // extern "C"
