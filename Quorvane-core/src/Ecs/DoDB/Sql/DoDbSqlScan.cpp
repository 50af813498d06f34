// One-column scans into selection bitmaps, the constant a literal becomes for them, and
// the small selection-bitmap operations the executor combines results with.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "Ecs/DoDB/DoDbIndex.h"
#include "Ecs/DoDB/DoDbKernels.h"
#include "Ecs/DoDB/Sql/DoDbSqlColumns.h"
#include "Ecs/DoDB/Sql/DoDbSqlExecutor.h"
#include "Ecs/DoDB/Sql/DoDbSqlPredicates.h"

// A literal comparison passes through two steps here: dodb_scan_constant_for_literal turns the
// literal into a constant of the column's kind, rewriting the operator where the literal has no
// exact counterpart, and dodb_scan_column then applies that pair to the cells. The scan picks a
// bitmap index, a packed BOOL filter, a zone-mapped kernel or a plain kernel, and leaves one bit
// per row plus the number of matches. The column kind and the index are read from the current
// execution state, not from arguments, so they must be set before the scan is called. The
// remaining helpers combine bitmaps, convert between rows and bits, and answer NULL tests from the
// validity bitmap.
static_assert(LDBL_MANT_DIG >= 64, "every 64-bit integer must be exact as a long double");

namespace {

using Int128 = __int128;

// The level is only recorded in the plan step; it does not choose the kernel. AVX-512 counts only
// together with its BW extension, otherwise the AVX2 test decides.
uint8_t SimdLevel() {
    if (g_dodb_cpu.avx512 && g_dodb_cpu.avx512bw) return 3;
    return g_dodb_cpu.avx2 ? 2 : 0;
}

// Does nothing without an execution state, a context or a current step, so scans also work outside
// a recorded plan.
void NotePlan(uint16_t path, uint8_t simd, uint32_t skipped, uint32_t pages) {
    dodb_exec_state* st = dodb_exec_current();
    if (!st || !st->context) return;
    dodb_plan_step* step = dodb_plan_current_step(st->context);
    if (!step) return;
    step->op = path;
    step->simd = simd;
    step->pagesSkipped = skipped;
    step->pages = pages;
}

// Zeroes the bits past the last row in the final byte: with 13 rows, byte 1 is masked with 0x1F.
// When rows is a multiple of 8 there is no partial byte and nothing is touched.
void ClearTail(uint8_t* out, uint64_t rows) {
    if (rows & 7) out[rows >> 3] = uint8_t(out[rows >> 3] & ((1u << (rows & 7)) - 1u));
}

// Population count of the ceil(rows / 8) bytes (nothing past them is read).
uint64_t CountBytes(const uint8_t* b, uint64_t rows) {
    // Bits past the last row within the final byte are counted too, so the tail must be cleared
    // before this runs.
    const uint64_t bytes = (rows + 7) / 8;
    uint64_t count = 0, i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t w;
        std::memcpy(&w, b + i, 8);
        count += uint64_t(__builtin_popcountll(w));
    }
    for (; i < bytes; ++i) count += uint64_t(__builtin_popcount(b[i]));
    return count;
}

// The comparison is evaluated once for false and once for true, which reduces any operator to a
// mask and a flip over whole words. For x = 0 the answers are 1 and 0, so each word is inverted;
// for x >= 0 both are 1, so the mask drops the cells and the flip sets every bit; for x = 5 both
// are 0 and nothing is selected.
uint64_t BoolFilter(const uint8_t* bits, uint64_t rows, uint64_t constant, int code, uint8_t* out) {
    int64_t c;
    std::memcpy(&c, &constant, 8);
    const int f0 = dodb_compare_i64(0, c, code), f1 = dodb_compare_i64(1, c, code);
    const uint64_t mask = f0 != f1 ? ~uint64_t(0) : 0;
    const uint64_t flip = f0 ? ~uint64_t(0) : 0;
    const uint64_t bytes = (rows + 7) / 8;
    uint64_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t w;
        std::memcpy(&w, bits + i, 8);
        w = (w & mask) ^ flip;
        std::memcpy(out + i, &w, 8);
    }
    for (; i < bytes; ++i) out[i] = uint8_t((bits[i] & uint8_t(mask)) ^ uint8_t(flip));
    ClearTail(out, rows);
    return CountBytes(out, rows);
}

// ---------------------------------------------------------------------------------------
// Literal constants

bool IntegerRange(uint32_t kind, Int128* lo, Int128* hi) {
    // The 128-bit bounds leave room for lo - 1 and hi + 1 for every kind, UINT64 included, which
    // IntegerConstant relies on. For other kinds the result is false and the bounds stay unset.
    switch (kind) {
        case DODB_INT8: *lo = INT8_MIN; *hi = INT8_MAX; return true;
        case DODB_INT16: *lo = INT16_MIN; *hi = INT16_MAX; return true;
        case DODB_INT: *lo = INT32_MIN; *hi = INT32_MAX; return true;
        case DODB_BIGINT:
        case DODB_TIMESTAMP: *lo = INT64_MIN; *hi = INT64_MAX; return true;
        case DODB_UINT8: *lo = 0; *hi = UINT8_MAX; return true;
        case DODB_UINT16: *lo = 0; *hi = UINT16_MAX; return true;
        case DODB_UINT32: *lo = 0; *hi = UINT32_MAX; return true;
        case DODB_UINT64: *lo = 0; *hi = Int128(UINT64_MAX); return true;
        case DODB_BOOL: *lo = 0; *hi = 1; return true;
        default: return false;
    }
}

uint64_t ScanBits(Int128 v) { return uint64_t(v); }  // two's complement low 64 bits

// A literal's exact value: integers as Int128 (past 64 bits a value beyond every kind),
// decimals as their double.
struct Exact {
    bool isInteger;
    bool beyond;      // an integer that overflowed 64 bits (value unknown, sign known)
    Int128 integer;
    double real;
};

bool ExactOf(const SqlNode* literal, Exact* e) {
    *e = Exact{false, false, 0, 0.0};
    if (literal->kind == DODB_NODE_DECIMAL) {
        std::memcpy(&e->real, &literal->value, 8);
        return !std::isnan(e->real);
    }
    uint64_t bits = 0;
    const int range = dodb_integer_literal_range(literal, &bits);
    e->isInteger = true;
    switch (range) {
        case 0: { int64_t v; std::memcpy(&v, &bits, 8); e->integer = v; return true; }
        case 1: e->integer = Int128(bits); return true;
        case 2: e->beyond = true; e->integer = Int128(UINT64_MAX) + 2; return true;
        case -2: e->beyond = true; e->integer = Int128(INT64_MIN) - 2; return true;
        default: return false;
    }
}

// Integer kinds: the comparison of x in [lo, hi] with the exact value. When the value is
// not a member, x < v is x <= a (a the largest member below) and x > v is x >= b.
void IntegerConstant(const Exact& e, Int128 lo, Int128 hi, int* code, uint64_t* constant) {
    bool member = false;
    Int128 value = 0, a = 0, b = 0;
    if (e.isInteger) {
        value = e.integer;
        member = value >= lo && value <= hi;
        // Both neighbours are clamped to the range. For INT8 and x < 300, a is 127, so the test
        // becomes x <= 127 and keeps every row; for x > 300, b is 301, above hi, so the test
        // becomes x < -128 and keeps none.
        a = value - 1 < hi ? value - 1 : hi;
        b = value + 1 > lo ? value + 1 : lo;
    } else {
        const long double d = e.real;
        // Bounding the magnitude first, infinities included, keeps the conversion to Int128 below
        // within its range.
        if (d > 36893488147419103232.0L) {          // 2^65: above every member
            a = hi;
            b = hi + 1;
        } else if (d < -36893488147419103232.0L) {
            a = lo - 1;
            b = lo;
        } else {
            // Rounding must go down, not toward zero: -2.5 gives -3, so x < -2.5 becomes x <= -3
            // and x > -2.5 becomes x >= -2.
            const long double f = std::floor(d);
            const Int128 whole = Int128(f);
            if (f == d) {
                value = whole;
                member = value >= lo && value <= hi;
                a = value - 1 < hi ? value - 1 : hi;
                b = value + 1 > lo ? value + 1 : lo;
            } else {
                a = whole < hi ? whole : hi;
                b = whole + 1 > lo ? whole + 1 : lo;
            }
        }
    }
    // A value the kind can hold keeps its operator; only the constant is encoded.
    if (member) {
        *constant = ScanBits(value);
        return;
    }
    const bool hasA = a >= lo, hasB = b <= hi;
    switch (*code) {
        case 0: *code = 2; *constant = ScanBits(lo); return;   // x < lo: none
        case 1: *code = 5; *constant = ScanBits(lo); return;   // x >= lo: all
        case 2:
        case 3:
            if (hasA) { *code = 3; *constant = ScanBits(a); }
            else { *code = 2; *constant = ScanBits(lo); }
            return;
        default:
            if (hasB) { *code = 5; *constant = ScanBits(b); }
            else { *code = 2; *constant = ScanBits(lo); }
            return;
    }
}

// Finds the cell values a and b directly around a v that F cannot represent, then uses x <= a for
// "below" and x >= b for "above". For FLOAT and 16777217, a is 16777216 and b is 16777218, so x <
// 16777217 becomes x <= 16777216 and equality matches nothing.
template <typename F>
void FloatConstant(long double v, int* code, uint64_t* constant) {
    constexpr F kMax = sizeof(F) == 4 ? F(FLT_MAX) : F(DBL_MAX);
    constexpr F kInf = F(INFINITY);
    auto bitsOf = [](F f) {
        uint64_t out = 0;
        std::memcpy(&out, &f, sizeof(F));
        return out;
    };
    F a, b;
    // Infinity is representable and keeps its operator; it has to be caught before the range test,
    // which would treat it as an unrepresentable large value.
    if (std::isinf(v)) {
        *constant = bitsOf(v > 0 ? kInf : -kInf);
        return;
    }
    // Only infinite cells lie above such a value, so x > v becomes x >= infinity while x < v still
    // accepts the largest finite number.
    if (v > kMax) {
        a = kMax;
        b = kInf;
    } else if (v < -kMax) {
        a = -kInf;
        b = -kMax;
    } else {
        const F f = F(v);
        if ((long double)f == v) {
            *constant = bitsOf(f);
            return;
        }
        if ((long double)f > v) {
            b = f;
            a = std::nextafter(f, -kInf);
        } else {
            a = f;
            b = std::nextafter(f, kInf);
        }
    }
    switch (*code) {
        case 0: *code = 2; *constant = bitsOf(-kInf); return;                        // none
        // No value equals NaN, so <> against it holds for every cell.
        case 1: *code = 1; *constant = bitsOf(std::numeric_limits<F>::quiet_NaN()); return;  // all
        case 2:
        case 3: *code = 3; *constant = bitsOf(a); return;
        default: *code = 5; *constant = bitsOf(b); return;
    }
}

}  // namespace

extern "C" {

// Lets a decimal literal match what a FLOAT cell stores: 0.1 is rounded to the nearest float, so x
// = 0.1 finds cells holding that float. Unrounded, it would have no exact float and equality would
// select nothing. The negated test also returns NaN unchanged.
double dodb_decimal_as_float(double value) {
    // Beyond the largest float the value already compares past every finite cell.
    if (!(std::fabs(value) <= double(FLT_MAX))) return value;
    return double(float(value));
}

// Operator codes are 0 =, 1 <>, 2 <, 3 <=, 4 >, 5 >=; an unknown code matches nothing.
int dodb_compare_i64(int64_t a, int64_t b, int code) {
    switch (code) {
        case 0: return a == b;
        case 1: return a != b;
        case 2: return a < b;
        case 3: return a <= b;
        case 4: return a > b;
        case 5: return a >= b;
        default: return 0;
    }
}

uint64_t dodb_scan_column(const void* cells, uint64_t rows, uint64_t constant, int code, uint8_t* out,
                          const dodb_zone_entry* zoneMap) {
    if (!out) return 0;
    const dodb_exec_state* st = dodb_exec_current();
    const uint32_t kind = st ? st->scanKind : DODB_INT;
    const DoDbBitmapIndex* index = st ? st->scanBitmapIndex : nullptr;
    int64_t signedConstant;
    std::memcpy(&signedConstant, &constant, 8);

    // an index answers equality from one bitmap, when it covers the rows and the value
    if (index && !index->isText && (code == 0 || code == 1) && rows <= index->rowCapacity &&
        (kind == DODB_INT || dodb_small_int_fits(kind, signedConstant))) {
        // For INT only the low 32 bits count, so -1 gives the same key whether the constant was
        // sign-extended or zero-extended.
        const int32_t value = kind == DODB_INT ? int32_t(uint32_t(constant)) : int32_t(signedConstant);
        const uint64_t count = code == 0 ? dodb_bitmap_index_select_equal(index, value, out, rows)
                                         : dodb_bitmap_index_select_not_equal(index, value, out, rows);
        NotePlan(DODB_SCAN_BITMAP_INDEX, 0, 0, 0);
        return count;
    }
    if (kind == DODB_BOOL) {
        NotePlan(DODB_SCAN_BOOL_BITS, 0, 0, 0);
        return BoolFilter(static_cast<const uint8_t*>(cells), rows, constant, code, out);
    }

    // A zone map is used only for UINT8, UINT16, UINT64 and the kinds that fall to the INT kernel;
    // for the others a supplied map is ignored and all cells go through the plain kernel.
    uint32_t kernelKind;
    bool zoned = false;
    switch (kind) {
        case DODB_UINT8:
        case DODB_UINT16:
        case DODB_UINT64: kernelKind = kind; zoned = zoneMap != nullptr; break;
        case DODB_INT8:
        case DODB_INT16:
        case DODB_BIGINT:
        case DODB_TIMESTAMP:
        case DODB_UINT32:
        case DODB_FLOAT:
        case DODB_DOUBLE: kernelKind = kind; break;
        default: kernelKind = DODB_INT; zoned = zoneMap != nullptr; break;
    }
    const uint8_t simd = SimdLevel();
    uint64_t count;
    if (zoned) {
        count = dodb_cmp_zoned(kernelKind, cells, rows, constant, code, out, zoneMap);
        NotePlan(DODB_SCAN_ZONED, simd, 0, uint32_t((rows + kDoDbPageRows - 1) / kDoDbPageRows));
    } else {
        count = dodb_cmp_kernel(kernelKind, cells, rows, constant, code, out);
        NotePlan(DODB_SCAN_VECTOR, simd, 0, 0);
    }
    // Must precede the recount below, which counts whole bytes.
    ClearTail(out, rows);
    // the kernels count in 32 bits
    if (rows > UINT32_MAX) count = CountBytes(out, rows);
    return count;
}

// Returns 0, or -1 with *code and *constant untouched. On success both may have changed, so the
// scan must be given the pair together and not the original operator.
int dodb_scan_constant_for_literal(uint32_t kind, const SqlNode* literal, int* code, uint64_t* constant) {
    if (!literal || !code || !constant || *code < 0 || *code > 5) return -1;
    if (literal->kind != DODB_NODE_INTEGER && literal->kind != DODB_NODE_DECIMAL) return -1;
    Exact e;
    if (!ExactOf(literal, &e)) return -1;
    // Integer literals are not rounded this way; FloatConstant handles those a float cannot hold.
    if (!e.isInteger && kind == DODB_FLOAT) e.real = dodb_decimal_as_float(e.real);
    Int128 lo, hi;
    if (IntegerRange(kind, &lo, &hi)) {
        IntegerConstant(e, lo, hi, code, constant);
        return 0;
    }
    if (kind != DODB_FLOAT && kind != DODB_DOUBLE) return -1;
    if (e.beyond) return -1;
    // The 64-bit mantissa asserted at the top makes this conversion exact, so FloatConstant
    // compares against the literal's true value.
    const long double v = e.isInteger ? (long double)e.integer : (long double)e.real;
    if (kind == DODB_FLOAT) FloatConstant<float>(v, code, constant);
    else FloatConstant<double>(v, code, constant);
    return 0;
}

// Works in whole bytes, so both bitmaps need ceil(n / 8) of them. A tail that is clear in either
// input is clear in the result.
void dodb_bitmap_and(uint8_t* destination, const uint8_t* source, uint64_t n) {
    if (!destination || !source || n == 0) return;
    const uint64_t bytes = (n + 7) / 8;
    uint64_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, destination + i, 8);
        std::memcpy(&b, source + i, 8);
        a &= b;
        std::memcpy(destination + i, &a, 8);
    }
    for (; i < bytes; ++i) destination[i] = uint8_t(destination[i] & source[i]);
}

// Lists rows in ascending order, NULL rows when wantNull is set and rows with a value otherwise.
// The output needs room for up to n entries. A null validity bitmap means every row has a value.
uint64_t dodb_null_rows(const uint8_t* validity, uint64_t n, uint32_t* rows, int wantNull) {
    if (!rows || n == 0) return 0;
    uint64_t count = 0;
    if (!validity) {
        if (wantNull) return 0;
        for (uint64_t r = 0; r < n; ++r) rows[count++] = uint32_t(r);
        return count;
    }
    for (uint64_t base = 0; base < n; base += 64) {
        uint64_t w = 0;
        const uint64_t bytes = (n - base + 7) / 8 < 8 ? (n - base + 7) / 8 : 8;
        std::memcpy(&w, validity + base / 8, bytes);
        if (wantNull) w = ~w;
        // Inverting also sets the bits past the end, so the mask has to come after it. With n = 70
        // the second word covers 6 rows and is masked with 0x3F.
        if (n - base < 64) w &= (uint64_t(1) << (n - base)) - 1;
        while (w) {
            rows[count++] = uint32_t(base + uint64_t(__builtin_ctzll(w)));
            w &= w - 1;
        }
    }
    return count;
}

// Only sets bits: earlier ones stay, so the caller starts from a zeroed bitmap or adds to an
// existing selection. Duplicate rows are harmless, and the bitmap must reach the largest row
// number.
void dodb_rows_to_bitmap(uint8_t* bitmap, const uint32_t* rows, uint64_t count) {
    if (!bitmap || !rows || count == 0) return;
    for (uint64_t i = 0; i < count; ++i) dodb_bit_set(bitmap, rows[i]);
}

// A missing column or validity bitmap counts as not NULL.
int dodb_cell_is_null(const dodb_column* column, uint64_t row) {
    return column && column->validity && !dodb_bit_get(column->validity, row) ? 1 : 0;
}

}  // extern "C"
