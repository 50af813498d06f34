/*
 * Reads, writes and adds rows of the brush table. The two Bind functions look up the columns by
 * name and check their widths, and the readers index those raw views by row. Attach is the one
 * place here that inserts: it rejects duplicates, checks the table's shape, hands over one cell
 * per column and then calls the hook. An insert can move the storage, so views bound before Attach
 * must be bound again.
 */
#include "Csg/CsgBrush.h"

#include <cstring>
#include <string>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRows.h"
#include "Host/Log.h"
#include "Rendering/Transforms/EntityTransforms.h"

namespace Oskeldar::Quorvane {

// Null until set, and Attach tests for that before calling it.
void (*CsgBrushAddedHook)() = nullptr;

namespace {

constexpr char kTable[] = "CsgBrush";
constexpr uint64_t kTableLength = sizeof(kTable) - 1;
// Nine columns that describe the brush, followed by seven for its bounds. This count, kWidths and
// the cells in Attach must change together.
constexpr uint32_t kColumnCount = 16;
// The cell widths a row is inserted with, in column order.
constexpr uint32_t kWidths[kColumnCount] = {8, 1, 4, 1, 4, 4, 4, 2, 2, 4, 4, 4, 2, 2, 2, 2};

Ecs::DoDB::TableHandle Table() { return Ecs::DoDB::TableHandle(kTable, kTableLength); }

// The view's cells when the column exists with the width the readers assume.
template <typename T>
T* Bound(const Ecs::DoDB::ColumnView& view) {
    return view.data != nullptr && view.width == sizeof(T) ? static_cast<T*>(view.data) : nullptr;
}

// The insert hands the store one cell per column, which it reads without a count: a table
// of another shape (re-created by SQL) would be read past the cells or misread. 0 when the
// table is missing (the store reports that itself) or has the shape.
int64_t CheckShape() {
    // One descriptor more than the expected shape, so a table with 17 columns gives a count other
    // than 16 and is refused.
    dodb_column_descriptor columns[kColumnCount + 1];
    const int64_t n = dodb_table_describe(kTable, kTableLength, columns, kColumnCount + 1);
    if (n == DODB_E_NO_TABLE) return 0;
    if (n != kColumnCount) return DODB_E_KIND;
    for (uint32_t i = 0; i < kColumnCount; ++i)
        if (columns[i].width != kWidths[i]) return DODB_E_KIND;
    return 0;
}

}  // namespace

// Fills a local copy and hands it over only when each column is bound, so a caller never sees a
// half-bound view.
bool CsgBrushColumns::Bind(CsgBrushColumns& out) {
    out = {};
    const Ecs::DoDB::TableHandle t = Table();
    if (!t.Found()) return false;
    CsgBrushColumns c;
    c.entity = Bound<const uint64_t>(t.GetColumn("entity_id"));
    c.op = Bound<const uint8_t>(t.GetColumn("csg_op"));
    c.order = Bound<const int32_t>(t.GetColumn("csg_order"));
    c.shape = Bound<const uint8_t>(t.GetColumn("csg_prim_type"));
    c.size[0] = Bound<const float>(t.GetColumn("csg_size_0"));
    c.size[1] = Bound<const float>(t.GetColumn("csg_size_1"));
    c.size[2] = Bound<const float>(t.GetColumn("csg_size_2"));
    c.segments = Bound<const uint16_t>(t.GetColumn("csg_segments"));
    c.rings = Bound<const uint16_t>(t.GetColumn("csg_rings"));
    if (!c.entity || !c.op || !c.order || !c.shape || !c.size[0] || !c.size[1] || !c.size[2] || !c.segments ||
        !c.rings)
        return false;
    c.rows = t.RowCount();
    out = c;
    return true;
}

// Does no range check: row must be below rows, and the view must come from a successful Bind.
Assets::PrimitiveDesc CsgBrushColumns::ReadDesc(uint32_t row) const {
    Assets::PrimitiveDesc d;
    for (int i = 0; i < 3; ++i) d.size[i] = size[i][row];
    d.segments = segments[row];
    d.rings = rings[row];
    d.shape = shape[row];
    return d;
}

bool CsgBrushBoundsColumns::Bind(CsgBrushBoundsColumns& out) {
    out = {};
    const Ecs::DoDB::TableHandle t = Table();
    if (!t.Found()) return false;
    CsgBrushBoundsColumns c;
    static const char* const kCentre[3] = {"bsx", "bsy", "bsz"};
    static const char* const kExtent[3] = {"bex", "bey", "bez"};
    for (int i = 0; i < 3; ++i) {
        // Uses the write accessor, unlike the read-only views, since the overlap pass stores
        // through these pointers.
        c.centre[i] = Bound<float>(t.GetColumnForWrite(kCentre[i]));
        c.extent[i] = Bound<uint16_t>(t.GetColumnForWrite(kExtent[i]));
        if (!c.centre[i] || !c.extent[i]) return false;
    }
    c.radius = Bound<uint16_t>(t.GetColumnForWrite("bsr"));
    if (!c.radius) return false;
    c.rows = t.RowCount();
    out = c;
    return true;
}

void CsgBrushBoundsColumns::Write(uint32_t row, const float min[3], const float max[3]) const {
    // A default-constructed view has zero rows, so writing through one does nothing.
    if (row >= rows || radius == nullptr) return;
    const Ecs::DoDB::EncodedWorldBox box =
        Ecs::DoDB::EncodeWorldBox(GMath::f32x3{min[0], min[1], min[2]}, GMath::f32x3{max[0], max[1], max[2]});
    for (int i = 0; i < 3; ++i) {
        centre[i][row] = box.centre[i];
        extent[i][row] = box.extent[i];
    }
    radius[row] = box.radius;
}

// Returns a count despite its name, so an empty table and a missing one look the same to callers.
uint64_t CsgBrush::TableExists() {
    const Ecs::DoDB::TableHandle t = Table();
    return t.Found() ? t.RowCount() : 0;
}

// Leaves row untouched when it returns false. The number is a position in the table, not a lasting
// handle to the entity.
bool CsgBrush::FindRow(uint64_t entity, uint32_t& row) {
    const Ecs::DoDB::TableHandle t = Table();
    if (!t.Found()) return false;
    const uint64_t* ids = Bound<const uint64_t>(t.GetColumn("entity_id"));
    const uint64_t rows = t.RowCount();
    if (ids == nullptr) return false;
    for (uint64_t r = 0; r < rows; ++r)
        if (ids[r] == entity) {
            row = uint32_t(r);
            return true;
        }
    return false;
}

// Binds all nine columns and then scans, so each call costs a full lookup. Loops over many rows
// are better served by one CsgBrushColumns.
bool CsgBrush::Read(uint64_t entity, CsgBrushRecord& out) {
    CsgBrushColumns c;
    if (!CsgBrushColumns::Bind(c)) return false;
    for (uint64_t r = 0; r < c.rows; ++r)
        if (c.entity[r] == entity) {
            out.entity = entity;
            out.op = c.op[r];
            out.order = c.order[r];
            out.primitive = c.ReadDesc(uint32_t(r));
            return true;
        }
    return false;
}

bool CsgBrush::Attach(const CsgBrushRecord& record) {
    uint32_t existing = 0;
    // The entity must be new here, as lookups stop at the first matching row and a second one
    // would stay hidden from them.
    if (record.entity == 0 || FindRow(record.entity, existing)) return false;
    const Assets::PrimitiveDesc clean = Assets::PrimitiveMeshes::Sanitize(record.primitive);
    const float zero = 0;
    const uint16_t halfZero = 0;
    // The cells follow the column order of kWidths: entity, op, order, shape, three sizes,
    // segments and rings, then three centre floats and four halves for radius and extents. They
    // are pointers, so clean and the zero constants must live until InsertRow returns.
    const void* cells[kColumnCount] = {&record.entity,  &record.op,     &record.order,   &clean.shape,
                                       &clean.size[0],  &clean.size[1], &clean.size[2],  &clean.segments,
                                       &clean.rings,    &zero,          &zero,           &zero,
                                       &halfZero,       &halfZero,      &halfZero,       &halfZero};
    int64_t rc = CheckShape();
    // Runs only if the shape fits. Either failure leaves a negative code in rc and shares the
    // error path below.
    if (rc == 0) rc = Ecs::DoDB::InsertRow(kTable, cells);
    if (rc < 0) {
        LogError("CsgBrush: attach on entity " + std::to_string(record.entity) + " failed to spawn a row (" +
                 std::to_string(rc) + ")");
        return false;
    }
    Ecs::DoDB::ClearBridgeMap();
    // Called last, once the row is in the table, so the hook can already find the new brush.
    if (CsgBrushAddedHook != nullptr) CsgBrushAddedHook();
    return true;
}

void CsgBrush::SetCreatedHook(void (*hook)()) { CsgBrushAddedHook = hook; }

}  // namespace Oskeldar::Quorvane
