// The child lines of a vector element: grad, clip and path lines of an inline SVG root and
// one absolutely placed panel per translated SVG element, written exactly as the uidoc
// vector line parser reads them. Translating thread only.
#include <algorithm>
#include <cmath>

#include "Compile/SvgGeometry.h"
#include "Translate/Emitter.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Compile::SvgTransform;

// A nested document wins over an SVG root, and an element with neither writes nothing. For a root,
// the drawing lines come first, then the element panels, then the text lines, all at the same
// depth.
void UiDocEmitter::EmitVectorLines(std::uint32_t e, std::uint32_t depth) {
    const ShownVector shown = VectorOf(e);
    if (const NestedDocument* d = shown.nested) return EmitNestedLines(*d, depth);
    const SvgRoot* root = shown.root;
    if (!root) return;
    EmitSvgRootLines(*root, depth);
    EmitSvgElementPanels(e, *root, depth);
    EmitSvgTextLines(e, *root, depth);
}

void UiDocEmitter::EmitNestedLines(const NestedDocument& d, std::uint32_t depth) {
    // Whole lines at level 0, each ending with LF: indent each.
    const std::string_view text = d.vectorText;
    // Each pass copies one line together with its LF. For "a\nb" the first pass takes offsets 0 to
    // 2; the second finds no LF and takes the rest, so a last line without LF is still written.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end + 1;
        t_._text.Indent(2 * std::size_t(depth));
        t_._text.Append(text.substr(at, end - at));
        at = end;
    }
}

// Gradients and clips go out ahead of the paths, which refer to them by name through url(name) and
// clip=.
void UiDocEmitter::EmitSvgRootLines(const SvgRoot& root, std::uint32_t depth) {
    for (const SvgGradientRecord& g : root.gradients) EmitGradLine(g, depth);
    for (const SvgClipRecord& c : root.clips) EmitClipLine(c, depth);
    for (const SvgPathRecord& p : root.paths) EmitPathLine(p, depth);
}

void UiDocEmitter::AttrTransform(const SvgTransform& m) {
    // The identity is left out, compared exactly. Otherwise all six numbers go out in the order a
    // to f, so a move by 10 and 5 gives 1,0,0,1,10,5.
    if (m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.e == 0 && m.f == 0) return;
    std::string text;
    const double v[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
    for (int i = 0; i < 6; ++i) {
        if (i) text.push_back(',');
        Compile::AppendCompactNumber(v[i], text);
    }
    Attr("xf", text);
}

void UiDocEmitter::AttrPaint(std::string_view key, const SvgPaint& paint) {
    std::string value;
    if (paint.kind == 0) value = "none";
    else if (paint.kind == 1) Compile::AppendHexColor(Compile::SvgColor{paint.colour}, value);
    else value = "url(" + paint.name + ")";
    // The key is written with an empty value, then WriteValue adds the paint itself, the same
    // writer the names and path data go through.
    Attr(key, {});
    t_._text.WriteValue(value);
}

void UiDocEmitter::EmitGradLine(const SvgGradientRecord& g, std::uint32_t depth) {
    UiDocText& w = t_._text;
    w.Indent(2 * std::size_t(depth));
    w.Append("grad ");
    w.WriteValue(g.name);
    if (g.radial) {
        Attr("type", "radial");
        const std::pair<const char*, double> keys[] = {{"cx", g.cx}, {"cy", g.cy}, {"r", g.r},
                                                       {"fx", g.fx}, {"fy", g.fy}, {"fr", g.fr}};
        for (const auto& [k, v] : keys) AttrNumber(k, v);
    } else {
        const std::pair<const char*, double> keys[] = {{"x1", g.x1}, {"y1", g.y1}, {"x2", g.x2}, {"y2", g.y2}};
        for (const auto& [k, v] : keys) AttrNumber(k, v);
    }
    if (g.userUnits) Attr("units", "user");
    // Spread 1 and 2 have a word; for any other value the attribute is left out.
    if (g.spread == 1) Attr("spread", "reflect");
    else if (g.spread == 2) Attr("spread", "repeat");
    AttrTransform(g.transform);
    std::string stops;
    // Stops become one comma-separated value of offset:colour pairs in record order. The stops key
    // is written even when the list is empty.
    for (std::size_t i = 0; i < g.stops.size(); ++i) {
        if (i) stops.push_back(',');
        Compile::AppendCompactNumber(g.stops[i].offset, stops);
        stops.push_back(':');
        Compile::AppendHexColor(Compile::SvgColor{g.stops[i].colour}, stops);
    }
    w.Append(" stops=");
    w.WriteValue(stops);
    w.Push('\n');
}

void UiDocEmitter::EmitClipLine(const SvgClipRecord& c, std::uint32_t depth) {
    UiDocText& w = t_._text;
    w.Indent(2 * std::size_t(depth));
    w.Append("clip ");
    w.WriteValue(c.name);
    w.Append(" d=");
    w.WriteValue(c.pathData);
    if (c.evenOdd) Attr("rule", "evenodd");
    w.Push('\n');
}

void UiDocEmitter::EmitPathLine(const SvgPathRecord& p, std::uint32_t depth) {
    UiDocText& w = t_._text;
    w.Indent(2 * std::size_t(depth));
    w.Append("path d=");
    w.WriteValue(p.pathData);
    // Opaque black is the SVG initial fill and is left out, so a path without fill has to say
    // fill=none, which AttrPaint writes for kind 0.
    if (!(p.fill.kind == 1 && p.fill.colour == 0xFF000000u)) AttrPaint("fill", p.fill);
    if (p.evenOdd) Attr("rule", "evenodd");
    // Width, cap, join, miter and dash mean nothing without a stroke, so they are written just
    // behind one. Values equal to the SVG initial ones, such as width 1 and miter limit 4, are
    // left out.
    if (p.stroke.kind != 0) {
        AttrPaint("stroke", p.stroke);
        if (p.strokeWidth != 1) AttrNumber("sw", p.strokeWidth);
        if (p.cap == 1 || p.cap == 2) Attr("cap", p.cap == 1 ? "round" : "square");
        if (p.join == 1 || p.join == 2) Attr("join", p.join == 1 ? "round" : "bevel");
        if (p.miterLimit != 4) AttrNumber("miter", p.miterLimit);
        if (!p.dash.empty()) {
            Attr("dash", p.dash);
            if (p.dashOffset != 0) AttrNumber("dashoff", p.dashOffset);
        }
    }
    if (p.opacity != 1) AttrNumber("opacity", p.opacity);
    if (!p.clip.empty()) {
        w.Append(" clip=");
        w.WriteValue(p.clip);
    }
    w.Push('\n');
}

// Maps the SVG's user units into its box. The result holds the matrix, whether mapped values are
// fractions of the box instead of px, and whether the mapping is exact. Padding in plain px
// becomes a shift of the origin; any other padding makes a result without a viewBox inexact.
Translator::SvgContent Translator::SvgContentTransform(std::uint32_t e, const SvgRoot& root) const {
    const Sides& pad = _paddings[e];
    bool pure = true, zero = true;
    for (const Length& l : pad.v) {
        pure = pure && l.kind == 2 && l.fraction == 0;
        zero = zero && l.kind == 2 && l.fraction == 0 && l.px == 0;
    }
    zero = zero && pure;
    SvgTransform base;
    if (pure) {
        base.e = pad.v[0].px;
        base.f = pad.v[1].px;
    }
    if (!root.hasViewBox) return {base, false, pure};
    const bool none = root.preserveAspectRatio == "none";
    // With aspect ratio "none" and zero padding, fractions of the box are exact at any size, so
    // the px route is skipped. Otherwise px need a plain px width and height besides plain px
    // padding.
    if (!(none && zero)) {
        const ReplacedSize& size = _intrinsic[e];
        if (pure && size.width.kind == 2 && size.width.fraction == 0 && size.height.kind == 2 &&
            size.height.fraction == 0) {
            const Compile::SvgViewBox box{root.viewBox[0], root.viewBox[1], root.viewBox[2], root.viewBox[3]};
            if (const auto m =
                    Compile::SvgViewBoxTransform(box, size.width.px, size.height.px, root.preserveAspectRatio))
                return {SvgTransform::Multiply(base, *m), false, true};
        }
    }
    const double x = root.viewBox[0], y = root.viewBox[1], w = root.viewBox[2], h = root.viewBox[3];
    // Scales the viewBox to the unit square: with a viewBox of 0 0 24 24, x = 6 maps to 0.25,
    // later written as 25%. This is exact only when the content stretches to the whole box.
    return {SvgTransform{1 / w, 0, 0, 1 / h, -x / w, -y / h}, true, none && zero};
}

void UiDocEmitter::EmitSvgElementPanels(std::uint32_t e, const SvgRoot& root, std::uint32_t depth) {
    Translator& t = t_;
    if (root.elementBoxes.empty()) return;
    // Beyond the depth limit no panel is written; each element is reported instead.
    if (depth > kMaxLineDepth) {
        for (const SvgElementBox& b : root.elementBoxes) t.ReportUntranslated(9, b.element, 0, CssValue{});
        return;
    }
    const Translator::SvgContent ct = t.SvgContentTransform(e, root);
    static const std::uint16_t width = PropertyId("width");
    // An inexact mapping is reported once for the SVG element, and the panels are still written.
    if (!ct.exact) t.ReportUnsupported(e, width);
    UiDocText& w = t._text;
    auto write = [&](const char* key, double v) {
        w.Append(key);
        if (ct.percent) {
            const float pct = float(std::clamp(v, -128.0, 128.0)) * 100.0f;
            w.WriteFloat(pct);
            w.Push('%');
        } else {
            // The bound keeps the value times 64 inside 32 bits: 33554431 * 64 is 2147483584. Px
            // are passed in 64ths, so 10.5 becomes 672.
            const double px = std::clamp(v, -33554431.0, 33554431.0);
            w.WriteFixed64(std::int64_t(std::round(px * 64)));
        }
    };
    for (const SvgElementBox& eb : root.elementBoxes) {
        const Compile::SvgBox b = SvgTransform::MapBox(ct.matrix, eb.box);
        w.Indent(2 * std::size_t(depth));
        ++t._out->lineCount;
        w.Append("panel ");
        w.WriteName(t.NamePrefix(eb.element), t.NodeNumber(eb.element));
        w.Append(" position=absolute");
        write(" left=", b.minX);
        write(" top=", b.minY);
        write(" w=", b.maxX - b.minX);
        write(" h=", b.maxY - b.minY);
        w.Append(" flags=0\n");
    }
}

// Each line of SVG text as a text line placed at its position in the vector's px: the
// anchor by a box around the position that aligns the text in it, the baseline lowered by
// the face's ascent from the line's top.
void UiDocEmitter::EmitSvgTextLines(std::uint32_t e, const SvgRoot& root, std::uint32_t depth) {
    Translator& t = t_;
    if (root.texts.empty()) return;
    const Translator::SvgContent ct = t.SvgContentTransform(e, root);
    if (ct.percent) {
        // A size the layout finds gives no px scale for the text.
        for (const SvgTextLine& l : root.texts) t.ReportUntranslated(8, l.element, 0, CssValue{});
        return;
    }
    const SvgTransform& m = ct.matrix;
    // The square root of the determinant's size is the mean scale of both axes: a = 2 and d = 8
    // give 4. Font sizes use it because a text line has a single size.
    const double k = std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
    UiDocText& w = t._text;
    for (const SvgTextLine& l : root.texts) {
        TextStyle s = t._textStyle[l.element];
        s.size = t._fontSize[l.element] * l.scale * k;
        // The element's own style is copied, then size, colour, alignment and the line settings
        // are replaced for SVG text. The first span gives the colour, so a line must hold at least
        // one span.
        s.colour = l.spans.front().colour;
        s.align = l.anchor == 1 ? 1 : l.anchor == 2 ? 2 : 0;
        s.whiteSpace = 1;
        s.lineHeightKind = 0;
        s.transform = 0;
        const FamilyMetricsRow* fm = t._options.FamilyMetrics(s.face);
        // Face metrics are in 2048ths of the em; 0.9 and 0.22 stand in when the face has no row.
        const double ascent = (fm ? fm->ascent / 2048.0 : 0.9) * s.size;
        const double descent = (fm ? fm->descent / 2048.0 : 0.22) * s.size;
        double baseline = m.b * l.x + m.d * l.y + m.f;
        // Y grows downwards, so adding lowers the text. At size 20 without metrics, ascent is 18
        // and descent 4.4, and baseline 2 moves it by 6.8.
        if (l.baseline == 1) baseline += 0.5 * double(t._options.ExRatio(s.face)) * s.size;
        else if (l.baseline == 2) baseline += 0.5 * (ascent - descent);
        else if (l.baseline == 3) baseline += ascent;
        else if (l.baseline == 4) baseline -= descent;
        const double x = m.a * l.x + m.c * l.y + m.e;
        std::size_t chars = 0;
        for (const SvgTextSpan& p : l.spans) chars += p.text.size();
        // Wide enough for any run of that many characters.
        const double box = double(chars + 1) * s.size;
        w.Indent(2 * std::size_t(depth));
        ++t._out->lineCount;
        w.Append("text ");
        w.WriteName(t.NamePrefix(l.element), t.NodeNumber(l.element));
        w.Append(" position=absolute");
        // Five characters at size 20 give a box of 120. With the position at x = 200, a middle
        // anchor puts left at 140 and an end anchor at 80.
        AttrLength("left", l.anchor == 1 ? x - box / 2 : l.anchor == 2 ? x - box : x);
        AttrLength("top", baseline - ascent);
        if (l.anchor == 0) w.Append(" w=auto h=auto");
        else {
            AttrLength("w", box);
            w.Append(" h=auto");
        }
        WriteTextStyle(s, false);
        // A single span's text sits on the text line itself; several spans become child lines one
        // level deeper, and the text line then carries no text.
        if (l.spans.size() == 1) {
            w.Append(" text=");
            w.WriteTextValue(l.spans.front().text);
            w.Push('\n');
            continue;
        }
        w.Push('\n');
        for (const SvgTextSpan& p : l.spans) {
            w.Indent(2 * std::size_t(depth + 1));
            ++t._out->lineCount;
            w.Append("span ");
            w.WriteName(t.NamePrefix(p.node), t.NodeNumber(p.node));
            // A span states its tint and weight only where they differ from the text line's. The
            // line took its colour from the first span, so that one needs no tint.
            if (p.colour != s.colour) {
                Attr("tint", {});
                w.WriteColour(p.colour);
            }
            if (t._fontWeight[p.style] != s.weight) AttrUnsigned("weight", t._fontWeight[p.style]);
            w.Append(" text=");
            w.WriteTextValue(p.text);
            w.Push('\n');
        }
    }
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
