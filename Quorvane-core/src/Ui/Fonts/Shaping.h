#pragma once
// HarfBuzz shaping over a run-time face's own bytes, for the scripts the face tables alone
// cannot draw: joined scripts (Arabic, Syriac), the Indic and South-East Asian scripts whose
// clusters reorder and stack, and any text holding combining marks. The face keeps a copy of
// the file (the instance a variable font was cut to), so the font HarfBuzz reads is the one
// the face's records were built from; faces over the same bytes share one copy. Positions
// are in font units.
//
// Any thread once made: the HarfBuzz font is immutable and each thread has its own buffer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

struct ShapingFace;

struct ShapedGlyph {
    uint32_t glyphId = 0;
    uint32_t cluster = 0;  // index of the first input code point of the glyph's cluster
    int32_t advance = 0;   // font units
    int32_t offsetX = 0, offsetY = 0;  // font units, y up
};

namespace Shaping {

// The face over a copy of the bytes; glyphCodePoints pairs (glyph id, code point) name the
// face record that draws each cmap glyph. Null when HarfBuzz cannot read the bytes.
std::shared_ptr<const ShapingFace> MakeFace(const uint8_t* data, size_t size,
                                            std::vector<std::pair<uint32_t, uint32_t>> glyphCodePoints);
// The bytes of the font files the live faces hold, each file once however many faces share it.
uint64_t FontFileBytesHeld();
uint32_t UnitsPerEm(const ShapingFace& face);
// The code point whose face record draws the glyph, or 0xFFFFFFFF.
uint32_t CodePointOfGlyph(const ShapingFace& face, uint32_t glyphId);

// A code point of a script that is shaped here: Arabic, Syriac, the Indic scripts, Thai,
// Lao, Khmer, Myanmar.
bool IsShapedScript(uint32_t codePoint);
// General category Mn, Mc or Me.
bool IsMark(uint32_t codePoint);
// The Unicode script of a code point as HarfBuzz's tag; Common and Inherited are 'Zyyy' and
// 'Zinh'.
uint32_t ScriptOf(uint32_t codePoint);
bool IsRightToLeftScript(uint32_t script);
// Unicode's mirrored glyph of a bracket or other mirrored character, else the code point.
uint32_t Mirror(uint32_t codePoint);

enum class Direction : uint8_t { FromScript = 0, LeftToRight = 1, RightToLeft = 2 };

// Shapes the code points as one run. Glyphs come in HarfBuzz's order: left to right as drawn,
// so a right-to-left run's first glyph is its last cluster. False when the face gives no
// glyph for one of them (glyph 0).
// `script` is HarfBuzz's tag, 0 to guess it from the text.
bool Shape(const ShapingFace& face, const uint32_t* codePoints, uint32_t count, uint32_t script, Direction direction,
           bool kerning,
           bool ligatures, std::vector<ShapedGlyph>& out, bool& rightToLeft);

// The glyphs the face's substitutions can reach from the cmap glyphs of the code points, less
// those glyphs themselves; ascending, at most `cap`.
std::vector<uint32_t> SubstitutionClosure(const uint8_t* data, size_t size, const std::vector<uint32_t>& codePoints,
                                          uint32_t cap);

}  // namespace Shaping
}  // namespace Oskeldar::Quorvane::Ui
