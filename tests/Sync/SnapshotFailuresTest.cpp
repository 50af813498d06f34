// Every capture and restore error with its detail and the counters reached before it,
// the schema read's room, the spatial index rebuild, and the refusals of unsafe sets.
// Failures a healthy store cannot give come through the seam of DoDB calls.
#include <gtest/gtest.h>

#include <functional>

#include "Sync/BaselineImage.h"
#include "Sync/BaselineWriter.h"
#include "Sync/SyncFixture.h"

using namespace Oskeldar::Quorvane;
using Net::ColumnSnapshot;
using Net::SnapshotCaptureError;
using Net::SnapshotRestoreError;
using Net::SnapshotTableSet;
using Net::TableSnapshot;
using synctest::MustSql;

namespace {

// Breaks one step of a capture or restore at a time and checks the error, its detail, the counters
// and the rows left in the store. Calls() returns a reference to the shared table of store calls
// the snapshot code goes through, so a test fails a step by overwriting one entry. Hand-built
// snapshots, with sizes, types and names set freely, cover shapes a real capture would not give.
// The table-driven tests keep a fixed order: build the live tables, arm the seam, act, put the
// default calls back, then check.
Net::SnapshotDoDbCalls& Calls() { return Net::Detail::SnapshotCalls(); }

// `rows` rows whose `id` and `v` count up from 0, committed through SQL.
void MakeTable(const std::string& table, const std::string& columns, uint32_t rows) {
    MustSql("CREATE TABLE " + table + " (" + columns + ")");
    for (uint32_t r = 0; r < rows; ++r) {
        // Grow reserves one row and returns its index; the commit makes it count as a row. With
        // `rows` 0 the loop is skipped and only the table is made.
        const int64_t first = dodb_table_grow(table.data(), table.size(), 1);
        ASSERT_GE(first, 0);
        ASSERT_GE(dodb_table_commit_rows(table.data(), table.size(), 1), 0);
        const std::string cols[] = {"id", "v"};
        // A table without an id or v column fails the lookup and that name is passed over. The
        // cast below writes 4 bytes, so either column has to be 4 bytes wide.
        for (const std::string& c : cols) {
            void* data = nullptr;
            dodb_rows_epoch e{};
            if (dodb_column_get(table.data(), table.size(), c.data(), c.size(), &data, &e) == 0 && data)
                static_cast<uint32_t*>(data)[first] = r;
        }
    }
}

// Takes the sizes as given and checks none against another, which lets a case claim 8 bytes for a
// UINT32 or more payload than rows.
ColumnSnapshot Col(const std::string& name, uint32_t type, uint32_t elem, uint64_t rows,
                   std::vector<uint8_t> payload = {}, uint32_t compound = 0, uint32_t lanes = 0) {
    ColumnSnapshot c;
    c.name = name;
    c.col_type = type;
    c.elem_size = elem;
    c.compound_id = compound;
    c.lane_count = lanes;
    c.rows = rows;
    // Type 12 is the BLOB column in these cases; with kind 1 its cells travel in `entries`, one
    // per non-empty row, and the payload stays empty.
    c.kind = type == 12 ? 1 : 0;
    c.payload = std::move(payload);
    return c;
}

// Low byte first, as the cells lie in memory on a little-endian machine: 258 becomes 2, 1, 0, 0.
std::vector<uint8_t> U32s(std::initializer_list<uint32_t> v) {
    std::vector<uint8_t> out;
    for (uint32_t x : v)
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(x >> (8 * i)));
    return out;
}

TableSnapshot Table(const std::string& name, uint64_t rows, std::vector<ColumnSnapshot> columns) {
    return TableSnapshot{name, rows, 0, std::move(columns)};
}

// One 4-byte cell per lane, all under compound id 3. The names and the claimed lane count are
// independent, so a case can break the order, the first suffix or the count alone: two names with
// `lanes` 3 give a compound that is one lane short.
TableSnapshot SnapshotFailuresLanes(const std::vector<std::string>& names, uint32_t lanes, uint32_t laneType = 8) {
    std::vector<ColumnSnapshot> cols;
    for (const std::string& n : names) cols.push_back(Col(n, laneType, 4, 1, U32s({1}), 3, lanes));
    return Table("T", 1, cols);
}

// The seam's stand-ins.
bool NotReady() { return false; }
int32_t RefuseDrop(const char*) { return -5; }
int32_t RefuseCreate(const TableDecl&) { return -7; }
// Reports success although b is absent, so the restore can notice only by looking at the columns
// of the table it has just created.
int32_t CreateWithoutB(const TableDecl&) { return int32_t(synctest::Sql("CREATE TABLE T (a UINT32)")); }
int32_t CreateBAsInt(const TableDecl&) { return int32_t(synctest::Sql("CREATE TABLE T (a UINT32, b INT32)")); }
// Refuses table T's cells only.
int64_t RefuseDirty(const char* t, uint64_t n, const char* c, uint64_t cn, void** d, uint8_t** dirty,
                    dodb_rows_epoch* e) {
    // Ok is restored before T and has to succeed, so its cells go to the real call.
    if (std::string(t, n) != "T") return dodb_column_get_dirty(t, n, c, cn, d, dirty, e);
    *d = nullptr;
    return -38;
}
int64_t RefuseBlob(const char*, uint64_t, const char*, uint64_t, uint64_t, const dodb_byte_source*) { return -9; }
int64_t RefuseDescribe(const char*, uint64_t, dodb_column_descriptor*, uint64_t) { return -2; }
int64_t RefuseColumn(const char*, uint64_t, const char*, uint64_t, void** d, dodb_rows_epoch*) {
    *d = nullptr;
    return -38;
}
int64_t RefuseBlobRead(const char*, uint64_t, const char*, uint64_t, uint64_t, const void**) { return -4; }

// One failing table and the counters it should leave. The last three fields are T's share alone;
// the test adds those of Ok, which is emptied and kept.
struct RestoreCase {
    const char* what;
    std::function<void()> setUp;  // live state and seam, after table Ok exists
    TableSnapshot table;          // restored after Ok
    SnapshotRestoreError error;
    const char* detail;
    // 0 says T was refused before its rows were touched, 1 that they were already gone when the
    // error came.
    uint32_t emptied;    // of T
    uint32_t kept;       // of T
    uint32_t recreated;  // of T
};

}  // namespace

class SnapshotFailures : public synctest::SyncStore {};

TEST_F(SnapshotFailures, EveryRestoreErrorWithItsDetailAndTheCountersBeforeIt) {
    const std::vector<RestoreCase> cases = {
        {"drop refused", [] { Calls().dropTableIfExists = &RefuseDrop; },
         Table("T", 1, {Col("a", 6, 4, 1, U32s({1}))}), SnapshotRestoreError::DropFailed, "T", 0, 0, 0},
        {"create refused after a valid declaration", [] { Calls().createTable = &RefuseCreate; },
         Table("T", 1, {Col("a", 6, 4, 1, U32s({1}))}), SnapshotRestoreError::CreateFailed, "T", 1, 0, 0},
        {"MAT4 re-created", [] {}, Table("T", 1, {Col("m", 14, 64, 1, std::vector<uint8_t>(64, 1))}),
         SnapshotRestoreError::UnsupportedColType, "T.m", 0, 0, 0},
        {"col_type 16", [] {}, Table("T", 1, {Col("m", 16, 4, 1, U32s({1}))}), SnapshotRestoreError::UnsupportedColType,
         "T.m", 0, 0, 0},
        {"lanes out of order", [] {}, SnapshotFailuresLanes({"pos_0", "pos_2", "pos_1"}, 3), SnapshotRestoreError::BadCompound,
         "T.pos_2", 0, 0, 0},
        {"first lane not _0", [] {}, SnapshotFailuresLanes({"pos_1", "pos_0", "pos_2"}, 3), SnapshotRestoreError::BadCompound,
         "T.pos_1", 0, 0, 0},
        {"fewer lanes than the count", [] {}, SnapshotFailuresLanes({"pos_0", "pos_1"}, 3), SnapshotRestoreError::BadCompound,
         "T.pos_0", 0, 0, 0},
        {"five lanes", [] {}, SnapshotFailuresLanes({"pos_0", "pos_1", "pos_2", "pos_3", "pos_4"}, 5),
         SnapshotRestoreError::UnsupportedCompound, "T.pos", 0, 0, 0},
        {"FLOAT64 lanes", [] {}, SnapshotFailuresLanes({"pos_0", "pos_1", "pos_2"}, 3, 9), SnapshotRestoreError::UnsupportedCompound,
         "T.pos_0", 0, 0, 0},
        {"created without a column", [] { Calls().createTable = &CreateWithoutB; },
         Table("T", 1, {Col("a", 6, 4, 1, U32s({1})), Col("b", 6, 4, 1, U32s({2}))}),
         SnapshotRestoreError::ColumnMissing, "T.b", 1, 0, 1},
        {"created with another type", [] { Calls().createTable = &CreateBAsInt; },
         Table("T", 1, {Col("a", 6, 4, 1, U32s({1})), Col("b", 6, 4, 1, U32s({2}))}),
         SnapshotRestoreError::TypeMismatch, "T.b", 1, 0, 1},
        {"a UINT32 claiming 8 bytes", [] {}, Table("T", 1, {Col("a", 6, 8, 1, std::vector<uint8_t>(8, 1))}),
         SnapshotRestoreError::ElemSizeMismatch, "T.a", 1, 0, 1},
        {"2^32 rows", [] { MakeTable("T", "z ZEROSIZE, id UINT32", 3); },
         Table("T", uint64_t(1) << 32, {Col("z", 17, 0, uint64_t(1) << 32), Col("id", 6, 4, uint64_t(1) << 32)}),
         SnapshotRestoreError::ReserveFailed, "T", 0, 0, 0},
        {"no writable cells", [] {
             MakeTable("T", "a UINT32", 2);
             // Armed once the live T exists. T has the snapshot's column, so it is emptied and
             // kept before the first write fails.
             Calls().columnGetDirty = &RefuseDirty;
         },
         Table("T", 1, {Col("a", 6, 4, 1, U32s({1}))}), SnapshotRestoreError::ColumnWriteFailed, "T.a", 1, 1, 0},
        {"payload longer than the rows", [] { MakeTable("T", "a UINT32", 2); },
         Table("T", 1, {Col("a", 6, 4, 1, U32s({1, 2}))}), SnapshotRestoreError::RowDataOverflow, "T.a", 1, 1, 0},
        {"a BOOL column", [] { MakeTable("T", "a UINT32, flag BOOL", 2); },
         Table("T", 1, {Col("a", 6, 4, 1, U32s({1})), Col("flag", 10, 0, 1, {1})}), SnapshotRestoreError::BitPackedColumn,
         "T.flag", 0, 0, 0},
        {"a hash index refuses the commit", [] {
             MakeTable("T", "a UINT32", 2);
             // The restore gets through emptying and writing T; only the commit that follows meets
             // the index.
             MustSql("CREATE INDEX ta ON T (a)");
         },
         Table("T", 1, {Col("a", 6, 4, 1, U32s({1}))}), SnapshotRestoreError::CommitFailed, "T", 1, 1, 0},
        {"BLOB write refused", [] {
             MakeTable("T", "a UINT32, b BLOB", 2);
             Calls().blobWrite = &RefuseBlob;
         },
         [] {
             TableSnapshot t = Table("T", 2, {Col("a", 6, 4, 2, U32s({1, 2})), Col("b", 12, 16, 2)});
             t.columns[1].entries.push_back({1, {7}});
             return t;
         }(),
         SnapshotRestoreError::BlobSetFailed, "T.b", 1, 1, 0},
    };
    for (const RestoreCase& c : cases) {
        SCOPED_TRACE(c.what);
        scenerowstest::StartStore();
        Calls() = Net::Detail::DefaultSnapshotCalls();
        MakeTable("Ok", "id UINT32, v UINT32", 2);
        SnapshotTableSet set;
        ASSERT_TRUE(SnapshotTableSet::CaptureTables({"Ok"}, set).ok);
        c.setUp();
        const uint64_t liveRowsBefore = scenerowstest::Rows("T");
        set.tables.push_back(c.table);
        const Net::SnapshotRestoreResult r = SnapshotTableSet::Restore(set);
        Calls() = Net::Detail::DefaultSnapshotCalls();
        EXPECT_FALSE(r.ok);
        EXPECT_STREQ(Net::SnapshotRestoreErrorName(r.error), Net::SnapshotRestoreErrorName(uint32_t(c.error)));
        EXPECT_EQ(r.detail, c.detail);
        EXPECT_EQ(r.tables_restored, 1u);
        EXPECT_EQ(r.rows_restored, 2u);
        // For the refused BLOB write this is 1 for Ok plus 1 for T, with 2 kept and 0 re-created.
        EXPECT_EQ(r.tables_emptied, 1u + c.emptied);
        EXPECT_EQ(r.tables_kept, 1u + c.kept);
        EXPECT_EQ(r.tables_recreated, c.recreated);
        EXPECT_EQ(scenerowstest::Rows("Ok"), 2u);
        // A T that was not emptied must have as many rows as before: the 2^32-row case still has
        // its 3 live rows, and a T that did not exist still counts 0.
        if (c.emptied == 0) {
            EXPECT_EQ(scenerowstest::Rows("T"), liveRowsBefore);
        }
    }
}

// Readiness is checked before any table, so the detail names none and nothing is emptied.
TEST_F(SnapshotFailures, RestoreWithoutTheStore) {
    Calls().ready = &NotReady;
    TableSnapshot t = Table("T", 1, {Col("a", 6, 4, 1, U32s({1}))});
    SnapshotTableSet set;
    set.tables.push_back(t);
    const Net::SnapshotRestoreResult r = SnapshotTableSet::Restore(set);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, uint32_t(SnapshotRestoreError::NotInitialized));
    EXPECT_EQ(r.detail, "");
    EXPECT_EQ(r.tables_emptied, 0u);
}

TEST_F(SnapshotFailures, ErrorNames) {
    const char* const capture[] = {"None", "NotInitialized", "ColumnQueryFailed", "ColumnReadFailed", "BitPackedColumn",
                                   "BlobReadFailed"};
    const char* const restore[] = {"None",           "NotInitialized",      "DropFailed",        "CreateFailed",
                                   "UnsupportedColType", "BadCompound",     "UnsupportedCompound", "ColumnMissing",
                                   "TypeMismatch",   "ElemSizeMismatch",    "ReserveFailed",     "ColumnWriteFailed",
                                   "RowDataOverflow", "BitPackedColumn",    "CommitFailed",      "BlobSetFailed"};
    // The index is the error's number, so both lists follow the enum order; 6 and 16 are the first
    // numbers past their ends.
    for (uint32_t i = 0; i < 6; ++i) EXPECT_STREQ(Net::SnapshotCaptureErrorName(i), capture[i]);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_STREQ(Net::SnapshotRestoreErrorName(i), restore[i]);
    EXPECT_STREQ(Net::SnapshotCaptureErrorName(6), "Unknown");
    EXPECT_STREQ(Net::SnapshotCaptureErrorName(99), "Unknown");
    EXPECT_STREQ(Net::SnapshotRestoreErrorName(16), "Unknown");
    EXPECT_STREQ(Net::SnapshotRestoreErrorName(99), "Unknown");
}

TEST_F(SnapshotFailures, EveryCaptureErrorKeepsTheTablesBeforeIt) {
    struct CaptureCase {
        const char* what;
        std::function<void()> setUp;
        SnapshotCaptureError error;
        const char* detail;
    };
    const std::vector<CaptureCase> cases = {
        {"no store", [] { Calls().ready = &NotReady; }, SnapshotCaptureError::NotInitialized, ""},
        {"describe refused", [] { Calls().describe = &RefuseDescribe; }, SnapshotCaptureError::ColumnQueryFailed, "A"},
        {"column refused", [] { Calls().columnGet = &RefuseColumn; }, SnapshotCaptureError::ColumnReadFailed, "A.id"},
        {"a BOOL column", [] { MustSql("DROP TABLE T"); MakeTable("T", "id UINT32, flag BOOL", 1); },
         SnapshotCaptureError::BitPackedColumn, "T.flag"},
        {"BLOB read refused", [] { Calls().blobRead = &RefuseBlobRead; }, SnapshotCaptureError::BlobReadFailed, "T.b"},
    };
    for (const CaptureCase& c : cases) {
        SCOPED_TRACE(c.what);
        scenerowstest::StartStore();
        Calls() = Net::Detail::DefaultSnapshotCalls();
        MakeTable("A", "id UINT32", 2);
        MakeTable("T", "id UINT32, b BLOB", 3);
        // A is read first, so a refused describe or column read stops there. A has no BOOL or BLOB
        // column, so those two cases get through it and stop at T.
        c.setUp();
        SnapshotTableSet set;
        const Net::SnapshotCaptureResult r = SnapshotTableSet::CaptureTables({"A", "Gone", "T"}, set);
        Calls() = Net::Detail::DefaultSnapshotCalls();
        EXPECT_FALSE(r.ok);
        EXPECT_STREQ(Net::SnapshotCaptureErrorName(r.error), Net::SnapshotCaptureErrorName(uint32_t(c.error)));
        EXPECT_EQ(r.detail, c.detail);
        // Tables completed before the failing one stay in the set, with their counts.
        const bool aDone = std::string(c.detail).rfind("T", 0) == 0;
        // A detail that starts with T means A was finished: "T.b" gives 1 table and 2 rows, "A.id"
        // gives 0 and 0.
        EXPECT_EQ(set.tables.size(), aDone ? 1u : 0u);
        EXPECT_EQ(r.tables, aDone ? 1u : 0u);
        EXPECT_EQ(r.rows, aDone ? 2u : 0u);
    }
    // A vanished table is skipped without a word.
    scenerowstest::StartStore();
    MakeTable("A", "id UINT32", 2);
    MakeTable("T", "id UINT32", 1);
    SnapshotTableSet set;
    const Net::SnapshotCaptureResult r = SnapshotTableSet::CaptureTables({"A", "Gone", "T"}, set);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.tables, 2u);
    EXPECT_EQ(r.rows, 3u);
    // One 4-byte id per row: 2 rows in A and 1 in T make 12 bytes.
    EXPECT_EQ(r.bytes, 12u);
    ASSERT_EQ(set.tables.size(), 2u);
    EXPECT_EQ(set.tables[1].name, "T");
}

namespace {
int g_describeCalls = 0;
int g_refusals = 0;
// Answers "room too small" the first `g_refusals` times, then as the store does.
int64_t DescribeRefusingFirst(const char* t, uint64_t n, dodb_column_descriptor* out, uint64_t room) {
    ++g_describeCalls;
    if (g_refusals > 0) {
        --g_refusals;
        return -10;
    }
    return dodb_table_describe(t, n, out, room);
}
// A table of 65 columns: "room too small" below 65.
int64_t DescribeSixtyFive(const char* t, uint64_t n, dodb_column_descriptor* out, uint64_t room) {
    ++g_describeCalls;
    if (room < 65) return -10;
    const int64_t real = dodb_table_describe(t, n, out, room);
    // T really has 2 columns, so entries 2 to 64 get the names c2 to c64 and the caller sees 65
    // distinct columns.
    for (int64_t i = real; i < 65; ++i) std::snprintf(out[i].name, sizeof out[i].name, "c%d", int(i));
    return 65;
}
}  // namespace

TEST_F(SnapshotFailures, TheSchemaReadDoublesItsRoomUpTo4096) {
    MakeTable("T", "a UINT32, extra UINT32", 2);
    Calls().describe = &DescribeSixtyFive;
    g_describeCalls = 0;
    Net::LiveSchema schema;
    ASSERT_TRUE(SnapshotTableSet::ReadSchema("T", schema));
    // A room of 64 is refused and the doubled one of 128 holds all 65.
    EXPECT_EQ(g_describeCalls, 2);
    EXPECT_EQ(schema.order.size(), 65u);

    // More than 4096 columns: the ERROR once, then DROP + CREATE with only the set's columns.
    Calls().describe = &DescribeRefusingFirst;
    // The seventh refusal ends the schema read. The count is then spent, so a describe made after
    // the table is re-created gets a real answer.
    g_refusals = 7;  // 64, 128, ... 4096
    g_describeCalls = 0;
    SnapshotTableSet set;
    set.tables.push_back(Table("T", 1, {Col("a", 6, 4, 1, U32s({9}))}));
    Net::SnapshotRestoreResult r;
    const std::string log = QvTest::CaptureLog([&] { r = SnapshotTableSet::Restore(set); });
    ASSERT_TRUE(r.ok) << Net::SnapshotRestoreErrorName(r.error) << " " << r.detail;
    EXPECT_EQ(r.tables_recreated, 1u);
    const std::vector<std::string> errors = {"[Sync] 'T' has more than 4096 columns, so its schema could not be read -- "
                                       "falling back to DROP + CREATE, which DISCARDS every column this baseline does "
                                       "not carry"};
    EXPECT_EQ(QvTest::LogMessages(log, "ERROR"), errors);
    Calls() = Net::Detail::DefaultSnapshotCalls();
    std::vector<dodb_column_descriptor> d(64);
    // One column is left: `extra` went with the drop, because the set carries only `a`.
    ASSERT_EQ(dodb_table_describe("T", 1, d.data(), d.size()), 1);
    EXPECT_STREQ(d[0].name, "a");
    EXPECT_EQ(synctest::Cells<uint32_t>("T", "a")[0], 9u);
}

namespace {
// With these six columns a table counts as having bounds, and Restore rebuilds a spatial index for
// it when it is kept.
const char* const kBounds = "bsx FLOAT32, bsy FLOAT32, bsz FLOAT32, bex FLOAT16, bey FLOAT16, bez FLOAT16";
int32_t RefuseSpatial(std::string_view sql, uint32_t capacity) {
    // Only the creation is refused; other statements still run, so the rest of the restore is
    // unaffected. The -7 reappears as the rc in the WARN.
    if (sql.rfind("CREATE SPATIAL INDEX", 0) == 0) return -7;
    return scenerowstest::RunStatement(sql, capacity);
}
// Used as a probe for the index: it looks at the call's return code and not at which rows are
// visible.
bool Culls(const std::string& table) {
    float planes[24] = {};
    // Each plane has a zero normal and distance 1000, so a point gives 0 + 1000 and lies inside
    // whatever its position.
    for (int i = 0; i < 6; ++i) planes[i * 4 + 3] = 1000;
    std::vector<uint8_t> visible(scenerowstest::Rows(table) + 1, 0);
    return dodb_table_frustum_cull(table.data(), table.size(), planes, visible.data()) == 0;
}
}  // namespace

TEST_F(SnapshotFailures, KeptTablesWithBoundsGetTheirIndexRebuilt) {
    MakeTable("Boxes", std::string("id UINT32, ") + kBounds, 3);
    MakeTable("NoRows", std::string("id UINT32, ") + kBounds, 0);
    MakeTable("Refused", std::string("id UINT32, ") + kBounds, 2);
    SnapshotTableSet set;
    ASSERT_TRUE(SnapshotTableSet::Capture(set).ok);
    // A re-created table is left without an index.
    MustSql("DROP TABLE Refused");
    // Without the bounds columns the live table does not fit the snapshot, so the restore drops
    // and re-creates it.
    MakeTable("Refused", "id UINT32", 1);

    Net::SnapshotRestoreResult r;
    std::string log = QvTest::CaptureLog([&] { r = SnapshotTableSet::Restore(set); });
    ASSERT_TRUE(r.ok) << r.detail;
    EXPECT_EQ(r.indexes_rebuilt, 2u);  // Boxes, and NoRows without a line
    EXPECT_EQ(r.tables_recreated, 1u);
    EXPECT_TRUE(QvTest::LogMessages(log, "WARN").empty()) << log;
    EXPECT_TRUE(Culls("Boxes"));
    EXPECT_FALSE(Culls("Refused"));

    // A rebuild whose creation fails: counted, and the WARN.
    InstallTableSqlExecutor({[] { return dodb_is_ready(); }, &RefuseSpatial});
    // The first restore gave Refused its bounds columns back, so this time it is kept and takes
    // part in the rebuild.
    log = QvTest::CaptureLog([&] { r = SnapshotTableSet::Restore(set); });
    ASSERT_TRUE(r.ok);
    // Failed rebuilds count too. Three are counted but two warn, as the empty NoRows gives no
    // line.
    EXPECT_EQ(r.indexes_rebuilt, 3u);
    const std::vector<std::string> warned = {"[Sync] baseline applied into 'Boxes' but its spatial index could not be rebuilt "
                                       "(rc -7) -- the table is now linear-culled, which is correct but slower",
                                       "[Sync] baseline applied into 'Refused' but its spatial index could not be "
                                       "rebuilt (rc -7) -- the table is now linear-culled, which is correct but slower"};
    EXPECT_EQ(QvTest::LogMessages(log, "WARN"), warned);
}

// The bad name is caught before its table is emptied, and the error is CreateFailed even where the
// live table exists. The names hold a quote, a NUL or a semicolon.
TEST_F(SnapshotFailures, UnsafeNamesFailTheirTableBeforeItIsTouched) {
    // Explicit lengths keep the NUL: built from the bare literal, the second name would end at
    // "Bad" and match the live table. "Bad.id" plus the NUL makes 7.
    const std::vector<std::pair<TableSnapshot, std::string>> cases = {
        {Table("a\"b", 1, {Col("id", 6, 4, 1, U32s({5}))}), "a\"b"},
        {Table(std::string("Bad\0x", 5), 1, {Col("id", 6, 4, 1, U32s({5}))}), std::string("Bad\0x", 5)},
        {Table("Bad", 1, {Col("x;y", 6, 4, 1, U32s({5}))}), "Bad.x;y"},
        {Table("Bad", 1, {Col(std::string("id\0", 3), 6, 4, 1, U32s({5}))}), std::string("Bad.id\0", 7)},
    };
    for (const auto& [bad, detail] : cases) {
        scenerowstest::StartStore();
        MakeTable("Good", "id UINT32", 1);
        MakeTable("Bad", "id UINT32", 4);
        SnapshotTableSet set;
        set.tables.push_back(Table("Good", 2, {Col("id", 6, 4, 2, U32s({7, 8}))}));
        set.tables.push_back(bad);
        // Through an image, as a peer would send it.
        const std::vector<uint8_t> image = synctest::WriteImage(set);
        SnapshotTableSet decoded;
        uint32_t error = 0;
        ASSERT_TRUE(BaselineImage::Decode(image.data(), image.size(), decoded, error)) << BaselineDecodeErrorName(error);
        const Net::SnapshotRestoreResult r = SnapshotTableSet::Restore(decoded);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, uint32_t(SnapshotRestoreError::CreateFailed));
        EXPECT_EQ(r.detail, detail);
        EXPECT_EQ(r.tables_restored, 1u);
        EXPECT_EQ(r.tables_emptied, 1u);
        EXPECT_EQ(scenerowstest::Rows("Good"), 2u);
        EXPECT_EQ(scenerowstest::Rows("Bad"), 4u);
    }
}

// A payload shorter than the rows is accepted, unlike a longer one, and the remaining cells get
// the column's fill byte.
TEST_F(SnapshotFailures, ShorterPayloadsKeepTheFillByte) {
    MakeTable("T", "gpu_slot UINT32, face_idx UINT32, other UINT32", 0);
    SnapshotTableSet set;
    // Three rows with one value per column. gpu_slot becomes 1 and then two cells of four 0xFF
    // bytes, other becomes 2, 0, 0, and face_idx, which the set does not carry, is filled
    // throughout.
    set.tables.push_back(Table("T", 3, {Col("gpu_slot", 6, 4, 3, U32s({1})), Col("other", 6, 4, 3, U32s({2}))}));
    const Net::SnapshotRestoreResult r = SnapshotTableSet::Restore(set);
    ASSERT_TRUE(r.ok) << r.detail;
    EXPECT_EQ(r.tables_kept, 1u);
    const uint32_t* slot = synctest::Cells<uint32_t>("T", "gpu_slot");
    const uint32_t* face = synctest::Cells<uint32_t>("T", "face_idx");
    const uint32_t* other = synctest::Cells<uint32_t>("T", "other");
    EXPECT_EQ((std::vector<uint32_t>{slot[0], slot[1], slot[2]}), (std::vector<uint32_t>{1, 0xFFFFFFFF, 0xFFFFFFFF}));
    EXPECT_EQ((std::vector<uint32_t>{face[0], face[1], face[2]}), (std::vector<uint32_t>(3, 0xFFFFFFFF)));
    EXPECT_EQ((std::vector<uint32_t>{other[0], other[1], other[2]}), (std::vector<uint32_t>{2, 0, 0}));
    for (const char* n : {"gpu_slot", "sort_key", "face_idx"}) EXPECT_EQ(SnapshotTableSet::RestoreFillByte(n), 0xFF);
    // The name must match exactly: a longer name, another case, a prefix or an empty name gets 0.
    for (const char* n : {"gpu_slotx", "Gpu_slot", "sort", ""}) EXPECT_EQ(SnapshotTableSet::RestoreFillByte(n), 0);
}
