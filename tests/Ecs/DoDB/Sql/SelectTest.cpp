// Single-table SELECT through dodb_exec: the select list and headers, each WHERE path (the
// plan step it records and the rows it selects), NULL handling, ORDER BY by radix, top-k
// and multi-key sorts, OFFSET and LIMIT, the row cap and the cut at the capacity.
#include <algorithm>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/DoDB/Sql/DoDbSqlCache.h"
#include "ResultDecode.h"

namespace {

using namespace dodbtest;
using resultdecode::FindStep;
using resultdecode::Ok;
using resultdecode::PlanSteps;
using resultdecode::Exec;

class SelectTest : public StoreFixture {
protected:
    // The base fixture sets up the store first. Clearing the statement cache then keeps a
    // statement cached by an earlier test from being reused against this test's tables.
    void SetUp() override {
        StoreFixture::SetUp();
        dodb_stmt_cache_clear();
    }
    // t: id INT, a INT, b INT, x INT (NULL in rows 2 and 5), name VARCHAR (NULL in row 4),
    // f FLOAT, d DOUBLE, m BIGINT.
    void MakeT() {
        // The ids equal the row numbers, so the expected id lists in the tests can be read as
        // rows.
        Ok("CREATE TABLE t (id INT, a INT, b INT, x INT, name VARCHAR, f FLOAT, d DOUBLE, m BIGINT)");
        Ok("INSERT INTO t VALUES (0, 1, 0, 5, 'abc', 1.5, 1.5, 12)");
        Ok("INSERT INTO t VALUES (1, 0, 2, 7, 'abd', 2.0, 2.0, 3)");
        Ok("INSERT INTO t VALUES (2, 1, 2, NULL, 'xab', 3.25, 3.25, 5)");
        Ok("INSERT INTO t VALUES (3, 0, 0, 5, 'ABX', -1.0, -1.0, 6)");
        Ok("INSERT INTO t VALUES (4, 0, 0, 9, NULL, 2.5, 2.5, 7)");
        Ok("INSERT INTO t VALUES (5, 3, 3, NULL, 'zzab', 0.0, 0.0, 15)");
    }
};

TEST_F(SelectTest, StarHeadersAndTypedValues) {
    Ok("CREATE TABLE h (id INT, flag BOOL, name VARCHAR, big BIGINT)");
    Ok("INSERT INTO h VALUES (7, TRUE, '" + std::string(30, 'q') + "', -9)");
    Ok("INSERT INTO h VALUES (8, FALSE, NULL, NULL)");
    const auto r = Ok("SELECT * FROM h");
    ASSERT_TRUE(r.decoded);
    ASSERT_EQ(r.columns.size(), 4u);
    EXPECT_EQ(r.columns[0].kind, DODB_INT);
    EXPECT_EQ(r.columns[0].name, "id");
    EXPECT_EQ(r.columns[1].kind, DODB_BOOL);
    EXPECT_EQ(r.columns[2].kind, DODB_VARCHAR);
    EXPECT_EQ(r.columns[3].name, "big");
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.at(0, 0).i, 7);
    EXPECT_EQ(r.at(0, 1).i, 1);
    EXPECT_EQ(r.at(1, 1).i, 0);
    EXPECT_EQ(r.at(0, 2).bytes, std::string(30, 'q'));
    EXPECT_EQ(r.at(0, 3).i, -9);
    EXPECT_TRUE(r.at(1, 2).isNull);
    EXPECT_TRUE(r.at(1, 3).isNull);

    // A header name holds at most 63 characters: the 70-letter alias comes back cut and not
    // refused.
    const auto aliased = Ok("SELECT big AS " + std::string(70, 'k') + ", id AS k FROM h");
    ASSERT_EQ(aliased.columns.size(), 2u);
    EXPECT_EQ(aliased.columns[0].name, std::string(63, 'k'));
    EXPECT_EQ(aliased.columns[1].name, "k");
    EXPECT_EQ(aliased.Ints(1), (std::vector<int64_t>{7, 8}));
}

TEST_F(SelectTest, RefusalsAndTheirStatusBytes) {
    MakeT();
    const auto missing = Exec("SELECT * FROM nowhere");
    EXPECT_EQ(missing.rc, DODB_E_FAILED);
    EXPECT_EQ(missing.message, "table not found");
    struct Case {
        const char* sql;
        int64_t rc;
        // True where the status must be 4. False asks for less: the status must merely differ from
        // 1.
        bool statusByte;
    } cases[] = {
        {"SELECT nope FROM t", DODB_E_NO_COLUMN, true},
        {"SELECT * FROM t WHERE nope = 1", DODB_E_NO_COLUMN, true},
        {"SELECT * FROM t WHERE name LIKE 'a%b'", DODB_E_LIKE, false},
        {"SELECT * FROM t WHERE name LIKE 'ab'", DODB_E_LIKE, false},
        {"SELECT * FROM t WHERE name LIKE ''", DODB_E_LIKE, false},
        {"SELECT * FROM t WHERE name ILIKE 'a%%b'", DODB_E_LIKE, false},
        {"SELECT * FROM t ORDER BY nope", DODB_E_NO_COLUMN, false},
        {"SELECT * FROM t WHERE (a & 1) = 1", DODB_E_WHERE, true},          // INT column: no mask scan
        {"SELECT * FROM t WHERE (m & 1) = 1 AND a = 1", DODB_E_WHERE, true},  // mask inside AND
    };
    for (const auto& c : cases) {
        const auto r = Exec(c.sql);
        EXPECT_EQ(r.rc, c.rc) << c.sql;
        if (c.statusByte) EXPECT_EQ(r.status, 4) << c.sql;
        else EXPECT_NE(r.status, 1) << c.sql;
    }
    // The first id plus 64 more make 65 columns, one over the limit; the next list stops at
    // exactly 64 and must pass.
    std::string wide = "SELECT id";
    for (int i = 1; i < 65; ++i) wide += ", id";
    EXPECT_EQ(Exec(wide + " FROM t").rc, DODB_E_OUTPUT_COLUMNS);
    std::string sixtyFour = "SELECT id";
    for (int i = 1; i < 64; ++i) sixtyFour += ", id";
    const auto ok = Ok(sixtyFour + " FROM t");
    EXPECT_EQ(ok.columns.size(), 64u);
}

// Each shape of WHERE: the filter step's operator and the rows it selects.
TEST_F(SelectTest, WherePathsAndTheirRows) {
    MakeT();
    Ok("CREATE TABLE bi (id INT, tag VARCHAR)");
    Ok("INSERT INTO bi VALUES (0, 'red'), (1, 'blue'), (2, 'red')");
    Ok("CREATE INDEX ON bi (tag) USING BITMAP");
    // `type` is the plan step to look up, 3 for a filter and 1 for the query without WHERE. The
    // form of the condition picks the operator: a > 0 takes a column scan (2 or 3), 5 = x with the
    // literal first takes 15, two simple terms take 16 and three take 15. NULL cells drop out, so
    // name <> 'abd' skips row 4 and LIKE '%' does too. For (m & 3) = 3, the values 3, 7 and 15
    // match in rows 1, 4 and 5.
    struct Case {
        const char* sql;
        uint16_t type;
        std::vector<uint16_t> ops;  // acceptable operators (scan paths replace 2 by 3 with a zone map)
        std::vector<int64_t> ids;
    } cases[] = {
        {"SELECT id FROM t", 1, {1}, {0, 1, 2, 3, 4, 5}},
        {"SELECT id FROM t WHERE a > 0", 3, {2, 3}, {0, 2, 5}},
        {"SELECT id FROM t WHERE x <> 5", 3, {2, 3}, {1, 4}},        // NULL cells never match
        {"SELECT id FROM t WHERE m >= 12", 3, {2, 3}, {0, 5}},
        {"SELECT id FROM t WHERE name = 'abd'", 3, {8}, {1}},
        {"SELECT id FROM t WHERE name <> 'abd'", 3, {8}, {0, 2, 3, 5}},
        {"SELECT id FROM t WHERE name LIKE 'ab%'", 3, {9}, {0, 1}},
        {"SELECT id FROM t WHERE name LIKE '%ab'", 3, {10}, {2, 5}},
        {"SELECT id FROM t WHERE name LIKE '%ab%'", 3, {11}, {0, 1, 2, 5}},
        {"SELECT id FROM t WHERE name LIKE '%'", 3, {9}, {0, 1, 2, 3, 5}},
        {"SELECT id FROM t WHERE name ILIKE 'ab%'", 3, {12}, {0, 1, 3}},
        {"SELECT id FROM t WHERE a = 1 OR b = 2", 3, {16}, {0, 1, 2}},
        {"SELECT id FROM t WHERE a = 0 AND b = 0", 3, {16}, {3, 4}},
        {"SELECT id FROM t WHERE a = 1 OR b = 2 OR b = 3", 3, {15}, {0, 1, 2, 5}},
        {"SELECT id FROM t WHERE a = b", 3, {15}, {3, 4, 5}},  // two columns of the row
        {"SELECT id FROM t WHERE 5 = x", 3, {15}, {0, 3}},
        {"SELECT id FROM t WHERE x IS NULL", 3, {15}, {2, 5}},
        {"SELECT id FROM t WHERE (m & 3) = 3", 3, {13}, {1, 4, 5}},
        {"SELECT id FROM t WHERE (m & 3) <> 3", 3, {14}, {0, 2, 3}},
        {"SELECT id FROM bi WHERE tag = 'red'", 3, {6}, {0, 2}},
    };
    for (const auto& c : cases) {
        const auto r = Ok(c.sql);
        ASSERT_TRUE(r.decoded) << c.sql;
        EXPECT_EQ(r.Ints(0), c.ids) << c.sql;
        // The steps belong to the statement run last, so they are read before any other query.
        const auto steps = PlanSteps();
        const auto* step = FindStep(steps, c.type);
        ASSERT_NE(step, nullptr) << c.sql;
        EXPECT_NE(std::find(c.ops.begin(), c.ops.end(), step->op), c.ops.end()) << c.sql << " op " << step->op;
        EXPECT_EQ(step->rowsOut, c.ids.size()) << c.sql;
        const auto* out = FindStep(steps, 13);
        ASSERT_NE(out, nullptr) << c.sql;
        EXPECT_EQ(out->op, 34) << c.sql;
    }
}

// Integer literals against FLOAT and DOUBLE columns compare values, not bit patterns.
TEST_F(SelectTest, IntegerLiteralAgainstFloatingColumns) {
    MakeT();
    // The bits of the integer 2 read as a float are a tiny subnormal, so a bitwise comparison
    // would let 1.5 pass f > 2. By value just 3.25 and 2.5 pass, in rows 2 and 4.
    struct Case {
        const char* sql;
        std::vector<int64_t> ids;
    } cases[] = {
        {"SELECT id FROM t WHERE f > 2", {2, 4}},
        {"SELECT id FROM t WHERE f = 2", {1}},
        {"SELECT id FROM t WHERE d >= 2", {1, 2, 4}},
        {"SELECT id FROM t WHERE d < 0", {3}},
        {"SELECT id FROM t WHERE f <= 0 OR d = 3", {3, 5}},
        {"SELECT id FROM t WHERE f > 2.25", {2, 4}},
    };
    for (const auto& c : cases) EXPECT_EQ(Ok(c.sql).Ints(0), c.ids) << c.sql;
}

TEST_F(SelectTest, OrderByPathsAndNullOrdering) {
    Ok("CREATE TABLE s (id INT, k INT, g BIGINT, n INT, txt VARCHAR)");
    std::vector<int32_t> keys;
    // 7919 shares no factor with 1000, so the keys are a permutation of -500 to 499: rows 0, 1 and
    // 2 get -500, 419 and 338. With no duplicates the sorted order is unique and can be compared
    // row by row.
    for (int i = 0; i < 1000; ++i) keys.push_back(int32_t((i * 7919) % 1000) - 500);
    std::string insert;
    for (int i = 0; i < 1000; ++i) {
        if (i % 100 == 0) {
            if (!insert.empty()) Ok(insert);
            insert = "INSERT INTO s VALUES ";
        } else {
            insert += ", ";
        }
        // k and g get the same key, so one sorted list serves both columns. n is NULL in the 100
        // rows where i % 10 is 3 and otherwise i % 4.
        insert += "(" + std::to_string(i) + ", " + std::to_string(keys[i]) + ", " + std::to_string(keys[i]) + ", " +
                  (i % 10 == 3 ? std::string("NULL") : std::to_string(i % 4)) + ", 'w" + std::to_string(i % 5) + "')";
    }
    Ok(insert);
    std::vector<int32_t> sorted = keys;
    std::sort(sorted.begin(), sorted.end());

    // Type 10 with operator 33 is the top-k path, taken for the small limits. A limit of 300 or
    // none gives a full sort, type 9: radix (31) for the single key k, and 32 for two keys.
    struct Case {
        const char* sql;
        uint16_t type, op;
        size_t rows;
        bool descending;
    } cases[] = {
        {"SELECT k FROM s ORDER BY k LIMIT 10", 10, 33, 10, false},
        {"SELECT k FROM s ORDER BY k DESC LIMIT 10", 10, 33, 10, true},
        {"SELECT k FROM s ORDER BY k LIMIT 300", 9, 31, 300, false},
        {"SELECT k FROM s ORDER BY k", 9, 31, 1000, false},
        {"SELECT g FROM s ORDER BY g DESC LIMIT 5 OFFSET 5", 10, 33, 5, true},
        {"SELECT k FROM s ORDER BY k, id", 9, 32, 1000, false},
    };
    for (const auto& c : cases) {
        const auto r = Ok(c.sql);
        ASSERT_EQ(r.rows.size(), c.rows) << c.sql;
        const auto* step = FindStep(PlanSteps(), c.type);
        ASSERT_NE(step, nullptr) << c.sql;
        EXPECT_EQ(step->op, c.op) << c.sql;
        std::vector<int32_t> expect = sorted;
        if (c.descending) std::reverse(expect.begin(), expect.end());
        const size_t skip = std::string(c.sql).find("OFFSET 5") != std::string::npos ? 5 : 0;
        for (size_t i = 0; i < c.rows; ++i) EXPECT_EQ(r.at(i, 0).i, expect[i + skip]) << c.sql << " row " << i;
    }

    // NULL cells sort first ascending and last descending; ties keep row order.
    const auto asc = Ok("SELECT n, id FROM s ORDER BY n");
    ASSERT_EQ(asc.rows.size(), 1000u);
    for (size_t i = 0; i < 100; ++i) EXPECT_TRUE(asc.at(i, 0).isNull) << i;
    EXPECT_FALSE(asc.at(100, 0).isNull);
    // Row 100 is the first non-NULL one, so comparing with the row before can start at 101. On
    // equal n the ids must rise, which shows that the sort is stable.
    for (size_t i = 101; i < 1000; ++i) {
        EXPECT_LE(asc.at(i - 1, 0).i, asc.at(i, 0).i);
        if (asc.at(i - 1, 0).i == asc.at(i, 0).i) {
            EXPECT_LT(asc.at(i - 1, 1).i, asc.at(i, 1).i);
        }
    }
    EXPECT_EQ(FindStep(PlanSteps(), 9)->op, 32);  // a key with NULLs never takes the radix path
    const auto desc = Ok("SELECT n FROM s ORDER BY n DESC");
    // NULLs count as the smallest value, so descending puts the 100 of them in rows 900 to 999 and
    // the largest n, 3, first.
    for (size_t i = 900; i < 1000; ++i) EXPECT_TRUE(desc.at(i, 0).isNull) << i;
    EXPECT_EQ(desc.at(0, 0).i, 3);

    // Text keys, two keys with mixed directions, and an alias as key.
    const auto two = Ok("SELECT txt, k FROM s ORDER BY txt DESC, k ASC LIMIT 3");
    EXPECT_EQ(two.Texts(0), (std::vector<std::string>{"w4", "w4", "w4"}));
    EXPECT_LT(two.at(0, 1).i, two.at(1, 1).i);
    const auto alias = Ok("SELECT k AS z FROM s ORDER BY z DESC LIMIT 2");
    EXPECT_EQ(alias.Ints(0), (std::vector<int64_t>{sorted[999], sorted[998]}));
}

TEST_F(SelectTest, OffsetAndLimit) {
    Ok("CREATE TABLE o (id INT)");
    std::string insert = "INSERT INTO o VALUES (0)";
    for (int i = 1; i < 12; ++i) insert += ", (" + std::to_string(i) + ")";
    Ok(insert);
    // Twelve rows, so OFFSET 10 leaves two although LIMIT allows five. An offset at or past the
    // row count gives an empty result and no error.
    EXPECT_EQ(Ok("SELECT * FROM o LIMIT 5 OFFSET 10").Ints(0), (std::vector<int64_t>{10, 11}));
    EXPECT_TRUE(Ok("SELECT * FROM o LIMIT 5 OFFSET 20").rows.empty());
    EXPECT_TRUE(Ok("SELECT * FROM o OFFSET 12").rows.empty());
    EXPECT_EQ(Ok("SELECT * FROM o OFFSET 9").Ints(0), (std::vector<int64_t>{9, 10, 11}));
    EXPECT_TRUE(Ok("SELECT * FROM o LIMIT 0").rows.empty());
    EXPECT_EQ(Ok("SELECT id FROM o WHERE id > 3 LIMIT 2").Ints(0), (std::vector<int64_t>{4, 5}));
    // LIMIT without ORDER BY or OFFSET is applied right after the WHERE.
    const auto steps = PlanSteps();
    ASSERT_GE(steps.size(), 3u);
    const auto* limit = FindStep(steps, 12);
    ASSERT_NE(limit, nullptr);
    // Ids 4 to 11 pass the WHERE, hence 8 rows into the limit step and 2 out of it.
    EXPECT_EQ(limit->rowsIn, 8u);
    EXPECT_EQ(limit->rowsOut, 2u);
    const auto* offset = FindStep((Ok("SELECT * FROM o LIMIT 5 OFFSET 10"), PlanSteps()), 11);
    ASSERT_NE(offset, nullptr);
    EXPECT_EQ(offset->rowsOut, 2u);
}

TEST_F(SelectTest, RowCapAndCutAtCapacity) {
    Create("big", {{"id", DODB_INT, 0}});
    for (int32_t i = 0; i < 60000; ++i) {
        const void* cells[1] = {&i};
        ASSERT_GE(dodb_insert_row("big", 3, cells), 0);
    }
    // At 5 bytes a row, 50,000 rows need about 250 KB, so the 8 MiB buffer cannot be what cuts the
    // answer.
    const auto all = Ok("SELECT id FROM big", 8u << 20);
    EXPECT_EQ(all.rowCountField, 50000u);
    ASSERT_EQ(all.rows.size(), 50000u);
    EXPECT_EQ(all.at(49999, 0).i, 49999);
    EXPECT_TRUE(all.cut);  // a short answer says so
    // Exactly as many matches as the cap allows: nothing is left out, so `cut` must stay false.
    const auto whole = Ok("SELECT id FROM big WHERE id < 50000", 8u << 20);
    EXPECT_EQ(whole.rows.size(), 50000u);
    EXPECT_FALSE(whole.cut);

    // Header (9 + 2 + 2) and two and a half rows of 5 bytes.
    const auto cut = Exec("SELECT id FROM big WHERE id < 10", 13 + 12);
    // The result code is the number of bytes written: 13 for the header and two whole rows of 5.
    // The third row has only 2 bytes left and is dropped, not split.
    EXPECT_EQ(cut.rc, 13 + 10);
    ASSERT_TRUE(cut.decoded);
    EXPECT_EQ(cut.rowCountField, 2u);
    EXPECT_EQ(cut.Ints(0), (std::vector<int64_t>{0, 1}));
    EXPECT_TRUE(cut.cut);
    // One byte less than the header needs is an error and not an empty answer.
    EXPECT_EQ(Exec("SELECT id FROM big", 12).rc, DODB_E_SMALL_BUFFER);
}

TEST_F(SelectTest, CompositeColumnsAsOneValue) {
    Create("c", {{"id", DODB_INT, 0}});
    // p is declared as one FLOAT entry whose flags carry VEC3, and the table call expands it to
    // three lanes: with id that makes 4 stored columns.
    dodb_schema_column cols[2] = {{"id", 2, DODB_INT, 0, 0},
                                  {"p", 1, DODB_FLOAT, uint32_t(DODB_VEC3) << DODB_COL_COMPOSITE_SHIFT, 0}};
    dodb_table* t = nullptr;
    ASSERT_EQ(dodb_create_table_expanded("v", 1, cols, 2, &t), 0);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->columnCount, 4u);
    const int32_t id0 = 1, id1 = 2;
    const float lanes[3] = {1.5f, 2.5f, 3.5f};
    // Rows are inserted by stored column, so each lane has its own pointer, and nullptr makes one
    // lane NULL without touching the others.
    const void* row0[4] = {&id0, &lanes[0], &lanes[1], &lanes[2]};
    const void* row1[4] = {&id1, &lanes[0], nullptr, &lanes[2]};
    ASSERT_GE(dodb_insert_row("v", 1, row0), 0);
    ASSERT_GE(dodb_insert_row("v", 1, row1), 0);
    const auto r = Ok("SELECT * FROM v");
    ASSERT_EQ(r.columns.size(), 2u);
    EXPECT_EQ(r.columns[1].kind, 16u);
    EXPECT_EQ(r.columns[1].name, "p");
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.at(0, 1).lanes, 3);
    // Bit i of the mask is set when lane i has a value: 7 is all three, and 5 is lanes 0 and 2.
    EXPECT_EQ(r.at(0, 1).laneMask, 7u);
    EXPECT_EQ(r.at(0, 1).laneValues, (std::vector<float>{1.5f, 2.5f, 3.5f}));
    // Column 2 is the middle lane. Its NULL is checked only if the column has a validity bitmap;
    // the lane then reads as 0.
    if (t->columns[2].validity) {
        EXPECT_EQ(r.at(1, 1).laneMask, 5u);
        EXPECT_EQ(r.at(1, 1).laneValues, (std::vector<float>{1.5f, 0.0f, 3.5f}));
    }
    // A lane can be picked by letter or by its stored name: p.y is lane 1 and p_2 is lane 2, each
    // returned as a column of its own.
    const auto lane = Ok("SELECT p.y, p_2 FROM v");
    ASSERT_EQ(lane.columns.size(), 2u);
    EXPECT_EQ(lane.columns[0].kind, DODB_FLOAT);
    EXPECT_DOUBLE_EQ(lane.at(0, 0).d, 2.5);
    EXPECT_DOUBLE_EQ(lane.at(0, 1).d, 3.5);
}

}  // namespace
