// Zone maps under writers that change cells in place through the writable column hand-outs:
// SQL must answer from the cells as they are, and a column nobody wrote keeps skipping pages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"

namespace {

using namespace dodbtest;

uint32_t SelectedRows(const std::string& sql) {
    std::vector<uint8_t> out(1 << 21, 0);
    const int64_t rc = dodb_exec(sql.data(), sql.size(), out.data(), out.size());
    EXPECT_GT(rc, 0) << sql;
    EXPECT_EQ(out[0], 1) << sql;
    uint32_t n = 0;
    std::memcpy(&n, out.data() + 5, 4);
    return n;
}

enum class HandOut { Dirty, Plain };

class StaleZoneMap : public StoreFixture {};

TEST_F(StaleZoneMap, CellsChangedThroughWritableHandOutsAreFoundAndUntouchedColumnsStillSkip) {
    struct Case {
        const char* name;
        uint32_t kind;
        uint32_t flags;
        HandOut handOut;
    } cases[] = {
        {"UINT64 DIRTY", DODB_UINT64, DODB_COL_DIRTY, HandOut::Dirty},
        {"UINT64 plain", DODB_UINT64, 0, HandOut::Plain},
        {"UINT64 plain, dirty hand-out", DODB_UINT64, 0, HandOut::Dirty},
        {"INT plain", DODB_INT, 0, HandOut::Plain},
    };
    const uint64_t n = 10000;  // three pages
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DropAllTables();
        dodb_table* t = MakeTable("zt", {{"id", DODB_INT}, {"tags", c.kind, c.flags}, {"other", DODB_UINT64}});
        ASSERT_NE(t, nullptr);
        ASSERT_GE(dodb_table_grow("zt", 2, n), 0);
        for (uint64_t r = 0; r < n; ++r) {
            const int32_t id = int32_t(r);
            const uint64_t tags = 0x803;
            std::memcpy(t->columns[0].data + r * 4, &id, 4);
            std::memcpy(t->columns[1].data + r * t->columns[1].width, &tags, t->columns[1].width);
            std::memcpy(t->columns[2].data + r * 8, &tags, 8);
        }
        ASSERT_GE(dodb_table_commit_rows("zt", 2, n), 0);
        ASSERT_NE(t->columns[1].zoneMap, nullptr) << "the commit builds zone maps";
        EXPECT_EQ(SelectedRows("SELECT id FROM zt WHERE tags = 3"), 0u);

        void* data = nullptr;
        uint8_t* dirty = nullptr;
        dodb_rows_epoch re{};
        if (c.handOut == HandOut::Dirty)
            ASSERT_GE(dodb_column_get_dirty("zt", 2, "tags", 4, &data, &dirty, &re), 0);
        else
            ASSERT_GE(Oskeldar::Quorvane::DoDB::LookupTableColumn("zt", 2, "tags", 4, &data, &re), 0);
        ASSERT_NE(data, nullptr);
        // A later writer clears bit 0x800 in place, row by row.
        for (uint64_t r = 0; r < n; ++r) {
            if (c.kind == DODB_INT) static_cast<int32_t*>(data)[r] = 3;
            else static_cast<uint64_t*>(data)[r] &= ~uint64_t(0x800);
        }
        EXPECT_EQ(SelectedRows("SELECT id FROM zt WHERE tags = 3"), uint32_t(n));
        EXPECT_EQ(SelectedRows("SELECT id FROM zt WHERE tags = 2051"), 0u);

        dodb_zone_stats_reset();
        EXPECT_EQ(SelectedRows("SELECT id FROM zt WHERE other = 3"), 0u);
        EXPECT_EQ(dodb_zone_pages_skipped(), 3u) << "the untouched column's map still skips its pages";
    }
}

}  // namespace
