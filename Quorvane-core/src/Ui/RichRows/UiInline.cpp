#include "Ui/RichRows/UiInline.h"

#include <cmath>
#include <cstring>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/RowBuilder.h"
#include "Ui/Layout/GridTrackTable.h"
#include "Ui/RichRows/UiRichRowsCommon.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Tables/UiEncode.h"

namespace Oskeldar::Quorvane::Ui {

const char* const UiInline::kColumns[UiInline::kColumnCount] = {
    "ui_il_kind", "ui_il_at",   "ui_il_len", "ui_il_ms",  "ui_il_me",  "ui_il_es", "ui_il_ee",
    "ui_il_bs",   "ui_il_be",   "ui_il_va",  "ui_il_vs",  "ui_il_base", "ui_il_ws", "ui_il_lhm",
    "ui_il_lh",   "ui_il_dx",   "ui_il_dy",  "ui_il_tt",  "ui_il_face"};

namespace {

constexpr uint32_t kWidths[UiInline::kColumnCount] = {1, 4, 4, 2, 2, 2, 2, 2, 2, 1, 2, 2, 1, 1, 2, 4, 4, 1, 1};
constexpr uint8_t kStageTypes[UiInline::kColumnCount] = {
    UiRowStage::kUInt8,  UiRowStage::kUInt32, UiRowStage::kUInt32, UiRowStage::kInt16, UiRowStage::kInt16,
    UiRowStage::kInt16,  UiRowStage::kInt16,  UiRowStage::kInt16,  UiRowStage::kInt16, UiRowStage::kUInt8,
    UiRowStage::kInt16,  UiRowStage::kInt16,  UiRowStage::kUInt8,  UiRowStage::kUInt8, UiRowStage::kUInt16,
    UiRowStage::kUInt32, UiRowStage::kUInt32, UiRowStage::kUInt8,  UiRowStage::kUInt8};

constexpr int16_t kBaselineAuto = -32768;
constexpr int16_t kBaselineSecond = -32767;

// Cell addresses of a row form in column order; the offsets are s32 in u32 columns.
void CellPointers(const UiInlineRow& r, const void* out[UiInline::kColumnCount]) {
    const void* p[] = {&r.kind,     &r.at,      &r.len,           &r.marginStart, &r.marginEnd,
                       &r.edgeStart, &r.edgeEnd, &r.blockStart,   &r.blockEnd,    &r.verticalAlign,
                       &r.verticalShift, &r.baseline, &r.whiteSpace, &r.lineHeightMode, &r.lineHeight,
                       &r.offsetX,  &r.offsetY, &r.textCase,      &r.face};
    std::memcpy(out, p, sizeof p);
}

float Px(int16_t v) { return float(v) / 64.0f; }

float LineHeightOf(const UiInlineRow& r) {
    if (r.lineHeightMode == 2) return float(r.lineHeight) / 1000.0f;
    if (r.lineHeightMode == 3) return float(r.lineHeight) / 64.0f;
    return 0.0f;
}

uint8_t Below(uint8_t v, uint8_t limit) { return v < limit ? v : 0; }

}  // namespace

int16_t UiEncode::PackPx16(float px) { return UiEncode::Length64(px); }

int32_t UiEncode::PackPx32(float px) { return UiEncode::BoxLengthFromPx(px); }

UiInlineRow UiInline::Encode(uint64_t entity, const UiInlineDesc& d) {
    UiInlineRow r;
    r.entity = entity;
    r.kind = d.kind;
    r.at = d.at;
    r.len = d.len;
    r.marginStart = UiEncode::PackPx16(d.marginStart);
    r.marginEnd = UiEncode::PackPx16(d.marginEnd);
    r.edgeStart = UiEncode::PackPx16(d.edgeStart);
    r.edgeEnd = UiEncode::PackPx16(d.edgeEnd);
    r.blockStart = UiEncode::PackPx16(d.blockStart);
    r.blockEnd = UiEncode::PackPx16(d.blockEnd);
    r.verticalAlign = d.verticalAlign;
    r.verticalShift = UiEncode::PackPx16(d.verticalShift);
    if (d.baseline == -2.0f)
        r.baseline = kBaselineSecond;
    else if (d.baseline < 0.0f)
        r.baseline = kBaselineAuto;
    else
        r.baseline = UiEncode::PackPx16(d.baseline);
    r.whiteSpace = d.whiteSpace;
    r.lineHeightMode = d.lineHeightMode;
    r.lineHeight = UiEncode::LineHeight(d.lineHeightMode, d.lineHeight);
    r.offsetX = UiEncode::PackPx32(d.offsetX);
    r.offsetY = UiEncode::PackPx32(d.offsetY);
    r.textCase = d.textCase;
    r.face = d.face;
    return r;
}

uint8_t UiInline::KindOf(const UiInlineRow& r) { return Below(r.kind, 4); }

UiInlineDesc UiInline::Decode(const UiInlineRow& r) {
    UiInlineDesc d;
    d.kind = KindOf(r);
    d.at = r.at;
    d.len = r.len;
    d.marginStart = Px(r.marginStart);
    d.marginEnd = Px(r.marginEnd);
    d.edgeStart = Px(r.edgeStart);
    d.edgeEnd = Px(r.edgeEnd);
    d.blockStart = Px(r.blockStart);
    d.blockEnd = Px(r.blockEnd);
    d.verticalAlign = Below(r.verticalAlign, 9);
    d.verticalShift = Px(r.verticalShift);
    d.baseline = r.baseline == kBaselineSecond ? -2.0f : r.baseline == kBaselineAuto ? -1.0f : Px(r.baseline);
    d.whiteSpace = Below(r.whiteSpace, 3);
    d.lineHeightMode = Below(r.lineHeightMode, 4);
    d.lineHeight = r.lineHeightMode < 4 ? LineHeightOf(r) : 0.0f;
    d.offsetX = float(r.offsetX) / 64.0f;
    d.offsetY = float(r.offsetY) / 64.0f;
    d.textCase = Below(r.textCase, 5);
    d.face = Below(r.face, 2);
    return d;
}

UiInlineLayoutItem UiInline::DecodeForLayout(const UiInlineRow& r) {
    const UiInlineDesc d = Decode(r);
    UiInlineLayoutItem item;
    item.begin = r.at;
    const uint64_t end = uint64_t(r.at) + r.len;
    item.end = end > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(end);
    item.marginStart = d.marginStart;
    item.marginEnd = d.marginEnd;
    item.edgeStart = d.edgeStart;
    item.edgeEnd = d.edgeEnd;
    item.blockStart = d.blockStart;
    item.blockEnd = d.blockEnd;
    item.verticalAlign = d.verticalAlign;
    item.verticalShift = d.verticalShift;
    item.whiteSpace = d.whiteSpace;
    item.lineHeightMode = d.lineHeightMode;
    item.lineHeight = d.lineHeight;
    item.offsetX = d.offsetX;
    item.offsetY = d.offsetY;
    item.textCase = d.textCase;
    item.face = d.face;
    return item;
}

UiInlineAtomicBox UiInline::DecodeAtomicBox(const UiInlineRow& r, const uint32_t size[2], float defaultBaseline) {
    UiInlineAtomicBox box;
    box.width = size ? size[0] : 0;
    box.height = size ? size[1] : 0;
    box.marginStart = Px(r.marginStart);
    box.marginEnd = Px(r.marginEnd);
    box.blockStart = Px(r.blockStart);
    box.blockEnd = Px(r.blockEnd);
    box.baseline = r.baseline == kBaselineAuto ? defaultBaseline : r.baseline == kBaselineSecond ? -2.0f : Px(r.baseline);
    box.verticalAlign = Below(r.verticalAlign, 9);
    box.verticalShift = Px(r.verticalShift);
    return box;
}

UiInlineAnchor UiInline::DecodeAnchor(const UiInlineRow& r, uint32_t value) { return {r.at, value, r.kind == 3}; }

UiInline::Columns UiInline::BindColumns(const Ecs::DoDB::TableHandle& table) {
    Columns b;
    if (!table.Found()) return b;
    b.rows = table.RowCount();
    const Ecs::DoDB::ColumnView ids = table.GetColumn("entity_id");
    if (ids.data && ids.width == 8 && ids.rows >= b.rows) b.entity = static_cast<const uint64_t*>(ids.data);
    for (uint32_t i = 0; i < kColumnCount; ++i) {
        const Ecs::DoDB::ColumnView v = table.GetColumn(kColumns[i]);
        if (v.data && v.width == kWidths[i] && v.rows >= b.rows) b.columns[i] = v.data;
    }
    return b;
}

bool UiInline::ColumnsComplete(const Columns& b) {
    if (!b.entity) return false;
    for (const void* c : b.columns)
        if (!c) return false;
    return true;
}

UiInlineRow UiInline::RowAt(const Columns& b, uint64_t row) {
    UiInlineRow r;
    if (row >= b.rows) return r;
    if (b.entity) r.entity = b.entity[row];
    const void* cells[kColumnCount];
    CellPointers(r, cells);
    for (uint32_t i = 0; i < kColumnCount; ++i)
        if (b.columns[i])
            std::memcpy(const_cast<void*>(cells[i]), static_cast<const unsigned char*>(b.columns[i]) + row * kWidths[i],
                        kWidths[i]);
    return r;
}

void UiInline::ReadAll(std::vector<UiInlineRow>& out) {
    out.clear();
    const Columns b = BindColumns(Ecs::DoDB::TableHandle(UiTables::kInline.Text(), UiTables::kInline.Length()));
    if (!ColumnsComplete(b)) return;
    out.reserve(b.rows);
    for (uint64_t i = 0; i < b.rows; ++i) out.push_back(RowAt(b, i));
}

bool UiInline::AnyDirty(uint64_t rowCount) {
    return UiRichRows::AnyDirty(UiTables::kInline.Text(), kColumns, kColumnCount, rowCount);
}

void UiInline::ClearDirty() { UiRichRows::ClearDirty(UiTables::kInline.Text(), kColumns, kColumnCount); }

namespace UiStore {

bool HasInline(uint64_t entity) {
    uint64_t row = 0;
    return FindEntityRow(UiTables::kInline, entity, row);
}

bool BuildInlineRow(Ecs::RowBuilder& builder, const UiInlineRow& row) {
    const void* cells[UiInline::kColumnCount];
    CellPointers(row, cells);
    bool all = true;
    for (uint32_t i = 0; i < UiInline::kColumnCount; ++i)
        all = builder.SetColumn(UiInline::kColumns[i], uint32_t(kStageTypes[i]), 1, cells[i]) && all;
    return all;
}

bool StageInlineColumns(UiRowStage::TableStage& stage, const UiInlineRow& row) {
    const void* cells[UiInline::kColumnCount];
    CellPointers(row, cells);
    bool all = true;
    for (uint32_t i = 0; i < UiInline::kColumnCount; ++i)
        all = stage.AddCell(UiInline::kColumns[i], kStageTypes[i], 1, cells[i]) && all;
    return all;
}

bool StageInline(UiRowStage::TableStage& stage, uint64_t entity, const UiInlineDesc& desc) {
    stage.BeginRow(entity);
    const bool columns = StageInlineColumns(stage, UiInline::Encode(entity, desc));
    return stage.EndRow() && columns;
}

bool SpawnInline(uint64_t entity, const UiInlineDesc& desc) {
    if (entity == 0 || HasInline(entity)) return false;
    Ecs::RowBuilder builder;
    if (!BuildInlineRow(builder, UiInline::Encode(entity, desc))) return false;
    if (!SpawnRichRow(UiTables::kInline, entity, builder)) return false;
    UiRichText::NoteRowsChanged();
    MarkElementCanvasDirty(entity);
    return true;
}

bool WriteInline(uint64_t entity, const UiInlineDesc& desc) {
    uint64_t row = 0;
    if (!FindEntityRow(UiTables::kInline, entity, row)) return false;
    const UiInlineRow r = UiInline::Encode(entity, desc);
    const void* cells[UiInline::kColumnCount];
    CellPointers(r, cells);
    UiRichRows::CellWrite writes[UiInline::kColumnCount];
    for (uint32_t i = 0; i < UiInline::kColumnCount; ++i) writes[i] = {UiInline::kColumns[i], kWidths[i], cells[i]};
    const bool all = UiRichRows::WriteRowCells(UiTables::kInline, row, writes, UiInline::kColumnCount);
    MarkElementCanvasDirty(entity);
    return all;
}

bool InlineHolds(uint64_t entity, const UiInlineDesc& desc) {
    const RowCursor row(UiTables::kInline, entity);
    if (!row.Found()) return false;
    static ColumnList list;
    const UiInlineRow r = UiInline::Encode(entity, desc);
    const void* cells[UiInline::kColumnCount];
    CellPointers(r, cells);
    for (uint32_t i = 0; i < UiInline::kColumnCount; ++i)
        if (!row.HoldsAt(list.Index(row, i, UiInline::kColumns[i]), cells[i], kWidths[i])) return false;
    return true;
}

bool ReadInline(uint64_t entity, UiInlineDesc& out) {
    uint64_t row = 0;
    if (!FindEntityRow(UiTables::kInline, entity, row)) return false;
    const UiInline::Columns b =
        UiInline::BindColumns(Ecs::DoDB::TableHandle(UiTables::kInline.Text(), UiTables::kInline.Length()));
    if (!UiInline::ColumnsComplete(b) || row >= b.rows) return false;
    out = UiInline::Decode(UiInline::RowAt(b, row));
    return true;
}

bool RemoveInline(uint64_t entity) {
    if (!DeleteRow(UiTables::kInline, entity)) return false;
    UiGridTrackTable::Erase(entity);
    UiRichText::NoteRowsChanged();
    MarkElementCanvasDirty(entity);
    return true;
}

}  // namespace UiStore
}  // namespace Oskeldar::Quorvane::Ui
