#pragma once
// One font run of a paragraph: a face at a scale with its letter and word spacing and the
// synthetic emboldening of its requested weight. A face of known weight lighter than 600
// under text of 600 or more is drawn as a synthesised bold, and a face its view marks
// oblique is drawn slanted: both come from the glyph masks' outlines and keep the face's
// advances, as Chromium's do; only the distance fields of larger text thicken by
// `emboldenFraction` instead. Advances are the face's advances rounded to
// whole font units and scaled back in 16.16 fixed point, kerning in 32.32 with a 64-bit
// product, so text lays out on the same pixel grid as hinted rasterisation. Also the
// decoding of paragraph text: UTF-8, skipped carriage returns and byte-order marks, and the
// emoji sequence filter that draws a joined sequence as its first emoji.
//
// Any thread: a run only reads its face view.
#include <cstdint>
#include <string_view>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

struct FontFaceView;
struct FontGlyph;

// One code point of a plain paragraph.
struct PlainGlyph {
    uint32_t codePoint = 0;
    int32_t glyph = -1;  // index in the run's face, -1 none
    uint32_t run = 0;
    float advance = 0;
    float kerning = 0;  // before this glyph
    uint8_t lineFeed = 0;
    uint8_t breakableSpace = 0;  // U+0020 and U+0009
    uint8_t visible = 0;         // the glyph's box is not empty
    uint8_t shaped = 0;          // placed by HarfBuzz: kerned already, never kerned again
    uint8_t level = 0;           // embedding level: odd levels are drawn right to left
    uint8_t breakBefore = 0;     // a line may start here (set when the paragraph wraps)
    float dx = 0, dy = 0;        // the shaper's offset from pen and baseline, px, y down
};

struct FontRun {
    const FontFaceView* face = nullptr;
    float scale = 0;
    float letterSpacing = 0;
    float wordSpacing = 0;
    double hinting = 0;     // units per em / design size; 0 without hinting
    double pixelSize = 0;   // design size x scale
    int64_t fixedScale = 0; // pixel size in 16.16 x 65536 / units per em
    float spaceAdvance = 0;
    int32_t emboldenSteps = 0;      // hundreds of weight synthesised, negative to thin
    float embolden = 0;             // px at the run's scale
    float emboldenFraction = 0;     // of the face's distance range
    uint8_t synthesis = 0;          // kSynthesis* styles drawn from the face's outlines
    uint8_t ligatures = 0;

    static FontRun Make(const FontFaceView* face, float scale, float letterSpacing, uint16_t weight, float wordSpacing);
    float Advance(const FontGlyph& glyph) const;
    float Kerning(uint32_t first, uint32_t second) const;
    bool FindGlyphRecord(uint32_t codePoint, PlainGlyph& out) const;
    void PushGlyph(uint32_t runIndex, uint32_t codePoint, uint32_t& missing, std::vector<PlainGlyph>& out) const;
};

// The marks, embeddings, overrides and isolates of the bidirectional algorithm.
bool IsBidiControl(uint32_t codePoint);
// Unicode's Default_Ignorable_Code_Point, as the 17 ranges text layout tests.
bool IsDefaultIgnorable(uint32_t codePoint);

// The emoji sequence filter, fed every decoded code point in order.
struct EmojiSequenceFilter {
    bool emoji = false;   // the last taken code point is an emoji
    bool joined = false;  // a U+200D followed that emoji
    bool wide = false;    // the last taken code point is U+2000 or above
    // True when the code point is drawn; false when it continues or decorates a sequence.
    bool Take(uint32_t codePoint);
};

struct DecodedCodePoint {
    uint32_t codePoint = 0;
    uint32_t byte = 0;    // first byte in the text
    uint32_t length = 0;  // bytes
};

// The code points of a paragraph that are drawn, with their byte ranges.
void DecodeParagraph(std::string_view text, std::vector<DecodedCodePoint>& out);

}  // namespace Oskeldar::Quorvane::Ui

namespace Oskeldar::Quorvane::Ui {

struct TextLayout;
struct RunMetricHint;
struct RunPackedHint;

namespace UiTextLayout {

// The glyph-mask hints of a laid-out paragraph, one set per run: hinted x-height, cap height
// and ascender, the mask smoothing flag, the run's mask pixel size, and per quad of a run
// with a valid packed hint its baseline offset and capital-or-digit flag.
void RunHints(const std::vector<FontRun>& runs, TextLayout& layout);
RunMetricHint MetricHint(const FontRun& run);
RunPackedHint PackHint(const RunMetricHint& hint);
// Digits, and letters whose lower case differs (a 592-bit table below U+0250, built once).
bool IsCapitalOrDigit(uint32_t codePoint);

}  // namespace UiTextLayout
}  // namespace Oskeldar::Quorvane::Ui
