// Spatial indexes through SQL: CREATE SPATIAL INDEX in its three refit modes, a script of
// row statements, then the table culls against a per-row plane test over the table's own
// cells; a kept index follows the rows without a second build.
#include "ChangeTestUtil.h"

#include <random>

#include "Ecs/DoDB/DoDbSpatialTree.h"

using namespace changetest;

namespace {

// Creates tables of boxes through SQL, indexes them, changes the rows and compares the cull's
// visibility bytes with a plane test worked out again from the stored cells. SpatialStatementsRow
// writes the random value tuples; ExpectCullCovers draws frustums and uses RowVisible as the
// reference. That comparison is one-sided: a visible row left unmarked fails, a hidden row that is
// marked does not. Random generators have fixed seeds, so a failing frustum number can be
// reproduced.
class SpatialStatementsTest : public SqlStore {};

float F(const char* t, const char* c, uint64_t r) { return StoredCell<float>(t, c, r); }

// A row is visible when for every plane its box's far corner is not behind it.
bool RowVisible(const char* t, uint64_t r, const float* planes) {
    const float lo[3] = {F(t, "x0", r), F(t, "y0", r), F(t, "z0", r)};
    const float hi[3] = {F(t, "x1", r), F(t, "y1", r), F(t, "z1", r)};
    for (int p = 0; p < 6; ++p) {
        const float* pl = planes + 4 * p;
        // Picks the corner farthest along the plane normal. For plane (-1, 0, 0, 50) and a box
        // with x from 60 to 63 it takes x = 60, and -60 + 50 = -10 puts the whole box behind.
        float x = pl[0] >= 0 ? hi[0] : lo[0], y = pl[1] >= 0 ? hi[1] : lo[1], z = pl[2] >= 0 ? hi[2] : lo[2];
        // Rejects on a strictly negative distance, so a box that just touches a plane still counts
        // as visible.
        if (std::fmaf(pl[2], z, std::fmaf(pl[1], y, pl[0] * x)) + pl[3] < 0) return false;
    }
    return true;
}

// Upper corners are the lower ones plus 0 to 6, so a box is never inverted but may be flat on an
// axis. Values are small integers, which FLOAT holds exactly.
std::string SpatialStatementsRow(int id, std::mt19937& rng) {
    std::uniform_int_distribution<int> g(-50, 50), e(0, 6);
    std::string s = "(" + std::to_string(id);
    int lo[3];
    for (int& v : lo) {
        v = g(rng);
        s += ", " + std::to_string(v);
    }
    for (int v : lo) s += ", " + std::to_string(v + e(rng));
    return s + ")";
}

void ExpectCullCovers(const char* table, std::mt19937& rng) {
    const dodb_table* t = Table(table);
    ASSERT_NE(t, nullptr);
    // Reaches up to 260 so that frustums also land on boxes the mode test has moved by 200.
    std::uniform_int_distribution<int> g(-60, 260);
    for (int f = 0; f < 40; ++f) {
        float planes[24] = {};
        for (int k = 0; k < 3; ++k) {
            // Each axis gets two opposing planes of four floats. For k = 1, a = -10, b = 30,
            // floats 8 to 11 are (0, 1, 0, 10) and 12 to 15 are (0, -1, 0, 30), which keeps y in
            // [-10, 30]. The swap ensures a <= b; otherwise the slab would be empty.
            int a = g(rng), b = g(rng);
            if (a > b) std::swap(a, b);
            planes[8 * k + k] = 1;
            planes[8 * k + 3] = -float(a);
            planes[8 * k + 4 + k] = -1;
            planes[8 * k + 7] = float(b);
        }
        // One byte more than the rows: the last keeps 0xEE unless the cull writes past the table.
        std::vector<uint8_t> vis(t->rows + 1, 0xEE);
        ASSERT_EQ(dodb_table_frustum_cull(table, strlen(table), planes, vis.data()), 0);
        EXPECT_EQ(vis.back(), 0xEE);
        size_t missed = 0, marked = 0;
        for (uint64_t r = 0; r < t->rows; ++r) {
            marked += vis[r];
            if (RowVisible(table, r, planes) && vis[r] != 1) ++missed;
        }
        EXPECT_EQ(missed, 0u) << table << " frustum " << f;
    }
}

TEST_F(SpatialStatementsTest, ThreeModesFollowTheRows) {
    const char* modes[] = {"REBUILD", "MANUAL", "INCREMENTAL"};
    for (int m = 0; m < 3; ++m) {
        SCOPED_TRACE(modes[m]);
        std::mt19937 rng(100 + m);
        Ok("DROP TABLE IF EXISTS b");
        Ok("CREATE TABLE b (id INT, x0 FLOAT, y0 FLOAT, z0 FLOAT, x1 FLOAT, y1 FLOAT, z1 FLOAT, w INT)");
        for (int part = 0; part < 3; ++part) {
            std::string insert = "INSERT INTO b (id, x0, y0, z0, x1, y1, z1) VALUES ";
            for (int i = 0; i < 100; ++i) insert += (i ? ", " : "") + SpatialStatementsRow(part * 100 + i, rng);
            Ok(insert);
        }
        // Taken before CREATE SPATIAL INDEX, so the index's first build is part of the difference
        // checked below.
        const uint64_t builds = dodb_spatial_build_count();
        Ok(std::string("CREATE SPATIAL INDEX box_at ON b (x0, y0, z0, x1, y1, z1) WITH (REFIT = ") + modes[m] + ")");
        ASSERT_NE(Table("b")->spatialIndex, nullptr);
        EXPECT_EQ(Table("b")->spatialMode, m == 0 ? 0 : m == 1 ? 1 : 2);
        ExpectCullCovers("b", rng);
        for (int round = 0; round < 10; ++round) {
            std::string more = "INSERT INTO b (id, x0, y0, z0, x1, y1, z1) VALUES ";
            for (int i = 0; i < 30; ++i) more += (i ? ", " : "") + SpatialStatementsRow(1000 + round * 30 + i, rng);
            Ok(more);
            // Round 0 matches no row and round 9 reaches ids below 225, so the index sees updates
            // from empty to large.
            Ok("UPDATE b SET x0 = x0 + 7, x1 = x1 + 7 WHERE id < " + std::to_string(round * 25));
            Ok("UPDATE b SET y1 = y1 + 3 WHERE id = " + std::to_string(round * 11));
            // Column w is not part of the index, so this changes rows without moving a box.
            Ok("UPDATE b SET w = 5 WHERE id < 100");
            Ok("DELETE FROM b WHERE id = " + std::to_string(round * 7));
            // Removes the last four rows just inserted: round 0 adds ids 1000 to 1029 and deletes
            // 1026 to 1029.
            Ok("DELETE FROM b WHERE id > " + std::to_string(1000 + round * 30 + 25));
        }
        // the last statement moves boxes far away: only the update hook (or a refit) can follow
        Ok("UPDATE b SET x0 = x0 + 200, x1 = x1 + 200 WHERE id < 150");
        // In MANUAL mode the refit has to come before the check, since the cull is compared with
        // the moved boxes.
        if (m == 1) Ok("REFIT SPATIAL INDEX ON b");
        ExpectCullCovers("b", rng);
        if (m == 2) {
            // Read before the explicit REFIT and rebuild calls below, so the one build allowed is
            // that of CREATE.
            EXPECT_EQ(dodb_spatial_build_count() - builds, 1u) << "rows changed the tree through the hooks";
        }
        Ok("REFIT SPATIAL INDEX ON b");
        ExpectCullCovers("b", rng);
        EXPECT_EQ(dodb_spatial_rebuild_by_name("b", 1), 0);
        EXPECT_EQ(dodb_spatial_refit_by_name("b", 1), 0);
        Ok("DROP SPATIAL INDEX ON b");
        float planes[24] = {};
        std::vector<uint8_t> vis(Table("b")->rows + 1);
        // The table still exists but has no index, which gives a different code from the unknown
        // table after the loop.
        EXPECT_EQ(dodb_table_frustum_cull("b", 1, planes, vis.data()), DODB_E_INVALID);
    }
    float planes[24] = {};
    uint8_t vis[1];
    EXPECT_EQ(dodb_table_frustum_cull("nope", 4, planes, vis), DODB_E_NO_TABLE);
}

// A kept index whose table grows past the index capacity is rebuilt once, and still
// answers for every row.
TEST_F(SpatialStatementsTest, KeptIndexOutgrowsItsCapacity) {
    std::mt19937 rng(7);
    Ok("CREATE TABLE g (id INT, x0 FLOAT, y0 FLOAT, z0 FLOAT, x1 FLOAT, y1 FLOAT, z1 FLOAT)");
    // The index starts on an empty table and receives 12 batches of 200 rows, 2400 in all.
    Ok("CREATE SPATIAL INDEX ON g (x0, y0, z0, x1, y1, z1) WITH (REFIT = INCREMENTAL)");
    for (int part = 0; part < 12; ++part) {
        std::string sql = "INSERT INTO g VALUES ";
        for (int i = 0; i < 200; ++i) sql += (i ? ", " : "") + SpatialStatementsRow(part * 200 + i, rng);
        Ok(sql);
    }
    EXPECT_EQ(Table("g")->rows, 2400u);
    ASSERT_NE(Table("g")->spatialIndex, nullptr);
    ExpectCullCovers("g", rng);
}

TEST_F(SpatialStatementsTest, SeveralTablesIntoOneArray) {
    std::mt19937 rng(3);
    const char* names[] = {"p", "q", "r"};
    // The empty middle table must take no bytes: its range starts and ends at 17, and the last
    // offset, 17 + 150 = 167, is the total.
    const int sizes[] = {17, 0, 150};
    for (int i = 0; i < 3; ++i) {
        Ok(std::string("CREATE TABLE ") + names[i] + " (id INT, x0 FLOAT, y0 FLOAT, z0 FLOAT, x1 FLOAT, y1 FLOAT, z1 FLOAT)");
        if (sizes[i]) {
            std::string sql = std::string("INSERT INTO ") + names[i] + " VALUES ";
            for (int k = 0; k < sizes[i]; ++k) sql += (k ? ", " : "") + SpatialStatementsRow(k, rng);
            Ok(sql);
        }
        Ok(std::string("CREATE SPATIAL INDEX ON ") + names[i] + " (x0, y0, z0, x1, y1, z1)");
    }
    const uint32_t lengths[] = {1, 1, 1};
    // Six planes at distance 100 enclose every generated box, whose coordinates lie in [-50, 56],
    // so all 167 bytes must become 1.
    float all[24] = {1, 0, 0, 100, -1, 0, 0, 100, 0, 1, 0, 100, 0, -1, 0, 100, 0, 0, 1, 100, 0, 0, -1, 100};
    std::vector<uint8_t> vis(167, 9);
    uint32_t offsets[4] = {};
    ASSERT_EQ(dodb_tables_frustum_cull(names, lengths, 3, all, vis.data(), offsets), 0);
    EXPECT_EQ(offsets[0], 0u);
    EXPECT_EQ(offsets[1], 17u);
    EXPECT_EQ(offsets[2], 17u);
    EXPECT_EQ(offsets[3], 167u);
    EXPECT_EQ(std::count(vis.begin(), vis.end(), 1), 167);
    const char* bad[] = {"p", "zz", "r"};
    EXPECT_EQ(dodb_tables_frustum_cull(bad, lengths, 3, all, vis.data(), offsets), DODB_E_NO_TABLE);
}

// Centre and half-extent columns (FLOAT16 halves) kept row by row.
TEST_F(SpatialStatementsTest, HalfExtentsKept) {
    Ok("CREATE TABLE h (id INT, cx FLOAT, cy FLOAT, cz FLOAT, hx FLOAT16, hy FLOAT16, hz FLOAT16)");
    Ok("CREATE SPATIAL INDEX ON h (cx, cy, cz, hx, hy, hz) WITH (REFIT = INCREMENTAL)");
    // Taken after CREATE, unlike in the mode test, so the inserts, update and delete below must
    // add no build at all.
    const uint64_t builds = dodb_spatial_build_count();
    for (int part = 0; part < 2; ++part) {
        std::string sql = "INSERT INTO h VALUES ";
        for (int k = 0; k < 100; ++k) {
            const int i = part * 100 + k;
            sql += (k ? ", " : "") + std::string("(") + std::to_string(i) + ", " + std::to_string(i * 2) + ", 0, 0, 0.5, 0.5, 0.5)";
        }
        Ok(sql);
    }
    Ok("UPDATE h SET cy = 40 WHERE id = 10");
    // Row positions may shift after a delete, so the loop below finds the moved row by its id.
    Ok("DELETE FROM h WHERE id < 5");
    EXPECT_EQ(dodb_spatial_build_count(), builds);
    // the slab y in [39, 41] holds the moved row only
    float planes[24] = {1, 0, 0, 1000, -1, 0, 0, 1000, 0, 1, 0, -39, 0, -1, 0, 41, 0, 0, 1, 10, 0, 0, -1, 10};
    std::vector<uint8_t> vis(Table("h")->rows);
    ASSERT_EQ(dodb_table_frustum_cull("h", 1, planes, vis.data()), 0);
    for (uint64_t r = 0; r < vis.size(); ++r)
        if (StoredCell<int32_t>("h", "id", r) == 10) {
            // Other rows are not checked, in keeping with the one-sided rule of ExpectCullCovers.
            EXPECT_EQ(vis[r], 1);
        }
}

}  // namespace
