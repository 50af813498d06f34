// Differential tests of DoDB's statement executor against SQLite 3.40 in memory: random
// schemas, data and statements, each run in both and the outcomes compared.
//
// A longer run with a random seed (the failure message prints the seed to reproduce):
//   DODB_DIFF_SEED=random DODB_DIFF_STATEMENTS=20000 build/sub/tests_Ecs_DoDB_Sql_Differential/qv_dodb_sql_differential_tests
// DODB_DIFF_SEED=<n> reruns one seed; DODB_DIFF_STATEMENTS scales every test's statement
// count (its default keeps the program well under a minute). On a mismatch the whole
// statement log of the test is written to /tmp/dodb-diff-<test>-<seed>.log.
#include <gtest/gtest.h>

#include <cctype>

#include "Ecs/DoDB/Sql/Differential/DiffGen.h"

using namespace difftest;

namespace {

void Fill(Gen& g, Table& t, int statements) {
    for (int i = 0; i < statements && !g.h.failed; ++i) g.h.Run(g.Insert(t, false));
}

// Changes followed by a comparison of the whole table.
void Change(Gen& g, Table& t, double insert, double update) {
    const double r = g.h.Int(0, 999) / 1000.0;
    Stmt st = r < insert ? g.Insert(t) : r < insert + update ? g.Update(t) : g.Delete(t);
    if (g.h.Run(st)) g.CompareTable(t);
}

// One statement whose text both dialects share.
bool Both(Harness& h, const std::string& text, bool query = false) {
    Stmt st;
    st.query = query;
    st.d = st.s = text;
    return h.Run(st);
}

void Query(Gen& g, const Table& t, bool levels) {
    if (levels) {
        const int level = g.h.Int(0, 2);
        g.h.Note("cpu level " + std::to_string(dodb_cpu_force_level(level)));
    }
    const int r = g.h.Int(0, 9);
    g.h.Run(r < 6 ? g.Select(t) : r < 8 ? g.Aggregate(t) : g.GroupBy(t));
}

}  // namespace

// WHERE over every selection path: no index, hash indexes, UNIQUE columns, bitmap indexes,
// and compressed columns after OPTIMIZE TABLE, at every CPU level the machine has.
TEST(DoDbSqlDifferential, WherePathsAndIndexes) {
    const char* variants[] = {"none", "hash", "unique", "bitmap", "optimize"};
    for (int v = 0; v < 5; ++v) {
        SCOPED_TRACE(variants[v]);
        Harness h(std::string("where-") + variants[v], 100 + uint64_t(v));
        Gen g(h);
        Table t = g.RandomTable("t", 7, v == 2);
        if (v == 2) t.cols[1].kind = DODB_INT, t.cols[1].unique = true, t.cols[1].notNull = false;
        if (v == 4)
            for (Col& c : t.cols)
                if (c.kind == DODB_INT && c.name != "id") c.runs = true;
        if (v == 4) {
            Col r;
            r.name = "rl";
            r.kind = DODB_INT;
            r.runs = true;
            t.cols.push_back(r);
        }
        ASSERT_TRUE(g.Create(t));
        if (v == 1) g.CreateIndex(t, 1), g.CreateIndex(t, 1);
        if (v == 3) g.CreateIndex(t, 2), g.CreateIndex(t, 2);
        Fill(g, t, 25);
        if (v == 4) g.Optimize(t);
        const int n = Budget(6000);
        for (int i = 0; i < n && !h.failed; ++i) {
            if (h.Chance(0.15)) {
                Change(g, t, 0.5, 0.3);
                if (v == 4 && h.Chance(0.5)) g.Optimize(t);
            } else {
                Query(g, t, true);
            }
        }
        dodb_cpu_force_level(-1);
        EXPECT_FALSE(h.failed);
    }
}

// ORDER BY with up to four keys (NULLs first ascending, last descending in both), aliases,
// LIMIT and OFFSET in either order.
TEST(DoDbSqlDifferential, OrderByLimitOffset) {
    Harness h("order", 200);
    Gen g(h);
    Table t = g.RandomTable("t", 6);
    ASSERT_TRUE(g.Create(t));
    Fill(g, t, 30);
    const int n = Budget(8000);
    for (int i = 0; i < n && !h.failed; ++i) {
        if (h.Chance(0.08)) Change(g, t, 0.6, 0.2);
        else h.Run(g.Select(t));
    }
    EXPECT_FALSE(h.failed);
}

// COUNT(*), COUNT(c), SUM, MIN, MAX, AVG with and without GROUP BY, HAVING, the ORDER BY
// item after GROUP BY and LIMIT; small INT key ranges take the dense path, NULL keys form
// their own group.
TEST(DoDbSqlDifferential, AggregatesAndGroupBy) {
    for (int v = 0; v < 2; ++v) {
        Harness h("aggregates-" + std::to_string(v), 300 + uint64_t(v));
        Gen g(h);
        Table t = g.RandomTable("t", 6);
        if (v == 0)  // an INT key of a small range for the dense path
            t.cols[1].kind = DODB_INT, t.cols[1].unique = false, t.cols[2].kind = DODB_INT16;
        ASSERT_TRUE(g.Create(t));
        Fill(g, t, 20);
        const int n = Budget(6000);
        for (int i = 0; i < n && !h.failed; ++i) {
            if (h.Chance(0.1)) Change(g, t, 0.6, 0.2);
            else h.Run(h.Chance(0.4) ? g.Aggregate(t) : g.GroupBy(t));
        }
        EXPECT_FALSE(h.failed);
    }
}

// Multi-row INSERTs where one row breaks NOT NULL, UNIQUE or the kind's range: all rows or
// none, in both.
TEST(DoDbSqlDifferential, InsertIsAllOrNothing) {
    Harness h("insert", 400);
    Gen g(h);
    Table t = g.RandomTable("t", 6);
    t.cols[1].kind = DODB_INT8, t.cols[1].unique = true, t.cols[1].notNull = false;
    t.cols[2].notNull = true;
    ASSERT_TRUE(g.Create(t));
    const int n = Budget(5000);
    for (int i = 0; i < n && !h.failed; ++i) {
        if (h.Run(g.Insert(t))) g.CompareTable(t);
        if (h.Chance(0.1)) h.Run(g.Delete(t)) && g.CompareTable(t);
    }
    EXPECT_FALSE(h.failed);
}

namespace {

struct Expr {
    std::string d, s;
    bool real = false;
};

// An arithmetic expression over the arithmetic table's columns; `real` when any operand is
// floating point (then DoDB computes every step in double, and SQLite is told to as well).
Expr Arith(Gen& g, int depth, bool allowReal) {
    Harness& h = g.h;
    static const std::vector<std::string> ints = {"a", "b", "c", "u", "g"};
    // The top is always an operation: DoDB takes a bare column as a constant value (-19).
    if (depth >= 2 || (depth > 0 && h.Chance(0.4))) {
        const int r = h.Int(0, 9);
        if (r < 5) {
            const std::string c = h.Pick(ints);
            return {c, c, false};
        }
        if (r < 7 && allowReal) return {"d", "d", true};
        if (r < 8 && allowReal) {
            const std::string v = Gen::Real(h.Int(1, 12) * 0.25);
            return {v, v, true};
        }
        const std::string v = std::to_string(h.Int(1, 9));
        return {v, v, false};
    }
    Expr a = Arith(g, depth + 1, allowReal), b = Arith(g, depth + 1, allowReal);
    const char* op = h.Pick(std::vector<const char*>{" + ", " - ", " * ", " / ", " + ", " - "});
    return {a.d + op + b.d, a.s + op + b.s, a.real || b.real};
}

// SQLite's text of a floating-point expression: integer operands made REAL.
std::string AsReal(const std::string& sqlite) {
    std::string out, word;
    auto flush = [&] {
        if (word.empty()) return;
        const bool column = word == "a" || word == "b" || word == "c" || word == "u" || word == "g";
        const bool integer = word.find_first_not_of("0123456789") == std::string::npos;
        out += column ? "CAST(" + word + " AS REAL)" : integer ? word + ".0" : word;
        word.clear();
    };
    for (char ch : sqlite) {
        if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '.') word += ch;
        else flush(), out += ch;
    }
    flush();
    return out;
}

}  // namespace

// UPDATE with arithmetic over the row's own columns (integer kinds with their ranges, a
// range-checked BIGINT and a DOUBLE); integer division truncates in both. Statements whose
// integer arithmetic leaves 64 bits somewhere must be refused by DoDB with -50 (SQLite
// goes to REAL there): that is asserted on DoDB alone.
TEST(DoDbSqlDifferential, UpdateArithmetic) {
    Harness h("arith", 500);
    Gen g(h);
    Stmt create;
    create.d = "CREATE TABLE ar (id INT NOT NULL, a INT8 NOT NULL, b INT16 NOT NULL, c INT NOT NULL, u UINT16 NOT NULL, "
               "g BIGINT NOT NULL, d DOUBLE NOT NULL)";
    create.s = "CREATE TABLE ar (id INTEGER NOT NULL, " + SqliteColumnDef("a", DODB_INT8) + " NOT NULL, " +
               SqliteColumnDef("b", DODB_INT16) + " NOT NULL, " + SqliteColumnDef("c", DODB_INT) + " NOT NULL, " +
               SqliteColumnDef("u", DODB_UINT16) + " NOT NULL, g INTEGER NOT NULL, d REAL NOT NULL) STRICT";
    ASSERT_TRUE(h.Run(create));
    for (int i = 0; i < 40; ++i) {
        const std::string row = "INSERT INTO ar VALUES (" + std::to_string(i) + ", " + std::to_string(h.Int(-20, 20)) + ", " +
                                std::to_string(h.Int(-300, 300)) + ", " + std::to_string(h.Int(-5000, 5000)) + ", " +
                                std::to_string(h.Int(0, 400)) + ", " + std::to_string(h.Int64(-100000, 100000)) + ", " +
                                Gen::Real(h.Int(-40, 40) * 0.25) + ")";
        Stmt st;
        st.d = st.s = row;
        ASSERT_TRUE(h.Run(st));
    }
    const int n = Budget(7000);
    int refusals = 0;
    static const std::vector<std::string> targets = {"a", "b", "c", "u", "g", "d"};
    for (int i = 0; i < n && !h.failed; ++i) {
        std::string set, sset, check;
        const int k = h.Int(1, 3);
        std::set<std::string> used;
        for (int j = 0; j < k; ++j) {
            std::string target = h.Pick(targets);
            if (!used.insert(target).second) continue;
            Expr e = Arith(g, 0, target == "d");
            if (e.real) e.s = AsReal(e.s);
            set += (set.empty() ? "" : ", ") + target + " = " + e.d;
            sset += (sset.empty() ? "" : ", ") + target + " = " + e.s;
            // Integer steps that leave 64 bits turn REAL in SQLite; huge doubles are skipped.
            check += (check.empty() ? "" : " OR ") +
                     (e.real ? "abs(" + e.s + ") > 1e12" : "typeof(" + e.s + ") = 'real'");
        }
        std::string where, swhere;
        if (h.Chance(0.7)) {
            const int w = h.Int(0, 2);
            const std::string v = std::to_string(h.Int(-30, 30));
            const char* op = h.Pick(std::vector<const char*>{"=", "<>", "<", "<=", ">", ">="});
            static const std::vector<std::string> small = {"a", "b", "c", "u"};
            if (w == 0) where = swhere = h.Pick(small) + " " + op + " " + v;
            else if (w == 1) where = swhere = "a * b + " + std::to_string(h.Int(1, 5)) + " " + op + " " + v;
            else where = swhere = "a " + std::string(op) + " " + v + " OR b > " + std::to_string(h.Int(-100, 100));
        }
        const std::string scope = where.empty() ? "" : " WHERE " + swhere;
        Stmt st;
        st.d = "UPDATE ar SET " + set + (where.empty() ? "" : " WHERE " + where);
        st.s = "UPDATE ar SET " + sset + scope;
        const Outcome probe = h.Sqlite("SELECT COUNT(*) FROM ar WHERE (" + check + ")" + (where.empty() ? "" : " AND (" + swhere + ")"));
        if (!probe.ok || probe.rows.empty()) {
            h.SqliteOnly("SELECT COUNT(*) FROM ar WHERE (" + check + ")");
            break;
        }
        if (probe.rows[0][0].i > 0) {
            if (check.find("typeof") != std::string::npos && check.find("abs(") == std::string::npos) {
                h.ExpectDoDb(st.d, -50);
                ++refusals;
            }
            continue;
        }
        if (h.Run(st)) g.CompareTable(Table{"ar", {{"id"}, {"a", DODB_INT8}, {"b", DODB_INT16}, {"c"}, {"u", DODB_UINT16},
                                                   {"g", DODB_BIGINT}, {"d", DODB_DOUBLE}}});
    }
    RecordProperty("overflow_refusals", refusals);
    EXPECT_FALSE(h.failed);
}

// FLOAT arithmetic in UPDATE: DoDB computes in double and stores the result as a float.
// Values stay multiples of 1/1024 (written out exactly), and a statement whose result would
// not be an exact float for some row is left out, so both store the same number.
TEST(DoDbSqlDifferential, FloatArithmetic) {
    Harness h("float", 700);
    Gen g(h);
    Stmt create;
    create.d = "CREATE TABLE fa (id INT NOT NULL, f FLOAT NOT NULL, e FLOAT NOT NULL, d DOUBLE NOT NULL, i INT NOT NULL)";
    create.s = "CREATE TABLE fa (id INTEGER NOT NULL, f REAL NOT NULL, e REAL NOT NULL, d REAL NOT NULL, " +
               SqliteColumnDef("i", DODB_INT) + " NOT NULL) STRICT";
    ASSERT_TRUE(h.Run(create));
    for (int r = 0; r < 30; ++r) {
        Stmt st;
        st.d = st.s = "INSERT INTO fa VALUES (" + std::to_string(r) + ", " + Gen::FloatExact(h.Int(-60000, 60000)) + ", " +
                      Gen::FloatExact(h.Int(-3000, 3000)) + ", " + Gen::Real(h.Int(-40, 40) * 0.25) + ", " +
                      std::to_string(h.Int(-50, 50)) + ")";
        ASSERT_TRUE(h.Run(st));
    }
    const Table t{"fa", {{"id"}, {"f", DODB_FLOAT}, {"e", DODB_FLOAT}, {"d", DODB_DOUBLE}, {"i"}}};
    const int n = Budget(3000);
    int skipped = 0;
    static const std::vector<std::string> operands = {"f", "e", "d", "i"};
    for (int k = 0; k < n && !h.failed; ++k) {
        const std::string target = h.Chance(0.5) ? "f" : "e";
        auto operand = [&](bool sqlite) {
            if (h.Chance(0.35)) return Gen::FloatExact(h.Int(-4096, 4096));
            const std::string c = h.Pick(operands);
            return sqlite && c == "i" ? std::string("CAST(i AS REAL)") : c;
        };
        const char* op = h.Pick(std::vector<const char*>{" + ", " - ", " * "});
        std::string d = operand(false), s = d == "i" ? "CAST(i AS REAL)" : d;
        const std::string b = operand(false);
        d += op + b;
        s += op + (b == "i" ? std::string("CAST(i AS REAL)") : b);
        if (h.Chance(0.4)) {
            const std::string c = Gen::FloatExact(h.Int(-2048, 2048));
            d = "(" + d + ") + " + c;
            s = "(" + s + ") + " + c;
        }
        std::string where;
        if (h.Chance(0.5)) {
            const std::string c = h.Pick(operands);  // an integer column takes an integer literal
            where = " WHERE " + c + h.Pick(std::vector<std::string>{" < ", " >= "}) + (c == "i" ? "0" : "0.5");
        }
        // exact as a float: a multiple of 1/1024 below 2^24 / 1024 in magnitude
        const std::string scaled = "((" + s + ") * 1024.0)";
        const Outcome probe = h.Sqlite("SELECT COUNT(*) FROM fa WHERE NOT (" + scaled + " = CAST(" + scaled +
                                       " AS INTEGER) AND abs(" + scaled + ") < 16777216)" +
                                       (where.empty() ? "" : " AND " + where.substr(7)));
        if (!probe.ok || probe.rows.empty()) break;
        if (probe.rows[0][0].i > 0) {
            ++skipped;
            continue;
        }
        Stmt st;
        st.d = "UPDATE fa SET " + target + " = " + d + where;
        st.s = "UPDATE fa SET " + target + " = " + s + where;
        if (h.Run(st)) g.CompareTable(t);
        if (h.Chance(0.1)) h.Run(g.Select(t));
    }
    RecordProperty("inexact_skipped", skipped);
    EXPECT_FALSE(h.failed);
}

// DoDB's own refusals where SQLite carries on: 64-bit overflow (-50), integer division by
// zero (-51), a result outside the target kind (-20); each leaves the table unchanged.
TEST(DoDbSqlDifferential, ArithmeticRefusals) {
    Harness h("refusals", 600);
    ASSERT_TRUE(h.ExpectDoDb("CREATE TABLE r (x BIGINT NOT NULL, y BIGINT NOT NULL, z INT8 NOT NULL, w INT NOT NULL)", 0));
    ASSERT_TRUE(h.ExpectDoDb("INSERT INTO r VALUES (9223372036854775807, -9223372036854775807, 100, 0), (5, 6, 7, 0)", 0));
    const struct {
        const char* text;
        int64_t code;
    } cases[] = {
        {"UPDATE r SET x = x + 1", -50},
        {"UPDATE r SET x = y - 2", -50},
        {"UPDATE r SET y = x * 2", -50},
        {"UPDATE r SET y = y * x", -50},
        {"UPDATE r SET x = x / w", -51},
        {"UPDATE r SET z = z + 28", -20},
        {"UPDATE r SET z = z * 2 WHERE x = 5", 0},
    };
    for (const auto& c : cases) EXPECT_TRUE(h.ExpectDoDb(c.text, c.code)) << c.text;
    const Outcome o = h.DoDb("SELECT x, y, z FROM r ORDER BY z");
    ASSERT_TRUE(o.ok);
    ASSERT_EQ(o.rows.size(), 2u);
    EXPECT_EQ(o.rows[0][0].i, 5);
    EXPECT_EQ(o.rows[0][2].i, 14);
    EXPECT_EQ(o.rows[1][0].i, INT64_MAX);
    EXPECT_EQ(o.rows[1][1].i, -INT64_MAX);
    EXPECT_EQ(o.rows[1][2].i, 100);
}

// Mixed INSERT, UPDATE and DELETE over hash- and bitmap-indexed and UNIQUE columns, each
// change followed by a comparison of the whole table.
TEST(DoDbSqlDifferential, UpdateAndDelete) {
    Harness h("changes", 700);
    Gen g(h);
    Table t = g.RandomTable("t", 7);
    ASSERT_TRUE(g.Create(t));
    g.CreateIndex(t, 1);
    g.CreateIndex(t, 2);
    Fill(g, t, 20);
    const int n = Budget(7000);
    for (int i = 0; i < n && !h.failed; ++i) {
        if (h.Chance(0.2)) Query(g, t, false);
        else Change(g, t, 0.35, 0.35);
    }
    EXPECT_FALSE(h.failed);
}

// ADD COLUMN (with and without DEFAULT), DROP COLUMN, RENAME COLUMN, RENAME TO and ALTER
// COLUMN TYPE between queries and changes.
TEST(DoDbSqlDifferential, AlterTable) {
    for (int v = 0; v < 3; ++v) {
        Harness h("alter-" + std::to_string(v), 800 + uint64_t(v));
        Gen g(h);
        Table t = g.RandomTable("t", 5);
        ASSERT_TRUE(g.Create(t));
        Fill(g, t, 12);
        const int n = Budget(4000);
        for (int i = 0; i < n && !h.failed; ++i) {
            const int r = h.Int(0, 9);
            if (r < 2) {
                if (g.Alter(t)) g.CompareTable(t);
            } else if (r < 5) {
                Change(g, t, 0.5, 0.3);
            } else {
                Query(g, t, false);
            }
        }
        EXPECT_FALSE(h.failed);
    }
}

// ---------------------------------------------------------------------------------------
// Joins

namespace {

Table JoinTable(Gen& g, const std::string& name, bool uniqueId) {
    Table t;
    t.name = name;
    Col id{"id", DODB_INT, true, uniqueId};
    t.cols = {id, {"k", DODB_INT}, {"k8", DODB_INT8}, {"kb", DODB_BIGINT}, {"v", DODB_INT}, {"s", DODB_VARCHAR}};
    (void)g;
    return t;
}

void FillJoin(Gen& g, Table& t, int rows) {
    for (int i = 0; i < rows; ++i) {
        auto key = [&] { return g.h.Chance(0.12) ? std::string("NULL") : std::to_string(g.h.Int(0, 5)); };
        const std::string s = g.h.Chance(0.1) ? "NULL" : "'" + g.Text() + "'";
        const std::string row = "INSERT INTO " + t.name + " VALUES (" + std::to_string(t.nextId++) + ", " + key() + ", " +
                                key() + ", " + key() + ", " + std::to_string(g.h.Int(-20, 40)) + ", " + s + ")";
        Stmt st;
        st.d = st.s = row;
        g.h.Run(st);
    }
}

Stmt Join(Gen& g, std::vector<Table>& tables, int count) {
    Harness& h = g.h;
    Stmt st;
    st.query = true;
    std::vector<int> order(tables.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    std::shuffle(order.begin(), order.end(), h.rng);
    order.resize(size_t(count));
    if (count == 2 && h.Chance(0.1)) order[1] = order[0];  // a self-join under aliases
    std::vector<std::string> q;
    std::string from;
    static const std::vector<std::string> keys = {"id", "k", "k8", "kb", "v"};
    for (int i = 0; i < count; ++i) {
        const Table& t = tables[size_t(order[size_t(i)])];
        const bool alias = h.Chance(0.6) || (i > 0 && std::find(order.begin(), order.begin() + i, order[size_t(i)]) != order.begin() + i);
        q.push_back(alias ? "q" + std::to_string(i) : t.name);
        from += (i ? " JOIN " : "") + t.name + (alias ? (h.Chance(0.5) ? " AS " : " ") + q.back() : "");
        if (i == 0) continue;
        const int left = h.Int(0, i - 1);
        std::string lk = h.Pick(keys), rk = h.Chance(0.3) ? "id" : h.Pick(keys);
        std::string a = q[size_t(left)] + "." + lk, b = q.back() + "." + rk;
        if (h.Chance(0.3)) std::swap(a, b);
        from += " ON " + a + " = " + b;
    }
    std::string where, items;
    const int leaves = h.Chance(0.5) ? h.Int(1, 3) : 0;
    for (int i = 0; i < leaves; ++i) {
        const int ti = h.Int(0, count - 1);
        const Table& t = tables[size_t(order[size_t(ti)])];
        const int c = h.Int(0, int(t.cols.size()) - 1);
        std::string leaf = q[size_t(ti)] + "." + t.cols[size_t(c)].name;
        if (t.cols[size_t(c)].kind == DODB_VARCHAR) leaf += std::string(h.Chance(0.5) ? " = '" : " <> '") + g.Text() + "'";
        else leaf += " " + std::string(h.Pick(std::vector<const char*>{"=", "<>", "<", "<=", ">", ">="})) + " " + std::to_string(h.Int(-2, 6));
        where += (i ? (h.Chance(0.5) ? " AND " : " OR ") : "") + leaf;
    }
    const bool group = count == 2 && h.Chance(0.25);
    std::string d, s;
    if (group) {
        const std::string gc = h.Pick(keys);
        const int side = h.Int(0, 1);
        const char* fn = h.Pick(std::vector<const char*>{"SUM", "COUNT", "MIN", "MAX", "AVG"});
        const std::string arg = q[size_t(side)] + "." + h.Pick(keys);
        // COUNT(column) over a join is left to JoinGroupCountSkipsNullArguments (known bug).
        const std::string agg = std::string(fn) + "(" + (std::string(fn) == "COUNT" ? "*" : arg) + ")";
        d = "SELECT " + gc + ", " + agg + " FROM " + from;
        s = "SELECT " + q[0] + "." + gc + ", " + agg + " FROM " + from;
        if (!where.empty()) d += " WHERE " + where, s += " WHERE " + where;
        d += " GROUP BY " + gc, s += " GROUP BY " + q[0] + "." + gc;
        if (h.Chance(0.3) && std::string(fn) != "AVG") {
            const std::string hv = " HAVING " + agg + " > " + std::to_string(h.Int(0, 10));
            d += hv, s += hv;
        }
        st.d = d, st.s = s;
        return st;
    }
    if (h.Chance(0.3)) {
        items = "*";
    } else {
        const int n = h.Int(1, 6);
        for (int i = 0; i < n; ++i) {
            const int ti = h.Int(0, count - 1);
            const Table& t = tables[size_t(order[size_t(ti)])];
            items += (i ? ", " : "") + q[size_t(ti)] + "." + t.cols[size_t(h.Int(0, int(t.cols.size()) - 1))].name;
        }
    }
    d = s = "SELECT " + items + " FROM " + from + (where.empty() ? "" : " WHERE " + where);
    st.sFull = s;
    if (h.Chance(0.2)) {
        st.cut = true;
        st.limit = h.Int(1, 10);  // LIMIT 0: JoinLimitZeroReturnsNoRows (known bug)
        d += " LIMIT " + std::to_string(st.limit), s += " LIMIT " + std::to_string(st.limit);
    }
    st.d = d, st.s = s;
    return st;
}

}  // namespace

// Equi-joins of two tables (unique-index probe on a UNIQUE id, nested loop otherwise, keys
// of different integer kinds compared by value, NULL keys matching nothing), WHERE on
// either side, LIMIT, GROUP BY over the pair; then three to eight tables.
TEST(DoDbSqlDifferential, Joins) {
    for (int v = 0; v < 2; ++v) {
        Harness h("joins-" + std::to_string(v), 900 + uint64_t(v));
        Gen g(h);
        std::vector<Table> tables;
        const int count = v == 0 ? 4 : 8;
        for (int i = 0; i < count; ++i) {
            tables.push_back(JoinTable(g, "j" + std::to_string(i), i % 2 == 1));
            ASSERT_TRUE(g.Create(tables.back()));
            FillJoin(g, tables.back(), v == 0 ? h.Int(10, 40) : h.Int(2, 6));
        }
        const int n = Budget(v == 0 ? 5000 : 1500);
        for (int i = 0; i < n && !h.failed; ++i) {
            if (h.Chance(0.05)) {
                Table& t = tables[size_t(h.Int(0, count - 1))];
                h.Run(g.Delete(t)) && g.CompareTable(t);
                FillJoin(g, t, 2);
                continue;
            }
            h.Run(Join(g, tables, v == 0 ? 2 : h.Int(3, 8)));
        }
        EXPECT_FALSE(h.failed);
    }
}

// COUNT(column) in a GROUP BY over two joined tables must not count the pairs whose
// argument cell is NULL, on the INT/INT path of the join grouping too.
TEST(DoDbSqlDifferential, JoinGroupCountSkipsNullArguments) {
    Harness h("join-count", 950);
    const char* setup[] = {"CREATE TABLE a (k INT, v INT)", "CREATE TABLE b (w INT, v INT)",
                           "INSERT INTO a VALUES (1, 10), (2, 10), (NULL, 20)",
                           "INSERT INTO b VALUES (NULL, 10), (7, 20), (8, 10)"};
    for (const char* text : setup) ASSERT_TRUE(Both(h, text));
    const std::pair<const char*, const char*> cases[] = {
        {"SELECT k, COUNT(b.w) FROM a JOIN b ON a.v = b.v GROUP BY k",
         "SELECT a.k, COUNT(b.w) FROM a JOIN b ON a.v = b.v GROUP BY a.k"},
        {"SELECT k, COUNT(w) FROM a JOIN b ON a.v = b.v GROUP BY k HAVING COUNT(w) > 0",
         "SELECT a.k, COUNT(w) FROM a JOIN b ON a.v = b.v GROUP BY a.k HAVING COUNT(w) > 0"},
    };
    for (const auto& [d, s] : cases) {
        Stmt st;
        st.query = true;
        st.d = d, st.s = s;
        EXPECT_TRUE(h.Run(st)) << d;
    }
}

// LIMIT 0 over a join returns no rows.
TEST(DoDbSqlDifferential, JoinLimitZeroReturnsNoRows) {
    Harness h("join-limit", 960);
    const char* setup[] = {"CREATE TABLE a (k INT)", "CREATE TABLE b (k INT)", "CREATE TABLE c (k INT)",
                           "INSERT INTO a VALUES (1), (2)", "INSERT INTO b VALUES (1), (2)", "INSERT INTO c VALUES (1), (2)"};
    for (const char* text : setup) ASSERT_TRUE(Both(h, text));
    for (const char* text : {"SELECT * FROM a JOIN b ON a.k = b.k LIMIT 0",
                             "SELECT * FROM a JOIN b ON a.k = b.k JOIN c ON c.k = b.k LIMIT 0"})
        EXPECT_TRUE(Both(h, text, true)) << text;
}

// UPDATE ... SET a = b (a column copied without arithmetic) and the swap SET a = b, b = a.
TEST(DoDbSqlDifferential, UpdateCopiesPlainColumns) {
    Harness h("update-copy", 970);
    ASSERT_TRUE(Both(h, "CREATE TABLE w (a INT NOT NULL, b INT NOT NULL)"));
    ASSERT_TRUE(Both(h, "INSERT INTO w VALUES (1, 2), (3, 4)"));
    EXPECT_TRUE(Both(h, "UPDATE w SET a = b WHERE a = 1"));
    EXPECT_TRUE(Both(h, "UPDATE w SET a = b, b = a"));
    EXPECT_TRUE(Both(h, "SELECT a, b FROM w", true));
}

// Everything at once, over two tables.
TEST(DoDbSqlDifferential, MixedWorkload) {
    Harness h("mixed", 1000);
    Gen g(h);
    std::vector<Table> tables = {g.RandomTable("m0", 6), g.RandomTable("m1", 4)};
    for (Table& t : tables) {
        ASSERT_TRUE(g.Create(t));
        Fill(g, t, 10);
    }
    const int n = Budget(8000);
    for (int i = 0; i < n && !h.failed; ++i) {
        Table& t = tables[size_t(h.Int(0, 1))];
        const int r = h.Int(0, 99);
        if (r < 3) g.Alter(t) && g.CompareTable(t);
        else if (r < 5) g.CreateIndex(t, h.Int(1, 2));
        else if (r < 6) g.DropIndex(t);
        else if (r < 7) g.Optimize(t) && g.CompareTable(t);
        else if (r < 35) Change(g, t, 0.45, 0.3);
        else Query(g, t, true);
    }
    dodb_cpu_force_level(-1);
    EXPECT_FALSE(h.failed);
}
