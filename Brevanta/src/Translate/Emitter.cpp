// Document order, indentation, the line limits, the small fixed line kinds, the attribute
// writers every line writer uses, the element lines and the promotion of static
// background holders into containing blocks.
#include "Translate/Emitter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Css/CssVocabulary.h"
#include "Css/PhaseTimer.h"
#include "Html/NameTables.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

namespace {

// The runtime's declarations per document, less the panel line the browser frames a page in.
constexpr std::uint32_t kMaxLines = 65535 - 1;
constexpr std::uint8_t kHtmlA = 1;
constexpr double kBoxLengthLimit = 33554431;  // 2^25 - 1: times 64 fits 32 bits

std::int64_t Sixtyfourths(double px) { return std::llround(px * 64); }

}  // namespace

bool IsFixedLinePrefix(std::string_view p) noexcept {
    static constexpr std::string_view kFixed[] = {"viewport", "alt",    "clear",  "cell",           "details-content",
                                                  "background", "marker", "inline", "placeholder-text", "canvasbg", "canvasrepeat",
                                                  "brokenicon", "brokenhill", "brokenslope", "brokenknoll",
                                                  "brokenfold", "brokencorner", "brokencrease", "brokencloud",
                                                  "brokentear", "brokenrip", "brokenfoot", "formtext", "chevron", "optionwidth", "listoption", "optiontext", "grip"};
    for (std::string_view f : kFixed)
        if (p == f) return true;
    return false;
}

void UiDocEmitter::WriteName(std::string_view prefix, std::uint32_t e) { t_._text.WriteName(prefix, t_.NodeNumber(e)); }

void UiDocEmitter::WriteElementName(std::uint32_t e) {
    const std::string_view prefix = t_.NamePrefix(e);
    if (!IsFixedLinePrefix(prefix)) {
        WriteName(prefix, e);
        return;
    }
    char buf[24];
    prefix.copy(buf, prefix.size());
    buf[prefix.size()] = '-';
    WriteName(std::string_view(buf, prefix.size() + 1), e);
}

Core::Status UiDocEmitter::AddLine(std::uint8_t kind, std::uint32_t index, std::uint32_t depth, std::uint8_t layer) {
    // Font faces count: the parser limits canvas, faces and node lines together. Past the
    // budget the page is shown up to it; the elements left out are counted.
    if (t_._linesFull || t_._lines.size() + t_._extraLines + t_._usedFaces.size() + 2 > kMaxLines) {
        t_._linesFull = true;
        t_._pastBudget += kind == 1;
        return Core::Status::Ok();
    }
    // Deeper lines are flattened into the deepest level the framed page can hold.
    depth = std::min(depth, kMaxLineDepth);
    if (kind == 1) {
        t_._depth[index] = depth;
        t_._line[index] = std::uint32_t(t_._lines.size());
    }
    t_._lines.push_back(LineRecord{kind, index, depth, layer});
    return Core::Status::Ok();
}

std::uint64_t UiDocEmitter::EstimateSize() const {
    std::uint64_t bytes = 160ull * t_._lines.size() + 64ull * t_._usedFaces.size() + 64;
    for (const ScratchText& s : t_._collapsedText) bytes += s.size();
    for (const SvgRoot& r : t_._svgRoots) {
        bytes += 96ull * (r.paths.size() + r.elementBoxes.size() + r.gradients.size() + r.clips.size());
        for (const SvgPathRecord& p : r.paths) bytes += p.pathData.size();
        for (const SvgClipRecord& c : r.clips) bytes += c.pathData.size();
    }
    for (const NestedDocument* d : t_._nestedDocs) bytes += d->vectorText.size() + 16 * 64;
    for (const NestedDocument* d : t_._nestedBackgrounds) bytes += d->vectorText.size() + 16 * 64;
    for (const NestedDocument* d : t_._nestedMarkers) bytes += d->vectorText.size() + 16 * 64;
    return bytes + t_._scratchText[1].size();
}

void UiDocEmitter::Attr(std::string_view key, std::string_view value) {
    UiDocText& w = t_._text;
    w.Push(' ');
    w.Append(key);
    w.Push('=');
    w.Append(value);
}

void UiDocEmitter::AttrNumber(std::string_view key, double v) {
    Attr(key, {});
    t_._text.WriteFloat(float(v));
}

void UiDocEmitter::AttrUnsigned(std::string_view key, std::uint64_t v) {
    Attr(key, {});
    t_._text.WriteUnsigned(v);
}

void UiDocEmitter::AttrLength(std::string_view key, double px) {
    Attr(key, {});
    t_._text.WriteFixed64(Sixtyfourths(px));
}

void UiDocEmitter::AttrLineHeight(std::string_view key, std::uint8_t kind, double value) {
    if (kind == 0) return;
    if (kind == 1) {
        AttrNumber(key, value);
        return;
    }
    AttrLength(key, value);
    t_._text.Append("px");
}

void UiDocEmitter::AttrZ(std::uint32_t e) {
    if (t_._z[e] == 0) return;
    Attr("z", {});
    t_._text.WriteSigned(t_._z[e]);
}

void UiDocEmitter::AttrBoxZ(std::uint32_t e) {
    if (t_._boxZ[e] == 0) return;
    Attr("z", {});
    t_._text.WriteSigned(t_._boxZ[e]);
}

void UiDocEmitter::AppendExtraAttrs(std::uint32_t e, int run) {
    const ExtraAttrRange* it = t_.ExtraAttrRangeOf(e);
    if (!it) return;
    const std::string_view text = t_._scratchText[1];
    // Run 0 is the element's own, 1 rides on the top url layer's line, 2 on the window panel.
    // 3 is the scrolling gradients below the url layers, on the canvas's panels when the
    // element is the canvas's source; its own line then leaves them out.
    const bool canvas = run == 0 && e == t_._canvasSource;
    const std::uint32_t from = run == 0 ? (canvas ? it->lowerEnd : it->fixedEnd) : run == 1 ? it->split : run == 2 ? it->start : it->fixedEnd;
    const std::uint32_t to = run == 0 ? it->split : run == 1 ? it->end : run == 2 ? it->fixedEnd : it->lowerEnd;
    if (from <= to && to <= text.size()) t_._text.Append(text.substr(from, to - from));
}

void UiDocEmitter::AttrBoxLength(std::string_view key, const Length& l) {
    Attr(key, {});
    UiDocText& w = t_._text;
    if (l.kind != 2) {
        w.Append("auto");
    } else if (l.fraction != 0) {
        w.WriteFloat(float(l.fraction) * 100.0f);
        w.Push('%');
    } else {
        w.WriteFixed64(Sixtyfourths(std::clamp(l.px, -kBoxLengthLimit, kBoxLengthLimit)));
    }
}

void UiDocEmitter::AttrResolvedLength(std::string_view key, std::uint32_t e, std::uint16_t p, const Length& l,
                                      double base) {
    const Length r = t_.ResolveLength(e, p, l, base);
    if (r.kind == 1) Attr(key, "auto");
    else AttrPercentOrPixels(key, r);
}

void UiDocEmitter::AttrPercentOrPixels(std::string_view key, const Length& l) {
    Attr(key, {});
    UiDocText& w = t_._text;
    if (l.fraction != 0) {
        w.WriteFloat(float(l.fraction) * 100.0f);
        w.Push('%');
    } else {
        w.WriteFixed64(Sixtyfourths(l.px));
    }
}

void UiDocEmitter::AttrSize(std::string_view key, std::uint32_t e, int axis, const Length& l) {
    const std::uint16_t keyword = t_._sizeKeywords[e][axis];
    if (keyword != 0) {
        static const std::uint16_t fit = KeywordId("fit-content"), maxc = KeywordId("max-content"),
                                   minc = KeywordId("min-content");
        Attr(key, keyword == fit ? "fit-content" : keyword == maxc ? "max-content" : keyword == minc ? "min-content" : "auto");
        return;
    }
    AttrBoxLength(key, l);
}

void UiDocEmitter::WriteStacking(std::uint32_t e) {
    AttrBoxZ(e);
    if (t_._hidden[e] == 1) Attr("hidden", "1");
    if (t_.IsHtml(e, kHtmlA)) Attr("interactive", "1");
}

void UiDocEmitter::WriteTintFlagsCorner(std::uint32_t e) {
    const bool tint = t_._tint[e].set && std::int32_t(e) != t_._tintSource;
    // A list box clips the rows past its size.
    const bool clips = t_._clips[e] || (t_._innerLayout[e] == 3 && t_.IsListBox(e));
    if (tint) {
        Attr("tint", {});
        t_._text.WriteColour(t_._tint[e].colour);
        if (clips) Attr("flags", "34");
    } else {
        Attr("flags", clips ? "32" : "0");
    }
    if (const std::uint8_t r = t_.CornerRadius(e)) AttrUnsigned("corner", r);
    else if (t_.NativeControlFrame(e)) AttrUnsigned("corner", 2);
}

void UiDocEmitter::AppendTranslateComponent(const Length& l) {
    UiDocText& w = t_._text;
    if (l.fraction != 0) {
        w.WriteFloat(float(l.fraction) * 100.0f);
        w.Push('%');
    } else {
        w.WriteFixed64(Sixtyfourths(std::clamp(l.px, -kBoxLengthLimit, kBoxLengthLimit)));
    }
}

void UiDocEmitter::WriteTranslation(std::uint32_t e, const TranslationRecord& r) {
    const bool mixedX = r.x.px != 0 && r.x.fraction != 0, mixedY = r.y.px != 0 && r.y.fraction != 0;
    if (mixedX || mixedY) {
        if (const ExtraAttrRange* it = t_.ExtraAttrRangeOf(e)) {
            if (it->end <= t_._scratchText[1].size() && it->start <= it->end) {
                const std::string_view run = std::string_view(t_._scratchText[1]).substr(it->start, it->end - it->start);
                if (run.size() > 10 && run.find(" transform=") != std::string_view::npos) {
                    t_.ReportUnsupported(e, PropertyId("translate"));
                    return;
                }
            }
        }
        ScratchText& s = t_._scratchText[2];
        s.clear();
        s.append("translate(");
        ScratchString::AppendLengthPct(s, r.x.px, r.x.fraction);
        s.append(", ");
        ScratchString::AppendLengthPct(s, r.y.px, r.y.fraction);
        s.push_back(')');
        Attr("transform", {});
        t_._text.WriteValue(s);
        return;
    }
    Attr("translate", {});
    AppendTranslateComponent(r.x);
    if (!(r.y.kind == 2 && r.y.px == 0 && r.y.fraction == 0)) {
        t_._text.Push(',');
        AppendTranslateComponent(r.y);
    }
}

UiDocEmitter::ShownVector UiDocEmitter::VectorOf(std::uint32_t e) const {
    const Translator& t = t_;
    const bool model = !t._modelRow.empty() && t._modelRow[e] != kNoIndex;
    const bool broken = !model && t.BrokenImageForm(e) >= kBrokenIcon;
    const bool image = !model && !broken && t.IsReplacedMedia(e);
    return {image ? t.FindNestedDocument(e) : nullptr, model || image || broken ? nullptr : t.FindSvgRoot(e)};
}

void UiDocEmitter::EmitElement(std::uint32_t e) {
    Translator& t = t_;
    UiDocText& w = t._text;
    const bool model = !t._modelRow.empty() && t._modelRow[e] != kNoIndex;
    const std::uint8_t brokenForm = model ? kBrokenNone : t.BrokenImageForm(e);
    const bool broken = brokenForm >= kBrokenIcon;
    const bool image = !model && !broken && t.IsReplacedMedia(e);
    const ShownVector shown = VectorOf(e);
    const NestedDocument* nested = shown.nested;
    const SvgRoot* vector = shown.root;
    const std::uint8_t control = t._innerLayout[e] == 3 ? t.FormControlKind(e) : 0;
    const bool mark = !model && !image && !vector && (control == 3 || control == 4);
    const bool field = !model && !image && !vector && control == 1 && t.EditableField(e);
    const bool inlineImage = t.InlineBoxImage(e);
    w.Append(model    ? "model "
             : nested ? "vector "
             : image  ? "image "
             : vector || mark ? "vector "
             : field  ? "input "
             : inlineImage ? "image "
                      : "panel ");
    WriteElementName(e);
    const std::uint8_t box = t._boxClass[e];
    if (box == 2) {
        t._clips[e] = 0;
        WriteInlineBox(e);
        WriteStacking(e);
        if (!inlineImage) {
            WriteTintFlagsCorner(e);
            AppendExtraAttrs(e, 0);
            return;
        }
        // An image line's colour tints its picture: a colour or gradients of the box's own
        // are drawn under the picture instead (flags 256), a transparent colour leaving the
        // picture alone; gradients above the picture go over it (flags 768: 256 and 512).
        const bool colour = t._tint[e].set && (t._tint[e].colour >> 24) != 0;
        if (colour || (t._flags[e] & 0x20)) {
            Attr("tint", {});
            w.WriteColour(colour ? t._tint[e].colour : 0);
            Attr("flags", (t._flags[e] & 0x20) && t.InlineGradientsOverImage(e) ? "768" : "256");
        } else {
            Attr("flags", "0");
        }
        WriteBackgroundImageKeys(e, 0);
        AppendExtraAttrs(e, 0);
        return;
    }
    if (box == 3) {
        WriteAtomicInline(e);
    } else {
        if (t._anchorKind[e] == 1) Attr("inline", "anchor");
        else if (t._anchorKind[e] == 2) Attr("inline", "anchor-block");
        WritePosition(e);
    }
    WriteSize(e);
    if ((t._borderBox[e] && t._innerLayout[e] != 3 && box != 3) || t._borderBoxForced[e]) Attr("sizing", "border");
    WriteAspect(e);
    WriteNaturalWidth(e);

    const std::uint32_t bits = t.Containment(e);
    if (bits & 3) {
        const bool blocked = t._innerLayout[e] == 3 || t._innerLayout[e] == 4 ||
                             (e < t._tableRole.size() && t._tableRole[e] != 0);
        if (blocked)
            t.ReportUnsupported(e, PropertyId("contain"));
        else
            Attr("contain", (bits & 2) ? "size" : "inline-size");
    }
    if (t._flags[e] & 0x4) {
        const auto it = std::lower_bound(t._translates.begin(), t._translates.end(), e,
                                         [](const TranslationRecord& r, std::uint32_t x) { return r.element < x; });
        if (it != t._translates.end() && it->element == e) WriteTranslation(e, *it);
    }
    const std::uint32_t parent = t._parent[e];
    if (box != 3 && parent != kNoIndex) {
        WriteMargins(e);
        if ((t._floatSide[e] & 3) == 2) Attr("float", "right");
        else if ((t._floatSide[e] & 3) == 1) Attr("float", "left");
        const bool caption = e < t._tableRole.size() && t._tableRole[e] == 7;
        if (box == 1 && t._position[e] != 3 && t._position[e] != 4 && t._innerLayout[parent] == 0 && !caption) {
            const std::string_view clear = t.ClearValue(e);
            if (!clear.empty()) Attr("clear", clear);
        }
    }
    WritePaddings(e);
    WriteStacking(e);
    if (t.IsLayoutItem(e)) WriteLayoutItem(e);
    else if (e < t._tableRole.size() && t._tableRole[e] == 7) WriteTablePart(e);
    if (model) {
        WriteModel(e);
        return;
    }
    if (broken) {
        // Chromium's frame: one silver pixel inside the box the page gave it.
        if (brokenForm == kBrokenFramed) w.Append(" sizing=border bw=1 bc=0.752941,0.752941,0.752941,1 tint=0,0,0,0");
        Attr("layout", "flow");
        AppendExtraAttrs(e, 0);
        return;
    }
    if (image) {
        if (t._tint[e].set) t.ReportUnsupported(e, PropertyId("background-color"));
        if (nested) {
            NestedFrame frame;
            frame.hasViewBox = nested->viewBoxFlag != 0;
            std::copy(nested->viewBox, nested->viewBox + 4, frame.viewBox);
            frame.preserveAspectRatio = nested->aspectText;
            frame.untranslated = nested->untranslated;
            WriteSvgImage(e, frame);
        } else {
            WriteImageSource(e, t._imageRow[e], t.ObjectFitCode(e), 0, t.ObjectPosition(e));
        }
        if (const std::int32_t r = t.UniformCornerRadius(e); r > 0) AttrUnsigned("corner", std::uint32_t(r));
        AppendExtraAttrs(e, 0);
        return;
    }
    if (mark) {
        // A checkbox's or radio's box, or a range's.
        static constexpr double kMarkBox[4] = {0, 0, 13, 13}, kRangeBox[4] = {0, 0, 129, 16};
        WriteVectorFrame(true, control == 4 ? kRangeBox : kMarkBox, control == 4 ? "none" : "");
        WriteTintFlagsCorner(e);
        AppendExtraAttrs(e, 0);
        return;
    }
    if (vector) {
        WriteVectorFrame(vector->hasViewBox != 0, vector->viewBox, vector->preserveAspectRatio);
        WriteTintFlagsCorner(e);
        AppendExtraAttrs(e, 0);
        return;
    }
    WriteTintFlagsCorner(e);
    AppendExtraAttrs(e, 0);
    WriteLayout(e);
    if (field) WriteEditableField(e);
    if (t.ControlSizedByContent(e)) w.Append(t.IsListBox(e) ? " layout=flow" : " layout=flex dir=column jcontent=center");
    const std::uint8_t scroll = t._scrollBits[e] & 3;
    if (scroll) Attr("scroll", scroll == 1 ? "x" : scroll == 2 ? "y" : "both");
}

void UiDocEmitter::EmitTableCell(std::uint32_t table) {
    Translator& t = t_;
    t._text.Append("panel ");
    WriteName("cell", table);
    t._text.Append(" w=auto h=auto");
    AttrZ(table);
    if (t.CollapsesBorders(table)) {
        static constexpr std::string_view kKeys[4] = {"bl", "bt", "br", "bb"};
        for (int s = 0; s < 4; ++s)
            if (t._borders[table][s] != 0) AttrLength(kKeys[s], std::isnan(t._borders[table][s]) ? 0 : t._borders[table][s]);
    }
    Attr("layout", "flow");
    Attr("gc", "1/2");
    Attr("gr", "1/2");
}

void UiDocEmitter::EmitDetailsContent(std::uint32_t details) {
    t_._text.Append("panel ");
    WriteName("details-content", details);
    t_._text.Append(" w=auto h=0");
    AttrZ(details);
    Attr("hidden", "1");
    Attr("flags", "32");
    Attr("layout", "flow");
}

void UiDocEmitter::EmitPseudoPanel(std::uint32_t e) {
    Translator& t = t_;
    const std::uint32_t p = t._parent[e];
    t._text.Append("panel ");
    WriteElementName(e);
    t._text.Append(" position=absolute");
    double left = 0, right = 0;
    if (p != kNoIndex && !(t.Namespace(p) == 1 && t.IsHtml(p, Html::ElementNames::kTextarea))) {
        const Length& l = t._paddings[p].v[0];
        const Length& r = t._paddings[p].v[2];
        left = l.kind == 2 ? l.px : 0;
        right = r.kind == 2 ? r.px : 0;
    }
    AttrLength("left", left);
    t._text.Append(" top=0");
    AttrLength("right", right);
    t._text.Append(" bottom=0 w=auto h=auto");
    if (p != kNoIndex) AttrZ(p);
    Attr("flags", "32");
}

void UiDocEmitter::WriteLine(const LineRecord& line) {
    Translator& t = t_;
    UiDocText& w = t._text;
    const std::uint32_t i = line.index;
    switch (line.kind) {
    case 0:
        w.Append("panel ");
        WriteName("viewport", i);
        w.Append(" position=fixed left=0 top=0 right=0 bottom=0 w=auto h=auto tint=");
        w.WriteColour(t._tintSource >= 0 ? t._tint[std::uint32_t(t._tintSource)].colour : 0xFFFFFFFFu);
        // The canvas's colour lies under the boxes of negative z-index too.
        WriteCanvasLayersZ();
        break;
    case kCanvasLayersLine:
    case kCanvasRepeatLine:
        // CSS Backgrounds and Borders 3, "The Canvas Background and the Root Element": the
        // layers cover the whole canvas, placed as they would be for the root alone. The
        // repeat panel draws them again under it, a window height past a root shorter than
        // the window: the root's box is its content box, the padding below it painted too.
        w.Append("panel ");
        if (line.kind == kCanvasLayersLine) {
            WriteInlineName("canvasbg", i);
            w.Append(" position=absolute left=0 top=0 w=100% h=100%");
        } else {
            WriteInlineName("canvasrepeat", i);
            WriteCanvasRepeatBox();
        }
        WriteCanvasLayersZ();
        w.Append(" flags=0");
        AppendExtraAttrs(i, 3);
        break;
    case 1:
        EmitElement(i);
        break;
    case kFixedWindowLine:
        // The box's own rectangle, clipping what is drawn against the window inside it.
        w.Append("panel ");
        WriteInlineName("window", i);
        // The canvas's background is drawn over the whole window, not only the body's box.
        w.Append(i == t._canvasSource ? " position=fixed" : " position=absolute");
        w.Append(" left=0 top=0 w=100% h=100%");
        AttrBoxZ(i);
        w.Append(" flags=32");
        break;
    case kFixedGradientLine:
        w.Append("panel ");
        WriteInlineName("fixed", i);
        w.Append(" position=fixed left=0 top=0 w=100% h=100%");
        AttrBoxZ(i);
        w.Append(" flags=0");
        AppendExtraAttrs(i, 2);
        break;
    case 9:
        w.Append("panel ");
        WriteName("clear", i);
        w.Append(" w=auto h=0");
        Attr("clear", t.ClearValue(i));
        break;
    case 2:
        EmitImage(i, line.layer);
        break;
    case 3:
        EmitText(i);
        break;
    case 4: {
        const std::uint32_t run = t._run[i];
        if (run < t._runs.size() && t._runs[run].single && t._runs[run].first == i) {
            EmitText(run);
        } else {
            w.Append("span ");
            WriteElementName(i);
            EmitSpan(i);
        }
        break;
    }
    case 5:
        EmitDetailsContent(i);
        break;
    case 6:
        w.Append("span ");
        WriteName("alt", i);
        EmitSpan(i);
        break;
    case 7:
        EmitTableCell(i);
        break;
    case 8:
        EmitMarker(i);
        break;
    case 10:
        EmitPseudoPanel(i);
        break;
    case 11:
        EmitPlaceholderText(i);
        break;
    case 12:
        EmitBrokenIcon(i);
        break;
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
        EmitBrokenIconPiece(i, line.kind - 13u);
        break;
    case kFormTextLine:
        EmitFormText(i);
        break;
    case kChevronLine:
        EmitChevron(i);
        break;
    case kOptionWidthLine:
        EmitOptionWidth(i);
        break;
    case kGripLine:
        EmitGrip(i);
        break;
    case kListOptionLine:
    case kListOptionTextLine:
        EmitListOption(i, line.kind == kListOptionTextLine);
        break;
    default:
        break;
    }
}

void UiDocEmitter::WriteCanvasRepeatBox() {
    // Laid out a window height higher than the root and drawn shifted down by as much, it
    // makes the page no longer; no taller than the window, it stays within the engine's
    // reach of drawn boxes, and the root's own lines cover it on a taller page.
    const double reach = double(t_._viewport->height);
    UiDocText& w = t_._text;
    w.Append(" position=absolute left=0");
    AttrLength("top", -reach);
    w.Append(" w=100% h=100%");
    AttrLength("maxh", reach);
    AttrLength("pb", reach);
    ScratchText& shift = t_._scratchText[2];
    shift.clear();
    shift.append("translate(0, ");
    ScratchString::AppendLengthPct(shift, reach, 0);
    shift.push_back(')');
    Attr("transform", {});
    w.WriteValue(shift);
}

void UiDocEmitter::WriteCanvasLayersZ() {
    if (t_.HasNegativeBoxZ()) Attr("z", "-32768");
}

void UiDocEmitter::EmitCanvasLine() {
    Translator& t = t_;
    UiDocText& w = t._text;
    w.Append("canvas document space=screen");
    if (t._viewport->width != 1920 || t._viewport->height != 1080) {
        w.Append(" refw=");
        w.WriteUnsigned(t._viewport->width);
        w.Append(" refh=");
        w.WriteUnsigned(t._viewport->height);
    }
    Attr("scale", t._page->viewportChanged ? "height" : "pixel");
    static const std::uint16_t autoWord = KeywordId("auto"), scroll = KeywordId("scroll"), visible = KeywordId("visible");
    auto scrolls = [&](std::uint16_t k) { return k == autoWord || k == scroll || k == visible; };
    const bool x = scrolls(t._overflowKeywords[0]), y = scrolls(t._overflowKeywords[1]);
    if (x || y) Attr("scroll", x && y ? "both" : x ? "x" : "y");
    Attr("blend", "display");
    w.Push('\n');
}

void UiDocEmitter::EmitFontFaces() {
    Translator& t = t_;
    if (t._usedFaces.empty()) return;
    std::uint32_t largest = 0;
    for (std::uint32_t n : t._nodes->treeOrder) largest = std::max(largest, n);
    if (t._nodes->treeOrder.size() != t._nodes->Size() && t._nodes->Size() != 0)
        largest = std::max<std::uint32_t>(largest, std::uint32_t(t._nodes->Size() - 1));
    UiDocText& w = t._text;
    for (std::size_t i = 0; i < t._usedFaces.size(); ++i) {
        const UsedFace& face = t._usedFaces[i];
        if (face.index >= t._faceSpan.size()) continue;
        const FontFaceEntry& entry = t._faceSpan[face.index];
        w.Append("  fontface ");
        w.WriteName("fontface", largest + std::uint32_t(i) + 1);
        w.Append(" family=");
        w.WriteValue(entry.family);
        w.Append(" src=");
        w.WriteValue(entry.src);
        if (face.weight != 400) AttrUnsigned("weight", face.weight);
        if (face.italic) Attr("italic", "1");
        w.Push('\n');
    }
}

void UiDocEmitter::PromoteBackgroundHolders() {
    Translator& t = t_;
    const std::uint32_t n = t.Count();
    // 1: url background, 2: marker; only elements that may hold.
    Column<std::uint8_t> reason(n, 0, &t._arena);
    for (std::uint32_t e = 0; e < n; ++e) {
        std::uint8_t r = 0;
        // The canvas's source keeps no url line of its own once the canvas takes its layers.
        if (((t._backgroundImageRow[e] != kNoIndex && !t.CanvasTakesUrlLayers(e)) || (t._fixedBackground[e] & 1)) &&
            t._boxClass[e] != 2 && !t.IsReplacedMedia(e))
            r = 1;
        else if (t._markerText[e].length != 0) r = 2;
        if (r && t._line[e] != kNoIndex && t._position[e] == 0) reason[e] = r;
    }
    // The root holds the canvas panel.
    const std::uint32_t source = t._canvasSource;
    if (source != kNoIndex && (t.CanvasTakesUrlLayers(source) || t.CanvasTakesGradients(source)) &&
        t._line[0] != kNoIndex && t._position[0] == 0)
        reason[0] = 1;
    // One upward walk per absolute element marks every holder that would capture it.
    Column<std::uint8_t> captured(n, 0, &t._arena);
    for (std::uint32_t a = 0; a < n; ++a) {
        if (t._position[a] != 3 || t.IsAbsPairElement(a)) continue;
        for (std::uint32_t up = t._parent[a]; up != kNoIndex; up = t._parent[up]) {
            if (reason[up] && up < a) captured[up] = 1;
            if (t._position[up] != 0 || (t._flags[up] & 0x18)) break;
        }
    }
    for (std::uint32_t e = 0; e < n; ++e) {
        if (!reason[e]) continue;
        if (captured[e] && !(t._flags[e] & 0x08) && (t._boxClass[e] == 2 || (t.Containment(e) & 0xC) == 0))
            t.ReportUnsupported(e, PropertyId(reason[e] == 1 ? "background-image" : "list-style-type"));
        t._promoted[e] = 1;
    }
}

void UiDocEmitter::EmitLines() {
    Translator& t = t_;
    t._text.Reserve(EstimateSize());
    // The root's background, else the body's, is the canvas's: its colour tints the
    // viewport panel and its window-fixed layers fill the window.
    t._tintSource = t._canvasSource != kNoIndex && t._tint[t._canvasSource].set ? std::int32_t(t._canvasSource) : -1;
    PromoteBackgroundHolders();
    EmitCanvasLine();
    EmitFontFaces();
    for (const LineRecord& line : t._lines) {
        t._text.Indent(2 * std::size_t(line.depth));
        ++t._out->lineCount;
        WriteLine(line);
        t._text.Push('\n');
        if (line.kind == 1) EmitVectorLines(line.index, line.depth + 1);
        if (line.kind == 2)
            if (const NestedDocument* d = t.FindNestedBackground(line.index, line.layer))
                EmitNestedLines(*d, line.depth + 1);
        if (line.kind == 8 && t._markerImage[line.index])
            if (const NestedDocument* d = t.FindNestedMarker(line.index)) EmitNestedLines(*d, line.depth + 1);
        if (line.kind == 1 && t._innerLayout[line.index] == 3 &&
            (t.FormControlKind(line.index) == 3 || t.FormControlKind(line.index) == 4))
            EmitControlMarks(line.index, line.depth + 1);
        if (line.kind == kChevronLine) EmitChevronPath(line.index, line.depth + 1);
        if (line.kind == kGripLine) EmitGripPath(line.depth + 1);
    }
    t._text.Finish();
}

// --- element line helpers of the translator ---

double Translator::HolderSize(std::uint32_t e, int axis) const {
    const double viewport = axis == 0 ? double(_viewport->width) : double(_viewport->height);
    if (_position[e] == 4) return viewport;
    std::uint32_t h = _parent[e];
    while (h != kNoIndex && _position[h] == 0 && !(_flags[h] & 0x18)) h = _parent[h];
    if (h == kNoIndex) return viewport;
    const double size = axis == 0 ? _usedWidth[h] : _usedHeight[h];
    return size + PaddingSum(h, axis == 1, ContainingWidth(h));
}

double Translator::ContainingWidth(std::uint32_t e) const {
    if (_position[e] == 3 || _position[e] == 4) return HolderSize(e, 0);
    if (_parent[e] == kNoIndex) return double(_viewport->width);
    return _usedWidth[_parent[e]];
}

double Translator::ContainingHeight(std::uint32_t e) const {
    if (_position[e] == 3 || _position[e] == 4) return HolderSize(e, 1);
    if (_parent[e] == kNoIndex) return double(_viewport->height);
    return _usedHeight[_parent[e]];
}

double Translator::RunContainerWidth(std::uint32_t e) const {
    const std::uint32_t r = _run[e];
    if (r >= _runs.size()) return std::numeric_limits<double>::quiet_NaN();
    return _usedWidth[_runs[r].container];
}

Length Translator::ResolveLength(std::uint32_t e, std::uint16_t p, Length l, double base) {
    if (l.kind != 2 || l.px == 0 || l.fraction == 0) return l;
    if (std::isnan(base)) {
        ReportUnsupported(e, p);
        l.px = 0;
        return l;
    }
    double v = SnapToSixtyFourth(l.fraction * base + l.px, base);
    static const std::uint16_t width = PropertyId("width"), height = PropertyId("height"), basis = PropertyId("flex-basis");
    if (v < 0 && (p == width || p == height || p == basis)) v = 0;
    NoteApproximatedProperty(e, p, v);
    return Length{2, v, 0};
}

std::uint8_t Translator::CornerRadius(std::uint32_t e) {
    static const std::uint16_t props[4] = {PropertyId("border-top-left-radius"), PropertyId("border-top-right-radius"),
                                           PropertyId("border-bottom-right-radius"),
                                           PropertyId("border-bottom-left-radius")};
    Basis basis;
    const Length& w = _width[e];
    if (w.kind == 2 && w.fraction == 0) {
        basis = {w.px, true};
    } else if (w.kind == 2) {
        const double cw = ContainingWidth(e);
        if (!std::isnan(cw)) basis = {SnapToSixtyFourth(w.fraction * cw + w.px, cw), true};
    }
    double r[4];
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        const CssValue v = Value(e, props[i]);
        r[i] = 0;
        if (v.kind == Css::CssValueKind::None || (v.kind == Css::CssValueKind::Length && v.a == 0)) continue;
        any = true;
        const Resolved res = _styles ? EvalLength(*_styles, v, ContextOf(e), basis) : Resolved{};
        if (res.ok)
            r[i] = res.px;
        else if (!_shapedCorners[e])
            ReportUnsupportedValue(e, props[i], v);
    }
    if (!any) return 0;
    const bool equal = r[0] == r[1] && r[1] == r[2] && r[2] == r[3];
    // Unequal corners the clip shapes keep the smallest radius underneath, which the clip only cuts.
    if (!equal && !_shapedCorners[e]) ReportUnsupported(e, props[0]);
    const double largest = !equal && _shapedCorners[e] ? std::min(std::min(r[0], r[1]), std::min(r[2], r[3]))
                                                       : std::max(std::max(r[0], r[1]), std::max(r[2], r[3]));
    const double rounded = std::nearbyint(largest);
    if (!(rounded > 0)) return 0;
    return rounded > 255 ? 255 : std::uint8_t(rounded);
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
