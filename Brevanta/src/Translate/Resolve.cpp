// Computed values to pixels (the percentage part kept apart), the 1/64 grid, box edge
// sums and limits, position and shadow texts, element names and the two report lists.
// Resolution never throws: it answers ok false or NaN and the caller reports.
#include <algorithm>
#include <cmath>
#include <limits>

#include "Cascade/Serialize.h"
#include "Compile/DomView.h"
#include "Css/CssVocabulary.h"
#include "Css/StyleContext.h"
#include "Html/NameTables.h"
#include "Translate/Translator.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Css::CssValueKind;

namespace {

constexpr std::uint32_t kMaxNesting = 64;  // items of items: deeper values do not resolve

std::span<const CssValue> ResolveItems(const Css::StyleContext& styles, CssValue v) {
    const std::uint64_t end = std::uint64_t(v.a) + v.count;
    if (end > styles._listValues.count) return {};
    return std::span<const CssValue>(styles._listValues.items + v.a, v.count);
}

struct MathIds {
    std::uint8_t min = 0, clamp = 0;
    MathIds() {
        if (auto id = Css::CssFunctions::Find("min")) min = *id;
        if (auto id = Css::CssFunctions::Find("clamp")) clamp = *id;
    }
};
const MathIds& Math() {
    static const MathIds ids;
    return ids;
}

Resolved Eval(const Css::StyleContext& styles, CssValue v, const LengthContext& c, Basis basis, std::uint32_t depth);

Resolved EvalMath(const Css::StyleContext& styles, CssValue v, const LengthContext& c, Basis basis,
                  std::uint32_t depth) {
    const auto items = ResolveItems(styles, v);
    if (items.empty() || items.size() != v.count) return {};
    double first[3] = {0, 0, 0};
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Resolved r = Eval(styles, items[i], c, basis, depth + 1);
        if (!r.ok) return {};
        first[i < 3 ? i : 2] = r.px;
        lo = std::min(lo, r.px);
        hi = std::max(hi, r.px);
    }
    const std::uint8_t fn = std::uint8_t(v.b & 0xFF);
    if (fn == Math().min) return {lo, true};
    if (fn == Math().clamp) return {std::max(first[0], std::min(first[1], first[2])), true};
    return {hi, true};
}

Resolved Eval(const Css::StyleContext& styles, CssValue v, const LengthContext& c, Basis basis, std::uint32_t depth) {
    if (depth > kMaxNesting) return {};
    switch (v.kind) {
    case CssValueKind::Length: {
        const Resolved f = UnitFactor(v.aux, c);
        if (!f.ok) return {};
        const double number = v.aux == 1 ? v.SignedA() / 64.0 : v.SignedA() / 10000.0;
        return {number * f.px, true};
    }
    case CssValueKind::Percentage:
        if (!basis.known) return {};
        return {v.SignedA() / 10000.0 / 100.0 * basis.value, true};
    case CssValueKind::CalcSum: {
        const auto items = ResolveItems(styles, v);
        if (items.size() != v.count) return {};
        double sum = 0;
        for (const CssValue& item : items) {
            const Resolved r = Eval(styles, item, c, basis, depth + 1);
            if (!r.ok) return {};
            sum += r.px;
        }
        return {sum, true};
    }
    case CssValueKind::Function:
        return EvalMath(styles, v, c, basis, depth);
    default:
        return {};
    }
}

bool AnyItem(const Css::StyleContext& styles, CssValue v, bool (*test)(CssValue), std::uint32_t depth) {
    if (test(v)) return true;
    if (depth > kMaxNesting) return false;
    if (v.kind != CssValueKind::CalcSum && v.kind != CssValueKind::List && v.kind != CssValueKind::Function)
        return false;
    for (const CssValue& item : ResolveItems(styles, v))
        if (AnyItem(styles, item, test, depth + 1)) return true;
    return false;
}


struct SideKeywords {
    std::uint16_t left = 0, right = 0, top = 0, bottom = 0;
    SideKeywords() {
        left = Css::CssKeywords::Find("left").value_or(0);
        right = Css::CssKeywords::Find("right").value_or(0);
        top = Css::CssKeywords::Find("top").value_or(0);
        bottom = Css::CssKeywords::Find("bottom").value_or(0);
    }
};
const SideKeywords& SideWords() {
    static const SideKeywords k;
    return k;
}

}  // namespace

// The set marks used buckets with the top bit of the first word.
std::pair<std::uint64_t, std::uint64_t> ReportKey(std::uint16_t p, CssValue v) {
    const std::uint64_t a = std::uint64_t(p) | std::uint64_t(std::uint8_t(v.kind)) << 16 |
                            std::uint64_t(v.aux) << 24 | std::uint64_t(v.count) << 32;
    const std::uint64_t b = std::uint64_t(v.a) | std::uint64_t(v.b) << 32;
    return {a, b};
}

Resolved UnitFactor(std::uint8_t unit, const LengthContext& c) {
    switch (unit) {
    case 1: return {1, true};
    case 3: return {c.fontSize, true};
    case 4: return {c.ex >= 0 ? c.ex : 0.5 * c.fontSize, true};
    case 5: return {c.cap >= 0 ? c.cap : 0.7 * c.fontSize, true};
    case 6: return {c.ch, true};
    // No face here has U+6C34; its advance is taken as 1em.
    case 7: return {c.ic >= 0 ? c.ic : c.fontSize, true};
    case 8: return {c.lineHeight, true};
    case 9: return {c.rootFontSize, true};
    case 10: return {c.rootEx >= 0 ? c.rootEx : 0.5 * c.rootFontSize, true};
    case 11: return {c.rootCap >= 0 ? c.rootCap : 0.7 * c.rootFontSize, true};
    case 12: return {c.rootCh, true};
    case 13: return {c.rootIc >= 0 ? c.rootIc : c.rootFontSize, true};
    case 14: return {c.rootLineHeight, true};
    default: break;
    }
    if (unit >= 39 && unit <= 44) {
        // cqw cqh cqi cqb cqmin cqmax; inline is horizontal here.
        const double w = c.containerWidth, h = c.containerHeight;
        switch (unit) {
        case 39: case 41: return {w / 100, w >= 0};
        case 40: case 42: return {h / 100, h >= 0};
        case 43: return {std::min(w, h) / 100, w >= 0 && h >= 0};
        default: return {std::max(w, h) / 100, w >= 0 && h >= 0};
        }
    }
    if (unit >= 15 && unit <= 38) {
        switch ((unit - 15) % 6) {
        case 0: case 2: return {c.viewportWidth / 100, true};
        case 1: case 3: return {c.viewportHeight / 100, true};
        case 4: return {std::min(c.viewportWidth, c.viewportHeight) / 100, true};
        default: return {std::max(c.viewportWidth, c.viewportHeight) / 100, true};
        }
    }
    return {};
}

Resolved EvalLength(const Css::StyleContext& styles, CssValue v, const LengthContext& c, Basis basis) {
    return Eval(styles, v, c, basis, 0);
}

Resolved EvalMathFunction(const Css::StyleContext& styles, CssValue v, const LengthContext& c, Basis basis) {
    if (v.kind != CssValueKind::Function) return {};
    return EvalMath(styles, v, c, basis, 0);
}

bool HasRelativeUnit(const Css::StyleContext& styles, CssValue v) {
    return AnyItem(styles, v, [](CssValue x) { return x.kind == CssValueKind::Length && x.aux != 1; }, 0);
}

bool HasParentFontUnit(const Css::StyleContext& styles, CssValue v) {
    // em, ex, cap, ch, ic and lh: units 3 to 8.
    return AnyItem(styles, v, [](CssValue x) { return x.kind == CssValueKind::Length && x.aux >= 3 && x.aux <= 8; }, 0);
}

bool HasPercentage(const Css::StyleContext& styles, CssValue v) {
    return AnyItem(styles, v, [](CssValue x) { return x.kind == CssValueKind::Percentage; }, 0);
}

double SnapToSixtyFourth(double a, double base) {
    const double bias = std::fabs(base) * 5e-7 * 64 + 1e-4;
    return std::trunc(a * 64 + std::copysign(bias, a * 64)) / 64;
}

LengthContext Translator::ContextOf(std::uint32_t e) const noexcept {
    LengthContext c{_fontSize[e], _rootFontSize, _lineHeightPx[e], 1.2 * _rootFontSize,
                    double(_viewport->width), double(_viewport->height), _chPx[e], _rootCh};
    const std::uint8_t face = _textStyle[e].face;
    c.ex = _options.ExHeight(face, _fontSize[e]);
    c.cap = _options.CapHeight(face, _fontSize[e]);
    c.ic = _fontSize[e];
    c.rootEx = _rootEx;
    c.rootCap = _rootCap;
    c.rootIc = _rootFontSize;
    SetContainerSize(e, c);
    return c;
}

void Translator::SetContainerSize(std::uint32_t e, LengthContext& c) const noexcept {
    // An element's own container units name its ancestors' container, never itself.
    const std::uint32_t p = e < _parent.size() ? StyleParent(e) : kNoIndex;
    if (p == kNoIndex || p >= _containerSize.size()) return SetViewportContainer(c);
    c.containerWidth = _containerSize[p][0];
    c.containerHeight = _containerSize[p][1];
}

void Translator::SetViewportContainer(LengthContext& c) const noexcept {
    c.containerWidth = double(_viewport->width);
    c.containerHeight = double(_viewport->height);
}

bool Translator::ResolveLengthPct(std::uint32_t e, CssValue v, Length& acc) const {
    const LengthContext c = ContextOf(e);
    switch (v.kind) {
    case CssValueKind::Length: {
        const Resolved f = UnitFactor(v.aux, c);
        if (!f.ok) return false;
        acc.kind = 2;
        acc.px += (v.aux == 1 ? v.SignedA() / 64.0 : v.SignedA() / 10000.0) * f.px;
        return true;
    }
    case CssValueKind::Percentage:
        acc.kind = 2;
        acc.fraction += v.SignedA() / 1000000.0;
        return true;
    case CssValueKind::CalcSum: {
        const auto items = ResolveItems(*_styles, v);
        if (items.size() != v.count) return false;
        for (const CssValue& item : items) {
            // Nested sums are flattened by the parser; anything deeper is a math function.
            if (item.kind == CssValueKind::CalcSum) {
                const Resolved r = EvalLength(*_styles, item, c, Basis{});
                if (!r.ok) return false;
                acc.kind = 2;
                acc.px += r.px;
                continue;
            }
            if (!ResolveLengthPct(e, item, acc)) return false;
        }
        return true;
    }
    case CssValueKind::Function: {
        const Resolved r = EvalLength(*_styles, v, c, Basis{});
        acc.kind = 2;
        acc.px += r.ok ? r.px : 0;
        return r.ok;
    }
    default:
        return false;
    }
}

ResolvedPct Translator::ResolveLengthPctNoted(std::uint32_t e, std::uint16_t p, CssValue v) {
    Length acc;
    if (!ResolveLengthPct(e, v, acc)) return {};
    if (HasRelativeUnit(*_styles, v)) NoteApproximation(e, p, v, acc.px);
    return {acc.px, acc.fraction, true};
}

std::uint32_t Translator::InheritSource(std::uint32_t e, std::uint16_t p) const {
    if (!_slotMap->HasSlot(p)) return e;
    std::uint32_t at = e;
    for (std::uint32_t steps = 0; steps < Count(); ++steps) {
        const std::uint32_t up = StyleParent(at);
        if (up == kNoIndex || up >= Count() || !Inherited(at, p)) break;
        at = up;
    }
    return at;
}

double Translator::PaddingSum(std::uint32_t e, bool vertical, double basis) const {
    double sum = 0;
    for (int side : {vertical ? 1 : 0, vertical ? 3 : 2}) {
        const Length& l = _paddings[e].v[side];
        if (l.kind != 2) return std::numeric_limits<double>::quiet_NaN();
        if (l.fraction != 0) {
            if (std::isnan(basis)) return std::numeric_limits<double>::quiet_NaN();
            sum += SnapToSixtyFourth(l.fraction * basis + l.px, basis);
        } else {
            sum += l.px;
        }
    }
    return sum;
}

double Translator::EdgeExtras(std::uint32_t e, bool vertical, double basis) const {
    const auto& b = _borders[e];
    return (vertical ? b[1] + b[3] : b[0] + b[2]) + PaddingSum(e, vertical, basis);
}

Limits Translator::MinMaxLimits(std::uint32_t e, int axis, double basis, double extras) const {
    Limits out{0, std::numeric_limits<double>::infinity()};
    const Length& lo = _minMax[e].v[axis == 0 ? 0 : 2];
    const Length& hi = _minMax[e].v[axis == 0 ? 1 : 3];
    const bool known = !std::isnan(basis);
    if (lo.kind == 2) {
        if (lo.fraction == 0)
            out.min = std::max(lo.px - extras, 0.0);
        else if (known)
            out.min = std::max(SnapToSixtyFourth(lo.fraction * basis + lo.px, basis) - extras, 0.0);
    }
    if (hi.kind == 2) {
        if (hi.fraction != 0 && !known) return out;
        const double resolved = hi.fraction != 0 ? SnapToSixtyFourth(hi.fraction * basis + hi.px, basis) : hi.px;
        out.max = std::max(out.min, std::max(resolved - extras, 0.0));
    }
    return out;
}

std::optional<ResolvedPct> Translator::ResolvePosition(std::uint32_t e, std::uint16_t p, CssValue v) {
    CssValue first = v;
    CssValue second{};
    bool hasSecond = false;
    if (v.kind == CssValueKind::List) {
        const auto items = ResolveItems(*_styles, v);
        if (items.empty()) return std::nullopt;
        first = items[0];
        if (items.size() > 1) {
            second = items[1];
            hasSecond = true;
        }
    }
    if (first.kind != CssValueKind::Keyword) {
        const ResolvedPct r = ResolveLengthPctNoted(e, p, first);
        if (!r.ok) return std::nullopt;
        return r;
    }
    const std::uint16_t k = std::uint16_t(first.a);
    const SideKeywords& side = SideWords();
    const bool far = k == side.right || k == side.bottom;
    double fraction = (k == side.left || k == side.top) ? 0 : far ? 1 : 0.5;
    double px = 0;
    if (hasSecond) {
        const ResolvedPct r = ResolveLengthPctNoted(e, p, second);
        if (!r.ok) return std::nullopt;
        if (far) {
            fraction = 1 - r.fraction;
            px = -r.px;
        } else {
            fraction = r.fraction;
            px = r.px;
        }
    }
    ResolvedPct out;
    out.ok = true;
    out.px = px;
    out.fraction = fraction;
    return out;
}

bool Translator::AppendPosition(std::uint32_t e, std::uint16_t p, CssValue v, ScratchText& out) {
    const auto r = ResolvePosition(e, p, v);
    if (!r) return false;
    ScratchString::AppendLengthPct(out, r->px, r->fraction);
    return true;
}

bool Translator::AppendShadowLengths(std::uint32_t e, std::uint16_t p, std::span<const CssValue> lengths,
                                     ScratchText& out) {
    double px[8];
    std::size_t n = 0;
    for (const CssValue& v : lengths) {
        Length acc;
        if (!ResolveLengthPct(e, v, acc)) return false;
        if (n < 8) px[n++] = acc.px;
        if (HasRelativeUnit(*_styles, v)) NoteApproximation(e, p, v, acc.px);
    }
    while (n > 2 && px[n - 1] == 0) --n;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out.push_back(' ');
        ScratchString::AppendLengthPct(out, px[i], 0);
    }
    return true;
}

const SidePropertyIds& SideProperties() {
    static const SidePropertyIds ids{
        {PropertyId("margin-left"), PropertyId("margin-top"), PropertyId("margin-right"), PropertyId("margin-bottom")},
        {PropertyId("padding-left"), PropertyId("padding-top"), PropertyId("padding-right"), PropertyId("padding-bottom")},
        {PropertyId("left"), PropertyId("top"), PropertyId("right"), PropertyId("bottom")},
        {PropertyId("border-left-style"), PropertyId("border-top-style"), PropertyId("border-right-style"), PropertyId("border-bottom-style")},
        {PropertyId("border-left-width"), PropertyId("border-top-width"), PropertyId("border-right-width"), PropertyId("border-bottom-width")},
        {PropertyId("border-left-color"), PropertyId("border-top-color"), PropertyId("border-right-color"), PropertyId("border-bottom-color")},
        {PropertyId("min-width"), PropertyId("max-width"), PropertyId("min-height"), PropertyId("max-height")}};
    return ids;
}

std::uint32_t Translator::FindTableCell(std::uint32_t e) const {
    const auto it = std::lower_bound(_tableCells.begin(), _tableCells.end(), e,
                                     [](const TableCellRecord& r, std::uint32_t x) { return r.element < x; });
    return std::uint32_t(it - _tableCells.begin());
}

std::string_view Translator::NamePrefix(std::uint32_t e) const {
    static constexpr std::string_view kGenerated[] = {"before", "before-text", "after", "after-text", "placeholder",
                                                      "placeholder"};
    const std::uint32_t row = _node[e];
    const std::uint8_t ns = _nodes->kind[row];
    const std::uint8_t pseudo = _nodes->pseudo[row];
    if (pseudo >= 1 && pseudo <= 3) return kGenerated[(pseudo - 1) * 2 + (ns == 0 ? 1 : 0)];
    if (ns == 0) return "text";
    if (auto name = Html::ElementNames::Name(ns, _nodes->elementId[row])) return *name;
    const Compile::DomView* view = _page->view.get();
    if (!view) return {};
    const std::uint32_t node = _nodes->node[row];
    if (node >= view->elementOf.size()) return {};
    return view->UnknownElementName(view->elementOf[node]);
}

std::uint32_t Translator::NodeNumber(std::uint32_t e) const {
    const std::uint32_t row = _node[e];
    return row < _nodes->treeOrder.size() ? _nodes->treeOrder[row] : row;
}

std::string Translator::NodeName(std::uint32_t e) const {
    std::string out(NamePrefix(e));
    out.push_back('#');
    char digits[20];
    out.append(digits, FormatUnsigned(NodeNumber(e), digits));
    return out;
}

void Translator::ReportUntranslated(std::uint8_t reason, std::uint32_t e, std::uint16_t p, CssValue v,
                                    std::int32_t detail) {
    Compile::Untranslated u;
    u.source = Compile::kFromTranslation;
    u.code = reason;
    u.node = std::int32_t(_nodes->node[SvgRow(e)]);
    u.sheet = -1;
    u.offset = 0;
    u.index = detail;
    u.property = p;
    u.value = v;
    u.text = 0;
    u.detail = 0;  // the group byte
    _out->untranslated.push_back(u);
}

void Translator::ReportUnsupportedValue(std::uint32_t e, std::uint16_t p, CssValue v) {
    const auto [a, b] = ReportKey(p, v);
    if (_reported.Insert(a, b)) ReportUntranslated(1, e, p, v);
}

void Translator::ReportUnsupported(std::uint32_t e, std::uint16_t p) {
    ReportUntranslated(5, e, p, _slotMap->HasSlot(p) ? Value(e, p) : CssValue{});
}

void Translator::ReportOnce(std::uint32_t e, std::uint16_t p, bool condition) {
    if (!condition) return;
    const auto [a, b] = ReportKey(p, _slotMap->HasSlot(p) ? Value(e, p) : CssValue{});
    if (_reportedValues.Insert(a, b)) ReportUnsupported(e, p);
}

std::int32_t Translator::ReportWithDetail(std::uint32_t e, std::uint16_t p, CssValue v, std::int32_t detail) {
    ReportUntranslated(11, e, p, v, detail);
    return detail;
}

void Translator::NoteApproximation(std::uint32_t e, std::uint16_t p, CssValue v, double px) {
    const auto [a, b] = ReportKey(p, v);
    if (!_approximated.Insert(a, b)) return;
    _out->approximations.push_back(
        ApproximationNote{NodeName(e), p, _styles ? Css::SerializeCssValue(*_styles, v) : std::string(), px});
}

void Translator::NoteApproximatedProperty(std::uint32_t e, std::uint16_t p, double px) {
    const CssValue v = _slotMap->HasSlot(p) ? Value(e, p) : CssValue{};
    _out->approximations.push_back(
        ApproximationNote{NodeName(e), p, _styles ? Css::SerializeCssValue(*_styles, v) : std::string(), px});
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
