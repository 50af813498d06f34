// The result buffer byte for byte: row-set headers and values (composite lanes, NULL
// markers), status 2 with and without the identity, statuses 3 and 5, refusals with and
// without room for their message.
#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"

namespace {

using namespace dodbtest;
using ResultBufferBytes = std::vector<uint8_t>;

// What one statement answered: the return code, plus the buffer bytes kept for comparison, which
// are present after a refusal too.
struct Out {
    int64_t rc;
    ResultBufferBytes bytes;
};

// Runs one statement in a buffer of exactly `capacity` usable bytes, followed by eight guard bytes
// that must still hold the 0xAB fill afterwards.
Out ResultBufferExec(const std::string& sql, uint64_t capacity = 4096) {
    ResultBufferBytes buffer(capacity + 8, 0xAB);
    const int64_t rc = dodb_exec(sql.data(), sql.size(), buffer.data(), capacity);
    for (uint64_t i = capacity; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xAB) << "write past the capacity: " << sql;
    // On success rc is the result length. Otherwise up to 24 leading bytes are kept, so a test can
    // see what a refusal wrote or find the fill untouched: capacity 64 keeps 24 bytes, capacity 17
    // keeps 17.
    buffer.resize(rc > 0 ? size_t(rc) : std::min<size_t>(capacity, 24));
    return {rc, buffer};
}

void ResultBufferU16(ResultBufferBytes& b, uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
// Appends low byte first by shifting, so the expected bytes do not depend on the host's byte
// order: 258 becomes 02 01 00 00.
void ResultBufferU32(ResultBufferBytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void ResultBufferU64(ResultBufferBytes& b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// Copies the float's bits rather than converting its value: 1.5 is 0x3FC00000 and is appended as
// 00 00 C0 3F.
void F32(ResultBufferBytes& b, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    ResultBufferU32(b, v);
}
// One column header: kind, one length byte, then the name without a terminator. The length is not
// checked, so names must stay below 256 bytes.
void ResultBufferName(ResultBufferBytes& b, uint8_t kind, const std::string& n) {
    b.push_back(kind);
    b.push_back(uint8_t(n.size()));
    b.insert(b.end(), n.begin(), n.end());
}

class ResultBuffer : public ::testing::Test {
protected:
    // Every test creates its own table t, so each one has to start from a fresh store.
    void SetUp() override {
        FreshStore();
        dodb_wal_suppress(1);
    }
    // The assertion returns from this helper alone; the calling test carries on after a failed
    // setup statement.
    void Ok(const std::string& sql) { ASSERT_GT(ResultBufferExec(sql).rc, 0) << sql; }
};

TEST_F(ResultBuffer, RowSetWithACompositeColumnByteForByte) {
    Ok("CREATE TABLE t (id INT, p VEC3, name VARCHAR)");
    Ok("INSERT INTO t VALUES (1, NULL, 'ab')");
    Ok("INSERT INTO t VALUES (2, (1.5, 2, -3), NULL)");
    // Leaving p_1 out of the column list is what makes the middle lane NULL in row 3.
    Ok("INSERT INTO t (id, p_0, p_2, name) VALUES (3, 4, 5, '" + std::string(30, 'z') + "')");

    // Status, column count and row count take 9 bytes and the three headers 13; the rows add 11,
    // 25 and 57, for 115 in all.
    ResultBufferBytes want = {1};
    ResultBufferU32(want, 3);
    ResultBufferU32(want, 3);
    ResultBufferName(want, DODB_INT, "id");
    ResultBufferName(want, 16, "p");
    ResultBufferName(want, DODB_VARCHAR, "name");
    // row 1: p entirely NULL is the single marker 1
    want.push_back(0), ResultBufferU32(want, 1), want.push_back(1), want.push_back(0), ResultBufferU16(want, 2);
    want.insert(want.end(), {'a', 'b'});
    // row 2: every lane present, name NULL
    want.push_back(0), ResultBufferU32(want, 2);
    want.insert(want.end(), {0, uint8_t(DODB_VEC3), 3});
    ResultBufferU32(want, 7);
    F32(want, 1.5f), F32(want, 2.0f), F32(want, -3.0f);
    want.push_back(1);
    // row 3: lane 1 NULL: mask 5 and a zero in its place; a 30-byte text out of line
    want.push_back(0), ResultBufferU32(want, 3);
    want.insert(want.end(), {0, uint8_t(DODB_VEC3), 3});
    ResultBufferU32(want, 5);
    F32(want, 4.0f), F32(want, 0.0f), F32(want, 5.0f);
    want.push_back(0), ResultBufferU16(want, 30);
    want.insert(want.end(), 30, 'z');

    const Out all = ResultBufferExec("SELECT * FROM t");
    EXPECT_EQ(all.rc, int64_t(want.size()));
    EXPECT_EQ(all.bytes, want);

    // A vector declared by element and count has no composite number: its lanes come one
    // by one, and an alias longer than 63 bytes is cut.
    Ok("CREATE TABLE v (w F32x2)");
    Ok("INSERT INTO v VALUES (7, 8)");
    ResultBufferBytes lanes = {1};
    ResultBufferU32(lanes, 2);
    ResultBufferU32(lanes, 1);
    ResultBufferName(lanes, DODB_FLOAT, "w_0");
    ResultBufferName(lanes, DODB_FLOAT, "w_1");
    // Each lane is a column of its own here, so each value carries its own NULL marker and there
    // is no mask.
    lanes.push_back(0), F32(lanes, 7.0f), lanes.push_back(0), F32(lanes, 8.0f);
    EXPECT_EQ(ResultBufferExec("SELECT * FROM v").bytes, lanes);
    const Out alias = ResultBufferExec("SELECT w_1 AS " + std::string(80, 'a') + " FROM v");
    ASSERT_GT(alias.rc, 10);
    // Byte 10 is the first header's name length, after the 9-byte prefix and the kind byte. The
    // assertion above keeps this index in range.
    EXPECT_EQ(alias.bytes[10], 63);
}

TEST_F(ResultBuffer, ChangedCountsWithTheIdentityOnlyWhenThereIsRoom) {
    Ok("CREATE TABLE t (id INT IDENTITY, v INT)");
    // The explicit 39 moves the identity on, so the three rows inserted next get 40, 41 and 42,
    // and the result reports the last.
    Ok("INSERT INTO t (id, v) VALUES (39, 0)");
    ResultBufferBytes want = {2};
    ResultBufferU64(want, 3);
    ResultBufferU64(want, 42);
    // 17 bytes is the exact fit: status, 8-byte count, 8-byte identity.
    EXPECT_EQ(ResultBufferExec("INSERT INTO t (v) VALUES (1), (2), (3)", 17).bytes, want);
    ResultBufferBytes nine = {2};
    ResultBufferU64(nine, 1);
    EXPECT_EQ(ResultBufferExec("INSERT INTO t (v) VALUES (4)", 16).bytes, nine) << "9 to 16 bytes: the count alone";
    EXPECT_EQ(ResultBufferExec("INSERT INTO t (v) VALUES (5)", 8).rc, DODB_E_SMALL_BUFFER);
    EXPECT_EQ(ResultBufferExec("DELETE FROM t", 8).rc, DODB_E_SMALL_BUFFER);
    uint64_t rows = 0;
    ASSERT_EQ(dodb_table_rows("t", 1, &rows), 0);
    // One row, then three, then one make 5; the refused INSERT would give 6 and the refused DELETE
    // 0.
    EXPECT_EQ(rows, 5u) << "a refused capacity changes nothing";

    ResultBufferBytes updated = {2};
    ResultBufferU64(updated, 2);
    // v holds 0 to 4 at this point, so the rows with 3 and 4 match.
    EXPECT_EQ(ResultBufferExec("UPDATE t SET v = 9 WHERE v > 2").bytes, updated);
    EXPECT_EQ(ResultBufferExec("CREATE TABLE u (a INT)").bytes, (ResultBufferBytes{3, 1}));
    ResultBufferBytes commit = {5};
    ResultBufferU64(commit, 0);
    EXPECT_EQ(ResultBufferExec("COMMIT").bytes, commit);
}

TEST_F(ResultBuffer, RefusalsWithAndWithoutRoomForTheirMessage) {
    ResultBufferBytes want = {4};
    ResultBufferU16(want, 15);
    const std::string text = "table not found";
    want.insert(want.end(), text.begin(), text.end());
    // 18 is the exact fit: status, 2-byte length and 15 characters of text.
    const Out fits = ResultBufferExec("SELECT * FROM nowhere", 18);
    EXPECT_EQ(fits.rc, DODB_E_FAILED);
    EXPECT_EQ(ResultBufferBytes(fits.bytes.begin(), fits.bytes.begin() + 18), want);
    const Out small = ResultBufferExec("SELECT * FROM nowhere", 17);
    EXPECT_EQ(small.rc, DODB_E_SMALL_BUFFER);
    EXPECT_EQ(small.bytes, ResultBufferBytes(17, 0xAB)) << "nothing written when the message does not fit";
    // A code without a message: the status byte alone.
    Ok("CREATE TABLE t (a INT)");
    const Out unknown = ResultBufferExec("SELECT zz FROM t", 64);
    EXPECT_EQ(unknown.rc, DODB_E_NO_COLUMN);
    EXPECT_EQ(unknown.bytes[0], 4);
    // With no message to place, even a zero capacity returns the statement's own code instead of
    // the small-buffer one.
    EXPECT_EQ(ResultBufferExec("SELECT zz FROM t", 0).rc, DODB_E_NO_COLUMN);
}

}  // namespace
