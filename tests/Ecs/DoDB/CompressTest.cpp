// Compressed columns: page layout, codec entries and their codes, SORTED tracking, page
// skipping, pins shared between statements, and decompression before writes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "DoDbTestUtil.h"
#include "Ecs/DoDB/DoDbCodecs.h"
#include "Ecs/DoDB/DoDbCompress.h"

namespace {

using namespace dodbtest;

class DoDbCompress : public ::testing::Test {
protected:
    void SetUp() override { FreshStore(); }
    void TearDown() override {
        dodb_unpin_columns();
        DropAllTables();
    }
    dodb_table* Fill(const char* name, const std::vector<int32_t>& v) {
        dodb_table* t = MakeTable(name, {{"x", DODB_INT}, {"f", DODB_FLOAT}});
        for (int32_t x : v) {
            const float f = float(x);
            const void* cells[2] = {&x, &f};
            EXPECT_GE(dodb_insert_row(name, std::strlen(name), cells), 0);
        }
        return t;
    }
};

std::vector<int32_t> Values(int shape, uint64_t n) {
    std::mt19937_64 rng(uint64_t(shape) + 100);
    std::vector<int32_t> v(n);
    for (uint64_t i = 0; i < n; ++i)
        v[i] = shape == 0 ? int32_t(rng()) : shape == 1 ? int32_t(i / 7) : shape == 2 ? int32_t(rng() % 5) : int32_t(i * 3 + rng() % 3);
    return v;
}

TEST_F(DoDbCompress, EveryCodecRoundTripsThroughTheColumn) {
    using Entry = int64_t (*)(const char*, uint64_t, const char*, uint64_t);
    struct { Entry entry; uint8_t codec; } codecs[] = {
        {dodb_column_compress_lz4, 1}, {dodb_column_compress_rle, 2}, {dodb_column_compress_delta, 3},
        {dodb_column_compress_dict, 4}, {dodb_column_compress_delta_packed, 5},
    };
    for (int shape = 0; shape < 4; ++shape) {
        for (const auto& c : codecs) {
            DropAllTables();
            dodb_catalogue_reset();
            const std::vector<int32_t> v = Values(shape, 10000);
            dodb_table* t = Fill("t", v);
            const uint64_t version = dodb_catalog();
            const int64_t rc = c.entry("t", 1, "x", 1);
            ASSERT_EQ(rc, 0);
            ASSERT_EQ(t->columns[0].codec, c.codec);
            EXPECT_GT(dodb_catalog(), version);
            ASSERT_EQ(t->columns[0].pageCount, 3u);
            const auto* pages = static_cast<const dodb_page_entry*>(t->columns[0].pageTable);
            EXPECT_EQ(pages[0].rawBytes, 16384u);
            EXPECT_EQ(pages[1].rawBytes, 16384u);
            EXPECT_EQ(pages[2].rawBytes, 7232u);
            uint64_t info[4];
            ASSERT_EQ(dodb_column_compression_info("t", 1, "x", 1, info), 0);
            EXPECT_EQ(info[0], c.codec);
            EXPECT_EQ(info[1], 3u);
            EXPECT_EQ(info[3], 10000u);
            EXPECT_GT(dodb_column_compressed_bytes("t", 1, "x", 1), 0);
            // raw cells are not handed out while compressed
            void* cells = nullptr;
            dodb_rows_epoch re{};
            EXPECT_EQ(dodb_column_get("t", 1, "x", 1, &cells, &re), DODB_E_COMPRESSED);
            std::vector<int32_t> out(10000);
            EXPECT_EQ(dodb_column_decode_pages(&t->columns[0], out.data(), out.size() * 4, nullptr, 0), 40000);
            EXPECT_EQ(out, v);
            // a write first makes the column raw again
            int32_t x = 5;
            float f = 5;
            const void* row[2] = {&x, &f};
            const uint64_t before = dodb_catalog();
            ASSERT_EQ(dodb_insert_row("t", 1, row), 10000);
            EXPECT_EQ(t->columns[0].codec, 0);
            EXPECT_GT(dodb_catalog(), before);
            ASSERT_EQ(dodb_column_get("t", 1, "x", 1, &cells, &re), 0);
            EXPECT_EQ(std::memcmp(cells, v.data(), 40000), 0);
            EXPECT_EQ(static_cast<int32_t*>(cells)[10000], 5);
        }
    }
}

TEST_F(DoDbCompress, EntryCodesAndTableCompression) {
    Fill("t", Values(1, 5000));
    EXPECT_EQ(dodb_column_compress_rle("nope", 4, "x", 1), DODB_E_NO_TABLE);
    EXPECT_EQ(dodb_column_compress_rle("t", 1, "zz", 2), DODB_E_NO_COLUMN);
    EXPECT_EQ(dodb_column_compress_rle("t", 1, "f", 1), DODB_E_KIND);
    uint64_t info[4];
    EXPECT_EQ(dodb_column_compression_info("t", 1, "q", 1, info), DODB_E_NO_COLUMN);
    EXPECT_EQ(dodb_column_compressed_bytes("t", 1, "x", 1), 0);
    EXPECT_EQ(dodb_table_compress("nope", 4), DODB_E_NO_TABLE);
    ASSERT_EQ(dodb_table_compress("t", 1), 0);
    dodb_table* t = dodb_find_table("t", 1);
    EXPECT_EQ(t->columns[0].codec, DODB_CODEC_RLE);  // 6 of 7 neighbours repeat
    EXPECT_EQ(t->columns[1].codec, 0);               // FLOAT stays raw
    EXPECT_TRUE(t->columns[0].flags & DODB_COL_SORTED);
    EXPECT_EQ(dodb_column_compress_lz4("t", 1, "x", 1), 0);  // already compressed
    EXPECT_EQ(dodb_codec_allowed(DODB_FLOAT, DODB_CODEC_RLE), 0);
    EXPECT_EQ(dodb_codec_allowed(DODB_FLOAT, DODB_CODEC_AUTO), 1);
    Fill("d", Values(3, 5000));
    ASSERT_EQ(dodb_table_compress("d", 1), 0);
    EXPECT_EQ(dodb_find_table("d", 1)->columns[0].codec, DODB_CODEC_DELTA_PACKED);
    Fill("r", Values(0, 5000));
    ASSERT_EQ(dodb_table_compress("r", 1), 0);
    EXPECT_EQ(dodb_find_table("r", 1)->columns[0].codec, 0);
    // an RLE column whose second page starts below the first page's last value
    std::vector<int32_t> v(8192);
    for (size_t i = 0; i < v.size(); ++i) v[i] = i < 4096 ? int32_t(i / 10) : int32_t((i - 4096) / 10);
    Fill("u", v);
    ASSERT_EQ(dodb_column_compress_rle("u", 1, "x", 1), 0);
    EXPECT_FALSE(dodb_find_table("u", 1)->columns[0].flags & DODB_COL_SORTED);
}

TEST_F(DoDbCompress, PinsShareOneDecodedCopyAndSkipPages) {
    std::vector<int32_t> v(10000);
    for (size_t i = 0; i < v.size(); ++i) v[i] = int32_t(i < 4096 ? i % 50 : 100 + i % 50);
    dodb_table* t = Fill("t", v);
    dodb_zone_map_build(&t->columns[0], t->rows);
    ASSERT_EQ(dodb_column_compress_rle("t", 1, "x", 1), 0);
    ASSERT_NE(t->columns[0].zoneMap, nullptr);
    uint8_t* encoded = t->columns[0].data;
    const uint64_t decodes = dodb_pin_decode_count();
    dodb_pin_result r = dodb_pin_columns(0, t, 1, nullptr);
    EXPECT_EQ(r.decodedBytes, 40000u);
    EXPECT_NE(t->columns[0].data, encoded);
    EXPECT_EQ(std::memcmp(t->columns[0].data, v.data(), 40000), 0);
    EXPECT_EQ(dodb_rle_pages(&t->columns[0]), encoded);
    // a second statement pins the same copy
    r = dodb_pin_columns(0, t, 1, nullptr);
    EXPECT_EQ(r.decodedBytes, 0u);
    EXPECT_EQ(dodb_pin_decode_count(), decodes + 1);
    EXPECT_EQ(dodb_statement_pin_count(), 2u);
    // while pinned the column is not swapped under its reader
    EXPECT_EQ(dodb_table_decompress_all(t), DODB_E_COMPRESSED);
    dodb_unpin_columns();
    EXPECT_EQ(t->columns[0].data, encoded);
    // run aggregates leave RLE columns encoded
    r = dodb_pin_columns(1, t, 1, nullptr);
    EXPECT_EQ(r.leftEncoded, 1u);
    EXPECT_EQ(t->columns[0].data, encoded);
    // WHERE x > 100 skips the first page (maximum 49)
    const dodb_page_skip skip{t->columns[0].zoneMap, 4, 100};
    const uint64_t skipped = dodb_pages_skipped_count();
    std::vector<int32_t> out(10000, -7);
    EXPECT_EQ(dodb_column_decode_pages(&t->columns[0], out.data(), 40000, &skip, 1), 40000);
    EXPECT_EQ(dodb_pages_skipped_count(), skipped + 1);
    EXPECT_EQ(out[0], -7);
    EXPECT_EQ(out[5000], v[5000]);
}

TEST_F(DoDbCompress, CorruptPagesFailWithoutReadingPastTheBlock) {
    dodb_table* t = Fill("t", Values(2, 9000));
    ASSERT_EQ(dodb_column_compress_lz4("t", 1, "x", 1), 0);
    auto* pages = static_cast<dodb_page_entry*>(t->columns[0].pageTable);
    std::vector<int32_t> out(9000);
    // a page that claims more encoded bytes than its codec can make sense of
    const uint32_t saved = pages[1].encodedBytes;
    pages[1].encodedBytes = 3;
    EXPECT_EQ(dodb_column_decode_pages(&t->columns[0], out.data(), out.size() * 4, nullptr, 1), -1);
    pages[1].encodedBytes = saved;
    // a destination too small for the pages
    EXPECT_EQ(dodb_column_decode_pages(&t->columns[0], out.data(), 100, nullptr, 0), -1);
    EXPECT_EQ(dodb_column_decode_pages(&t->columns[0], out.data(), out.size() * 4, nullptr, 0), 36000);
}

}  // namespace

namespace {

TEST(DoDbCompressEmpty, EmptyColumnKeepsItsCellsAndTakesRows) {
    dodbtest::FreshStore();
    dodb_table* t = dodbtest::MakeTable("e", {{"x", DODB_INT}});
    ASSERT_EQ(dodb_column_compress_delta("e", 1, "x", 1), 0);
    EXPECT_EQ(t->columns[0].codec, DODB_CODEC_DELTA);
    EXPECT_EQ(t->columns[0].pageCount, 0u);
    for (int32_t x = 0; x < 5000; ++x) {
        const void* cells[1] = {&x};
        ASSERT_EQ(dodb_insert_row("e", 1, cells), x);
    }
    EXPECT_EQ(t->columns[0].codec, 0);
    ASSERT_EQ(dodb_column_compress_delta("e", 1, "x", 1), 0);
    EXPECT_EQ(t->columns[0].pageCount, 2u);
    dodbtest::DropAllTables();  // releases the page table with the column
}

}  // namespace
