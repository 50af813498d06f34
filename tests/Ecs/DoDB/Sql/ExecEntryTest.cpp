// The statement entry: EXPLAIN handling, the statement cache, parameters, transaction
// statements, the one exit's return values, and the log records of changing statements,
// including a replay of the log by a second process.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/DoDB/DoDbCompress.h"
#include "Ecs/DoDB/DoDbWal.h"
#include "Ecs/DoDB/Platform/DoDbSys.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/DoDB/Sql/DoDbSqlCache.h"

namespace {

using namespace dodbtest;

// One reply: the return code and the raw bytes that came with it. The accessors use memcpy because
// the numbers sit at odd offsets: a one-byte status comes first, so what follows it is unaligned.
struct ExecEntryResult {
    int64_t rc = 0;
    std::vector<uint8_t> bytes;
    uint8_t status() const { return bytes.empty() ? 0 : bytes[0]; }
    // An error reply is status 4, a two-byte text length, then the text. Any other status, or a
    // reply shorter than that header, gives an empty string.
    std::string message() const {
        if (bytes.size() < 3 || bytes[0] != 4) return {};
        uint16_t n;
        std::memcpy(&n, bytes.data() + 1, 2);
        return std::string(reinterpret_cast<const char*>(bytes.data() + 3), n);
    }
    // The row count of a SELECT reply is the four bytes at offset 5, so a reply under 9 bytes
    // reads as 0. Check rc first: on an error reply these offsets fall inside the message text.
    uint32_t rows() const {
        uint32_t n = 0;
        if (bytes.size() >= 9) std::memcpy(&n, bytes.data() + 5, 4);
        return n;
    }
    // Reads eight bytes without a bounds check, so at + 8 must lie within the reply. The tests
    // pass 1, just past the status byte, where changes put their row count and transaction
    // statements their number.
    uint64_t u64(size_t at) const {
        uint64_t v = 0;
        std::memcpy(&v, bytes.data() + at, 8);
        return v;
    }
};

// The buffer is filled with 0xEE before the call, so a test can tell bytes the engine wrote from
// bytes it left alone.
ExecEntryResult ExecEntryExec(const std::string& sql, uint64_t capacity = 1 << 20) {
    ExecEntryResult r;
    r.bytes.assign(capacity, 0xEE);
    r.rc = dodb_exec(sql.data(), sql.size(), r.bytes.data(), capacity);
    // A positive rc is the reply's length. On failure rc is an error code, so up to 64 bytes are
    // kept instead: the 3 header bytes and up to 61 of message. A capacity below 64 keeps the
    // whole buffer.
    r.bytes.resize(r.rc > 0 ? size_t(r.rc) : std::min<size_t>(capacity, 64));
    return r;
}

// Same as ExecEntryExec but with bound values and a fixed 64 KiB buffer. That buffer is zeroed,
// not filled with 0xEE, so it can't show which bytes were left untouched.
ExecEntryResult ExecParams(const std::string& sql, const std::vector<dodb_param>& params) {
    ExecEntryResult r;
    r.bytes.assign(1 << 16, 0);
    r.rc = dodb_exec_params(sql.data(), sql.size(), r.bytes.data(), r.bytes.size(), params.data(), params.size());
    r.bytes.resize(r.rc > 0 ? size_t(r.rc) : 64);
    return r;
}

// The value travels as its 64-bit pattern, so a negative number survives the cast: -1 is passed as
// 18446744073709551615.
dodb_param Int(int64_t v) { return dodb_param{DODB_BIGINT, 0, uint64_t(v), 0}; }
// Holds a pointer to the string's characters, not a copy, so the string must outlive the call. A
// temporary written inside the ExecParams argument list does, because it lives to the end of the
// full expression.
dodb_param Str(const std::string& s) { return dodb_param{DODB_VARCHAR, 0, uint64_t(uintptr_t(s.data())), s.size()}; }

// The statement texts of the log's type-7 records, in order.
std::vector<std::string> ExecEntryLoggedStatements(const std::string& path) {
    // The log is read back as a plain file below, so it is flushed first.
    dodb_wal_flush();
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), {});
    std::vector<std::string> out;
    // Records start at offset 8. Each has a 32-byte header, with its total length in the first
    // four bytes and its type in the fifth, followed by the text. A length of 56 therefore means
    // 24 bytes of text, and the next record begins 56 bytes on.
    for (size_t at = 8; at + 32 <= b.size();) {
        uint32_t length;
        std::memcpy(&length, b.data() + at, 4);
        // A length under 32 can't cover the header, and a length of 0 would keep the loop on the
        // same spot for ever. A record running past the end of the file also stops the scan.
        if (length < 32 || at + length > b.size()) break;
        if (b[at + 4] == DODB_WAL_STATEMENT) {
            // Zero bytes at the end are dropped as padding, so the result can be compared with the
            // SQL text as it was sent.
            std::string text(reinterpret_cast<const char*>(b.data() + at + 32), length - 32);
            while (!text.empty() && text.back() == 0) text.pop_back();
            out.push_back(text);
        }
        at += length;
    }
    return out;
}

class ExecEntry : public StoreFixture {
protected:
    // The cache is cleared once the base fixture is set up, so a text cached by an earlier test
    // can't turn an expected first parse into a cache hit.
    void SetUp() override {
        StoreFixture::SetUp();
        dodb_stmt_cache_clear();
    }
    // For statements that must succeed. A failed ASSERT here returns from Run alone; the calling
    // test goes on to its next line.
    void Run(const std::string& sql) {
        const ExecEntryResult r = ExecEntryExec(sql);
        ASSERT_GT(r.rc, 0) << sql << " -> " << r.rc << " " << r.message();
    }
    // Asks the engine for the count directly instead of running a SELECT, so the check leaves the
    // last statement's plan flags and the statement cache out of it.
    uint64_t Rows(const char* table) {
        uint64_t rows = 0;
        EXPECT_EQ(dodb_table_rows(table, strlen(table), &rows), 0);
        return rows;
    }
};

TEST_F(ExecEntry, ExplainReturnsThePlanAndNeverRunsAChange) {
    Run("CREATE TABLE t (id INT, v INT)");
    Run("INSERT INTO t VALUES (1, 10), (2, 20), (3, 30)");
    const ExecEntryResult plan = ExecEntryExec("explain SELECT * FROM t WHERE v > 15");
    ASSERT_GT(plan.rc, 0);
    EXPECT_EQ(plan.status(), 6);
    const ExecEntryResult lower = ExecEntryExec("  Explain   Analyze SELECT id FROM t");
    ASSERT_GT(lower.rc, 0);
    EXPECT_EQ(lower.status(), 6);

    // EXPLAIN accepts a SELECT alone. Changes, a nested EXPLAIN and a change behind ANALYZE are
    // all refused with the same code.
    for (const char* sql : {"EXPLAIN DELETE FROM t", "EXPLAIN UPDATE t SET v = 0", "EXPLAIN INSERT INTO t VALUES (9, 9)",
                            "EXPLAIN DROP TABLE t", "EXPLAIN EXPLAIN SELECT * FROM t", "EXPLAIN ANALYZE DELETE FROM t"}) {
        const ExecEntryResult r = ExecEntryExec(sql);
        EXPECT_EQ(r.rc, DODB_E_EXPLAIN) << sql;
    }
    EXPECT_EQ(Rows("t"), 3u);
    // The row count would miss an UPDATE that ran. Finding v = 20 still there shows that SET v = 0
    // did not.
    const ExecEntryResult all = ExecEntryExec("SELECT * FROM t WHERE v = 20");
    EXPECT_EQ(all.rows(), 1u);
    // No record for the refused statements, one per change that ran.
    EXPECT_EQ(ExecEntryLoggedStatements(walPath),
              (std::vector<std::string>{"CREATE TABLE t (id INT, v INT)", "INSERT INTO t VALUES (1, 10), (2, 20), (3, 30)"}));
}

TEST_F(ExecEntry, StatementCacheSharesATreeAcrossLiteralsAndBindsEachOne) {
    Run("CREATE TABLE t (id INT, v INT)");
    Run("INSERT INTO t VALUES (1, 10), (2, 20), (3, 30), (4, 20)");
    dodb_context* ctx = dodb_context_default();
    const ExecEntryResult first = ExecEntryExec("SELECT id FROM t WHERE v = 10");
    EXPECT_EQ(first.rows(), 1u);
    // The flags describe the latest statement on the default context, so they are read before
    // another one runs.
    EXPECT_EQ(ctx->plan.flags & DODB_PLAN_FROM_CACHE, 0);
    const ExecEntryResult second = ExecEntryExec("SELECT id FROM t WHERE v = 20");
    EXPECT_NE(ctx->plan.flags & DODB_PLAN_FROM_CACHE, 0) << "the second text is answered from the cache";
    EXPECT_EQ(second.rows(), 2u) << "and binds its own literal";
    // Differs from the earlier texts in keyword case as well as in its literal. Just the result is
    // checked here, not whether the cache answered.
    const ExecEntryResult third = ExecEntryExec("select id from t where v = 30");
    EXPECT_EQ(third.rows(), 1u);

    // An index change clears the cache: the same text is parsed again.
    Run("CREATE INDEX ON t (v)");
    const ExecEntryResult after = ExecEntryExec("SELECT id FROM t WHERE v = 20");
    EXPECT_EQ(ctx->plan.flags & DODB_PLAN_FROM_CACHE, 0);
    EXPECT_EQ(after.rows(), 2u);
    // The miss above stored a new tree, so the same shape with another literal is a hit again.
    ExecEntryExec("SELECT id FROM t WHERE v = 10");
    EXPECT_NE(ctx->plan.flags & DODB_PLAN_FROM_CACHE, 0);
}

// LIMIT, OFFSET and TRUE or FALSE change the result without being ordinary bindable literals. If
// LIMIT 3 were served the tree kept for LIMIT 1, it would return 1 row instead of 3.
TEST_F(ExecEntry, CachedStatementsThatDifferOutsideBindableLiteralsKeepTheirOwnResults) {
    Run("CREATE TABLE t (id INT, b BOOL)");
    Run("INSERT INTO t VALUES (1, 1), (2, 0), (3, 1), (4, 0), (5, 1)");
    struct Case {
        const char* sql;
        uint32_t rows;
    } cases[] = {
        {"SELECT id FROM t LIMIT 1", 1},        {"SELECT id FROM t LIMIT 3", 3},
        {"SELECT id FROM t LIMIT 2 OFFSET 1", 2}, {"SELECT id FROM t LIMIT 2 OFFSET 4", 1},
        {"SELECT id FROM t ORDER BY id LIMIT 4 OFFSET 0", 4}, {"SELECT id FROM t ORDER BY id LIMIT 4 OFFSET 3", 2},
        {"SELECT id FROM t WHERE b = TRUE", 3}, {"SELECT id FROM t WHERE b = FALSE", 2},
        {"SELECT id FROM t WHERE id > 1", 4},   {"SELECT id FROM t WHERE id > 4", 1},
    };
    // In the first round similar texts follow one another; in the second every text has already
    // run once, so a wrongly shared entry shows up in either order. With five rows, LIMIT 4 OFFSET
    // 3 leaves 2.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            const ExecEntryResult r = ExecEntryExec(c.sql);
            ASSERT_GT(r.rc, 0) << c.sql;
            EXPECT_EQ(r.rows(), c.rows) << c.sql << " (round " << round << ")";
        }
    }
}

TEST_F(ExecEntry, ParametersBindInSelectsAndChangesAndAreCounted) {
    Run("CREATE TABLE t (id INT, name VARCHAR)");
    // The quote would end the literal and start a second statement if the value were pasted into
    // the SQL unescaped.
    const std::string hostile = "x'); DROP TABLE t; --";
    ExecEntryResult r = ExecParams("INSERT INTO t VALUES (?, ?)", {Int(7), Str(hostile)});
    ASSERT_GT(r.rc, 0) << r.rc;
    EXPECT_EQ(r.status(), 2);
    r = ExecParams("SELECT name FROM t WHERE id = ?", {Int(7)});
    ASSERT_GT(r.rc, 0);
    ASSERT_EQ(r.rows(), 1u);
    // The reply has one row with one text column, so its last bytes are the stored string.
    const std::string tail(r.bytes.end() - hostile.size(), r.bytes.end());
    EXPECT_EQ(tail, hostile) << "stored verbatim";
    EXPECT_EQ(ExecParams("UPDATE t SET id = ? WHERE name = ?", {Int(8), Str(hostile)}).status(), 2);
    // The count of 1 also proves that the UPDATE before it matched the string and moved the row
    // from id 7 to 8.
    EXPECT_EQ(ExecParams("DELETE FROM t WHERE id = ?", {Int(8)}).u64(1), 1u);

    EXPECT_EQ(ExecParams("SELECT * FROM t WHERE id = ?", {}).rc, DODB_E_PARAM_COUNT);
    EXPECT_EQ(ExecParams("SELECT * FROM t WHERE id = ?", {Int(1), Int(2)}).rc, DODB_E_PARAM_COUNT);
    EXPECT_EQ(ExecParams("CREATE TABLE u (a INT)", {Int(1)}).rc, DODB_E_PARAM_STATEMENT);
    // A '?' inside a string is no marker: binding finds none and the count 0 matches.
    EXPECT_GT(ExecEntryExec("SELECT * FROM t WHERE name = 'a?b'").rc, 0);
    uint8_t out[64];
    // "SELECT 1" has no markers, so 65 values are also the wrong number. Getting the limit code
    // shows that the limit is tested before the count.
    std::vector<dodb_param> many(65, Int(0));
    EXPECT_EQ(dodb_exec_params("SELECT 1", 8, out, sizeof(out), many.data(), many.size()), DODB_E_PARAM_LIMIT);
    EXPECT_EQ(dodb_exec_params("SELECT 1", 8, out, sizeof(out), nullptr, 2), DODB_E_INVALID);
}

TEST_F(ExecEntry, LoggedParameterisedChangesReplayToTheSameRows) {
    Run("CREATE TABLE t (id BIGINT, name VARCHAR, d DOUBLE)");
    const std::string quoted = "it's 'quoted'";
    // A DOUBLE parameter carries its bit pattern in the integer value field, hence the memcpy
    // below. A numeric conversion would turn 0.1 into 0.
    const dodb_param d{DODB_DOUBLE, 0, 0, 0};
    dodb_param half = d;
    const double value = 0.1;
    std::memcpy(&half.value, &value, 8);
    // The smallest BIGINT is written as a subtraction because 9223372036854775808 doesn't fit a
    // signed 64-bit literal before the minus sign is applied.
    ASSERT_GT(ExecParams("INSERT INTO t VALUES (?, ?, ?)", {Int(-9223372036854775807LL - 1), Str(quoted), half}).rc, 0);
    const std::vector<std::string> logged = ExecEntryLoggedStatements(walPath);
    ASSERT_EQ(logged.size(), 2u);
    // The log holds the statement with its values written in as literals: each quote is doubled,
    // and 0.1 stays short yet must read back to the same double.
    EXPECT_EQ(logged[1], "INSERT INTO t VALUES (-9223372036854775808, 'it''s ''quoted''', 0.1)");
    const ExecEntryResult before = ExecEntryExec("SELECT * FROM t");
    dodb_shutdown();
    FreshStore();
    ASSERT_EQ(dodb_init(), 0);
    const ExecEntryResult after = ExecEntryExec("SELECT * FROM t");
    EXPECT_EQ(after.bytes, before.bytes);
}

// Runs random changes against the table and a std::map side by side, then compares the two after
// the run, after a replay and after the table is recreated.
TEST_F(ExecEntry, AKeptParseServesRepeatedParameterisedChangesWithTheirOwnValues) {
    Run("CREATE TABLE t (id BIGINT, name VARCHAR)");
    std::map<int64_t, std::string> model;
    std::mt19937_64 rng(5);
    // The counter isn't reset by the test, so hits are measured from this starting value.
    const uint64_t hits = dodb_param_cache_hits();
    int changes = 0;
    for (int i = 0; i < 600; ++i) {
        const int64_t id = int64_t(rng() % 50);
        // Two names in three contain a quote, so the logged text has to escape them for the replay
        // to match.
        const std::string name = "n" + std::to_string(rng() % 1000) + (i % 3 ? "'q" : "");
        switch (rng() % 3) {
            case 0:
                // The id column isn't UNIQUE, so a second insert would add a row the map can't
                // represent. The continue skips the whole iteration.
                if (model.count(id)) continue;
                ASSERT_GT(ExecParams("INSERT INTO t VALUES (?, ?)", {Int(id), Str(name)}).rc, 0);
                model[id] = name;
                ++changes;
                break;
            case 1:
                ASSERT_GT(ExecParams("UPDATE t SET name = ? WHERE id = ?", {Str(name), Int(id)}).rc, 0);
                // The comma keeps both steps under the if. An UPDATE of an absent id succeeds but
                // changes no row, so it isn't counted.
                if (model.count(id)) model[id] = name, ++changes;
                break;
            default:
                ASSERT_GT(ExecParams("DELETE FROM t WHERE id = ?", {Int(id)}).rc, 0);
                changes += int(model.erase(id));
        }
    }
    // Skipped inserts earn no hit, so the margin over 500 depends on the fixed seed, the id range
    // and the mix of operations. Changing any of them can move the count.
    EXPECT_GT(dodb_param_cache_hits(), hits + 500) << "the kept parses were not used";
    // a binding that fails part way leaves the kept parse whole for the next run
    const dodb_param wrongKind{99, 0, 0, 0};
    // The first value binds and the second has an unknown kind, so binding stops half way. The
    // valid insert of id 502 must still work with the same text.
    EXPECT_LT(ExecParams("INSERT INTO t VALUES (?, ?)", {Int(500), wrongKind}).rc, 0);
    EXPECT_LT(ExecParams("INSERT INTO t VALUES (?, ?)", {Int(501)}).rc, 0);
    ASSERT_GT(ExecParams("INSERT INTO t VALUES (?, ?)", {Int(502), Str("after")}).rc, 0);
    model[502] = "after";
    ++changes;
    // The size check catches extra or duplicate rows; the loop catches missing or wrong ones. Its
    // ASSERTs leave the lambda, not the test.
    auto check = [&](const char* when) {
        ASSERT_EQ(Rows("t"), model.size()) << when;
        for (const auto& [id, name] : model) {
            const ExecEntryResult r = ExecParams("SELECT name FROM t WHERE id = ?", {Int(id)});
            ASSERT_EQ(r.rows(), 1u) << when << " " << id;
            EXPECT_EQ(std::string(r.bytes.end() - name.size(), r.bytes.end()), name) << when << " " << id;
        }
    };
    check("after the run");
    // each record carries its own values: the log replays to the same rows
    EXPECT_GE(ExecEntryLoggedStatements(walPath).size(), size_t(1 + changes));
    dodb_shutdown();
    FreshStore();
    ASSERT_EQ(dodb_init(), 0);
    check("after replay");
    // a new catalogue (the columns swapped) is not served an old parse
    Run("DROP TABLE t");
    Run("CREATE TABLE t (name VARCHAR, id BIGINT)");
    // This text was kept while the order was id, name. With the columns swapped, the old value
    // order must fail and the new one succeed.
    EXPECT_LT(ExecParams("INSERT INTO t VALUES (?, ?)", {Int(1), Str("x")}).rc, 0);
    ASSERT_GT(ExecParams("INSERT INTO t VALUES (?, ?)", {Str("x"), Int(1)}).rc, 0);
    model = {{1, "x"}};
    check("after the catalogue changed");
}

TEST_F(ExecEntry, TransactionStatementsCountAndChangeNothing) {
    Run("CREATE TABLE t (a INT)");
    const uint64_t start = dodb_transaction_counter();
    const ExecEntryResult b1 = ExecEntryExec("BEGIN");
    const ExecEntryResult b2 = ExecEntryExec("begin");
    // Nine bytes: the status and an eight-byte number. BEGIN returns the counter's value from
    // before it ran, so two in a row give start and start + 1.
    ASSERT_EQ(b1.rc, 9);
    EXPECT_EQ(b1.status(), 5);
    EXPECT_EQ(b1.u64(1), start);
    EXPECT_EQ(b2.u64(1), start + 1);
    Run("INSERT INTO t VALUES (1)");
    const ExecEntryResult rollback = ExecEntryExec("ROLLBACK");
    EXPECT_EQ(rollback.status(), 5);
    EXPECT_EQ(rollback.u64(1), 0u);
    EXPECT_EQ(ExecEntryExec("COMMIT").u64(1), 0u);
    EXPECT_EQ(Rows("t"), 1u) << "ROLLBACK does not undo";
    // The two records are the CREATE TABLE and the INSERT.
    EXPECT_EQ(ExecEntryLoggedStatements(walPath).size(), 2u) << "transaction statements are not logged";
}

TEST_F(ExecEntry, ErrorsComeBackThroughOneExit) {
    ExecEntryResult r = ExecEntryExec("FROBNICATE the table");
    EXPECT_EQ(r.rc, DODB_E_FAILED);
    EXPECT_EQ(r.status(), 4);
    EXPECT_EQ(r.message(), "parse error");
    r = ExecEntryExec("SELECT * FROM nowhere");
    EXPECT_EQ(r.rc, DODB_E_FAILED);
    EXPECT_EQ(r.message(), "table not found");
    // "table not found" needs 3 + 15 bytes: a capacity of 10 gets -10 and no message.
    r = ExecEntryExec("SELECT * FROM nowhere", 10);
    EXPECT_EQ(r.rc, DODB_E_SMALL_BUFFER);
    // Offset 3 is where the message text would begin. The filler still being there shows that no
    // cut-off message was written.
    EXPECT_EQ(r.bytes[3], 0xEE);
    // Capacity 0: nothing written, the code alone tells.
    EXPECT_LT(dodb_exec("DROP TABLE nowhere", 18, nullptr, 0), 0);
    // A null text with a length of 5 is rejected as an invalid argument.
    EXPECT_EQ(dodb_exec(nullptr, 5, nullptr, 0), DODB_E_INVALID);
}

TEST_F(ExecEntry, EveryChangeWritesOneRecordEqualToItsTextAndSuppressionWritesNone) {
    const std::vector<std::string> changes = {
        "CREATE TABLE t (id INT UNIQUE, v INT, s VARCHAR)",
        "INSERT INTO t VALUES (1, 10, 'a'), (2, 20, 'b')",
        "UPDATE t SET v = 11 WHERE id = 1",
        "DELETE FROM t WHERE id = 2",
        "CREATE INDEX ix ON t (v)",
        "DROP INDEX ix",
        "ALTER TABLE t ADD COLUMN w INT",
        "CREATE TABLE u (a INT); trailing text stays",
        "DROP TABLE u",
    };
    // The list is also the expected log, so its order matters: later statements need the tables
    // and the index made by earlier ones. The text after the semicolon must be logged too.
    for (const std::string& s : changes) Run(s);
    // Statements that change nothing, or fail, write nothing.
    for (const char* s : {"SELECT * FROM t", "BEGIN", "OPTIMIZE TABLE t", "CREATE TABLE IF NOT EXISTS t (id INT)",
                          "DROP TABLE IF EXISTS nope", "INSERT INTO t VALUES (1, 0, 'dup')", "DROP INDEX IF EXISTS nope"})
        ExecEntryExec(s);
    EXPECT_EQ(ExecEntryLoggedStatements(walPath), changes);

    dodb_wal_suppress(1);
    // Four values, because the ALTER TABLE above added column w. Run asserts that both statements
    // succeed, so an unchanged log means they were suppressed and not refused.
    Run("INSERT INTO t VALUES (5, 50, 'e', 1)");
    Run("CREATE TABLE quiet (a INT)");
    dodb_wal_suppress(0);
    EXPECT_EQ(ExecEntryLoggedStatements(walPath).size(), changes.size());
}

TEST_F(ExecEntry, ALogTooLargeToHoldTheStatementRefusesIt) {
    Run("CREATE TABLE t (s VARCHAR)");
    // The statement is 65,515 bytes: 23 before the x's, 65,490 of them and 2 after. With the
    // 32-byte header its record would take 65,547.
    const std::string big = "INSERT INTO t VALUES ('" + std::string(65490, 'x') + "')";
    const ExecEntryResult r = ExecEntryExec(big);
    EXPECT_EQ(r.rc, DODB_E_LOG_LIMIT);
    EXPECT_EQ(Rows("t"), 0u) << "a change the log cannot hold would be lost at the next start";
    dodb_wal_suppress(1);
    // The same text succeeds once logging is off, which shows that the refusal came from the log
    // and not from the parser or the table.
    EXPECT_GT(ExecEntryExec(big).rc, 0) << "without logging the statement runs";
    dodb_wal_suppress(0);
}

// A script with logging on, then a second process that replays the same log: the same
// catalogue and the same SELECT * bytes for every table.
TEST_F(ExecEntry, ASecondProcessReplaysTheLogToTheSameStore) {
    const std::vector<std::string> script = {
        "CREATE TABLE a (id INT IDENTITY, name VARCHAR, f FLOAT, p VEC3, big UINT64 UNIQUE)",
        "CREATE TABLE b (aid INT, amount BIGINT DEFAULT 5, flag BOOL, ts TIMESTAMP)",
        "INSERT INTO a (name, f, p, big) VALUES ('one', 1.5, (1, 2, 3), 18446744073709551615), ('two', -0.25, NULL, 7)",
        "INSERT INTO a (name, f, big) VALUES ('a much longer name than twenty-two bytes', 3, 8)",
        "INSERT INTO b (aid, flag, ts) VALUES (1, 1, '2024-01-02 03:04:05.5'), (2, 0, 17), (1, 1, 0)",
        "UPDATE b SET amount = amount * 3 + aid WHERE flag = 1",
        "DELETE FROM a WHERE big = 7",
        "ALTER TABLE b ADD COLUMN note VARCHAR",
        "UPDATE b SET note = 'later' WHERE aid = 2",
        "CREATE INDEX ON b (aid) USING BITMAP",
    };
    for (const std::string& s : script) Run(s);
    // Joins the catalogue dump and both SELECT * replies into one byte string, so a difference in
    // schema, row order or cell encoding makes the comparison fail.
    auto snapshot = [&] {
        std::vector<uint8_t> all(1 << 16);
        const uint64_t n = dodb_catalog_dump(all.data(), all.size());
        all.resize(n);
        for (const char* t : {"a", "b"}) {
            const ExecEntryResult r = ExecEntryExec(std::string("SELECT * FROM ") + t);
            all.insert(all.end(), r.bytes.begin(), r.bytes.end());
        }
        return all;
    };
    const std::vector<uint8_t> here = snapshot();
    dodb_wal_detach();  // one writer per log: the second process takes it over

    int pipeFd[2];
    ASSERT_EQ(pipe(pipeFd), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // A failed assertion in the child would not reach the parent's test result, so the child
    // reports through its exit code: 3 if the start fails, 4 if the snapshot isn't fully written.
    if (child == 0) {
        close(pipeFd[0]);
        dodb_shutdown();
        FreshStore();
        // The path is set before dodb_init, whose replay of this log is what rebuilds the tables
        // in the fresh store.
        dodb_wal_set_path(walPath.c_str(), walPath.size());
        int code = dodb_init() == 0 ? 0 : 3;
        const std::vector<uint8_t> there = code == 0 ? snapshot() : std::vector<uint8_t>{};
        if (write(pipeFd[1], there.data(), there.size()) != ssize_t(there.size())) code = 4;
        close(pipeFd[1]);
        // _exit skips exit handlers and the rest of the test run, which would otherwise be carried
        // out a second time in the child.
        _exit(code);
    }
    // The parent closes its own write end, or read would never report end of file and the loop
    // below would hang.
    close(pipeFd[1]);
    std::vector<uint8_t> there;
    uint8_t chunk[4096];
    // The pipe is drained before waitpid. A snapshot larger than the pipe's buffer would otherwise
    // block the child in write while the parent waited for it to exit.
    for (ssize_t n; (n = read(pipeFd[0], chunk, sizeof(chunk))) > 0;) there.insert(there.end(), chunk, chunk + n);
    close(pipeFd[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(there, here);
}

}  // namespace

namespace {

TEST_F(ExecEntry, DistinctStatementsDoNotGrowTheCacheWithoutBound) {
    Run("CREATE TABLE t (a INT, b INT)");
    Run("INSERT INTO t VALUES (1, 2)");
    dodb_arena* arena = dodb_stmt_cache_arena();
    ASSERT_NE(arena, nullptr);
    uint64_t largest = 0;
    // Aliases are not literals: every text is a new cache entry.
    for (int i = 0; i < 60000; ++i) {
        const std::string sql = "SELECT a AS alias_number_" + std::to_string(i) + ", b AS second_alias_" +
                                std::to_string(i) + " FROM t WHERE a = 1 AND b = 2";
        const ExecEntryResult r = ExecEntryExec(sql, 256);
        ASSERT_GT(r.rc, 0) << sql;
        ASSERT_EQ(r.rows(), 1u);
        // The peak is tracked after each statement, because the arena can be emptied and reused
        // along the way and its final size would hide the growth.
        largest = std::max(largest, arena->bytesInUse);
    }
    // The bound is 41,943,040 bytes. Spread over 60,000 texts that is about 699 bytes each, so
    // entries larger than that on average would exceed it if none were released.
    EXPECT_LT(largest, uint64_t(40) << 20);
    // The cache still answers after its arena was reused.
    ExecEntryExec("SELECT a AS again FROM t WHERE a = 1");
    const ExecEntryResult hit = ExecEntryExec("SELECT a AS again FROM t WHERE a = 5");
    EXPECT_NE(dodb_context_default()->plan.flags & DODB_PLAN_FROM_CACHE, 0);
    // The only row has a = 1, so a hit that kept the earlier literal would return 1 row instead of
    // 0.
    EXPECT_EQ(hit.rows(), 0u);
}

}  // namespace


namespace {

// A compressed column that cannot be decoded for a statement holds codec bytes: the
// statement fails instead of reading them as cells.
TEST_F(ExecEntry, ACompressedColumnThatCannotBeDecodedFailsTheStatement) {
    Run("CREATE TABLE t (x INT)");
    Run("CREATE TABLE u (x INT)");
    for (int batch = 0; batch < 12; ++batch) {
        std::string insert = "INSERT INTO t VALUES ";
        // Twelve batches of 500 make 6,000 rows in which each value from 0 to 59 fills 100
        // neighbouring rows, long runs for the run-length codec. Rows 300 to 399 hold the 3.
        for (int i = 0; i < 500; ++i) insert += (i ? ", (" : "(") + std::to_string((batch * 500 + i) / 100) + ")";
        Run(insert);
    }
    Run("INSERT INTO u VALUES (3), (4)");
    ASSERT_EQ(dodb_column_compress_rle("t", 1, "x", 1), 0);
    const ExecEntryResult good = ExecEntryExec("SELECT x FROM t WHERE x = 3");
    ASSERT_EQ(good.rows(), 100u);
    const ExecEntryResult joinedGood = ExecEntryExec("SELECT * FROM t JOIN u ON t.x = u.x");
    // The values 3 and 4 in u each match 100 rows of t.
    ASSERT_EQ(joinedGood.rows(), 200u);

    for (const char* sql : {"SELECT x FROM t WHERE x = 3", "SELECT * FROM t JOIN u ON t.x = u.x"}) {
        // Allocation failure is switched on just around the one statement and off before the
        // checks, so neither they nor the next statement are affected.
        dodb_sys_fail_allocs_after(0);
        const ExecEntryResult r = ExecEntryExec(sql);
        dodb_sys_fail_allocs_after(-1);
        EXPECT_EQ(r.rc, DODB_E_FAILED) << sql;
        EXPECT_EQ(r.message(), "out of memory") << sql;
    }
    // The same bytes as before the failures: the column is still compressed correctly and the
    // failed statements left nothing behind that changes the result.
    EXPECT_EQ(ExecEntryExec("SELECT x FROM t WHERE x = 3").bytes, good.bytes);
}

}  // namespace
