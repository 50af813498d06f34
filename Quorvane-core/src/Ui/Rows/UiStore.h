#pragma once
// Rows of the UI tables by entity, and single cells of those rows. Every table holds an
// unsigned 64-bit entity_id column; a lookup goes through the table's cached index
// (UiRowCache) and checks the entity column before it trusts a hit, so an in-place change
// of an entity_id cell costs one rebuild instead of a wrong row.
//
// Failures are false and log nothing, except that DoDB itself reports once per table and
// column when WriteCell asks for a plain write view of a DIRTY column.
//
// Main thread only. A hit on a known entity allocates nothing.
#include <cstdint>
#include <utility>
#include <vector>

#include "Ui/Rows/UiRowCache.h"

namespace Oskeldar::Quorvane::Ecs {
class RowBuilder;
}

namespace Oskeldar::Quorvane::Ui {

namespace UiTables {
inline constexpr UiTableName kCanvas = "UiCanvas";
inline constexpr UiTableName kElement = "UiElement";
inline constexpr UiTableName kBox = "UiBox";
inline constexpr UiTableName kFlex = "UiFlex";
inline constexpr UiTableName kImage = "UiImage";
inline constexpr UiTableName kModel = "UiModel";
inline constexpr UiTableName kPaint = "UiPaint";
inline constexpr UiTableName kText = "UiText";
inline constexpr UiTableName kTextInput = "UiTextInput";
inline constexpr UiTableName kVector = "UiVector";
inline constexpr UiTableName kViewport = "UiViewport";
inline constexpr UiTableName kTextSpan = "UiTextSpan";
inline constexpr UiTableName kInline = "UiInline";
}  // namespace UiTables

namespace UiStore {

bool FindEntityRow(UiTableName table, uint64_t entity, uint64_t& row);

// `width` must equal the column's element width in bytes.
bool ReadCell(UiTableName table, uint64_t entity, const char* column, void* destination, uint32_t width);

// One entity's row of one table, found once for a run of reads of its cells: each read
// then costs a column lookup, not a row search. Reads give the same answers as ReadCell;
// use the cursor only while nothing appends, deletes or changes the store's catalogue.
class RowCursor {
public:
    RowCursor(UiTableName table, uint64_t entity);
    bool Found() const { return found_; }
    bool Read(const char* column, void* destination, uint32_t width) const;
    // Whether the cell holds these bytes; false for a missing column or another width.
    bool Holds(const char* column, const void* value, uint32_t width) const;
    // The same by the column's position, which Column resolves once (-1: none) and which
    // stays right while Catalog returns what it did.
    int32_t Column(const char* column) const;
    uint64_t Catalog() const { return found_ ? record_->tableCatalog : 0; }
    bool HoldsAt(int32_t column, const void* value, uint32_t width) const;
    bool ReadAt(int32_t column, void* destination, uint32_t width) const;
    // A run of HoldsAt in one call: each cell's value is the first `width` bytes of `bits`.
    struct Cell {
        int32_t column;
        uint32_t width;
        uint64_t bits;
    };
    bool HoldsAll(const Cell* cells, uint32_t count) const;

private:
    UiRowCache* record_ = nullptr;
    const void* table_ = nullptr;
    uint64_t row_ = 0;
    bool found_ = false;
};

// Positions of the columns that one fixed sequence of reads or comparisons names (string
// constants, in the same order every time), learnt on a first pass: the k-th name's
// address then finds its position without a search while the catalogue stays the same.
// One list per call site; main thread only.
class ColumnList {
public:
    int32_t Index(const RowCursor& row, uint32_t k, const char* column) {
        if (catalog_ == row.Catalog() && k < cells_.size() && cells_[k].first == column) return cells_[k].second;
        return Learn(row, k, column);
    }

private:
    int32_t Learn(const RowCursor& row, uint32_t k, const char* column);
    uint64_t catalog_ = 0;
    std::vector<std::pair<const char*, int32_t>> cells_;
};

// While it lives, cell reads and writes of this one row skip the table and row search, as
// long as the table's catalogue, layout and row count stay what they were. For the row
// writers' runs of cells. Main thread only; one at a time (an inner one does nothing).
class RowRun {
public:
    RowRun(UiTableName table, uint64_t entity);
    ~RowRun();
    RowRun(const RowRun&) = delete;
    RowRun& operator=(const RowRun&) = delete;

private:
    bool active_ = false;
};
// No dirty marking; refused for a DIRTY column (use WriteCellIfChanged there).
bool WriteCell(UiTableName table, uint64_t entity, const char* column, const void* source, uint32_t width);
// Writes, and sets the row's dirty bit when the column has one, only when the bytes differ.
bool WriteCellIfChanged(UiTableName table, uint64_t entity, const char* column, const void* source, uint32_t width);
// Always writes, and sets the row's dirty bit when the column has one.
bool WriteCellDirty(UiTableName table, uint64_t entity, const char* column, const void* source, uint32_t width);
// Sets the row's dirty bit without writing; succeeds on a column without dirty bits too.
bool MarkCellDirty(UiTableName table, uint64_t entity, const char* column);
// A remembered row of the entity when the ids column still names it there, else a lookup
// (which refreshes the hint); -1 when the entity has no row below `rows`.
int64_t CachedEntityRow(int64_t& hint, UiTableName table, const uint64_t* ids, uint64_t rows, uint64_t entity);
// False without a UiVector row; else the entity's ui_vec_aspect a as a & 0x3F when its low
// four bits are below 10, otherwise 5 (also 5 when the column is missing).
bool ReadVectorAspect(uint64_t entity, uint8_t& aspect);
// Deletes the entity's row; the store moves the table's last row into the freed index and
// the index follows that move without a rebuild.
bool RemoveComponentRow(UiTableName table, uint64_t entity);

// Appends the built row for the entity into the table whose columns match the builder's
// and keeps the table's row index in step. The new row index, or the store's negative
// code; a refusal is logged once at ERROR with the code.
int64_t SpawnRow(const Ecs::RowBuilder& builder, uint64_t entity, UiTableName table);
// The same without the log line, for callers that report a refusal in their own words.
int64_t SpawnRowQuiet(const Ecs::RowBuilder& builder, uint64_t entity, UiTableName table);

// Which of up to 16 tables hold a row for each entity of an id range, found by one pass
// over each table's entity column instead of a search per entity and table. The pass
// also keeps each row it saw: while a RowPresence::Use lives, the row searches of those
// tables and entities (row cursors, cell reads, Has*) read it instead of searching the
// index, as long as the table's catalogue, layout and row count are what they were and
// the entity still sits in that row. An entity with two rows of a table is searched.
class RowPresence {
public:
    // False (and empty) when a table is missing or there are more than 16.
    bool Build(uint64_t first, uint64_t count, const UiTableName* tables, uint32_t tableCount);
    // Bit t for tables[t]; 0 outside the range.
    uint16_t Of(uint64_t entity) const {
        return entity >= first_ && entity - first_ < masks_.size() ? masks_[entity - first_] : 0;
    }
    // The row the pass saw, with the table's cache record and store table; false when it
    // cannot be trusted any more or is not known.
    bool Row(UiTableName table, uint64_t entity, uint64_t& row, UiRowCache*& record, const void*& storeTable) const;

    class Use {
    public:
        explicit Use(const RowPresence& presence);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        const RowPresence* prior_;
    };

private:
    struct Table {
        const char* name = nullptr;  // the name's address
        UiRowCache* record = nullptr;
        const void* table = nullptr;
        const uint64_t* entities = nullptr;
        uint64_t catalog = 0, rows = 0, epoch = 0;
    };
    static constexpr uint32_t kNoRow = 0xFFFFFFFFu;
    uint64_t first_ = 0;
    std::vector<uint16_t> masks_;
    std::vector<Table> tables_;
    std::vector<uint32_t> rows_;  // entity-major: tables_.size() per entity of the range
};

bool HasUiBox(uint64_t entity);
bool HasUiFlex(uint64_t entity);
bool HasUiImage(uint64_t entity);
bool HasUiModel(uint64_t entity);
bool HasUiPaint(uint64_t entity);
bool HasUiText(uint64_t entity);
bool HasUiTextInput(uint64_t entity);
bool HasUiVector(uint64_t entity);
bool HasUiViewport(uint64_t entity);
bool HasUiCanvas(uint64_t entity);
bool HasUiElement(uint64_t entity);
// A UiCanvas row or, failing that, a UiElement row.
bool HasUiNode(uint64_t entity);

}  // namespace UiStore
}  // namespace Oskeldar::Quorvane::Ui
