// Which rows the world matrix system recomposes, the frustum block cull of the largest
// table, the no-mesh bounds, the dirty-base warning and the tags SQL sees afterwards.
#include "WorldMatrixTestSupport.h"

#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Ecs/EntityRows.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Support/EngineTestSupport.h"

using namespace wmtest;
using Systems::WorldMatrixSystem;

namespace {

// Each test builds mover tables through the fixture, edits columns in place, ticks a
// WorldMatrixSystem and then compares the CPU mirror's slot records and the table's own cells with
// expected values. Movers gives row r the slot firstSlot + r, so with the default start a row
// number doubles as its slot number. Randomise has to run before a test's special cells are set,
// because it overwrites the transforms, the angular velocities and the sort key. The expected
// matrices come from GLM, computed from the same cells.
class WorldMatrixRows : public WorldMatrixFixture {};

// A composed record has non-zero rotation and scale elements, so one non-zero float is enough. An
// empty record, returned when there is no mirror or the slot is past its capacity, counts as not
// written.
bool Written(uint32_t slot) {
    const std::vector<float> rec = SlotRecord(slot);
    for (float f : rec)
        if (f != 0.0f) return true;
    return false;
}

TEST_F(WorldMatrixRows, OnlyRowsThatCanHaveChangedAreRecomposed) {
    struct Case {
        const char* name;
        Shape shape;
        bool allAvh;           // every row turns
        // The NaN lane catches a check such as |v| > 0, which is false for NaN, where v != 0 is
        // true.
        int taggedRow, velRow;  // -1: none; velRow gets a NaN lane
        bool kernelOff;
        std::vector<int> want;  // rows whose slots the first tick writes
        uint32_t allRowTables;
    };
    Shape noTags;
    noTags.tags = false;
    noTags.avh = false;
    Shape vel;
    vel.vel = true;
    vel.avh = false;
    const std::vector<Case> cases = {
        {"every row turns", Shape{}, true, -1, -1, false, {0, 1, 2, 3, 4, 5, 6, 7}, 1},
        {"one still tagged row", Shape{}, false, 3, -1, false, {3}, 0},
        {"one still tagged row, scalar", Shape{}, false, 3, -1, true, {3}, 0},
        {"a NaN velocity lane moves", vel, false, -1, 6, false, {6}, 0},
        {"no tags column", noTags, false, -1, -1, false, {0, 1, 2, 3, 4, 5, 6, 7}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dodbtest::DropAllTables();
        // The cases share slots 0 to 7, so a record left by the previous case would read as
        // written.
        Git::ReleaseAll();
        Env("QV_WMS_NO_KERNEL", c.kernelOff);
        const uint64_t n = 8;
        dodb_table* t = Movers("Few", n, c.shape);
        ASSERT_NE(t, nullptr);
        Randomise(t, n, 5, key_);
        // Randomise gave the rows 0.25, 0.75 and 1.25 here, which would make them all turn.
        if (c.shape.avh && !c.allAvh)
            for (const char* a : {"avh_0", "avh_1", "avh_2"}) std::memset(Col<uint16_t>(t, a), 0, n * 2);
        // Row 2 is in no still case's want list, so a test of the raw bits instead of the value
        // would recompose it and fail.
        if (c.shape.avh && !c.allAvh) Col<uint16_t>(t, "avh_1")[2] = 0x8000;  // -0 is zero
        if (c.taggedRow >= 0) Col<uint64_t>(t, "tags")[c.taggedRow] = 0x803;
        if (c.velRow >= 0) Col<float>(t, "vel_2")[c.velRow] = std::nanf("");
        WorldMatrixSystem system;
        system.Tick();
        // The table without tags has all eight rows written and still expects 0 here.
        EXPECT_EQ(system.LastTick().allRowTables, c.allRowTables);
        for (uint32_t r = 0; r < n; ++r) {
            const bool want = std::find(c.want.begin(), c.want.end(), int(r)) != c.want.end();
            EXPECT_EQ(Written(r), want) << "row " << r;
            if (want) {
                EXPECT_TRUE(RecordNear(SlotRecord(r), GlmWorld(t, r), 1e-6f)) << "row " << r;
            }
        }
        if (c.taggedRow >= 0) {
            // The tick takes away bit 0x800 and must leave the two low bits: 0x803 becomes 0x003.
            EXPECT_EQ(Col<uint64_t>(t, "tags")[c.taggedRow], 0x003u);
        }
        // Next frame the rows move without a tag: only rows that turn, travel or carry no
        // tags column follow.
        const std::vector<float> before = SlotRecord(uint32_t(c.want[0]));
        for (uint64_t r = 0; r < n; ++r) Col<float>(t, "pos_0")[r] += 10.0f;
        system.Tick();
        // For the still row 3 the tag is already gone, so follows is false and the record keeps
        // its old x in element 3, although pos_0 grew by 10.
        const bool follows = c.allAvh || !c.shape.tags || c.velRow >= 0;
        EXPECT_EQ(SlotRecord(uint32_t(c.want[0])) != before, follows);
    }
}

TEST_F(WorldMatrixRows, BlocksNoFrustumSeesKeepLastFramesSlots) {
    const uint64_t n = 3 * 4096;
    dodb_table* t = Movers("Field", n, Shape{});
    ASSERT_NE(t, nullptr);
    Randomise(t, n, 9, key_);
    for (uint64_t r = 0; r < n; ++r) {
        // Block 0 gets x from -10 to 9 and blocks 1 and 2 get 1000 to 1019. With scales up to 2
        // the mesh reaches less than 10 units from its row, so no row comes near the frustum's
        // edge at 50.
        Col<float>(t, "pos_0")[r] = r < 4096 ? float(r % 20) - 10.0f : 1000.0f + float(r % 20);
        Col<float>(t, "pos_1")[r] = Col<float>(t, "pos_2")[r] = 0.0f;
    }
    WorldMatrixSystem system;
    system.Tick();
    // A box frustum around the origin: |x|, |y|, |z| <= 50.
    Systems::CameraFrustumList& frusta = Systems::CameraFrustumList::Current();
    // A point is inside when ax + by + cz + d >= 0 for all six planes. Against the second one, x =
    // 9 gives 41 and x = 1000 gives -950.
    const float planes[6][4] = {{1, 0, 0, 50}, {-1, 0, 0, 50}, {0, 1, 0, 50}, {0, -1, 0, 50}, {0, 0, 1, 50}, {0, 0, -1, 50}};
    std::memcpy(frusta.planes[0], planes, sizeof planes);
    frusta.count = 1;
    struct Case {
        const char* name;
        uint32_t shadows;
        std::vector<uint8_t> bytes;
        uint32_t culled;
    } cases[] = {
        {"one frustum", 0, {0, 1, 1}, 2},
        {"a shadow system alive", 1, {0, 0, 0}, 0},
    };
    // The order matters: the second case starts with blocks 1 and 2 one step behind, and must
    // bring them up to date with both moves in y.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Systems::LiveShadowRenderingSystems() = c.shadows;
        std::vector<std::vector<float>> before;
        for (uint64_t r = 0; r < n; r += 4096) before.push_back(SlotRecord(uint32_t(r + 1)));
        // Without this move a recomposed block would match its old record, and the check for kept
        // slots would prove nothing.
        for (uint64_t r = 0; r < n; ++r) Col<float>(t, "pos_1")[r] += 1.0f;
        Ecs::DoDB::FillBlockBoundsStores();
        system.Tick();
        const Systems::FrameCullRecord& record = Systems::FrameCullRecord::Current();
        EXPECT_EQ(record.table, "Field");
        EXPECT_EQ(record.blocks, c.bytes);
        EXPECT_EQ(record.culled, c.culled);
        for (uint64_t b = 0; b < 3; ++b) {
            const uint32_t row = uint32_t(b * 4096 + 1);
            if (c.bytes[b]) EXPECT_EQ(SlotRecord(row), before[b]) << "block " << b;
            else EXPECT_TRUE(RecordNear(SlotRecord(row), GlmWorld(t, row), 1e-6f)) << "block " << b;
        }
    }
}

TEST_F(WorldMatrixRows, OfTwoTablesOfTheLargestCountTheFirstFetchedIsCulled) {
    ASSERT_NE(Movers("TwinA", 100, Shape{}), nullptr);
    ASSERT_NE(Movers("TwinB", 100, Shape{}, 500, 100), nullptr);
    ASSERT_NE(Movers("Small", 10, Shape{}, 900, 200), nullptr);
    // The fetch order is asked of a query instead of being assumed from the order of creation.
    Ecs::DoDB::ArchetypeQuery same{Ecs::DoDB::Exact("pos", 3), Ecs::DoDB::Exact("rot", 4), Ecs::DoDB::Exact("sclh", 3),
                                   Ecs::DoDB::Exact("entity_id", 1), Ecs::DoDB::Exact("sort_key", 1),
                                   Ecs::DoDB::Exact("gpu_slot", 1), Ecs::DoDB::Exact("bsr", 1),
                                   Ecs::DoDB::Forbid("static")};
    std::string first;
    for (const auto& b : same.Fetch())
        if (b.rows == 100 && first.empty()) first = b.tableName;
    WorldMatrixSystem system;
    system.Tick();
    EXPECT_EQ(system.LastTick().tables, 3u);
    EXPECT_EQ(system.LastTick().largest, first);
    EXPECT_EQ(Systems::FrameCullRecord::Current().table, first);
}

TEST_F(WorldMatrixRows, ARowWithoutAMeshGetsTheNoBoundsValues) {
    Env("QV_WMS_NO_KERNEL", true);
    Shape shape;
    shape.centres = true;
    dodb_table* t = Movers("Meshless", 2, shape);
    ASSERT_NE(t, nullptr);
    Randomise(t, 2, 1, key_);
    // Set after Randomise, which writes key_ to both rows. The fixture interns only key_, so 500
    // has no mesh behind it.
    Col<uint16_t>(t, "sort_key")[1] = 500;
    WorldMatrixSystem().Tick();
    for (const char* c : {"bsx", "bsy", "bsz"}) {
        // Compared as bits because a NaN never equals itself. 0xFFC00000 is a negative quiet NaN,
        // 0x7E00 below is a half NaN and 0xFC00 is half minus infinity.
        EXPECT_EQ(Bits(Col<float>(t, c)[1]), 0xFFC00000u) << c;
        EXPECT_FALSE(std::isnan(Col<float>(t, c)[0])) << c;
    }
    EXPECT_EQ(Col<uint16_t>(t, "bsr")[1], 0x7E00u);
    for (const char* c : {"bex", "bey", "bez"}) EXPECT_EQ(Col<uint16_t>(t, c)[1], 0xFC00u) << c;
    EXPECT_EQ(Col<uint16_t>(t, "bsr")[0], Col<uint16_t>(t, "bex")[0]);
    EXPECT_GT(FromHalf(Col<uint16_t>(t, "bsr")[0]), 0.0f);
}

TEST_F(WorldMatrixRows, TheDirtyBaseWarningIsExactAndOncePerTable) {
    Shape loose;
    loose.dirtyPos = false;
    ASSERT_NE(Movers("Loose", 16, loose), nullptr);
    const std::string tail =
        " has no dirty base -- the #173 upload gate for that group is OFF and the whole column is re-sent every "
        "frame. Either the manifest column does not say DIRTY, or the name here is the logical compound rather "
        "than the expanded sub-column.";
    ::testing::internal::CaptureStderr();
    WorldMatrixSystem system;
    system.Tick();
    system.Tick();
    WorldMatrixSystem().Tick();
    Systems::WarnMissingDirtyBases(nullptr);
    Systems::WarnMissingDirtyBases(nullptr);
    const std::vector<std::string> warns = QvTest::LogMessages(::testing::internal::GetCapturedStderr(), "WARN");
    // Movers never marks the scales dirty and this shape leaves pos unmarked, but rot is marked,
    // so Loose has no rot_0 line. Three ticks, the last by a new system, add up to one warning per
    // column, and the null name follows the same rule over two calls.
    const std::vector<std::string> want = {"[#338] Loose.sclh_0" + tail, "[#338] Loose.pos_0" + tail,
                                           "[#338] (null).sclh_0" + tail, "[#338] (null).pos_0" + tail,
                                           "[#338] (null).rot_0" + tail};
    EXPECT_EQ(warns, want);
}

uint32_t CountRows(const std::string& sql) {
    std::vector<uint8_t> out(1 << 20, 0);
    // The buffer starts zeroed, so a call that writes nothing counts as 0 rows. 10000 ids of 8
    // bytes take 80000 bytes, well within the 1 MiB.
    const int64_t rc = dodb_exec(sql.data(), sql.size(), out.data(), out.size());
    EXPECT_GT(rc, 0) << sql;
    uint32_t n = 0;
    std::memcpy(&n, out.data() + 5, 4);
    return n;
}

TEST_F(WorldMatrixRows, SqlFindsEveryRowWhoseTagTheSystemCleared) {
    const uint64_t n = 10000;
    Shape still;
    still.avh = false;
    dodb_table* t = Movers("Spawned", n, still);
    ASSERT_NE(t, nullptr);
    Randomise(t, n, 2, key_);
    for (uint64_t r = 0; r < n; ++r) Col<uint64_t>(t, "tags")[r] = 0x803;
    // The tags were written straight into the column, so its zonemap has to be rebuilt before SQL
    // filters on them. The index relies on Movers adding tags as the last column.
    ASSERT_GE(Ecs::DoDB::RebuildColumnZonemap("Spawned", t->columnCount - 1), 0);
    EXPECT_EQ(CountRows("SELECT entity_id FROM Spawned WHERE tags = 2051"), n);
    WorldMatrixSystem().Tick();
    EXPECT_EQ(Col<uint64_t>(t, "tags")[n - 1], 3u);
    // The test does not rebuild the zonemap after the tick. If it still described 2051, this query
    // could skip rows that now hold 3.
    EXPECT_EQ(CountRows("SELECT entity_id FROM Spawned WHERE tags = 3"), n);
    EXPECT_EQ(CountRows("SELECT entity_id FROM Spawned WHERE tags = 2051"), 0u);
}

}  // namespace
