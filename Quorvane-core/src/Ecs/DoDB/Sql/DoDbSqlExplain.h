#pragma once
// EXPLAIN and EXPLAIN ANALYZE: the prefix detector, the finalisation of the plan trace
// (tree links, ANALYZE timing) and the status-6 result that replaces a statement's result.
//
// The trace is built from the context's plan state:
//   trace header               plan state
//   format version (u16)       - (0 until finalised, then 1)
//   node count (u16)           recordCount (clamped to 32)
//   executor byte              kind (statement kind, 1 SELECT)
//   flags                      flags (bit 0 cache, bit 1 ANALYZE timing, bit 2 overflow,
//                              bit 3 EXPLAIN); bit 4 timing unusable is set here
//   total time (u64, ns)       - (end - startNs at finalisation)
//   result rows (u64)          resultRows, or the row count of the statement's result
//   nodes                      records, as dodb_plan_step (type = operator, op =
//                              strategy, simd = instruction-set tier, table = catalogue
//                              slot, pagesSkipped / pages = blocks skipped / total)
//   statement start            startNs, startTicks
//
// Timing: the steps record processor ticks (rdtsc). At finalisation the statement's own
// elapsed ticks and elapsed monotonic nanoseconds calibrate the tick rate, and each
// node's ticks become ticks * elapsed_ns / elapsed_ticks (128-bit product; all ones when
// the quotient does not fit 64 bits). Timing is unusable (flag bit 4, every time 0) when
// the end ticks are not after the start ticks or the end time is before the start time.
#include <cstdint>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Sql/DoDbSqlContext.h"
#include "Ecs/DoDB/Sql/DoDbSqlExecutor.h"

extern "C" {

enum dodb_trace_flag : uint8_t {
    DODB_TRACE_TIMING = 0x02,
    DODB_TRACE_TIMING_UNUSABLE = 0x10,
};
constexpr uint8_t kDoDbPlanNoParent = 0xFF;
constexpr uint32_t kDoDbExplainColumns = 16;
constexpr uint64_t kDoDbPlanTraceBytes = 2080;

struct dodb_plan_trace_header {
    uint16_t version;
    uint16_t nodeCount;
    uint8_t executor;
    uint8_t flags;
    uint16_t reserved0;
    uint64_t totalNs;
    uint64_t resultRows;
    uint64_t reserved1;
};
static_assert(sizeof(dodb_plan_trace_header) == 32, "the trace header is 32 bytes");

struct dodb_plan_trace {
    dodb_plan_trace_header header;
    dodb_plan_step nodes[kDoDbPlanRecords];
    uint64_t startNs;
    uint64_t startTicks;
    uint8_t finalised;
};
static_assert(offsetof(dodb_plan_trace, startNs) == kDoDbPlanTraceBytes, "header and nodes are 2,080 bytes");

// Offset of the statement after a leading EXPLAIN [ANALYZE] and white space, or 0 when
// the text does not start with it; *analyze is 1 for EXPLAIN ANALYZE, else 0.
uint64_t dodb_explain_prefix(const char* text, uint64_t length, int* analyze);

// Fills an unfinalised trace from a plan state.
void dodb_plan_trace_load(dodb_plan_trace* trace, const dodb_plan_state* plan);

// Finalises once (later calls do nothing). `result` (may be null) is the statement's
// result of `resultLength` bytes: a row set (status 1 or 7) gives the result row count.
void dodb_plan_finalize(dodb_plan_trace* trace, const uint8_t* result, uint64_t resultLength, uint64_t endNs,
                        uint64_t endTicks);

// The status-6 encoding of a finalised trace: its length; written only when `out` is not
// null and the length fits `capacity` (measures otherwise).
uint64_t dodb_explain_encode(const dodb_plan_trace* trace, uint8_t* out, uint64_t capacity);

// Finalises the plan state's trace against the statement's result (`statementResult`
// bytes in `buffer`) and writes the status-6 result over the buffer. Returns its length;
// a negative statement result unchanged (nothing written); -10 when the plan does not fit
// (the buffer then holds 4 and a u16 0, as far as the capacity allows).
int64_t dodb_explain_write(const dodb_plan_state* plan, uint8_t* buffer, uint64_t capacity,
                           int64_t statementResult, uint64_t endNs, uint64_t endTicks);

// Copies the first 2,080 bytes of the trace (finalised without timing when it was not
// yet): 2080; -10 when the capacity is below 2,080; -9 for missing arguments.
int64_t dodb_explain_raw(void* destination, dodb_plan_trace* trace, uint64_t capacity);

// One value of the EXPLAIN result: column 0..15 of node `node` of a finalised trace.
struct dodb_explain_value {
    uint64_t value;
    const char* text;            // text columns
    uint32_t length;
};
// 1 when the value is present, 0 when it is NULL, -9 for a bad node or column.
int dodb_explain_field(const dodb_plan_trace* trace, uint32_t node, uint32_t column, dodb_explain_value* out);

// The catalogue table with that id (the catalogue slot); null for 0 or none.
const dodb_table* dodb_table_by_id(uint32_t id);

// The end of a statement: with plan flag bit 3 (EXPLAIN) hands the context's plan state,
// the caller's buffer and capacity, the result so far and the end times (0 unless plan
// flag bit 1) to dodb_explain_write and returns its value; otherwise `result` unchanged.
int64_t dodb_statement_finish(dodb_exec_state* state, int64_t result);

}  // extern "C"
