// Capture and restore of every DoDB table against the store started in process: a world
// of every kind captured, changed by SQL and written back exactly; counters, every error
// with its detail, and the names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "Sync/BaselineImage.h"
#include "Sync/BaselineWriter.h"

#include "Sync/SyncFixture.h"

using namespace Oskeldar::Quorvane;
using Net::SnapshotRestoreError;
using Net::SnapshotTableSet;
using synctest::Cells;
using synctest::MustSql;
using synctest::Sql;

namespace {

// Rows reserved, every fixed cell of every column but `id` filled with a pattern that
// differs per row and column, `id` counting from 0, then committed.
void FillTable(const std::string& table, uint64_t rows) {
    const int64_t first = dodb_table_grow(table.data(), table.size(), rows);
    ASSERT_GE(first, 0) << table;
    std::vector<dodb_column_descriptor> d(64);
    const int64_t n = dodb_table_describe(table.data(), table.size(), d.data(), d.size());
    ASSERT_GT(n, 0);
    for (int64_t c = 0; c < n; ++c) {
        const std::string column(d[c].name);
        if (d[c].kind == 17 || d[c].kind == 11 || d[c].kind == 12 || d[c].width == 0) continue;
        void* data = nullptr;
        uint8_t* dirty = nullptr;
        dodb_rows_epoch epoch{};
        ASSERT_EQ(dodb_column_get_dirty(table.data(), table.size(), column.data(), column.size(), &data, &dirty, &epoch), 0);
        uint8_t* cells = static_cast<uint8_t*>(data) + uint64_t(first) * d[c].width;
        for (uint64_t r = 0; r < rows; ++r) {
            if (column == "id") {
                std::memset(cells + r * d[c].width, 0, d[c].width);
                std::memcpy(cells + r * d[c].width, &r, d[c].width < 8 ? d[c].width : 8);
                continue;
            }
            for (uint32_t b = 0; b < d[c].width; ++b)
                cells[r * d[c].width + b] = uint8_t(r * 31 + b * 7 + c * 13 + 1);
        }
    }
    ASSERT_GE(dodb_table_commit_rows(table.data(), table.size(), rows), 0);
}

void WriteText(const std::string& table, const std::string& column, uint64_t row, const std::string& text) {
    const dodb_byte_source s{text.data(), uint32_t(text.size())};
    ASSERT_EQ(dodb_text_write(table.data(), table.size(), column.data(), column.size(), row, &s), 0) << text;
}

void WriteBlob(const std::string& table, const std::string& column, uint64_t row, const std::string& bytes) {
    const dodb_byte_source s{bytes.data(), uint32_t(bytes.size())};
    ASSERT_EQ(dodb_blob_write(table.data(), table.size(), column.data(), column.size(), row, &s), 0);
}

const char* const kFixedKinds[] = {"INT8",    "INT16",   "INT32",   "INT64",     "UINT8", "UINT16", "UINT32",
                                   "UINT64",  "FLOAT32", "FLOAT64", "FLOAT16", "TIMESTAMP", "MAT4"};

const std::string kLongText = "a text well past the twenty-two bytes a cell holds inline";

// The world of the round trip: one table per fixed kind, texts, BLOBs with empty cells,
// a ZEROSIZE column, a three-lane compound, an empty table and a table with NULLs.
void MakeWorld() {
    for (const char* kind : kFixedKinds) {
        const std::string t = std::string("k_") + kind;
        MustSql("CREATE TABLE " + t + " (id UINT32, v " + kind + ")");
        FillTable(t, 5);
    }
    MustSql("CREATE TABLE Texts (id UINT32, s VARCHAR)");
    FillTable("Texts", 4);
    WriteText("Texts", "s", 0, "short");
    WriteText("Texts", "s", 1, "exactly twenty-two ch.");
    WriteText("Texts", "s", 2, kLongText);  // row 3 stays the empty text
    MustSql("CREATE TABLE Blobs (id UINT32, b BLOB)");
    FillTable("Blobs", 4);
    WriteBlob("Blobs", "b", 0, std::string("\x00\x01\x02", 3));
    WriteBlob("Blobs", "b", 2, std::string(300, 'x'));  // rows 1 and 3 stay empty
    MustSql("CREATE TABLE Zero (id UINT32, z ZEROSIZE)");
    FillTable("Zero", 3);
    MustSql("CREATE TABLE Lanes (id UINT32, pos f32x3)");
    FillTable("Lanes", 6);
    MustSql("CREATE TABLE Empty (id UINT32, v FLOAT64)");
    MustSql("CREATE TABLE Nulls (id INT32, v INT32, s VARCHAR)");
    MustSql("INSERT INTO Nulls VALUES (1, NULL, 'x')");
    MustSql("INSERT INTO Nulls VALUES (2, 7, NULL)");
}

const Net::TableSnapshot* Find(const SnapshotTableSet& set, const std::string& name) {
    for (const auto& t : set.tables)
        if (t.name == name) return &t;
    return nullptr;
}

// Every table of `before` against the same table of `after`, by name, over the columns
// of `before` (an extra live column is the caller's to check).
void ExpectRestored(const SnapshotTableSet& before, const SnapshotTableSet& after) {
    for (const auto& t : before.tables) {
        const Net::TableSnapshot* u = Find(after, t.name);
        ASSERT_NE(u, nullptr) << t.name;
        EXPECT_EQ(t.rows, u->rows) << t.name;
        for (const auto& c : t.columns) {
            const Net::ColumnSnapshot* v = nullptr;
            for (const auto& x : u->columns)
                if (x.name == c.name) v = &x;
            ASSERT_NE(v, nullptr) << t.name << "." << c.name;
            EXPECT_TRUE(c == *v) << t.name << "." << c.name;
        }
    }
}

}  // namespace

class Snapshots : public synctest::SyncStore {};

TEST_F(Snapshots, EveryKindCapturedChangedAndWrittenBackExactly) {
    MakeWorld();
    const uint64_t catalogue = dodb_catalog();
    SnapshotTableSet before;
    const Net::SnapshotCaptureResult cap = SnapshotTableSet::Capture(before);
    ASSERT_TRUE(cap.ok) << Net::SnapshotCaptureErrorName(cap.error) << " " << cap.detail;
    EXPECT_EQ(before.stamp_a, catalogue);
    EXPECT_EQ(before.stamp_b, catalogue);
    const size_t tableCount = std::size(kFixedKinds) + 6;
    ASSERT_EQ(before.tables.size(), tableCount);
    EXPECT_EQ(cap.tables, tableCount);
    uint64_t rows = 0;
    for (const auto& t : before.tables) rows += t.rows;
    EXPECT_EQ(cap.rows, rows);

    // What the capture holds: a MAT4 cell byte for byte, lanes with one compound id,
    // BLOB cells as entries with the empty ones left out.
    const Net::TableSnapshot* mat = Find(before, "k_MAT4");
    ASSERT_NE(mat, nullptr);
    EXPECT_EQ(mat->columns[1].col_type, 14u);
    EXPECT_EQ(mat->columns[1].elem_size, 64u);
    EXPECT_EQ(mat->columns[1].payload.size(), 5u * 64);
    const Net::TableSnapshot* lanes = Find(before, "Lanes");
    ASSERT_NE(lanes, nullptr);
    ASSERT_EQ(lanes->columns.size(), 4u);
    for (int l = 0; l < 3; ++l) {
        EXPECT_EQ(lanes->columns[1 + l].name, "pos_" + std::to_string(l));
        EXPECT_EQ(lanes->columns[1 + l].lane_count, 3u);
        EXPECT_EQ(lanes->columns[1 + l].compound_id, lanes->columns[1].compound_id);
    }
    EXPECT_NE(lanes->columns[1].compound_id, 0u);
    const Net::TableSnapshot* blobs = Find(before, "Blobs");
    ASSERT_NE(blobs, nullptr);
    ASSERT_EQ(blobs->columns[1].entries.size(), 2u);
    EXPECT_EQ(blobs->columns[1].entries[0].row, 0u);
    EXPECT_EQ(blobs->columns[1].entries[1].row, 2u);

    // Changes of every sort.
    MustSql("UPDATE k_INT32 SET v = 5");
    MustSql("DELETE FROM k_UINT8 WHERE id = 1");
    MustSql("INSERT INTO k_INT64 VALUES (9, 9)");
    MustSql("ALTER TABLE k_FLOAT64 ADD COLUMN gpu_slot UINT32");
    MustSql("ALTER TABLE k_FLOAT32 ADD COLUMN gpu_slotx UINT32");
    MustSql("DROP TABLE Lanes");
    MustSql("DELETE FROM Texts WHERE id = 0");
    MustSql("DELETE FROM Blobs WHERE id = 0");
    MustSql("INSERT INTO Nulls VALUES (3, NULL, NULL)");

    const Net::SnapshotRestoreResult r = SnapshotTableSet::Restore(before);
    ASSERT_TRUE(r.ok) << Net::SnapshotRestoreErrorName(r.error) << " " << r.detail;
    EXPECT_EQ(r.tables_restored, tableCount);
    EXPECT_EQ(r.tables_emptied, tableCount);
    EXPECT_EQ(r.tables_recreated, 1u);
    EXPECT_EQ(r.tables_kept, tableCount - 1);
    EXPECT_EQ(r.rows_restored, rows);
    EXPECT_EQ(r.indexes_rebuilt, 0u);

    SnapshotTableSet after;
    ASSERT_TRUE(SnapshotTableSet::Capture(after).ok);
    ExpectRestored(before, after);

    // The kept tables' extra columns read the fill byte; the dropped one came back with
    // exactly the snapshot's columns, the lanes one "f32x3".
    const uint32_t* slot = Cells<uint32_t>("k_FLOAT64", "gpu_slot");
    const uint32_t* slotx = Cells<uint32_t>("k_FLOAT32", "gpu_slotx");
    ASSERT_TRUE(slot && slotx);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(slot[i], 0xFFFFFFFFu) << i;
        EXPECT_EQ(slotx[i], 0u) << i;
    }
    const Net::TableSnapshot* lanesAfter = Find(after, "Lanes");
    ASSERT_NE(lanesAfter, nullptr);
    EXPECT_EQ(lanesAfter->columns.size(), 4u);
    std::vector<dodb_column_descriptor> d(64);
    ASSERT_EQ(dodb_table_describe("Lanes", 5, d.data(), d.size()), 4);

    // Texts read back as texts, long ones included; BLOB cells by content.
    EXPECT_EQ(synctest::TextAt("Texts", "s", 0), "short");
    EXPECT_EQ(synctest::TextAt("Texts", "s", 1), "exactly twenty-two ch.");
    EXPECT_EQ(synctest::TextAt("Texts", "s", 2), kLongText);
    EXPECT_EQ(synctest::TextAt("Texts", "s", 3), "");
    EXPECT_EQ(synctest::BlobAt("Blobs", "b", 0), std::string("\x00\x01\x02", 3));
    EXPECT_EQ(synctest::BlobAt("Blobs", "b", 1), "");
    EXPECT_EQ(synctest::BlobAt("Blobs", "b", 2), std::string(300, 'x'));
    EXPECT_EQ(synctest::BlobAt("Blobs", "b", 3), "");

    // NULLs come back as NULLs, values as values.
    EXPECT_EQ(synctest::Present("Nulls", "v"), (std::vector<bool>{false, true}));
    EXPECT_EQ(synctest::Present("Nulls", "s"), (std::vector<bool>{true, false}));
    EXPECT_EQ(synctest::Present("Nulls", "id"), (std::vector<bool>{true, true}));
}

TEST_F(Snapshots, AnEmptySetRestoresWithEveryCounterZero) {
    MustSql("CREATE TABLE Keep (id UINT32)");
    FillTable("Keep", 2);
    const Net::SnapshotRestoreResult r = SnapshotTableSet::Restore(SnapshotTableSet{});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.tables_kept + r.tables_recreated + r.indexes_rebuilt + r.tables_restored + r.tables_emptied, 0u);
    EXPECT_EQ(r.rows_restored, 0u);
    EXPECT_EQ(scenerowstest::Rows("Keep"), 2u);
}

namespace {

// A world an image can carry: no BOOL (bit-packed), texts that fit their cells, no NULLs.
void MakeImageWorld() {
    for (const char* kind : kFixedKinds) {
        if (std::string(kind) == "MAT4") continue;  // decodes, but cannot be re-created
        const std::string t = std::string("k_") + kind;
        MustSql("CREATE TABLE " + t + " (id UINT32, v " + kind + ")");
        FillTable(t, 4);
    }
    MustSql("CREATE TABLE Texts (id UINT32, s VARCHAR)");
    FillTable("Texts", 3);
    WriteText("Texts", "s", 0, "short");
    WriteText("Texts", "s", 1, "exactly twenty-two ch.");
    MustSql("CREATE TABLE Blobs (id UINT32, b BLOB)");
    FillTable("Blobs", 3);
    WriteBlob("Blobs", "b", 1, "one");
    MustSql("CREATE TABLE Zero (id UINT32, z ZEROSIZE)");
    FillTable("Zero", 2);
    MustSql("CREATE TABLE Lanes (id UINT32, pos f32x3, rot f32x4)");
    FillTable("Lanes", 3);
    MustSql("CREATE TABLE Empty (id UINT32, v FLOAT64)");
}

}  // namespace

TEST_F(Snapshots, AnImageOfACaptureDecodesToItAndRestoresIntoAFreshStore) {
    MakeImageWorld();
    SnapshotTableSet captured;
    ASSERT_TRUE(SnapshotTableSet::Capture(captured).ok);
    captured.stamp_b = captured.stamp_a + 1;  // the image keeps both header values
    const std::vector<uint8_t> image = synctest::WriteImage(captured);
    if (const char* dir = std::getenv("QV_SYNC_SEED_DIR")) {
        std::ofstream(std::string(dir) + "/world.img", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }

    SnapshotTableSet decoded;
    uint32_t error = 99;
    ASSERT_TRUE(BaselineImage::Decode(image.data(), image.size(), decoded, error)) << BaselineDecodeErrorName(error);
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(decoded == captured);  // field by field, stamps included

    scenerowstest::DropAllTables();
    ASSERT_EQ(scenerowstest::Rows("Texts"), 0u);
    const Net::SnapshotRestoreResult r = SnapshotTableSet::Restore(decoded);
    ASSERT_TRUE(r.ok) << Net::SnapshotRestoreErrorName(r.error) << " " << r.detail;
    EXPECT_EQ(r.tables_recreated, captured.tables.size());
    EXPECT_EQ(r.tables_kept, 0u);
    SnapshotTableSet again;
    ASSERT_TRUE(SnapshotTableSet::Capture(again).ok);
    ExpectRestored(captured, again);
    EXPECT_EQ(synctest::TextAt("Texts", "s", 1), "exactly twenty-two ch.");
    EXPECT_EQ(synctest::BlobAt("Blobs", "b", 1), "one");
}
