/*
 * Turns a face, scale and spacing into per-glyph measurements, and UTF-8 text into the code points
 * that get them. Make fixes every derived number once; Advance, Kerning and PushGlyph then only
 * read the run. DecodeParagraph filters the text first, dropping carriage returns and the tails of
 * emoji sequences, and PushGlyph turns one code point into exactly one PlainGlyph. Both paths that
 * size glyphs go through whole font units when the face gives its em and bake size, and through
 * plain scaling otherwise.
 */
#include "Ui/TextLayout/FontRun.h"

#include <algorithm>
#include <cmath>

#include "Ui/FontLoad/FallbackChains.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/GlyphMasks/MaskRaster.h"
#include "Ui/Text/Utf8.h"

namespace Oskeldar::Quorvane::Ui {
namespace {

// Halves round up: 649 gives 600, 650 gives 700.
int32_t Round100(int32_t w) { return (w + 50) / 100 * 100; }

struct Range {
    uint32_t first, last;
};

// Default_Ignorable_Code_Point (Unicode DerivedCoreProperties.txt), the ranges layout tests.
constexpr Range kIgnorable[] = {
    {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},   {0x115F, 0x1160},   {0x17B4, 0x17B5},
    {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},
    {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFF8},   {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

}  // namespace

bool IsBidiControl(uint32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

// Both ends of a range count. PushGlyph asks this only after the glyph lookup fails, so an
// ignorable the face does have is still measured.
bool IsDefaultIgnorable(uint32_t cp) {
    for (const Range& r : kIgnorable)
        if (cp >= r.first && cp <= r.last) return true;
    return false;
}

FontRun FontRun::Make(const FontFaceView* face, float scale, float letterSpacing, uint16_t weight, float wordSpacing) {
    FontRun r;
    r.face = face;
    r.scale = scale;
    r.letterSpacing = letterSpacing;
    r.wordSpacing = wordSpacing;
    // Without a face the scale and spacings are still set; lookups then fail and Kerning gives 0.
    if (!face) return r;
    const double U = face->unitsPerEm, D = face->bakePx;
    if (U > 0 && D > 0) {
        r.pixelSize = D * double(scale);
        // Font units per baked pixel. With U 2048 and D 32 it is 64, so a baked advance of 17 is
        // 1088 units, or 8.5 px at scale 0.5.
        r.hinting = U / D;
        // Pixels per unit with 32 fractional bits: 16 px over 2048 units gives 33554432. Kerning
        // shifts 16 of them away.
        r.fixedScale = int64_t(std::trunc(r.pixelSize * 65536.0)) * 65536 / int64_t(std::trunc(U));
    }
    const uint32_t space = FontFace::FindGlyph(*face, 0x20);
    if (space != 0xFFFFFFFFu) {
        const double a = face->glyphs[space].advance;
        r.spaceAdvance = r.hinting > 0
                             ? float(std::trunc(std::floor(r.hinting * a + 0.5) * r.pixelSize / U * 65536.0) / 65536.0)
                             : float(a * scale);
    }
    int32_t w = std::clamp<int32_t>(weight, 100, 900);
    w = Round100(w);
    const int32_t f = face->weight;
    // An unknown weight counts as 400 and may go lighter: 300 gives -1. A known one is only
    // thickened, from below 600 to 600 or more: 400 to 700 gives 3 steps.
    if (f == 0)
        r.emboldenSteps = (w - 400) / 100;
    else if (w >= 600 && f < 600)
        r.emboldenSteps = (w - Round100(std::clamp<int32_t>(f, 100, 900))) / 100;
    const bool synthetic = f != 0 && r.emboldenSteps > 0;
    // A synthesised bold thickens each side by half the masks' outline strength, at the
    // face's bake size; a face of unknown weight steps 1 % of the size a hundred.
    float u = synthetic ? 0.5f * SyntheticBoldStrength(float(r.pixelSize > 0 ? r.pixelSize : face->bakePx * scale)) /
                              (scale > 0 ? scale : 1.0f)
                        : float(r.emboldenSteps) * 0.01f * face->bakePx;
    const float t = face->distanceRange;
    if (t > 0) {
        // Keeps emboldenFraction within 0.45 of the distance range either way.
        u = std::clamp(u, -0.45f * t, 0.45f * t);
        r.emboldenFraction = u / t;
    }
    // Synthesised bold leaves embolden alone, so Advance does not widen those glyphs.
    if (synthetic)
        r.synthesis |= kSynthesisBold;
    else
        r.embolden = scale * u;
    if (face->synthesis & kSynthesisOblique) r.synthesis |= kSynthesisOblique;
    // Any letter spacing turns ligatures off, since a joined glyph could not be spaced inside.
    r.ligatures = face->ligatureCount > 0 && letterSpacing == 0 ? 1 : 0;
    return r;
}

// Embolden counts twice because both sides of the outline move.
float FontRun::Advance(const FontGlyph& g) const {
    double a;
    if (hinting > 0)
        a = std::trunc(std::floor(hinting * double(g.advance) + 0.5) * pixelSize / double(face->unitsPerEm) * 65536.0) /
            65536.0;
    else
        a = double(g.advance) * scale;
    return letterSpacing + float(a) + 2 * embolden;
}

// The binary search needs the face's pairs sorted by first, then second. Minus 100 units at 16 px
// over 2048 gives -0.78125.
float FontRun::Kerning(uint32_t first, uint32_t second) const {
    if (!face || !face->kerning || face->kerningCount == 0) return 0;
    const FontKernPair* begin = face->kerning;
    const FontKernPair* end = begin + face->kerningCount;
    const FontKernPair* it = std::lower_bound(begin, end, std::pair<uint32_t, uint32_t>(first, second),
                                              [](const FontKernPair& p, const std::pair<uint32_t, uint32_t>& k) {
                                                  return p.first != k.first ? p.first < k.first : p.second < k.second;
                                              });
    if (it == end || it->first != first || it->second != second) return 0;
    const double a = it->adjust;
    if (hinting > 0) {
        const int64_t units = int64_t(std::trunc(std::floor(hinting * a + 0.5)));
        // The right shift of a negative product is arithmetic, as in C++20.
        return float(double((units * fixedScale + 32768) >> 16) / 65536.0);
    }
    return float(a * scale);
}

// On failure out is untouched, which PushGlyph relies on to keep its defaults.
bool FontRun::FindGlyphRecord(uint32_t cp, PlainGlyph& out) const {
    if (!face) return false;
    if (cp > 0xFFFFF && ligatures) return false;  // ligature glyphs live under such code points
    const uint32_t index = FontFace::FindGlyph(*face, cp);
    if (index == 0xFFFFFFFFu) return false;
    const FontGlyph& g = face->glyphs[index];
    out.codePoint = cp;
    out.glyph = int32_t(index);
    out.advance = Advance(g);
    out.visible = g.x1 > g.x0 && g.y1 > g.y0 ? 1 : 0;
    return true;
}

void FontRun::PushGlyph(uint32_t runIndex, uint32_t cp, uint32_t& missing, std::vector<PlainGlyph>& out) const {
    PlainGlyph g;
    g.codePoint = cp;
    g.run = runIndex;
    if (cp == 0x0A) {
        g.lineFeed = 1;
    } else if (IsBidiControl(cp)) {
        // Bidi controls scope levels and are never drawn, whatever glyph a face gives them.
    } else if (cp == 0x09) {
        g.breakableSpace = 1;
        g.advance = 4 * spaceAdvance + letterSpacing;
    } else if (cp == 0x20) {
        g.breakableSpace = 1;
        if (FindGlyphRecord(cp, g)) g.advance += wordSpacing;
        else g.advance = wordSpacing;
        // Must follow the lookup, which sets visible from the glyph's box.
        g.visible = 0;
    } else if (FindGlyphRecord(cp, g)) {
        if (cp == 0xA0) g.advance += wordSpacing;
    } else if (!IsDefaultIgnorable(cp)) {
        // Counted even when the replacement glyph is found; that lookup also overwrites
        // g.codePoint.
        ++missing;
        FindGlyphRecord(kReplacementCharacter, g);
    }
    out.push_back(g);
}

// Returns whether to keep the code point. For 1F468 200D 1F469 only the first stays: the joiner
// sets joined, and the next emoji is swallowed while emoji stays set for further joins.
bool EmojiSequenceFilter::Take(uint32_t cp) {
    if (emoji && joined) {
        joined = false;
        if (FontFallback::InEmojiSet(cp)) return false;
    }
    if (emoji) {
        if (cp == 0x200D) {
            joined = true;
            return false;
        }
        joined = false;
        if (cp == 0xFE0E || cp == 0xFE0F || (cp >= 0x1F3FB && cp <= 0x1F3FF) || (cp >= 0xE0020 && cp <= 0xE007F))
            return false;
    }
    // FE0F makes a preceding symbol such as 2764 an emoji; after a digit, below 2000, it is kept.
    if (wide && cp == 0xFE0F) {
        emoji = true;
        return false;
    }
    wide = cp >= 0x2000;
    emoji = wide && IsEmojiPresentation(cp);
    return true;
}

// Offsets refer to the original bytes, so dropped code points leave gaps: in "a\r\nb" the line
// feed is at 2 and b at 3.
void DecodeParagraph(std::string_view text, std::vector<DecodedCodePoint>& out) {
    out.clear();
    EmojiSequenceFilter filter;
    for (size_t at = 0; at < text.size();) {
        const uint64_t d = DecodeUtf8(text, at);
        const uint32_t cp = Utf8CodePoint(d), length = Utf8Length(d);
        if (cp != 0x0D && cp != 0xFEFF && filter.Take(cp)) out.push_back({cp, uint32_t(at), length});
        at += length;
    }
}

}  // namespace Oskeldar::Quorvane::Ui
