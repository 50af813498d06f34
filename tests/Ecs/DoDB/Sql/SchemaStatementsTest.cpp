// Schema statements through dodb_exec: CREATE TABLE refusals and composite lanes, named
// indexes, spatial-index argument checks, OPTIMIZE choosing RLE, every ALTER TABLE form
// and the ALTER COLUMN TYPE conversions, with UNIQUE kept or the change refused.
#include "ChangeTestUtil.h"

#include "Ecs/DoDB/DoDbCompress.h"
#include "Ecs/DoDB/DoDbSpatialTree.h"

using namespace changetest;

namespace {

class SchemaStatementsTest : public SqlStore {};

// Status 4 marks a refused statement in these tests and status 3 an accepted one; `rc` then
// carries the specific error.
TEST_F(SchemaStatementsTest, CreateTableRefusals) {
    struct Case {
        const char* sql;
        int64_t rc;
    } cases[] = {
        {"CREATE TABLE t (a INT IDENTITY, b BIGINT IDENTITY)", DODB_E_INVALID},
        {"CREATE TABLE t (x FLOAT IDENTITY)", DODB_E_KIND},
        {"CREATE TABLE t (x FLOAT UNIQUE)", DODB_E_KIND},
        {"CREATE TABLE t (a INT, b INT, UNIQUE (a, b, a, b, a))", DODB_E_INVALID},
        {"CREATE TABLE t (a INT, UNIQUE (nope))", DODB_E_NO_COLUMN},
        {"CREATE TABLE t (pid INT REFERENCES p (id) ON DELETE CASCADE)", DODB_E_FK_ACTION},
    };
    // The referenced table exists before the loop, so the foreign-key case is refused for its
    // CASCADE action and not for a missing parent.
    Ok("CREATE TABLE p (id INT PRIMARY KEY)");
    for (const Case& c : cases) {
        ChangeResult r = ChangeExec(c.sql);
        EXPECT_EQ(r.rc, c.rc) << c.sql;
        EXPECT_EQ(r.status(), 4) << c.sql;
        // A refused CREATE must leave nothing behind. All cases reuse the name t, so a leftover
        // table would also make the next ones fail for the wrong reason.
        EXPECT_EQ(Table("t"), nullptr) << c.sql;
    }
    EXPECT_EQ(ChangeExec("CREATE TABLE p (x INT)").message(), "table already exists");
    ChangeResult r = ChangeExec("CREATE TABLE IF NOT EXISTS p (x INT)");
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.status(), 3);
}

TEST_F(SchemaStatementsTest, CompositeLanes) {
    Ok("CREATE TABLE t (id INT, p VEC3, q VEC2)");
    const dodb_table* t = Table("t");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->columnCount, 6u);
    const char* names[] = {"id", "p_0", "p_1", "p_2", "q_0", "q_1"};
    // Group 0 is a plain column; composites are numbered from 1 in declaration order, and their
    // lanes share the number.
    const uint32_t groups[] = {0, 1, 1, 1, 2, 2};
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_STREQ(t->columns[i].name, names[i]);
        EXPECT_EQ(t->columns[i].group, groups[i]);
    }
    EXPECT_EQ(t->columns[1].lanes, 3u);
    EXPECT_EQ(t->columns[4].lanes, 2u);
}

TEST_F(SchemaStatementsTest, NamedIndexes) {
    Ok("CREATE TABLE t (a INT, f FLOAT, s VARCHAR)");
    Ok("INSERT INTO t VALUES (1, 1.5, 'x'), (2, 2.5, 'y')");
    EXPECT_EQ(ChangeExec("CREATE INDEX ix ON t (f)").rc, DODB_E_KIND);
    EXPECT_EQ(ChangeExec("CREATE INDEX ix ON t (nope)").rc, DODB_E_NO_COLUMN);
    Ok("CREATE INDEX ON t (s) USING BITMAP");
    EXPECT_NE(StoredColumn("t", "s")->bitmapIndex, nullptr);
    Ok("CREATE INDEX ia ON t (a)");
    // Kept to show that the repeated CREATE below does nothing: an equal pointer afterwards is
    // taken to mean the index was not replaced.
    const DoDbHashIndex* index = StoredColumn("t", "a")->hashIndex;
    ASSERT_NE(index, nullptr);
    Ok("CREATE INDEX ON t (a)");  // accepted without a rebuild
    EXPECT_EQ(StoredColumn("t", "a")->hashIndex, index);
    // Column a is already indexed as ia, so a second name for it is refused. The next statement
    // reuses ia for another column and is refused as well.
    EXPECT_EQ(ChangeExec("CREATE INDEX other ON t (a)").rc, DODB_E_INVALID);
    EXPECT_EQ(ChangeExec("CREATE INDEX ia ON t (s)").rc, DODB_E_INVALID);
    Ok("DROP INDEX ia");
    EXPECT_EQ(StoredColumn("t", "a")->hashIndex, nullptr);
    EXPECT_EQ(ChangeExec("DROP INDEX ia").rc, DODB_E_NO_COLUMN);
    EXPECT_EQ(ChangeExec("DROP INDEX IF EXISTS ia").status(), 3);
    Ok("DROP INDEX ON t (s)");
    EXPECT_EQ(StoredColumn("t", "s")->bitmapIndex, nullptr);
    EXPECT_EQ(ChangeExec("DROP INDEX ON nope (s)").rc, DODB_E_NO_TABLE);
}

TEST_F(SchemaStatementsTest, SpatialIndexArguments) {
    // x1 is the only FLOAT16 column, so the first statement fails on its kind. The accepted
    // statement puts y1 in twice to reach six FLOAT columns; a repeated column is allowed.
    Ok("CREATE TABLE t (x0 FLOAT, y0 FLOAT, z0 FLOAT, x1 FLOAT16, y1 FLOAT, z1 FLOAT, i INT)");
    EXPECT_EQ(ChangeExec("CREATE SPATIAL INDEX ON t (x0, y0, z0, x1, y1, z1)").rc, DODB_E_KIND);
    EXPECT_EQ(ChangeExec("CREATE SPATIAL INDEX ON t (x0, y0, z0, y1, z1, nope)").rc, DODB_E_NO_COLUMN);
    EXPECT_EQ(ChangeExec("CREATE SPATIAL INDEX ON nope (x0, y0, z0, y1, z1, y1)").rc, DODB_E_NO_TABLE);
    // without a tree implementation the build fails and the table keeps no index
    dodb_spatial_set_tree_ops(nullptr);
    EXPECT_EQ(ChangeExec("CREATE SPATIAL INDEX ON t (x0, y0, z0, y1, z1, y1)").rc, DODB_E_INTERNAL);
    EXPECT_EQ(Table("t")->spatialIndex, nullptr);
    // The tree operations are set without naming a table, so leaving them null would make later
    // spatial-index statements fail as well.
    dodb_spatial_set_tree_ops(dodb_spatial_tree_default_ops());
    EXPECT_EQ(ChangeExec("CREATE SPATIAL INDEX ON t (x0, y0, z0, y1, z1, y1)").status(), 3);
    EXPECT_NE(Table("t")->spatialIndex, nullptr);
    EXPECT_EQ(ChangeExec("DROP SPATIAL INDEX ON t").status(), 3);
    EXPECT_EQ(Table("t")->spatialIndex, nullptr);
    EXPECT_EQ(ChangeExec("DROP SPATIAL INDEX ON t").rc, DODB_E_NO_COLUMN);
    EXPECT_EQ(ChangeExec("DROP SPATIAL INDEX IF EXISTS ON t").status(), 3);
}

TEST_F(SchemaStatementsTest, OptimizeChoosesRle) {
    Ok("CREATE TABLE t (r INT, n INT)");
    // Four inserts of 500 rows give 2,000 rows. Column r holds i / 10, so 200 runs of ten equal
    // values; column n changes from row to row without runs.
    for (int part = 0; part < 4; ++part) {
        std::string sql = "INSERT INTO t VALUES ";
        for (int k = 0; k < 500; ++k) {
            const int i = part * 500 + k;
            // The product wraps in uint32_t and the mask keeps 30 bits, so n fits an INT: row 0
            // gives 12345 and row 1 gives 29785766.
            sql += (k ? ", (" : "(") + std::to_string(i / 10) + ", " + std::to_string((uint32_t(i) * 1103515245u + 12345u) & 0x3fffffffu) + ")";
        }
        Ok(sql);
    }
    ChangeResult r = ChangeExec("OPTIMIZE TABLE t");
    EXPECT_EQ(r.status(), 3);
    // Without a column list OPTIMIZE picks the codec itself: RLE for the runs in r, none for n.
    EXPECT_EQ(StoredColumn("t", "r")->codec, DODB_CODEC_RLE);
    EXPECT_EQ(StoredColumn("t", "n")->codec, 0);
    EXPECT_EQ(ChangeExec("OPTIMIZE TABLE t (r NONE)").status(), 3);
    EXPECT_EQ(StoredColumn("t", "r")->codec, 0);
    EXPECT_EQ(ChangeExec("OPTIMIZE TABLE t (nope RLE)").rc, DODB_E_NO_COLUMN);
    // the rows read the same after decompression
    EXPECT_EQ(StoredCell<int32_t>("t", "r", 1999), 199);
}

TEST_F(SchemaStatementsTest, AlterTableForms) {
    Ok("CREATE TABLE t (a INT, b INT8, s VARCHAR)");
    Ok("CREATE TABLE other (x INT)");
    Ok("INSERT INTO t VALUES (1, 2, 'x'), (3, 4, 'y')");
    EXPECT_EQ(ChangeExec("ALTER TABLE t RENAME TO other").message(), "table already exists");
    Ok("ALTER TABLE t RENAME TO u");
    EXPECT_EQ(Table("t"), nullptr);
    ASSERT_NE(Table("u"), nullptr);
    EXPECT_EQ(ChangeExec("ALTER TABLE u RENAME COLUMN nope TO c").rc, DODB_E_NO_COLUMN);
    // A clash with an existing column name gives DODB_E_KIND, both here and for ADD COLUMN, unlike
    // a table-name clash, which the test knows by its message.
    EXPECT_EQ(ChangeExec("ALTER TABLE u RENAME COLUMN a TO s").rc, DODB_E_KIND);
    Ok("ALTER TABLE u RENAME COLUMN a TO aa");
    EXPECT_NE(StoredColumn("u", "aa"), nullptr);
    EXPECT_EQ(ChangeExec("ALTER TABLE u ADD COLUMN aa INT").rc, DODB_E_KIND);
    Ok("ALTER TABLE u ADD COLUMN c INT DEFAULT 5");
    Ok("ALTER TABLE u ADD COLUMN d INT");
    // The default is filled into the two rows that already exist; without a default, as for d,
    // they read NULL.
    EXPECT_EQ(StoredCell<int32_t>("u", "c", 0), 5);
    EXPECT_EQ(StoredCell<int32_t>("u", "c", 1), 5);
    EXPECT_TRUE(IsNull("u", "d", 0));
    EXPECT_TRUE(IsNull("u", "d", 1));
    // 300 is outside INT8, whose maximum is 127. The next range fits the kind but not the data:
    // row 0 holds b = 2, below 3.
    EXPECT_EQ(ChangeExec("ALTER TABLE u ADD CHECK (b BETWEEN 0 AND 300)").rc, DODB_E_BOUND);
    EXPECT_EQ(ChangeExec("ALTER TABLE u ADD CHECK (b BETWEEN 3 AND 9)").rc, DODB_E_BOUND);
    EXPECT_EQ(ChangeExec("ALTER TABLE u ADD CHECK (s BETWEEN 3 AND 9)").rc, DODB_E_KIND);
    Ok("ALTER TABLE u ADD CONSTRAINT small CHECK (b BETWEEN 0 AND 9)");
    EXPECT_EQ(ChangeExec("INSERT INTO u (aa, b) VALUES (1, 10)").rc, DODB_E_BOUND);
    Ok("ALTER TABLE u DROP COLUMN d");
    EXPECT_EQ(StoredColumn("u", "d"), nullptr);
    EXPECT_EQ(ChangeExec("ALTER TABLE u DROP COLUMN d").rc, DODB_E_NO_COLUMN);
    EXPECT_EQ(ChangeExec("ALTER TABLE u ALTER COLUMN s SET COMPRESSED RLE").rc, DODB_E_ENCODING);
    Ok("ALTER TABLE u ALTER COLUMN aa SET COMPRESSED RLE");
    // SET COMPRESSED records RLE in the flags and leaves the cells as they are: codec stays 0
    // here, while OPTIMIZE sets it.
    EXPECT_EQ(StoredColumn("u", "aa")->flags & DODB_COL_CODEC_MASK, uint32_t(DODB_COL_RLE));
    EXPECT_EQ(StoredColumn("u", "aa")->codec, 0);
    EXPECT_EQ(ChangeExec("ALTER TABLE nope DROP COLUMN x").message(), "table not found");
}

// One conversion of a single cell. `value` is SQL text, quotes included for VARCHAR, and
// `expected` is not looked at when `null` is true.
struct TypeCase {
    const char* from;
    const char* value;
    const char* to;
    bool null;
    int64_t expected;  // as the target's integer, or the double's value times 4
};

TEST_F(SchemaStatementsTest, AlterColumnTypeConversions) {
    // INT8 to UINT8 shifts by 128, so -1 gives 127 and 0 gives 128. The other pairs keep the
    // value, and one the target cannot hold becomes NULL, as -5 does for UINT32. DOUBLE to INT
    // rounds halves to even: 2.5 gives 2 and 3.5 gives 4. Text that is not a number gives NULL,
    // while a leading + is accepted.
    const TypeCase cases[] = {
        {"INT8", "-1", "UINT8", false, 127},
        {"INT8", "0", "UINT8", false, 128},
        {"INT16", "-5", "UINT32", true, 0},
        {"INT16", "300", "UINT32", false, 300},
        {"UINT8", "255", "INT16", false, 255},
        {"UINT16", "65535", "UINT64", false, 65535},
        {"VARCHAR", "'x12'", "INT", true, 0},
        {"VARCHAR", "'-7'", "INT", false, -7},
        {"VARCHAR", "'-7'", "UINT8", true, 0},
        {"VARCHAR", "'+42'", "BIGINT", false, 42},
        {"DOUBLE", "2.5", "INT", false, 2},
        {"DOUBLE", "3.5", "INT", false, 4},
        {"INT", "-3", "DOUBLE", false, -12},
        {"FLOAT", "1.25", "DOUBLE", false, 5},
    };
    for (const TypeCase& c : cases) {
        ChangeExec("DROP TABLE IF EXISTS t");
        Ok(std::string("CREATE TABLE t (v ") + c.from + ")");
        Ok(std::string("INSERT INTO t VALUES (") + c.value + ")");
        ChangeResult r = ChangeExec(std::string("ALTER TABLE t ALTER COLUMN v TYPE ") + c.to);
        ASSERT_EQ(r.status(), 3) << c.from << " -> " << c.to << ": " << r.rc;
        EXPECT_EQ(IsNull("t", "v", 0), c.null) << c.from << " " << c.value << " -> " << c.to;
        if (c.null) continue;
        const dodb_column* col = StoredColumn("t", "v");
        int64_t got = 0;
        // Each branch reads the cell at its stored width. UINT32 can share the int32_t read
        // because its one non-NULL case is 300; the factor 4 makes 1.25 the integer 5.
        if (col->kind == DODB_DOUBLE) got = int64_t(StoredCell<double>("t", "v", 0) * 4);
        else if (col->kind == DODB_UINT8) got = StoredCell<uint8_t>("t", "v", 0);
        else if (col->kind == DODB_INT16) got = StoredCell<int16_t>("t", "v", 0);
        else if (col->kind == DODB_INT || col->kind == DODB_UINT32) got = StoredCell<int32_t>("t", "v", 0);
        else got = StoredCell<int64_t>("t", "v", 0);
        EXPECT_EQ(got, c.expected) << c.from << " " << c.value << " -> " << c.to;
    }
    ChangeExec("DROP TABLE IF EXISTS t");
    Ok("CREATE TABLE t (v INT)");
    Ok("INSERT INTO t VALUES (12)");
    Ok("ALTER TABLE t ALTER COLUMN v TYPE VARCHAR");
    EXPECT_EQ(StoredText("t", "v", 0), "12");
    EXPECT_EQ(ChangeExec("ALTER TABLE t ALTER COLUMN v TYPE VARCHAR").rc, DODB_E_KIND);
    EXPECT_EQ(ChangeExec("ALTER TABLE t ALTER COLUMN v TYPE BLOB").rc, DODB_E_KIND);
}

TEST_F(SchemaStatementsTest, AlterTypeKeepsUniqueOrRefuses) {
    Ok("CREATE TABLE t (u INT UNIQUE)");
    Ok("INSERT INTO t VALUES (1), (2)");
    Ok("ALTER TABLE t ALTER COLUMN u TYPE BIGINT");
    // The change to BIGINT must carry over the flag and have a working hash index, which the
    // duplicate insert then exercises.
    EXPECT_TRUE(StoredColumn("t", "u")->flags & DODB_COL_UNIQUE);
    EXPECT_NE(StoredColumn("t", "u")->hashIndex, nullptr);
    EXPECT_EQ(ChangeExec("INSERT INTO t VALUES (2)").rc, DODB_E_DUPLICATE);
    // '1' and '+1' both give 1: the change is refused and the column stays as it was
    Ok("CREATE TABLE s (v VARCHAR UNIQUE)");
    Ok("INSERT INTO s VALUES ('1'), ('+1'), ('2')");
    // Taken after the inserts and before the change, so equal dumps mean the refused conversion
    // left no trace.
    const std::string before = DumpAll();
    EXPECT_EQ(ChangeExec("ALTER TABLE s ALTER COLUMN v TYPE INT").rc, DODB_E_DUPLICATE);
    EXPECT_EQ(DumpAll(), before);
    // With '+1' gone the remaining texts convert to 1 and 2, which are distinct, and the same
    // statement succeeds.
    Ok("DELETE FROM s WHERE v = '+1'");
    Ok("ALTER TABLE s ALTER COLUMN v TYPE INT");
    EXPECT_TRUE(StoredColumn("s", "v")->flags & DODB_COL_UNIQUE);
    EXPECT_EQ(ChangeExec("INSERT INTO s VALUES (1)").rc, DODB_E_DUPLICATE);
    Ok("INSERT INTO s VALUES (3)");
}

}  // namespace
