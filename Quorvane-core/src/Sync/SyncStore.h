#pragma once
// The store through which replication changes and reads the replicated part of the
// world: cell writes into rows that exist, reads of one entity's cells, and row
// operations that create, rewrite or delete rows. It knows no sessions or sequence
// numbers; each call takes one record, applies it to DoDB by table, entity and column
// name, and answers what it did and, on failure, what stopped it and where. Nothing is
// undone on failure. It logs nothing: callers report.
//
// Thread rules: main thread only; the store holds no data and takes no lock.
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Net {

struct ReplicatedCell {
    std::string column;
    std::string bytes;  // the column's in-memory form: its width, any length for a BLOB
};

struct ReplicatedRow {
    std::string table;
    uint64_t entity = 0;  // 0: none
    std::vector<ReplicatedCell> cells;
};

// A committed batch of cell writes to rows that exist.
struct CellDelta {
    uint64_t lsn = 0;
    std::vector<ReplicatedRow> rows;
};

struct CellWrite {
    std::string table;
    uint64_t entity = 0;
    std::string column;
    std::string bytes;
};

enum CellWriteError : uint32_t {
    kCellNone = 0,
    kCellNotInitialized = 1,
    kCellTableMissing = 2,
    kCellEntityNotFound = 3,
    kCellColumnMissing = 4,
    kCellSizeMismatch = 5,
    kCellColumnWriteFailed = 6,
    kCellBlobSetFailed = 7,
    kCellColumnReadFailed = 8,
};
// "None" .. "ColumnReadFailed"; "Unknown" for any other value.
const char* CellWriteErrorName(uint32_t error);

struct CellStoreResult {
    bool ok = false;
    uint32_t error = kCellNone;
    uint32_t rows = 0;
    uint32_t cells = 0;
    uint32_t parents_linked = 0;
    uint32_t parents_rooted = 0;
    uint32_t parent_cycles = 0;
    std::string detail;  // "T", "T#42" or "T.column" on failure
    uint32_t row_index = 0;
    uint32_t cell_index = 0;
};

struct RowOp {
    uint8_t kind = 0;  // 1 Upsert, 2 DeleteEntity
    ReplicatedRow row;
};

struct RowOpDelta {
    uint64_t lsn = 0;
    std::vector<RowOp> ops;
};

enum DeltaApplyError : int32_t {
    kDeltaNone = 0,
    kDeltaNotInitialized = 1,
    kDeltaTableMissing = 2,
    kDeltaColumnMissing = 3,
    kDeltaSizeMismatch = 4,
    kDeltaBitPackedColumn = 5,
    kDeltaReserveFailed = 6,
    kDeltaCommitFailed = 7,
    kDeltaColumnWriteFailed = 8,
    kDeltaBlobSetFailed = 9,
    kDeltaNullEntity = 10,
    kDeltaUnknownOp = 11,
};
// "None" .. "UnknownOp"; "Unknown" for any other value.
const char* DeltaApplyErrorName(int32_t error);

struct DeltaApplyResult {
    bool ok = false;
    int32_t error = kDeltaNone;
    uint32_t rows_inserted = 0;
    uint32_t rows_updated = 0;
    uint32_t entities_deleted = 0;
    uint32_t deletes_of_absent = 0;
    uint32_t parents_linked = 0;
    uint32_t parent_cycles = 0;
    std::string detail;
    int32_t op_index = 0;
};

class ISyncStore {
public:
    virtual ~ISyncStore() = default;
    virtual CellStoreResult ApplyCellDelta(const CellDelta& delta) = 0;
    virtual CellStoreResult WriteCell(const CellWrite& write) = 0;
    // The request's cells name the columns to read; the reply gets {column, value} each.
    virtual CellStoreResult ReadCells(const ReplicatedRow& request, ReplicatedRow& reply) = 0;
    virtual DeltaApplyResult ApplyRowDelta(const RowOpDelta& delta) = 0;
};

// The store over DoDB's tables; its operations are reached through ISyncStore only.
class DoDBSyncStore final : public ISyncStore {
public:
    static ISyncStore& Instance();

private:
    DoDBSyncStore() = default;
    CellStoreResult ApplyCellDelta(const CellDelta& delta) override;
    CellStoreResult WriteCell(const CellWrite& write) override;
    CellStoreResult ReadCells(const ReplicatedRow& request, ReplicatedRow& reply) override;
    DeltaApplyResult ApplyRowDelta(const RowOpDelta& delta) override;
};

struct ReplicatedParent {
    uint64_t entity = 0;
    std::string table;
};
struct ParentLinkCounts {
    uint32_t linked = 0;
    uint32_t rooted = 0;
    uint32_t cycles = 0;
};
// Re-links each pair's stored parent (its table must have "parent"); a link that would
// make a cycle is cleared to root. A pair listed twice is processed twice.
ParentLinkCounts LinkReplicatedParents(const std::vector<ReplicatedParent>& pairs);
// False when the table cannot be described (missing, or more than 256 columns).
bool TableHasColumn(const std::string& table, const std::string& column);
// "pos_", "rot_", "sclh_" or "scale_" at the start, exact case.
bool IsTransformColumn(const std::string& column);

namespace SyncNames {
// "sync~" and the id in decimal.
std::string Make(uint64_t entity);
}

namespace Detail {
struct StoreColumn {
    std::string name;
    uint32_t kind = 0;  // 12 BLOB
    uint32_t width = 0;
};
// The table's columns in catalogue order; false when the description fails (no table,
// or more than 256 columns).
bool DescribeColumns(const std::string& table, std::vector<StoreColumn>& out);
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Net
