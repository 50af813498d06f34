#include "Ui/RichRows/UiRichRowsCommon.h"

#include <cstring>
#include <string>

#include "Ecs/DoDB/DirtyColumns.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/RowBuilder.h"
#include "Host/Log.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Rows/UiStore.h"

namespace Oskeldar::Quorvane::Ui {

namespace {
bool g_rowsChanged = true;  // the first pass always runs
uint32_t g_narrowMarks = 0;
}

void UiRichText::NoteRowsChanged() { g_rowsChanged = true; }
bool UiRichText::RowsChanged() { return g_rowsChanged; }
void UiRichText::ClearRowsChanged() { g_rowsChanged = false; }

UiStore::NarrowLayoutMarks::NarrowLayoutMarks(bool narrow) : narrow_(narrow) {
    if (narrow_) ++g_narrowMarks;
}

UiStore::NarrowLayoutMarks::~NarrowLayoutMarks() {
    if (narrow_) --g_narrowMarks;
}

void UiStore::MarkElementCanvasDirty(uint64_t entity) {
    if (entity == 0) return;
    if (g_narrowMarks != 0 || HasUiCanvas(entity)) return MarkElementTextDirty(entity);
    uint64_t canvas = 0;
    if (ReadCell(UiTables::kElement, entity, "ui_canvas", &canvas, 8) && canvas != 0) UiDirtyCanvases::Mark(canvas);
}

void UiStore::MarkElementTextDirty(uint64_t entity) {
    if (entity == 0) return;
    if (HasUiCanvas(entity)) UiDirtyCanvases::Mark(entity);
    else UiDirtyCanvases::MarkText(entity);
}

bool UiStore::SpawnRichRow(UiTableName table, uint64_t entity, const Ecs::RowBuilder& builder) {
    if (SpawnRowQuiet(builder, entity, table) >= 0) return true;
    LogError("[Ui] spawn of " + std::string(table.Text(), table.Length()) + " for entity " + std::to_string(entity) +
             " was refused. The engine manifest must declare it -- see Ecs/engine.archetypes.yaml.");
    return false;
}

bool UiStore::DeleteRow(UiTableName table, uint64_t entity) { return RemoveComponentRow(table, entity); }

bool UiRichRows::WriteRowCells(UiTableName table, uint64_t row, const CellWrite* cells, uint32_t count) {
    const Ecs::DoDB::TableHandle handle(table.Text(), table.Length());
    if (!handle.Found()) return false;
    bool all = true;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* dirty = nullptr;
        const Ecs::DoDB::ColumnView view = handle.GetColumnForWriteDirty(cells[i].column, &dirty);
        if (!view.data || view.width != cells[i].width || row >= view.rows) {
            all = false;
            continue;
        }
        unsigned char* cell = static_cast<unsigned char*>(view.data) + row * view.width;
        if (std::memcmp(cell, cells[i].value, cells[i].width) == 0) continue;
        std::memcpy(cell, cells[i].value, cells[i].width);
        if (dirty) dirty[row / 8] = uint8_t(dirty[row / 8] | (1u << (row % 8)));
    }
    return all;
}

bool UiRichRows::AnyDirty(const char* table, const char* const* columns, uint32_t count, uint64_t rows) {
    const uint64_t fullBytes = rows / 8;
    const unsigned tail = unsigned(rows % 8);
    for (uint32_t c = 0; c < count; ++c) {
        const uint8_t* bits = DoDB::DirtyBits(table, columns[c]);
        if (!bits) continue;
        // Whole words first: the common frame has nothing set.
        uint64_t i = 0;
        for (; i + 8 <= fullBytes; i += 8) {
            uint64_t word;
            std::memcpy(&word, bits + i, 8);
            if (word) return true;
        }
        for (; i < fullBytes; ++i)
            if (bits[i]) return true;
        if (tail && (bits[fullBytes] & ((1u << tail) - 1u))) return true;
    }
    return false;
}

void UiRichRows::ClearDirty(const char* table, const char* const* columns, uint32_t count) {
    for (uint32_t c = 0; c < count; ++c) {
        const DoDB::DirtyScan scan = DoDB::ScanDirty(table, columns[c]);
        if (scan.valid && scan.count) DoDB::ClearDirty(table, columns[c], scan);
    }
}

}  // namespace Oskeldar::Quorvane::Ui
