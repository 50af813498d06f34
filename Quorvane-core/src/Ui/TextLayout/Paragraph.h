#pragma once
// What the plain and rich paragraph paths share: the font runs of the element and its
// spans, the byte ranges the top-level spans style, and whether two runs kern together.
// Private to the text layout library. Any thread.
#include <cstdint>
#include <string_view>
#include <vector>

#include "Ui/Text/LineBreak.h"
#include "Ui/TextLayout/FontRun.h"
#include "Ui/TextLayout/PlainLayout.h"
#include "Ui/TextStore/UiTextLayout.h"

namespace Oskeldar::Quorvane::Ui::UiTextLayout {

struct SpanRange {
    uint32_t begin = 0, end = 0, run = 0;
};

// Run 0 from the element's face at scale, run n from span n - 1 (a copy of run 0 when that
// span's face or size cannot lay anything out).
void BuildRuns(const FontFaceView& face, float scale, const TextLayoutParams& params, const SpanStyle* spans,
               uint32_t spanCount, std::vector<FontRun>& runs);
// Top-level spans by begin; a span starting inside an earlier one styles only the bytes
// after it.
void BuildSpanRanges(std::string_view text, const SpanStyle* spans, uint32_t spanCount, std::vector<SpanRange>& out);
// The run of the range holding byte, else 0; `at` walks forward with non-decreasing bytes.
uint32_t RunOfByte(const std::vector<SpanRange>& ranges, uint32_t byte, size_t& at);
// Same face tables, scale, spacing and embolden.
bool Kernable(const FontRun& a, const FontRun& b);

// The break iterator's rules of a paragraph: word-break's own values (break-all, keep-all),
// line-break and the language.
LineBreak::Rules BreakRules(const TextLayoutParams& params);
// Whether a word that fits no line may break between any two grapheme clusters
// (overflow-wrap: anywhere or break-word).
bool BreaksInsideWords(const TextLayoutParams& params);

// A stretch [begin, end) of a paragraph's code points that HarfBuzz shapes.
struct ShapingStretch {
    uint32_t begin = 0, end = 0;
    uint32_t script = 0;  // HarfBuzz's tag
    uint8_t level = 0;    // the bidirectional level of all its code points
};

// One glyph of a shaped stretch, in the stretch's logical order: a right-to-left stretch's
// glyphs are HarfBuzz's reversed, so that putting the stretch in visual order draws them as
// HarfBuzz placed them.
struct ShapedRunGlyph {
    uint32_t codePoint = 0;  // the face record's key
    int32_t glyph = -1;      // the record's index
    uint32_t cluster = 0;    // the stretch's code point that starts the glyph's cluster
    float advance = 0;
    float dx = 0, dy = 0;    // px from the pen and baseline, y down
    uint8_t visible = 0;
    uint8_t rightToLeft = 0;
};

// The stretches of a paragraph's code points (each with its run) that need shaping: code
// points of one run and one script (Common and Inherited take their neighbours' script) of a
// script that joins or reorders, or holding a combining mark, then only the space-separated
// words that hold one (the whole stretch in a right-to-left script). Never across a line
// feed, a tab, an object or a change of bidirectional level (levels may be null: all 0).
void FindShapingStretches(const uint32_t* codePoints, const uint32_t* runs, const uint8_t* levels, uint32_t count,
                          std::vector<ShapingStretch>& out);
// Shapes one stretch with the run's face, right to left at an odd level; false when the face
// has no shaping copy or a glyph HarfBuzz gives has no record in the face (the stretch then
// takes the face tables' path).
bool ShapeStretch(const FontRun& run, const uint32_t* codePoints, uint32_t count, const ShapingStretch& stretch,
                  bool kerning, std::vector<ShapedRunGlyph>& out);
// The paragraph's bidirectional levels into `levels` (one per code point); left empty when
// every level is 0 (a left-to-right paragraph without right-to-left text or controls).
void ParagraphLevels(const uint32_t* codePoints, uint32_t count, uint8_t direction, std::vector<uint8_t>& levels);

// A glyph's quad with its pen at x on the baseline; asks for the glyph's mask when the
// atlas has no rectangle for it yet.
GlyphQuad MakeGlyphQuad(const FontRun& run, int32_t glyph, uint32_t codePoint, uint32_t runIndex, uint32_t line, float x,
                        float baseline, float dx = 0, float dy = 0);
// Underline and line-through quads over the span segments of decorated spans.
void EmitDecorations(const std::vector<FontRun>& runs, const SpanStyle* spans, uint32_t spanCount, TextLayout& out);

}  // namespace Oskeldar::Quorvane::Ui::UiTextLayout
