#pragma once
// The working state of one translation: the element table (one arena column per
// attribute, indexed by element), the flat table of computed values shared between
// elements with equal cascade rows, the report lists and the process-wide property slot
// map. Lives on the thread's scratch block for one call; one thread only.
#include <array>
#include <climits>
#include <limits>
#include <memory>
#include <utility>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Css/CssValue.h"
#include "Translate/ScratchArena.h"
#include "Translate/Svg.h"
#include "Translate/Translate.h"
#include "Translate/UiDocWriter.h"

namespace Oskeldar::Brevanta::Css {
class StyleContext;
struct CascadeOutput;
struct GridArea;
struct GridAreas;
struct CascadeEntry;
class GradientRampCache;
}  // namespace Oskeldar::Brevanta::Css

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Css::CssValue;

inline constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;
// The forms a broken img draws in (Translator::BrokenImageForm).
inline constexpr std::uint32_t kBrokenIconPieces = 10;
// The line kinds of a form control's drawn content (after the broken-image icon's).
inline constexpr std::uint8_t kFormTextLine = 23, kChevronLine = 24, kOptionWidthLine = 25,
                                kListOptionLine = 26, kListOptionTextLine = 27, kGripLine = 28;
// A box's clip of its backgrounds drawn against the window, and the panel of its fixed gradients.
inline constexpr std::uint8_t kFixedWindowLine = 29, kFixedGradientLine = 30;
// The panels under the root that draw the canvas's scrolling background layers: over the
// root's box, and its gradients repeated past a root shorter than the window.
inline constexpr std::uint8_t kCanvasLayersLine = 31, kCanvasRepeatLine = 32;
inline constexpr std::uint8_t kBrokenNone = 0, kBrokenAlt = 1, kBrokenIcon = 2, kBrokenFramed = 3, kBrokenNothing = 4;
inline constexpr std::uint32_t kMaxElements = 65533;
// The deepest element of the translator's table (the root at 0).
inline constexpr std::uint32_t kMaxTreeDepth = 512;

// {kind 0 none, 1 auto, 2 length}; the value is px + fraction × base.
struct Length {
    std::uint8_t kind = 0;
    double px = 0;
    double fraction = 0;
};

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// position 3 absolute, 4 fixed: out of normal flow.
inline bool OutOfFlow(std::uint8_t position) { return position == 3 || position == 4; }
inline bool ZeroLength(const Length& l) { return l.kind == 2 && l.px == 0 && l.fraction == 0; }
inline bool PixelLength(const Length& l) { return l.kind == 2 && l.fraction == 0; }

struct TextStyle {
    std::uint32_t colour = 0xFF000000u;
    double size = 16;
    double letterSpacing = 0;
    double wordSpacing = 0;
    std::uint16_t weight = 400;
    std::uint8_t face = 0;
    std::uint8_t italic = 0;
    std::uint8_t noSynthesis = 0;  // font-synthesis leaves out: 1 weight, 2 style
    std::uint8_t align = 0;       // 0 start or left, 1 center, 2 end or right, 3 other
    std::uint8_t whiteSpace = 0;  // 0 normal, 1 nowrap, 2 pre, 3 pre-wrap, 4 pre-line
    std::uint8_t transform = 0;   // 0 none, 1 uppercase, 2 lowercase, 3 capitalize
    std::uint8_t wordBreak = 0;   // 0 normal, 1 break-all, 2 keep-all, 3 anywhere, 4 break-word
    std::uint8_t overflowWrap = 0;  // beside break-all or keep-all: 1 anywhere, 2 break-word
    std::uint8_t lineBreak = 0;     // 0 auto, 1 loose, 2 normal, 3 strict, 4 anywhere
    std::uint8_t lineHeightKind = 0;  // 0 normal, 1 number, 2 px
    double lineHeight = 0;
    std::uint8_t rightToLeft = 0;  // the paragraphs' base direction
};

struct LineHeight {
    std::uint8_t kind = 0;
    double value = 0;
};

struct Tint {
    std::uint32_t colour = 0;
    std::uint8_t set = 0;
};

// The replaced width and height an element line writes.
struct ReplacedSize {
    Length width{1, 0, 0}, height{1, 0, 0};
};

// A natural size; 0 where unknown.
struct NaturalSize {
    double width = 0, height = 0, ratio = 0;
};

struct TextRange {
    std::uint32_t offset = 0, length = 0;
};

struct Sides {
    Length v[4];  // left, top, right, bottom
};

// Per property id: low byte group − 1, high byte slot; 0xFF00 without a slot.
struct PropertySlotMap {
    static constexpr std::uint16_t kNoSlot = 0xFF00;
    std::uint16_t entry[428];
    std::uint8_t handled[3][428];
    std::vector<std::uint16_t> properties[3];
    std::vector<CssValue> defaults[3];

    PropertySlotMap();
    static const PropertySlotMap& Get();  // built once per process
    bool HasSlot(std::uint32_t p) const noexcept { return p < 428 && entry[p] != kNoSlot; }
    std::uint32_t Group(std::uint32_t p) const noexcept { return (entry[p] & 0xFF) + 1u; }
    std::uint32_t Slot(std::uint32_t p) const noexcept { return entry[p] >> 8; }
};

// The key of a (property, value) pair in the report sets; the top bit of the first word stays free.
std::pair<std::uint64_t, std::uint64_t> ReportKey(std::uint16_t p, CssValue v);

// Property ids by side (left, top, right, bottom); the sizes as min-width, max-width,
// min-height, max-height.
struct SidePropertyIds {
    std::uint16_t margin[4], padding[4], inset[4], borderStyle[4], borderWidth[4], borderColour[4], minMax[4];
};
const SidePropertyIds& SideProperties();

// Property and keyword ids by name (0 when unknown).
std::uint16_t PropertyId(std::string_view name);
std::uint16_t KeywordId(std::string_view name);

struct LengthContext {
    double fontSize, rootFontSize, lineHeight, rootLineHeight, viewportWidth, viewportHeight, ch, rootCh;
    // The face's x height, cap height and ideographic advance in px; below 0 when not
    // given (0.5em, the ascent share and 1em stand in).
    double ex = -1, cap = -1, ic = -1, rootEx = -1, rootCap = -1, rootIc = -1;
    // The query container's content width and height; below 0 when not known.
    double containerWidth = -1, containerHeight = -1;
};
struct Basis {
    double value = 0;
    bool known = false;
};
struct Resolved {
    double px = 0;
    bool ok = false;
};
struct ResolvedPct {
    double px = 0, fraction = 0;
    bool ok = false;
};
struct Limits {
    double min = 0, max = 0;
};

Resolved UnitFactor(std::uint8_t unit, const LengthContext& c);
Resolved EvalLength(const Css::StyleContext& styles, CssValue v, const LengthContext& c, Basis basis);
Resolved EvalMathFunction(const Css::StyleContext& styles, CssValue v, const LengthContext& c, Basis basis);
bool HasRelativeUnit(const Css::StyleContext& styles, CssValue v);
// A length in units of the element's parent's font (em, ex, cap, ch, ic, lh).
bool HasParentFontUnit(const Css::StyleContext& styles, CssValue v);
bool HasPercentage(const Css::StyleContext& styles, CssValue v);
double SnapToSixtyFourth(double px, double base);

struct ResolvedLength {
    double value = 0;
    bool ok = false;
};
// A length against a base: a pure px length needs none, a percentage a known base.
ResolvedLength ResolveLengthAgainst(const Length& l, double base);

struct SizeRange {
    double min = 0, max = 0;
};
struct ReplacedBox {
    double width = 0, height = 0;
};
// A size with a ratio brought within its ranges, the ratio kept where the ranges allow;
// derived values floor to 1/64 px.
ReplacedBox ConstrainReplacedSize(double w, double h, SizeRange wr, SizeRange hr);

// A natural length at a srcset density, rounded to 1/64 px.
double ScaleByDensity(double n, double density);

// The two position values an image is placed by, and the properties they come from.
struct PositionPair {
    std::uint16_t xProperty = 0, yProperty = 0;
    CssValue x{}, y{};
    bool set = false;
};

// The frame of an SVG document shown as an image, and what its translation could not keep.
struct NestedFrame {
    bool hasViewBox = false;
    double viewBox[4] = {0, 0, 0, 0};
    std::string_view preserveAspectRatio;
    std::span<const std::pair<std::uint8_t, std::uint16_t>> untranslated;  // {reason, property}
};

// Where a placeholder's text line starts below the control's top padding.
struct PlaceholderPlacement {
    double offset = 0;
    bool heightKnown = false;
    double baselineDrop = -1;  // content bottom to the text's baseline; -1 when unknown
};

// The layers of an element's background-image, topmost first, and how they split around
// the last url layer.
struct BackgroundLayers {
    std::span<const CssValue> list;  // empty for a single layer, held in `single`
    CssValue single{};
    std::uint32_t count = 0;
    CssValue Item(std::uint32_t i) const noexcept { return list.empty() ? single : list[i]; }
    std::int32_t imageLayer = -1;  // the lowest url layer
    std::int32_t topImage = -1;    // the highest url layer
    std::uint32_t images = 0;      // url layers
    std::uint32_t lower = 0, upper = 0, between = 0;
    bool split = false;  // the url layers are drawn by image lines of their own
};

// A page-local clipPath by the interned key of its id; element -1 when an earlier node
// holds the id.
struct ClipPathEntry {
    std::uint32_t key = 0;
    std::int32_t element = -1;
    std::uint32_t node = 0;
};

// A run of self-collapsing blocks among siblings: positions in the parent's child list.
struct MarginRun {
    std::uint32_t previous = 0xFFFFFFFFu;
    std::size_t start = 0, end = 0;
    std::uint32_t next = 0xFFFFFFFFu;
    bool stoppedByContent = false;
};

// The default box of a form control; exact when the family's metrics round.
struct ControlBox {
    double width = 0, height = 0;
    bool exact = false;
};

// Border-box content widths; compressible when replaced content shrank to its minimum.
struct ContentWidthsRecord {
    double minContent = 0, maxContent = 0;
    bool compressible = false, ok = false;
};

template <typename T>
using Column = std::pmr::vector<T>;

// One node line of the document, in document order; depth 0 is the canvas line.
struct LineRecord {
    std::uint8_t kind = 0;  // 0 viewport panel .. 11 placeholder text, 12-22 broken-image icon, 23-24 form controls
    std::uint32_t index = 0;
    std::uint32_t depth = 0;
    std::uint8_t layer = 0;  // which url background layer an image line draws, topmost 0
};

// The text and number of one grid line placement; number 0 for auto, spans and negative lines.
struct GridLine {
    char text[16] = {};
    std::uint8_t length = 0;
    std::int32_t number = 0;
    bool ok = false;
};

// A text run over consecutive children of one container (built by the run analysis).
struct RunRecord {
    std::uint32_t container = 0;
    std::uint32_t first = 0, last = 0;
    std::uint8_t single = 0;
    std::uint8_t keepBreaks = 0;
    std::int32_t only = -1;
    std::uint8_t textOnly = 0;
    std::uint8_t clamp = 0;
};

// The translate of an element, sorted by element.
struct TranslationRecord {
    std::uint32_t element = 0;
    Length x, y;
};

// A page face to write as a fontface line.
struct UsedFace {
    std::uint32_t index = 0;  // into the font-face span
    std::uint16_t weight = 400;
    std::uint8_t italic = 0;
    std::uint8_t slot = 0;  // the face's id in the face table
};

// An open-addressing memo of fixed-size keys: per key the first element that made it.
template <std::size_t N>
struct KeyMemo {
    explicit KeyMemo(std::pmr::memory_resource* r) : slots(r), keys(r), first(r) {}
    Column<std::uint32_t> slots;
    Column<std::array<std::uint32_t, N>> keys;
    Column<std::uint32_t> first;
    std::uint64_t hits = 0, lookups = 0;
    void Reset(std::uint32_t elements) {
        std::size_t n = 64;
        while (n < 2ull * elements) n <<= 1;
        slots.assign(n, kNoIndex);
        keys.clear();
        first.clear();
        keys.reserve(elements);
        first.reserve(elements);
    }
    // The first element of an equal key, or kNoIndex after inserting the key for `e`.
    std::uint32_t FindOrInsert(const std::array<std::uint32_t, N>& key, std::uint32_t e) {
        ++lookups;
        if (slots.empty()) Reset(0);
        std::uint64_t h = 0x9e3779b97f4a7c15ull;
        for (std::uint32_t w : key) h = (h ^ w) * 0xff51afd7ed558ccdull;
        const std::size_t mask = slots.size() - 1;
        std::size_t at = std::size_t(h >> 32) & mask;
        for (std::size_t probes = 0; probes <= mask; ++probes, at = (at + 1) & mask) {
            const std::uint32_t k = slots[at];
            if (k == kNoIndex) break;
            if (keys[k] == key) {
                ++hits;
                return first[k];
            }
        }
        if (slots[at] != kNoIndex) return kNoIndex;  // full: nothing is kept
        slots[at] = std::uint32_t(keys.size());
        keys.push_back(key);
        first.push_back(e);
        return kNoIndex;
    }
};

// {element, start, split, end} into the second scratch text, sorted by element.
struct ExtraAttrRange {
    std::uint32_t element = 0, start = 0, split = 0, end = 0;
    std::uint32_t fixedEnd = 0;  // [start, fixedEnd): the gradients drawn against the window
    std::uint32_t lowerEnd = 0;  // [fixedEnd, lowerEnd): the scrolling gradients below the url layers
};

// One placed table part, sorted by element once every table is built. Lines count from 1.
struct TableCellRecord {
    std::uint32_t element = 0;
    std::uint32_t kind = 0;  // 1 table, 3 caption-only table, 4 row group, 5 row, 6 cell, 7 caption
    std::uint32_t rowStart = 0, rowEnd = 0, colStart = 0, colEnd = 0;
    std::uint64_t spacing[2] = {0, 0};  // border spacing in 1/64 px, filled by the border pass
    std::int32_t owner = -1;             // the parent before re-parenting; -1 for table records
};

// A request to clamp an element's inline content to a number of lines.
struct LineClampRequest {
    std::uint32_t element = 0;
    std::uint32_t kind = 6;
    std::uint32_t lines = 1;
    std::uint32_t reserved = 0;
};

// What a computed `display` asks for.
struct DisplaySummary {
    bool inlineLevel = false;
    std::uint8_t inner = 0;  // 0 flow, 1 flex, 2 grid
    bool context = false;    // establishes a formatting context
    bool listItem = false;
    bool supported = true;
    bool legacy = false;
};

class Translator {
public:
    Translator(const Compile::CompiledPage& page, const Viewport& viewport, const Options& options,
               std::span<const FontFaceEntry> fontFaces, TranslationOutput& output, std::byte* block,
               std::uint64_t blockSize, NestedCache* nested);
    ~Translator();
    Translator(const Translator&) = delete;
    Translator& operator=(const Translator&) = delete;

    // Phases.
    Core::Status Analyze();
    Core::Status BuildElements();
    void AssignValueBases();
    void IndexChildren();
    void BuildTables();
    struct TableGroup {
        std::int32_t element = -1;  // -1 for an anonymous group
        std::uint32_t first = 0, count = 0, rows = 0;  // members: a range of the children index
    };
    struct TableOccupancy {
        std::uint32_t rows = 0, row = 0, cursor = 0;
        Column<std::uint32_t>* columns = nullptr;  // per column: row until which it is occupied
    };
    bool BuildTable(std::uint32_t t);
    bool HoldsOnlyTableParts(std::uint32_t e) const;
    bool IgnoredInTable(std::uint32_t c) const;
    void BuildCaptionOnlyTable(std::uint32_t t);
    bool GroupTableChildren(std::uint32_t t, Column<TableGroup>& groups, Column<std::uint32_t>& captions,
                            Column<std::uint32_t>& columns);
    std::span<const std::uint32_t> GroupMembers(const TableGroup& g) const;
    bool PlaceRowGroup(const TableGroup& g, TableOccupancy& occ, Column<TableCellRecord>& records);
    bool PlaceLooseCell(std::uint32_t c, std::uint32_t end, TableOccupancy& occ, Column<TableCellRecord>& records);
    std::uint16_t PartKeyword(std::uint32_t e, std::uint16_t p) const;
    std::uint8_t TablePart(std::uint32_t e) const;
    std::uint8_t PositionKind(std::uint32_t e) const;
    std::uint32_t SpanAttribute(std::uint32_t e, std::uint16_t attribute, std::uint32_t cap) const;
    std::uint32_t ReadUnsignedAttribute(std::uint32_t e, std::uint16_t attribute, std::uint32_t fallback) const;
    Core::Status BuildLines();

    // Box classification.
    DisplaySummary ParseDisplay(CssValue v) const;
    void ClassifyBox(std::uint32_t e);
    bool CollectLineClamp(std::uint32_t e);
    bool IsReplaced(std::uint32_t e) const;
    // An object whose data is an image that loaded or is on its way: it draws as an img
    // does; any other object is its fallback content.
    bool ObjectShowsImage(std::uint32_t e) const;
    bool ParentIsFlexOrGrid(std::uint32_t e) const;
    bool ImageShowsAlt(std::uint32_t e, const DisplaySummary& d) const;
    // An img whose row gave no image: its source was given and failed, or it has none.
    bool ImageRowBroken(std::uint32_t e, bool* sourceGiven = nullptr) const;
    // An img whose image the fetch is still waiting for.
    bool ImageRowPending(std::uint32_t e) const;
    // How a broken img draws: kBrokenNone (not broken, drawn as before), kBrokenAlt (its
    // alternative text inline, behind the icon when a source failed), kBrokenIcon (the
    // 16 x 16 icon), kBrokenFramed (a framed box of its own size with the icon), or
    // kBrokenNothing (an empty alt, or neither alt nor source).
    std::uint8_t BrokenImageForm(std::uint32_t e) const;

    // Analysis drivers.
    void ResolveStyles();
    void ReportUnhandledRows(std::uint32_t e, Column<std::uint8_t>* seen);
    void MarkClosedDetails();
    void PromoteBlockInInline();
    bool AdoptBlockChild(std::uint32_t p);
    void ResolveContainingBlocks();
    void AnalyzeElements();
    void CollectContainerSizes();

    // Fonts and text styles.
    void ResetFontMemo(std::uint32_t elements);
    std::uint32_t StyleParent(std::uint32_t e) const;
    std::array<std::uint32_t, 12> FontKey(std::uint32_t e) const;
    void ComputeFontMetrics(std::uint32_t e);
    void ComputeFontMetricsUncached(std::uint32_t e);
    bool IsMonospaceOnly(std::uint32_t e) const;
    double ResolveFontSize(std::uint32_t e, double parentSize);
    std::uint16_t ResolveFontWeight(std::uint32_t e) const;
    LineHeight ResolveLineHeight(std::uint32_t e);
    void ComputeTextStyle(std::uint32_t e);
    void ComputeTextStyleUncached(std::uint32_t e);
    void SelectFace(std::uint32_t e, TextStyle& s);
    void KeepToFaceWhereNotSynthesised(std::uint8_t faceItalic, std::uint16_t faceWeight, TextStyle& s);
    void SlotInstalledFamily(const void* record);
    std::uint8_t TextTransformCode(std::uint32_t e);
    // word-break with overflow-wrap (the code of TextStyle::wordBreak; overflow-wrap beside
    // break-all or keep-all into overflowWrap), and line-break.
    std::uint8_t WordBreakCode(std::uint32_t e, std::uint8_t& overflowWrap);
    std::uint8_t LineBreakCode(std::uint32_t e);
    void ResolveLetterSpacing(std::uint32_t e, TextStyle& s);
    double ResolveWordSpacing(std::uint32_t e);
    double ResolveSpacing(std::uint32_t e, std::uint16_t p, double inherited);
    void ResolveTextAlign(std::uint32_t e);
    void AnalysePlaceholder(std::uint32_t e);

    // Inline runs.
    struct RunState {
        std::int64_t lastText = -1, lastSpace = -1, pending = -1, firstBr = -1;
        std::uint32_t brCount = 0, trailingBreaks = 0;
        bool afterSpace = false, spaceSuppressed = false, atLineStart = true, pendingAnchor = false;
        ScratchText pendingText;
        explicit RunState(std::pmr::memory_resource* r) : pendingText(r) {}
    };
    bool IsInlineLevelFor(std::uint32_t container, std::uint32_t child) const;
    bool HasStaticAnchor(std::uint32_t e) const;
    void BuildInlineRuns();
    void BuildRun(std::uint32_t c, std::size_t first, std::size_t last);
    void CollectInline(std::uint32_t e, std::uint32_t r, RunState& s, bool& hasContent, bool& hasBreak);
    void CollapseText(std::uint32_t e, std::string_view text, RunState& s, bool& hasContent);
    void RemoveTrailingSpace(RunState& s);
    void MakeBreakOnlyRun(std::uint32_t c, std::uint32_t first, std::uint32_t last, std::uint32_t t, std::uint32_t n);
    void MarkStaticAnchors(std::span<const std::uint32_t> children, std::uint32_t depth);
    void DropInline(std::uint32_t e);
    bool InlineRelativeHolder(std::uint32_t e) const;
    std::uint8_t InheritedDecorations(std::uint32_t e) const;
    std::uint8_t OuterDisplay(std::uint32_t e) const;
    struct ClampState {
        std::uint32_t lastRun = kNoIndex;
        bool multiple = false, clean = true, found = false;
    };
    void ApplyLineClamps();
    // Bidi controls in the runs' text for the elements' direction and unicode-bidi.
    void ApplyBidiControls();
    bool RightToLeft(std::uint32_t e) const;
    // dir=auto, or a bdi without dir: its direction is its first strong character's.
    bool AutoDirection(std::uint32_t e) const;
    void FindClampRun(std::uint32_t e, ClampState& s, std::uint32_t depth);

    // List markers.
    void NumberListItems();
    bool IsListItem(std::uint32_t e) const;
    bool IsReversedList(std::uint32_t e) const;
    void MakeMarker(std::uint32_t e, std::int32_t n);

    // Box style analysis.
    void AnalyseBoxStyle(std::uint32_t e);
    double BorderWidth(std::uint32_t e, int side);  // side: 0 left, 1 top, 2 right, 3 bottom
    std::uint32_t ContainmentBits(std::uint32_t e) const;
    void AnalyseOverflow(std::uint32_t e);
    void AnalyseGroupMode(std::uint32_t e);
    Length BoxLength(std::uint32_t e, std::uint16_t p);
    Length BoxSize(std::uint32_t e, std::uint16_t p, int axis);
    void StackOrder();

    std::uint32_t Count() const noexcept { return static_cast<std::uint32_t>(_node.size()); }
    // value(e, p) for a property with a slot.
    CssValue Value(std::uint32_t e, std::uint32_t p) const noexcept;
    // The cascade took the value from the style parent (text nodes take all from theirs).
    bool Inherited(std::uint32_t e, std::uint32_t p) const noexcept;
    // A colour the element paints, transparent where its visibility is hidden.
    std::uint32_t ShownColour(std::uint32_t e, std::uint32_t colour) const noexcept {
        return e < _invisible.size() && (_invisible[e] & 1) ? colour & 0x00FFFFFFu : colour;
    }
    void MarkInvisible();
    std::span<const std::uint32_t> Children(std::uint32_t e) const noexcept;

    // Value resolution.
    LengthContext ContextOf(std::uint32_t e) const noexcept;
    void SetContainerSize(std::uint32_t e, LengthContext& c) const noexcept;
    void SetViewportContainer(LengthContext& c) const noexcept;
    // What the element's descendants see as their query container's content size.
    void NoteContainerSize(std::uint32_t e);
    bool ResolveLengthPct(std::uint32_t e, CssValue v, Length& acc) const;
    ResolvedPct ResolveLengthPctNoted(std::uint32_t e, std::uint16_t p, CssValue v);
    std::uint32_t InheritSource(std::uint32_t e, std::uint16_t p) const;
    double EdgeExtras(std::uint32_t e, bool vertical, double basis) const;
    // The two paddings of an axis; NaN when one is not a length or needs a missing basis.
    double PaddingSum(std::uint32_t e, bool vertical, double basis) const;
    Limits MinMaxLimits(std::uint32_t e, int axis, double basis, double extras) const;
    bool AppendPosition(std::uint32_t e, std::uint16_t p, CssValue v, ScratchText& out);
    // A position component as a fraction of the free space plus a length.
    std::optional<ResolvedPct> ResolvePosition(std::uint32_t e, std::uint16_t p, CssValue v);
    bool AppendShadowLengths(std::uint32_t e, std::uint16_t p, std::span<const CssValue> lengths, ScratchText& out);
    std::uint32_t FindTableCell(std::uint32_t e) const;

    // Names and reports.
    std::string_view NamePrefix(std::uint32_t e) const;
    std::string NodeName(std::uint32_t e) const;
    std::uint32_t NodeNumber(std::uint32_t e) const;
    void ReportUntranslated(std::uint8_t reason, std::uint32_t e, std::uint16_t p, CssValue v, std::int32_t detail = -1);
    void ReportUnsupportedValue(std::uint32_t e, std::uint16_t p, CssValue v);
    void ReportUnsupported(std::uint32_t e, std::uint16_t p);
    void ReportOnce(std::uint32_t e, std::uint16_t p, bool condition);
    std::int32_t ReportWithDetail(std::uint32_t e, std::uint16_t p, CssValue v, std::int32_t detail);
    void NoteApproximation(std::uint32_t e, std::uint16_t p, CssValue v, double px);
    void NoteApproximatedProperty(std::uint32_t e, std::uint16_t p, double px);

    // Predicates.
    bool HasVisibleInlineContent(std::uint32_t e, std::uint32_t depth) const;
    bool HasInlineContent(std::uint32_t e, std::uint32_t depth) const;
    bool HasInlineEdges(std::uint32_t e) const;
    bool IsReplacedMedia(std::uint32_t e) const;
    // An inline box drawn as its one bitmap background layer, with its colour under it and
    // its gradient layers all below or all above it: the engine places the picture over the
    // strip of the box's line fragments.
    bool InlineBoxImage(std::uint32_t e) const;
    // Such a box's gradients are above its picture.
    bool InlineGradientsOverImage(std::uint32_t e) const;
    bool IsColumnFlex(std::uint32_t e) const;
    bool HasRoundedCorners(std::uint32_t e) const;
    bool ContentHasUrl(std::uint32_t e) const;
    std::uint32_t Containment(std::uint32_t e) const;
    bool StretchesInAxis(std::uint32_t e, int axis) const;

    // Line list.
    void CollectHeldPositioned();
    Core::Status NodeFor(std::uint32_t e, std::uint32_t d);
    Core::Status ContentFor(std::uint32_t e, std::uint32_t d);
    // The broken-image icon of img `e` at depth `d`, and its pieces under it.
    Core::Status BrokenIconLines(std::uint32_t e, std::uint32_t d);
    Core::Status FormControlLines(std::uint32_t e, std::uint32_t d);
    Core::Status ChildrenOf(std::uint32_t e, std::uint32_t d, std::uint32_t skipped);
    Core::Status BoxlessChildren(std::uint32_t e, std::uint32_t d);
    Core::Status RunLines(std::uint32_t k, std::uint32_t d);
    Core::Status RunMember(std::uint32_t m, std::uint32_t d);
    bool CanNestRun(std::uint32_t m, std::uint32_t d) const;
    bool IsClearingBreak(std::uint32_t e) const;
    std::string_view ClearValue(std::uint32_t e) const;
    std::uint32_t SummaryOf(std::uint32_t e) const;
    std::uint32_t PlaceholderOf(std::uint32_t e) const;
    void ReportInlineContainingBlock(std::uint32_t m, bool anchored);
    bool IsAbsPairElement(std::uint32_t e) const;
    bool WritesBackgroundLine(std::uint32_t e) const;
    bool LayerIsFixed(std::uint32_t e, std::uint32_t layer, std::uint32_t count) const;
    bool UrlLayerIsFixed(std::uint32_t e, std::uint32_t k) const;  // the k-th url layer, the top one 0
    // The element whose background the canvas takes: the root when it has one of its own,
    // else its body child; kNoIndex when neither.
    std::uint32_t CanvasBackgroundSource() const;
    // The url layers of `e` (at most 255).
    std::uint32_t UrlLayerLines(std::uint32_t e) const;
    // Marks a box with a fixed url layer (_fixedBackground bit 2), before its lines are built.
    void MarkFixedUrlLayers(std::uint32_t e);
    // Whether the canvas's lines draw the source's url layers (the box has no fixed layer)
    // or its scrolling gradients.
    bool CanvasTakesUrlLayers(std::uint32_t e) const;
    bool CanvasTakesGradients(std::uint32_t e) const;
    // The element's run of extra attributes from the visual-style analysis, if it has one.
    const ExtraAttrRange* ExtraAttrRangeOf(std::uint32_t e) const;
    bool HasNegativeBoxZ() const;
    // Whether the canvas's url layer k tiles on past the root's box: its vertical position
    // and its size are lengths, which a taller box keeps.
    bool CanvasUrlLayerRunsOn(std::uint32_t e, std::uint32_t k) const;

    // Stacking order.
    struct StackKey {
        std::int32_t z = INT32_MIN;
        std::uint32_t depth = 0, line = 0;
    };
    Column<std::pair<StackKey, std::uint32_t>> SubtreeMaxKeys();
    void CheckStackingConflicts(const Column<std::uint32_t>& holders);
    StackKey KeyOf(std::uint32_t e) const noexcept;
    // Per element: a positioned box with text among its lines (all 0 on a page without a
    // box out of the flow).
    Column<std::uint8_t> PositionedText();
    // The levels a stacking context's members are counted in: it lies at `level` of the
    // space `outer`; `under` when its contexts' own boxes draw under members of theirs;
    // `first` when it is the first space at that level, whose level 0 is that level.
    struct StackSpace {
        std::uint32_t outer = 0;
        std::int64_t level = 0;
        bool paints = false, under = false, first = true;
    };
    // The element draws a colour, an image or a border of its own.
    bool PaintsOwnBox(std::uint32_t e) const;

    // Element lines.
    double ContainingWidth(std::uint32_t e) const;
    double ContainingHeight(std::uint32_t e) const;
    double HolderSize(std::uint32_t e, int axis) const;
    double RunContainerWidth(std::uint32_t e) const;
    Length ResolveLength(std::uint32_t e, std::uint16_t p, Length l, double base);
    std::uint8_t CornerRadius(std::uint32_t e);

    // Geometry.
    bool IsInFlowLayoutItem(std::uint32_t e) const;
    bool NeedsRelative(std::uint32_t e) const;
    double BoxExtras(std::uint32_t e, int axis);
    bool HasDefiniteHeight(std::uint32_t e) const;
    Length ResolveHeight(std::uint32_t e, Length h);
    Length ResolveAtomicHeight(std::uint32_t e, double ey);
    NaturalSize IntrinsicSize(std::uint32_t e) const;

    // Replaced content and form controls.
    std::optional<std::string_view> AttributeText(std::uint32_t e, std::string_view name) const;
    std::int64_t UnsignedAttribute(std::uint32_t e, std::string_view name) const;  // -1 when absent
    std::optional<std::string_view> SvgAttribute(std::uint32_t e, std::string_view name) const;
    NaturalSize SvgIntrinsicSize(std::uint32_t e) const;
    void ApplySvgPercentSizes(std::uint32_t e);
    std::uint8_t FormControlKind(std::uint32_t e) const;
    ControlBox FormControlSize(std::uint32_t e, std::uint8_t kind) const;
    std::uint32_t ButtonLabelLength(std::uint32_t e) const;
    std::uint32_t LongestOptionLength(std::uint32_t e) const;
    // What a control shows: a field's value (a password's as bullets), a textarea's text,
    // a drop-down's chosen option, a button input's label; empty for anything else.
    std::string ControlText(std::uint32_t e) const;
    bool ControlDisabled(std::uint32_t e) const;  // its own disabled attribute or a disabled fieldset's
    bool IsListBox(std::uint32_t e) const;        // a select with multiple or a size above 1
    // A text field the user may type into: written as the engine's own text input.
    bool EditableField(std::uint32_t e) const;
    std::uint32_t ChosenOption(std::uint32_t e) const;  // the last selected option, else the first
    std::string OptionLabel(std::uint32_t o) const;
    // The control keeps the style sheet's own frame, which Chromium draws natively in one pixel.
    bool NativeControlFrame(std::uint32_t e) const;
    double WrittenPadding(std::uint32_t e, int side) const;  // with a native frame's spare border
    // A button input or drop-down of automatic width, which the engine sizes to its text.
    bool ControlSizedByContent(std::uint32_t e) const;
    std::uint32_t ListBoxRows(std::uint32_t e) const;  // its size, 4 for a multiple one without
    double ListBoxRowHeight(std::uint32_t e) const;
    bool OptionHighlighted(std::uint32_t o) const;
    bool HasResizeGrip(std::uint32_t e) const;  // a textarea that the user could resize
    std::uint32_t ControlMarkPaths(std::uint32_t e) const;
    double RangeFraction(std::uint32_t e) const;  // where a range's value lies, 0 to 1
    std::uint8_t ObjectFitCode(std::uint32_t e) const;
    bool HasObjectPosition(std::uint32_t e) const;  // a two-item object-position list
    PositionPair ObjectPosition(std::uint32_t e) const;

    // Replaced sizing.
    void SizeReplaced(std::uint32_t e);
    void SizeFormControl(std::uint32_t e, std::uint8_t kind);
    ReplacedSize SizeFromRatio(std::uint32_t e, double ratio, double cw, double boxW, double boxH);
    ReplacedSize SizeAudioFromRatio(std::uint32_t e, double ratio, double cw, double boxW, double boxH);
    Length ResolvePercentHeight(std::uint32_t e, Length h, double base);
    void ReplacedToContentBox(std::uint32_t e, ReplacedSize& s);
    bool IsFluidImageCase(std::uint32_t e, double cw) const;
    bool DeferRatio(std::uint32_t e, bool propertyRatio);
    bool HasNoMinMax(std::uint32_t e) const;
    bool SelfStretches(std::uint32_t e, int axis) const;
    bool RatioSizeInexact(std::uint32_t e, double cw, double ch) const;
    Resolved StretchedMaxHeight(std::uint32_t e, double ch) const;
    bool SiblingsAreEmpty(std::uint32_t p, std::uint32_t except) const;
    bool AutoMinimumApplies(std::uint32_t e, int axis) const;
    void ReportMinMax(std::uint32_t e, int axis, bool flag);
    void ApplyFlexMinimum(std::uint32_t e, const NaturalSize& nat);

    // Used sizes.
    void ResolveUsedSizes();
    bool IsFlexOrGridItem(std::uint32_t e) const;
    double ClampToMinMax(std::uint32_t e, int axis, double size, double base, double extras) const;
    double InsetStretchSize(std::uint32_t e, int axis, double base) const;
    double ComputeUsedWidth(std::uint32_t e, double base, bool forContainer) const;
    void ResolveUsedWidth(std::uint32_t e);
    double StretchedFlexHeight(std::uint32_t e);
    void ResolveUsedHeight(std::uint32_t e);
    void ApplyAspectRatio(std::uint32_t e);

    // Intrinsic widths.
    bool IsFormControl(std::uint32_t e) const;
    bool HasPaddingOrBorder(std::uint32_t e) const;
    ContentWidthsRecord ContentWidths(std::uint32_t e, std::uint32_t depth) const;
    ContentWidthsRecord ChildContentWidths(std::uint32_t e, std::uint32_t depth) const;
    ContentWidthsRecord ReplacedContentWidths(std::uint32_t e) const;
    bool IsSoleShrinkingFlexItem(std::uint32_t e) const;
    void ApplySizeKeyword(std::uint32_t e);
    void ApplyShrinkToFit(std::uint32_t e);
    bool IsSingleAutoColumnGrid(std::uint32_t e) const;
    std::optional<double> SingleReplacedChildWidth(std::uint32_t e) const;
    std::optional<double> ReplacedMinSize(std::uint32_t e, int axis) const;

    // Layout.
    std::string_view AlignmentText(CssValue v) const;  // empty when not translatable
    bool IsLayoutItem(std::uint32_t e) const;
    bool IsInFlowBlockOfFlow(std::uint32_t e) const;
    std::optional<std::int64_t> ColumnGap(std::uint32_t e);

    // Inline placement.
    double InlineMargin(std::uint32_t e, const Length& m, std::uint16_t p);
    bool SameFont(const TextStyle& a, const TextStyle& b) const;
    std::int64_t FirstTextDescendant(std::uint32_t e);  // -1 when none

    // Grid layout.
    std::span<const CssValue> ItemsOfValue(const CssValue& v) const;  // a list's or function's items
    bool IsFixedTrackSize(CssValue v) const;
    bool AutoFlowHas(std::uint32_t e, std::uint16_t keyword) const;
    // The areas of a grid-template-areas value (`found` holds kMaxGridAreas); failed when none.
    Css::GridAreas ParseAreas(CssValue areas, Css::GridArea* found) const;
    std::uint32_t AreaLine(std::uint32_t e, std::uint16_t p, CssValue v) const;
    GridLine GridLineText(std::uint32_t e, std::uint16_t p) const;
    bool AppendTrackSize(std::uint32_t e, std::uint16_t p, CssValue v, ScratchText& s);
    bool AppendTrackSizes(std::uint32_t e, std::uint16_t p, CssValue list, ScratchText& s);
    bool AppendTrackFunction(std::uint32_t e, std::uint16_t p, CssValue f, ScratchText& s);
    std::optional<std::uint32_t> CountExplicitTracks(CssValue v) const;
    void AppendAreaTracks(std::uint32_t e, std::uint16_t templ, std::uint16_t autos, std::uint32_t n, ScratchText& s);

    // Background layers: which layers are gradients, which one is the image, and the checks
    // the image element's single layer needs.
    BackgroundLayers AnalyseBackgroundLayers(std::uint32_t e) const;
    void AnalyseBackgroundImage(std::uint32_t e);
    // The url layers an element's image lines draw: as many as have image rows.
    std::uint32_t BackgroundImageCount(std::uint32_t e) const;
    // The layer index of the k-th url layer, topmost first.
    std::uint32_t BackgroundUrlLayer(std::uint32_t e, std::uint32_t k) const;
    // The image line's fit (bits 0-2), tile (bits 3-6) and, in bit 7, a size of its own.
    // A vector layer places itself and is drawn once: its position and repeat are read as such.
    std::uint8_t BackgroundImageMode(std::uint32_t e, std::uint32_t layer, std::uint32_t count, bool report,
                                     bool vector);
    CssValue LayerValue(std::uint32_t e, std::uint16_t p, std::uint32_t layer, std::uint32_t count) const;
    // The text a layer's value of one background sub-property is written as; false when it
    // has none (key 0 size, 1 position-x, 2 position-y, 3 repeat, 4 origin, 5 clip).
    bool LayerText(std::uint32_t e, int key, CssValue v, ScratchText& out);
    // The one radius of four equal corners, rounded, at most 255 px; -1 otherwise.
    std::int32_t UniformCornerRadius(std::uint32_t e) const;
    // Whether the corners take a rounded clip of the border box: elliptical or unequal
    // radii, a border along the curve or content clipped to it.
    bool NeedsShapedCorners(std::uint32_t e) const;
    // Pass 0 the gradient layers below the image layer, pass 1 those above it.
    void WriteBackgroundLayers(std::uint32_t e, const BackgroundLayers& l, int pass);
    bool WriteBackgroundKeys(std::uint32_t e, const BackgroundLayers& l, int pass, std::uint32_t first,
                             std::uint32_t last);
    bool CheckUpperLayerBoxes(std::uint32_t e, const BackgroundLayers& l, std::uint32_t first, std::uint32_t last);

    // Gradient text: one gradient layer from its name to the closing parenthesis.
    bool WriteGradient(std::uint32_t e, CssValue gradient, ScratchText& s);
    bool AppendGradientPosition(std::uint32_t e, CssValue at, ScratchText& s, std::size_t open);
    bool AppendGradientLength(std::uint32_t e, CssValue v, ScratchText& s);
    bool WritePlainStops(std::uint32_t e, std::span<const CssValue> stops, bool conic, ScratchText& s,
                         std::size_t open);
    bool WriteInterpolatedStops(std::uint32_t e, std::span<const CssValue> stops, bool conic, CssValue method,
                                ScratchText& s, std::size_t open);
    std::optional<std::uint32_t> StopColour(std::uint32_t e, CssValue v) const;
    Css::GradientRampCache& GradientRamps();

    // Visual style: the element's run of extra attributes, shadows, transforms, and the
    // translation records that carry pure translations.
    void CollectVisualStyle(std::uint32_t e);
    // The rounded clip of an image whose corners differ or are too large for `corner`.
    void WriteCornerClip(std::uint32_t e);
    bool WriteClipShape(std::uint32_t e, CssValue value, std::string_view key);
    bool WriteBasicShape(std::uint32_t e, CssValue shape, ScratchText& s);
    bool AppendClipLength(std::uint32_t e, CssValue v, ScratchText& s);
    // A url clip names a page-local clipPath: reported with that element's node.
    void ReportClipPathReference(std::uint32_t e, CssValue url);
    void BuildClipPathIndex();
    bool WriteBoxShadow(std::string_view key, std::uint32_t e, CssValue list);
    void WriteTransform(std::uint32_t e, CssValue transform);
    bool ComposeTransform(std::uint32_t e, CssValue transform, ScratchText& s);
    bool AppendTransformLength(std::uint32_t e, CssValue v, ScratchText& s);
    void CollectTranslation(std::uint32_t e);
    bool IsPureTranslation(CssValue list) const;
    bool HasRotateOrScale(std::uint32_t e) const;
    bool IsIdentityRotate(CssValue v) const;
    bool IsIdentityScale(CssValue v) const;
    bool IsIdentityFunction(CssValue f) const;

    // Vertical margin collapsing, descendants before ancestors.
    void CollapseMargins();
    bool IsInFlowBlock(std::uint32_t c) const;
    bool MinHeightEffective(std::uint32_t e) const;
    bool EdgeSeparated(std::uint32_t e, int side) const;  // side 1 top, 3 bottom
    bool IsSelfCollapsing(std::uint32_t e);
    std::int64_t EdgeChild(std::uint32_t e, int side) const;  // -1 when none
    void CollapseWithParent(std::uint32_t e, bool selfCollapsing);
    bool HasNoInFlowBlockChildren(std::uint32_t e) const;
    bool LineHeightQuirkApplies(std::uint32_t run);
    bool RunCollapsesExactly(std::span<const std::uint32_t> kids, const MarginRun& run, bool blockMode) const;
    void CollapseRun(std::uint32_t e, std::span<const std::uint32_t> kids, const MarginRun& run);
    void CollapseChildRuns(std::uint32_t e);

    // Table borders and spacing, once every element is analysed.
    void ResolveTableBorders();
    void CollapseTableBorders(const TableCellRecord& table);
    void ResolveBorderSpacing(std::uint32_t table, bool collapsed);
    // Whether the table element merges its borders with its cells' (border-collapse: collapse).
    bool CollapsesBorders(std::uint32_t table) const;

    // Inline SVG: each root flattened into draw records (paths, gradients, clips, boxes).
    void TranslateSvgRoots();
    void TranslateSvgRoot(std::uint32_t e);
    const SvgRoot* FindSvgRoot(std::uint32_t e) const;
    Compile::SvgBox TranslateSvgElement(std::uint32_t e, const SvgState& parent, SvgRoot& record, std::uint32_t root,
                                        std::uint32_t useDepth);
    std::int64_t FindSvgElementById(std::string_view id);
    // Elements a use reaches outside the rendered tree (a sprite sheet under display: none)
    // are walked under handles from Count() up; these read them as the walk reads elements.
    std::uint32_t SvgRow(std::uint32_t e) const noexcept {
        return e < _node.size() ? _node[e] : _svgImports[e - _node.size()].row;
    }
    std::span<const std::uint32_t> SvgChildren(std::uint32_t e) const noexcept;
    const Css::CascadeEntry* SvgEntry(std::uint32_t e) const noexcept;
    // The element whose font and length context a handle's lengths take: the use that
    // instantiated it.
    std::uint32_t SvgHost(std::uint32_t e) const noexcept { return e < _node.size() ? e : _svgHost; }
    std::int64_t ImportSvgSubtree(std::uint32_t row);
    // The viewport transform of a nested svg, or of a symbol or svg a use instantiates: its
    // x and y, then its viewBox fitted to its width and height.
    // It clips what it holds to its rectangle, unless a clip is in force already.
    std::optional<Compile::SvgTransform> SvgViewportTransform(std::uint32_t e, std::uint32_t sizer, SvgState& state,
                                                              SvgRoot& record);
    std::uint32_t SvgSubtreeEnd(std::uint32_t e) const;
    std::uint8_t SvgKind(std::uint32_t e) const;
    void AddSvgText(std::uint32_t e, const SvgState& state, SvgRoot& record);
    // The cascaded keyword of a property without a slot (text-anchor, dominant-baseline).
    std::string_view SvgKeyword(std::uint32_t e, std::string_view property) const;
    bool BuildSvgShape(std::uint32_t e);
    Compile::SvgTransform SvgElementTransform(std::uint32_t e) const;
    double SvgGeometryLength(std::uint32_t e, std::string_view name);
    // A length of `axis` (0 horizontal, 1 vertical, 2 neither): percentages of the root's
    // viewport, em of the element's font size.
    std::optional<double> SvgUserLength(std::uint32_t e, std::string_view text, int axis);
    std::uint16_t SvgMask(std::uint32_t e) const;
    std::optional<CssValue> SvgComputed(std::uint32_t e, std::uint16_t p, int bit) const;
    SvgState RootSvgState(std::uint32_t root, SvgRoot& record);
    SvgState ResolveSvgState(std::uint32_t e, const SvgState& parent, SvgRoot& record);
    std::optional<SvgPaint> ResolveSvgPaint(std::uint32_t e, int bit, std::string_view name, const SvgState& parent,
                                            SvgRoot& record);
    std::optional<SvgPaint> SvgPaintFromCss(std::uint32_t e, CssValue v, const SvgState& parent, SvgRoot& record);
    std::optional<double> SvgNumberProperty(std::uint32_t e, int bit, std::string_view name, std::optional<double> base);
    std::optional<double> SvgNumberAttribute(std::uint32_t e, std::string_view name, double base) const;
    std::optional<double> CssNumber(std::uint32_t e, CssValue v, std::optional<double> base) const;
    std::optional<std::string> SvgDashArray(std::uint32_t e);
    std::optional<std::string> CssDashArray(std::uint32_t e, CssValue v) const;
    std::optional<std::string> SvgClipPathReference(std::uint32_t e);
    bool AddSvgPath(std::uint32_t e, const SvgState& state, const Compile::SvgPath& commands, SvgRoot& record);
    void CollectSvgDefinitions(std::uint32_t root, SvgRoot& record);
    std::string InstantiateSvgDefinition(std::uint32_t d, const Compile::SvgTransform& m, SvgRoot& record);
    void BuildSvgGradient(std::uint32_t e, bool radial, const Compile::SvgTransform& m, const std::string& name,
                          SvgRoot& record);
    void ReadSvgGradientAttributes(std::uint32_t e, SvgGradientRecord& g) const;
    void ReadSvgGradientStops(std::uint32_t e, SvgGradientRecord& g);
    void BuildSvgClip(std::uint32_t c, const Compile::SvgTransform& m, const std::string& name, SvgRoot& record);
    void BuildSvgViewportClip(const SvgDefinition& d, const Compile::SvgTransform& m, const std::string& name,
                              SvgRoot& record);
    struct SvgContent {
        Compile::SvgTransform matrix;
        bool percent = false, exact = false;
    };
    SvgContent SvgContentTransform(std::uint32_t e, const SvgRoot& root) const;

    // SVG images: their documents compiled once per thread and listed per element.
    void RunNestedDocuments();
    NestedDocument TranslateNested();
    const NestedDocument* FindNestedDocument(std::uint32_t e) const;
    std::string_view NestedSource(std::uint32_t e) const;  // empty when none
    // The same for the SVG document of an element's k-th url background layer, topmost first.
    const NestedDocument* FindNestedBackground(std::uint32_t e, std::uint32_t k) const;
    std::string_view BackgroundNestedSource(std::uint32_t e, std::uint32_t k) const;
    // And of a list item's marker image.
    const NestedDocument* FindNestedMarker(std::uint32_t e) const;
    std::string_view MarkerNestedSource(std::uint32_t e) const;
    bool MarkerImageShown(std::uint32_t e) const;
    // A ::before or ::after whose content is an image that loaded: drawn as an img is.
    bool GeneratedImage(std::uint32_t e) const;

    bool IsHtml(std::uint32_t e, std::uint8_t nameId) const noexcept;
    std::uint8_t Namespace(std::uint32_t e) const noexcept;
    std::string_view TextOf(std::uint32_t e) const;

    // Inputs.
    const Compile::CompiledPage* _page;
    const Compile::CompiledNodes* _nodes;
    const Css::StyleContext* _styles;
    const Css::CascadeOutput* _cascade;
    const Compile::ImageRows* _imageRows;
    const Compile::ModelRows* _modelRows;
    Viewport _viewportCopy;
    const Viewport* _viewport;
    Options _options;
    TranslationOutput* _out;
    UiDocText _text;
    ScratchArena _arena;

    // Element table.
    Column<std::uint32_t> _node;
    Column<const Css::CascadeEntry*> _entry;
    Column<std::array<std::uint32_t, 3>> _valueBase;
    Column<std::uint32_t> _parent;
    Column<std::uint32_t> _childStart;
    Column<std::uint32_t> _children;
    Column<std::uint8_t> _boxClass;
    Column<std::uint8_t> _innerLayout;
    Column<std::uint8_t> _position;
    Column<double> _fontSize;
    Column<double> _lineHeightPx;
    Column<double> _chPx;
    Column<std::uint8_t> _zeroFontSize;
    // How the font size came about, as Chromium tracks it: bit 0 an absolute size (px, or
    // inherited from one), bits 1..4 the keyword (1..8, 4 medium) it was taken from, bit 5 a
    // family of the generic monospace alone.
    Column<std::uint8_t> _fontSizeMode;
    Column<std::uint8_t> _groupMode;
    Column<std::uint16_t> _fontWeight;
    Column<TextStyle> _textStyle;
    Column<std::uint32_t> _run;
    Column<ScratchText> _collapsedText;
    Column<std::uint8_t> _decorations;
    Column<Sides> _margins;
    Column<Sides> _paddings;
    Column<std::array<double, 4>> _borders;
    // A collapsed table's box whose side draws another box's winning border there: for each
    // side, (that box << 2 | its side) + 1, or 0 for the box's own.
    std::unordered_map<std::uint32_t, std::array<std::uint32_t, 4>> _borderFrom;
    Column<Length> _width;
    Column<Length> _height;
    Column<Sides> _minMax;
    Column<double> _usedWidth;
    Column<double> _usedHeight;
    Column<double> _altWidth;
    Column<std::uint8_t> _borderBox;
    Column<std::uint8_t> _borderBoxForced;
    Column<std::uint8_t> _clips;
    // 1 where the corners are drawn through a rounded clip of the border box.
    Column<std::uint8_t> _shapedCorners;
    Column<std::uint8_t> _scrollBits;
    // 0 drawn; 1 the element and its subtree draw nothing; 2 the element draws nothing of
    // its own (visibility: hidden) but a visible descendant draws.
    Column<std::uint8_t> _hidden;
    // Per inline box of a line-height-quirk run: 1 takes no line height, 2 writes its own.
    Column<std::uint8_t> _lineQuirk;
    // Bit 1: visibility hidden or collapse (text takes its element's); bit 2: some
    // descendant element is visible again.
    Column<std::uint8_t> _invisible;
    Column<Tint> _tint;
    Column<std::uint32_t> _imageRow;
    Column<std::uint32_t> _modelRow;
    Column<std::uint32_t> _backgroundImageRow;
    Column<std::array<std::uint32_t, 2>> _bgLayer;
    // Background layers drawn against the window: bit 0 the gradients below the url layers,
    // bit 1 the url layers.
    Column<std::uint8_t> _fixedBackground;
    Column<std::uint8_t> _promoted;
    Column<TextRange> _markerText;
    Column<float> _markerIndent;
    Column<std::uint32_t> _markerImageRow;  // a list item's list-style-image row, kNoIndex when none
    Column<std::uint8_t> _markerImage;      // 1: the marker draws that image instead of its text
    Column<std::int32_t> _paintOrder;
    Column<std::int32_t> _zValue;
    Column<std::uint8_t> _hasZIndex;
    Column<std::int32_t> _z;
    Column<std::int32_t> _boxZ;  // the layer of the element's own box: under its negative levels
    Column<std::uint32_t> _depth;
    Column<std::uint32_t> _line;
    Column<ReplacedSize> _intrinsic;
    Column<std::uint8_t> _intrinsicFixed;
    Column<std::uint8_t> _needsMinMain;
    Column<std::uint8_t> _detailsFlag;
    Column<std::array<std::uint16_t, 2>> _sizeKeywords;
    Column<double> _aspectRatio;
    Column<std::array<std::uint8_t, 2>> _aspectFlags;
    Column<std::uint8_t> _selfCollapsing;
    Column<std::uint8_t> _flags;
    Column<TranslationRecord> _translates;   // filled by the transform analysis
    Column<ExtraAttrRange> _extraAttrRanges;  // filled by the visual-style analysis
    Column<ClipPathEntry> _clipPathIndex;     // sorted by key, built on the first url clip
    bool _clipPathIndexBuilt = false;
    std::unique_ptr<Css::GradientRampCache> _gradientRamps;  // on the first interpolated gradient
    Column<Sides> _insets;

    Column<std::uint8_t> _tableRole;
    Column<TableCellRecord> _tableCells;
    // 1 left, 2 right (| 8: written ahead of the line text it follows), 4 kept in its line
    Column<std::uint8_t> _floatSide;
    Column<std::uint8_t> _anchorKind;

    Column<RunRecord> _runs;
    Column<LineRecord> _lines;
    Column<LineClampRequest> _lineClamps;
    KeyMemo<12> _fontKeys;
    KeyMemo<7> _textKeys;
    Column<std::uint8_t> _rowSeen4;  // per text-group cascade row: its face reports were made
    std::uint32_t _lineClampProp = kNoIndex;
    std::uint32_t _boxOrientProp = kNoIndex;
    std::span<const FontFaceEntry> _faceSpan;
    Column<SystemFace> _faces;
    Column<UsedFace> _usedFaces;
    ReportSet _reported;
    ReportSet _approximated;
    ReportSet _reportedValues;
    ScratchText _scratchText[3];
    const PropertySlotMap* _slotMap;
    std::uint8_t _present[428] = {};
    Column<std::string_view> _familyNames;
    Column<std::uint32_t> _rowBase[3];
    Column<CssValue> _values;
    Column<std::uint8_t> _valueInherited;  // beside _values: 1 where the cascade inherited it
    Column<std::uint32_t> _deferred;
    double _rootFontSize = 16;
    double _rootCh = 8;
    double _rootEx = 8, _rootCap = 11.2;
    // Per element: the content width and height of the query container its descendants
    // measure cq units against (the viewport without one); below 0 when not known.
    Column<std::array<double, 2>> _containerSize;
    Column<double> _definiteWidth;  // content width known from px lengths alone, else -1
    std::uint16_t _overflowKeywords[2] = {458, 458};
    std::int32_t _tintSource = -1;
    // The element whose background is the canvas's (CanvasBackgroundSource, once the lines are
    // built): its window-fixed layers fill the window.
    std::uint32_t _canvasSource = kNoIndex;
    bool _canvasGradients = false;           // writing the gradients the canvas panel draws
    Column<std::array<std::uint32_t, 2>> _absPairs;
    Column<std::uint8_t> _held;  // per element: it is the element of an _absPairs entry
    NestedCache* _nested;
    // Translating an SVG image's document: its vector lines are scaled to the image box,
    // which px text lines would not follow.
    bool _nestedDocument = false;
    std::vector<SvgRoot> _svgRoots;           // in element order
    Column<std::uint32_t> _svgRootOwners;     // the root elements, ascending
    Compile::SvgPath _svgCommands;            // the shape being built
    double _svgViewport[3] = {0, 0, 0};       // the root's viewport: width, height, diagonal; NaN unknown
    // Ids of the document's elements to their first node row, built on the first use.
    std::unordered_map<std::string_view, std::uint32_t> _svgIds;
    bool _svgIdsBuilt = false;
    struct SvgImport {
        std::uint32_t row = 0;
        std::uint32_t kidsBegin = 0, kidsEnd = 0;  // into _svgImportKids
    };
    std::vector<SvgImport> _svgImports;
    std::vector<std::uint32_t> _svgImportKids;
    std::vector<std::uint32_t> _svgRowOfNode;                    // document node to row, built on the first import
    std::unordered_map<std::uint32_t, std::uint32_t> _svgImported;  // row to handle
    std::uint32_t _svgHost = 0;
    std::uint32_t _svgColour = 0xFF000000u;  // currentColor of the element whose state is resolved
    Column<const NestedDocument*> _nestedDocs;  // parallel to _nestedOwners
    Column<std::uint32_t> _nestedOwners;        // image elements, ascending
    std::vector<const NestedDocument*> _nestedBackgrounds;  // parallel to _nestedBackgroundOwners
    std::vector<std::uint32_t> _nestedBackgroundOwners;     // image rows of SVG background layers, ascending
    std::vector<const NestedDocument*> _nestedMarkers;      // parallel to _nestedMarkerOwners
    std::vector<std::uint32_t> _nestedMarkerOwners;         // list items with an SVG marker image, ascending
    std::uint32_t _extraLines = 0;
    // Elements left out past the element or line budget; once the lines are full every
    // further line is left out and each element line counted here.
    std::uint32_t _pastBudget = 0;
    bool _linesFull = false;
    std::vector<std::int64_t> _firstText;  // FirstTextDescendant's answers, made on its first call
    std::uint32_t _trackState = 0;  // auto-repeats of the track list being written
};

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
