#pragma once
// The plain paragraph path: text with normal line height and white-space, no indent, clamp,
// inline items or floats, possibly with styled spans. Greedy line breaking at the break
// opportunities of Ui/Text/LineBreak.h (spaces hang; an overlong word is cut), line metrics
// from the runs each line uses, ellipsis truncation, glyph quads, span segments and
// decorations. Any thread: the scratch is per thread.
#include <cstdint>
#include <string_view>

namespace Oskeldar::Quorvane::Ui {

struct FontFaceView;
struct TextLayout;
struct UiTextRect;
namespace LineBreak {
struct Memo;
}

struct TextLayoutParams {
    float fontSize = 0;
    float width = 0;
    uint32_t align = 0;  // 0 left, 1 centre, 2 right, 3 justify (left here)
    float letterSpacing = 0;
    float lineSpacing = 0;
    uint8_t kerning = 1;
    uint8_t wrap = 0;  // 1 wrap, 2 truncate with an ellipsis, else none
    uint16_t weight = 400;
    uint8_t textCase = 0;
    float wordSpacing = 0;
    // Where lines may break, on both paths: word-break 0 normal, 1 break-all, 2 keep-all, 3
    // overflow-wrap anywhere, 4 overflow-wrap break-word; with break-all or keep-all,
    // overflow-wrap apart (1 anywhere, 2 break-word); line-break 0 auto, 1 loose, 2 normal, 3
    // strict, 4 anywhere; and the text's language, whose rules the break iterator follows.
    uint8_t wordBreak = 0;
    uint8_t overflowWrap = 0;
    uint8_t lineBreak = 0;
    std::string_view language;
    LineBreak::Memo* breakMemo = nullptr;  // the text entry's opportunities, kept between layouts
    // Read by the rich path only.
    uint8_t lineHeightMode = 0;  // 0 and 1 normal, 2 a multiple of the size, 3 px
    float lineHeight = 0;
    uint8_t whiteSpace = 0;
    float indent = 0;
    uint8_t clamp = 0;
    // The paragraphs' base direction: 0 left to right, 1 right to left, 2 each paragraph's
    // first strong character's.
    uint8_t direction = 0;
    const UiTextRect* exclusions = nullptr;  // each top, bottom, left inset, right inset
    uint32_t exclusionCount = 0;
};

struct TextMeasureResult {
    float layoutWidth = 0;  // the width when above 0, else the widest line
    float widestLine = 0;
    float height = 0;
};

struct SpanStyle {
    const FontFaceView* face = nullptr;  // null: the element's face
    float fontSize = 0;
    float letterSpacing = 0;
    uint32_t byteBegin = 0;
    uint32_t byteEnd = 0;
    uint8_t decoration = 0;  // 1 underline, 2 line-through
    uint16_t weight = 400;
    uint8_t noSynthesis = 0;  // kNoWeightSynthesis | kNoStyleSynthesis: fallback faces draw as they are
    uint8_t verticalAlign = 0;
    float shift = 0;
    int32_t parent = -1;
};

namespace UiTextLayout {

void LayoutPlain(const FontFaceView& face, std::string_view text, const TextLayoutParams& params,
                 const SpanStyle* spans, uint32_t spanCount, TextLayout& result);
// The plain path up to line breaking and line metrics (and the ellipsis cut of wrap mode 2).
TextMeasureResult MeasurePlain(const FontFaceView& face, std::string_view text, const TextLayoutParams& params,
                               const SpanStyle* spans, uint32_t spanCount);
// The widest stretch of glyphs between two break opportunities or line feeds, without the
// spaces that hang at its end, with the kerning inside it: the paragraph's min-content.
float PlainWidestWord(const FontFaceView& face, std::string_view text, const TextLayoutParams& params,
                      const SpanStyle* spans, uint32_t spanCount);

}  // namespace UiTextLayout
}  // namespace Oskeldar::Quorvane::Ui
