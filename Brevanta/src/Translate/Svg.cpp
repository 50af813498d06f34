// Inline SVG translation: each root svg element's subtree flattened into path records,
// element boxes, and the gradient and clip instances its shapes use. The walk keeps its
// own stack, so document nesting depth never reaches the thread's stack, and each root
// has budgets for paths, coordinates and use expansion, so no document grows past what
// the vector store accepts.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "Compile/CompiledPage.h"
#include "Compile/DomView.h"
#include "Compile/HtmlSpace.h"
#include "Compile/SvgParsers.h"
#include "Css/CssProperties.h"
#include "Css/CssVocabulary.h"
#include "Css/StyleContext.h"
#include "Cascade/CascadeMemory.h"
#include "Html/DocumentStorage.h"
#include "Html/NameTables.h"
#include "Translate/Translator.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Compile::SvgBox;
using Compile::SvgTransform;
using Css::CssValueKind;

namespace {

// SvgKind gives one of these codes for each SVG element row. Zero doubles as the default of the
// lookup table, so an element name the table does not list ends in the default case of
// BuildSvgShape and is reported. The value 0xFF is kept out of the enum, as SvgKind returns it for
// rows that are not SVG elements at all.
enum SvgKindCode : std::uint8_t {
    kShapeOther = 0,  // not drawable: reason 8
    kContainer,
    kSwitch,
    kUse,
    kCircle,
    kEllipse,
    kLine,
    kPath,
    kPolygon,
    kPolyline,
    kRect,
    kSymbol,
    kDefinition,  // defs, clipPath, gradients
    kSkipped,
    kNotTranslated,
    kSvgRootKind,
    kLinearGradient,
    kRadialGradient,
    kClipPath,
    kStop,
    kText,
};

struct SvgNames {
    // Indexed by element id. Entries that no table row sets stay 0, which is kShapeOther.
    std::uint8_t code[256] = {};
    std::uint8_t svg = 0xFF;
    SvgNames() {
        static constexpr std::pair<const char*, std::uint8_t> kTable[] = {
            {"a", kContainer},
            {"g", kContainer},
            {"svg", kSvgRootKind},
            {"switch", kSwitch},
            {"use", kUse},
            {"circle", kCircle},
            {"ellipse", kEllipse},
            {"line", kLine},
            {"path", kPath},
            {"polygon", kPolygon},
            {"polyline", kPolyline},
            {"rect", kRect},
            {"defs", kDefinition},
            {"clipPath", kClipPath},
            {"linearGradient", kLinearGradient},
            {"radialGradient", kRadialGradient},
            {"symbol", kSymbol},
            {"title", kSkipped},
            {"desc", kSkipped},
            {"metadata", kSkipped},
            {"style", kSkipped},
            {"script", kSkipped},
            {"set", kSkipped},
            {"animate", kSkipped},
            {"animateMotion", kSkipped},
            {"animateTransform", kSkipped},
            {"mask", kNotTranslated},
            {"filter", kNotTranslated},
            {"pattern", kNotTranslated},
            {"marker", kNotTranslated},
            {"image", kNotTranslated},
            {"text", kText},
            {"textPath", kNotTranslated},
            {"foreignObject", kNotTranslated},
            {"stop", kStop},
        };
        // A name the element vocabulary does not hold gives no id and is passed over, so the table
        // may list more names than the vocabulary knows.
        for (const auto& [name, c] : kTable)
            if (const auto id = Html::ElementNames::Lookup(std::uint8_t(Html::NodeKind::SvgElement), name)) {
                code[*id] = c;
                if (c == kSvgRootKind) svg = *id;
            }
    }
};

// Built on the first call and shared from then on; the language makes the initialisation of a
// local static run once even when threads race to it.
const SvgNames& Names() {
    static const SvgNames names;
    return names;
}

// Elements that draw nothing where they stand and are passed over without a report. Symbols are
// drawn when a use names them, and gradients and clip paths when a paint or clip-path refers to
// them, so meeting one in the walk is not a loss.
bool IsSkippedCode(std::uint8_t c) {
    return c == kSymbol || c == kDefinition || c == kSkipped || c == kLinearGradient || c == kRadialGradient ||
           c == kClipPath;
}

// The sixteen presentation properties in mask bit order.
constexpr const char* kSvgProperties[16] = {
    "fill",           "stroke",          "stroke-width", "fill-opacity", "stroke-opacity",   "stroke-dashoffset",
    "stroke-miterlimit", "fill-rule",    "stroke-linecap", "stroke-linejoin", "clip-path",   "stop-color",
    "clip-rule",      "opacity",         "stroke-dasharray", "stop-opacity"};
// Each value is both a bit position in the presentation mask and an index into kSvgProperties, so
// the two lists must keep one order: kBitClipPath is 10 and kSvgProperties[10] is "clip-path".
// Inserting a name in one place alone shifts every property after it.
enum : int {
    kBitFill = 0,
    kBitStroke,
    kBitStrokeWidth,
    kBitFillOpacity,
    kBitStrokeOpacity,
    kBitDashOffset,
    kBitMiterLimit,
    kBitFillRule,
    kBitLineCap,
    kBitLineJoin,
    kBitClipPath,
    kBitStopColor,
    kBitClipRule,
    kBitOpacity,
    kBitDashArray,
    kBitStopOpacity,
};

// Looks the sixteen property ids up once and keeps them. The bit is used as an index without a
// check, so it must be 0 to 15; the -1 that SvgComputed accepts as a bit must not be passed here.
std::uint16_t SvgProperty(int bit) {
    static const auto ids = [] {
        std::array<std::uint16_t, 16> a{};
        for (int i = 0; i < 16; ++i) a[std::size_t(i)] = PropertyId(kSvgProperties[i]);
        return a;
    }();
    return ids[std::size_t(bit)];
}

// Folds ASCII letters by hand, so the result does not depend on the locale and bytes outside A to
// Z compare exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Tries the hex form, then rgb, then the colour names; the result is empty when none of them fits,
// and callers then keep the value they had.
std::optional<std::uint32_t> ParseSvgColour(std::string_view text) {
    if (const auto c = Compile::ParseHexColor(text)) return c->value;
    if (const auto c = Compile::ParseRgbColor(text)) return c->value;
    return Css::CssNamedColors::Find(text);
}

// Codes 1 and 2 stand for the two named styles. Any other text, the empty string included, gives
// 0, so an unknown keyword falls back to the default cap; JoinCode works the same way.
std::uint8_t CapCode(std::string_view t) { return t == "round" ? 1 : t == "square" ? 2 : 0; }
std::uint8_t JoinCode(std::string_view t) { return t == "round" ? 1 : t == "bevel" ? 2 : 0; }

// Compares exactly, with no tolerance. Shapes under the same chain of transforms compute equal
// numbers and so share an instance; a matrix that differs in the last digit gets an instance of
// its own.
bool SameMatrix(const SvgTransform& x, const SvgTransform& y) {
    return x.a == y.a && x.b == y.b && x.c == y.c && x.d == y.d && x.e == y.e && x.f == y.f;
}

// Counts the coordinate pairs a path costs against the root's point budget: a cubic has 3, a
// quadratic 2, a close none and other commands 1. A move, one cubic and a close therefore cost 1 +
// 3 + 0 = 4.
std::uint64_t PointCount(const Compile::SvgPath& path) {
    std::uint64_t n = 0;
    for (const auto& c : path.commands)
        n += c.kind == Compile::kSvgCubicTo ? 3 : c.kind == Compile::kSvgQuadTo ? 2 : c.kind == Compile::kSvgClose ? 0 : 1;
    return n;
}

}  // namespace

// Turns the attribute's list into numbers joined by single commas, so "5, 3" and "5 3" give the
// same text. One token that does not parse, or a negative one, drops the whole list: the empty
// result is the same text that stands for a solid line.
std::string ParseDashArray(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    bool any = false;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == ',')) ++i;
        if (i >= text.size()) break;
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != ',') ++j;
        const auto v = Compile::ParseSvgLength(text.substr(i, j - i), 0);
        if (!v || *v < 0) return {};
        if (any) out.push_back(',');
        Compile::AppendCompactNumber(*v, out);
        any = true;
        i = j;
    }
    return out;
}

// Returns an index into definitions, or -1. The first element with an id wins when ids repeat.
// Clips and gradients are searched apart, so a fill cannot pick up a clip path, and the rectangles
// made for viewports are passed over, so a reference to an id of "viewport" cannot reach one of
// them.
std::int32_t SvgRoot::FindDefinition(std::string_view id, bool clip) const {
    for (std::size_t i = 0; i < definitions.size(); ++i)
        if ((definitions[i].clip != 0) == clip && !definitions[i].viewport && definitions[i].id == id)
            return std::int32_t(i);
    return -1;
}

// Gives the id itself when no instance holds it, else the first free numbered form: with "a" and
// "a.2" taken, the result is "a.3". The loop ends because the list of instances is finite.
std::string SvgRoot::UniqueName(std::string_view id) const {
    auto taken = [&](std::string_view name) {
        for (const SvgInstance& in : instances)
            if (in.name == name) return true;
        return false;
    };
    if (!taken(id)) return std::string(id);
    for (std::uint64_t n = 2;; ++n) {
        std::string name(id);
        name.push_back('.');
        name += std::to_string(n);
        if (!taken(name)) return name;
    }
}

// --- element walk ---

std::uint8_t Translator::SvgKind(std::uint32_t e) const {
    const std::uint32_t row = SvgRow(e);
    // Text, elements of other namespaces and pseudo rows all give 0xFF here, before the code table
    // is read, as an element id has a meaning in that table just for SVG elements.
    if (_nodes->kind[row] != std::uint8_t(Html::NodeKind::SvgElement) || _nodes->pseudo[row] != 0) return 0xFF;
    return Names().code[_nodes->elementId[row]];
}

std::uint32_t Translator::SvgSubtreeEnd(std::uint32_t e) const {
    // Elements are in tree order: the subtree ends after its last descendant.
    std::uint32_t last = e;
    // Steps from last child to last child, so the cost follows the depth of the tree and not its
    // size. It relies on Children, so e must be a layout index below Count(), not the handle of an
    // imported element.
    for (auto kids = Children(last); !kids.empty(); kids = Children(last)) last = kids.back();
    return last + 1;
}

// The result is a handle the Svg helpers accept: below Count() it is a layout element, from
// Count() on it is an imported row, and -1 means nothing was found. Callers must reach children
// and cascade entries through SvgChildren and SvgEntry, which tell the two apart.
std::int64_t Translator::FindSvgElementById(std::string_view id) {
    // One pass over the document's rows: use expansion looks ids up many times. Rows the
    // page does not render count too, as sprite sheets are mostly hidden.
    Compile::DomView* view = _page->view.get();
    if (!view) return -1;
    if (!_svgIdsBuilt) {
        // Set before the loop, so a document in which no element has an id is still scanned just
        // once.
        _svgIdsBuilt = true;
        const auto idName = Html::AttributeNames::Id("id");
        for (std::uint32_t row = 0; row < _nodes->Size(); ++row) {
            if (_nodes->kind[row] == 0 || _nodes->pseudo[row] != 0) continue;
            const std::uint32_t node = _nodes->node[row];
            if (node >= view->elementOf.size() || view->elementOf[node] == Compile::kNoElement) continue;
            if (const auto text = view->Attribute(view->elementOf[node], idName ? *idName : 0, "id"))
                _svgIds.emplace(*text, row);  // the first holder stays
        }
    }
    const auto it = _svgIds.find(id);
    if (it == _svgIds.end()) return -1;
    const std::uint32_t row = it->second;
    if (_nodes->rendered[row]) {
        // The binary search needs _node to hold its rows in ascending order. A rendered row that
        // has no layout element of its own falls through and is imported like a hidden one.
        const auto at = std::lower_bound(_node.begin(), _node.end(), row);
        if (at != _node.end() && *at == row) return std::int64_t(at - _node.begin());
    }
    return ImportSvgSubtree(row);
}

// Gives handles to a row and its descendants that the layout does not hold, so a use can draw
// them. Each row is imported once and found again through _svgImported. The subtree is walked with
// a work list, not by recursion, so its depth costs heap and not thread stack.
std::int64_t Translator::ImportSvgSubtree(std::uint32_t row0) {
    if (const auto it = _svgImported.find(row0); it != _svgImported.end()) return std::int64_t(Count() + it->second);
    const Html::DomStorage& d = *_page->document;
    // Maps DOM nodes back to style rows, built at the first import. When a node has several rows
    // the first one stays, and pseudo rows are left out.
    if (_svgRowOfNode.empty()) {
        _svgRowOfNode.assign(d.nodeCount, kNoIndex);
        for (std::uint32_t row = 0; row < _nodes->Size(); ++row) {
            const std::uint32_t node = _nodes->node[row];
            if (_nodes->pseudo[row] == 0 && node < d.nodeCount && _svgRowOfNode[node] == kNoIndex)
                _svgRowOfNode[node] = row;
        }
    }
    std::vector<std::uint32_t> pending, kids;
    const auto handleOf = [&](std::uint32_t row) -> std::int64_t {
        if (const auto it = _svgImported.find(row); it != _svgImported.end()) return it->second;
        // At the cap no new handle is given, while rows already imported are still found. If the
        // first row hits the cap the import gives -1; if a child does, its parent's list ends at
        // that child and the handles given so far stay valid.
        if (_svgImports.size() >= kSvgMaxImports) return -1;
        const std::uint32_t h = std::uint32_t(_svgImports.size());
        _svgImports.push_back(SvgImport{row, 0, 0});
        _svgImported.emplace(row, h);
        // The handle exists before its children are known. Their range stays 0 to 0 until the row
        // is taken from the list below.
        pending.push_back(h);
        return h;
    };
    const std::int64_t first = handleOf(row0);
    if (first < 0) return -1;
    while (!pending.empty()) {
        const std::uint32_t h = pending.back();
        pending.pop_back();
        kids.clear();
        // Entries are reached by index each time, here and when the range is stored, because
        // handleOf can grow _svgImports and move its entries.
        const std::uint32_t node = _nodes->node[_svgImports[h].row];
        for (std::uint32_t c = d.views.firstChild.data[node]; c != Html::kNone && c < d.nodeCount;
             c = d.views.nextSibling.data[c]) {
            const std::uint32_t r = _svgRowOfNode[c];
            if (r == kNoIndex || _nodes->kind[r] == 0) continue;
            const std::int64_t k = handleOf(r);
            if (k < 0) break;
            kids.push_back(Count() + std::uint32_t(k));
        }
        // The children of one row are gathered first and appended as one block, so a begin and an
        // end are enough to find them. With 7 entries present and 3 children, the range is 7 to
        // 10.
        _svgImports[h].kidsBegin = std::uint32_t(_svgImportKids.size());
        _svgImportKids.insert(_svgImportKids.end(), kids.begin(), kids.end());
        _svgImports[h].kidsEnd = std::uint32_t(_svgImportKids.size());
    }
    return std::int64_t(Count() + std::uint32_t(first));
}

// For an imported element the span points into _svgImportKids, which a later import can move. Do
// not hold it across a call that may look up a use target; ask again, as the walk does at each
// step.
std::span<const std::uint32_t> Translator::SvgChildren(std::uint32_t e) const noexcept {
    if (e < Count()) return Children(e);
    const SvgImport& i = _svgImports[e - Count()];
    return std::span<const std::uint32_t>(_svgImportKids.data() + i.kidsBegin, i.kidsEnd - i.kidsBegin);
}

const Css::CascadeEntry* Translator::SvgEntry(std::uint32_t e) const noexcept {
    return e < Count() ? _entry[e] : _page->CascadeEntry(SvgRow(e));
}

// Places the viewport of a nested svg, or of a symbol or svg drawn by a use, and returns the map
// from its content to its parent's coordinates. It changes the state in two ways: it may set a
// clip, and it stores the viewport its children measure percentages against. An empty result means
// the content draws nothing. Lengths are read against _svgViewport, which must still be the outer
// viewport.
std::optional<SvgTransform> Translator::SvgViewportTransform(std::uint32_t e, std::uint32_t sizer, SvgState& state,
                                                          SvgRoot& record) {
    // Width and height: the use's when it sets them, else the element's, else 100 %.
    const auto side = [&](std::string_view name, int axis) -> double {
        // The sizer is asked first: a use with a width of 20 over a symbol with a width of 10
        // gives 20. A value of "auto", or one that does not resolve, passes the question on.
        for (const std::uint32_t k : {sizer, e}) {
            const auto text = AttributeText(k, name);
            if (!text || Compile::TrimHtmlSpace(*text) == "auto") continue;
            if (const auto v = SvgUserLength(k, *text, axis)) return *v;
        }
        return _svgViewport[axis];
    };
    const double w = side("width", 0), h = side("height", 1);
    // Just known sizes are tested. A size that is NaN, because the outer viewport is not known,
    // goes on without a clip and without viewBox scaling.
    if ((std::isfinite(w) && w <= 0) || (std::isfinite(h) && h <= 0)) return std::nullopt;  // draws nothing
    SvgTransform v{1, 0, 0, 1, SvgGeometryLength(e, "x"), SvgGeometryLength(e, "y")};
    // A path carries one clip, so a clip already in force is kept and the viewport adds none of
    // its own.
    if (std::isfinite(w) && std::isfinite(h) && state.clip < 0 && record.definitions.size() < kSvgMaxPaths) {
        // Its content is clipped to it, as overflow: hidden does for svg and symbol.
        SvgDefinition d{"viewport", e, 0, 1, 1, {v.e, v.f, w, h}};
        state.clip = std::int32_t(record.definitions.size());
        // Taken before the caller multiplies in the returned map, as the rectangle is written in
        // the coordinates outside the viewport: its x, y, width and height, not those of the
        // viewBox.
        state.clipTransform = state.transform;
        record.definitions.push_back(std::move(d));
    }
    double vw = w, vh = h;
    if (const auto text = SvgAttribute(e, "viewBox")) {
        Compile::SvgViewBox box;
        if (Compile::ParseSvgViewBox(*text, box)) {
            std::string aspect;
            if (const auto fit = SvgAttribute(e, "preserveAspectRatio"))
                if (auto normal = Compile::ParsePreserveAspectRatio(*fit)) aspect = std::move(*normal);
            if (std::isfinite(w) && std::isfinite(h))
                if (const auto m = Compile::SvgViewBoxTransform(box, w, h, aspect)) v = SvgTransform::Multiply(v, *m);
            // Percentages inside are measured in the viewBox's units. With a width of 100 and a
            // viewBox 200 wide, a child width of 50% is 100 units, which the scale of 0.5 brings
            // back to 50 outside.
            vw = box.width;
            vh = box.height;
        }
    }
    state.viewport[0] = vw;
    state.viewport[1] = vh;
    state.viewport[2] = Compile::SvgViewportDiagonal(vw, vh);
    return v;
}

// Gives the identity for an absent or unreadable list and reports nothing; ResolveSvgState parses
// the same text and makes that report, so an element is not reported twice.
SvgTransform Translator::SvgElementTransform(std::uint32_t e) const {
    const auto text = AttributeText(e, "transform");
    if (!text) return {};
    const auto m = Compile::ParseSvgTransformList(*text);
    return m ? *m : SvgTransform{};
}

// Axis 0 is horizontal, 1 vertical and 2 neither, matching the three entries of _svgViewport. The
// caller must have loaded those from the right state: "50%" gives 100 on an axis of 200. An axis
// of NaN makes a percentage fail, while other units do not need a base and are parsed with 0.
std::optional<double> Translator::SvgUserLength(std::uint32_t e, std::string_view text, int axis) {
    const double base = _svgViewport[axis];  // set from the element's parent state
    const std::string_view t = Compile::TrimHtmlSpace(text);
    if (!t.empty() && t.back() == '%' && std::isnan(base)) {
        // A viewport the layout sizes gives no user-space base here.
        ReportUntranslated(8, e, 0, CssValue{});
        return std::nullopt;
    }
    const auto v = Compile::ParseSvgLength(t, std::isnan(base) ? 0 : base, _fontSize[SvgHost(e)]);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// Falls back to 0 when the attribute is absent or does not resolve, so callers that must tell the
// two cases apart ask AttributeText themselves, as the rect case does for its radii.
double Translator::SvgGeometryLength(std::uint32_t e, std::string_view name) {
    const auto text = AttributeText(e, name);
    if (!text) return 0;
    // Which way a percentage points is the attribute's: r is neither way.
    static constexpr std::string_view kVertical[] = {"y", "cy", "y1", "y2", "height", "ry", "dy"};
    int axis = name == "r" ? 2 : 0;
    for (const std::string_view v : kVertical) axis = name == v ? 1 : axis;
    return SvgUserLength(e, *text, axis).value_or(0);
}

// Appends the outline, in the element's own coordinates, to the shared buffer _svgCommands. It
// does not clear the buffer, so callers do that first. False means there is nothing to draw,
// whether from an unknown element, bad data or no commands added; the buffer is not to be used
// then.
bool Translator::BuildSvgShape(std::uint32_t e) {
    Compile::SvgPath& p = _svgCommands;
    const std::size_t before = p.commands.size();
    switch (SvgKind(e)) {
    case kCircle: {
        const double r = SvgGeometryLength(e, "r"), cy = SvgGeometryLength(e, "cy"), cx = SvgGeometryLength(e, "cx");
        p.AppendEllipse(cx, cy, r, r);
        break;
    }
    case kEllipse: {
        const double rx = SvgGeometryLength(e, "rx"), ry = SvgGeometryLength(e, "ry");
        const double cy = SvgGeometryLength(e, "cy"), cx = SvgGeometryLength(e, "cx");
        // Written as a negation so that a NaN radius is refused too, since comparisons with NaN
        // are false.
        if (!(rx > 0 && ry > 0)) return false;
        p.AppendEllipse(cx, cy, rx, ry);
        break;
    }
    case kLine:
        p.AppendLine(SvgGeometryLength(e, "x1"), SvgGeometryLength(e, "y1"), SvgGeometryLength(e, "x2"),
                     SvgGeometryLength(e, "y2"));
        return true;
    case kPath: {
        const auto d = AttributeText(e, "d");
        if (!d || !Compile::ParseSvgPathData(*d, p)) return false;
        break;
    }
    case kPolygon:
    case kPolyline: {
        const auto points = AttributeText(e, "points");
        if (!points) return false;
        Compile::ParseSvgPoints(*points, SvgKind(e) == kPolygon, p);
        break;
    }
    case kRect: {
        // A radius that is not given takes the value of the other one, and this depends on the
        // attribute being present, not on its value: rx="5" alone gives 5 and 5, while rx="0" with
        // ry="5" stays 0 and 5.
        const bool hasRx = AttributeText(e, "rx").has_value(), hasRy = AttributeText(e, "ry").has_value();
        const double rxText = SvgGeometryLength(e, "rx"), ryText = SvgGeometryLength(e, "ry");
        const double rx = hasRx ? rxText : hasRy ? ryText : 0;
        const double ry = hasRy ? ryText : hasRx ? rxText : 0;
        p.AppendRect(SvgGeometryLength(e, "x"), SvgGeometryLength(e, "y"), SvgGeometryLength(e, "width"),
                     SvgGeometryLength(e, "height"), rx, ry);
        break;
    }
    default:
        return false;
    }
    return p.commands.size() > before;
}

void Translator::TranslateSvgRoots() {
    const std::uint8_t svg = Names().svg;
    // Roots are taken in ascending element order, which keeps _svgRootOwners sorted for the binary
    // search in FindSvgRoot.
    for (std::uint32_t e = 0; e < Count(); ++e) {
        if (_innerLayout[e] != 4 || Children(e).empty()) continue;
        const std::uint32_t row = _node[e];
        if (_nodes->kind[row] != std::uint8_t(Html::NodeKind::SvgElement) || _nodes->elementId[row] != svg) continue;
        TranslateSvgRoot(e);
    }
}

// The owners and the records are parallel lists, so the position of the owner is the position of
// its record. The pointer lasts until another root is added.
const SvgRoot* Translator::FindSvgRoot(std::uint32_t e) const {
    const auto it = std::lower_bound(_svgRootOwners.begin(), _svgRootOwners.end(), e);
    if (it == _svgRootOwners.end() || *it != e) return nullptr;
    return &_svgRoots[std::size_t(it - _svgRootOwners.begin())];
}

void Translator::TranslateSvgRoot(std::uint32_t e) {
    SvgRoot record;
    // The reports made for this root are the range from here to untranslatedEnd, so work for
    // another root must not be mixed in between.
    record.untranslatedBegin = std::uint32_t(_out->untranslated.size());
    if (const auto box = SvgAttribute(e, "viewBox")) {
        Compile::SvgViewBox v;
        record.hasViewBox = Compile::ParseSvgViewBox(*box, v) ? 1 : 0;
        if (record.hasViewBox) {
            record.viewBox[0] = v.minX;
            record.viewBox[1] = v.minY;
            record.viewBox[2] = v.width;
            record.viewBox[3] = v.height;
        }
    }
    if (const auto fit = SvgAttribute(e, "preserveAspectRatio")) {
        if (auto normal = Compile::ParsePreserveAspectRatio(*fit)) record.preserveAspectRatio = std::move(*normal);
        else ReportUntranslated(8, e, 0, CssValue{});
    }
    // Percentages resolve against the nearest viewport: the viewBox's size, else the
    // root's used content size.
    double vw = std::numeric_limits<double>::quiet_NaN(), vh = vw;
    if (record.hasViewBox) {
        vw = record.viewBox[2];
        vh = record.viewBox[3];
    } else {
        const ReplacedSize& size = _intrinsic[e];
        // A fixed intrinsic size comes first, then the size the layout used. If neither is known
        // the axis stays NaN, and percentages along it are reported instead of being resolved to a
        // wrong number.
        if (size.width.kind == 2 && size.width.fraction == 0) vw = size.width.px;
        else if (std::isfinite(_usedWidth[e])) vw = _usedWidth[e];
        if (size.height.kind == 2 && size.height.fraction == 0) vh = size.height.px;
        else if (std::isfinite(_usedHeight[e])) vh = _usedHeight[e];
    }
    _svgViewport[0] = vw;
    _svgViewport[1] = vh;
    _svgViewport[2] = Compile::SvgViewportDiagonal(vw, vh);
    // Runs before any state is resolved, because paints and clip references are stored as indexes
    // into these definitions. This also lets a shape use a gradient that stands after it in the
    // document.
    CollectSvgDefinitions(e, record);
    SvgState base = RootSvgState(e, record);
    // RootSvgState begins a fresh state that knows nothing of the viewport. Without this copy the
    // children would load the wrong one, as each element visited takes its viewport from its
    // parent's state.
    std::copy(_svgViewport, _svgViewport + 3, base.viewport);
    const SvgState state = ResolveSvgState(e, base, record);
    for (std::uint32_t c : Children(e)) TranslateSvgElement(c, state, record, e, 0);
    // The walk closes children before their parents, so boxes arrive out of element order.
    std::stable_sort(record.elementBoxes.begin(), record.elementBoxes.end(),
                     [](const SvgElementBox& a, const SvgElementBox& b) { return a.element < b.element; });
    if (record.paths.empty() && record.texts.empty()) {
        // Boxes of a dropped root are not written as panels.
        _extraLines -= std::uint32_t(record.elementBoxes.size());
        ReportUntranslated(8, e, 0, CssValue{});
        return;
    }
    record.untranslatedEnd = std::uint32_t(_out->untranslated.size());
    // Both lists must grow together, as FindSvgRoot uses one position for both.
    _svgRootOwners.push_back(e);
    _svgRoots.push_back(std::move(record));
}

// One open element of the walk. Its children are translated under `childState`; when the
// last is done, its box is `post` applied to the union of theirs.
struct SvgFrame {
    std::uint32_t element = 0;
    std::uint8_t mapped = 0;  // 1: the children of a use's symbol or svg target; no box of its own
    // The first is the depth of the element itself, the second that of its children. They differ
    // for a use, whose content is one level deeper. Depth 0 means the element is drawn where it
    // stands in the document.
    std::uint32_t useDepth = 0, childDepth = 0;
    SvgState childState;
    // Two maps for one box: post takes it to the parent's coordinates, to be united with its
    // siblings, and recordMatrix takes it to the root's coordinates, to be stored as an element
    // box.
    SvgTransform post, recordMatrix;
    std::uint32_t kidsOf = kNoIndex;  // whose children are walked; read again each step, as imports grow
    std::uint32_t only = kNoIndex;    // the one child instead of those
    std::size_t next = 0;
    SvgBox local;
};

// Walks one child of the root and everything below it, drawing shapes on the way down and uniting
// boxes on the way up. Each element entered either delivers one box at once or opens a frame that
// delivers one when it is popped, so a parent sees every child exactly once.
Compile::SvgBox Translator::TranslateSvgElement(std::uint32_t e0, const SvgState& parent0, SvgRoot& record,
                                                std::uint32_t root, std::uint32_t useDepth0) {
    std::vector<SvgFrame> stack;
    SvgBox result0;
    bool haveResult0 = false;

    // Gives the element's box in its parent's coordinates at once, or opens a frame.
    auto finish = [&](std::uint32_t e, const SvgTransform& recordMatrix, const SvgTransform& post, std::uint32_t depth,
                      const SvgBox& local, bool mapped) -> SvgBox {
        // Content of an instance gets no box of its own, since one element may be drawn by many
        // uses. The use itself stands at depth 0 and does get one, covering all that it drew.
        if (!mapped && depth == 0) {
            const SvgBox b = SvgTransform::MapBox(recordMatrix, local);
            if (b.minX > b.maxX || b.minY > b.maxY) {
                ReportUntranslated(9, e, 0, CssValue{});
            } else {
                record.elementBoxes.push_back(SvgElementBox{e, b});
                ++_extraLines;
            }
        }
        return SvgTransform::MapBox(post, local);
    };
    auto deliver = [&](const SvgBox& b) {
        if (stack.empty()) {
            result0 = b;
            haveResult0 = true;
        } else {
            // The top frame must be the parent at this point, so a finished frame is popped before
            // its box is delivered.
            SvgBox::Unite(stack.back().local, b);
        }
    };
    // Elements visited inside instances count against the root's expansion budget.
    auto overBudget = [&](std::uint32_t depth) {
        if (depth == 0) return false;
        // The count runs over the whole root and not over one use. A few symbols that each use
        // another several times multiply quickly, and this bounds the total work where the depth
        // limit alone would not.
        if (record.instanceVisits >= kSvgMaxInstanceVisits) return true;
        ++record.instanceVisits;
        return false;
    };
    auto enter = [&](std::uint32_t e, const SvgState& parent, std::uint32_t depth) {
        // The length and font helpers read these two members and not a state. They are loaded
        // again for each element because the one visited before may have been in another viewport
        // or another instance.
        std::copy(parent.viewport, parent.viewport + 3, _svgViewport);
        _svgHost = parent.host;
        const std::uint8_t kind = SvgKind(e);
        if (kind == 0xFF || IsSkippedCode(kind) || overBudget(depth)) return deliver(SvgBox{});
        if (kind == kNotTranslated || (kind == kText && (depth > 0 || _nestedDocument))) {
            // Text inside a use instance would be written twice under one name.
            ReportUntranslated(8, e, 0, CssValue{});
            return deliver(SvgBox{});
        }
        if (kind == kText) {
            AddSvgText(e, ResolveSvgState(e, parent, record), record);
            return deliver(SvgBox{});
        }
        SvgState state = ResolveSvgState(e, parent, record);
        // The transform is tracked twice: state.transform runs from the root and shapes the path
        // data, while T holds this element's own step and maps its box to the parent. Whatever is
        // multiplied into one below must go into the other, or boxes and drawing drift apart.
        SvgTransform T = SvgElementTransform(e);
        SvgFrame f;
        f.element = e;
        f.useDepth = depth;
        f.childDepth = depth;
        if (kind == kContainer || kind == kSvgRootKind) {
            f.kidsOf = e;
            if (kind == kSvgRootKind) {
                // A nested svg is a new viewport: its children draw in its viewBox.
                const auto v = SvgViewportTransform(e, e, state, record);
                if (!v) return deliver(SvgBox{});
                state.transform = SvgTransform::Multiply(state.transform, *v);
                T = SvgTransform::Multiply(T, *v);
            }
        } else if (kind == kSwitch) {
            // Picks the first child with none of the three conditions set; a child with a
            // non-empty condition is passed over whatever it asks for. If no child qualifies the
            // frame has nothing to walk and closes with an empty box.
            for (std::uint32_t c : SvgChildren(e)) {
                if (SvgKind(c) == 0xFF) continue;
                bool qualifies = true;
                for (const char* a : {"requiredExtensions", "requiredFeatures", "systemLanguage"})
                    if (const auto v = SvgAttribute(c, a); v && !v->empty()) qualifies = false;
                if (qualifies) {
                    f.only = c;
                    break;
                }
            }
        } else if (kind == kUse) {
            // The x and y of a use act inside its transform: with scale(2) and an x of 10, the
            // content moves by 20 in the parent's coordinates.
            const SvgTransform U{1, 0, 0, 1, SvgGeometryLength(e, "x"), SvgGeometryLength(e, "y")};
            T = SvgTransform::Multiply(T, U);
            f.post = T;
            f.recordMatrix = SvgTransform::Multiply(parent.transform, T);
            auto ref = AttributeText(e, "href");
            if (!ref) ref = AttributeText(e, "xlink:href");
            std::int64_t target = -1;
            // Just references within the document are followed. The depth limit ends chains in
            // which a target contains a use of its own ancestor; a use that names itself directly
            // is caught by the test below.
            if (depth < kSvgMaxUseDepth && ref && ref->size() > 1 && (*ref)[0] == '#' &&
                record.instanceVisits < kSvgMaxInstanceVisits)
                target = FindSvgElementById(ref->substr(1));
            const std::uint8_t tk = target >= 0 ? SvgKind(std::uint32_t(target)) : 0xFF;
            if (target < 0 || std::uint32_t(target) == e || tk == 0xFF || (IsSkippedCode(tk) && tk != kSymbol)) {
                ReportUntranslated(8, e, 0, CssValue{});
                return deliver(finish(e, f.recordMatrix, f.post, depth, SvgBox{}, false));
            }
            // The instance inherits from the use and not from the place where its target stands.
            // The context paints are the use's own resolved fill and stroke, which is what
            // context-fill inside the target then means.
            SvgState s = state;
            s.transform = SvgTransform::Multiply(state.transform, U);
            s.contextFill = state.fill;
            s.contextStroke = state.stroke;
            s.instance = 1;
            // The host supplies the font size and the length context for elements without a layout
            // element. An imported use has none itself, so the host from outside stays in force.
            if (e < Count()) s.host = e;
            _svgHost = s.host;
            const std::uint32_t t = std::uint32_t(target);
            f.childDepth = depth + 1;
            // The use's frame goes in first, so that the box of the target is delivered to it. For
            // a symbol or svg target it has no children to walk and simply waits for the frame
            // above it.
            stack.push_back(std::move(f));
            if (tk == kSymbol || tk == kSvgRootKind) {
                SvgFrame g;
                g.element = t;
                g.mapped = 1;
                g.useDepth = g.childDepth = depth + 1;
                // A symbol or svg target does not pass through enter, which would skip a symbol,
                // so its state, transform and budget visit are handled here. When the viewport has
                // no size, kidsOf stays unset and the frame closes empty.
                g.childState = ResolveSvgState(t, s, record);
                g.post = SvgElementTransform(t);
                // The instance is a viewport the use's width and height size.
                if (const auto v = SvgViewportTransform(t, e, g.childState, record)) {
                    g.childState.transform = SvgTransform::Multiply(g.childState.transform, *v);
                    g.post = SvgTransform::Multiply(g.post, *v);
                    g.kidsOf = t;
                }
                if (overBudget(depth + 1)) g.kidsOf = kNoIndex;
                stack.push_back(std::move(g));
            } else {
                // The target is walked as the use's only child.
                stack.back().childState = std::move(s);
                // Reaching the target as a child sends it through enter, which resolves its own
                // style and counts the visit.
                stack.back().only = t;
            }
            return;
        } else {
            // One buffer serves shapes and clips alike, so its content lasts just until the next
            // shape or clip is built.
            _svgCommands.commands.clear();
            if (!BuildSvgShape(e)) {
                ReportUntranslated(8, e, 0, CssValue{});
                return deliver(SvgBox{});
            }
            // Measured before AddSvgPath, which may build a clip in the same buffer and overwrite
            // the shape.
            const SvgBox local = Compile::SvgPath::Bounds(_svgCommands);
            // A shape refused by the budget leaves no box either, so boxes match what was drawn.
            if (!AddSvgPath(e, state, _svgCommands, record)) return deliver(SvgBox{});
            return deliver(finish(e, SvgTransform::Multiply(parent.transform, T), T, depth, local, false));
        }
        f.post = T;
        f.recordMatrix = SvgTransform::Multiply(parent.transform, T);
        f.childState = std::move(state);
        stack.push_back(std::move(f));
    };

    enter(e0, parent0, useDepth0);
    while (!stack.empty()) {
        // The reference holds until enter is called, as that may push a frame and move the stack.
        // That is why the loop starts over after it and reads the top again.
        SvgFrame& f = stack.back();
        const std::span<const std::uint32_t> kids = f.kidsOf != kNoIndex ? SvgChildren(f.kidsOf) : std::span<const std::uint32_t>();
        const std::size_t count = f.only != kNoIndex ? 1 : kids.size();
        if (f.next < count) {
            const std::uint32_t c = f.only != kNoIndex ? f.only : kids[f.next];
            ++f.next;
            // The frame may move when the stack grows: pass copies.
            const SvgState state = f.childState;
            enter(c, state, f.childDepth);
            continue;
        }
        const SvgBox b = finish(f.element, f.recordMatrix, f.post, f.useDepth, f.local, f.mapped != 0);
        stack.pop_back();
        deliver(b);
    }
    return haveResult0 ? result0 : SvgBox{};
}

// --- paint and stroke state ---

std::uint16_t Translator::SvgMask(std::uint32_t e) const {
    const std::uint32_t row = SvgRow(e);
    if (_nodes->pseudo[row] != 0) return 0;
    return _page->SvgPresentationMask(_nodes->node[row]);
}

std::optional<CssValue> Translator::SvgComputed(std::uint32_t e, std::uint16_t p, int bit) const {
    // A clear mask bit means the caller should look elsewhere, usually at the attribute. With the
    // bit set, the cascaded value is taken, or the property's initial value if there is none.
    // Passing -1 skips the mask, which RootSvgState needs for the parent of the root.
    if (bit >= 0 && !((SvgMask(e) >> bit) & 1)) return std::nullopt;
    if (p == 0) return std::nullopt;
    if (const Css::CascadeEntry* entry = SvgEntry(e); _cascade && entry)
        if (const CssValue* v = _cascade->FindCascaded(*entry, p)) return *v;
    const CssValue initial = Css::CssProperties::Initial(p);
    if (initial.kind == CssValueKind::None) return std::nullopt;
    return initial;
}

// Plain numbers pass through; other values are evaluated as lengths in the host's context. With a
// base, percentages resolve against it, so 50% of an opacity with base 1 gives 0.5. Without one,
// the evaluation has no percentage basis.
std::optional<double> Translator::CssNumber(std::uint32_t e, CssValue v, std::optional<double> base) const {
    if (v.kind == CssValueKind::Number) return double(v.FloatB());
    if (v.kind == CssValueKind::Integer) return double(v.SignedA());
    if (!_styles) return std::nullopt;
    const Resolved r = EvalLength(*_styles, v, ContextOf(SvgHost(e)), base ? Basis{*base, true} : Basis{});
    if (!r.ok || !std::isfinite(r.px)) return std::nullopt;
    return r.px;
}

std::optional<double> Translator::SvgNumberAttribute(std::uint32_t e, std::string_view name, double base) const {
    const auto text = AttributeText(e, name);
    if (!text) return std::nullopt;
    const auto v = Compile::ParseSvgLength(*text, base);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return *v;
}

// The style value comes before the attribute of the same name. A style value that gives no number
// is reported, and the attribute then still has its say. An empty result means the element sets
// nothing, and the inherited value stays.
std::optional<double> Translator::SvgNumberProperty(std::uint32_t e, int bit, std::string_view name,
                                                    std::optional<double> base) {
    if (const auto v = SvgComputed(e, SvgProperty(bit), bit)) {
        if (const auto n = CssNumber(e, *v, base)) return n;
        ReportUnsupportedValue(e, SvgProperty(bit), *v);
    }
    return SvgNumberAttribute(e, name, base ? *base : 0);
}

// In a paint, kind 0 draws nothing, 1 is a plain colour and 2 refers to a definition by index. The
// empty result differs from kind 0: it says the value was not understood, so the caller reports it
// and goes on.
std::optional<SvgPaint> Translator::SvgPaintFromCss(std::uint32_t e, CssValue v, const SvgState& parent,
                                                    SvgRoot& record) {
    if (v.kind == CssValueKind::Keyword) return SvgPaint{};
    if (v.kind == CssValueKind::Identifier && _styles) {
        const std::string_view name = _styles->TextAt(v.a, v.b);
        if (EqualsIgnoringCase(name, "context-fill")) return parent.contextFill;
        if (EqualsIgnoringCase(name, "context-stroke")) return parent.contextStroke;
        return std::nullopt;
    }
    // Relies on _svgColour holding the colour of this very element, which ResolveSvgState sets
    // before it resolves any paint.
    if (v.kind == CssValueKind::CurrentColor) return SvgPaint{1, _svgColour, -1, {}};
    if (v.kind == CssValueKind::Url) {
        const std::string_view text = _styles ? _styles->TextAt(v.a, v.b) : std::string_view();
        if (text.size() > 1 && text[0] == '#') {
            const std::int32_t d = record.FindDefinition(text.substr(1), false);
            if (d >= 0) return SvgPaint{2, 0, d, {}};
        }
        return SvgPaint{};
    }
    if (const auto c = StopColour(SvgHost(e), v)) return SvgPaint{1, *c, -1, {}};
    return std::nullopt;
}

// An empty result leaves the inherited paint in force, while SvgPaint{} replaces it with no paint.
// A reference to an id that no definition has gives the latter, so the shape is not filled with
// its parent's colour.
std::optional<SvgPaint> Translator::ResolveSvgPaint(std::uint32_t e, int bit, std::string_view name,
                                                    const SvgState& parent, SvgRoot& record) {
    if (const auto v = SvgComputed(e, SvgProperty(bit), bit)) {
        if (auto p = SvgPaintFromCss(e, *v, parent, record)) return p;
        ReportUnsupportedValue(e, SvgProperty(bit), *v);
    }
    const auto text = AttributeText(e, name);
    if (!text || text->empty()) return std::nullopt;
    if (*text == "none") return SvgPaint{};
    if (*text == "context-fill") return parent.contextFill;
    if (*text == "context-stroke") return parent.contextStroke;
    if (EqualsIgnoringCase(*text, "currentColor")) return SvgPaint{1, _svgColour, -1, {}};
    const std::string_view id = Compile::ParseLocalUrlReference(*text);
    if (!id.empty()) {
        const std::int32_t d = record.FindDefinition(id, false);
        return d >= 0 ? SvgPaint{2, 0, d, {}} : SvgPaint{};
    }
    if (const auto c = ParseSvgColour(*text)) return SvgPaint{1, *c, -1, {}};
    return std::nullopt;
}

// A keyword gives the empty string, a solid line. Negative entries become 0 here, unlike in
// ParseDashArray, which drops the list: the values 4 and -2 give a list of 4 and 0. An entry that
// cannot be evaluated fails the whole value.
std::optional<std::string> Translator::CssDashArray(std::uint32_t e, CssValue v) const {
    if (v.kind == CssValueKind::Keyword) return std::string();
    // A single value is treated as a list of one. The span points at the parameter v, so it must
    // not outlive this call.
    std::span<const CssValue> items(&v, 1);
    if (v.kind == CssValueKind::List) items = ItemsOfValue(v);
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        double x;
        if (items[i].kind == CssValueKind::Number) {
            x = double(items[i].FloatB());
        } else if (items[i].kind == CssValueKind::Integer) {
            x = double(items[i].SignedA());
        } else {
            if (!_styles) return std::nullopt;
            const Resolved r = EvalLength(*_styles, items[i], ContextOf(SvgHost(e)), Basis{});
            if (!r.ok || !std::isfinite(r.px)) return std::nullopt;
            x = r.px;
        }
        if (i) out.push_back(',');
        Compile::AppendCompactNumber(std::max(x, 0.0), out);
    }
    return out;
}

std::optional<std::string> Translator::SvgDashArray(std::uint32_t e) {
    if (const auto v = SvgComputed(e, SvgProperty(kBitDashArray), kBitDashArray)) {
        if (auto d = CssDashArray(e, *v)) return d;
        ReportUnsupportedValue(e, SvgProperty(kBitDashArray), *v);
    }
    if (const auto text = AttributeText(e, "stroke-dasharray")) return ParseDashArray(*text);
    return std::nullopt;
}

// There are three answers. No value means the element names no clip, an id names one, and an empty
// string marks a reference that is not local. The empty id matches nothing, as
// CollectSvgDefinitions takes no definition without an id, so the caller reports it.
std::optional<std::string> Translator::SvgClipPathReference(std::uint32_t e) {
    if (const auto v = SvgComputed(e, SvgProperty(kBitClipPath), kBitClipPath)) {
        if (v->kind == CssValueKind::Url) {
            const std::string_view text = _styles ? _styles->TextAt(v->a, v->b) : std::string_view();
            return std::string(text.size() > 0 && text[0] == '#' ? text.substr(1) : std::string_view());
        }
        if (v->kind == CssValueKind::Keyword) return std::nullopt;
        ReportWithDetail(e, SvgProperty(kBitClipPath), *v, -1);
        return std::nullopt;
    }
    const auto text = AttributeText(e, "clip-path");
    if (!text || *text == "none") return std::nullopt;
    return std::string(Compile::ParseLocalUrlReference(*text));
}

// Builds the values the root svg inherits from the page around it. Without a parent the defaults
// of the state stand. Problems are reported against the root, as the parent is not part of the
// drawing.
SvgState Translator::RootSvgState(std::uint32_t root, SvgRoot& record) {
    SvgState s;
    s.colour = _svgColour = _textStyle[root].colour;
    s.host = root;
    const std::uint32_t parent = _parent[root];
    if (parent == kNoIndex) return s;
    // The parent's values: its cascade row's, else the initial value.
    auto value = [&](int bit) { return SvgComputed(parent, SvgProperty(bit), -1); };
    if (const auto v = value(kBitFill)) {
        if (auto p = SvgPaintFromCss(root, *v, s, record)) s.fill = *p;
        else ReportUnsupportedValue(root, SvgProperty(kBitFill), *v);
    }
    if (const auto v = value(kBitStroke)) {
        if (auto p = SvgPaintFromCss(root, *v, s, record)) s.stroke = *p;
        else ReportUnsupportedValue(root, SvgProperty(kBitStroke), *v);
    }
    const std::pair<int, double*> numbers[] = {{kBitStrokeWidth, &s.strokeWidth},
                                               {kBitFillOpacity, &s.fillOpacity},
                                               {kBitStrokeOpacity, &s.strokeOpacity},
                                               {kBitDashOffset, &s.dashOffset},
                                               {kBitMiterLimit, &s.miterLimit}};
    for (const auto& [bit, field] : numbers) {
        const auto v = value(bit);
        if (!v) continue;
        const bool opacity = bit == kBitFillOpacity || bit == kBitStrokeOpacity;
        // Opacities get a base of 1, so 25% becomes 0.25; the other three get no percentage basis.
        // On failure the field keeps its default.
        if (const auto n = CssNumber(root, *v, opacity ? std::optional<double>(1.0) : std::nullopt)) *field = *n;
        else ReportUnsupportedValue(root, SvgProperty(bit), *v);
    }
    if (const auto v = value(kBitDashArray)) {
        if (auto d = CssDashArray(root, *v)) s.dash = std::move(*d);
        else ReportUnsupportedValue(root, SvgProperty(kBitDashArray), *v);
    }
    // Brings the inherited numbers into the ranges ResolveSvgState keeps for later ones: widths
    // from 0, opacities 0 to 1, miter limits from 1. The shapes then need no checks of their own.
    s.strokeWidth = std::max(s.strokeWidth, 0.0);
    s.fillOpacity = std::clamp(s.fillOpacity, 0.0, 1.0);
    s.strokeOpacity = std::clamp(s.strokeOpacity, 0.0, 1.0);
    s.miterLimit = std::max(s.miterLimit, 1.0);
    auto keyword = [&](int bit) -> std::string_view {
        const auto v = value(bit);
        return v && v->kind == CssValueKind::Keyword ? Css::CssKeywords::Name(v->a) : std::string_view();
    };
    s.evenOdd = keyword(kBitFillRule) == "evenodd";
    s.cap = CapCode(keyword(kBitLineCap));
    s.join = JoinCode(keyword(kBitLineJoin));
    return s;
}

// Starts from the parent's state and replaces just what the element sets, which is how inheritance
// works here. It also sets _svgColour, so paints must be resolved right after the state they
// belong to and not after that of another element.
SvgState Translator::ResolveSvgState(std::uint32_t e, const SvgState& parent, SvgRoot& record) {
    SvgState s = parent;
    // An instance inherits the use's color, not its original's, unless it sets its own.
    if (e < Count() && !parent.instance) {
        s.colour = _textStyle[e].colour;
    } else if (const Css::CascadeEntry* entry = SvgEntry(e); _cascade && entry) {
        static const std::uint16_t colorProperty = PropertyId("color");
        // Looks for a color set on the element itself, as an inherited one would come from the
        // place where the target stands. A value of currentColor means the inherited color and so
        // changes nothing.
        if (const CssValue* v = _cascade->FindOwnCascaded(*entry, colorProperty); v && v->kind != CssValueKind::CurrentColor)
            if (const auto c = StopColour(SvgHost(e), *v)) s.colour = *c;
    }
    // Must come before the fill and stroke below, which read it for currentColor.
    _svgColour = s.colour;
    if (const auto text = AttributeText(e, "transform")) {
        if (const auto m = Compile::ParseSvgTransformList(*text)) s.transform = SvgTransform::Multiply(s.transform, *m);
        else ReportUntranslated(8, e, 0, CssValue{});
    }
    if (auto p = ResolveSvgPaint(e, kBitFill, "fill", parent, record)) s.fill = std::move(*p);
    if (auto p = ResolveSvgPaint(e, kBitStroke, "stroke", parent, record)) s.stroke = std::move(*p);
    if (const auto v = SvgNumberProperty(e, kBitStrokeWidth, "stroke-width", std::nullopt))
        s.strokeWidth = std::max(*v, 0.0);
    if (const auto v = SvgNumberProperty(e, kBitFillOpacity, "fill-opacity", 1.0)) s.fillOpacity = std::clamp(*v, 0.0, 1.0);
    if (const auto v = SvgNumberProperty(e, kBitStrokeOpacity, "stroke-opacity", 1.0))
        s.strokeOpacity = std::clamp(*v, 0.0, 1.0);
    if (const auto v = SvgNumberProperty(e, kBitDashOffset, "stroke-dashoffset", std::nullopt)) s.dashOffset = *v;
    if (const auto v = SvgNumberProperty(e, kBitMiterLimit, "stroke-miterlimit", std::nullopt))
        s.miterLimit = std::max(*v, 1.0);
    auto keywordOrAttribute = [&](int bit, std::string_view name) -> std::optional<std::string_view> {
        if (const auto v = SvgComputed(e, SvgProperty(bit), bit))
            if (v->kind == CssValueKind::Keyword) return Css::CssKeywords::Name(v->a);
        return AttributeText(e, name);
    };
    if (const auto t = keywordOrAttribute(kBitFillRule, "fill-rule")) s.evenOdd = *t == "evenodd";
    if (const auto t = keywordOrAttribute(kBitLineCap, "stroke-linecap")) s.cap = CapCode(*t);
    if (const auto t = keywordOrAttribute(kBitLineJoin, "stroke-linejoin")) s.join = JoinCode(*t);
    if (auto d = SvgDashArray(e)) s.dash = std::move(*d);
    if (const auto id = SvgClipPathReference(e)) {
        const std::int32_t d = record.FindDefinition(*id, true);
        // The clip is the one reference whose failure is reported here; the element is then drawn
        // with whatever clip it inherited.
        if (d < 0) {
            ReportUntranslated(8, e, 0, CssValue{});
        } else {
            if (s.clip >= 0) ReportUntranslated(8, e, 0, CssValue{});  // clip paths are not combined
            s.clip = d;
            // Frozen at the element that names the clip. Descendants go on changing s.transform,
            // but the clip must stay in the coordinates where it was declared.
            s.clipTransform = s.transform;
        }
    }
    return s;
}

// Writes a shape into the record with its transform already applied. A refusal by the budget comes
// before any change to the record, so the caller can simply go on with the next element.
bool Translator::AddSvgPath(std::uint32_t e, const SvgState& state, const Compile::SvgPath& commands,
                            SvgRoot& record) {
    const std::uint64_t points = PointCount(commands);
    // Paths and clip shapes share one count, and both kinds add to one total of points.
    if (record.paths.size() + record.clips.size() >= kSvgMaxPaths || record.points + points > kSvgMaxPoints) {
        ReportUntranslated(8, e, 0, CssValue{});
        return false;
    }
    record.points += points;
    SvgPathRecord p;
    // This has to come before the clip is instantiated below: commands refers to _svgCommands, and
    // building a clip clears that buffer.
    Compile::SvgPath::WriteTransformed(commands, state.transform, p.pathData);
    p.fill = state.fill;
    p.stroke = state.stroke;
    if (p.fill.kind == 1) p.fill.colour = Compile::ApplyOpacity(Compile::SvgColor{p.fill.colour}, state.fillOpacity).value;
    if (p.stroke.kind == 1)
        p.stroke.colour = Compile::ApplyOpacity(Compile::SvgColor{p.stroke.colour}, state.strokeOpacity).value;
    for (SvgPaint* paint : {&p.fill, &p.stroke}) {
        if (paint->kind != 2 || paint->definition < 0) continue;
        const SvgDefinition& d = record.definitions[std::size_t(paint->definition)];
        const auto units = SvgAttribute(d.element, "gradientUnits");
        // The path is already in root coordinates, so a gradient in user space needs the same
        // transform to stay in place on it. One in bounding box units gets the identity, which
        // lets shapes under different transforms share one instance.
        const SvgTransform m = units && *units == "userSpaceOnUse" ? state.transform : SvgTransform{};
        paint->name = InstantiateSvgDefinition(std::uint32_t(paint->definition), m, record);
    }
    if (state.clip >= 0) p.clip = InstantiateSvgDefinition(std::uint32_t(state.clip), state.clipTransform, record);
    // Under a skew or an uneven scale a stroke would be wider in one direction than in the other,
    // which a single width cannot express. The shape is still drawn, with the mean scale, and the
    // difference is reported.
    if (p.stroke.kind != 0 && !SvgTransform::IsSimilarity(state.transform))
        ReportUntranslated(5, e, SvgProperty(kBitStrokeWidth), CssValue{});
    const double s = SvgTransform::MeanScale(state.transform);
    // The path data no longer carries a transform, so the width is scaled here: a width of 3 under
    // scale(2) is written as 6.
    p.strokeWidth = s * state.strokeWidth;
    p.dashOffset = s * state.dashOffset;
    p.dash = state.dash;
    p.miterLimit = state.miterLimit;
    p.evenOdd = state.evenOdd;
    p.cap = state.cap;
    p.join = state.join;
    const auto opacity = SvgNumberProperty(e, kBitOpacity, "opacity", 1.0);
    p.opacity = opacity ? std::clamp(*opacity, 0.0, 1.0) : 1.0;
    record.paths.push_back(std::move(p));
    return true;
}

// --- gradients and clip paths ---

void Translator::CollectSvgDefinitions(std::uint32_t root, SvgRoot& record) {
    const std::uint32_t end = SvgSubtreeEnd(root);
    for (std::uint32_t k = root; k < end; ++k) {
        const std::uint8_t kind = SvgKind(k);
        if (kind != kLinearGradient && kind != kRadialGradient && kind != kClipPath) continue;
        const auto id = AttributeText(k, "id");
        if (!id || id->empty()) continue;
        if (kind == kClipPath) {
            const auto units = SvgAttribute(k, "clipPathUnits");
            // A clip path in other units is reported and left out, so an element that refers to it
            // finds no definition and is reported as well.
            if (!units || *units == "userSpaceOnUse") record.definitions.push_back({std::string(*id), k, 0, 1});
            else ReportUntranslated(8, k, 0, CssValue{});
            continue;
        }
        bool hasStop = false;
        // A gradient needs a stop among its own children to be listed. A paint that names one
        // without stops then resolves to no paint.
        for (std::uint32_t c : Children(k)) hasStop |= SvgKind(c) == kStop;
        if (hasStop) record.definitions.push_back({std::string(*id), k, std::uint8_t(kind == kRadialGradient), 0});
    }
}

// Returns the name a path refers to, making the gradient or clip on first need. Instances are
// shared by definition and matrix: a user-space gradient "g" used under two transforms becomes "g"
// and "g.2", and a third shape under the first transform gets "g" again.
std::string Translator::InstantiateSvgDefinition(std::uint32_t d, const SvgTransform& m, SvgRoot& record) {
    for (const SvgInstance& in : record.instances)
        if (in.definition == d && SameMatrix(in.matrix, m)) return in.name;
    const SvgDefinition def = record.definitions[d];
    std::string name = record.UniqueName(def.id);
    record.instances.push_back(SvgInstance{name, m, d});
    if (def.viewport) BuildSvgViewportClip(def, m, name, record);
    else if (def.clip) BuildSvgClip(def.element, m, name, record);
    else BuildSvgGradient(def.element, def.radial != 0, m, name, record);
    return name;
}

void Translator::BuildSvgGradient(std::uint32_t e, bool radial, const SvgTransform& m, const std::string& name,
                                  SvgRoot& record) {
    SvgGradientRecord g;
    g.name = name;
    g.radial = radial ? 1 : 0;
    ReadSvgGradientAttributes(e, g);
    ReadSvgGradientStops(e, g);
    // The gradient's own transform applies first and the shape's after it. In bounding box units m
    // is left out, and the gradient's own transform stands alone.
    if (g.userUnits) g.transform = SvgTransform::Multiply(m, g.transform);
    record.gradients.push_back(std::move(g));
}

void Translator::ReadSvgGradientAttributes(std::uint32_t e, SvgGradientRecord& g) const {
    // The base of 1 turns percentages into fractions, so "50%" is 0.5. An attribute that is absent
    // or not a finite number leaves the default of the record in place.
    auto read = [&](std::string_view name, double& field) {
        if (const auto v = SvgNumberAttribute(e, name, 1)) field = *v;
    };
    if (g.radial) {
        read("cx", g.cx);
        read("cy", g.cy);
        read("r", g.r);
        read("fx", g.fx);
        read("fy", g.fy);
        read("fr", g.fr);
        // The focus follows the centre unless it is given. The centre must have been read by now,
        // or the focus would take its default.
        if (!AttributeText(e, "fx")) g.fx = g.cx;
        if (!AttributeText(e, "fy")) g.fy = g.cy;
    } else {
        read("x1", g.x1);
        read("y1", g.y1);
        read("x2", g.x2);
        read("y2", g.y2);
    }
    if (const auto u = SvgAttribute(e, "gradientUnits")) g.userUnits = *u == "userSpaceOnUse";
    if (const auto s = SvgAttribute(e, "spreadMethod")) g.spread = *s == "reflect" ? 1 : *s == "repeat" ? 2 : 0;
    if (const auto t = SvgAttribute(e, "gradientTransform")) {
        const auto m = Compile::ParseSvgTransformList(*t);
        g.transform = m ? *m : SvgTransform{};
    }
}

void Translator::ReadSvgGradientStops(std::uint32_t e, SvgGradientRecord& g) {
    for (std::uint32_t c : Children(e)) {
        if (SvgKind(c) != kStop) continue;
        const auto o = SvgNumberAttribute(c, "offset", 1);
        // An absent or unreadable offset counts as 0, and others are held to the range 0 to 1.
        double offset = o ? std::clamp(*o, 0.0, 1.0) : 0;
        // Opaque black, for a stop that gives no colour or one that cannot be read.
        std::uint32_t colour = 0xFF000000u;
        bool fromCss = false;
        if (const auto v = SvgComputed(c, SvgProperty(kBitStopColor), kBitStopColor))
            if (const auto k = StopColour(c, *v)) {
                colour = *k;
                fromCss = true;
            }
        if (!fromCss)
            if (const auto text = AttributeText(c, "stop-color"))
                if (const auto k = ParseSvgColour(*text)) colour = *k;
        const auto opacity = SvgNumberProperty(c, kBitStopOpacity, "stop-opacity", 1.0);
        colour = Compile::ApplyOpacity(Compile::SvgColor{colour}, opacity ? std::clamp(*opacity, 0.0, 1.0) : 1.0).value;
        // Keeps the offsets from running backwards: stops at 0.5 and then 0.2 are written as 0.5
        // and 0.5, a hard edge.
        if (!g.stops.empty()) offset = std::max(offset, g.stops.back().offset);
        g.stops.push_back(SvgStop{offset, colour});
    }
}

void Translator::BuildSvgViewportClip(const SvgDefinition& d, const SvgTransform& m, const std::string& name,
                                      SvgRoot& record) {
    _svgCommands.commands.clear();
    _svgCommands.AppendRect(d.rect[0], d.rect[1], d.rect[2], d.rect[3], 0, 0);
    const std::uint64_t points = PointCount(_svgCommands);
    // The extra 1 holds a place for the path being clipped. AddSvgPath made its own budget check
    // before asking for the clip and adds the path without another, so a clip must not take the
    // last place.
    if (record.paths.size() + record.clips.size() + 1 >= kSvgMaxPaths || record.points + points > kSvgMaxPoints) return;
    record.points += points;
    SvgClipRecord r;
    r.name = name;
    Compile::SvgPath::WriteTransformed(_svgCommands, m, r.pathData);
    record.clips.push_back(std::move(r));
}

// Adds one record for each child that gives an outline, all under the same name. The matrices nest
// from the outside in: the place where the clip was named, then the clip path's own transform,
// then that of the child.
void Translator::BuildSvgClip(std::uint32_t c, const SvgTransform& m0, const std::string& name, SvgRoot& record) {
    SvgTransform m = m0;
    if (AttributeText(c, "transform")) m = SvgTransform::Multiply(m, SvgElementTransform(c));
    for (std::uint32_t k : Children(c)) {
        if (SvgKind(k) == 0xFF) continue;
        SvgTransform cm = m;
        if (AttributeText(k, "transform")) cm = SvgTransform::Multiply(m, SvgElementTransform(k));
        _svgCommands.commands.clear();
        if (!BuildSvgShape(k)) continue;
        // Clip shapes share the vector's path budget; one place stays for the clipped shape.
        const std::uint64_t points = PointCount(_svgCommands);
        if (record.paths.size() + record.clips.size() + 1 >= kSvgMaxPaths || record.points + points > kSvgMaxPoints)
            break;
        record.points += points;
        SvgClipRecord r;
        r.name = name;
        Compile::SvgPath::WriteTransformed(_svgCommands, cm, r.pathData);
        // Each shape in a clip has its own rule, with the style value before the attribute.
        // Without either the rule is nonzero.
        std::optional<std::string_view> rule;
        if (const auto v = SvgComputed(k, SvgProperty(kBitClipRule), kBitClipRule))
            if (v->kind == CssValueKind::Keyword) rule = Css::CssKeywords::Name(v->a);
        if (!rule) rule = AttributeText(k, "clip-rule");
        r.evenOdd = rule && *rule == "evenodd";
        record.clips.push_back(std::move(r));
    }
}

namespace {

// Anything that is not named here, start and the empty string included, gives 0.
std::uint8_t AnchorCode(std::string_view w) { return w == "middle" ? 1 : w == "end" ? 2 : 0; }

// Folds keywords that ask for the same edge into one code: the top ones into 3 and the bottom ones
// into 4. Other keywords, or none, give 0.
std::uint8_t BaselineCode(std::string_view w) {
    if (w == "middle") return 1;
    if (w == "central") return 2;
    if (w == "hanging" || w == "text-before-edge" || w == "text-top") return 3;
    if (w == "text-after-edge" || w == "text-bottom" || w == "ideographic") return 4;
    return 0;
}

}  // namespace

// Reads the cascade directly, without the presentation mask and without the initial value. The
// result is empty when the property is unknown, not set or not a keyword, and the two code
// functions above turn that into 0.
std::string_view Translator::SvgKeyword(std::uint32_t e, std::string_view property) const {
    const std::uint16_t p = PropertyId(property);
    const Css::CascadeEntry* entry = SvgEntry(e);
    if (p == 0 || !_cascade || !entry) return {};
    const CssValue* v = _cascade->FindCascaded(*entry, p);
    return v && v->kind == CssValueKind::Keyword ? Css::CssKeywords::Name(v->a) : std::string_view{};
}

// Collects the text into lines of styled spans. The helper start fixes the place and alignment of
// a line, add appends collapsed text to it, and flush trims it and stores it. A line must be
// flushed before the next start, which clears its spans.
void Translator::AddSvgText(std::uint32_t e, const SvgState& state, SvgRoot& record) {
    const SvgTransform& m = state.transform;
    const auto colourOf = [](const SvgState& s) {
        if (s.fill.kind != 1) return 0u;  // no fill, or a paint server: the text is not drawn in it
        return Compile::ApplyOpacity(Compile::SvgColor{s.fill.colour}, s.fillOpacity).value;
    };
    SvgTextLine line;
    double x = 0, y = 0;
    bool space = true;  // collapsing: a space was written last (or nothing yet)
    const auto start = [&](std::uint32_t owner) {
        line.element = owner;
        // The position is mapped through the transform here, as the text has no path data to carry
        // it: under translate(10, 20), a place of 5, 5 becomes 15, 25.
        line.x = m.a * x + m.c * y + m.e;
        line.y = m.b * x + m.d * y + m.f;
        // The root of the area factor, one size for both directions: scale(2) gives 2, and
        // scale(4, 1) gives 2 as well.
        line.scale = std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
        line.anchor = AnchorCode(SvgKeyword(owner, "text-anchor"));
        line.baseline = BaselineCode(SvgKeyword(owner, "dominant-baseline"));
        line.spans.clear();
        // Acting as if a space had just been written drops white space at the beginning of the
        // line.
        space = true;
    };
    const auto flush = [&] {
        // Trims the end of the line. Collapsing leaves at most one space there, but removing it
        // can empty a span, and the one before may then end in a space too, so the loop goes back
        // until a span still has text.
        while (!line.spans.empty()) {
            std::string& last = line.spans.back().text;
            if (!last.empty() && last.back() == ' ') last.pop_back();
            if (!last.empty()) break;
            line.spans.pop_back();
        }
        if (line.spans.empty()) return;
        // A line of one span takes one output line. With more, each span takes one and the line
        // holding them another, so 3 spans count 4.
        _extraLines += std::uint32_t(line.spans.size() > 1 ? line.spans.size() + 1 : 1);
        record.texts.push_back(std::move(line));
        line = SvgTextLine{};
    };
    const auto add = [&](std::uint32_t node, std::uint32_t style, std::uint32_t colour) {
        SvgTextSpan span{{}, node, style, colour};
        // Runs of white space become one space, also across spans, since the flag outlives the
        // call: "a " followed by " b" gives "a " and "b". A node with nothing left after this adds
        // no span.
        for (const char ch : TextOf(node)) {
            const bool white = ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
            if (white) {
                if (!space) span.text.push_back(' ');
                space = true;
            } else {
                span.text.push_back(ch);
                space = false;
            }
        }
        if (!span.text.empty()) line.spans.push_back(std::move(span));
    };
    // x, y, dx and dy may list one value a character; the first places the line.
    const auto first = [&](std::uint32_t el, std::string_view name, double& out) {
        const auto text = AttributeText(el, name);
        if (!text) return false;
        const std::size_t begin = text->find_first_not_of(" \t\n\r,");
        if (begin == std::string_view::npos) return false;
        const std::size_t end = text->find_first_of(" \t\n\r,", begin);
        // When the list has one entry, end is npos and the count comes out larger than the text;
        // substr cuts it to what is there.
        const auto v = SvgUserLength(el, text->substr(begin, end - begin), name[0] == 'y' || name == "dy" ? 1 : 0);
        if (!v) return false;
        out = *v;
        return true;
    };
    // Absolute places are taken before shifts, so an x of 10 with a dx of 3 gives 13. The
    // variables keep their values between calls, so a tspan that sets just y begins at the x of
    // the line before.
    const auto place = [&](std::uint32_t el) {
        double v = 0;
        if (first(el, "x", v)) x = v;
        if (first(el, "y", v)) y = v;
        if (first(el, "dx", v)) x += v;
        if (first(el, "dy", v)) y += v;
    };
    place(e);
    start(e);
    const std::uint32_t colour = colourOf(state);
    for (const std::uint32_t c : Children(e)) {
        if (Namespace(c) == 0) {
            add(c, e, colour);
            continue;
        }
        static const std::uint8_t tspan =
            Html::ElementNames::Lookup(std::uint8_t(Html::NodeKind::SvgElement), "tspan").value_or(0xFF);
        if (SvgKind(c) == 0xFF || _nodes->elementId[_node[c]] != tspan) {
            ReportUntranslated(8, c, 0, CssValue{});
            continue;
        }
        // Just the colour of this state is used; the place and scale of the line come from the
        // matrix of the text element.
        const SvgState ts = ResolveSvgState(c, state, record);
        // A tspan placed on its own starts a new line; a shift alone is not followed, as the
        // advance of the text before it is the text system's to know.
        if (AttributeText(c, "x") || AttributeText(c, "y")) {
            // The order matters: the text gathered so far is stored first, as start would clear
            // it, and start needs the new place.
            flush();
            place(c);
            start(c);
        }
        for (const std::uint32_t g : Children(c)) {
            if (Namespace(g) == 0) add(g, c, colourOf(ts));
            else ReportUntranslated(8, g, 0, CssValue{});
        }
    }
    // Stores the last line, which no later tspan closes. Without text this adds nothing.
    flush();
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
