// Table handles, column views, lane views and the DIRTY-column rule.
#include <cstring>

#include "Ecs/DoDB/Engine/Catalog.h"
#include "Ecs/DoDB/Engine/KernelWrappers.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "StoreFixture.h"

namespace EcsDoDB = Oskeldar::Quorvane::Ecs::DoDB;
using namespace enginetest;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {
size_t TableHandleCount(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}
}  // namespace

using TableHandles = EngineStore;

TEST_F(TableHandles, BindsByNameInAnyCaseAndSeesGrowth) {
    Create("Bodies", {{"mass", DODB_FLOAT}, {"id", DODB_BIGINT}});
    AddRows("Bodies", 5);
    for (const char* name : {"Bodies", "bodies", "BODIES", "bOdIeS"}) {
        EcsDoDB::TableHandle h = EcsDoDB::TableHandle::FromName(name);
        EXPECT_TRUE(h.Found()) << name;
        EXPECT_EQ(h.RowCount(), 5u) << name;
        EcsDoDB::ColumnView v = h.GetColumn("MASS");
        ASSERT_NE(v.data, nullptr) << name;
        EXPECT_EQ(v.rows, 5u);
        EXPECT_EQ(v.kind, uint32_t(DODB_FLOAT));
        EXPECT_EQ(v.width, 4u);
    }
    EcsDoDB::TableHandle h = EcsDoDB::TableHandle::FromName("bodies");
    EcsDoDB::ColumnView before = h.GetColumn("id");
    EXPECT_EQ(before.kind, uint32_t(DODB_BIGINT));
    EXPECT_EQ(before.width, 8u);
    AddRows("Bodies", 5000);  // past the capacity: storage moves, the epoch rises
    EXPECT_EQ(h.RowCount(), 5005u);
    EXPECT_TRUE(h.LayoutChanged(before.epoch));
    EcsDoDB::ColumnView after = h.GetColumn("id");
    EXPECT_EQ(after.rows, 5005u);
    EXPECT_FALSE(h.LayoutChanged(after.epoch));
    ASSERT_EQ(dodb_table_drop("Bodies", 6), 0);
    EXPECT_TRUE(h.LayoutChanged(after.epoch)) << "a dropped table reports a change";
}

TEST_F(TableHandles, MissingTableStaysUnfound) {
    EcsDoDB::TableHandle h = EcsDoDB::TableHandle::FromName("Later");
    EXPECT_FALSE(h.Found());
    Create("Later", {{"x", DODB_FLOAT}});
    AddRows("Later", 3);
    EXPECT_FALSE(h.Found());
    EXPECT_EQ(h.RowCount(), 0u);
    EXPECT_EQ(h.GetColumn("x").data, nullptr);
    EXPECT_EQ(h.GetColumn("x").kind, 255u);
    EXPECT_FALSE(h.LayoutChanged(0));
    for (EcsDoDB::TableHandle u : {EcsDoDB::TableHandle::FromName(nullptr), EcsDoDB::TableHandle::FromName(""),
                                EcsDoDB::TableHandle(nullptr, 4)}) {
        EXPECT_FALSE(u.Found());
        EXPECT_EQ(u.NameLength(), 0u);
        EXPECT_STREQ(u.Name(), "");
    }
    EXPECT_TRUE(EcsDoDB::TableHandle::FromName("later").Found());
}

TEST_F(TableHandles, DirtyColumnRefusedThroughPlainWriteLookupOnce) {
    Create("Movers", {{"pos", DODB_FLOAT, DODB_COL_DIRTY, 3}, {"hp", DODB_INT}});
    AddRows("Movers", 10);
    EcsDoDB::TableHandle h = EcsDoDB::TableHandle::FromName("Movers");
    void* data = nullptr;
    dodb_rows_epoch re{};
    EXPECT_EQ(Oskeldar::Quorvane::DoDB::LookupTableColumn("movers", 6, "pos_1", 5, &data, &re), DODB_E_DIRTY_COLUMN);
    EXPECT_EQ(data, nullptr);

    EcsDoDB::Detail::ResetDirtyColumnWriteRefusalsForTesting();  // an earlier repeat logged it already
    CaptureStderr();
    EcsDoDB::ColumnView refused = h.GetColumnForWrite("pos_1");
    EcsDoDB::ColumnView again = h.GetColumnForWrite("pos_1");
    void* raw = h.ColumnForWriteData("pos_1");
    std::string log = GetCapturedStderr();
    EXPECT_EQ(refused.data, nullptr);
    EXPECT_EQ(refused.kind, 255u);
    EXPECT_EQ(again.data, nullptr);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(TableHandleCount(log, "[#338] GetColumnForWrite('Movers.pos_1') REFUSED: the column declares DIRTY"), 1u) << log;
    EXPECT_NE(log.find("Use GetColumnForWriteDirty(), dodb_column_write_cell(), or the read-only GetColumn() if the "
                       "caller never writes."),
              std::string::npos);

    uint8_t* dirty = reinterpret_cast<uint8_t*>(1);
    EcsDoDB::ColumnView w = h.GetColumnForWriteDirty("pos_1", &dirty);
    ASSERT_NE(w.data, nullptr);
    ASSERT_NE(dirty, nullptr);
    EXPECT_EQ(w.rows, 10u);
    EXPECT_EQ(w.kind, uint32_t(DODB_FLOAT));
    // a plain column: data, and no bitmap
    dirty = reinterpret_cast<uint8_t*>(1);
    EcsDoDB::ColumnView hp = h.GetColumnForWriteDirty("hp", &dirty);
    EXPECT_NE(hp.data, nullptr);
    EXPECT_EQ(dirty, nullptr);
    EXPECT_NE(h.GetColumnForWrite("hp").data, nullptr);
    EXPECT_NE(h.GetColumn("pos_1").data, nullptr) << "reading a DIRTY column is allowed";
}

TEST_F(TableHandles, ColumnViewWritesAndMarkDirtySetsBits) {
    Create("Marks", {{"heat", DODB_FLOAT, DODB_COL_DIRTY}, {"plain", DODB_FLOAT}});
    AddRows("Marks", 200);
    EcsDoDB::TableHandle h = EcsDoDB::TableHandle::FromName("Marks");
    uint8_t* dirty = nullptr;
    EcsDoDB::ColumnView v = h.GetColumnForWriteDirty("heat", &dirty);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0, 200 / 8);
    static_cast<float*>(v.data)[42] = 7.5f;
    EcsDoDB::MarkDirty("marks", "HEAT", 60, 8);
    EcsDoDB::MarkDirty("marks", "HEAT", 195, 100);  // clamped to the row count
    EcsDoDB::MarkDirty("marks", "plain", 0, 10);     // no DIRTY: nothing
    EcsDoDB::MarkDirty("marks", "HEAT", 0, 0);
    EcsDoDB::MarkDirty(nullptr, "HEAT", 0, 5);
    uint64_t rows = 0;
    uint8_t* bits = h.DirtyBits("heat", &rows);
    ASSERT_EQ(bits, dirty);
    EXPECT_EQ(rows, 200u);
    for (uint64_t r = 0; r < 200; ++r) {
        bool want = (r >= 60 && r < 68) || r >= 195;
        EXPECT_EQ(((bits[r / 8] >> (r % 8)) & 1) != 0, want) << r;
    }
    EXPECT_EQ(h.DirtyBits("plain", &rows), nullptr);
    EXPECT_EQ(rows, 0u);
    float value = 0;
    std::memcpy(&value, static_cast<char*>(h.ColumnData("heat")) + 42 * 4, 4);
    EXPECT_EQ(value, 7.5f);
}

TEST_F(TableHandles, LaneViews) {
    Create("Lanes", {{"pos", DODB_FLOAT, 0, 3}, {"rot", DODB_FLOAT, 0, 4}});
    Create("TwoLanes", {{"vel_0", DODB_FLOAT}, {"vel_1", DODB_FLOAT}});
    AddRows("Lanes", 4);
    AddRows("TwoLanes", 9);
    EcsDoDB::TableHandle lanes = EcsDoDB::TableHandle::FromName("Lanes");
    EXPECT_EQ(lanes.GetColumn("pos").data, nullptr) << "no column named pos";
    EcsDoDB::ColumnTypeAnswer t = lanes.ColumnType("pos");
    EXPECT_TRUE(t.found);
    EXPECT_EQ(t.kind, uint32_t(DODB_FLOAT));
    EXPECT_EQ(t.width, 4u);
    EXPECT_FALSE(lanes.ColumnType("nothing").found);
    EcsDoDB::float3View p = lanes.GetFloat3("pos");
    EXPECT_TRUE(p.x && p.y && p.z);
    EXPECT_EQ(p.x, lanes.ColumnData("pos_0"));
    EXPECT_EQ(p.z, lanes.ColumnData("pos_2"));
    EXPECT_EQ(p.rows, 4u);
    EcsDoDB::float4View q = lanes.GetFloat4("rot");
    EXPECT_TRUE(q.lane0 && q.lane1 && q.lane2 && q.lane3);
    EXPECT_EQ(q.rows, 4u);
    EcsDoDB::float2View w = lanes.GetFloat2ForWrite("pos");
    EXPECT_EQ(w.lane1, lanes.ColumnData("pos_1"));

    EcsDoDB::TableHandle two = EcsDoDB::TableHandle::FromName("TwoLanes");
    EcsDoDB::float3View c = two.GetFloat3Complete("vel");
    EXPECT_TRUE(c.x && c.y);
    EXPECT_EQ(c.z, nullptr);
    EXPECT_EQ(c.rows, 0u);
    EcsDoDB::float3View g = two.GetFloat3("vel");
    EXPECT_EQ(g.x, c.x);
    EXPECT_EQ(g.y, c.y);
    EXPECT_EQ(g.rows, 9u);
    uint64_t rows = 77;
    EXPECT_EQ(two.LaneColumn("vel", 5, false, &rows), nullptr);
    EXPECT_EQ(rows, 77u) << "rows are written only for an existing lane";
}
