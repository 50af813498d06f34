#pragma once
// Render queries: a small compiled query a renderer runs every frame. It takes the rows of
// up to 16 tables that lie inside a frustum, whose tag mask matches and whose sort key
// falls in a range, maps each key through a distance-based level-of-detail table, sorts
// the survivors by key, groups equal keys and copies the selected columns of each survivor
// into the caller's arrays. A run allocates only to grow the context's own scratch.
//
// Setters, build and runs return 0 or a negative code: -9 bad arguments, an unbuilt or
// stale query; -2 a table not in the catalogue; -3 a missing column; -4 a column of the
// wrong width, kind or shape; -1 out of memory. A context is used by one thread at a time.
#include <cstdint>

#include "Ecs/DoDB/Engine/RenderQueryKernels.h"

extern "C" {

struct dodb_render_query;

// A group of equal keys in the results: results [first, first + count).
struct dodb_rq_group {
    uint64_t key;
    uint32_t first;
    uint32_t count;
};
static_assert(sizeof(dodb_rq_group) == 16, "group records are 16 bytes");

// 44,760: the context's bytes.
uint64_t dodb_render_query_context_size(void);
// Clears the context and sets its order-by select index to -1; -9 for null.
int64_t dodb_render_query_context_init(void* context);
// Frees the scratch and clears its pointer and size; nothing for null.
void dodb_render_query_context_release(void* context);
// A cleared context in whole zeroed pages (45,056 bytes); null when pages cannot be had.
dodb_render_query* dodb_render_query_create(void);
// Nothing for null.
void dodb_render_query_destroy(dodb_render_query* context);

int64_t dodb_render_query_from(dodb_render_query* q, const char* name, uint64_t length);
int64_t dodb_render_query_select(dodb_render_query* q, const char* name, uint64_t length);
// A null name or length 0 switches ordering off; direction 0 ascending, 1 descending.
int64_t dodb_render_query_order_by(dodb_render_query* q, const char* name, uint64_t length, uint32_t direction);
int64_t dodb_render_query_cull_by_bounds(dodb_render_query* q);
// Rows pass when (tag & required) == required and (tag & excluded) == 0; both 0: off.
int64_t dodb_render_query_where_mask(dodb_render_query* q, const char* name, uint64_t length, uint64_t required,
                                     uint64_t excluded);
// Six floats {min x, y, z, max x, y, z} per 4096-row block of the named table; null boxes
// or count 0 unbind. Does not ask for a new build.
int64_t dodb_render_query_bind_block_bounds(dodb_render_query* q, const char* table, uint64_t length,
                                            const float* boxes, uint64_t blockSize, uint64_t blockCount);
// Keys below n are dense (counted without sorting); 0: not dense. -9 above 16384.
int64_t dodb_render_query_set_key_count(dodb_render_query* q, uint32_t n);
// [start, end) as unsigned keys; end 0 switches the range off.
int64_t dodb_render_query_set_key_range(dodb_render_query* q, uint64_t start, uint64_t end);
// Entries first[k] .. first[k] + levels[k] - 1 belong to key k: a half-float distance
// threshold and the key the row takes when it is past the thresholds before it. In force
// only when the four arrays are non-null and keyCount is not 0. The kept values are held
// and never read.
int64_t dodb_render_query_bind_lod(dodb_render_query* q, const uint32_t* first, const uint8_t* levels,
                                   const void* kept0, uint32_t keyCount, const uint16_t* thresholds,
                                   const uint64_t* kept1, const uint16_t* lodKeys, uint32_t kept2);

int64_t dodb_render_query_build(dodb_render_query* q);
// planes: six {nx, ny, nz, d} (inside when n.p + d >= 0), needed when culling. outputs: one
// array per selected column (null skips it), W bytes per result. At most maxResults rows
// are collected, the first ones in table and row order.
int64_t dodb_render_query_run(dodb_render_query* q, const float* planes, void* const* outputs, uint32_t maxResults,
                              uint32_t* outCount);
// With groups (needs ordering): at most groupCapacity written, the count reports as many.
int64_t dodb_render_query_run_lod(dodb_render_query* q, const float* planes, void* const* outputs,
                                  uint32_t maxResults, uint32_t* outCount, dodb_rq_group* groups,
                                  uint32_t groupCapacity, uint32_t* outGroups);
// tasks above 1 allow the run to split over DoDB's worker pool (the same bytes as the run
// on one thread; it falls back to that run when it cannot split).
int64_t dodb_render_query_run_lod_ex(dodb_render_query* q, const float* planes, void* const* outputs,
                                     uint32_t maxResults, uint32_t* outCount, dodb_rq_group* groups,
                                     uint32_t groupCapacity, uint32_t* outGroups, uint32_t tasks);

// The stable scalar sort of key/index records (insertion sort).
void dodb_render_query_sort_scalar(DoDBKeyIndex* records, uint32_t count, uint32_t ascending);

// Diagnostics for tests: how many runs took the parallel road to its end.
uint64_t dodb_render_query_parallel_runs(const dodb_render_query* q);

}  // extern "C"
