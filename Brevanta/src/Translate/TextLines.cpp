// Text lines: one text line per run with its style attributes, span lines for the members
// of a mixed run, list marker lines, the first-line indent and text shadows, and the
// reports of inline styles a span cannot carry.
#include <algorithm>
#include <cmath>
#include <vector>

#include "Css/CssProperties.h"
#include "Css/StyleContext.h"
#include "Html/DocumentStorage.h"
#include "Html/NameTables.h"
#include "Translate/Emitter.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Css::CssValueKind;

namespace {

// The document's size key holds less than 65535.
double WritableSize(double size) { return size >= 65535 ? 65534 : size; }

bool SameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

std::string_view TextLinesFamilyOf(const Translator& t, std::uint8_t face) {
    const std::string_view f = t._options.FaceFamily(face);
    return f.empty() ? std::string_view("Times New Roman") : f;
}

// The language of an element's text: its own or its nearest ancestor's lang attribute (an
// empty one says the language is unknown). Only a tag the document format takes is kept.
std::string_view LanguageOf(const Translator& t, std::uint32_t e) {
    for (std::uint32_t up = e; up != kNoIndex; up = t._parent[up]) {
        const std::optional<std::string_view> lang = t.AttributeText(up, "lang");
        if (!lang) continue;
        const std::string_view v = *lang;
        const bool tag = v.size() <= 35 && std::all_of(v.begin(), v.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        });
        return tag ? v : std::string_view();
    }
    return {};
}

// What a text's font-synthesis allows, as synth= names it: the flags are what it leaves out.
std::string_view SynthesisKeyword(std::uint8_t noSynthesis) {
    static constexpr std::string_view kAllowed[] = {"weight+style", "style", "weight", "none"};
    return kAllowed[noSynthesis & 3];
}

}  // namespace

void UiDocEmitter::WriteInlineName(std::string_view prefix, std::uint32_t e) {
    const std::uint8_t pseudo = t_._nodes->pseudo[t_._node[e]];
    UiDocText& w = t_._text;
    if (pseudo == 1 || pseudo == 2) {
        std::string name(pseudo == 1 ? "before-" : "after-");
        name += prefix;
        w.WriteName(name, t_.NodeNumber(e));
        return;
    }
    w.WriteName(prefix, t_.NodeNumber(e));
}

void UiDocEmitter::WriteTextStyle(const TextStyle& s, bool keepBreaks) {
    UiDocText& w = t_._text;
    if (s.colour != 0xFFFFFFFFu) {
        Attr("tint", {});
        w.WriteColour(s.colour);
    }
    Attr("family", {});
    w.WriteValue(TextLinesFamilyOf(t_, s.face));
    if (s.italic) Attr("italic", "1");
    if (s.weight != 400) AttrUnsigned("weight", s.weight);
    if (s.noSynthesis) Attr("synth", SynthesisKeyword(s.noSynthesis));
    if (!(s.size == 16)) AttrNumber("size", WritableSize(s.size));
    if (s.align == 1) Attr("align", "center");
    else if (s.align == 2) Attr("align", "right");
    else if (s.align == 3) Attr("align", "justify");
    if (s.letterSpacing != 0) AttrNumber("tracking", s.letterSpacing);
    static constexpr std::string_view kCase[] = {"", "uppercase", "lowercase", "capitalize"};
    if (s.transform != 0 && s.transform < 4) Attr("tcase", kCase[s.transform]);
    static constexpr std::string_view kBreak[] = {"", "break-all", "keep-all", "anywhere", "break-word"};
    if (s.wordBreak != 0 && s.wordBreak < 5) Attr("wbreak", kBreak[s.wordBreak]);
    static constexpr std::string_view kWrap[] = {"", "anywhere", "break-word"};
    if (s.overflowWrap != 0 && s.overflowWrap < 3) Attr("owrap", kWrap[s.overflowWrap]);
    static constexpr std::string_view kLine[] = {"", "loose", "normal", "strict", "anywhere"};
    if (s.lineBreak != 0 && s.lineBreak < 5) Attr("lbreak", kLine[s.lineBreak]);
    if (s.wordSpacing != 0) AttrNumber("wspacing", s.wordSpacing);
    AttrLineHeight("lineheight", s.lineHeightKind, s.lineHeight);
    static constexpr std::string_view kSpace[] = {"normal", "nowrap", "pre", "pre-wrap", "pre-line"};
    std::uint8_t ws = s.whiteSpace < 5 ? s.whiteSpace : 0;
    if (keepBreaks && ws == 0) ws = 4;
    else if (keepBreaks && ws == 1) ws = 2;
    Attr("ws", kSpace[ws]);
    if (s.rightToLeft) Attr("tdir", "rtl");
}

bool UiDocEmitter::FillsHeight(std::uint32_t r) {
    const Translator& t = t_;
    const RunRecord& run = t._runs[r];
    const std::uint32_t c = run.container;
    const bool flexOrGrid = t._innerLayout[c] == 1 || t._innerLayout[c] == 2;
    bool percentHeight = false;
    for (std::uint32_t k : t.Children(c)) {
        const bool inFlow = t._position[k] != 3 && t._position[k] != 4;
        const std::uint8_t b = t._boxClass[k];
        if (k < run.first || k > run.last) {
            if (inFlow) return false;
            continue;
        }
        const bool piece = b == 5 || (flexOrGrid ? b == 4 : (b >= 2 && b <= 4));
        if (!piece) {
            if (inFlow) return false;
            continue;
        }
        // The replaced size analysis is not there yet; its input is the computed height.
        if (b == 3 && (t._innerLayout[k] == 3 || t._innerLayout[k] == 4) && t._height[k].kind == 2 &&
            t._height[k].fraction != 0)
            percentHeight = true;
    }
    return percentHeight;
}

void UiDocEmitter::WriteIndent(std::uint32_t r) {
    Translator& t = t_;
    const RunRecord& run = t._runs[r];
    const std::uint32_t c = run.container;
    static const std::uint16_t indent = PropertyId("text-indent");
    const CssValue v = t.Value(c, indent);
    if (v == Css::CssProperties::Initial(indent) || v.kind == CssValueKind::None || !t._styles) return;
    if (t._innerLayout[c] != 1 && t._innerLayout[c] != 2) {
        for (std::uint32_t k : t.Children(c)) {
            if (t._position[k] == 3 || t._position[k] == 4 || (t._floatSide[k] & 3) != 0) continue;
            if (t._boxClass[k] == 0 && !t.HasInlineContent(k, 0)) continue;
            if (k != run.first) return;
            break;
        }
    }
    const double width = t._usedWidth[c];
    const Basis basis = std::isnan(width) ? Basis{} : Basis{width, true};
    const Resolved res = EvalLength(*t._styles, v, t.ContextOf(t.InheritSource(c, indent)), basis);
    if (!res.ok) {
        t.ReportUnsupportedValue(c, indent, v);
        return;
    }
    if (HasPercentage(*t._styles, v)) t.NoteApproximatedProperty(c, indent, res.px);
    else if (HasRelativeUnit(*t._styles, v)) t.NoteApproximation(c, indent, v, res.px);
    if (res.px != 0) AttrNumber("indent", res.px);
}

void UiDocEmitter::WriteTextShadow(std::uint32_t e) {
    Translator& t = t_;
    static const std::uint16_t shadow = PropertyId("text-shadow");
    const CssValue v = t.Value(e, shadow);
    if (v.kind != CssValueKind::List || !t._styles || std::uint64_t(v.a) + v.count > t._styles->_listValues.count) return;
    ScratchText& s = t._scratchText[2];
    s.clear();
    for (std::uint32_t i = 0; i < v.count; ++i) {
        const CssValue one = t._styles->_listValues.items[v.a + i];
        if (one.kind != CssValueKind::List || one.count < 4 ||
            std::uint64_t(one.a) + one.count > t._styles->_listValues.count) {
            t.ReportWithDetail(e, shadow, v, -1);
            return;
        }
        const CssValue* parts = t._styles->_listValues.items + one.a;
        if (!s.empty()) s.append(", ");
        if (!t.AppendShadowLengths(e, shadow, std::span<const CssValue>(parts + 1, 3), s)) {
            t.ReportWithDetail(e, shadow, v, -1);
            return;
        }
        std::uint32_t colour = t._textStyle[e].colour;
        if (parts[0].kind == CssValueKind::Color) colour = parts[0].b;
        if ((colour & 0xFFFFFFu) != 0 || (colour >> 24) != 0xFF) {
            s.push_back(' ');
            ScratchString::AppendHexColour(s, colour);
        }
    }
    Attr("tshadow", {});
    t._text.WriteValue(s);
}

void UiDocEmitter::ReportInlineLosses(std::uint32_t r) {
    Translator& t = t_;
    const RunRecord& run = t._runs[r];
    const std::uint32_t c = run.container;
    static const std::uint16_t wordBreak = PropertyId("word-break"), lineBreak = PropertyId("line-break"),
                               wordSpacing = PropertyId("word-spacing"), shadow = PropertyId("text-shadow");
    for (std::uint32_t m : t.Children(c)) {
        if (m < run.first || m > run.last || t._run[m] != r || t._boxClass[m] != 2) continue;
        const TextStyle& a = t._textStyle[m];
        const TextStyle& b = t._textStyle[c];
        t.ReportOnce(m, wordBreak, a.wordBreak != b.wordBreak || a.overflowWrap != b.overflowWrap);
        t.ReportOnce(m, lineBreak, a.lineBreak != b.lineBreak);
        t.ReportOnce(m, wordSpacing, !SameNumber(a.wordSpacing, b.wordSpacing));
        if (!(t.Value(m, shadow) == t.Value(c, shadow))) t.ReportUntranslated(11, m, shadow, t.Value(m, shadow), -1);
    }
}

// The blocks-ignore-line-height and line height calculation quirks of quirks and
// limited-quirks documents (the Quirks Mode standard): a run without text of its own takes
// no height from the block's strut, and an inline box without text of its own takes none
// either, its padding and borders notwithstanding (as Chromium draws them), so that a line
// of code spans or of images is as tall as they are. The boxes that hold text write their own line height, which
// would otherwise be inherited as none from the run. A line of a break alone keeps the strut.
bool Translator::LineHeightQuirkApplies(std::uint32_t r) {
    const Html::DomStorage* doc = _page ? _page->document.get() : nullptr;
    if (!doc || (!doc->quirks && !doc->limitedQuirks) || r >= _runs.size()) return false;
    const RunRecord& run = _runs[r];
    if (run.single || run.textOnly) return false;
    const std::uint32_t c = run.container;
    if (_textStyle[c].whiteSpace >= 2) return false;  // preserved white space is text
    const auto hasOwnText = [&](std::uint32_t box, bool members) {
        for (std::uint32_t k : Children(box))
            if ((!members || (k >= run.first && k <= run.last)) && Namespace(k) == 0 &&
                _collapsedText[k].find_first_not_of(' ') != ScratchText::npos)
                return true;
        return false;
    };
    if (hasOwnText(c, true)) return false;
    // The members and the inline boxes within them, in document order.
    std::vector<std::uint32_t> stack, boxes;
    for (std::uint32_t m : Children(c))
        if (m >= run.first && m <= run.last) stack.insert(stack.begin(), m);
    bool lineOpen = false, content = false;
    while (!stack.empty()) {
        const std::uint32_t x = stack.back();
        stack.pop_back();
        if (IsHtml(x, Html::ElementNames::kBr)) {
            if (!lineOpen) return false;  // a line of the break alone
            lineOpen = false;
            continue;
        }
        if (Namespace(x) == 0) {
            if (_collapsedText[x].find_first_not_of(' ') != ScratchText::npos) lineOpen = content = true;
            continue;
        }
        if (_boxClass[x] != 2) {
            lineOpen = content = true;
            continue;
        }
        boxes.push_back(x);
        const std::size_t at = stack.size();
        for (std::uint32_t k : Children(x)) stack.insert(stack.begin() + std::ptrdiff_t(at), k);
    }
    if (!content) return false;
    for (std::uint32_t x : boxes) _lineQuirk[x] = hasOwnText(x, false) ? 2 : 1;
    return true;
}

void UiDocEmitter::EmitText(std::uint32_t r) {
    Translator& t = t_;
    UiDocText& w = t._text;
    const RunRecord& run = t._runs[r];
    const std::uint32_t c = run.container, f = run.first;
    w.Append("text ");
    if (run.single) WriteName(t.NamePrefix(f), f);
    else WriteInlineName("inline", f);
    w.Append(FillsHeight(r) ? " w=auto h=100%" : " w=auto h=auto");
    AttrZ(c);
    if (t._hidden[c] == 1) Attr("hidden", "1");
    // A run of several spans keeps its colour; each hidden span is made transparent alone
    // (the spans' colours are drawn under the run's alpha).
    TextStyle style = t._textStyle[c];
    if (run.single) style.colour = t.ShownColour(f, style.colour);
    // A disabled button in the native look greys its text, as Chromium's does.
    if (t.Namespace(c) == 1 && t.IsHtml(c, Html::ElementNames::kButton) && t.NativeControlFrame(c) &&
        t.ControlDisabled(c))
        style.colour = 0x4D101010u;
    if (t.LineHeightQuirkApplies(r)) {
        style.lineHeightKind = 2;
        style.lineHeight = 0;
    }
    WriteTextStyle(style, run.keepBreaks != 0);
    // Font fallback weighs the text's language (a Han character in Japanese or Chinese).
    if (const std::string_view lang = LanguageOf(t, run.single ? f : c); !lang.empty()) {
        Attr("lang", {});
        w.WriteValue(lang);
    }
    if (t._groupMode[c] == 1 && !t._hidden[c]) Attr("smooth", "gray");
    WriteIndent(r);
    if (run.clamp != 0) AttrUnsigned("clamp", run.clamp);
    WriteTextShadow(c);
    ReportInlineLosses(r);
    if (run.single) {
        w.Append(" text=");
        w.WriteTextValue(t._collapsedText[f]);
    }
}

void UiDocEmitter::EmitSpan(std::uint32_t m) {
    Translator& t = t_;
    UiDocText& w = t._text;
    const std::uint32_t r = t._run[m];
    const std::uint32_t c = r < t._runs.size() ? t._runs[r].container : t._parent[m];
    TextStyle a = t._textStyle[m];
    TextStyle b = c != kNoIndex ? t._textStyle[c] : a;
    a.colour = t.ShownColour(m, a.colour);
    if (a.face != b.face || a.italic != b.italic || a.weight != b.weight) {
        Attr("family", {});
        w.WriteValue(TextLinesFamilyOf(t, a.face));
        if (a.italic) Attr("italic", "1");
    }
    if (!SameNumber(a.size, b.size)) AttrNumber("size", WritableSize(a.size));
    if (a.colour != b.colour) {
        Attr("tint", {});
        w.WriteColour(a.colour);
    }
    if (!SameNumber(a.letterSpacing, b.letterSpacing)) AttrNumber("tracking", a.letterSpacing);
    if (a.weight != b.weight) AttrUnsigned("weight", a.weight);
    if (a.noSynthesis != b.noSynthesis) Attr("synth", SynthesisKeyword(a.noSynthesis));
    const std::uint8_t deco = t._decorations[m] & 3;
    if (deco) Attr("deco", deco == 1 ? "underline" : deco == 2 ? "strike" : "underline+strike");
    w.Append(" text=");
    w.WriteTextValue(t._collapsedText[m]);
}

void UiDocEmitter::EmitMarker(std::uint32_t e) {
    Translator& t = t_;
    UiDocText& w = t._text;
    if (t._markerImage[e]) return EmitMarkerImage(e);
    w.Append("text ");
    WriteInlineName("marker", e);
    w.Append(" position=absolute");
    // An outside marker stands before the item's start edge: on its right when right to left.
    const bool rtl = t.RightToLeft(e);
    Attr(rtl ? "left" : "right", "100%");
    AttrLength("top", t._paddings[e].v[1].px);
    w.Append(" w=auto h=auto");
    if (t._markerIndent[e] != 0) AttrLength(rtl ? "ml" : "mr", t._markerIndent[e]);
    AttrZ(e);
    TextStyle s = t._textStyle[e];
    s.colour = t.ShownColour(e, s.colour);
    s.align = 0;
    s.whiteSpace = 2;
    s.transform = 0;
    WriteTextStyle(s, false);
    if (t._groupMode[e] == 1 && !t._hidden[e]) Attr("smooth", "gray");
    w.Append(" text=");
    const std::string_view all = t._scratchText[0];
    const TextRange range = t._markerText[e];
    const std::size_t at = std::min<std::size_t>(range.offset, all.size());
    w.WriteTextValue(all.substr(at, std::min<std::size_t>(range.length, all.size() - at)));
}

void UiDocEmitter::EmitMarkerImage(std::uint32_t e) {
    Translator& t = t_;
    UiDocText& w = t._text;
    const NestedDocument* d = t.FindNestedMarker(e);
    const std::uint32_t row = t._markerImageRow[e];
    const Compile::ImageRows& rows = *t._imageRows;
    w.Append(d ? "vector " : "image ");
    WriteInlineName("marker", e);
    w.Append(" position=absolute");
    const bool rtl = t.RightToLeft(e);
    Attr(rtl ? "left" : "right", "100%");
    // Its own size, else a square of the font size; its bottom on the first line's baseline,
    // which the face's ascent and descent (about 0.905 and 0.212 em) place in the line.
    const double em = t._fontSize[e];
    double width = rows.width[row], height = rows.height[row];
    if (!(width > 0 && height > 0)) width = height = em;
    double line = t._lineHeightPx[e];
    if (!std::isfinite(line) || line <= 0) line = 1.149 * em;
    const double baseline = (line - 1.117 * em) / 2 + 0.905 * em;
    AttrLength("top", t._paddings[e].v[1].px + baseline - height);
    AttrLength("w", width);
    AttrLength("h", height);
    if (t._markerIndent[e] != 0) AttrLength(rtl ? "ml" : "mr", t._markerIndent[e]);
    AttrZ(e);
    if (d) {
        const double box[4] = {0, 0, width, height};
        WriteVectorFrame(true, d->viewBoxFlag ? d->viewBox : box,
                         (d->aspectText.empty() ? std::string("xMidYMid") : d->aspectText) + " snapped");
        for (const auto& [reason, property] : d->untranslated) t.ReportUntranslated(reason, e, property, CssValue{});
        return;
    }
    // A document that did not translate draws nothing, as a failed image does.
    if (row < rows.svgText.size() && !rows.svgText[row].empty()) return;
    const bool local = row < rows.loaded.size() && !rows.loaded[row].empty();
    Attr("src", {});
    w.WriteValue(local ? std::string_view(rows.loaded[row]) : std::string_view(rows.url[row]));
    Attr("fit", "fill");
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
