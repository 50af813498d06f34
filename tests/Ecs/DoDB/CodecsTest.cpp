// Column codecs: round trips over random, sorted, repeated and small-delta data, the byte
// formats of the edge cases, refusals of corrupt input, and the RLE filters against a
// row-by-row model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "Ecs/DoDB/DoDbCodecs.h"

namespace {

using Coder = int64_t (*)(const void*, uint64_t, void*, uint64_t);

int64_t RleEncode(const void* s, uint64_t n, void* d, uint64_t c) {
    int sorted;
    return dodb_rle_encode(s, n, d, c, &sorted);
}

std::vector<int32_t> Data(int shape, uint64_t n, std::mt19937_64& rng) {
    std::vector<int32_t> v(n);
    int32_t x = int32_t(rng());
    for (uint64_t i = 0; i < n; ++i) {
        switch (shape) {
            case 0: v[i] = int32_t(rng()); break;                               // random
            case 1: x += int32_t(rng() % 5); v[i] = x; break;                   // sorted
            case 2: if (rng() % 50 == 0) x = int32_t(rng() % 8); v[i] = x; break;  // repeated
            default: x += int32_t(rng() % 2001) - 1000; v[i] = x; break;        // small deltas
        }
    }
    return v;
}

TEST(DoDbCodecs, RoundTrips) {
    struct { const char* name; Coder enc, dec; } codecs[] = {
        {"lz4", dodb_lz4_compress, dodb_lz4_decompress},
        {"lz4fast", dodb_lz4_compress, dodb_lz4_decompress_fast},
        {"rle", RleEncode, dodb_rle_decode},
        {"delta", dodb_delta_encode, dodb_delta_decode},
        {"packed", dodb_delta_packed_encode, dodb_delta_packed_decode},
        {"dict", dodb_dict_encode, dodb_dict_decode},
    };
    std::mt19937_64 rng(1);
    for (uint64_t n : {0ull, 1ull, 2ull, 3ull, 4ull, 17ull, 1000ull, 4096ull, 20000ull}) {
        for (int shape = 0; shape < 4; ++shape) {
            const std::vector<int32_t> v = Data(shape, n, rng);
            for (const auto& c : codecs) {
                std::vector<uint8_t> enc(n * 8 + 1024);
                const int64_t e = c.enc(v.data(), n * 4, enc.data(), enc.size());
                if (std::string(c.name) == "dict" && e == -2) continue;  // too many distinct values
                ASSERT_GE(e, 0) << c.name << " n=" << n << " shape=" << shape;
                std::vector<int32_t> dec(n + 4, 0x5A5A5A5A);
                const int64_t d = c.dec(enc.data(), uint64_t(e), dec.data(), n * 4);
                ASSERT_EQ(d, int64_t(n * 4)) << c.name << " n=" << n << " shape=" << shape;
                EXPECT_TRUE(std::equal(v.begin(), v.end(), dec.begin())) << c.name << " n=" << n << " shape=" << shape;
                EXPECT_EQ(dec[n], 0x5A5A5A5A) << c.name;  // nothing past the capacity
                // a destination one value short is refused
                if (n > 0 && std::string(c.name) != "delta") {
                    EXPECT_EQ(c.dec(enc.data(), uint64_t(e), dec.data(), n * 4 - 4), -1) << c.name;
                }
                // a destination smaller than the encoding is refused by the encoder
                if (e > 0) {
                    EXPECT_EQ(c.enc(v.data(), n * 4, enc.data(), uint64_t(e) - 1), -1) << c.name;
                }
            }
        }
    }
    // LZ4 over arbitrary byte lengths
    for (uint64_t n : {0ull, 5ull, 13ull, 14ull, 99ull, 70000ull}) {
        std::vector<uint8_t> s(n);
        for (auto& b : s) b = uint8_t(rng() % 3);
        std::vector<uint8_t> enc(n + n / 200 + 64), dec(n + 16);
        const int64_t e = dodb_lz4_compress(s.data(), n, enc.data(), enc.size());
        ASSERT_GE(e, 0);
        EXPECT_EQ(dodb_lz4_decompress(enc.data(), uint64_t(e), dec.data(), n), int64_t(n));
        EXPECT_TRUE(std::equal(s.begin(), s.end(), dec.begin()));
    }
}

TEST(DoDbCodecs, ByteFormats) {
    uint8_t out[64];
    const int32_t rle[] = {1, 1, 1, 2};
    int sorted = -1;
    ASSERT_EQ(dodb_rle_encode(rle, 16, out, sizeof(out), &sorted), 16);
    EXPECT_EQ(sorted, 1);
    const uint32_t expectRle[] = {1, 3, 2, 1};
    EXPECT_EQ(std::memcmp(out, expectRle, 16), 0);
    const int32_t down[] = {2, 1};
    ASSERT_EQ(dodb_rle_encode(down, 8, out, sizeof(out), &sorted), 16);
    EXPECT_EQ(sorted, 0);
    const uint32_t zeroRun[] = {5, 0};
    EXPECT_EQ(dodb_rle_decode(zeroRun, 8, out, sizeof(out)), -1);
    EXPECT_EQ(dodb_rle_decode(zeroRun, 7, out, sizeof(out)), -1);

    const int32_t seven = 7;
    ASSERT_EQ(dodb_delta_packed_encode(&seven, 4, out, sizeof(out)), 13);
    uint32_t h[3];
    std::memcpy(h, out, 12);
    EXPECT_EQ(h[0], 1u);
    EXPECT_EQ(h[1], 7u);
    EXPECT_EQ(h[2], 0u);
    EXPECT_EQ(out[12], 0);
    const int32_t even[] = {10, 12, 14, 16};
    ASSERT_EQ(dodb_delta_packed_encode(even, 16, out, sizeof(out)), 13);
    std::memcpy(h, out, 12);
    EXPECT_EQ(int32_t(h[2]), 2);
    EXPECT_EQ(out[12], 0);
    const int32_t small[] = {0, 1, 3};
    ASSERT_EQ(dodb_delta_packed_encode(small, 12, out, sizeof(out)), 14);
    std::memcpy(h, out, 12);
    EXPECT_EQ(int32_t(h[2]), 1);
    EXPECT_EQ(out[12], 1);
    EXPECT_EQ(out[13], 0x2);  // fields 0 and 1
    out[12] = 33;
    EXPECT_EQ(dodb_delta_packed_decode(out, 14, out + 32, 32), -1);
    EXPECT_EQ(dodb_delta_packed_decode(out, 12, out + 32, 32), -1);

    std::vector<int32_t> d256(256), d257(257);
    for (int i = 0; i < 256; ++i) d256[size_t(i)] = i * 3;
    for (int i = 0; i < 257; ++i) d257[size_t(i)] = i * 3;
    std::vector<uint8_t> enc(8192);
    EXPECT_EQ(dodb_dict_encode(d256.data(), 1024, enc.data(), enc.size()), 4 + 1024 + 256);
    EXPECT_EQ(dodb_dict_encode(d257.data(), 1028, enc.data(), enc.size()), 4 + 1028 + 514);
    std::vector<int32_t> many(65537);
    for (size_t i = 0; i < many.size(); ++i) many[i] = int32_t(i);
    std::vector<uint8_t> big(many.size() * 8);
    EXPECT_EQ(dodb_dict_encode(many.data(), many.size() * 4, big.data(), big.size()), -2);
    // corrupt dictionaries
    const uint32_t badCode[] = {1, 42, 0x00000100};  // D = 1, then codes 0, 1: code 1 >= D
    EXPECT_EQ(dodb_dict_decode(badCode, 10, out, sizeof(out)), -1);
    const uint32_t zeroDict[] = {0, 0};
    EXPECT_EQ(dodb_dict_decode(zeroDict, 8, out, sizeof(out)), -1);
    const uint32_t overrun[] = {100, 1};
    EXPECT_EQ(dodb_dict_decode(overrun, 8, out, sizeof(out)), -1);

    // LZ4: a short input is one literal run; a block ending in a match and offset 0 fail
    const char hello[] = "hello, world!";
    ASSERT_EQ(dodb_lz4_compress(hello, 13, out, sizeof(out)), 14);
    EXPECT_EQ(out[0], 0xD0);
    const uint8_t endsInMatch[] = {0x10, 'a', 0x01, 0x00};
    EXPECT_EQ(dodb_lz4_decompress(endsInMatch, 4, out, sizeof(out)), -1);
    const uint8_t zeroOffset[] = {0x10, 'a', 0x00, 0x00, 0x00};
    EXPECT_EQ(dodb_lz4_decompress(zeroOffset, 5, out, sizeof(out)), -1);
    const uint8_t beforeStart[] = {0x10, 'a', 0x02, 0x00, 0x00};
    EXPECT_EQ(dodb_lz4_decompress_fast(beforeStart, 5, out, sizeof(out)), -1);
    const uint8_t overlap[] = {0x14, 'a', 0x01, 0x00, 0x00};  // 'a' then 8 more 'a'
    ASSERT_EQ(dodb_lz4_decompress(overlap, 5, out, sizeof(out)), 9);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 9), "aaaaaaaaa");
    EXPECT_EQ(dodb_lz4_decompress(nullptr, 0, out, 0), 0);

    const uint32_t rep[] = {5, 5, 5, 6};
    EXPECT_EQ(dodb_repeat_percent(rep, 4), 66u);
    const int32_t deltas[] = {0, 70000, 70001, -1};
    EXPECT_EQ(dodb_small_delta_percent(deltas, 4), 33u);
    EXPECT_EQ(dodb_repeat_percent(rep, 1), 0u);
}

bool ModelMatch(int32_t v, int32_t c, int op) {
    switch (op) {
        case 0: return v == c;
        case 2: return v < c;
        case 3: return v <= c;
        case 4: return v > c;
        case 5: return v >= c;
        default: return v != c;
    }
}

// Builds an RLE-paged column record over `values` (pages of 4,096 rows).
struct PagedColumn {
    dodb_column column{};
    std::vector<uint8_t> data;
    std::vector<dodb_page_entry> pages;
    std::vector<dodb_zone_entry> zone;
    explicit PagedColumn(const std::vector<int32_t>& v) {
        const uint64_t n = v.size();
        bool sorted = true;
        for (uint64_t first = 0; first < n; first += 4096) {
            const uint64_t rows = std::min<uint64_t>(4096, n - first);
            std::vector<uint8_t> enc(rows * 8);
            int pageSorted = 0;
            const int64_t e = dodb_rle_encode(v.data() + first, rows * 4, enc.data(), enc.size(), &pageSorted);
            pages.push_back({data.size(), uint32_t(e), uint32_t(rows * 4)});
            data.insert(data.end(), enc.begin(), enc.begin() + e);
            sorted = sorted && pageSorted && (first == 0 || v[first] >= v[first - 1]);
            const auto mm = std::minmax_element(v.begin() + int64_t(first), v.begin() + int64_t(first + rows));
            zone.push_back({uint64_t(int64_t(*mm.first)), uint64_t(int64_t(*mm.second)), 0, 0});
        }
        column.kind = DODB_INT;
        column.codec = 2;
        column.flags = sorted ? uint32_t(DODB_COL_SORTED) : 0u;
        column.pageTable = pages.data();
        column.pageCount = pages.size();
        column.zoneMap = zone.data();
        column.zonePages = zone.size();
    }
};

TEST(DoDbCodecs, RleFiltersMatchRowModel) {
    std::mt19937_64 rng(4);
    for (int shape = 1; shape <= 3; ++shape) {
        for (uint64_t n : {1ull, 100ull, 4096ull, 10000ull, 30000ull}) {
            std::vector<int32_t> v = Data(shape, n, rng);
            if (shape == 3) std::sort(v.begin(), v.end());  // sorted with repeats
            if (shape == 2 && n > 1) std::reverse(v.begin(), v.end());
            std::vector<uint8_t> enc(n * 8);
            int sorted;
            const int64_t e = dodb_rle_encode(v.data(), n * 4, enc.data(), enc.size(), &sorted);
            ASSERT_GT(e, 0);
            const auto* runs = reinterpret_cast<const dodb_rle_run*>(enc.data());
            const uint64_t runCount = uint64_t(e) / 8;
            int64_t sum;
            uint64_t count;
            dodb_rle_sum(runs, runCount, &sum, &count);
            int64_t modelSum = 0;
            for (int32_t x : v) modelSum += x;
            EXPECT_EQ(sum, modelSum);
            EXPECT_EQ(count, n);
            PagedColumn col(v);
            std::vector<int32_t> constants = {v.front(), v.back(), v[n / 2], v.front() - 1, v.back() + 1,
                                              INT32_MIN, INT32_MAX, v[n / 3] + 1};
            for (int32_t c : constants) {
                for (int op = 0; op <= 5; ++op) {
                    std::vector<uint8_t> expect((n + 7) / 8 + 8, 0);
                    uint64_t expectCount = 0;
                    for (uint64_t r = 0; r < n; ++r) {
                        if (ModelMatch(v[r], c, op)) {
                            dodb_bit_set(expect.data(), r);
                            ++expectCount;
                        }
                    }
                    std::vector<uint8_t> got((n + 7) / 8 + 8, 0xFF);
                    std::fill(got.begin() + int64_t((n + 7) / 8), got.end(), 0);
                    EXPECT_EQ(dodb_rle_filter(runs, runCount, n, c, op, got.data()), expectCount) << op << " " << c;
                    for (uint64_t r = 0; r < n; ++r) ASSERT_EQ(dodb_bit_get(got.data(), r), dodb_bit_get(expect.data(), r)) << r;
                    std::vector<uint8_t> paged((n + 7) / 8 + 8, 0xFF);
                    std::fill(paged.begin() + int64_t((n + 7) / 8), paged.end(), 0);
                    EXPECT_EQ(dodb_rle_paged_filter(&col.column, col.data.data(), n, c, op, paged.data()), expectCount)
                        << "shape " << shape << " n " << n << " op " << op << " c " << c;
                    for (uint64_t r = 0; r < n; ++r)
                        ASSERT_EQ(dodb_bit_get(paged.data(), r), dodb_bit_get(expect.data(), r)) << r;
                }
            }
        }
    }
    // sorted column, constant below every value
    std::vector<int32_t> asc(10000);
    for (size_t i = 0; i < asc.size(); ++i) asc[i] = int32_t(i / 3) + 10;
    PagedColumn col(asc);
    ASSERT_TRUE(col.column.flags & DODB_COL_SORTED);
    std::vector<uint8_t> bm(2000);
    EXPECT_EQ(dodb_rle_paged_filter(&col.column, col.data.data(), asc.size(), 5, 2, bm.data()), 0u);
    EXPECT_EQ(dodb_rle_paged_filter(&col.column, col.data.data(), asc.size(), 5, 5, bm.data()), asc.size());
    EXPECT_EQ(dodb_rle_paged_filter(&col.column, col.data.data(), asc.size(), 100000, 0, bm.data()), 0u);
}

}  // namespace
