// The "ParticleSystem" rows over the engine's DoDB with the table made from the shipped
// manifest: the inserted values in column order (read back by SQL), the capacity clamp,
// the spawn accumulator's cases, the running spawn base with its wrap, and the slot
// accessors, including entities without a row and a table without a column.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/DoDB/Sql/ResultDecode.h"
#include "Ecs/EngineManifest.h"
#include "Ecs/EntityRows.h"
#include "Ecs/ManifestTables.h"
#include "Particles/ParticleSystemColumns.h"

using namespace Oskeldar::Quorvane;
namespace Cols = ParticleSystemColumns;
namespace Rows = Oskeldar::Quorvane::Ecs::DoDB;

namespace {

// The result is ignored, so SetUp can call this whether or not an earlier test left a table
// behind.
void DropParticleTable() { dodb_table_drop("ParticleSystem", std::strlen("ParticleSystem")); }

// The table as the engine's boot makes it from the shipped manifest, optionally without
// one column.
void MakeTable(const std::string& drop = "") {
    // The manifest is read on the first call and shared by later ones. It stays const, so a column
    // is removed from a copy of the declaration and the next call starts from the full list.
    static const EngineManifest manifest = EngineManifest::ReadFile(QV_REPO_MANIFEST);
    const TableDecl* decl = EngineManifest::FindArchetype(manifest, "ParticleSystem");
    ASSERT_NE(decl, nullptr);
    TableDecl d = *decl;
    // Columns are matched by exact name. A name that matches nothing leaves the declaration whole
    // and reports no failure, so a mistyped drop would test the full table.
    std::erase_if(d.columns, [&](const ColumnDecl& c) { return c.name == drop; });
    const std::string sql = Oskeldar::Quorvane::Ecs::DoDB::BuildCreateTableSql(d);
    // A failed ASSERT here returns from this helper only, and the calling function carries on
    // after the call.
    ASSERT_EQ(dodb_exec_table_statement(sql.data(), sql.size(), 1024), 0) << sql;
}

class ParticleRows : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Rows::EnsureRuntime());
        DropParticleTable();
        MakeTable();
    }
    // Also removes the reduced table that the missing-column test leaves in place of the one from
    // SetUp.
    void TearDown() override { DropParticleTable(); }

    static int64_t Add(uint64_t entity, uint32_t capacity = 4096, float rate = 10, uint32_t seed = 7) {
        const float pos[3] = {5, 0, 2}, rot[4] = {0, 0, 0.5f, 0.8660254f};
        return Cols::AddRow(entity, pos, rot, 0x1F, capacity, rate, seed, 0x40);
    }
    // Returns a reference into the column's storage, so tests can assign through it as well as
    // read. T must match the column's stored type, because the cast does not check it.
    template <typename T>
    static T& At(const char* column, uint64_t entity) {
        uint32_t row = 0;
        // ASSERT needs a void function, so this is an EXPECT: after a failed lookup the failure is
        // recorded and row 0 is used.
        EXPECT_TRUE(Rows::TryFindEntityRowInTable(entity, "ParticleSystem", &row));
        return static_cast<T*>(Rows::TableHandle::FromName("ParticleSystem").ColumnForWriteData(column))[row];
    }
};

TEST_F(ParticleRows, AddRowStoresTheValuesInColumnOrder) {
    ASSERT_GE(Add(901, 5000), 0);
    const resultdecode::Result r = resultdecode::Exec(
        "SELECT entity_id, asset, perm_id, system_slot, pool_id, capacity, spawn_base, seed, tags FROM "
        "ParticleSystem");
    ASSERT_TRUE(r.decoded) << r.message;
    ASSERT_EQ(r.rows.size(), 1u);
    // Paired by index with the SELECT list, so both must change together. The requested 5000 is
    // stored as 5 * 1024 = 5120.
    const std::vector<int64_t> want = {901, 0x1F, 0, 0, 0, 5120, 0, 7, 0x40};
    for (size_t c = 0; c < want.size(); ++c) EXPECT_EQ(r.at(0, c).i, want[c]) << r.columns[c].name;
    const resultdecode::Result f = resultdecode::Exec(
        "SELECT pos_0, pos_1, pos_2, rot_0, rot_1, rot_2, rot_3, spawn_rate, spawn_accum FROM ParticleSystem");
    ASSERT_TRUE(f.decoded) << f.message;
    ASSERT_EQ(f.rows.size(), 1u);
    const double wantF[] = {5, 0, 2, 0, 0, 0.5, 0.8660254, 10, 0};
    for (size_t c = 0; c < 9; ++c) EXPECT_NEAR(f.at(0, c).d, wantF[c], 1e-6) << f.columns[c].name;
}

TEST_F(ParticleRows, CapacityIsClampedToWholeThousandTwentyFours) {
    // Requests round up to a multiple of 1024 and stay within 1024 and 4194304 (4096 * 1024). So
    // 1025 gives 2048, while 4194305 would round past the top and is held at it.
    struct Case {
        uint32_t requested, stored;
    } cases[] = {{0, 1024}, {1, 1024}, {1024, 1024}, {1025, 2048}, {5000, 5120}, {4194304, 4194304},
                 {4194305, 4194304}, {99999999, 4194304}};
    uint64_t entity = 1000;
    for (const Case c : cases) {
        ASSERT_GE(Add(++entity, c.requested), 0);
        EXPECT_EQ(At<uint32_t>("capacity", entity), c.stored) << c.requested;
    }
}

TEST_F(ParticleRows, SpawnAccumulatorCases) {
    // Each frame adds rate * dt, spawns the whole part and keeps the fraction. At 10 * 0.016 =
    // 0.16 a frame, six frames reach 0.96 and the seventh reaches 1.12, spawning 1 and leaving
    // 0.12. A count above 65536 is cut to 65536 and the accumulator goes to 0, dropping the
    // excess. A rate or dt of 0, or a negative rate, leaves the accumulator as it was.
    struct Case {
        const char* name;
        float rate, dt;
        float accum0;
        std::vector<uint32_t> counts;  // one frame each
        float accumAfter;
    } cases[] = {
        {"rate 10 at 0.016", 10, 0.016f, 0, {0, 0, 0, 0, 0, 0, 1}, 0.12f},
        {"rate 1e9 at 0.1", 1e9f, 0.1f, 0.5f, {65536}, 0},
        {"just past 65536", 65537, 1, 0, {65536}, 0},
        {"rate 0", 0, 0.1f, 0.75f, {0, 0}, 0.75f},
        {"rate -1", -1, 0.1f, 0.75f, {0}, 0.75f},
        {"dt 0", 100, 0, 0.75f, {0}, 0.75f},
        {"whole counts", 30, 0.1f, 0, {3, 3}, 0},
        {"fraction carried", 25, 0.1f, 0, {2, 3, 2}, 0.5f},
    };
    uint64_t entity = 2000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(Add(++entity, 4096, c.rate), 0);
        At<float>("spawn_accum", entity) = c.accum0;
        uint32_t total = 0;
        for (uint32_t want : c.counts) {
            // Starts at a value no case expects, so a call that leaves base unwritten fails the
            // check below.
            uint32_t base = 99;
            EXPECT_EQ(Cols::AccumulateSpawn(entity, c.dt, base), want);
            // The base is the total before this frame: counts 2, 3, 2 report 0, 2, 5 and leave 7
            // stored.
            EXPECT_EQ(base, total);
            total += want;
        }
        EXPECT_NEAR(At<float>("spawn_accum", entity), c.accumAfter, 1e-4);
        EXPECT_EQ(At<uint32_t>("spawn_base", entity), total);
    }
}

TEST_F(ParticleRows, SpawnBaseReportsTheTotalBeforeAndWraps) {
    ASSERT_GE(Add(3001, 4096, 30), 0);
    uint32_t base = 99;
    EXPECT_EQ(Cols::AccumulateSpawn(3001, 0.1f, base), 3u);
    EXPECT_EQ(base, 0u);
    // This comes to 5 because the first call spent its whole 3 and carried practically nothing
    // over.
    EXPECT_EQ(Cols::AccumulateSpawn(3001, 5.0f / 30, base), 5u);
    EXPECT_EQ(base, 3u);
    EXPECT_EQ(At<uint32_t>("spawn_base", 3001), 8u);

    // Two below 2^32, so adding 3 wraps the stored base to 1, while the reported base is still the
    // value before the addition.
    At<uint32_t>("spawn_base", 3001) = 4294967294u;
    EXPECT_EQ(Cols::BindSpawn(3001, 0.1f, base), 3u);
    EXPECT_EQ(base, 4294967294u);
    EXPECT_EQ(At<uint32_t>("spawn_base", 3001), 1u);
}

TEST_F(ParticleRows, SlotsAreWrittenAndReadInOrder) {
    ASSERT_GE(Add(4001), 0);
    ASSERT_GE(Add(4002), 0);
    // Binds the second row with three different numbers, so a write to the first row or a swap of
    // two slots would show.
    EXPECT_TRUE(Cols::BindSlots(4002, 12, 3, 9));
    uint16_t perm = 0;
    uint32_t slot = 0, pool = 0;
    EXPECT_TRUE(Cols::ReadSlots(4002, perm, slot, pool));
    EXPECT_EQ(perm, 12);
    EXPECT_EQ(slot, 3u);
    EXPECT_EQ(pool, 9u);
    EXPECT_TRUE(Cols::ReadSlots(4001, perm, slot, pool));
    EXPECT_EQ(perm, 0);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(pool, 0u) << "the other row keeps its zero bindings";
}

TEST_F(ParticleRows, AnEntityWithoutARowGetsFalseAndNoSpawn) {
    ASSERT_GE(Add(5001), 0);
    uint16_t perm = 0;
    // The nonzero base shows that a failed lookup writes 0 to it instead of leaving it alone.
    uint32_t slot = 0, pool = 0, base = 77;
    EXPECT_FALSE(Cols::ReadSlots(5002, perm, slot, pool));
    EXPECT_FALSE(Cols::BindSlots(5002, 1, 2, 3));
    EXPECT_EQ(Cols::AccumulateSpawn(5002, 1.0f, base), 0u);
    EXPECT_EQ(base, 0u);
    EXPECT_TRUE(Cols::ReadSlots(5001, perm, slot, pool));
    EXPECT_EQ(slot, 0u) << "the failed bind wrote no other row";
}

TEST_F(ParticleRows, AMissingColumnStopsTheAccessorsThere) {
    // Slots are handled in the order perm_id, system_slot, pool_id. Without pool_id the slot 3 is
    // already written and read when the call returns false; without perm_id it is never reached.
    // Spawning needs spawn_rate and spawn_accum, but without spawn_base it still returns its count
    // and reports base 0.
    struct Case {
        const char* drop;
        bool readOk;
        uint32_t slotRead;  // system_slot as read (0 when reading stopped before it)
        uint32_t spawned;
        bool baseMoves;
    } cases[] = {
        {"pool_id", false, 3, 2, true},
        {"perm_id", false, 0, 2, true},
        {"spawn_accum", true, 3, 0, false},
        {"spawn_base", true, 3, 2, false},
        {"spawn_rate", true, 3, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drop);
        DropParticleTable();
        MakeTable(c.drop);
        // The insertion takes the manifest's full column list; write the row column by column.
        const uint64_t entity = 6001;
        std::vector<Rows::TableColumnInfo> columns;
        // Takes the columns from the table itself, so the cells follow its real order with the
        // dropped column absent.
        ASSERT_TRUE(Rows::ListTableColumns("ParticleSystem", columns));
        std::vector<std::vector<uint8_t>> cells;
        std::vector<const void*> ptrs;
        for (const Rows::TableColumnInfo& col : columns) {
            std::vector<uint8_t> cell(col.width, 0);
            if (col.name == "entity_id") std::memcpy(cell.data(), &entity, 8);
            if (col.name == "spawn_rate") {
                const float r = 20;
                std::memcpy(cell.data(), &r, 4);
            }
            cells.push_back(std::move(cell));
        }
        // These pointers refer to the buffers in cells, which must stay alive until InsertRow
        // returns.
        for (auto& cell : cells) ptrs.push_back(cell.data());
        ASSERT_GE(Rows::InsertRow("ParticleSystem", ptrs.data()), 0);
        const bool bound = Cols::BindSlots(entity, 4, 3, 2);
        EXPECT_EQ(bound, c.readOk);
        uint16_t perm = 55;
        uint32_t slot = 0, pool = 0, base = 9;
        EXPECT_EQ(Cols::ReadSlots(entity, perm, slot, pool), c.readOk);
        EXPECT_EQ(slot, c.slotRead);
        EXPECT_EQ(Cols::AccumulateSpawn(entity, 0.1f, base), c.spawned);
        EXPECT_EQ(base, 0u);
        // At 20 * 0.1 each call spawns 2, so a second call reports base 2 only if the first one
        // advanced the stored base.
        if (c.baseMoves) {
            EXPECT_EQ(Cols::AccumulateSpawn(entity, 0.1f, base), 2u);
            EXPECT_EQ(base, 2u);
        }
    }
}

}  // namespace
