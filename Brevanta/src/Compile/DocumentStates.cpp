// The document state rows of the selector matcher: :checked, :indeterminate, :default,
// the inherited direction, the language sources and :has(), computed once per style pass
// from attributes alone, into bit rows over the elements (one bit per element per row).
#include <algorithm>

#include "Cascade/CascadeMemory.h"
#include "Compile/SelectorMatcher.h"
#include "Host/AsciiText.h"
#include "Html/NameTables.h"

namespace Oskeldar::Brevanta::Compile {

namespace {

using Quorvane::EqualsIgnoreAsciiCase;
constexpr std::uint8_t kHtml = static_cast<std::uint8_t>(Html::NodeKind::HtmlElement);

// Rows of the planned layout.
enum : std::uint32_t { kRowChecked = 0, kRowIndeterminate = 1, kRowDefault = 2, kRowPendingRadio = 3, kRowFormHasDefault = 4 };

struct Ids {
    std::uint8_t input, option, select, optgroup, datalist, progress, button, form, bdi;
    std::uint16_t type, checked, selected, multiple, size, disabled, value, name, formAttribute, id, dir, lang;
    static const Ids& Get() {
        static const Ids ids = [] {
            auto el = [](std::string_view s) { return Html::ElementNames::Lookup(1, s).value_or(0); };
            auto at = [](std::string_view s) { return Html::AttributeNames::Id(s).value_or(0); };
            return Ids{el("input"),    el("option"),   el("select"),   el("optgroup"), el("datalist"),
                       el("progress"), el("button"),   el("form"),     el("bdi"),      at("type"),
                       at("checked"),  at("selected"), at("multiple"), at("size"),     at("disabled"),
                       at("value"),    at("name"),     at("form"),     at("id"),       at("dir"),
                       at("lang")};
        }();
        return ids;
    }
};

}  // namespace

void SelectorMatcher::SetRowBit(std::uint32_t row, std::uint32_t e, bool on) noexcept {
    if (!writable_ || row >= rows_.rowCount) return;
    std::uint64_t& w = writable_[std::uint64_t(row) * rows_.wordsPerRow + e / 64];
    const std::uint64_t bit = std::uint64_t(1) << (e % 64);
    w = on ? (w | bit) : (w & ~bit);
}

std::uint32_t SelectorMatcher::LanguageSource(std::uint32_t e) const noexcept {
    if (!rows_.languageSources || e >= view_.ElementCount()) return kNoElement;
    return static_cast<std::uint32_t>(rows_.languageSources[e / 2] >> (32 * (e % 2)));
}

std::uint32_t SelectorMatcher::After(std::uint32_t e) const noexcept {
    for (std::uint32_t x = e; x != kNoElement; x = view_.parent[x])
        if (view_.nextSibling[x] != kNoElement) return view_.nextSibling[x];
    return view_.ElementCount();
}

Core::Status SelectorMatcher::ComputeStates(Css::CascadeOutput& output) {
    const Css::SelectorIndexInfo& info = context_.indexInfo;
    const std::uint32_t n = view_.ElementCount();
    output._elementBits.Empty();
    output._hasWitnesses.Empty();
    output_ = &output;
    ofPositions_.clear();  // their answers may read the rows computed here
    listFull_ = false;
    rows_ = StateRows{};
    const std::uint32_t rowCount = info.elementBitRows;
    const bool lang = info.testsLang != 0;
    if (rowCount == 0 && !lang) return Core::Status::Ok();

    rows_.rowCount = rowCount;
    rows_.wordsPerRow = (n + 63) / 64;
    rows_.directionRow = info.dirRow;
    const std::uint64_t rowWords = std::uint64_t(rowCount) * rows_.wordsPerRow;
    const std::uint64_t words = rowWords + (lang ? (std::uint64_t(n) + 1) / 2 : 0);
    std::uint64_t* p = words > 0xFFFFFFFFull ? nullptr : output._elementBits.Extend(static_cast<std::uint32_t>(words));
    if (!p && words) {
        output._elementBits.demand = std::max<std::uint64_t>(output._elementBits.demand, words);
        rows_ = StateRows{};
        return Core::Status::Fail(Core::Error::ArenaFull);
    }
    std::fill(p, p + words, 0);
    writable_ = p;
    rows_.words = p;
    const Ids& ids = Ids::Get();

    if (lang) {
        std::uint64_t* sources = p + rowWords;
        rows_.languageSources = sources;
        for (std::uint32_t e = 0; e < n; ++e) {
            bool own = view_.Attribute(e, ids.lang, "lang").has_value();
            if (!own && view_.kind[e] != kHtml) own = view_.Attribute(e, 0, "xml:lang").has_value();
            const std::uint32_t s = own ? e : view_.parent[e] == kNoElement ? kNoElement : LanguageSource(view_.parent[e]);
            sources[e / 2] |= std::uint64_t(s) << (32 * (e % 2));
        }
    }
    if (info.testsDir) ComputeDirection();
    if (info.testsChecked) ComputeChecked();
    if (info.testsDefaultOrIndeterminate) ComputeDefaults();
    if (info.hasEntries) {
        insideHas_ = true;
        ComputeHas(output);
        insideHas_ = false;
    }
    writable_ = nullptr;
    ofPositions_.clear();
    if (listFull_) {
        output._hasWitnesses.demand = std::max<std::uint64_t>(output._hasWitnesses.demand, output._hasWitnesses.limit + 1);
        return Core::Status::Fail(Core::Error::ArenaFull);
    }
    std::sort(output._hasWitnesses.begin(), output._hasWitnesses.end(), [](const Css::HasWitness& a, const Css::HasWitness& b) {
        return a.row != b.row ? a.row < b.row : a.element < b.element;
    });
    rows_.conditionalHas = std::span<const Css::HasWitness>(output._hasWitnesses.items, output._hasWitnesses.count);
    return Core::Status::Ok();
}

void SelectorMatcher::ComputeChecked() {
    const Ids& ids = Ids::Get();
    for (std::uint32_t e = view_.ElementCount(); e-- > 0;) {
        if ((IsHtmlElementOf(e, ids.input) && TypeIs(e, {"checkbox", "radio"}) && Has(e, ids.checked, "checked")) ||
            (IsHtmlElementOf(e, ids.option) && Has(e, ids.selected, "selected")))
            SetRowBit(kRowChecked, e, true);
        if (IsHtmlElementOf(e, ids.select) && !Has(e, ids.multiple, "multiple")) SelectOptions(e);
    }
}

void SelectorMatcher::SelectOptions(std::uint32_t select) {
    const Ids& ids = Ids::Get();
    const std::uint32_t end = After(select);
    std::uint32_t lastSelected = kNoElement, firstEnabled = kNoElement;
    for (std::uint32_t e = select + 1; e < end;) {
        if (IsHtmlElementOf(e, ids.select) || IsHtmlElementOf(e, ids.datalist) ||
            (IsHtmlElementOf(e, ids.optgroup) && OwningOptgroup(e) != kNoElement)) {
            e = After(e);
            continue;
        }
        if (!IsHtmlElementOf(e, ids.option)) {
            ++e;
            continue;
        }
        const bool disabled = Has(e, ids.disabled, "disabled") || OptgroupDisabled(e);
        if (RowBit(kRowChecked, e)) {
            SetRowBit(kRowChecked, e, false);
            lastSelected = e;
        }
        if (!disabled && firstEnabled == kNoElement) firstEnabled = e;
        e = After(e);  // an option's own subtree holds no options of this select
    }
    if (lastSelected != kNoElement) SetRowBit(kRowChecked, lastSelected, true);
    else if (firstEnabled != kNoElement && IsDropDown(select)) SetRowBit(kRowChecked, firstEnabled, true);
}

bool SelectorMatcher::IsDropDown(std::uint32_t select) {
    const auto size = Value(select, Ids::Get().size, "size");
    if (!size) return true;
    std::size_t i = 0;
    while (i < size->size() && ((*size)[i] == ' ' || (*size)[i] == '\t' || (*size)[i] == '\n' || (*size)[i] == '\f' ||
                                (*size)[i] == '\r' || (*size)[i] == '+'))
        ++i;
    std::uint64_t v = 0;
    bool digits = false, overflow = false;
    for (; i < size->size() && (*size)[i] >= '0' && (*size)[i] <= '9'; ++i) {
        digits = true;
        v = v * 10 + static_cast<std::uint64_t>((*size)[i] - '0');
        if (v > 0xFFFFFFFFull) overflow = true, v = 0xFFFFFFFFull + 1;
    }
    return !(digits && (overflow || v > 1));
}

std::uint32_t SelectorMatcher::FormOwner(std::uint32_t e) {
    const Ids& ids = Ids::Get();
    if (const auto form = Value(e, ids.formAttribute, "form")) {
        const std::string wanted(*form);
        for (std::uint32_t f = 0; f < view_.ElementCount(); ++f) {
            if (!IsHtmlElementOf(f, ids.form)) continue;
            const auto id = Value(f, ids.id, "id");
            if (id && *id == wanted) return f;
        }
        return kNoElement;
    }
    for (std::uint32_t p = view_.parent[e]; p != kNoElement; p = view_.parent[p])
        if (IsHtmlElementOf(p, ids.form)) return p;
    return kNoElement;
}

void SelectorMatcher::MarkDefaultButton(std::uint32_t button) {
    const std::uint32_t form = FormOwner(button);
    if (form == kNoElement || RowBit(kRowFormHasDefault, form)) return;
    SetRowBit(kRowFormHasDefault, form, true);
    SetRowBit(kRowDefault, button, true);
}

void SelectorMatcher::ComputeDefaults() {
    const Ids& ids = Ids::Get();
    for (std::uint32_t e = 0; e < view_.ElementCount(); ++e) {
        if (view_.kind[e] != kHtml) continue;
        if (IsHtmlElementOf(e, ids.option)) {
            if (Has(e, ids.selected, "selected")) SetRowBit(kRowDefault, e, true);
        } else if (IsHtmlElementOf(e, ids.progress)) {
            if (!Has(e, ids.value, "value")) SetRowBit(kRowIndeterminate, e, true);
        } else if (IsHtmlElementOf(e, ids.input)) {
            if (TypeIs(e, {"radio"})) {
                if (Has(e, ids.checked, "checked")) SetRowBit(kRowDefault, e, true);
                SetRowBit(kRowIndeterminate, e, true);
                SetRowBit(kRowPendingRadio, e, true);
            } else if (TypeIs(e, {"checkbox"})) {
                if (Has(e, ids.checked, "checked")) SetRowBit(kRowDefault, e, true);
            } else if (TypeIs(e, {"submit", "image"})) {
                MarkDefaultButton(e);
            }
        } else if (IsHtmlElementOf(e, ids.button) && !TypeIs(e, {"reset", "button"})) {
            MarkDefaultButton(e);
        }
    }
    ResolveRadioGroups();
}

void SelectorMatcher::ResolveRadioGroups() {
    const Ids& ids = Ids::Get();
    const std::uint32_t n = view_.ElementCount();
    for (std::uint32_t b = 0; b < n; ++b) {
        if (!RowBit(kRowPendingRadio, b)) continue;
        const auto bName = Value(b, ids.name, "name");
        const std::string name = bName ? std::string(*bName) : std::string();
        std::vector<std::uint32_t> group = {b};
        if (!name.empty()) {
            const std::uint32_t owner = FormOwner(b);
            for (std::uint32_t x = b + 1; x < n; ++x) {
                if (!RowBit(kRowPendingRadio, x)) continue;
                const auto xName = Value(x, ids.name, "name");
                if (xName && *xName == name && FormOwner(x) == owner) group.push_back(x);
            }
        }
        bool checked = false;
        for (std::uint32_t m : group) checked |= Has(m, ids.checked, "checked");
        for (std::uint32_t m : group) {
            SetRowBit(kRowPendingRadio, m, false);
            if (checked) SetRowBit(kRowIndeterminate, m, false);
        }
    }
}

bool SelectorMatcher::IsRtl(std::uint32_t e, bool parentRtl, bool hasDir) {
    const Ids& ids = Ids::Get();
    if (hasDir) {
        const std::string dir(Value(e, ids.dir, "dir").value_or(""));
        if (EqualsIgnoreAsciiCase(dir, "ltr")) return false;
        if (EqualsIgnoreAsciiCase(dir, "rtl")) return true;
        if (EqualsIgnoreAsciiCase(dir, "auto")) return view_.IsRightToLeft(e);
    }
    if (IsHtmlElementOf(e, ids.bdi)) return view_.IsRightToLeft(e);
    if (IsHtmlElementOf(e, ids.input) && TypeIs(e, {"tel"})) return false;
    return parentRtl;
}

void SelectorMatcher::ComputeDirection() {
    const std::uint32_t row = rows_.directionRow;
    for (std::uint32_t e = 0; e < view_.ElementCount(); ++e) {
        const bool parentRtl = view_.parent[e] != kNoElement && RowBit(row, view_.parent[e]);
        const bool rtl = view_.kind[e] == kHtml ? IsRtl(e, parentRtl, Has(e, Ids::Get().dir, "dir")) : parentRtl;
        SetRowBit(row, e, rtl);
    }
}

void SelectorMatcher::AddWitness(std::uint32_t row, std::uint32_t element, const Css::StateSet& set) {
    if (!output_ || !output_->_hasWitnesses.Append(Css::HasWitness{row, element, set})) listFull_ = true;
}

bool SelectorMatcher::HasMark(const Css::SelectorRecord& s, std::uint32_t k, std::uint32_t y, std::uint32_t base,
                              bool conditional, const Css::StateSet& set) {
    if (RowBit(base + k, y)) return false;
    SetRowBit(base + k, y, true);
    const std::uint32_t g = s.compoundCount;
    if (k + 1 < g) {
        Css::StateSet next = set;
        if (MatchCompound(s.firstCompound + k + 1, y, conditional, next)) HasWalk(s, k + 1, y, base, conditional, next);
    } else if (conditional) {
        AddWitness(base + k, y, set);
    }
    return true;
}

void SelectorMatcher::HasWalk(const Css::SelectorRecord& s, std::uint32_t k, std::uint32_t x, std::uint32_t base,
                              bool conditional, const Css::StateSet& set) {
    switch (context_._compounds.items[s.firstCompound + k].combinator) {
        case Css::kDescendant:
            for (std::uint32_t y = view_.parent[x]; y != kNoElement && HasMark(s, k, y, base, conditional, set);
                 y = view_.parent[y]) {
            }
            break;
        case Css::kChild:
            if (view_.parent[x] != kNoElement) HasMark(s, k, view_.parent[x], base, conditional, set);
            break;
        case Css::kNextSibling:
            if (view_.previousSibling[x] != kNoElement) HasMark(s, k, view_.previousSibling[x], base, conditional, set);
            break;
        case Css::kSubsequentSibling:
            for (std::uint32_t y = view_.previousSibling[x]; y != kNoElement && HasMark(s, k, y, base, conditional, set);
                 y = view_.previousSibling[y]) {
            }
            break;
        default: break;
    }
}

void SelectorMatcher::ComputeHas(Css::CascadeOutput& output) {
    const Css::SelectorIndexInfo& info = context_.indexInfo;
    const std::uint32_t n = view_.ElementCount();
    // The :has() index's attribute keys per element, in the output's per-element words.
    AttributeKey keys[32];
    const std::uint32_t keyCount = std::min<std::uint32_t>(info.attributeSlotCount[1], 32);
    for (std::uint32_t i = 0; i < keyCount; ++i) {
        const std::string_view name = context_.TextAt(info.attributeSlots[1][i][0], info.attributeSlots[1][i][1]);
        keys[i] = AttributeKey{DomView::AttributeId(name).value_or(0), name};
    }
    std::span<std::uint32_t> words(reinterpret_cast<std::uint32_t*>(output.elementWords32.items),
                                   std::min<std::uint64_t>(output.elementWords32.count, n));
    view_.AttributePresence(std::span<const AttributeKey>(keys, keyCount), words);
    for (std::uint32_t e = 0; e < n; ++e) {
        const Css::ElementKeys ek{view_.idAtom[e] ? view_.idAtom[e] : Css::kNoKey, view_.classes[e], view_.kind[e],
                                  view_.elementId[e], e < words.size() ? words[e] : 0};
        // Matching below never asks the index again, so the context's candidate list stays put.
        for (std::uint64_t c : Css::CandidateSelectors(context_, ek, 1)) {
            const std::uint32_t r = static_cast<std::uint32_t>(c >> 32);
            const Css::SelectorRecord& s = context_._argumentSelectors.items[static_cast<std::uint32_t>(c)];
            const std::uint32_t g = s.compoundCount;
            Css::StateSet none{};
            if (MatchCompound(s.firstCompound, e, false, none)) HasWalk(s, 0, e, r, false, none);
            if (s.flags & Css::kSelectorStateDependent) {
                Css::StateSet set{};
                if (MatchCompound(s.firstCompound, e, true, set)) HasWalk(s, 0, e, r + g, true, set);
            }
        }
    }
}

}  // namespace Oskeldar::Brevanta::Compile
