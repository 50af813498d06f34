#pragma once
// Statement contexts: the arena, token array, workspace, selection bitmaps, row-index
// vector, name area and plan state one statement works in, so that it allocates nothing
// on the heap; the process-wide scratch that the default context uses; result staging.
#include <cstddef>
#include <cstdint>

#include "Ecs/DoDB/Sql/DoDbSql.h"

extern "C" {

constexpr uint64_t kDoDbTokenAreaBytes = 98304;
constexpr uint64_t kDoDbWorkspaceBytes = 65536;
constexpr uint64_t kDoDbNameAreaBytes = 4096;
constexpr uint64_t kDoDbPlanStateBytes = 2080;
constexpr uint64_t kDoDbStageLimit = 33289;
constexpr uint64_t kDoDbInitialScratchRows = 16777216;
constexpr uint64_t kDoDbMaxScratchRows = uint64_t(1) << 32;

// Plan state: a header, 32 plan records of 64 bytes (their fields belong to the SELECT
// executor) and the statement's start times; the first 2,080 bytes are what
// dodb_context_plan copies out.
enum dodb_plan_flag : uint8_t {
    DODB_PLAN_FROM_CACHE = 0x1, DODB_PLAN_TIMING = 0x2, DODB_PLAN_OVERFLOW = 0x4, DODB_PLAN_EXPLAIN = 0x8,
};
constexpr uint32_t kDoDbPlanRecords = 32;
struct dodb_plan_state {
    uint32_t valid;              // every statement sets 1
    uint8_t kind;                // statement kind (1 SELECT)
    uint8_t flags;               // dodb_plan_flag
    uint16_t recordCount;
    uint64_t resultRows;
    uint8_t records[kDoDbPlanRecords][64];
    uint64_t startNs;
    uint64_t startTicks;
    uint8_t* current;            // the record being filled; the overflow record past 32
    uint8_t overflow[64];
};
static_assert(offsetof(dodb_plan_state, current) == kDoDbPlanStateBytes, "2,080 bytes are copied out");

struct dodb_context {
    dodb_arena* arena;
    dodb_token* tokens;          // 4,096 records
    uint8_t* workspace;          // statement state and the staging area
    uint8_t* selection[2];
    uint32_t* rowIndex;
    char* names;
    uint64_t rowCapacity;
    dodb_plan_state plan;
    // staging: the real output while the front is assembled in the workspace
    uint8_t* output;
    uint64_t outputCapacity;
    uint8_t* stagedOutput;
    uint64_t stagedCapacity;
    bool ownsRowAreas;
};

// Per-row area sizes for n rows, whole pages.
uint64_t dodb_selection_bytes(uint64_t rows);
uint64_t dodb_row_index_bytes(uint64_t rows);

// The store's default context (made on first use over the process-wide scratch).
dodb_context* dodb_context_default(void);
dodb_context* dodb_context_create(uint64_t rows);
int64_t dodb_context_destroy(dodb_context* context);
// 2080 and a copy of the plan state; -9 for a null output, -10 below 2,080 bytes.
int64_t dodb_context_plan(const dodb_context* context, void* out, uint64_t capacity);

uint64_t dodb_scratch_capacity(void);
// 0 when the scratch covers n rows or was grown to; -1 when memory runs out (old kept).
int64_t dodb_scratch_reserve(uint64_t rows);

// Resets the plan state for a new statement (current record = the overflow record).
void dodb_plan_state_reset(dodb_context* context);
// Sets the timing flag and records the start time in nanoseconds and processor ticks.
void dodb_statement_timer_start(dodb_context* context);

void dodb_stage_begin(dodb_context* context, uint8_t* output, uint64_t capacity);
uint8_t* dodb_stage_area(dodb_context* context);
int64_t dodb_stage_commit(dodb_context* context, uint64_t length);
int64_t dodb_stage_message(dodb_context* context, const char* text, uint16_t length);

}  // extern "C"
