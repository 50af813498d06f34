// EXPLAIN: prefix detection, plan trace finalisation and the status-6 result.
#include "Ecs/DoDB/Sql/DoDbSqlExplain.h"

#include <x86intrin.h>

#include <chrono>
#include <cstring>

namespace {

inline bool ExplainIsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Compares seven bytes at i without regard to case: setting bit 0x20 turns 'E' (0x45) into 'e'
// (0x65). The word passed in must be seven lowercase letters, and i must not exceed length because
// the subtraction is unsigned.
bool WordAt(const char* text, uint64_t length, uint64_t i, const char* lower) {
    if (length - i < 7) return false;
    for (int k = 0; k < 7; ++k)
        if ((uint8_t(text[i + k]) | 0x20) != uint8_t(lower[k])) return false;
    return true;
}

// Describes one result column. The width is both the bytes per value and the alignment of the
// value array; 0 selects the offsets-plus-bytes layout for text.
struct ColumnSpec {
    uint8_t kind;
    uint8_t width;  // 0 for text
    const char* name;
};
// The order is shared with the switch in dodb_explain_field, which picks values by position, so a
// column moved here must move there too.
constexpr ColumnSpec kColumns[kDoDbExplainColumns] = {
    {DODB_UINT8, 1, "id"},           {DODB_UINT8, 1, "parent"},         {DODB_UINT16, 2, "op"},
    {DODB_UINT16, 2, "strategy"},    {DODB_UINT8, 1, "isa_tier"},       {DODB_UINT32, 4, "table_id"},
    {DODB_VARCHAR, 0, "table_name"}, {DODB_UINT16, 2, "column"},        {DODB_VARCHAR, 0, "column_name"},
    {DODB_UINT16, 2, "column2"},     {DODB_UINT64, 8, "rows_in"},       {DODB_UINT64, 8, "rows_out"},
    {DODB_UINT64, 8, "ns"},          {DODB_UINT32, 4, "blocks_skipped"}, {DODB_UINT32, 4, "blocks_total"},
    {DODB_UINT64, 8, "bytes_decoded"},
};
constexpr uint32_t kTableNameColumn = 6;
constexpr uint32_t kNameBytes = 64;

// Every value of the result, read once: the catalogue is read a single time, so the
// measured and the written encodings cannot differ.
struct Snapshot {
    uint32_t rows;
    bool present[kDoDbPlanRecords][kDoDbExplainColumns];
    uint64_t value[kDoDbPlanRecords][kDoDbExplainColumns];
    // Slot 0 holds the table name and slot 1 the column name. Bytes past the matching textLength
    // are left unset.
    char text[kDoDbPlanRecords][2][kNameBytes];
    uint32_t textLength[kDoDbPlanRecords][2];
};

void TakeSnapshot(const dodb_plan_trace* trace, Snapshot* s) {
    s->rows = trace->header.nodeCount > kDoDbPlanRecords ? kDoDbPlanRecords : trace->header.nodeCount;
    for (uint32_t r = 0; r < s->rows; ++r) {
        for (uint32_t c = 0; c < kDoDbExplainColumns; ++c) {
            dodb_explain_value v{};
            // An absent field (return 0) keeps value 0 and text length 0, so Encode can write it
            // without a special case.
            s->present[r][c] = dodb_explain_field(trace, r, c, &v) == 1;
            s->value[r][c] = v.value;
            if (kColumns[c].width == 0) {
                const uint32_t slot = c == kTableNameColumn ? 0 : 1;
                const uint32_t n = s->present[r][c] ? (v.length > kNameBytes ? kNameBytes : v.length) : 0;
                if (n) std::memcpy(s->text[r][slot], v.text, n);
                s->textLength[r][slot] = n;
            }
        }
    }
}

// Writes the encoding at `out` when it is not null; returns its length either way.
class Encoder {
public:
    explicit Encoder(uint8_t* out) : out_(out) {}
    uint64_t Length() const { return at_; }
    void Byte(uint8_t v) { Bytes(&v, 1); }
    void U16(uint16_t v) { Bytes(&v, 2); }
    void U32(uint32_t v) { Bytes(&v, 4); }
    void U64(uint64_t v) { Bytes(&v, 8); }
    void Value(uint64_t v, uint32_t width) { Bytes(&v, width); }  // little-endian host
    // Does no bounds check of its own. Callers first run with a null buffer to learn the length,
    // compare it with the capacity, then run again to write.
    void Bytes(const void* p, uint64_t n) {
        if (out_ && n) std::memcpy(out_ + at_, p, n);
        at_ += n;
    }
    void Zeros(uint64_t n) {
        if (out_ && n) std::memset(out_ + at_, 0, n);
        at_ += n;
    }
    // Pads relative to the start of the result, not to the memory address: at offset 45 with to =
    // 4, 45 % 4 is 1, so 3 zeros lead to 48. The outer modulo gives no padding when already
    // aligned.
    void Align(uint64_t to) { Zeros((to - at_ % to) % to); }

private:
    uint8_t* out_;
    uint64_t at_ = 0;
};

// Lays out a 32-byte front, the column descriptors, then each column in turn as a presence bitmap,
// padding and values. The same code measures and writes, so both passes must see the same
// snapshot.
uint64_t Encode(const dodb_plan_trace* trace, const Snapshot& s, uint8_t* out) {
    Encoder e(out);
    const dodb_plan_trace_header& h = trace->header;
    e.Byte(DODB_RESULT_PLAN);
    e.U16(h.version);
    e.Byte(h.executor);
    e.Byte(h.flags);
    e.U16(uint16_t(s.rows));
    e.Byte(0);
    e.U64(h.totalNs);
    e.U64(h.resultRows);
    e.U32(kDoDbExplainColumns);
    e.U32(s.rows);
    for (const ColumnSpec& c : kColumns) {
        const uint8_t n = uint8_t(std::strlen(c.name));
        e.Byte(c.kind);
        e.Byte(n);
        e.Bytes(c.name, n);
    }
    for (uint32_t c = 0; c < kDoDbExplainColumns; ++c) {
        // One bit per row, lowest bit first, rounded up to whole bytes: 10 rows take 2 bytes and
        // row 9 is bit 1 of the second.
        for (uint32_t b = 0; b < (s.rows + 7) / 8; ++b) {
            uint8_t bits = 0;
            for (uint32_t k = 0; k < 8 && b * 8 + k < s.rows; ++k)
                if (s.present[b * 8 + k][c]) bits |= uint8_t(1u << k);
            e.Byte(bits);
        }
        const uint32_t width = kColumns[c].width;
        if (width) {
            e.Align(width);
            // Absent values still take their full width as zeros, so row r stays at index r of the
            // array.
            for (uint32_t r = 0; r < s.rows; ++r) e.Value(s.present[r][c] ? s.value[r][c] : 0, width);
            continue;
        }
        const uint32_t slot = c == kTableNameColumn ? 0 : 1;
        e.Align(4);
        uint32_t total = 0;
        // Text gets rows + 1 running end offsets and then the joined bytes. Lengths 5, 0 and 3
        // give 0, 5, 5, 8; an absent name repeats the previous offset, and the bitmap marks it as
        // absent.
        e.U32(0);
        for (uint32_t r = 0; r < s.rows; ++r) {
            total += s.textLength[r][slot];
            e.U32(total);
        }
        for (uint32_t r = 0; r < s.rows; ++r) e.Bytes(s.text[r][slot], s.textLength[r][slot]);
    }
    return e.Length();
}

// Converts ticks by the ratio measured over the whole statement: 1500 ticks, with 1000 ns elapsed
// over 3000 ticks, give 500 ns. The 128-bit product avoids overflow, and a quotient too large for
// 64 bits saturates. elapsedTicks must not be 0.
uint64_t ScaleTicks(uint64_t ticks, uint64_t elapsedNs, uint64_t elapsedTicks) {
    const unsigned __int128 q = (unsigned __int128)ticks * elapsedNs / elapsedTicks;
    return q > ~uint64_t(0) ? ~uint64_t(0) : uint64_t(q);
}

}  // namespace

extern "C" {

// Returns the offset where the inner statement begins, or 0 when there is no EXPLAIN prefix.
// "EXPLAIN ANALYZE SELECT 1" returns 16 and sets analyze to 1.
uint64_t dodb_explain_prefix(const char* text, uint64_t length, int* analyze) {
    if (analyze) *analyze = 0;
    if (!text) return 0;
    uint64_t i = 0;
    while (i < length && ExplainIsSpace(uint8_t(text[i]))) ++i;
    if (!WordAt(text, length, i, "explain")) return 0;
    i += 7;
    // Whitespace must follow the word, so "explainx" or a lone "explain" is not taken as a prefix.
    if (i >= length || !ExplainIsSpace(uint8_t(text[i]))) return 0;
    while (i < length && ExplainIsSpace(uint8_t(text[i]))) ++i;
    // ANALYZE counts only when whitespace follows it; otherwise it is left in place as the start
    // of the inner statement.
    if (WordAt(text, length, i, "analyze") && i + 7 < length && ExplainIsSpace(uint8_t(text[i + 7]))) {
        if (analyze) *analyze = 1;
        i += 7;
        while (i < length && ExplainIsSpace(uint8_t(text[i]))) ++i;
    }
    return i > 0xFFFFFFFFull ? 0 : i;
}

// Copies the plan state into a trace that can be changed without touching the context. The zeroing
// also clears finalised, so dodb_plan_finalize will process the copy; a null plan gives a trace
// with no steps.
void dodb_plan_trace_load(dodb_plan_trace* trace, const dodb_plan_state* plan) {
    if (!trace) return;
    std::memset(trace, 0, sizeof(*trace));
    if (!plan) return;
    trace->header.nodeCount = plan->recordCount > kDoDbPlanRecords ? kDoDbPlanRecords : plan->recordCount;
    trace->header.executor = plan->kind;
    trace->header.flags = plan->flags;
    trace->header.resultRows = plan->resultRows;
    std::memcpy(trace->nodes, plan->records, sizeof(trace->nodes));
    trace->startNs = plan->startNs;
    trace->startTicks = plan->startTicks;
}

void dodb_plan_finalize(dodb_plan_trace* trace, const uint8_t* result, uint64_t resultLength, uint64_t endNs,
                        uint64_t endTicks) {
    // A second run would scale values that are already nanoseconds, so a finalised trace is left
    // as it is.
    if (!trace || trace->finalised) return;
    dodb_plan_trace_header& h = trace->header;
    if (h.nodeCount > kDoDbPlanRecords) h.nodeCount = kDoDbPlanRecords;
    h.version = 1;
    const uint32_t count = h.nodeCount;

    const bool requested = (h.flags & DODB_TRACE_TIMING) != 0;
    // The tick comparison is strict because the difference becomes a divisor; equal nanosecond
    // readings are acceptable and give zero durations.
    const bool timing = requested && !(h.flags & DODB_TRACE_TIMING_UNUSABLE) && trace->startTicks < endTicks &&
                        trace->startNs <= endNs;
    // Tells a reader that the zero durations mean timing failed, not that the steps took no time.
    if (requested && !timing) h.flags |= DODB_TRACE_TIMING_UNUSABLE;
    const uint64_t elapsedTicks = timing ? endTicks - trace->startTicks : 0;
    const uint64_t elapsedNs = timing ? endNs - trace->startNs : 0;
    h.totalNs = elapsedNs;

    for (uint32_t k = 0; k < count; ++k) {
        dodb_plan_step& n = trace->nodes[k];
        // A step still pending feeds the one written after it: three pending steps get parents 1,
        // 2 and none. Numbers a join has set are kept if they name an existing step.
        if (n.parent == kDoDbPlanParentPending) n.parent = k + 1 < count ? uint8_t(k + 1) : kDoDbPlanNoParent;
        else if (n.parent >= count) n.parent = kDoDbPlanNoParent;
        uint64_t ns = 0;
        if (timing) {
            // A step whose timer still runs (flag bit 0) is charged up to the end of the
            // statement; a stopped one uses its stored ticks.
            const uint64_t ticks = (n.flags & 1) ? (n.start < endTicks ? endTicks - n.start : 0) : n.ticks;
            ns = ScaleTicks(ticks, elapsedNs, elapsedTicks);
        }
        // From here on the ticks field holds nanoseconds, which is what the "ns" column reports.
        n.ticks = ns;
        n.start = 0;
        n.flags = uint16_t(n.flags & 0xFF);
    }
    // The last step written is the root of the plan, whatever parent it carried.
    if (count) trace->nodes[count - 1].parent = kDoDbPlanNoParent;
    h.reserved0 = 0;
    h.reserved1 = 0;

    h.resultRows = 0;
    // The row count sits in bytes 5 to 8, so at least 9 bytes are needed. Results with another
    // status report 0 rows.
    if (result && resultLength > 8 && (result[0] == DODB_RESULT_ROWS || result[0] == DODB_RESULT_COMPACT)) {
        uint32_t rows;
        std::memcpy(&rows, result + 5, 4);
        h.resultRows = rows;
    }
    trace->finalised = 1;
}

const dodb_table* dodb_table_by_id(uint32_t id) {
    if (id == 0) return nullptr;
    const dodb_catalogue* catalogue = dodb_catalogue_get();
    if (!catalogue) return nullptr;
    // Tries the slot that equals the number first, and accepts it only if the table there carries
    // that number. Otherwise the loop below searches all slots.
    if (id < kDoDbMaxTables && catalogue->slots[id] && catalogue->slots[id]->slot == id) return catalogue->slots[id];
    for (uint32_t s = 0; s < kDoDbMaxTables; ++s)
        if (catalogue->slots[s] && catalogue->slots[s]->slot == id) return catalogue->slots[s];
    return nullptr;
}

// Returns 1 for a present value, 0 for an absent one and DODB_E_INVALID for bad arguments, in
// which case out is not touched. A returned text points into the catalogue and is not copied, so
// it must be used while the table exists.
int dodb_explain_field(const dodb_plan_trace* trace, uint32_t node, uint32_t column, dodb_explain_value* out) {
    if (!trace || !out || column >= kDoDbExplainColumns || node >= kDoDbPlanRecords ||
        node >= trace->header.nodeCount)
        return DODB_E_INVALID;
    *out = dodb_explain_value{};
    const dodb_plan_step& n = trace->nodes[node];
    auto value = [&](uint64_t v, bool present) {
        out->value = present ? v : 0;
        return present ? 1 : 0;
    };
    auto name = [&](const char* field) {
        out->text = field;
        // The limit keeps the read inside 64 bytes even if the name has no terminator.
        out->length = uint32_t(strnlen(field, kNameBytes));
        return 1;
    };
    switch (column) {
        case 0: return value(node, true);
        case 1: return value(n.parent, n.parent != kDoDbPlanNoParent);
        case 2: return value(n.type, true);
        case 3: return value(n.op, true);
        case 4: return value(n.simd, true);
        case 5: return value(n.table, n.table != 0);
        case 6: {
            const dodb_table* t = dodb_table_by_id(n.table);
            return t ? name(t->name) : 0;
        }
        case 7: return value(n.columnA, n.columnA != kDoDbPlanNoColumn);
        case 8: {
            const dodb_table* t = n.columnA == kDoDbPlanNoColumn ? nullptr : dodb_table_by_id(n.table);
            // The column may no longer match the table in the catalogue, so the index is checked
            // before use. The column number is still reported when its name is absent.
            if (!t || n.columnA >= t->columnCount || !t->columns) return 0;
            return name(t->columns[n.columnA].name);
        }
        case 9: return value(n.columnB, n.columnB != kDoDbPlanNoColumn);
        case 10: return value(n.rowsIn, true);
        case 11: return value(n.rowsOut, true);
        case 12: return value(n.ticks, true);
        case 13: return value(n.pagesSkipped, true);
        case 14: return value(n.pages, true);
        default: return value(n.bytesDecoded, true);
    }
}

// Returns the length needed even when nothing is written, so a caller can pass a null buffer to
// measure and must compare the result with its capacity. The trace is encoded as it stands,
// without finalising it.
uint64_t dodb_explain_encode(const dodb_plan_trace* trace, uint8_t* out, uint64_t capacity) {
    if (!trace) return 0;
    Snapshot s;
    TakeSnapshot(trace, &s);
    const uint64_t length = Encode(trace, s, nullptr);
    if (out && length <= capacity) Encode(trace, s, out);
    return length;
}

// Replaces the statement's own result in the buffer with the plan. A failed statement keeps its
// code and its buffer.
int64_t dodb_explain_write(const dodb_plan_state* plan, uint8_t* buffer, uint64_t capacity, int64_t statementResult,
                           uint64_t endNs, uint64_t endTicks) {
    if (statementResult < 0) return statementResult;
    if (!plan) return DODB_E_INVALID;
    if (!buffer) capacity = 0;
    dodb_plan_trace trace;
    dodb_plan_trace_load(&trace, plan);
    // Limits the length to the buffer, so finalising cannot read past it.
    const uint64_t resultLength = uint64_t(statementResult) < capacity ? uint64_t(statementResult) : capacity;
    // Must run before the encoding below, which overwrites the bytes that hold the row count.
    dodb_plan_finalize(&trace, buffer, resultLength, endNs, endTicks);
    Snapshot s;
    TakeSnapshot(&trace, &s);
    const uint64_t length = Encode(&trace, s, nullptr);
    if (length > capacity) {
        // An error status with an empty message, cut to the capacity when fewer than 3 bytes fit.
        static const uint8_t kTooSmall[3] = {DODB_RESULT_ERROR, 0, 0};
        if (buffer) std::memcpy(buffer, kTooSmall, capacity < 3 ? capacity : 3);
        return DODB_E_SMALL_BUFFER;
    }
    Encode(&trace, s, buffer);
    return int64_t(length);
}

int64_t dodb_explain_raw(void* destination, dodb_plan_trace* trace, uint64_t capacity) {
    if (!destination || !trace) return DODB_E_INVALID;
    if (capacity < kDoDbPlanTraceBytes) return DODB_E_SMALL_BUFFER;
    // The zero end times cannot yield a usable interval, so a trace not yet finalised gets zero
    // durations and zero result rows. Callers that want real times must finalise it first.
    dodb_plan_finalize(trace, nullptr, 0, 0, 0);
    std::memcpy(destination, trace, kDoDbPlanTraceBytes);
    return int64_t(kDoDbPlanTraceBytes);
}

// Last step of a statement: passes the result through unless the plan is flagged for EXPLAIN, in
// which case the returned length is that of the plan.
int64_t dodb_statement_finish(dodb_exec_state* state, int64_t result) {
    if (!state || !state->context) return result;
    const dodb_plan_state& plan = state->context->plan;
    if (!(plan.flags & DODB_PLAN_EXPLAIN)) return result;
    uint64_t endNs = 0, endTicks = 0;
    // Without timing both end values stay 0 and no clock is read. With it, these must be the same
    // clocks that gave startNs and startTicks, since finalising subtracts them.
    if (plan.flags & DODB_PLAN_TIMING) {
        endNs = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
        endTicks = __rdtsc();
    }
    return dodb_explain_write(&plan, state->out, state->capacity, result, endNs, endTicks);
}

}  // extern "C"
