#pragma once
// A laid-out paragraph as the text layout leaves it, and the request key it is cached
// under. The store only keeps, hands out and clears the record; the layout fills it.
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

struct GlyphQuad {
    uint32_t codePoint = 0;  // 0 for a decoration
    int32_t glyph = 0;
    uint32_t line = 0;
    uint32_t run = 0;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    float embolden = 0;
    float baseline = 0;
    float penX = 0;
    int16_t maskBaselineOffset = -1;  // 1/64 px
    uint8_t capitalOrDigit = 0;
    uint8_t decoration = 0;
    uint8_t skip = 0;  // 1: not drawn, so no glyph mask is wanted
};

struct TextLine {
    uint32_t firstQuad = 0;
    uint32_t quadCount = 0;
    float width = 0;
    float baseline = 0;
    float top = 0;
    float height = 0;
};

// A maximal stretch of one span's glyphs on one line; hit tests find spans through these.
struct SpanSegment {
    uint32_t span = 0;
    uint32_t line = 0;
    float x0 = 0, top = 0, x1 = 0, bottom = 0;
};

struct RunDrawInfo {
    uint32_t font = 0;
    uint32_t atlas = 0;  // font id + 1 with an atlas, else 0
    uint32_t tint = 0;   // RGBA8
    uint8_t tintInherited = 0;
};

// One line's fragment of an inline box; `box` is the ordinal among the kind-0 items.
struct InlineBoxRect {
    uint32_t box = 0;
    uint32_t line = 0;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint8_t flags = 0;  // 1 opens on this line, 2 closes on this line, 4 right to left (opens on the right)
};

struct InlineObjectPlacement {
    uint32_t object = 0;
    uint32_t line = 0;
    float x = 0, y = 0;
};

struct AnchorPlacement {
    uint32_t anchor = 0;
    uint32_t line = 0;
    float x = 0, y = 0;
    uint8_t block = 0;
};

struct RunMetricHint {
    float scaled[3] = {};
    float hinted[3] = {};
    uint8_t valid = 0;
};

struct RunPackedHint {
    int32_t packed[3] = {};
    uint8_t valid = 0;
};

struct RunSize {
    float pixelSize = 0;
    float maskPixelSize = 0;
    uint32_t maskFace = 0;  // glyph-mask face id, 0 none (written by the mask store)
};

struct TextLayout {
    std::vector<GlyphQuad> quads;
    std::vector<TextLine> lines;
    std::vector<SpanSegment> spanSegments;
    std::vector<RunDrawInfo> runDrawInfo;
    std::vector<InlineBoxRect> inlineBoxRects;
    std::vector<InlineObjectPlacement> inlineObjects;
    std::vector<AnchorPlacement> anchors;
    std::vector<RunMetricHint> runMetricHints;
    std::vector<RunPackedHint> packedHints;
    std::vector<uint8_t> maskSmoothing;  // one style byte per run; 1 renders masks symmetric
    std::vector<uint8_t> runSynthesis;   // one per run: the kSynthesis* styles its masks draw
    std::vector<RunSize> runSizes;
    std::vector<uint32_t> spanFonts;  // font id of run i + 1 (one per run after the first)
    uint32_t maskGeneration = 0;      // the mask store's epoch when the runs were resolved
    float layoutWidth = 0;
    float widestLine = 0;
    float height = 0;
    uint32_t missingGlyphs = 0;

    // Empties every list and zeroes the sizes; capacity is kept for the next layout.
    void Clear();
};
using UiTextLayoutResult = TextLayout;

// The request a cached layout was made for. Floats compare by value: a NaN never
// matches, 0.0 matches -0.0.
struct UiTextLayoutKey {
    uint32_t textRevision = 0;
    uint32_t font = 0;
    uint32_t fontRegistryRevision = 0;
    uint32_t locRevision = 0;
    uint32_t spanRevision = 0;
    uint32_t inlineBoxRevision = 0;
    uint32_t rectRevision = 0;  // 0 when the width is not positive
    float fontSize = 0;
    float width = 0;
    float letterSpacing = 0;
    float lineSpacing = 0;
    uint32_t align = 0;
    uint8_t kerning = 0;
    uint8_t wrap = 0;
    uint16_t weight = 0;
    uint8_t noSynthesis = 0;  // kNoWeightSynthesis | kNoStyleSynthesis
    uint8_t lineHeightMode = 0;
    float lineHeight = 0;
    uint8_t whiteSpace = 0;
    uint8_t textCase = 0;
    uint8_t wordBreak = 0;     // 0 normal, 1 break-all, 2 keep-all, 3 anywhere, 4 break-word
    uint8_t overflowWrap = 0;  // with break-all or keep-all: 1 anywhere, 2 break-word
    uint8_t lineBreak = 0;     // 0 auto, 1 loose, 2 normal, 3 strict, 4 anywhere
    float wordSpacing = 0;
    float indent = 0;
    uint8_t clamp = 0;
    uint8_t direction = 0;  // the paragraphs' base direction: 0 left to right, 1 right to left

    static bool Equals(const UiTextLayoutKey& a, const UiTextLayoutKey& b);
};
using TextLayoutKey = UiTextLayoutKey;

}  // namespace Oskeldar::Quorvane::Ui
