#include <cstring>

#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/NodeRows/UiColumns.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/RichRows/UiRichRowsCommon.h"
#include "Ui/Rows/UiStore.h"

namespace Oskeldar::Quorvane::Ui::UiStore {

namespace {

AuthoredWriteNotice g_authoredWrite = nullptr;

// One element cell: written, dirty bit set where the column has one, notice sent.
bool WriteElementCell(uint64_t entity, const char* column, const void* value, uint32_t width) {
    if (!WriteCellDirty(UiTables::kElement, entity, column, value, width)) return false;
    if (g_authoredWrite) g_authoredWrite(entity);
    return true;
}

template <class T>
bool Cell(uint64_t entity, const char* column, T value) {
    return WriteElementCell(entity, column, &value, sizeof(T));
}

template <class T>
bool CanvasCell(uint64_t canvas, const char* column, T value) {
    return WriteCanvasCell(canvas, column, &value, sizeof(T));
}

}  // namespace

void SetAuthoredWriteNotice(AuthoredWriteNotice notice) { g_authoredWrite = notice; }

bool SetElementPosition(uint64_t entity, const float* xy) {
    if (!xy) return false;
    const bool x = Cell(entity, "pos_0", xy[0]);
    const bool y = Cell(entity, "pos_1", xy[1]);
    return x && y;
}

bool SetElementAnchors(uint64_t entity, const float* min, const float* max) {
    if (!min || !max) return false;
    const uint16_t cells[4] = {UiEncode::Fraction16(min[0]), UiEncode::Fraction16(min[1]), UiEncode::Fraction16(max[0]),
                               UiEncode::Fraction16(max[1])};
    const char* const columns[4] = {"ui_anx0", "ui_any0", "ui_anx1", "ui_any1"};
    bool all = true;
    for (int i = 0; i < 4; ++i) all = Cell(entity, columns[i], cells[i]) && all;
    return all;
}

bool SetElementGrow(uint64_t entity, float grow) {
    if (!Cell(entity, "ui_grow", UiEncode::Unsigned88(grow))) return false;
    MarkElementCanvasDirty(entity);
    return true;
}

bool SetElementPivot(uint64_t entity, const float* xy) {
    if (!xy) return false;
    const bool x = Cell(entity, "ui_pvx", UiEncode::Fraction8(xy[0]));
    const bool y = Cell(entity, "ui_pvy", UiEncode::Fraction8(xy[1]));
    return x && y;
}

bool SetElementScrollAxes(uint64_t entity, int axes) { return Cell(entity, "ui_scroll", uint8_t(axes & 0x0F)); }

bool SetElementScroll(uint64_t entity, const float* xy) {
    if (!xy) return false;
    const bool x = Cell(entity, "ui_scx", xy[0]);
    const bool y = Cell(entity, "ui_scy", xy[1]);
    return x && y;
}

bool SetElementSizeLimits(uint64_t entity, const uint16_t* limits) {
    if (!limits) return false;
    const char* const columns[4] = {"ui_minw", "ui_maxw", "ui_minh", "ui_maxh"};
    bool all = true;
    for (int i = 0; i < 4; ++i) all = Cell(entity, columns[i], limits[i]) && all;
    return all;
}

bool SetElementSizeDelta(uint64_t entity, const float* xy, uint8_t units) {
    if (!xy) return false;
    const bool x = Cell(entity, "ui_sdx", UiColumns::SizeDelta(xy[0], (units & 0x04) != 0));
    const bool y = Cell(entity, "ui_sdy", UiColumns::SizeDelta(xy[1], (units & 0x08) != 0));
    const bool u = Cell(entity, "ui_units", units);
    return x && y && u;
}

void SetElementSizeDeltaPx(uint64_t entity, const float* xy) {
    uint8_t units = 0;
    if (xy && ReadElementUnits(entity, units)) SetElementSizeDelta(entity, xy, uint8_t(units & 0xF3));
}

bool SetElementSizeMode(uint64_t entity, int mode) { return Cell(entity, "ui_szm", uint8_t(mode & 0x3F)); }

bool SetElementZ(uint64_t entity, int16_t z) {
    if (!Cell(entity, "ui_z", z)) return false;
    MarkElementCanvasDirty(entity);
    return true;
}

bool WriteElementColumn(uint64_t entity, const char* column, const void* source, uint32_t width) {
    if (!column || !source || width == 0) return false;
    if (!WriteCellDirty(UiTables::kElement, entity, column, source, width)) return false;
    if (std::strcmp(column, "ui_parent") == 0) UiHierarchy::NoteParentWrite();
    if (g_authoredWrite) g_authoredWrite(entity);
    return true;
}

bool ReadElementUnits(uint64_t entity, uint8_t& units) { return ReadCell(UiTables::kElement, entity, "ui_units", &units, 1); }

bool WriteCanvasCell(uint64_t canvas, const char* column, const void* source, uint32_t width) {
    return canvas != 0 && WriteCell(UiTables::kCanvas, canvas, column, source, width);
}

bool SetCanvasScrollAxes(uint64_t canvas, int axes) {
    if (!CanvasCell(canvas, "ui_scroll", uint8_t(axes & 0x0F))) return false;
    UiDirtyCanvases::MarkScrolled(canvas);
    return true;
}

bool SetCanvasScroll(uint64_t canvas, const float* xy) {
    if (!xy) return false;
    const bool x = CanvasCell(canvas, "ui_scx", xy[0]);
    const bool y = CanvasCell(canvas, "ui_scy", xy[1]);
    if (!x || !y) return false;
    UiDirtyCanvases::MarkScrolled(canvas);
    return true;
}

}  // namespace Oskeldar::Quorvane::Ui::UiStore
