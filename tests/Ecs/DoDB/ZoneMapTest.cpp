// Zone maps and the filtered aggregates against a scalar model on every CPU level.
#include <climits>
#include <random>

#include "DoDbTestUtil.h"

namespace {

using namespace dodbtest;

class DoDbZoneMap : public ::testing::Test {
protected:
    void SetUp() override { FreshStore(); }
    void TearDown() override { dodb_cpu_force_level(-1); }
};

TEST_F(DoDbZoneMap, BuildSummariesAreTrue) {
    dodb_table* t = MakeTable("z", {{"i", DODB_INT}, {"u8", DODB_UINT8}, {"u16", DODB_UINT16}, {"u64", DODB_UINT64},
                                    {"f", DODB_FLOAT}});
    ASSERT_EQ(dodb_table_set_capacity(t, 9000), 0);
    std::mt19937_64 rng(1);
    for (uint64_t r = 0; r < 9000; ++r) {
        int32_t i = int32_t(rng());
        uint8_t u8 = uint8_t(rng());
        uint16_t u16 = uint16_t(rng());
        uint64_t u64 = rng();
        std::memcpy(t->columns[0].data + 4 * r, &i, 4);
        t->columns[1].data[r] = u8;
        std::memcpy(t->columns[2].data + 2 * r, &u16, 2);
        std::memcpy(t->columns[3].data + 8 * r, &u64, 8);
    }
    t->rows = 9000;
    EXPECT_EQ(dodb_zone_map_build(&t->columns[4], 9000), 0u);  // FLOAT has none
    EXPECT_EQ(t->columns[4].zoneMap, nullptr);
    for (int c = 0; c < 4; ++c) {
        ASSERT_EQ(dodb_zone_map_build(&t->columns[c], 9000), 3u) << c;
        const dodb_column& col = t->columns[c];
        for (uint64_t p = 0; p < 3; ++p) {
            uint64_t from = p * 4096, to = std::min<uint64_t>(from + 4096, 9000);
            if (c == 0) {
                int64_t mn = INT64_MAX, mx = INT64_MIN;
                for (uint64_t r = from; r < to; ++r) {
                    int32_t v;
                    std::memcpy(&v, col.data + 4 * r, 4);
                    mn = std::min<int64_t>(mn, v);
                    mx = std::max<int64_t>(mx, v);
                }
                EXPECT_EQ(int64_t(col.zoneMap[p].min), mn);
                EXPECT_EQ(int64_t(col.zoneMap[p].max), mx);
            } else {
                uint64_t mn = UINT64_MAX, mx = 0;
                for (uint64_t r = from; r < to; ++r) {
                    uint64_t v = c == 1 ? col.data[r] : 0;
                    if (c == 2) {
                        uint16_t x;
                        std::memcpy(&x, col.data + 2 * r, 2);
                        v = x;
                    }
                    if (c == 3) std::memcpy(&v, col.data + 8 * r, 8);
                    mn = std::min(mn, v);
                    mx = std::max(mx, v);
                }
                EXPECT_EQ(col.zoneMap[p].min, mn) << c;
                EXPECT_EQ(col.zoneMap[p].max, mx) << c;
            }
            EXPECT_EQ(col.zoneMap[p].reserved0, 0u);
        }
    }
    EXPECT_EQ(dodb_zone_map_build(&t->columns[0], 0), 0u);
    EXPECT_EQ(t->columns[0].zoneMap, nullptr);
}

TEST_F(DoDbZoneMap, NoteValueWidensAndExtends) {
    dodb_table* t = MakeTable("n", {{"i", DODB_INT}});
    ASSERT_EQ(dodb_table_set_capacity(t, 20000), 0);
    dodb_column& c = t->columns[0];
    ASSERT_EQ(dodb_zone_map_build(&c, 4097), 2u);  // the second page summarises one row
    EXPECT_EQ(c.zoneMap[1].min, 0u);
    dodb_zone_map_note_value(&c, 5, -7, 4097);
    EXPECT_EQ(int64_t(c.zoneMap[0].min), -7);
    dodb_zone_map_note_value(&c, 8192, 33, 8193);
    ASSERT_EQ(c.zonePages, 3u);
    EXPECT_EQ(int64_t(c.zoneMap[2].min), 33);
    EXPECT_EQ(int64_t(c.zoneMap[2].max), 33);
    // a row in the middle of a new page gives the all-values summary
    dodb_table* u = MakeTable("n2", {{"i", DODB_INT}});
    ASSERT_EQ(dodb_table_set_capacity(u, 20000), 0);
    ASSERT_EQ(dodb_zone_map_build(&u->columns[0], 4097), 2u);
    dodb_zone_map_note_value(&u->columns[0], 8200, 33, 8201);
    ASSERT_EQ(u->columns[0].zonePages, 3u);
    EXPECT_EQ(int64_t(u->columns[0].zoneMap[2].min), INT64_MIN);
    EXPECT_EQ(int64_t(u->columns[0].zoneMap[2].max), INT64_MAX);
    // beyond the allocation: rebuilt over the rows, covering the new one
    int32_t v = 99;
    uint64_t far = (4096 / 24 + 2) * 4096;
    dodb_table* w = MakeTable("n3", {{"i", DODB_INT}});
    ASSERT_EQ(dodb_table_set_capacity(w, far + 1), 0);
    ASSERT_EQ(dodb_zone_map_build(&w->columns[0], 10), 1u);
    std::memcpy(w->columns[0].data + 4 * far, &v, 4);
    dodb_zone_map_note_value(&w->columns[0], far, v, far);
    EXPECT_EQ(w->columns[0].zonePages, far / 4096 + 1);
    EXPECT_EQ(int64_t(w->columns[0].zoneMap[far / 4096].max), 99);
    // UINT64 compares unsigned
    dodb_table* x = MakeTable("n4", {{"u", DODB_UINT64}});
    uint64_t small = 5;
    std::memcpy(x->columns[0].data, &small, 8);
    ASSERT_EQ(dodb_zone_map_build(&x->columns[0], 1), 1u);
    dodb_zone_map_note_value(&x->columns[0], 0, int64_t(UINT64_MAX), 1);
    EXPECT_EQ(x->columns[0].zoneMap[0].min, 5u);
    EXPECT_EQ(x->columns[0].zoneMap[0].max, UINT64_MAX);
}

dodb_agg_result ZoneMapModel(int which, const std::vector<int32_t>& v, const std::vector<int32_t>& f, int32_t c, int op) {
    dodb_agg_result r{which == 0 ? 0 : which == 1 ? INT32_MAX : INT32_MIN, 0};
    if (op < 0 || op > 5) return r;
    for (size_t i = 0; i < v.size(); ++i) {
        bool m = op == 0 ? f[i] == c : op == 1 ? f[i] != c : op == 2 ? f[i] < c : op == 3 ? f[i] <= c
               : op == 4 ? f[i] > c : f[i] >= c;
        if (!m) continue;
        r.count++;
        if (which == 0) r.value += v[i];
        if (which == 1) r.value = std::min<int64_t>(r.value, v[i]);
        if (which == 2) r.value = std::max<int64_t>(r.value, v[i]);
    }
    return r;
}

dodb_agg_result Agg(int which, const std::vector<int32_t>& v, const std::vector<int32_t>& f, int32_t c, int op,
                    const dodb_zone_entry* z, uint64_t pages) {
    if (which == 0) return dodb_filtered_sum_i32(v.data(), v.size(), c, op, f.data(), z, pages);
    if (which == 1) return dodb_filtered_min_i32(v.data(), v.size(), c, op, f.data(), z, pages);
    return dodb_filtered_max_i32(v.data(), v.size(), c, op, f.data(), z, pages);
}

TEST_F(DoDbZoneMap, FilteredAggregatesMatchModel) {
    std::mt19937 rng(17);
    for (uint64_t n : {0u, 1u, 7u, 8u, 9u, 10u, 15u, 16u, 17u, 31u, 4095u, 4096u, 4097u, 12345u}) {
        std::vector<int32_t> v(n), f(n);
        for (auto& x : v) x = int32_t(rng());
        for (auto& x : f) x = int32_t(rng() % 21) - 10;
        for (int level : Levels()) {
            dodb_cpu_force_level(level);
            for (int which = 0; which < 3; ++which)
                for (int op = -1; op <= 6; ++op)
                    for (int32_t c : {-11, -3, 0, 4, 10, 11}) {
                        dodb_agg_result got = Agg(which, v, f, c, op, nullptr, 0);
                        dodb_agg_result want = ZoneMapModel(which, v, f, c, op);
                        ASSERT_EQ(got.value, want.value) << LevelName(level) << " n=" << n << " op=" << op;
                        ASSERT_EQ(got.count, want.count);
                    }
        }
    }
}

TEST_F(DoDbZoneMap, SortedDataSkipsPagesWithTheSameAnswer) {
    const uint64_t n = 10 * 4096 + 77;
    dodb_table* t = MakeTable("s", {{"val", DODB_INT}, {"key", DODB_INT}});
    ASSERT_EQ(dodb_table_set_capacity(t, n), 0);
    std::vector<int32_t> v(n), f(n);
    std::mt19937 rng(4);
    for (uint64_t r = 0; r < n; ++r) {
        f[r] = int32_t(r / 3);  // sorted filter column
        v[r] = int32_t(rng() % 2001) - 1000;
    }
    std::memcpy(t->columns[0].data, v.data(), 4 * n);
    std::memcpy(t->columns[1].data, f.data(), 4 * n);
    t->rows = n;
    ASSERT_EQ(dodb_zone_map_build(&t->columns[1], n), 11u);
    const dodb_column& z = t->columns[1];
    for (int level : Levels()) {
        dodb_cpu_force_level(level);
        for (int which = 0; which < 3; ++which)
            for (int op = 0; op <= 5; ++op)
                for (int32_t c : {-5, 100, 5000, 13653, 20000}) {
                    dodb_zone_stats_reset();
                    dodb_agg_result skipped = Agg(which, v, f, c, op, z.zoneMap, z.zonePages);
                    uint64_t pagesSkipped = dodb_zone_pages_skipped();
                    dodb_agg_result plain = Agg(which, v, f, c, op, nullptr, 0);
                    ASSERT_EQ(skipped.value, plain.value) << op << " " << c;
                    ASSERT_EQ(skipped.count, plain.count);
                    if (op == 1) {  // not-equal never skips
                        ASSERT_EQ(pagesSkipped, 0u);
                    }
                    if (op == 4 && c == 20000) {
                        ASSERT_EQ(pagesSkipped, 11u);
                    }
                    if (op == 0 && c == 5000) {
                        ASSERT_EQ(pagesSkipped, 10u);
                    }
                    ASSERT_EQ(dodb_zone_pages_skipped() + dodb_zone_pages_scanned(), 11u);
                }
    }
    // SUM where the filter lies above every page maximum reads nothing
    dodb_zone_stats_reset();
    dodb_agg_result none = dodb_filtered_sum_i32(v.data(), n, 1 << 30, 4, f.data(), z.zoneMap, z.zonePages);
    EXPECT_EQ(none.value, 0);
    EXPECT_EQ(none.count, 0u);
    EXPECT_EQ(dodb_zone_pages_skipped(), 11u);
    EXPECT_EQ(dodb_zone_pages_scanned(), 0u);
    dodb_agg_result mn = dodb_filtered_min_i32(v.data(), n, 1 << 30, 4, f.data(), z.zoneMap, z.zonePages);
    EXPECT_EQ(mn.value, 0x7FFFFFFF);
    dodb_agg_result mx = dodb_filtered_max_i32(v.data(), n, 1 << 30, 4, f.data(), z.zoneMap, z.zonePages);
    EXPECT_EQ(mx.value, -2147483648LL);
}

}  // namespace
