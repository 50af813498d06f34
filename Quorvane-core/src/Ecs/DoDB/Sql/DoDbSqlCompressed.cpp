// SELECT-side helpers of compressed columns.
#include "Ecs/DoDB/Sql/DoDbSqlCompressed.h"

#include <cstdint>

namespace {

const SqlNode* Where(const SqlNode* s) { return dodb_node_child(s->value); }

bool CompressedIsComparison(const SqlNode* c) { return c && c->kind == DODB_NODE_CONDITION && c->op <= DODB_OP_GE; }

void CompressedAddColumn(const dodb_table* t, const SqlNode* name, uint64_t* mask) {
    if (!name || name->kind != DODB_NODE_NAME) return;
    const int64_t c = dodb_find_column(t, name->name, name->nameLength);
    if (c >= 0 && c < 64) *mask |= uint64_t(1) << c;
}

}  // namespace

extern "C" {

const dodb_page_skip* dodb_page_skip_predicate(const SqlNode* s, dodb_page_skip* out) {
    if (!s || !out || s->kind != DODB_NODE_SELECT || !s->b || s->b->kind != DODB_NODE_NAME) return nullptr;
    const SqlNode* w = Where(s);
    if (!CompressedIsComparison(w) || w->op == DODB_OP_NE) return nullptr;
    if (!w->a || w->a->kind != DODB_NODE_NAME || !w->b || w->b->kind != DODB_NODE_INTEGER) return nullptr;
    const dodb_table* t = dodb_find_table(s->b->name, s->b->nameLength);
    if (!t) return nullptr;
    const int64_t c = dodb_find_column(t, w->a->name, w->a->nameLength);
    if (c < 0 || t->columns[c].kind != DODB_INT || !t->columns[c].zoneMap) return nullptr;
    // A literal outside the 32-bit range cannot be cut to one without changing which
    // pages may hold matches; such statements decode every page.
    const int64_t v = int64_t(w->b->value);
    if ((w->b->n & 2) || v < INT32_MIN || v > INT32_MAX) return nullptr;
    *out = dodb_page_skip{t->columns[c].zoneMap, int32_t(w->op), int32_t(v)};
    return out;
}

uint64_t dodb_select_column_mask(const dodb_table* t, const SqlNode* s) {
    const uint64_t all = ~uint64_t(0);
    if (!t || !s || s->kind != DODB_NODE_SELECT) return all;
    if (s->name || s->extra || s->next) return all;
    uint64_t mask = 0;
    for (const SqlNode* item = s->a; item; item = item->next) {
        if (item->kind == DODB_NODE_NAME) CompressedAddColumn(t, item, &mask);
        else if (item->kind == DODB_NODE_AGGREGATE) CompressedAddColumn(t, item->a, &mask);
        else return all;
    }
    if (const SqlNode* w = Where(s)) {
        if (!CompressedIsComparison(w) && !(w->kind == DODB_NODE_CONDITION && w->op >= DODB_OP_LIKE && w->op <= DODB_OP_IS_NOT_NULL))
            return all;
        if (!w->a || w->a->kind != DODB_NODE_NAME) return all;
        CompressedAddColumn(t, w->a, &mask);
        CompressedAddColumn(t, w->b, &mask);
    }
    return mask;
}

int dodb_select_is_run_aggregate(const SqlNode* s) {
    if (!s || s->kind != DODB_NODE_SELECT || !s->b || s->b->kind != DODB_NODE_NAME || s->name) return 0;
    const SqlNode* item = s->a;
    if (!item || item->next || item->kind != DODB_NODE_AGGREGATE || !item->a) return 0;
    const SqlNode* w = Where(s);
    if (item->op == DODB_KW_COUNT && item->a->kind == DODB_NODE_STAR)
        return (!w || (w->a && w->a->kind == DODB_NODE_NAME)) ? 1 : 0;
    if ((item->op == DODB_KW_SUM || item->op == DODB_KW_AVG) && item->a->kind == DODB_NODE_NAME && !w) return 1;
    return 0;
}

}  // extern "C"
