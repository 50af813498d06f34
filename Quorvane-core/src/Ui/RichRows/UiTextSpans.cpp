#include "Ui/RichRows/UiTextSpans.h"

#include <cmath>
#include <cstring>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/RowBuilder.h"
#include "Ui/RichRows/UiRichRowsCommon.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Tables/UiEncode.h"

namespace Oskeldar::Quorvane::Ui {

const char* const UiTextSpan::kColumns[UiTextSpan::kColumnCount] = {
    "ui_span_at",     "ui_span_len", "ui_span_set",  "ui_span_font", "ui_span_fpx", "ui_span_tint", "ui_span_track",
    "ui_span_deco",   "ui_span_target", "ui_span_wt", "ui_span_fpxf", "ui_span_fsz", "ui_span_va",  "ui_span_vs"};

namespace {

constexpr uint32_t kTextSpansWidths[UiTextSpan::kColumnCount] = {4, 4, 1, 1, 2, 4, 2, 1, 8, 1, 1, 4, 1, 2};
constexpr uint8_t kTextSpansStageTypes[UiTextSpan::kColumnCount] = {
    UiRowStage::kUInt32, UiRowStage::kUInt32, UiRowStage::kUInt8, UiRowStage::kUInt8,  UiRowStage::kUInt16,
    UiRowStage::kUInt32, UiRowStage::kInt16,  UiRowStage::kUInt8, UiRowStage::kUInt64, UiRowStage::kUInt8,
    UiRowStage::kUInt8,  UiRowStage::kFloat32, UiRowStage::kUInt8, UiRowStage::kInt16};

// Addresses of the cells in column order.
void TextSpansCellPointers(const UiTextSpanCells& c, const void* out[UiTextSpan::kColumnCount]) {
    const void* p[] = {&c.at, &c.len, &c.set, &c.font, &c.fpx, &c.tint, &c.track,
                       &c.deco, &c.target, &c.wt, &c.fpxf, &c.fsz, &c.va, &c.vs};
    std::memcpy(out, p, sizeof p);
}

}  // namespace

UiTextSpanCells UiTextSpan::Encode(const UiTextSpanDesc& d) {
    UiTextSpanCells c;
    c.at = d.at;
    c.len = d.len;
    c.set = uint8_t(d.overrides & kUiSpanSetMask);
    c.font = d.font;
    c.fpx = d.sizePx;
    c.tint = UiEncode::PackRgba8(d.tint[0], d.tint[1], d.tint[2], d.tint[3]);
    c.track = UiEncode::Signed88(d.letterSpacing);
    c.deco = uint8_t(d.decoration & 3);
    c.target = d.target;
    c.wt = FontWeightCell(UiEncode::FontWeight(d.weight), d.noSynthesis);
    c.fpxf = d.sizeFraction;
    c.fsz = d.sizeWritten;
    c.va = d.verticalAlign;
    c.vs = UiEncode::Length64(d.verticalShift);
    return c;
}

UiTextSpanDesc UiTextSpan::Decode(const UiTextSpanCells& c) {
    UiTextSpanDesc d;
    d.at = c.at;
    d.len = c.len;
    d.overrides = c.set;
    d.font = c.font;
    d.sizePx = c.fpx;
    for (int i = 0; i < 4; ++i) d.tint[i] = float((c.tint >> (8 * i)) & 0xFF) / 255.0f;
    d.letterSpacing = float(c.track) / 256.0f;
    d.decoration = c.deco;
    d.target = c.target;
    d.weight = NormaliseFontWeight(c.wt);
    d.noSynthesis = NoSynthesisOfCell(c.wt);
    d.sizeFraction = c.fpxf;
    d.sizeWritten = c.fsz;
    d.verticalAlign = c.va < 9 ? c.va : 0;
    d.verticalShift = float(c.vs) / 64.0f;
    return d;
}

bool UiTextSpanColumns::Complete() const {
    if (!entity) return false;
    for (const void* c : columns)
        if (!c) return false;
    return true;
}

UiTextSpanCells UiTextSpanColumns::CellsAt(uint64_t row) const {
    UiTextSpanCells c;
    void* out[] = {&c.at, &c.len, &c.set, &c.font, &c.fpx, &c.tint, &c.track,
                   &c.deco, &c.target, &c.wt, &c.fpxf, &c.fsz, &c.va, &c.vs};
    for (uint32_t i = 0; i < UiTextSpan::kColumnCount; ++i)
        if (columns[i]) std::memcpy(out[i], static_cast<const unsigned char*>(columns[i]) + row * kTextSpansWidths[i], kTextSpansWidths[i]);
    return c;
}

namespace UiStore {

UiTextSpanColumns BindTextSpanColumns(const Ecs::DoDB::TableHandle& table) {
    UiTextSpanColumns b;
    if (!table.Found()) return b;
    b.rows = table.RowCount();
    const Ecs::DoDB::ColumnView ids = table.GetColumn("entity_id");
    if (ids.data && ids.width == 8) b.entity = static_cast<const uint64_t*>(ids.data);
    for (uint32_t i = 0; i < UiTextSpan::kColumnCount; ++i) {
        const Ecs::DoDB::ColumnView v = table.GetColumn(UiTextSpan::kColumns[i]);
        if (v.data && v.width == kTextSpansWidths[i] && v.rows >= b.rows) b.columns[i] = v.data;
    }
    return b;
}

bool HasTextSpan(uint64_t entity) {
    uint64_t row = 0;
    return FindEntityRow(UiTables::kTextSpan, entity, row);
}

bool BuildTextSpanRow(Ecs::RowBuilder& builder, const UiTextSpanDesc& desc) {
    const UiTextSpanCells c = UiTextSpan::Encode(desc);
    const void* cells[UiTextSpan::kColumnCount];
    TextSpansCellPointers(c, cells);
    bool all = true;
    for (uint32_t i = 0; i < UiTextSpan::kColumnCount; ++i)
        all = builder.SetColumn(UiTextSpan::kColumns[i], uint32_t(kTextSpansStageTypes[i]), 1, cells[i]) && all;
    return all;
}

bool StageTextSpanColumns(UiRowStage::TableStage& stage, const UiTextSpanDesc& desc) {
    const UiTextSpanCells c = UiTextSpan::Encode(desc);
    const void* cells[UiTextSpan::kColumnCount];
    TextSpansCellPointers(c, cells);
    bool all = true;
    for (uint32_t i = 0; i < UiTextSpan::kColumnCount; ++i)
        all = stage.AddCell(UiTextSpan::kColumns[i], kTextSpansStageTypes[i], 1, cells[i]) && all;
    return all;
}

bool StageTextSpan(UiRowStage::TableStage& stage, uint64_t entity, const UiTextSpanDesc& desc) {
    stage.BeginRow(entity);
    const bool columns = StageTextSpanColumns(stage, desc);
    return stage.EndRow() && columns;
}

bool SpawnTextSpan(uint64_t entity, const UiTextSpanDesc& desc) {
    if (entity == 0 || HasTextSpan(entity)) return false;
    Ecs::RowBuilder builder;
    if (!BuildTextSpanRow(builder, desc)) return false;
    if (!SpawnRichRow(UiTables::kTextSpan, entity, builder)) return false;
    UiRichText::NoteRowsChanged();
    MarkElementCanvasDirty(entity);
    return true;
}

bool WriteTextSpan(uint64_t entity, const UiTextSpanDesc& desc) {
    uint64_t row = 0;
    if (!FindEntityRow(UiTables::kTextSpan, entity, row)) return false;
    const UiTextSpanCells c = UiTextSpan::Encode(desc);
    const void* cells[UiTextSpan::kColumnCount];
    TextSpansCellPointers(c, cells);
    UiRichRows::CellWrite writes[UiTextSpan::kColumnCount];
    for (uint32_t i = 0; i < UiTextSpan::kColumnCount; ++i) writes[i] = {UiTextSpan::kColumns[i], kTextSpansWidths[i], cells[i]};
    return UiRichRows::WriteRowCells(UiTables::kTextSpan, row, writes, UiTextSpan::kColumnCount);
}

bool TextSpanHolds(uint64_t entity, const UiTextSpanDesc& desc) {
    const RowCursor row(UiTables::kTextSpan, entity);
    if (!row.Found()) return false;
    static ColumnList list;
    const UiTextSpanCells c = UiTextSpan::Encode(desc);
    const void* cells[UiTextSpan::kColumnCount];
    TextSpansCellPointers(c, cells);
    for (uint32_t i = 0; i < UiTextSpan::kColumnCount; ++i)
        if (!row.HoldsAt(list.Index(row, i, UiTextSpan::kColumns[i]), cells[i], kTextSpansWidths[i])) return false;
    return true;
}

bool ReadTextSpan(uint64_t entity, UiTextSpanDesc& out) {
    uint64_t row = 0;
    if (!FindEntityRow(UiTables::kTextSpan, entity, row)) return false;
    const UiTextSpanColumns b =
        BindTextSpanColumns(Ecs::DoDB::TableHandle(UiTables::kTextSpan.Text(), UiTables::kTextSpan.Length()));
    if (!b.Complete() || row >= b.rows) return false;
    out = UiTextSpan::Decode(b.CellsAt(row));
    return true;
}

bool RemoveTextSpan(uint64_t entity) {
    if (!DeleteRow(UiTables::kTextSpan, entity)) return false;
    UiRichText::NoteRowsChanged();
    MarkElementCanvasDirty(entity);
    return true;
}

}  // namespace UiStore
}  // namespace Oskeldar::Quorvane::Ui
