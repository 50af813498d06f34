// Column kernels against naive models on random input, on every forced CPU level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "Ecs/DoDB/DoDbKernels.h"

namespace {

class CpuLevels : public ::testing::Test {
protected:
    void TearDown() override { dodb_cpu_force_level(-1); }
    static std::vector<int> Levels() {
        dodb_detect_cpu_features();
        std::vector<int> out;
        for (int l = 0; l <= 2; ++l)
            if (dodb_cpu_force_level(l) == l) out.push_back(l);
        dodb_cpu_force_level(-1);
        return out;
    }
};

const uint64_t kLengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 4095, 4096, 4097, 10000};

template <typename T>
bool Naive(T v, T c, int code) {
    switch (code) {
        case 0: return v == c;
        case 2: return v < c;
        case 3: return v <= c;
        case 4: return v > c;
        case 5: return v >= c;
        default: return !(v == c);
    }
}

template <typename T>
void RandomValues(std::mt19937_64& rng, std::vector<T>* v, uint64_t n) {
    v->resize(n + 64);
    for (auto& x : *v) {
        const uint64_t r = rng();
        if constexpr (std::is_floating_point_v<T>) {
            switch (r % 8) {
                case 0: x = std::numeric_limits<T>::quiet_NaN(); break;
                case 1: x = T(int(r >> 8) % 5); break;
                case 2: x = -std::numeric_limits<T>::infinity(); break;
                default: x = T(int64_t(r >> 20) % 2000) / T(7); break;
            }
        } else {
            switch (r % 4) {
                case 0: x = std::numeric_limits<T>::min(); break;
                case 1: x = std::numeric_limits<T>::max(); break;
                default: x = T(int64_t(r >> 8) % 7 - 3); break;
            }
            if (r % 16 == 5) std::memcpy(&x, &r, sizeof(T));
        }
    }
}

template <typename T>
void CheckKind(uint32_t kind, std::mt19937_64& rng) {
    std::vector<T> v;
    for (uint64_t n : kLengths) {
        RandomValues(rng, &v, n);
        for (int code = 0; code <= 6; ++code) {
            const T c = v[size_t(rng() % (n + 1))];
            uint64_t cbits = 0;
            std::memcpy(&cbits, &c, sizeof(T));
            if constexpr (!std::is_floating_point_v<T>) cbits |= (rng() & 1) ? (~uint64_t(0) << (8 * sizeof(T) % 64)) & (sizeof(T) < 8 ? ~uint64_t(0) : 0) : 0;
            std::vector<uint8_t> expect(n / 8 + 16);
            for (auto& b : expect) b = uint8_t(rng());
            std::vector<uint8_t> base = expect;
            uint32_t expectCount = 0;
            for (uint64_t r = 0; r < n; ++r) {
                const bool m = Naive(v[r], c, code);
                dodb_bit_put(expect.data(), r, m);
                expectCount += m;
            }
            using Fn = uint32_t (*)(uint32_t, const void*, uint64_t, uint64_t, int, uint8_t*);
            const Fn members[] = {dodb_cmp_kernel_scalar, dodb_cmp_kernel_avx2, dodb_cmp_kernel_avx512, dodb_cmp_kernel};
            for (Fn f : members) {
                std::vector<uint8_t> got = base;
                EXPECT_EQ(f(kind, v.data(), n, cbits, code, got.data()), expectCount) << kind << " n=" << n << " code=" << code;
                EXPECT_EQ(got, expect) << kind << " n=" << n << " code=" << code;
            }
        }
    }
}

TEST_F(CpuLevels, CompareKernelsMatchTheNaiveModel) {
    for (int level : Levels()) {
        dodb_cpu_force_level(level);
        std::mt19937_64 rng(uint64_t(level) + 11);
        CheckKind<int8_t>(DODB_INT8, rng);
        CheckKind<uint8_t>(DODB_UINT8, rng);
        CheckKind<int16_t>(DODB_INT16, rng);
        CheckKind<uint16_t>(DODB_UINT16, rng);
        CheckKind<int32_t>(DODB_INT, rng);
        CheckKind<uint32_t>(DODB_UINT32, rng);
        CheckKind<int64_t>(DODB_BIGINT, rng);
        CheckKind<int64_t>(DODB_TIMESTAMP, rng);
        CheckKind<uint64_t>(DODB_UINT64, rng);
        CheckKind<float>(DODB_FLOAT, rng);
        CheckKind<double>(DODB_DOUBLE, rng);
    }
}

TEST_F(CpuLevels, CompareKernelEdgeCases) {
    for (int level : Levels()) {
        dodb_cpu_force_level(level);
        uint8_t bm[16];
        std::memset(bm, 0xFF, sizeof(bm));
        int8_t v8[40] = {};
        EXPECT_EQ(dodb_cmp_kernel_avx2(DODB_INT8, v8, 0, 0, 0, bm), 0u);
        EXPECT_EQ(bm[0], 0xFF);
        std::memset(bm, 0x00, sizeof(bm));
        bm[4] = 0xA0;  // rows 37 and 39 set; rows 33-39 must keep their bits
        EXPECT_EQ(dodb_cmp_kernel_avx2(DODB_INT8, v8, 33, 0, 0, bm), 33u);
        EXPECT_EQ(bm[4], 0xA1);
        uint8_t byte200 = 200;
        EXPECT_EQ(dodb_cmp_kernel(DODB_UINT8, &byte200, 1, 100, 4, bm), 1u);
        EXPECT_EQ(dodb_cmp_kernel(DODB_INT8, &byte200, 1, 100, 4, bm), 0u);
    }
}

TEST_F(CpuLevels, ZonedCompareSkipsPages) {
    for (int level : Levels()) {
        dodb_cpu_force_level(level);
        const uint64_t n = 10000;
        std::vector<int32_t> ints(n, 7);
        std::vector<uint8_t> u8(n, 7);
        std::vector<dodb_zone_entry> zone(3, dodb_zone_entry{7, 7, 0, 0});
        std::vector<uint8_t> bm(n / 8 + 8, 0xFF);
        dodb_zone_stats_reset();
        EXPECT_EQ(dodb_cmp_zoned(DODB_INT, ints.data(), n, 8, 0, bm.data(), zone.data()), 0u);
        EXPECT_EQ(dodb_zone_pages_skipped(), 3u);
        for (uint64_t r = 0; r < n; ++r) ASSERT_FALSE(dodb_bit_get(bm.data(), r));
        EXPECT_TRUE(dodb_bit_get(bm.data(), n));  // bits past n untouched
        dodb_zone_stats_reset();
        EXPECT_EQ(dodb_cmp_zoned(DODB_INT, ints.data(), n, 7, 1, bm.data(), zone.data()), 0u);
        EXPECT_EQ(dodb_zone_pages_skipped(), 0u);
        EXPECT_EQ(dodb_zone_pages_scanned(), 3u);
        dodb_zone_stats_reset();
        EXPECT_EQ(dodb_cmp_zoned(DODB_UINT8, u8.data(), n, 7, 1, bm.data(), zone.data()), 0u);
        EXPECT_EQ(dodb_zone_pages_skipped(), 3u);
        // random data with a true zone map: same bits as the plain kernel
        std::mt19937_64 rng(3);
        for (auto& x : ints) x = int32_t(rng() % 1000) + (&x - ints.data() >= 4096 ? 2000 : 0);
        for (uint64_t p = 0; p < 3; ++p) {
            const auto b = ints.begin() + int64_t(p * 4096), e = ints.begin() + int64_t(std::min<uint64_t>(n, (p + 1) * 4096));
            zone[p] = dodb_zone_entry{uint64_t(int64_t(*std::min_element(b, e))), uint64_t(int64_t(*std::max_element(b, e))), 0, 0};
        }
        for (int code = 0; code <= 5; ++code) {
            for (int32_t c : {-5, 500, 1500, 2500, 4000}) {
                std::vector<uint8_t> a(n / 8 + 8, 0), z(n / 8 + 8, 0);
                const uint32_t ca = dodb_cmp_kernel_scalar(DODB_INT, ints.data(), n, uint64_t(int64_t(c)), code, a.data());
                const uint32_t cz = dodb_cmp_zoned(DODB_INT, ints.data(), n, uint64_t(int64_t(c)), code, z.data(), zone.data());
                EXPECT_EQ(ca, cz);
                EXPECT_EQ(a, z) << code << " " << c;
            }
        }
    }
}

TEST_F(CpuLevels, MaskFilterAndPopcount) {
    for (int level : Levels()) {
        dodb_cpu_force_level(level);
        std::mt19937_64 rng(9);
        for (uint64_t n : kLengths) {
            std::vector<uint64_t> v(n + 1);
            for (auto& x : v) x = rng() & 0x1F00;
            std::vector<uint8_t> expectEq(n / 8 + 8, 0), expectNe(n / 8 + 8, 0);
            uint32_t eq = 0;
            for (uint64_t r = 0; r < n; ++r) {
                const bool m = (v[r] & 0x800) == 0x800;
                dodb_bit_put(expectEq.data(), r, m);
                dodb_bit_put(expectNe.data(), r, !m);
                eq += m;
            }
            using Fn = uint32_t (*)(const uint64_t*, uint64_t, uint64_t, uint8_t*, uint64_t);
            for (Fn f : {dodb_mask_filter_eq_avx2, dodb_mask_filter_eq_avx512}) {
                std::vector<uint8_t> got(n / 8 + 8, 0);
                EXPECT_EQ(f(v.data(), n, 0x800, got.data(), 0x800), eq);
                EXPECT_EQ(got, expectEq);
                EXPECT_EQ(dodb_bitmap_popcount(got.data(), n), eq);
            }
            for (Fn f : {dodb_mask_filter_ne_avx2, dodb_mask_filter_ne_avx512}) {
                std::vector<uint8_t> got(n / 8 + 8, 0);
                EXPECT_EQ(f(v.data(), n, 0x800, got.data(), 0x800), uint32_t(n) - eq);
                EXPECT_EQ(got, expectNe);
            }
        }
    }
}

template <typename T>
int64_t NaiveSum(const std::vector<T>& v, uint64_t n) {
    int64_t s = 0;
    for (uint64_t i = 0; i < n; ++i) s = int64_t(uint64_t(s) + uint64_t(int64_t(v[i])));
    return s;
}

TEST_F(CpuLevels, SumsMinMaxAndBitmapRows) {
    for (int level : Levels()) {
        dodb_cpu_force_level(level);
        std::mt19937_64 rng(21);
        for (uint64_t n : kLengths) {
            std::vector<int8_t> i8(n + 1);
            std::vector<uint8_t> u8(n + 1);
            std::vector<int16_t> i16(n + 1);
            std::vector<uint16_t> u16(n + 1);
            std::vector<int32_t> i32(n + 1);
            std::vector<uint32_t> u32(n + 1);
            std::vector<int64_t> i64(n + 1);
            for (uint64_t i = 0; i <= n; ++i) {
                const uint64_t r = rng();
                i8[i] = int8_t(r); u8[i] = uint8_t(r >> 8); i16[i] = int16_t(r >> 16); u16[i] = uint16_t(r >> 24);
                i32[i] = int32_t(r >> 5); u32[i] = uint32_t(r >> 3); i64[i] = int64_t(r);
            }
            EXPECT_EQ(dodb_sum_i8(i8.data(), n), NaiveSum(i8, n));
            EXPECT_EQ(dodb_sum_u8(u8.data(), n), NaiveSum(u8, n));
            EXPECT_EQ(dodb_sum_i16(i16.data(), n), NaiveSum(i16, n));
            EXPECT_EQ(dodb_sum_u16(u16.data(), n), NaiveSum(u16, n));
            EXPECT_EQ(dodb_sum_i32(i32.data(), n), NaiveSum(i32, n));
            EXPECT_EQ(dodb_sum_u32(u32.data(), n), NaiveSum(u32, n));
            EXPECT_EQ(dodb_sum_i64(i64.data(), n), NaiveSum(i64, n));
            EXPECT_EQ(dodb_sum_i8_avx512(i8.data(), n), NaiveSum(i8, n));
            EXPECT_EQ(dodb_sum_u8_avx512(u8.data(), n), NaiveSum(u8, n));
            EXPECT_EQ(dodb_sum_i16_avx512(i16.data(), n), NaiveSum(i16, n));
            EXPECT_EQ(dodb_sum_u16_avx512(u16.data(), n), NaiveSum(u16, n));
            EXPECT_EQ(dodb_sum_i32_avx512(i32.data(), n), NaiveSum(i32, n));
            EXPECT_EQ(dodb_sum_u32_avx512(u32.data(), n), NaiveSum(u32, n));
            EXPECT_EQ(dodb_sum_i64_avx512(i64.data(), n), NaiveSum(i64, n));
            int32_t mn = 0x7FFFFFFF, mx = int32_t(0x80000000u);
            for (uint64_t i = 0; i < n; ++i) { mn = std::min(mn, i32[i]); mx = std::max(mx, i32[i]); }
            EXPECT_EQ(dodb_min_i32(i32.data(), n), mn);
            EXPECT_EQ(dodb_max_i32(i32.data(), n), mx);
            EXPECT_EQ(dodb_min_i32_avx512(i32.data(), n), mn);
            EXPECT_EQ(dodb_max_i32_avx512(i32.data(), n), mx);
            if (n) {
                const dodb_minmax32 both = dodb_minmax_i32(i32.data(), n);
                EXPECT_EQ(both.min, mn);
                EXPECT_EQ(both.max, mx);
            }
            // bitmap -> rows, sparse and dense, with set bits past n that must be ignored
            for (int density : {0, 1, 50, 100}) {
                std::vector<uint8_t> bm(n / 8 + 16, 0);
                std::vector<uint32_t> expect;
                for (uint64_t r = 0; r < n + 20; ++r) {
                    const bool on = int(rng() % 100) < density;
                    if (on && r < n + 8) dodb_bit_set(bm.data(), r);
                    if (on && r < n) expect.push_back(uint32_t(r));
                }
                std::vector<uint32_t> rows(n + 32);
                const uint64_t got = dodb_bitmap_to_rows(bm.data(), n, rows.data());
                rows.resize(got);
                EXPECT_EQ(rows, expect) << "n=" << n << " density=" << density;
            }
        }
        // exact sums beyond 32-bit lane totals
        std::vector<int16_t> big(2000000, 32767);
        EXPECT_EQ(dodb_sum_i16(big.data(), big.size()), 65534000000);
        EXPECT_EQ(dodb_sum_i16_avx512(big.data(), big.size()), 65534000000);
        std::vector<uint8_t> bigU8(20000000, 255);
        EXPECT_EQ(dodb_sum_u8(bigU8.data(), bigU8.size()), int64_t(255) * 20000000);
        EXPECT_EQ(dodb_sum_u8_avx512(bigU8.data(), bigU8.size()), int64_t(255) * 20000000);
        EXPECT_EQ(dodb_min_i32(nullptr, 0), 0x7FFFFFFF);
        std::vector<uint8_t> one(16, 0);
        dodb_bit_set(one.data(), 70);
        uint32_t row = 0;
        EXPECT_EQ(dodb_bitmap_to_rows(one.data(), 71, &row), 1u);
        EXPECT_EQ(row, 70u);
    }
}

TEST(DoDbKernels, Grouping) {
    std::mt19937_64 rng(5);
    const uint64_t n = 50000;
    std::vector<int32_t> keys(n), values(n);
    for (uint64_t i = 0; i < n; ++i) {
        keys[i] = int32_t(rng() % 300) - 100;
        values[i] = int32_t(rng() % 20001) - 10000;
    }
    struct G { int64_t sum = 0, count = 0, min = INT64_MAX, max = INT64_MIN; };
    std::map<int32_t, G> model;
    for (uint64_t i = 0; i < n; ++i) {
        G& g = model[keys[i]];
        g.sum += values[i];
        g.count += 1;
        g.min = std::min<int64_t>(g.min, values[i]);
        g.max = std::max<int64_t>(g.max, values[i]);
    }
    std::vector<dodb_dense_group> dense(300);
    dodb_group_dense(keys.data(), values.data(), n, -100, dense.data());
    std::vector<dodb_hashed_group> table(1024);
    EXPECT_EQ(dodb_group_hashed(keys.data(), values.data(), n, table.data(), 1023), int64_t(model.size()));
    for (const auto& [k, g] : model) {
        const dodb_dense_group& d = dense[size_t(k + 100)];
        EXPECT_EQ(d.sum, g.sum);
        EXPECT_EQ(d.count, g.count);
        EXPECT_EQ(d.min, g.min);
        EXPECT_EQ(d.max, g.max);
        const auto it = std::find_if(table.begin(), table.end(), [&](const dodb_hashed_group& h) {
            return h.used && int32_t(h.key) == k;
        });
        ASSERT_NE(it, table.end());
        EXPECT_EQ(it->sum, g.sum);
        EXPECT_EQ(it->count, g.count);
        EXPECT_EQ(it->min, g.min);
        EXPECT_EQ(it->max, g.max);
    }
    // counting only: min and max stay as the caller set them
    std::vector<dodb_dense_group> counts(300, dodb_dense_group{0, 0, 123, 456});
    dodb_group_dense(keys.data(), nullptr, n, -100, counts.data());
    EXPECT_EQ(counts[0].min, 123);
    EXPECT_EQ(counts[0].max, 456);
    const int32_t k779[] = {7, 7, 9};
    std::vector<dodb_hashed_group> small(4);
    EXPECT_EQ(dodb_group_hashed(k779, nullptr, 3, small.data(), 3), 2);
    // a full table refuses the next new key instead of probing forever
    std::vector<dodb_hashed_group> tiny(4);
    EXPECT_EQ(dodb_group_hashed(keys.data(), values.data(), n, tiny.data(), 3), DODB_E_GROUP_FIT);
}

TEST(DoDbKernels, SortAndTopRows) {
    const int32_t keys[] = {5, -1, 5, 2};
    uint32_t rows[] = {0, 1, 2, 3};
    dodb_sort_rows_i32(keys, rows, 4, 0);
    EXPECT_EQ(std::vector<uint32_t>(rows, rows + 4), (std::vector<uint32_t>{1, 3, 0, 2}));
    uint32_t desc[] = {0, 1, 2, 3};
    dodb_sort_rows_i32(keys, desc, 4, 1);
    EXPECT_EQ(std::vector<uint32_t>(desc, desc + 4), (std::vector<uint32_t>{0, 2, 3, 1}));
    uint32_t top[] = {0, 1, 2, 3};
    dodb_top_rows_i32(keys, top, 4, 0, 2);
    EXPECT_EQ(top[0], 1u);
    EXPECT_EQ(top[1], 3u);
    uint32_t topd[] = {0, 1, 2, 3};
    dodb_top_rows_i32(keys, topd, 4, 1, 2);
    EXPECT_EQ(topd[0], 0u);
    EXPECT_EQ(topd[1], 2u);

    std::mt19937_64 rng(17);
    for (uint64_t n : {2ull, 3ull, 100ull, 5000ull}) {
        for (int failing = 0; failing < 2; ++failing) {
            std::vector<int32_t> k32(n);
            std::vector<int64_t> k64(n);
            for (uint64_t i = 0; i < n; ++i) {
                k32[i] = int32_t(rng() % 50) - 25 + ((rng() & 7) == 0 ? INT32_MIN / 2 : 0);
                k64[i] = int64_t(rng() % 50) - 25 + ((rng() & 7) == 0 ? INT64_MIN / 2 : 0);
            }
            for (int d = 0; d < 2; ++d) {
                std::vector<uint32_t> base(n);
                for (uint64_t i = 0; i < n; ++i) base[i] = uint32_t(i);
                std::shuffle(base.begin(), base.end(), rng);
                auto model32 = base, model64 = base;
                std::stable_sort(model32.begin(), model32.end(), [&](uint32_t a, uint32_t b) { return d ? k32[a] > k32[b] : k32[a] < k32[b]; });
                std::stable_sort(model64.begin(), model64.end(), [&](uint32_t a, uint32_t b) { return d ? k64[a] > k64[b] : k64[a] < k64[b]; });
                auto got = base;
                if (failing) dodb_sort_fail_allocations(1);
                EXPECT_EQ(dodb_sort_rows_i32(k32.data(), got.data(), n, d), 0);
                EXPECT_EQ(got, model32) << n << " " << d << " failing=" << failing;
                got = base;
                if (failing) dodb_sort_fail_allocations(1);
                EXPECT_EQ(dodb_sort_rows_i64(k64.data(), got.data(), n, d), 0);
                EXPECT_EQ(got, model64);
                // top k: the first k of the order with equal keys by ascending row
                for (uint64_t k : {uint64_t(1), n / 2, n - 1}) {
                    if (k == 0) continue;
                    auto order = base;
                    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
                        if (k32[a] != k32[b]) return d ? k32[a] > k32[b] : k32[a] < k32[b];
                        return a < b;
                    });
                    auto t = base;
                    if (failing) dodb_sort_fail_allocations(1);
                    dodb_top_rows_i32(k32.data(), t.data(), n, d, k);
                    for (uint64_t i = 0; i < k; ++i) {
                        if (failing) {
                            EXPECT_EQ(k32[t[i]], k32[order[i]]);
                        } else {
                            EXPECT_EQ(t[i], order[i]) << n << " k=" << k << " i=" << i;
                        }
                    }
                    auto order64 = base;
                    std::sort(order64.begin(), order64.end(), [&](uint32_t a, uint32_t b) {
                        if (k64[a] != k64[b]) return d ? k64[a] > k64[b] : k64[a] < k64[b];
                        return a < b;
                    });
                    auto t64 = base;
                    dodb_top_rows_i64(k64.data(), t64.data(), n, d, k);
                    for (uint64_t i = 0; i < k; ++i) EXPECT_EQ(t64[i], order64[i]);
                }
            }
        }
    }
    dodb_sort_fail_allocations(0);
}

}  // namespace
