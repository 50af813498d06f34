// Grid containers and items: track lists in the engine's track text, the implicit tracks
// that named areas need, the auto-placement flow and the line placements of items.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Css/CssVocabulary.h"
#include "Css/GridAreas.h"
#include "Css/StyleContext.h"
#include "Translate/Emitter.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Css::CssValueKind;

namespace {

// Ids of the names used here, looked up together so that the code below compares numbers, not
// text.
struct GridLayoutIds {
    std::uint16_t templateColumns = PropertyId("grid-template-columns"), templateRows = PropertyId("grid-template-rows"),
                  autoColumns = PropertyId("grid-auto-columns"), autoRows = PropertyId("grid-auto-rows"),
                  autoFlow = PropertyId("grid-auto-flow"), areas = PropertyId("grid-template-areas"),
                  columnStart = PropertyId("grid-column-start"), columnEnd = PropertyId("grid-column-end"),
                  rowStart = PropertyId("grid-row-start"), rowEnd = PropertyId("grid-row-end"),
                  justifyItems = PropertyId("justify-items"), alignItems = PropertyId("align-items"),
                  justifyContent = PropertyId("justify-content"), alignContent = PropertyId("align-content");
    std::uint16_t none = KeywordId("none"), autoWord = KeywordId("auto"), maxContent = KeywordId("max-content"),
                  minContent = KeywordId("min-content"), column = KeywordId("column"), dense = KeywordId("dense"),
                  autoFit = KeywordId("auto-fit"), autoFill = KeywordId("auto-fill");
    std::uint8_t repeat = Css::CssFunctions::Find("repeat").value_or(0),
                 minmax = Css::CssFunctions::Find("minmax").value_or(0),
                 fitContent = Css::CssFunctions::Find("fit-content").value_or(0),
                 min = Css::CssFunctions::Find("min").value_or(0), max = Css::CssFunctions::Find("max").value_or(0),
                 clamp = Css::CssFunctions::Find("clamp").value_or(0);
};
// Built on first use, so the lookups do not depend on the order in which static objects start.
const GridLayoutIds& GridLayoutId() {
    static const GridLayoutIds ids;
    return ids;
}

// An id of 0 stands for no keyword and matches nothing, whatever v.a holds.
bool GridLayoutIsKeyword(CssValue v, std::uint16_t k) { return k != 0 && v.kind == CssValueKind::Keyword && v.a == k; }
std::uint8_t FunctionOf(CssValue v) { return std::uint8_t(v.b & 0xFF); }
// fr is stored as a Length with its own unit, so code that treats lengths as absolute has to test
// for it first.
bool IsFr(CssValue v) { return v.kind == CssValueKind::Length && v.aux == Css::CssUnits::kFr; }
// Line numbers and spans above this, in either direction, are refused by GridLineText.
constexpr std::int32_t kMaxLine = 10000;

}  // namespace

// Lists and functions give a view into the style data. Any other value gives a span of one that
// points at v itself, so v must outlive the span; do not keep the result of a call on a temporary.
std::span<const CssValue> Translator::ItemsOfValue(const CssValue& v) const {
    if (v.kind != CssValueKind::List && v.kind != CssValueKind::Function) return std::span<const CssValue>(&v, 1);
    // The sum is made in 64 bits: an offset near the 32-bit limit plus the count would otherwise
    // wrap and pass. A range outside the store reads as empty.
    if (!_styles || v.count == 0 || std::uint64_t(v.a) + v.count > _styles->_listValues.count) return {};
    return std::span<const CssValue>(_styles->_listValues.items + v.a, v.count);
}

// Tells whether a size may stand in an auto-fill or auto-fit repeat. minmax() needs one fixed
// side, so minmax(200px, 1fr) passes and minmax(auto, 1fr) does not; keywords, fr and
// fit-content() do not count as fixed.
bool Translator::IsFixedTrackSize(CssValue v) const {
    const GridLayoutIds& id = GridLayoutId();
    if (v.kind == CssValueKind::Length) return !IsFr(v);
    if (v.kind == CssValueKind::Percentage || v.kind == CssValueKind::CalcSum) return true;
    if (v.kind != CssValueKind::Function) return false;
    const std::uint8_t f = FunctionOf(v);
    if (f == id.min || f == id.max || f == id.clamp) return true;
    if (f != id.minmax) return false;
    for (const CssValue& a : ItemsOfValue(v))
        if (IsFixedTrackSize(a)) return true;
    return false;
}

// The flow may be one keyword or a list such as "column dense", in which each word is looked for
// separately.
bool Translator::AutoFlowHas(std::uint32_t e, std::uint16_t keyword) const {
    const CssValue v = Value(e, GridLayoutId().autoFlow);
    if (v.kind == CssValueKind::List) {
        for (const CssValue& w : ItemsOfValue(v))
            if (GridLayoutIsKeyword(w, keyword)) return true;
        return false;
    }
    return GridLayoutIsKeyword(v, keyword);
}

// True when nothing asks for a second column: no column template, automatic implicit columns, no
// column flow, and no counted child with a column line. Even "span 1" or an area name on a child
// makes it false, since anything but auto does.
bool Translator::IsSingleAutoColumnGrid(std::uint32_t g) const {
    const GridLayoutIds& id = GridLayoutId();
    if (_innerLayout[g] != 2) return false;
    const CssValue cols = Value(g, id.templateColumns), autos = Value(g, id.autoColumns);
    const bool none = cols.kind == CssValueKind::None || GridLayoutIsKeyword(cols, id.none);
    const bool autoTracks = autos.kind == CssValueKind::None || GridLayoutIsKeyword(autos, id.autoWord);
    if (!none || !autoTracks || AutoFlowHas(g, id.column)) return false;
    for (std::uint32_t c : Children(g)) {
        // These children are passed over, so their column lines do not affect the answer.
        if (_boxClass[c] != 1 || _position[c] == 3 || _position[c] == 4) continue;
        for (std::uint16_t p : {id.columnStart, id.columnEnd}) {
            const CssValue v = Value(c, p);
            if (!(v.kind == CssValueKind::None || GridLayoutIsKeyword(v, id.autoWord))) return false;
        }
    }
    return true;
}

// Collects the row strings and has them parsed. A value that is neither string nor list, such as
// none, comes back as failed, so callers treat "no areas" and "unreadable areas" alike. Both
// callers pass room for kMaxGridAreas entries in found.
Css::GridAreas Translator::ParseAreas(CssValue areas, Css::GridArea* found) const {
    Css::GridAreas failed;
    failed.failed = 1;
    if ((areas.kind != CssValueKind::String && areas.kind != CssValueKind::List) || !_styles) return failed;
    std::string_view rows[Css::kMaxGridAreaRows];
    std::size_t n = 0;
    for (const CssValue& s : ItemsOfValue(areas)) {
        // The count is tested before the write, so one row too many fails instead of running past
        // the array.
        if (s.kind != CssValueKind::String || n == std::size(rows)) return failed;
        rows[n++] = _styles->TextAt(s.a, s.b);
    }
    return Css::ParseGridTemplateAreas(std::span<const std::string_view>(rows, n), found);
}

// Turns an area name on an item into a line number. The areas are those of the parent, which is
// the grid, and are parsed again on each call. 0 means that no line was found.
std::uint32_t Translator::AreaLine(std::uint32_t e, std::uint16_t p, CssValue v) const {
    const GridLayoutIds& id = GridLayoutId();
    const std::uint32_t parent = _parent[e];
    if (v.kind != CssValueKind::Identifier || parent == kNoIndex || !_styles) return 0;
    Css::GridArea found[Css::kMaxGridAreas];
    const Css::GridAreas g = ParseAreas(Value(parent, id.areas), found);
    if (g.failed) return 0;
    // The property alone decides the axis and which edge of the area is wanted.
    const bool onRows = p == id.rowStart || p == id.rowEnd, end = p == id.columnEnd || p == id.rowEnd;
    return Css::GridAreaLine(g, found, _styles->TextAt(v.a, v.b), onRows, end);
}

// The result stays not ok for whatever has no form in the engine's text. number is set only for a
// positive line, so that AttrGridLines can compare start and end; auto, spans and negative lines
// leave it at 0.
GridLine Translator::GridLineText(std::uint32_t e, std::uint16_t p) const {
    const GridLayoutIds& id = GridLayoutId();
    GridLine out;
    const auto set = [&](std::string_view text, std::int32_t number) {
        out.length = std::uint8_t(std::min(text.size(), sizeof out.text));
        std::copy_n(text.data(), out.length, out.text);
        out.number = number;
        out.ok = true;
    };
    const auto decimal = [&](std::string_view prefix, std::int32_t n, std::int32_t number) {
        char buf[24];
        // An empty prefix may have a null data pointer, hence the "" in its place. The longest
        // texts, "span10000" or a ten-digit line, fit the buffer.
        const int len = std::snprintf(buf, sizeof buf, "%.*s%d", int(prefix.size()), prefix.empty() ? "" : prefix.data(), n);
        set(std::string_view(buf, std::size_t(std::max(len, 0))), number);
    };
    // The word span arrives as an identifier, just like an area name, so it must be ruled out
    // before a name is looked up among the areas.
    const auto isSpan = [&](CssValue x) {
        return x.kind == CssValueKind::Identifier && _styles &&
               Css::EqualsIgnoringAsciiCase(_styles->TextAt(x.a, x.b), "span");
    };
    const CssValue v = Value(e, p);
    if (v.kind == CssValueKind::None || GridLayoutIsKeyword(v, id.autoWord)) {
        set("auto", 0);
    } else if (v.kind == CssValueKind::Identifier && !isSpan(v)) {
        // An unknown area name gives 0 and leaves the result not ok, which the caller reports.
        if (const std::uint32_t line = AreaLine(e, p, v)) decimal({}, std::int32_t(line), std::int32_t(line));
    } else if (v.kind == CssValueKind::Integer) {
        const std::int32_t n = v.SignedA();
        if (n != 0 && n >= -kMaxLine && n <= kMaxLine) decimal({}, n, n > 0 ? n : 0);
    } else if (v.kind == CssValueKind::List) {
        const auto items = ItemsOfValue(v);
        // Takes "span" followed by a positive count and writes them joined, as in "span3". A span
        // to a named line is refused.
        if (items.size() == 2 && isSpan(items[0]) && items[1].kind == CssValueKind::Integer &&
            items[1].SignedA() > 0 && items[1].SignedA() <= kMaxLine)
            decimal("span", items[1].SignedA(), 0);
    } else if (isSpan(v)) {
        set("span1", 0);
    }
    return out;
}

// Appends one track size as text. It may fail after part of a function has been written, so a
// caller that wants to go on has to cut s back itself.
bool Translator::AppendTrackSize(std::uint32_t e, std::uint16_t p, CssValue v, ScratchText& s) {
    const GridLayoutIds& id = GridLayoutId();
    if (v.kind == CssValueKind::Keyword) {
        if (v.a == id.autoWord) s.append("auto");
        else if (v.a == id.maxContent) s.append("max-content");
        else if (v.a == id.minContent) s.append("min-content");
        else return false;
        return true;
    }
    if (IsFr(v)) {
        // Amounts are stored in ten-thousandths: 15000 is written as 1.5fr. Percentages below use
        // the same scale.
        ScratchString::AppendFloat(s, float(v.SignedA() / 10000.0));
        s.append("fr");
        return true;
    }
    // A plain percentage stays one for the engine to resolve; inside calc(), min(), max() or
    // clamp() it is worked out here.
    if (v.kind == CssValueKind::Percentage) {
        ScratchString::AppendFloat(s, float(v.SignedA() / 10000.0));
        s.push_back('%');
        return true;
    }
    if (v.kind == CssValueKind::Function) {
        const std::uint8_t f = FunctionOf(v);
        // min(), max() and clamp() are reduced to one number below. The other functions keep their
        // form, and their arguments come back through this method.
        if (f != id.min && f != id.max && f != id.clamp) return AppendTrackFunction(e, p, v, s);
    }
    if (v.kind != CssValueKind::Length && v.kind != CssValueKind::CalcSum && v.kind != CssValueKind::Function)
        return false;
    if (!_styles) return false;
    // NaN means that the used width is not known, and then no basis is given for percentages.
    const Basis basis = std::isnan(_usedWidth[e]) ? Basis{} : Basis{_usedWidth[e], true};
    const Resolved r = EvalLength(*_styles, v, ContextOf(e), basis);
    if (!r.ok || std::isnan(r.px)) return false;
    // The number is fixed at the current size, while a relative unit would follow later changes,
    // so the difference is noted.
    if (HasRelativeUnit(*_styles, v)) NoteApproximation(e, p, v, r.px);
    ScratchString::AppendFloat(s, float(r.px));
    return true;
}

// Writes the sizes inside a repeat(). A repeat within a repeat is refused, as CSS does not allow
// it, and so is an empty list.
bool Translator::AppendTrackSizes(std::uint32_t e, std::uint16_t p, CssValue list, ScratchText& s) {
    bool first = true;
    for (const CssValue& v : list.kind == CssValueKind::List ? ItemsOfValue(list) : std::span<const CssValue>(&list, 1)) {
        if (!first) s.push_back(' ');
        first = false;
        if (v.kind == CssValueKind::Function && FunctionOf(v) == GridLayoutId().repeat) return false;
        if (!AppendTrackSize(e, p, v, s)) return false;
    }
    return !first;
}

// Writes repeat(), fit-content() or another track function by name, minmax() among them. The name
// goes out before the arguments are checked, so s is incomplete after a false return.
bool Translator::AppendTrackFunction(std::uint32_t e, std::uint16_t p, CssValue f, ScratchText& s) {
    const GridLayoutIds& id = GridLayoutId();
    const std::uint8_t fn = FunctionOf(f);
    const auto args = ItemsOfValue(f);
    if (args.empty()) return false;
    s.append(Css::CssFunctions::Name(fn));
    s.push_back('(');
    if (fn == id.repeat) {
        if (args.size() != 2) return false;
        const CssValue count = args[0];
        if (count.kind == CssValueKind::Integer) {
            s.append(std::to_string(count.SignedA()));
        } else {
            // auto-fit can arrive as a keyword or as an identifier. Any other count that is not an
            // integer is written as auto-fill.
            const bool fit = GridLayoutIsKeyword(count, id.autoFit) ||
                             (count.kind == CssValueKind::Identifier && _styles &&
                              Css::EqualsIgnoringAsciiCase(_styles->TextAt(count.a, count.b), "auto-fit"));
            const CssValue sizes = args[1];
            for (const CssValue& v :
                 sizes.kind == CssValueKind::List ? ItemsOfValue(sizes) : std::span<const CssValue>(&sizes, 1))
                if (!IsFixedTrackSize(v)) return false;
            // One automatic repeat is allowed per track list. AttrTrackList sets the state to 0
            // for a template, and to 1 for the auto- lists, where none may appear.
            if (_trackState != 0) return false;
            ++_trackState;
            s.append(fit ? "auto-fit" : "auto-fill");
        }
        s.push_back(',');
        if (!AppendTrackSizes(e, p, args[1], s)) return false;
        s.push_back(')');
        return true;
    }
    if (fn == id.fitContent) {
        if (!_styles) return false;
        // The limit is reduced to pixels, so fit-content(50%) in a box 400 wide is written with
        // 200.
        const Basis basis = std::isnan(_usedWidth[e]) ? Basis{} : Basis{_usedWidth[e], true};
        const Resolved r = EvalLength(*_styles, args[0], ContextOf(e), basis);
        if (!r.ok || std::isnan(r.px)) return false;
        if (HasRelativeUnit(*_styles, args[0])) NoteApproximation(e, p, args[0], r.px);
        ScratchString::AppendFloat(s, float(r.px));
        s.push_back(')');
        return true;
    }
    // CSS does not allow fr as the minimum of minmax(); as the maximum it goes through the loop
    // below.
    if (IsFr(args[0])) return false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) s.push_back(',');
        if (!AppendTrackSize(e, p, args[i], s)) return false;
    }
    s.push_back(')');
    return true;
}

// Counts the tracks a template creates: "5px repeat(3, 10px 1fr)" gives 1 + 3 * 2 = 7. An
// automatic repeat has no count until layout, so it gives nullopt, as does a total beyond 32 bits.
std::optional<std::uint32_t> Translator::CountExplicitTracks(CssValue v) const {
    const GridLayoutIds& id = GridLayoutId();
    if (v.kind == CssValueKind::None || GridLayoutIsKeyword(v, id.none)) return 0u;
    std::uint64_t n = 0;
    for (const CssValue& item : v.kind == CssValueKind::List ? ItemsOfValue(v) : std::span<const CssValue>(&v, 1)) {
        if (item.kind == CssValueKind::Function && FunctionOf(item) == id.repeat) {
            const auto args = ItemsOfValue(item);
            if (args.size() != 2 || args[0].kind != CssValueKind::Integer) return std::nullopt;
            const std::size_t per = args[1].kind == CssValueKind::List ? ItemsOfValue(args[1]).size() : 1;
            // A negative count adds nothing, and the product is made in 64 bits so the limit test
            // below sees its true size.
            n += std::uint64_t(std::max(args[0].SignedA(), 0)) * per;
        } else {
            ++n;
        }
        if (n > 0xFFFFFFFFu) return std::nullopt;
    }
    return std::uint32_t(n);
}

// Named areas can reach past the template, and this adds the tracks they lack up to n. If the
// template's own count is unknown, the number to add is too, so the areas are reported and s stays
// as it is.
void Translator::AppendAreaTracks(std::uint32_t e, std::uint16_t templ, std::uint16_t autos, std::uint32_t n,
                                  ScratchText& s) {
    const GridLayoutIds& id = GridLayoutId();
    const std::optional<std::uint32_t> c = CountExplicitTracks(Value(e, templ));
    if (!c) {
        ReportUnsupported(e, id.areas);
        return;
    }
    const CssValue a = Value(e, autos);
    const std::span<const CssValue> items = a.kind == CssValueKind::List ? ItemsOfValue(a) : std::span<const CssValue>(&a, 1);
    for (std::uint32_t i = *c; i < n; ++i) {
        if (!s.empty()) s.push_back(' ');
        const std::size_t mark = s.size();
        // Sizes repeat from the first one after the template. With one template column, four area
        // columns and "10px 20px", the added tracks are 10px, 20px and 10px.
        const CssValue item = items.empty() ? CssValue{} : items[(i - *c) % items.size()];
        const bool none = item.kind == CssValueKind::None;
        // The comma expression makes the auto case count as success, so the lines below run only
        // when a size could not be written.
        if (none ? (s.append("auto"), true) : AppendTrackSize(e, autos, item, s)) continue;
        // Cuts off what the failed call left behind. The track still has to exist, or later area
        // lines would shift, so auto takes its place.
        s.resize(mark);
        s.append("auto");
        ReportUnsupported(e, id.areas);
    }
}

// Builds the whole list in scratch text and writes the attribute only at the end, so a size that
// fails drops the attribute without leaving half of it in the document. For the auto- lists the
// same property is passed as templ and autos, with no area count.
void UiDocEmitter::AttrTrackList(std::string_view key, std::uint32_t e, std::uint16_t templ, std::uint16_t autos,
                                 std::uint32_t areaCount) {
    Translator& t = t_;
    const GridLayoutIds& id = GridLayoutId();
    const bool autoKey = key.starts_with("auto");
    t._trackState = autoKey ? 1 : 0;
    ScratchText& s = t._scratchText[2];
    s.clear();
    const CssValue v = t.Value(e, templ);
    // A missing template skips only its own tracks; those needed by named areas are still added
    // below.
    const bool skip = v.kind == CssValueKind::None || GridLayoutIsKeyword(v, id.none) ||
                      (v.kind == CssValueKind::List && v.count == 0);
    if (!skip) {
        bool first = true;
        for (const CssValue& item : v.kind == CssValueKind::List ? t.ItemsOfValue(v) : std::span<const CssValue>(&v, 1)) {
            if (!first) s.push_back(' ');
            first = false;
            if (!t.AppendTrackSize(e, templ, item, s)) {
                t.ReportUnsupportedValue(e, templ, v);
                return;
            }
        }
    }
    if (areaCount != 0) t.AppendAreaTracks(e, templ, autos, areaCount, s);
    // auto is the default of the implicit tracks and is left out there. In a template it is kept,
    // because there it creates a track.
    if (s.empty() || (autoKey && s == "auto")) return;
    Attr(key, {});
    t._text.WriteValue(s);
}

// Writes both lines of an item as "start/end". If either has no form in the engine, neither is
// written, and the start is the one reported when both fail.
void UiDocEmitter::AttrGridLines(std::string_view key, std::uint32_t e, std::uint16_t start, std::uint16_t end) {
    Translator& t = t_;
    GridLine s = t.GridLineText(e, start), f = t.GridLineText(e, end);
    if (!s.ok || !f.ok) {
        const std::uint16_t p = !s.ok ? start : end;
        t.ReportUnsupportedValue(e, p, t.Value(e, p));
        return;
    }
    // Follows CSS for lines in the wrong order: 4/2 becomes 2/4, and with 3/3 the end is dropped,
    // leaving 3. Pairs with an auto, a span or a negative line have number 0 and are left as
    // given.
    if (s.number > 0 && f.number > 0 && s.number >= f.number) {
        if (s.number == f.number) {
            f.length = 4;
            std::copy_n("auto", 4, f.text);
            f.number = 0;
        } else {
            std::swap(s, f);
        }
    }
    const std::string_view a(s.text, s.length), b(f.text, f.length);
    // Two autos are the default and need no attribute. An auto end is left out, but an auto start
    // before a given end is written, as in "auto/3", to keep the end in its place.
    if (a == "auto" && b == "auto") return;
    Attr(key, a);
    if (b != "auto") {
        t._text.Push('/');
        t._text.Append(b);
    }
}

void UiDocEmitter::WriteGridItemLines(std::uint32_t e) {
    const GridLayoutIds& id = GridLayoutId();
    AttrGridLines("gc", e, id.columnStart, id.columnEnd);
    AttrGridLines("gr", e, id.rowStart, id.rowEnd);
}

// Areas are parsed first because their row and column counts decide how many tracks the two
// template lists must have.
void UiDocEmitter::WriteGridContainer(std::uint32_t e) {
    Translator& t = t_;
    const GridLayoutIds& id = GridLayoutId();
    Css::GridArea found[Css::kMaxGridAreas];
    const Css::GridAreas g = t.ParseAreas(t.Value(e, id.areas), found);
    // Without usable areas both counts are 0, and the track lists are written from the templates
    // alone.
    const std::uint32_t areaRows = g.failed ? 0 : g.rowCount, areaColumns = g.failed ? 0 : g.columnCount;
    AttrTrackList("tcols", e, id.templateColumns, id.autoColumns, areaColumns);
    AttrTrackList("trows", e, id.templateRows, id.autoRows, areaRows);
    AttrTrackList("autocols", e, id.autoColumns, id.autoColumns, 0);
    AttrTrackList("autorows", e, id.autoRows, id.autoRows, 0);
    // A plain row flow is the default and writes nothing; dense alone becomes "row-dense".
    if (t.AutoFlowHas(e, id.column)) Attr("flow", t.AutoFlowHas(e, id.dense) ? "column-dense" : "column");
    else if (t.AutoFlowHas(e, id.dense)) Attr("flow", "row-dense");
    // Columns run along the inline axis: from the right in a right-to-left grid.
    if (t.RightToLeft(e)) Attr("dir", "row-reverse");
    AttrAlignment("jitems", e, id.justifyItems, "normal");
    AttrAlignment("aitems", e, id.alignItems, "normal");
    AttrAlignment("jcontent", e, id.justifyContent, "normal");
    AttrAlignment("acontent", e, id.alignContent, "normal");
    WriteGaps(e);
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
