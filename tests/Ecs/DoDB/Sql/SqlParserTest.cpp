// Parser: every statement form, its codes and tree fields, the nesting bound and the
// syntax-check entry's line and column.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/Sql/DoDbSql.h"

namespace {

// Runs SQL text through the tokenizer and parser and checks the outcome: accepted or refused, the
// pending error code, the shape of the tree, and the position reported by the syntax check. Most
// tests go through Run, which keeps text, tokens and arena in one object, so a tree lasts until
// the next Run on that object. Trees are read through generic fields such as a, b, n, op and
// value, whose meaning depends on the node kind. The last test also prepares its statements in
// SQLite to confirm that they belong to both dialects.
class Parse {
public:
    Parse() { arena_ = dodb_arena_create(); }
    ~Parse() { dodb_arena_destroy(arena_); }
    // Root or null; code gets the pending error (0 for a plain syntax error).
    SqlNode* Run(const std::string& s, int64_t* code = nullptr) {
        text_ = s;
        dodb_arena_reset(arena_);
        // Clears any code left by an earlier statement; otherwise a plain syntax error, which sets
        // none, would report the old one.
        dodb_sql_set_last_error(0);
        const int64_t n = dodb_sql_tokenize(text_.data(), text_.size(), tokens_.data());
        if (n < 0) {
            // Tokenizer failures return before the parser runs, so the pending code has to be
            // collected here as well.
            if (code) *code = dodb_sql_take_error();
            return nullptr;
        }
        SqlNode* root = dodb_sql_parse(tokens_.data(), uint64_t(n), text_.data(), arena_);
        // Read on success too, which lets the tests demand that an accepted statement leaves 0
        // behind.
        if (code) *code = dodb_sql_take_error();
        return root;
    }
    // Names are a pointer and a length, so the string is built from both and not from a
    // terminator.
    static std::string Name(const SqlNode* n) { return std::string(n->name, n->nameLength); }
    static std::string Name2(const SqlNode* n) { return std::string(n->name2, n->name2Length); }

private:
    dodb_arena* arena_;
    std::string text_;
    std::vector<dodb_token> tokens_ = std::vector<dodb_token>(kDoDbMaxTokens);
};

// Follows the next links of a sibling list; a null list counts as 0.
int Count(const SqlNode* n) {
    int c = 0;
    for (; n; n = n->next) ++c;
    return c;
}

TEST(DoDbSqlParser, CodesOfRefusedStatements) {
    // A refusal with code 0 is a plain syntax error; any other code names a form that was
    // recognised but not accepted. For instance a repeated LIMIT gives 0, while a fifth ORDER BY
    // key gives -54 and four keys pass.
    struct { const char* text; bool ok; int64_t code; } cases[] = {
        {"SELECT * FROM t; DROP TABLE t", true, 0},
        {"BEGIN TRANSACTION", false, DODB_E_FAILED},
        {"BEGIN", true, 0}, {"COMMIT;", true, 0}, {"ROLLBACK", true, 0},
        {"SELECT a FROM t ORDER BY a, b, c, d", true, 0},
        {"SELECT a FROM t ORDER BY a, b, c, d, e", false, -54},
        {"SELECT a FROM t LIMIT 5 OFFSET 2", true, 0},
        {"SELECT a FROM t OFFSET 2 LIMIT 5", true, 0},
        {"SELECT a FROM t LIMIT 5 LIMIT 6", false, 0},
        {"SELECT a FROM t OFFSET 1 OFFSET 2", false, 0},
        {"SELECT a FROM t OFFSET -1", false, 0},
        {"SELECT COUNT(*) FROM t OFFSET 1", false, -53},
        {"SELECT a FROM t JOIN u ON t.a = u.a OFFSET 1", false, -53},
        {"SELECT a FROM t GROUP BY a OFFSET 1", false, -53},
        {"SELECT a FROM t JOIN u ON t.a = u.a ORDER BY a", false, -54},
        {"SELECT a, COUNT(*) FROM t GROUP BY a ORDER BY a, b", false, -54},
        {"SELECT a, COUNT(*) FROM t GROUP BY a HAVING COUNT(*) > 2 ORDER BY COUNT(*) DESC LIMIT 3", true, 0},
        {"SELECT a FROM t GROUP BY a HAVING AVG(x) > 2", false, DODB_E_FAILED},
        {"CREATE TABLE t (x INT CHECK (x BETWEEN 0 AND 100))", true, 0},
        {"CREATE TABLE t (x INT CHECK (y BETWEEN 0 AND 1))", false, -21},
        {"CREATE TABLE t (x INT CHECK (x BETWEEN 5 AND 1))", false, -21},
        {"CREATE TABLE t (x FLOAT CHECK (x BETWEEN 0 AND 1))", false, -21},
        {"CREATE TABLE t (x INT CHECK (x > 3))", false, -21},
        {"CREATE TABLE t (x INT RANGE (1, 2))", true, 0},
        {"CREATE TABLE t (x INT RANGE (1))", false, -21},
        {"CREATE TABLE t (x WIDGET)", false, -45},
        {"CREATE TABLE t (x VARCHAR(anything))", true, 0},
        {"CREATE TABLE t (x INT DEFAULT y)", false, -56},
        {"CREATE TABLE t (x INT DEFAULT ?)", false, -56},
        {"CREATE TABLE t (x INT DEFAULT (1))", false, -56},
        {"CREATE TABLE t (p VEC3 AOS)", false, 0},
        {"CREATE TABLE t (p F32x3 AOS)", true, 0},
        {"OPTIMIZE TABLE t (a rle, b Delta_Packed, c AUTO, d lz4)", true, 0},
        {"OPTIMIZE TABLE t (a ZIP)", false, -58},
        {"ALTER TABLE t ALTER COLUMN a SET COMPRESSED bogus", false, -58},
        {"SELECT * FROM t WHERE (flags & 4) = 4", true, 0},
        {"SELECT * FROM t WHERE (flags & 4) > 4", false, DODB_E_FAILED},
        {"SELECT * FROM t WHERE a = b = c", false, DODB_E_FAILED},
        {"SELECT * FROM t WHERE a", false, 0},
        {"SELECT * FROM t WHERE x + 1 > 2", false, DODB_E_FAILED},
        {"UPDATE t SET x = x + 1 WHERE y * 2 > 10", true, 0},
        {"UPDATE t SET x = (x + 1) * 2", true, 0},
        {"UPDATE t SET x = y > 2", false, 0},
        {"EXPLAIN analyze SELECT * FROM t", true, 0},
        {"EXPLAIN EXPLAIN SELECT * FROM t", false, 0},
        {"SELECT * FROM t WHERE name IS NOT NULL AND (a = 1 OR b <> 'x')", true, 0},
        {"SELECT * FROM t WHERE 1 IS NULL", false, DODB_E_FAILED},
        {"DROP INDEX idx", true, 0}, {"DROP INDEX IF EXISTS ON t (a)", true, 0},
        {"CREATE INDEX ON t (a) USING BITMAP", true, 0}, {"CREATE INDEX i ON t (a) USING TREE", false, 0},
        {"CREATE SPATIAL INDEX s ON t (a, b, c, d, e, f) WITH (REFIT = Incremental)", true, 0},
        {"CREATE SPATIAL INDEX ON t (a, b, c, d, e)", false, 0},
        {"DROP SPATIAL INDEX IF EXISTS ON t", true, 0}, {"REFIT SPATIAL INDEX ON t", true, 0},
        {"ALTER TABLE t RENAME TO u", true, 0}, {"ALTER TABLE t RENAME COLUMN a TO b", true, 0},
        {"ALTER TABLE t ADD COLUMN c INT DEFAULT 5", true, 0}, {"ALTER TABLE t ADD COLUMN c VEC3", false, -45},
        {"ALTER TABLE t ADD CONSTRAINT ck CHECK (a BETWEEN 1 AND 9)", true, 0},
        {"ALTER TABLE t ADD CHECK (a > 1)", false, -21},
        {"ALTER TABLE t DROP COLUMN a", true, 0}, {"ALTER TABLE t ALTER COLUMN a TYPE BIGINT", true, 0},
        {"INSERT INTO t VALUES ((1, 2, 3), 4), (5, 6)", true, 0},
        {"INSERT INTO t (a, b) VALUES (?, 'x')", true, 0},
        {"INSERT INTO t VALUES (MAT4(1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1))", true, 0},
        {"INSERT INTO t VALUES (MAT4(1,2,3))", false, 0},
        {"DELETE FROM t WHERE a >= -3", true, 0}, {"DELETE t", false, 0},
        {"CREATE TABLE IF NOT EXISTS t (id BIGINT PRIMARY KEY GENERATED ALWAYS AS IDENTITY, "
         "p INT REFERENCES q (id) ON DELETE SET NULL, UNIQUE (id, p))", true, 0},
        {"", false, 0}, {";", false, 0},
    };
    // One parser serves all cases, so a refused statement must leave nothing behind that upsets
    // the next.
    Parse p;
    for (const auto& c : cases) {
        // No case expects 99, so a code that was never written would show up as a mismatch.
        int64_t code = 99;
        SqlNode* root = p.Run(c.text, &code);
        EXPECT_EQ(root != nullptr, c.ok) << c.text;
        EXPECT_EQ(code, c.code) << c.text;
    }
}

TEST(DoDbSqlParser, SelectTreeFields) {
    Parse p;
    SqlNode* s = p.Run("SELECT t.a AS first, COUNT(*) AS n FROM tab t WHERE a > 5 AND b = 'q' OR c <= 1.5 "
                       "GROUP BY a, b, c HAVING SUM(x) >= -4 ORDER BY n DESC LIMIT 10");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, uint32_t(DODB_NODE_SELECT));
    EXPECT_EQ(s->n, 10);
    // -1 marks a missing OFFSET, which keeps it apart from an explicit OFFSET 0.
    EXPECT_EQ(s->offset, -1);
    EXPECT_EQ(s->op, 2u);
    const SqlNode* item = s->a;
    ASSERT_EQ(Count(item), 2);
    EXPECT_EQ(Parse::Name(item), "a");
    EXPECT_EQ(Parse::Name2(item), "t");
    // The alias has its own place: value holds the address of its text and n the length, here 5
    // for "first". Both name fields are already taken by the column and its qualifier.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(uintptr_t(item->value)), size_t(item->n)), "first");
    EXPECT_EQ(item->next->kind, uint32_t(DODB_NODE_AGGREGATE));
    EXPECT_EQ(item->next->op, uint32_t(DODB_KW_COUNT));
    EXPECT_EQ(item->next->a->kind, uint32_t(DODB_NODE_STAR));
    EXPECT_EQ(Parse::Name(s->b), "tab");
    EXPECT_EQ(Parse::Name2(s->b), "t");
    // The WHERE tree sits in the integer field value and has to be turned back into a node by
    // dodb_node_child.
    const SqlNode* w = dodb_node_child(s->value);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->op, uint32_t(DODB_OP_OR));  // AND binds tighter
    EXPECT_EQ(w->a->op, uint32_t(DODB_OP_AND));
    EXPECT_EQ(w->b->op, uint32_t(DODB_OP_LE));
    EXPECT_EQ(w->b->b->kind, uint32_t(DODB_NODE_DECIMAL));
    // The first GROUP BY column is in the statement's own name; the other two, b and c, come from
    // the separate rest list.
    EXPECT_EQ(std::string(s->name, s->nameLength), "a");
    EXPECT_EQ(Count(dodb_select_group_rest(s)), 2);
    ASSERT_NE(s->extra, nullptr);
    // HAVING keeps its aggregate in a, the comparison in op and the constant in value. That field
    // is unsigned, so -4 must be cast back to a signed type.
    EXPECT_EQ(s->extra->a->op, uint32_t(DODB_KW_SUM));
    EXPECT_EQ(s->extra->op, uint32_t(DODB_OP_GE));
    EXPECT_EQ(int64_t(s->extra->value), -4);
    // This grouped query's sort key hangs on next, while the plain two-key query further down has
    // its keys on order.
    ASSERT_NE(s->next, nullptr);
    EXPECT_EQ(Parse::Name(s->next), "n");
    EXPECT_EQ(s->next->op, 2u);

    s = p.Run("SELECT * FROM a JOIN b ON a.id = b.id JOIN c AS z ON b.k = z.k WHERE a.x = ?");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->b->kind, uint32_t(DODB_NODE_JOIN));
    // Joins nest to the left: the outer node holds (a JOIN b) in a and the last table, alias z, in
    // b.
    EXPECT_EQ(s->b->a->kind, uint32_t(DODB_NODE_JOIN));
    EXPECT_EQ(Parse::Name2(s->b->b), "z");
    EXPECT_EQ(dodb_node_child(s->value)->b->kind, uint32_t(DODB_NODE_PARAM));

    s = p.Run("SELECT a FROM t ORDER BY a DESC, b LIMIT 4294967295 OFFSET 2147483647");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Count(s->order), 2);
    // Direction is in op: 2 for DESC and 1 for the key without a direction.
    EXPECT_EQ(s->order->op, 2u);
    EXPECT_EQ(s->order->next->op, 1u);
    // LIMIT 4294967295 comes back as -1, the same 32 bits read as signed. OFFSET is stricter:
    // 2147483647 is kept and one more is refused below.
    EXPECT_EQ(s->n, -1);
    EXPECT_EQ(s->offset, 2147483647);
    EXPECT_EQ(p.Run("SELECT a FROM t OFFSET 2147483648"), nullptr);
}

TEST(DoDbSqlParser, CreateTableDefinitions) {
    Parse p;
    // The bounds choose the stored type. 0 to 100 gives UINT8 and -5 to 5 gives INT8; 70000 is
    // above 65535, so z needs UINT32; -40000 is below -32768, so w stays INT; 5000000000 exceeds
    // 32 bits, so v becomes BIGINT. The CHECK on X also shows that column names match regardless
    // of case.
    SqlNode* s = p.Run("CREATE TABLE t (x INT CHECK (X BETWEEN 0 AND 100), y INT RANGE (-5, 5), "
                       "z BIGINT RANGE (0, 70000), w INT CHECK (w BETWEEN -40000 AND 1), "
                       "v INT RANGE (0, 5000000000), p VEC3, q F32x3 AOS DIRTY, "
                       "d INT DEFAULT NULL, e VARCHAR(20) NOT NULL DEFAULT 'hi', f DOUBLE UNIQUE COMPRESSED LZ4)");
    ASSERT_NE(s, nullptr);
    const SqlNode* d = s->a;
    // Ten columns give twelve definitions, because VEC3 p is split into three entries of the same
    // name whose flags differ in the component index at bit 16. The AOS column q stays a single
    // entry. DEFAULT NULL on d leaves no flag, just as if no default were written.
    struct { const char* name; int32_t type; uint64_t flags; } expect[] = {
        {"x", DODB_KW_UINT8, 0}, {"y", DODB_KW_INT8, 0}, {"z", DODB_KW_UINT32, 0}, {"w", DODB_KW_INT, 0},
        {"v", DODB_KW_BIGINT, 0},
        {"p", DODB_KW_FLOAT32, (3ull << 24) | (2ull << 32)},
        {"p", DODB_KW_FLOAT32, (3ull << 24) | (2ull << 32) | (1ull << 16)},
        {"p", DODB_KW_FLOAT32, (3ull << 24) | (2ull << 32) | (2ull << 16)},
        {"q", DODB_KW_FLOAT32, (3ull << 24) | DODB_DEF_AOS | DODB_DEF_DIRTY},
        {"d", DODB_KW_INT, 0},
        {"e", DODB_KW_VARCHAR, DODB_DEF_NOT_NULL | DODB_DEF_DEFAULT},
        {"f", DODB_KW_DOUBLE, DODB_DEF_UNIQUE | DODB_DEF_LZ4},
    };
    for (const auto& e : expect) {
        ASSERT_NE(d, nullptr) << e.name;
        EXPECT_EQ(Parse::Name(d), e.name);
        EXPECT_EQ(d->n, e.type) << e.name;
        EXPECT_EQ(d->value, e.flags) << e.name;
        d = d->next;
    }
    EXPECT_EQ(d, nullptr);
    // Narrowing the type does not discard the CHECK: the range stays below the column, with the
    // upper bound 100 in b.
    EXPECT_EQ(s->a->a->op, uint32_t(DODB_OP_BETWEEN));
    EXPECT_EQ(s->a->a->b->value, 100u);

    s = p.Run("CREATE TABLE c (id INT, pid INT REFERENCES par (id) ON DELETE CASCADE, PRIMARY KEY (id))");
    ASSERT_NE(s, nullptr);
    const SqlNode* pid = s->a->next;
    EXPECT_EQ(pid->value, uint64_t(DODB_DEF_REFERENCES | (1u << 9)));
    // For a reference, name2 holds the parent table and extra the parent column, while name
    // remains the column's own.
    EXPECT_EQ(Parse::Name2(pid), "par");
    EXPECT_EQ(Parse::Name(pid->extra), "id");
    EXPECT_EQ(pid->offset, 2);
    // The table-level PRIMARY KEY is not in the column list; it is reached through the statement's
    // value.
    const SqlNode* con = dodb_node_child(s->value);
    ASSERT_NE(con, nullptr);
    EXPECT_EQ(con->kind, uint32_t(DODB_NODE_TABLE_CONSTRAINT));
    EXPECT_EQ(con->n, 1);
}

TEST(DoDbSqlParser, InsertTuplesUpdateArithmeticAndMasks) {
    Parse p;
    SqlNode* s = p.Run("INSERT INTO t VALUES ((1, 2, 3), 4), ((7)), (TRUE, NULL)");
    ASSERT_NE(s, nullptr);
    // The first row's values hang on value and the further rows on extra, so three rows leave a
    // list of two there.
    const SqlNode* first = dodb_node_child(s->value);
    EXPECT_EQ(first->kind, uint32_t(DODB_NODE_TUPLE));
    EXPECT_EQ(first->n, 3);
    EXPECT_EQ(first->next->value, 4u);
    ASSERT_EQ(Count(s->extra), 2);
    // Doubled parentheses around one value collapse to the plain integer; a tuple node appears for
    // (1, 2, 3), with n = 3.
    const SqlNode* seven = dodb_node_child(s->extra->value);
    EXPECT_EQ(seven->kind, uint32_t(DODB_NODE_INTEGER));
    EXPECT_EQ(seven->value, 7u);
    EXPECT_EQ(dodb_node_child(s->extra->next->value)->next->kind, uint32_t(DODB_NODE_NULL));

    // Written without a space after the minus, "x -1" must still be arithmetic: it is expected as
    // an addition whose right side is the literal -1.
    s = p.Run("UPDATE t SET x = x -1, y = 2 * y + 3 WHERE z / 2 > 1");
    ASSERT_NE(s, nullptr);
    const SqlNode* a = s->a;
    EXPECT_EQ(a->a->kind, uint32_t(DODB_NODE_ARITH));
    EXPECT_EQ(a->a->op, 1u);  // x + (-1)
    EXPECT_EQ(int64_t(a->a->b->value), -1);
    EXPECT_EQ(a->next->a->op, 1u);
    // Multiplication binds tighter, so 2 * y + 3 has the addition on top and the product, op 3, as
    // its left side.
    EXPECT_EQ(a->next->a->a->op, 3u);
    EXPECT_EQ(dodb_node_child(s->value)->a->op, 4u);
    // the UPDATE switch does not leak into the next statement
    EXPECT_EQ(p.Run("SELECT * FROM t WHERE x - 1 > 2"), nullptr);

    s = p.Run("DELETE FROM t WHERE (flags & 2048) <> 2048");
    ASSERT_NE(s, nullptr);
    const SqlNode* m = dodb_node_child(s->value);
    // The bit test and its comparison fold into one node. Mask and compared value are both 2048
    // here, so the two checks below read the same number.
    EXPECT_EQ(m->op, uint32_t(DODB_OP_MASK_NE));
    EXPECT_EQ(m->b->value, 2048u);
    EXPECT_EQ(m->value, 2048u);

    s = p.Run("EXPLAIN ANALYZE SELECT * FROM t WHERE a = ? AND b = ?");
    ASSERT_NE(s, nullptr);
    // EXPLAIN wraps the inner statement in a, and n is 1 when ANALYZE is given.
    EXPECT_EQ(s->kind, uint32_t(DODB_NODE_EXPLAIN));
    EXPECT_EQ(s->n, 1);
    const SqlNode* w = dodb_node_child(s->a->value);
    // Parameters are numbered from 0 in the order they appear in the text.
    EXPECT_EQ(w->a->b->n, 0);
    EXPECT_EQ(w->b->b->n, 1);
}

TEST(DoDbSqlParser, DeepNestingIsAnErrorNotACrash) {
    Parse p;
    // The bound lies somewhere between 90 and 150; the test does not pin the exact depth. Each
    // depth is tried in a WHERE condition and in an UPDATE value, as both must refuse deep input
    // by returning null.
    for (int depth : {10, 90, 150, 1000, 2000}) {
        std::string s = "SELECT * FROM t WHERE " + std::string(size_t(depth), '(') + "a = 1" + std::string(size_t(depth), ')');
        SqlNode* root = p.Run(s);
        EXPECT_EQ(root != nullptr, depth <= 90) << depth;
        std::string u = "UPDATE t SET x = " + std::string(size_t(depth), '(') + "1" + std::string(size_t(depth), ')');
        root = p.Run(u);
        EXPECT_EQ(root != nullptr, depth <= 90) << depth;
    }
}

TEST(DoDbSqlParser, CheckSyntaxReportsLineAndColumn) {
    uint8_t rec[64];
    const std::string text = "SELECT a\nFROM t\nWHERE a = = 3";
    // The filler makes untouched bytes recognisable. The record holds the line in bytes 0 to 3,
    // the column in 4 to 7 and the message text from byte 8.
    std::memset(rec, 0xAA, sizeof(rec));
    EXPECT_EQ(dodb_check_syntax(text.data(), text.size(), rec, sizeof(rec)), -5);
    uint32_t line, column;
    std::memcpy(&line, rec, 4);
    std::memcpy(&column, rec + 4, 4);
    EXPECT_EQ(line, 3u);
    // Lines and columns count from 1: in "WHERE a = = 3" the second equals sign is the 11th
    // character.
    EXPECT_EQ(column, 11u);
    EXPECT_STREQ(reinterpret_cast<const char*>(rec + 8), "parse error");
    std::memset(rec, 0xAA, sizeof(rec));
    // Eight bytes leave no room for a message, so the record must stay untouched while the return
    // code still reports the error.
    EXPECT_EQ(dodb_check_syntax(text.data(), text.size(), rec, 8), -5);
    EXPECT_EQ(rec[0], 0xAA);
    const std::string check = "CREATE TABLE t (x INT CHECK (x > 1))";
    // Twenty bytes are an exact fit: 8 for the position, 11 for "unsupported" and 1 for the
    // terminator.
    EXPECT_EQ(dodb_check_syntax(check.data(), check.size(), rec, 20), -21);
    EXPECT_STREQ(reinterpret_cast<const char*>(rec + 8), "unsupported");
    const std::string good = "SELECT * FROM t";
    EXPECT_EQ(dodb_check_syntax(good.data(), good.size(), rec, sizeof(rec)), 0);
    // 1e999 is beyond the range of a double and has its own code, distinct from the -5 of a parse
    // error.
    const std::string tok = "SELECT 1e999 FROM t";
    EXPECT_EQ(dodb_check_syntax(tok.data(), tok.size(), rec, sizeof(rec)), -20);
    const std::string cut = "SELECT * FROM";
    // The text ends where a table name is needed, so the error position would fall after its 13
    // characters.
    EXPECT_EQ(dodb_check_syntax(cut.data(), cut.size(), rec, sizeof(rec)), -5);
    std::memcpy(&column, rec + 4, 4);
    EXPECT_EQ(column, 13u);  // clamped to the last byte
}

// Statements whose text both dialects share must be accepted by both parsers.
TEST(DoDbSqlParser, SharedStatementsAlsoPrepareInSqlite) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // SQLite resolves names while preparing, so t and u must exist with the columns that the
    // shared statements use.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (a INT, b INT, c TEXT, flags INT); CREATE TABLE u (a INT, d INT)",
                           nullptr, nullptr, nullptr), SQLITE_OK);
    // The statements are prepared but never stepped, so their order does not matter: v is never
    // created and COMMIT needs no open transaction.
    const char* shared[] = {
        "SELECT * FROM t",
        "SELECT a, b FROM t WHERE a > 5 AND b <= -3 OR c = 'it''s'",
        "SELECT a FROM t ORDER BY a DESC, b LIMIT 5 OFFSET 2",
        "SELECT a, COUNT(*) FROM t GROUP BY a HAVING COUNT(*) > 1",
        "SELECT t.a, u.d FROM t JOIN u ON t.a = u.a WHERE u.d IS NOT NULL",
        "SELECT SUM(a), MIN(b), MAX(b), AVG(a) FROM t WHERE c LIKE 'x%'",
        "INSERT INTO t (a, b) VALUES (1, 2), (3, 4)",
        "UPDATE t SET a = a + 1, b = b * 2 WHERE a < 10",
        "DELETE FROM t WHERE (flags & 4) = 4",
        "DELETE FROM t",
        "CREATE TABLE IF NOT EXISTS v (x INTEGER NOT NULL, y DOUBLE, z VARCHAR(10) DEFAULT 'q', UNIQUE (x))",
        "DROP TABLE IF EXISTS v",
        "BEGIN", "COMMIT", "ROLLBACK",
    };
    Parse p;
    for (const char* s : shared) {
        EXPECT_NE(p.Run(s), nullptr) << s;
        // Starts as null because a failed prepare yields no statement, and sqlite3_finalize
        // accepts null.
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, s, -1, &st, nullptr), SQLITE_OK) << s << ": " << sqlite3_errmsg(db);
        sqlite3_finalize(st);
    }
    // Comes after every statement is finalized; sqlite3_close refuses to close a connection that
    // still has open statements.
    sqlite3_close(db);
}

}  // namespace
