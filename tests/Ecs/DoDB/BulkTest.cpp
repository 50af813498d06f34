// Bulk row operations: reserve and grow, commits and their refusals, dirty marks and zone
// maps after a commit, threads filling disjoint reserved ranges, clear, truncate, moves.
#include <thread>

#include "DoDbTestUtil.h"
#include "Ecs/DoDB/DoDbIndex.h"

namespace {

using namespace dodbtest;

class DoDbBulk : public StoreFixture {};

TEST_F(DoDbBulk, ReserveAndGrowAreExact) {
    Create("t", {{"i", DODB_INT, 0}, {"b", DODB_BOOL, 0}, {"z", DODB_ZEROSIZE, 0}, {"d", DODB_FLOAT, DODB_COL_DIRTY}});
    dodb_table* t = dodb_find_table("t", 1);
    uint64_t epoch = t->layoutEpoch;
    EXPECT_EQ(dodb_table_reserve("t", 1, 10), 0);
    EXPECT_EQ(t->capacity, 1024u);
    EXPECT_EQ(t->layoutEpoch, epoch);
    EXPECT_EQ(dodb_table_grow("t", 1, 0), 0);
    EXPECT_EQ(t->layoutEpoch, epoch);
    EXPECT_EQ(dodb_table_reserve("t", 1, 5000), 0);
    EXPECT_EQ(t->capacity, 5000u);
    EXPECT_EQ(t->layoutEpoch, epoch + 1);
    EXPECT_EQ(t->columns[0].storageBytes, dodb_column_storage_bytes(5000, 4));
    EXPECT_TRUE(dodb_bit_get(t->columns[0].validity, 4999));
    EXPECT_EQ(dodb_table_grow("t", 1, 6000), 0);  // returns the row count
    EXPECT_EQ(t->capacity, 6000u);
    EXPECT_EQ(t->rows, 0u);
    EXPECT_EQ(dodb_table_grow("t", 1, UINT64_MAX), DODB_E_INTERNAL);
    EXPECT_EQ(dodb_table_reserve("nope", 4, 1), DODB_E_NO_TABLE);
    EXPECT_EQ(dodb_table_grow("nope", 4, 1), DODB_E_NO_TABLE);
}

TEST_F(DoDbBulk, CommitMarksDirtyAndBuildsZoneMaps) {
    Create("c", {{"i", DODB_INT, 0}, {"p", DODB_FLOAT, DODB_COL_DIRTY}});
    dodb_table* t = dodb_find_table("c", 1);
    ASSERT_EQ(dodb_table_grow("c", 1, 10000), 0);
    for (int r = 0; r < 10000; ++r) std::memcpy(t->columns[0].data + 4 * r, &r, 4);
    EXPECT_EQ(dodb_table_commit_rows("c", 1, 10001), DODB_E_BOUND);
    EXPECT_EQ(t->rows, 0u);
    uint64_t epoch = t->layoutEpoch;
    EXPECT_EQ(dodb_table_commit_rows("c", 1, 10000), 10000);
    EXPECT_EQ(t->layoutEpoch, epoch + 1);
    uint64_t first, end, count, token;
    ASSERT_EQ(dodb_dirty_scan("c", 1, "p", 1, &first, &end, &count, &token), 0);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(end, 10000u);
    EXPECT_EQ(count, 10000u);
    uint64_t rec[4] = {9, 9, 9, 9};
    EXPECT_EQ(dodb_column_zonemap_entry("c", 1, "i", 1, 2, rec), 3);
    EXPECT_EQ(rec[0], 8192u);
    EXPECT_EQ(rec[1], 9999u);
    EXPECT_EQ(rec[3], 4096u / 24);
    EXPECT_EQ(dodb_column_zonemap_entry("c", 1, "i", 1, 4096 / 24, rec), DODB_E_BOUND);
    EXPECT_EQ(dodb_column_zonemap_entry("c", 1, "p", 1, 0, rec), 0);  // FLOAT: none
    EXPECT_EQ(rec[0] | rec[1] | rec[2] | rec[3], 0u);
    EXPECT_EQ(dodb_column_zonemap_entry("c", 1, "i", 1, 0, nullptr), DODB_E_INVALID);
    // the no-zone-map form, then a rebuild of one column
    ASSERT_EQ(dodb_table_grow("c", 1, 100), 10000);
    int v = -5;
    std::memcpy(t->columns[0].data + 4 * 10050, &v, 4);
    EXPECT_EQ(dodb_table_commit_rows_nozonemap("c", 1, 100), 10100);
    EXPECT_EQ(dodb_column_zonemap_entry("c", 1, "i", 1, 2, rec), 3);
    EXPECT_EQ(int64_t(rec[0]), 8192);  // not rebuilt yet
    EXPECT_EQ(dodb_column_rebuild_zonemap("c", 1, 0), 0);
    EXPECT_EQ(dodb_column_zonemap_entry("c", 1, "i", 1, 2, rec), 3);
    EXPECT_EQ(int64_t(rec[0]), -5);
    EXPECT_EQ(dodb_column_rebuild_zonemap("c", 1, 2), DODB_E_BOUND);
}

TEST_F(DoDbBulk, CommitRefusals) {
    Create("idx", {{"u", DODB_INT, DODB_COL_UNIQUE}});
    ASSERT_EQ(dodb_table_grow("idx", 3, 1), 0);
    EXPECT_EQ(dodb_table_commit_rows("idx", 3, 1), DODB_E_INVALID);
    EXPECT_EQ(dodb_find_table("idx", 3)->rows, 0u);
    Create("parent", {{"id", DODB_INT, DODB_COL_UNIQUE}});
    Create("child", {{"pid", DODB_INT, 0}});
    dodb_fk_reference ref{1, "parent", 6, "id", 2, DODB_FK_RESTRICT};
    ASSERT_EQ(dodb_fk_add_reference(dodb_find_table("child", 5), 0, &ref), 0);
    ASSERT_EQ(dodb_table_grow("child", 5, 1), 0);
    uint64_t epoch = dodb_find_table("child", 5)->layoutEpoch;
    EXPECT_EQ(dodb_table_commit_rows("child", 5, 1), DODB_E_FK_RESTRICT);
    EXPECT_EQ(dodb_table_commit_rows_nozonemap("child", 5, 1), DODB_E_FK_RESTRICT);
    EXPECT_EQ(dodb_find_table("child", 5)->rows, 0u);
    EXPECT_EQ(dodb_find_table("child", 5)->layoutEpoch, epoch);
    EXPECT_EQ(dodb_table_commit_rows("nope", 4, 1), DODB_E_NO_TABLE);
}

TEST_F(DoDbBulk, FourThreadsFillDisjointRanges) {
    Create("jobs", {{"a", DODB_INT, 0}, {"b", DODB_DOUBLE, 0}, {"p", DODB_FLOAT, DODB_COL_DIRTY}});
    const uint64_t n = 200000;
    int64_t first = dodb_table_grow("jobs", 4, n);
    ASSERT_EQ(first, 0);
    dodb_table* t = dodb_find_table("jobs", 4);
    uint8_t* a = t->columns[0].data;
    uint8_t* b = t->columns[1].data;
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([=] {
            for (uint64_t r = uint64_t(w) * n / 4; r < uint64_t(w + 1) * n / 4; ++r) {
                int32_t x = int32_t(r * 2);
                double y = double(r) / 2;
                std::memcpy(a + 4 * r, &x, 4);
                std::memcpy(b + 8 * r, &y, 8);
            }
        });
    }
    for (auto& w : workers) w.join();
    ASSERT_EQ(dodb_table_commit_rows("jobs", 4, n), int64_t(n));
    for (uint64_t r = 0; r < n; r += 997) {
        int32_t x;
        double y;
        std::memcpy(&x, a + 4 * r, 4);
        std::memcpy(&y, b + 8 * r, 8);
        ASSERT_EQ(x, int32_t(r * 2));
        ASSERT_EQ(y, double(r) / 2);
    }
    ASSERT_NE(t->columns[0].zoneMap, nullptr);
    EXPECT_EQ(int64_t(t->columns[0].zoneMap[0].max), 4095 * 2);
}

TEST_F(DoDbBulk, ClearAndTruncateRebuildIndexes) {
    Create("ct", {{"k", DODB_INT, DODB_COL_UNIQUE}, {"s", DODB_VARCHAR, 0}});
    dodb_table* t = dodb_find_table("ct", 2);
    for (int32_t k = 0; k < 50; ++k) {
        dodb_text_cell s = Text(std::string(30 + k, 'x'));
        const void* cells[2] = {&k, &s};
        ASSERT_EQ(dodb_insert_row("ct", 2, cells), k);
    }
    EXPECT_EQ(dodb_table_truncate("ct", 2, 80), 50);  // at or above the row count: nothing
    uint64_t epoch = t->layoutEpoch;
    EXPECT_EQ(dodb_table_truncate("ct", 2, 50), 50);
    EXPECT_EQ(t->layoutEpoch, epoch);
    EXPECT_EQ(dodb_table_truncate("ct", 2, 20), 20);
    EXPECT_EQ(t->rows, 20u);
    EXPECT_EQ(dodb_hash_index_find_u32(t->columns[0].hashIndex, 30), -1);
    EXPECT_EQ(dodb_hash_index_find_u32(t->columns[0].hashIndex, 19), 19);
    int32_t again = 30;
    const void* cells[2] = {&again, nullptr};
    EXPECT_EQ(dodb_insert_row("ct", 2, cells), 20);  // 30 is free again
    EXPECT_EQ(dodb_table_clear("ct", 2), 0);
    EXPECT_EQ(t->rows, 0u);
    EXPECT_EQ(dodb_hash_index_find_u32(t->columns[0].hashIndex, 0), -1);
    EXPECT_EQ(dodb_insert_row("ct", 2, cells), 0);
    EXPECT_EQ(dodb_table_clear("nope", 4), DODB_E_NO_TABLE);
    // parents with referencing children refuse both
    Create("p", {{"id", DODB_INT, DODB_COL_UNIQUE}});
    Create("c", {{"pid", DODB_INT, 0}});
    dodb_fk_reference ref{1, "p", 1, "id", 2, DODB_FK_RESTRICT};
    ASSERT_EQ(dodb_fk_add_reference(dodb_find_table("c", 1), 0, &ref), 0);
    int32_t one = 1, two = 2;
    const void* p1[1] = {&one};
    const void* p2[1] = {&two};
    ASSERT_EQ(dodb_insert_row("p", 1, p1), 0);
    ASSERT_EQ(dodb_insert_row("p", 1, p2), 1);
    ASSERT_EQ(dodb_insert_row("c", 1, p1), 0);
    EXPECT_EQ(dodb_table_clear("p", 1), DODB_E_FK_RESTRICT);
    EXPECT_EQ(dodb_table_truncate("p", 1, 1), 1);  // row 1 (2) is unreferenced
    EXPECT_EQ(dodb_table_truncate("p", 1, 0), DODB_E_FK_RESTRICT);
    EXPECT_EQ(dodb_delete_row("p", 1, 0), DODB_E_FK_RESTRICT);
    EXPECT_EQ(dodb_find_table("p", 1)->rows, 1u);
    EXPECT_EQ(dodb_table_drop("p", 1), DODB_E_FK_RESTRICT);
    EXPECT_EQ(dodb_table_drop("c", 1), 0);
    EXPECT_EQ(dodb_table_drop("p", 1), 0);
    EXPECT_EQ(dodb_table_drop_if_exists("p", 1), 0);
    EXPECT_EQ(dodb_table_drop("p", 1), DODB_E_NO_TABLE);
}

TEST_F(DoDbBulk, RowMove) {
    Create("src", {{"id", DODB_BIGINT, 0}, {"name", DODB_VARCHAR, 0}, {"on", DODB_BOOL, 0}});
    Create("dst", {{"name", DODB_VARCHAR, 0}, {"id", DODB_BIGINT, 0}, {"extra", DODB_INT, 0}, {"on", DODB_BOOL, 0}});
    Create("bad", {{"id", DODB_INT, 0}});
    int64_t id = 7;
    std::string longName(40, 'n');
    dodb_text_cell name = Text(longName);
    uint8_t on = 1;
    const void* row[3] = {&id, &name, &on};
    ASSERT_EQ(dodb_insert_row("src", 3, row), 0);
    int64_t id2 = 8;
    dodb_text_cell name2 = Text("short");
    const void* row2[3] = {&id2, &name2, &on};
    ASSERT_EQ(dodb_insert_row("src", 3, row2), 1);
    EXPECT_EQ(dodb_row_move("src", 3, 0, "dst", 3, nullptr), DODB_E_INVALID);  // dst has a column src lacks
    EXPECT_EQ(dodb_find_table("src", 3)->rows, 2u);
    EXPECT_EQ(dodb_find_table("dst", 3)->rows, 0u);
    EXPECT_EQ(dodb_row_move("src", 3, 0, "bad", 3, nullptr), DODB_E_KIND);
    EXPECT_EQ(dodb_row_move("src", 3, 5, "dst", 3, nullptr), DODB_E_INVALID);
    EXPECT_EQ(dodb_row_move("src", 3, 0, "none", 4, nullptr), DODB_E_NO_TABLE);
    EXPECT_EQ(dodb_row_move(nullptr, 3, 0, "dst", 3, nullptr), DODB_E_INVALID);
    int32_t extra = 99;
    const void* extras[1] = {&extra};
    EXPECT_EQ(dodb_row_move("src", 3, 0, "dst", 3, extras), 0);
    dodb_table* s = dodb_find_table("src", 3);
    dodb_table* d = dodb_find_table("dst", 3);
    EXPECT_EQ(s->rows, 1u);
    int64_t moved;
    std::memcpy(&moved, s->columns[0].data, 8);
    EXPECT_EQ(moved, 8);  // the source's last row took the hole
    EXPECT_EQ(dodb_text_cell_equals(d->columns[0].data, longName.data(), 40), 1);
    std::memcpy(&moved, d->columns[1].data, 8);
    EXPECT_EQ(moved, 7);
    int32_t e;
    std::memcpy(&e, d->columns[2].data, 4);
    EXPECT_EQ(e, 99);
    EXPECT_TRUE(dodb_bit_get(d->columns[3].data, 0));
    // the moved row's text is its own: filling the source's arena blocks leaves it alone
    for (int i = 0; i < 20; ++i) {
        dodb_text_cell junk = Text(std::string(40, '#'));
        (void)junk;
    }
    EXPECT_EQ(dodb_text_cell_equals(d->columns[0].data, longName.data(), 40), 1);
}

TEST_F(DoDbBulk, CreateEntryChecks) {
    dodb_column_spec s{};
    s.name = "x";
    s.kind = DODB_FLOAT;
    s.flags = DODB_COL_UNIQUE;
    EXPECT_EQ(dodb_table_create("a", 1, &s, 1), DODB_E_KIND);
    s.flags = DODB_COL_IDENTITY;
    EXPECT_EQ(dodb_table_create("a", 1, &s, 1), DODB_E_KIND);
    s.flags = 0;
    s.hasRange = 1;
    EXPECT_EQ(dodb_table_create("a", 1, &s, 1), DODB_E_KIND);
    s.kind = DODB_INT;
    s.rangeMin = 0;
    s.rangeMax = 70000;
    ASSERT_EQ(dodb_table_create("a", 1, &s, 1), 0);
    dodb_table* t = dodb_find_table("a", 1);
    EXPECT_EQ(t->columns[0].kind, uint32_t(DODB_UINT32));
    EXPECT_EQ(t->columns[0].hasCheck, 1);
    EXPECT_EQ(t->columns[0].checkMax, 70000);
    EXPECT_TRUE(t->columns[0].flags & DODB_COL_CREATED);
    EXPECT_EQ(dodb_table_create("A", 1, &s, 1), DODB_E_KIND);
    s.hasRange = 0;
    s.kind = DODB_KIND_NONE;
    EXPECT_EQ(dodb_table_create("b", 1, &s, 1), DODB_E_INVALID);
    s.kind = DODB_INT;
    s.name = nullptr;
    EXPECT_EQ(dodb_table_create("b", 1, &s, 1), DODB_E_INVALID);
    EXPECT_EQ(dodb_table_create("b", 1, nullptr, 1), DODB_E_INVALID);
    EXPECT_EQ(dodb_table_create("b", 0, &s, 1), DODB_E_INVALID);
    EXPECT_EQ(dodb_table_create("b", 1, &s, 0), DODB_E_INVALID);
}

}  // namespace

namespace {

using namespace dodbtest;

class DoDbVacated : public StoreFixture {};

// A slot freed by a delete and committed again by a bulk fill reads as a present, empty
// cell: neither the NULL of the row that left it nor a text block another row owns.
TEST_F(DoDbVacated, SlotsFreedByDeletesAreClean) {
    Create("v", {{"i", DODB_INT, 0}, {"s", DODB_VARCHAR, 0}});
    dodb_table* t = dodb_find_table("v", 1);
    int32_t x = 4;
    dodb_text_cell a = Text(std::string(50, 'a')), b = Text(std::string(60, 'b'));
    const void* r0[2] = {&x, &a};
    const void* r1[2] = {nullptr, &b};
    ASSERT_EQ(dodb_insert_row("v", 1, r0), 0);
    ASSERT_EQ(dodb_insert_row("v", 1, r1), 1);
    ASSERT_EQ(dodb_delete_row("v", 1, 0), 0);  // row 1 moves to 0; slot 1 is vacated
    ASSERT_EQ(dodb_table_grow("v", 1, 1), 1);
    std::memcpy(t->columns[0].data + 4, &x, 4);
    ASSERT_EQ(dodb_table_commit_rows("v", 1, 1), 2);
    EXPECT_TRUE(dodb_bit_get(t->columns[0].validity, 1));
    EXPECT_EQ(dodb_text_cell_length(t->columns[1].data + 32), 0u);
    EXPECT_EQ(dodb_text_cell_equals(t->columns[1].data, std::string(60, 'b').data(), 60), 1);
    EXPECT_FALSE(dodb_bit_get(t->columns[0].validity, 0));  // the NULL moved with its row
}

}  // namespace
