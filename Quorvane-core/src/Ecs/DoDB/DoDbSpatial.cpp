// A table's spatial index buffer kept in step with its rows. The tree format and its
// build/refit routines belong to the C core; they are reached through an operations
// table it installs, so this layer only decides when to rebuild and owns the buffer.
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Platform/DoDbSys.h"

namespace {

const dodb_spatial_tree_ops* g_ops = nullptr;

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

void dodb_table_spatial_release(dodb_table* t) {
    if (!t) return;
    if (t->spatialIndex) dodb_sys_free(t->spatialIndex);
    t->spatialIndex = nullptr;
    t->spatialBytes = 0;
}

int64_t dodb_table_spatial_rebuild(dodb_table* t) {
    if (!t || !t->spatialIndex) return 0;
    if (!g_ops) return -1;
    const void* lo[3];
    const void* hi[3];
    Lanes(t, lo, hi);
    bool half = HalfSecondGroup(t);
    if (t->spatialMode != 2) {
        uint64_t need = g_ops->bytesBare(t->rows);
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
    dodb_table_spatial_release(t);
    t->spatialIndex = b;
    t->spatialBytes = need;
    return 0;
}

void dodb_table_spatial_after_statement(dodb_table* t) {
    if (!t || t->spatialMode == 1 || t->spatialMode == 2) return;
    dodb_table_spatial_rebuild(t);
}

int64_t dodb_table_spatial_after_commit(dodb_table* t) {
    if (!t || t->spatialMode == 1) return 0;
    return dodb_table_spatial_rebuild(t);
}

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
