// Hash grouping and aggregates against a std::map model, the slot materialiser and the
// grouping of join pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "ResultTestUtil.h"

using namespace restest;

namespace {

using Key = std::vector<Cell>;
using Groups = std::map<Key, std::vector<Cell>>;

// Rows of a result (either encoding) as key -> aggregate cells.
Groups ReadGroups(const uint8_t* buf, uint64_t length, uint32_t keyCount, Header* header) {
    // Status byte 1 selects the row encoding, and other values are read as columnar. Both end in
    // the same map, so a test can compare either with one expectation whatever order the groups
    // come in. A repeated key is reported, since the map would otherwise hide a group that was
    // emitted twice.
    Groups g;
    if (buf[0] == 1) {
        for (auto& row : ReadRowResult(buf, length, header)) {
            Key k(row.begin(), row.begin() + keyCount);
            EXPECT_EQ(g.count(k), 0u) << "a key appears twice";
            g[k] = std::vector<Cell>(row.begin() + keyCount, row.end());
        }
        return g;
    }
    auto cols = ReadColumnarResult(buf, length, header);
    for (uint32_t r = 0; r < header->rows; ++r) {
        Key k;
        std::vector<Cell> v;
        // The columnar reader gives columns of rows, so this turns them round: the first keyCount
        // columns build the key and the rest the aggregate cells.
        for (uint32_t c = 0; c < cols.size(); ++c) (c < keyCount ? k : v).push_back(cols[c][r]);
        EXPECT_EQ(g.count(k), 0u);
        g[k] = v;
    }
    return g;
}

// A column of random data with NULLs, plus how the model reads it.
struct ModelColumn {
    TestColumn col;
    uint32_t kind = 0;
    // One of the three vectors is filled, depending on the kind, with an entry per row and nullopt
    // for NULL. It has to agree with col, which holds the same data in the form the library reads.
    std::vector<std::optional<int64_t>> ints;   // integer view (or BOOL)
    std::vector<std::optional<double>> reals;   // FLOAT/DOUBLE
    std::vector<std::optional<std::string>> texts;

    // Tells the vectors apart by the text kind first and then by whether reals has entries, so a
    // FLOAT or DOUBLE column needs its reals filled before it is used in the model.
    bool Valid(uint32_t r) const {
        return kind == DODB_VARCHAR ? texts[r].has_value() : (reals.empty() ? ints[r].has_value() : reals[r].has_value());
    }
    // Row-encoding bytes of the value as a key.
    Cell KeyCell(uint32_t r) const {
        if (!Valid(r)) return std::nullopt;
        if (kind == DODB_VARCHAR) return texts[r];
        // Takes the low bytes of the 64-bit value, as wide as the kind, which relies on a
        // little-endian host: an INT8 of -3 gives the single byte 0xFD. Keys are read from ints or
        // texts, so a FLOAT or DOUBLE column cannot serve as a key here.
        const uint32_t w = kind == DODB_BOOL ? 1 : ColumnarWidth(kind);
        int64_t v = *ints[r];
        return std::string(reinterpret_cast<const char*>(&v), w);
    }
};

// Fills a column with values from lo to hi, both included, and records the same values for the
// model. nullEvery gives one NULL in that many rows on average; 0 means no NULLs and 1 makes every
// cell NULL, since any number modulo 1 is 0.
template <class T>
void MakeInts(ModelColumn& m, uint32_t kind, uint32_t n, std::mt19937& rng, int64_t lo, int64_t hi, int nullEvery) {
    m.kind = kind;
    std::vector<std::optional<T>> v;
    for (uint32_t r = 0; r < n; ++r) {
        if (nullEvery && rng() % nullEvery == 0) {
            v.push_back(std::nullopt);
            m.ints.push_back(std::nullopt);
            continue;
        }
        int64_t x = lo + int64_t(rng() % uint64_t(hi - lo + 1));
        v.push_back(T(x));
        // Recorded after the conversion to T, so the model holds what the column can really store.
        m.ints.push_back(int64_t(T(x)));
    }
    Fill(m.col, kind, v);
}

template <class T>
void MakeReals(ModelColumn& m, uint32_t kind, uint32_t n, std::mt19937& rng, int nullEvery) {
    m.kind = kind;
    std::vector<std::optional<T>> v;
    for (uint32_t r = 0; r < n; ++r) {
        if (nullEvery && rng() % nullEvery == 0) {
            v.push_back(std::nullopt);
            m.reals.push_back(std::nullopt);
            continue;
        }
        // Values are eighths from -125 to 125, which FLOAT and DOUBLE hold exactly. Sums over a
        // few hundred of them are exact too, so results can be compared bit for bit without a
        // tolerance.
        T x = T(int(rng() % 2001) - 1000) / T(8);
        v.push_back(x);
        m.reals.push_back(double(x));
    }
    Fill(m.col, kind, v);
}

void MakeBools(ModelColumn& m, uint32_t n, std::mt19937& rng) {
    m.kind = DODB_BOOL;
    std::vector<std::optional<bool>> v;
    for (uint32_t r = 0; r < n; ++r) {
        if (rng() % 5 == 0) v.push_back(std::nullopt);
        else v.push_back(bool(rng() & 1));
        m.ints.push_back(v.back() ? std::optional<int64_t>(*v.back()) : std::nullopt);
    }
    FillBool(m.col, v);
}

void MakeTexts(ModelColumn& m, uint32_t n, std::mt19937& rng) {
    m.kind = DODB_VARCHAR;
    // Chosen to be easy to confuse: an empty string beside NULL, one text that is a prefix of
    // another, and two long ones that differ in length alone.
    const std::string pool[5] = {"", "a", "ab", std::string(25, 'z'), std::string(24, 'z')};
    for (uint32_t r = 0; r < n; ++r)
        m.texts.push_back(rng() % 6 == 0 ? std::nullopt : std::optional<std::string>(pool[rng() % 5]));
    FillText(m.col, m.texts);
}

struct ModelAggregate {
    uint32_t function;
    const ModelColumn* source;  // null: COUNT(*)
};

// Expected aggregate cell of one group over its rows (in row-list order).
Cell ModelValue(const ModelAggregate& a, const std::vector<uint32_t>& rows) {
    if (a.function == DODB_AGG_COUNT) {
        int64_t n = 0;
        // COUNT(*) has no source and counts each row; COUNT over a column counts its non-NULL
        // cells. An empty count is 0 and not NULL, unlike the other aggregates.
        for (uint32_t r : rows) n += !a.source || a.source->Valid(r);
        return Bytes(n);
    }
    const ModelColumn& s = *a.source;
    // Stays false until a value is seen. The first value seeds the accumulator, so a MIN over
    // positive numbers is not pulled down to a starting 0, and a group with nothing but NULLs
    // yields NULL.
    bool any = false;
    if (!s.reals.empty()) {
        double acc = 0;
        int64_t n = 0;
        for (uint32_t r : rows) {
            if (!s.reals[r]) continue;
            double v = *s.reals[r];
            if (!any) acc = v;
            else if (a.function == DODB_AGG_MIN) acc = std::min(acc, v);
            else if (a.function == DODB_AGG_MAX) acc = std::max(acc, v);
            else acc += v;
            any = true;
            ++n;
        }
        if (!any) return std::nullopt;
        return Bytes(a.function == DODB_AGG_AVG ? acc / double(n) : acc);
    }
    // Unsigned, so that an overflowing sum wraps as defined by the language; the same bits are
    // then read as signed where needed.
    uint64_t acc = 0;
    int64_t n = 0;
    for (uint32_t r : rows) {
        if (!s.ints[r]) continue;
        uint64_t v = uint64_t(*s.ints[r]);
        if (!any) acc = v;
        else if (a.function == DODB_AGG_SUM || a.function == DODB_AGG_AVG) acc += v;
        else if (s.kind == DODB_UINT64) acc = a.function == DODB_AGG_MIN ? std::min(acc, v) : std::max(acc, v);
        else
            acc = uint64_t(a.function == DODB_AGG_MIN ? std::min(int64_t(acc), int64_t(v))
                                                      : std::max(int64_t(acc), int64_t(v)));
        any = true;
        ++n;
    }
    if (!any) return std::nullopt;
    // The sum is read as signed before the division, for UINT64 sources too, and n counts the
    // non-NULL values.
    if (a.function == DODB_AGG_AVG) return Bytes(double(int64_t(acc)) / double(n));
    return Bytes(acc);
}

// Indexed by the function code, so the order has to match the DODB_AGG_ constants.
const char* const kNames[5] = {"sum", "count", "min", "max", "avg"};

// The spec borrows the cells, validity bits and name. The ModelColumn and the name must outlive
// the request built from it.
dodb_group_key KeySpec(const ModelColumn& m, const char* name) {
    return dodb_group_key{m.col.rec.data, name, uint32_t(std::strlen(name)), m.kind, m.col.rec.validity};
}
// A null column stands for COUNT(*): no cells, kind 0 and no validity bits.
dodb_group_agg AggSpec(uint32_t function, const ModelColumn* m) {
    return dodb_group_agg{function, uint32_t(std::strlen(kNames[function])), kNames[function],
                          m ? m->col.rec.data : nullptr, m ? m->kind : 0u, 0,
                          m ? m->col.rec.validity : nullptr};
}

// Each round draws fresh columns, keys, aggregates and row list, builds the expected groups in
// plain maps, and then runs the same request in both encodings. The fixed seed makes a failing
// round repeatable.
TEST(Grouping, RandomDataMatchesMapModel) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 24; ++round) {
        const uint32_t n = rng() % 400;
        ModelColumn i8, u32, i64, b, txt, ts, srcInt, srcDouble, srcU64, srcFloat, srcI8;
        // Narrow ranges make many rows share a key, so groups have several members. The UINT32
        // keys sit just below 2^32, where reading them as signed would show.
        MakeInts<int8_t>(i8, DODB_INT8, n, rng, -3, 3, 7);
        MakeInts<uint32_t>(u32, DODB_UINT32, n, rng, 4294967290ll, 4294967295ll, 5);
        MakeInts<int64_t>(i64, DODB_BIGINT, n, rng, -2, 2, 0);
        MakeBools(b, n, rng);
        MakeTexts(txt, n, rng);
        MakeInts<int64_t>(ts, DODB_TIMESTAMP, n, rng, 1000, 1003, 4);
        MakeInts<int32_t>(srcInt, DODB_INT, n, rng, -1000000, 1000000, 3);
        MakeReals<double>(srcDouble, DODB_DOUBLE, n, rng, 3);
        // A range of 0 to 0 merely lays down the NULL pattern. The loops below then put in real
        // values, about half of them with the top bit set, which the signed range of MakeInts
        // cannot produce.
        MakeInts<uint64_t>(srcU64, DODB_UINT64, n, rng, 0, 0, 4);
        for (auto& v : srcU64.ints)
            if (v) *v = int64_t(rng() % 2 ? (uint64_t(1) << 63) | rng() : rng());
        // The column was filled with zeros, so the new values have to be copied into its cells as
        // well; otherwise model and library would aggregate different data.
        for (uint32_t r = 0; r < n; ++r)
            if (srcU64.ints[r]) std::memcpy(srcU64.col.data.data() + r * 8, &*srcU64.ints[r], 8);
        MakeReals<float>(srcFloat, DODB_FLOAT, n, rng, 2);
        MakeInts<int8_t>(srcI8, DODB_INT8, n, rng, -128, 127, 1);  // every cell NULL
        const ModelColumn* keyPool[6] = {&i8, &u32, &i64, &b, &txt, &ts};
        const ModelColumn* srcPool[6] = {&srcInt, &srcDouble, &srcU64, &srcFloat, &srcI8, &txt};

        dodb_group_request q{};
        std::vector<const ModelColumn*> keys;
        const uint32_t keyCount = 1 + rng() % 3;
        std::vector<int> order = {0, 1, 2, 3, 4, 5};
        // Shuffling indexes and taking the first few gives keys that are distinct columns in
        // random order.
        std::shuffle(order.begin(), order.end(), rng);
        for (uint32_t k = 0; k < keyCount; ++k) {
            keys.push_back(keyPool[order[k]]);
            q.keys[k] = KeySpec(*keys.back(), "key");
        }
        q.keyCount = keyCount;
        std::vector<ModelAggregate> aggs;
        // Five functions over five numeric sources plus the two counts make 27 candidates, of
        // which 16, the largest number accepted, survive the cut. The text column is kept out of
        // the product because a SUM over it is refused; it takes part through COUNT.
        for (uint32_t f = 0; f < 5; ++f)
            for (int s = 0; s < 5; ++s) aggs.push_back({f, srcPool[s]});
        aggs.push_back({DODB_AGG_COUNT, nullptr});
        aggs.push_back({DODB_AGG_COUNT, &txt});
        std::shuffle(aggs.begin(), aggs.end(), rng);
        aggs.resize(16);
        for (uint32_t a = 0; a < 16; ++a) q.aggregates[a] = AggSpec(aggs[a].function, aggs[a].source);
        q.aggregateCount = 16;
        std::vector<uint32_t> list;
        // A null row pointer means the whole table in order. A list names about two thirds of the
        // rows, shuffled, so the library must follow the list and not the table.
        const bool useList = rng() & 1;
        for (uint32_t r = 0; r < n; ++r)
            if (rng() % 3) list.push_back(r);
        std::shuffle(list.begin(), list.end(), rng);
        q.tableRows = n;
        q.rows = useList ? list.data() : nullptr;
        q.rowCount = useList ? list.size() : 0;

        // Model: rows of each group in input order.
        std::map<Key, std::vector<uint32_t>> model;
        const uint64_t inputRows = useList ? list.size() : n;
        for (uint64_t i = 0; i < inputRows; ++i) {
            uint32_t r = useList ? list[i] : uint32_t(i);
            Key k;
            for (auto* m : keys) k.push_back(m->KeyCell(r));
            model[k].push_back(r);
        }
        Groups expected;
        for (auto& [k, rows] : model)
            for (auto& a : aggs) expected[k].push_back(ModelValue(a, rows));

        for (uint64_t flags : {0ull, 1ull}) {
            std::vector<uint8_t> buf(1 << 17, 0);
            q.buffer = buf.data();
            q.capacity = buf.size();
            q.flags = flags;
            int64_t len = dodb_group_rows(&q);
            ASSERT_GT(len, 0) << round;
            Header h;
            Groups got = ReadGroups(buf.data(), uint64_t(len), keyCount, &h);
            ASSERT_EQ(h.columns, keyCount + 16);
            for (uint32_t k = 0; k < keyCount; ++k) EXPECT_EQ(h.kinds[k], keys[k]->kind);
            for (uint32_t a = 0; a < 16; ++a) {
                const ModelAggregate& m = aggs[a];
                // The expected kind: AVG is DOUBLE, the other functions over FLOAT or DOUBLE are
                // DOUBLE, and MIN and MAX of UINT64 keep their kind. COUNT and the remaining
                // integer cases, a SUM of UINT64 among them, are BIGINT.
                uint32_t kind = DODB_BIGINT;
                if (m.function == DODB_AGG_AVG) kind = DODB_DOUBLE;
                else if (m.function != DODB_AGG_COUNT && !m.source->reals.empty()) kind = DODB_DOUBLE;
                else if (m.function != DODB_AGG_COUNT && m.source->kind == DODB_UINT64 &&
                         (m.function == DODB_AGG_MIN || m.function == DODB_AGG_MAX))
                    kind = DODB_UINT64;
                EXPECT_EQ(h.kinds[keyCount + a], kind) << a;
                EXPECT_EQ(h.names[keyCount + a], kNames[m.function]);
            }
            const bool hasBoolKey = std::find(keys.begin(), keys.end(), &b) != keys.end();
            EXPECT_EQ(buf[0], flags && !hasBoolKey ? 7 : 1) << "a BOOL key falls back to the row encoding";
            // Equal sizes together with the lookup of each expected key below prove that the two
            // sets of groups are the same, with no extra group left unseen.
            ASSERT_EQ(got.size(), expected.size());
            for (auto& [k, v] : expected) {
                ASSERT_TRUE(got.count(k)) << round;
                for (uint32_t a = 0; a < 16; ++a)
                    EXPECT_EQ(got[k][a], v[a]) << "round " << round << " aggregate " << kNames[aggs[a].function];
            }
        }
    }
}

// Shorthand: one BIGINT key and aggregates over BIGINT columns.
struct Small {
    ModelColumn key, value;
    std::mt19937 rng{1};
    // Takes one entry per row in both vectors, which must be equally long, as the request uses the
    // key's length as the table's row count.
    Small(std::vector<std::optional<int64_t>> keys, std::vector<std::optional<int64_t>> values) {
        key.kind = value.kind = DODB_BIGINT;
        key.ints = keys;
        value.ints = values;
        Fill(key.col, DODB_BIGINT, keys);
        Fill(value.col, DODB_BIGINT, values);
    }
    // The request points into this object and into buf, so both have to stay alive and buf must
    // not be resized while it is in use. An empty function list gives aggregateCount 0, which one
    // test needs for a refusal.
    dodb_group_request Request(std::vector<uint32_t> functions, std::vector<uint8_t>& buf) {
        dodb_group_request q{};
        q.keys[0] = KeySpec(key, "k");
        q.keyCount = 1;
        for (size_t i = 0; i < functions.size(); ++i) q.aggregates[i] = AggSpec(functions[i], &value);
        q.aggregateCount = uint32_t(functions.size());
        q.tableRows = key.ints.size();
        q.buffer = buf.data();
        q.capacity = buf.size();
        return q;
    }
};

// Both readers dereference the cell and take 8 bytes, so they are for non-NULL cells of a 64-bit
// kind.
int64_t AsInt(const Cell& c) { return Get<int64_t>(reinterpret_cast<const uint8_t*>(c->data())); }
double AsDouble(const Cell& c) { return Get<double>(reinterpret_cast<const uint8_t*>(c->data())); }

TEST(Grouping, CountsSumsAndAverages) {
    Small s({1, 1, 2}, {10, 20, 5});
    std::vector<uint8_t> buf(512);
    auto q = s.Request({DODB_AGG_COUNT, DODB_AGG_SUM, DODB_AGG_AVG}, buf);
    int64_t len = dodb_group_aggregate(&q);
    ASSERT_GT(len, 0);
    Header h;
    Groups g = ReadGroups(buf.data(), uint64_t(len), 1, &h);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(AsInt(g[{Bytes<int64_t>(1)}][0]), 2);
    EXPECT_EQ(AsInt(g[{Bytes<int64_t>(2)}][0]), 1);
    EXPECT_EQ(AsInt(g[{Bytes<int64_t>(1)}][1]), 30);
    EXPECT_EQ(AsDouble(g[{Bytes<int64_t>(1)}][2]), 15.0);
    // AVG over an INT column of 1 and 2 is 1.5; MIN of DOUBLE is DOUBLE, of INT BIGINT.
    ModelColumn k, i, d;
    std::mt19937 rng(3);
    // A range of 0 to 0 gives both rows the key 0, so the aggregates below cover one group.
    MakeInts<int32_t>(k, DODB_INT, 2, rng, 0, 0, 0);
    Fill(i.col, DODB_INT, std::vector<std::optional<int32_t>>{1, 2});
    i.kind = DODB_INT;
    Fill(d.col, DODB_DOUBLE, std::vector<std::optional<double>>{0.25, -3.5});
    d.kind = DODB_DOUBLE;
    d.reals = {0.25, -3.5};
    dodb_group_request r{};
    r.keys[0] = KeySpec(k, "k");
    r.keyCount = 1;
    r.aggregates[0] = AggSpec(DODB_AGG_AVG, &i);
    r.aggregates[1] = AggSpec(DODB_AGG_MIN, &d);
    r.aggregates[2] = AggSpec(DODB_AGG_MIN, &i);
    r.aggregateCount = 3;
    r.tableRows = 2;
    r.buffer = buf.data();
    r.capacity = buf.size();
    len = dodb_group_aggregate(&r);
    auto rows = ReadRowResult(buf.data(), uint64_t(len), &h);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(h.kinds[1], DODB_DOUBLE);
    EXPECT_EQ(AsDouble(rows[0][1]), 1.5);
    EXPECT_EQ(h.kinds[2], DODB_DOUBLE);
    EXPECT_EQ(AsDouble(rows[0][2]), -3.5);
    EXPECT_EQ(h.kinds[3], DODB_BIGINT);
    EXPECT_EQ(AsInt(rows[0][3]), 1);
}

TEST(Grouping, NullCellsAreSkipped) {
    // Group 1: values NULL, NULL. Group 2: 4, NULL, 6. NULL key: 7.
    Small s({1, 2, 1, 2, 2, std::nullopt}, {std::nullopt, 4, std::nullopt, std::nullopt, 6, 7});
    std::vector<uint8_t> buf(1024);
    for (uint64_t flags : {0ull, 1ull}) {
        // The order fixes the cell positions used below: 0 sum, 1 count, 2 min, 3 max, 4 avg, and
        // 5 for the added COUNT(*).
        auto q = s.Request({DODB_AGG_SUM, DODB_AGG_COUNT, DODB_AGG_MIN, DODB_AGG_MAX, DODB_AGG_AVG}, buf);
        q.aggregates[5] = AggSpec(DODB_AGG_COUNT, nullptr);
        q.aggregateCount = 6;
        q.flags = flags;
        int64_t len = dodb_group_aggregate(&q);
        ASSERT_GT(len, 0);
        Header h;
        Groups g = ReadGroups(buf.data(), uint64_t(len), 1, &h);
        EXPECT_EQ(buf[0], flags ? 7 : 1);
        ASSERT_EQ(g.size(), 3u);
        const auto& one = g[{Bytes<int64_t>(1)}];
        for (int a : {0, 2, 3, 4}) EXPECT_FALSE(one[a].has_value()) << "no value in the group: NULL";
        EXPECT_EQ(AsInt(one[1]), 0);
        EXPECT_EQ(AsInt(one[5]), 2);
        const auto& two = g[{Bytes<int64_t>(2)}];
        EXPECT_EQ(AsInt(two[0]), 10);
        EXPECT_EQ(AsInt(two[1]), 2);
        EXPECT_EQ(AsInt(two[2]), 4);
        EXPECT_EQ(AsInt(two[3]), 6);
        // Group 2 holds 4, NULL and 6: 10 / 2 is 5, whereas dividing by its three rows would give
        // about 3.33.
        EXPECT_EQ(AsDouble(two[4]), 5.0) << "the average of the values, not of the rows";
        EXPECT_EQ(AsInt(two[5]), 3);
        ASSERT_TRUE(g.count({std::nullopt})) << "NULL keys form their own group";
        EXPECT_EQ(AsInt(g[{std::nullopt}][0]), 7);
    }
}

TEST(Grouping, SignedSumsWrap) {
    Small s({0, 0}, {std::numeric_limits<int64_t>::max(), 1});
    std::vector<uint8_t> buf(256);
    auto q = s.Request({DODB_AGG_SUM}, buf);
    int64_t len = dodb_group_aggregate(&q);
    auto rows = ReadRowResult(buf.data(), uint64_t(len));
    // The largest value plus 1 wraps to the smallest; it is neither held at the limit nor reported
    // as an error.
    EXPECT_EQ(AsInt(rows[0][1]), std::numeric_limits<int64_t>::min());
}

TEST(Grouping, OrderingLimitAndStrictMode) {
    // Counts: key 5 x3, key 6 x1, key 7 x2.
    Small s({5, 6, 7, 5, 7, 5}, {1, 2, 3, 4, 5, 6});
    std::vector<uint8_t> buf(512);
    auto q = s.Request({DODB_AGG_COUNT, DODB_AGG_SUM}, buf);
    q.flags = DODB_GROUP_MATERIALIZE;
    q.orderIndex = DODB_AGG_COUNT;
    q.direction = 2;
    q.limit = 1;
    int64_t len = dodb_group_aggregate(&q);
    ASSERT_GT(len, 0);
    Header h;
    auto cols = ReadColumnarResult(buf.data(), uint64_t(len), &h);
    ASSERT_EQ(h.rows, 1u);
    EXPECT_EQ(cols[0][0], Bytes<int64_t>(5));
    // Ascending by name "SUM" (case folded): sums 11 (5), 2 (6), 8 (7).
    q.orderIndex = -1;
    // With the index at -1 the column is found by name, and the upper-case name must still match
    // the aggregate called sum.
    q.orderName = "SUM";
    q.orderNameLength = 3;
    q.direction = 1;
    q.limit = 0;
    len = dodb_group_aggregate(&q);
    cols = ReadColumnarResult(buf.data(), uint64_t(len), &h);
    ASSERT_EQ(h.rows, 3u);
    EXPECT_EQ(cols[0][0], Bytes<int64_t>(6));
    EXPECT_EQ(cols[0][1], Bytes<int64_t>(7));
    EXPECT_EQ(cols[0][2], Bytes<int64_t>(5));
    // A capacity for the header and one group: cut to 1 row, or -10 when strict.
    const uint64_t headerLength = h.length;
    // Leaves 42 bytes after the header: three validity bytes, three 8-byte cells and some padding.
    // The cells of two groups alone would take 48, so at least one of the three groups must be
    // cut.
    q.capacity = headerLength + 3 * 1 + 7 + 8 * 3 + 8;
    len = dodb_group_aggregate(&q);
    ASSERT_GT(len, 0);
    cols = ReadColumnarResult(buf.data(), uint64_t(len), &h);
    EXPECT_LT(h.rows, 3u);
    q.flags |= DODB_GROUP_STRICT;
    EXPECT_EQ(dodb_group_aggregate(&q), DODB_E_SMALL_BUFFER);
    // The row encoding does not cut: -7, which the executor entry reports as -10.
    q.flags = 0;
    EXPECT_EQ(dodb_group_aggregate(&q), DODB_E_GROUP_FIT);
    EXPECT_EQ(dodb_group_rows(&q), DODB_E_SMALL_BUFFER);
    q.capacity = 12;  // not even the header
    EXPECT_EQ(dodb_group_aggregate(&q), DODB_E_GROUP_FIT);
}

TEST(Grouping, NoRowsAndRefusedRequests) {
    Small s({}, {});
    std::vector<uint8_t> buf(256);
    for (uint64_t flags : {0ull, 1ull}) {
        auto q = s.Request({DODB_AGG_SUM}, buf);
        q.flags = flags;
        int64_t len = dodb_group_aggregate(&q);
        ASSERT_GT(len, 0);
        Header h = ReadHeader(buf.data());
        EXPECT_EQ(h.rows, 0u);
        EXPECT_EQ(h.columns, 2u);
    }
    auto q = s.Request({DODB_AGG_SUM}, buf);
    // One to eight keys and one to sixteen aggregates are accepted, so 0 and 9 keys, and 0 and 17
    // aggregates, are the nearest refused counts.
    q.keyCount = 0;
    EXPECT_EQ(dodb_group_aggregate(&q), DODB_E_INVALID);
    q.keyCount = 9;
    EXPECT_EQ(dodb_group_aggregate(&q), DODB_E_INVALID);
    q = s.Request({}, buf);
    EXPECT_EQ(dodb_group_aggregate(&q), DODB_E_INVALID);
    q = s.Request({DODB_AGG_SUM}, buf);
    q.aggregateCount = 17;
    EXPECT_EQ(dodb_group_aggregate(&q), DODB_E_INVALID);
    // An expected value of 0 means that the request must succeed with some positive length. DOUBLE
    // keys are accepted while FLOAT keys are refused, so the two are not interchangeable.
    struct KindCase {
        uint32_t keyKind, sourceKind;
        int64_t expected;
    };
    const KindCase kinds[] = {{DODB_FLOAT, DODB_INT, DODB_E_KIND},   {DODB_FLOAT16, DODB_INT, DODB_E_KIND},
                              {DODB_BLOB, DODB_INT, DODB_E_KIND},    {DODB_MAT4, DODB_INT, DODB_E_KIND},
                              {DODB_INT, DODB_VARCHAR, DODB_E_KIND}, {DODB_INT, DODB_FLOAT16, DODB_E_KIND},
                              {DODB_INT, DODB_BLOB, DODB_E_KIND},    {DODB_DOUBLE, DODB_BOOL, 0}};
    for (const auto& c : kinds) {
        // The table has no rows, so no cell is read under the changed kind and the outcome depends
        // on the kind check alone.
        q = s.Request({DODB_AGG_SUM}, buf);
        q.keys[0].kind = c.keyKind;
        q.aggregates[0].kind = c.sourceKind;
        int64_t r = dodb_group_aggregate(&q);
        if (c.expected) EXPECT_EQ(r, c.expected) << c.keyKind << " " << c.sourceKind;
        else EXPECT_GT(r, 0);
    }
}

TEST(Grouping, HavingKeepsMatchingGroups) {
    Small s({1, 1, 2, 3, 3, 3}, {5, std::nullopt, 1, 2, 2, 2});
    std::vector<uint8_t> buf(512);
    auto q = s.Request({DODB_AGG_SUM}, buf);
    // The condition's aggregate need not be among the selected ones: the output has just the sum,
    // yet groups are kept by row count. Keys 1, 2 and 3 have 2, 1 and 3 rows, so key 2 drops out.
    q.having = dodb_group_having{1, DODB_AGG_COUNT, nullptr, 0, 4, nullptr, 1};  // COUNT(*) > 1
    int64_t len = dodb_group_rows(&q);
    Header h;
    Groups g = ReadGroups(buf.data(), uint64_t(len), 1, &h);
    EXPECT_EQ(g.size(), 2u);
    EXPECT_FALSE(g.count({Bytes<int64_t>(2)}));
    // AVG(v) >= 3 over values: group 1 has the one value 5.
    q.having = dodb_group_having{1, DODB_AGG_AVG, s.value.col.rec.data, DODB_BIGINT, 5, s.value.col.rec.validity, 3};
    // Averages over values are 5, 1 and 2, which leaves key 1. Dividing its 5 by two rows would
    // give 2.5 and lose that group as well.
    q.flags = DODB_GROUP_MATERIALIZE;
    len = dodb_group_rows(&q);
    g = ReadGroups(buf.data(), uint64_t(len), 1, &h);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_TRUE(g.count({Bytes<int64_t>(1)}));
}

TEST(Grouping, MaterializerFiltersOrdersAndRefuses) {
    // Slots of 24 bytes: u64 occupancy, i64 value, u32 text length + pad; text from a table.
    struct Slot {
        uint64_t used;
        int64_t value;
        const char* text;
        uint32_t length;
        uint32_t pad;
    };
    const char* words[6] = {"zero", "one", "two", "three", "four", "five"};
    std::vector<Slot> slots(6);
    const int64_t values[6] = {40, -7, 0, 12, 12, 3};
    // Slot 2 gets the empty marker 0 and the others a 9, so occupancy is decided by comparison
    // with emptyValue, not by a value of 1.
    for (int i = 0; i < 6; ++i) slots[i] = Slot{i == 2 ? 0u : 9u, values[i], words[i], uint32_t(strlen(words[i])), 0};
    dodb_slot_column cols[3]{};
    // A raw text column needs two offsets, one for the pointer and one for the length beside it.
    cols[0] = {DODB_FETCH_RAW, DODB_BIGINT, offsetof(Slot, value), 0, 0, 0, 0};
    cols[1] = {DODB_FETCH_RAW, DODB_VARCHAR, offsetof(Slot, text), offsetof(Slot, length), 0, 0, 0};
    // Has no storage in the slot: the cell is the slot's index plus the base 100, so the row from
    // slot 5 reads 105 even after sorting and filtering.
    cols[2] = {DODB_FETCH_POSITION, DODB_UINT16, 0, 0, 100, 0, 0};
    // Four 32-bit entries for each slot, owned by the caller. scratchSlots has to cover slotCount;
    // 3 for six slots is refused below.
    std::vector<uint32_t> scratch(4 * 6);
    dodb_materialize_request m{};
    m.slots = reinterpret_cast<const uint8_t*>(slots.data());
    m.stride = sizeof(Slot);
    m.slotCount = 6;
    m.occupancyOffset = 0;
    m.occupancyWidth = 8;
    m.emptyValue = 0;
    m.columnCount = 3;
    m.columns = cols;
    m.scratch = scratch.data();
    m.scratchSlots = 6;
    m.filter = dodb_slot_filter{1, offsetof(Slot, value), 5, 0, 0};  // value >= 0
    m.orderName = "v";
    m.orderNameLength = 1;
    m.direction = 2;
    std::vector<uint8_t> buf(512);
    // The caller writes the header and passes its length as the start, and the materialiser
    // appends the rows behind it. PutHeader is given no row count, yet the header read back has
    // the right one.
    const uint64_t start = PutHeader(buf.data(), {DODB_BIGINT, DODB_VARCHAR, DODB_UINT16}, {"v", "t", "p"});
    int64_t len = dodb_slot_materialize(buf.data(), buf.size(), start, &m);
    ASSERT_GT(len, 0);
    Header h;
    auto out = ReadColumnarResult(buf.data(), uint64_t(len), &h);
    ASSERT_EQ(h.rows, 4u);  // slots 0, 3, 4, 5 (2 empty, 1 filtered)
    EXPECT_EQ(out[1][0], std::string("zero"));
    EXPECT_EQ(out[1][1], std::string("three")) << "ties keep slot order";
    EXPECT_EQ(out[1][2], std::string("four"));
    EXPECT_EQ(out[1][3], std::string("five"));
    EXPECT_EQ(out[2][3], Bytes<uint16_t>(105));
    // Direction 0 switches ordering off although orderName is still set, so the first two kept
    // slots, 0 and 3, remain.
    m.limit = 2;
    m.direction = 0;
    len = dodb_slot_materialize(buf.data(), buf.size(), start, &m);
    out = ReadColumnarResult(buf.data(), uint64_t(len), &h);
    ASSERT_EQ(h.rows, 2u) << "a limit cuts without ordering too";
    EXPECT_EQ(out[1][1], std::string("three"));
    // Refusals.
    auto bad = m;
    bad.occupancyWidth = 2;
    EXPECT_EQ(dodb_slot_materialize(buf.data(), buf.size(), start, &bad), DODB_E_INVALID);
    bad = m;
    bad.columnCount = 25;
    EXPECT_EQ(dodb_slot_materialize(buf.data(), buf.size(), start, &bad), DODB_E_INVALID);
    bad = m;
    // Starting from a copy of the valid request and changing one thing ties each refusal to that
    // one field.
    bad.scratchSlots = 3;
    EXPECT_EQ(dodb_slot_materialize(buf.data(), buf.size(), start, &bad), DODB_E_INVALID);
    bad = m;
    bad.scratch = nullptr;
    EXPECT_EQ(dodb_slot_materialize(buf.data(), buf.size(), start, &bad), DODB_E_INVALID);
    dodb_slot_column floats[1] = {{DODB_FETCH_RAW, DODB_FLOAT, 8, 0, 0, 0, 0}};
    bad = m;
    bad.columns = floats;
    bad.columnCount = 1;
    EXPECT_EQ(dodb_slot_materialize(buf.data(), buf.size(), start, &bad), DODB_E_KIND);
    EXPECT_EQ(dodb_slot_materialize(buf.data(), start - 1, start, &m), DODB_E_SMALL_BUFFER);
    bad = m;
    bad.strict = 1;
    // Eight bytes behind the header cannot hold two rows, whose BIGINT cells alone take 16. In
    // strict mode this is an error and not a shorter result.
    EXPECT_EQ(dodb_slot_materialize(buf.data(), start + 8, start, &bad), DODB_E_SMALL_BUFFER);
}

TEST(Grouping, JoinPairsMatchModel) {
    // Left: key column (INT with a NULL), right: value column (DOUBLE with a NULL).
    TestColumn lk, rv;
    Fill(lk, DODB_INT, std::vector<std::optional<int32_t>>{1, 2, std::nullopt, 1});
    Fill(rv, DODB_DOUBLE, std::vector<std::optional<double>>{0.5, std::nullopt, 2.0});
    // Parallel arrays: pair i joins left[i] with right[i]. Rows occur in several pairs and count
    // once for each, and the pairs of key 1 are not next to each other, so grouping cannot rely on
    // order.
    const uint32_t left[6] = {0, 3, 1, 2, 0, 1}, right[6] = {0, 2, 1, 2, 1, 0};
    std::vector<uint8_t> buf(512);
    dodb_pair_group_request q{};
    q.keyCells = lk.rec.data;
    q.keyKind = DODB_INT;
    q.keyName = "k";
    q.keyNameLength = 1;
    q.keyValidity = lk.rec.validity;
    q.valueCells = rv.rec.data;
    q.valueKind = DODB_DOUBLE;
    q.valueValidity = rv.rec.validity;
    q.function = DODB_AGG_AVG;
    q.aggregateName = "avg";
    q.aggregateNameLength = 3;
    q.keyRows = left;
    q.valueRows = right;
    q.pairCount = 6;
    q.buffer = buf.data();
    q.capacity = buf.size();
    int64_t len = dodb_group_join_pairs(&q);
    ASSERT_GT(len, 0);
    Header h;
    Groups g = ReadGroups(buf.data(), uint64_t(len), 1, &h);
    ASSERT_EQ(g.size(), 3u);
    // key 1: pairs (0,0)=0.5 (3,2)=2.0 (0,1)=NULL -> 1.25; key 2: (1,1) NULL, (1,0) 0.5; NULL key: 2.0
    EXPECT_EQ(AsDouble(g[{Bytes<int32_t>(1)}][0]), 1.25);
    EXPECT_EQ(AsDouble(g[{Bytes<int32_t>(2)}][0]), 0.5);
    EXPECT_EQ(AsDouble(g[{std::nullopt}][0]), 2.0);
    // The same pairs counted: key 1 has three pairs, one with a NULL value, giving 2; key 2 has
    // two pairs, one of them NULL, giving 1.
    q.function = DODB_AGG_COUNT;
    q.aggregateName = "count";
    q.aggregateNameLength = 5;
    q.flags = DODB_GROUP_MATERIALIZE;
    len = dodb_group_join_pairs(&q);
    g = ReadGroups(buf.data(), uint64_t(len), 1, &h);
    EXPECT_EQ(buf[0], 7);
    EXPECT_EQ(AsInt(g[{Bytes<int32_t>(1)}][0]), 2);
    EXPECT_EQ(AsInt(g[{Bytes<int32_t>(2)}][0]), 1);
    auto bad = q;
    // DOUBLE is refused as a key for pairs, although grouping a table accepts it.
    bad.keyKind = DODB_DOUBLE;
    EXPECT_EQ(dodb_group_pairs(&bad), DODB_E_KIND);
    bad = q;
    bad.keyKind = DODB_FLOAT;
    EXPECT_EQ(dodb_group_pairs(&bad), DODB_E_KIND);
    bad = q;
    bad.function = DODB_AGG_SUM;
    bad.valueKind = DODB_VARCHAR;
    EXPECT_EQ(dodb_group_pairs(&bad), DODB_E_KIND);
    bad = q;
    bad.capacity = 10;
    EXPECT_EQ(dodb_group_join_pairs(&bad), DODB_E_SMALL_BUFFER);
}

TEST(Grouping, CellAsInteger) {
    // Read low byte first, so one row of bytes serves several widths: 0xFF is -1 as INT8 and 255
    // as UINT8, and the first two bytes make 0xFEFF, which is -257 as INT16. This shows whether a
    // kind is sign-extended or zero-extended.
    const uint8_t bytes[8] = {0xFF, 0xFE, 0x80, 0x01, 0, 0, 0, 0x80};
    EXPECT_EQ(dodb_cell_as_integer(bytes, 0, DODB_INT8), -1);
    EXPECT_EQ(dodb_cell_as_integer(bytes, 0, DODB_UINT8), 255);
    EXPECT_EQ(dodb_cell_as_integer(bytes, 0, DODB_INT16), int16_t(0xFEFF));
    EXPECT_EQ(dodb_cell_as_integer(bytes, 0, DODB_UINT16), 0xFEFF);
    EXPECT_EQ(dodb_cell_as_integer(bytes, 0, DODB_INT), int32_t(0x0180FEFF));
    EXPECT_EQ(dodb_cell_as_integer(bytes + 1, 0, DODB_UINT32), 0x000180FE) << "unaligned reads";
    EXPECT_EQ(dodb_cell_as_integer(bytes, 0, DODB_BIGINT), int64_t(0x800000000180FEFFull));
    // For BOOL the index counts bits, not bytes: bit 1 lies in 0xFF and is set, while bit 8 is the
    // lowest bit of 0xFE and is clear.
    EXPECT_EQ(dodb_cell_as_integer(bytes, 1, DODB_BOOL), 1);
    EXPECT_EQ(dodb_cell_as_integer(bytes, 8, DODB_BOOL), 0);
}

}  // namespace
