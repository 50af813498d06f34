// Tables the boot deferred: a shape spawn creates them before DoDB would mint its own,
// and inserts by table name create them on first use.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/DoDB/Query/DoDbQuery.h"
#include "Ecs/EntityRows.h"
#include "Ecs/ManifestTables.h"
#include "Ecs/RowBuilder.h"

using namespace Oskeldar::Quorvane;

namespace {

// Stands in for DoDB's SQL entry: creates the declared column sets by table name.
struct TableMaker {
    std::map<std::string, std::vector<dodbtest::Col>> columns;
    std::vector<std::string> created;
    void Install() {
        InstallTableSqlExecutor({[] { return true; }, [this](std::string_view sql, uint32_t) -> int32_t {
                                     const size_t start = 13;
                                     const std::string name(sql.substr(start, sql.find(' ', start) - start));
                                     auto it = columns.find(name);
                                     if (it == columns.end()) return -5;
                                     if (dodb_find_table(name.data(), name.size())) return -9;
                                     created.push_back(name);
                                     return dodbtest::MakeTable(name, it->second) ? 0 : -1;
                                 }});
    }
};

TableDecl Decl(const std::string& name, std::vector<ColumnDecl> columns) {
    TableDecl t;
    t.name = name;
    t.columns = std::move(columns);
    return t;
}

class Deferred : public ::testing::Test {
protected:
    void SetUp() override {
        dodbtest::FreshStore();
        DeferredTables::Clear();
        maker.columns["Cam"] = {{"entity_id", DODB_UINT64}, {"pos", DODB_FLOAT, 0, 3}, {"fov", DODB_FLOAT}};
        maker.columns["Marks"] = {{"entity_id", DODB_UINT64}, {"hp", DODB_INT}};
        maker.Install();
        EngineManifest m;
        m.archetypes.push_back(Decl("Cam", {{"entity_id", ManifestColumnType::UInt64},
                                            {"pos", ManifestColumnType::Vec3},
                                            {"fov", ManifestColumnType::Float32}}));
        m.archetypes.push_back(
            Decl("Marks", {{"entity_id", ManifestColumnType::UInt64}, {"hp", ManifestColumnType::Int32}}));
        DeferredTables::ApplyManifest(m, {"Cam", "Marks"});
        ASSERT_EQ(DeferredTables::PendingCount(), 2u);
    }
    void TearDown() override {
        InstallTableSqlExecutor({});
        DeferredTables::Clear();
        dodb_set_composition_policy(DODB_POLICY_STRICT);
    }
    TableMaker maker;
};

const float kPos[3] = {4, 5, 6};
const float kFov = 50;

TEST_F(Deferred, ShapeSpawnCreatesDeferredTablesInsteadOfMinting) {
    dodb_set_composition_policy(DODB_POLICY_DISCOVER);
    Ecs::RowBuilder b;
    ASSERT_TRUE(b.SetColumn("pos", Ecs::RowValueType::F32, 3, kPos));
    ASSERT_TRUE(b.SetColumn("fov", Ecs::RowValueType::F32, 1, &kFov));
    uint32_t table = 0, matches = 0;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(b.SpawnByShape(11, &table, &matches), 0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("_shape_"), std::string::npos) << log;
    const dodb_table* cam = dodb_find_table("Cam", 3);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(table, cam->slot);
    EXPECT_EQ(matches, 1u);
    EXPECT_EQ(cam->rows, 1u);
    EXPECT_EQ(DeferredTables::PendingCount(), 0u);
}

TEST_F(Deferred, StrictSpawnRetriesAfterCreatingDeferredTables) {
    Ecs::RowBuilder b;
    ASSERT_TRUE(b.SetColumn("pos", Ecs::RowValueType::F32, 3, kPos));
    ASSERT_TRUE(b.SetColumn("fov", Ecs::RowValueType::F32, 1, &kFov));
    uint32_t matches = 0;
    ASSERT_EQ(b.SpawnByShape(12, nullptr, &matches), 0);
    EXPECT_EQ(matches, 1u);
    EXPECT_EQ(maker.created, (std::vector<std::string>{"Cam", "Marks"}));
    // an invalid builder still counts as 0 and leaves nothing deferred
    Ecs::RowBuilder empty;
    EXPECT_EQ(empty.CountMatchingArchetypes(), 0u);
}

TEST_F(Deferred, InvalidBuilderCountCreatesEveryDeferredTable) {
    Ecs::RowBuilder empty;
    EXPECT_EQ(empty.CountMatchingArchetypes(), 0u);
    EXPECT_EQ(DeferredTables::PendingCount(), 0u);
    EXPECT_EQ(maker.created.size(), 2u);
}

TEST_F(Deferred, InsertByNameCreatesTheDeferredTableOnFirstUse) {
    const std::string wal = (std::filesystem::temp_directory_path() / ("qv-ent-" + std::to_string(::getpid()) + ".wal")).string();
    dodb_wal_set_path(wal.c_str(), wal.size());
    if (dodb_init() < 0 || !dodb_is_ready()) GTEST_SKIP() << "the store did not open";
    const uint64_t id = 21;
    const int32_t hp = 9;
    const void* cells[2] = {&id, &hp};
    ::testing::internal::CaptureStdout();
    EXPECT_GE(Ecs::DoDB::InsertRow("Marks", cells), 0);
    EXPECT_GE(Ecs::DoDB::InsertRow("Marks", cells), 0);
    const std::string log = ::testing::internal::GetCapturedStdout();
    const std::string notice = "[DoDB] created the deferred table Marks on its first use (failed=0)";
    const size_t at = log.find(notice);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(notice, at + 1), std::string::npos);
    EXPECT_EQ(dodb_find_table("Marks", 5)->rows, 2u);
    EXPECT_EQ(Ecs::DoDB::InsertRow("Nowhere", cells), DODB_E_NO_TABLE);
    std::vector<Ecs::DoDB::TableColumnInfo> columns;
    ASSERT_TRUE(Ecs::DoDB::ListTableColumns("Marks", columns));
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[1].name, "hp");
    EXPECT_EQ(columns[1].width, 4u);
    dodb_shutdown();
    std::filesystem::remove(wal);
}

}  // namespace
