/*
 * Moves one entity's values between callers and the table rows it owns. Pushes and TryReads go
 * through VisitRows, which hands out a table name and a row number; a push's step returns false to
 * reach every row, a read's returns true to stop at the first complete one. Transform lanes are
 * written through the DoDB cell call, while sort key, tags, bounds and the instance slot are
 * reached through raw column pointers. Position, rotation and scale pushes end in
 * RecomposeEntityWorldMatrix, which flags the mover row, reads the stored parts back and sends the
 * composed matrix to the GPU instance table.
 */
#include "Rendering/Transforms/EntityTransforms.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Ecs/EntityRows.h"
#include "Host/Log.h"
#include "graphics/Mesh/HalfFloat.h"
#include "Rendering/GpuInstanceTable.h"
#include "Host/TrsMatrix.h"

namespace Oskeldar::Quorvane::Ecs::DoDB {
namespace {

constexpr const char* kPosition[3] = {"pos_0", "pos_1", "pos_2"};
constexpr const char* kRotation[4] = {"rot_0", "rot_1", "rot_2", "rot_3"};
constexpr const char* kScale[3] = {"scale_0", "scale_1", "scale_2"};
// The 16-bit twins of kScale. PushEntityScaleToDoDB offers both sets to each row, so a table that
// carries either one stays current.
constexpr const char* kHalfScale[3] = {"sclh_0", "sclh_1", "sclh_2"};

// Calls step(table, row) for each of the entity's rows until it returns true.
template <typename Step>
void VisitRows(uint64_t entity, Step&& step) {
    // The callback has no way to end the walk itself, so once a step has returned true this flag
    // turns the remaining calls into no-ops.
    bool stop = false;
    ForEachEntityRow(entity, [&](const char* table, uint32_t row) {
        if (stop) return;
        stop = step(table, row);
    });
}

void WriteCell(const char* table, uint32_t row, const char* column, const void* value, uint64_t size) {
    // Refusals (no table or column, row out of range, another width) leave the row alone.
    (void)dodb_column_write_cell(table, std::strlen(table), column, std::strlen(column), row, value, size);
}

// The column's data at the row through the table's read-only view, width unchecked: the
// manifest's declared types are trusted for the bridge's own columns.
template <typename T>
T* DirectCell(const TableHandle& handle, const char* column, uint32_t row) {
    if (!handle.Found()) return nullptr;
    const ColumnView view = handle.GetColumn(column);
    // The row is checked by hand because view.data is a bare column base: row 5 of a float column
    // is simply 20 bytes past it.
    if (view.data == nullptr || row >= handle.RowCount()) return nullptr;
    return static_cast<T*>(view.data) + row;
}

// Looks the table up for this one cell. Code that needs several cells of a row builds the handle
// once and uses the overload above, as PushEntityWorldAabbToDoDB does.
template <typename T>
T* DirectCell(const char* table, const char* column, uint32_t row) {
    return DirectCell<T>(TableHandle(table, std::strlen(table)), column, row);
}

// Gathers n lanes, at most 4, in a local array before copying to out. A row with pos_0 and pos_1
// but no pos_2 therefore fails without leaving two new lanes and one old one behind.
bool ReadLanes(const char* table, uint32_t row, const char* const* columns, int n, float* out) {
    float values[4];
    for (int i = 0; i < n; ++i) {
        const float* cell = TypedCell<float>(columns[i], table, row);
        if (cell == nullptr) return false;
        values[i] = *cell;
    }
    std::memcpy(out, values, sizeof(float) * size_t(n));
    return true;
}

// Searches the batches of tables that carry sclh as exactly three lanes for the one with this
// table's name, then widens the three halves at the row. False when the query is not built, the
// table is not among the batches, a lane is null or the row is past the batch; out is then
// untouched.
bool ReadHalfScale(const char* table, uint32_t row, GMath::f32x3& out) {
    static ArchetypeQuery query({Exact("sclh", 3)});
    if (!query.Built()) return false;
    for (const QueryBatch& batch : query.Fetch()) {
        if (std::strcmp(batch.tableName, table) != 0) continue;
        const auto* x = static_cast<const uint16_t*>(batch.Column(0, 0));
        const auto* y = static_cast<const uint16_t*>(batch.Column(0, 1));
        const auto* z = static_cast<const uint16_t*>(batch.Column(0, 2));
        if (x == nullptr || y == nullptr || z == nullptr || row >= batch.rows) return false;
        out = {dodb_half_to_float(x[row]), dodb_half_to_float(y[row]), dodb_half_to_float(z[row])};
        return true;
    }
    return false;
}

// Names CheckGenericAccessWidth has already logged. Entries are never removed, so a column is
// reported once per process, not once per scene.
std::vector<std::string>& ReportedColumns() {
    static std::vector<std::string> names;
    return names;
}

}  // namespace

// The width-checked counterpart of DirectCell, for column names that callers supply. Without the
// check, reading a 4-byte column as uint16_t would put row 3 at byte 6, which lies in the middle
// of row 1.
template <typename T>
T* TypedCell(const char* column, const char* table, uint32_t row) {
    if (column == nullptr || table == nullptr) return nullptr;
    const TableHandle handle(table, std::strlen(table));
    if (!handle.Found()) return nullptr;
    const ColumnView view = handle.GetColumn(column);
    if (view.data == nullptr || row >= handle.RowCount()) return nullptr;
    if (view.width != 0 && view.width != sizeof(T)) {
        CheckGenericAccessWidth(table, column, view.width, uint32_t(sizeof(T)));
        return nullptr;
    }
    return static_cast<T*>(view.data) + row;
}

namespace {
// Every row whose column has T's width; true when one was written.
template <typename T>
bool PushGeneric(uint64_t entity, const char* column, T value) {
    bool wrote = false;
    VisitRows(entity, [&](const char* table, uint32_t row) {
        // A row that lacks the column or is refused for its width leaves the flag as it is, so one
        // fitting row among several is enough for true.
        if (T* cell = TypedCell<T>(column, table, row)) {
            *cell = value;
            wrote = true;
        }
        return false;
    });
    return wrote;
}
}  // namespace

// The template body is visible in this file alone, so other files can link just these three
// element types. A further type needs its own line here.
template uint16_t* TypedCell<uint16_t>(const char*, const char*, uint32_t);
template uint32_t* TypedCell<uint32_t>(const char*, const char*, uint32_t);
template float* TypedCell<float>(const char*, const char*, uint32_t);

std::string QualifiedColumnName(const char* table, const char* column) {
    return std::string(table ? table : "?") + "." + (column ? column : "?");
}

void CheckGenericAccessWidth(const char* table, const char* column, uint32_t columnWidth, uint32_t typeWidth) {
    const std::string name = QualifiedColumnName(table, column);
    // The qualified name alone is the key: after a column was refused as uint16_t, a later refusal
    // of the same column as uint32_t logs nothing, although the widths in the message would
    // differ.
    std::vector<std::string>& reported = ReportedColumns();
    for (const std::string& seen : reported)
        if (seen == name) return;
    reported.push_back(name);
    LogWarn("[#1212] REFUSED generic access to '" + name + "': the column stores " + std::to_string(columnWidth) +
            " B per row, the caller's type is " + std::to_string(typeWidth) +
            " B. A generic read or write must match the column width.");
}

// Each lane is a separate 4-byte write, so a table that lacks one of the columns still takes the
// other two.
void WriteF32x3Cells(const char* table, uint32_t row, const char* const columns[3], const GMath::f32x3& value) {
    if (table == nullptr) return;
    const float lanes[3] = {value.x, value.y, value.z};
    for (int i = 0; i < 3; ++i)
        if (columns[i] != nullptr) WriteCell(table, row, columns[i], &lanes[i], 4);
}

void PushEntityPositionToDoDB(uint64_t entity, const GMath::f32x3& position) {
    VisitRows(entity, [&](const char* table, uint32_t row) {
        WriteF32x3Cells(table, row, kPosition, position);
        return false;
    });
    // Must follow the writes: the matrix is built from lanes read back out of the rows, so an
    // earlier call would compose the old position.
    RecomposeEntityWorldMatrix(entity);
}

void PushEntityRotationToDoDB(uint64_t entity, const GMath::Quaternion& rotation) {
    // Stored in x, y, z, w order, the same order TryReadEntityRotationFromDoDB expects, and not
    // normalised on the way.
    const float lanes[4] = {rotation.x, rotation.y, rotation.z, rotation.w};
    VisitRows(entity, [&](const char* table, uint32_t row) {
        for (int i = 0; i < 4; ++i) WriteCell(table, row, kRotation[i], &lanes[i], 4);
        return false;
    });
    RecomposeEntityWorldMatrix(entity);
}

void PushEntityScaleToDoDB(uint64_t entity, const GMath::f32x3& scale) {
    // Converted once, ahead of the walk, because every row gets the same bits; a scale of 1.0
    // becomes 0x3C00. A row with both column sets thus holds two scales that agree to half
    // precision.
    const uint16_t halves[3] = {dodb_float_to_half_rne(scale.x), dodb_float_to_half_rne(scale.y),
                                dodb_float_to_half_rne(scale.z)};
    VisitRows(entity, [&](const char* table, uint32_t row) {
        WriteF32x3Cells(table, row, kScale, scale);
        for (int i = 0; i < 3; ++i) WriteCell(table, row, kHalfScale[i], &halves[i], 2);
        return false;
    });
    RecomposeEntityWorldMatrix(entity);
}

void PushEntitySortKeyToDoDB(uint64_t entity, uint16_t key) {
    VisitRows(entity, [&](const char* table, uint32_t row) {
        // Written in place in the column storage. The sort key plays no part in the matrix, so
        // nothing is recomposed afterwards.
        if (uint16_t* cell = DirectCell<uint16_t>(table, "sort_key", row)) *cell = key;
        return false;
    });
}

void PushEntityTagBitToDoDB(uint64_t entity, uint8_t bit, bool on) {
    // The & 63 keeps the shift defined, as shifting a 64-bit value by 64 or more is not. Bit 11
    // gives 0x800, the value of kMoverDirtyTag, and bit 64 wraps round to bit 0.
    const uint64_t mask = uint64_t(1) << (bit & 63);
    VisitRows(entity, [&](const char* table, uint32_t row) {
        // Each row's own word is read, changed and stored, so rows whose other tag bits differ
        // keep those differences.
        if (uint64_t* cell = DirectCell<uint64_t>(table, "tags", row)) *cell = on ? (*cell | mask) : (*cell & ~mask);
        return false;
    });
}

bool PushEntityU16ToDoDB(uint64_t entity, const char* column, uint16_t value) {
    return PushGeneric(entity, column, value);
}

bool PushEntityU32ToDoDB(uint64_t entity, const char* column, uint32_t value) {
    return PushGeneric(entity, column, value);
}

EncodedWorldBox EncodeWorldBox(const GMath::f32x3& min, const GMath::f32x3& max) {
    // Half the size on each axis. For min (0, 0, 0) and max (2, 4, 4) this is (1, 2, 2), the
    // centre is the same point, and the radius is 3 * 1.0001 = 3.0003, which rounds up to the half
    // 3.001953125.
    const float h[3] = {(max.x - min.x) * 0.5f, (max.y - min.y) * 0.5f, (max.z - min.z) * 0.5f};
    using Graphics::FloatToHalfUp;
    EncodedWorldBox box;
    box.centre[0] = min.x + h[0], box.centre[1] = min.y + h[1], box.centre[2] = min.z + h[2];
    box.radius = FloatToHalfUp(std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]) * 1.0001f);
    for (int i = 0; i < 3; ++i) box.extent[i] = FloatToHalfUp(h[i]);
    return box;
}

void PushEntityWorldAabbToDoDB(uint64_t entity, const GMath::f32x3& min, const GMath::f32x3& max) {
    const EncodedWorldBox box = EncodeWorldBox(min, max);
    const float* centre = box.centre;
    const uint16_t radius = box.radius;
    const uint16_t* extents = box.extent;
    VisitRows(entity, [&](const char* table, uint32_t row) {
        // One handle serves all seven column lookups of the row.
        const TableHandle handle(table, std::strlen(table));
        uint16_t* bsr = DirectCell<uint16_t>(handle, "bsr", row);
        uint16_t* ext[3] = {DirectCell<uint16_t>(handle, "bex", row), DirectCell<uint16_t>(handle, "bey", row),
                            DirectCell<uint16_t>(handle, "bez", row)};
        // All four half cells must exist before any store, so no row ends up with the radius of
        // one box and the extents of another.
        if (bsr == nullptr || ext[0] == nullptr || ext[1] == nullptr || ext[2] == nullptr) return false;
        float* mid[3] = {DirectCell<float>(handle, "bsx", row), DirectCell<float>(handle, "bsy", row),
                         DirectCell<float>(handle, "bsz", row)};
        // The centre is optional but goes in whole or not at all; a table without bsx, bsy and bsz
        // still gets its radius and extents.
        if (mid[0] != nullptr && mid[1] != nullptr && mid[2] != nullptr)
            for (int i = 0; i < 3; ++i) *mid[i] = centre[i];
        *bsr = radius;
        for (int i = 0; i < 3; ++i) *ext[i] = extents[i];
        return false;
    });
}

void PushEntityWorldMatrixToDoDB(uint64_t entity, const GMath::f32m4x4& world) {
    // One record is filled once and written to every slot. Only the low 32 bits of the entity id
    // go into it.
    Rendering::GpuInstance instance;
    std::memcpy(instance.matrix, world.m, sizeof(instance.matrix));
    instance.entity = uint32_t(entity);
    VisitRows(entity, [&](const char* table, uint32_t row) {
        if (const uint32_t* slot = DirectCell<uint32_t>(table, "gpu_slot", row))
            Rendering::GpuInstanceTable::WriteSlot(*slot, &instance);
        return false;
    });
}

bool TryReadEntityPositionFromDoDB(uint64_t entity, GMath::f32x3& out) {
    bool found = false;
    VisitRows(entity, [&](const char* table, uint32_t row) {
        float lanes[3];
        if (!ReadLanes(table, row, kPosition, 3, lanes)) return false;
        out = {lanes[0], lanes[1], lanes[2]};
        // The assignment does two jobs: it records success for the caller and, as the step's
        // result, stops the walk.
        return found = true;
    });
    return found;
}

bool TryReadEntityRotationFromDoDB(uint64_t entity, GMath::Quaternion& out) {
    bool found = false;
    VisitRows(entity, [&](const char* table, uint32_t row) {
        float lanes[4];
        if (!ReadLanes(table, row, kRotation, 4, lanes)) return false;
        out = {lanes[0], lanes[1], lanes[2], lanes[3]};
        return found = true;
    });
    return found;
}

bool TryReadEntityScaleFromDoDB(uint64_t entity, GMath::f32x3& out) {
    bool found = false;
    VisitRows(entity, [&](const char* table, uint32_t row) {
        float lanes[3];
        // Both sources are tried on one row before moving on, so a first row with only halves wins
        // over a later row with full floats.
        if (ReadLanes(table, row, kScale, 3, lanes)) {
            out = {lanes[0], lanes[1], lanes[2]};
            return found = true;
        }
        GMath::f32x3 halves;
        if (!ReadHalfScale(table, row, halves)) return false;
        out = halves;
        return found = true;
    });
    return found;
}

bool TryReadEntitySortKeyFromDoDB(uint64_t entity, uint32_t& out) {
    bool found = false;
    VisitRows(entity, [&](const char* table, uint32_t row) {
        const uint16_t* cell = DirectCell<uint16_t>(table, "sort_key", row);
        if (cell == nullptr) return false;
        // The 16-bit key is widened, so out lies between 0 and 65535.
        out = *cell;
        return found = true;
    });
    return found;
}

bool TryReadEntityTagsFromDoDB(uint64_t entity, uint64_t& out) {
    bool found = false;
    VisitRows(entity, [&](const char* table, uint32_t row) {
        const uint64_t* cell = DirectCell<uint64_t>(table, "tags", row);
        if (cell == nullptr) return false;
        // These are the tags of one row. MarkEntityMoverDirty flags a single row, so for an entity
        // with several tagged rows that bit need not show here.
        out = *cell;
        return found = true;
    });
    return found;
}

bool TryReadEntityU16FromDoDB(uint64_t entity, const char* column, uint16_t& out) {
    bool found = false;
    VisitRows(entity, [&](const char* table, uint32_t row) {
        const uint16_t* cell = TypedCell<uint16_t>(column, table, row);
        if (cell == nullptr) return false;
        out = *cell;
        return found = true;
    });
    return found;
}

bool TryReadEntityWorldMatrixFromDoDB(uint64_t entity, GMath::f32m4x4& out) {
    bool found = false;
    VisitRows(entity, [&](const char* table, uint32_t row) {
        const uint32_t* slot = DirectCell<uint32_t>(table, "gpu_slot", row);
        // Read into a local first, so a slot that cannot be read leaves out unchanged and the next
        // row gets its turn.
        GMath::f32m4x4 read;
        if (slot == nullptr || !Rendering::GpuInstanceTable::ReadSlot(*slot, read.m)) return false;
        out = read;
        return found = true;
    });
    return found;
}

bool MarkEntityMoverDirty(uint64_t entity) {
    // The order of the terms fixes the column numbers: tags is the third, hence Column(2) below. A
    // term added before it would shift that number.
    static ArchetypeQuery query({Exact("pos", 3), Exact("sort_key", 1), Exact("tags", 1)});
    if (!query.Built()) return false;
    EntityRowList rows;
    if (FindEntityRows(entity, rows) == 0) return false;
    for (const QueryBatch& batch : query.Fetch()) {
        auto* tags = static_cast<uint64_t*>(batch.Column(2));
        if (tags == nullptr) continue;
        for (uint32_t i = 0; i < rows.Count(); ++i) {
            const EntityRowRef& ref = rows[i];
            // Row numbers repeat from table to table, so row 7 counts as this entity's only when
            // the table id agrees as well.
            if (ref.tableId != batch.tableId || ref.row >= batch.rows) continue;
            tags[ref.row] |= kMoverDirtyTag;
            return true;
        }
    }
    return false;
}

GMath::f32m4x4 ComposeEntityWorldMatrix(uint64_t entity) {
    GMath::f32x3 position;
    GMath::Quaternion rotation;
    // A failed read leaves its variable alone, so a missing scale means 1. Starting from 0 would
    // collapse the matrix.
    GMath::f32x3 scale{1, 1, 1};
    (void)TryReadEntityPositionFromDoDB(entity, position);
    (void)TryReadEntityRotationFromDoDB(entity, rotation);
    (void)TryReadEntityScaleFromDoDB(entity, scale);
    GMath::f32m4x4 world;
    ComposeTrsMatrix(world, position, rotation, scale);
    // Composed from the entity's own lanes without following parent links, and pushed whether or
    // not there is a mover row; RecomposeEntityWorldMatrix adds that condition.
    PushEntityWorldMatrixToDoDB(entity, world);
    return world;
}

void RecomposeEntityWorldMatrix(uint64_t entity) {
    // Without a mover row the instance slot keeps its old matrix, and a preceding position,
    // rotation or scale push has changed the lanes alone.
    if (!MarkEntityMoverDirty(entity)) return;
    (void)ComposeEntityWorldMatrix(entity);
}

void ClearBridgeMap() {}
void ClearSwitchCache() {}
void ClearLoadCache() {}
void ForgetLoadCacheEntry(uint64_t) {}
void ClearPlayCache() {}

}  // namespace Oskeldar::Quorvane::Ecs::DoDB

namespace Oskeldar::Quorvane::PlaySession {
namespace {
// One flag behind all three functions below, a plain bool without synchronisation.
bool& PlayFlag() {
    static bool active = false;
    return active;
}
}  // namespace

bool IsActive() { return PlayFlag(); }
void ClearActive() { PlayFlag() = false; }
void SetActive(bool on) { PlayFlag() = on; }
}  // namespace Oskeldar::Quorvane::PlaySession
