// The name-based dirty-column helpers over a real store: DIRTY columns marked through
// dodb_dirty_mark and the cell write path, a plain column and a shared-bitmap lane group.
#include "DoDbTestUtil.h"
#include "Ecs/DoDB/DirtyColumns.h"
#include "Ecs/DoDB/DoDbCCore.h"

namespace {

using namespace dodbtest;
namespace D = Oskeldar::Quorvane::DoDB;

class DirtyColumns : public ::testing::Test {
protected:
    void SetUp() override {
        FreshStore();
        t = MakeTable("UiThing", {{"fit", DODB_INT, DODB_COL_DIRTY},
                                  {"rev", DODB_INT, DODB_COL_DIRTY},
                                  {"plain", DODB_INT},
                                  {"p", DODB_FLOAT, DODB_COL_DIRTY | (uint32_t(DODB_VEC3) << 16)}});
        ASSERT_NE(t, nullptr);
        t->rows = 300;
    }
    void Mark(const char* column, uint64_t row) { ASSERT_EQ(dodb_dirty_mark("UiThing", 7, column, strlen(column), row, 1), 0); }
    dodb_table* t = nullptr;
};

TEST_F(DirtyColumns, CleanScanIsValidWithFreshToken) {
    D::DirtyScan s = D::ScanDirty("UiThing", "fit");
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.first, 0u);
    EXPECT_EQ(s.end, 0u);
    EXPECT_EQ(s.count, 0u);
    EXPECT_NE(s.token, 0u);
    EXPECT_EQ(D::ClearDirty("UiThing", "fit", s), 0);
    D::DirtyScan again = D::ScanDirty("UiThing", "fit");
    EXPECT_NE(again.token, 0u);
}

TEST_F(DirtyColumns, PeekConsumesNothing) {
    Mark("fit", 17);
    const uint8_t* bits = D::DirtyBits("UiThing", "fit");
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(bits[17 / 8], uint8_t(1u << (17 % 8)));
    EXPECT_EQ(D::DirtyBits("UiThing", "fit"), bits);
    D::DirtyScan s = D::ScanDirty("UiThing", "fit");
    EXPECT_EQ(s.count, 1u);
    EXPECT_EQ(s.first, 17u);
    EXPECT_EQ(s.end, 18u);
    EXPECT_EQ(bits[17 / 8], 0u);  // the scan moved the live bit
}

TEST_F(DirtyColumns, UnionOfTwoScansAndStaleClear) {
    Mark("fit", 4);
    int32_t v = 9;
    ASSERT_EQ(dodb_column_write_cell("UiThing", 7, "fit", 3, 250, &v, 4), 0);  // the write path marks too
    D::DirtyScan s1 = D::ScanDirty("UiThing", "fit");
    ASSERT_TRUE(s1.valid);
    EXPECT_EQ(s1.count, 2u);
    Mark("fit", 100);
    D::DirtyScan s2 = D::ScanDirty("UiThing", "fit");
    ASSERT_TRUE(s2.valid);
    EXPECT_EQ(s2.first, 4u);
    EXPECT_EQ(s2.end, 251u);
    EXPECT_EQ(s2.count, 3u);
    EXPECT_NE(s1.token, s2.token);
    EXPECT_EQ(D::ClearDirty("UiThing", "fit", s1), DODB_E_STALE);
    // the stale clear released nothing
    const uint8_t* scanned = t->columns[0].dirtyScanned;
    EXPECT_EQ(scanned[4 / 8] & (1u << 4), 1u << 4);
    EXPECT_EQ(scanned[100 / 8] & (1u << (100 % 8)), 1u << (100 % 8));
    EXPECT_EQ(D::ClearDirty("UiThing", "fit", s2), 0);
    EXPECT_EQ(scanned[4 / 8], 0u);
    EXPECT_EQ(D::ScanDirty("UiThing", "fit").count, 0u);
}

TEST_F(DirtyColumns, RowsMarkedAfterScanSurviveItsClear) {
    Mark("rev", 10);
    D::DirtyScan s = D::ScanDirty("UiThing", "rev");
    Mark("rev", 20);
    Mark("rev", 10);
    EXPECT_EQ(D::ClearDirty("UiThing", "rev", s), 0);
    D::DirtyScan next = D::ScanDirty("UiThing", "rev");
    EXPECT_EQ(next.first, 10u);
    EXPECT_EQ(next.end, 21u);
    EXPECT_EQ(next.count, 2u);
    // columns keep their own bits
    EXPECT_EQ(D::ScanDirty("UiThing", "fit").count, 0u);
}

TEST_F(DirtyColumns, BadNamesAndPlainColumns) {
    struct Case {
        const char* table;
        const char* column;
    } cases[] = {{nullptr, "fit"}, {"UiThing", nullptr}, {"", "fit"}, {"UiThing", ""}, {"UiThing", "plain"},
                 {"Nope", "fit"},  {"UiThing", "nope"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table ? c.table : "(null)") + "." + (c.column ? c.column : "(null)"));
        EXPECT_EQ(D::DirtyBits(c.table, c.column), nullptr);
        D::DirtyScan s = D::ScanDirty(c.table, c.column);
        EXPECT_FALSE(s.valid);
        EXPECT_EQ(s.first | s.end | s.count | s.token, 0u);
        // an invalid record never reaches the core (which answers -9 for the plain column)
        EXPECT_EQ(D::ClearDirty(c.table, c.column, s), 0);
    }
    EXPECT_EQ(dodb_dirty_clear("UiThing", 7, "plain", 5, 1), DODB_E_INVALID);
    D::DirtyScan forged;
    forged.valid = true;
    forged.token = 1;
    EXPECT_EQ(D::ClearDirty("Nope", "fit", forged), DODB_E_NO_TABLE);
    EXPECT_EQ(D::ClearDirty("UiThing", "nope", forged), DODB_E_NO_COLUMN);
    EXPECT_EQ(D::ClearDirty("UiThing", "plain", forged), DODB_E_INVALID);
    EXPECT_EQ(D::ClearDirty(nullptr, "fit", forged), 0);
    EXPECT_EQ(D::ClearDirty("UiThing", "", forged), 0);
}

TEST_F(DirtyColumns, BitsPastTheRowCountAreIgnored) {
    t->rows = 10;  // the last byte holds rows 8 and 9 and six bits beyond
    Mark("fit", 2);
    uint8_t* live = t->columns[0].dirtyPending;
    ASSERT_NE(live, nullptr);
    live[1] |= uint8_t(1u << 5);  // row 13
    live[1] |= uint8_t(1u << 7);  // row 15
    D::DirtyScan s = D::ScanDirty("UiThing", "fit");
    ASSERT_TRUE(s.valid);
    EXPECT_EQ(s.count, 1u);
    EXPECT_EQ(s.first, 2u);
    EXPECT_EQ(s.end, 3u);
    Mark("fit", 9);
    s = D::ScanDirty("UiThing", "fit");
    EXPECT_EQ(s.count, 2u);
    EXPECT_EQ(s.end, 10u);
}

TEST_F(DirtyColumns, SharedBitmapServedFromOwner) {
    float f = 1.5f;
    ASSERT_EQ(dodb_column_write_cell("UiThing", 7, "p_2", 3, 42, &f, 4), 0);
    const uint8_t* lane0 = D::DirtyBits("UiThing", "p_0");
    ASSERT_NE(lane0, nullptr);
    EXPECT_EQ(D::DirtyBits("UiThing", "p_2"), lane0);
    D::DirtyScan s = D::ScanDirty("UiThing", "p_1");
    ASSERT_TRUE(s.valid);
    EXPECT_EQ(s.first, 42u);
    EXPECT_EQ(s.count, 1u);
    // one token for the group: a scan through another lane makes this one stale
    D::DirtyScan other = D::ScanDirty("UiThing", "p_0");
    EXPECT_EQ(other.token, s.token + 1);
    EXPECT_EQ(D::ClearDirty("UiThing", "p_2", s), DODB_E_STALE);
    EXPECT_EQ(D::ClearDirty("UiThing", "p_2", other), 0);
    EXPECT_EQ(D::ScanDirty("UiThing", "p_0").count, 0u);
}

}  // namespace
