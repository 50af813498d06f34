// Row-list sorts, value sorts and the in-place sort of written row results, checked
// against std::stable_sort models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "ResultTestUtil.h"

using namespace restest;

namespace {

std::vector<uint32_t> Iota(uint32_t n) {
    std::vector<uint32_t> v(n);
    std::iota(v.begin(), v.end(), 0u);
    return v;
}

TEST(Sort, IntWithNullAscendingAndDescending) {
    TestColumn c;
    Fill(c, DODB_INT, std::vector<std::optional<int32_t>>{3, 1, 3, std::nullopt, 2});
    dodb_sort_key key{c.rec.validity, c.rec.data, DODB_INT, 0};
    auto rows = Iota(5);
    ASSERT_EQ(dodb_sort_row_list(rows.data(), 5, &key, 1), 0);
    EXPECT_EQ(rows, (std::vector<uint32_t>{3, 1, 4, 0, 2}));
    key.direction = 2;
    rows = Iota(5);
    ASSERT_EQ(dodb_sort_row_list(rows.data(), 5, &key, 1), 0);
    EXPECT_EQ(rows, (std::vector<uint32_t>{0, 2, 4, 1, 3}));
    EXPECT_EQ(dodb_sort_row_list(rows.data(), 5, &key, 0), DODB_E_INVALID);
    EXPECT_EQ(dodb_sort_row_list(rows.data(), 5, &key, 5), DODB_E_INVALID);
}

TEST(Sort, CompareDoubleAndNames) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        double a, b;
        int expected;
    };
    const Case cases[] = {{1, 2, -1}, {2, 1, 1}, {0.0, -0.0, 0}, {nan, inf, 1}, {-inf, nan, -1}, {nan, nan, 0},
                          {-1e308, 1e308, -1}};
    for (const auto& c : cases) EXPECT_EQ(dodb_compare_double(c.a, c.b), c.expected) << c.a << " " << c.b;
    EXPECT_EQ(dodb_name_equal_counted("Count", 5, "cOUNT", 5), 1);
    EXPECT_EQ(dodb_name_equal_counted("count", 5, "coun", 4), 0);
    EXPECT_EQ(dodb_name_equal_counted("a_1", 3, "a_2", 3), 0);
    EXPECT_EQ(dodb_name_equal_counted("", 0, "", 0), 1);
}

TEST(Sort, TextPrefixesAndDoubleNaN) {
    TestColumn t, d;
    FillText(t, {std::string("b"), std::string("ab"), std::string(""), std::string("a"), std::string(30, 'a'),
                 std::string("\xff")});
    dodb_sort_key key{nullptr, t.rec.data, DODB_VARCHAR, 0};
    auto rows = Iota(6);
    dodb_sort_row_list(rows.data(), 6, &key, 1);
    EXPECT_EQ(rows, (std::vector<uint32_t>{2, 3, 4, 1, 0, 5}));  // "", a, a*30, ab, b, \xff (unsigned)
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Fill(d, DODB_DOUBLE, std::vector<std::optional<double>>{nan, 1.0, -2.0, nan, std::nullopt});
    dodb_sort_key dk{d.rec.validity, d.rec.data, DODB_DOUBLE, 0};
    rows = Iota(5);
    dodb_sort_row_list(rows.data(), 5, &dk, 1);
    EXPECT_EQ(rows, (std::vector<uint32_t>{4, 2, 1, 0, 3}));
    dk.direction = 2;
    rows = Iota(5);
    dodb_sort_row_list(rows.data(), 5, &dk, 1);
    EXPECT_EQ(rows, (std::vector<uint32_t>{0, 3, 1, 2, 4}));
}

// Random four-key sorts against a model comparator written from the ordering rules.
TEST(Sort, FourKeysMatchStableSortModel) {
    std::mt19937 rng(42);
    for (int round = 0; round < 40; ++round) {
        const uint32_t n = 1 + rng() % 300;
        std::vector<std::optional<int16_t>> a;
        std::vector<std::optional<uint64_t>> b;
        std::vector<std::optional<double>> c;
        std::vector<std::optional<std::string>> d;
        std::vector<std::optional<bool>> e;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (uint32_t r = 0; r < n; ++r) {
            auto maybe = [&] { return rng() % 6 != 0; };
            a.push_back(maybe() ? std::optional<int16_t>(int16_t(int(rng() % 7) - 3)) : std::nullopt);
            b.push_back(maybe() ? std::optional<uint64_t>(rng() % 2 ? (uint64_t(1) << 63) + rng() % 3 : rng() % 3)
                                : std::nullopt);
            double dv = rng() % 9 == 0 ? nan : double(int(rng() % 5) - 2) * 0.5;
            c.push_back(maybe() ? std::optional<double>(dv) : std::nullopt);
            std::string s;
            for (uint32_t l = rng() % 4; l > 0; --l) s.push_back(char(rng() % 2 ? 'a' : 0xC3));
            d.push_back(maybe() ? std::optional<std::string>(s) : std::nullopt);
            e.push_back(maybe() ? std::optional<bool>(rng() & 1) : std::nullopt);
        }
        TestColumn ca, cb, cc, cd, ce;
        Fill(ca, DODB_INT16, a);
        Fill(cb, DODB_UINT64, b);
        Fill(cc, DODB_DOUBLE, c);
        FillText(cd, d);
        FillBool(ce, e);
        const TestColumn* all[5] = {&ca, &cb, &cc, &cd, &ce};
        // Four of the five columns in a random order, random directions.
        std::vector<int> pick = {0, 1, 2, 3, 4};
        std::shuffle(pick.begin(), pick.end(), rng);
        const uint32_t keyCount = 1 + rng() % 4;
        std::vector<dodb_sort_key> keys;
        std::vector<bool> desc;
        for (uint32_t k = 0; k < keyCount; ++k) {
            const TestColumn* col = all[pick[k]];
            desc.push_back(rng() & 1);
            keys.push_back({col->rec.validity, col->rec.data, col->rec.kind, desc.back() ? 2u : 1u});
        }
        auto compareValue = [&](int column, uint32_t x, uint32_t y) -> int {
            auto three = [](auto p, auto q) { return p < q ? -1 : (q < p ? 1 : 0); };
            switch (column) {
                case 0: if (!a[x] || !a[y]) return three(a[x].has_value(), a[y].has_value()); return three(*a[x], *a[y]);
                case 1: if (!b[x] || !b[y]) return three(b[x].has_value(), b[y].has_value()); return three(*b[x], *b[y]);
                case 2: {
                    if (!c[x] || !c[y]) return three(c[x].has_value(), c[y].has_value());
                    bool nx = std::isnan(*c[x]), ny = std::isnan(*c[y]);
                    if (nx || ny) return three(nx, ny);
                    return three(*c[x], *c[y]);
                }
                case 3: {
                    if (!d[x] || !d[y]) return three(d[x].has_value(), d[y].has_value());
                    // unsigned bytes, a prefix first
                    std::basic_string<unsigned char> p(d[x]->begin(), d[x]->end()), q(d[y]->begin(), d[y]->end());
                    return three(p, q);
                }
                default: if (!e[x] || !e[y]) return three(e[x].has_value(), e[y].has_value()); return three(*e[x], *e[y]);
            }
        };
        auto expected = Iota(n);
        std::stable_sort(expected.begin(), expected.end(), [&](uint32_t x, uint32_t y) {
            for (uint32_t k = 0; k < keyCount; ++k) {
                int v = compareValue(pick[k], x, y);
                if (v) return desc[k] ? v > 0 : v < 0;
            }
            return false;
        });
        // The row list handed in is not in row order: ties must still come out by row number.
        auto rows = Iota(n);
        std::shuffle(rows.begin(), rows.end(), rng);
        ASSERT_EQ(dodb_sort_row_list(rows.data(), n, keys.data(), keyCount), 0);
        ASSERT_EQ(rows, expected) << "round " << round;
    }
}

TEST(Sort, ValueSortByClass) {
    const uint64_t keys[5] = {uint64_t(-1), 1, uint64_t(1) << 63, 1, 0};
    auto pos = Iota(5);
    dodb_sort_by_value(pos.data(), keys, 5, 0, 1);
    EXPECT_EQ(pos, (std::vector<uint32_t>{2, 0, 4, 1, 3}));
    pos = Iota(5);
    dodb_sort_by_value(pos.data(), keys, 5, 1, 1);
    EXPECT_EQ(pos, (std::vector<uint32_t>{4, 1, 3, 2, 0}));
    pos = Iota(5);
    dodb_sort_by_value(pos.data(), keys, 5, 1, 2);
    EXPECT_EQ(pos, (std::vector<uint32_t>{0, 2, 1, 3, 4})) << "descending, ties in position order";
    double d[4] = {2.5, std::numeric_limits<double>::quiet_NaN(), -1.0, 2.5};
    uint64_t dk[4];
    std::memcpy(dk, d, sizeof d);
    pos = Iota(4);
    dodb_sort_by_value(pos.data(), dk, 4, 2, 1);
    EXPECT_EQ(pos, (std::vector<uint32_t>{2, 0, 3, 1}));
}

// A row-encoding result: columns BIGINT "k", DOUBLE "avg", FLOAT16 "h", VARCHAR "name".
struct RowResult {
    std::vector<uint8_t> buf = std::vector<uint8_t>(4096, 0);
    uint64_t length = 0;
    uint32_t rows = 0;
    explicit RowResult(const std::vector<uint8_t>& kinds, const std::vector<std::string>& names) {
        length = PutHeader(buf.data(), kinds, names);
    }
    void Null() { buf[length++] = 1; }
    template <class T>
    void Value(T v) {
        buf[length++] = 0;
        std::memcpy(buf.data() + length, &v, sizeof v);
        length += sizeof v;
    }
    void Text(const std::string& s) {
        buf[length++] = 0;
        uint16_t n = uint16_t(s.size());
        std::memcpy(buf.data() + length, &n, 2);
        std::memcpy(buf.data() + length + 2, s.data(), s.size());
        length += 2 + s.size();
    }
    void EndRow() {
        ++rows;
        std::memcpy(buf.data() + 5, &rows, 4);
    }
};

TEST(Sort, RowResultSortsNullsAndVariableRows) {
    RowResult r({DODB_BIGINT, DODB_DOUBLE, DODB_FLOAT16, DODB_VARCHAR}, {"k", "avg", "h", "name"});
    const double avgs[5] = {2.0, -1.0, 0, 7.5, 2.0};
    const uint16_t halves[5] = {0x4000 /*2*/, 0xBC00 /*-1*/, 0x3C00 /*1*/, 0x3800 /*0.5*/, 0x4200 /*3*/};
    for (int i = 0; i < 5; ++i) {
        r.Value<int64_t>(i);
        if (i == 2) r.Null();
        else r.Value<double>(avgs[i]);
        r.Value<uint16_t>(halves[i]);
        r.Text(std::string(size_t(i) * 3, char('a' + i)));
        r.EndRow();
    }
    auto keysOf = [](const RowResult& rr, int64_t length) {
        auto rows = ReadRowResult(rr.buf.data(), uint64_t(length));
        std::vector<int64_t> ks;
        for (auto& row : rows) {
            ks.push_back(Get<int64_t>(reinterpret_cast<const uint8_t*>(row[0]->data())));
            EXPECT_EQ(row[3]->size(), size_t(ks.back()) * 3) << "rows stay whole";
        }
        return ks;
    };
    RowResult a = r;
    int64_t len = dodb_sort_result_rows(a.buf.data(), a.length, DODB_AGG_AVG, nullptr, 0, 1, 0);
    ASSERT_EQ(len, int64_t(r.length));
    EXPECT_EQ(keysOf(a, len), (std::vector<int64_t>{2, 1, 0, 4, 3})) << "NULL first, equal avgs in row order";
    RowResult b = r;
    len = dodb_sort_result_rows(b.buf.data(), b.length, DODB_AGG_AVG, nullptr, 0, 2, 2);
    EXPECT_EQ(keysOf(b, len), (std::vector<int64_t>{3, 0}));
    RowResult c = r;
    len = dodb_sort_result_rows(c.buf.data(), c.length, -1, "H", 1, 1, 0);
    EXPECT_EQ(keysOf(c, len), (std::vector<int64_t>{1, 3, 2, 0, 4})) << "FLOAT16 keys are widened";
    RowResult d = r;
    len = dodb_sort_result_rows(d.buf.data(), d.length, -1, "nothing", 7, 1, 2);
    EXPECT_EQ(keysOf(d, len), (std::vector<int64_t>{0, 1})) << "no sort column: the first two rows";
    RowResult e = r;
    EXPECT_EQ(dodb_sort_result_rows(e.buf.data(), e.length, -1, "name", 4, 1, 0), DODB_E_INTERNAL);
    EXPECT_EQ(dodb_sort_result_rows(e.buf.data(), e.length - 1, -1, "k", 1, 1, 0), DODB_E_INVALID)
        << "a truncated result is refused";
}

TEST(Sort, RowResultRefusesWideOrUnknownHeaders) {
    std::vector<uint8_t> kinds(65, DODB_INT);
    RowResult wide(kinds, {});
    EXPECT_EQ(dodb_sort_result_rows(wide.buf.data(), wide.length, 1, nullptr, 0, 1, 0), DODB_E_INTERNAL);
    RowResult mat({DODB_MAT4}, {"m"});
    EXPECT_EQ(dodb_sort_result_rows(mat.buf.data(), mat.length, -1, "m", 1, 1, 0), DODB_E_INTERNAL);
    // Fixed-width rows sorted by UINT32 (unsigned) descending.
    RowResult u({DODB_UINT32, DODB_BOOL}, {"sum", "b"});
    const uint32_t vals[4] = {5, 0xFFFFFFF0u, 7, 5};
    for (int i = 0; i < 4; ++i) {
        u.Value<uint32_t>(vals[i]);
        u.Value<uint8_t>(uint8_t(i));
        u.EndRow();
    }
    int64_t len = dodb_sort_result_rows(u.buf.data(), u.length, DODB_AGG_SUM, nullptr, 0, 2, 0);
    auto rows = ReadRowResult(u.buf.data(), uint64_t(len));
    std::vector<int> order;
    for (auto& row : rows) order.push_back((*row[1])[0]);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 0, 3}));
}

}  // namespace
