// Bulk commits into the manifest's UI tables: cells land where the stages put them, in
// job order, with dirty bits and zone maps; failed commits leave all thirteen tables
// byte-identical; the scheduler with no workers and with four gives the same tables.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Jobs/JobScheduler.h"
#include "RowStageSupport.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using rowstagetest::CellAt;
using rowstagetest::ExpectedCell;
using rowstagetest::LayoutOf;
using rowstagetest::Snapshot;
using rowstagetest::StageRow;
using rowstagetest::TableHandle;
using uirowstest::NewEntities;

namespace {

class Commit : public uirowstest::UiTablesTest {
protected:
    void TearDown() override { JobScheduler::Shutdown(); }

    // A group of `jobs` stages of `table`, `perJob` rows each, from consecutive ids.
    static UiRowStage::TableGroup Group(const char* table, const std::vector<uint64_t>& ids, size_t jobs) {
        UiRowStage::TableGroup g;
        g.table = table;
        const size_t perJob = (ids.size() + jobs - 1) / jobs;
        for (size_t j = 0; j < jobs; ++j) {
            g.stages.emplace_back(table);
            for (size_t i = j * perJob; i < ids.size() && i < (j + 1) * perJob; ++i) StageRow(g.stages.back(), ids[i]);
        }
        return g;
    }

    static std::vector<uint64_t> Entities(const char* table) {
        const TableHandle handle(table, std::strlen(table));
        const auto* e = static_cast<const uint64_t*>(handle.GetColumn("entity_id").data);
        return std::vector<uint64_t>(e, e + handle.RowCount());
    }

    // Every cell of the rows from `first` on holds its staged bytes.
    static size_t WrongCells(const char* table, uint64_t first, const std::vector<uint64_t>& ids) {
        std::vector<Ecs::DoDB::TableColumnInfo> columns;
        Ecs::DoDB::ListTableColumns(table, columns);
        size_t wrong = 0;
        for (size_t i = 0; i < ids.size(); ++i)
            for (const auto& c : columns) {
                if (c.name == "entity_id") {
                    std::vector<uint8_t> want(8);
                    std::memcpy(want.data(), &ids[i], 8);
                    wrong += CellAt(table, c.name, first + i) != want;
                } else {
                    wrong += CellAt(table, c.name, first + i) != ExpectedCell(table, ids[i], c.name);
                }
            }
        return wrong;
    }

    // A few rows in every table, so a failed commit has something to leave alone.
    static void Populate() {
        UiRowStage existing;
        for (const std::string& table : uirowstest::UiTableNames())
            existing.groups.push_back(Group(table.c_str(), NewEntities(3), 1));
        ASSERT_TRUE(UiRowStage::Commit(existing));
    }
};

TEST_F(Commit, CellsLandInJobOrderWithLanesSplitIntoColumns) {
    const std::vector<uint64_t> ids = NewEntities(70);
    uirowstest::AppendRows("UiElement", NewEntities(2));  // rows that stay in front
    UiRowStage stage;
    stage.groups.push_back(Group("UiElement", ids, 3));
    stage.groups.push_back(Group("UiCanvas", std::vector<uint64_t>(ids.begin(), ids.begin() + 5), 2));
    stage.groups.push_back({"UiBox", {}});  // a group without rows commits nothing
    ASSERT_TRUE(UiRowStage::Commit(stage));
    const std::vector<uint64_t> elements = Entities("UiElement");
    ASSERT_EQ(elements.size(), 72u);
    EXPECT_EQ(std::vector<uint64_t>(elements.begin() + 2, elements.end()), ids) << "job order, staging order";
    EXPECT_EQ(WrongCells("UiElement", 2, ids), 0u);
    EXPECT_EQ(WrongCells("UiCanvas", 0, std::vector<uint64_t>(ids.begin(), ids.begin() + 5)), 0u);
    EXPECT_EQ(TableHandle("UiBox", 5).RowCount(), 0u);
    // pos_0 and pos_1 came from the two lanes of one staged "pos" cell.
    const auto& layout = LayoutOf("UiElement");
    bool twoLanePos = false;
    for (const auto& c : layout) twoLanePos |= c.name == "pos" && c.lanes == 2;
    EXPECT_TRUE(twoLanePos);
    uint64_t row = 0;
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kElement, ids[40], row));
    EXPECT_EQ(row, 42u);
}

TEST_F(Commit, NewRowsAreDirtyInEveryDirtyColumnAndZoneMapsCoverThem) {
    // Rows committed with zone maps first, so a map left from before would be stale.
    for (const char* table : {"UiElement", "UiInline"}) uirowstest::AppendRows(table, NewEntities(5));
    const std::vector<uint64_t> ids = NewEntities(40);
    UiRowStage stage;
    stage.groups.push_back(Group("UiElement", ids, 2));
    stage.groups.push_back(Group("UiInline", ids, 1));
    ASSERT_TRUE(UiRowStage::Commit(stage));
    for (const char* table : {"UiElement", "UiInline"}) {
        const TableHandle handle(table, std::strlen(table));
        std::vector<Ecs::DoDB::TableColumnInfo> columns;
        ASSERT_TRUE(Ecs::DoDB::ListTableColumns(table, columns));
        size_t dirtyColumns = 0;
        size_t mappedColumns = 0;
        for (size_t k = 0; k < columns.size(); ++k) {
            const auto& c = columns[k];
            SCOPED_TRACE(std::string(table) + "." + c.name);
            uint64_t rows = 0;
            const uint8_t* bits = handle.DirtyBits(c.name.c_str(), &rows);
            if (bits) {
                ++dirtyColumns;
                for (uint64_t r = 5; r < 5 + ids.size(); ++r) ASSERT_TRUE((bits[r / 8] >> (r % 8)) & 1) << r;
            }
            // Where the store keeps a zone map for the column's kind, it is the one a
            // rebuild over every row gives.
            const auto entries = [&] {
                std::vector<uint64_t> out;
                uint64_t record[4] = {};
                const int64_t pages =
                    dodb_column_zonemap_entry(table, std::strlen(table), c.name.c_str(), c.name.size(), 0, record);
                for (int64_t p = 0; p < pages; ++p) {
                    dodb_column_zonemap_entry(table, std::strlen(table), c.name.c_str(), c.name.size(), p, record);
                    out.insert(out.end(), record, record + 3);
                }
                return out;
            };
            const std::vector<uint64_t> after = entries();
            if (after.empty()) continue;
            ++mappedColumns;
            ASSERT_GE(dodb_column_rebuild_zonemap(table, std::strlen(table), k), 0);
            EXPECT_EQ(after, entries());
        }
        EXPECT_GT(dirtyColumns, 0u);
        EXPECT_GT(mappedColumns, 0u);
    }
}

TEST_F(Commit, RefusalsBeforeAnyReservation) {
    const std::vector<uint64_t> ids = NewEntities(4);
    {
        // Second row in another order: the stage fails and nothing of the commit lands.
        UiRowStage stage;
        stage.groups.push_back(Group("UiText", ids, 1));
        UiRowStage::TableGroup bad{"UiFlex", {}};
        bad.stages.emplace_back("UiFlex");
        StageRow(bad.stages.back(), ids[0]);
        UiRowStage::TableStage& s = bad.stages.back();
        s.BeginRow(ids[1]);
        const auto& layout = LayoutOf("UiFlex");
        const uint8_t zero[8] = {};
        EXPECT_FALSE(s.AddCell(layout[1].name.c_str(), layout[1].type, layout[1].lanes, zero));
        stage.groups.push_back(std::move(bad));
        EXPECT_FALSE(UiRowStage::Commit(stage));
        EXPECT_EQ(TableHandle("UiText", 6).RowCount(), 0u);
        EXPECT_EQ(TableHandle("UiFlex", 6).RowCount(), 0u);
    }
    {
        // A two-lane pos cannot feed a table that also has pos_2.
        UiRowStage stage;
        UiRowStage::TableGroup g{"UiCanvas", {}};
        g.stages.emplace_back("UiCanvas");
        UiRowStage::TableStage& s = g.stages.back();
        s.BeginRow(ids[0]);
        for (const auto& c : LayoutOf("UiCanvas")) {
            const uint8_t bytes[16] = {};
            const uint32_t lanes = c.name == "pos" ? 2 : c.lanes;
            ASSERT_TRUE(s.AddCell(c.name.c_str(), c.type, lanes, bytes));
        }
        ASSERT_TRUE(s.EndRow());
        stage.groups.push_back(std::move(g));
        EXPECT_FALSE(UiRowStage::Commit(stage));
        EXPECT_EQ(TableHandle("UiCanvas", 8).RowCount(), 0u);
    }
    {
        // entity_id must be 8 bytes wide.
        dodb_table_drop("UiProbeNarrowId", 15);  // left by an earlier repeat
        ASSERT_EQ(uirowstest::RunStatement("CREATE TABLE UiProbeNarrowId (entity_id UINT32, v UINT8);", 256), 0);
        UiRowStage stage;
        UiRowStage::TableGroup g{"UiProbeNarrowId", {}};
        g.stages.emplace_back("UiProbeNarrowId");
        g.stages.back().BeginRow(ids[0]);
        const uint8_t v = 1;
        ASSERT_TRUE(g.stages.back().AddCell("v", UiRowStage::kUInt8, 1, &v));
        ASSERT_TRUE(g.stages.back().EndRow());
        stage.groups.push_back(std::move(g));
        EXPECT_FALSE(UiRowStage::Commit(stage));
        EXPECT_EQ(TableHandle("UiProbeNarrowId", 15).RowCount(), 0u);
    }
    {
        // Two stages of one table with different layouts, and a table named twice.
        UiRowStage stage;
        UiRowStage::TableGroup g = Group("UiViewport", ids, 2);
        UiRowStage::TableStage other("UiViewport");
        other.BeginRow(ids[3]);
        const uint64_t cam = 9;
        other.AddCell("ui_cam", UiRowStage::kUInt64, 1, &cam);
        ASSERT_TRUE(other.EndRow());
        g.stages.push_back(std::move(other));
        stage.groups.push_back(std::move(g));
        EXPECT_FALSE(UiRowStage::Commit(stage));
        UiRowStage twice;
        twice.groups.push_back(Group("UiViewport", {ids[0]}, 1));
        twice.groups.push_back(Group("UiViewport", {ids[1]}, 1));
        EXPECT_FALSE(UiRowStage::Commit(twice));
        EXPECT_EQ(TableHandle("UiViewport", 10).RowCount(), 0u);
    }
}

TEST_F(Commit, AFailedCommitLeavesEveryTableByteIdentical) {
    Populate();
    const auto before = Snapshot();
    const std::vector<uint64_t> ids = NewEntities(30);
    {
        // The third table has a staged lane it lacks.
        UiRowStage stage;
        stage.groups.push_back(Group("UiElement", ids, 2));
        stage.groups.push_back(Group("UiBox", ids, 1));
        UiRowStage::TableGroup g{"UiText", {}};
        g.stages.emplace_back("UiText");
        for (uint64_t id : ids) {
            UiRowStage::TableStage& s = g.stages.back();
            s.BeginRow(id);
            for (const auto& c : LayoutOf("UiText")) {
                const std::vector<uint8_t> bytes = rowstagetest::CellBytes(id, c.name, c.lanes * c.size);
                s.AddCell(c.name.c_str(), c.type, c.lanes, bytes.data());
            }
            const uint8_t extra = 1;
            s.AddCell("ui_not_a_column", UiRowStage::kUInt8, 1, &extra);
            ASSERT_TRUE(s.EndRow());
        }
        stage.groups.push_back(std::move(g));
        EXPECT_FALSE(UiRowStage::Commit(stage));
        EXPECT_TRUE(Snapshot() == before) << "a lane the table lacks changed a table";
    }
    {
        // The second table's row commit is refused (a table with a hash index takes no
        // bulk rows), after the first table's rows were committed.
        ASSERT_GE(dodb_hash_index_create("UiBox", 5, "ui_order", 8), 0);
        UiRowStage stage;
        stage.groups.push_back(Group("UiElement", ids, 3));
        stage.groups.push_back(Group("UiBox", ids, 1));
        stage.groups.push_back(Group("UiText", ids, 1));
        const bool committed = UiRowStage::Commit(stage);
        ASSERT_GE(dodb_hash_index_drop("UiBox", 5, "ui_order", 8), 0);
        EXPECT_FALSE(committed);
        EXPECT_TRUE(Snapshot() == before) << "a refused row commit left rows behind";
    }
    // The same rows commit once nothing stands in the way.
    UiRowStage stage;
    stage.groups.push_back(Group("UiElement", ids, 3));
    stage.groups.push_back(Group("UiBox", ids, 1));
    ASSERT_TRUE(UiRowStage::Commit(stage));
    EXPECT_EQ(WrongCells("UiElement", 3, ids), 0u);
    EXPECT_EQ(WrongCells("UiBox", 3, ids), 0u);
}

// Stages every table in five staging jobs, one stage per job and table; the jobs run on
// the workers when the scheduler has any.
struct StagingJob : ParallelForJob {
    UiRowStage* stage = nullptr;
    const std::vector<uint64_t>* ids = nullptr;
    void Execute(uint32_t job) override {
        const size_t per = (ids->size() + 4) / 5;
        for (UiRowStage::TableGroup& g : stage->groups)
            for (size_t i = job * per; i < ids->size() && i < (job + 1) * per; ++i) StageRow(g.stages[job], (*ids)[i]);
    }
};

TEST_F(Commit, NoWorkersAndFourWorkersGiveTheSameTables) {
    const std::vector<uint64_t> ids = NewEntities(300);
    for (const std::string& table : uirowstest::UiTableNames()) LayoutOf(table);  // read once, on this thread
    const auto commitAll = [&] {
        UiRowStage stage;
        for (const std::string& table : uirowstest::UiTableNames()) {
            UiRowStage::TableGroup g;
            g.table = table.c_str();
            for (int j = 0; j < 5; ++j) g.stages.emplace_back(table.c_str());
            stage.groups.push_back(std::move(g));
        }
        StagingJob job;
        job.stage = &stage;
        job.ids = &ids;
        JobScheduler::Wait(JobScheduler::ScheduleParallelFor(job, 5, 1));
        return UiRowStage::Commit(stage);
    };
    ASSERT_EQ(JobScheduler::WorkerCount(), 0u);
    ASSERT_TRUE(commitAll());
    const auto serial = Snapshot();
    for (const std::string& table : uirowstest::UiTableNames())
        ASSERT_GE(dodb_table_clear(table.c_str(), table.size()), 0);
    JobScheduler::Init(4);
    ASSERT_EQ(JobScheduler::WorkerCount(), 4u);
    ASSERT_TRUE(commitAll());
    const auto parallel = Snapshot();
    JobScheduler::Shutdown();
    EXPECT_TRUE(serial == parallel);
    EXPECT_EQ(Entities("UiTextSpan"), ids) << "job order, staging order";
    EXPECT_EQ(WrongCells("UiElement", 0, ids), 0u);
    EXPECT_EQ(WrongCells("UiInline", 0, ids), 0u);
}

TEST_F(Commit, RowOperationsAnswerWithTheStoreCodes) {
    EXPECT_EQ(Ecs::DoDB::RebuildColumnZonemap("UiNoSuchTable", 0), -2);
    std::vector<Ecs::DoDB::TableColumnInfo> columns;
    ASSERT_TRUE(Ecs::DoDB::ListTableColumns("UiElement", columns));
    EXPECT_EQ(Ecs::DoDB::RebuildColumnZonemap("UiElement", columns.size()), -20);
    EXPECT_EQ(Ecs::DoDB::RebuildColumnZonemap("UiElement", columns.size() - 1), 0);
    EXPECT_EQ(Ecs::DoDB::ReserveRows("UiNoSuchTable", 1), -2);
    EXPECT_EQ(Ecs::DoDB::TruncateTable("UiNoSuchTable", 0), -2);
    EXPECT_FALSE(Ecs::DoDB::ListTableColumns("UiNoSuchTable", columns));
    EXPECT_EQ(Ecs::DoDB::RebuildColumnZonemap(nullptr, 0), -9);
}

}  // namespace
