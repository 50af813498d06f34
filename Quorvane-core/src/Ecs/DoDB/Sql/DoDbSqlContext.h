#pragma once
// Statement contexts: the arena, token array, workspace, selection bitmaps, row-index
// vector, name area and plan state one statement works in, so that it allocates nothing
// on the heap; the process-wide scratch that the default context uses; result staging.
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

struct dodb_context {
    dodb_arena* arena;
    dodb_token* tokens;          // 4,096 records
    uint8_t* workspace;          // statement state and the staging area
    uint8_t* selection[2];
    uint32_t* rowIndex;
    char* names;
    uint64_t rowCapacity;
    alignas(8) uint8_t plan[kDoDbPlanStateBytes];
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

void dodb_stage_begin(dodb_context* context, uint8_t* output, uint64_t capacity);
uint8_t* dodb_stage_area(dodb_context* context);
int64_t dodb_stage_commit(dodb_context* context, uint64_t length);
int64_t dodb_stage_message(dodb_context* context, const char* text, uint16_t length);

}  // extern "C"
