#pragma once
// What the plain and rich paragraph paths share: the font runs of the element and its
// spans, the byte ranges the top-level spans style, and whether two runs kern together.
// Private to the text layout library. Any thread.
#include <cstdint>
#include <string_view>
#include <vector>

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

// A glyph's quad with its pen at x on the baseline; asks for the glyph's mask when the
// atlas has no rectangle for it yet.
GlyphQuad MakeGlyphQuad(const FontRun& run, int32_t glyph, uint32_t codePoint, uint32_t runIndex, uint32_t line, float x,
                        float baseline);
// Underline and line-through quads over the span segments of decorated spans.
void EmitDecorations(const std::vector<FontRun>& runs, const SpanStyle* spans, uint32_t spanCount, TextLayout& out);

}  // namespace Oskeldar::Quorvane::Ui::UiTextLayout
