/*
 * Applies replicated cell writes to DoDB tables and reads cells back, finding tables, columns and
 * rows by name and entity on each call. Writes go through WriteOneCell, which picks the blob or
 * the fixed-width path from the column's description. Two effects follow a write: a changed
 * "parent" cell is passed on to the hierarchy, and a changed transform cell has the entity's world
 * matrix composed again. A batch stops at its first error, yet the links and matrices of what was
 * already written are still brought up to date.
 */
#include "Sync/SyncStore.h"

#include <cstring>
#include <unordered_map>
#include <utility>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/EntityRows.h"
#include "Ecs/Hierarchy.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Rendering/Transforms/WorldTransforms.h"

namespace Oskeldar::Quorvane::Net {
namespace {

constexpr uint32_t kSyncStoreBlobKind = DODB_BLOB;
constexpr uint64_t kMaxColumns = 256;

struct ColumnInfo {
    uint32_t kind = 0;
    uint32_t width = 0;
};
using ColumnMap = std::unordered_map<std::string, ColumnInfo>;

// The output is cleared only once the description has succeeded, so a failed call leaves the
// caller's map as it was.
bool ReadColumnMap(const std::string& table, ColumnMap& out) {
    std::vector<Detail::StoreColumn> columns;
    if (!Detail::DescribeColumns(table, columns)) return false;
    out.clear();
    for (const Detail::StoreColumn& c : columns) out.emplace(c.name, ColumnInfo{c.kind, c.width});
    return true;
}

// Builds a fresh result with ok false and zero counts. Assigning it over a running result
// therefore drops whatever had been counted there.
CellStoreResult Failure(uint32_t error, std::string detail, uint32_t row = 0, uint32_t cell = 0) {
    CellStoreResult r;
    r.error = error;
    r.detail = std::move(detail);
    r.row_index = row;
    r.cell_index = cell;
    return r;
}

// One cell of a located row: kNone or the error.
uint32_t WriteOneCell(const std::string& table, const std::string& column, uint32_t row, const ColumnInfo& info,
                      const std::string& bytes) {
    if (info.kind == kSyncStoreBlobKind) {
        const dodb_byte_source source{bytes.data(), uint32_t(bytes.size())};
        return dodb_blob_write(table.data(), table.size(), column.data(), column.size(), row, &source) == 0
                   ? kCellNone
                   : kCellBlobSetFailed;
    }
    // A fixed-width cell must match exactly: 3 bytes for a column of width 4 are refused before
    // DoDB is called. Blobs have no such check because their length may vary.
    if (bytes.size() != info.width) return kCellSizeMismatch;
    return dodb_column_write_cell(table.data(), table.size(), column.data(), column.size(), row, bytes.data(),
                                  bytes.size()) == 0
               ? kCellNone
               : kCellColumnWriteFailed;
}

void AddCounts(CellStoreResult& r, const ParentLinkCounts& c) {
    r.parents_linked = c.linked;
    r.parents_rooted = c.rooted;
    r.parent_cycles = c.cycles;
}

}  // namespace

const char* CellWriteErrorName(uint32_t error) {
    // Indexed by CellWriteError, so the order must follow the enum: 6 gives ColumnWriteFailed. A
    // new code needs its name at the same position.
    static const char* const kNames[] = {"None",          "NotInitialized", "TableMissing",
                                         "EntityNotFound", "ColumnMissing", "SizeMismatch",
                                         "ColumnWriteFailed", "BlobSetFailed", "ColumnReadFailed"};
    return error < sizeof(kNames) / sizeof(kNames[0]) ? kNames[error] : "Unknown";
}

const char* DeltaApplyErrorName(int32_t error) {
    // Indexed by DeltaApplyError in enum order. These numbers differ from the cell errors: 4 is
    // SizeMismatch here but ColumnMissing there, so the two name functions are not
    // interchangeable.
    static const char* const kNames[] = {"None",         "NotInitialized",  "TableMissing",      "ColumnMissing",
                                         "SizeMismatch", "BitPackedColumn", "ReserveFailed",     "CommitFailed",
                                         "ColumnWriteFailed", "BlobSetFailed", "NullEntity",     "UnknownOp"};
    // The code is signed, so negative values need their own test: -1 and 12 both give Unknown.
    return error >= 0 && error < int32_t(sizeof(kNames) / sizeof(kNames[0])) ? kNames[error] : "Unknown";
}

bool Detail::DescribeColumns(const std::string& table, std::vector<StoreColumn>& out) {
    // Kept between calls: a delta of one row would otherwise clear 20 KB to describe a table.
    static thread_local std::vector<dodb_column_descriptor> d(kMaxColumns);
    const int64_t n = dodb_table_describe(table.data(), table.size(), d.data(), kMaxColumns);
    if (n < 0) return false;
    out.clear();
    // Names are copied out because the next call on this thread overwrites the buffer. The length
    // is bounded by the array, so a name that fills it without a terminator is still read
    // correctly.
    for (int64_t i = 0; i < n; ++i)
        out.push_back({std::string(d[i].name, strnlen(d[i].name, sizeof d[i].name)), d[i].kind, d[i].width});
    return true;
}

bool TableHasColumn(const std::string& table, const std::string& column) {
    std::vector<Detail::StoreColumn> columns;
    if (!Detail::DescribeColumns(table, columns)) return false;
    for (const Detail::StoreColumn& c : columns)
        if (c.name == column) return true;
    return false;
}

bool IsTransformColumn(const std::string& column) {
    // Searching backwards from position 0 can match only at the start: "pos_x" passes,
    // "world_pos_x" does not.
    for (const char* prefix : {"pos_", "rot_", "sclh_", "scale_"})
        if (column.rfind(prefix, 0) == 0) return true;
    return false;
}

std::string SyncNames::Make(uint64_t entity) { return "sync~" + std::to_string(entity); }

ParentLinkCounts LinkReplicatedParents(const std::vector<ReplicatedParent>& pairs) {
    ParentLinkCounts counts;
    for (const ReplicatedParent& p : pairs) {
        // A null entity or a table without "parent" is skipped and counted nowhere.
        if (p.entity == 0 || !TableHasColumn(p.table, "parent")) continue;
        uint64_t parent = 0;
        int32_t depth = 0;
        if (!Ecs::Hierarchy::TryReadParent(p.entity, &parent, &depth)) continue;
        // The parent just read from the row is handed to the hierarchy. With answer 0, a stored
        // parent of 7 counts as linked and a stored 0 as rooted. Answers 2 and 3 make the entity a
        // root and count as a cycle; other answers change no counter.
        const uint8_t answer = Ecs::Hierarchy::SetParent(p.entity, parent, false);
        if (answer == 0) {
            ++(parent != 0 ? counts.linked : counts.rooted);
        } else if (answer == 2 || answer == 3) {
            (void)Ecs::Hierarchy::SetParent(p.entity, 0, false);
            ++counts.cycles;
        }
    }
    return counts;
}

ISyncStore& DoDBSyncStore::Instance() {
    static DoDBSyncStore store;
    return store;
}

// Checks run in the order runtime, table, column, entity, and the first failure is reported. If
// both column and entity are missing the answer is ColumnMissing, whereas ApplyCellDelta looks for
// the row first and answers EntityNotFound.
CellStoreResult DoDBSyncStore::WriteCell(const CellWrite& w) {
    if (!Ecs::DoDB::RuntimeReady()) return Failure(kCellNotInitialized, "");
    ColumnMap columns;
    if (!ReadColumnMap(w.table, columns)) return Failure(kCellTableMissing, w.table);
    const auto column = columns.find(w.column);
    if (column == columns.end()) return Failure(kCellColumnMissing, w.table + "." + w.column);
    uint32_t row = 0;
    if (!Ecs::DoDB::TryFindEntityRowInTable(w.entity, w.table.c_str(), &row))
        return Failure(kCellEntityNotFound, w.table + "#" + std::to_string(w.entity));
    if (const uint32_t e = WriteOneCell(w.table, w.column, row, column->second, w.bytes); e != kCellNone)
        return Failure(e, w.table + "." + w.column);
    CellStoreResult r;
    // Must follow the write, since linking reads the parent back from the store. A link that had
    // to be cleared shows in parent_cycles while the result stays ok.
    if (w.column == "parent") AddCounts(r, LinkReplicatedParents({{w.entity, w.table}}));
    if (IsTransformColumn(w.column)) Ecs::DoDB::RecomposeEntityWorldMatrix(w.entity);
    r.ok = true;
    r.rows = 1;
    r.cells = 1;
    return r;
}

CellStoreResult DoDBSyncStore::ApplyCellDelta(const CellDelta& delta) {
    if (!Ecs::DoDB::RuntimeReady()) return Failure(kCellNotInitialized, "");
    // Column descriptions are kept for the length of this call, so a hundred rows of one table
    // describe it once.
    std::unordered_map<std::string, ColumnMap> maps;
    std::vector<ReplicatedParent> parents;
    CellStoreResult result;
    result.ok = true;
    // Counted aside and copied into the result only on success. If the second of three rows fails,
    // the answer has rows 0 and row_index 1, although the first row's cells stay written.
    uint32_t rows = 0, cells = 0;
    // The breaks in the cell loop leave only that loop; the test of result.ok here is what keeps
    // the next row from starting.
    for (uint32_t r = 0; r < delta.rows.size() && result.ok; ++r) {
        const ReplicatedRow& row = delta.rows[r];
        auto map = maps.find(row.table);
        if (map == maps.end()) {
            ColumnMap m;
            if (!ReadColumnMap(row.table, m)) {
                result = Failure(kCellTableMissing, row.table, r);
                break;
            }
            map = maps.emplace(row.table, std::move(m)).first;
        }
        uint32_t at = 0;
        // The row must exist even when it carries no cells; such a row passes but is not counted
        // below.
        if (!Ecs::DoDB::TryFindEntityRowInTable(row.entity, row.table.c_str(), &at)) {
            result = Failure(kCellEntityNotFound, row.table + "#" + std::to_string(row.entity), r);
            break;
        }
        // The world matrix is composed once the row's cells are all in (or as far as they
        // got): composing after the first transform cell would mix one new lane with old ones.
        bool transformWritten = false;
        for (uint32_t c = 0; c < row.cells.size(); ++c) {
            const ReplicatedCell& cell = row.cells[c];
            const auto column = map->second.find(cell.column);
            if (column == map->second.end()) {
                result = Failure(kCellColumnMissing, row.table + "." + cell.column, r, c);
                break;
            }
            if (const uint32_t e = WriteOneCell(row.table, cell.column, at, column->second, cell.bytes); e != kCellNone) {
                result = Failure(e, row.table + "." + cell.column, r, c);
                break;
            }
            // Only noted here; the links are made after the row loop, when the batch's parent
            // cells have been written.
            if (cell.column == "parent") parents.push_back({row.entity, row.table});
            transformWritten = transformWritten || IsTransformColumn(cell.column);
            ++cells;
        }
        if (transformWritten) Ecs::DoDB::RecomposeEntityWorldMatrix(row.entity);
        if (result.ok && !row.cells.empty()) ++rows;
    }
    if (result.ok) {
        result.rows = rows;
        result.cells = cells;
    }
    // Also runs after a failure, so parent cells written before the error still reach the
    // hierarchy. The counts are added last because Failure would have reset them.
    AddCounts(result, LinkReplicatedParents(parents));
    return result;
}

CellStoreResult DoDBSyncStore::ReadCells(const ReplicatedRow& request, ReplicatedRow& reply) {
    if (!Ecs::DoDB::RuntimeReady()) return Failure(kCellNotInitialized, "");
    ColumnMap columns;
    if (!ReadColumnMap(request.table, columns)) return Failure(kCellTableMissing, request.table);
    uint32_t row = 0;
    if (!Ecs::DoDB::TryFindEntityRowInTable(request.entity, request.table.c_str(), &row))
        return Failure(kCellEntityNotFound, request.table + "#" + std::to_string(request.entity));
    // The reply is untouched until the table and the entity are found. If a later column fails, it
    // holds the cells read up to that point, so callers must check the result before using it.
    reply.table = request.table;
    reply.entity = request.entity;
    reply.cells.clear();
    reply.cells.reserve(request.cells.size());
    const std::string& t = request.table;
    for (const ReplicatedCell& want : request.cells) {
        const std::string& name = want.column;
        const auto column = columns.find(name);
        if (column == columns.end()) return Failure(kCellColumnMissing, t + "." + name);
        ReplicatedCell got{name, {}};
        if (column->second.kind == kSyncStoreBlobKind) {
            const void* data = nullptr;
            const int64_t n = dodb_blob_read(t.data(), t.size(), name.data(), name.size(), row, &data);
            if (n < 0) return Failure(kCellColumnReadFailed, t + "." + name);
            // An empty blob is a success with empty bytes; only a negative length is an error.
            if (n > 0 && data != nullptr) got.bytes.assign(static_cast<const char*>(data), size_t(n));
        } else {
            void* data = nullptr;
            dodb_rows_epoch epoch{};
            if (dodb_column_get(t.data(), t.size(), name.data(), name.size(), &data, &epoch) != 0 || data == nullptr)
                return Failure(kCellColumnReadFailed, t + "." + name);
            // The row was found by an earlier call, so it is checked against the row count that
            // came with this pointer; a row beyond it would read outside the column.
            if (row >= epoch.rows) return Failure(kCellEntityNotFound, t + "." + name);
            const uint32_t width = column->second.width;
            // The pointer is the start of the column: row 3 at width 12 copies 12 bytes from
            // offset 36.
            got.bytes.assign(static_cast<const char*>(data) + uint64_t(row) * width, width);
        }
        reply.cells.push_back(std::move(got));
    }
    CellStoreResult r;
    r.ok = true;
    // A request that names no columns succeeds with zero rows and cells, provided the entity
    // exists.
    r.rows = reply.cells.empty() ? 0 : 1;
    r.cells = uint32_t(reply.cells.size());
    return r;
}

}  // namespace Oskeldar::Quorvane::Net
