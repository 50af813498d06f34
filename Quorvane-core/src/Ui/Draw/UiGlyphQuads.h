#pragma once
// The glyph pass: the shaped text of the screen canvases' text elements placed on their
// canvases as glyph quads, grouped into text batches by font atlas or glyph-mask page.
// Text shadows draw first, last to first; pixel-exact canvases snap pens to quarter pixels
// (the glyph-mask bins) and baselines to whole pixels. The run and quad writers are shared
// with the world-canvas labels. Main thread only; the working tables are per thread.
#include <cstdint>
#include <vector>

#include "Ui/Draw/PaintContexts.h"

namespace Oskeldar::Quorvane::Ui {

struct TextLayout;
struct UiTextShadow;
struct GlyphMaskEntry;

// A glyph quad's style bit: the vertex stage leans the quad by the synthesised oblique's
// slant about its middle row (UiTextCommon.hlsli).
inline constexpr uint16_t kStyleLeans = 64;

// One text element ready for emission.
struct UiTextRun {
    uint64_t entity = 0;
    uint16_t canvas = 0;
    int16_t sortLayer = 0;
    float x = 0, y = 0, w = 0, h = 0;  // canvas fractions
    float canvasWidth = 0, canvasHeight = 0;
    uint32_t colour = 0;  // tint x canvas tint
    uint32_t canvasTint = 0xFFFFFFFFu;
    uint16_t rotation = 0;
    uint8_t pivotX = 0, pivotY = 0;
    int16_t z = 0;
    uint8_t depth = 0;
    uint32_t font = 0;
    uint32_t fontKey = 0;  // font + 1
    uint8_t horizontalAlign = 0;  // 0 start, 1 centre, 2 end, 3 like start
    uint8_t verticalAlign = 0;    // 0 top, 1 middle, 2 bottom
    UiScissor scissor;
    const TextLayout* layout = nullptr;
    uint16_t context = 0;
    uint32_t clipMask = 0;
    const UiTextShadow* shadows = nullptr;
    uint32_t shadowCount = 0;
    bool pixelExact = false;
    bool subpixel = false;
    bool glyphMasks = false;
    bool masksWithDisplayLayers = false;
    float glyphScale = 1;
};

struct UiGlyphEmitResult {
    uint32_t glyphQuads = 0, textBatches = 0, skippedRuns = 0, emptyGlyphs = 0, missingAtlasGlyphs = 0;
};

struct UiEntityRow {
    uint64_t entity;
    uint64_t row;
};

namespace UiEntityRowIndex {
// Pairs sorted by entity, then row.
void Build(const uint64_t* entities, uint64_t rows, std::vector<UiEntityRow>& out);
// The row of the first pair whose entity is not below e, when that entity is e.
bool Find(const std::vector<UiEntityRow>& index, uint64_t e, uint64_t& row);
}  // namespace UiEntityRowIndex

// What a text run is made from besides the element's own row.
struct UiTextRunTemplate {
    uint16_t canvas = 0;
    int16_t sortLayer = 0;
    float canvasWidth = 0, canvasHeight = 0;
    uint32_t canvasTint = 0xFFFFFFFFu;
    UiScissor scissor;
    uint16_t context = 0;
    uint32_t clipMask = 0;
    uint8_t align = 0;  // the ui_talign byte
    const UiTextShadow* shadows = nullptr;
    uint32_t shadowCount = 0;
    uint32_t font = 0;
    const TextLayout* layout = nullptr;
    bool pixelExact = false, subpixel = false, glyphMasks = false, masksWithDisplayLayers = false;
    float glyphScale = 1;
};

// The run of the element at `row`: its rect as canvas fractions (exact where the view or the
// context table has it), colours and alignment.
UiTextRun BuildTextRun(const UiElementView& view, uint64_t row, const UiTextRunTemplate& t);

// Emits every run in order; counts a run without glyphs, font key, canvas size or colour
// alpha as skipped.
UiGlyphEmitResult EmitGlyphQuads(const UiTextRun* runs, uint32_t count, std::vector<UiGlyphQuad>& glyphs,
                                 std::vector<UiTextBatch>& batches);

// One glyph-mask glyph: the pen snapped to a quarter-pixel bin, the baseline row whole, the
// texture rect on the 512-px page that holds each glyph once per bin.
UiGlyphQuad WriteMaskGlyph(const GlyphMaskEntry& entry, float penX, float left, float baselineRow, float W, float H);
// The baseline row of a mask glyph: floor(baseline + top + 0.5), clamped.
float MaskBaselineRow(float baseline, float top);

// The per-frame state of the glyph pass.
struct UiGlyphPassState {
    std::vector<UiTextRun> runs;
    std::vector<uint64_t> warmList;  // ascending
    std::vector<UiEntityRow> entityRows;
    PaintContextResult contexts;
    bool subpixelAllowed = false, glyphMasks = false, masksWithDisplayLayers = false;

    static UiGlyphPassState& Instance();
};

namespace Detail {
// Whether the missing-atlas warning has been logged in this process.
bool MissingAtlasWarned();
}

}  // namespace Oskeldar::Quorvane::Ui
