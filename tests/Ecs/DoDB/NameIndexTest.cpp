// The C core's name index, column access under the DIRTY rule and the dirty bits.
#include <random>
#include <set>

#include "DoDbTestUtil.h"

namespace {

using namespace dodbtest;
using Oskeldar::Quorvane::DoDB::LookupTableColumn;

class DoDbNameIndex : public ::testing::Test {
protected:
    void SetUp() override { FreshStore(); }
};

uint32_t ReferenceHash(const std::string& s) {
    uint32_t h = 0x811C9DC5u;
    for (unsigned char c : s) {
        if (c >= 'a' && c <= 'z') c &= 0xDF;
        h = (h ^ c) * 0x01000193u;
    }
    return (h ^ uint32_t(s.size())) * 0x01000193u;
}

TEST_F(DoDbNameIndex, HashAndEquality) {
    EXPECT_EQ(dodb_name_hash("", 0), (0x811C9DC5u ^ 0u) * 0x01000193u);
    for (const char* s : {"ui_canvas", "UI_CANVAS", "Pos_0", "\xC3\xA9t\xC3\xA9"})
        EXPECT_EQ(dodb_name_hash(s, strlen(s)), ReferenceHash(s)) << s;
    EXPECT_EQ(dodb_name_hash("abc", 3), dodb_name_hash("ABC", 3));
    EXPECT_EQ(dodb_name_equal("ui_canvas", "UI_Canvas", 9), 1);
    EXPECT_EQ(dodb_name_equal("ui_canvas", "UI_Canva", 8), 0);
    EXPECT_EQ(dodb_name_equal("ui_canvas", "UI_Canvass", 10), 0);
}

TEST_F(DoDbNameIndex, LookupsAndLimits) {
    MakeTable("Widgets", {{"ui_canvas", DODB_INT}, {"w", DODB_FLOAT}});
    dodb_table* t = nullptr;
    dodb_column* c = nullptr;
    for (const char* name : {"ui_canvas", "UI_CANVAS", "Ui_CaNvAs"}) {
        EXPECT_EQ(dodb_resolve_column("wIdGeTs", 7, name, 9, &t, &c), 0) << name;
        EXPECT_STREQ(c->name, "ui_canvas");
    }
    dodb_table* keepT = reinterpret_cast<dodb_table*>(0x1);
    dodb_column* keepC = reinterpret_cast<dodb_column*>(0x2);
    EXPECT_EQ(dodb_resolve_column("Widgets", 7, "ui_canva", 8, &keepT, &keepC), -3);
    EXPECT_EQ(dodb_resolve_column("Widgets", 7, "ui_canvass", 10, &keepT, &keepC), -3);
    EXPECT_EQ(keepT, reinterpret_cast<dodb_table*>(0x1));  // untouched on failure
    EXPECT_EQ(keepC, reinterpret_cast<dodb_column*>(0x2));
    std::string n64(64, 'w');
    EXPECT_EQ(dodb_resolve_column(n64.c_str(), 64, "w", 1, &t, &c), -2);
    EXPECT_EQ(dodb_resolve_column("Widgets", 0, "w", 1, &t, &c), -2);
    EXPECT_EQ(dodb_resolve_column(nullptr, 7, "w", 1, &t, &c), -2);
    EXPECT_EQ(dodb_resolve_column("Widgets", 7, "", 0, &t, &c), -3);
    EXPECT_EQ(dodb_resolve_column("Widgets", 7, nullptr, 1, &t, &c), -3);
    EXPECT_EQ(dodb_resolve_column("Widgets", 7, n64.c_str(), 64, &t, &c), -3);
    EXPECT_EQ(dodb_resolve_column("Gadgets", 7, "w", 1, &t, &c), -2);
}

TEST_F(DoDbNameIndex, GrowsWithTableCountAndSeesNewTables) {
    dodb_schema_column col{"x", 1, DODB_INT, 0, 0};
    auto slotsFor = [&](int tables) {
        DropAllTables();
        for (int i = 0; i < tables; ++i) {
            std::string n = "tab" + std::to_string(i);
            EXPECT_EQ(dodb_create_table_expanded(n.c_str(), uint32_t(n.size()), &col, 1, nullptr), 0);
        }
        dodb_name_index_find("tab0", 4);
        return dodb_name_index_get()->slotCount;
    };
    EXPECT_EQ(slotsFor(32), 64u);
    EXPECT_EQ(slotsFor(33), 128u);
    EXPECT_EQ(slotsFor(40), 128u);
    EXPECT_EQ(slotsFor(1024), 2048u);
    for (int i = 0; i < 1024; ++i) {
        std::string n = "TAB" + std::to_string(i);
        ASSERT_NE(dodb_name_index_find(n.c_str(), n.size()), nullptr) << n;
    }
    DropAllTables();
    uint64_t rebuilds = dodb_name_index_get()->rebuilds;
    EXPECT_EQ(dodb_name_index_find("fresh", 5), nullptr);
    ASSERT_EQ(dodb_create_table_expanded("fresh", 5, &col, 1, nullptr), 0);
    EXPECT_NE(dodb_name_index_find("FRESH", 5), nullptr);  // found at once
    EXPECT_GT(dodb_name_index_get()->rebuilds, rebuilds);
    uint64_t r2 = dodb_name_index_get()->rebuilds;
    dodb_name_index_find("FRESH", 5);
    EXPECT_EQ(dodb_name_index_get()->rebuilds, r2);  // no schema change, no rebuild
}

TEST_F(DoDbNameIndex, ColumnGetAndDirtyRule) {
    dodb_table* t = MakeTable("m", {{"plain", DODB_INT}, {"d", DODB_FLOAT, DODB_COL_DIRTY}});
    t->rows = 5;
    void* data = reinterpret_cast<void*>(1);
    dodb_rows_epoch re{9, 9};
    EXPECT_EQ(dodb_column_get("M", 1, "PLAIN", 5, &data, &re), 0);
    EXPECT_EQ(data, t->columns[0].data);
    EXPECT_EQ(re.rows, 5u);
    EXPECT_EQ(LookupTableColumn("m", 1, "plain", 5, &data, &re), 0);
    EXPECT_EQ(LookupTableColumn("m", 1, "d", 1, &data, &re), DODB_E_DIRTY_COLUMN);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(re.rows, 0u);
    EXPECT_EQ(re.epoch, 0u);
    EXPECT_EQ(LookupTableColumn("nope", 4, "d", 1, &data, &re), -2);
    EXPECT_EQ(LookupTableColumn("m", 1, "nope", 4, &data, &re), -3);
    uint8_t* dirty = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(dodb_column_get_dirty("m", 1, "d", 1, &data, &dirty, &re), 0);
    EXPECT_EQ(dirty, t->columns[1].dirtyPending);
    EXPECT_EQ(dodb_column_get_dirty("m", 1, "plain", 5, &data, &dirty, &re), 0);
    EXPECT_EQ(dirty, nullptr);
    EXPECT_EQ(dodb_column_get_dirty("m", 1, "d", 1, &data, &dirty, nullptr), DODB_E_INVALID);
    EXPECT_EQ(data, nullptr);
    t->columns[0].codec = 1;  // stored compressed
    EXPECT_EQ(dodb_column_get("m", 1, "plain", 5, &data, &re), DODB_E_COMPRESSED);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(dodb_column_get_dirty("m", 1, "plain", 5, &data, &dirty, &re), DODB_E_COMPRESSED);
    t->columns[0].codec = 0;
}

TEST_F(DoDbNameIndex, WriteCell) {
    dodb_table* t = MakeTable("w", {{"a", DODB_BIGINT}, {"p", DODB_FLOAT, DODB_COL_DIRTY | (uint32_t(DODB_VEC3) << 16)},
                                    {"b", DODB_BOOL}});
    t->rows = 4;
    int64_t v = 77;
    int32_t small = 1;
    EXPECT_EQ(dodb_column_write_cell("w", 1, "a", 1, 1, &small, 4), DODB_E_INVALID);
    EXPECT_EQ(dodb_column_write_cell("w", 1, "a", 1, 4, &v, 8), DODB_E_BOUND);
    EXPECT_EQ(dodb_column_write_cell("w", 1, "a", 1, 1, nullptr, 8), DODB_E_INVALID);
    EXPECT_EQ(dodb_column_write_cell("w", 1, "b", 1, 1, &small, 0), DODB_E_INVALID);  // width 0
    int64_t got;
    std::memcpy(&got, t->columns[0].data + 8, 8);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(dodb_column_write_cell("w", 1, "a", 1, 1, &v, 8), 0);
    std::memcpy(&got, t->columns[0].data + 8, 8);
    EXPECT_EQ(got, 77);
    // a DIRTY lane write shows in a scan of any lane of the group
    float f = 2.5f;
    uint64_t epoch = t->layoutEpoch;
    EXPECT_EQ(dodb_column_write_cell("w", 1, "p_2", 3, 3, &f, 4), 0);
    EXPECT_EQ(t->layoutEpoch, epoch);
    uint64_t first, end, count, token;
    ASSERT_EQ(dodb_dirty_scan("w", 1, "p_0", 3, &first, &end, &count, &token), 0);
    EXPECT_EQ(first, 3u);
    EXPECT_EQ(end, 4u);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(dodb_dirty_scan("w", 1, "P_1", 3, &first, &end, &count, &token), 0);
    EXPECT_EQ(count, 1u);
}

TEST_F(DoDbNameIndex, ScanTokensAndClears) {
    dodb_table* t = MakeTable("s", {{"d", DODB_INT, DODB_COL_DIRTY}, {"x", DODB_INT}});
    t->rows = 1000;
    uint64_t first = 9, end = 9, count = 9, token = 9;
    EXPECT_EQ(dodb_dirty_scan("s", 1, "d", 1, &first, &end, &count, &token), 0);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(end, 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_NE(token, 0u);
    EXPECT_EQ(dodb_dirty_clear("s", 1, "d", 1, token), 0);
    EXPECT_EQ(dodb_dirty_mark("s", 1, "d", 1, 3, 1), 0);
    EXPECT_EQ(dodb_dirty_mark("s", 1, "d", 1, 700, 1), 0);
    uint64_t t1;
    ASSERT_EQ(dodb_dirty_scan("s", 1, "d", 1, &first, &end, &count, &t1), 0);
    EXPECT_EQ(first, 3u);
    EXPECT_EQ(end, 701u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(dodb_dirty_mark("s", 1, "d", 1, 5, 1), 0);
    uint64_t t2;
    ASSERT_EQ(dodb_dirty_scan("s", 1, "d", 1, &first, &end, &count, &t2), 0);
    EXPECT_EQ(first, 3u);
    EXPECT_EQ(end, 701u);
    EXPECT_EQ(count, 3u);
    EXPECT_NE(t2, t1);
    EXPECT_EQ(dodb_dirty_clear("s", 1, "d", 1, t1), DODB_E_STALE);
    EXPECT_EQ(dodb_dirty_clear("s", 1, "d", 1, 0), DODB_E_STALE);
    // a mark between scan and clear stays pending
    EXPECT_EQ(dodb_dirty_mark("s", 1, "d", 1, 999, 50), 0);  // clamped to the row count
    EXPECT_EQ(dodb_dirty_clear("s", 1, "d", 1, t2), 0);
    uint64_t t3;
    ASSERT_EQ(dodb_dirty_scan("s", 1, "d", 1, &first, &end, &count, &t3), 0);
    EXPECT_EQ(first, 999u);
    EXPECT_EQ(end, 1000u);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(dodb_dirty_clear("s", 1, "d", 1, t3), 0);
    ASSERT_EQ(dodb_dirty_scan("s", 1, "d", 1, &first, &end, &count, &t3), 0);
    EXPECT_EQ(count, 0u);
    // not DIRTY, null outputs
    EXPECT_EQ(dodb_dirty_scan("s", 1, "x", 1, &first, &end, &count, &token), DODB_E_INVALID);
    EXPECT_EQ(dodb_dirty_scan("s", 1, "d", 1, nullptr, &end, &count, &token), DODB_E_INVALID);
    EXPECT_EQ(dodb_dirty_clear("s", 1, "x", 1, 1), DODB_E_INVALID);
    EXPECT_EQ(dodb_dirty_mark("s", 1, "x", 1, 0, 5), 0);
    uint8_t* bits = nullptr;
    uint64_t rows = 0;
    EXPECT_EQ(dodb_dirty_bits("s", 1, "x", 1, &bits, &rows), 0);
    EXPECT_EQ(bits, nullptr);
    EXPECT_EQ(dodb_dirty_bits("s", 1, "d", 1, &bits, &rows), 0);
    EXPECT_EQ(bits, t->columns[0].dirtyPending);
    EXPECT_EQ(rows, 1000u);
    EXPECT_EQ(dodb_dirty_bits("s", 1, "d", 1, nullptr, &rows), DODB_E_INVALID);
    // after the bitmaps are forgotten marking is refused and scans fail
    dodb_dirty_forget(t, 0);
    EXPECT_EQ(dodb_dirty_mark("s", 1, "d", 1, 0, 1), DODB_E_INVALID);
    EXPECT_EQ(dodb_dirty_scan("s", 1, "d", 1, &first, &end, &count, &token), DODB_E_INVALID);
}

TEST_F(DoDbNameIndex, ScanMatchesModelOnRandomMarks) {
    dodb_table* t = MakeTable("r", {{"d", DODB_INT, DODB_COL_DIRTY}});
    std::mt19937_64 rng(5);
    for (uint64_t n : {0u, 1u, 63u, 64u, 65u, 511u, 512u, 513u, 1000u, 1024u}) {
        t->rows = n;
        std::set<uint64_t> model;
        for (int round = 0; round < 20; ++round) {
            int marks = int(rng() % 4);
            for (int m = 0; m < marks && n; ++m) {
                uint64_t r = rng() % n, k = 1 + rng() % 3;
                ASSERT_EQ(dodb_dirty_mark("r", 1, "d", 1, r, k), 0);
                for (uint64_t x = r; x < r + k && x < n; ++x) model.insert(x);
            }
            uint64_t first, end, count, token;
            ASSERT_EQ(dodb_dirty_scan("r", 1, "d", 1, &first, &end, &count, &token), 0);
            ASSERT_EQ(count, model.size());
            if (!model.empty()) {
                ASSERT_EQ(first, *model.begin());
                ASSERT_EQ(end, *model.rbegin() + 1);
            }
            if (rng() % 2) {
                ASSERT_EQ(dodb_dirty_clear("r", 1, "d", 1, token), 0);
                model.clear();
            }
        }
        uint64_t first, end, count, token;
        dodb_dirty_scan("r", 1, "d", 1, &first, &end, &count, &token);
        dodb_dirty_clear("r", 1, "d", 1, token);
    }
}

TEST_F(DoDbNameIndex, RowMoveKeepsTheRightRowsPending) {
    dodb_table* t = MakeTable("mv", {{"p", DODB_FLOAT, DODB_COL_DIRTY | (uint32_t(DODB_VEC2) << 16)}});
    t->rows = 10;
    uint8_t* pend = t->columns[0].dirtyPending;
    uint8_t* scan = t->columns[0].dirtyScanned;
    dodb_bit_set(pend, 9);
    dodb_bit_set(scan, 2);
    dodb_bit_set(scan, 9);
    dodb_bit_set(pend, 4);
    dodb_dirty_move_row(t, 2, 9);  // row 9 moved into the hole at 2
    EXPECT_TRUE(dodb_bit_get(pend, 2));
    EXPECT_FALSE(dodb_bit_get(pend, 9));
    EXPECT_FALSE(dodb_bit_get(scan, 2));
    EXPECT_FALSE(dodb_bit_get(scan, 9));
    EXPECT_TRUE(dodb_bit_get(pend, 4));
    dodb_dirty_move_row(t, 4, 4);  // the last row itself removed
    EXPECT_FALSE(dodb_bit_get(pend, 4));
    // marking through dodb_mark_rows_dirty honours the capacity, not the row count
    dodb_mark_rows_dirty(t, 1020, 100);
    EXPECT_TRUE(dodb_bit_get(pend, 1023));
    EXPECT_FALSE(dodb_bit_get(pend, 1024));
    dodb_mark_rows_dirty(nullptr, 0, 1);
    dodb_mark_rows_dirty(t, 0, 0);
}

TEST_F(DoDbNameIndex, HooksIgnoreBadArguments) {
    dodb_table* t = MakeTable("h", {{"d", DODB_INT, DODB_COL_DIRTY}});
    EXPECT_EQ(dodb_column_dirty_mode(nullptr, 0), 0);
    EXPECT_EQ(dodb_column_dirty_mode(t, 5), 0);
    dodb_dirty_install(t, 5, nullptr, nullptr);
    dodb_dirty_share_leader(nullptr, 0);
    dodb_dirty_forget(t, 9);
    dodb_dirty_move_row(nullptr, 0, 0);
    EXPECT_NE(t->columns[0].dirtyPending, nullptr);
}

}  // namespace
