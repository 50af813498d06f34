// Row operations of the replication stream: an upsert writes an entity's row in one table
// (validated against the table's columns before anything is written, a new row filled in
// place and made live with one commit), a deletion removes every row of an entity. The
// entities that gained rows are named, re-linked to their parents, adopted for drawing
// and, when a brush row landed, announced to the scene's CSG attach.
#include <cstring>
#include <unordered_map>
#include <utility>

#include "Csg/CsgBrush.h"
#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/EntityRows.h"
#include "Ecs/Hierarchy.h"
#include "Ecs/ManifestTables.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Scene/SceneRows/EntityDestruction.h"
#include "Sync/SnapshotTableSet.h"
#include "Sync/SyncAdopt.h"
#include "Sync/SyncStore.h"

namespace Oskeldar::Quorvane::Net {
namespace {

// Columns of this kind take values of varying length through WriteBlob; the others take exactly
// width bytes.
constexpr uint32_t kBlobKind = DODB_BLOB;
using SyncRowDeltaPlan = std::vector<Detail::StoreColumn>;

// Result of one stage of an operation. The default value means success; on failure detail usually
// names the place as table.column, for example "CsgBrush.entity_id".
struct Step {
    int32_t error = kDeltaNone;
    std::string detail;
};
Step SyncRowDeltaFail(int32_t error, std::string detail) { return {error, std::move(detail)}; }

// Null when the table has no such column. Update and Insert use the result unchecked, which holds
// only because Validate has already found every cell's column.
const Detail::StoreColumn* Find(const SyncRowDeltaPlan& plan, const std::string& name) {
    for (const Detail::StoreColumn& c : plan)
        if (c.name == name) return &c;
    return nullptr;
}

// Goes through all cells before the caller writes one, so a bad last cell cannot leave a
// half-written row. The exact width match also covers the copy in Insert, which reads width bytes
// from the value: 12 bytes for a 16-byte column are refused here.
Step Validate(const std::string& t, const SyncRowDeltaPlan& plan, const ReplicatedRow& row) {
    const Detail::StoreColumn* id = Find(plan, "entity_id");
    if (id == nullptr) return SyncRowDeltaFail(kDeltaColumnMissing, t + ".entity_id");
    // Insert copies a 64-bit entity id into this column.
    if (id->width != 8) return SyncRowDeltaFail(kDeltaSizeMismatch, t + ".entity_id");
    for (const ReplicatedCell& cell : row.cells) {
        const Detail::StoreColumn* c = Find(plan, cell.column);
        if (c == nullptr) return SyncRowDeltaFail(kDeltaColumnMissing, t + "." + cell.column);
        if (c->kind == kBlobKind) continue;
        // Has to come before the size test, since an empty value would match a width of 0.
        if (c->width == 0) return SyncRowDeltaFail(kDeltaBitPackedColumn, t + "." + cell.column);
        if (c->width != cell.bytes.size()) return SyncRowDeltaFail(kDeltaSizeMismatch, t + "." + cell.column);
    }
    return {};
}

Step WriteBlob(const std::string& t, const std::string& column, uint64_t row, const std::string& bytes) {
    const dodb_byte_source source{bytes.data(), uint32_t(bytes.size())};
    if (Detail::SnapshotCalls().blobWrite(t.data(), t.size(), column.data(), column.size(), row, &source) != 0)
        return SyncRowDeltaFail(kDeltaBlobSetFailed, t + "." + column);
    return {};
}

// Expects a row that passed Validate. Cells are written in the order they arrive, and those
// written before a failure stay written.
Step Update(const std::string& t, const SyncRowDeltaPlan& plan, const ReplicatedRow& row, uint32_t at) {
    // Composed once the operation's cells are in (or as far as they got), so that the
    // matrix never mixes new lanes with old ones.
    bool transformWritten = false;
    Step step;
    for (const ReplicatedCell& cell : row.cells) {
        // The row was found by its entity, so its key stays as it is.
        if (cell.column == "entity_id") continue;
        const Detail::StoreColumn* c = Find(plan, cell.column);
        if (c->kind == kBlobKind) {
            step = WriteBlob(t, cell.column, at, cell.bytes);
        } else if (dodb_column_write_cell(t.data(), t.size(), cell.column.data(), cell.column.size(), at,
                                          cell.bytes.data(), cell.bytes.size()) != 0) {
            step = SyncRowDeltaFail(kDeltaColumnWriteFailed, t + "." + cell.column);
        }
        // Leaves the loop instead of returning, so the matrix is still composed when one transform
        // cell went in and the next one failed.
        if (step.error != kDeltaNone) break;
        transformWritten = transformWritten || IsTransformColumn(cell.column);
    }
    if (transformWritten) Ecs::DoDB::RecomposeEntityWorldMatrix(row.entity);
    return step;
}

// Fills every column of the reserved row, commits it, then writes the blobs. Until the commit the
// row is not live, so an early return leaves no partial row in the table.
Step Insert(const std::string& t, const SyncRowDeltaPlan& plan, const ReplicatedRow& row) {
    const SnapshotDoDbCalls& db = Detail::SnapshotCalls();
    // A reservation that is not committed stays the next one: the next grow answers the
    // same index and the next fill overwrites it.
    const int64_t n = db.grow(t.data(), t.size(), 1);
    if (n < 0) return SyncRowDeltaFail(kDeltaReserveFailed, t);
    for (const Detail::StoreColumn& c : plan) {
        // Validate looks only at columns the row names, while this loop visits the whole table. A
        // column without a byte width has no byte address for row n.
        if (c.width == 0) return SyncRowDeltaFail(kDeltaBitPackedColumn, t + "." + c.name);
        void* data = nullptr;
        uint8_t* dirty = nullptr;
        dodb_rows_epoch epoch{};
        if (db.columnGetDirty(t.data(), t.size(), c.name.data(), c.name.size(), &data, &dirty, &epoch) != 0 ||
            data == nullptr)
            return SyncRowDeltaFail(kDeltaColumnWriteFailed, t + "." + c.name);
        // Byte offset of the new row: row 5 of a 16-byte column starts at byte 80.
        uint8_t* cell = static_cast<uint8_t*>(data) + uint64_t(n) * c.width;
        // The fill comes first, so a column without a cell in the delta gets its defined default
        // instead of whatever the reserved memory held.
        std::memset(cell, SnapshotTableSet::RestoreFillByte(c.name), c.width);
        // The key comes from the operation's entity, and the continue keeps a cell named entity_id
        // from replacing it.
        if (c.name == "entity_id") {
            std::memcpy(cell, &row.entity, sizeof row.entity);
            continue;
        }
        if (c.kind == kBlobKind) continue;
        for (const ReplicatedCell& v : row.cells)
            if (v.column == c.name) {
                std::memcpy(cell, v.bytes.data(), c.width);
                break;
            }
    }
    if (db.commit(t.data(), t.size(), 1) < 0) return SyncRowDeltaFail(kDeltaCommitFailed, t);
    // The row is live by now, so a failed blob write reports an error but does not take the row
    // back.
    for (const ReplicatedCell& v : row.cells)
        if (const Detail::StoreColumn* c = Find(plan, v.column); c->kind == kBlobKind)
            if (Step s = WriteBlob(t, v.column, uint64_t(n), v.bytes); s.error != kDeltaNone) return s;
    return {};
}

}  // namespace

// Applies the operations in order and stops at the first failure, without undoing earlier ones.
// The follow-up work at the end runs in either case, because rows that landed before the failure
// need it too.
DeltaApplyResult DoDBSyncStore::ApplyRowDelta(const RowOpDelta& delta) {
    DeltaApplyResult result;
    std::vector<ReplicatedParent> landed;
    // Column descriptions by table, so a table named by many operations is described once per
    // delta.
    std::unordered_map<std::string, SyncRowDeltaPlan> plans;
    Step failed;
    if (!Ecs::DoDB::RuntimeReady()) failed = SyncRowDeltaFail(kDeltaNotInitialized, "");
    for (size_t i = 0; failed.error == kDeltaNone && i < delta.ops.size(); ++i) {
        const RowOp& op = delta.ops[i];
        const uint64_t e = op.row.entity;
        const std::string& t = op.row.table;
        // Set before the checks so that it names the failing operation: if the third fails,
        // op_index is 2 and the first two remain applied.
        result.op_index = int32_t(i);
        if (e == 0) {
            failed = SyncRowDeltaFail(kDeltaNullEntity, t);
        } else if (op.kind == 2) {
            // Deleting an entity that has no rows is counted, not treated as an error, so a
            // repeated deletion does not stop the delta.
            if (Ecs::DoDB::EntityHasRows(e)) {
                (void)Ecs::DestroyEntityRows(e);
                EntityRegistry::Instance().Remove(e);
                Ecs::Hierarchy::Forget(e);
                ++result.entities_deleted;
            } else {
                ++result.deletes_of_absent;
            }
        } else if (op.kind == 1) {
            auto plan = plans.find(t);
            if (plan == plans.end()) {
                (void)DeferredTables::CreateOnFirstUse(t);
                // Described only after the table had its chance to be created; in the other order
                // a table awaiting first use would count as missing.
                SyncRowDeltaPlan p;
                if (!Detail::DescribeColumns(t, p)) {
                    failed = SyncRowDeltaFail(kDeltaTableMissing, t);
                    break;
                }
                plan = plans.emplace(t, std::move(p)).first;
            }
            if (failed = Validate(t, plan->second, op.row); failed.error != kDeltaNone) break;
            uint32_t at = 0;
            // Looked up for each operation, since an earlier one in the same delta may have
            // inserted or removed rows.
            const bool exists = Ecs::DoDB::TryFindEntityRowInTable(e, t.c_str(), &at);
            failed = exists ? Update(t, plan->second, op.row, at) : Insert(t, plan->second, op.row);
            if (failed.error != kDeltaNone) break;
            ++(exists ? result.rows_updated : result.rows_inserted);
            // Only an entity without a name gets one, so an existing name survives later upserts.
            if (EntityRegistry::Instance().NameOf(e).empty()) EntityRegistry::Instance().SetName(e, SyncNames::Make(e));
            // Updates are recorded as well as inserts, and an entity with upserts in three tables
            // appears three times.
            landed.push_back({e, t});
        } else {
            failed = SyncRowDeltaFail(kDeltaUnknownOp, std::to_string(op.kind));
        }
    }
    result.ok = failed.error == kDeltaNone;
    result.error = failed.error;
    result.detail = failed.detail;
    if (result.ok) result.op_index = 0;
    // Linking waits until all operations are done, so a child's row may come before its parent's
    // in the delta.
    const ParentLinkCounts links = LinkReplicatedParents(landed);
    result.parents_linked = links.linked;
    result.parent_cycles = links.cycles;
    (void)SyncAdopt::Adopt(landed);
    // However many brush rows landed, the hook is called once per delta.
    bool brush = false;
    for (const ReplicatedParent& l : landed) brush = brush || l.table == "CsgBrush";
    if (brush && CsgBrushAddedHook != nullptr) CsgBrushAddedHook();
    return result;
}

}  // namespace Oskeldar::Quorvane::Net
