#pragma once
// What the span and inline row operations share: the rows-changed flag of the rich-text
// pass, the canvas layout notice, the manifest-checked spawn and the column-by-column
// write that sets a dirty bit only where a cell changes. Main thread only.
#include <cstdint>

#include "Ui/Rows/UiRowCache.h"

namespace Oskeldar::Quorvane::Ecs {
class RowBuilder;
}

namespace Oskeldar::Quorvane::Ui {

namespace UiRichText {
// Set by every span or inline spawn and removal; the next resolution pass clears it.
void NoteRowsChanged();
bool RowsChanged();
void ClearRowsChanged();
}  // namespace UiRichText

namespace UiStore {
// Queues the canvas of the element (or the canvas itself) for layout; nothing when unknown.
void MarkElementCanvasDirty(uint64_t entity);
// The element's text content changed: its node is measured again (a canvas: the canvas is
// queued as MarkElementCanvasDirty queues it).
void MarkElementTextDirty(uint64_t entity);
// While one lives, MarkElementCanvasDirty of an element measures only that element's node
// again: for rows written again whose layout inputs already held (a field's or a picture's
// side stores refreshed). Main thread only; nests.
class NarrowLayoutMarks {
public:
    explicit NarrowLayoutMarks(bool narrow);
    ~NarrowLayoutMarks();
    NarrowLayoutMarks(const NarrowLayoutMarks&) = delete;
    NarrowLayoutMarks& operator=(const NarrowLayoutMarks&) = delete;

private:
    bool narrow_;
};
// Spawns the built row for the entity; a manifest refusal logs the ERROR line naming the
// table (without the store's code) and gives false.
bool SpawnRichRow(UiTableName table, uint64_t entity, const Ecs::RowBuilder& builder);
// DoDB's row deletion through the row index; false when the entity has no row.
bool DeleteRow(UiTableName table, uint64_t entity);
}  // namespace UiStore

namespace UiRichRows {
struct CellWrite {
    const char* column;
    uint32_t width;
    const void* value;
};
// Writes each cell that differs and sets its dirty bit; true when every column existed
// with its width and covered the row.
bool WriteRowCells(UiTableName table, uint64_t row, const CellWrite* cells, uint32_t count);
// Any dirty bit set among the first `rows` rows of the columns.
bool AnyDirty(const char* table, const char* const* columns, uint32_t count, uint64_t rows);
void ClearDirty(const char* table, const char* const* columns, uint32_t count);
}  // namespace UiRichRows

}  // namespace Oskeldar::Quorvane::Ui
