// Columnar result writers: exact layouts, measuring against writing, and the fitting of
// rows to the capacity.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "Ecs/DoDB/DoDbKernels.h"
#include "ResultTestUtil.h"

using namespace restest;

namespace {

// The 0xEE fill shows which bytes a writer touched. Padding and NULL cells have to be zeroed by
// the writer, as the buffer does not start out zero.
std::vector<uint8_t> Buffer(uint64_t n) { return std::vector<uint8_t>(n, 0xEE); }

// The header ends at 9 + 3 * 4 = 21. With four rows the columns' data lies at 24, 44 and 64, so
// the result ends at 80. Five rows would end at 92, beyond the capacity of 83, so the writer must
// stop at four.
TEST(ResultWriters, ThreeIntColumnsCutToFourRows) {
    TestColumn a, b, c;
    std::vector<std::optional<int32_t>> v;
    for (int i = 0; i < 10; ++i) v.push_back(i * 7);
    Fill(a, DODB_INT, v, false);
    Fill(b, DODB_INT, v, false);
    Fill(c, DODB_INT, v, false);
    const dodb_column* cols[3] = {&a.rec, &b.rec, &c.rec};
    auto buf = Buffer(512);
    const uint64_t start = PutHeader(buf.data(), {DODB_INT, DODB_INT, DODB_INT});
    // Header plus four rows: per column one bitmap byte, then padding to 4 and 16 bytes.
    dodb_result_source src[3] = {{&a.rec, 0, 0, 0, 0}, {&b.rec, 0, 0, 0, 0}, {&c.rec, 0, 0, 0, 0}};
    // A null buffer with unlimited capacity only measures. The position has to begin at the real
    // header length, because padding depends on absolute offsets. The call returns an end offset,
    // not a size, which is why it can serve as a capacity below.
    dodb_result_output m{nullptr, ~0ull, start, 0, 0};
    const uint64_t four = dodb_result_write_columns(&m, src, 3, nullptr, 4, 0, nullptr, nullptr);
    int64_t end = dodb_result_write_rows(buf.data(), four + 3, start, cols, 3, nullptr, 10);
    ASSERT_GT(end, 0);
    EXPECT_LE(uint64_t(end), four + 3);
    Header h;
    auto got = ReadColumnarResult(buf.data(), uint64_t(end), &h);
    // The row count in the header is the only sign that rows were cut. It is asserted because the
    // loops below index four rows.
    ASSERT_EQ(h.rows, 4u);
    for (int col = 0; col < 3; ++col)
        for (int r = 0; r < 4; ++r) EXPECT_EQ(got[col][r], Bytes<int32_t>(r * 7));
    EXPECT_EQ(buf[uint64_t(end)], 0xEE) << "nothing written past the end";
}

TEST(ResultWriters, TextOffsetsAndBytes) {
    TestColumn t;
    FillText(t, {std::string("ab"), std::nullopt, std::string("cde")});
    const dodb_column* cols[1] = {&t.rec};
    auto buf = Buffer(256);
    const uint64_t start = PutHeader(buf.data(), {DODB_VARCHAR}, {"t"});  // 9 + 3 = 12
    int64_t end = dodb_result_write_rows(buf.data(), buf.size(), start, cols, 1, nullptr, 3);
    ASSERT_EQ(start, 12u);
    // bitmap at 12, padding 13..15, offsets at 16: 0 2 2 5, bytes at 32.
    ASSERT_EQ(end, 16 + 16 + 5);
    // Bits 0 and 2 are set for the two texts; bit 1 is clear for the NULL.
    EXPECT_EQ(buf[12], 0x05);
    // The OR is zero only if all three padding bytes are, and they held 0xEE before the call.
    EXPECT_EQ(buf[13] | buf[14] | buf[15], 0);
    const uint32_t expected[4] = {0, 2, 2, 5};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Get<uint32_t>(buf.data() + 16 + 4 * i), expected[i]);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data() + 32), 5), "abcde");
    // PutHeader left tag 1 here, so this shows that the writer sets the columnar tag itself.
    EXPECT_EQ(buf[0], 7);
    EXPECT_EQ(Get<uint32_t>(buf.data() + 5), 3u);
}

TEST(ResultWriters, BoolBytesAndLongText) {
    TestColumn b, t;
    // FillBool leaves a set bit under the NULL in row 1. The output byte for that row must still
    // be 0, so the writer has to mask values with validity.
    FillBool(b, {true, std::nullopt, false, true});
    // At 40 bytes the text cannot fit in its 32-byte cell, so the writer has to fetch the bytes
    // from outside the column data.
    const std::string longText(40, 'x');
    FillText(t, {longText, std::string(""), std::nullopt, std::string("q")});
    const dodb_column* cols[2] = {&b.rec, &t.rec};
    auto buf = Buffer(256);
    const uint64_t start = PutHeader(buf.data(), {DODB_BOOL, DODB_VARCHAR});
    int64_t end = dodb_result_write_rows(buf.data(), buf.size(), start, cols, 2, nullptr, 4);
    ASSERT_GT(end, 0);
    EXPECT_EQ(buf[start], 0x0D);  // rows 0, 2 and 3 have values
    EXPECT_EQ(buf[start + 1], 1);
    EXPECT_EQ(buf[start + 2], 0);  // NULL
    EXPECT_EQ(buf[start + 3], 0);
    EXPECT_EQ(buf[start + 4], 1);
    auto got = ReadColumnarResult(buf.data(), uint64_t(end));
    EXPECT_EQ(got[1][0], longText);
    // The empty text and the NULL after it both take no text bytes; they must still decode
    // differently.
    EXPECT_EQ(got[1][1], std::string(""));
    EXPECT_FALSE(got[1][2].has_value());
    EXPECT_EQ(got[1][3], std::string("q"));
}

TEST(ResultWriters, TenRowBitmapClearsBitsPastTheRows) {
    TestColumn a;
    std::vector<std::optional<int16_t>> v(10, int16_t(3));
    Fill(a, DODB_INT16, v, true);
    std::memset(a.validity.data(), 0xFF, a.validity.size());  // bits past row 9 set in the record
    a.Sync();
    const dodb_column* cols[1] = {&a.rec};
    // Runs once without a row list, meaning rows 0 to 9, and once with a list naming those same
    // rows. Both ways of calling must clear the spare bits.
    for (bool list : {false, true}) {
        std::vector<uint32_t> rows(10);
        for (uint32_t i = 0; i < 10; ++i) rows[i] = i;
        auto buf = Buffer(128);
        const uint64_t start = PutHeader(buf.data(), {DODB_INT16});
        int64_t end = dodb_result_write_rows(buf.data(), buf.size(), start, cols, 1, list ? rows.data() : nullptr, 10);
        ASSERT_GT(end, 0);
        EXPECT_EQ(buf[start], 0xFF);
        EXPECT_EQ(buf[start + 1], 0x03) << "bits 10..15 are 0";
    }
}

// Two headers one byte apart in length move the data by eight bytes, from 16 to 24. That can
// happen only if alignment is taken from the start of the buffer.
TEST(ResultWriters, DoublePaddedToEightOfTheBufferOffset) {
    TestColumn d;
    std::vector<std::optional<double>> v;
    for (int i = 0; i < 20; ++i) v.push_back(i * 0.5);
    // Fill stores 0x5A bytes under this NULL, which the last check of the test relies on.
    v[3] = std::nullopt;
    Fill(d, DODB_DOUBLE, v);
    const dodb_column* cols[1] = {&d.rec};
    auto buf = Buffer(512);
    const uint64_t start = PutHeader(buf.data(), {DODB_DOUBLE}, {"dd"});  // 13
    int64_t end = dodb_result_write_rows(buf.data(), buf.size(), start, cols, 1, nullptr, 20);
    // bitmap 13..15 (3 bytes), padding 16..15 none? 16 is a multiple of 8: data at 16.
    ASSERT_EQ(start, 13u);
    ASSERT_EQ(end, 16 + 160);
    // One byte longer name: bitmap 14..16, padding 17..23, data at 24.
    auto buf2 = Buffer(512);
    const uint64_t start2 = PutHeader(buf2.data(), {DODB_DOUBLE}, {"ddd"});
    int64_t end2 = dodb_result_write_rows(buf2.data(), buf2.size(), start2, cols, 1, nullptr, 20);
    ASSERT_EQ(end2, 24 + 160);
    for (int i = 17; i < 24; ++i) EXPECT_EQ(buf2[i], 0);
    // Row 5 holds 5 * 0.5 = 2.5.
    EXPECT_EQ(Get<double>(buf2.data() + 24 + 8 * 5), 2.5);
    EXPECT_EQ(Get<uint64_t>(buf2.data() + 24 + 8 * 3), 0u) << "NULL cell zero, not the stored bytes";
}

// A mixed table of n rows with NULLs everywhere.
struct Mixed {
    // cols points at the rec members of these columns. As TestColumn cannot be copied, neither can
    // Mixed, so those pointers stay valid for its lifetime.
    TestColumn i8, i64, f64, text, flag, u16;
    std::vector<const dodb_column*> cols;
    explicit Mixed(uint32_t n, uint32_t seed) {
        // The caller's seed fixes the random sequence, so a failing table can be built again.
        std::mt19937 rng(seed);
        std::vector<std::optional<int8_t>> a;
        std::vector<std::optional<int64_t>> b;
        std::vector<std::optional<double>> c;
        std::vector<std::optional<std::string>> d;
        std::vector<std::optional<bool>> e;
        std::vector<std::optional<uint16_t>> f;
        for (uint32_t r = 0; r < n; ++r) {
            // False for about one draw in five, which makes that cell NULL.
            auto maybe = [&] { return rng() % 5 != 0; };
            a.push_back(maybe() ? std::optional<int8_t>(int8_t(rng())) : std::nullopt);
            b.push_back(maybe() ? std::optional<int64_t>(int64_t(rng()) << 20) : std::nullopt);
            c.push_back(maybe() ? std::optional<double>(rng() / 7.0) : std::nullopt);
            // Lengths run from 0 to 29, so empty texts can occur. The order in which the two
            // arguments draw from rng is up to the compiler, so compare results with the columns
            // and not with fixed texts.
            d.push_back(maybe() ? std::optional<std::string>(std::string(rng() % 30, char('a' + rng() % 26)))
                                : std::nullopt);
            e.push_back(maybe() ? std::optional<bool>(rng() & 1) : std::nullopt);
            f.push_back(maybe() ? std::optional<uint16_t>(uint16_t(rng())) : std::nullopt);
        }
        Fill(i8, DODB_INT8, a);
        Fill(i64, DODB_BIGINT, b);
        Fill(f64, DODB_DOUBLE, c);
        FillText(text, d);
        FillBool(flag, e);
        Fill(u16, DODB_UINT16, f);
        // This order, not the declaration order, is the output order. Text of varying length
        // between the two 8-byte columns makes the padding before the second depend on the data.
        cols = {&i8.rec, &i64.rec, &text.rec, &f64.rec, &flag.rec, &u16.rec};
    }
    // Follows cols, so that the header's kinds line up with the columns passed to the writer.
    std::vector<uint8_t> Kinds() const {
        std::vector<uint8_t> k;
        for (auto* c : cols) k.push_back(uint8_t(c->kind));
        return k;
    }
};

// The expected cells of one column at a row.
Cell Expected(const dodb_column* c, uint32_t row) {
    // A null validity pointer means that every row has a value.
    if (c->validity && !dodb_bit_get(c->validity, row)) return std::nullopt;
    // BOOL is stored as a bit but written as a byte, so the expected cell is one character, 0 or
    // 1.
    if (c->kind == DODB_BOOL) return std::string(1, char(dodb_bit_get(c->data, row)));
    if (c->kind == DODB_VARCHAR) {
        uint32_t n = 0;
        const uint8_t* p = dodb_text_cell_bytes(c->data + uint64_t(row) * 32, &n);
        return std::string(reinterpret_cast<const char*>(p), n);
    }
    return std::string(reinterpret_cast<const char*>(c->data + uint64_t(row) * c->width), c->width);
}

// The same writer call runs three times: without a buffer, with exactly the measured capacity, and
// with one byte less. All three must return the same end offset.
TEST(ResultWriters, MeasuringEqualsWriting) {
    Mixed t(37, 1);
    std::vector<dodb_result_source> src;
    for (auto* c : t.cols) src.push_back({c, 0, 0, 0, 0});
    // The list is unsorted, repeats row 3 and includes row 36, the last of the table.
    std::vector<uint32_t> rows = {5, 3, 3, 36, 0, 17, 2};
    // Different start offsets give different padding, so a measuring pass that ignored the
    // position would disagree with the writing pass.
    for (uint64_t start : {9u, 10u, 13u, 16u, 31u})
        for (const uint32_t* list : {static_cast<const uint32_t*>(nullptr), static_cast<const uint32_t*>(rows.data())}) {
            const uint64_t n = list ? rows.size() : 37;
            dodb_result_output m{nullptr, ~0ull, start, 0, 0};
            // The argument after the row count is the start of a contiguous run: 0 for the whole
            // table and -1 for a scattered list, the values dodb_rows_contiguous_start returns for
            // such rows.
            uint64_t measured = dodb_result_write_columns(&m, src.data(), uint32_t(src.size()), list, n, list ? -1 : 0,
                                                          nullptr, nullptr);
            // The eight spare bytes keep their fill unless the writer goes past the measured end.
            std::vector<uint8_t> buf(measured + 8, 0xEE);
            dodb_result_output w{buf.data(), measured, start, 0, 0};
            uint64_t written = dodb_result_write_columns(&w, src.data(), uint32_t(src.size()), list, n,
                                                         list ? -1 : 0, nullptr, nullptr);
            EXPECT_EQ(measured, written);
            // An exact fit must not count as overflow.
            EXPECT_EQ(w.overflow, 0u);
            EXPECT_EQ(buf[measured], 0xEE);
            // One byte less: overflow, nothing written past the capacity, position still counts.
            std::vector<uint8_t> small(measured + 8, 0xEE);
            dodb_result_output s{small.data(), measured - 1, start, 0, 0};
            EXPECT_EQ(dodb_result_write_columns(&s, src.data(), uint32_t(src.size()), list, n, list ? -1 : 0, nullptr,
                                                nullptr),
                      measured);
            EXPECT_EQ(s.overflow, 1u);
            // Checking begins at the last byte of the full result, the first one beyond the
            // reduced capacity.
            for (uint64_t i = measured - 1; i < small.size(); ++i) EXPECT_EQ(small[i], 0xEE);
        }
}

// Every capacity from 0 to the full size: a prefix of the full result, and the largest.
void CheckFittingAtEveryCapacity(const Mixed& t, const uint32_t* rows, uint32_t n, const char* what) {
    // Three calls share this body, so the trace names the case in each failure message.
    SCOPED_TRACE(what);
    std::vector<uint8_t> full(1 << 16);
    const uint64_t start = PutHeader(full.data(), t.Kinds());
    int64_t fullEnd = dodb_result_write_rows(full.data(), full.size(), start, t.cols.data(), uint32_t(t.cols.size()),
                                             rows, n);
    ASSERT_GT(fullEnd, 0);
    ASSERT_EQ(Get<uint32_t>(full.data() + 5), n);
    auto fullCols = ReadColumnarResult(full.data(), uint64_t(fullEnd));
    // The full result is checked against the source columns first. After that it can serve as the
    // reference for the shorter results below.
    for (size_t c = 0; c < t.cols.size(); ++c)
        for (uint32_t r = 0; r < n; ++r) ASSERT_EQ(fullCols[c][r], Expected(t.cols[c], rows ? rows[r] : r));
    // Size of k rows, by measuring each k.
    std::vector<dodb_result_source> src;
    for (auto* c : t.cols) src.push_back({c, 0, 0, 0, 0});
    // Entry k is the end offset of a k-row result. Each k is measured separately, since bitmaps
    // grow by a byte every eight rows and padding shifts, so sizes do not rise by a fixed step.
    std::vector<uint64_t> sizeOf(n + 1);
    for (uint32_t k = 0; k <= n; ++k) {
        dodb_result_output m{nullptr, ~0ull, start, 0, 0};
        sizeOf[k] = dodb_result_write_columns(&m, src.data(), uint32_t(src.size()), rows, k, rows ? -1 : 0, nullptr,
                                              nullptr);
    }
    for (uint64_t cap = 0; cap <= uint64_t(fullEnd); ++cap) {
        std::vector<uint8_t> buf(uint64_t(fullEnd) + 16, 0xEE);
        PutHeader(buf.data(), t.Kinds());
        int64_t end = dodb_result_write_rows(buf.data(), cap, start, t.cols.data(), uint32_t(t.cols.size()), rows, n);
        // Zero rows still need more than the header, because the text column writes one offset.
        // Below that size the call must fail; from that size on, a result with no rows counts as
        // success.
        if (cap < sizeOf[0]) {
            ASSERT_EQ(end, DODB_E_SMALL_BUFFER) << cap;
            continue;
        }
        ASSERT_GT(end, 0) << cap;
        ASSERT_LE(uint64_t(end), cap);
        // This works only after the early continue above: with a very small capacity, the header
        // from PutHeader itself lies beyond cap.
        for (uint64_t i = cap; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE) << "wrote past the capacity " << cap;
        const uint32_t k = Get<uint32_t>(buf.data() + 5);
        // Together with the next check this pins k down: k rows fit and k + 1 do not. Without the
        // second check, a writer that returned too few rows would pass.
        ASSERT_LE(sizeOf[k], cap);
        if (k < n) {
            ASSERT_GT(sizeOf[k + 1], cap) << "not the largest prefix at " << cap;
        }
        auto cols = ReadColumnarResult(buf.data(), uint64_t(end));
        for (size_t c = 0; c < cols.size(); ++c)
            for (uint32_t r = 0; r < k; ++r) ASSERT_EQ(cols[c][r], fullCols[c][r]);
    }
}

TEST(ResultWriters, FittingAtEveryCapacityIsTheLargestPrefix) {
    Mixed t(29, 7);
    CheckFittingAtEveryCapacity(t, nullptr, 29, "all rows");
    // Out of order, with row 5 twice, so the writer has to gather the rows one by one.
    std::vector<uint32_t> gathered = {28, 0, 5, 5, 13, 2, 21, 9, 1, 17, 3};
    CheckFittingAtEveryCapacity(t, gathered.data(), uint32_t(gathered.size()), "gathered rows");
    std::vector<uint32_t> run;
    // Rows 6 to 24 form one run. It starts inside a byte, so bit 6 of the source bitmaps has to
    // become bit 0 of the output.
    for (uint32_t r = 6; r < 25; ++r) run.push_back(r);
    // The counter keeps growing, so it is read just before the run; slices made by the earlier
    // calls then do not count.
    const uint64_t slicesBefore = dodb_result_slice_count();
    CheckFittingAtEveryCapacity(t, run.data(), uint32_t(run.size()), "a run from row 6");
    EXPECT_GT(dodb_result_slice_count(), slicesBefore) << "the run is copied as slices";
}

TEST(ResultWriters, ContiguousRunsAndSliceWeight) {
    struct Case {
        std::vector<uint32_t> rows;
        // Nonzero allows a run to start at a row other than 0. Rows 3, 4, 5 give 3 with it and -1
        // without it, while an empty list gives 0.
        int accept;
        int64_t expected;
    };
    const Case cases[] = {
        {{}, 0, 0},          {{0, 1, 2}, 0, 0},  {{3, 4, 5}, 0, -1}, {{3, 4, 5}, 1, 3},
        {{0, 2}, 1, -1},     {{1, 0}, 1, -1},    {{7}, 1, 7},        {{7}, 0, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dodb_rows_contiguous_start(c.rows.data(), c.rows.size(), c.accept), c.expected);
    TestColumn i4, i8, txt, b;
    Fill(i4, DODB_INT, std::vector<std::optional<int32_t>>{1});
    Fill(i8, DODB_BIGINT, std::vector<std::optional<int64_t>>{1});
    FillText(txt, {std::string("x")});
    FillBool(b, {true});
    const dodb_column* one4[] = {&i4.rec};
    const dodb_column* two4[] = {&i4.rec, &i4.rec};
    const dodb_column* three8[] = {&i8.rec, &i8.rec, &i8.rec};
    const dodb_column* mixed[] = {&i8.rec, &txt.rec, &b.rec, &i8.rec};
    // An INT column weighs 4 and a BIGINT 2. A total of 4 is not worth slicing, while 6 and 8 are.
    EXPECT_EQ(dodb_result_slice_worthwhile(one4, 1), 0);   // 4
    EXPECT_EQ(dodb_result_slice_worthwhile(two4, 2), 1);   // 8
    EXPECT_EQ(dodb_result_slice_worthwhile(three8, 3), 1); // 6
    EXPECT_EQ(dodb_result_slice_worthwhile(mixed, 4), 0);  // 4: text and BOOL weigh nothing
}

TEST(ResultWriters, JoinRowsReadTheirSide) {
    TestColumn l, r;
    Fill(l, DODB_INT, std::vector<std::optional<int32_t>>{10, 11, std::nullopt, 13});
    FillText(r, {std::string("a"), std::string("bb"), std::nullopt});
    const dodb_column* cols[3] = {&l.rec, &r.rec, &l.rec};
    // Side 0 reads a column through the left row list, side 1 through the right one.
    const uint8_t sides[3] = {0, 1, 0};
    // Output row i pairs left[i] with right[i]. Row 2 pairs left row 2, a NULL, with right row 0,
    // "a"; row 3 pairs left row 3 with right row 2, the NULL text.
    const uint32_t left[4] = {3, 0, 2, 3}, right[4] = {1, 1, 0, 2};
    dodb_join_desc join{cols, sides, 3, 0, left, right, 4};
    auto buf = Buffer(512);
    const uint64_t start = PutHeader(buf.data(), {DODB_INT, DODB_VARCHAR, DODB_INT});
    int64_t end = dodb_result_write_join(buf.data(), buf.size(), &join, start);
    ASSERT_GT(end, 0);
    auto got = ReadColumnarResult(buf.data(), uint64_t(end));
    EXPECT_EQ(got[0][0], Bytes<int32_t>(13));
    EXPECT_EQ(got[0][1], Bytes<int32_t>(10));
    EXPECT_FALSE(got[0][2]);
    EXPECT_EQ(got[1][0], std::string("bb"));
    EXPECT_EQ(got[1][2], std::string("a"));
    EXPECT_FALSE(got[1][3]);
    // Each refused descriptor is a fresh copy of the valid one with a single field changed, so the
    // error can come from that field alone.
    dodb_join_desc bad = join;
    bad.columnCount = 0;
    EXPECT_EQ(dodb_result_write_join(buf.data(), buf.size(), &bad, start), DODB_E_INVALID);
    bad = join;
    bad.columnCount = 129;
    EXPECT_EQ(dodb_result_write_join(buf.data(), buf.size(), &bad, start), DODB_E_INVALID);
    bad = join;
    bad.leftRows = nullptr;
    EXPECT_EQ(dodb_result_write_join(buf.data(), buf.size(), &bad, start), DODB_E_INVALID);
    // With no room after the header not even an empty result fits, as the text column needs its
    // first offset.
    EXPECT_EQ(dodb_result_write_join(buf.data(), start, &join, start), DODB_E_SMALL_BUFFER);
}

TEST(ResultWriters, SingleRowOfValues) {
    double avg = 1.5;
    uint64_t bits;
    // A value travels as 64 raw bits next to its kind, so the double is copied bit for bit; a
    // numeric conversion would turn 1.5 into 1.
    std::memcpy(&bits, &avg, 8);
    // The last field marks a NULL, as in the third value.
    const dodb_result_value values[3] = {{uint64_t(-5), DODB_BIGINT, 0}, {bits, DODB_DOUBLE, 0}, {0, DODB_DOUBLE, 1}};
    auto buf = Buffer(256);
    const uint64_t start = PutHeader(buf.data(), {DODB_BIGINT, DODB_DOUBLE, DODB_DOUBLE});
    int64_t end = dodb_write_compact_scalars(buf.data(), buf.size(), start, values, 3);
    ASSERT_GT(end, 0);
    auto got = ReadColumnarResult(buf.data(), uint64_t(end));
    EXPECT_EQ(got[0][0], Bytes<int64_t>(-5));
    EXPECT_EQ(got[1][0], Bytes<double>(1.5));
    EXPECT_FALSE(got[2][0]);
    EXPECT_EQ(dodb_result_write_values(buf.data(), buf.size(), start, values, 0), DODB_E_INVALID);
    // Both 0 and 17 values are refused as invalid before the kind or the capacity matters.
    std::vector<dodb_result_value> many(17, values[0]);
    EXPECT_EQ(dodb_result_write_values(buf.data(), buf.size(), start, many.data(), 17), DODB_E_INVALID);
    const dodb_result_value wrongKind[1] = {{1, DODB_INT, 0}};
    EXPECT_EQ(dodb_result_write_values(buf.data(), buf.size(), start, wrongKind, 1), DODB_E_KIND);
    // Writing rows can shorten the result to fit the buffer. A single row of values cannot be
    // shortened, so one missing byte is an error.
    EXPECT_EQ(dodb_result_write_values(buf.data(), uint64_t(end) - 1, start, values, 3), DODB_E_SMALL_BUFFER)
        << "the row fits whole or not at all";
}

TEST(ResultWriters, CompactRowsWithACompositeColumn) {
    // id INT, p VEC3 (three FLOAT lanes), in one hand-made table record.
    TestColumn id, p0, p1, p2;
    Fill(id, DODB_INT, std::vector<std::optional<int32_t>>{1, 2, 3});
    // Across the three lanes, table row 0 is complete, row 1 is NULL in all of them and row 2
    // lacks only the middle one.
    Fill(p0, DODB_FLOAT, std::vector<std::optional<float>>{1.f, std::nullopt, 7.f});
    Fill(p1, DODB_FLOAT, std::vector<std::optional<float>>{2.f, std::nullopt, std::nullopt});
    Fill(p2, DODB_FLOAT, std::vector<std::optional<float>>{3.f, std::nullopt, 9.f});
    // The records are copied, but their pointers still lead into the TestColumn vectors, which
    // have to outlive the table.
    dodb_column records[4] = {id.rec, p0.rec, p1.rec, p2.rec};
    dodb_table table{};
    table.columnCount = 4;
    table.rows = 3;
    table.columns = records;
    dodb_out_column out[2]{};
    out[0] = dodb_out_column{&table, 0, DODB_INT, 0, 0, 0, 0, "id", 2};
    // The composite output starts at table column 1 and covers three lanes, the records p0 to p2.
    out[1] = dodb_out_column{&table, 1, kDoDbCompositeOutputKind, DODB_VEC3, 3, 0, 0, "p", 1};
    auto buf = Buffer(512);
    const uint64_t start = PutHeader(buf.data(), {DODB_INT, kDoDbCompositeOutputKind}, {"id", "p"});
    // The rows are written in reverse, so output row 0 is table row 2.
    const uint32_t rows[3] = {2, 1, 0};
    int64_t end = dodb_write_compact_rows(buf.data(), buf.size(), start, out, 2, rows, 3);
    ASSERT_GT(end, 0);
    EXPECT_EQ(buf[0], 7);
    EXPECT_EQ(Get<uint32_t>(buf.data() + 5), 3u);
    // Decoded step by step, because ReadColumnarResult does not know the composite layout.
    uint64_t at = start;
    auto ids = ReadColumnar(buf.data(), &at, DODB_INT, 3);
    EXPECT_EQ(ids[0], Bytes<int32_t>(3));
    // Output row 0 counts as present although its middle lane is NULL; only a row with every lane
    // NULL has its bit clear.
    EXPECT_EQ(buf[at], 0x05) << "any lane present: rows 0 and 2 of the output";
    at += 1;
    // After the composite bitmap come one byte for the type and one for the lane count, neither
    // padded.
    EXPECT_EQ(buf[at], DODB_VEC3);
    EXPECT_EQ(buf[at + 1], 3);
    at += 2;
    std::vector<std::vector<Cell>> lanes;
    for (int l = 0; l < 3; ++l) {
        // Each lane is a kind byte followed by an ordinary column with its own bitmap and padding,
        // so ReadColumnar can decode it.
        EXPECT_EQ(buf[at], DODB_FLOAT);
        at += 1;
        lanes.push_back(ReadColumnar(buf.data(), &at, DODB_FLOAT, 3));
    }
    EXPECT_EQ(at, uint64_t(end));
    EXPECT_EQ(lanes[0][0], Bytes<float>(7.f));
    EXPECT_FALSE(lanes[1][0]);
    EXPECT_EQ(lanes[2][0], Bytes<float>(9.f));
    EXPECT_FALSE(lanes[0][1]);
    EXPECT_EQ(lanes[1][2], Bytes<float>(2.f));
    EXPECT_EQ(dodb_write_compact_rows(buf.data(), start - 1, start, out, 2, rows, 3), DODB_E_SMALL_BUFFER);
}

TEST(ResultWriters, CompactJoinAndDenseGroups) {
    TestColumn a, b;
    Fill(a, DODB_BIGINT, std::vector<std::optional<int64_t>>{100, 200});
    Fill(b, DODB_UINT8, std::vector<std::optional<uint8_t>>{5, std::nullopt, 6});
    dodb_column la[1] = {a.rec};
    dodb_column rb[1] = {b.rec};
    dodb_table left{}, right{};
    left.columnCount = 1;
    left.columns = la;
    right.columnCount = 1;
    right.columns = rb;
    dodb_out_column out[2]{};
    // The right table's column comes first in the output, so a writer that assumed left before
    // right would fail here.
    out[0] = dodb_out_column{&right, 0, DODB_UINT8, 0, 0, 1, 0, "b", 1};
    out[1] = dodb_out_column{&left, 0, DODB_BIGINT, 0, 0, 0, 0, "a", 1};
    // The pairs (1,0), (0,1), (1,2) give 5, NULL, 6 for b and 200, 100, 200 for a.
    const uint32_t l[3] = {1, 0, 1}, r[3] = {0, 1, 2};
    auto buf = Buffer(256);
    const uint64_t start = PutHeader(buf.data(), {DODB_UINT8, DODB_BIGINT});
    int64_t end = dodb_write_compact_join(buf.data(), buf.size(), start, out, 2, l, r, 3);
    ASSERT_GT(end, 0);
    auto got = ReadColumnarResult(buf.data(), uint64_t(end));
    EXPECT_EQ(got[0][0], Bytes<uint8_t>(5));
    EXPECT_FALSE(got[0][1]);
    EXPECT_EQ(got[1][0], Bytes<int64_t>(200));
    EXPECT_EQ(got[1][1], Bytes<int64_t>(100));

    // Dense buckets for keys 10..14: SUM over one column, AVG and COUNT over another.
    dodb_dense_group sums[5]{}, others[5]{};
    const int32_t keys[6] = {10, 12, 12, 14, 10, 12};
    const int32_t v1[6] = {1, 2, 3, 4, 5, 6}, v2[6] = {1, 1, 2, 3, 4, 9};
    // The base 10 maps key k to bucket k - 10, so keys 10 to 14 fill five buckets.
    dodb_group_dense(keys, v1, 6, 10, sums);
    dodb_group_dense(keys, v2, 6, 10, others);
    dodb_compact_groups q{};
    auto out2 = Buffer(512);
    q.buffer = out2.data();
    q.capacity = out2.size();
    // The header lists the key column first, then one column per aggregate in the order of
    // q.functions.
    q.headerLength = PutHeader(out2.data(), {DODB_INT, DODB_BIGINT, DODB_DOUBLE, DODB_BIGINT});
    q.layout = DODB_BUCKETS_DENSE;
    q.aggregateCount = 3;
    q.bucketCount = 5;
    // Must equal the base used for grouping, since the writer rebuilds each key from its bucket
    // index: bucket 2 becomes key 12.
    q.keyBase = 10;
    q.functions[0] = DODB_AGG_SUM;
    q.functions[1] = DODB_AGG_AVG;
    q.functions[2] = DODB_AGG_COUNT;
    q.buckets[0] = sums;
    // AVG and COUNT read the same buckets, as both come from the values of v2.
    q.buckets[1] = others;
    q.buckets[2] = others;
    int64_t gend = dodb_write_compact_groups(&q);
    ASSERT_GT(gend, 0);
    Header h;
    auto g = ReadColumnarResult(out2.data(), uint64_t(gend), &h);
    ASSERT_EQ(h.rows, 3u);  // keys 10, 12, 14; 11 and 13 are empty
    EXPECT_EQ(g[0][0], Bytes<int32_t>(10));
    EXPECT_EQ(g[0][1], Bytes<int32_t>(12));
    EXPECT_EQ(g[0][2], Bytes<int32_t>(14));
    // Key 12 sums 2 + 3 + 6 = 11 over v1, and averages (1 + 2 + 9) / 3 = 4 over v2.
    EXPECT_EQ(g[1][1], Bytes<int64_t>(11));
    EXPECT_EQ(g[2][1], Bytes<double>(4.0));
    EXPECT_EQ(g[3][0], Bytes<int64_t>(2));
    // HAVING COUNT(*) > 1 keeps keys 10 and 12; limit 1 keeps key 10.
    q.havingPresent = 1;
    q.havingField = 1;
    q.havingOp = 4;
    q.havingConstant = 1;
    // The condition reads its own bucket pointer. The counts there are 2, 3 and 1, so key 14 drops
    // out.
    q.havingBuckets = others;
    gend = dodb_write_compact_groups(&q);
    g = ReadColumnarResult(out2.data(), uint64_t(gend), &h);
    ASSERT_EQ(h.rows, 2u);
    EXPECT_EQ(g[0][1], Bytes<int32_t>(12));
    // The calls before this left the limit at 0 and returned every matching group, so 0 means no
    // limit.
    q.limit = 1;
    gend = dodb_write_compact_groups(&q);
    g = ReadColumnarResult(out2.data(), uint64_t(gend), &h);
    ASSERT_EQ(h.rows, 1u);
    q.layout = 9;
    EXPECT_EQ(dodb_write_compact_groups(&q), DODB_E_KIND);
    // The valid layout is put back so that the next error can come only from the aggregate
    // function.
    q.layout = DODB_BUCKETS_DENSE;
    q.functions[1] = 7;
    EXPECT_EQ(dodb_write_compact_groups(&q), DODB_E_KIND);
}

TEST(ResultWriters, HashedGroupBuckets) {
    std::vector<dodb_hashed_group> table(16), counts(16);
    const int32_t keys[5] = {7, -3, 7, 9, -3};
    const int32_t values[5] = {1, 2, 3, 4, 5};
    // The last argument is one less than the table's 16 slots. The return value is the number of
    // distinct keys: 7, -3 and 9.
    ASSERT_EQ(dodb_group_hashed(keys, values, 5, table.data(), 15), 3);
    // Without values the rows are only counted, which is all that the COUNT output needs.
    dodb_group_hashed(keys, nullptr, 5, counts.data(), 15);
    dodb_compact_groups q{};
    auto buf = Buffer(512);
    q.buffer = buf.data();
    q.capacity = buf.size();
    q.headerLength = PutHeader(buf.data(), {DODB_INT, DODB_BIGINT, DODB_BIGINT});
    q.layout = DODB_BUCKETS_HASHED;
    q.aggregateCount = 2;
    // This is the number of slots, not of groups; the writer has to skip the 13 empty ones.
    q.bucketCount = 16;
    q.functions[0] = DODB_AGG_MAX;
    q.functions[1] = DODB_AGG_COUNT;
    q.buckets[0] = table.data();
    q.buckets[1] = counts.data();
    int64_t end = dodb_write_compact_groups(&q);
    ASSERT_GT(end, 0);
    Header h;
    auto g = ReadColumnarResult(buf.data(), uint64_t(end), &h);
    ASSERT_EQ(h.rows, 3u);
    // Groups are looked up by key, because the order of a hash table's slots is not part of what
    // is tested.
    std::map<int32_t, std::pair<int64_t, int64_t>> got;
    for (uint32_t r = 0; r < 3; ++r)
        got[Get<int32_t>(reinterpret_cast<const uint8_t*>(g[0][r]->data()))] = {
            Get<int64_t>(reinterpret_cast<const uint8_t*>(g[1][r]->data())),
            Get<int64_t>(reinterpret_cast<const uint8_t*>(g[2][r]->data()))};
    // Key 7 has the values 1 and 3, so its maximum is 3 and its count 2.
    EXPECT_EQ(got[7], std::make_pair(int64_t(3), int64_t(2)));
    EXPECT_EQ(got[-3], std::make_pair(int64_t(5), int64_t(2)));
    EXPECT_EQ(got[9], std::make_pair(int64_t(4), int64_t(1)));
}

}  // namespace
