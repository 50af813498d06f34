#include "Ui/TextStore/UiTextLayout.h"

namespace Oskeldar::Quorvane::Ui {

void TextLayout::Clear() {
    quads.clear();
    lines.clear();
    spanSegments.clear();
    runDrawInfo.clear();
    inlineBoxRects.clear();
    inlineObjects.clear();
    anchors.clear();
    runMetricHints.clear();
    packedHints.clear();
    maskSmoothing.clear();
    runSynthesis.clear();
    runSizes.clear();
    spanFonts.clear();
    maskGeneration = 0;
    layoutWidth = 0;
    widestLine = 0;
    height = 0;
    missingGlyphs = 0;
}

bool UiTextLayoutKey::Equals(const UiTextLayoutKey& a, const UiTextLayoutKey& b) {
    return a.textRevision == b.textRevision && a.font == b.font && a.fontRegistryRevision == b.fontRegistryRevision &&
           a.locRevision == b.locRevision && a.spanRevision == b.spanRevision &&
           a.inlineBoxRevision == b.inlineBoxRevision && a.rectRevision == b.rectRevision && a.fontSize == b.fontSize &&
           a.width == b.width && a.letterSpacing == b.letterSpacing && a.lineSpacing == b.lineSpacing &&
           a.align == b.align && a.kerning == b.kerning && a.wrap == b.wrap && a.weight == b.weight &&
           a.noSynthesis == b.noSynthesis &&
           a.lineHeightMode == b.lineHeightMode && a.lineHeight == b.lineHeight && a.whiteSpace == b.whiteSpace &&
           a.textCase == b.textCase && a.wordBreak == b.wordBreak && a.overflowWrap == b.overflowWrap &&
           a.lineBreak == b.lineBreak && a.wordSpacing == b.wordSpacing &&
           a.indent == b.indent && a.clamp == b.clamp && a.direction == b.direction;
}

}  // namespace Oskeldar::Quorvane::Ui
