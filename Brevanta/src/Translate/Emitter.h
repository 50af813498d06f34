#pragma once
// The writing side of the translator: queues node lines while the line list is built,
// then writes the whole document (canvas line, font faces, node lines in order) through
// the translator's text builder with one reserve. Same thread as its translator.
#include <cstdint>
#include <string_view>

#include "Translate/Translator.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

// The deepest line the document holds: the browser frames a page one level down, and the
// runtime takes 64 levels. Elements nested deeper are drawn flattened at the element
// depth (in document order, with their own styles), leaving two levels for their
// background, marker and text lines.
inline constexpr std::uint32_t kMaxLineDepth = 63;
inline constexpr std::uint32_t kFlatElementDepth = kMaxLineDepth - 2;

class UiDocEmitter {
public:
    explicit UiDocEmitter(Translator& t) noexcept : t_(t) {}

    Core::Status AddLine(std::uint8_t kind, std::uint32_t index, std::uint32_t depth, std::uint8_t layer = 0);
    void EmitLines();
    std::uint64_t EstimateSize() const;
    void EmitCanvasLine();
    void EmitFontFaces();
    void PromoteBackgroundHolders();
    void EmitElement(std::uint32_t e);

    void Attr(std::string_view key, std::string_view value);
    void AttrNumber(std::string_view key, double v);
    void AttrUnsigned(std::string_view key, std::uint64_t v);
    void AttrLength(std::string_view key, double px);
    void AttrLineHeight(std::string_view key, std::uint8_t kind, double value);
    void AttrZ(std::uint32_t e);
    void AttrBoxZ(std::uint32_t e);  // the element's own box and background lines
    void AppendExtraAttrs(std::uint32_t e, int run);
    void AttrBoxLength(std::string_view key, const Length& l);
    void AttrResolvedLength(std::string_view key, std::uint32_t e, std::uint16_t p, const Length& l, double base);
    void AttrSize(std::string_view key, std::uint32_t e, int axis, const Length& l);
    // The percentage form when a fraction is left, else the 1/64 form of the pixels.
    void AttrPercentOrPixels(std::string_view key, const Length& l);
    void WriteStacking(std::uint32_t e);
    void WriteTintFlagsCorner(std::uint32_t e);
    // The canvas panel's layers lie under the boxes of negative z-index, as its colour does.
    void WriteCanvasLayersZ();
    // The box of the canvas line that repeats the gradients past a root shorter than the window.
    void WriteCanvasRepeatBox();
    void WriteTranslation(std::uint32_t e, const TranslationRecord& r);
    void AppendTranslateComponent(const Length& l);

    // Geometry keys.
    void WritePosition(std::uint32_t e);
    void WriteSize(std::uint32_t e);
    void WriteReplacedSize(std::uint32_t e);
    void WriteMinMax(std::uint32_t e, double extraWidth, double extraHeight);
    void AttrMinMaxPx(std::string_view key, std::uint32_t e, int index, double px);
    void AttrMinMaxPercent(std::string_view key, std::uint32_t e, int index, int axis, const Length& l, double base);
    void WriteMargins(std::uint32_t e);
    void WritePaddings(std::uint32_t e);
    void WriteBorders(std::uint32_t e);
    void WriteAspect(std::uint32_t e);

    // Fixed panels between an element and its content.
    void EmitTableCell(std::uint32_t table);
    void EmitDetailsContent(std::uint32_t details);
    void EmitPseudoPanel(std::uint32_t e);

    // Replaced content keys.
    void WriteNaturalWidth(std::uint32_t e);
    // A loaded model's file, stage and playback, its corner and its visual style; the keys
    // are written even without a model row, so the line always parses.
    void WriteModel(std::uint32_t e);
    // Whether a src was written.
    bool WriteImageSource(std::uint32_t e, std::uint32_t row, std::uint8_t fit, std::uint16_t property,
                          const PositionPair& pair);
    void WriteFitPos(std::uint32_t e, const PositionPair& pair);
    // The image child that draws a box's k-th url background layer, topmost first.
    void EmitImage(std::uint32_t e, std::uint32_t k);
    // The url layer k's source, fit, position and tiles on the current line.
    void WriteBackgroundImageKeys(std::uint32_t e, std::uint32_t k);
    void WriteBackgroundName(std::uint32_t e, std::uint32_t k);
    void EmitMarkerImage(std::uint32_t e);
    // A background layer that is an SVG document: a vector placed and fitted as the
    // layer's size and position say.
    void EmitBackgroundVector(std::uint32_t e, std::uint32_t k, const NestedDocument& d);
    // The broken-image icon of img `e` (line kind 12) and its pieces (kinds 13 on).
    void EmitBrokenIcon(std::uint32_t e);
    void EmitBrokenIconPiece(std::uint32_t e, std::uint32_t piece);
    // Form controls: the shown text (line kind 23), a drop-down's chevron (kind 24) and its
    // path, a checkbox's or radio's paths, the native frame and the baseline's height.
    void EmitFormText(std::uint32_t e);
    void EmitChevron(std::uint32_t e);
    void EmitOptionWidth(std::uint32_t o);  // kind 25: an option measured for a drop-down's width
    void EmitListOption(std::uint32_t o, bool text);
    void EmitGrip(std::uint32_t e);  // kind 28: a textarea's resize grip, and its path
    void EmitGripPath(std::uint32_t depth);  // kinds 26 and 27: a list box's row and its text
    void EmitChevronPath(std::uint32_t e, std::uint32_t depth);
    void EmitControlMarks(std::uint32_t e, std::uint32_t depth);
    void WriteNativeFrame(std::uint32_t e);
    // An editable field's text style, colours, value and placeholder, on its own line.
    void WriteEditableField(std::uint32_t e);
    double ControlBaselineDrop(std::uint32_t e);  // -1 when it has no text line to sit on
    void WriteSvgImage(std::uint32_t e, const NestedFrame& d);
    void WriteVectorFrame(bool hasViewBox, const double* viewBox, std::string_view fit);

    // The vector an element line shows: an image's nested SVG document or an inline SVG
    // root, at most one; neither for a model, a broken image or any other element. The
    // line's keyword and its child lines both follow it.
    struct ShownVector {
        const NestedDocument* nested = nullptr;
        const SvgRoot* root = nullptr;
    };
    ShownVector VectorOf(std::uint32_t e) const;
    // Vector lines: grad, clip and path lines of an SVG root, and its element panels.
    void EmitVectorLines(std::uint32_t e, std::uint32_t depth);
    void EmitNestedLines(const NestedDocument& d, std::uint32_t depth);
    void EmitSvgRootLines(const SvgRoot& root, std::uint32_t depth);
    void EmitGradLine(const SvgGradientRecord& g, std::uint32_t depth);
    void EmitClipLine(const SvgClipRecord& c, std::uint32_t depth);
    void EmitPathLine(const SvgPathRecord& p, std::uint32_t depth);
    void EmitSvgElementPanels(std::uint32_t e, const SvgRoot& root, std::uint32_t depth);
    void EmitSvgTextLines(std::uint32_t e, const SvgRoot& root, std::uint32_t depth);
    void AttrPaint(std::string_view key, const SvgPaint& paint);
    void AttrTransform(const Compile::SvgTransform& m);

    // Layout keys.
    void WriteLayout(std::uint32_t e);
    void WriteFlexContainer(std::uint32_t e);
    void WriteGridContainer(std::uint32_t e);
    void WriteGaps(std::uint32_t e);
    void AttrAlignment(std::string_view key, std::uint32_t e, std::uint16_t p, std::string_view fallback);
    void WriteLayoutItem(std::uint32_t e);
    void WriteFlexItem(std::uint32_t e);
    void WriteColumns(std::uint32_t e);
    void WriteTable(std::uint32_t e);
    void WriteTablePart(std::uint32_t e);
    void AttrFixed(std::string_view key, std::int64_t count);
    void AttrLineRange(std::string_view key, std::uint32_t a, std::uint32_t b);
    void AttrTrackList(std::string_view key, std::uint32_t e, std::uint16_t templ, std::uint16_t autos,
                       std::uint32_t areaCount);
    void AttrGridLines(std::string_view key, std::uint32_t e, std::uint16_t start, std::uint16_t end);
    void WriteGridItemLines(std::uint32_t e);

    // Inline placement keys.
    void WriteInlineBox(std::uint32_t e);
    void WriteInlineOffset(std::uint32_t e);
    void WriteAtomicInline(std::uint32_t e);
    void WriteInlineVerticalAlign(std::uint32_t e);
    void AttrPair(std::string_view key, double a, double b);

    // Text lines.
    void EmitText(std::uint32_t run);
    void EmitSpan(std::uint32_t e);
    void EmitMarker(std::uint32_t e);
    void WriteTextStyle(const TextStyle& s, bool keepBreaks);
    // The placeholder of a text field, placed in the control's padding box.
    void EmitPlaceholderText(std::uint32_t p);
    std::uint32_t PlaceholderColour(std::uint32_t p);  // its text colour under its opacity
    PlaceholderPlacement PlaceholderMetrics(std::uint32_t p, TextStyle& s);
    // The line of text `s` at font size `fp` in control `c`: centred on the control's own
    // metrics when its height is known. Reports go to `p`.
    PlaceholderPlacement ControlLineMetrics(std::uint32_t c, double fp, TextStyle& s, std::uint32_t p);
    std::string_view PlaceholderText(std::uint32_t c, bool keepBreaks);
    void WritePlaceholderIndent(std::uint32_t p);
    void WriteInlineName(std::string_view prefix, std::uint32_t e);
    bool FillsHeight(std::uint32_t run);
    void WriteIndent(std::uint32_t run);
    void WriteTextShadow(std::uint32_t e);
    void ReportInlineLosses(std::uint32_t run);

    // The element's own name prefix, with "-" after one that a fixed line kind uses.
    void WriteElementName(std::uint32_t e);
    void WriteName(std::string_view prefix, std::uint32_t e);

private:
    void WriteLine(const LineRecord& line);
    Translator& t_;
};

// Prefixes that line kinds other than the element line write.
bool IsFixedLinePrefix(std::string_view prefix) noexcept;

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
