// Statement contexts, the process-wide scratch and result staging.
#include "Ecs/DoDB/Sql/DoDbSqlContext.h"

#include <x86intrin.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "Ecs/DoDB/Platform/DoDbSys.h"

namespace {

uint64_t RoundPage(uint64_t n) { return (n + 4095) & ~uint64_t(4095); }

struct Scratch {
    uint8_t* selection[2] = {nullptr, nullptr};
    uint32_t* rowIndex = nullptr;
    uint64_t rows = 0;
};
Scratch g_scratch;
std::mutex g_scratchMutex;
dodb_context* g_default = nullptr;

bool AllocRowAreas(uint64_t rows, uint8_t** a, uint8_t** b, uint32_t** v) {
    *a = static_cast<uint8_t*>(dodb_sys_alloc(dodb_selection_bytes(rows)));
    *b = static_cast<uint8_t*>(dodb_sys_alloc(dodb_selection_bytes(rows)));
    *v = static_cast<uint32_t*>(dodb_sys_alloc(dodb_row_index_bytes(rows)));
    if (*a && *b && *v) return true;
    if (*a) dodb_sys_free(*a);
    if (*b) dodb_sys_free(*b);
    if (*v) dodb_sys_free(*v);
    *a = *b = nullptr;
    *v = nullptr;
    return false;
}

dodb_context* NewContext(dodb_arena* arena) {
    auto* c = static_cast<dodb_context*>(dodb_sys_alloc(RoundPage(sizeof(dodb_context))));
    if (!c) return nullptr;
    std::memset(c, 0, sizeof(*c));
    c->arena = arena ? arena : dodb_arena_create();
    c->tokens = static_cast<dodb_token*>(dodb_sys_alloc(kDoDbTokenAreaBytes));
    c->workspace = static_cast<uint8_t*>(dodb_sys_alloc(kDoDbWorkspaceBytes));
    c->names = static_cast<char*>(dodb_sys_alloc(kDoDbNameAreaBytes));
    if (!c->arena || !c->tokens || !c->workspace || !c->names) return nullptr;
    return c;
}

}  // namespace

extern "C" {

uint64_t dodb_selection_bytes(uint64_t rows) { return RoundPage((rows + 7) / 8 + 64); }
uint64_t dodb_row_index_bytes(uint64_t rows) { return RoundPage(4 * rows + 64); }

uint64_t dodb_scratch_capacity(void) {
    std::lock_guard<std::mutex> lock(g_scratchMutex);
    return g_scratch.rows;
}

int64_t dodb_scratch_reserve(uint64_t rows) {
    std::lock_guard<std::mutex> lock(g_scratchMutex);
    if (rows <= g_scratch.rows) return 0;
    if (rows > kDoDbMaxScratchRows) rows = kDoDbMaxScratchRows;
    Scratch next;
    if (!AllocRowAreas(rows, &next.selection[0], &next.selection[1], &next.rowIndex)) return -1;
    next.rows = rows;
    if (g_scratch.selection[0]) dodb_sys_free(g_scratch.selection[0]);
    if (g_scratch.selection[1]) dodb_sys_free(g_scratch.selection[1]);
    if (g_scratch.rowIndex) dodb_sys_free(g_scratch.rowIndex);
    g_scratch = next;
    if (g_default) {
        g_default->selection[0] = next.selection[0];
        g_default->selection[1] = next.selection[1];
        g_default->rowIndex = next.rowIndex;
        g_default->rowCapacity = rows;
    }
    return 0;
}

dodb_context* dodb_context_default(void) {
    static std::once_flag once;
    std::call_once(once, [] {
        if (dodb_store_arenas_ensure() != 0) return;
        dodb_context* c = NewContext(dodb_statement_arena());
        if (!c) return;
        if (g_scratch.rows == 0 && dodb_scratch_reserve(kDoDbInitialScratchRows) != 0) return;
        std::lock_guard<std::mutex> lock(g_scratchMutex);
        c->selection[0] = g_scratch.selection[0];
        c->selection[1] = g_scratch.selection[1];
        c->rowIndex = g_scratch.rowIndex;
        c->rowCapacity = g_scratch.rows;
        g_default = c;
    });
    return g_default;
}

dodb_context* dodb_context_create(uint64_t rows) {
    if (rows == 0) {
        rows = dodb_scratch_capacity();
        if (rows == 0) rows = kDoDbInitialScratchRows;
    }
    if (rows > kDoDbMaxScratchRows) rows = kDoDbMaxScratchRows;
    dodb_context* c = NewContext(nullptr);
    if (!c) return nullptr;
    if (!AllocRowAreas(rows, &c->selection[0], &c->selection[1], &c->rowIndex)) return nullptr;
    c->rowCapacity = rows;
    c->ownsRowAreas = true;
    return c;
}

int64_t dodb_context_destroy(dodb_context*) { return 0; }  // contexts live for the process

int64_t dodb_context_plan(const dodb_context* context, void* out, uint64_t capacity) {
    if (!context) context = dodb_context_default();
    if (!out) return DODB_E_INVALID;
    if (capacity < kDoDbPlanStateBytes) return DODB_E_SMALL_BUFFER;
    if (!context) return DODB_E_INTERNAL;
    std::memcpy(out, &context->plan, kDoDbPlanStateBytes);
    return int64_t(kDoDbPlanStateBytes);
}

void dodb_plan_state_reset(dodb_context* c) {
    // Only the records the last statement took hold anything (each step clears the record
    // it takes): clearing those instead of all 2 KiB is a tenth of a small INSERT's time.
    dodb_plan_state& p = c->plan;
    const uint32_t used = p.recordCount;
    if (used > kDoDbPlanRecords) {
        std::memset(&p, 0, sizeof(p));
    } else {
        std::memset(&p, 0, offsetof(dodb_plan_state, records));
        std::memset(p.records, 0, size_t(used) * sizeof(p.records[0]));
        p.startNs = 0;
        p.startTicks = 0;
        std::memset(p.overflow, 0, sizeof(p.overflow));
    }
    p.current = p.overflow;
}

void dodb_statement_timer_start(dodb_context* c) {
    c->plan.flags |= DODB_PLAN_TIMING;
    c->plan.startNs = uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
    c->plan.startTicks = __rdtsc();
}

void dodb_stage_begin(dodb_context* c, uint8_t* output, uint64_t capacity) {
    c->stagedOutput = output;
    c->stagedCapacity = capacity;
    c->output = dodb_stage_area(c);
    c->outputCapacity = kDoDbStageLimit;
}

// The staging area sits at the top of the workspace, above the statement state.
uint8_t* dodb_stage_area(dodb_context* c) { return c->workspace + (kDoDbWorkspaceBytes - kDoDbStageLimit - 7); }

int64_t dodb_stage_commit(dodb_context* c, uint64_t length) {
    uint8_t* staged = dodb_stage_area(c);
    c->output = c->stagedOutput;
    c->outputCapacity = c->stagedCapacity;
    if (length > kDoDbStageLimit || length > c->stagedCapacity || !c->stagedOutput) return DODB_E_SMALL_BUFFER;
    std::memcpy(c->stagedOutput, staged, length);
    return 0;
}

int64_t dodb_stage_message(dodb_context* c, const char* text, uint16_t length) {
    uint8_t* out = c->output && c->output != dodb_stage_area(c) ? c->output : nullptr;
    const uint64_t capacity = c->outputCapacity;
    dodb_stage_begin(c, out, capacity);
    uint8_t* s = dodb_stage_area(c);
    s[0] = 4;
    std::memcpy(s + 1, &length, 2);
    if (length) std::memcpy(s + 3, text, length);
    const int64_t rc = dodb_stage_commit(c, uint64_t(length) + 3);
    return rc < 0 ? rc : int64_t(length) + 3;
}

}  // extern "C"
