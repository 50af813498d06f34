// Which node lines the document has, in which order and at which depth: element lines,
// text runs and their members, held absolute boxes after their holder's subtree, closed
// details, caption-only tables, placeholders and clearance panels. Deep elements are
// flattened and lines past the 65535-line budget left out (the emitter's AddLine).
#include <algorithm>

#include "Html/NameTables.h"
#include "Translate/Emitter.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

namespace {
constexpr std::uint8_t kSummary = 93, kBr = 14, kSvgSvg = 55;
constexpr std::uint32_t kMaxDepth = 64;
}  // namespace

bool Translator::WritesBackgroundLine(std::uint32_t e) const {
    return _backgroundImageRow[e] != kNoIndex && _boxClass[e] != 2 && !IsReplacedMedia(e);
}

bool Translator::LayerIsFixed(std::uint32_t e, std::uint32_t layer, std::uint32_t count) const {
    static const std::uint16_t attachment = PropertyId("background-attachment"), fixed = KeywordId("fixed");
    CssValue v = LayerValue(e, attachment, layer, count);
    // A list of plain keywords, one a layer, repeating from its start.
    for (int unwrap = 0; unwrap < 2 && v.kind == CssValueKind::List; ++unwrap) {
        const std::span<const CssValue> items = ItemsOfValue(v);
        if (items.empty()) return false;
        v = items[layer % items.size()];
    }
    return v.kind == CssValueKind::Keyword && v.a == fixed;
}

bool Translator::UrlLayerIsFixed(std::uint32_t e, std::uint32_t k) const {
    return LayerIsFixed(e, _bgLayer[e][1] > 1 ? BackgroundUrlLayer(e, k) : 0, _bgLayer[e][1]);
}

bool Translator::IsAbsPairElement(std::uint32_t e) const { return e < _held.size() && _held[e]; }

std::uint32_t Translator::CanvasBackgroundSource() const {
    if (Count() == 0) return kNoIndex;
    // CSS Backgrounds and Borders 3, "The Canvas Background and the HTML <body> Element": the
    // body's background is the canvas's only when the root's colour is transparent and its
    // image none.
    if (_tint[0].set || AnalyseBackgroundLayers(0).count != 0) return 0;
    for (std::uint32_t c : Children(0))
        if (IsHtml(c, Html::ElementNames::kBody)) return c;
    return kNoIndex;
}

std::uint32_t Translator::UrlLayerLines(std::uint32_t e) const {
    return WritesBackgroundLine(e) ? std::min(BackgroundImageCount(e), 255u) : 0;
}

void Translator::MarkFixedUrlLayers(std::uint32_t e) {
    // Every url layer of a box with a fixed one lies in its window panel, each fixed or not,
    // so the layers keep their order.
    const std::uint32_t count = UrlLayerLines(e);
    bool fixed = false;
    for (std::uint32_t k = 0; k < count && !fixed; ++k) fixed = UrlLayerIsFixed(e, k);
    if (fixed) _fixedBackground[e] |= 2;
}

bool Translator::CanvasTakesUrlLayers(std::uint32_t e) const {
    // A box with window-fixed layers keeps its url layers with them, in their order.
    return e == _canvasSource && WritesBackgroundLine(e) && !_fixedBackground[e] && BackgroundImageCount(e) != 0;
}

bool Translator::HasNegativeBoxZ() const {
    return std::any_of(_boxZ.begin(), _boxZ.end(), [](std::int32_t z) { return z < 0; });
}

bool Translator::CanvasTakesGradients(std::uint32_t e) const {
    if (e != _canvasSource) return false;
    const ExtraAttrRange* range = ExtraAttrRangeOf(e);
    return range && range->lowerEnd > range->fixedEnd;
}

const ExtraAttrRange* Translator::ExtraAttrRangeOf(std::uint32_t e) const {
    if (!(_flags[e] & 0x20)) return nullptr;
    const auto it = std::lower_bound(_extraAttrRanges.begin(), _extraAttrRanges.end(), e,
                                     [](const ExtraAttrRange& r, std::uint32_t x) { return r.element < x; });
    return it != _extraAttrRanges.end() && it->element == e ? &*it : nullptr;
}

Core::Status Translator::BuildLines() {
    // Whether the canvas takes its source's url layers hangs on their fixed mark, and what
    // holds positioned boxes on what the canvas takes.
    _canvasSource = CanvasBackgroundSource();
    if (_canvasSource != kNoIndex) MarkFixedUrlLayers(_canvasSource);
    CollectHeldPositioned();
    if (Count() == 0) return Core::Status::Ok();
    _lines.reserve(_runs.size() + Count() + 2);
    _lines.push_back(LineRecord{0, 0, 1});
    return NodeFor(0, 1);
}

void Translator::CollectHeldPositioned() {
    _absPairs.clear();
    for (std::uint32_t e = 0; e < Count(); ++e) {
        if (Namespace(e) == 0 || _parent[e] == kNoIndex || _position[e] != 3) continue;
        const Sides& in = _insets[e];
        if ((in.v[0].kind == 1 && in.v[2].kind == 1) || (in.v[1].kind == 1 && in.v[3].kind == 1)) continue;
        std::uint32_t holder = kNoIndex;
        bool stays = false;
        for (std::uint32_t a = _parent[e]; a != kNoIndex; a = _parent[a]) {
            if (_position[a] != 0 || (_flags[a] & 0x18)) break;
            if (_boxClass[a] == 2 || _boxClass[a] == 3) {
                stays = true;
                break;
            }
            if ((WritesBackgroundLine(a) && !CanvasTakesUrlLayers(a)) || (_fixedBackground[a] & 1) ||
                _markerText[a].length != 0)
                holder = a;
        }
        if (!stays && holder != kNoIndex) _absPairs.push_back({holder, e});
    }
    std::stable_sort(_absPairs.begin(), _absPairs.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
    _held.assign(Count(), 0);
    for (const auto& pair : _absPairs) _held[pair[1]] = 1;
}

Core::Status Translator::NodeFor(std::uint32_t e, std::uint32_t d) {
    UiDocEmitter emitter{*this};
    d = std::min(d, kFlatElementDepth);
    if (Core::Status s = emitter.AddLine(1, e, d); !s) return s;
    if (const std::uint8_t broken = BrokenImageForm(e); broken == kBrokenIcon || broken == kBrokenFramed) {
        if (Core::Status s = BrokenIconLines(e, d + 1); !s) return s;
    }
    // The canvas's scrolling layers lie under everything the root holds, placed against the
    // root's box and repeated past it.
    if (e == 0 && _canvasSource != kNoIndex) {
        const std::uint32_t source = _canvasSource;
        if (CanvasTakesGradients(source)) {
            if (Core::Status s = emitter.AddLine(kCanvasRepeatLine, source, d + 1); !s) return s;
            if (Core::Status s = emitter.AddLine(kCanvasLayersLine, source, d + 1); !s) return s;
        }
        // The url layers beside them, at the body's level: the engine draws a deeper line
        // over the body's own box.
        for (std::uint32_t k = CanvasTakesUrlLayers(source) ? UrlLayerLines(source) : 0; k-- > 0;)
            if (Core::Status s = emitter.AddLine(2, source, d + 1, std::uint8_t(k)); !s) return s;
    }
    // Backgrounds drawn against the window sit in a panel of the box's own size that clips them.
    if (e != _canvasSource) MarkFixedUrlLayers(e);
    const std::uint32_t imageCount = CanvasTakesUrlLayers(e) ? 0 : UrlLayerLines(e);
    if (_fixedBackground[e]) {
        if (Core::Status s = emitter.AddLine(kFixedWindowLine, e, d + 1); !s) return s;
        if (_fixedBackground[e] & 1)
            if (Core::Status s = emitter.AddLine(kFixedGradientLine, e, d + 2); !s) return s;
    }
    // The lowest url layer first: each later line paints over the one before.
    const std::uint32_t imageDepth = (_fixedBackground[e] & 2) ? d + 2 : d + 1;
    for (std::uint32_t k = imageCount; k-- > 0;)
        if (Core::Status s = emitter.AddLine(2, e, imageDepth, std::uint8_t(k)); !s) return s;
    if (_markerText[e].length != 0)
        if (Core::Status s = emitter.AddLine(8, e, d + 1); !s) return s;
    if (Core::Status s = ContentFor(e, d + 1); !s) return s;
    auto range = std::equal_range(_absPairs.begin(), _absPairs.end(), std::array<std::uint32_t, 2>{e, 0},
                                  [](const auto& a, const auto& b) { return a[0] < b[0]; });
    for (auto it = range.first; it != range.second; ++it)
        if (Core::Status s = NodeFor((*it)[1], d); !s) return s;
    return Core::Status::Ok();
}

Core::Status Translator::BrokenIconLines(std::uint32_t e, std::uint32_t d) {
    UiDocEmitter emitter{*this};
    if (Core::Status s = emitter.AddLine(12, e, d); !s) return s;
    for (std::uint32_t piece = 0; piece < kBrokenIconPieces; ++piece)
        if (Core::Status s = emitter.AddLine(std::uint8_t(13 + piece), e, d + 1); !s) return s;
    return Core::Status::Ok();
}

Core::Status Translator::ContentFor(std::uint32_t e, std::uint32_t d) {
    UiDocEmitter emitter{*this};
    const std::uint8_t layout = _innerLayout[e];
    if (layout <= 2) {
        if (_detailsFlag[e]) {
            const std::uint32_t s = SummaryOf(e);
            if (s == kNoIndex)
                ReportUnsupported(e, PropertyId("display"));
            else if (Core::Status st = NodeFor(s, d); !st)
                return st;
            if (Core::Status st = emitter.AddLine(5, e, d); !st) return st;
            return ChildrenOf(e, d + 1, s);
        }
        if (e < _tableRole.size() && _tableRole[e] == 3) {
            if (Core::Status st = emitter.AddLine(7, e, d); !st) return st;
            if (Core::Status s = ChildrenOf(e, d + 1, kNoIndex); !s) return s;
            for (std::uint32_t c : Children(e))
                if (c < _tableRole.size() && _tableRole[c] == 7)
                    if (Core::Status s = NodeFor(c, d); !s) return s;
            return Core::Status::Ok();
        }
        return ChildrenOf(e, d, kNoIndex);
    }
    if (layout == 4 && !Children(e).empty() && !(Namespace(e) == 2 && _nodes->elementId[_node[e]] == kSvgSvg))
        ReportUntranslated(8, e, 0, CssValue{});
    // A field with a value hides its placeholder; an editable field draws its own.
    const std::uint32_t p = ControlText(e).empty() && !EditableField(e) ? PlaceholderOf(e) : kNoIndex;
    if (p != kNoIndex) {
        if (Core::Status s = emitter.AddLine(10, p, d); !s) return s;
        if (Core::Status s = emitter.AddLine(11, p, d + 1); !s) return s;
    }
    if (layout == 3) return FormControlLines(e, d);
    return Core::Status::Ok();
}

Core::Status Translator::ChildrenOf(std::uint32_t e, std::uint32_t d, std::uint32_t skipped) {
    const bool captionTable = e < _tableRole.size() && _tableRole[e] == 3;
    for (std::uint32_t f : Children(e)) {
        if (f == skipped || (captionTable && f < _tableRole.size() && _tableRole[f] == 7) || _anchorKind[f] != 0)
            continue;
        if (_run[f] != kNoIndex && _run[f] < _runs.size()) {
            if (_runs[_run[f]].first == f)
                if (Core::Status s = RunLines(_run[f], d); !s) return s;
        } else if (_boxClass[f] != 0) {
            if (!IsAbsPairElement(f))
                if (Core::Status s = NodeFor(f, d); !s) return s;
        } else if (Core::Status s = BoxlessChildren(f, d); !s) {
            return s;
        }
        if (_innerLayout[e] == 0 && IsClearingBreak(f))
            if (Core::Status s = UiDocEmitter{*this}.AddLine(9, f, d); !s) return s;
    }
    return Core::Status::Ok();
}

// An explicit stack: box-less chains may be as deep as the page.
Core::Status Translator::BoxlessChildren(std::uint32_t e, std::uint32_t d) {
    struct Frame {
        std::uint32_t element, next;
    };
    Column<Frame> stack(&_arena);
    stack.push_back(Frame{e, 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        const auto kids = Children(top.element);
        if (top.next >= kids.size()) {
            stack.pop_back();
            continue;
        }
        const std::uint32_t c = kids[top.next++];
        if (_boxClass[c] == 0) {
            stack.push_back(Frame{c, 0});
            continue;
        }
        if (_position[c] != 3 && _position[c] != 4) continue;
        if (IsAbsPairElement(c)) continue;
        if (_position[c] == 3) {
            std::uint32_t a = _parent[c];
            while (a != kNoIndex && _position[a] == 0 && (_boxClass[a] == 0 || _boxClass[a] == 2)) a = _parent[a];
            if (a != kNoIndex && _position[a] != 0 && (_boxClass[a] == 0 || _boxClass[a] == 2))
                ReportUnsupported(c, PropertyId("position"));
        }
        if (Core::Status s = NodeFor(c, d); !s) return s;
    }
    return Core::Status::Ok();
}

Core::Status Translator::RunLines(std::uint32_t k, std::uint32_t d) {
    UiDocEmitter emitter{*this};
    RunRecord& r = _runs[k];
    // Floats that follow the run's first content go ahead of its text, beside its first line.
    for (std::uint32_t m : Children(r.container)) {
        if (m < r.first || m > r.last) continue;
        if (_run[m] == k && (_floatSide[m] & 8))
            if (Core::Status s = NodeFor(m, d); !s) return s;
    }
    if (r.textOnly && d > 63) r.single = 1;
    if (r.single) {
        Core::Status s = emitter.AddLine(4, r.first, d);
        if (r.first == r.last || !s) return s;
    } else {
        if (Core::Status s = emitter.AddLine(3, k, d); !s) return s;
        if (r.only != -1) return emitter.AddLine(4, std::uint32_t(r.only), d + 1);
    }
    const std::size_t mark = _deferred.size();
    for (std::uint32_t m : Children(r.container)) {
        if (m < r.first || m > r.last) continue;
        if (r.single && m == r.first) continue;
        if (_run[m] != k && _anchorKind[m] == 0) continue;
        if (_floatSide[m] & 8) continue;
        if (Core::Status s = RunMember(m, d + 1); !s) return s;
    }
    Column<std::uint32_t> later(_deferred.begin() + std::ptrdiff_t(mark), _deferred.end(), &_arena);
    _deferred.resize(mark);
    for (std::uint32_t x : later)
        if (Core::Status s = NodeFor(x, d); !s) return s;
    return Core::Status::Ok();
}

Core::Status Translator::RunMember(std::uint32_t m, std::uint32_t d) {
    UiDocEmitter emitter{*this};
    // Past the flattening depth a member with element lines of its own would be flattened
    // out of its run: a positioned one follows the run, an atomic one keeps its own line
    // only (its content is reported, no deeper level being left for it).
    const bool flat = d > kFlatElementDepth;
    if (_position[m] == 3 || _position[m] == 4) {
        if (_anchorKind[m] != 0 && !flat && CanNestRun(m, d)) {
            ReportInlineContainingBlock(m, true);
            return NodeFor(m, d);
        }
        ReportInlineContainingBlock(m, false);
        _anchorKind[m] = 4;
        _deferred.push_back(m);
        return Core::Status::Ok();
    }
    switch (_boxClass[m]) {
    case 0:
        // Not displayed (a dropped blank, a placeholder written with its field): no line in the run.
        return Core::Status::Ok();
    case 3:
        if (flat) {
            if (!Children(m).empty()) ReportUntranslated(9, m, 0, CssValue{});
            return emitter.AddLine(1, m, d);
        }
        return NodeFor(m, d);
    case 4:
    case 5:
        return _collapsedText[m].empty() ? Core::Status::Ok() : emitter.AddLine(4, m, d);
    default:
        break;
    }
    if (Core::Status s = emitter.AddLine(1, m, d); !s) return s;
    if (IsHtml(m, 51) && !_collapsedText[m].empty()) {
        bool given = false;
        if (ImageRowBroken(m, &given) && given) {
            if (Core::Status s = BrokenIconLines(m, d + 1); !s) return s;
        }
        return emitter.AddLine(6, m, d + 1);
    }
    for (std::uint32_t c : Children(m))
        if (Core::Status s = RunMember(c, d + 1); !s) return s;
    return Core::Status::Ok();
}

bool Translator::CanNestRun(std::uint32_t m, std::uint32_t d) const {
    if (d >= kMaxDepth) return false;
    const bool deep = (m < _tableRole.size() && _tableRole[m] == 3) || _detailsFlag[m];
    for (std::uint32_t c : Children(m))
        if (!CanNestRun(c, d + (deep ? 3 : 2))) return false;
    return true;
}

std::string_view Translator::ClearValue(std::uint32_t e) const {
    static const std::uint16_t left = KeywordId("left"), right = KeywordId("right"), both = KeywordId("both"),
                               start = KeywordId("inline-start"), end = KeywordId("inline-end");
    const CssValue v = Value(e, PropertyId("clear"));
    if (v.kind != Css::CssValueKind::Keyword) return {};
    // inline-start and inline-end are the containing block's sides.
    const std::uint32_t c = _parent[e] != kNoIndex ? _parent[e] : e;
    const bool rtl = (v.a == start || v.a == end) && RightToLeft(c);
    if (v.a == left || (v.a == start && !rtl) || (v.a == end && rtl)) return "left";
    if (v.a == right || v.a == end || v.a == start) return "right";
    if (v.a == both) return "both";
    return {};
}

bool Translator::IsClearingBreak(std::uint32_t e) const {
    return IsHtml(e, kBr) && !ContentHasUrl(e) && !ClearValue(e).empty();
}

std::uint32_t Translator::SummaryOf(std::uint32_t e) const {
    for (std::uint32_t c : Children(e)) {
        if (!IsHtml(c, kSummary)) continue;
        if (_boxClass[c] == 1 && _position[c] != 3 && _position[c] != 4) return c;
        return kNoIndex;
    }
    return kNoIndex;
}

std::uint32_t Translator::PlaceholderOf(std::uint32_t e) const {
    if (_innerLayout[e] != 3) return kNoIndex;
    const auto kids = Children(e);
    if (kids.empty()) return kNoIndex;
    const std::uint32_t c = kids[0];
    if (_nodes->pseudo[_node[c]] != 3 || _hidden[c]) return kNoIndex;
    return c;
}

void Translator::ReportInlineContainingBlock(std::uint32_t m, bool anchored) {
    if (_position[m] != 3) return;
    std::uint32_t a = _parent[m];
    while (a != kNoIndex && _position[a] == 0 && (_boxClass[a] == 0 || _boxClass[a] == 2)) a = _parent[a];
    if (a == kNoIndex || !(_boxClass[a] == 0 || _boxClass[a] == 2)) return;
    if (!anchored || _position[a] != 1) ReportUnsupported(m, PropertyId("position"));
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
