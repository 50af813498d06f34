// A table's spatial index buffer kept in step with its rows. The tree format and its
// build/refit routines belong to the C core; they are reached through an operations
// table it installs, so this layer only decides when to rebuild and owns the buffer.
#include <cstring>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/DoDbSpatialTree.h"
#include "Ecs/DoDB/Platform/DoDbSys.h"

namespace {

// Null until dodb_spatial_set_tree_ops runs, and while it is null a rebuild or refit of an
// existing index returns -1. Append, remove, update and cull do not go through this table; they
// call the tree functions directly.
const dodb_spatial_tree_ops* g_ops = nullptr;

dodb_vec3_arrays Floats(const void* const p[3]) {
    return dodb_vec3_arrays{static_cast<const float*>(p[0]), static_cast<const float*>(p[1]),
                            static_cast<const float*>(p[2])};
}
dodb_half3_arrays Halves(const void* const p[3]) {
    return dodb_half3_arrays{static_cast<const uint16_t*>(p[0]), static_cast<const uint16_t*>(p[1]),
                             static_cast<const uint16_t*>(p[2])};
}

// Reads both groups as float arrays, minimum and maximum corner. OpBuildHalf has the same
// signature but reads the second group as 16-bit half extents around a centre.
int64_t OpBuild(void* b, uint64_t bytes, const void* const lo[3], const void* const hi[3], uint64_t n) {
    dodb_vec3_arrays a = Floats(lo), c = Floats(hi);
    return dodb_spatial_build(b, bytes, &a, &c, n);
}
int64_t OpBuildHalf(void* b, uint64_t bytes, const void* const lo[3], const void* const hi[3], uint64_t n) {
    dodb_vec3_arrays a = Floats(lo);
    dodb_half3_arrays h = Halves(hi);
    return dodb_spatial_build_half(b, bytes, &a, &h, n);
}
int64_t OpHeaded(void* b, uint64_t bytes, const void* const lo[3], const void* const hi[3], uint64_t n,
                 uint64_t capacity) {
    dodb_vec3_arrays a = Floats(lo), c = Floats(hi);
    return dodb_spatial_index_build(b, bytes, &a, &c, n, capacity);
}
int64_t OpHeadedHalf(void* b, uint64_t bytes, const void* const lo[3], const void* const hi[3], uint64_t n,
                     uint64_t capacity) {
    dodb_vec3_arrays a = Floats(lo);
    dodb_half3_arrays h = Halves(hi);
    return dodb_spatial_index_build_half(b, bytes, &a, &h, n, capacity);
}
int64_t OpRefit(void* b, const void* const lo[3], const void* const hi[3], uint64_t n) {
    dodb_vec3_arrays a = Floats(lo), c = Floats(hi);
    return dodb_spatial_refit(b, &a, &c, n);
}
int64_t OpRefitHalf(void* b, const void* const lo[3], const void* const hi[3], uint64_t n) {
    dodb_vec3_arrays a = Floats(lo);
    dodb_half3_arrays h = Halves(hi);
    return dodb_spatial_refit_half(b, &a, &h, n);
}

// Filled by position, so the order must follow the struct's fields. A float entry swapped with its
// half twin would still compile, because their signatures match, and would read 16-bit columns as
// floats.
const dodb_spatial_tree_ops kTreeOps{dodb_spatial_bytes, dodb_spatial_bytes_bare, OpBuild,  OpBuildHalf,
                                     OpHeaded,           OpHeadedHalf,            OpRefit,  OpRefitHalf};

// 1 when the table keeps no index current (nothing to do), 0 with the source filled, -9
// when a spatial column is missing.
int64_t KeptSource(const dodb_table* t, dodb_spatial_source* src) {
    if (!t || t->spatialMode != 2 || !t->spatialIndex) return 1;
    for (int i = 0; i < 6; ++i) {
        uint8_t c = t->spatialColumns[i];
        // Entries 0 to 2 of spatialColumns fill group a and 3 to 5 fill group b. An index at or
        // past columnCount counts as a missing column, as does a column without data.
        if (c >= t->columnCount || !t->columns[c].data) return DODB_E_INVALID;
        (i < 3 ? src->a[i] : src->b[i - 3]) = t->columns[c].data;
    }
    // The kind of the fourth column decides for the whole second group: 16-bit floats mean centre
    // and half extent (layout 1), anything else minimum and maximum (layout 0).
    src->layout = t->columns[t->spatialColumns[3]].kind == DODB_FLOAT16 ? 1 : 0;
    return 0;
}

// Unlike KeptSource this reports no error: a missing column leaves a null pointer in its lane,
// which the default refit entries answer with DODB_E_INVALID.
void Lanes(const dodb_table* t, const void* lo[3], const void* hi[3]) {
    for (int i = 0; i < 3; ++i) {
        uint8_t a = t->spatialColumns[i], b = t->spatialColumns[i + 3];
        lo[i] = a < t->columnCount ? t->columns[a].data : nullptr;
        hi[i] = b < t->columnCount ? t->columns[b].data : nullptr;
    }
}

bool HalfSecondGroup(const dodb_table* t) {
    uint8_t c = t->spatialColumns[3];
    return c < t->columnCount && t->columns[c].kind == DODB_FLOAT16;
}

}  // namespace

extern "C" {

void dodb_spatial_set_tree_ops(const dodb_spatial_tree_ops* ops) {
    g_ops = ops;
}

const dodb_spatial_tree_ops* dodb_spatial_tree_default_ops(void) {
    return &kTreeOps;
}

// Call it after the row's columns are written and t->rows counts it: the tree accepts only row
// rows - 1, and only when its own count is still rows - 1. With 11 rows, that means row 10 and a
// tree of 10.
int64_t dodb_table_spatial_on_append(dodb_table* t, uint64_t row) {
    dodb_spatial_source src;
    int64_t rc = KeptSource(t, &src);
    if (rc != 0) return rc > 0 ? 0 : rc;
    // Item numbers in the tree are 32 bits wide; without this check row 4294967296 would be cast
    // to 0.
    if (row > 0xFFFFFFFFull) return DODB_E_INVALID;
    return dodb_spatial_index_append(&src, t->spatialIndex, t->rows, uint32_t(row));
}

// Call it after the last row's values have been copied into the freed row and t->rows has gone
// down, because the tree reads the box of the moved row at its new number.
int64_t dodb_table_spatial_on_remove(dodb_table* t, uint64_t row) {
    dodb_spatial_source src;
    int64_t rc = KeptSource(t, &src);
    if (rc != 0) return rc > 0 ? 0 : rc;
    if (row > 0xFFFFFFFFull) return DODB_E_INVALID;
    return dodb_spatial_index_remove(&src, t->spatialIndex, t->rows, uint32_t(row));
}

int64_t dodb_table_spatial_on_update(dodb_table* t, const uint32_t* rows, uint64_t count) {
    dodb_spatial_source src;
    int64_t rc = KeptSource(t, &src);
    if (rc != 0) return rc > 0 ? 0 : rc;
    if (count == 0) return 0;
    return dodb_spatial_index_update(&src, t->spatialIndex, t->rows, rows, count);
}

// This is where a full tree recovers. An append past the tree's capacity returns an error, and the
// rebuild here sizes the new buffer from the table's current capacity.
void dodb_table_spatial_after_row_hook(dodb_table* t, int64_t hookResult) {
    // a kept tree that a hook could not follow is rebuilt, or dropped when that fails too
    if (hookResult >= 0 || t->spatialMode != 2 || !t->spatialIndex) return;
    if (dodb_table_spatial_rebuild(t) < 0) dodb_table_spatial_release(t);
}

int64_t dodb_table_frustum_cull(const char* name, uint64_t length, const float* planes, uint8_t* visibility) {
    dodb_table* t = dodb_find_table(name, length);
    if (!t) return DODB_E_NO_TABLE;
    if (!t->spatialIndex || !planes || !visibility) return DODB_E_INVALID;
    // a bare tree describes the row count it was built for; it must still fit the buffer
    if (t->spatialMode != 2 && t->spatialBytes < dodb_spatial_bytes_bare(t->rows)) return DODB_E_INVALID;
    // For a kept tree this call makes the row count check itself, by comparing rows with the count
    // in the tree's header.
    return dodb_spatial_cull(visibility, t->spatialIndex, planes, t->rows);
}

// The tables' flags lie end to end in visibility, and offsets needs count + 1 entries. Tables of
// 100 and 40 rows give offsets 0, 100, 140. On an error the tables before the failing one are
// already written, but the closing offset is not.
int64_t dodb_tables_frustum_cull(const char* const* names, const uint32_t* lengths, uint32_t count,
                                 const float* planes, uint8_t* visibility, uint32_t* offsets) {
    if (!names || !lengths || !planes || !visibility || !offsets) return DODB_E_INVALID;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        offsets[i] = uint32_t(total);
        dodb_table* t = dodb_find_table(names[i], lengths[i]);
        if (!t) return DODB_E_NO_TABLE;
        int64_t rc = dodb_table_frustum_cull(names[i], lengths[i], planes, visibility + total);
        if (rc < 0) return rc;
        total += t->rows;
    }
    offsets[count] = uint32_t(total);
    return 0;
}

void dodb_table_spatial_release(dodb_table* t) {
    if (!t) return;
    if (t->spatialIndex) dodb_sys_free(t->spatialIndex);
    t->spatialIndex = nullptr;
    t->spatialBytes = 0;
}

// Replaces an existing index and does not create a first one: without a buffer it returns 0 and
// does nothing. A table whose index was released therefore stays without one through these calls.
int64_t dodb_table_spatial_rebuild(dodb_table* t) {
    if (!t || !t->spatialIndex) return 0;
    if (!g_ops) return -1;
    const void* lo[3];
    const void* hi[3];
    Lanes(t, lo, hi);
    bool half = HalfSecondGroup(t);
    if (t->spatialMode != 2) {
        uint64_t need = g_ops->bytesBare(t->rows);
        // The old bare buffer is freed before the larger one is allocated, so both are not held at
        // once. The price is that a failed allocation leaves the table with no index.
        if (t->spatialBytes < need) {
            dodb_table_spatial_release(t);
            auto* b = static_cast<uint8_t*>(dodb_sys_alloc(need));
            if (!b) return -1;
            t->spatialIndex = b;
            t->spatialBytes = need;
        }
        return half ? g_ops->buildMinmax(t->spatialIndex, t->spatialBytes, lo, hi, t->rows)
                    : g_ops->build(t->spatialIndex, t->spatialBytes, lo, hi, t->rows);
    }
    // A kept tree is sized for the capacity, not the row count, so that later appends find room. A
    // size of 0 means the capacity is too large to be indexed.
    uint64_t need = g_ops->bytes(t->capacity);
    if (need == 0) return -1;
    auto* b = static_cast<uint8_t*>(dodb_sys_alloc(need));
    if (!b) return -1;
    int64_t r = half ? g_ops->buildHeadedHalf(b, need, lo, hi, t->rows, t->capacity)
                     : g_ops->buildHeaded(b, need, lo, hi, t->rows, t->capacity);
    if (r < 0) {
        dodb_sys_free(b);
        return r;
    }
    // The old tree is dropped only once the new one is complete, so a failed build leaves the
    // table's previous buffer in place.
    dodb_table_spatial_release(t);
    t->spatialIndex = b;
    t->spatialBytes = need;
    return 0;
}

// Mode 2 is skipped because the row hooks have followed the statement already, and mode 1 is not
// rebuilt here or after a commit. The rebuild's result is ignored.
void dodb_table_spatial_after_statement(dodb_table* t) {
    if (!t || t->spatialMode == 1 || t->spatialMode == 2) return;
    dodb_table_spatial_rebuild(t);
}

int64_t dodb_table_spatial_after_commit(dodb_table* t) {
    if (!t || t->spatialMode == 1) return 0;
    return dodb_table_spatial_rebuild(t);
}

// Recomputes boxes for moved rows while keeping the tree's shape, so it suits changed values but
// not a changed row count.
int64_t dodb_table_spatial_refit(dodb_table* t) {
    if (!t || !t->spatialIndex) return 0;
    if (!g_ops) return -1;
    const void* lo[3];
    const void* hi[3];
    Lanes(t, lo, hi);
    return HalfSecondGroup(t) ? g_ops->refitHalf(t->spatialIndex, lo, hi, t->rows)
                              : g_ops->refit(t->spatialIndex, lo, hi, t->rows);
}

}  // extern "C"
