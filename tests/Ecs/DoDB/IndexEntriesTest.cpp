// Index entries by name: hash and bitmap create, drop and probes, probe handles and their
// staleness, bitmap counts, the bitmap UPDATE step and the named-function forwards.
#include "Ecs/DoDB/DoDbBlob.h"
#include "Ecs/DoDB/DoDbCompress.h"
#include "SchemaTestUtil.h"

using namespace schematest;

namespace {

class DoDbIndexEntries : public Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        ASSERT_EQ(Create("t", {{"i8", DODB_INT8}, {"i", DODB_INT}, {"b", DODB_BIGINT}, {"s", DODB_VARCHAR},
                               {"f", DODB_FLOAT}, {"u16", DODB_UINT16}}),
                  0);
        t = T("t");
        for (int64_t r = 0; r < 10; ++r) {
            int8_t i8 = int8_t(-int(r));
            int32_t i = int32_t(r * 100);
            int64_t b = (int64_t(1) << 40) + r;
            dodb_text_cell s = dodbtest::Text(r == 3 ? "a text longer than the inline part" : "s" + std::to_string(r));
            float f = float(r);
            uint16_t u = uint16_t(r % 3);
            const void* cells[] = {&i8, &i, &b, &s, &f, &u};
            ASSERT_EQ(dodb_row_insert(t, cells, dodb_cell_arena()), r);
        }
    }
    dodb_table* t = nullptr;
};

TEST_F(DoDbIndexEntries, HashCreateOnceAndKinds) {
    EXPECT_EQ(dodb_hash_index_create("t", 1, "I", 1), 0);
    DoDbHashIndex* first = t->columns[1].hashIndex;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(dodb_hash_index_create("t", 1, "i", 1), 0);
    EXPECT_EQ(t->columns[1].hashIndex, first);  // built once
    EXPECT_EQ(dodb_hash_index_create("t", 1, "f", 1), DODB_E_KIND);
    EXPECT_EQ(t->columns[4].hashIndex, nullptr);
    EXPECT_EQ(dodb_hash_index_create("x", 1, "i", 1), DODB_E_NO_TABLE);
    EXPECT_EQ(dodb_hash_index_create("t", 1, "x", 1), DODB_E_NO_COLUMN);
}

TEST_F(DoDbIndexEntries, FindByKeyAndText) {
    EXPECT_EQ(dodb_hash_index_find("t", 1, "i", 1, 300), DODB_E_CHECK_UNSUPPORTED);
    for (const char* c : {"i8", "i", "b", "s"}) ASSERT_EQ(dodb_hash_index_create("t", 1, c, strlen(c)), 0) << c;
    EXPECT_EQ(dodb_hash_index_find("t", 1, "i", 1, 300), 3);
    EXPECT_EQ(dodb_hash_index_find("t", 1, "i", 1, 301), -1);
    EXPECT_EQ(dodb_hash_index_find("t", 1, "i", 1, (uint64_t(7) << 32) | 300), 3);  // low 32 bits
    EXPECT_EQ(dodb_hash_index_find("t", 1, "i8", 2, uint32_t(-4)), 4);
    EXPECT_EQ(dodb_hash_index_find("t", 1, "b", 1, (uint64_t(1) << 40) + 9), 9);
    EXPECT_EQ(dodb_hash_index_find("t", 1, "b", 1, 9), -1);  // the whole key counts
    EXPECT_EQ(dodb_hash_index_find("t", 1, "s", 1, 0), DODB_E_KIND);
    EXPECT_EQ(dodb_hash_index_find("t", 1, "f", 1, 0), DODB_E_KIND);
    EXPECT_EQ(dodb_hash_index_find_string("t", 1, "s", 1, "s7", 2), 7);
    const char* longText = "a text longer than the inline part";
    EXPECT_EQ(dodb_hash_index_find_string("t", 1, "s", 1, longText, strlen(longText)), 3);
    EXPECT_EQ(dodb_hash_index_find_string("t", 1, "s", 1, "s77", 3), -1);
    EXPECT_EQ(dodb_hash_index_find_string("t", 1, "i", 1, "s7", 2), DODB_E_KIND);
}

TEST_F(DoDbIndexEntries, NullRowsAreNotKeys) {
    int32_t i = 0;
    const void* cells[] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(dodb_row_insert(t, cells, dodb_cell_arena()), 10);
    ASSERT_EQ(dodb_hash_index_create("t", 1, "i", 1), 0);
    EXPECT_EQ(dodb_hash_index_find("t", 1, "i", 1, i), 0);  // row 0 holds 0, the NULL row 10 does not
    ASSERT_EQ(dodb_bitmap_index_create("t", 1, "u16", 3), 0);
    EXPECT_EQ(dodb_bitmap_index_count("t", 1, "u16", 3, 0), 4);
}

TEST_F(DoDbIndexEntries, HandlesGoStaleWithTheLayout) {
    dodb_index_handle h{};
    EXPECT_EQ(dodb_hash_index_handle("t", 1, "i", 1, &h), DODB_E_CHECK_UNSUPPORTED);
    ASSERT_EQ(dodb_hash_index_create("t", 1, "i", 1), 0);
    ASSERT_EQ(dodb_hash_index_create("t", 1, "b", 1), 0);
    ASSERT_EQ(dodb_hash_index_create("t", 1, "s", 1), 0);
    ASSERT_EQ(dodb_hash_index_handle("t", 1, "i", 1, &h), 0);
    EXPECT_EQ(h.index, t->columns[1].hashIndex);
    EXPECT_EQ(h.table, t);
    EXPECT_EQ(h.epoch, t->layoutEpoch);
    EXPECT_EQ(h.keyForm, 0u);
    EXPECT_EQ(h.column, 1u);
    EXPECT_EQ(dodb_handle_find_u32(&h, 500), 5);
    EXPECT_EQ(dodb_handle_find_u64(&h, 500), DODB_E_KIND);
    uint32_t keys[] = {900, 7, 0};
    uint32_t rows[3] = {};
    EXPECT_EQ(dodb_handle_find_many_u32(&h, keys, 3, rows), 0);
    EXPECT_EQ(rows[0], 9u);
    EXPECT_EQ(rows[1], 0xFFFFFFFFu);
    EXPECT_EQ(rows[2], 0u);

    dodb_index_handle hb{}, hs{};
    ASSERT_EQ(dodb_hash_index_handle("t", 1, "b", 1, &hb), 0);
    ASSERT_EQ(dodb_hash_index_handle("t", 1, "s", 1, &hs), 0);
    EXPECT_EQ(hb.keyForm, 1u);
    EXPECT_EQ(hs.keyForm, 2u);
    EXPECT_EQ(dodb_handle_find_u64(&hb, (uint64_t(1) << 40) + 2), 2);
    EXPECT_EQ(dodb_handle_find_text(&hs, "s8", 2), 8);

    ASSERT_EQ(dodb_table_set_capacity(t, 4096), 0);  // growth moves the cells
    EXPECT_EQ(dodb_handle_find_u32(&h, 500), DODB_E_STALE);
    EXPECT_EQ(dodb_handle_find_u64(&hb, 1), DODB_E_STALE);
    EXPECT_EQ(dodb_handle_find_text(&hs, "s8", 2), DODB_E_STALE);
    EXPECT_EQ(dodb_handle_find_many_u32(&h, keys, 3, rows), DODB_E_STALE);
    ASSERT_EQ(dodb_hash_index_handle("t", 1, "i", 1, &h), 0);
    EXPECT_EQ(dodb_handle_find_u32(&h, 500), 5);
    ASSERT_EQ(dodb_hash_index_drop("t", 1, "i", 1), 0);
    EXPECT_EQ(dodb_handle_find_u32(&h, 500), DODB_E_STALE);
    EXPECT_EQ(dodb_handle_find_u32(nullptr, 1), DODB_E_INVALID);
}

TEST_F(DoDbIndexEntries, HandleOfADroppedTableIsStale) {
    ASSERT_EQ(dodb_hash_index_create("t", 1, "i", 1), 0);
    dodb_index_handle h{};
    ASSERT_EQ(dodb_hash_index_handle("t", 1, "i", 1, &h), 0);
    ASSERT_EQ(dodb_table_drop("t", 1), 0);
    EXPECT_EQ(dodb_handle_find_u32(&h, 500), DODB_E_STALE);
}

TEST_F(DoDbIndexEntries, DropsBumpTheEpochOnlyWhenSomethingWentAway) {
    using Create = int64_t (*)(const char*, uint64_t, const char*, uint64_t);
    struct Case {
        const char* what;
        Create create, drop;
    } cases[] = {{"hash", dodb_hash_index_create, dodb_hash_index_drop},
                 {"bitmap", dodb_bitmap_index_create, dodb_bitmap_index_drop}};
    for (const auto& c : cases) {
        uint64_t epoch = t->layoutEpoch;
        EXPECT_EQ(c.drop("t", 1, "i", 1), 0) << c.what;
        EXPECT_EQ(t->layoutEpoch, epoch) << c.what;
        ASSERT_EQ(c.create("t", 1, "i", 1), 0) << c.what;
        EXPECT_EQ(c.drop("t", 1, "i", 1), 0) << c.what;
        EXPECT_EQ(t->layoutEpoch, epoch + 1) << c.what;
        EXPECT_EQ(t->columns[1].hashIndex, nullptr);
        EXPECT_EQ(t->columns[1].bitmapIndex, nullptr);
        EXPECT_EQ(c.drop("t", 1, "x", 1), DODB_E_NO_COLUMN) << c.what;
    }
}

TEST_F(DoDbIndexEntries, BitmapCounts) {
    EXPECT_EQ(dodb_bitmap_index_count("t", 1, "u16", 3, 1), DODB_E_CHECK_UNSUPPORTED);
    EXPECT_EQ(dodb_bitmap_index_create("t", 1, "b", 1), DODB_E_KIND);
    EXPECT_EQ(dodb_bitmap_index_create("t", 1, "f", 1), DODB_E_KIND);
    ASSERT_EQ(dodb_bitmap_index_create("t", 1, "u16", 3), 0);
    DoDbBitmapIndex* x = t->columns[5].bitmapIndex;
    ASSERT_EQ(dodb_bitmap_index_create("t", 1, "u16", 3), 0);
    EXPECT_EQ(t->columns[5].bitmapIndex, x);
    EXPECT_EQ(x->rowCapacity, t->capacity);
    EXPECT_EQ(dodb_bitmap_index_count("t", 1, "u16", 3, 0), 4);  // rows 0, 3, 6, 9
    EXPECT_EQ(dodb_bitmap_index_count("t", 1, "u16", 3, 1), 3);
    EXPECT_EQ(dodb_bitmap_index_count("t", 1, "u16", 3, 7), 0);
    // bits past the row count are not rows
    uint8_t* bits = const_cast<uint8_t*>(dodb_bitmap_index_bitmap(x, 1));
    bits[1] |= 0xFC;  // rows 10 .. 15
    bits[2] = 0xFF;
    EXPECT_EQ(dodb_bitmap_index_count("t", 1, "u16", 3, 1), 3);
    EXPECT_EQ(dodb_bitmap_index_count_text("t", 1, "u16", 3, "1", 1), DODB_E_KIND);

    ASSERT_EQ(dodb_bitmap_index_create("t", 1, "s", 1), 0);
    EXPECT_EQ(dodb_bitmap_index_count_text("t", 1, "s", 1, "s4", 2), 1);
    EXPECT_EQ(dodb_bitmap_index_count_text("t", 1, "s", 1, "zz", 2), 0);
    EXPECT_EQ(dodb_bitmap_index_count("t", 1, "s", 1, 0), DODB_E_KIND);
    EXPECT_EQ(dodb_bitmap_index_count("q", 1, "s", 1, 0), DODB_E_NO_TABLE);
}

TEST_F(DoDbIndexEntries, BitmapMoveRow) {
    ASSERT_EQ(dodb_bitmap_index_create("t", 1, "u16", 3), 0);
    dodb_column& c = t->columns[5];
    DoDbBitmapIndex* x = c.bitmapIndex;
    // row 4 holds 1 and becomes 65538, cut to 16 bits: 2
    EXPECT_EQ(dodb_bitmap_index_move_row(x, c.kind, c.data, 4, 65538), 0);
    uint16_t two = 2;
    std::memcpy(c.data + 4 * 2, &two, 2);
    EXPECT_EQ(dodb_bitmap_index_count("t", 1, "u16", 3, 1), 2);
    EXPECT_EQ(dodb_bitmap_index_count("t", 1, "u16", 3, 2), 4);
    EXPECT_EQ(dodb_bitmap_index_move_row(x, c.kind, c.data, 4, 2), 0);  // same value: stays
    EXPECT_EQ(dodb_bitmap_index_count("t", 1, "u16", 3, 2), 4);

    // a full index refuses a new value and leaves the row in its old bitmap
    for (int32_t v = 1000; x->count < kDoDbBitmapMaxValues; ++v) ASSERT_EQ(dodb_bitmap_index_add(x, v, 20), 0);
    EXPECT_EQ(dodb_bitmap_index_move_row(x, c.kind, c.data, 4, 999), DODB_E_BITMAP_FULL);
    EXPECT_EQ(dodb_bitmap_index_count("t", 1, "u16", 3, 2), 4);
    EXPECT_EQ(dodb_bitmap_index_move_row(nullptr, c.kind, c.data, 4, 1), DODB_E_INVALID);
    EXPECT_EQ(dodb_bitmap_index_move_row(x, DODB_VARCHAR, c.data, 4, 1), DODB_E_INVALID);
}

TEST_F(DoDbIndexEntries, CompressedColumnIsMadeRawFirst) {
    ASSERT_EQ(dodb_column_compress(t, 1, DODB_CODEC_DELTA), 0);
    ASSERT_NE(t->columns[1].codec, 0);
    ASSERT_EQ(dodb_hash_index_create("t", 1, "i", 1), 0);
    EXPECT_EQ(t->columns[1].codec, 0);
    EXPECT_EQ(dodb_hash_index_find("t", 1, "i", 1, 800), 8);
}

TEST_F(DoDbIndexEntries, BitmapOnACompressedColumn) {
    ASSERT_EQ(dodb_column_compress(t, 1, DODB_CODEC_DELTA), 0);
    ASSERT_EQ(dodb_bitmap_index_create("t", 1, "i", 1), 0);
    EXPECT_EQ(t->columns[1].codec, 0);
    EXPECT_EQ(dodb_bitmap_index_count("t", 1, "i", 1, 700), 1);
}

int64_t Triple(uint64_t a, uint32_t b, uint64_t c, uint64_t d) {
    return int64_t(a * 3 + b + c + d);
}

TEST_F(DoDbIndexEntries, FunctionForwards) {
    dodb_function_registry_reset();
    EXPECT_EQ(dodb_function_call_entry("triple", 6, 1, 0, 0, 0), DODB_E_NO_FUNCTION);
    ASSERT_EQ(dodb_function_register_entry(dodb_catalog_arena(), "triple", 6, Triple), 0);
    EXPECT_EQ(dodb_function_call_entry("triple", 6, 5, 1, 2, 3), 21);
    dodb_function_registry_reset();
}

}  // namespace
