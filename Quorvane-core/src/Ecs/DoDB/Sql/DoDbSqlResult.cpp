// The result buffer's writers (status bytes, staged fronts and messages, row values) and
// the plan steps that EXPLAIN reports.
#include <x86intrin.h>

#include <cstring>

#include "Ecs/DoDB/Sql/DoDbSqlExecutor.h"

namespace {

thread_local dodb_exec_state* t_current = nullptr;

void PutU16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void ResultPutU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void PutU64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

bool IsNull(const dodb_column& c, uint64_t row) { return c.validity && !dodb_bit_get(c.validity, row); }

uint32_t ResultNameLength(const char* field) {
    uint32_t n = 0;
    while (n < kDoDbMaxName && field[n]) ++n;
    return n;
}

// Bytes after the marker of a non-NULL scalar cell.
uint64_t ScalarBytes(const dodb_column& c, uint64_t row) {
    switch (c.kind) {
        case DODB_BOOL: return 1;
        case DODB_VARCHAR: return 2 + dodb_text_cell_length(c.data + row * 32);
        case DODB_BLOB: {
            dodb_blob_slot slot;
            std::memcpy(&slot, c.data + row * sizeof(slot), sizeof(slot));
            return 4 + uint64_t(slot.length);
        }
        default: return c.width;
    }
}

uint32_t LaneMask(const dodb_out_column& o, uint64_t row) {
    uint32_t mask = 0;
    for (uint32_t i = 0; i < o.lanes; ++i)
        if (!IsNull(o.table->columns[o.column + i], row)) mask |= 1u << i;
    return mask;
}

}  // namespace

extern "C" {

dodb_exec_state* dodb_exec_current(void) { return t_current; }
void dodb_exec_set_current(dodb_exec_state* state) { t_current = state; }

// ---------------------------------------------------------------------------------------
// Plan steps

dodb_plan_step* dodb_plan_step_begin(dodb_context* context, uint16_t type, uint16_t op, const dodb_table* table) {
    dodb_plan_state& plan = context->plan;
    uint8_t* record;
    if (plan.recordCount < kDoDbPlanRecords) {
        record = plan.records[plan.recordCount++];
    } else {
        record = plan.overflow;
        plan.flags |= DODB_PLAN_OVERFLOW;
    }
    auto* step = reinterpret_cast<dodb_plan_step*>(record);
    std::memset(step, 0, sizeof(*step));
    step->type = type;
    step->op = op;
    step->parent = kDoDbPlanParentPending;
    step->table = table ? table->slot : 0;
    step->columnA = kDoDbPlanNoColumn;
    step->columnB = kDoDbPlanNoColumn;
    if (plan.flags & DODB_PLAN_TIMING) {
        step->flags |= 1;
        step->start = __rdtsc();
    }
    plan.current = record;
    return step;
}

void dodb_plan_step_end(dodb_context* context, dodb_plan_step* step, uint64_t rowsIn, uint64_t rowsOut) {
    (void)context;
    if (!step) return;
    step->rowsIn = rowsIn;
    step->rowsOut = rowsOut;
    if (step->flags & 1) {
        step->ticks = __rdtsc() - step->start;
        step->flags = uint16_t(step->flags & ~1u);
    }
}

dodb_plan_step* dodb_plan_current_step(dodb_context* context) {
    if (!context) return nullptr;
    if (!context->plan.current) context->plan.current = context->plan.overflow;
    return reinterpret_cast<dodb_plan_step*>(context->plan.current);
}

uint8_t dodb_plan_step_number(const dodb_context* context, const dodb_plan_step* step) {
    const auto* p = reinterpret_cast<const uint8_t*>(step);
    const auto* first = &context->plan.records[0][0];
    if (p < first || p >= first + sizeof(context->plan.records)) return 0xFF;
    return uint8_t((p - first) / 64);
}

// ---------------------------------------------------------------------------------------
// Status results

int64_t dodb_exec_fail(dodb_exec_state* state, int64_t code) {
    if (state->out && state->capacity >= 1) state->out[0] = DODB_RESULT_ERROR;
    return code;
}

int64_t dodb_exec_fail_message(dodb_exec_state* state, const char* text) {
    dodb_context* c = state->context;
    c->output = state->out;
    c->outputCapacity = state->capacity;
    const int64_t rc = dodb_stage_message(c, text, uint16_t(std::strlen(text)));
    return rc < 0 ? DODB_E_SMALL_BUFFER : DODB_E_FAILED;
}

int64_t dodb_exec_done(dodb_exec_state* state) {
    if (!state->out || state->capacity == 0) return 0;
    state->out[0] = DODB_RESULT_DONE;
    if (state->capacity < 2) return 1;
    state->out[1] = 1;
    return 2;
}

int64_t dodb_exec_transaction(dodb_exec_state* state, uint64_t number) {
    if (!state->out || state->capacity < 9) return dodb_exec_fail(state, DODB_E_SMALL_BUFFER);
    state->out[0] = DODB_RESULT_TRANSACTION;
    PutU64(state->out + 1, number);
    return 9;
}

int64_t dodb_exec_changed(dodb_exec_state* state, uint64_t count, bool hasIdentity, int64_t identity) {
    if (!state->out || state->capacity < 9) return dodb_exec_fail(state, DODB_E_SMALL_BUFFER);
    state->out[0] = DODB_RESULT_CHANGED;
    PutU64(state->out + 1, count);
    if (!hasIdentity || state->capacity < 17) return 9;
    PutU64(state->out + 9, uint64_t(identity));
    return 17;
}

// ---------------------------------------------------------------------------------------
// Row sets

void dodb_out_column_init(dodb_out_column* out, const dodb_table* table, uint32_t index, bool composite,
                          const char* alias, uint32_t aliasLength) {
    std::memset(out, 0, sizeof(*out));
    const dodb_column& c = table->columns[index];
    out->table = table;
    out->column = index;
    out->kind = c.kind;
    if (composite) {
        out->kind = kDoDbCompositeOutputKind;
        out->composite = uint8_t((c.flags & DODB_COL_COMPOSITE_MASK) >> DODB_COL_COMPOSITE_SHIFT);
        uint32_t lanes = dodb_composite_lanes(out->composite);
        if (lanes == 0) lanes = c.lanes;
        if (index + lanes > table->columnCount) lanes = table->columnCount - index;
        out->lanes = uint8_t(lanes);
    }
    if (alias) {
        out->name = alias;
        out->nameLength = aliasLength > kDoDbMaxName ? kDoDbMaxName : aliasLength;
    } else {
        out->name = c.name;
        out->nameLength = ResultNameLength(c.name);
        if (composite) out->nameLength = out->nameLength >= 2 ? out->nameLength - 2 : 0;
    }
}

int64_t dodb_exec_write_header(dodb_exec_state* state, const dodb_out_column* columns, uint32_t count,
                               uint32_t rowCount) {
    dodb_context* c = state->context;
    uint64_t length = 9;
    for (uint32_t i = 0; i < count; ++i) length += 2 + columns[i].nameLength;
    if (length > kDoDbStageLimit) return DODB_E_SMALL_BUFFER;
    dodb_stage_begin(c, state->out, state->capacity);
    uint8_t* s = dodb_stage_area(c);
    s[0] = DODB_RESULT_ROWS;
    ResultPutU32(s + 1, count);
    ResultPutU32(s + 5, rowCount);
    uint64_t p = 9;
    for (uint32_t i = 0; i < count; ++i) {
        s[p++] = uint8_t(columns[i].kind);
        s[p++] = uint8_t(columns[i].nameLength);
        std::memcpy(s + p, columns[i].name, columns[i].nameLength);
        p += columns[i].nameLength;
    }
    const int64_t rc = dodb_stage_commit(c, length);
    return rc < 0 ? rc : int64_t(length);
}

uint64_t dodb_exec_value_bytes(const dodb_out_column* o, uint64_t row) {
    if (o->kind == kDoDbCompositeOutputKind) {
        if (LaneMask(*o, row) == 0) return 1;
        return 1 + 2 + 4 + 4 * uint64_t(o->lanes);
    }
    const dodb_column& c = o->table->columns[o->column];
    if (IsNull(c, row)) return 1;
    return 1 + ScalarBytes(c, row);
}

void dodb_exec_put_value(uint8_t* d, const dodb_out_column* o, uint64_t row) {
    if (o->kind == kDoDbCompositeOutputKind) {
        const uint32_t mask = LaneMask(*o, row);
        if (mask == 0) {
            d[0] = 1;
            return;
        }
        d[0] = 0;
        d[1] = o->composite;
        d[2] = o->lanes;
        ResultPutU32(d + 3, mask);
        for (uint32_t i = 0; i < o->lanes; ++i) {
            const dodb_column& lane = o->table->columns[o->column + i];
            if (mask & (1u << i)) std::memcpy(d + 7 + 4 * i, lane.data + row * 4, 4);
            else std::memset(d + 7 + 4 * i, 0, 4);
        }
        return;
    }
    const dodb_column& c = o->table->columns[o->column];
    if (IsNull(c, row)) {
        d[0] = 1;
        return;
    }
    d[0] = 0;
    switch (c.kind) {
        case DODB_BOOL: d[1] = dodb_bit_get(c.data, row) ? 1 : 0; return;
        case DODB_VARCHAR: {
            uint32_t n = 0;
            const uint8_t* bytes = dodb_text_cell_bytes(c.data + row * 32, &n);
            PutU16(d + 1, uint16_t(n));
            if (n) std::memcpy(d + 3, bytes, n);
            return;
        }
        case DODB_BLOB: {
            dodb_blob_slot slot;
            std::memcpy(&slot, c.data + row * sizeof(slot), sizeof(slot));
            ResultPutU32(d + 1, slot.length);
            if (slot.length) std::memcpy(d + 5, slot.data, slot.length);
            return;
        }
        default: std::memcpy(d + 1, c.data + row * c.width, c.width); return;
    }
}

void dodb_exec_set_row_count(dodb_exec_state* state, uint32_t rows) {
    if (state->out && state->capacity >= 9) ResultPutU32(state->out + 5, rows);
}

int64_t dodb_exec_write_rows(dodb_exec_state* state, uint64_t headerLength, const dodb_out_column* columns,
                             uint32_t columnCount, const uint32_t* rows, uint64_t rowCount) {
    uint64_t position = headerLength;
    uint64_t written = 0;
    uint64_t tuple[8] = {};
    for (; written < rowCount; ++written) {
        const uint64_t row = rows ? rows[written] : written;
        for (uint64_t& t : tuple) t = row;
        if (!dodb_exec_append_tuple(state, &position, columns, columnCount, tuple)) break;
    }
    dodb_exec_set_row_count(state, uint32_t(written));
    return int64_t(position);
}

bool dodb_exec_append_tuple(dodb_exec_state* state, uint64_t* position, const dodb_out_column* columns,
                            uint32_t columnCount, const uint64_t* rows) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < columnCount; ++i) total += dodb_exec_value_bytes(&columns[i], rows[columns[i].side]);
    if (!state->out || *position + total > state->capacity) return false;
    uint8_t* d = state->out + *position;
    for (uint32_t i = 0; i < columnCount; ++i) {
        const uint64_t row = rows[columns[i].side];
        dodb_exec_put_value(d, &columns[i], row);
        d += dodb_exec_value_bytes(&columns[i], row);
    }
    *position += total;
    return true;
}

}  // extern "C"
