#pragma once
// The rich paragraph path, in the manner of a CSS inline formatting context: the text
// becomes items (glyphs, spaces, tabs, forced breaks, inline box edges, inline objects,
// anchors), white-space collapses or stays as the paragraph's mode says, lines break
// greedily at the break opportunities that Ui/Text/LineBreak.h finds in the whole
// paragraph's text (narrowed beside float exclusions), runs are measured
// rounded up to 1/64 px, lines get line boxes from the metrics of what stands on them under
// the line height in force, and glyphs, span segments, inline box rectangles, object and
// anchor placements are emitted. A clamp stops the height after its last line, which ends
// in an ellipsis; the lines after it keep their records and draw nothing.
//
// Any thread: the scratch is per thread.
#include <cstdint>
#include <string_view>

#include "Ui/TextLayout/PlainLayout.h"

namespace Oskeldar::Quorvane::Ui {

struct UiTextEntry;

// Lengths in px.
struct InlineBoxItem {
    uint32_t begin = 0, end = 0;  // bytes; end 0xFFFFFFFF on overflow
    float marginStart = 0, marginEnd = 0, edgeStart = 0, edgeEnd = 0, blockStart = 0, blockEnd = 0;
    uint8_t verticalAlign = 0;
    float shift = 0;
    uint8_t whiteSpace = 0;  // 0 inherit, 1 wrap, 2 nowrap
    uint8_t lineHeightMode = 0;
    float lineHeight = 0;
    float offsetX = 0, offsetY = 0;
    uint8_t textCase = 0;  // 0 inherit, else the case + 1
    uint8_t faceFlag = 0;  // 1: the box's text keeps its parent's run
};

struct InlineAtomicItem {
    float width = 0, height = 0, marginStart = 0, marginEnd = 0, blockStart = 0, blockEnd = 0;
    float baseline = -2;  // from the top, -1 or -2 none
    uint8_t verticalAlign = 0;
    float shift = 0;
};

struct InlineAnchorItem {
    uint32_t byte = 0;
    int32_t parent = -1;  // index among the boxes, -1 the paragraph
    uint8_t block = 0;
};

struct InlineLists {
    const InlineBoxItem* boxes = nullptr;
    uint32_t boxCount = 0;
    const InlineAtomicItem* objects = nullptr;
    uint32_t objectCount = 0;
    const InlineAnchorItem* anchors = nullptr;
    uint32_t anchorCount = 0;
};

namespace UiTextLayout {

void LayoutRich(const FontFaceView& face, std::string_view text, const TextLayoutParams& params,
                const SpanStyle* spans, uint32_t spanCount, const InlineLists& lists, TextLayout& result);
// The same up to the line positions: the widest line (with the first line's indent) and the
// height (stopping after the clamp's last line).
TextMeasureResult MeasureRich(const FontFaceView& face, std::string_view text, const TextLayoutParams& params,
                              const SpanStyle* spans, uint32_t spanCount, const InlineLists& lists);

// Quantities of the line box rules, exposed for their tests.
struct InlineMetrics {
    float ascent = 0, descent = 0, lineHeight = 0, above = 0, below = 0, shift = 0;
    int32_t parent = -1;
    uint8_t verticalAlign = 0;
    float length = 0;
    float fontSize = 0, xHeight = 0;
};
// mode 2: value is a multiple of the size; mode 3: px; else normal.
InlineMetrics RunMetrics(const FontFaceView& face, float scale, uint8_t lineHeightMode, float lineHeight);
// Adds the shift of m's vertical-align against its parent's metrics.
void VerticalAlignShift(const InlineMetrics& parent, InlineMetrics& m);

}  // namespace UiTextLayout
}  // namespace Oskeldar::Quorvane::Ui
