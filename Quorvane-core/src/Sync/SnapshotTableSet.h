#pragma once
// Copies of DoDB tables held outside the store: every table of the catalogue captured
// into a set (schema and raw cell bytes per column) and a set written back so that each
// of its tables holds exactly the set's rows, emptied in place when the live schema
// still fits, dropped and re-created otherwise.
//
// Thread rules: main thread only, between system ticks; DoDB takes no locks, so no job
// may touch the tables concerned while a capture or restore runs.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/EngineManifest.h"
#include "Sync/SyncStore.h"

namespace Oskeldar::Quorvane::Net {

struct BlobEntry {
    uint32_t row = 0;
    std::vector<uint8_t> bytes;  // at least one
    bool operator==(const BlobEntry&) const = default;
};

struct ColumnSnapshot {
    std::string name;
    uint32_t col_type = 0;   // DoDB kind code
    uint32_t elem_size = 0;  // 0: bit-packed
    uint32_t compound_id = 0;
    uint32_t lane_count = 0;
    uint64_t rows = 0;
    uint8_t kind = 0;  // 0 cells in payload, 1 BLOB cells in entries
    std::vector<uint8_t> payload;
    // Ascending rows; empty cells have none. A captured VARCHAR column keeps here the
    // texts too long for their cell (their cells in `payload` are left empty): the cell
    // only points into the store's text memory, which emptying the table gives back.
    std::vector<BlobEntry> entries;
    // Rows whose cell is NULL, ascending (captures only: images carry no NULLs).
    std::vector<uint32_t> nulls;
    bool operator==(const ColumnSnapshot&) const = default;

    // Removes the rows at the ascending indexes (entries renumbered, cells closed up) and
    // sets rows to new_rows.
    static void RemoveRows(ColumnSnapshot& column, const std::vector<uint32_t>& rows, uint64_t new_rows);
};

struct TableSnapshot {
    std::string name;
    uint64_t rows = 0;
    uint64_t stamp = 0;
    std::vector<ColumnSnapshot> columns;
    bool operator==(const TableSnapshot&) const = default;
};

enum class SnapshotCaptureError : uint32_t {
    None = 0,
    NotInitialized = 1,
    ColumnQueryFailed = 2,
    ColumnReadFailed = 3,
    BitPackedColumn = 4,
    BlobReadFailed = 5,
};

enum class SnapshotRestoreError : uint32_t {
    None = 0,
    NotInitialized = 1,
    DropFailed = 2,
    CreateFailed = 3,
    UnsupportedColType = 4,
    BadCompound = 5,
    UnsupportedCompound = 6,
    ColumnMissing = 7,
    TypeMismatch = 8,
    ElemSizeMismatch = 9,
    ReserveFailed = 10,
    ColumnWriteFailed = 11,
    RowDataOverflow = 12,
    BitPackedColumn = 13,
    CommitFailed = 14,
    BlobSetFailed = 15,
};

const char* SnapshotCaptureErrorName(uint32_t error);
const char* SnapshotRestoreErrorName(uint32_t error);

struct SnapshotCaptureResult {
    bool ok = false;
    uint32_t error = 0;
    uint32_t tables = 0;
    uint64_t rows = 0;
    uint64_t bytes = 0;   // payload and BLOB bytes
    std::string detail;   // "T" or "T.col"
};

// Every counter is kept up to a failure.
struct SnapshotRestoreResult {
    uint32_t tables_kept = 0;
    uint32_t tables_recreated = 0;
    uint32_t indexes_rebuilt = 0;
    bool ok = false;
    uint32_t error = 0;
    uint32_t tables_restored = 0;
    uint32_t tables_emptied = 0;
    uint64_t rows_restored = 0;
    std::string detail;  // "T", "T.col" or "T.base"
};

struct LiveColumn {
    int32_t col_type = 0;
    int32_t elem_size = 0;
};

// The live schema of one table: exact names (the first descriptor of a name wins) and
// the names in schema order.
struct LiveSchema {
    std::map<std::string, LiveColumn> columns;
    std::vector<std::string> order;
};

struct SnapshotTableSet {
    uint64_t stamp_a = 0;
    uint64_t stamp_b = 0;
    std::vector<TableSnapshot> tables;
    bool operator==(const SnapshotTableSet&) const = default;

    static SnapshotCaptureResult Capture(SnapshotTableSet& out);
    static SnapshotCaptureResult CaptureTables(const std::vector<std::string>& names, SnapshotTableSet& out);
    static SnapshotRestoreResult Restore(const SnapshotTableSet& set);
    // The names of the first n tables (all for a larger n), in set order.
    static std::vector<std::string> TableNames(const SnapshotTableSet& set, uint64_t n);
    // {entity, table} per row of the first n tables' first 8-byte "entity_id" column held
    // in cells; 0 and ids repeated within a table are skipped.
    static std::vector<ReplicatedParent> ListEntities(const SnapshotTableSet& set, uint64_t n);
    // Leaves out tables with an "editor_camera" column and rows whose UINT64 "tags" have
    // bit 7 (a table left empty goes too); the number of rows removed.
    static uint32_t DropDontReplicateRows(SnapshotTableSet& set);

    // false when 4096 descriptors are still too few or the table cannot be described.
    static bool DescribeColumns(const std::string& table, std::vector<dodb_column_descriptor>& out);
    // Appends the non-empty cells as entries and their lengths to `bytes`.
    static bool ReadBlobColumn(const std::string& table, ColumnSnapshot& column, uint64_t& bytes);
    // The CREATE declaration of a snapshot table; false with `error` and `detail` set
    // (BadCompound, UnsupportedCompound, UnsupportedColType, or CreateFailed for a table
    // or column name that is not a plain identifier). A restore refuses bad names at once
    // and the other faults only when the table must be re-created, since a kept table
    // (a MAT4 column, say) needs no declaration.
    static bool BuildTableDecl(const TableSnapshot& table, TableDecl& decl, uint32_t& error, std::string& detail);
    static bool ReadSchema(const std::string& table, LiveSchema& schema);
    static std::string FirstBitPackedColumn(const LiveSchema& schema);
    static bool HasAabbColumns(const LiveSchema& schema);
    static uint8_t RestoreFillByte(const std::string& column);
    static void RebuildSpatialIndex(const std::string& table);
};

// The DoDB calls the snapshot code makes, swapped only by tests to reach failures a
// healthy store cannot be made to give.
struct SnapshotDoDbCalls {
    bool (*ready)();
    uint64_t (*catalog)();
    int64_t (*tableRows)(const char*, uint64_t, uint64_t*);
    int64_t (*describe)(const char*, uint64_t, dodb_column_descriptor*, uint64_t);
    int64_t (*columnGet)(const char*, uint64_t, const char*, uint64_t, void**, dodb_rows_epoch*);
    int64_t (*blobRead)(const char*, uint64_t, const char*, uint64_t, uint64_t, const void**);
    int64_t (*blobWrite)(const char*, uint64_t, const char*, uint64_t, uint64_t, const dodb_byte_source*);
    int64_t (*columnValidity)(const char*, uint64_t, const char*, uint64_t, void**, dodb_rows_epoch*);
    int64_t (*setNull)(const char*, uint64_t, const char*, uint64_t, uint64_t);
    int64_t (*textWrite)(const char*, uint64_t, const char*, uint64_t, uint64_t, const dodb_byte_source*);
    int64_t (*grow)(const char*, uint64_t, uint64_t);
    int64_t (*commit)(const char*, uint64_t, uint64_t);
    int64_t (*columnGetDirty)(const char*, uint64_t, const char*, uint64_t, void**, uint8_t**, dodb_rows_epoch*);
    int32_t (*deleteAllRows)(const char*);
    int32_t (*dropTableIfExists)(const char*);
    int32_t (*createTable)(const TableDecl&);
};

namespace Detail {
SnapshotDoDbCalls DefaultSnapshotCalls();
// The calls in use; tests assign to it and restore DefaultSnapshotCalls() afterwards.
SnapshotDoDbCalls& SnapshotCalls();
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Net
