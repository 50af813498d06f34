#include "Translate/Translator.h"

#include <cmath>
#include <limits>

#include "Cascade/CascadeMemory.h"
#include "Cascade/CascadeRun.h"
#include "Css/CssProperties.h"
#include "Css/CssVocabulary.h"
#include "Css/GradientRamp.h"
#include "Css/PhaseTimer.h"
#include "Css/StyleContext.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

namespace {

// The translated set in slot order; the last two are read but not handled.
constexpr std::string_view kSlotted[] = {
    "display", "position", "top", "right", "bottom", "left", "width", "height", "min-width", "max-width",
    "min-height", "max-height", "margin-top", "margin-right", "margin-bottom", "margin-left", "padding-top",
    "padding-right", "padding-bottom", "padding-left", "box-sizing", "flex-direction", "flex-wrap", "flex-grow",
    "flex-shrink", "flex-basis", "order", "justify-content", "align-items", "align-content", "align-self",
    "justify-items", "justify-self", "row-gap", "column-gap", "grid-template-columns", "grid-template-rows",
    "grid-auto-columns", "grid-auto-rows", "grid-auto-flow", "grid-column-start", "grid-column-end",
    "grid-row-start", "grid-row-end", "z-index", "overflow-x", "overflow-y", "vertical-align", "visibility",
    "background-color", "background-image", "background-size", "object-fit", "object-position",
    "border-top-width", "border-right-width", "border-bottom-width", "border-left-width", "border-top-style",
    "border-right-style", "border-bottom-style", "border-left-style", "border-top-color", "border-right-color",
    "border-bottom-color", "border-left-color", "border-top-left-radius", "border-top-right-radius",
    "border-bottom-right-radius", "border-bottom-left-radius", "color", "font-size", "font-family", "font-weight",
    "font-style", "line-height", "letter-spacing", "text-align", "text-decoration-line", "white-space-collapse",
    "text-wrap-mode", "text-transform", "word-break", "overflow-wrap", "word-spacing", "text-indent",
    "list-style-type", "list-style-position", "float", "opacity", "aspect-ratio", "clear", "transform",
    "translate", "transform-origin", "box-shadow", "text-shadow", "clip-path", "background-position-x",
    "background-position-y", "background-repeat", "background-origin", "background-clip", "background-attachment",
    "rotate", "scale",
    "grid-template-areas", "border-spacing", "border-collapse", "caption-side", "table-layout", "mask-image",
    "content", "counter-increment", "counter-reset", "counter-set", "quotes", "container-type", "contain",
    "column-count", "column-width", "column-fill", "break-inside", "direction", "unicode-bidi", "line-break",
    "font-synthesis-weight", "font-synthesis-style", "mix-blend-mode", "will-change"};
static_assert(std::size(kSlotted) == 130);

constexpr std::string_view kSlotless[] = {
    "fill", "fill-opacity", "fill-rule", "stroke", "stroke-width", "stroke-opacity", "stroke-dasharray",
    "stroke-dashoffset", "stroke-miterlimit", "stroke-linecap", "stroke-linejoin", "stop-color", "stop-opacity",
    "clip-rule", "animation-composition", "animation-delay", "animation-direction", "animation-duration",
    "animation-fill-mode", "animation-iteration-count", "animation-play-state", "animation-timing-function",
    "container-name", "text-anchor", "dominant-baseline"};
static_assert(std::size(kSlotless) == 25);

constexpr SystemFace Face(std::string_view family, std::uint16_t weight, std::uint8_t italic, std::uint8_t id,
                          float ch) {
    return SystemFace{family, weight, italic, id, ch, 0, 0, 0};
}

constexpr SystemFace kDefaultFaces[] = {
    Face("Times New Roman", 400, 0, 0, 0.5f), Face("Times New Roman", 700, 0, 1, 0.5f),
    Face("Times New Roman", 400, 1, 2, 0.5f), Face("Times New Roman", 700, 1, 3, 0.5f),
    Face("Arial", 400, 0, 4, 0.55615234375f), Face("Arial", 700, 0, 5, 0.55615234375f),
    Face("Arial", 400, 1, 6, 0.55615234375f), Face("Arial", 700, 1, 7, 0.55615234375f),
    Face("Arial Black", 900, 0, 8, 0.6669921875f),
    Face("Segoe UI", 300, 0, 9, 0.51513671875f), Face("Segoe UI", 300, 1, 10, 0.51513671875f),
    Face("Segoe UI", 350, 0, 11, 0.52685546875f), Face("Segoe UI", 350, 1, 12, 0.54248046875f),
    Face("Segoe UI", 400, 0, 13, 0.5390625f), Face("Segoe UI", 400, 1, 14, 0.5390625f),
    Face("Segoe UI", 600, 0, 15, 0.55517578125f), Face("Segoe UI", 600, 1, 16, 0.5712890625f),
    Face("Segoe UI", 700, 0, 17, 0.5751953125f), Face("Segoe UI", 700, 1, 18, 0.576171875f),
    Face("Segoe UI", 900, 0, 19, 0.59912109375f), Face("Segoe UI", 900, 1, 20, 0.6171875f),
    Face("Consolas", 400, 0, 21, 0.5498046875f), Face("Consolas", 700, 0, 22, 0.5498046875f),
    Face("Consolas", 400, 1, 23, 0.5498046875f), Face("Consolas", 700, 1, 24, 0.5498046875f),
    Face("Courier New", 400, 0, 25, 0.60009765625f), Face("Courier New", 700, 0, 26, 0.60009765625f),
    Face("Courier New", 400, 1, 27, 0.60009765625f), Face("Courier New", 700, 1, 28, 0.60009765625f),
    Face("Georgia", 400, 0, 29, 0.61376953125f), Face("Georgia", 700, 0, 30, 0.701171875f),
    Face("Georgia", 400, 1, 31, 0.61376953125f), Face("Georgia", 700, 1, 32, 0.701171875f),
    Face("Verdana", 400, 0, 33, 0.6357421875f), Face("Verdana", 700, 0, 34, 0.7109375f),
    Face("Verdana", 400, 1, 35, 0.6357421875f), Face("Verdana", 700, 1, 36, 0.7109375f),
    Face("Tahoma", 400, 0, 37, 0.5458984375f), Face("Tahoma", 700, 0, 38, 0.63671875f),
    Face("Trebuchet MS", 400, 0, 39, 0.5244140625f), Face("Trebuchet MS", 700, 0, 40, 0.5859375f),
    Face("Trebuchet MS", 400, 1, 41, 0.5244140625f), Face("Trebuchet MS", 700, 1, 42, 0.5859375f),
    Face("Calibri", 300, 0, 43, 0.5068359375f), Face("Calibri", 300, 1, 44, 0.5068359375f),
    Face("Calibri", 400, 0, 45, 0.5068359375f), Face("Calibri", 400, 1, 46, 0.5068359375f),
    Face("Calibri", 700, 0, 47, 0.5068359375f), Face("Calibri", 700, 1, 48, 0.5068359375f),
    Face("Comic Sans MS", 400, 0, 49, 0.6103515625f), Face("Comic Sans MS", 700, 0, 50, 0.6103515625f),
    Face("Comic Sans MS", 400, 1, 51, 0.6103515625f), Face("Comic Sans MS", 700, 1, 52, 0.6103515625f),
    Face("Impact", 400, 0, 53, 0.5361328125f), Face("Lucida Console", 400, 0, 54, 0.6025390625f),
    Face("Palatino Linotype", 400, 0, 55, 0.5f), Face("Palatino Linotype", 700, 0, 56, 0.5f),
    Face("Palatino Linotype", 400, 1, 57, 0.5f), Face("Palatino Linotype", 700, 1, 58, 0.5f),
    Face("Cascadia Code", 200, 0, 59, 0.5859375f), Face("Cascadia Code", 300, 0, 60, 0.5859375f),
    Face("Cascadia Code", 350, 0, 61, 0.5859375f), Face("Cascadia Code", 400, 0, 62, 0.5859375f),
    Face("Cascadia Code", 600, 0, 63, 0.5859375f), Face("Cascadia Code", 700, 0, 64, 0.5859375f),
    Face("Cascadia Mono", 200, 0, 65, 0.5859375f), Face("Cascadia Mono", 300, 0, 66, 0.5859375f),
    Face("Cascadia Mono", 350, 0, 67, 0.5859375f), Face("Cascadia Mono", 400, 0, 68, 0.5859375f),
    Face("Cascadia Mono", 600, 0, 69, 0.5859375f), Face("Cascadia Mono", 700, 0, 70, 0.5859375f),
};
static_assert(std::size(kDefaultFaces) == 71);

// Keyword ids of the generic family names.
// Chromium's generic settings: serif and sans-serif name Times New Roman and Arial (met by
// their metric-compatible stand-ins), cursive and fantasy name families that count only when
// installed, monospace and system-ui are fontconfig's own.
constexpr GenericFamily kDefaultGenerics[] = {
    {342, "Times New Roman"}, {319, "Arial"},         {239, "monospace", true},
    {409, "system-ui", true}, {82, "Comic Sans MS"}, {119, "Impact"},
};

}  // namespace

float Options::ChRatio(std::uint32_t id) const noexcept {
    for (const SystemFace& f : faces)
        if (f.id == id) return f.chRatio;
    return 0.5f;
}

namespace {

// x height and cap height in 1/2048 em of the face each family is drawn with here (OS/2
// sxHeight and sCapHeight, or the heights of "x" and "H" where the table has neither):
// Liberation Serif, Sans and Mono for Times New Roman, Arial and Courier New, DejaVu for
// the families fontconfig gives DejaVu, URW's Z003, D050 and P052 for the last three.
struct FaceHeights {
    std::string_view family;
    std::uint16_t x, cap;
};
constexpr FaceHeights kFaceHeights[] = {
    {"Times New Roman", 940, 1341}, {"Arial", 1082, 1409},        {"Courier New", 1082, 1349},
    {"Arial Black", 1120, 1493},    {"Segoe UI", 1120, 1493},     {"Consolas", 1120, 1493},
    {"Georgia", 1063, 1493},        {"Verdana", 1120, 1493},      {"Tahoma", 1120, 1493},
    {"Trebuchet MS", 1120, 1493},   {"Calibri", 1120, 1493},      {"Lucida Console", 1120, 1493},
    {"Cascadia Code", 1120, 1493},  {"Cascadia Mono", 1120, 1493}, {"Comic Sans MS", 815, 1184},
    {"Impact", 1161, 1415},         {"Palatino Linotype", 920, 1411},
};

const FaceHeights* HeightsOf(const Options& o, std::uint32_t id) {
    const std::string_view family = o.FaceFamily(id);
    for (const FaceHeights& h : kFaceHeights)
        if (Css::EqualsIgnoringAsciiCase(h.family, family)) return &h;
    return nullptr;
}

}  // namespace

float Options::ExRatio(std::uint32_t id) const noexcept {
    for (const SystemFace& f : faces)
        if (f.id == id && f.xRatio > 0) return f.xRatio;
    const FaceHeights* h = HeightsOf(*this, id);
    return h ? float(h->x) / 2048.0f : 0.5f;
}

float Options::CapRatio(std::uint32_t id) const noexcept {
    for (const SystemFace& f : faces)
        if (f.id == id && f.capRatio > 0) return f.capRatio;
    const FaceHeights* h = HeightsOf(*this, id);
    return h ? float(h->cap) / 2048.0f : 0.7f;
}

namespace {

// Whether the face's heights snap to whole pixels.
bool SnapsHeights(std::span<const SystemFace> faces, std::uint32_t id) {
    for (const SystemFace& f : faces)
        if (f.id == id) return f.outlineHeights != 0;
    return false;
}

}  // namespace

double Options::ExHeight(std::uint32_t id, double size) const noexcept {
    const double h = double(ExRatio(id)) * size;
    return SnapsHeights(faces, id) ? std::round(h) : h;
}

double Options::CapHeight(std::uint32_t id, double size) const noexcept {
    const double h = double(CapRatio(id)) * size;
    return SnapsHeights(faces, id) ? std::round(h) : h;
}

const Options& DefaultOptions() {
    static const Options options{kDefaultFaces, kDefaultGenerics, 0};
    return options;
}

std::uint16_t PropertyId(std::string_view name) {
    const auto id = Css::CssProperties::Find(name);
    return id ? *id : 0;
}

PropertySlotMap::PropertySlotMap() {
    for (auto& e : entry) e = kNoSlot;
    for (auto& g : handled)
        for (auto& h : g) h = 0;
    for (std::size_t i = 0; i < std::size(kSlotted); ++i) {
        const std::uint16_t p = PropertyId(kSlotted[i]);
        if (p == 0 || p >= 428) continue;
        const std::uint32_t g = Css::CssProperties::Info(p).group;
        if (g < 1 || g > 3) continue;
        const std::size_t slot = properties[g - 1].size();
        entry[p] = std::uint16_t((g - 1) | (slot << 8));
        handled[g - 1][p] = i + 2 < std::size(kSlotted) ? 1 : 0;
        properties[g - 1].push_back(p);
        CssValue initial = Css::CssProperties::Initial(p);
        if (initial.kind == Css::CssValueKind::None || initial.kind == Css::CssValueKind::List) initial = CssValue{};
        defaults[g - 1].push_back(initial);
    }
    for (std::string_view name : kSlotless) {
        const std::uint16_t p = PropertyId(name);
        if (p == 0 || p >= 428) continue;
        const std::uint32_t g = Css::CssProperties::Info(p).group;
        if (g >= 1 && g <= 3) handled[g - 1][p] = 1;
    }
}

const PropertySlotMap& PropertySlotMap::Get() {
    static const PropertySlotMap map;
    return map;
}

Translator::Translator(const Compile::CompiledPage& page, const Viewport& viewport, const Options& options,
                       std::span<const FontFaceEntry> fontFaces, TranslationOutput& output, std::byte* block,
                       std::uint64_t blockSize, NestedCache* nested)
    : _page(&page),
      _nodes(&page.nodes),
      _styles(page.memory.styleContext.get()),
      _cascade(page.memory.cascade ? &page.memory.cascade->Output() : nullptr),
      _imageRows(&page.images),
      _modelRows(&page.models),
      _viewportCopy(viewport),
      _viewport(&_viewportCopy),
      _options(options),
      _out(&output),
      _text(&output.text),
      _arena(block, blockSize),
      _node(&_arena), _entry(&_arena), _valueBase(&_arena), _parent(&_arena), _childStart(&_arena),
      _children(&_arena), _boxClass(&_arena), _innerLayout(&_arena), _position(&_arena), _fontSize(&_arena),
      _lineHeightPx(&_arena), _chPx(&_arena), _zeroFontSize(&_arena), _fontSizeMode(&_arena), _groupMode(&_arena), _fontWeight(&_arena),
      _textStyle(&_arena), _run(&_arena), _collapsedText(&_arena), _decorations(&_arena), _margins(&_arena),
      _paddings(&_arena), _borders(&_arena), _width(&_arena), _height(&_arena), _minMax(&_arena),
      _usedWidth(&_arena), _usedHeight(&_arena), _altWidth(&_arena), _borderBox(&_arena),
      _borderBoxForced(&_arena), _clips(&_arena), _shapedCorners(&_arena), _scrollBits(&_arena), _hidden(&_arena),
      _lineQuirk(&_arena), _invisible(&_arena), _tint(&_arena),
      _imageRow(&_arena), _modelRow(&_arena), _backgroundImageRow(&_arena),
      _bgLayer(&_arena), _fixedBackground(&_arena), _promoted(&_arena), _markerText(&_arena), _markerIndent(&_arena),
      _markerImageRow(&_arena), _markerImage(&_arena),
      _paintOrder(&_arena), _zValue(&_arena), _hasZIndex(&_arena), _z(&_arena), _boxZ(&_arena), _depth(&_arena),
      _line(&_arena), _intrinsic(&_arena), _intrinsicFixed(&_arena), _needsMinMain(&_arena),
      _detailsFlag(&_arena), _sizeKeywords(&_arena), _aspectRatio(&_arena), _aspectFlags(&_arena),
      _selfCollapsing(&_arena), _flags(&_arena), _translates(&_arena), _extraAttrRanges(&_arena), _clipPathIndex(&_arena),
      _insets(&_arena), _tableRole(&_arena), _tableCells(&_arena), _floatSide(&_arena), _anchorKind(&_arena),
      _runs(&_arena), _lines(&_arena), _lineClamps(&_arena), _fontKeys(&_arena), _textKeys(&_arena), _rowSeen4(&_arena), _faceSpan(fontFaces), _faces(&_arena), _usedFaces(&_arena), _reported(&_arena), _approximated(&_arena),
      _reportedValues(&_arena), _scratchText{ScratchText(&_arena), ScratchText(&_arena), ScratchText(&_arena)},
      _slotMap(&PropertySlotMap::Get()), _familyNames(&_arena),
      _rowBase{Column<std::uint32_t>(&_arena), Column<std::uint32_t>(&_arena), Column<std::uint32_t>(&_arena)},
      _values(&_arena), _valueInherited(&_arena), _deferred(&_arena), _containerSize(&_arena), _definiteWidth(&_arena), _absPairs(&_arena), _held(&_arena), _nested(nested), _svgRootOwners(&_arena), _nestedDocs(&_arena), _nestedOwners(&_arena) {
    if (_styles) {
        const std::int64_t clamp = _styles->FindCustomName("-webkit-line-clamp");
        const std::int64_t orient = _styles->FindCustomName("-webkit-box-orient");
        if (clamp >= 0) _lineClampProp = std::uint32_t(clamp);
        if (orient >= 0) _boxOrientProp = std::uint32_t(orient);
    }
    _rootFontSize = viewport.font_size;
    _rootCh = double(viewport.font_size) * double(_options.ChRatio(_options.defaultFace));
    _rootEx = _options.ExHeight(_options.defaultFace, double(viewport.font_size));
    _rootCap = _options.CapHeight(_options.defaultFace, double(viewport.font_size));
    // Page faces and installed families take slots after the table's faces.
    _faces.reserve(256);
    _usedFaces.reserve(256);
    _faces.assign(_options.faces.begin(), _options.faces.end());
    _options.faces = std::span<const SystemFace>(_faces.data(), _faces.size());
    if (_styles) {
        for (std::uint32_t i = 0; i < _styles->_fontFaces.count; ++i) {
            const Css::FontFaceRecord& f = _styles->_fontFaces.items[i];
            const std::string_view name = _styles->TextAt(f.familyOffset, f.familyLength);
            bool known = false;
            for (std::string_view n : _familyNames) known = known || n == name;
            for (const FontFaceEntry& face : fontFaces) known = known || face.family == name;
            if (!known) _familyNames.push_back(name);
        }
    }
}

Translator::~Translator() = default;

CssValue Translator::Value(std::uint32_t e, std::uint32_t p) const noexcept {
    const std::uint32_t g = _slotMap->Group(p);
    return _values[_valueBase[e][g - 1] + _slotMap->Slot(p)];
}

bool Translator::Inherited(std::uint32_t e, std::uint32_t p) const noexcept {
    if (Namespace(e) == 0) return true;
    if (!_slotMap->HasSlot(p)) return false;
    const std::uint32_t g = _slotMap->Group(p);
    return _valueInherited[_valueBase[e][g - 1] + _slotMap->Slot(p)] != 0;
}

std::span<const std::uint32_t> Translator::Children(std::uint32_t e) const noexcept {
    if (e + 1 >= _childStart.size()) return {};
    return std::span<const std::uint32_t>(_children.data() + _childStart[e], _childStart[e + 1] - _childStart[e]);
}

std::uint8_t Translator::Namespace(std::uint32_t e) const noexcept { return _nodes->kind[_node[e]]; }

bool Translator::IsHtml(std::uint32_t e, std::uint8_t nameId) const noexcept {
    const std::uint32_t n = _node[e];
    return _nodes->kind[n] == 1 && _nodes->elementId[n] == nameId;
}

std::string_view Translator::TextOf(std::uint32_t e) const { return _page->Text(_node[e]); }

namespace {
std::uint32_t RowOf(const Css::CascadeEntry* entry, std::uint32_t g) {
    if (!entry) return kNoIndex;
    return g == 1 ? entry->layoutRow : g == 2 ? entry->boxRow : entry->textRow;
}
}  // namespace

Core::Status Translator::BuildElements() {
    const Compile::CompiledNodes& nodes = *_nodes;
    const std::uint32_t total = static_cast<std::uint32_t>(nodes.Size());
    Column<std::uint32_t> map(total, kNoIndex, &_arena);
    std::uint32_t kept = 0;
    for (std::uint32_t j = 0; j < total; ++j) kept += nodes.rendered[j] != 0;
    const std::uint32_t room = kept < kMaxElements + 1 ? kept : kMaxElements + 1;
    _node.reserve(room);
    _entry.reserve(room);
    _parent.reserve(room);
    _out->untranslated.reserve(_out->untranslated.size() + 2ull * room);
    _out->approximations.reserve(_out->approximations.size() + room / 4);

    // Tree depth of each element; past kMaxTreeDepth a node becomes a sibling after its
    // parent, as mainstream parsers build such pages, so that no walk of the table nests
    // deeper than that (the node keeps its own cascade entry).
    Column<std::uint32_t> depth(&_arena);
    depth.reserve(room);
    for (std::uint32_t j = 0; j < total; ++j) {
        if (!nodes.rendered[j]) continue;
        // A page past the budget is shown up to it: the rest is counted, not refused.
        if (_node.size() + 2 >= 65535) {
            for (; j < total; ++j) _pastBudget += nodes.rendered[j] != 0 && nodes.kind[j] != 0;
            break;
        }
        const std::uint32_t e = static_cast<std::uint32_t>(_node.size());
        const std::uint32_t parentNode = nodes.parent[j];
        // A parent row at or after the node is not a parent the table can have.
        const std::uint32_t parent = parentNode < j ? map[parentNode] : kNoIndex;
        std::uint32_t placed = parent;
        if (placed != kNoIndex && depth[placed] >= kMaxTreeDepth) placed = _parent[placed];
        depth.push_back(placed == kNoIndex ? 0 : depth[placed] + 1);
        map[j] = e;
        const Css::CascadeEntry* entry;
        if (nodes.kind[j] != 0) {
            entry = _page->CascadeEntry(j);
        } else {
            // Text takes its parent element's style; without one it has none.
            entry = parent != kNoIndex ? _entry[parent] : nullptr;
        }
        _node.push_back(j);
        _entry.push_back(entry);
        _parent.push_back(placed);
    }
    AssignValueBases();
    IndexChildren();

    const std::size_t n = _node.size();
    const double fontSize = _viewport->font_size;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Length autoLength;
    autoLength.kind = 1;
    _boxClass.assign(n, 1);
    _innerLayout.assign(n, 0);
    _position.assign(n, 0);
    _fontSize.assign(n, fontSize);
    _lineHeightPx.assign(n, 0);
    _chPx.assign(n, 0);
    _zeroFontSize.assign(n, 0);
    _fontSizeMode.assign(n, 4 << 1);
    _groupMode.assign(n, 0);
    _fontWeight.assign(n, 400);
    _textStyle.assign(n, TextStyle{});
    _run.assign(n, kNoIndex);
    _collapsedText.clear();
    _collapsedText.resize(n);
    _decorations.assign(n, 0);
    _margins.assign(n, Sides{});
    _paddings.assign(n, Sides{});
    _borders.assign(n, std::array<double, 4>{});
    _borderFrom.clear();
    _width.assign(n, autoLength);
    _height.assign(n, autoLength);
    _minMax.assign(n, Sides{});
    _usedWidth.assign(n, nan);
    _usedHeight.assign(n, nan);
    _altWidth.assign(n, nan);
    _borderBox.assign(n, 0);
    _borderBoxForced.assign(n, 0);
    _clips.assign(n, 0);
    _shapedCorners.assign(n, 0);
    _scrollBits.assign(n, 0);
    _hidden.assign(n, 0);
    _lineQuirk.assign(n, 0);
    _invisible.assign(n, 0);
    _containerSize.assign(n, std::array<double, 2>{double(_viewport->width), double(_viewport->height)});
    _definiteWidth.assign(n, -1.0);
    _tint.assign(n, Tint{});
    _imageRow.assign(n, kNoIndex);
    _backgroundImageRow.assign(n, kNoIndex);
    _bgLayer.assign(n, std::array<std::uint32_t, 2>{});
    _fixedBackground.assign(n, 0);
    _promoted.assign(n, 0);
    _markerText.assign(n, TextRange{});
    _markerIndent.assign(n, 0.0f);
    _markerImageRow.assign(n, kNoIndex);
    _markerImage.assign(n, 0);
    _paintOrder.assign(n, 0);
    _zValue.assign(n, 0);
    _hasZIndex.assign(n, 0);
    _z.assign(n, 0);
    _boxZ.assign(n, 0);
    _depth.assign(n, 0);
    _line.assign(n, kNoIndex);
    _intrinsic.assign(n, ReplacedSize{});
    _intrinsicFixed.assign(n, 0);
    _needsMinMain.assign(n, 0);
    _detailsFlag.assign(n, 0);
    _sizeKeywords.assign(n, std::array<std::uint16_t, 2>{});
    _aspectRatio.assign(n, 0);
    _aspectFlags.assign(n, std::array<std::uint8_t, 2>{});
    _selfCollapsing.assign(n, 0);
    _flags.assign(n, 0);
    _insets.assign(n, Sides{});
    _scratchText[0].clear();
    _scratchText[1].clear();
    _translates.clear();
    _extraAttrRanges.clear();
    _clipPathIndex.clear();
    _clipPathIndexBuilt = false;

    const Compile::ImageRows& images = *_imageRows;
    for (std::size_t r = 0; r < images.Size(); ++r) {
        const std::uint32_t node = images.row[r];
        if (node >= total || map[node] == kNoIndex) continue;
        if (images.kind[r] == 1) {
            // The first of a box's url layers; the others are the rows after it.
            if (_backgroundImageRow[map[node]] == kNoIndex) _backgroundImageRow[map[node]] = std::uint32_t(r);
        } else if (images.kind[r] == 3) {
            _markerImageRow[map[node]] = std::uint32_t(r);
        } else {
            _imageRow[map[node]] = std::uint32_t(r);
        }
    }
    const Compile::ModelRows& models = *_modelRows;
    if (models.Size() != 0) {
        _modelRow.assign(n, kNoIndex);
        for (std::size_t r = 0; r < models.Size(); ++r) {
            const std::uint32_t node = models.row[r];
            if (models.state[r] != 2 || node >= total || map[node] == kNoIndex) continue;
            _modelRow[map[node]] = std::uint32_t(r);
        }
    }
    BuildTables();
    _floatSide.assign(n, 0);
    _anchorKind.assign(n, 0);
    return Core::Status::Ok();
}

void Translator::AssignValueBases() {
    const PropertySlotMap& map = *_slotMap;
    // Row index rows.count stands for an element without a cascade entry.
    std::uint32_t rows[3] = {0, 0, 0};
    for (std::uint32_t g = 1; g <= 3; ++g) {
        rows[g - 1] = _cascade ? _cascade->Group(g).rows.count : 0;
        _rowBase[g - 1].assign(rows[g - 1] + 1, kNoIndex);
    }
    const std::size_t n = _node.size();
    _valueBase.resize(n);
    std::uint64_t sum = 0;
    for (std::size_t e = 0; e < n; ++e) {
        for (std::uint32_t g = 1; g <= 3; ++g) {
            std::uint32_t r = RowOf(_entry[e], g);
            if (r >= rows[g - 1]) r = rows[g - 1];
            std::uint32_t& base = _rowBase[g - 1][r];
            if (base == kNoIndex) {
                base = std::uint32_t(sum);
                sum += map.properties[g - 1].size();
            }
            _valueBase[e][g - 1] = base;
        }
    }
    _values.assign(sum, CssValue{});
    _valueInherited.assign(sum, 0);
    for (std::uint32_t g = 1; g <= 3; ++g) {
        const std::vector<CssValue>& defaults = map.defaults[g - 1];
        for (std::uint32_t r = 0; r <= rows[g - 1]; ++r) {
            const std::uint32_t b = _rowBase[g - 1][r];
            if (b == kNoIndex) continue;
            for (std::size_t s = 0; s < defaults.size(); ++s) _values[b + s] = defaults[s];
            if (r == rows[g - 1]) continue;
            const Css::EntrySpan row = _cascade->Group(g).Row(r);
            for (std::uint32_t k = 0; k < row.count; ++k) {
                const std::uint16_t p = row.items[k].property;
                if (p >= 428) continue;
                _present[p] = 1;
                if (map.HasSlot(p) && map.Group(p) == g) {
                    _values[b + map.Slot(p)] = row.items[k].value;
                    _valueInherited[b + map.Slot(p)] = row.items[k].inherited != 0;
                }
            }
        }
    }
}

void Translator::IndexChildren() {
    const std::size_t n = _node.size();
    _childStart.assign(n + 1, 0);
    for (std::size_t e = 0; e < n; ++e)
        if (_parent[e] != kNoIndex) ++_childStart[_parent[e] + 1];
    for (std::size_t i = 1; i <= n; ++i) _childStart[i] += _childStart[i - 1];
    _children.assign(_childStart[n], 0);
    Column<std::uint32_t> cursor(_childStart.begin(), _childStart.end(), &_arena);
    for (std::size_t e = 0; e < n; ++e)
        if (_parent[e] != kNoIndex) _children[cursor[_parent[e]]++] = std::uint32_t(e);
}



}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
