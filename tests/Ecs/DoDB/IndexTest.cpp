// Hash and bitmap indexes against std::unordered_map / plain-vector models on every CPU
// level and group width.
#include <random>
#include <unordered_map>

#include "DoDbTestUtil.h"
#include "Ecs/DoDB/DoDbIndex.h"

namespace {

using namespace dodbtest;

class DoDbHashIndexTest : public ::testing::Test {
protected:
    void SetUp() override { FreshStore(); }
    void TearDown() override { dodb_cpu_force_level(-1); }
};

// CRC-32C reference (bitwise, reflected Castagnoli), start 0xFFFFFFFF, no final xor.
uint32_t RefCrc32c(const uint8_t* p, size_t n) {
    uint32_t h = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        for (int k = 0; k < 8; ++k) h = (h >> 1) ^ (0x82F63B78u & (0u - (h & 1u)));
    }
    return h;
}

TEST_F(DoDbHashIndexTest, HashesAreCrc32c) {
    for (uint32_t k : {0u, 1u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
        uint8_t b[4];
        std::memcpy(b, &k, 4);
        EXPECT_EQ(dodb_crc32c_u32(k), RefCrc32c(b, 4));
    }
    uint64_t k64 = 0x0123456789ABCDEFull;
    uint8_t b8[8];
    std::memcpy(b8, &k64, 8);
    EXPECT_EQ(dodb_crc32c_u64(k64), RefCrc32c(b8, 8));
    EXPECT_EQ(dodb_text_hash("", 0), 0xFFFFFFFFu);
    EXPECT_EQ(dodb_text_hash("hello", 5), RefCrc32c(reinterpret_cast<const uint8_t*>("hello"), 5));
}

TEST_F(DoDbHashIndexTest, CapacitiesGrowthAndRepeats) {
    struct Case {
        uint64_t rows, capacity;
    } cases[] = {{0, 32}, {16, 32}, {17, 64}, {100, 256}};
    for (const auto& c : cases) {
        std::vector<uint64_t> v(c.rows);
        for (uint64_t i = 0; i < c.rows; ++i) v[i] = i * 7;
        DoDbHashIndex x{};
        ASSERT_EQ(dodb_hash_index_build_u64(&x, v.data(), c.rows), 0);
        EXPECT_EQ(x.capacity, c.capacity) << c.rows;
        dodb_hash_index_free(&x);
    }
    DoDbHashIndex x{};
    ASSERT_EQ(dodb_hash_index_init(32, &x), 0);
    for (uint32_t i = 0; i < 27; ++i) ASSERT_EQ(dodb_hash_index_insert_u32(&x, i, i), 0);
    EXPECT_EQ(x.capacity, 32u);
    ASSERT_EQ(dodb_hash_index_insert_u32(&x, 27, 27), 0);  // the 28th entry grows first
    EXPECT_EQ(x.capacity, 64u);
    for (uint32_t i = 0; i < 28; ++i) EXPECT_EQ(dodb_hash_index_find_u32(&x, i), int64_t(i));
    dodb_hash_index_free(&x);
    uint32_t vals[3] = {5, 7, 5};
    ASSERT_EQ(dodb_hash_index_build_u32(&x, vals, 3), 0);
    EXPECT_EQ(dodb_hash_index_find_u32(&x, 5), 2);
    EXPECT_EQ(dodb_hash_index_find_u32(&x, 7), 1);
    EXPECT_EQ(x.flags & DODB_HASH_UNIQUE, 0u);
    EXPECT_EQ(dodb_hash_index_answers(&x), 0);
    dodb_hash_index_free(&x);
    EXPECT_EQ(x.control, nullptr);
    dodb_hash_index_free(nullptr);
}

TEST_F(DoDbHashIndexTest, RemoveAndTombstoneReuse) {
    DoDbHashIndex x{};
    x.keyKind = DODB_KEY_U64;
    ASSERT_EQ(dodb_hash_index_init(32, &x), 0);
    ASSERT_EQ(dodb_hash_index_insert_u64(&x, 42, 3), 0);
    EXPECT_EQ(dodb_hash_index_remove_u64(&x, 42), 3);
    EXPECT_EQ(dodb_hash_index_find_u64(&x, 42), -1);
    EXPECT_EQ(dodb_hash_index_remove_u64(&x, 42), -1);
    EXPECT_EQ(x.tombstones, 1u);
    ASSERT_EQ(dodb_hash_index_insert_u64(&x, 42, 4), 0);
    EXPECT_EQ(x.tombstones, 0u);
    EXPECT_EQ(dodb_hash_index_find_u64(&x, 42), 4);
    // row-aware maintenance keeps a unique index unique
    EXPECT_EQ(dodb_hash_index_remove_row(&x, nullptr, 42, nullptr, 0, 9), -1);  // holds row 4, not 9
    EXPECT_EQ(dodb_hash_index_renumber(&x, nullptr, 42, nullptr, 0, 4, 1), 0);
    EXPECT_EQ(dodb_hash_index_find_u64(&x, 42), 1);
    EXPECT_EQ(dodb_hash_index_answers(&x), 1);
    dodb_hash_index_free(&x);
}

TEST_F(DoDbHashIndexTest, BatchFind) {
    std::vector<uint32_t> v(1000);
    for (uint32_t i = 0; i < 1000; ++i) v[i] = i * 3;
    DoDbHashIndex x{};
    ASSERT_EQ(dodb_hash_index_build_u32(&x, v.data(), 1000), 0);
    std::vector<uint32_t> keys{1, 4, 7}, out(3, 5);
    EXPECT_EQ(dodb_hash_index_find_many_u32(&x, keys.data(), 3, out.data()), 0);
    for (uint32_t o : out) EXPECT_EQ(o, 0xFFFFFFFFu);
    keys = {0, 3, 2997, 2998};
    out.assign(4, 0);
    dodb_hash_index_find_many_u32(&x, keys.data(), 4, out.data());
    EXPECT_EQ(out, (std::vector<uint32_t>{0, 1, 999, 0xFFFFFFFFu}));
    std::vector<uint64_t> k64{0, 3};
    DoDbHashIndex y{};
    std::vector<uint64_t> v64{3, 0};
    ASSERT_EQ(dodb_hash_index_build_u64(&y, v64.data(), 2), 0);
    dodb_hash_index_find_many_u64(&y, k64.data(), 2, out.data());
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[1], 0u);
    dodb_hash_index_free(&x);
    dodb_hash_index_free(&y);
}

TEST_F(DoDbHashIndexTest, RandomOperationsMatchModel) {
    for (int level : Levels()) {
        for (int widthChoice = 0; widthChoice < 3; ++widthChoice) {
            dodb_cpu_force_level(widthChoice == 0 ? 0 : widthChoice == 1 ? std::min(level, 1) : level);
            DoDbHashIndex x{};
            if (widthChoice == 1 && level >= 1) x.flags = DODB_HASH_GROUP32;
            if (widthChoice == 2 && level >= 2) x.flags = DODB_HASH_GROUP64;
            ASSERT_EQ(dodb_hash_index_init(64, &x), 0);
            dodb_cpu_force_level(level);  // probe under the level being tested
            std::unordered_map<uint32_t, uint32_t> model;
            std::mt19937 rng(uint32_t(level * 10 + widthChoice));
            for (int op = 0; op < 30000; ++op) {
                uint32_t key = rng() % 3000;
                int what = int(rng() % 3);
                if (what == 0) {
                    uint32_t row = rng() % 100000;
                    ASSERT_EQ(dodb_hash_index_insert_u32(&x, key, row), 0);
                    model[key] = row;
                } else if (what == 1) {
                    int64_t got = dodb_hash_index_remove_u32(&x, key);
                    auto it = model.find(key);
                    ASSERT_EQ(got, it == model.end() ? -1 : int64_t(it->second));
                    if (it != model.end()) model.erase(it);
                } else {
                    auto it = model.find(key);
                    ASSERT_EQ(dodb_hash_index_find_u32(&x, key), it == model.end() ? -1 : int64_t(it->second))
                        << LevelName(level) << " width " << dodb_hash_index_group_width(&x);
                }
                ASSERT_EQ(x.count, model.size());
                ASSERT_LT(8 * (uint64_t(x.count) + x.tombstones), 7 * x.capacity + 8);
            }
            dodb_hash_index_free(&x);
        }
    }
}

TEST_F(DoDbHashIndexTest, TextKeysInlineAndLong) {
    std::vector<std::string> texts;
    for (int i = 0; i < 500; ++i) texts.push_back(std::string(size_t(i % 40), char('a' + i % 26)) + std::to_string(i));
    texts.push_back(std::string(22, 'q'));
    texts.push_back(std::string(23, 'q'));
    std::vector<dodb_text_cell> cells;
    for (const auto& t : texts) cells.push_back(Text(t));
    DoDbHashIndex x{};
    ASSERT_EQ(dodb_hash_index_build_text(&x, cells.data(), cells.size()), 0);
    for (size_t i = 0; i < texts.size(); ++i)
        ASSERT_EQ(dodb_hash_index_find_text(&x, cells.data(), texts[i].data(), uint32_t(texts[i].size())), int64_t(i));
    EXPECT_EQ(dodb_hash_index_find_text(&x, cells.data(), "nope", 4), -1);
    EXPECT_EQ(dodb_hash_index_remove_text(&x, cells.data(), texts[3].data(), uint32_t(texts[3].size())), 3);
    EXPECT_EQ(dodb_hash_index_find_text(&x, cells.data(), texts[3].data(), uint32_t(texts[3].size())), -1);
    dodb_hash_index_free(&x);
}

class DoDbBitmapIndexTest : public ::testing::Test {
protected:
    void SetUp() override { FreshStore(); }
};

TEST_F(DoDbBitmapIndexTest, LimitsAndSelects) {
    std::vector<int32_t> v(2000);
    for (int i = 0; i < 2000; ++i) v[i] = i % 1024;
    DoDbBitmapIndex x{};
    ASSERT_EQ(dodb_bitmap_index_build(&x, v.data(), 2000, 4096, DODB_INT), 0);
    EXPECT_EQ(x.count, 1024u);
    EXPECT_EQ(dodb_bitmap_index_add(&x, 5000, 2000), DODB_E_BITMAP_FULL);
    EXPECT_EQ(dodb_bitmap_index_add(&x, 3, 2000), 0);
    std::vector<uint8_t> out(300, 0xEE);
    EXPECT_EQ(dodb_bitmap_index_select_equal(&x, 3, out.data(), 2001), 3u);  // rows 3, 1027, 2000
    EXPECT_TRUE(dodb_bit_get(out.data(), 2000));
    out.assign(300, 0xEE);
    EXPECT_EQ(dodb_bitmap_index_select_not_equal(&x, 99999, out.data(), 10), 10u);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0x03);  // only the two lowest bits of the second byte
    EXPECT_EQ(out[2], 0xEE);  // nothing past ceil(n / 8)
    dodb_bitmap_index_remove(&x, 3, 3);
    dodb_bitmap_index_remove(&x, 3, 1027);
    dodb_bitmap_index_remove(&x, 3, 2000);
    EXPECT_EQ(dodb_bitmap_index_select_equal(&x, 3, out.data(), 2001), 0u);
    EXPECT_EQ(x.count, 1024u);  // the value keeps its slot
    dodb_bitmap_index_free(&x);
    std::vector<int32_t> many(1025);
    for (int i = 0; i < 1025; ++i) many[i] = i;
    EXPECT_EQ(dodb_bitmap_index_build(&x, many.data(), 1025, 2048, DODB_INT), DODB_E_BITMAP_FULL);
    EXPECT_EQ(x.values, nullptr);
}

TEST_F(DoDbBitmapIndexTest, SmallIntHelpers) {
    EXPECT_EQ(dodb_small_int_fits(DODB_UINT8, 256), 0);
    EXPECT_EQ(dodb_small_int_fits(DODB_UINT8, 255), 1);
    EXPECT_EQ(dodb_small_int_fits(DODB_INT16, -32768), 1);
    EXPECT_EQ(dodb_small_int_fits(DODB_INT16, -32769), 0);
    EXPECT_EQ(dodb_small_int_fits(DODB_INT, 1), 0);
    EXPECT_EQ(dodb_small_int_narrow(DODB_INT8, 200), -56);
    EXPECT_EQ(dodb_small_int_narrow(DODB_UINT16, -1), 65535);
    uint8_t b[2] = {0xFF, 0x80};
    EXPECT_EQ(dodb_cell_read_small_int(DODB_INT8, b, 0), -1);
    EXPECT_EQ(dodb_cell_read_small_int(DODB_UINT8, b, 0), 255);
    EXPECT_EQ(dodb_cell_read_small_int(DODB_INT16, b, 0), int16_t(0x80FF));
    EXPECT_EQ(dodb_kind_is_small_int(DODB_UINT16), 1);
    EXPECT_EQ(dodb_kind_is_small_int(DODB_INT), 0);
    EXPECT_EQ(dodb_bitmap_index_supports(DODB_BIGINT), 0);
    EXPECT_EQ(dodb_bitmap_index_supports(DODB_VARCHAR), 1);
    // signed 8-bit values are sign-extended
    int8_t s8[3] = {-1, 5, -1};
    DoDbBitmapIndex x{};
    ASSERT_EQ(dodb_bitmap_index_build(&x, s8, 3, 1024, DODB_INT8), 0);
    uint8_t out[4];
    EXPECT_EQ(dodb_bitmap_index_select_equal(&x, -1, out, 3), 2u);
    dodb_bitmap_index_free(&x);
}

TEST_F(DoDbBitmapIndexTest, TextValuesAreOwnedCopies) {
    std::string s22(22, 'k'), s40 = std::string(40, 'L') + "!";
    std::vector<dodb_text_cell> cells{Text(s22), Text(s40), Text(s22)};
    DoDbBitmapIndex x{};
    ASSERT_EQ(dodb_bitmap_index_build(&x, cells.data(), 3, 1024, DODB_VARCHAR), 0);
    uint8_t out[4];
    EXPECT_EQ(dodb_bitmap_index_select_text_equal(&x, s22.data(), 22, out, 3), 2u);
    EXPECT_EQ(dodb_bitmap_index_select_text_equal(&x, s40.data(), uint32_t(s40.size()), out, 3), 1u);
    // the row's own text block goes away (a delete gave it back) and is reused
    dodb_text_cell_release(&cells[1], dodb_cell_arena());
    dodb_text_cell overwrite = Text(std::string(41, '#'));
    (void)overwrite;
    EXPECT_EQ(dodb_bitmap_index_select_text_equal(&x, s40.data(), uint32_t(s40.size()), out, 3), 1u);
    EXPECT_EQ(dodb_bitmap_index_select_text_not_equal(&x, s40.data(), uint32_t(s40.size()), out, 3), 2u);
    dodb_bitmap_index_free(&x);
}

}  // namespace
