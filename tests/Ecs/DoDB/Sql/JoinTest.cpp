// Joins through dodb_exec: nested loop and unique-index probe give the same pairs, aliases
// and qualifiers, WHERE over pairs, LIMIT, keys compared by value across kinds, refused
// ON operators, three-table odometer joins and GROUP BY over a pair.
#include <string>
#include <utility>
#include <vector>

#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/DoDB/Sql/DoDbSqlCache.h"
#include "ResultDecode.h"

namespace {

using namespace dodbtest;
using resultdecode::Exec;
using resultdecode::FindStep;
using resultdecode::Ok;
using resultdecode::PlanSteps;

using Pairs = std::vector<std::pair<int64_t, int64_t>>;

// NULL becomes -1 so that rows compare as plain integers, which means a real -1 looks the same.
// Row order is kept, so comparing two results also compares their order.
Pairs PairsOf(const resultdecode::Result& r, size_t a = 0, size_t b = 1) {
    Pairs out;
    for (size_t i = 0; i < r.rows.size(); ++i)
        out.emplace_back(r.at(i, a).isNull ? -1 : r.at(i, a).i, r.at(i, b).isNull ? -1 : r.at(i, b).i);
    return out;
}

class JoinTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // Each test creates its tables anew under the same names, so statements cached by an
        // earlier test must not be reused.
        dodb_stmt_cache_clear();
        Ok("CREATE TABLE a (id INT, bid INT, flag INT, v INT)");
        // On a.id = b.aid, row 1 matches twice, row 3 once, and rows 2 and 4 not at all. On a.bid
        // = b.id, rows 1 and 3 share key 10 and the 99 finds no partner.
        Ok("INSERT INTO a VALUES (1, 10, 1, 100), (2, 20, 0, 200), (3, 10, NULL, 300), (4, 99, 1, 400)");
        Ok("CREATE TABLE b (id INT, aid INT, v INT)");
        Ok("INSERT INTO b VALUES (10, 1, 7), (20, 1, 8), (30, 3, 9)");
    }
};

TEST_F(JoinTest, StarAndOrderOfPairs) {
    const auto r = Ok("SELECT * FROM a JOIN b ON a.id = b.aid");
    ASSERT_TRUE(r.decoded);
    // Four columns of a followed by three of b. Both id columns keep their bare name, so they are
    // told apart by position, 0 and 4.
    ASSERT_EQ(r.columns.size(), 7u);
    EXPECT_EQ(r.columns[0].name, "id");
    EXPECT_EQ(r.columns[4].name, "id");
    EXPECT_EQ(PairsOf(r, 0, 4), (Pairs{{1, 10}, {1, 20}, {3, 30}}));
    const auto steps = PlanSteps();
    const auto* join = FindStep(steps, 7);
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(join->op, 26);
    EXPECT_EQ(join->rowsOut, 3u);
    // The scans before the join are its children.
    for (const auto& s : steps)
        if (s.type == 1) {
            // A scan still marked pending would be detached from the plan tree.
            EXPECT_NE(s.parent, kDoDbPlanParentPending);
        }
    EXPECT_EQ(FindStep(steps, 13)->op, 34);
}

TEST_F(JoinTest, UniqueIndexProbeGivesTheSamePairs) {
    // This has to run before the index exists, so that the same query is planned once as a loop
    // and once as a probe.
    const auto loop = Ok("SELECT a.id, b.id FROM a JOIN b ON a.bid = b.id");
    EXPECT_EQ(FindStep(PlanSteps(), 7)->op, 26);
    Ok("CREATE INDEX ON b (id)");
    const auto probe = Ok("SELECT a.id, b.id FROM a JOIN b ON a.bid = b.id");
    const auto steps = PlanSteps();
    const auto* join = FindStep(steps, 7);
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(join->op, 27);
    EXPECT_NE(FindStep(steps, 8), nullptr);  // the index step of the probe side
    // The probe must keep the order of the left table as well as the pairs, since the comparison
    // is ordered. Key 10 is probed twice, for rows 1 and 3.
    EXPECT_EQ(PairsOf(probe), PairsOf(loop));
    EXPECT_EQ(PairsOf(probe), (Pairs{{1, 10}, {2, 20}, {3, 10}}));
}

TEST_F(JoinTest, AliasesQualifiersWhereAndLimit) {
    const auto aliased = Ok("SELECT x.v, y.v, v FROM a x JOIN b y ON x.id = y.aid");
    ASSERT_EQ(aliased.columns.size(), 3u);
    // v unqualified: the left table's column.
    EXPECT_EQ(aliased.Ints(0), (std::vector<int64_t>{100, 100, 300}));
    EXPECT_EQ(aliased.Ints(1), (std::vector<int64_t>{7, 8, 9}));
    EXPECT_EQ(aliased.Ints(2), aliased.Ints(0));

    // Filters apply to joined pairs. With flag <> 1 the result is empty because row 2 has flag 0
    // but no partner in b, and the NULL flag of row 3 does not satisfy the comparison. LIMIT
    // counts pairs, and swapping the sides of ON changes neither pairs nor order.
    struct Case {
        const char* sql;
        Pairs pairs;
    } cases[] = {
        {"SELECT a.id, b.id FROM a JOIN b ON a.id = b.aid WHERE a.flag = 1", {{1, 10}, {1, 20}}},  // NULL flag: no
        {"SELECT a.id, b.id FROM a JOIN b ON a.id = b.aid WHERE b.v > 7", {{1, 20}, {3, 30}}},
        {"SELECT a.id, b.id FROM a JOIN b ON a.id = b.aid WHERE b.v > 7 AND a.v < 300", {{1, 20}}},
        {"SELECT a.id, b.id FROM a JOIN b ON a.id = b.aid WHERE a.flag <> 1", {}},
        {"SELECT a.id, b.id FROM a JOIN b ON a.id = b.aid LIMIT 2", {{1, 10}, {1, 20}}},
        {"SELECT a.id, b.id FROM a JOIN b ON b.aid = a.id", {{1, 10}, {1, 20}, {3, 30}}},
    };
    for (const auto& c : cases) EXPECT_EQ(PairsOf(Ok(c.sql)), c.pairs) << c.sql;
}

TEST_F(JoinTest, RefusedOnConditionsAndColumns) {
    // A non-equality between columns gets its own code, while an equality with a literal shares
    // DODB_E_FAILED with the unknown table.
    struct Case {
        const char* sql;
        int64_t rc;
        uint8_t status;
    } cases[] = {
        {"SELECT * FROM a JOIN b ON a.id < b.aid", DODB_E_WHERE, 4},
        {"SELECT * FROM a JOIN b ON a.id <> b.aid", DODB_E_WHERE, 4},
        {"SELECT * FROM a JOIN b ON a.id = 3", DODB_E_FAILED, 4},
        {"SELECT * FROM a JOIN nowhere ON a.id = nowhere.x", DODB_E_FAILED, 4},
        {"SELECT a.nope FROM a JOIN b ON a.id = b.aid", DODB_E_NO_COLUMN, 4},
    };
    for (const auto& c : cases) {
        const auto r = Exec(c.sql);
        EXPECT_EQ(r.rc, c.rc) << c.sql;
        EXPECT_EQ(r.status, c.status) << c.sql;
    }
    // The code alone does not tell the unknown table from the literal case, so the message is
    // checked as well.
    EXPECT_EQ(Exec("SELECT * FROM a JOIN nowhere ON a.id = nowhere.x").message, "table not found");
}

// Keys of different kinds compare by value: INT with BIGINT, INT8 read at its own width,
// a negative signed key never equal to a large unsigned one.
TEST_F(JoinTest, KeysCompareByValueAcrossKinds) {
    Ok("CREATE TABLE p (k INT, tag INT)");
    Ok("INSERT INTO p VALUES (-1, 1), (5, 2), (300, 3), (-2147483648, 4)");
    Ok("CREATE TABLE q (k BIGINT, u UINT32, s INT8, tag INT)");
    // The rows are chosen to catch raw bit comparison: 4294967295 has the 32-bit pattern of -1,
    // and 44 is what 300 becomes when cut to 8 bits. Neither may match.
    Ok("INSERT INTO q VALUES (-1, 4294967295, -1, 10), (5, 5, 5, 20), (4294967595, 300, 44, 30),"
       " (-2147483648, 0, 0, 40)");
    struct Case {
        const char* sql;
        Pairs pairs;
        uint16_t op;
    } cases[] = {
        {"SELECT p.tag, q.tag FROM p JOIN q ON p.k = q.k", {{1, 10}, {2, 20}, {4, 40}}, 29},
        {"SELECT p.tag, q.tag FROM p JOIN q ON p.k = q.u", {{2, 20}, {3, 30}}, 26},
        {"SELECT p.tag, q.tag FROM p JOIN q ON p.k = q.s", {{1, 10}, {2, 20}}, 29},
    };
    // Tags are compared instead of keys, so the key -1 cannot be confused with the -1 that stands
    // for NULL. The op shows that the UINT32 key takes a different join step from the two signed
    // ones.
    for (const auto& c : cases) {
        EXPECT_EQ(PairsOf(Ok(c.sql)), c.pairs) << c.sql;
        EXPECT_EQ(FindStep(PlanSteps(), 7)->op, c.op) << c.sql;
    }
    Ok("CREATE INDEX ON q (k)");  // a unique BIGINT index: the INT keys probe it by value
    EXPECT_EQ(PairsOf(Ok("SELECT p.tag, q.tag FROM p JOIN q ON p.k = q.k")), (Pairs{{1, 10}, {2, 20}, {4, 40}}));
    EXPECT_EQ(FindStep(PlanSteps(), 7)->op, 27);
    // With an index on the unsigned column, the key -1 must still miss the entry 4294967295.
    Ok("CREATE INDEX ON q (u)");
    EXPECT_EQ(PairsOf(Ok("SELECT p.tag, q.tag FROM p JOIN q ON p.k = q.u")), (Pairs{{2, 20}, {3, 30}}));
}

TEST_F(JoinTest, ThreeTablesWithAliasesAndWhere) {
    Ok("CREATE TABLE c (bid INT, w INT)");
    Ok("INSERT INTO c VALUES (20, 1), (10, 2), (10, 3), (30, 4)");
    // The rightmost table varies fastest: pair (1, 10) meets w 2 and 3 in insertion order, then
    // (1, 20) meets 1 and (3, 30) meets 4.
    const auto r = Ok("SELECT x.id, y.id, z.w FROM a x JOIN b y ON x.id = y.aid JOIN c z ON y.id = z.bid");
    ASSERT_EQ(r.rows.size(), 4u);
    EXPECT_EQ(r.Ints(0), (std::vector<int64_t>{1, 1, 1, 3}));
    EXPECT_EQ(r.Ints(1), (std::vector<int64_t>{10, 10, 20, 30}));
    EXPECT_EQ(r.Ints(2), (std::vector<int64_t>{2, 3, 1, 4}));
    const auto steps = PlanSteps();
    EXPECT_EQ(FindStep(steps, 7)->op, 30);
    const auto filtered =
        Ok("SELECT x.id, z.w FROM a x JOIN b y ON x.id = y.aid JOIN c z ON y.id = z.bid WHERE z.w > 1 LIMIT 2");
    // The filter drops the row with w = 1 before LIMIT counts, leaving w 2, 3 and 4, of which the
    // first two are returned.
    EXPECT_EQ(PairsOf(filtered), (Pairs{{1, 2}, {1, 3}}));
    // 4 + 3 + 2 columns.
    EXPECT_EQ(Ok("SELECT * FROM a JOIN b ON a.id = b.aid JOIN c ON b.id = c.bid").columns.size(), 9u);
    // A qualifier that names no joined table fails the statement.
    EXPECT_EQ(Exec("SELECT * FROM a JOIN b ON a.id = b.aid JOIN c ON zz.id = c.bid").rc, DODB_E_FAILED);
}

TEST_F(JoinTest, GroupByOverAPair) {
    // The bare id in GROUP BY means the left table's column: b values 7 and 8 fall into group 1
    // and give 15. Grouping by b.id would have produced three groups instead of two.
    const auto sums = Ok("SELECT a.id, SUM(b.v) FROM a JOIN b ON a.id = b.aid GROUP BY id");
    ASSERT_EQ(sums.columns.size(), 2u);
    EXPECT_EQ(sums.columns[1].name, "sum");
    EXPECT_EQ(PairsOf(sums), (Pairs{{1, 15}, {3, 9}}));
    EXPECT_EQ(FindStep(PlanSteps(), 5)->op, 23);
    // The group key comes back as the first column although it is not selected, so the count sits
    // at index 1. HAVING drops group 3, which has a single pair.
    const auto counted = Ok("SELECT COUNT(*) AS n FROM a JOIN b ON a.id = b.aid GROUP BY id HAVING COUNT(*) > 1");
    EXPECT_EQ(counted.columns[1].name, "n");
    EXPECT_EQ(PairsOf(counted), (Pairs{{1, 2}}));
    // AVG goes to the pair-grouping engine.
    const auto avg = Ok("SELECT AVG(b.v) FROM a JOIN b ON a.id = b.aid GROUP BY id");
    EXPECT_EQ(FindStep(PlanSteps(), 5)->op, 25);
    ASSERT_EQ(avg.rows.size(), 2u);
}

// Outer-join words are refused where they would be read as an alias (the join would come out
// inner), and a select list the join cannot compute in full is refused, never answered short.
TEST_F(JoinTest, RefusedRatherThanAnsweredWrong) {
    // The word must occur in the error message, in capitals however the query spelled it. Refusal
    // also covers INNER, an alias introduced by AS, and a trailing word with no join after it.
    struct Case {
        const char* sql;
        const char* word;
    } cases[] = {
        {"SELECT * FROM a LEFT JOIN b ON a.id = b.aid", "LEFT"},
        {"SELECT * FROM a right JOIN b ON a.id = b.aid", "RIGHT"},
        {"SELECT * FROM a Full JOIN b ON a.id = b.aid", "FULL"},
        {"SELECT * FROM a INNER JOIN b ON a.id = b.aid", "INNER"},
        {"SELECT * FROM a AS outer JOIN b ON a.id = b.aid", "OUTER"},
        {"SELECT * FROM a CROSS JOIN b ON a.id = b.aid", "CROSS"},
        {"SELECT * FROM a JOIN b natural ON a.id = b.aid", "NATURAL"},
        {"SELECT * FROM a left", "LEFT"},
        {"SELECT SUM(b.v), COUNT(*) FROM a JOIN b ON a.id = b.aid GROUP BY id", "one aggregate"},
        {"SELECT a.id, SUM(b.v), MAX(b.v) FROM a JOIN b ON a.id = b.aid GROUP BY id", "one aggregate"},
        {"SELECT SUM(b.v) FROM a JOIN b ON a.id = b.aid", "GROUP BY"},
        {"SELECT COUNT(*) FROM a JOIN b ON a.id = b.aid", "GROUP BY"},
        {"SELECT a.flag, COUNT(*) FROM a JOIN b ON a.id = b.aid JOIN b AS c ON b.id = c.id GROUP BY flag",
         "GROUP BY over more than two joined tables is not supported"},
    };
    for (const auto& c : cases) {
        const auto r = Exec(c.sql);
        EXPECT_EQ(r.rc, DODB_E_FAILED) << c.sql;
        EXPECT_EQ(r.status, 4) << c.sql;
        EXPECT_NE(r.message.find(c.word), std::string::npos) << c.sql << ": " << r.message;
    }
    // a join answer the buffer cannot hold whole says it was cut; a whole one does not
    const auto whole = Exec("SELECT a.id, b.id FROM a JOIN b ON a.id = b.aid");
    EXPECT_EQ(whole.rows.size(), 3u);
    EXPECT_FALSE(whole.cut);
    // Both flag values must mark a shortened answer in the same way.
    for (uint32_t flags : {0u, 1u}) {
        // 9 + 8 + 22 = 39 bytes. The low-level call is used because the test has to set the exact
        // output size.
        std::vector<uint8_t> out(9 + 2 * 4 + 2 * 11);  // header and two of the three pairs
        const std::string q = "SELECT a.id, b.id FROM a JOIN b ON a.id = b.aid";
        const int64_t n = dodb_exec_flags(q.data(), q.size(), out.data(), out.size(), flags);
        // The counts can be read only if the header was written, so this check has to stop the
        // test.
        ASSERT_GT(n, 9) << flags;
        uint32_t columns = 0, rows = 0;
        // The two counts follow the status byte at offsets 1 and 5, which are not aligned for a
        // 32-bit read, hence the copies.
        std::memcpy(&columns, out.data() + 1, 4);
        std::memcpy(&rows, out.data() + 5, 4);
        EXPECT_LT(rows, 3u) << flags;
        // The cut mark is a bit inside the column count, so a reader has to mask it off before
        // using the number; the remainder must still be 2.
        EXPECT_NE(columns & kDoDbResultCut, 0u) << flags;
        EXPECT_EQ(columns & ~kDoDbResultCut, 2u) << flags;
    }
    // the words stay usable where they are no alias
    Ok("CREATE TABLE lr (\"left\" INT, v INT)");
    // A quoted left is an ordinary column name: 2 columns of lr plus 4 of a.
    EXPECT_EQ(Ok("SELECT * FROM lr x JOIN a ON x.v = a.id").columns.size(), 6u);
}

}  // namespace
