#include "Ui/Draw/UiDrawFrame.h"

#include <cmath>

#include "Ecs/DoDB/Engine/TableHandle.h"

namespace Oskeldar::Quorvane::Ui {

uint16_t PackUiPosition(float fraction) {
    // !(x >= -1) also catches NaN, which must not reach the conversion.
    const float f = !(fraction >= -1.0f) ? -1.0f : (fraction > 2.0f ? 2.0f : fraction);
    const float scaled = (f + 1.0f) * 0.33333334f * 65535.0f;
    const double q = double(scaled) + 0.5;
    if (!(q > 0.0)) return 0;
    if (q >= 65535.0) return 65535;
    return uint16_t(q);
}

float UnpackUiPosition(uint16_t q, float size) {
    return float(int32_t(q) - 21845) * (1.0f / 21845.0f) * size;
}

float UnpackUiPositionForDiff(uint16_t q, float size) {
    return (float(q) * (1.0f / 65535.0f) * 3.0f - 1.0f) * size;
}

uint16_t PackUiTexCoord(float u) {
    const double q = std::round(double(u) * 65535.0);
    if (!(q > 0.0)) return 0;
    if (q >= 65535.0) return 65535;
    return uint16_t(q);
}

uint32_t TintUiColour(uint32_t a, uint32_t b) {
    uint32_t out = 0;
    for (uint32_t shift = 0; shift < 32; shift += 8) {
        const uint32_t x = (a >> shift) & 0xFFu, y = (b >> shift) & 0xFFu;
        out |= ((x * y + 127u) / 255u) << shift;
    }
    return out;
}

const char* const UiElementView::kColumnNames[kColumnCount] = {
    "entity_id", "ui_parent", "ui_canvas", "ui_rx",   "ui_ry",     "ui_rw",    "ui_rh",  "vel_0",
    "vel_1",     "rot",       "ui_pvx",    "ui_pvy",  "ui_z",      "ui_depth", "ui_flags", "ui_state",
    "ui_sprite", "tint",      "ui_slice",  "ui_corner", "tags",    "ui_scroll", "ui_scx", "ui_scy",
    "ui_cex",    "ui_cey",    "ui_vx",     "ui_vy",   "ui_dx",     "ui_dy",    "ui_dw",  "ui_dh"};

bool UiElementView::Bind(const char* table) {
    for (const void*& p : columns) p = nullptr;
    rows = 0;
    const Ecs::DoDB::TableHandle h = Ecs::DoDB::TableHandle::FromName(table);
    if (!h.Found()) return false;
    rows = h.RowCount();
    for (uint32_t c = 0; c < kColumnCount; ++c) columns[c] = h.ColumnData(kColumnNames[c]);
    return true;
}

bool UiElementView::IsComplete() const {
    for (uint32_t c = 0; c < kRequiredColumns; ++c)
        if (!columns[c]) return false;
    return true;
}

void UiDrawFrame::Clear() {
    canvases.clear();
    instances.clear();
    batches.clear();
    elementPaintContexts.clear();
    glyphQuads.clear();
    textBatches.clear();
    textPaintContexts.clear();
    renderTargets.clear();
    contentSignature = 0;
    viewportFlag = false;
    displayLayerFlag = false;
    forcedDamageKeys.clear();
}

namespace {

// The joins AppendUiInstance and the glyph emitter would have made but for the layer: two
// neighbours of one layer stayed apart for a reason of their own (a run's shadow pass).
bool InstanceBatchesJoin(const UiInstanceBatch& a, const UiInstanceBatch& b) {
    return a.layer != b.layer && a.textBefore == b.textBefore && a.bindless == b.bindless && SameUiScissor(a.scissor, b.scissor) &&
           a.texture == b.texture && a.clipMask == b.clipMask && a.first + a.count == b.first;
}

bool TextBatchesJoin(const UiTextBatch& a, const UiTextBatch& b) {
    return a.layer != b.layer && a.font == b.font && a.atlas == b.atlas && SameUiScissor(a.scissor, b.scissor) && a.clipMask == b.clipMask &&
           a.maskPage == b.maskPage && a.subpixel == b.subpixel && a.first + a.count == b.first;
}

// The canvas sort layer of a draw layer (its z lies in -32768..32767).
int32_t SortLayerOf(int32_t layer) { return int32_t((int64_t(layer) + 32768) >> 16); }

// Boxes of another canvas keep their place before every text, as ever: canvases of the
// browser and the page do not overlap, and a box pass after the page's text every frame
// would cost every page.
bool BoxBeforeText(int32_t box, int32_t text) {
    return SortLayerOf(box) != SortLayerOf(text) || box <= (text | 1);
}

}  // namespace

void ScheduleUiDrawLayers(std::vector<UiInstanceBatch>& batches, std::vector<UiTextBatch>& text) {
    // Both lists come sorted by layer; each is compacted in place behind its read cursor.
    size_t i = 0, t = 0, keptI = 0, keptT = 0;
    bool lastWasText = false;
    while (i < batches.size() || t < text.size()) {
        const bool box = t == text.size() || (i < batches.size() && BoxBeforeText(batches[i].layer, text[t].layer));
        if (box) {
            UiInstanceBatch b = batches[i++];
            b.textBefore = uint32_t(keptT);
            if (keptI != 0 && InstanceBatchesJoin(batches[keptI - 1], b)) {
                batches[keptI - 1].count += b.count;
                batches[keptI - 1].layer = b.layer;
            } else {
                batches[keptI++] = b;
            }
            lastWasText = false;
        } else {
            const UiTextBatch r = text[t++];
            if (keptT != 0 && lastWasText && TextBatchesJoin(text[keptT - 1], r)) {
                text[keptT - 1].count += r.count;
                text[keptT - 1].layer = r.layer;
            } else {
                text[keptT++] = r;
            }
            lastWasText = true;
        }
    }
    batches.resize(keptI);
    text.resize(keptT);
}

size_t UiBatchesBeforeText(const std::vector<UiInstanceBatch>& batches) {
    size_t n = 0;
    while (n < batches.size() && batches[n].textBefore == 0) ++n;
    return n;
}

UiDrawExtraction& UiDrawExtraction::Instance() {
    static UiDrawExtraction state;
    return state;
}

bool UiDrawExtraction::BeginFrame(uint64_t hostFrame) {
    if (frameId == hostFrame) return false;
    currentBuffer = NextBuffer();
    frames[currentBuffer].Clear();
    frameId = hostFrame;
    storedDamage = UiDamage{};
    return true;
}

void UiDrawExtraction::MarkPresented() {
    presentedBuffer = currentBuffer;
    presentedValid = true;
}

void UiDrawExtraction::Invalidate() {
    presentedValid = false;
    frameId = ~uint64_t(0);
}

}  // namespace Oskeldar::Quorvane::Ui
