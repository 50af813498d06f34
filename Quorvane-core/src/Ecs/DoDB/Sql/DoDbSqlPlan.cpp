// Classifies a parsed statement into its plan record.
#include "Ecs/DoDB/Sql/DoDbSqlPlan.h"

#include <cstring>

extern "C" {

dodb_plan_record* dodb_plan_classify(const SqlNode* s, dodb_plan_record* plan) {
    if (!s || !plan) return nullptr;
    std::memset(plan, 0, sizeof(*plan));
    plan->order = 0xFF;
    plan->statement = s;
    switch (s->kind) {
        case DODB_NODE_INSERT:
        case DODB_NODE_UPDATE:
        case DODB_NODE_DELETE: plan->kind = DODB_PLAN_CHANGE; return plan;
        case DODB_NODE_CREATE_TABLE:
        case DODB_NODE_DROP_TABLE: plan->kind = DODB_PLAN_SCHEMA; return plan;
        case DODB_NODE_SELECT: break;
        default: return nullptr;
    }
    if (s->b && s->b->kind == DODB_NODE_JOIN) {
        plan->kind = DODB_PLAN_JOIN;
        return plan;
    }
    if (!s->b || !s->b->name) return nullptr;
    dodb_table* t = dodb_find_table(s->b->name, s->b->nameLength);
    if (!t) return nullptr;
    plan->table = t;
    plan->rows = t->rows;
    plan->largeTable = t->rows > kDoDbLargeTableRows ? 1 : 0;
    const SqlNode* aggregate = nullptr;
    for (const SqlNode* item = s->a; item && item->kind != DODB_NODE_STAR; item = item->next) {
        if (item->kind == DODB_NODE_AGGREGATE) {
            aggregate = item;
            break;
        }
    }
    if (aggregate) {
        plan->aggregate = uint8_t(aggregate->op);
        plan->hasWhere = s->value ? 1 : 0;
        if (s->name) {
            plan->kind = DODB_PLAN_GROUPED;
            const int64_t c = dodb_find_column(t, s->name, s->nameLength);
            if (c < 0) return nullptr;
            plan->groupColumn = uint8_t(c);
            plan->groupColumnKind = uint8_t(t->columns[c].kind);
            plan->groupStrategy = t->columns[c].kind == DODB_INT ? DODB_GROUP_DENSE : DODB_GROUP_HASHED;
        } else {
            plan->kind = DODB_PLAN_AGGREGATE;
        }
        return plan;
    }
    plan->kind = DODB_PLAN_SCAN;
    plan->limit = s->n < 0 ? 0xFFFFFFFFu : uint32_t(s->n);
    if (s->order) plan->order = 0;
    return plan;
}

uint8_t dodb_plan_group_strategy(dodb_plan_record* plan, int64_t smallest, int64_t largest, uint64_t rows) {
    if (rows == 0) {
        plan->expectedGroups = 0;
        plan->groupStrategy = DODB_GROUP_DENSE;
        return plan->groupStrategy;
    }
    const int64_t range = int64_t(uint64_t(largest) - uint64_t(smallest));
    const uint64_t span = uint64_t(range) + 1;
    plan->expectedGroups = (range >= 0 && span < rows) ? span : rows;
    plan->groupStrategy = (range >= 0 && range <= kDoDbDenseGroupRange) ? DODB_GROUP_DENSE : DODB_GROUP_HASHED;
    return plan->groupStrategy;
}

uint64_t dodb_plan_measure(dodb_plan_record* plan) {
    uint64_t width = 0, bytes = 0;
    const dodb_table* t = plan->table;
    if (t) {
        for (uint32_t i = 0; i < t->columnCount; ++i) {
            const dodb_column& c = t->columns[i];
            width += c.width;
            if (width > 0xFFFFFFFFull) width = 0xFFFFFFFFull;
            uint64_t add;
            if (c.kind == DODB_BOOL) add = (t->rows + 7) / 8;
            else if (__builtin_mul_overflow(uint64_t(c.width), t->rows, &add)) add = ~uint64_t(0);
            if (__builtin_add_overflow(bytes, add, &bytes)) bytes = ~uint64_t(0);
        }
    }
    plan->rowWidth = uint32_t(width);
    plan->tableBytes = bytes;
    return bytes;
}

}  // extern "C"
