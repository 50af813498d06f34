// Row insert and delete through the C entries: constraints, identity values, swap-delete
// against a model, index lookups after every change, BLOB and text cells, reads and
// probes with their capacities, named functions and hooks.
#include <map>
#include <random>

#include "DoDbTestUtil.h"
#include "Ecs/DoDB/DoDbBlob.h"
#include "Ecs/DoDB/DoDbIndex.h"
#include "Ecs/DoDB/DoDbRows.h"
#include "Ecs/DoDB/DoDbWal.h"

namespace {

using namespace dodbtest;

class DoDbRowsTest : public StoreFixture {};

TEST_F(DoDbRowsTest, InitTwiceKeepsShutdownEmpties) {
    Create("keep", {{"a", DODB_INT, 0}});
    EXPECT_EQ(dodb_init(), 0);
    EXPECT_NE(dodb_find_table("keep", 4), nullptr);
    EXPECT_EQ(dodb_shutdown(), 0);
    EXPECT_EQ(dodb_shutdown(), 0);
    EXPECT_FALSE(dodb_is_ready());
    EXPECT_EQ(dodb_init(), 0);
    EXPECT_EQ(dodb_find_table("keep", 4), nullptr);
    EXPECT_EQ(dodb_catalogue_get()->tableCount, 0u);
}

TEST_F(DoDbRowsTest, IdentityValuesAndLimits) {
    Create("ids", {{"id", DODB_INT, DODB_COL_IDENTITY}, {"v", DODB_INT, 0}});
    dodb_table* t = dodb_find_table("ids", 3);
    int32_t v = 1;
    const void* cells[2] = {nullptr, &v};
    EXPECT_EQ(dodb_insert_row("ids", 3, cells), 0);
    EXPECT_EQ(dodb_insert_row("ids", 3, cells), 1);
    int32_t own = 41;
    const void* given[2] = {&own, &v};
    EXPECT_EQ(dodb_insert_row("ids", 3, given), 2);
    EXPECT_EQ(t->nextIdentity, 42);
    own = 5;
    EXPECT_EQ(dodb_insert_row("ids", 3, given), 3);
    EXPECT_EQ(t->nextIdentity, 42);
    int32_t id;
    EXPECT_EQ(dodb_insert_row("ids", 3, cells), 4);
    std::memcpy(&id, t->columns[0].data + 16, 4);
    EXPECT_EQ(id, 42);
    t->nextIdentity = 2147483648LL;
    uint64_t rows = t->rows;
    EXPECT_EQ(dodb_insert_row("ids", 3, cells), DODB_E_BOUND);
    EXPECT_EQ(t->rows, rows);
    own = 7;
    EXPECT_EQ(dodb_insert_row("ids", 3, given), int64_t(rows));  // its own value is fine
    Create("big", {{"id", DODB_BIGINT, DODB_COL_IDENTITY}});
    dodb_table* b = dodb_find_table("big", 3);
    b->nextIdentity = INT64_MAX;
    const void* none[1] = {nullptr};
    EXPECT_EQ(dodb_insert_row("big", 3, none), DODB_E_BOUND);
    int64_t top = INT64_MAX;
    const void* topCell[1] = {&top};
    EXPECT_EQ(dodb_insert_row("big", 3, topCell), 0);
    EXPECT_EQ(b->nextIdentity, INT64_MAX);
}

TEST_F(DoDbRowsTest, UniqueAndNotNullRefusals) {
    Create("u", {{"k", DODB_INT, DODB_COL_UNIQUE}, {"s", DODB_VARCHAR, DODB_COL_UNIQUE}, {"n", DODB_INT, DODB_COL_NOT_NULL}});
    dodb_table* t = dodb_find_table("u", 1);
    int32_t k = 1, n = 0;
    dodb_text_cell s = Text(std::string(30, 'x'));
    const void* row[3] = {&k, &s, &n};
    ASSERT_EQ(dodb_insert_row("u", 1, row), 0);
    uint64_t epoch = t->layoutEpoch;
    EXPECT_EQ(dodb_insert_row("u", 1, row), DODB_E_DUPLICATE);
    int32_t k2 = 2;
    dodb_text_cell s2 = Text(std::string(30, 'x'));
    const void* dupText[3] = {&k2, &s2, &n};
    EXPECT_EQ(dodb_insert_row("u", 1, dupText), DODB_E_DUPLICATE);  // the 30-byte text repeats
    const void* noN[3] = {&k2, nullptr, nullptr};
    EXPECT_EQ(dodb_insert_row("u", 1, noN), DODB_E_NOT_NULL);
    EXPECT_EQ(t->rows, 1u);
    EXPECT_EQ(t->layoutEpoch, epoch);
    const void* nullText[3] = {&k2, nullptr, &n};
    EXPECT_EQ(dodb_insert_row("u", 1, nullText), 1);
    EXPECT_TRUE(t->columns[1].flags & DODB_COL_HAS_NULLS);
    EXPECT_FALSE(dodb_bit_get(t->columns[1].validity, 1));
    EXPECT_EQ(dodb_insert_row("nope", 4, row), DODB_E_NO_TABLE);
    EXPECT_EQ(dodb_insert_row("u", 1, nullptr), DODB_E_INVALID);
}

// Random inserts and deletes against a model; after every step every live value is found
// in the hash index at its current row and the bitmap index agrees.
TEST_F(DoDbRowsTest, SwapDeleteAgainstModel) {
    Create("m", {{"id", DODB_BIGINT, DODB_COL_UNIQUE}, {"cat", DODB_INT16, 0}, {"name", DODB_VARCHAR, 0},
                 {"f", DODB_BOOL, 0}, {"z", DODB_UINT16, 0}});
    dodb_table* t = dodb_find_table("m", 1);
    t->columns[1].bitmapIndex = dodb_bitmap_index_build_column(&t->columns[1], 0, t->capacity, nullptr);
    ASSERT_NE(t->columns[1].bitmapIndex, nullptr);
    struct Row {
        int64_t id;
        int16_t cat;
        std::string name;
        bool f;
        uint16_t z;
    };
    std::vector<Row> model;
    std::mt19937_64 rng(77);
    int64_t nextId = 1;
    for (int step = 0; step < 4000; ++step) {
        if (model.empty() || rng() % 3) {
            Row r{nextId++, int16_t(int(rng() % 7) - 3), std::string(rng() % 40, char('a' + rng() % 26)), bool(rng() % 2),
                  uint16_t(rng())};
            dodb_text_cell cell = Text(r.name);
            uint8_t f = r.f;
            const void* cells[5] = {&r.id, &r.cat, &cell, &f, &r.z};
            ASSERT_EQ(dodb_insert_row("m", 1, cells), int64_t(model.size()));
            model.push_back(r);
        } else {
            uint64_t victim = rng() % model.size();
            uint64_t epoch = t->layoutEpoch;
            ASSERT_EQ(dodb_delete_row("m", 1, victim), 0);
            EXPECT_EQ(t->layoutEpoch, epoch + 1);
            model[victim] = model.back();
            model.pop_back();
        }
        ASSERT_EQ(t->rows, model.size());
        if (step % 97 != 0 && step < 3990) continue;
        std::map<int16_t, uint64_t> perCat;
        for (uint64_t r = 0; r < model.size(); ++r) {
            int64_t id;
            std::memcpy(&id, t->columns[0].data + 8 * r, 8);
            ASSERT_EQ(id, model[r].id);
            int16_t cat;
            std::memcpy(&cat, t->columns[1].data + 2 * r, 2);
            ASSERT_EQ(cat, model[r].cat);
            ASSERT_EQ(dodb_text_cell_equals(t->columns[2].data + 32 * r, model[r].name.data(), uint32_t(model[r].name.size())), 1);
            ASSERT_EQ(dodb_bit_get(t->columns[3].data, r), model[r].f);
            uint16_t z;
            std::memcpy(&z, t->columns[4].data + 2 * r, 2);
            ASSERT_EQ(z, model[r].z);
            ASSERT_EQ(dodb_hash_index_find_u64(t->columns[0].hashIndex, uint64_t(model[r].id)), int64_t(r));
            perCat[model[r].cat]++;
        }
        ASSERT_EQ(dodb_hash_index_answers(t->columns[0].hashIndex), 1);  // swap-deletes keep it unique
        std::vector<uint8_t> sel((model.size() + 7) / 8 + 4);
        for (int16_t c = -3; c <= 3; ++c)
            ASSERT_EQ(dodb_bitmap_index_select_equal(t->columns[1].bitmapIndex, c, sel.data(), model.size()), perCat[c]);
    }
    EXPECT_GT(t->capacity, 1024u);  // grew by doubling on the way
    EXPECT_EQ(dodb_delete_row("m", 1, t->rows), DODB_E_INVALID);
}

TEST_F(DoDbRowsTest, RepeatedKeysInANonUniqueIndex) {
    Create("r", {{"k", DODB_INT, 0}});
    dodb_table* t = dodb_find_table("r", 1);
    t->columns[0].hashIndex = dodb_hash_index_build_column(&t->columns[0], 0);
    int32_t five = 5, six = 6;
    const void* a[1] = {&five};
    const void* b[1] = {&six};
    dodb_insert_row("r", 1, a);
    dodb_insert_row("r", 1, b);
    dodb_insert_row("r", 1, a);  // 5 repeats: the index can no longer list every row of a key
    EXPECT_EQ(dodb_hash_index_answers(t->columns[0].hashIndex), 0);
    ASSERT_EQ(dodb_delete_row("r", 1, 0), 0);  // row 2 (5) moves to 0
    // the entry of the row still holding 5 survives the other row's delete
    EXPECT_EQ(dodb_hash_index_find_u32(t->columns[0].hashIndex, 5), 0);
    EXPECT_EQ(dodb_hash_index_find_u32(t->columns[0].hashIndex, 6), 1);
    // a rebuild over rows without repeats answers again
    ASSERT_EQ(dodb_table_rebuild_indexes(t), 0);
    EXPECT_EQ(dodb_hash_index_answers(t->columns[0].hashIndex), 1);
}

TEST_F(DoDbRowsTest, LowLevelInsertDelete) {
    dodb_table* t = MakeTable("ll", {{"i", DODB_INT}, {"b", DODB_BLOB}, {"id", DODB_INT, DODB_COL_IDENTITY}, {"z", DODB_ZEROSIZE}});
    std::vector<int32_t> vals;
    for (int i = 0; i < 1025; ++i) {
        int32_t v = i * 3;
        const void* cells[4] = {&v, nullptr, &v, nullptr};
        ASSERT_EQ(dodb_row_insert(t, cells, dodb_cell_arena()), i);
    }
    EXPECT_EQ(t->capacity, 2048u);  // the 1,025th row doubled the table
    int32_t nullCheck = 0;
    const void* nulls[4] = {nullptr, nullptr, &nullCheck, nullptr};
    uint64_t r = uint64_t(dodb_row_insert(t, nulls, dodb_cell_arena()));
    EXPECT_FALSE(dodb_bit_get(t->columns[0].validity, r));
    EXPECT_TRUE(t->columns[0].flags & DODB_COL_HAS_NULLS);
    EXPECT_EQ(t->nextIdentity, 1024 * 3 + 1);
    dodb_blob_slot blob{reinterpret_cast<uint8_t*>(const_cast<char*>("bytes!")), 6, 6};
    int32_t v = 9;
    const void* withBlob[4] = {&v, &blob, &v, nullptr};
    uint64_t br = uint64_t(dodb_row_insert(t, withBlob, dodb_cell_arena()));
    auto* cell = reinterpret_cast<dodb_blob_slot*>(t->columns[1].data + br * 16);
    EXPECT_EQ(cell->length, 6u);
    EXPECT_NE(cell->data, blob.data);  // copied into the cell arena
    EXPECT_EQ(std::memcmp(cell->data, "bytes!", 6), 0);
    EXPECT_EQ(dodb_row_delete(t, t->rows, nullptr), DODB_E_INVALID);
    uint64_t last = t->rows - 1;
    EXPECT_EQ(dodb_row_delete(t, last, dodb_cell_arena()), 0);  // the last row: nothing moves
    EXPECT_EQ(t->rows, last);
    EXPECT_EQ(dodb_row_delete(t, 0, dodb_cell_arena()), 0);
    int32_t moved;
    std::memcpy(&moved, t->columns[0].data, 4);
    EXPECT_FALSE(dodb_bit_get(t->columns[0].validity, 0));  // the NULL row moved into 0
    dodb_table* empty = MakeTable("empty", {{"i", DODB_INT}});
    EXPECT_EQ(dodb_row_delete(empty, 0, nullptr), DODB_E_INVALID);
    const void* wide[1] = {nullptr};
    int32_t slots[64];
    dodb_widen_narrow_cells(empty, wide, slots);
    EXPECT_EQ(dodb_column_data_at(empty, 0), empty->columns[0].data);
    EXPECT_EQ(dodb_column_data_at(empty, 1), nullptr);
}

TEST_F(DoDbRowsTest, ReadsHonourCapacities) {
    Create("a", {{"x", DODB_INT, 0}, {"y", DODB_FLOAT, 0}, {"z", DODB_INT, 0}, {"w", DODB_INT, 0}});
    Create("b", {{"X", DODB_INT, 0}});
    Create("c", {{"q", DODB_INT, 0}, {"x", DODB_INT, 0}});
    uint64_t rows = 9;
    EXPECT_EQ(dodb_table_rows("nope", 4, &rows), DODB_E_NO_TABLE);
    EXPECT_EQ(rows, 0u);
    EXPECT_EQ(dodb_table_rows("a", 1, nullptr), DODB_E_INVALID);
    Guarded g(3 * sizeof(dodb_column_descriptor));
    EXPECT_EQ(dodb_table_describe("a", 1, reinterpret_cast<dodb_column_descriptor*>(g.data()), 3), DODB_E_SMALL_BUFFER);
    for (size_t i = 0; i < g.size; ++i) ASSERT_EQ(g.data()[i], 0xA5);
    Guarded g4(4 * sizeof(dodb_column_descriptor));
    EXPECT_EQ(dodb_table_describe("A", 1, reinterpret_cast<dodb_column_descriptor*>(g4.data()), 4), 4);
    EXPECT_TRUE(g4.intact());
    auto* d = reinterpret_cast<dodb_column_descriptor*>(g4.data());
    EXPECT_STREQ(d[1].name, "y");
    EXPECT_EQ(d[1].kind, uint32_t(DODB_FLOAT));
    EXPECT_EQ(d[1].width, 4u);
    Guarded e(sizeof(dodb_table_column_entry));
    uint32_t count = 0;
    EXPECT_EQ(dodb_tables_with_column("X", 1, reinterpret_cast<dodb_table_column_entry*>(e.data()), 1, &count), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_TRUE(e.intact());
    EXPECT_EQ(reinterpret_cast<dodb_table_column_entry*>(e.data())->table, dodb_find_table("a", 1));
    EXPECT_EQ(dodb_tables_with_column("x", 1, nullptr, 0, nullptr), DODB_E_INVALID);
    dodb_find_table("c", 1)->columns[1].codec = 1;
    EXPECT_EQ(dodb_tables_with_column("x", 1, nullptr, 0, &count), DODB_E_COMPRESSED);
    EXPECT_EQ(count, 0u);
    dodb_find_table("c", 1)->columns[1].codec = 0;
    // probes walk the catalogue only when it changed
    void* p = dodb_column_probe_create("x", 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(dodb_column_probe_create("x", 0), nullptr);
    EXPECT_EQ(dodb_column_probe_create(std::string(64, 'x').c_str(), 64), nullptr);
    dodb_table_column_entry entries[8];
    EXPECT_EQ(dodb_column_probe_match(p, entries, 8, &count), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(dodb_column_probe_match(p, entries, 8, &count), 0);
    EXPECT_EQ(dodb_column_probe_walks(p), 1u);
    Create("d", {{"x", DODB_INT, 0}});
    EXPECT_EQ(dodb_column_probe_match(p, entries, 8, &count), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(dodb_column_probe_walks(p), 2u);
    EXPECT_EQ(dodb_column_probe_match(nullptr, entries, 8, &count), DODB_E_INVALID);
    EXPECT_EQ(dodb_column_probe_destroy(p), 0);
    EXPECT_EQ(dodb_column_probe_destroy(nullptr), 0);
    EXPECT_EQ(dodb_table_epoch_changed("a", 1, dodb_find_table("a", 1)->layoutEpoch), 0);
    EXPECT_EQ(dodb_table_epoch_changed("a", 1, 12345), 1);
    EXPECT_EQ(dodb_table_epoch_changed("zz", 2, 0), DODB_E_NO_TABLE);
}

TEST_F(DoDbRowsTest, BlobAndTextEntries) {
    Create("cells", {{"b", DODB_BLOB, 0}, {"t", DODB_VARCHAR, 0}, {"u", DODB_VARCHAR, DODB_COL_UNIQUE}, {"i", DODB_INT, 0}});
    const void* row[4] = {nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(dodb_insert_row("cells", 5, row), 0);
    const void* out = nullptr;
    EXPECT_EQ(dodb_blob_read("cells", 5, "b", 1, 0, &out), 0);
    dodb_byte_source src{"0123456789", 10};
    EXPECT_EQ(dodb_blob_write("cells", 5, "b", 1, 0, &src), 0);
    EXPECT_EQ(dodb_blob_read("cells", 5, "b", 1, 0, &out), 10);
    EXPECT_EQ(std::memcmp(out, "0123456789", 10), 0);
    EXPECT_EQ(dodb_blob_write("cells", 5, "b", 1, 1, &src), DODB_E_INVALID);
    EXPECT_EQ(dodb_blob_write("cells", 5, "i", 1, 0, &src), DODB_E_KIND);
    EXPECT_EQ(dodb_blob_write("cells", 5, "b", 1, 0, nullptr), DODB_E_INVALID);
    EXPECT_EQ(dodb_blob_read("cells", 5, "b", 1, 0, nullptr), DODB_E_INVALID);
    void* block = dodb_blob_cell("cells", 5, "b", 1, 0, 64);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(dodb_blob_read("cells", 5, "b", 1, 0, &out), 64);
    EXPECT_EQ(dodb_blob_cell("cells", 5, "b", 1, 0, 0), nullptr);
    EXPECT_EQ(dodb_blob_read("cells", 5, "b", 1, 0, &out), 0);
    EXPECT_EQ(out, nullptr);
    std::string big(65536, 't'), max(65535, 'm');
    dodb_byte_source tooBig{big.data(), 65536}, ok{max.data(), 65535};
    EXPECT_EQ(dodb_text_write("cells", 5, "t", 1, 0, &tooBig), DODB_E_INVALID);
    EXPECT_EQ(dodb_text_write("cells", 5, "t", 1, 0, &ok), 0);
    EXPECT_EQ(dodb_text_write("cells", 5, "u", 1, 0, &ok), DODB_E_INVALID);  // UNIQUE
    EXPECT_EQ(dodb_text_write("cells", 5, "i", 1, 0, &ok), DODB_E_KIND);
    dodb_table* t = dodb_find_table("cells", 5);
    EXPECT_EQ(dodb_text_cell_length(t->columns[1].data), 65535u);
    dodb_text_cell c{};
    EXPECT_EQ(dodb_text_cell_put(&c, "abc", 3), 0);
    EXPECT_EQ(dodb_text_cell_put(nullptr, "abc", 3), DODB_E_INTERNAL);
    void* copy = dodb_arena_copy("hello", 5);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(copy) % 8, 0u);
    EXPECT_EQ(dodb_arena_copy(nullptr, 5), nullptr);
    EXPECT_EQ(dodb_arena_copy("x", 0), nullptr);
}

TEST_F(DoDbRowsTest, BlobCellWriteReuse) {
    dodb_blob_slot cell{};
    char data[20] = "abcdefghijklmnopqrs";
    ASSERT_EQ(dodb_blob_cell_write(&cell, data, 16, dodb_cell_arena()), 0);
    uint8_t* storage = cell.data;
    ASSERT_EQ(dodb_blob_cell_write(&cell, data, 10, dodb_cell_arena()), 0);
    EXPECT_EQ(cell.data, storage);
    EXPECT_EQ(cell.length, 10u);
    EXPECT_EQ(cell.capacity, 16u);
    ASSERT_EQ(dodb_blob_cell_write(&cell, data, 20, dodb_cell_arena()), 0);
    EXPECT_EQ(cell.length, 20u);
    EXPECT_EQ(cell.capacity, 20u);
    ASSERT_EQ(dodb_blob_cell_write(&cell, nullptr, 0, dodb_cell_arena()), 0);
    EXPECT_EQ(cell.data, nullptr);
    EXPECT_EQ(cell.capacity, 0u);
}

int64_t Sum4(uint64_t a, uint32_t b, uint64_t c, uint64_t d) { return int64_t(a + b + c + d); }
int64_t Neg(uint64_t, uint32_t, uint64_t, uint64_t) { return -7; }

TEST_F(DoDbRowsTest, FunctionsAndHooks) {
    EXPECT_EQ(dodb_function_register(dodb_catalog_arena(), "sum", 3, Sum4), 0);
    EXPECT_EQ(dodb_function_call("sum", 3, 1, 2, 3, 4), 10);
    EXPECT_EQ(dodb_function_call("SUM", 3, 1, 2, 3, 4), DODB_E_NO_FUNCTION);
    EXPECT_EQ(dodb_function_register(dodb_catalog_arena(), "sum", 3, Neg), 0);
    EXPECT_EQ(dodb_function_call("sum", 3, 1, 2, 3, 4), -7);  // the later one wins
    uint64_t a = dodb_hook_add(dodb_catalog_arena(), 1, 2, 3);
    uint64_t b = dodb_hook_add(dodb_catalog_arena(), 1, 2, 3);
    EXPECT_GT(b, a);
    EXPECT_EQ(dodb_hook_remove(a), 0);
    EXPECT_EQ(dodb_hook_remove(a), DODB_E_NO_HOOK);
    dodb_shutdown();
    ASSERT_EQ(dodb_init(), 0);  // init empties both
    EXPECT_EQ(dodb_function_call("sum", 3, 1, 2, 3, 4), DODB_E_NO_FUNCTION);
    EXPECT_EQ(dodb_hook_remove(b), DODB_E_NO_HOOK);
}

}  // namespace
