// Where the dialect meets SQL written for other engines: a column qualified by its table (or
// the table's alias) answers as the bare column does, in GROUP BY and ORDER BY as in the
// select list, WHERE and aggregate arguments, over one table and over a join, with SQLite's
// answers beside; and every form the dialect leaves out is refused with a message that names
// it, never a bare "parse error".
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/DoDB/Sql/DoDbSqlCache.h"
#include "ResultDecode.h"

namespace {

using namespace dodbtest;
using resultdecode::Exec;
using resultdecode::Ok;

// Runs one small schema through DoDB and, for the first test, through an in-memory SQLite database
// as well, and checks which SELECT forms answer alike and which statements are refused. Each
// DialectForms test starts with t1 and t2 filled from this list. DoDbRows and SqliteRows turn the
// two engines' results into the same text form, one string per row, so that whole results compare
// as vectors of strings. The second test compares no rows: it looks at the return code and, for
// most statements, at the exact message.
const char* const kDialectFormsSchema[] = {
    "CREATE TABLE t1 (id INT, g INT, v INT, s VARCHAR)",
    "INSERT INTO t1 VALUES (1, 10, 5, 'a'), (2, 10, 7, 'b'), (3, 20, 1, 'c'), (4, 30, 9, 'd'), (5, 20, 2, 'e')",
    "CREATE TABLE t2 (id INT, t1id INT, w INT)",
    "INSERT INTO t2 VALUES (100, 1, 3), (101, 1, 4), (102, 3, 8), (103, 4, 1), (104, 4, 6), (105, 9, 2)",
};

// One row as text: integers as numbers, reals with six digits, NULL as NULL.
std::vector<std::string> DoDbRows(const resultdecode::Result& r) {
    // The text form must stay the same as in SqliteRows below: a change to a number format or to
    // the quoting in one of them makes equal results compare as different.
    std::vector<std::string> out;
    for (const auto& row : r.rows) {
        std::string line;
        for (const auto& v : row) {
            // A text longer than the buffer is cut by snprintf, not overrun. SqliteRows uses the
            // same size, so both sides cut at the same place; the texts in the schema are one
            // letter long.
            char cell[64];
            // NULL is tested before the kind, so a NULL of any kind prints the bare word, while a
            // text holding those four letters would print with quotes around it.
            if (v.isNull) std::snprintf(cell, sizeof cell, "NULL");
            else if (v.kind == DODB_FLOAT || v.kind == DODB_DOUBLE) std::snprintf(cell, sizeof cell, "%.6g", v.d);
            else if (v.kind == DODB_VARCHAR) std::snprintf(cell, sizeof cell, "'%s'", v.bytes.c_str());
            else std::snprintf(cell, sizeof cell, "%lld", static_cast<long long>(v.i));
            // The bar after each cell keeps the borders visible: cells 1 and 23 give "1|23|",
            // cells 12 and 3 give "12|3|".
            line += std::string(cell) + "|";
        }
        out.push_back(line);
    }
    return out;
}

// Returns the rows in the order SQLite steps through them. On a statement that does not prepare it
// fills *error and returns no rows; on success *error is left as it was, so the caller passes an
// empty string.
std::vector<std::string> SqliteRows(sqlite3* db, const std::string& sql, std::string* error) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        *error = sqlite3_errmsg(db);
        // Nothing is finalized here because a failed prepare sets the statement pointer to null.
        return out;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::string line;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            char cell[64];
            // The type is that of the value in this row, not the declared type of the column, and
            // it is asked before any sqlite3_column call that could convert the value.
            switch (sqlite3_column_type(st, c)) {
                case SQLITE_NULL: std::snprintf(cell, sizeof cell, "NULL"); break;
                case SQLITE_INTEGER: std::snprintf(cell, sizeof cell, "%lld", sqlite3_column_int64(st, c)); break;
                case SQLITE_FLOAT: std::snprintf(cell, sizeof cell, "%.6g", sqlite3_column_double(st, c)); break;
                default:
                    std::snprintf(cell, sizeof cell, "'%s'", reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
            }
            line += std::string(cell) + "|";
        }
        out.push_back(line);
    }
    // An open statement would make the sqlite3_close at the end of the test return busy and leave
    // the connection open.
    sqlite3_finalize(st);
    return out;
}

// GoogleTest builds a new fixture object and calls SetUp for each TEST_F, so both tests below find
// t1 and t2 already created and filled.
class DialectForms : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // The clear comes after the base fixture's set-up and before the first CREATE TABLE, so
        // every statement of the schema and of the test body runs after it.
        dodb_stmt_cache_clear();
        for (const char* s : kDialectFormsSchema) Ok(s);
    }
};

// Each case is run up to three times: the qualified text in DoDB, the same text in SQLite, and the
// bare text in DoDB. As an example, the first case joins id 1 to two rows of t2, id 3 to one and
// id 4 to two, while ids 2 and 5 find no partner and t1id 9 has none either; the groups are
// "10|2|", "20|1|" and "30|2|".
TEST_F(DialectForms, QualifiedColumnsAnswerAsTheBareColumnAndAsSqlite) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // The statements come from the list SetUp ran in DoDB, so both engines hold the same rows
    // before the first comparison.
    for (const char* s : kDialectFormsSchema) ASSERT_EQ(sqlite3_exec(db, s, nullptr, nullptr, nullptr), SQLITE_OK) << s;
    // The bare text goes to DoDB alone, since SQLite refuses a name such as id in "ON id = t1id"
    // as ambiguous when both tables have it. A null bare skips that comparison; SQLite's answer is
    // still checked.
    struct Case {
        const char* qualified;
        const char* bare;  // the same query without qualifiers (DoDB's answer before)
        bool ordered;      // the rows' order is fixed by the query
    } cases[] = {
        {"SELECT t1.g, COUNT(*) FROM t1 JOIN t2 ON t1.id = t2.t1id GROUP BY t1.g",
         "SELECT g, COUNT(*) FROM t1 JOIN t2 ON id = t1id GROUP BY g", false},
        {"SELECT t1.g, SUM(t2.w) FROM t1 JOIN t2 ON t1.id = t2.t1id GROUP BY t1.g",
         "SELECT g, SUM(w) FROM t1 JOIN t2 ON id = t1id GROUP BY g", false},
        // the right table's id, which the bare name would take from the left table
        {"SELECT t2.id, COUNT(*) FROM t1 JOIN t2 ON t1.id = t2.t1id GROUP BY t2.id", nullptr, false},
        {"SELECT x.g, MAX(y.w) FROM t1 x JOIN t2 y ON x.id = y.t1id WHERE y.w > 1 GROUP BY x.g",
         "SELECT g, MAX(w) FROM t1 JOIN t2 ON id = t1id WHERE w > 1 GROUP BY g", false},
        {"SELECT t1.g, COUNT(*) FROM t1 GROUP BY t1.g", "SELECT g, COUNT(*) FROM t1 GROUP BY g", false},
        {"SELECT t1.g, SUM(t1.v) FROM t1 WHERE t1.v > 1 GROUP BY t1.g ORDER BY t1.g DESC",
         "SELECT g, SUM(v) FROM t1 WHERE v > 1 GROUP BY g ORDER BY g DESC", true},
        {"SELECT a.g, MIN(a.v) FROM t1 AS a GROUP BY a.g ORDER BY a.g LIMIT 2",
         "SELECT g, MIN(v) FROM t1 GROUP BY g ORDER BY g LIMIT 2", true},
        {"SELECT t1.g, SUM(t1.v) FROM t1 GROUP BY t1.g ORDER BY SUM(t1.v) DESC LIMIT 1",
         "SELECT g, SUM(v) FROM t1 GROUP BY g ORDER BY SUM(v) DESC LIMIT 1", false},
        {"SELECT t1.id, t1.s FROM t1 WHERE t1.g = 20 ORDER BY t1.v DESC",
         "SELECT id, s FROM t1 WHERE g = 20 ORDER BY v DESC", true},
        {"SELECT t1.id FROM t1 ORDER BY t1.g DESC, t1.id", "SELECT id FROM t1 ORDER BY g DESC, id", true},
        {"SELECT SUM(t1.v), MAX(t1.id) FROM t1 WHERE t1.g <> 30", "SELECT SUM(v), MAX(id) FROM t1 WHERE g <> 30",
         true},
        {"SELECT t1.s, t2.w FROM t1 JOIN t2 ON t1.id = t2.t1id WHERE t2.w >= 4", nullptr, false},
    };
    for (const auto& c : cases) {
        const auto ours = Exec(c.qualified);
        // ASSERT ends the test at the first case DoDB refuses, with the statement and its message;
        // the row comparisons further down use EXPECT and let the remaining cases run.
        ASSERT_GT(ours.rc, 0) << c.qualified << ": " << ours.message;
        ASSERT_TRUE(ours.decoded) << c.qualified;
        std::vector<std::string> got = DoDbRows(ours);
        std::string error;
        std::vector<std::string> want = SqliteRows(db, c.qualified, &error);
        // Without this check a text SQLite cannot prepare would show up as an empty expected
        // result and look like wrong rows from DoDB.
        ASSERT_TRUE(error.empty()) << c.qualified << ": " << error;
        if (c.bare) {
            std::vector<std::string> bare = DoDbRows(Ok(c.bare));
            if (!c.ordered) std::sort(bare.begin(), bare.end());
            // The copy is sorted, not got itself. For an ordered case neither side is sorted, so
            // the sequence counts: "ORDER BY t1.v DESC" with g = 20 must give id 5 (v 2) before id
            // 3 (v 1).
            std::vector<std::string> sorted = got;
            if (!c.ordered) std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(sorted, bare) << c.qualified;
        }
        // Sorting both lists as text compares them as multisets: rows may come in any order, but a
        // row returned twice by one engine must be returned twice by the other.
        if (!c.ordered) {
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
        }
        EXPECT_EQ(got, want) << c.qualified;
    }
    // Every statement SqliteRows prepared has been finalized by now, which the close needs.
    sqlite3_close(db);
}

// Statements are sent one by one through Exec, which hands back code and message, instead of Ok,
// which is used where a statement has to succeed. The first list compares full messages, the
// second the codes alone. t3 exists for the case that joins three tables before its GROUP BY, so
// that the refusal concerns the number of tables and not an unknown name.
TEST_F(DialectForms, EveryLeftOutFormIsRefusedByName) {
    Ok("CREATE TABLE t3 (id INT, k INT)");
    struct Case {
        const char* sql;
        // Compared as a whole string, so a reworded message in the dialect has to be changed here
        // as well. Where a message names the offending word, as in "lower(): ..." or "t2.g", the
        // expected text carries that word too.
        const char* message;
    } cases[] = {
        {"SELECT * FROM t1 WHERE NOT (g = 10)",
         "NOT is not part of this dialect; write the opposite comparison (<> for =, IS NOT NULL for IS NULL)"},
        {"SELECT * FROM t1 WHERE s NOT LIKE 'a%'",
         "NOT is not part of this dialect; write the opposite comparison (<> for =, IS NOT NULL for IS NULL)"},
        {"SELECT * FROM t1 WHERE g IN (10, 20)", "IN lists are not part of this dialect; join the comparisons with OR"},
        {"DELETE FROM t1 WHERE id IN (1, 2)", "IN lists are not part of this dialect; join the comparisons with OR"},
        {"SELECT * FROM t1 WHERE v BETWEEN 1 AND 5",
         "BETWEEN is not part of this dialect's conditions; write x >= low AND x <= high"},
        {"SELECT * FROM t1 WHERE g = (SELECT MAX(g) FROM t1)", "subqueries are not part of this dialect"},
        {"SELECT * FROM t1 WHERE EXISTS (SELECT * FROM t2)", "subqueries are not part of this dialect"},
        {"SELECT * FROM (SELECT * FROM t1)", "subqueries are not part of this dialect"},
        {"SELECT lower(s) FROM t1",
         "lower(): functions other than COUNT, SUM, MIN, MAX and AVG are not part of this dialect"},
        {"SELECT * FROM t1 WHERE abs(v) > 2",
         "abs(): functions other than COUNT, SUM, MIN, MAX and AVG are not part of this dialect"},
        {"SELECT v + 1 FROM t1", "expressions in the select list are not part of this dialect; name columns or aggregates"},
        {"SELECT 1 FROM t1", "expressions in the select list are not part of this dialect; name columns or aggregates"},
        {"SELECT v total FROM t1", "a select item's alias needs AS in this dialect"},
        {"SELECT t1.* FROM t1", "table.* is not part of this dialect; write * or name the columns"},
        {"SELECT * FROM t1 WHERE v + 1 > 2", "arithmetic is part of UPDATE statements only in this dialect"},
        {"SELECT * FROM t1 WHERE v > 2 * 1", "arithmetic is part of UPDATE statements only in this dialect"},
        {"SELECT * FROM t1 WHERE v -1 > 2", "arithmetic is part of UPDATE statements only in this dialect"},
        {"SELECT * FROM t1 WHERE g = v = id", "a comparison cannot be an operand of another in this dialect"},
        {"SELECT * FROM t1 WHERE (g & 4) > 4", "a bit-mask test compares with = or <> only in this dialect"},
        {"SELECT * FROM t1 WHERE 1 IS NULL", "IS NULL and IS NOT NULL take a column in this dialect"},
        {"SELECT * FROM t1 WHERE COUNT(*) > 1",
         "aggregates are not part of conditions in this dialect; use HAVING after GROUP BY"},
        {"SELECT * FROM t1 WHERE s GLOB 'a*'", "only LIKE and ILIKE match patterns in this dialect"},
        {"SELECT * FROM t1 WHERE CASE WHEN g = 1 THEN 1 END = 1",
         "CASE and CAST expressions are not part of this dialect"},
        {"SELECT DISTINCT g FROM t1", "SELECT DISTINCT and SELECT ALL are not part of this dialect"},
        {"SELECT COUNT(DISTINCT g) FROM t1", "DISTINCT and ALL inside an aggregate are not part of this dialect"},
        {"SELECT SUM(*) FROM t1", "only COUNT takes * in this dialect; SUM, MIN, MAX and AVG take a column"},
        {"SELECT SUM(v + 1) FROM t1", "an aggregate takes a column (or * for COUNT) in this dialect, not an expression"},
        {"SELECT g, COUNT(*) FROM t1 GROUP BY g + 1", "GROUP BY takes column names in this dialect, not expressions"},
        {"SELECT g, COUNT(*) FROM t1 GROUP BY 1", "GROUP BY takes column names in this dialect, not expressions"},
        {"SELECT g, COUNT(*) FROM t1 GROUP BY t2.g", "no such column: t2.g (t2 is not the table of FROM)"},
        {"SELECT id FROM t1 ORDER BY t2.id", "no such column: t2.id (t2 is not the table of FROM)"},
        {"SELECT id FROM t1 ORDER BY 1", "ORDER BY takes column names or select-item aliases in this dialect"},
        {"SELECT id FROM t1 ORDER BY v * 2", "ORDER BY takes column names or select-item aliases in this dialect"},
        {"SELECT id FROM t1 ORDER BY id NULLS LAST", "NULLS FIRST/LAST and COLLATE are not part of this dialect"},
        {"SELECT COUNT(*) FROM t1 ORDER BY COUNT(*)", "ORDER BY an aggregate needs GROUP BY in this dialect"},
        {"SELECT g FROM t1 GROUP BY g", "GROUP BY needs an aggregate in the select list in this dialect"},
        {"SELECT COUNT(*) FROM t1 HAVING COUNT(*) > 1", "HAVING needs GROUP BY in this dialect"},
        {"SELECT g, COUNT(*) FROM t1 GROUP BY g HAVING AVG(v) > 2", "HAVING does not take AVG in this dialect"},
        {"SELECT g, COUNT(*) FROM t1 GROUP BY g HAVING g > 2",
         "HAVING compares one aggregate (SUM, COUNT, MIN or MAX) with an integer in this dialect"},
        {"SELECT g, COUNT(*) FROM t1 GROUP BY g HAVING SUM(v) > 2.5",
         "HAVING compares one aggregate (SUM, COUNT, MIN or MAX) with an integer in this dialect"},
        {"SELECT g, COUNT(*) FROM t1 GROUP BY g HAVING SUM(v) > 2 AND COUNT(*) > 1",
         "HAVING takes one comparison in this dialect"},
        {"SELECT id FROM t1 UNION SELECT id FROM t2",
         "compound SELECTs (UNION, INTERSECT, EXCEPT) are not part of this dialect"},
        {"SELECT * FROM t1, t2", "a list of tables after FROM is not part of this dialect; write JOIN ... ON"},
        {"SELECT * FROM t1 JOIN t2 USING (id)", "JOIN ... USING is not part of this dialect; write JOIN ... ON"},
        {"SELECT * FROM t1 JOIN t2", "a JOIN needs ON in this dialect"},
        {"SELECT * FROM t1 LEFT JOIN t2 ON t1.id = t2.t1id",
         "LEFT joins are not supported (only JOIN ... ON); LEFT is no alias"},
        {"SELECT * FROM t1 JOIN t2 ON t1.id = 5",
         "a join's ON compares a column of an earlier table with one of the joined table in this dialect"},
        {"SELECT t1.g, COUNT(*) FROM t1 JOIN t2 ON t1.id = t2.t1id JOIN t3 ON t3.id = t1.id GROUP BY t1.g",
         "GROUP BY over more than two joined tables is not supported"},
        {"SELECT t1.g, COUNT(*), SUM(t2.w) FROM t1 JOIN t2 ON t1.id = t2.t1id GROUP BY t1.g",
         "a GROUP BY over a join computes one aggregate; more are not supported"},
        {"SELECT t1.g, COUNT(*) FROM t1 JOIN t2 ON t1.id = t2.t1id GROUP BY t1.g, t2.w",
         "a GROUP BY over a join takes one column in this dialect"},
        {"SELECT COUNT(*) FROM t1 JOIN t2 ON t1.id = t2.t1id",
         "aggregates over a join need GROUP BY (not supported without it)"},
        {"SELECT g, COUNT(*) FROM t1 GROUP BY g, g, g, g, g, g, g, g, g",
         "more than 8 GROUP BY columns are not part of this dialect"},
        {"SELECT COUNT(*), COUNT(*), COUNT(*), COUNT(*), COUNT(*), COUNT(*), COUNT(*), COUNT(*), COUNT(*), "
         "COUNT(*), COUNT(*), COUNT(*), COUNT(*), COUNT(*), COUNT(*), COUNT(*), COUNT(*) FROM t1",
         "more than 16 aggregates in one SELECT are not part of this dialect"},
        {"WITH x AS (SELECT * FROM t1) SELECT * FROM x", "WITH (common table expressions) is not part of this dialect"},
        {"PRAGMA journal_mode", "PRAGMA statements are not part of this dialect"},
        {"REPLACE INTO t1 VALUES (1, 2, 3, 'x')", "REPLACE statements are not part of this dialect"},
        {"BEGIN TRANSACTION", "BEGIN, COMMIT and ROLLBACK take no further words in this dialect"},
        {"ROLLBACK TO sp", "BEGIN, COMMIT and ROLLBACK take no further words in this dialect"},
    };
    // EXPECT keeps going after a mismatch, so one run reports every statement whose refusal
    // changed, each with its own SQL text.
    for (const auto& c : cases) {
        const auto r = Exec(c.sql);
        // All cases of this list share one code; what tells them apart is the message checked on
        // the next line.
        EXPECT_EQ(r.rc, DODB_E_FAILED) << c.sql;
        EXPECT_EQ(r.message, c.message) << c.sql;
    }
    // Refusals that carry their own code rather than a message.
    struct Coded {
        // The cases step just outside a limit: five ORDER BY keys where four are the most, two
        // ORDER BY items after GROUP BY where one is taken, OFFSET on an aggregate, a grouped
        // query and a join, a join on < instead of =, and a LIKE pattern with its % in the middle.
        const char* sql;
        int64_t code;
    } coded[] = {
        {"SELECT id FROM t1 ORDER BY id, g, v, s, id", DODB_E_ORDER_BY},
        {"SELECT t1.id FROM t1 JOIN t2 ON t1.id = t2.t1id ORDER BY t1.id", DODB_E_ORDER_BY},
        {"SELECT g, COUNT(*) FROM t1 GROUP BY g ORDER BY g, id", DODB_E_ORDER_BY},
        {"SELECT COUNT(*) FROM t1 OFFSET 1", DODB_E_OFFSET},
        {"SELECT g, COUNT(*) FROM t1 GROUP BY g LIMIT 1 OFFSET 1", DODB_E_OFFSET},
        {"SELECT * FROM t1 JOIN t2 ON t1.id = t2.t1id LIMIT 1 OFFSET 1", DODB_E_OFFSET},
        {"SELECT * FROM t1 JOIN t2 ON t1.id < t2.t1id", DODB_E_WHERE},
        {"CREATE TABLE c1 (x INT CHECK (y BETWEEN 0 AND 1))", DODB_E_CHECK_UNSUPPORTED},
        {"CREATE TABLE c2 (x TEXTUAL)", DODB_E_TYPE_KEYWORD},
        {"CREATE TABLE c3 (x INT DEFAULT y)", DODB_E_DEFAULT},
        {"OPTIMIZE TABLE t1 (v ZSTD)", DODB_E_ENCODING},
        {"SELECT * FROM t1 WHERE s LIKE 'a%b'", DODB_E_LIKE},
    };
    // The message is not looked at here. A statement that is refused for another reason, with
    // another code, still fails the test.
    for (const auto& c : coded) EXPECT_EQ(Exec(c.sql).rc, c.code) << c.sql;
}

}  // namespace
