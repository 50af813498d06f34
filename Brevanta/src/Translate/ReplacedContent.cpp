// Facts about replaced content that CSS does not give: natural sizes and ratios of
// images, videos and inline SVG roots, the kinds and default boxes of form controls, and
// the object-fit code.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "Compile/Dimension.h"
#include "Compile/DomView.h"
#include "Css/CssVocabulary.h"
#include "Html/NameTables.h"
#include "Compile/HtmlSpace.h"
#include "Compile/SvgGeometry.h"
#include "Compile/SvgParsers.h"
#include "Translate/Emitter.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Css::CssValueKind;

namespace {

// Finds the natural sizes, ratios and default boxes of images, videos, SVG roots and form
// controls, and writes the attributes that depend on them. IntrinsicSize reads SVG attributes or
// image rows, with 0 standing for an unknown side or ratio. FormControlSize needs the kind from
// FormControlKind and estimates a box from font metrics; WriteNaturalWidth joins the two. The
// writers append to the translator's shared text, so their call order is the output order, and
// WriteFitPos overwrites scratch slot 2.
std::uint8_t Html(const char* name) {
    const auto r = Html::ElementNames::Lookup(1, name);
    return r ? *r : 0;
}

// Names missing from the tables get id 0.
struct ReplacedContentIds {
    std::uint8_t video = Html("video"), input = Html("input"), textarea = Html("textarea"), select = Html("select"),
                 option = Html("option"), optgroup = Html("optgroup");
    std::uint16_t objectFit = PropertyId("object-fit"), objectPosition = PropertyId("object-position"),
                  width = PropertyId("width"), backgroundColour = PropertyId("background-color");
    std::uint16_t contain = KeywordId("contain"), cover = KeywordId("cover"), none = KeywordId("none"),
                  scaleDown = KeywordId("scale-down");
    std::uint16_t cols = Html::AttributeNames::Id("cols").value_or(0), rows = Html::AttributeNames::Id("rows").value_or(0);
};
const ReplacedContentIds& ReplacedContentId() {
    static const ReplacedContentIds ids;
    return ids;
}

std::uint32_t CodePoints(std::string_view s) {
    std::uint32_t n = 0;
    // Counts every byte that is not a UTF-8 continuation byte, so a two-byte letter counts once.
    // The text is not checked for validity.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Only a is folded, and only for ASCII letters, so b has to be given in lower case.
bool EqualsFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? char(a[i] + 32) : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

// One decimal number in the general floating-point syntax, consumed entirely.
bool ParseWholeNumber(std::string_view s, double& out) {
    // The limit leaves room for the terminating zero that strtod needs; a longer text is refused,
    // not cut.
    if (s.empty() || s.size() > 64) return false;
    char buffer[65];
    s.copy(buffer, s.size());
    buffer[s.size()] = 0;
    if (!(buffer[0] == '-' || buffer[0] == '+' || buffer[0] == '.' || (buffer[0] >= '0' && buffer[0] <= '9')))
        return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!((buffer[i] >= '0' && buffer[i] <= '9') || buffer[i] == '.' || buffer[i] == 'e' || buffer[i] == 'E' ||
              buffer[i] == '-' || buffer[i] == '+'))
            return false;  // no "inf", "nan" or hexadecimal forms
    char* end = nullptr;
    out = std::strtod(buffer, &end);
    // The whole text must be used and the result finite: "1.2.3" stops early and "1e999"
    // overflows, so both fail.
    return end == buffer + s.size() && std::isfinite(out);
}

// Accepts a bare number or one in px: "24" and "24px" give 24. Other units, percentages, negative
// numbers and absent text give 0, which callers read as no size.
double SvgLength(std::optional<std::string_view> text) {
    if (!text) return 0;
    std::string_view s = *text;
    if (s.size() >= 2 && s.substr(s.size() - 2) == "px") s.remove_suffix(2);
    double v = 0;
    return ParseWholeNumber(s, v) && v > 0 ? v : 0;
}

}  // namespace

double ScaleByDensity(double n, double d) {
    // A density of 1 changes nothing, and a zero, negative or NaN density is ignored instead of
    // divided by.
    if (d == 1 || !(d > 0)) return n;
    // The limit of the division, returned directly.
    if (std::isinf(d)) return 0;
    // Sizes are kept in steps of 1/64 pixel: 100 at density 3 becomes 2133 / 64 = 33.328125.
    return std::round(n / d * 64) / 64;
}

// Gives nothing for generated boxes, for nodes of kind 0 and for nodes without an element in the
// view. The other attribute readers here go through this method and inherit these checks.
std::optional<std::string_view> Translator::AttributeText(std::uint32_t e, std::string_view name) const {
    const std::uint32_t row = SvgRow(e);
    Compile::DomView* view = _page->view.get();
    if (!view || _nodes->pseudo[row] != 0 || _nodes->kind[row] == 0) return std::nullopt;
    const std::uint32_t node = _nodes->node[row];
    if (node >= view->elementOf.size() || view->elementOf[node] == Compile::kNoElement) return std::nullopt;
    const auto id = Html::AttributeNames::Id(name);
    // A name without an id is passed as id 0 together with its text, so it can still be looked up
    // by name.
    return view->Attribute(view->elementOf[node], id ? *id : 0, name);
}

std::int64_t Translator::UnsignedAttribute(std::uint32_t e, std::string_view name) const {
    const auto text = AttributeText(e, name);
    if (!text) return -1;
    const auto n = Compile::ParseHtmlUnsigned(*text);
    // Absent and unreadable values both give -1, so callers can test for a positive number alone.
    return n ? std::int64_t(*n) : -1;
}

std::optional<std::string_view> Translator::SvgAttribute(std::uint32_t e, std::string_view name) const {
    static constexpr std::pair<std::string_view, std::string_view> kCamel[] = {
        {"viewBox", "viewbox"},
        {"preserveAspectRatio", "preserveaspectratio"},
        {"gradientUnits", "gradientunits"},
        {"gradientTransform", "gradienttransform"},
        {"spreadMethod", "spreadmethod"},
        {"clipPathUnits", "clippathunits"},
        {"requiredExtensions", "requiredextensions"},
        {"requiredFeatures", "requiredfeatures"},
        {"systemLanguage", "systemlanguage"},
    };
    // A name the table knows is used as written. Only the camel-case names it lacks are looked up
    // in lower case.
    if (Html::AttributeNames::Id(name)) return AttributeText(e, name);
    for (const auto& [camel, lower] : kCamel)
        if (name == camel) return AttributeText(e, lower);
    return AttributeText(e, name);
}

NaturalSize Translator::SvgIntrinsicSize(std::uint32_t e) const {
    NaturalSize s;
    s.width = SvgLength(AttributeText(e, "width"));
    s.height = SvgLength(AttributeText(e, "height"));
    // Two given lengths settle the ratio, and the viewBox is then not read at all.
    if (s.width != 0 && s.height != 0) s.ratio = s.width / s.height;
    if (s.ratio == 0) {
        if (const auto box = SvgAttribute(e, "viewBox")) {
            std::string_view t = *box;
            double v[4] = {};
            bool ok = true;
            for (double& x : v) {
                std::size_t i = 0;
                while (i < t.size() && (t[i] == ' ' || t[i] == ',' || Compile::IsHtmlSpace(t[i]))) ++i;
                t.remove_prefix(i);
                std::size_t j = 0;
                while (j < t.size() && !(t[j] == ' ' || t[j] == ',' || Compile::IsHtmlSpace(t[j]))) ++j;
                // A missing number arrives here as empty text and fails, so fewer than four
                // numbers give no ratio. Text after the fourth is not looked at.
                if (!ParseWholeNumber(t.substr(0, j), x)) {
                    ok = false;
                    break;
                }
                t.remove_prefix(j);
            }
            // Only the box's width and height matter: "0 0 200 100" gives a ratio of 2.
            if (ok && v[2] > 0 && v[3] > 0) s.ratio = v[2] / v[3];
        }
    }
    // Runs only when exactly one side is known: a height of 50 with ratio 2 gives a width of 100.
    // With neither side known just the ratio is returned.
    if (s.ratio != 0 && (s.width == 0) != (s.height == 0)) {
        if (s.width == 0) s.width = s.ratio * s.height;
        else s.height = s.width / s.ratio;
    }
    return s;
}

// An svg's width or height attribute in percent sizes its box as the property would,
// where no rule gave one; lengths come in as the natural size.
void Translator::ApplySvgPercentSizes(std::uint32_t e) {
    for (int axis = 0; axis < 2; ++axis) {
        Length& l = axis ? _height[e] : _width[e];
        // A size already set by a rule wins over the attribute.
        if (l.kind == 2) continue;
        const auto text = AttributeText(e, axis ? "height" : "width");
        if (!text) continue;
        const std::string_view t = Compile::TrimHtmlSpace(*text);
        if (t.size() < 2 || t.back() != '%') continue;
        const auto v = Compile::ParseSvgNumber(t.substr(0, t.size() - 1));
        // The percentage is stored as a fraction, so "50%" becomes 0.5. A negative or unreadable
        // number leaves the length alone.
        if (v && *v >= 0) l = Length{2, 0, *v / 100};
    }
}

NaturalSize Translator::IntrinsicSize(std::uint32_t e) const {
    if (_innerLayout[e] == 4) return SvgIntrinsicSize(e);
    NaturalSize s;
    const std::uint32_t row = _imageRow[e];
    const Compile::ImageRows* rows = _imageRows;
    const auto attributeRatio = [&](double w, double h) { return w > 0 && h > 0 ? w / h : 0.0; };
    // Without an image row only a video still has something to offer, the ratio of its attributes.
    // A missing attribute arrives as -1, which the positive test in attributeRatio turns away.
    if (!rows || row >= rows->Size()) {
        if (Namespace(e) == 1 && IsHtml(e, ReplacedContentId().video)) {
            const std::int64_t w = UnsignedAttribute(e, "width"), h = UnsignedAttribute(e, "height");
            s.ratio = attributeRatio(double(w), double(h));
        }
        return s;
    }
    // Columns may be shorter than the row list, so each is checked by itself; a missing density
    // counts as 1.
    const double density = row < rows->density.size() ? double(rows->density[row]) : 1.0;
    if (row < rows->width.size()) s.width = ScaleByDensity(rows->width[row], density);
    if (row < rows->height.size()) s.height = ScaleByDensity(rows->height[row], density);
    if (row < rows->aspect.size()) s.ratio = rows->aspect[row];
    // The attributes are a fallback for the ratio only; they never set the natural width or
    // height.
    if (s.ratio == 0 && row < rows->widthAttribute.size() && row < rows->heightAttribute.size())
        s.ratio = attributeRatio(rows->widthAttribute[row], rows->heightAttribute[row]);
    if (!std::isfinite(s.ratio) || s.ratio < 0) s.ratio = 0;
    return s;
}

// The kinds are 1 for a one-line field, 2 textarea, 3 checkbox or radio, 4 range, 5 select, 6
// button input, 7 picker, and 0 for anything else. FormControlSize and WriteNaturalWidth rely on
// these numbers.
std::uint8_t Translator::FormControlKind(std::uint32_t e) const {
    const ReplacedContentIds& id = ReplacedContentId();
    if (Namespace(e) != 1) return 0;
    if (IsHtml(e, id.textarea)) return 2;
    if (IsHtml(e, id.select)) return 5;
    if (!IsHtml(e, id.input)) return 0;
    const auto type = AttributeText(e, "type");
    if (!type) return 1;
    const std::string_view t = *type;
    // An image input is handled as an image, not as a control.
    if (EqualsFolded(t, "image")) return 0;
    if (EqualsFolded(t, "checkbox") || EqualsFolded(t, "radio")) return 3;
    if (EqualsFolded(t, "range")) return 4;
    if (EqualsFolded(t, "submit") || EqualsFolded(t, "reset") || EqualsFolded(t, "button")) return 6;
    for (std::string_view picker : {"color", "date", "datetime-local", "file", "month", "time", "week"})
        if (EqualsFolded(t, picker)) return 7;
    // A type not listed above is taken as a text field, as HTML does with unknown types.
    return 1;
}

std::uint32_t Translator::ButtonLabelLength(std::uint32_t e) const {
    // A value attribute wins even when it is empty, which gives length 0.
    if (const auto value = AttributeText(e, "value")) return CodePoints(*value);
    const auto type = AttributeText(e, "type");
    // The lengths of the default labels "Submit" and "Reset".
    if (type && EqualsFolded(*type, "submit")) return 6;
    if (type && EqualsFolded(*type, "reset")) return 5;
    return 0;
}

std::uint32_t Translator::LongestOptionLength(std::uint32_t e) const {
    const ReplacedContentIds& id = ReplacedContentId();
    std::uint32_t longest = 0;
    const auto option = [&](std::uint32_t o) {
        std::uint32_t n = 0;
        // Only direct text children of an option count, measured in code points and not in drawn
        // width.
        for (std::uint32_t c : Children(o))
            if (_nodes->kind[_node[c]] == 0) n += CodePoints(TextOf(c));
        longest = std::max(longest, n);
    };
    for (std::uint32_t c : Children(e)) {
        if (Namespace(c) != 1) continue;
        if (IsHtml(c, id.option)) option(c);
        else if (IsHtml(c, id.optgroup))
            for (std::uint32_t g : Children(c))
                if (Namespace(g) == 1 && IsHtml(g, id.option)) option(g);
    }
    return longest;
}

ControlBox Translator::FormControlSize(std::uint32_t e, std::uint8_t kind) const {
    // These two kinds have a fixed size that does not depend on the font.
    if (kind == 3) return {13, 13, true};
    if (kind == 4) return {129, 16, true};
    const double fs = _fontSize[e];
    const double c = fs / 2048;
    const TextStyle& style = _textStyle[e];
    const FamilyMetricsRow* m = _options.FamilyMetrics(style.face);
    double a, avg, em, widest;
    if (m) {
        // Copies are taken because DrawnAdvances may replace them, and the shared metrics row has
        // to stay as it is.
        std::uint16_t average = m->average, wide = m->widest;
        _options.DrawnAdvances(style.face, average, wide);
        a = std::round(m->ascent * c) + std::round(m->descent * c);
        // The average width is rounded only for fonts marked so, and a box is called exact only
        // for those fonts.
        avg = m->round ? std::round(average * c) : average * c;
        em = std::round(m->lineGap * c) + a;
        widest = std::round(wide * c);
    } else {
        // Without metrics the height is estimated from the font size, and the width of the digit
        // zero stands for both average and widest character.
        a = em = std::round(fs * 1.15);
        avg = _chPx[e];
        widest = avg;
    }
    double lh;
    if (style.lineHeightKind == 1) lh = style.lineHeight * fs;
    else if (style.lineHeightKind == 2) lh = style.lineHeight;
    else if (style.lineHeightKind == 0) lh = em;
    else lh = fs * 1.2;
    const bool exact = m && m->round;
    const ReplacedContentIds& id = ReplacedContentId();
    if (kind == 2) {
        const double cols = ReadUnsignedAttribute(e, id.cols, 20), rows = ReadUnsignedAttribute(e, id.rows, 2);
        // With 20 columns, 2 rows, an average of 7.25 and a line of 18 this gives 145 + 15 = 160
        // by 36.
        return {std::ceil(cols * avg) + 15, rows * lh, exact};
    }
    // A list box is as high as its rows (Chromium's: the line and two pixels).
    if (kind == 5 && IsListBox(e)) return {LongestOptionLength(e) * avg + 20, ListBoxRows(e) * (em + 2), false};
    if (kind == 5) return {LongestOptionLength(e) * avg + 20, a + 2, false};
    if (kind == 6) return {ButtonLabelLength(e) * avg, lh, false};
    const std::int64_t size = UnsignedAttribute(e, "size");
    // A missing, unreadable or zero size falls back to 20 characters.
    const double n = size > 0 ? double(size) : 20;
    // One character is counted at the widest advance: with an average of 7.25, a widest of 15 and
    // size 20 the width is 8 * 19 + 15 = 167. A line height no larger than the font size gives way
    // to the font's own line, as in ControlLineMetrics.
    return {std::ceil(avg) * (n - 1) + widest, fs >= lh ? em : lh, exact};
}

// The codes are the indexes of kFit in WriteImageSource, so both must change together. Code 0 also
// covers values that are not keywords.
std::uint8_t Translator::ObjectFitCode(std::uint32_t e) const {
    const ReplacedContentIds& id = ReplacedContentId();
    const CssValue v = Value(e, id.objectFit);
    if (v.kind != CssValueKind::Keyword) return 0;
    if (v.a == id.contain) return 1;
    if (v.a == id.cover) return 2;
    if (v.a == id.none) return 3;
    if (v.a == id.scaleDown) return 4;
    return 0;
}

bool Translator::HasObjectPosition(std::uint32_t e) const { return ObjectPosition(e).set; }

PositionPair Translator::ObjectPosition(std::uint32_t e) const {
    const CssValue v = Value(e, ReplacedContentId().objectPosition);
    PositionPair pair;
    // Anything but a list of exactly two items leaves the pair unset, and callers then write no
    // position.
    if (v.kind != CssValueKind::List) return pair;
    const std::span<const CssValue> items = ItemsOfValue(v);
    if (items.size() != 2) return pair;
    pair.xProperty = pair.yProperty = ReplacedContentId().objectPosition;
    pair.x = items[0];
    pair.y = items[1];
    pair.set = true;
    return pair;
}

void UiDocEmitter::WriteNaturalWidth(std::uint32_t e) {
    Translator& t = t_;
    if (t._innerLayout[e] != 3 || t._boxClass[e] == 3) return;
    const Length& w = t._intrinsic[e].width;
    // A width with a percentage is plain only if it also has a pixel part and the containing width
    // is known; NaN stands for unknown. A pure percentage therefore still gets a natural width.
    const bool plain = w.kind == 2 && (w.fraction == 0 || (w.px != 0 && !std::isnan(t.ContainingWidth(e))));
    if (plain) return;
    const std::uint8_t kind = t.FormControlKind(e);
    if (kind != 1 && kind != 2 && kind != 5) return;
    const ControlBox box = t.FormControlSize(e, kind);
    AttrLength("natw", box.width);
    // An estimated width is still written, but the element is reported.
    if (!box.exact) t.ReportUnsupported(e, ReplacedContentId().width);
}

void UiDocEmitter::WriteVectorFrame(bool hasViewBox, const double* viewBox, std::string_view fit) {
    UiDocText& w = t_._text;
    if (hasViewBox) {
        std::string text;
        for (int i = 0; i < 4; ++i) {
            if (i) text.push_back(',');
            Compile::AppendCompactNumber(viewBox[i], text);
        }
        Attr("viewbox", text);
    }
    // The default fit is left out of the output.
    if (fit.empty() || fit == "xMidYMid") return;
    Attr("vfit", {});
    w.WriteValue(fit);
}

void UiDocEmitter::WriteSvgImage(std::uint32_t e, const NestedFrame& d) {
    Translator& t = t_;
    const ReplacedContentIds& id = ReplacedContentId();
    const std::uint8_t fit = t.ObjectFitCode(e);
    std::string text;
    // The engine's frame has no counterpart for an image at natural size, so the centred fit is
    // used and the value is reported.
    if (fit == 3) {
        t.ReportUnsupportedValue(e, id.objectFit, t.Value(e, id.objectFit));
        text = "xMidYMid";
    } else if (fit != 0) {
        // The fit words below always centre, so a given position would be lost and is reported.
        if (t.HasObjectPosition(e)) t.ReportUnsupportedValue(e, id.objectPosition, t.Value(e, id.objectPosition));
        text = fit == 2 ? "xMidYMid slice" : "xMidYMid";
    } else {
        // With the default fit the SVG document's own aspect setting decides, and centring is used
        // if it has none.
        text = d.preserveAspectRatio.empty() ? std::string("xMidYMid") : std::string(d.preserveAspectRatio);
    }
    // Because of this suffix the text never equals the default in WriteVectorFrame, so an SVG
    // image always gets its vfit attribute.
    text += " snapped";
    WriteVectorFrame(d.hasViewBox, d.viewBox, text);
    // What the nested document could not translate is charged to the image element that shows it.
    for (const auto& [reason, property] : d.untranslated) t.ReportUntranslated(reason, e, property, CssValue{});
}

// Both parts are built in the scratch text before anything is written, so a failure on either axis
// leaves no half-written attribute.
void UiDocEmitter::WriteFitPos(std::uint32_t e, const PositionPair& pair) {
    Translator& t = t_;
    ScratchText& s = t._scratchText[2];
    s.clear();
    if (!t.AppendPosition(e, pair.xProperty, pair.x, s)) {
        t.ReportUnsupportedValue(e, pair.xProperty, t.Value(e, pair.xProperty));
        return;
    }
    s.push_back(' ');
    if (!t.AppendPosition(e, pair.yProperty, pair.y, s)) {
        t.ReportUnsupportedValue(e, pair.yProperty, t.Value(e, pair.yProperty));
        return;
    }
    // Centring is left out of the output.
    if (std::string_view(s.data(), s.size()) == "50% 50%") return;
    Attr("fitpos", {});
    t._text.WriteValue(std::string_view(s.data(), s.size()));
}

// Returns whether a source was written. A false answer means that src and fit are both absent.
bool UiDocEmitter::WriteImageSource(std::uint32_t e, std::uint32_t row, std::uint8_t fit, std::uint16_t property,
                                    const PositionPair& pair) {
    static constexpr std::string_view kFit[5] = {"fill", "contain", "cover", "none", "scale-down"};
    Translator& t = t_;
    const Compile::ImageRows* rows = t._imageRows;
    if (!rows || row == kNoIndex || row >= rows->Size() || row >= rows->url.size() || rows->url[row].empty()) return false;
    // A failed image hands the engine nothing to open: it would only warn about the address.
    if (row < rows->failed.size() && rows->failed[row]) return false;
    const std::uint8_t format = row < rows->format.size() ? rows->format[row] : 0;
    const bool modern = t._viewport->modern_image_formats != 0;
    // Formats 4 and 5 depend on the viewport's flag for modern formats. Format 0 is not usable but
    // is written all the same, and then reported below.
    const bool usable = format == 1 || format == 2 || format == 3 || format == 7 || ((format == 4 || format == 5) && modern);
    if (usable || format == 0) {
        // The engine reads images from files: the fetched copy when there is one.
        const bool local = row < rows->loaded.size() && !rows->loaded[row].empty();
        Attr("src", {});
        t._text.WriteValue(local ? std::string_view(rows->loaded[row]) : std::string_view(rows->url[row]));
        // The clamp keeps an unexpected code inside the table.
        Attr("fit", kFit[std::min<std::uint8_t>(fit, 4)]);
        // With fit 0 the image covers the whole box, so a position would have nothing to move.
        if (fit != 0 && pair.set) WriteFitPos(e, pair);
    }
    if (!usable) t.ReportUntranslated(7, e, property, CssValue{}, std::int32_t(row));
    return usable || format == 0;
}

void UiDocEmitter::WriteModel(std::uint32_t e) {
    Translator& t = t_;
    const Compile::ModelRows* rows = t._modelRows;
    const std::uint32_t row = t._modelRow[e];
    // A model draws its own render: a background colour has nowhere to go.
    if (t._tint[e].set) t.ReportUnsupported(e, ReplacedContentId().backgroundColour);
    // Columns shorter than the row list read as empty.
    const auto at = [&](const std::vector<std::uint8_t>& v) { return rows && row < v.size() ? v[row] : std::uint8_t(0); };
    Attr("src", {});
    // Only the loaded copy is used; without one the src attribute is written with an empty value.
    t._text.WriteValue(rows && row < rows->loaded.size() ? std::string_view(rows->loaded[row]) : std::string_view());
    Attr("stage", Compile::ModelStageName(at(rows->orbit)));
    Attr("autoplay", at(rows->autoplay) ? "1" : "0");
    Attr("loop", at(rows->loop) ? "1" : "0");
    // A radius of 0 writes no attribute.
    if (const std::uint8_t r = t.CornerRadius(e)) AttrUnsigned("corner", r);
    AppendExtraAttrs(e, 0);
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
