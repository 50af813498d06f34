// Aggregates of a single-table SELECT: one row of SUM / COUNT / MIN / MAX / AVG, or one
// row per group with HAVING, ORDER BY and LIMIT. NULL cells never take part in an
// aggregate over a column, and MIN, MAX, SUM and AVG over no values are NULL.
#include <cstdlib>
#include <cstring>

#include "Ecs/DoDB/DoDbCodecs.h"
#include "Ecs/DoDB/DoDbCompress.h"
#include "Ecs/DoDB/DoDbKernels.h"
#include "Ecs/DoDB/Sql/DoDbSqlColumns.h"
#include "Ecs/DoDB/Sql/DoDbSqlPredicates.h"
#include "Ecs/DoDB/Sql/DoDbSqlResults.h"
#include "Ecs/DoDB/Sql/DoDbSqlSelectInternal.h"

namespace {

// Aggregates are computed here and written straight into st->out. dodb_select_aggregate first
// resolves the select list into AggItem entries and then splits on GROUP BY. Without it, the
// selected rows are answered by a count, a kernel or Acc accumulators, and WriteScalars emits the
// single row. With it, a plain INT key goes to dodb_group_int_fast and other shapes go to
// dodb_group_rows; row-format output of both then passes through OrderAndLimit, which edits the
// rows already in the buffer. The paths share cx->rowIndex, the list of selected rows, which must
// be built before it is read and is not used when all rows are selected.
constexpr uint32_t kMaxAggregates = 16;
constexpr uint32_t kMaxGroupColumns = 8;

// One resolved aggregate. The name is borrowed, either from the alias in the query node or from a
// string literal, so nameLength bounds it and nothing here frees it.
struct AggItem {
    uint32_t keyword;
    uint32_t function;           // dodb_agg_function
    int64_t column;              // -1: '*'
    const char* name;
    uint32_t nameLength;
    // DODB_BIGINT or DODB_DOUBLE, chosen by OutKind. ResultOf tests it to decide whether the eight
    // result bytes carry an integer or the bits of a double.
    uint32_t outKind;
};

// Running state of one aggregate over one column. AccInit picks which fields are live: dsum, dmin
// and dmax for float kinds, umin and umax for UINT64, imin and imax for the rest. Minimum and
// maximum mean nothing while count is 0, because the first value taken seeds them.
struct Acc {
    uint64_t count = 0;          // values taken (non-NULL cells)
    bool isDouble = false;
    bool isUnsigned64 = false;
    int64_t sum = 0;
    int64_t imin = 0, imax = 0;
    uint64_t umin = 0, umax = 0;
    double dsum = 0, dmin = 0, dmax = 0;
};

// Widens an IEEE half to a float by moving its bits, which is exact. For a normal number the
// exponent bias changes from 15 to 127, hence the 112 added below: 0x3C00 has exponent 15, becomes
// 127 and gives 1.0.
float HalfToFloat(uint16_t h) {
    const uint32_t sign = uint32_t(h & 0x8000u) << 16;
    uint32_t exponent = (h >> 10) & 0x1Fu;
    uint32_t mantissa = h & 0x3FFu;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // A subnormal half has no implicit leading one, so the mantissa is shifted until bit
            // 0x400 appears and the exponent drops by the shifts needed. For 0x0001 that takes ten
            // shifts, e ends at 9 and the exponent is 127 - 15 - 9 = 103, which is 2^-24.
            int e = -1;
            do {
                ++e;
                mantissa <<= 1;
            } while (!(mantissa & 0x400u));
            bits = sign | (uint32_t(127 - 15 - e) << 23) | ((mantissa & 0x3FFu) << 13);
        }
    } else if (exponent == 31) {
        // Infinity and NaN keep an all-ones exponent. The mantissa bits are carried over so that a
        // NaN does not turn into an infinity.
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

bool IsFloatKind(uint32_t kind) { return kind == DODB_FLOAT || kind == DODB_DOUBLE || kind == DODB_FLOAT16; }

// Reads a cell of a float kind. What is neither FLOAT nor DOUBLE is taken as a two-byte half, so
// the caller must have checked IsFloatKind first, as AccInit does through isDouble. The memcpy
// calls avoid alignment and aliasing trouble on the raw bytes.
double CellDouble(const dodb_column& c, uint64_t row) {
    if (c.kind == DODB_FLOAT) {
        float f;
        std::memcpy(&f, c.data + row * 4, 4);
        return f;
    }
    if (c.kind == DODB_DOUBLE) {
        double d;
        std::memcpy(&d, c.data + row * 8, 8);
        return d;
    }
    uint16_t h;
    std::memcpy(&h, c.data + row * 2, 2);
    return HalfToFloat(h);
}

// Integer cell read by its kind, sign- or zero-extended (UINT64 as its bits).
int64_t CellInt(const dodb_column& c, uint64_t row) {
    const uint8_t* p = c.data + row * c.width;
    switch (c.kind) {
        case DODB_INT8: return int8_t(*p);
        case DODB_UINT8: return *p;
        case DODB_INT16: { int16_t v; std::memcpy(&v, p, 2); return v; }
        case DODB_UINT16: { uint16_t v; std::memcpy(&v, p, 2); return v; }
        case DODB_INT: { int32_t v; std::memcpy(&v, p, 4); return v; }
        case DODB_UINT32: { uint32_t v; std::memcpy(&v, p, 4); return v; }
        // BOOL cells are packed one per bit, so this case goes by the row number and ignores the
        // byte pointer computed above.
        case DODB_BOOL: return dodb_bit_get(c.data, row) ? 1 : 0;
        // Kinds not named above are read as eight bytes, so a column of a narrower kind must get
        // its own case before it reaches this function.
        default: { int64_t v; std::memcpy(&v, p, 8); return v; }
    }
}

// Must run before the first feed, since it clears the old state and selects the live fields. A
// null column stands for '*', where no cell is read and the zeroed state is enough.
void AccInit(Acc& a, const dodb_column* c) {
    a = Acc{};
    if (!c) return;
    a.isDouble = IsFloatKind(c->kind);
    a.isUnsigned64 = c->kind == DODB_UINT64;
}

void AccFeedInt(Acc& a, int64_t v) {
    // Added as unsigned because signed overflow is undefined in C++, while this wraps modulo 2^64.
    // It also makes one field serve both signs: a UINT64 cell of 2^64 - 1 arrives as -1, and its
    // bits still add up correctly modulo 2^64.
    a.sum = int64_t(uint64_t(a.sum) + uint64_t(v));
    if (a.isUnsigned64) {
        const uint64_t u = uint64_t(v);
        // The count test lets the first value in whatever the zero-filled fields hold. Without it
        // the minimum of 5 and 7 would come out as 0. For the same reason count may only be raised
        // after these comparisons.
        if (a.count == 0 || u < a.umin) a.umin = u;
        if (a.count == 0 || u > a.umax) a.umax = u;
    } else {
        if (a.count == 0 || v < a.imin) a.imin = v;
        if (a.count == 0 || v > a.imax) a.imax = v;
    }
    ++a.count;
}

void AccFeed(Acc& a, const dodb_column& c, uint64_t row) {
    // A null validity pointer means the column has no NULL cells. A skipped cell leaves count
    // unchanged, which is what later makes a column of only NULLs give NULL.
    if (c.validity && !dodb_bit_get(c.validity, row)) return;
    if (a.isDouble) {
        const double d = CellDouble(c, row);
        a.dsum += d;
        if (a.count == 0 || d < a.dmin) a.dmin = d;
        if (a.count == 0 || d > a.dmax) a.dmax = d;
        ++a.count;
        return;
    }
    AccFeedInt(a, CellInt(c, row));
}

// SUM and count of an RLE column through its runs (NULL cells left out).
bool RunSum(const dodb_column& c, uint64_t rows, int64_t* sum, uint64_t* count) {
    const uint8_t* base = dodb_rle_pages(&c);
    const auto* pages = static_cast<const dodb_page_entry*>(c.pageTable);
    // Without page data nothing has been written to sum or count, so the caller can still take
    // another route.
    if (!base || !pages) return false;
    const bool nulls = dodb_column_has_null_cells(&c, rows);
    int64_t s = 0;
    uint64_t n = 0;
    for (uint64_t p = 0; p < c.pageCount; ++p) {
        uint64_t row = p * kDoDbPageRows;
        if (row >= rows) break;
        // The last page may be only partly filled, so its end is cut to the table's row count.
        // With kDoDbPageRows + 10 rows, page 1 starts at kDoDbPageRows and covers 10 rows.
        const uint64_t pageEnd = row + kDoDbPageRows < rows ? row + kDoDbPageRows : rows;
        const uint8_t* cells = base + pages[p].offset;
        // A page flagged raw holds plain 4-byte integers instead of runs. Its cells are indexed
        // from the start of the page, while the validity bits are indexed by table row.
        if (pages[p].rawBytes & kDoDbPageRaw) {
            for (; row < pageEnd; ++row) {
                if (nulls && !dodb_bit_get(c.validity, row)) continue;
                int32_t v;
                std::memcpy(&v, cells + 4 * (row - p * kDoDbPageRows), 4);
                s = int64_t(uint64_t(s) + uint64_t(int64_t(v)));
                ++n;
            }
            continue;
        }
        const auto* runs = reinterpret_cast<const dodb_rle_run*>(cells);
        // A run takes eight bytes, so this gives the number of runs in the page.
        const uint64_t runCount = pages[p].encodedBytes / 8;
        if (!nulls) {
            for (uint64_t i = 0; i < runCount && row < pageEnd; ++i) {
                // A run is clipped to what is left of the page: a run of 100 with 40 rows
                // remaining contributes 40 times its value and 40 to the count. The product is
                // formed in 64 bits, since a 32-bit value times a run length can exceed 32 bits.
                const uint64_t take = row + runs[i].count < pageEnd ? runs[i].count : pageEnd - row;
                s = int64_t(uint64_t(s) + uint64_t(int64_t(runs[i].value) * int64_t(take)));
                n += take;
                row += take;
            }
            continue;
        }
        // With NULLs present a run can't be multiplied out, because its length includes rows whose
        // cells are NULL. Each row's validity bit is checked and only the set ones add the run's
        // value.
        for (uint64_t i = 0; i < runCount && row < pageEnd; ++i) {
            for (uint64_t k = 0; k < runs[i].count && row < pageEnd; ++k, ++row) {
                if (!dodb_bit_get(c.validity, row)) continue;
                s = int64_t(uint64_t(s) + uint64_t(int64_t(runs[i].value)));
                ++n;
            }
        }
    }
    *sum = s;
    *count = n;
    return true;
}

// Whole-column accumulation for the kinds with kernels; false when none applies.
bool KernelWhole(Acc& a, const dodb_column& c, uint64_t rows, uint32_t function, uint8_t* simd) {
    // Reports success with the accumulator untouched, so count stays 0 and ResultOf turns the
    // aggregate into NULL.
    if (rows == 0) return true;
    // An encoded column can be summed without expanding it. AVG comes along because it needs the
    // same sum and count, and ResultOf does the division later.
    if (c.kind == DODB_INT && c.codec == DODB_CODEC_RLE && (function == DODB_AGG_SUM || function == DODB_AGG_AVG)) {
        int64_t s = 0;
        uint64_t n = 0;
        if (RunSum(c, rows, &s, &n)) {
            a.sum = s;
            a.count = n;
            return true;
        }
    }
    // The kernels below run over a bare array of cells and get no validity bits, so a column with
    // NULLs or with a codec has to go through AccFeed instead.
    if (dodb_column_has_null_cells(&c, rows) || c.codec != 0) return false;
    const bool wide = dodb_cpu_level() >= 2;
    if (function == DODB_AGG_SUM || function == DODB_AGG_AVG) {
        const void* v = c.data;
        int64_t s;
        switch (c.kind) {
            case DODB_INT8: s = wide ? dodb_sum_i8_avx512((const int8_t*)v, rows) : dodb_sum_i8((const int8_t*)v, rows); break;
            case DODB_UINT8: s = wide ? dodb_sum_u8_avx512((const uint8_t*)v, rows) : dodb_sum_u8((const uint8_t*)v, rows); break;
            case DODB_INT16: s = wide ? dodb_sum_i16_avx512((const int16_t*)v, rows) : dodb_sum_i16((const int16_t*)v, rows); break;
            case DODB_UINT16: s = wide ? dodb_sum_u16_avx512((const uint16_t*)v, rows) : dodb_sum_u16((const uint16_t*)v, rows); break;
            case DODB_INT: s = wide ? dodb_sum_i32_avx512((const int32_t*)v, rows) : dodb_sum_i32((const int32_t*)v, rows); break;
            case DODB_UINT32: s = wide ? dodb_sum_u32_avx512((const uint32_t*)v, rows) : dodb_sum_u32((const uint32_t*)v, rows); break;
            // UINT64 shares the signed kernel because wrapping addition gives the same bits for
            // both; ResultOf reads them as unsigned again when it needs AVG.
            case DODB_BIGINT:
            case DODB_UINT64:
            case DODB_TIMESTAMP: s = wide ? dodb_sum_i64_avx512((const int64_t*)v, rows) : dodb_sum_i64((const int64_t*)v, rows); break;
            // Float kinds and BOOL end here, and the caller feeds their cells one by one.
            default: return false;
        }
        a.sum = s;
        a.count = rows;
        *simd = wide ? 3 : (dodb_cpu_level() >= 1 ? 2 : 0);
        return true;
    }
    if ((function == DODB_AGG_MIN || function == DODB_AGG_MAX) && c.kind == DODB_INT) {
        const auto* v = reinterpret_cast<const int32_t*>(c.data);
        // Both ends are filled whichever was asked for, and ResultOf picks one. The signed fields
        // are the right ones because only INT reaches this branch, so isUnsigned64 is false.
        a.imin = wide ? dodb_min_i32_avx512(v, rows) : dodb_min_i32(v, rows);
        a.imax = wide ? dodb_max_i32_avx512(v, rows) : dodb_max_i32(v, rows);
        a.count = rows;
        *simd = wide ? 3 : (dodb_cpu_level() >= 1 ? 2 : 0);
        return true;
    }
    return false;
}

// Turns an accumulator into an output value. rowCount is the number of selected rows and matters
// only for COUNT(*), whose accumulator is never fed.
dodb_result_value ResultOf(const AggItem& g, const Acc& a, uint64_t rowCount) {
    dodb_result_value r{0, g.outKind, 0};
    // COUNT is settled before the empty test below, because a count over no values is 0 and not
    // NULL.
    if (g.function == DODB_AGG_COUNT) {
        r.value = g.column < 0 ? rowCount : a.count;
        return r;
    }
    if (a.count == 0) {
        r.isNull = 1;
        return r;
    }
    double d = 0;
    switch (g.function) {
        case DODB_AGG_SUM:
            if (a.isDouble) d = a.dsum;
            else r.value = uint64_t(a.sum);
            break;
        case DODB_AGG_MIN:
            if (a.isDouble) d = a.dmin;
            else r.value = a.isUnsigned64 ? a.umin : uint64_t(a.imin);
            break;
        case DODB_AGG_MAX:
            if (a.isDouble) d = a.dmax;
            else r.value = a.isUnsigned64 ? a.umax : uint64_t(a.imax);
            break;
        default: {
            // AVG divides in double, so the values 3 and 4 give 7 / 2 = 3.5. The sum of a UINT64
            // column is reinterpreted first, otherwise a total of 2^63 or more would turn
            // negative.
            double total = a.isDouble ? a.dsum
                                      : (a.isUnsigned64 ? double(uint64_t(a.sum)) : double(a.sum));
            d = total / double(a.count);
        }
    }
    // The value field is an integer, so a double travels in it as its raw bits. The kind is DOUBLE
    // for AVG and for float columns, which are the same cases in which d was set above.
    if (r.kind == DODB_DOUBLE) std::memcpy(&r.value, &d, 8);
    return r;
}


// A stored name can fill its field without a terminating zero, so the scan stops at kDoDbMaxName,
// where strlen could run on.
uint32_t NameLength(const char* field) {
    uint32_t n = 0;
    while (n < kDoDbMaxName && field[n]) ++n;
    return n;
}

// Resolves an aggregate's argument; 0 or a failure value already written.
int64_t ResolveArgument(dodb_exec_state* st, const dodb_table* t, const SqlNode* agg, int64_t* column) {
    *column = -1;
    // A missing argument is treated like '*', and the column stays -1, which the rest of the code
    // reads as counting rows.
    if (!agg->a || agg->a->kind == DODB_NODE_STAR) {
        if (agg->op != DODB_KW_COUNT)
            return dodb_exec_fail_message(st, "only COUNT takes * in this dialect; SUM, MIN, MAX and AVG take a column");
        return 0;
    }
    const int64_t r = dodb_resolve_node_column(t, agg->a);
    if (r < 0) return dodb_exec_fail(st, DODB_E_NO_COLUMN);
    // This bit marks a whole compound rather than a single column, so it has to be ruled out
    // before the result is used as an index into the columns.
    if (r & kDoDbWholeCompoundBit) return dodb_exec_fail(st, DODB_E_KIND);
    const dodb_column& c = t->columns[r];
    if (c.kind == DODB_ZEROSIZE) return dodb_exec_fail(st, DODB_E_INVALID);
    // COUNT accepts these kinds because it looks only at validity and never reads the cell. The
    // other functions need a cell that converts to one number.
    if (agg->op != DODB_KW_COUNT && (c.kind == DODB_VARCHAR || c.kind == DODB_BLOB || c.kind == DODB_MAT4))
        return dodb_exec_fail(st, DODB_E_KIND);
    *column = r;
    return 0;
}

// A UINT64 column also reports DODB_BIGINT, so its SUM, MIN and MAX travel as the same 64 bits.
uint32_t OutKind(uint32_t function, const dodb_table* t, int64_t column) {
    if (function == DODB_AGG_COUNT) return DODB_BIGINT;
    if (function == DODB_AGG_AVG) return DODB_DOUBLE;
    return column >= 0 && IsFloatKind(t->columns[column].kind) ? DODB_DOUBLE : DODB_BIGINT;
}

void PutU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Header columns for aggregate outputs (names and kinds only).
void AggHeader(dodb_out_column* out, const AggItem& g) {
    std::memset(out, 0, sizeof(*out));
    out->kind = g.outKind;
    out->name = g.name;
    out->nameLength = g.nameLength;
}

// Writes the one result row in compact or row format and returns the total length, or a negative
// code. The arrays must hold count entries, and count may not exceed kMaxAggregates because cols
// is sized by it.
int64_t WriteScalars(dodb_exec_state* st, const AggItem* aggs, uint32_t count, const dodb_result_value* values) {
    dodb_context* cx = st->context;
    dodb_out_column cols[kMaxAggregates];
    for (uint32_t i = 0; i < count; ++i) AggHeader(&cols[i], aggs[i]);
    if (st->flags & DODB_EXEC_COMPACT) {
        const int64_t header = dodb_exec_write_header(st, cols, count, 1);
        if (header < 0) return header;
        const int64_t rc = dodb_write_compact_scalars(st->out, st->capacity, uint64_t(header), values, count);
        return rc < 0 ? dodb_exec_fail(st, rc) : rc;
    }
    // Header and the one row staged together: they fit or fail as a whole.
    dodb_stage_begin(cx, st->out, st->capacity);
    uint8_t* s = dodb_stage_area(cx);
    // The row format opens with one status byte, four bytes of column count and four bytes of row
    // count, so column descriptions start at byte 9. Other code here relies on the row count being
    // at offset 5.
    s[0] = DODB_RESULT_ROWS;
    PutU32(s + 1, count);
    PutU32(s + 5, 1);
    uint64_t p = 9;
    for (uint32_t i = 0; i < count; ++i) {
        // A column is described by one kind byte, one length byte and the name without a
        // terminator, so a name length has to fit in a byte.
        s[p++] = uint8_t(cols[i].kind);
        s[p++] = uint8_t(cols[i].nameLength);
        std::memcpy(s + p, cols[i].name, cols[i].nameLength);
        p += cols[i].nameLength;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // A NULL cell is the flag byte 1 and nothing more; other cells are a 0 and eight value
        // bytes. One non-NULL column named "sum" takes 9 + 2 + 3 + 9 = 23 bytes in total.
        if (values[i].isNull) {
            s[p++] = 1;
            continue;
        }
        s[p++] = 0;
        std::memcpy(s + p, &values[i].value, 8);
        p += 8;
    }
    const int64_t rc = dodb_stage_commit(cx, p);
    return rc < 0 ? rc : int64_t(p);
}

// Applies the HAVING comparison, with op running from 0 for equal to 4 for greater. The remaining
// value, greater or equal, falls into the default.
int CompareI64(int64_t a, int64_t b, int op) {
    switch (op) {
        case 0: return a == b;
        case 1: return a != b;
        case 2: return a < b;
        case 3: return a <= b;
        case 4: return a > b;
        default: return a >= b;
    }
}

int64_t BucketField(const dodb_dense_group& g, uint32_t function) {
    switch (function) {
        case DODB_AGG_SUM: return g.sum;
        case DODB_AGG_COUNT: return g.count;
        case DODB_AGG_MIN: return g.min;
        default: return g.max;
    }
}

// ORDER BY of a grouped query after it has been resolved. The sort finds its column by output name
// in the written result, so name has to equal a name in the header; like AggItem it is borrowed.
struct GroupOrder {
    bool present = false;
    int32_t aggregate = -1;      // index into the aggregate list, -1 by name
    const char* name = nullptr;
    uint32_t nameLength = 0;
    uint32_t direction = 1;
};

// Orders and cuts a written status-1 grouped result; the new length or a code.
int64_t OrderAndLimit(dodb_exec_state* st, int64_t length, const GroupOrder& order, int64_t limit, const dodb_table* t) {
    dodb_context* cx = st->context;
    // Anything shorter than a row-format header, or in another format, is handed back unchanged,
    // because the code below reads the row count at offset 5.
    if (length < 9 || st->out[0] != DODB_RESULT_ROWS) return length;
    if (order.present) {
        uint32_t rows = 0;
        std::memcpy(&rows, st->out + 5, 4);
        dodb_plan_step* step = dodb_plan_step_begin(cx, 9, 31, t);
        // Sorts the rows inside the output buffer and may also cut them, hence the new length and
        // the second read of the row count. LIMIT 0 is passed as 0, just like no limit, and takes
        // effect only in the block below.
        const int64_t rc = dodb_sort_result_rows(st->out, uint64_t(length), -1, order.name, order.nameLength,
                                                 order.direction, limit > 0 ? limit : 0);
        if (rc < 0) return DODB_E_ORDER_BY;
        length = rc;
        uint32_t after = 0;
        std::memcpy(&after, st->out + 5, 4);
        dodb_plan_step_end(cx, step, rows, after);
    }
    // A negative limit means that the query has none, while 0 is a real limit that removes all
    // rows.
    if (limit >= 0) {
        uint32_t rows = 0;
        std::memcpy(&rows, st->out + 5, 4);
        dodb_plan_step* step = dodb_plan_step_begin(cx, 12, 38, t);
        if (uint64_t(limit) < rows) {
            // Cutting means finding the byte where the kept rows end. LIMIT 10 over 25 rows keeps
            // the bytes of the first 10, and length and stored row count must change together, or
            // a reader would look for rows past the end.
            const int64_t end = dodb_result_rows_end(st->out, uint64_t(length), uint64_t(limit));
            if (end >= 0) {
                length = end;
                dodb_exec_set_row_count(st, uint32_t(limit));
            }
        }
        uint32_t after = 0;
        std::memcpy(&after, st->out + 5, 4);
        dodb_plan_step_end(cx, step, rows, after);
    }
    return length;
}

// Owns the bucket arrays of dodb_group_int_fast and frees them on whichever return is taken. There
// is one slot per aggregate plus one for HAVING; slots left null are harmless to free.
struct DenseFree {
    void* p[kMaxAggregates + 1] = {};
    ~DenseFree() {
        for (void* q : p) std::free(q);
    }
};

}  // namespace

extern "C" {

// Gives the output name of an aggregate without an alias. The results are string literals, so
// AggItem can keep the pointer.
const char* dodb_aggregate_default_name(uint32_t keyword) {
    switch (keyword) {
        case DODB_KW_SUM: return "sum";
        case DODB_KW_COUNT: return "count";
        case DODB_KW_MIN: return "min";
        case DODB_KW_MAX: return "max";
        case DODB_KW_AVG: return "avg";
        default: return "agg";
    }
}

uint32_t dodb_aggregate_function(uint32_t keyword) {
    switch (keyword) {
        case DODB_KW_SUM: return DODB_AGG_SUM;
        case DODB_KW_COUNT: return DODB_AGG_COUNT;
        case DODB_KW_MIN: return DODB_AGG_MIN;
        case DODB_KW_MAX: return DODB_AGG_MAX;
        default: return DODB_AGG_AVG;
    }
}

// Groups by one INT key using an array of buckets per aggregate. The keys and values must be plain
// int32 arrays of q->count entries without NULLs, as no validity is consulted. aggregateCount may
// be at most kMaxAggregates, which sizes the local arrays. Returns the result length or a negative
// code.
int64_t dodb_group_int_fast(dodb_exec_state* st, const dodb_fast_group_request* q) {
    dodb_context* cx = st->context;
    const dodb_table* t = q->table;
    GroupOrder order;
    order.present = q->orderPresent;
    order.name = q->orderName;
    order.nameLength = q->orderNameLength;
    order.direction = q->direction;
    const uint64_t rows = q->count;
    const int32_t* keys = q->keys;
    const uint32_t aggCount = q->aggregateCount;
    dodb_out_column cols[1 + kMaxAggregates];
    std::memset(cols, 0, sizeof(cols));
    cols[0].kind = DODB_INT;
    cols[0].name = q->keyName;
    cols[0].nameLength = q->keyNameLength > kDoDbMaxName ? kDoDbMaxName : q->keyNameLength;
    for (uint32_t i = 0; i < aggCount; ++i) {
        cols[1 + i].kind = q->aggregates[i].function == DODB_AGG_AVG ? DODB_DOUBLE : DODB_BIGINT;
        cols[1 + i].name = q->aggregates[i].name;
        cols[1 + i].nameLength = q->aggregates[i].nameLength;
    }
    // The number of groups isn't known yet, so the header goes out with a row count of 0 that is
    // patched once the rows are written.
    const int64_t header = dodb_exec_write_header(st, cols, 1 + aggCount, 0);
    if (header < 0) return header;
    // Leaves before the key range is taken, since no keys means no minimum or maximum. The header
    // alone is a complete result with zero rows.
    if (rows == 0) {
        dodb_plan_step* step = dodb_plan_step_begin(cx, 5, 0, t);
        dodb_plan_step_end(cx, step, 0, 0);
        dodb_plan_step* outStep = dodb_plan_step_begin(cx, 13, 34, t);
        dodb_plan_step_end(cx, outStep, 0, 0);
        return header;
    }
    const dodb_minmax32 range = dodb_minmax_i32(keys, rows);
    dodb_plan_record localPlan{};
    // When no plan was found, an empty local record takes its place, so the strategy choice and
    // expectedGroups below have a record to work on.
    dodb_plan_record* plan = st->planFound ? &st->plan : &localPlan;
    const uint8_t strategy = dodb_plan_group_strategy(plan, range.min, range.max, rows);
    const bool dense = strategy == DODB_GROUP_DENSE;
    dodb_plan_step* step = dodb_plan_step_begin(cx, 5, dense ? 23 : 24, t);
    step->columnA = q->keyColumn;
    // HAVING may test an aggregate that isn't selected, so it gets an array of its own after the
    // others, at index aggCount.
    const uint32_t arrays = aggCount + (q->having ? 1 : 0);
    DenseFree owned;
    uint64_t entries;
    uint64_t entryBytes;
    uint32_t mask = 0;
    if (dense) {
        // One bucket per possible key, computed in 64 bits because the span of two int32 values
        // can exceed 32 bits. Keys from 5 to 9 need 5 buckets, and key 7 sits in bucket 2.
        entries = uint64_t(int64_t(range.max) - int64_t(range.min)) + 1;
        entryBytes = sizeof(dodb_dense_group);
    } else {
        // The hash table has twice the expected groups, at least 1024, rounded up to a power of
        // two so that a mask can replace a division. 3000 expected groups give 6000, then 8192
        // entries and a mask of 8191.
        uint64_t want = plan->expectedGroups * 2;
        if (want < 1024) want = 1024;
        entries = 1;
        while (entries < want) entries <<= 1;
        if (entries > (uint64_t(1) << 31)) return dodb_exec_fail_message(st, "out of memory");
        mask = uint32_t(entries - 1);
        entryBytes = sizeof(dodb_hashed_group);
    }
    // The arrays are filled from the same keys in the same order and with the same size, so bucket
    // i stands for the same key in each of them. The writing loop depends on this: it checks array
    // 0 for a used bucket and then reads bucket i of the others without another test.
    for (uint32_t i = 0; i < arrays; ++i) {
        // Zeroed memory is required, because a count or used field of 0 is what marks a bucket as
        // empty.
        owned.p[i] = std::calloc(entries, entryBytes);
        if (!owned.p[i]) return dodb_exec_fail_message(st, "out of memory");
        const int32_t* values = i < aggCount ? q->aggregates[i].values : q->havingValues;
        if (dense) {
            dodb_group_dense(keys, values, rows, range.min, static_cast<dodb_dense_group*>(owned.p[i]));
        } else if (dodb_group_hashed(keys, values, rows, static_cast<dodb_hashed_group*>(owned.p[i]), mask) < 0) {
            return dodb_exec_fail_message(st, "out of memory");
        }
    }
    // Bucket i of array a: its group record and key.
    auto group = [&](uint32_t a, uint64_t i, int32_t* keyOut) -> const dodb_dense_group* {
        if (dense) {
            const auto* g = static_cast<const dodb_dense_group*>(owned.p[a]) + i;
            *keyOut = int32_t(int64_t(range.min) + int64_t(i));
            return g->count ? g : nullptr;
        }
        const auto* h = static_cast<const dodb_hashed_group*>(owned.p[a]) + i;
        *keyOut = int32_t(h->key);
        // A hashed record is viewed as a dense one starting at its sum field, so the fields from
        // there on must keep the order and types of dodb_dense_group. An empty bucket gives null
        // in both layouts.
        return h->used ? reinterpret_cast<const dodb_dense_group*>(&h->sum) : nullptr;
    };
    uint64_t groups = 0;
    for (uint64_t i = 0; i < entries; ++i) {
        int32_t k;
        if (group(0, i, &k)) ++groups;
    }
    dodb_plan_step_end(cx, step, rows, groups);
    // This pass only counts the surviving groups for the plan step. The filter is applied again
    // when the rows are written.
    if (q->having) {
        dodb_plan_step* hs = dodb_plan_step_begin(cx, 6, 15, t);
        uint64_t kept = 0;
        for (uint64_t i = 0; i < entries; ++i) {
            int32_t k;
            const dodb_dense_group* g = group(aggCount, i, &k);
            if (g && CompareI64(BucketField(*g, q->havingFunction), q->havingConstant, q->havingOp)) ++kept;
        }
        dodb_plan_step_end(cx, hs, groups, kept);
    }
    if (st->flags & DODB_EXEC_COMPACT) {
        dodb_compact_groups req{};
        req.buffer = st->out;
        req.capacity = st->capacity;
        req.headerLength = uint64_t(header);
        req.layout = dense ? DODB_BUCKETS_DENSE : DODB_BUCKETS_HASHED;
        req.aggregateCount = aggCount;
        req.bucketCount = entries;
        req.keyBase = range.min;
        for (uint32_t i = 0; i < aggCount; ++i) {
            req.functions[i] = q->aggregates[i].function;
            req.buckets[i] = owned.p[i];
        }
        if (q->having) {
            req.havingPresent = 1;
            req.havingField = q->havingFunction;  // sum, count, min, max share their numbers
            req.havingOp = q->havingOp;
            req.havingBuckets = owned.p[aggCount];
            req.havingConstant = q->havingConstant;
        }
        req.limit = order.present ? 0 : q->limit;
        // An ordered query skips the compact writer and continues to the row format below, which
        // OrderAndLimit is able to sort.
        if (!order.present) {
            const int64_t rc = dodb_write_compact_groups(&req);
            if (rc >= 0) {
                uint32_t written = 0;
                std::memcpy(&written, st->out + 5, 4);
                dodb_plan_step* outStep = dodb_plan_step_begin(cx, 13, 35, t);
                dodb_plan_step_end(cx, outStep, groups, written);
                return rc;
            }
            // DODB_E_KIND sends the query on to the row format; other codes end it.
            if (rc != DODB_E_KIND) return dodb_exec_fail(st, rc);
        }
    }
    uint64_t position = uint64_t(header);
    uint32_t written = 0;
    // A row is a flag byte and four key bytes, then a flag byte and eight value bytes per
    // aggregate. Two aggregates make 5 + 18 = 23 bytes.
    const uint64_t rowBytes = 5 + 9 * uint64_t(aggCount);
    for (uint64_t i = 0; i < entries; ++i) {
        // Writing ends when 256 bytes or fewer remain or the next row doesn't fit, and the row
        // count then covers the rows written so far. The first comparison comes first because the
        // unsigned subtraction would wrap if position were past capacity.
        if (st->capacity <= position || st->capacity - position <= 256) break;
        if (position + rowBytes > st->capacity) break;
        int32_t k;
        if (!group(0, i, &k)) continue;
        if (q->having) {
            int32_t hk;
            const dodb_dense_group* g = group(aggCount, i, &hk);
            if (!g || !CompareI64(BucketField(*g, q->havingFunction), q->havingConstant, q->havingOp)) continue;
        }
        uint8_t* d = st->out + position;
        d[0] = 0;
        std::memcpy(d + 1, &k, 4);
        uint64_t p = 5;
        for (uint32_t a = 0; a < aggCount; ++a) {
            int32_t ak;
            const dodb_dense_group* g = group(a, i, &ak);
            uint64_t v = 0;
            if (q->aggregates[a].function == DODB_AGG_AVG) {
                // The count can't be 0 here, since a bucket is used only once a row has fallen
                // into it.
                const double avg = double(g->sum) / double(g->count);
                std::memcpy(&v, &avg, 8);
            } else {
                v = uint64_t(BucketField(*g, q->aggregates[a].function));
            }
            d[p] = 0;
            std::memcpy(d + p + 1, &v, 8);
            p += 9;
        }
        position += rowBytes;
        ++written;
    }
    // Replaces the 0 from the header. This has to precede OrderAndLimit, which reads the count to
    // know how many rows there are.
    dodb_exec_set_row_count(st, written);
    int64_t length = OrderAndLimit(st, int64_t(position), order, q->limit, t);
    if (length < 0) return length;
    uint32_t finalRows = 0;
    std::memcpy(&finalRows, st->out + 5, 4);
    dodb_plan_step* outStep = dodb_plan_step_begin(cx, 13, 34, t);
    dodb_plan_step_end(cx, outStep, written, finalRows);
    return length;
}

// Entry point for a SELECT with aggregates. In the node, name is the first GROUP BY column and
// decides whether the query is grouped, a is the select list, value the WHERE, extra the HAVING
// and n the limit. Returns the result length or a negative code.
int64_t dodb_select_aggregate(dodb_exec_state* st, const SqlNode* s, dodb_table* t) {
    dodb_context* cx = st->context;
    const bool grouped = s->name != nullptr;
    const SqlNode* where = dodb_node_child(s->value);

    // Aggregate list and checks.
    AggItem aggs[kMaxAggregates];
    uint32_t aggCount = 0;
    for (const SqlNode* item = s->a; item && item->kind != DODB_NODE_STAR; item = item->next) {
        if (item->kind != DODB_NODE_AGGREGATE) {
            if (!grouped) return dodb_exec_fail(st, DODB_E_AGGREGATE_MIX);
            // A plain column in a grouped select list is passed over, because the key columns of
            // the output are taken from GROUP BY and not from this list.
            continue;
        }
        if (aggCount == kMaxAggregates)
            return dodb_exec_fail_message(st, "more than 16 aggregates in one SELECT are not part of this dialect");
        AggItem& g = aggs[aggCount];
        const int64_t rc = ResolveArgument(st, t, item, &g.column);
        if (rc < 0) return rc;
        g.keyword = item->op;
        g.function = dodb_aggregate_function(item->op);
        // An alias is stored as a pointer inside the integer field value, with its length in n. It
        // is cut at kDoDbMaxName, while the default names are short literals.
        if (item->value) {
            g.name = reinterpret_cast<const char*>(uintptr_t(item->value));
            g.nameLength = uint32_t(item->n) > kDoDbMaxName ? kDoDbMaxName : uint32_t(item->n);
        } else {
            g.name = dodb_aggregate_default_name(item->op);
            g.nameLength = uint32_t(std::strlen(g.name));
        }
        g.outKind = OutKind(g.function, t, g.column);
        ++aggCount;
    }
    if (aggCount == 0) return dodb_exec_fail_message(st, "GROUP BY needs an aggregate in the select list in this dialect");

    const SqlNode* having = grouped ? s->extra : nullptr;
    AggItem havingAgg{};
    if (having) {
        const int64_t rc = ResolveArgument(st, t, having->a, &havingAgg.column);
        if (rc < 0) return rc;
        havingAgg.keyword = having->a->op;
        havingAgg.function = dodb_aggregate_function(having->a->op);
    }

    if (!grouped) {
        dodb_where_outcome sel;
        // This call passes false and the grouped one passes true. Here the row list is left to
        // dodb_select_make_rows further down, so the shortcuts in between can answer without it.
        int64_t rc = dodb_select_where(st, t, where, false, &sel);
        if (rc < 0) return rc;
        dodb_result_value values[kMaxAggregates];
        if (aggCount == 1 && sel.path == DODB_WHERE_SINGLE && !dodb_column_has_null_cells(&t->columns[sel.column], t->rows)) {
            const AggItem& g = aggs[0];
            // The predicate has already counted its matches, so COUNT(*) is known without another
            // pass. COUNT of a column can use that number only if the column has no NULLs, since a
            // matching row may hold one.
            if (g.function == DODB_AGG_COUNT &&
                (g.column < 0 || !dodb_column_has_null_cells(&t->columns[g.column], t->rows))) {
                dodb_plan_step* step = dodb_plan_step_begin(cx, 4, 21, t);
                values[0] = dodb_result_value{sel.count, DODB_BIGINT, 0};
                dodb_plan_step_end(cx, step, sel.count, 1);
                return WriteScalars(st, aggs, 1, values);
            }
            const dodb_column* wc = &t->columns[sel.column];
            // Filter and aggregate run together in one kernel over two plain INT arrays. Neither
            // column may have NULLs or a codec, because the kernel receives only the cells, the
            // constant and the zone map.
            if (sel.plainScan && wc->kind == DODB_INT && g.column >= 0 && t->columns[g.column].kind == DODB_INT &&
                t->columns[g.column].codec == 0 && wc->codec == 0 &&
                !dodb_column_has_null_cells(&t->columns[g.column], t->rows) &&
                (g.function == DODB_AGG_SUM || g.function == DODB_AGG_MIN || g.function == DODB_AGG_MAX)) {
                dodb_plan_step* step = dodb_plan_step_begin(cx, 4, 17, t);
                step->simd = dodb_cpu_level() >= 2 ? 3 : 2;
                const auto* v = reinterpret_cast<const int32_t*>(t->columns[g.column].data);
                const auto* f = reinterpret_cast<const int32_t*>(wc->data);
                // Rounded up so that a partial last page counts: kDoDbPageRows + 1 rows make 2
                // pages. If no current zone map exists, the kernel gets a null pointer and 0 pages
                // instead.
                const uint64_t pages = (t->rows + kDoDbPageRows - 1) / kDoDbPageRows;
                const dodb_zone_entry* zone = dodb_zone_map_current(const_cast<dodb_column*>(wc), t->rows);
                const int32_t c = int32_t(uint32_t(sel.constant));
                dodb_agg_result r;
                if (g.function == DODB_AGG_SUM) r = dodb_filtered_sum_i32(v, t->rows, c, sel.code, f, zone, zone ? pages : 0);
                else if (g.function == DODB_AGG_MIN) r = dodb_filtered_min_i32(v, t->rows, c, sel.code, f, zone, zone ? pages : 0);
                else r = dodb_filtered_max_i32(v, t->rows, c, sel.code, f, zone, zone ? pages : 0);
                // When no row matches, the result is NULL, and the value is cleared below so that
                // no leftover kernel value gets into the output.
                values[0] = dodb_result_value{uint64_t(r.value), DODB_BIGINT, r.count == 0 ? 1u : 0u};
                if (r.count == 0) values[0].value = 0;
                dodb_plan_step_end(cx, step, sel.count, 1);
                return WriteScalars(st, aggs, 1, values);
            }
        }
        // a combined selection's count is exact: COUNT needs no row list
        if (aggCount == 1 && aggs[0].function == DODB_AGG_COUNT && sel.bitmap &&
            (sel.path == DODB_WHERE_TWO_LEAF || sel.path == DODB_WHERE_CONJUNCTION) &&
            (aggs[0].column < 0 || !dodb_column_has_null_cells(&t->columns[aggs[0].column], t->rows))) {
            dodb_plan_step* step = dodb_plan_step_begin(cx, 4, 21, t);
            values[0] = dodb_result_value{sel.count, DODB_BIGINT, 0};
            dodb_plan_step_end(cx, step, sel.count, 1);
            return WriteScalars(st, aggs, 1, values);
        }
        const bool all = sel.path == DODB_WHERE_ALL;
        // Builds the row list now that no shortcut applied. It must come before cx->rowIndex and
        // sel.count are read. With all rows selected there is no list, and the loops use k itself
        // as the row number.
        if (!all) dodb_select_make_rows(st, t, &sel);
        const uint32_t* rows = cx->rowIndex;
        const uint64_t count = sel.count;
        const bool onlyCount = aggCount == 1 && aggs[0].function == DODB_AGG_COUNT;
        dodb_plan_step* step = dodb_plan_step_begin(cx, 4, onlyCount ? 22 : 19, t);
        for (uint32_t i = 0; i < aggCount; ++i) {
            const AggItem& g = aggs[i];
            const dodb_column* c = g.column >= 0 ? &t->columns[g.column] : nullptr;
            Acc a;
            AccInit(a, c);
            if (c) {
                if (g.function == DODB_AGG_COUNT && !dodb_column_has_null_cells(c, t->rows)) {
                    a.count = count;
                } else if (g.function == DODB_AGG_COUNT) {
                    // Only validity bits are read here, so COUNT also works for kinds whose cells
                    // can't be read as numbers.
                    for (uint64_t k = 0; k < count; ++k)
                        if (dodb_bit_get(c->validity, all ? k : rows[k])) ++a.count;
                } else if (!(all && KernelWhole(a, *c, t->rows, g.function, &step->simd))) {
                    // Reached when rows are filtered or KernelWhole declined. The kernels take a
                    // whole column and know nothing of a row list, so they are tried only when all
                    // rows are selected.
                    for (uint64_t k = 0; k < count; ++k) AccFeed(a, *c, all ? k : rows[k]);
                }
            }
            values[i] = ResultOf(g, a, count);
        }
        dodb_plan_step_end(cx, step, count, 1);
        return WriteScalars(st, aggs, aggCount, values);
    }

    // GROUP BY columns.
    int64_t groupCols[kMaxGroupColumns];
    uint32_t groupCount = 0;
    {
        // The first GROUP BY column sits in the SELECT node itself and the others hang in a chain,
        // so they are resolved separately but keep their written order.
        const int64_t first = dodb_find_column(t, s->name, s->nameLength);
        if (first < 0) return dodb_exec_fail(st, DODB_E_NO_COLUMN);
        groupCols[groupCount++] = first;
        for (const SqlNode* g = dodb_select_group_rest(s); g; g = g->next) {
            if (groupCount == kMaxGroupColumns)
                return dodb_exec_fail_message(st, "more than 8 GROUP BY columns are not part of this dialect");
            const int64_t c = dodb_find_column(t, g->name, g->nameLength);
            if (c < 0) return dodb_exec_fail(st, DODB_E_NO_COLUMN);
            groupCols[groupCount++] = c;
        }
        for (uint32_t i = 0; i < groupCount; ++i)
            if (t->columns[groupCols[i]].kind == DODB_ZEROSIZE) return dodb_exec_fail(st, DODB_E_INVALID);
    }

    // ORDER BY after GROUP BY: a group column (or an output name), or an aggregate.
    GroupOrder order;
    const SqlNode* orderNode = s->next ? s->next : s->order;
    if (orderNode) {
        // A chain in s->order with more than one key is refused, because GroupOrder holds a single
        // name and direction.
        if (orderNode == s->order && orderNode->next) return DODB_E_ORDER_BY;
        order.present = true;
        order.direction = orderNode->op == 2 ? 2 : 1;
        // ORDER BY an aggregate has to match one in the select list by function and column, since
        // the sort works on written output. ORDER BY MIN(x) with only SUM(x) selected ends in
        // DODB_E_NO_COLUMN. With '*' or no argument the column stays -1, the same mark that
        // ResolveArgument leaves.
        if (orderNode->a) {
            int64_t column = -1;
            const SqlNode* arg = orderNode->a->a;
            if (arg && arg->kind != DODB_NODE_STAR) {
                column = dodb_resolve_node_column(t, arg);
                if (column < 0) return DODB_E_NO_COLUMN;
            }
            const uint32_t function = dodb_aggregate_function(orderNode->a->op);
            for (uint32_t i = 0; i < aggCount && order.aggregate < 0; ++i)
                if (aggs[i].function == function && aggs[i].column == column) order.aggregate = int32_t(i);
            if (order.aggregate < 0) return DODB_E_NO_COLUMN;
            order.name = aggs[order.aggregate].name;
            order.nameLength = aggs[order.aggregate].nameLength;
        } else {
            const int64_t column = dodb_find_column(t, orderNode->name, orderNode->nameLength);
            // A table column takes precedence over an alias of the same name, and it must then be
            // one of the group columns, because other columns don't appear in the output.
            if (column >= 0) {
                const uint32_t kind = t->columns[column].kind;
                if (kind == DODB_VARCHAR || kind == DODB_BLOB) return DODB_E_KIND;
                bool isGroup = false;
                for (uint32_t i = 0; i < groupCount; ++i) isGroup = isGroup || groupCols[i] == column;
                if (!isGroup) return DODB_E_NO_COLUMN;
                order.name = t->columns[column].name;
                order.nameLength = NameLength(order.name);
            } else {
                // Otherwise the name is looked up among the output names of the aggregates,
                // ignoring ASCII case, and the first match wins.
                for (uint32_t i = 0; i < aggCount && !order.name; ++i)
                    if (dodb_ascii_equal_ci(aggs[i].name, aggs[i].nameLength, orderNode->name, orderNode->nameLength)) {
                        order.name = aggs[i].name;
                        order.nameLength = aggs[i].nameLength;
                        order.aggregate = int32_t(i);
                    }
                if (!order.name) return DODB_E_NO_COLUMN;
            }
        }
    }
    const int64_t limit = s->n;

    // Fast path: INT key without NULLs over all rows, INT arguments without NULLs.
    const dodb_column& key = t->columns[groupCols[0]];
    // Tells whether dodb_group_int_fast can take this argument. COUNT may name a column of another
    // kind because its cells are never read, but a column with NULLs is excluded, since the
    // buckets count every row of the group.
    auto fastArgument = [&](int64_t column, uint32_t function) {
        if (column < 0) return true;
        const dodb_column& c = t->columns[column];
        if (dodb_column_has_null_cells(&c, t->rows) || c.codec != 0) return false;
        return function == DODB_AGG_COUNT || c.kind == DODB_INT;
    };
    // A WHERE rules the fast path out because it walks the key column from end to end and takes no
    // row list.
    bool fast = !where && groupCount == 1 && key.kind == DODB_INT && key.codec == 0 &&
                !dodb_column_has_null_cells(&key, t->rows);
    for (uint32_t i = 0; i < aggCount && fast; ++i) fast = fastArgument(aggs[i].column, aggs[i].function);
    if (fast && having) fast = fastArgument(havingAgg.column, havingAgg.function);

    if (fast) {
        dodb_fast_group_request req{};
        req.table = t;
        req.keyColumn = uint16_t(groupCols[0]);
        req.keys = reinterpret_cast<const int32_t*>(key.data);
        req.count = t->rows;
        req.keyName = key.name;
        req.keyNameLength = NameLength(key.name);
        req.aggregateCount = aggCount;
        // COUNT gets a null pointer instead of values, also when it names a column.
        auto valuesOf = [&](int64_t column, uint32_t function) -> const int32_t* {
            return (column >= 0 && function != DODB_AGG_COUNT) ? reinterpret_cast<const int32_t*>(t->columns[column].data)
                                                               : nullptr;
        };
        for (uint32_t i = 0; i < aggCount; ++i)
            req.aggregates[i] = dodb_fast_aggregate{aggs[i].function, valuesOf(aggs[i].column, aggs[i].function),
                                                    aggs[i].name, aggs[i].nameLength};
        if (having) {
            req.having = true;
            req.havingFunction = havingAgg.function;
            req.havingValues = valuesOf(havingAgg.column, havingAgg.function);
            req.havingOp = int32_t(having->op);
            req.havingConstant = int64_t(having->value);
        }
        req.orderPresent = order.present;
        req.orderName = order.name;
        req.orderNameLength = order.nameLength;
        req.direction = order.direction;
        req.limit = limit;
        return dodb_group_int_fast(st, &req);
    }

    // General path: the C core's grouping engine over the selected rows.
    dodb_where_outcome sel;
    // Passing true asks for the selection as a row list, because cx->rowIndex goes to the grouping
    // engine below without a call to dodb_select_make_rows.
    int64_t rc = dodb_select_where(st, t, where, true, &sel);
    if (rc < 0) return rc;
    dodb_group_request req{};
    for (uint32_t i = 0; i < groupCount; ++i) {
        const dodb_column& c = t->columns[groupCols[i]];
        req.keys[i] = dodb_group_key{c.data, c.name, NameLength(c.name), c.kind, c.validity};
    }
    req.keyCount = groupCount;
    req.aggregateCount = aggCount;
    for (uint32_t i = 0; i < aggCount; ++i) {
        const dodb_column* c = aggs[i].column >= 0 ? &t->columns[aggs[i].column] : nullptr;
        req.aggregates[i] = dodb_group_agg{aggs[i].function, aggs[i].nameLength, aggs[i].name,
                                           c ? c->data : nullptr, c ? c->kind : 0u, 0, c ? c->validity : nullptr};
    }
    req.tableRows = t->rows;
    req.buffer = st->out;
    req.capacity = st->capacity;
    // A null list tells the engine to take all rows in table order, so rowCount equals the table's
    // rows in that case.
    req.rows = sel.path == DODB_WHERE_ALL ? nullptr : cx->rowIndex;
    req.rowCount = sel.count;
    req.flags = st->flags;
    req.orderIndex = -1;
    // Order and limit are given to the engine as well, and a compact result depends on that, since
    // OrderAndLimit is skipped for it.
    req.direction = order.present ? order.direction : 0;
    req.orderName = order.name;
    req.orderNameLength = order.nameLength;
    req.limit = limit > 0 ? limit : 0;
    if (having) {
        const dodb_column* c = havingAgg.column >= 0 ? &t->columns[havingAgg.column] : nullptr;
        req.having = dodb_group_having{1, havingAgg.function, c ? c->data : nullptr, c ? c->kind : 0u,
                                       int32_t(having->op), c ? c->validity : nullptr, int64_t(having->value)};
    }
    dodb_plan_step* step = dodb_plan_step_begin(cx, 5, 25, t);
    step->columnA = uint16_t(groupCols[0]);
    int64_t length = dodb_group_rows(&req);
    if (length < 0) {
        if (length == DODB_E_SMALL_BUFFER && st->capacity >= 3) std::memset(st->out + 1, 0, 2);
        return dodb_exec_fail(st, length);
    }
    uint32_t groups = 0;
    // A result shorter than nine bytes has no row count to read, so the number of groups stays 0.
    if (length >= 9) std::memcpy(&groups, st->out + 5, 4);
    dodb_plan_step_end(cx, step, sel.count, groups);
    if (having) {
        dodb_plan_step* hs = dodb_plan_step_begin(cx, 6, 15, t);
        // The engine has already applied HAVING, so only the count after filtering is known, and
        // the step records it for both input and output.
        dodb_plan_step_end(cx, hs, groups, groups);
    }
    if (st->out[0] == DODB_RESULT_ROWS) {
        length = OrderAndLimit(st, length, order, limit, t);
        if (length < 0) return length;
    }
    uint32_t finalRows = 0;
    if (length >= 9) std::memcpy(&finalRows, st->out + 5, 4);
    dodb_plan_step* outStep = dodb_plan_step_begin(cx, 13, st->out[0] == DODB_RESULT_COMPACT ? 35 : 34, t);
    dodb_plan_step_end(cx, outStep, groups, finalRows);
    return length;
}

}  // extern "C"
