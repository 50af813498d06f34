// INSERT through dodb_exec: conversions and refusals, all-or-nothing multi-row inserts with
// the identity counter restored, typed parameters stored verbatim, and the log records.
#include "ChangeTestUtil.h"

using namespace changetest;

namespace {

class InsertTest : public SqlStore {};

// Row 1 takes identity 1, so the refused insert starts with the counter at 2. After the undo, the
// next two rows must get 2 and 3, which is why the last check expects identity 3; a counter left
// advanced by the refused rows would give a higher number.
TEST_F(InsertTest, MultiRowInsertIsAllOrNothingAndRestoresTheIdentity) {
    Ok("CREATE TABLE t (id INT IDENTITY, u INT UNIQUE, s VARCHAR)");
    Ok("INSERT INTO t (u, s) VALUES (1, 'a long text that does not fit inline')");
    // Taken while a long text is stored, so the later comparison also shows that undoing a row
    // with another long text leaves the existing one intact.
    const std::string before = DumpAll();
    const int64_t next = Table("t")->nextIdentity;
    // the third row repeats the UNIQUE value of the first new row
    ChangeResult r = ChangeExec("INSERT INTO t (u, s) VALUES (2, 'b'), (3, 'another long text beyond 22 bytes'), (2, 'c')");
    EXPECT_EQ(r.rc, DODB_E_DUPLICATE);
    EXPECT_EQ(r.status(), 4);
    EXPECT_EQ(DumpAll(), before);
    EXPECT_EQ(Table("t")->nextIdentity, next);
    // the values the undone rows held are free again
    r = ChangeExec("INSERT INTO t (u, s) VALUES (2, 'b'), (3, 'c')");
    // 17 bytes is the 9-byte change result plus 8 bytes for the identity.
    ASSERT_EQ(r.rc, 17);
    EXPECT_EQ(r.status(), 2);
    EXPECT_EQ(r.count(), 2u);
    EXPECT_EQ(r.identity(), 3);
}

TEST_F(InsertTest, ResultCarriesTheLastIdentityOnlyWithRoom) {
    Ok("CREATE TABLE t (id INT IDENTITY, v INT)");
    // An explicit identity moves the counter past itself, so the next three rows get 42, 43 and 44
    // and the result reports the last one.
    Ok("INSERT INTO t (id, v) VALUES (41, 0)");
    ChangeResult r = ChangeExec("INSERT INTO t (v) VALUES (1), (2), (3)", 17);
    ASSERT_EQ(r.rc, 17);
    EXPECT_EQ(r.count(), 3u);
    EXPECT_EQ(r.identity(), 44);
    // 12 bytes hold the 9-byte result but not the 8-byte identity after it. The row is still
    // inserted and the identity is simply left out.
    r = ChangeExec("INSERT INTO t (v) VALUES (4)", 12);
    EXPECT_EQ(r.rc, 9);
    // Below 9 bytes not even the short result fits, and the statement must store nothing: 1 + 3 +
    // 1 rows make the 5 counted next.
    EXPECT_EQ(ChangeExec("INSERT INTO t (v) VALUES (5)", 8).rc, DODB_E_SMALL_BUFFER);
    EXPECT_EQ(Table("t")->rows, 5u);
}

TEST_F(InsertTest, IdentityRules) {
    Ok("CREATE TABLE t (id INT IDENTITY, v INT)");
    Ok("INSERT INTO t (v) VALUES (1), (2)");
    // An explicit value above the counter pulls it up to 11; the fourth row, at index 3, then
    // takes that value.
    Ok("INSERT INTO t (id, v) VALUES (10, 3)");
    EXPECT_EQ(Table("t")->nextIdentity, 11);
    Ok("INSERT INTO t (v) VALUES (4)");
    EXPECT_EQ(StoredCell<int32_t>("t", "id", 3), 11);
    // The largest INT leaves no following identity. The next automatic insert is refused instead
    // of wrapping, and the table stays at 2 + 1 + 1 + 1 = 5 rows.
    Ok("INSERT INTO t (id, v) VALUES (2147483647, 5)");
    EXPECT_EQ(ChangeExec("INSERT INTO t (v) VALUES (6)").rc, DODB_E_BOUND);
    EXPECT_EQ(Table("t")->rows, 5u);
}

// A positive rc is the result length of a successful insert, 9 here as no table has an identity
// column; any other value is the expected error code and implies an empty table.
struct ValueCase {
    const char* create;
    const char* insert;
    int64_t rc;
};

TEST_F(InsertTest, ValueConversionsAndRefusals) {
    // Bounds are tested on both sides: INT8 takes -128 but not -129, and 9223372036854775808 is
    // one past the BIGINT maximum. In the two-row case the short second row also keeps the valid
    // first one out.
    const ValueCase cases[] = {
        {"CREATE TABLE t (i8 INT8)", "INSERT INTO t (i8) VALUES (200)", DODB_E_BOUND},
        {"CREATE TABLE t (i8 INT8)", "INSERT INTO t (i8) VALUES (-128)", 9},
        {"CREATE TABLE t (i8 INT8)", "INSERT INTO t (i8) VALUES (-129)", DODB_E_BOUND},
        {"CREATE TABLE t (u UINT64)", "INSERT INTO t (u) VALUES (18446744073709551615)", 9},
        {"CREATE TABLE t (b BIGINT)", "INSERT INTO t (b) VALUES (9223372036854775808)", DODB_E_BOUND},
        {"CREATE TABLE t (b BIGINT)", "INSERT INTO t (b) VALUES (99999999999999999999)", DODB_E_BOUND},
        {"CREATE TABLE t (c INT CHECK (c BETWEEN 1 AND 5))", "INSERT INTO t (c) VALUES (6)", DODB_E_BOUND},
        {"CREATE TABLE t (ts TIMESTAMP)", "INSERT INTO t (ts) VALUES ('2024-02-30 10:00:00x')", DODB_E_TYPE},
        {"CREATE TABLE t (i INT)", "INSERT INTO t (i) VALUES ('x')", DODB_E_TYPE},
        {"CREATE TABLE t (i INT)", "INSERT INTO t (i) VALUES (1.5)", DODB_E_TYPE},
        {"CREATE TABLE t (s VARCHAR)", "INSERT INTO t (s) VALUES (5)", DODB_E_TYPE},
        {"CREATE TABLE t (m MAT4)", "INSERT INTO t (m) VALUES (1)", DODB_E_TYPE},
        {"CREATE TABLE t (i INT)", "INSERT INTO t (nope) VALUES (1)", DODB_E_NO_COLUMN},
        {"CREATE TABLE t (i INT, s VARCHAR)", "INSERT INTO t VALUES (1, 'a'), (2)", DODB_E_INVALID},
        {"CREATE TABLE t (i INT NOT NULL)", "INSERT INTO t (i) VALUES (NULL)", DODB_E_NOT_NULL},
    };
    for (const ValueCase& c : cases) {
        // The cases share one table name, so the table of the previous case has to go first; IF
        // EXISTS covers the first pass.
        ChangeExec("DROP TABLE IF EXISTS t");
        Ok(c.create);
        ChangeResult r = ChangeExec(c.insert);
        EXPECT_EQ(r.rc, c.rc) << c.insert;
        EXPECT_EQ(Table("t")->rows, c.rc > 0 ? 1u : 0u) << c.insert;
        // Refusals come in two forms: type and bound errors return just the code and leave the
        // output empty, while the group below also writes a result with status 4.
        if (c.rc == DODB_E_TYPE || c.rc == DODB_E_BOUND) {
            EXPECT_TRUE(r.bytes.empty()) << c.insert;
        }
        if (c.rc == DODB_E_NO_COLUMN || c.rc == DODB_E_INVALID || c.rc == DODB_E_NOT_NULL) {
            EXPECT_EQ(r.status(), 4) << c.insert;
        }
    }
}

TEST_F(InsertTest, StoredValues) {
    Ok("CREATE TABLE t (ts TIMESTAMP, f FLOAT, d DOUBLE, b BOOL, s VARCHAR DEFAULT 'dflt', n INT DEFAULT 7)");
    Ok("INSERT INTO t (ts, f, d, b) VALUES ('2024-01-02T03:04:05.5', 3, 0.25, 1)");
    // Microseconds since the Unix epoch, read as UTC: 1704164645 seconds plus 500000 for the half
    // second.
    EXPECT_EQ(StoredCell<int64_t>("t", "ts", 0), 1704164645500000ll);
    EXPECT_EQ(StoredCell<float>("t", "f", 0), 3.0f);
    EXPECT_EQ(StoredCell<double>("t", "d", 0), 0.25);
    // BOOL values are packed as bits, so row 0 is bit 0 of the column data rather than a cell of
    // its own.
    EXPECT_TRUE(dodb_bit_get(StoredColumn("t", "b")->data, 0));
    EXPECT_EQ(StoredText("t", "s", 0), "dflt");
    EXPECT_EQ(StoredCell<int32_t>("t", "n", 0), 7);
    // An explicit NULL is stored as NULL; the default of 7 applies when the column is left out of
    // the list.
    Ok("INSERT INTO t (n) VALUES (NULL)");
    EXPECT_TRUE(IsNull("t", "n", 1));
}

TEST_F(InsertTest, ParametersAreStoredVerbatim) {
    Ok("CREATE TABLE t (i INT, s VARCHAR, d DOUBLE)");
    // The text contains a quote and a DROP statement. Bound as a parameter it must stay data, so
    // the test later checks both that the table exists and that the text is unchanged.
    const std::string hostile = "x'); DROP TABLE t; --";
    const double d = -2.5;
    uint64_t dbits;
    std::memcpy(&dbits, &d, 8);
    // Each value travels as 64 raw bits: the INT as its zero-extended 32-bit pattern, the DOUBLE
    // as its bit copy, the text as a pointer with its length. The string must therefore outlive
    // the call.
    const dodb_param params[3] = {
        {DODB_INT, 0, uint64_t(uint32_t(-7)), 0},
        {DODB_VARCHAR, 0, uint64_t(uintptr_t(hostile.data())), hostile.size()},
        {DODB_DOUBLE, 0, dbits, 0},
    };
    const std::string sql = "INSERT INTO t (i, s, d) VALUES (?, ?, ?)";
    ChangeResult r = ChangeExec(sql, 64, params, 3);
    ASSERT_EQ(r.rc, 9) << r.message();
    ASSERT_NE(Table("t"), nullptr);
    EXPECT_EQ(StoredCell<int32_t>("t", "i", 0), -7);
    EXPECT_EQ(StoredText("t", "s", 0), hostile);
    EXPECT_EQ(StoredCell<double>("t", "d", 0), -2.5);
    // Two values for three placeholders are refused before a row is stored.
    EXPECT_EQ(ChangeExec(sql, 64, params, 2).rc, DODB_E_PARAM_COUNT);
    EXPECT_EQ(Table("t")->rows, 1u);
}

TEST_F(InsertTest, ChangingStatementsWriteOneRecordRefusedOnesNone) {
    const std::vector<std::string> changing = {
        "CREATE TABLE t (i INT UNIQUE, s VARCHAR)",
        "INSERT INTO t VALUES (1, 'a'), (2, 'b')",
        "UPDATE t SET s = 'z' WHERE i = 1",
        "DELETE FROM t WHERE i = 2",
        "CREATE INDEX ix ON t (s)",
        "DROP INDEX ix",
        "ALTER TABLE t ADD COLUMN c INT DEFAULT 5",
    };
    // The three-value insert relies on the column added by the last changing statement, and its 1
    // collides with the row that survived the DELETE.
    const std::vector<std::string> quiet = {
        "INSERT INTO t VALUES (1, 'dup', 0)",  // UNIQUE refusal
        "INSERT INTO nope VALUES (1)",
        "CREATE TABLE IF NOT EXISTS t (x INT)",
        "DROP INDEX IF EXISTS nope",
        "OPTIMIZE TABLE t",
        "SELECT * FROM t",
        "UPDATE t SET i = 'x'",
    };
    std::vector<std::string> expected;
    for (size_t i = 0; i < changing.size(); ++i) {
        Ok(changing[i]);
        expected.push_back(changing[i]);
        // The quiet statements run once the table has its final shape. Their results are ignored,
        // since a stray log record would show up in the comparison below.
        if (i + 1 == changing.size())
            for (const std::string& q : quiet) ChangeExec(q);
    }
    EXPECT_EQ(LoggedStatements(), expected);
}

TEST_F(InsertTest, SuppressedLogTakesNoStatement) {
    dodb_wal_suppress(1);
    Ok("CREATE TABLE t (i INT)");
    Ok("INSERT INTO t VALUES (1)");
    // Logging is back on before the log is read, so statements held back and written late would be
    // noticed too.
    dodb_wal_suppress(0);
    EXPECT_TRUE(LoggedStatements().empty());
}

}  // namespace
