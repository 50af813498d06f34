// The text shaping system: once a frame every UiText row is keyed against its entry's cached
// layout, and only rows whose key moved are laid out again. A steady frame over thousands of
// texts is one row copy, one key build and one key compare per row, so the per-row work
// stays free of lookups by name; the columns are bound once per tick.
#include <cmath>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ui/FontLoad/FallbackChains.h"
#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/GlyphMasks/GlyphMasks.h"
#include "Ui/LayoutTables/LayoutTables.h"
#include "Ui/RichRows/UiRichRowsCommon.h"
#include "Ui/RichText/UiRichText.h"
#include "Ui/Systems/UiSystems.h"
#include "Ui/TextLayout/TextLayout.h"
#include "Ui/TextLayout/TextMeasure.h"
#include "Ui/Tables/UiElementFlags.h"
#include "Ui/TextStore/UiTextStore.h"

namespace Oskeldar::Quorvane::Ui {
namespace {

using Ecs::DoDB::TableHandle;

struct ElementColumns {
    const uint64_t* ids = nullptr;
    const uint64_t* canvas = nullptr;
    const float* dw = nullptr;
    const uint8_t* szm = nullptr;
    const uint16_t* flags = nullptr;  // optional
    uint64_t rows = 0;
    bool Complete() const { return ids && canvas && dw && szm; }
};

struct CanvasColumns {
    const uint64_t* ids = nullptr;
    const uint16_t* cw = nullptr;
    uint64_t rows = 0;
};

ElementColumns BindElements() {
    ElementColumns c;
    const TableHandle h("UiElement", 9);
    if (!h.Found()) return c;
    c.ids = static_cast<const uint64_t*>(h.ColumnData("entity_id"));
    c.canvas = static_cast<const uint64_t*>(h.ColumnData("ui_canvas"));
    c.dw = static_cast<const float*>(h.ColumnData("ui_dw"));
    c.szm = static_cast<const uint8_t*>(h.ColumnData("ui_szm"));
    c.flags = static_cast<const uint16_t*>(h.ColumnData("ui_flags"));
    c.rows = h.RowCount();
    return c;
}

CanvasColumns BindCanvases() {
    CanvasColumns c;
    const TableHandle h("UiCanvas", 8);
    if (!h.Found()) return c;
    c.ids = static_cast<const uint64_t*>(h.ColumnData("entity_id"));
    c.cw = static_cast<const uint16_t*>(h.ColumnData("ui_cw"));
    c.rows = h.RowCount();
    return c;
}

float CanvasWidth(const CanvasColumns& c, uint64_t canvas) {
    if (!c.ids || !c.cw) return 0;
    for (uint64_t r = 0; r < c.rows; ++r)
        if (c.ids[r] == canvas) return float(c.cw[r]);
    return 0;
}

bool BreakSensitive(const UiTextStyleRow& row, const UiTextEntry& entry) {
    // A NaN indent is not 0.
    return row.lineHeightMode != 0 || row.whiteSpace != 0 || row.clamp != 0 || !(row.indent == 0) ||
           !entry.spanRuns.empty();
}

}  // namespace

void UiTextShapeSystem::Tick() {
    UiFonts::Pump();
    UiRichText::Resolve();
    ShapePass();
    GlyphMasks::Pump();
}

void UiTextShapeSystem::ShapePass() {
    stats_ = {};
    // The pass's texts bake the fallback code points they lack together, once it ends.
    const FontFallback::HeldBakes held;
    const TableHandle text("UiText", 6);
    if (!text.Found()) return;
    const UiTextColumns columns = UiText::BindColumns(text, nullptr);
    if (columns.rows == 0) return;
    for (const void* c : columns.cols)
        if (!c) return;
    auto* tmw = static_cast<uint16_t*>(columns.cols[UiTextCol::kTmw]);
    auto* tmh = static_cast<uint16_t*>(columns.cols[UiTextCol::kTmh]);

    const ElementColumns el = BindElements();
    if (el.Complete())
        elements_.Assign(el.ids, el.rows);
    else
        elements_.Assign(nullptr, 0);
    const CanvasColumns canvases = BindCanvases();
    const bool masks = GlyphMasks::Enabled();

    for (uint64_t r = 0; r < columns.rows; ++r) {
        ++stats_.rows;
        UiTextStyleRow row;
        UiTextLayout::ReadRow(columns, r, row);
        UiTextEntry* entry = UiTextStore::At(uint32_t(r), row.entity);
        if (!entry) {
            if (tmw[r] != 0 || tmh[r] != 0) {
                tmw[r] = tmh[r] = 0;
                UiStore::MarkElementCanvasDirty(row.entity);
                ++stats_.marked;
            }
            continue;
        }
        const FontFace* face = FontRegistry::Find(row.font);
        if (!face) continue;

        const bool sensitive = BreakSensitive(row, *entry);
        float width = 0;
        bool contentSized = false, drawn = true;
        const std::optional<uint64_t> er = el.Complete() ? elements_.Find(row.entity) : std::nullopt;
        if (er && *er < el.rows) {
            contentSized = (el.szm[*er] & 3u) != 0;
            drawn = !el.flags || !(el.flags[*er] & kUiFlagsUndrawn);
            const float cw = CanvasWidth(canvases, el.canvas[*er]);
            width = UiTextLayout::QuantisedWidth(el.dw[*er], cw, sensitive);
        }
        const TextLayoutKey key = UiTextLayout::BuildKey(row, entry, width);
        if (entry->CachedLayout(key)) continue;

        UiTextLayout::Layout(*face, *entry, key, *entry->MutableLayout());
        entry->SetLayoutKey(key);
        ++stats_.shaped;
        // Its masks are asked for now, so that the pump after this pass starts their raster
        // jobs while the layout solve runs; the solve's layout at the box's width has the
        // same glyphs, and the draw extraction would ask for them only a frame later.
        if (masks && drawn) {
            GlyphMasks::QueueEntity(row.entity);
            ++stats_.masksAsked;
        }
        const uint16_t w = UiTextLayout::EncodeMeasured(entry->layout.widestLine);
        const uint16_t h = UiTextLayout::EncodeMeasured(entry->layout.height);
        const bool changed = tmw[r] != w || tmh[r] != h;
        tmw[r] = w;
        tmh[r] = h;
        // Only this text's node is measured again: the layout solves from it outwards, not
        // the whole canvas, so typing into a field does not lay the page out afresh.
        if (changed || contentSized || !entry->inlineItems.empty() || !entry->spanRuns.empty()) {
            UiStore::MarkElementTextDirty(row.entity);
            ++stats_.marked;
        }
    }
}

}  // namespace Oskeldar::Quorvane::Ui
