// Baseline images decoded into snapshot sets: every rule of the format as a case of one
// table, each image laid down field by field by the test writer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Sync/BaselineImage.h"
#include "Sync/BaselineWriter.h"

using namespace Oskeldar::Quorvane;
using synctest::ImageBytes;

namespace {

// One table "t" of `rows` rows holding the given column bytes.
std::vector<uint8_t> OneTable(uint64_t rows, const std::function<void(ImageBytes&)>& columns, uint32_t count = 1) {
    ImageBytes b;
    b.Header(1).Table("t", rows, count);
    columns(b);
    return b.bytes;
}

std::vector<uint8_t> VarcharImage(uint16_t length, uint8_t byte24) {
    return OneTable(1, [&](ImageBytes& b) {
        b.ColumnHead("s", 11, 32, 32);
        std::vector<uint8_t> cell(32, 0);
        cell[0] = uint8_t(length);
        cell[1] = uint8_t(length >> 8);
        for (int i = 2; i < 24; ++i) cell[i] = 'a';  // bytes 2..23 may hold anything
        cell[24] = byte24;
        b.Raw(cell);
    });
}

std::vector<uint8_t> BlobImage(uint64_t rows, const std::vector<std::pair<uint32_t, uint32_t>>& entries,
                               uint32_t extra = 0, int64_t payloadLen = -1) {
    ImageBytes p;
    p.U32(uint32_t(entries.size()));
    for (auto [row, len] : entries) {
        p.U32(row).U32(len);
        for (uint32_t i = 0; i < len; ++i) p.U8(uint8_t(i + 1));
    }
    for (uint32_t i = 0; i < extra; ++i) p.U8(0);
    return OneTable(rows, [&](ImageBytes& b) {
        b.ColumnHead("b", 12, 16, payloadLen >= 0 ? uint64_t(payloadLen) : p.bytes.size()).Raw(p.bytes);
    });
}

std::vector<uint8_t> Tables(uint32_t count) {
    ImageBytes b;
    b.Header(count);
    for (uint32_t i = 0; i < count && i < 256; ++i) b.Table("t" + std::to_string(i), 2, 1).Uint32Column("c", 2);
    return b.bytes;
}

std::vector<uint8_t> Columns(uint32_t count) {
    return OneTable(
        1, [&](ImageBytes& b) {
            for (uint32_t i = 0; i < count; ++i) b.Uint32Column("c" + std::to_string(i), 1);
        },
        count);
}

std::vector<uint8_t> NamedTable(const std::string& name) {
    ImageBytes b;
    b.Header(1).Table(name, 1, 1).Uint32Column("c", 1);
    return b.bytes;
}

std::vector<uint8_t> Fixed(uint32_t colType, uint32_t elemSize, uint64_t rows, uint64_t payloadLen,
                           uint64_t bytesGiven, uint32_t lanes = 0, int kind = -1) {
    return OneTable(rows, [&](ImageBytes& b) {
        b.ColumnHead("c", colType, elemSize, payloadLen, lanes ? 7 : 0, lanes, kind);
        b.Raw(std::vector<uint8_t>(bytesGiven, 0));
    });
}

struct DecodeCase {
    const char* what;
    std::vector<uint8_t> image;
    const char* error;  // "none" for an image that decodes
};

}  // namespace

TEST(BaselineImage, EveryRuleOfTheFormat) {
    const std::vector<DecodeCase> cases = {
        {"7 bytes", std::vector<uint8_t>{'D', 'O', 'D', 'B', 'T', 'S', 'S'}, "truncated"},
        {"8 bytes of another magic", std::vector<uint8_t>{'D', 'O', 'D', 'B', 'T', 'S', 'S', 0x02}, "bad magic"},
        {"the magic alone", ImageBytes().Magic().bytes, "truncated"},
        {"version 2", ImageBytes().Header(0, 0, 0, 2).bytes, "bad version"},
        {"header cut inside stamp_b", [] {
             auto b = ImageBytes().Header(0).bytes;
             b.pop_back();
             return b;
         }(), "truncated"},
        {"256 tables", Tables(256), "none"},
        {"257 tables", Tables(257), "too many tables"},
        {"0 tables", ImageBytes().Header(0).bytes, "none"},
        {"0 tables and one byte more", ImageBytes().Header(0).U8(0).bytes, "trailing bytes"},
        {"0 columns", OneTable(1, [](ImageBytes&) {}, 0), "too many columns"},
        {"64 columns", Columns(64), "none"},
        {"65 columns", Columns(65), "too many columns"},
        {"table name of 0 bytes", NamedTable(""), "bad name length"},
        {"table name of 63 bytes", NamedTable(std::string(63, 'n')), "none"},
        {"table name of 64 bytes", NamedTable(std::string(64, 'n')), "bad name length"},
        {"column name of 64 bytes", OneTable(1, [](ImageBytes& b) { b.Uint32Column(std::string(64, 'c'), 1); }),
         "bad name length"},
        {"name longer than the image", ImageBytes().Header(1).U32(10).Raw("abc").bytes, "truncated"},
        {"col_type 16", Fixed(16, 4, 1, 4, 4), "bad col_type"},
        {"col_type 18", Fixed(18, 4, 1, 4, 4), "bad col_type"},
        {"col_type 14 (MAT4)", Fixed(14, 64, 2, 128, 128), "none"},
        {"col_type 17 (ZEROSIZE)", Fixed(17, 0, 5, 0, 0), "none"},
        {"elem_size 65536", Fixed(4, 65536, 1, 65536, 65536), "none"},
        {"elem_size 65537", Fixed(4, 65537, 1, 65537, 65537), "bad elem_size"},
        {"FLOAT32 lane of 3", Fixed(8, 4, 2, 8, 8, 3), "none"},
        {"FLOAT64 lane of 3", Fixed(9, 8, 2, 16, 16, 3), "none"},
        {"VARCHAR with lane_count 1", Fixed(11, 32, 1, 32, 32, 1), "bad col_type"},
        {"kind 1 with FLOAT32", Fixed(8, 4, 1, 4, 4, 0, 1), "bad kind"},
        {"kind 0 with BLOB", Fixed(12, 16, 1, 0, 0, 0, 0), "bad kind"},
        {"kind 2", Fixed(8, 4, 1, 4, 4, 0, 2), "bad kind"},
        {"BOOL of 9 rows, 2 bytes", Fixed(10, 1, 9, 2, 2), "none"},
        {"BOOL of 9 rows, 1 byte", Fixed(10, 1, 9, 1, 1), "payload arithmetic mismatch"},
        {"BOOL of 9 rows, 9 bytes", Fixed(10, 1, 9, 9, 9), "payload arithmetic mismatch"},
        {"VARCHAR of length 22", VarcharImage(22, 0), "none"},
        {"VARCHAR of length 23", VarcharImage(23, 0), "bad VARCHAR cell"},
        {"VARCHAR with byte 24 set", VarcharImage(3, 1), "bad VARCHAR cell"},
        {"VARCHAR payload of 31 bytes a row", Fixed(11, 32, 1, 31, 31), "payload arithmetic mismatch"},
        {"BLOB rows 1 and 3", BlobImage(4, {{1, 2}, {3, 1}}), "none"},
        {"BLOB with no entries", BlobImage(4, {}), "none"},
        {"BLOB rows 3 then 3", BlobImage(4, {{3, 1}, {3, 1}}), "bad BLOB entries"},
        {"BLOB rows 3 then 2", BlobImage(4, {{3, 1}, {2, 1}}), "bad BLOB entries"},
        {"BLOB entry of length 0", BlobImage(4, {{1, 0}}), "bad BLOB entries"},
        {"BLOB row equal to rows", BlobImage(4, {{4, 1}}), "bad BLOB entries"},
        {"BLOB more entries than rows", BlobImage(1, {{0, 1}, {1, 1}}), "bad BLOB entries"},
        {"BLOB payload below 4 bytes", OneTable(1, [](ImageBytes& b) { b.ColumnHead("b", 12, 16, 3).U8(0).U8(0).U8(0); }),
         "bad BLOB entries"},
        {"BLOB entry longer than the payload", BlobImage(4, {{1, 5}}, 0, 4 + 8 + 3), "bad BLOB entries"},
        {"BLOB bytes left over", BlobImage(4, {{1, 2}}, 3), "payload arithmetic mismatch"},
        // payload_len against the bytes left: which check speaks first.
        {"BLOB payload_len past the image", BlobImage(4, {{1, 2}}, 0, 1000), "payload_len exceeds buffer"},
        {"fixed payload_len right but past the image", Fixed(6, 4, 100, 400, 8), "payload_len exceeds buffer"},
        {"fixed payload_len wrong and past the image", Fixed(6, 4, 100, 1000, 8), "payload arithmetic mismatch"},
        {"fixed payload cut short (right length)", Fixed(6, 4, 2, 8, 7), "payload_len exceeds buffer"},
        {"rows x elem_size past 64 bits", Fixed(6, 4, uint64_t(1) << 62, 0, 0), "payload arithmetic mismatch"},
        {"VARCHAR rows x 32 past 64 bits", Fixed(11, 32, uint64_t(1) << 60, 0, 0), "payload arithmetic mismatch"},
        {"ZEROSIZE of 2^63 rows", Fixed(17, 0, uint64_t(1) << 63, 0, 0), "none"},
        {"image cut inside a column head", [] {
             auto b = Fixed(6, 4, 1, 4, 4);
             b.resize(b.size() - 10);
             return b;
         }(), "truncated"},
    };
    // The small images double as the fuzz target's seeds.
    const char* seedDir = std::getenv("QV_SYNC_SEED_DIR");
    for (size_t i = 0; seedDir && i < cases.size(); ++i)
        if (cases[i].image.size() <= 4096)
            std::ofstream(std::string(seedDir) + "/case-" + std::to_string(i) + ".img", std::ios::binary)
                .write(reinterpret_cast<const char*>(cases[i].image.data()), std::streamsize(cases[i].image.size()));
    for (const DecodeCase& c : cases) {
        // A copy of exactly the image's size, so AddressSanitizer sees any read past it.
        std::vector<uint8_t> exact(c.image);
        Net::SnapshotTableSet set;
        uint32_t error = 77;
        const bool ok = BaselineImage::Decode(exact.data(), exact.size(), set, error);
        EXPECT_STREQ(BaselineDecodeErrorName(error), c.error) << c.what;
        EXPECT_EQ(ok, std::string(c.error) == "none") << c.what;
    }
}

TEST(BaselineImage, ErrorNames) {
    const char* const names[] = {"none",
                                 "truncated",
                                 "bad magic",
                                 "bad version",
                                 "too many tables",
                                 "too many columns",
                                 "bad name length",
                                 "bad col_type",
                                 "bad elem_size",
                                 "bad kind",
                                 "payload_len exceeds buffer",
                                 "payload arithmetic mismatch",
                                 "bad VARCHAR cell",
                                 "bad BLOB entries",
                                 "trailing bytes"};
    for (uint32_t i = 0; i < 15; ++i) EXPECT_STREQ(BaselineDecodeErrorName(i), names[i]) << i;
    EXPECT_STREQ(BaselineDecodeErrorName(15), "unknown");
    EXPECT_STREQ(BaselineDecodeErrorName(99), "unknown");
}

TEST(BaselineImage, DecodedFieldsAndAnEmptyImage) {
    Net::SnapshotTableSet set;
    set.tables.push_back({});
    uint32_t error = 5;
    const std::vector<uint8_t> empty = ImageBytes().Header(0, 11, 22).bytes;
    ASSERT_EQ(empty.size(), 32u);
    ASSERT_TRUE(BaselineImage::Decode(empty.data(), empty.size(), set, error));
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(set.stamp_a, 11u);
    EXPECT_EQ(set.stamp_b, 22u);
    EXPECT_TRUE(set.tables.empty());

    ImageBytes b;
    b.Header(1, 1, 2).Table("World", 3, 3, 9).Uint32Column("id", 3);
    b.ColumnHead("pos_0", 8, 4, 12, 5, 1).U32(0x3F800000).U32(0x40000000).U32(0x40400000);
    b.ColumnHead("blob", 12, 16, 4 + 8 + 2).U32(1).U32(2).U32(2).U8(0xAB).U8(0xCD);
    ASSERT_TRUE(BaselineImage::Decode(b.bytes.data(), b.bytes.size(), set, error)) << BaselineDecodeErrorName(error);
    ASSERT_EQ(set.tables.size(), 1u);
    const Net::TableSnapshot& t = set.tables[0];
    EXPECT_EQ(t.name, "World");
    EXPECT_EQ(t.rows, 3u);
    EXPECT_EQ(t.stamp, 9u);
    ASSERT_EQ(t.columns.size(), 3u);
    EXPECT_EQ(t.columns[0].payload, (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}));
    EXPECT_EQ(t.columns[1].compound_id, 5u);
    EXPECT_EQ(t.columns[1].lane_count, 1u);
    EXPECT_EQ(t.columns[1].rows, 3u);
    EXPECT_EQ(t.columns[2].kind, 1);
    ASSERT_EQ(t.columns[2].entries.size(), 1u);
    EXPECT_EQ(t.columns[2].entries[0].row, 2u);
    EXPECT_EQ(t.columns[2].entries[0].bytes, (std::vector<uint8_t>{0xAB, 0xCD}));
}

TEST(BaselineImage, TheFirstErrorSticks) {
    const uint8_t bytes[4] = {1, 0, 0, 0};
    BaselineReader r{bytes, sizeof bytes, 0, 0};
    EXPECT_EQ(r.ReadU64(), 0u);
    EXPECT_EQ(r.error, uint32_t(BaselineDecodeError::Truncated));
    EXPECT_EQ(r.ReadU32(), 0u);  // four bytes are there, but the reader has stopped
    EXPECT_EQ(r.position, 0u);
    r.SetError(BaselineDecodeError::BadKind);
    EXPECT_EQ(r.error, uint32_t(BaselineDecodeError::Truncated));
}
