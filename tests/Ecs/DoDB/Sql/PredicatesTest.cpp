// Scan dispatch and plan notes, selection-bitmap operations, row and join predicates,
// the path checks, the expression evaluators and UPDATE with expressions.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDbIndex.h"
#include "Ecs/DoDB/Sql/DoDbSqlPredicates.h"
#include "Ecs/DoDB/Sql/PredicateTestUtil.h"

namespace {

using dodbtest::Col;

// Shared fixture: one table t with a column for each kind the row tests need, a node factory for
// hand-made trees and a parser for SQL text. Several tests reach columns by number (7 is s, 9 is
// b, 10 is n), so the column list in SetUp, the pointer order in Row and those numbers have to
// change together.
class Predicates : public ::testing::Test {
protected:
    // The store is emptied before t is created. Taking the parked row error discards one left by
    // an earlier test; the slot keeps the first error it gets, so a leftover would hide the error
    // a later test expects.
    void SetUp() override {
        dodbtest::FreshStore();
        dodb_first_row_error_take();
        t_ = dodbtest::MakeTable("t", {{"i8", DODB_INT8},     {"u32", DODB_UINT32}, {"i", DODB_INT},
                                       {"big", DODB_BIGINT},  {"u64", DODB_UINT64}, {"f", DODB_FLOAT},
                                       {"d", DODB_DOUBLE},    {"s", DODB_VARCHAR},  {"ts", DODB_TIMESTAMP},
                                       {"b", DODB_BOOL},      {"n", DODB_INT}});
        ASSERT_NE(t_, nullptr);
    }
    // Undoes process-wide state even when an ASSERT left a test early: the pointer to the running
    // statement, which may refer to a local of the test body, and the CPU level, which some tests
    // leave forced.
    void TearDown() override {
        dodb_exec_set_current(nullptr);
        dodb_cpu_force_level(-1);
        dodbtest::DropAllTables();
    }
    // One row: n is NULL when `nNull`.
    uint64_t Row(int8_t i8, uint32_t u32, int32_t i, int64_t big, uint64_t u64, float f, double d,
                 const std::string& s, int64_t ts, uint8_t b, int32_t n, bool nNull = false) {
        // The text cell is kept in a deque because PushRaw receives its address: push_back on a
        // deque leaves the addresses of the earlier cells unchanged, where a vector would move
        // them.
        texts_.push_back(dodbtest::Text(s));
        return dodbtest::PushRaw(t_, {&i8, &u32, &i, &big, &u64, &f, &d, &texts_.back(), &ts, &b,
                                      nNull ? nullptr : &n});
    }
    // Evaluates one condition on one row of t. The row predicate takes no table argument and finds
    // it through the running statement, so one is installed for the call. Its destructor sets the
    // current statement to null, so a statement a test installed earlier is no longer current
    // after Match returns.
    int Match(const SqlNode* cond, uint64_t row) {
        predtest::Running run(t_);
        return dodb_row_matches(cond, row);
    }

    dodb_table* t_ = nullptr;
    std::deque<dodb_text_cell> texts_;
    // Nodes and parsed trees belong to the fixture, so the pointers held in case tables stay valid
    // until the test is over.
    predtest::Nodes nodes_;
    predtest::Parser parser_;
};

// ---------------------------------------------------------------------------------------
// Scan dispatch

TEST_F(Predicates, BoolFilterCopiesComplementsOrFillsBits) {
    // 10 rows: 1 0 1 1 0 0 0 1 1 0, and bits past the rows set in the block
    const uint8_t pattern[10] = {1, 0, 1, 1, 0, 0, 0, 1, 1, 0};
    // Bits 10 and up start as ones, so a filter that copies or complements whole bytes without
    // masking the tail would show extra rows in the expected bits.
    uint8_t bits[16];
    std::memset(bits, 0xFF, sizeof bits);
    for (int r = 0; r < 10; ++r) dodb_bit_put(bits, r, pattern[r]);
    predtest::Running run(t_);
    // The cell kind is not an argument of dodb_scan_column; it is read from the running statement,
    // so it has to be set before the scan.
    run.state.scanKind = DODB_BOOL;
    struct Case {
        // Comparison codes as used throughout these tests: 0 is =, 1 is <>, 2 is <, 3 is <=, 4 is
        // > and 5 is >=.
        int code;
        int64_t constant;
        uint64_t count;
        // Row r is bit r, lowest first. Rows 0, 2, 3, 7 and 8 are true: 1 + 4 + 8 + 128 + 256 =
        // 0x018D. The complement within ten rows is 0x03FF - 0x018D = 0x0272.
        uint16_t expectedBits;
    } cases[] = {
        {0, 1, 5, 0x018D},   // = true copies the bits
        {0, 0, 5, 0x0272},   // = false complements them
        {1, 5, 10, 0x03FF},  // <> 5 selects every row
        {4, 1, 0, 0x0000},   // > 1 selects none
        {5, 1, 5, 0x018D},
        {2, 1, 5, 0x0272},   // < 1: the false rows
        {3, -1, 0, 0x0000},
        {9, 1, 0, 0x0000},   // an unknown code compares nothing
    };
    // The same table of cases runs at each CPU level from Levels(), so the kernels have to agree
    // bit for bit. The last level stays forced at the end of the loop and TearDown lifts it.
    for (int level : dodbtest::Levels()) {
        dodb_cpu_force_level(level);
        for (const Case& c : cases) {
            uint8_t out[16];
            // The filler differs from each expected result, so a path that returns a count of 0
            // without writing the bitmap fails here too.
            std::memset(out, 0xEE, sizeof out);
            const uint64_t count = dodb_scan_column(bits, 10, uint64_t(c.constant), c.code, out, nullptr);
            EXPECT_EQ(count, c.count) << c.code << " " << c.constant;
            EXPECT_EQ(out[0] | (out[1] << 8), c.expectedBits) << c.code << " " << c.constant;
        }
    }
}

TEST_F(Predicates, ScanNotesItsPathInThePlanStep) {
    dodb_context* ctx = dodb_context_create(16384);
    ASSERT_NE(ctx, nullptr);
    dodb_plan_state_reset(ctx);
    predtest::Running run(t_);
    // The plan notes go to the statement's context; the scan itself gets no context argument.
    run.state.context = ctx;
    const uint64_t rows = 10000;
    std::vector<int32_t> ints(rows);
    // Each cell holds its own row number, so the expected counts follow directly: >= 9000 selects
    // rows 9000 to 9999, which is 1000.
    for (uint64_t r = 0; r < rows; ++r) ints[r] = int32_t(r);
    dodb_column col{};
    col.kind = DODB_INT;
    col.width = 4;
    col.data = reinterpret_cast<uint8_t*>(ints.data());
    ASSERT_GT(dodb_zone_map_build(&col, rows), 0u);
    std::vector<uint8_t> out(rows / 8 + 16);

    // A step has to be begun before the scan, which then fills it in. Each scan below gets a new
    // step, so the fields checked cannot be left over from the scan before.
    dodb_plan_step* step = dodb_plan_step_begin(ctx, 3, 0, t_);
    EXPECT_EQ(dodb_scan_column(ints.data(), rows, 9000, 5, out.data(), col.zoneMap), 1000u);
    EXPECT_EQ(step->op, DODB_SCAN_ZONED);
    EXPECT_EQ(step->pages, 3u);  // ceil(10000 / 4096)
    EXPECT_EQ(step->pagesSkipped, 0u);

    step = dodb_plan_step_begin(ctx, 3, 0, t_);
    // The same query without a zone map must select the same rows; what changes is the path noted
    // and that no pages are counted.
    EXPECT_EQ(dodb_scan_column(ints.data(), rows, 9000, 5, out.data(), nullptr), 1000u);
    EXPECT_EQ(step->op, DODB_SCAN_VECTOR);
    EXPECT_EQ(step->pages, 0u);
    // Level 0 must be visible in the step as simd 0, and the forcing is lifted again afterwards so
    // that the later scans run at the normal level.
    dodb_cpu_force_level(0);
    step = dodb_plan_step_begin(ctx, 3, 0, t_);
    dodb_scan_column(ints.data(), rows, 9000, 5, out.data(), nullptr);
    EXPECT_EQ(step->simd, 0u);
    dodb_cpu_force_level(-1);
    dodb_zone_map_free(&col);

    // an INT8 column with a bitmap index: a constant that fits is answered by the index,
    // 300 does not fit and goes to the 8-bit kernel (which compares its low byte, 44)
    std::vector<int8_t> small = {44, 1, 44, 2, -5, 44, 3};
    DoDbBitmapIndex index{};
    ASSERT_EQ(dodb_bitmap_index_build(&index, small.data(), small.size(), 64, DODB_INT8), 0);
    run.state.scanKind = DODB_INT8;
    run.state.scanBitmapIndex = &index;
    step = dodb_plan_step_begin(ctx, 3, 0, t_);
    // The value 44 sits in rows 0, 2 and 5, hence 3 rows; under <> the remaining 4 rows are
    // selected, also from the index.
    EXPECT_EQ(dodb_scan_column(small.data(), small.size(), 44, 0, out.data(), nullptr), 3u);
    EXPECT_EQ(step->op, DODB_SCAN_BITMAP_INDEX);
    EXPECT_EQ(step->simd, 0u);
    step = dodb_plan_step_begin(ctx, 3, 0, t_);
    EXPECT_EQ(dodb_scan_column(small.data(), small.size(), 300, 0, out.data(), nullptr), 3u);
    EXPECT_EQ(step->op, DODB_SCAN_VECTOR);
    step = dodb_plan_step_begin(ctx, 3, 0, t_);
    EXPECT_EQ(dodb_scan_column(small.data(), small.size(), 44, 1, out.data(), nullptr), 4u);
    EXPECT_EQ(step->op, DODB_SCAN_BITMAP_INDEX);
    // through the literal helper 300 selects nothing under = and every row under <>
    SqlNode* lit = nodes_.Int(300);
    // The scan code is copied from the loop variable since the helper takes its address and may
    // replace the operator. This is how a constant outside the column's range is made exact: the
    // comparison is rewritten into one that holds for none or for all of the cells, where the raw
    // constant 300 would have matched as 44.
    for (int code : {0, 1}) {
        int scanCode = code;
        uint64_t constant = 0;
        ASSERT_EQ(dodb_scan_constant_for_literal(DODB_INT8, lit, &scanCode, &constant), 0);
        EXPECT_EQ(dodb_scan_column(small.data(), small.size(), constant, scanCode, out.data(), nullptr),
                  code == 0 ? 0u : small.size());
    }
    // an index that does not cover the rows, or a text index, leaves the scan to the kernel
    std::vector<int8_t> longer(80, 44);
    // This index covers 8 of the 80 rows. Answering from it would leave out rows 8 to 79, so the
    // count of 80 shows that the scan noticed the short coverage and went to the kernel.
    DoDbBitmapIndex shortIndex{};
    ASSERT_EQ(dodb_bitmap_index_build(&shortIndex, longer.data(), 8, 8, DODB_INT8), 0);
    run.state.scanBitmapIndex = &shortIndex;
    step = dodb_plan_step_begin(ctx, 3, 0, t_);
    EXPECT_EQ(dodb_scan_column(longer.data(), longer.size(), 44, 0, out.data(), nullptr), 80u);
    EXPECT_EQ(step->op, DODB_SCAN_VECTOR);
    dodb_bitmap_index_free(&shortIndex);
    dodb_bitmap_index_free(&index);

    // zone maps serve INT, UINT8, UINT16 and UINT64 columns only
    struct ZoneCase {
        // Each case gives a column kind and the path the scan must note when a zone map is
        // offered. A map passed for a kind outside the zoned ones is ignored, and the result still
        // has to be complete.
        uint32_t kind;
        uint16_t path;
    } zoneCases[] = {{DODB_UINT8, DODB_SCAN_ZONED}, {DODB_UINT16, DODB_SCAN_ZONED}, {DODB_UINT64, DODB_SCAN_ZONED},
                     {DODB_INT8, DODB_SCAN_VECTOR}, {DODB_UINT32, DODB_SCAN_VECTOR}, {DODB_BIGINT, DODB_SCAN_VECTOR},
                     {DODB_DOUBLE, DODB_SCAN_VECTOR}, {DODB_BOOL, DODB_SCAN_BOOL_BITS}};
    // Eight zero bytes per row are enough for the widest kind here, and a zero cell reads as zero
    // at each width, so one buffer serves all the kinds and = 0 selects every row.
    std::vector<uint64_t> zeros(rows, 0);
    // One entry per page of 4096 rows: 10000 rows need three, and fewer would let the scan read
    // past the array.
    const dodb_zone_entry zone[3] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    // The statement still points at the index freed above, so the pointer has to be cleared before
    // the next scan.
    run.state.scanBitmapIndex = nullptr;
    for (const ZoneCase& z : zoneCases) {
        run.state.scanKind = z.kind;
        step = dodb_plan_step_begin(ctx, 3, 0, t_);
        EXPECT_EQ(dodb_scan_column(zeros.data(), rows, 0, 0, out.data(), zone), rows) << dodb_kind_name(z.kind);
        EXPECT_EQ(step->op, z.path) << dodb_kind_name(z.kind);
        EXPECT_EQ(step->pages, z.path == DODB_SCAN_ZONED ? 3u : 0u) << dodb_kind_name(z.kind);
    }

    // no rows: nothing selected, the path still noted
    run.state.scanKind = DODB_BOOL;
    step = dodb_plan_step_begin(ctx, 3, 0, t_);
    EXPECT_EQ(dodb_scan_column(zeros.data(), 0, 0, 1, out.data(), nullptr), 0u);
    EXPECT_EQ(step->op, DODB_SCAN_BOOL_BITS);
    // A null output bitmap gives 0 even though ten rows are offered.
    EXPECT_EQ(dodb_scan_column(zeros.data(), 10, 0, 1, nullptr, nullptr), 0u);

    // without a running statement the scan treats the cells as INT and notes nothing
    dodb_exec_set_current(nullptr);
    // The cells 0 to 99 compared with < 50 give 50 rows, which holds only when the buffer is read
    // as four-byte integers.
    EXPECT_EQ(dodb_scan_column(ints.data(), 100, 50, 2, out.data(), nullptr), 50u);
    dodb_exec_set_current(&run.state);
}

TEST_F(Predicates, LiteralConstantsForTheScan) {
    // One translation of a literal: the column kind, the literal and the operator go in, and the
    // operator and constant the scan should use come out. Rewriting the operator lets a kernel
    // that compares values of the column's own width give the exact answer.
    struct Case {
        uint32_t kind;
        SqlNode* literal;
        int code;
        // The expected return code, not a truth value: 0 means translated and -1 means the literal
        // cannot be used for this column or operator.
        int ok;
        int scanCode;
        // The constant as raw bits: integers sign-extended to 64 bits, a FLOAT as its four-byte
        // pattern with zeros above, a DOUBLE as its eight-byte pattern.
        uint64_t constant;
    };
    auto floatBits = [](float f) { uint32_t b; std::memcpy(&b, &f, 4); return uint64_t(b); };
    auto doubleBits = [](double d) { uint64_t b; std::memcpy(&b, &d, 8); return b; };
    // Integers between two FLOAT values show the rewriting. 16777217 is 2^24 + 1, and the FLOATs
    // around it are 16777216 and 16777218. So < becomes <= 16777216, > becomes >= 16777218, and =
    // becomes < minus infinity, which holds for no cell. DOUBLE does the same at 2^53 + 1, where
    // >= moves up to 9007199254740994.
    const Case cases[] = {
        {DODB_INT8, nodes_.Int(5), 4, 0, 4, 5},
        {DODB_INT8, nodes_.Int(-5), 0, 0, 0, uint64_t(-5)},
        {DODB_INT8, nodes_.Int(300), 2, 0, 3, 127},                   // x < 300: x <= 127, all
        {DODB_INT8, nodes_.Int(300), 4, 0, 2, uint64_t(-128)},        // none
        {DODB_UINT8, nodes_.Int(-1), 5, 0, 5, 0},                     // x >= 0: all
        {DODB_INT, nodes_.Dec(2.5), 2, 0, 3, 2},                      // x < 2.5: x <= 2
        {DODB_INT, nodes_.Dec(2.5), 4, 0, 5, 3},
        {DODB_INT, nodes_.Dec(-2.5), 4, 0, 5, uint64_t(-2)},
        {DODB_INT, nodes_.Dec(7.0), 0, 0, 0, 7},
        {DODB_UINT64, nodes_.UInt(~uint64_t(0)), 0, 0, 0, ~uint64_t(0)},
        {DODB_UINT64, nodes_.Overflow(false), 3, 0, 3, ~uint64_t(0)}, // everything is below
        {DODB_BIGINT, nodes_.Overflow(true), 4, 0, 5, uint64_t(INT64_MIN)},
        {DODB_FLOAT, nodes_.Int(16777216), 0, 0, 0, floatBits(16777216.0f)},
        {DODB_FLOAT, nodes_.Int(16777217), 2, 0, 3, floatBits(16777216.0f)},
        {DODB_FLOAT, nodes_.Int(16777217), 4, 0, 5, floatBits(16777218.0f)},
        {DODB_FLOAT, nodes_.Int(16777217), 0, 0, 2, floatBits(-INFINITY)},
        {DODB_FLOAT, nodes_.Dec(0.1), 3, 0, 3, floatBits(0.1f)},  // decimals at single precision
        {DODB_FLOAT, nodes_.Dec(0.1), 0, 0, 0, floatBits(0.1f)},
        {DODB_FLOAT, nodes_.Dec(0.5), 3, 0, 3, floatBits(0.5f)},
        {DODB_FLOAT, nodes_.Dec(1e39), 4, 0, 5, floatBits(INFINITY)},
        {DODB_DOUBLE, nodes_.Dec(0.1), 0, 0, 0, doubleBits(0.1)},
        {DODB_DOUBLE, nodes_.Int((int64_t(1) << 53) + 1), 5, 0, 5, doubleBits(9007199254740994.0)},
        {DODB_DOUBLE, nodes_.Overflow(false), 0, -1, 0, 0},
        {DODB_VARCHAR, nodes_.Int(1), 0, -1, 0, 0},
        {DODB_INT, nodes_.Str("1"), 0, -1, 0, 0},
        {DODB_INT, nodes_.Int(1), 7, -1, 7, 0},
    };
    for (const Case& c : cases) {
        // The code is both input and output, so each case works on its own copy.
        int code = c.code;
        uint64_t constant = 0;
        ASSERT_EQ(dodb_scan_constant_for_literal(c.kind, c.literal, &code, &constant), c.ok)
            << dodb_kind_name(c.kind) << " code " << c.code;
        // After a refusal the operator and the constant are not compared; the values listed for
        // those cases are fillers.
        if (c.ok != 0) continue;
        EXPECT_EQ(code, c.scanCode) << dodb_kind_name(c.kind) << " code " << c.code;
        EXPECT_EQ(constant, c.constant) << dodb_kind_name(c.kind) << " code " << c.code;
    }
    // <> a value no FLOAT holds selects every row, NaN cells too
    int code = 1;
    uint64_t constant = 0;
    ASSERT_EQ(dodb_scan_constant_for_literal(DODB_FLOAT, nodes_.Int(16777217), &code, &constant), 0);
    // NaN compares unequal to everything, so it belongs in the result of <>. The integer 16777217
    // is not rounded to 16777216 first, or the second cell would be missing and the count would be
    // 2.
    const float cells[3] = {NAN, 16777216.0f, 16777218.0f};
    uint8_t out[8] = {};
    predtest::Running run(t_);
    run.state.scanKind = DODB_FLOAT;
    EXPECT_EQ(dodb_scan_column(cells, 3, constant, code, out, nullptr), 3u);
}

// ---------------------------------------------------------------------------------------
// Selection bitmaps

TEST_F(Predicates, BitmapAndNullRowsAndRowLists) {
    uint8_t a[12], b[12];
    std::memset(a, 0xFF, sizeof a);
    // The bytes of b all differ, so a result written one byte off would be noticed.
    for (int i = 0; i < 12; ++i) b[i] = uint8_t(0x0F + i);
    dodb_bitmap_and(a, b, 70);  // 9 bytes
    for (int i = 0; i < 9; ++i) EXPECT_EQ(a[i], b[i]) << i;
    // 70 bits end in byte 8, so byte 9 lies past the bitmap and must keep its value.
    EXPECT_EQ(a[9], 0xFF);
    // A null bitmap on either side must be tolerated, and below a length of 0 must leave the first
    // byte alone.
    dodb_bitmap_and(a, nullptr, 70);
    dodb_bitmap_and(nullptr, b, 70);
    std::memset(a, 0xFF, sizeof a);
    dodb_bitmap_and(a, b, 0);
    EXPECT_EQ(a[0], 0xFF);

    uint32_t rows[200];
    // The last argument chooses the list: 1 gives the NULL rows and 0 the rows with a value. A
    // column without a validity bitmap has no NULLs, so the first list is empty and the second
    // holds all ten rows.
    EXPECT_EQ(dodb_null_rows(nullptr, 10, rows, 1), 0u);
    ASSERT_EQ(dodb_null_rows(nullptr, 10, rows, 0), 10u);
    for (uint32_t r = 0; r < 10; ++r) EXPECT_EQ(rows[r], r);

    // validity over 130 rows: rows 3, 64, 100 and 129 are NULL; bits past the rows are clear
    uint8_t validity[24] = {};
    // A set bit means that the cell has a value, so the NULL rows are made by clearing bits. Row
    // 64 is the first bit of the second 64-bit word and row 129 the last row of the partial third
    // one.
    dodb_bits_set_range(validity, 0, 130);
    for (uint32_t r : {3u, 64u, 100u, 129u}) dodb_bit_clear(validity, r);
    ASSERT_EQ(dodb_null_rows(validity, 130, rows, 1), 4u);
    EXPECT_EQ(rows[0], 3u);
    EXPECT_EQ(rows[1], 64u);
    EXPECT_EQ(rows[2], 100u);
    EXPECT_EQ(rows[3], 129u);
    ASSERT_EQ(dodb_null_rows(validity, 130, rows, 0), 126u);
    // Row 3 is left out, so the fourth entry is row 4. The last of the 126 entries is 128 because
    // row 129 is NULL.
    EXPECT_EQ(rows[3], 4u);
    EXPECT_EQ(rows[125], 128u);
    // With n = 100 the NULL rows are 3 and 64; row 100 itself is already outside.
    EXPECT_EQ(dodb_null_rows(validity, 100, rows, 1), 2u);  // only rows below n

    uint8_t bm[8] = {};
    const uint32_t list[3] = {0, 9, 63};
    // Row r sets bit r % 8 of byte r / 8: row 9 goes to byte 1 as 0x02 and row 63 to byte 7 as
    // 0x80.
    dodb_rows_to_bitmap(bm, list, 3);
    EXPECT_EQ(bm[0], 0x01);
    EXPECT_EQ(bm[1], 0x02);
    EXPECT_EQ(bm[7], 0x80);
    dodb_rows_to_bitmap(nullptr, list, 3);
    dodb_rows_to_bitmap(bm, list, 0);

    dodb_column c{};
    EXPECT_EQ(dodb_cell_is_null(&c, 3), 0);  // no validity bitmap: never NULL
    c.validity = validity;
    EXPECT_EQ(dodb_cell_is_null(&c, 3), 1);
    EXPECT_EQ(dodb_cell_is_null(&c, 4), 0);

    // The two ends of the range have a difference that does not fit 64 bits, so a comparison done
    // by subtraction would give the wrong sign here. Codes outside 0 to 5 compare as false.
    EXPECT_EQ(dodb_compare_i64(INT64_MIN, INT64_MAX, 2), 1);
    EXPECT_EQ(dodb_compare_i64(5, 5, 5), 1);
    EXPECT_EQ(dodb_compare_i64(5, 5, 6), 0);
    EXPECT_EQ(dodb_compare_i64(5, 5, -1), 0);
}

// ---------------------------------------------------------------------------------------
// Row predicates

TEST_F(Predicates, ColumnAgainstLiterals) {
    // Row 0 holds values at the edges of their kinds, such as the largest UINT64 and 2^24 as a
    // FLOAT. The timestamp counts microseconds: 86401500000 is one day plus 1.5 seconds, the
    // moment '1970-01-02T00:00:01.5' in the cases.
    Row(-1, 4294967295u, 7, INT64_MIN, ~uint64_t(0), 16777216.0f, 0.1, "short", 86401500000, 1, 5);
    // Row 1 has the NULL in n, a text too long for the short form, and 44 in i8, which equals the
    // low byte of 300.
    Row(44, 3u, -7, INT64_MAX, 5, 0.1f, 2.5, "a text longer than twenty-two bytes", 0, 0, 0, true);
    // Each condition is checked on both rows, so most cases show a match and a miss together. In
    // the text cases byte order explains the results: lowercase letters sort above 'S', and the
    // bytes of '\xC3\xA9' sort above all ASCII because they are compared unsigned.
    struct Case {
        const char* where;
        int row0, row1;
    } cases[] = {
        {"i8 = 300", 0, 0},  // no INT8 holds 300 (its low byte 44 must not match)
        {"i8 < 300", 1, 1},
        {"i8 > -129", 1, 1},
        {"i8 = 44", 0, 1},
        {"u32 > 4000000000", 1, 0},
        {"u32 = -1", 0, 0},
        {"u64 = 18446744073709551615", 1, 0},
        {"u64 > 9223372036854775807", 1, 0},
        {"u64 < 99999999999999999999999", 1, 1},  // past 64 bits: above every cell
        {"big = -9223372036854775808", 1, 0},
        {"big > -99999999999999999999", 1, 1},
        {"f < 99999999999999999999999", 1, 1},  // past 64 bits: above every FLOAT below 2^64
        {"f <> -99999999999999999999999", 1, 1},
        {"f = 16777217", 0, 0},
        {"f = 16777216", 1, 0},
        {"f < 16777217", 1, 1},
        {"f = 0.1", 0, 1},        // a decimal meets a FLOAT at single precision
        {"f < 0.1", 0, 0},
        {"f = 16777217.0", 1, 0},  // 16777217 rounds to 16777216 as a FLOAT, unlike the integer
        {"d = 0.1", 1, 0},
        // two columns of the row, compared by value (-1 is not 4294967295)
        {"i8 = u32", 0, 0},
        {"i8 < u32", 1, 0},
        {"f > d", 1, 0},
        {"s = s", 1, 1},
        {"s < s", 0, 0},
        {"s = i8", 0, 0},
        {"d > 2", 0, 1},
        {"i < 2.5", 0, 1},
        {"i >= -7.0", 1, 1},
        {"s = 'short'", 1, 0},
        {"s = 'a text longer than twenty-two bytes'", 0, 1},
        {"s <> 'short'", 0, 1},
        // texts against a literal: unsigned bytes, a prefix first, no case folding
        {"s < 'zzz'", 1, 1},
        {"s < 'short'", 0, 1},
        {"s <= 'short'", 1, 1},
        {"s > 'short'", 0, 0},
        {"s > 'shor'", 1, 0},
        {"s >= 'a text'", 1, 1},
        {"s < 'S'", 0, 0},
        {"s > ''", 1, 1},
        {"s < '\xC3\xA9'", 1, 1},
        {"ts = '1970-01-02T00:00:01.5'", 1, 0},
        {"ts < '1970-01-02'", 0, 1},
        {"ts = 'not a time'", 0, 0},
        {"b = 1", 1, 0},
        {"b = TRUE", 1, 0},
        {"b <> 5", 1, 1},
        {"n = 0", 0, 0},          // NULL never compares
        {"n <> 0", 1, 0},
        {"n IS NULL", 0, 1},
        {"n IS NOT NULL", 1, 0},
        {"missing = 1", 0, 0},
        {"missing IS NULL", 0, 0},
        {"i = 7 AND i8 = -1", 1, 0},
        {"i = 8 OR s = 'short'", 1, 0},
        {"(i = 8 OR i = -7) AND b = 0", 0, 1},
        {"5 < i", 1, 0},          // the literal on the left
        {"-8 < i", 1, 1},
        {"i8 LIKE 'x'", 0, 0},
        {"s LIKE 'sh%'", 1, 0},
        {"s LIKE '%bytes'", 0, 1},
        {"s LIKE '%text%'", 0, 1},
        {"s LIKE '%'", 1, 1},
        {"s LIKE 'a%than%bytes'", 0, 1},  // more than one '%' row by row
        {"s LIKE 'a%than%byte'", 0, 0},
        {"s LIKE 'short'", 1, 0},
        {"s LIKE 'SH%'", 0, 0},
        {"s ILIKE 'SH%'", 1, 0},
        {"s ILIKE '%TWENTY%'", 0, 1},
        {"s LIKE 'shor_'", 0, 0},         // '_' is no wildcard, as in the text kernels
        {"s LIKE 'sh%' OR i = -7", 1, 1},
    };
    for (const Case& c : cases) {
        const SqlNode* w = parser_.Where(std::string("SELECT * FROM t WHERE ") + c.where);
        ASSERT_NE(w, nullptr) << c.where;
        EXPECT_EQ(Match(w, 0), c.row0) << c.where;
        EXPECT_EQ(Match(w, 1), c.row1) << c.where;
    }
    // a row past the table, and no running statement: no match
    EXPECT_EQ(Match(parser_.Where("SELECT * FROM t WHERE b <> 5"), 2), 0);
    // Match has already removed its statement, so nothing is running here. The condition b <> 5
    // holds for both existing rows, so a result of 0 can come only from the missing statement.
    EXPECT_EQ(dodb_row_matches(parser_.Where("SELECT * FROM t WHERE b <> 5"), 0), 0);
}

// A mask condition compares the AND of cell and mask. With 6, 2 and 9 in i, the mask 6 gives 6, 2
// and 0, so = 2 selects the middle row and <> 2 the two others. For i8 the cell -1 has to widen to
// -1, since 255 would not equal the literal.
TEST_F(Predicates, MaskConditionsAndTheTableAlias) {
    Row(0, 0, 6, 0, 0, 0, 0, "", 0, 0, 0);
    Row(-1, 0, 2, 0, 0, 0, 0, "", 0, 0, 0);
    Row(0, 0, 9, 0, 0, 0, 0, "", 0, 0, 0, true);
    struct Case {
        const char* where;
        int rows[3];
    } cases[] = {
        {"(i & 6) = 2", {0, 1, 0}},
        {"(i & 6) <> 2", {1, 0, 1}},
        {"(i & 1) = 1", {0, 0, 1}},
        {"(i8 & -1) = -1", {0, 1, 0}},  // the sign-extended value
        {"(n & 0) = 0", {1, 1, 0}},      // a NULL cell never matches
        {"(s & 1) = 0", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const SqlNode* w = parser_.Where(std::string("SELECT * FROM t WHERE ") + c.where);
        ASSERT_NE(w, nullptr) << c.where;
        for (int r = 0; r < 3; ++r) EXPECT_EQ(Match(w, r), c.rows[r]) << c.where << " row " << r;
    }
    // A statement with an alias accepts both the alias and the table's own name as qualifier. Any
    // other qualifier resolves to no column, which counts as no match.
    predtest::Running run(t_, "x");
    EXPECT_EQ(dodb_row_matches(parser_.Where("SELECT * FROM t x WHERE x.i = 6"), 0), 1);
    EXPECT_EQ(dodb_row_matches(parser_.Where("SELECT * FROM t x WHERE t.i = 6"), 0), 1);
    EXPECT_EQ(dodb_row_matches(parser_.Where("SELECT * FROM t x WHERE y.i = 6"), 0), 0);
}

// A row predicate can return only match or no match, so an evaluation error counts as no match and
// is put in a slot that the caller reads after the scan. A caller that does not take it would
// mistake a failed statement for one with few rows.
TEST_F(Predicates, ArithmeticConditionsParkTheirFirstError) {
    Row(0, 0, 6, INT64_MAX, 0, 1.5f, 0, "", 0, 0, 0);
    Row(0, 0, 0, 1, 0, 2.0f, 0, "", 0, 0, 4, true);
    const int32_t four = 4;  // the NULL cell's stored bits would make «n + 1 = 5» true
    // Column 10 is n and byte 4 is the start of row 1's cell. The NULL bit stays as it is; only
    // the bits beneath it change, so a match would prove that the evaluator read the cell without
    // checking for NULL.
    std::memcpy(t_->columns[10].data + 4, &four, 4);
    struct Case {
        const char* where;
        int row0, row1;
        // Each error comes from one row while the other is still evaluated: 12 / i gives 2 for i =
        // 6 and a division error for i = 0, and big + 1 overflows in row 0 but matches in row 1.
        int64_t error;  // the parked error after both rows
    } cases[] = {
        {"i * 2 = 12", 1, 0, 0},
        {"i + 1 > 0.5", 1, 1, 0},
        {"f * 2 = 3", 1, 0, 0},
        {"f * 2 > 3.5", 0, 1, 0},
        {"12 / i = 2", 1, 0, DODB_E_DIVISION},
        {"big + 1 > 0", 0, 1, DODB_E_OVERFLOW},
        {"n + 1 = 5", 0, 0, 0},  // a NULL operand: no match
        {"missing + 1 = 5", 0, 0, DODB_E_NO_COLUMN},
    };
    for (const Case& c : cases) {
        const SqlNode* w = parser_.Where(std::string("UPDATE t SET i = 1 WHERE ") + c.where);
        ASSERT_NE(w, nullptr) << c.where;
        EXPECT_EQ(Match(w, 0), c.row0) << c.where;
        EXPECT_EQ(Match(w, 1), c.row1) << c.where;
        // Both rows have to be evaluated before the slot is taken, and it has to be taken in each
        // case, or the error would be reported for the next one.
        EXPECT_EQ(dodb_first_row_error_take(), c.error) << c.where;
        EXPECT_EQ(dodb_first_row_error_take(), 0) << "taking clears the slot";
    }
    // The slot keeps the first error: -50 arrives while -51 is still parked and is dropped.
    dodb_first_row_error_park(-51);
    dodb_first_row_error_park(-50);
    EXPECT_EQ(dodb_first_row_error_take(), -51);
}

TEST_F(Predicates, JoinedRowsByQualifierAliasAndFromOrder) {
    Row(0, 4294967295u, 1, 0, 0, 0, 0, "left", 0, 0, 0);
    dodb_table* u = dodbtest::MakeTable("u", {{"id", DODB_INT}, {"u32", DODB_UINT32}, {"name", DODB_VARCHAR}});
    dodb_table* v = dodbtest::MakeTable("v", {{"id", DODB_INT}, {"w", DODB_FLOAT}});
    ASSERT_NE(u, nullptr);
    ASSERT_NE(v, nullptr);
    const int32_t ids[2] = {1, 2};
    // The two u32 values lie on either side of 4000000000, while t's single value is above it.
    // This tells which table a name was resolved to.
    const uint32_t u32s[2] = {3, 4000000001u};
    dodb_text_cell names[2] = {dodbtest::Text("alpha"), dodbtest::Text("a long name of more than 22 bytes")};
    for (int r = 0; r < 2; ++r) dodbtest::PushRaw(u, {&ids[r], &u32s[r], &names[r]});
    const float w = 16777216.0f;
    dodbtest::PushRaw(v, {&ids[1], &w});

    dodb_exec_state st{};
    // For a join the statement lists tables, aliases and current rows in parallel arrays in FROM
    // order. Entries left zero by the initializer mean no alias, as for t and v here.
    st.joinCount = 3;
    st.joinTables[0] = t_;
    st.joinTables[1] = u;
    st.joinTables[2] = v;
    st.joinAliases[1] = "b";
    st.joinAliasLengths[1] = 1;
    st.joinRows[0] = 0;
    st.joinRows[2] = 0;
    // Installed directly and not through Running, so TearDown is what clears the pointer again.
    dodb_exec_set_current(&st);
    struct Case {
        const char* where;
        // Expected results with u at row 0 and at row 1; t and v stay at their row 0. A condition
        // that does not touch u must give the same answer twice.
        int uRow0, uRow1;
    } cases[] = {
        {"u32 > 4000000000", 1, 1},        // unqualified: the first table that has it (t)
        {"b.u32 > 4000000000", 0, 1},
        {"u.u32 > 4000000000", 0, 1},      // the table's own name still qualifies it
        {"t.u32 > 4000000000", 1, 1},
        {"b.id = 1", 1, 0},
        {"id = 1", 1, 0},                  // t has no id: u.id is the first
        {"v.id = 2", 1, 1},
        {"w = 16777217", 0, 0},            // values, not bit patterns
        {"v.w < 16777217", 1, 1},
        {"name = 'a long name of more than 22 bytes'", 0, 1},
        {"b.name <> 'alpha' AND t.s = 'left'", 0, 1},
        {"x.id = 1", 0, 0},                // no such table
        {"nothing = 1", 0, 0},
        {"b.name IS NULL", 0, 0},
    };
    for (const Case& c : cases) {
        const SqlNode* cond = parser_.Where(std::string("SELECT * FROM t WHERE ") + c.where);
        ASSERT_NE(cond, nullptr) << c.where;
        // Moving to another row combination means changing joinRows; the predicate reads the rows
        // from the statement at each call, so the same parsed condition can be used again.
        st.joinRows[1] = 0;
        EXPECT_EQ(dodb_join_row_matches(cond), c.uRow0) << c.where;
        st.joinRows[1] = 1;
        EXPECT_EQ(dodb_join_row_matches(cond), c.uRow1) << c.where;
    }
    st.joinCount = 0;
    // With no joined tables a name has nothing to resolve against, so the condition does not
    // match.
    EXPECT_EQ(dodb_join_row_matches(parser_.Where("SELECT * FROM t WHERE id = 1")), 0);
}

// Fills eight join slots. An unqualified name takes the first table in FROM order that has the
// column, so x = 70 fails although j7 holds 70. A qualified name is looked up in its own table
// alone, so a0.only_last finds nothing.
TEST_F(Predicates, JoinsOfEightTablesResolveInFromOrder) {
    dodb_exec_state st{};
    static const char* const names[8] = {"j0", "j1", "j2", "j3", "j4", "j5", "j6", "j7"};
    static const char* const aliases[8] = {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7"};
    for (int32_t k = 0; k < 8; ++k) {
        // every table has x; only the last has only_last
        std::vector<Col> cols = {{"x", DODB_INT}};
        if (k == 7) cols.push_back({"only_last", DODB_INT});
        dodb_table* j = dodbtest::MakeTable(names[k], cols);
        ASSERT_NE(j, nullptr);
        // Table k holds x = 10 * k, so the value shows which table answered. The second value has
        // a column only in the last table.
        const int32_t x = 10 * k, last = 77;
        dodbtest::PushRaw(j, {&x, &last});
        st.joinTables[k] = j;
        st.joinAliases[k] = aliases[k];
        st.joinAliasLengths[k] = 2;
    }
    st.joinCount = 8;
    dodb_exec_set_current(&st);
    struct Case {
        const char* where;
        int matches;
    } cases[] = {
        {"x = 0", 1},           // the first table's x
        {"x = 70", 0},
        {"a7.x = 70", 1},
        {"j5.x = 50", 1},
        {"a3.x = 30 AND a6.x = 60", 1},
        {"only_last = 77", 1},
        {"a0.only_last = 77", 0},
        {"a8.x = 0", 0},
    };
    for (const Case& c : cases) {
        const SqlNode* w = parser_.Where(std::string("SELECT * FROM j0 WHERE ") + c.where);
        ASSERT_NE(w, nullptr) << c.where;
        EXPECT_EQ(dodb_join_row_matches(w), c.matches) << c.where;
    }
}

// ---------------------------------------------------------------------------------------
// Path checks and typing

TEST_F(Predicates, WhereChecksAndVectorEligibility) {
    // pos is a composite column, marked by the VEC3 kind shifted into its flags, and z is a column
    // of kind ZEROSIZE. These are the two sorts of column a condition cannot compare as a whole.
    dodb_table* c = dodbtest::MakeTable(
        "c", {{"pos", DODB_FLOAT, uint32_t(DODB_VEC3) << DODB_COL_COMPOSITE_SHIFT}, {"z", DODB_ZEROSIZE},
              {"i", DODB_INT}, {"s", DODB_VARCHAR}, {"f", DODB_FLOAT}, {"b", DODB_BOOL}, {"u", DODB_UINT64}});
    ASSERT_NE(c, nullptr);
    struct Case {
        const char* where;
        // Result of the column check: 0 is accepted, -1 an unknown column, -2 a composite used
        // without naming an element and -3 a zero-size column.
        int check;
        // 0 when the vector path can answer the condition and -1 when it cannot. A refusal here is
        // no error by itself: several conditions pass the column check and are still not eligible.
        int vector;
    } cases[] = {
        {"i = 1", 0, 0},
        {"i = 1 AND s = 'x'", 0, 0},
        {"i = 1 OR q = 2", -1, -1},
        {"pos = 1", -2, -1},
        {"pos.y = 1", 0, 0},
        {"pos_2 > 1.5", 0, 0},
        {"z = 1", -3, -1},
        {"i + 1 = 2", 0, 0},
        {"i + q = 2", -1, -1},
        {"f * 2 = 1.5", 0, 0},
        {"f * 2 = 1", 0, -1},       // a floating expression needs a decimal literal
        {"i * 2 = 1.5", 0, -1},
        {"s LIKE 'a%'", 0, 0},
        {"i LIKE 'a%'", 0, -1},
        {"s = 'x' AND s LIKE 'a%'", 0, -1},  // LIKE only at the top
        {"s < 'x'", 0, 0},  // texts compare bytewise in every statement
        {"i = 'x'", 0, -1},
        {"i = 1.5", 0, -1},
        {"f = 16777217", 0, 0},     // the scan gets the exact neighbour
        {"f = 99999999999999999999999", 0, -1},
        {"u = 99999999999999999999999", 0, 0},
        {"b = 1", 0, 0},
        {"b = 0.5", 0, -1},
        {"(i & 1) = 1", 0, -1},
        {"i IS NULL", 0, 0},
        {"q IS NULL", -1, -1},
        {"5 < i", 0, -1},
    };
    for (const Case& k : cases) {
        const SqlNode* w = parser_.Where(std::string("UPDATE c SET i = 1 WHERE ") + k.where);
        ASSERT_NE(w, nullptr) << k.where;
        EXPECT_EQ(dodb_where_check_columns(w, c), k.check) << k.where;
        EXPECT_EQ(dodb_vector_where_ok(w, c), k.vector) << k.where;
    }
    // 33 nested levels of arithmetic are typed -2 and so not eligible
    predtest::Nodes& n = nodes_;
    // Each round makes the previous tree the left operand of a new addition, so the name ends up
    // as deep as the number of rounds.
    SqlNode* e = n.Name("i");
    for (int d = 0; d < 33; ++d) e = n.Arith(1, e, n.Int(1));
    EXPECT_EQ(dodb_expr_type(e, c, 0), -2);
    EXPECT_EQ(dodb_vector_where_ok(n.Cond(DODB_OP_GT, e, n.Int(0)), c), -1);
    SqlNode* shallow = n.Name("i");
    for (int d = 0; d < 32; ++d) shallow = n.Arith(1, shallow, n.Int(1));
    // Together with the case above this fixes the limit: 32 levels are typed as integer (0), and
    // one more is refused.
    EXPECT_EQ(dodb_expr_type(shallow, c, 0), 0);
}

TEST_F(Predicates, ColumnsThatMayNotTakePartInExpressions) {
    dodb_table* x = dodbtest::MakeTable("x", {{"a", DODB_INT}, {"b", DODB_INT}, {"c", DODB_INT}, {"d", DODB_INT},
                                              {"e", DODB_INT}, {"f", DODB_DOUBLE}, {"s", DODB_VARCHAR},
                                              {"g", DODB_BOOL}, {"h", DODB_FLOAT16}, {"ts", DODB_TIMESTAMP}});
    ASSERT_NE(x, nullptr);
    // The flags are set by hand after creation to give four otherwise plain INT columns one
    // disqualifying property each: unique, having NULLs, AOS layout and, for e, a hash index.
    x->columns[1].flags |= DODB_COL_UNIQUE;
    x->columns[2].flags |= DODB_COL_HAS_NULLS;
    x->columns[3].flags |= DODB_COL_AOS;
    x->columns[4].hashIndex = dodb_hash_index_build_column(&x->columns[4], 0);
    ASSERT_NE(x->columns[4].hashIndex, nullptr);
    struct Case {
        const char* name;
        // The column kind when the column may be used in an expression, -2 when it exists but may
        // not, and -1 when there is no such column. Names match without regard to case, as the
        // entry for "A" shows.
        int kind;
    } cases[] = {{"a", DODB_INT}, {"A", DODB_INT}, {"b", -2},  {"c", -2},          {"d", -2},
                 {"e", -2},       {"f", DODB_DOUBLE}, {"s", -2}, {"g", -2}, {"h", -2},
                 {"ts", DODB_TIMESTAMP}, {"zz", -1}};
    for (const Case& c : cases) EXPECT_EQ(dodb_expr_column_kind(x, nodes_.Name(c.name)), c.kind) << c.name;
    // the plain kind lookup does not care what an expression may use
    EXPECT_EQ(dodb_column_kind_of(x, nodes_.Name("b")), DODB_INT);
    EXPECT_EQ(dodb_column_kind_of(x, nodes_.Name("h")), DODB_FLOAT16);
    EXPECT_EQ(dodb_column_kind_of(x, nodes_.Name("s")), DODB_VARCHAR);
    EXPECT_EQ(dodb_column_kind_of(x, nodes_.Name("zz")), -1);
    // A type of 1 means floating: one DOUBLE operand makes the whole sum floating. One refused
    // operand, an unknown operator code or a string gives -2 for the whole tree.
    EXPECT_EQ(dodb_expr_type(nodes_.Arith(1, nodes_.Name("a"), nodes_.Name("f")), x, 0), 1);
    EXPECT_EQ(dodb_expr_type(nodes_.Arith(1, nodes_.Name("a"), nodes_.Name("b")), x, 0), -2);
    EXPECT_EQ(dodb_expr_type(nodes_.Arith(9, nodes_.Name("a"), nodes_.Name("a")), x, 0), -2);
    EXPECT_EQ(dodb_expr_type(nodes_.Str("q"), x, 0), -2);
}

// ---------------------------------------------------------------------------------------
// Evaluators

TEST_F(Predicates, IntegerAndFloatingEvaluation) {
    // The cells sit where evaluation can fail: big is -2^63, so subtracting 1 or dividing by -1
    // leaves the range; u64 is 2^63, one more than the largest signed value; d is DBL_MAX.
    Row(-3, 4000000000u, -7, INT64_MIN, uint64_t(1) << 63, 1.5f, DBL_MAX, "", 99, 1, 0);
    struct IntCase {
        SqlNode* e;
        int rc;
        int64_t value;
    };
    predtest::Nodes& n = nodes_;
    // The operator codes of an arithmetic node are 1 for +, 2 for -, 3 for * and 4 for /. The sum
    // of -2^63 and 2^63 - 1 is -1 and succeeds, so a large operand alone is no overflow; the
    // result decides.
    const IntCase ints[] = {
        {n.Name("i8"), 0, -3},
        {n.Name("u32"), 0, 4000000000},
        {n.Name("ts"), 0, 99},
        {n.Name("u64"), DODB_E_OVERFLOW, 0},
        {n.Name("f"), DODB_E_EXPRESSION, 0},
        {n.Name("b"), DODB_E_EXPRESSION, 0},
        {n.Name("nope"), DODB_E_NO_COLUMN, 0},
        {n.Arith(4, n.Name("i"), n.Int(2)), 0, -3},             // truncated toward zero
        {n.Arith(4, n.Int(7), n.Int(-2)), 0, -3},
        {n.Arith(4, n.Name("i"), n.Int(0)), DODB_E_DIVISION, 0},
        {n.Arith(4, n.Name("big"), n.Int(-1)), DODB_E_OVERFLOW, 0},  // -2^63 / -1
        {n.Arith(1, n.Int(INT64_MAX), n.Int(1)), DODB_E_OVERFLOW, 0},
        {n.Arith(2, n.Name("big"), n.Int(1)), DODB_E_OVERFLOW, 0},
        {n.Arith(3, n.Name("u32"), n.Name("u32")), DODB_E_OVERFLOW, 0},  // 1.6e19 passes 2^63
        {n.Arith(3, n.Int(INT64_MIN), n.Int(-1)), DODB_E_OVERFLOW, 0},
        {n.Arith(1, n.Name("big"), n.Int(INT64_MAX)), 0, -1},
        {n.UInt(uint64_t(1) << 63), DODB_E_OVERFLOW, 0},          // 2^63 is no signed value
        {n.Overflow(false), DODB_E_OVERFLOW, 0},
        {n.Dec(1.5), DODB_E_EXPRESSION, 0},
        {n.Str("1"), DODB_E_EXPRESSION, 0},
        {n.Arith(7, n.Int(1), n.Int(1)), DODB_E_EXPRESSION, 0},
    };
    for (size_t k = 0; k < sizeof(ints) / sizeof(ints[0]); ++k) {
        int64_t v = 12345;
        const int rc = dodb_eval_int(ints[k].e, 0, t_, &v);
        EXPECT_EQ(rc, ints[k].rc) << k;
        // The output is compared on success only; its content after an error is not part of what
        // is tested.
        if (rc == 0) {
            EXPECT_EQ(v, ints[k].value) << k;
        }
    }
    int64_t cell = 0;
    EXPECT_EQ(dodb_cell_as_i64(n.Name("i"), 0, t_, &cell), 0);
    EXPECT_EQ(cell, -7);
    EXPECT_EQ(dodb_cell_as_i64(n.Name("d"), 0, t_, &cell), DODB_E_EXPRESSION);
    EXPECT_EQ(dodb_cell_as_i64(n.Name("x"), 0, t_, &cell), DODB_E_NO_COLUMN);
    // t has one row, so row 1 is the first invalid index. The row is checked before the cell is
    // read.
    EXPECT_EQ(dodb_cell_as_i64(n.Name("i"), 1, t_, &cell), DODB_E_INVALID);  // past the rows
    EXPECT_EQ(dodb_eval_int(n.Name("i"), 1, t_, &cell), DODB_E_INVALID);

    struct RealCase {
        SqlNode* e;
        int rc;
        double value;
    };
    // The same expression can differ between the evaluators: i / 2 is -3.5 here and -3 above. An
    // infinite result is an overflow when it arises from finite operands, as in DBL_MAX * 10. A
    // UINT64 literal may use all 64 bits, while a u64 cell of 2^63 is still refused.
    const RealCase reals[] = {
        {n.Name("f"), 0, 1.5},
        {n.Name("i"), 0, -7.0},
        {n.Arith(3, n.Name("f"), n.Int(3)), 0, 4.5},
        {n.Arith(4, n.Int(1), n.Dec(0.0)), DODB_E_DIVISION, 0},
        {n.Arith(4, n.Int(1), n.Dec(-0.0)), DODB_E_DIVISION, 0},
        {n.Arith(3, n.Name("d"), n.Int(10)), DODB_E_OVERFLOW, 0},
        {n.Arith(1, n.Dec(INFINITY), n.Int(1)), 0, INFINITY},   // already infinite: returned as is
        {n.Arith(4, n.Name("i"), n.Int(2)), 0, -3.5},
        {n.UInt(~uint64_t(0)), 0, 18446744073709551615.0},
        {n.Name("u64"), DODB_E_OVERFLOW, 0},
    };
    for (size_t k = 0; k < sizeof(reals) / sizeof(reals[0]); ++k) {
        double v = 0;
        const int rc = dodb_eval_double(reals[k].e, 0, t_, &v);
        EXPECT_EQ(rc, reals[k].rc) << k;
        if (rc == 0) {
            EXPECT_EQ(v, reals[k].value) << k;
        }
    }
}

// ---------------------------------------------------------------------------------------
// UPDATE with expressions

class UpdateExpressions : public Predicates {
protected:
    void SetUp() override {
        // The base SetUp has to come first because it empties the store; x is created in the fresh
        // one.
        Predicates::SetUp();
        x_ = dodbtest::MakeTable("x", {{"a", DODB_INT}, {"b", DODB_INT}, {"i8", DODB_INT8}, {"f", DODB_FLOAT},
                                       {"d", DODB_DOUBLE}, {"u", DODB_UINT16}, {"id", DODB_BIGINT}});
        ASSERT_NE(x_, nullptr);
        // Identity columns are counted from 1: 7 is id, the column with index 6, and 0 stands for
        // no identity column.
        x_->identityColumn = 7;
        for (int32_t r = 0; r < 3; ++r) {
            const int32_t a = r + 1, b = 10 * (r + 1);
            // Row 2 holds the largest INT8, so i8 + 1 succeeds for rows 0 and 1 and fails at the
            // last one.
            const int8_t i8 = r == 2 ? 127 : int8_t(r);
            const float f = 0.5f;
            const double d = 2.0;
            const uint16_t u = 7;
            const int64_t id = r;
            dodbtest::PushRaw(x_, {&a, &b, &i8, &f, &d, &u, &id});
        }
        // Built after the rows are in place, so the page starts with the range 1 to 3 and an
        // update beyond it has to widen the entry.
        ASSERT_GT(dodb_zone_map_build(&x_->columns[0], 3), 0u);
    }
    template <typename T>
    T Cell(uint32_t column, uint64_t row) {
        // Reads the stored bytes directly, bypassing the evaluators under test. T has to have the
        // column's cell width, or the row offset would be wrong.
        T v;
        std::memcpy(&v, x_->columns[column].data + row * sizeof(T), sizeof(T));
        return v;
    }
    // Runs the SET list over the given rows. With apply 0 it evaluates and checks without storing;
    // with 1 it stores.
    int64_t Apply(const std::string& set, int apply, std::vector<uint32_t> rows = {0, 1, 2}) {
        const SqlNode* u = parser_.Parse("UPDATE x SET " + set);
        EXPECT_NE(u, nullptr) << set;
        if (!u) return 1;
        return dodb_update_apply_exprs(u, x_, rows.data(), rows.size(), apply);
    }
    int Check(const std::string& set) {
        const SqlNode* u = parser_.Parse("UPDATE x SET " + set);
        EXPECT_NE(u, nullptr) << set;
        // On a parse failure the 1 returned equals a valid result of the check, but the EXPECT
        // above has already failed the test by then.
        return u ? dodb_set_list_check(u, x_) : 1;
    }
    dodb_table* x_ = nullptr;
};

TEST_F(UpdateExpressions, AssignmentsReadTheRowBeforeTheUpdate) {
    ASSERT_EQ(Apply("a = b, b = a", 0), 0);
    EXPECT_EQ(Cell<int32_t>(0, 0), 1);  // a dry run stores nothing
    // The swap works only if all right-hand sides are evaluated before the first store; storing a
    // first would copy b's value back onto itself.
    ASSERT_EQ(Apply("a = b, b = a", 1), 0);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(Cell<int32_t>(0, r), 10 * (r + 1));
        EXPECT_EQ(Cell<int32_t>(1, r), r + 1);
    }
    // Row 1 now holds a = 20 and b = 2, so a becomes 20 * 1000 + 2 = 20002. Had the new a been
    // used for d, the result would be 10001.
    ASSERT_EQ(Apply("a = a * 1000 + b, f = f * 3, d = a / 2", 1, {1}), 0);
    EXPECT_EQ(Cell<int32_t>(0, 1), 20002);
    EXPECT_EQ(Cell<float>(3, 1), 1.5f);
    EXPECT_EQ(Cell<double>(4, 1), 10.0);  // a / 2 with the old a (20), integer division
    // the zone map's page now covers the new value
    EXPECT_GE(int64_t(x_->columns[0].zoneMap[0].max), 20002);
    // Above 2^24 neighbouring FLOAT values are 2 apart, so 10 + 16777217 = 16777227 lies halfway
    // between 16777226 and 16777228.
    ASSERT_EQ(Apply("f = a + 16777217", 1, {0}), 0);
    EXPECT_EQ(Cell<float>(3, 0), 16777228.0f);  // 16777227 rounded to single precision (to even)
}

TEST_F(UpdateExpressions, FailuresStoreNothing) {
    struct Case {
        const char* set;
        // OVERFLOW means that the calculation left the range of the 64-bit integer or the double,
        // BOUND that the result is valid but does not fit the column. For example, u - 8 is -1, a
        // fine integer but no UINT16.
        int64_t rc;
    } cases[] = {
        {"i8 = i8 + 1", DODB_E_BOUND},                  // row 2 holds 127
        {"a = 9223372036854775807 + 1", DODB_E_OVERFLOW},
        {"a = b / 0", DODB_E_DIVISION},
        {"u = u - 8", DODB_E_BOUND},
        {"f = d * 1e300 * 1e300", DODB_E_OVERFLOW},
        {"f = d * 1e39", DODB_E_BOUND},                 // finite as a double, not as a FLOAT
        {"a = q + 1", DODB_E_NO_COLUMN},
        {"q = a + 1", DODB_E_NO_COLUMN},
        {"a = 'x'", DODB_E_EXPRESSION},
        {"a = f + 1", DODB_E_KIND},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Apply(c.set, 0), c.rc) << c.set;
        for (int r = 0; r < 3; ++r) {
            // All the columns named by successful parts of a case are compared with their initial
            // values, since rows 0 and 1 may pass before row 2 fails.
            EXPECT_EQ(Cell<int8_t>(2, r), r == 2 ? 127 : r) << c.set;
            EXPECT_EQ(Cell<int32_t>(0, r), r + 1) << c.set;
            EXPECT_EQ(Cell<uint16_t>(5, r), 7) << c.set;
        }
    }
    // with apply 1 the rows before the failing one keep their new values
    EXPECT_EQ(Apply("i8 = i8 + 1", 1), DODB_E_BOUND);
    // Row 0 went from 0 to 1 before row 2 stopped the run, so a statement that must change all
    // rows or none needs a run with apply 0 over the same rows first.
    EXPECT_EQ(Cell<int8_t>(2, 0), 1);
    EXPECT_EQ(Cell<int8_t>(2, 2), 127);
    // a CHECK range bounds integer values
    x_->columns[1].hasCheck = 1;
    // With b at 10, 20 and 30, adding 5 gives 15, 25 and 35. The range includes its ends, so 25
    // passes and 35 fails, which is why the list without row 2 succeeds.
    x_->columns[1].checkMin = 0;
    x_->columns[1].checkMax = 25;
    EXPECT_EQ(Apply("b = b + 5", 0), DODB_E_BOUND);
    EXPECT_EQ(Apply("b = b + 5", 0, {0, 1}), 0);
    // Rows 0 to 2 exist, so 3 is the first row number past the table.
    const uint32_t beyond = 3;
    EXPECT_EQ(Apply("b = b + 5", 0, {beyond}), DODB_E_INVALID);
}

TEST_F(UpdateExpressions, SetListChecks) {
    struct Case {
        std::string set;
        // 0 means no assignment needs the expression path, 1 that at least one does, and a
        // negative value is an error. Once one assignment is an expression the whole list is
        // checked, so b = 'x' passes beside a = 1 but not beside a = b.
        int rc;
    } cases[] = {
        {"a = 1, b = 2", 0},                 // no arithmetic: the plain UPDATE path
        {"a = b", 1},                        // a column copy is an expression
        {"a = b, b = a", 1},
        {"a = 1, b = 'x'", 0},
        {"a = b, b = 'x'", DODB_E_EXPRESSION},
        {"a = f", DODB_E_KIND},
        {"a = a + 1", 1},
        {"f = f + 1.5", 1},
        {"a = a + 1.5", DODB_E_KIND},
        {"a = a + 1, f = 1.5", 1},
        {"a = a + 1, b = 1.5", DODB_E_KIND},
        {"a = a + 1, b = 'x'", DODB_E_EXPRESSION},
        {"a = a + 1, b = NULL", DODB_E_EXPRESSION},
        {"a = q + 1", DODB_E_NO_COLUMN},
        {"q = a + 1", DODB_E_NO_COLUMN},
    };
    for (const Case& c : cases) EXPECT_EQ(Check(c.set), c.rc) << c.set;
    std::string sixteen = "a = a + 1", seventeen;
    // Sixteen assignments, the first an expression, are the most the check accepts. The
    // seventeenth is refused by the check and by the update itself.
    for (int k = 0; k < 15; ++k) sixteen += ", b = 1";
    seventeen = sixteen + ", b = 2";
    EXPECT_EQ(Check(sixteen), 1);
    EXPECT_EQ(Check(seventeen), DODB_E_EXPRESSION);
    EXPECT_EQ(Apply(seventeen, 0), DODB_E_EXPRESSION);
    // A unique column is refused on both sides, as the target and as an operand.
    x_->columns[1].flags |= DODB_COL_UNIQUE;
    EXPECT_EQ(Check("b = a + 1"), DODB_E_EXPRESSION);
    EXPECT_EQ(Check("a = b + 1"), DODB_E_EXPRESSION);

    // The target is found without regard to case. Reading id on the right-hand side does not count
    // as assigning it.
    EXPECT_EQ(dodb_set_targets_identity(parser_.Parse("UPDATE x SET a = 1, ID = 2"), x_), 1);
    EXPECT_EQ(dodb_set_targets_identity(parser_.Parse("UPDATE x SET a = id + 1"), x_), 0);
    x_->identityColumn = 0;
    EXPECT_EQ(dodb_set_targets_identity(parser_.Parse("UPDATE x SET id = 2"), x_), 0);
}

TEST_F(UpdateExpressions, FitsAndStores) {
    struct IntFit {
        uint32_t kind;
        int64_t value;
        // 0 when the value fits and -20 when it does not. A FLOAT column accepts any integer
        // listed here, INT64_MAX included, because rounding is not a range error.
        int rc;
    } ints[] = {
        {DODB_INT8, 127, 0},          {DODB_INT8, 128, -20},        {DODB_INT8, -128, 0},
        {DODB_INT8, -129, -20},       {DODB_UINT8, 255, 0},         {DODB_UINT8, -1, -20},
        {DODB_INT16, -32769, -20},    {DODB_UINT16, 65535, 0},      {DODB_UINT16, 65536, -20},
        {DODB_INT, INT32_MIN, 0},     {DODB_INT, INT64_C(2147483648), -20},
        {DODB_UINT32, INT64_C(4294967295), 0}, {DODB_UINT32, INT64_C(4294967296), -20},
        {DODB_UINT64, -1, -20},       {DODB_UINT64, INT64_MAX, 0},  {DODB_BIGINT, INT64_MIN, 0},
        {DODB_TIMESTAMP, INT64_MIN, 0}, {DODB_FLOAT, INT64_MAX, 0},
    };
    for (const IntFit& c : ints) {
        // A zeroed column has no CHECK range, so the limits of the kind alone decide.
        dodb_column col{};
        col.kind = c.kind;
        EXPECT_EQ(dodb_int_fits_column(&col, c.value), c.rc) << dodb_kind_name(c.kind) << " " << c.value;
    }
    dodb_column checked{};
    checked.kind = DODB_INT;
    checked.hasCheck = 1;
    // Both ends belong to the range: 5 fits, while 6 and -6 are refused although INT could hold
    // them.
    checked.checkMin = -5;
    checked.checkMax = 5;
    EXPECT_EQ(dodb_int_fits_column(&checked, 5), 0);
    EXPECT_EQ(dodb_int_fits_column(&checked, 6), -20);
    EXPECT_EQ(dodb_int_fits_column(&checked, -6), -20);

    // What counts is the value after rounding to the column's precision. 3.4028235e38 + 1e30 is
    // slightly above FLT_MAX but rounds down to it and fits; 1e-50 becomes zero and fits as well.
    // NaN and infinity are refused for both kinds.
    struct RealFit {
        uint32_t kind;
        double value;
        int rc;
    } reals[] = {
        {DODB_FLOAT, 3.4e38, 0},   {DODB_FLOAT, double(FLT_MAX), 0}, {DODB_FLOAT, 3.4028235e38 + 1e30, 0},
        {DODB_FLOAT, 3.5e38, -20}, {DODB_FLOAT, -1e39, -20},         {DODB_FLOAT, NAN, -20},
        {DODB_FLOAT, 1e-50, 0},    {DODB_DOUBLE, DBL_MAX, 0},        {DODB_DOUBLE, INFINITY, -20},
        {DODB_DOUBLE, NAN, -20},
    };
    for (const RealFit& c : reals) {
        dodb_column col{};
        col.kind = c.kind;
        EXPECT_EQ(dodb_double_fits_column(&col, c.value), c.rc) << dodb_kind_name(c.kind) << " " << c.value;
    }

    // stores in the column's width, leaving the neighbours alone
    dodb_column* i8 = &x_->columns[2];
    // The last argument tells how to read the 64 bits: 0 for an integer value, 1 for the pattern
    // of a double. Storing -1 in a one-byte column may change one byte, so rows 0 and 2 are
    // checked too.
    dodb_store_value(i8, 1, uint64_t(-1), 0);
    EXPECT_EQ(Cell<int8_t>(2, 0), 0);
    EXPECT_EQ(Cell<int8_t>(2, 1), -1);
    EXPECT_EQ(Cell<int8_t>(2, 2), 127);
    dodb_store_value(&x_->columns[3], 0, 16777217, 0);
    EXPECT_EQ(Cell<float>(3, 0), 16777216.0f);
    double big = 1e300;
    uint64_t bits;
    std::memcpy(&bits, &big, 8);
    // The store does no range check of its own: 1e300 becomes infinity in a FLOAT. The caller has
    // to ask dodb_double_fits_column first.
    dodb_store_value(&x_->columns[3], 1, bits, 1);
    EXPECT_TRUE(std::isinf(Cell<float>(3, 1)));
    dodb_store_value(&x_->columns[4], 2, 7, 0);
    EXPECT_EQ(Cell<double>(4, 2), 7.0);
    dodb_store_value(&x_->columns[0], 2, bits, 1);  // saturated, never undefined
    EXPECT_EQ(Cell<int32_t>(0, 2), -1);              // INT64_MAX's low four bytes
    // BOOL sets its bit; a text cell is left alone
    Row(0, 0, 0, 0, 0, 0, 0, "keep", 0, 0, 0);
    // Column 9 is b, whose cells are single bits, so the store has to set a bit and not write a
    // byte.
    dodb_store_value(&t_->columns[9], 0, 1, 0);
    EXPECT_TRUE(dodb_bit_get(t_->columns[9].data, 0));
    // Column 7 is the text column. Eight raw bytes written there would overwrite part of the cell,
    // so the old text must still compare equal.
    dodb_store_value(&t_->columns[7], 0, 0x4141414141414141ull, 0);
    EXPECT_EQ(dodb_text_cell_equals(t_->columns[7].data, "keep", 4), 1);
}

}  // namespace
