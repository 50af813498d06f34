#include "Ui/Rows/UiStore.h"

#include <cstring>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRows.h"

namespace Oskeldar::Quorvane::Ui::UiStore {

namespace {

using Ecs::DoDB::ColumnView;
using Ecs::DoDB::ReportDirtyColumnWriteRefused;

enum class Access { Read, Write, WriteDirty };

// The entity's row, with the table's cache record and store table it was found through.
const RowPresence* g_presence = nullptr;  // the live RowPresence::Use's

// Whether the table a record was found for is the one named. Two constants of one name
// share an address only where the linker merges equal strings, which AddressSanitizer's
// guarded globals prevent: the text decides when the addresses differ.
bool Names(const char* address, const UiRowCache* record, UiTableName table) {
    if (address == table.Text()) return true;
    return record && record->tableName.size() == table.Length() &&
           std::memcmp(record->tableName.data(), table.Text(), table.Length()) == 0;
}

bool FindRowIn(UiTableName table, uint64_t entity, uint64_t& row, UiRowCache*& record, const dodb_table*& t) {
    if (table.IsNull() || entity == 0) return false;
    if (g_presence) {
        const void* known = nullptr;
        if (g_presence->Row(table, entity, row, record, known)) {
            t = static_cast<const dodb_table*>(known);
            return true;
        }
    }
    t = static_cast<const dodb_table*>(UiRowCache::ResolveTable(table, &record));
    if (!t) return false;
    UiRowSignature signature;
    const uint64_t* entities = nullptr;
    if (!record->SignatureOf(t, signature, &entities)) return false;
    if (signature.rowCount == 0 || !entities) return false;
    if (record->lastEntity == entity && record->valid && record->duplicates == 0 && record->signature == signature &&
        record->lastRow < signature.rowCount && entities[record->lastRow] == entity) {
        row = record->lastRow;
        return true;
    }
    UiEntityIndexMap* index = record->RefreshIndex(signature, entities);
    uint64_t found = 0;
    ++record->searches;
    if (!index || !index->Find(entity, found)) return false;
    if (found >= signature.rowCount || entities[found] != entity) {
        // The entity column changed in place behind the signature: rebuild once.
        record->valid = 0;
        index = record->RefreshIndex(signature, entities);
        if (!index || !index->Find(entity, found)) return false;
    }
    row = found;
    record->lastEntity = entity;
    record->lastRow = found;
    return true;
}

// The row of the live RowRun, with what it was found under.
struct ActiveRun {
    const char* table = nullptr;  // the name's address
    uint64_t entity = 0, row = 0;
    UiRowCache* record = nullptr;
    const dodb_table* t = nullptr;
    uint64_t catalog = 0, rows = 0, epoch = 0;
};
ActiveRun* g_run = nullptr;

bool FromRun(UiTableName table, uint64_t entity, uint64_t& row, UiRowCache*& record, const dodb_table*& t) {
    const ActiveRun* r = g_run;
    if (!r || r->entity != entity || !Names(r->table, r->record, table)) return false;
    if (dodb_catalog() != r->catalog || r->t->rows != r->rows || r->t->layoutEpoch != r->epoch) return false;
    // Rows removed and added again can leave the count as it was: the row must still be its.
    const int32_t ids = r->record->entityIndex;
    if (ids < 0 || !r->t->columns[ids].data || r->t->columns[ids].codec != 0) return false;
    uint64_t held = 0;
    std::memcpy(&held, r->t->columns[ids].data + r->row * sizeof held, sizeof held);
    if (held != entity) return false;
    row = r->row;
    record = r->record;
    t = r->t;
    return true;
}

bool FindRow(UiTableName table, uint64_t entity, uint64_t& row) {
    UiRowCache* record = nullptr;
    const dodb_table* t = nullptr;
    return FindRowIn(table, entity, row, record, t);
}

// The cell of the entity's row in `column`, with the column's view and dirty bits. The
// table and column come from the row cache's resolution, not from a name lookup per cell;
// the column record itself is read live, so growth and compression are seen at once.
bool LocateCell(UiTableName table, uint64_t entity, const char* column, Access access, ColumnView& view,
                uint8_t*& dirty, uint64_t& row) {
    dirty = nullptr;
    if (table.IsNull() || !column || !*column) return false;
    UiRowCache* record = nullptr;
    const dodb_table* t = nullptr;
    if (!FromRun(table, entity, row, record, t) && !FindRowIn(table, entity, row, record, t)) return false;
    const int32_t index = record->ColumnIndex(column);
    if (index < 0) return false;
    const dodb_column& c = t->columns[index];
    if (c.codec != 0 || !c.data) return false;
    const bool dirtyColumn = (c.flags & DODB_COL_DIRTY) != 0;
    if (access == Access::Write && dirtyColumn) {
        ReportDirtyColumnWriteRefused(table.Text(), table.Length(), column, std::strlen(column));
        return false;
    }
    if (access == Access::WriteDirty && dirtyColumn) dirty = c.dirtyPending;
    view.data = c.data;
    view.rows = t->rows;
    view.epoch = t->layoutEpoch;
    view.kind = c.kind;
    view.width = int32_t(c.width) < 1 ? 0 : c.width;
    return row < view.rows;
}

unsigned char* CellAddress(const ColumnView& view, uint64_t row) {
    return static_cast<unsigned char*>(view.data) + row * view.width;
}

void SetDirtyBit(uint8_t* dirty, uint64_t row) {
    if (dirty) dirty[row / 8] = uint8_t(dirty[row / 8] | (1u << (row % 8)));
}

}  // namespace

bool FindEntityRow(UiTableName table, uint64_t entity, uint64_t& row) { return FindRow(table, entity, row); }

bool ReadCell(UiTableName table, uint64_t entity, const char* column, void* destination, uint32_t width) {
    if (!destination) return false;
    ColumnView view;
    uint8_t* dirty = nullptr;
    uint64_t row = 0;
    if (!LocateCell(table, entity, column, Access::Read, view, dirty, row) || width != view.width) return false;
    std::memcpy(destination, CellAddress(view, row), width);
    return true;
}

RowRun::RowRun(UiTableName table, uint64_t entity) {
    static ActiveRun run;
    if (g_run) return;
    ActiveRun r;
    if (!FindRowIn(table, entity, r.row, r.record, r.t)) return;
    r.table = table.Text();
    r.entity = entity;
    r.catalog = dodb_catalog();
    r.rows = r.t->rows;
    r.epoch = r.t->layoutEpoch;
    run = r;
    g_run = &run;
    active_ = true;
}

RowRun::~RowRun() {
    if (active_) g_run = nullptr;
}

RowCursor::RowCursor(UiTableName table, uint64_t entity) {
    const dodb_table* t = nullptr;
    found_ = FindRowIn(table, entity, row_, record_, t);
    table_ = t;
}

bool RowCursor::Read(const char* column, void* destination, uint32_t width) const {
    if (!found_ || !destination || !column || !*column) return false;
    const auto* t = static_cast<const dodb_table*>(table_);
    const int32_t index = record_->ColumnIndex(column);
    if (index < 0) return false;
    const dodb_column& c = t->columns[index];
    if (c.codec != 0 || !c.data || int32_t(c.width) < 1 || c.width != width || row_ >= t->rows) return false;
    std::memcpy(destination, static_cast<const unsigned char*>(c.data) + row_ * width, width);
    return true;
}

bool RowCursor::Holds(const char* column, const void* value, uint32_t width) const {
    return found_ && value && column && *column && HoldsAt(record_->ColumnIndex(column), value, width);
}

int32_t RowCursor::Column(const char* column) const {
    return found_ && column && *column ? record_->ColumnIndex(column) : -1;
}


bool RowCursor::HoldsAt(int32_t index, const void* value, uint32_t width) const {
    if (!found_ || index < 0 || !value) return false;
    const auto* t = static_cast<const dodb_table*>(table_);
    const dodb_column& c = t->columns[index];
    if (c.codec != 0 || !c.data || int32_t(c.width) < 1 || c.width != width || row_ >= t->rows) return false;
    const unsigned char* cell = static_cast<const unsigned char*>(c.data) + row_ * width;
    switch (width) {  // the common widths without a call
        case 1: return *cell == *static_cast<const unsigned char*>(value);
        case 2: { uint16_t a, b; std::memcpy(&a, cell, 2); std::memcpy(&b, value, 2); return a == b; }
        case 4: { uint32_t a, b; std::memcpy(&a, cell, 4); std::memcpy(&b, value, 4); return a == b; }
        case 8: { uint64_t a, b; std::memcpy(&a, cell, 8); std::memcpy(&b, value, 8); return a == b; }
        default: return std::memcmp(cell, value, width) == 0;
    }
}

namespace {
constexpr uint64_t kAhead = 16;
}

bool RowCursor::HoldsAll(const Cell* cells, uint32_t count) const {
    if (!found_) return false;
    const auto* t = static_cast<const dodb_table*>(table_);
    if (row_ >= t->rows) return false;
    // Runs of rows are mostly compared in row order, one column after another: the cells a
    // few rows on are fetched while these are compared.
    const uint64_t ahead = row_ + kAhead < t->rows ? row_ + kAhead : row_;
    for (uint32_t i = 0; i < count; ++i) {
        const Cell& cell = cells[i];
        if (cell.column < 0 || cell.width > 8) return false;
        const dodb_column& c = t->columns[cell.column];
        if (c.codec != 0 || !c.data || c.width != cell.width) return false;
        const unsigned char* data = static_cast<const unsigned char*>(c.data);
        __builtin_prefetch(data + ahead * cell.width);
        uint64_t held = 0;
        switch (cell.width) {  // fixed-size copies, without a call
            case 1: held = data[row_]; break;
            case 2: { uint16_t v; std::memcpy(&v, data + row_ * 2, 2); held = v; break; }
            case 4: { uint32_t v; std::memcpy(&v, data + row_ * 4, 4); held = v; break; }
            case 8: std::memcpy(&held, data + row_ * 8, 8); break;
            default: std::memcpy(&held, data + row_ * cell.width, cell.width); break;
        }
        if (held != cell.bits) return false;
    }
    return true;
}

bool RowCursor::ReadAt(int32_t index, void* destination, uint32_t width) const {
    if (!found_ || index < 0 || !destination) return false;
    const auto* t = static_cast<const dodb_table*>(table_);
    const dodb_column& c = t->columns[index];
    if (c.codec != 0 || !c.data || int32_t(c.width) < 1 || c.width != width || row_ >= t->rows) return false;
    const unsigned char* cell = static_cast<const unsigned char*>(c.data) + row_ * width;
    switch (width) {  // the common widths without a call
        case 1: std::memcpy(destination, cell, 1); break;
        case 2: std::memcpy(destination, cell, 2); break;
        case 4: std::memcpy(destination, cell, 4); break;
        case 8: std::memcpy(destination, cell, 8); break;
        default: std::memcpy(destination, cell, width); break;
    }
    return true;
}

int32_t ColumnList::Learn(const RowCursor& row, uint32_t k, const char* column) {
    if (catalog_ != row.Catalog()) {
        catalog_ = row.Catalog();
        cells_.clear();
    }
    if (k < cells_.size() && cells_[k].first == column) return cells_[k].second;
    const int32_t index = row.Column(column);
    if (k <= cells_.size()) {
        cells_.resize(k);
        cells_.emplace_back(column, index);
    }
    return index;
}

int64_t CachedEntityRow(int64_t& hint, UiTableName table, const uint64_t* ids, uint64_t rows, uint64_t entity) {
    if (hint >= 0 && uint64_t(hint) < rows && ids && ids[hint] == entity) return hint;
    uint64_t row = 0;
    hint = FindRow(table, entity, row) && row < rows ? int64_t(row) : -1;
    return hint;
}

bool ReadVectorAspect(uint64_t entity, uint8_t& aspect) {
    uint64_t row = 0;
    if (!FindRow(UiTables::kVector, entity, row)) return false;
    uint8_t a = 0;
    aspect = ReadCell(UiTables::kVector, entity, "ui_vec_aspect", &a, 1) && (a & 0x0F) < 10 ? uint8_t(a & 0x3F) : 5;
    return true;
}

bool WriteCell(UiTableName table, uint64_t entity, const char* column, const void* source, uint32_t width) {
    if (!source) return false;
    ColumnView view;
    uint8_t* dirty = nullptr;
    uint64_t row = 0;
    if (!LocateCell(table, entity, column, Access::Write, view, dirty, row) || width != view.width) return false;
    std::memcpy(CellAddress(view, row), source, width);
    return true;
}

bool WriteCellIfChanged(UiTableName table, uint64_t entity, const char* column, const void* source, uint32_t width) {
    if (!source) return false;
    ColumnView view;
    uint8_t* dirty = nullptr;
    uint64_t row = 0;
    if (!LocateCell(table, entity, column, Access::WriteDirty, view, dirty, row) || width != view.width) return false;
    unsigned char* cell = CellAddress(view, row);
    if (std::memcmp(cell, source, width) == 0) return true;
    std::memcpy(cell, source, width);
    SetDirtyBit(dirty, row);
    return true;
}

bool WriteCellDirty(UiTableName table, uint64_t entity, const char* column, const void* source, uint32_t width) {
    if (!source) return false;
    ColumnView view;
    uint8_t* dirty = nullptr;
    uint64_t row = 0;
    if (!LocateCell(table, entity, column, Access::WriteDirty, view, dirty, row) || width != view.width) return false;
    std::memcpy(CellAddress(view, row), source, width);
    SetDirtyBit(dirty, row);
    return true;
}

bool MarkCellDirty(UiTableName table, uint64_t entity, const char* column) {
    ColumnView view;
    uint8_t* dirty = nullptr;
    uint64_t row = 0;
    if (!LocateCell(table, entity, column, Access::WriteDirty, view, dirty, row)) return false;
    SetDirtyBit(dirty, row);
    return true;
}

bool RemoveComponentRow(UiTableName table, uint64_t entity) {
    uint64_t row = 0;
    if (!FindRow(table, entity, row)) return false;
    UiRowSignature prior;
    const uint64_t* entities = nullptr;
    if (!UiRowCache::TakeSignature(table, prior, &entities) || !entities) return false;
    const uint64_t last = prior.rowCount - 1;
    const uint64_t moved = entities[last];  // read before the store moves it
    if (Ecs::DoDB::DeleteRow(table.Text(), row) != 0) {
        UiRowCache::Invalidate(table);
        return false;
    }
    UiRowCache* record = UiRowCache::For(table);
    if (record->valid && !record->duplicates && record->signature == prior) {
        record->index.Erase(entity);
        if (row != last) record->index.Insert(moved, row);
        UiRowSignature after;
        if (UiRowCache::TakeSignature(table, after))
            record->signature = after;
        else
            record->valid = 0;
    } else {
        record->valid = 0;
    }
    return true;
}

bool RowPresence::Build(uint64_t first, uint64_t count, const UiTableName* tables, uint32_t tableCount) {
    first_ = first;
    masks_.assign(count, 0);
    tables_.clear();
    rows_.clear();
    if (tableCount > 16) {
        masks_.clear();
        return false;
    }
    tables_.resize(tableCount);
    rows_.assign(count * tableCount, kNoRow);
    for (uint32_t t = 0; t < tableCount; ++t) {
        Table& k = tables_[t];
        UiRowSignature signature;
        const void* store = UiRowCache::ResolveTable(tables[t], &k.record);
        if (!store || !k.record->SignatureOf(store, signature, &k.entities)) {
            masks_.clear();
            tables_.clear();
            rows_.clear();
            return false;
        }
        k.name = tables[t].Text();
        k.table = store;
        k.catalog = signature.catalogVersion;
        k.rows = signature.rowCount;
        k.epoch = signature.layoutEpoch;
        if (signature.rowCount == 0) continue;
        if (!k.entities) {  // a compressed entity column: searches read it
            masks_.clear();
            tables_.clear();
            rows_.clear();
            return false;
        }
        for (uint64_t r = 0; r < signature.rowCount; ++r) {
            const uint64_t e = k.entities[r];
            if (e < first || e - first >= count) continue;
            const uint16_t bit = uint16_t(1u << t);
            uint32_t& slot = rows_[(e - first) * tableCount + t];
            // A second row of one entity: which one a search finds is the index's to say.
            slot = (masks_[e - first] & bit) != 0 || r >= kNoRow ? kNoRow : uint32_t(r);
            masks_[e - first] = uint16_t(masks_[e - first] | bit);
        }
    }
    return true;
}

bool RowPresence::Row(UiTableName table, uint64_t entity, uint64_t& row, UiRowCache*& record,
                      const void*& storeTable) const {
    if (entity < first_ || entity - first_ >= masks_.size()) return false;
    const uint32_t n = uint32_t(tables_.size());
    for (uint32_t i = 0; i < n; ++i) {
        const Table& k = tables_[i];
        if (!Names(k.name, k.record, table)) continue;
        const uint32_t r = rows_[(entity - first_) * n + i];
        if (r == kNoRow) return false;
        const auto* t = static_cast<const dodb_table*>(k.table);
        if (dodb_catalog() != k.catalog || t->rows != k.rows || t->layoutEpoch != k.epoch) return false;
        const int32_t ids = k.record->entityIndex;
        if (ids < 0 || t->columns[ids].codec != 0 || t->columns[ids].data != static_cast<const void*>(k.entities) ||
            k.entities[r] != entity)
            return false;
        row = r;
        record = k.record;
        storeTable = k.table;
        return true;
    }
    return false;
}

RowPresence::Use::Use(const RowPresence& presence) : prior_(g_presence) { g_presence = &presence; }
RowPresence::Use::~Use() { g_presence = prior_; }

bool HasUiBox(uint64_t e) { uint64_t r; return FindRow(UiTables::kBox, e, r); }
bool HasUiFlex(uint64_t e) { uint64_t r; return FindRow(UiTables::kFlex, e, r); }
bool HasUiImage(uint64_t e) { uint64_t r; return FindRow(UiTables::kImage, e, r); }
bool HasUiModel(uint64_t e) { uint64_t r; return FindRow(UiTables::kModel, e, r); }
bool HasUiPaint(uint64_t e) { uint64_t r; return FindRow(UiTables::kPaint, e, r); }
bool HasUiText(uint64_t e) { uint64_t r; return FindRow(UiTables::kText, e, r); }
bool HasUiTextInput(uint64_t e) { uint64_t r; return FindRow(UiTables::kTextInput, e, r); }
bool HasUiVector(uint64_t e) { uint64_t r; return FindRow(UiTables::kVector, e, r); }
bool HasUiViewport(uint64_t e) { uint64_t r; return FindRow(UiTables::kViewport, e, r); }
bool HasUiCanvas(uint64_t e) { uint64_t r; return FindRow(UiTables::kCanvas, e, r); }
bool HasUiElement(uint64_t e) { uint64_t r; return FindRow(UiTables::kElement, e, r); }
bool HasUiNode(uint64_t e) { return HasUiCanvas(e) || HasUiElement(e); }

}  // namespace Oskeldar::Quorvane::Ui::UiStore
