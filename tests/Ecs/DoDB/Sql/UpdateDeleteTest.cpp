// UPDATE and DELETE through dodb_exec: selection paths (exact integer comparisons, text,
// LIKE, NULL tests, row by row), constraint refusals that change nothing, expressions with
// their overflow and division codes, foreign keys, and refused statements leaving every
// table byte-identical.
#include "ChangeTestUtil.h"

using namespace changetest;

namespace {

class UpdateDeleteTest : public SqlStore {};

TEST_F(UpdateDeleteTest, UniqueAndIdentityRefusals) {
    Ok("CREATE TABLE t (id INT IDENTITY, u INT UNIQUE, v INT)");
    Ok("INSERT INTO t (u, v) VALUES (1, 10), (2, 20)");
    const std::string before = DumpAll();
    EXPECT_EQ(ChangeExec("UPDATE t SET u = 5").rc, DODB_E_DUPLICATE);
    EXPECT_EQ(ChangeExec("UPDATE t SET u = 2 WHERE v = 10").rc, DODB_E_DUPLICATE);
    EXPECT_EQ(ChangeExec("UPDATE t SET id = 7").rc, DODB_E_IDENTITY_SET);
    EXPECT_EQ(DumpAll(), before);
    ChangeResult r = ChangeExec("UPDATE t SET u = 9 WHERE v = 20");
    ASSERT_EQ(r.rc, 9);
    EXPECT_EQ(r.count(), 1u);
    EXPECT_EQ(StoredCell<int32_t>("t", "u", 1), 9);
    // the index follows: 2 is free now, 9 is taken
    Ok("INSERT INTO t (u, v) VALUES (2, 30)");
    EXPECT_EQ(ChangeExec("INSERT INTO t (u, v) VALUES (9, 40)").rc, DODB_E_DUPLICATE);
}

TEST_F(UpdateDeleteTest, Expressions) {
    Ok("CREATE TABLE t (a BIGINT, b BIGINT, c BIGINT, i8 INT8)");
    Ok("INSERT INTO t VALUES (0, 3, 4, 1), (0, 5, 6, 127)");
    Ok("UPDATE t SET a = b * 2 + c");
    EXPECT_EQ(StoredCell<int64_t>("t", "a", 0), 10);
    EXPECT_EQ(StoredCell<int64_t>("t", "a", 1), 16);
    const std::string before = DumpAll();
    EXPECT_EQ(ChangeExec("UPDATE t SET i8 = i8 + 1").rc, DODB_E_BOUND);
    EXPECT_EQ(ChangeExec("UPDATE t SET a = b / 0").rc, DODB_E_DIVISION);
    EXPECT_EQ(ChangeExec("UPDATE t SET a = 9223372036854775807 + b").rc, DODB_E_OVERFLOW);
    EXPECT_EQ(DumpAll(), before);
    Ok("UPDATE t SET b = c + 0, c = b + 0");
    EXPECT_EQ(StoredCell<int64_t>("t", "b", 0), 4);
    EXPECT_EQ(StoredCell<int64_t>("t", "c", 0), 3);
}

TEST_F(UpdateDeleteTest, UnsignedAndExactComparisons) {
    Ok("CREATE TABLE t (u UINT32, i8 INT8)");
    Ok("INSERT INTO t VALUES (4294967295, 44), (3000000001, 1), (5, 2), (NULL, 3)");
    ChangeResult r = ChangeExec("DELETE FROM t WHERE u > 3000000000");
    ASSERT_EQ(r.rc, 9);
    EXPECT_EQ(r.count(), 2u);
    EXPECT_EQ(Table("t")->rows, 2u);
    // 300 is above every INT8 value: nothing equals it, cutting it to 44 would be wrong
    Ok("INSERT INTO t VALUES (7, 44)");
    r = ChangeExec("DELETE FROM t WHERE i8 = 300");
    EXPECT_EQ(r.count(), 0u);
    r = ChangeExec("DELETE FROM t WHERE u <> 5");
    EXPECT_EQ(r.count(), 1u);  // the NULL row is not deleted by a comparison
    EXPECT_EQ(Table("t")->rows, 2u);
    r = ChangeExec("DELETE FROM t WHERE u IS NULL");
    EXPECT_EQ(r.count(), 1u);
}

TEST_F(UpdateDeleteTest, TextSelection) {
    Ok("CREATE TABLE t (name VARCHAR, f FLOAT)");
    Ok("INSERT INTO t VALUES ('abc', 1), ('ABx', 2), ('zab', 3), (NULL, 4)");
    EXPECT_EQ(ChangeExec("DELETE FROM t WHERE name LIKE 'a%b'").rc, DODB_E_LIKE);
    EXPECT_EQ(ChangeExec("DELETE FROM t WHERE (f & 1) = 0").rc, DODB_E_WHERE);
    EXPECT_EQ(ChangeExec("DELETE FROM t WHERE nope = 1").rc, DODB_E_NO_COLUMN);
    ChangeResult r = ChangeExec("DELETE FROM t WHERE name ILIKE 'AB%'");
    EXPECT_EQ(r.count(), 2u);
    r = ChangeExec("UPDATE t SET name = 'q' WHERE name = 'zab'");
    EXPECT_EQ(r.count(), 1u);
    EXPECT_EQ(StoredText("t", "name", 0), "q");  // deletes move the last row into each hole
}

// A text column against a text literal orders bytewise (unsigned bytes, a prefix first) in
// SELECT, UPDATE and DELETE alike; the expected counts come from std::string's own order.
TEST_F(UpdateDeleteTest, TextOrderAgainstALiteralInEveryStatement) {
    const std::vector<std::string> names = {"abc", "ABx", "zab", "ab", "abcd", "a text longer than twenty-two bytes",
                                            "\xC3\xA9t", ""};
    const std::vector<std::string> literals = {"abc", "ab", "b", "", "\xC3\xA9", "a text longer than twenty"};
    const char* ops[] = {"<", "<=", ">", ">="};
    auto expected = [&](const std::string& op, const std::string& lit) {
        uint64_t n = 0;
        for (const auto& v : names)
            n += op == "<" ? v < lit : op == "<=" ? v <= lit : op == ">" ? v > lit : v >= lit;
        return n;
    };
    auto load = [&]() {
        ChangeExec("DROP TABLE t");
        Ok("CREATE TABLE t (name VARCHAR, k INT)");
        for (const auto& v : names) Ok("INSERT INTO t VALUES ('" + v + "', 1)");
        Ok("INSERT INTO t VALUES (NULL, 1)");  // NULL never compares
    };
    for (const auto& lit : literals) {
        for (const char* op : ops) {
            const std::string where = std::string(" WHERE name ") + op + " '" + lit + "'";
            const uint64_t want = expected(op, lit);
            load();
            const ChangeResult sel = ChangeExec("SELECT name FROM t" + where, 1 << 16);
            ASSERT_GT(sel.rc, 0) << where;
            ASSERT_EQ(sel.status(), 1) << where;
            uint32_t rows = 0;
            std::memcpy(&rows, sel.bytes.data() + 5, 4);
            EXPECT_EQ(rows, want) << "SELECT" << where;
            const ChangeResult up = ChangeExec("UPDATE t SET k = 2" + where);
            ASSERT_EQ(up.rc, 9) << "UPDATE" << where;
            EXPECT_EQ(up.count(), want) << "UPDATE" << where;
            const ChangeResult del = ChangeExec("DELETE FROM t" + where);
            ASSERT_EQ(del.rc, 9) << "DELETE" << where;
            EXPECT_EQ(del.count(), want) << "DELETE" << where;
            EXPECT_EQ(Table("t")->rows, names.size() + 1 - want) << where;
        }
    }
}

TEST_F(UpdateDeleteTest, ParametersInUpdateAndDelete) {
    Ok("CREATE TABLE t (i INT, s VARCHAR)");
    Ok("INSERT INTO t VALUES (1, 'a'), (2, 'b')");
    const std::string text = "it's '; DELETE FROM t; --";
    const dodb_param set[2] = {{DODB_VARCHAR, 0, uint64_t(uintptr_t(text.data())), text.size()},
                               {DODB_INT, 0, 2, 0}};
    ChangeResult r = ChangeExec("UPDATE t SET s = ? WHERE i = ?", 64, set, 2);
    ASSERT_EQ(r.rc, 9) << r.message();
    EXPECT_EQ(StoredText("t", "s", 1), text);
    EXPECT_EQ(StoredText("t", "s", 0), "a");
    const dodb_param del[1] = {{DODB_INT, 0, 1, 0}};
    r = ChangeExec("DELETE FROM t WHERE i = ?", 64, del, 1);
    ASSERT_EQ(r.rc, 9);
    EXPECT_EQ(r.count(), 1u);
    EXPECT_EQ(Table("t")->rows, 1u);
}

TEST_F(UpdateDeleteTest, ForeignKeysRestrict) {
    Ok("CREATE TABLE p (id INT PRIMARY KEY)");
    Ok("CREATE TABLE c (pid INT REFERENCES p (id))");
    Ok("INSERT INTO p VALUES (1), (2)");
    Ok("INSERT INTO c VALUES (1)");
    EXPECT_EQ(ChangeExec("INSERT INTO c VALUES (3)").rc, DODB_E_FK_RESTRICT);
    const std::string before = DumpAll();
    EXPECT_EQ(ChangeExec("DELETE FROM p").rc, DODB_E_FK_RESTRICT);
    EXPECT_EQ(ChangeExec("DELETE FROM p WHERE id = 1").rc, DODB_E_FK_RESTRICT);
    EXPECT_EQ(DumpAll(), before);
    ChangeResult r = ChangeExec("DELETE FROM p WHERE id = 2");
    EXPECT_EQ(r.count(), 1u);
    r = ChangeExec("DELETE FROM c");
    EXPECT_EQ(r.count(), 1u);
    r = ChangeExec("DELETE FROM p");
    EXPECT_EQ(r.count(), 1u);
}

TEST_F(UpdateDeleteTest, SmallBufferDeletesNothing) {
    Ok("CREATE TABLE t (i INT)");
    Ok("INSERT INTO t VALUES (1)");
    EXPECT_EQ(ChangeExec("DELETE FROM t", 8).rc, DODB_E_SMALL_BUFFER);
    EXPECT_EQ(Table("t")->rows, 1u);
}

TEST_F(UpdateDeleteTest, RefusedStatementsLeaveEveryTableIdentical) {
    Ok("CREATE TABLE p (id INT PRIMARY KEY, name VARCHAR UNIQUE)");
    Ok("CREATE TABLE t (id INT IDENTITY, u INT UNIQUE, i8 INT8 NOT NULL, s VARCHAR, pid INT REFERENCES p (id))");
    Ok("INSERT INTO p VALUES (1, 'one'), (2, 'two')");
    Ok("INSERT INTO t (u, i8, s, pid) VALUES (1, 1, 'a', 1), (2, 2, 'a text longer than twenty-two bytes', 2)");
    const char* refused[] = {
        "INSERT INTO t (u, i8) VALUES (3, 3), (1, 4)",
        "INSERT INTO t (u, i8) VALUES (3, 3), (4, NULL)",
        "INSERT INTO t (u, i8) VALUES (3, 3), (4, 500)",
        "INSERT INTO t (u, i8, pid) VALUES (3, 3, 1), (4, 4, 9)",
        "INSERT INTO t (u, i8, s) VALUES (3, 3, 'another long text of many bytes'), (4, 4, 5)",
        "UPDATE t SET u = 7",
        "UPDATE t SET i8 = NULL",
        "UPDATE t SET i8 = 128",
        "UPDATE t SET u = NULL",
        "UPDATE t SET pid = 9",
        "UPDATE t SET s = 1",
        "UPDATE p SET id = 5 WHERE id = 1",
        "DELETE FROM p WHERE id = 2",
        "DELETE FROM t WHERE s LIKE 'a'",
        "CREATE TABLE t (x INT)",
        "CREATE TABLE q (a INT, b INT, UNIQUE (a, b, a, b, a))",
        "ALTER TABLE t ADD CHECK (i8 BETWEEN 0 AND 300)",
        "ALTER TABLE t ADD CHECK (u BETWEEN 5 AND 9)",
        "ALTER TABLE t DROP COLUMN pid",
        "ALTER TABLE t ALTER COLUMN s TYPE FLOAT",
        "DROP TABLE p",
    };
    const std::string before = DumpAll();
    for (const char* sql : refused) {
        ChangeResult r = ChangeExec(sql);
        EXPECT_LT(r.rc, 0) << sql;
        EXPECT_EQ(DumpAll(), before) << sql;
    }
}

}  // namespace
