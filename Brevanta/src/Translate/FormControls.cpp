// Form controls drawn with their values and states as Chromium draws them without
// scripts: the value or label of a field or button as a text line in its padding box, a
// password's bullets, the chosen option of a drop-down with its chevron, a textarea's
// text, checkbox and radio marks as vector paths, the native one-pixel frame in place of
// the style sheet's two-pixel bevel, and the greys of a disabled control.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Css/CssProperties.h"
#include "Host/AsciiText.h"
#include "Html/NameTables.h"
#include "Translate/Emitter.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Css::CssValueKind;
using Quorvane::EqualsIgnoreAsciiCase;

namespace {

struct FormControlsIds {
    std::uint8_t option = Html::ElementNames::Lookup(1, "option").value_or(0),
                 optgroup = Html::ElementNames::Lookup(1, "optgroup").value_or(0),
                 fieldset = Html::ElementNames::Lookup(1, "fieldset").value_or(0),
                 legend = Html::ElementNames::Lookup(1, "legend").value_or(0);
    std::uint16_t none = KeywordId("none"), inset = KeywordId("inset"),
                  outset = KeywordId("outset"), solid = KeywordId("solid");
};
const FormControlsIds& FormControlsId() {
    static const FormControlsIds ids;
    return ids;
}

// Chromium's native colours: the frame, the accent of checked marks, and the disabled greys.
constexpr std::uint32_t kFrame = 0xFF767676u, kFrameDisabled = 0x4D767676u;
constexpr const char* kAccent = "#0075ff";
constexpr const char* kDisabledMark = "#d1d1d1";
constexpr std::uint32_t kPlaceholderGrey = 0xFF757575u;  // the sheet's ::placeholder colour
constexpr std::uint32_t kDisabledOption = 0xFF808080u;
constexpr double kRowPadding = 2, kGroupIndent = 20;  // a list box row's text inset, a group option's
constexpr double kMenuInnerLeft = 4, kMenuInnerRight = 17;
constexpr std::size_t kMeasuredOptions = 16;

double FormControlsPaddingPx(const Length& l) { return l.kind == 2 && l.fraction == 0 ? l.px : 0; }

// HTML's white space: stripped at both ends, runs collapsed to one space.
std::string CollapseSpaces(std::string_view text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            space = !out.empty();
            continue;
        }
        if (space) out.push_back(' ');
        space = false;
        out.push_back(c);
    }
    return out;
}

std::size_t CodePointCount(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// A rounded square from (x, y) with side `s` and corner `r`, as cubic path data.
std::string RoundedSquare(double x, double y, double s, double r) {
    const double k = r * 0.447715;  // 1 - 0.552285: the control points' distance from the corner
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "M %g %g L %g %g C %g %g %g %g %g %g L %g %g C %g %g %g %g %g %g L %g %g C %g %g %g %g %g %g "
                  "L %g %g C %g %g %g %g %g %g Z",
                  x + r, y, x + s - r, y, x + s - k, y, x + s, y + k, x + s, y + r, x + s, y + s - r, x + s,
                  y + s - k, x + s - k, y + s, x + s - r, y + s, x + r, y + s, x + k, y + s, x, y + s - k, x,
                  y + s - r, x, y + r, x, y + k, x + k, y, x + r, y);
    return buf;
}

std::string Circle(double cx, double cy, double r) {
    const double k = r * 0.552285;
    char buf[400];
    std::snprintf(buf, sizeof buf, "M %g %g C %g %g %g %g %g %g C %g %g %g %g %g %g C %g %g %g %g %g %g C %g %g %g %g %g %g Z",
                  cx + r, cy, cx + r, cy + k, cx + k, cy + r, cx, cy + r, cx - k, cy + r, cx - r, cy + k, cx - r, cy,
                  cx - r, cy - k, cx - k, cy - r, cx, cy - r, cx + k, cy - r, cx + r, cy - k, cx + r, cy);
    return buf;
}

}  // namespace

bool Translator::ControlDisabled(std::uint32_t e) const {
    if (AttributeText(e, "disabled")) return true;
    // A disabled fieldset disables what it holds outside its first legend.
    for (std::uint32_t below = e, a = _parent[e]; a != kNoIndex; below = a, a = _parent[a]) {
        if (Namespace(a) != 1 || !IsHtml(a, FormControlsId().fieldset) || !AttributeText(a, "disabled")) continue;
        std::uint32_t legend = kNoIndex;
        for (std::uint32_t c : Children(a))
            if (Namespace(c) == 1 && IsHtml(c, FormControlsId().legend)) {
                legend = c;
                break;
            }
        if (below != legend) return true;
    }
    return false;
}

bool Translator::EditableField(std::uint32_t e) const {
    // A disabled or read-only field takes no typing.
    return FormControlKind(e) == 1 && !ControlDisabled(e) && !AttributeText(e, "readonly");
}

bool Translator::IsListBox(std::uint32_t e) const {
    return FormControlKind(e) == 5 && (AttributeText(e, "multiple") || UnsignedAttribute(e, "size") > 1);
}

std::uint32_t Translator::ChosenOption(std::uint32_t e) const {
    const FormControlsIds& id = FormControlsId();
    std::uint32_t first = kNoIndex, chosen = kNoIndex;
    // The last selected option wins; without one, the first that is not disabled.
    const auto look = [&](std::uint32_t o, bool groupDisabled) {
        if (Namespace(o) != 1 || !IsHtml(o, id.option)) return;
        if (first == kNoIndex && !groupDisabled && !AttributeText(o, "disabled")) first = o;
        if (AttributeText(o, "selected")) chosen = o;
    };
    for (std::uint32_t c : Children(e)) {
        if (Namespace(c) == 1 && IsHtml(c, id.optgroup)) {
            const bool off = AttributeText(c, "disabled").has_value();
            for (std::uint32_t g : Children(c)) look(g, off);
        } else {
            look(c, false);
        }
    }
    return chosen != kNoIndex ? chosen : first;
}

std::string Translator::OptionLabel(std::uint32_t o) const {
    if (IsHtml(o, FormControlsId().optgroup)) return CollapseSpaces(AttributeText(o, "label").value_or(std::string_view()));
    if (const auto label = AttributeText(o, "label"); label && !label->empty()) return CollapseSpaces(*label);
    std::string text;
    for (std::uint32_t c : Children(o))
        if (_nodes->kind[_node[c]] == 0) text += TextOf(c);
    return CollapseSpaces(text);
}

std::string Translator::ControlText(std::uint32_t e) const {
    const std::uint8_t kind = FormControlKind(e);
    if (kind == 1) {
        const auto value = AttributeText(e, "value");
        if (!value) return {};
        std::string text;
        for (char c : *value)
            if (c != '\r' && c != '\n') text.push_back(c);
        const auto type = AttributeText(e, "type");
        if (type && EqualsIgnoreAsciiCase(*type, "password")) {
            std::string bullets;
            for (std::size_t i = CodePointCount(text); i > 0; --i) bullets += "\u2022";
            return bullets;
        }
        return text;
    }
    if (kind == 2) {
        std::string text;
        for (std::uint32_t c : Children(e))
            if (_nodes->kind[_node[c]] == 0) text += TextOf(c);
        return text;
    }
    if (kind == 5) {
        if (IsListBox(e)) return {};
        const std::uint32_t o = ChosenOption(e);
        return o == kNoIndex ? std::string() : OptionLabel(o);
    }
    if (kind == 6) {
        if (const auto value = AttributeText(e, "value")) return std::string(*value);
        const auto type = AttributeText(e, "type");
        if (type && EqualsIgnoreAsciiCase(*type, "submit")) return "Submit";
        if (type && EqualsIgnoreAsciiCase(*type, "reset")) return "Reset";
    }
    return {};
}

bool Translator::NativeControlFrame(std::uint32_t e) const {
    const FormControlsIds& id = FormControlsId();
    if (Namespace(e) != 1) return false;
    const std::uint8_t kind = FormControlKind(e);
    const bool button = kind == 6 || IsHtml(e, Html::ElementNames::kButton);
    if (!button && kind != 1 && kind != 2 && kind != 5) return false;
    // The style sheet's own frame: an author's border, in any side, is drawn as given.
    const std::uint16_t style = button ? id.outset : kind == 1 ? id.inset : id.solid;
    const double width = kind == 2 || kind == 5 ? 1 : 2;
    const std::uint32_t colour = button ? 0xFF000000u : kFrame;
    // So is an author's background, with the sheet's frame around it.
    const std::uint32_t background = button ? 0xFFF0F0F0u : 0xFFFFFFFFu;
    if (!_tint[e].set || _tint[e].colour != background || _backgroundImageRow[e] != kNoIndex) return false;
    for (int s = 0; s < 4; ++s) {
        if (_borders[e][s] != width) return false;
        const CssValue v = Value(e, SideProperties().borderStyle[s]);
        if (v.kind != CssValueKind::Keyword || v.a != style) return false;
        const CssValue c = Value(e, SideProperties().borderColour[s]);
        if (c.kind != CssValueKind::Color || c.b != colour) return false;
    }
    return true;
}

bool Translator::ControlSizedByContent(std::uint32_t e) const {
    if (_innerLayout[e] != 3 || _boxClass[e] != 3 || _width[e].kind == 2) return false;
    const std::uint8_t kind = FormControlKind(e);
    if (kind == 5 && IsListBox(e)) return ChosenOption(e) != kNoIndex;  // it has an option to measure
    if (kind != 6 && kind != 5) return false;
    return !ControlText(e).empty();
}

std::uint32_t Translator::ListBoxRows(std::uint32_t e) const {
    const std::int64_t size = UnsignedAttribute(e, "size");
    return size > 1 ? std::uint32_t(std::min<std::int64_t>(size, 65536)) : 4;
}

bool Translator::HasResizeGrip(std::uint32_t e) const {
    static const std::uint16_t resize = PropertyId("resize");
    if (resize == 0) return true;
    const CssValue v = Value(e, resize);
    return !(v.kind == CssValueKind::Keyword && v.a == FormControlsId().none);
}

double Translator::ListBoxRowHeight(std::uint32_t e) const {
    return FormControlSize(e, 5).height / ListBoxRows(e);
}

bool Translator::OptionHighlighted(std::uint32_t o) const {
    if (!AttributeText(o, "selected")) return false;
    std::uint32_t e = _parent[o];
    if (e != kNoIndex && FormControlKind(e) != 5) e = _parent[e];
    // One option of a single list box, the last selected; any number of a multiple one.
    return e == kNoIndex || AttributeText(e, "multiple") || ChosenOption(e) == o;
}

double Translator::WrittenPadding(std::uint32_t e, int side) const {
    double p = FormControlsPaddingPx(_paddings[e].v[side]);
    if (NativeControlFrame(e)) p += _borders[e][side] - 1;
    // A drop-down's text starts after Chromium's inner padding and leaves room for the chevron.
    if (FormControlKind(e) == 5 && !IsListBox(e)) p += side == 0 ? kMenuInnerLeft : side == 2 ? kMenuInnerRight : 0;
    return p;
}

// --- lines ---

Core::Status Translator::FormControlLines(std::uint32_t e, std::uint32_t d) {
    UiDocEmitter emitter{*this};
    const std::uint8_t kind = FormControlKind(e);
    if (kind == 3 || kind == 4) {
        // The mark's paths follow the element's own line (the emitter's vector lines).
        _extraLines += ControlMarkPaths(e);
        return Core::Status::Ok();
    }
    if (kind != 1 && kind != 2 && kind != 5 && kind != 6) return Core::Status::Ok();
    if (!ControlText(e).empty() && !EditableField(e))
        if (Core::Status s = emitter.AddLine(kFormTextLine, e, d); !s) return s;
    if (kind == 5) {
        // Options in order, and a list box's rows: each group's label row, then its options.
        std::vector<std::uint32_t> options, rows;
        const bool listBox = IsListBox(e);
        for (std::uint32_t c : Children(e)) {
            if (Namespace(c) == 1 && IsHtml(c, FormControlsId().optgroup)) {
                if (listBox) rows.push_back(c);
                for (std::uint32_t g : Children(c))
                    if (Namespace(g) == 1 && IsHtml(g, FormControlsId().option)) options.push_back(g), rows.push_back(g);
            } else if (Namespace(c) == 1 && IsHtml(c, FormControlsId().option)) {
                options.push_back(c);
                rows.push_back(c);
            }
        }
        // A list box shows the rows its size holds, the selected ones highlighted; the rows
        // below are clipped, so they are not written.
        std::size_t shown = 0;
        if (listBox) {
            shown = std::min<std::size_t>(rows.size(), ListBoxRows(e));
            for (std::size_t i = 0; i < shown; ++i) {
                if (Core::Status s = emitter.AddLine(kListOptionLine, rows[i], d); !s) return s;
                if (Core::Status s = emitter.AddLine(kListOptionTextLine, rows[i], d + 1); !s) return s;
            }
        }
        const std::vector<std::uint32_t> seen(rows.begin(), rows.begin() + std::ptrdiff_t(shown));
        // The control is as wide as its longest option: the longest of the others are
        // measured, unseen, at most a few of them, so that a long list costs few lines.
        if (ControlSizedByContent(e)) {
            const std::uint32_t chosen = listBox ? kNoIndex : ChosenOption(e);
            std::vector<std::pair<std::size_t, std::size_t>> rest;  // code points, position
            for (std::size_t i = 0; i < options.size(); ++i)
                if (options[i] != chosen && std::find(seen.begin(), seen.end(), options[i]) == seen.end())
                    rest.push_back({CodePointCount(OptionLabel(options[i])), i});
            const std::size_t keep = std::min<std::size_t>(rest.size(), kMeasuredOptions);
            std::partial_sort(rest.begin(), rest.begin() + std::ptrdiff_t(keep), rest.end(),
                              [](const auto& a, const auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
            rest.resize(keep);
            std::sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
            for (const auto& [n, i] : rest)
                if (Core::Status s = emitter.AddLine(kOptionWidthLine, options[i], d); !s) return s;
        }
    }
    if (kind == 5 && !IsListBox(e)) {
        if (Core::Status s = emitter.AddLine(kChevronLine, e, d); !s) return s;
        ++_extraLines;
    }
    if (kind == 2 && HasResizeGrip(e)) {
        if (Core::Status s = emitter.AddLine(kGripLine, e, d); !s) return s;
        ++_extraLines;
    }
    return Core::Status::Ok();
}

std::uint32_t Translator::ControlMarkPaths(std::uint32_t e) const {
    if (FormControlKind(e) == 4) return 3;
    return AttributeText(e, "checked").has_value() ? 2 : 1;
}

double Translator::RangeFraction(std::uint32_t e) const {
    const auto number = [&](const char* name, double fallback) {
        const auto text = AttributeText(e, name);
        if (!text || text->empty()) return fallback;
        const std::string s(*text);
        char* end = nullptr;
        const double v = std::strtod(s.c_str(), &end);
        return end == s.c_str() + s.size() && std::isfinite(v) ? v : fallback;
    };
    // HTML's range defaults: 0 to 100, the value halfway when it is missing or not a number.
    const double low = number("min", 0), high = std::max(low, number("max", 100));
    const double value = std::clamp(number("value", low + (high - low) / 2), low, high);
    return high > low ? (value - low) / (high - low) : 0;
}

void UiDocEmitter::WriteNativeFrame(std::uint32_t e) {
    Translator& t = t_;
    AttrLength("bw", 1);
    Attr("bc", {});
    t._text.WriteColour(t.ControlDisabled(e) ? kFrameDisabled : kFrame);
}

void UiDocEmitter::WriteEditableField(std::uint32_t e) {
    Translator& t = t_;
    UiDocText& w = t._text;
    TextStyle s = t._textStyle[e];
    // The input's tint is its background: its text's colour is color=, on one line as typed.
    const std::uint32_t colour = s.colour;
    s.colour = 0xFFFFFFFFu;
    s.whiteSpace = 2;
    WriteTextStyle(s, false);
    Attr("color", {});
    w.WriteColour(colour);
    const std::uint32_t p = t.PlaceholderOf(e);
    Attr("pcolor", {});
    w.WriteColour(p != kNoIndex ? PlaceholderColour(p) : kPlaceholderGrey);
    Attr("interactive", "1");
    // A password's value as typed: the input draws its bullets.
    const auto type = t.AttributeText(e, "type");
    if (type && EqualsIgnoreAsciiCase(*type, "password")) Attr("mask", "1");
    std::string value;
    for (char c : t.AttributeText(e, "value").value_or(std::string_view()))
        if (c != '\r' && c != '\n') value.push_back(c);
    if (!value.empty()) {
        Attr("value", {});
        w.WriteValue(value);
    }
    if (const std::string_view placeholder = PlaceholderText(e, false); !placeholder.empty()) {
        Attr("placeholder", {});
        w.WriteValue(placeholder);
    }
}

double UiDocEmitter::ControlBaselineDrop(std::uint32_t e) {
    Translator& t = t_;
    const std::uint8_t kind = t.FormControlKind(e);
    // Chromium sets a checkbox's, radio's or range's border box, not its margin box, on the baseline.
    if (kind == 3 || kind == 4) {
        const Length& m = t._margins[e].v[3];
        return m.kind == 2 && m.fraction == 0 ? m.px : -1;
    }
    // Chromium's list box hangs the control font's descent below the baseline.
    if (kind == 5 && t.IsListBox(e)) {
        const FamilyMetricsRow* m = t._options.FamilyMetrics(t._textStyle[e].face);
        return m && t.ControlSizedByContent(e) ? std::round(m->descent * t._fontSize[e] / 2048) : -1;
    }
    if ((kind != 1 && kind != 5 && kind != 6) || t.ControlSizedByContent(e)) return -1;
    TextStyle s = t._textStyle[e];
    const PlaceholderPlacement at = ControlLineMetrics(e, t._fontSize[e], s, e);
    if (at.baselineDrop < 0) return -1;
    return at.baselineDrop + t.WrittenPadding(e, 3) + (t.NativeControlFrame(e) ? 1 : t._borders[e][3]);
}

void UiDocEmitter::EmitFormText(std::uint32_t e) {
    Translator& t = t_;
    UiDocText& w = t._text;
    const std::uint8_t kind = t.FormControlKind(e);
    w.Append("text ");
    WriteName("formtext", e);
    TextStyle s = t._textStyle[e];
    if (t.ControlDisabled(e)) {
        // Chromium's greys: a field's text darker than a button's or a drop-down's.
        s.colour = kind == 1 || kind == 2 ? 0xFF545454u : 0x4D101010u;
    }
    if (kind == 6) s.align = 1;
    // A field keeps its value's spaces, on one line.
    if (kind == 1) s.whiteSpace = 2;
    if (t.ControlSizedByContent(e)) {
        // In the control's flow, which the engine sizes to it.
        w.Append(" w=auto h=auto");
        AttrZ(e);
        WriteTextStyle(s, false);
        w.Append(" wrap=clip text=");
        w.WriteTextValue(t.ControlText(e));
        return;
    }
    w.Append(" position=absolute");
    const bool textarea = kind == 2;
    const PlaceholderPlacement at = textarea ? PlaceholderPlacement{0, false} : ControlLineMetrics(e, t._fontSize[e], s, e);
    AttrLength("left", t.WrittenPadding(e, 0));
    AttrLength("top", at.offset + t.WrittenPadding(e, 1));
    AttrLength("right", t.WrittenPadding(e, 2));
    if (!at.heightKnown) AttrLength("bottom", t.WrittenPadding(e, 3) - at.offset);
    w.Append(" w=auto h=auto");
    AttrZ(e);
    WriteTextStyle(s, textarea);
    if (!textarea) w.Append(at.heightKnown ? " wrap=clip" : " valign=middle wrap=clip");
    w.Append(" text=");
    w.WriteTextValue(t.ControlText(e));
}

void UiDocEmitter::EmitOptionWidth(std::uint32_t o) {
    Translator& t = t_;
    std::uint32_t e = t._parent[o];
    if (e != kNoIndex && t.FormControlKind(e) != 5) e = t._parent[e];
    UiDocText& w = t._text;
    w.Append("text ");
    WriteName("optionwidth", o);
    w.Append(" w=auto h=0");
    if (e == kNoIndex) return;
    // A list box indents a group's options as their rows do.
    if (t.IsListBox(e) && t._parent[o] != e) AttrLength("ml", kGroupIndent - kRowPadding);
    TextStyle s = t._textStyle[e];
    s.colour = 0;  // measured for the width, never seen
    WriteTextStyle(s, false);
    w.Append(" wrap=clip text=");
    w.WriteTextValue(t.OptionLabel(o));
}

void UiDocEmitter::EmitListOption(std::uint32_t o, bool text) {
    Translator& t = t_;
    UiDocText& w = t._text;
    std::uint32_t e = t._parent[o];
    if (e != kNoIndex && t.FormControlKind(e) != 5) e = t._parent[e];
    const bool label = t.IsHtml(o, FormControlsId().optgroup);
    const bool grouped = !label && t._parent[o] != e && t._parent[o] != kNoIndex;
    if (!text) {
        w.Append("panel ");
        WriteName("listoption", o);
        w.Append(" w=auto");
        // Chromium's rows: the control's line and two pixels, the text two pixels in (a
        // group's options further in).
        AttrLength("h", e == kNoIndex ? 17 : t.ListBoxRowHeight(e));
        AttrLength("pl", grouped ? kGroupIndent : kRowPadding);
        AttrLength("pr", kRowPadding);
        w.Append(!label && t.OptionHighlighted(o) ? " tint=0.807843,0.807843,0.807843,1" : " flags=0");
        w.Append(" layout=flow");
        return;
    }
    w.Append("text ");
    WriteName("optiontext", o);
    w.Append(" w=auto h=auto");
    if (e == kNoIndex) return;
    TextStyle s = t._textStyle[e];
    // A group's label is bold; a disabled option or group, or one in a disabled group, grey.
    if (label) s.weight = 700;
    const bool off = t.AttributeText(o, "disabled") || (grouped && t.AttributeText(t._parent[o], "disabled"));
    if (t.ControlDisabled(e)) s.colour = 0x4D101010u;
    else if (off) s.colour = kDisabledOption;
    WriteTextStyle(s, false);
    w.Append(" wrap=clip text=");
    w.WriteTextValue(t.OptionLabel(o));
}

void UiDocEmitter::EmitChevron(std::uint32_t e) {
    Translator& t = t_;
    UiDocText& w = t._text;
    w.Append("vector ");
    WriteName("chevron", e);
    // Chromium's chevron ends 3 px inside the right edge, centred on the box's height.
    const Length& h = t._intrinsic[e].height;
    const double inner = h.kind == 2 && h.fraction == 0 ? h.px + t.WrittenPadding(e, 1) + t.WrittenPadding(e, 3) : 17;
    AttrLength("right", 2);
    AttrLength("top", std::round(inner / 2 - 3.5));
    w.Append(" position=absolute w=12 h=8 viewbox=0,0,12,8");
    AttrZ(e);
}

void UiDocEmitter::EmitChevronPath(std::uint32_t e, std::uint32_t depth) {
    UiDocText& w = t_._text;
    w.Indent(2 * std::size_t(depth));
    w.Append("path d=\"M 2 0.9 L 6 5 L 10 0.9\" fill=none stroke=");
    w.Append(t_.ControlDisabled(e) ? "#b7b7b7" : "#000000");
    w.Append(" sw=1.9\n");
}

void UiDocEmitter::EmitGrip(std::uint32_t e) {
    UiDocText& w = t_._text;
    w.Append("vector ");
    WriteName("grip", e);
    // Chromium's resize grip: two grey diagonals of whole pixels, 2 px in from the corner.
    w.Append(" position=absolute right=2 bottom=2 w=7 h=7 viewbox=0,0,7,7");
    AttrZ(e);
}

void UiDocEmitter::EmitGripPath(std::uint32_t depth) {
    UiDocText& w = t_._text;
    w.Indent(2 * std::size_t(depth));
    w.Append("path d=\"");
    static constexpr int kPixels[10][2] = {{0, 6}, {1, 5}, {2, 4}, {3, 3}, {4, 2}, {5, 1}, {6, 0}, {4, 6}, {5, 5}, {6, 4}};
    for (const auto& p : kPixels) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "M %d %d h 1 v 1 h -1 Z ", p[0], p[1]);
        w.Append(buf);
    }
    w.Append("\" fill=#666666\n");
}

void UiDocEmitter::EmitControlMarks(std::uint32_t e, std::uint32_t depth) {
    Translator& t = t_;
    UiDocText& w = t._text;
    const auto type = t.AttributeText(e, "type");
    const bool radio = type && EqualsIgnoreAsciiCase(*type, "radio");
    const bool checked = t.AttributeText(e, "checked").has_value(), disabled = t.ControlDisabled(e);
    const auto path = [&](const std::string& d, const char* fill, const char* stroke, const char* width) {
        w.Indent(2 * std::size_t(depth));
        w.Append("path d=");
        w.WriteValue(d);
        w.Append(" fill=");
        w.Append(fill);
        if (stroke) {
            w.Append(" stroke=");
            w.Append(stroke);
            if (width) {
                w.Append(" sw=");
                w.Append(width);
            }
        }
        w.Push('\n');
    };
    const char* accent = disabled ? kDisabledMark : kAccent;
    const char* frame = disabled ? "#d6d6d6" : "#767676";
    if (t.FormControlKind(e) == 4) {
        // Chromium's slider: a rounded track, filled with the accent up to the thumb.
        const double at = 8 + 113 * t.RangeFraction(e);
        char fill[128];  // two %g of up to 12 characters each after 58 fixed ones
        std::snprintf(fill, sizeof fill, "M 5 4.5 L %g 4.5 L %g 11.5 L 5 11.5 C 0.5 11.5 0.5 4.5 5 4.5 Z", at, at);
        path("M 5 4.5 L 124 4.5 C 128.5 4.5 128.5 11.5 124 11.5 L 5 11.5 C 0.5 11.5 0.5 4.5 5 4.5 Z", "#efefef",
             disabled ? "#d6d6d6" : "#b2b2b2", nullptr);
        path(fill, accent, disabled ? "#c5c5c5" : "#3b75ba", nullptr);
        path(Circle(at, 8, 8), accent, nullptr, nullptr);
        return;
    }
    // A radio's ring and its dot when checked, with a white gap between them; a checked
    // checkbox is filled with the accent under a white tick, an unchecked one framed.
    if (radio) {
        path(Circle(6.5, 6.5, 5.8), "#ffffff", checked ? accent : frame, nullptr);
        if (checked) path(Circle(6.5, 6.5, 4), accent, nullptr, nullptr);
    } else if (checked) {
        path(RoundedSquare(0, 0, 13, 2), accent, nullptr, nullptr);
        path("M 2.8 6.3 L 5 8.8 L 10.1 2.3", "none", "#ffffff", "1.7");
    } else {
        path(RoundedSquare(0.5, 0.5, 12, 2), "#ffffff", frame, nullptr);
    }
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
