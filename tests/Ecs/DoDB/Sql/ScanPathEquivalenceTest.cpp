// The one-column scan, the row and join predicates and a plain reference agree bit for
// bit: every scalar kind, with and without NULLs, zone maps, bitmap indexes and
// compression, every comparison code and forced CPU level, constants at and beyond each
// kind's bounds.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDbCompress.h"
#include "Ecs/DoDB/DoDbIndex.h"
#include "Ecs/DoDB/Sql/DoDbSqlPredicates.h"
#include "Ecs/DoDB/Sql/PredicateTestUtil.h"

namespace {

using i128 = __int128;

// A value exactly: integer cells and literals as i128, reals as long double.
struct Exact {
    // Selects which field counts: `integer` when false, `real` when true.
    bool isReal = false;
    i128 integer = 0;
    long double real = 0;
};

// `node` is what the predicates evaluate and `value` is what the reference compares, so both must
// describe the same number. When `beyond` is nonzero the reference goes by its sign and does not
// read `value`.
struct Literal {
    SqlNode* node;
    Exact value;
    int beyond = 0;  // +1 / -1: an integer literal past 64 bits
};

bool IsReal(uint32_t kind) { return kind == DODB_FLOAT || kind == DODB_DOUBLE; }

// BIGINT and TIMESTAMP share the default range. The bounds are i128 so that callers can form lo -
// 1 and hi + 1 without overflow, even for the 64-bit kinds.
void KindRange(uint32_t kind, i128* lo, i128* hi) {
    switch (kind) {
        case DODB_INT8: *lo = -128; *hi = 127; break;
        case DODB_INT16: *lo = -32768; *hi = 32767; break;
        case DODB_INT: *lo = INT32_MIN; *hi = INT32_MAX; break;
        case DODB_UINT8: *lo = 0; *hi = 255; break;
        case DODB_UINT16: *lo = 0; *hi = 65535; break;
        case DODB_UINT32: *lo = 0; *hi = UINT32_MAX; break;
        case DODB_UINT64: *lo = 0; *hi = i128(UINT64_MAX); break;
        case DODB_BOOL: *lo = 0; *hi = 1; break;
        default: *lo = INT64_MIN; *hi = INT64_MAX; break;
    }
}

// Codes 0 to 5 are =, <>, <, <=, > and >=, the same numbers given to the condition nodes. With a
// NaN operand only code 1 is true, as the floating-point operators define.
template <typename T>
bool Compare(T a, T b, int code) {
    switch (code) {
        case 0: return a == b;
        case 1: return a != b;
        case 2: return a < b;
        case 3: return a <= b;
        case 4: return a > b;
        default: return a >= b;
    }
}

// The plain reference: NULL never matches; numbers compare as numbers, a decimal literal
// against a FLOAT column at single precision.
bool ScanPathEquivalenceReference(const Exact& cell, const Literal& lit, int code, uint32_t kind) {
    if (lit.beyond) {
        // a literal past 64 bits is above (or below) every value under 2^64 in magnitude;
        // a finite real beyond that has no known order against it and never matches
        if (cell.isReal && std::isnan(cell.real)) return code == 1;
        // An infinity does have a known order: +inf is compared as 1 against 0, so it matches <>,
        // > and >= whatever the sign of the literal.
        if (cell.isReal && std::isinf(cell.real)) return Compare(int(cell.real > 0 ? 1 : -1), 0, code);
        if (cell.isReal && std::fabs(cell.real) >= 18446744073709551616.0L) return false;
        // The cell stands at 0 and the literal at +1 or -1. For beyond = 1 that makes <>, < and <=
        // true and the other three false.
        return Compare(0, lit.beyond, code);
    }
    if (!cell.isReal && !lit.value.isReal) return Compare(cell.integer, lit.value.integer, code);
    // Where long double has a 64-bit mantissa it keeps 2^53 + 1 apart from 2^53, which double
    // would merge.
    const long double a = cell.isReal ? cell.real : (long double)cell.integer;
    long double b = lit.value.isReal ? lit.value.real : (long double)lit.value.integer;
    // A FLOAT cell of 0.1 equals the literal 0.1 only after the literal is rounded to float too;
    // 16777217.0 likewise becomes 16777216. Integer literals are not rounded, so 16777217 matches
    // no FLOAT cell. Above FLT_MAX the literal keeps its value: 1e39 must stay finite, below a
    // +inf cell.
    if (lit.value.isReal && kind == DODB_FLOAT && std::fabs(lit.value.real) <= double(FLT_MAX))
        b = float(lit.value.real);
    return Compare(a, b, code);
}

class ScanPathEquivalence : public ::testing::Test {
protected:
    void SetUp() override {
        dodbtest::FreshStore();
        context_ = dodb_context_create(16384);
        ASSERT_NE(context_, nullptr);
        dodb_plan_state_reset(context_);
    }
    // A failed ASSERT leaves RunConfig before its own cleanup, with columns pinned and a CPU level
    // forced, so both are undone again here. The pins go before the tables they refer to.
    void TearDown() override {
        dodb_unpin_columns();
        dodb_cpu_force_level(-1);
        dodb_exec_set_current(nullptr);
        dodbtest::DropAllTables();
    }

    // Three node shapes cover the range: UInt for 0 to 2^64 - 1, Int with `n` set for negatives
    // down to -(2^64 - 1), and Overflow for anything larger in magnitude.
    Literal IntLiteral(i128 v) {
        Literal l{nullptr, {}, 0};
        l.value.integer = v;
        if (v > i128(UINT64_MAX) || v < -(i128(UINT64_MAX))) {
            l.beyond = v > 0 ? 1 : -1;
            l.node = nodes_.Overflow(v < 0);
        } else if (v < 0) {
            // For -5 the node stores 2^64 - 5. The bits alone do not give the sign: -(2^64 - 1) is
            // stored as 1, which is why `n` must be set as well.
            l.node = nodes_.Int(0);
            l.node->value = uint64_t(v);  // 0 minus the magnitude, as the tokenizer writes it
            l.node->n = 1;
        } else {
            l.node = nodes_.UInt(uint64_t(v));
        }
        return l;
    }
    Literal DecLiteral(double d) {
        Literal l{nodes_.Dec(d), {}, 0};
        l.value.isReal = true;
        l.value.real = d;
        return l;
    }

    // Cell values for a kind; `few` keeps them to a small set (bitmap indexes hold 1,024).
    Exact RandomValue(uint32_t kind, bool few) {
        Exact e;
        if (IsReal(kind)) {
            e.isReal = true;
            static const double specials[] = {0.0, -0.0, 1.0, -1.0, 0.1, 0.5, 16777216.0, 16777218.0, 1e30,
                                              -1e30, 9007199254740992.0, 9007199254740994.0, 3.0, 2.5};
            // Of 20 draws, 0-9 take a special, 10 and 11 the infinities, 12 NaN, 13 the largest
            // finite value, 14 a subnormal and 15-19 a uniform real. With `few` the 14 specials
            // are the whole set.
            const uint32_t pick = rng_() % 20;
            double d;
            if (few || pick < 10) d = specials[rng_() % (sizeof(specials) / sizeof(specials[0]))];
            else if (pick < 12) d = pick == 10 ? INFINITY : -INFINITY;
            else if (pick == 12) d = NAN;
            else if (pick == 13) d = kind == DODB_FLOAT ? FLT_MAX : DBL_MAX;
            else if (pick == 14) d = kind == DODB_FLOAT ? FLT_MIN / 4 : DBL_MIN / 4;  // subnormal
            else d = std::uniform_real_distribution<double>(-1000.0, 1000.0)(rng_);
            // The reference must hold the rounded float: 0.1 kept at double precision would differ
            // from the stored cell.
            if (kind == DODB_FLOAT) e.real = float(d);
            else e.real = d;
            return e;
        }
        i128 lo, hi;
        KindRange(kind, &lo, &hi);
        const uint32_t pick = rng_() % 8;
        if (few) {
            // Gives -20 to 19 for signed kinds and 0 to 39 for unsigned ones, at most 40 distinct
            // values. For BOOL the clamp turns 1 to 39 into 1.
            e.integer = i128(int64_t(rng_() % 40)) - (lo < 0 ? 20 : 0);
            if (e.integer > hi) e.integer = hi;
        } else if (pick == 0) {
            e.integer = lo;
        } else if (pick == 1) {
            e.integer = hi;
        } else if (pick < 4) {
            e.integer = i128(int64_t(rng_() % 21)) - 10;
            if (e.integer < lo) e.integer = lo;
            if (e.integer > hi) e.integer = hi;
        } else {
            const uint64_t r = (uint64_t(rng_()) << 32) ^ rng_();
            // For a 64-bit kind the span is 2^64, which fits i128 but would be 0 in uint64_t.
            const i128 span = hi - lo + 1;
            e.integer = lo + i128(r) % span;
        }
        return e;
    }

    void WriteCell(dodb_column& c, uint64_t row, const Exact& v) {
        switch (c.kind) {
            case DODB_FLOAT: { const float f = float(v.real); std::memcpy(c.data + row * 4, &f, 4); break; }
            case DODB_DOUBLE: { const double d = double(v.real); std::memcpy(c.data + row * 8, &d, 8); break; }
            case DODB_BOOL: dodb_bit_put(c.data, row, v.integer != 0); break;
            default: {
                // Truncation to the column's width keeps two's complement: -5 in an INT16 column
                // is written as the bytes FB FF.
                const uint64_t bits = uint64_t(v.integer);
                std::memcpy(c.data + row * c.width, &bits, c.width);  // little-endian low bytes
                break;
            }
        }
    }

    // Literals for a column: its own values, the kind's bounds and just past them, values
    // no cell of the kind can hold, reals between neighbours.
    std::vector<Literal> Literals(uint32_t kind, const std::vector<Exact>& values) {
        std::vector<Literal> out;
        i128 lo, hi;
        KindRange(kind, &lo, &hi);
        if (IsReal(kind)) {
            for (int i = 0; i < 4 && !values.empty(); ++i) {
                const Exact& v = values[rng_() % values.size()];
                if (!std::isnan(v.real)) out.push_back(DecLiteral(double(v.real)));
            }
            // 9007199254740993.0 is not representable and is already 2^53 as a double, while the
            // integer literal 2^53 + 1 in the next list stays exact. The two must give different
            // answers on a DOUBLE cell of 2^53.
            for (double d : {0.1, -0.0, 2.5, 16777217.0, 1e39, -1e39, 1e300, 3.4028235677973366e38,
                             double(INFINITY), 9007199254740993.0})
                out.push_back(DecLiteral(d));
            for (i128 v : {i128(16777217), i128(16777216), i128(3), i128(-1), (i128(1) << 53) + 1,
                           i128(INT64_MAX), i128(INT64_MIN), i128(UINT64_MAX)})
                out.push_back(IntLiteral(v));
            out.push_back(IntLiteral(i128(UINT64_MAX) * 4));
            out.push_back(IntLiteral(-(i128(UINT64_MAX) * 4)));
            return out;
        }
        for (int i = 0; i < 4 && !values.empty(); ++i) out.push_back(IntLiteral(values[rng_() % values.size()].integer));
        // For UINT8, -1 and 256 must not wrap to 255 and 0. For UINT64, hi + 1 is 2^64 and becomes
        // an Overflow literal, while BIGINT's hi + 1 still fits 64 unsigned bits.
        for (i128 v : {lo, hi, lo - 1, hi + 1, i128(0), i128(1), i128(-1), i128(300), i128(-129), i128(65536),
                       i128(1) << 31, i128(1) << 32, i128(1) << 63, i128(INT64_MIN), i128(UINT64_MAX)})
            out.push_back(IntLiteral(v));
        out.push_back(IntLiteral(i128(UINT64_MAX) * 4));
        out.push_back(IntLiteral(-(i128(UINT64_MAX) * 4)));
        // Against integer cells 2.5 equals nothing, yet < 2.5 must accept 2 and > 2.5 must accept
        // 3; 1e30 lies above every cell.
        for (double d : {2.5, -0.5, 0.0, 127.5, 1e30, -1e30}) out.push_back(DecLiteral(d));
        return out;
    }

    struct Config {
        uint32_t kind;
        bool nulls, zone, index, compressed, sorted;
        uint64_t rows;
    };

    // Builds one column, then checks the row, join and scan results against the reference for each
    // literal and code. ASSERT returns from this function alone, so the caller has to test
    // HasFatalFailure. `cases` grows by one per completed scan.
    void RunConfig(const Config& cfg, const std::vector<int>& levels, uint64_t* cases) {
        const std::string name = "scan_" + std::to_string(tableSerial_++);
        dodb_table* t = dodbtest::MakeTable(name, {{"v", cfg.kind}});
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(dodb_table_set_capacity(t, cfg.rows + 64), 0);
        dodb_column& c = t->columns[0];
        std::vector<Exact> values(cfg.rows);
        std::vector<bool> isNull(cfg.rows, false);
        for (auto& v : values) v = RandomValue(cfg.kind, cfg.index);
        if (cfg.sorted && !IsReal(cfg.kind))
            std::sort(values.begin(), values.end(), [](const Exact& a, const Exact& b) { return a.integer < b.integer; });
        for (uint64_t r = 0; r < cfg.rows; ++r) {
            // NULL rows get a cell value as well, so the scan can set bits for them. Only the
            // validity mask further down removes those.
            WriteCell(c, r, values[r]);
            dodb_bit_set(c.validity, r);
            if (cfg.nulls && rng_() % 5 == 0) {
                isNull[r] = true;
                dodb_bit_clear(c.validity, r);
                c.flags |= DODB_COL_HAS_NULLS;
            }
        }
        t->rows = cfg.rows;
        if (cfg.compressed) {
            ASSERT_EQ(dodb_column_compress(t, 0, rng_() % 2 ? DODB_CODEC_DELTA_PACKED : DODB_CODEC_LZ4), 0);
            ASSERT_NE(c.codec, 0);
            dodb_pin_columns(0, t, 1, nullptr);  // decoded cells replace the pages for the scan
        }
        if (cfg.zone) dodb_zone_map_build(&c, cfg.rows);
        if (cfg.index) {
            int64_t code = 0;
            c.bitmapIndex = dodb_bitmap_index_build_column(&c, cfg.rows, t->capacity, &code);
            ASSERT_NE(c.bitmapIndex, nullptr) << code;
        }

        predtest::Running run(t);
        // dodb_scan_column takes a bare data pointer, so the kind, the bitmap index and the plan
        // context have to be in the running state before the first scan.
        run.state.scanKind = cfg.kind;
        run.state.scanBitmapIndex = c.bitmapIndex;
        run.state.context = context_;
        // the same column as the left side of a join with a one-row table
        dodb_table* other = dodbtest::MakeTable(name + "_o", {{"w", DODB_INT}});
        ASSERT_NE(other, nullptr);
        const int32_t w = 1;
        dodbtest::PushRaw(other, {&w});
        run.state.joinCount = 2;
        run.state.joinTables[0] = t;
        run.state.joinTables[1] = other;
        SqlNode* column = nodes_.Name("v");
        const std::vector<Literal> literals = Literals(cfg.kind, values);
        std::vector<uint8_t> out(cfg.rows / 8 + 16);
        for (const Literal& lit : literals) {
            for (int code = 0; code <= 5; ++code) {
                SqlNode* cond = nodes_.Cond(uint32_t(code), column, lit.node);
                std::vector<uint8_t> expected(cfg.rows);
                for (uint64_t r = 0; r < cfg.rows; ++r) {
                    expected[r] = !isNull[r] && ScanPathEquivalenceReference(values[r], lit, code, cfg.kind);
                    ASSERT_EQ(dodb_row_matches(cond, r), expected[r])
                        << dodb_kind_name(cfg.kind) << " row " << r << " code " << code << " literal node "
                        << lit.node->kind << " bits " << lit.node->value;
                    run.state.joinRows[0] = r;
                    ASSERT_EQ(dodb_join_row_matches(cond), expected[r])
                        << dodb_kind_name(cfg.kind) << " joined row " << r << " code " << code;
                }
                // The conversion may rewrite both the code and the constant, so it works on a copy
                // and `code` stays valid for the expected rows and the messages.
                int scanCode = code;
                uint64_t constant = 0;
                if (dodb_scan_constant_for_literal(cfg.kind, lit.node, &scanCode, &constant) != 0) {
                    // only a literal past 64 bits against a real column goes row by row
                    EXPECT_TRUE(IsReal(cfg.kind) && lit.beyond) << dodb_kind_name(cfg.kind);
                    continue;
                }
                for (int level : levels) {
                    dodb_cpu_force_level(level);
                    // The pattern mixes ones and zeros, so bytes the scan leaves unwritten, for
                    // example for a skipped page, show up as wrong bits.
                    std::fill(out.begin(), out.end(), uint8_t(0xA5));
                    const uint64_t count = dodb_scan_column(c.data, cfg.rows, constant, scanCode, out.data(),
                                                            cfg.zone ? c.zoneMap : nullptr);
                    const uint16_t path = dodb_plan_current_step(context_)->op;
                    if (path < paths_.size()) ++paths_[path];
                    // With 100 rows, byte 12 holds rows 96 to 99 and its upper four bits must be
                    // 0.
                    if (cfg.rows % 8) {
                        EXPECT_EQ(out[cfg.rows / 8] >> (cfg.rows % 8), 0) << "tail bits";
                    }
                    uint64_t ones = 0;
                    for (uint64_t r = 0; r < cfg.rows; ++r) ones += dodb_bit_get(out.data(), r);
                    // Compared before validity is applied: the count covers raw matches, including
                    // cells under a NULL.
                    EXPECT_EQ(count, ones);
                    dodb_bitmap_and(out.data(), c.validity, cfg.rows);
                    for (uint64_t r = 0; r < cfg.rows; ++r)
                        ASSERT_EQ(dodb_bit_get(out.data(), r), expected[r] != 0)
                            << dodb_kind_name(cfg.kind) << " level " << level << " row " << r << " code " << code
                            << " scan code " << scanCode << " constant " << constant << " zone " << cfg.zone
                            << " index " << cfg.index << " compressed " << cfg.compressed;
                    ++*cases;
                }
                dodb_cpu_force_level(-1);
            }
        }
        if (cfg.compressed) dodb_unpin_columns();
    }

    // The fixed seed makes every run draw the same sequence from the generator, so a failure can
    // be repeated.
    std::mt19937 rng_{20261217};
    predtest::Nodes nodes_;
    uint32_t tableSerial_ = 0;
    dodb_context* context_ = nullptr;
    std::vector<uint64_t> paths_ = std::vector<uint64_t>(16);
};

TEST_F(ScanPathEquivalence, EveryKindPathAndCodeAgrees) {
    const std::vector<int> levels = dodbtest::Levels();
    const uint32_t kinds[] = {DODB_INT8,   DODB_INT16,  DODB_INT,   DODB_BIGINT, DODB_UINT8, DODB_UINT16,
                              DODB_UINT32, DODB_UINT64, DODB_FLOAT, DODB_DOUBLE, DODB_BOOL,  DODB_TIMESTAMP};
    const uint64_t sizes[] = {1, 7, 8, 64, 100, 263};
    uint64_t cases = 0;
    dodb_zone_stats_reset();
    for (uint32_t kind : kinds) {
        // Bits 1, 2, 4 and 8 turn on NULLs, zone map, index and compression: mask 5 is an indexed
        // column with NULLs.
        for (int mask = 0; mask < 16; ++mask) {
            Config cfg{kind, (mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0, false, 0};
            if (cfg.index && !dodb_bitmap_index_supports(kind)) continue;
            if (cfg.compressed && kind != DODB_INT) continue;
            // zone-mapped columns get several sorted pages, so that pages are skipped
            const bool paged = cfg.zone && dodb_zone_kind(kind);
            cfg.sorted = paged;
            // One page and 300 more rows give at least two pages. The smaller sizes include 8 and
            // 64, which end on a whole byte, and 1, 7, 100 and 263, which leave tail bits.
            cfg.rows = paged ? kDoDbPageRows + 300 : sizes[rng_() % 6];
            SCOPED_TRACE(std::string(dodb_kind_name(kind)) + " config " + std::to_string(mask));
            RunConfig(cfg, levels, &cases);
            if (HasFatalFailure()) return;
        }
    }
    EXPECT_GT(cases, 3000u);
    // every path took part: vector kernels, zone-map scans that skipped pages, index
    // answers and the BOOL bit filter
    EXPECT_GT(paths_[DODB_SCAN_VECTOR], 0u);
    EXPECT_GT(paths_[DODB_SCAN_ZONED], 0u);
    EXPECT_GT(paths_[DODB_SCAN_BITMAP_INDEX], 0u);
    EXPECT_GT(paths_[DODB_SCAN_BOOL_BITS], 0u);
    EXPECT_GT(dodb_zone_pages_skipped(), 0u);
}

}  // namespace
