// Aggregates through dodb_exec: one-row results (kinds, names, NULL skipping and NULL for
// empty inputs, the filter-count and fused shortcuts), and GROUP BY on the dense, hashed
// and general paths with HAVING, ORDER BY and LIMIT.
#include <cstring>
#include <map>
#include <string>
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

// Each test builds its own tables, since several expect exact rows and plan steps that depend on
// the stored data.
class AggregateTest : public StoreFixture {
protected:
    // The base fixture is set up first. Clearing the statement cache then makes each test start
    // without statements cached by an earlier one, which matters because the tests reuse the same
    // SQL text and look at the plan.
    void SetUp() override {
        StoreFixture::SetUp();
        dodb_stmt_cache_clear();
    }
    // g: k INT, v INT, w INT (NULL in two rows), f DOUBLE, s VARCHAR
    void MakeG() {
        Ok("CREATE TABLE g (k INT, v INT, w INT, f DOUBLE, s VARCHAR)");
        // The NULLs in w sit in the rows with v = 2 and v = 4. Group 12 therefore mixes a NULL
        // with a 7, while group 20 has nothing but a NULL, which gives both NULL cases under GROUP
        // BY.
        Ok("INSERT INTO g VALUES (10, 1, 100, 0.5, 'a'), (12, 2, NULL, 1.5, 'b'), (10, 3, 5, 2.0, 'a'),"
           " (20, 4, NULL, -1.0, 'c'), (12, 5, 7, 3.0, 'b'), (10, 6, -2, 0.25, 'a')");
    }
};

TEST_F(AggregateTest, OneRowResults) {
    MakeG();
    struct Case {
        const char* sql;
        std::vector<std::pair<uint32_t, std::string>> header;
        // INT64_MIN is the marker for an expected NULL, so no case can use it as a real expected
        // value.
        std::vector<int64_t> ints;  // INT64_MIN: NULL
    } cases[] = {
        {"SELECT COUNT(*) FROM g WHERE v > 2", {{DODB_BIGINT, "count"}}, {4}},
        {"SELECT COUNT(*) AS n FROM g", {{DODB_BIGINT, "n"}}, {6}},
        {"SELECT SUM(v), MAX(k) FROM g", {{DODB_BIGINT, "sum"}, {DODB_BIGINT, "max"}}, {21, 20}},
        {"SELECT COUNT(w), SUM(w), MIN(w), MAX(w) FROM g",
         {{DODB_BIGINT, "count"}, {DODB_BIGINT, "sum"}, {DODB_BIGINT, "min"}, {DODB_BIGINT, "max"}},
         {4, 110, -2, 100}},
        {"SELECT MIN(w) FROM g WHERE k = 20", {{DODB_BIGINT, "min"}}, {INT64_MIN}},  // only NULL cells
        {"SELECT SUM(v) FROM g WHERE v > 100", {{DODB_BIGINT, "sum"}}, {INT64_MIN}},
        {"SELECT MIN(v) FROM g WHERE k = 10", {{DODB_BIGINT, "min"}}, {1}},
        {"SELECT MAX(v) FROM g WHERE k <> 10", {{DODB_BIGINT, "max"}}, {5}},
        {"SELECT COUNT(*) FROM g WHERE w > 0", {{DODB_BIGINT, "count"}}, {3}},
    };
    for (const auto& c : cases) {
        const auto r = Ok(c.sql);
        // The ASSERT checks guard the indexing below: a result with too few columns or rows ends
        // the test instead of being read out of range.
        ASSERT_TRUE(r.decoded) << c.sql;
        ASSERT_EQ(r.columns.size(), c.header.size()) << c.sql;
        for (size_t i = 0; i < c.header.size(); ++i) {
            EXPECT_EQ(r.columns[i].kind, c.header[i].first) << c.sql;
            EXPECT_EQ(r.columns[i].name, c.header[i].second) << c.sql;
        }
        ASSERT_EQ(r.rows.size(), 1u) << c.sql;
        for (size_t i = 0; i < c.ints.size(); ++i) {
            if (c.ints[i] == INT64_MIN) EXPECT_TRUE(r.at(0, i).isNull) << c.sql << " column " << i;
            else EXPECT_EQ(r.at(0, i).i, c.ints[i]) << c.sql << " column " << i;
        }
    }
    // AVG divides by the non-NULL cells only: w holds 100, 5, 7 and -2, so 110 / 4 = 27.5, not 110
    // / 6. It is a DOUBLE even over an INT column, and SUM keeps the DOUBLE kind of f.
    const auto avg = Ok("SELECT AVG(w), SUM(f), MIN(f) FROM g");
    EXPECT_EQ(avg.columns[0].kind, DODB_DOUBLE);
    EXPECT_EQ(avg.columns[1].kind, DODB_DOUBLE);
    EXPECT_DOUBLE_EQ(avg.at(0, 0).d, 27.5);
    EXPECT_DOUBLE_EQ(avg.at(0, 1).d, 6.25);
    EXPECT_DOUBLE_EQ(avg.at(0, 2).d, -1.0);
}

TEST_F(AggregateTest, EmptyTableGivesNullExceptCount) {
    Ok("CREATE TABLE e (x INT, y BIGINT)");
    const auto r = Ok("SELECT MIN(x), MAX(x), SUM(x), AVG(x), COUNT(*), COUNT(x), MIN(y) FROM e");
    ASSERT_EQ(r.rows.size(), 1u);
    // Columns 4 and 5 are the two COUNTs, which give 0 on an empty table; the others have no value
    // to report and must be NULL.
    for (int i : {0, 1, 2, 3, 6}) EXPECT_TRUE(r.at(0, i).isNull) << i;
    EXPECT_EQ(r.at(0, 4).i, 0);
    EXPECT_EQ(r.at(0, 5).i, 0);
    // Each aggregate is also run alone, because a single-aggregate statement may be planned
    // differently from the combined one above.
    for (const char* sql : {"SELECT MIN(x) FROM e", "SELECT MAX(x) FROM e", "SELECT AVG(x) FROM e"})
        EXPECT_TRUE(Ok(sql).at(0, 0).isNull) << sql;
}

TEST_F(AggregateTest, ShortcutStepsAndRefusals) {
    MakeG();
    struct Case {
        const char* sql;
        uint16_t op;
    } cases[] = {
        {"SELECT COUNT(*) FROM g WHERE v > 2", 21},
        {"SELECT SUM(v) FROM g WHERE k > 10", 17},
        {"SELECT COUNT(*) FROM g", 22},
        {"SELECT SUM(v) FROM g", 19},
        {"SELECT SUM(w) FROM g WHERE k > 10", 19},  // NULL cells in w: no fused kernel
    };
    for (const auto& c : cases) {
        Ok(c.sql);
        // PlanSteps() takes no statement, so it is read straight after the one it describes,
        // before another Ok() runs.
        const auto* step = FindStep(PlanSteps(), 4);
        ASSERT_NE(step, nullptr) << c.sql;
        EXPECT_EQ(step->op, c.op) << c.sql;
    }
    // The values must hold whichever step is chosen. k > 10 keeps the rows with v = 2, 4 and 5:
    // their v adds up to 11, while w has only one non-NULL cell, 7.
    EXPECT_EQ(Ok("SELECT SUM(w) FROM g WHERE k > 10").at(0, 0).i, 7);
    EXPECT_EQ(Ok("SELECT SUM(v) FROM g WHERE k > 10").at(0, 0).i, 11);

    struct Refusal {
        const char* sql;
        int64_t rc;
    } refusals[] = {
        {"SELECT k, COUNT(*) FROM g", DODB_E_AGGREGATE_MIX},
        {"SELECT SUM(nope) FROM g", DODB_E_NO_COLUMN},
        {"SELECT SUM(*) FROM g", DODB_E_FAILED},
        {"SELECT SUM(s) FROM g", DODB_E_KIND},
        {"SELECT k, SUM(v) FROM g GROUP BY nope", DODB_E_NO_COLUMN},
        {"SELECT s, COUNT(*) FROM g GROUP BY s ORDER BY s", DODB_E_KIND},
    };
    // Exec is used here rather than Ok because these statements are expected to fail, each with
    // its own code.
    for (const auto& r : refusals) EXPECT_EQ(Exec(r.sql).rc, r.rc) << r.sql;
    EXPECT_EQ(Exec("SELECT SUM(*) FROM g").message,
              "only COUNT takes * in this dialect; SUM, MIN, MAX and AVG take a column");
}

TEST_F(AggregateTest, GroupByPaths) {
    MakeG();
    // Dense: keys 10..20, ascending key order.
    const auto dense = Ok("SELECT k, SUM(v), COUNT(*) FROM g GROUP BY k");
    EXPECT_EQ(FindStep(PlanSteps(), 5)->op, 23);
    ASSERT_EQ(dense.columns.size(), 3u);
    EXPECT_EQ(dense.columns[0].kind, DODB_INT);
    EXPECT_EQ(dense.columns[0].name, "k");
    // There is no ORDER BY, so this comparison relies on the dense path writing its groups by
    // ascending key.
    EXPECT_EQ(dense.Ints(0), (std::vector<int64_t>{10, 12, 20}));
    EXPECT_EQ(dense.Ints(1), (std::vector<int64_t>{10, 7, 4}));
    EXPECT_EQ(dense.Ints(2), (std::vector<int64_t>{3, 2, 1}));

    // HAVING uses an aggregate that is not in the select list. Key 20 has one row and is dropped.
    const auto having = Ok("SELECT k, SUM(v) FROM g GROUP BY k HAVING COUNT(*) > 1");
    EXPECT_EQ(having.Ints(0), (std::vector<int64_t>{10, 12}));
    EXPECT_NE(FindStep(PlanSteps(), 6), nullptr);

    // NULL cells in w: the general engine, which skips them.
    const auto general = Ok("SELECT k, SUM(w), COUNT(w) FROM g GROUP BY k ORDER BY k");
    EXPECT_EQ(FindStep(PlanSteps(), 5)->op, 25);
    // Rows are looked up by key, so their order is not checked here. -999 stands for a NULL sum, a
    // value no group can reach with this data.
    std::map<int64_t, std::pair<int64_t, int64_t>> got;
    for (size_t i = 0; i < general.rows.size(); ++i)
        got[general.at(i, 0).i] = {general.at(i, 1).isNull ? -999 : general.at(i, 1).i, general.at(i, 2).i};
    EXPECT_EQ(got[10], std::make_pair(int64_t(103), int64_t(3)));
    EXPECT_EQ(got[12], std::make_pair(int64_t(7), int64_t(1)));
    // A group whose w cells are all NULL still gets a row, with a NULL sum and a count of 0.
    EXPECT_EQ(got[20], std::make_pair(int64_t(-999), int64_t(0)));

    // WHERE runs before grouping: it removes the v = 1 row, leaving 'a' and 'b' with two rows each
    // and 'c' with one, which HAVING drops. The list is compared in order, so 'a' must come first.
    const auto generalHaving = Ok("SELECT s, COUNT(*) FROM g WHERE v > 1 GROUP BY s HAVING COUNT(*) > 1");
    EXPECT_EQ(generalHaving.Texts(0), (std::vector<std::string>{"a", "b"}));

    // Hashed: a key range over 4096.
    Ok("CREATE TABLE hk (k INT, v INT)");
    // Keys run from -50000 to 100000, a span of 150000, and two of them repeat so that sums must
    // be merged: 1 gives 1 + 3 = 4 and 100000 gives 2 + 5 = 7.
    Ok("INSERT INTO hk VALUES (1, 1), (100000, 2), (1, 3), (-50000, 4), (100000, 5)");
    const auto hashed = Ok("SELECT k, SUM(v) FROM hk GROUP BY k ORDER BY k");
    EXPECT_EQ(FindStep(PlanSteps(), 5)->op, 24);
    EXPECT_EQ(hashed.Ints(0), (std::vector<int64_t>{-50000, 1, 100000}));
    EXPECT_EQ(hashed.Ints(1), (std::vector<int64_t>{4, 4, 7}));

    // ORDER BY an aggregate with LIMIT; LIMIT alone keeps the first groups written.
    Ok("CREATE TABLE ol (k INT, v INT)");
    // Key 2 appears twice, so its sum is 50 + 1 = 51 and it is the only key with a count of 2.
    Ok("INSERT INTO ol VALUES (1, 5), (2, 50), (3, 7), (4, 70), (5, 1), (2, 1)");
    const auto top = Ok("SELECT k, SUM(v) FROM ol GROUP BY k ORDER BY SUM(v) DESC LIMIT 3");
    EXPECT_EQ(top.Ints(0), (std::vector<int64_t>{4, 2, 3}));
    EXPECT_EQ(top.Ints(1), (std::vector<int64_t>{70, 51, 7}));
    // The steps are saved in a local because both checks concern the statement above, and more
    // statements follow.
    const auto steps = PlanSteps();
    EXPECT_NE(FindStep(steps, 9), nullptr);
    EXPECT_NE(FindStep(steps, 12), nullptr);
    EXPECT_EQ(Ok("SELECT k, SUM(v) FROM ol GROUP BY k LIMIT 2").Ints(0), (std::vector<int64_t>{1, 2}));
    // Here ORDER BY names the aggregate by its alias n instead of repeating COUNT(*).
    EXPECT_EQ(Ok("SELECT k, COUNT(*) AS n FROM ol GROUP BY k ORDER BY n DESC LIMIT 1").Ints(0),
              (std::vector<int64_t>{2}));
}

}  // namespace
