/*
 * Decides whether an element of the DomView matches a compiled selector, and under which
 * user-action states. MatchComplex walks the compounds outwards from the tested element,
 * MatchCompound tests one compound on one element, and MatchFunctional handles the pseudo-classes
 * with arguments, which may lead back into MatchComplex. A user-action state is not answered here:
 * with `allow` set it goes into the caller's StateSet as a condition, without it the match fails.
 * The checked, :has() and direction answers are read from bit rows in rows_, so those must be
 * filled before their selectors are asked. Sibling positions are computed for the whole document
 * at once and kept in nth_ and ofPositions_.
 */
#include "Compile/SelectorMatcher.h"

#include <algorithm>
#include <unordered_map>

#include "Css/Selector.h"
#include "Host/AsciiText.h"
#include "Html/NameTables.h"

namespace Oskeldar::Brevanta::Compile {

namespace {

using Quorvane::EqualsIgnoreAsciiCase;
namespace Names = Html::ElementNames;
namespace Attrs = Html::AttributeNames;

constexpr std::uint8_t kMatcherHtml = static_cast<std::uint8_t>(Html::NodeKind::HtmlElement);
// The `kind` of a StateCondition: whether the state has to be present on the element or absent
// from it.
constexpr std::uint8_t kMustHold = 0, kMustNotHold = 2;

// Element and attribute ids the states are decided by.
struct StateNames {
    // Element ids fit 8 bits and attribute ids 16. An id of 0 means the name table had no such
    // name, which is why IsHtmlElementOf refuses 0.
    std::uint8_t a, area, button, input, select, textarea, optgroup, option, fieldset, legend, datalist, form, details,
        dialog, progress, bdi;
    // `form_` is the attribute; the plain name is already taken by the element id above.
    std::uint16_t href, disabled, checked, selected, type, multiple, size, lang, dir, readonly, contenteditable,
        required, placeholder, value, name, form_, open, is, id;

    // Looked up on the first call and shared afterwards. The initialisation of a function-local
    // static runs once even when several threads arrive together.
    static const StateNames& Get() {
        static const StateNames n = [] {
            auto el = [](std::string_view s) { return Names::Lookup(1, s).value_or(0); };
            auto at = [](std::string_view s) { return Attrs::Id(s).value_or(0); };
            StateNames x{};
            x.a = el("a"), x.area = el("area"), x.button = el("button"), x.input = el("input");
            x.select = el("select"), x.textarea = el("textarea"), x.optgroup = el("optgroup");
            x.option = el("option"), x.fieldset = el("fieldset"), x.legend = el("legend");
            x.datalist = el("datalist"), x.form = el("form"), x.details = el("details"), x.dialog = el("dialog");
            x.progress = el("progress"), x.bdi = el("bdi");
            x.href = at("href"), x.disabled = at("disabled"), x.checked = at("checked"), x.selected = at("selected");
            x.type = at("type"), x.multiple = at("multiple"), x.size = at("size"), x.lang = at("lang");
            x.dir = at("dir"), x.readonly = at("readonly"), x.contenteditable = at("contenteditable");
            x.required = at("required"), x.placeholder = at("placeholder"), x.value = at("value");
            x.name = at("name"), x.form_ = at("form"), x.open = at("open"), x.is = at("is"), x.id = at("id");
            return x;
        }();
        return n;
    }
};

// Selector component ids of the user-action pseudo-classes, in the order of their bits.
constexpr std::uint8_t kActionStates[5] = {35, 1, 28, 29, 30};

}  // namespace

// ---- document keys ----

std::uint8_t DomDocumentKeys::ElementName(std::uint32_t ns, std::string_view name) const {
    // A namespace outside 1..3 and an unknown name both give 0, so a caller can't tell the two
    // apart.
    if (ns < 1 || ns > 3) return 0;
    return DomView::ElementNameId(static_cast<std::uint8_t>(ns), name).value_or(0);
}
std::optional<std::uint32_t> DomDocumentKeys::Interned(std::string_view name) const { return view_.NameKey(name); }
// Nothing means the document holds no such atom, so no element can carry that id or class.
std::optional<std::uint32_t> DomDocumentKeys::IdKey(std::string_view id) const {
    const Html::AtomLookup a = view_.FindAtom(id);
    if (!a.found) return std::nullopt;
    return a.id;
}
// Classes and ids share one atom table, so the same text gives the same key for both.
std::optional<std::uint32_t> DomDocumentKeys::ClassKey(std::string_view name) const { return IdKey(name); }
// 0 stands for a name without a fixed id. MatchCompound hands the name's text to the view along
// with this key.
std::uint32_t DomDocumentKeys::AttributeKey(std::string_view name) const {
    return DomView::AttributeId(name).value_or(0);
}

// ---- matcher ----

SelectorMatcher::SelectorMatcher(Css::StyleContext& context, DomView& view) : context_(context), view_(view) {}

// Adds a condition that must hold together with those already in the set. The search for a
// duplicate comes before the capacity test, so a set already holding four still accepts a repeat
// of one of them; a fifth distinct condition returns false, and callers treat that as no match.
bool SelectorMatcher::AddCondition(Css::StateSet& set, std::uint8_t kind, std::uint8_t state, std::uint32_t element) {
    for (std::uint32_t i = 0; i < set.count; ++i) {
        const Css::StateCondition& c = set.conditions[i];
        if (c.kind == kind && c.state == state && c.value == element) return true;
    }
    if (set.count >= 4) return false;
    set.conditions[set.count++] = Css::StateCondition{kind, state, {0, 0}, element};
    return true;
}

// One bit per element, 64 to a word: element 130 is bit 2 of word 2 in its row. A missing table,
// row or word reads as false. The index is widened to 64 bits because row times wordsPerRow could
// overflow 32.
bool SelectorMatcher::RowBit(std::uint32_t row, std::uint32_t e) const noexcept {
    if (!rows_.words || row >= rows_.rowCount || e / 64 >= rows_.wordsPerRow) return false;
    return (rows_.words[std::uint64_t(row) * rows_.wordsPerRow + e / 64] >> (e % 64)) & 1;
}

// The range test comes first because it guards the array reads after it. Refusing id 0 keeps a
// name missing from the table from matching elements whose own id is 0.
bool SelectorMatcher::IsHtmlElementOf(std::uint32_t e, std::uint8_t id) const noexcept {
    return e < view_.ElementCount() && view_.kind[e] == kMatcherHtml && view_.elementId[e] == id && id != 0;
}

bool SelectorMatcher::Has(std::uint32_t e, std::uint16_t id, std::string_view name) {
    return view_.Attribute(e, id, name).has_value();
}
std::optional<std::string_view> SelectorMatcher::Value(std::uint32_t e, std::uint16_t id, std::string_view name) {
    return view_.Attribute(e, id, name);
}
// False when there is no type attribute at all. Callers list the types they exclude, so an input
// without a type, or with an unlisted one, passes as an ordinary text input.
bool SelectorMatcher::TypeIs(std::uint32_t e, std::initializer_list<std::string_view> types) {
    const auto t = Value(e, StateNames::Get().type, "type");
    if (!t) return false;
    for (std::string_view s : types)
        if (EqualsIgnoreAsciiCase(*t, s)) return true;
    return false;
}

// Conditions are only ever appended, so putting the count back is enough to drop those a failed
// attempt left behind.
bool SelectorMatcher::TryComplex(const Css::SelectorRecord& s, std::uint32_t e, bool allow, Css::StateSet& set) {
    const std::uint8_t count = set.count;
    if (MatchComplex(s, 0, e, allow, set)) return true;
    set.count = count;
    return false;
}

// Matches compound k on e, then looks for an element for compound k + 1 where the combinator
// allows. For `ul > li a`, k = 0 tests `a` on e, k = 1 tries `li` on each ancestor and k = 2 tries
// `ul` on that item's parent. If the nearest `li` has some other parent, the walk goes on to the
// next ancestor. On failure the set is as it was on entry.
bool SelectorMatcher::MatchComplex(const Css::SelectorRecord& s, std::uint32_t k, std::uint32_t e, bool allow,
                                   Css::StateSet& set) {
    const std::uint8_t count = set.count;
    const std::uint32_t index = s.firstCompound + k;
    if (!MatchCompound(index, e, allow, set)) {
        set.count = count;
        return false;
    }
    if (k + 1 >= s.compoundCount) return true;
    // Two marks are needed: a failed candidate rolls back to `after`, which keeps this compound's
    // own conditions, while failure of the whole call rolls back to `count`.
    const std::uint8_t after = set.count;
    auto tryAt = [&](std::uint32_t x) {
        if (MatchComplex(s, k + 1, x, allow, set)) return true;
        set.count = after;
        return false;
    };
    switch (context_._compounds.items[index].combinator) {
        case Css::kDescendant:
            for (std::uint32_t p = view_.parent[e]; p != kNoElement; p = view_.parent[p])
                if (tryAt(p)) return true;
            break;
        case Css::kChild:
            if (view_.parent[e] != kNoElement && tryAt(view_.parent[e])) return true;
            break;
        case Css::kNextSibling:
            if (view_.previousSibling[e] != kNoElement && tryAt(view_.previousSibling[e])) return true;
            break;
        case Css::kSubsequentSibling:
            for (std::uint32_t p = view_.previousSibling[e]; p != kNoElement; p = view_.previousSibling[p])
                if (tryAt(p)) return true;
            break;
        default: break;
    }
    set.count = count;
    return false;
}

// Runs the tests that need no state first and the functional ones last. It may return false with
// conditions already added, so the caller has to restore the count, as MatchComplex does.
bool SelectorMatcher::MatchCompound(std::uint32_t index, std::uint32_t e, bool allow, Css::StateSet& set) {
    if (index >= context_._compounds.count || e >= view_.ElementCount()) return false;
    const Css::CompoundRecord& c = context_._compounds.items[index];
    if ((c.nameBits & 2) || (c.flags & Css::kCompoundNeverMatches)) return false;
    if (c.nameBits & 1) {
        // With a namespace mask, typeKey packs one element id byte per namespace: kind 1 is
        // compared with bits 8..15, kind 2 with bits 16..23. Kinds of 4 and up are refused before
        // the shift. Without a mask, typeKey is a single name key, compared whatever the element's
        // kind.
        if (c.namespaceMask) {
            const std::uint8_t ns = view_.kind[e];
            if (ns >= 4 || !(c.namespaceMask & (1u << ns)) || ((c.typeKey >> (8 * ns)) & 0xFF) != view_.elementId[e])
                return false;
        } else if (c.typeKey != view_.nameKey[e]) {
            return false;
        }
    }
    // Here kNoKey means the compound asks for no id. In the class list below the same value marks
    // a class that can't match.
    if (c.idKey != Css::kNoKey && view_.idAtom[e] != c.idKey) return false;
    for (std::uint32_t i = 0; i < c.classCount; ++i) {
        const std::uint32_t key = context_.classKeys.items[c.firstClass + i];
        const auto& classes = view_.classes[e];
        if (key == Css::kNoKey || std::find(classes.begin(), classes.end(), key) == classes.end()) return false;
    }
    for (std::uint32_t i = 0; i < c.attributeCount; ++i) {
        const Css::AttributeSelectorRecord& a = context_._attributes.items[c.firstAttribute + i];
        const auto value = view_.Attribute(e, static_cast<std::uint16_t>(a.lookupHint),
                                           context_.TextAt(a.nameOffset, a.nameLength));
        if (!value || !Css::MatchAttributeValue(context_, a, *value)) return false;
    }
    if (!MatchSimpleFlags(c, e)) return false;
    // Whether these states hold isn't known here. Each one asked for becomes a condition on this
    // very element, which may be an ancestor or sibling of the one being matched.
    if (c.userActions) {
        if (!allow) return false;
        for (int b = 0; b < 5; ++b)
            if ((c.userActions & (1u << b)) && !AddCondition(set, kMustHold, kActionStates[b], e)) return false;
    }
    return MatchFunctional(c, e, allow, set);
}

// The tests here give a plain yes or no and never touch the StateSet, so they need neither `allow`
// nor a rollback.
bool SelectorMatcher::MatchSimpleFlags(const Css::CompoundRecord& c, std::uint32_t e) {
    const std::uint16_t f = c.flags;
    if ((f & Css::kCompoundRoot) && view_.parent[e] != kNoElement) return false;
    if ((f & Css::kCompoundFirstChild) && view_.previousSibling[e] != kNoElement) return false;
    if ((f & Css::kCompoundLastChild) && view_.nextSibling[e] != kNoElement) return false;
    // Kind is compared as well as name, so equal names in different namespaces are different
    // types.
    auto sameType = [&](std::uint32_t x) { return view_.kind[x] == view_.kind[e] && view_.nameKey[x] == view_.nameKey[e]; };
    if (f & Css::kCompoundFirstOfType)
        for (std::uint32_t x = view_.previousSibling[e]; x != kNoElement; x = view_.previousSibling[x])
            if (sameType(x)) return false;
    if (f & Css::kCompoundLastOfType)
        for (std::uint32_t x = view_.nextSibling[e]; x != kNoElement; x = view_.nextSibling[x])
            if (sameType(x)) return false;
    if (f & (Css::kCompoundEnabled | Css::kCompoundDisabled)) {
        const StateNames& n = StateNames::Get();
        // An element outside this list is neither enabled nor disabled, so both flags fail on it
        // instead of one being the opposite of the other.
        const bool control = IsHtmlElementOf(e, n.button) || IsHtmlElementOf(e, n.input) ||
                             IsHtmlElementOf(e, n.select) || IsHtmlElementOf(e, n.textarea) ||
                             IsHtmlElementOf(e, n.optgroup) || IsHtmlElementOf(e, n.option) ||
                             IsHtmlElementOf(e, n.fieldset);
        if (!control) return false;
        const bool disabled = IsDisabled(e);
        if ((f & Css::kCompoundEnabled) && disabled) return false;
        if ((f & Css::kCompoundDisabled) && !disabled) return false;
    }
    if ((f & Css::kCompoundChecked) && !RowBit(0, e)) return false;
    if ((f & Css::kCompoundTarget) && e != view_.target) return false;
    if (f & Css::kCompoundLink) {
        const StateNames& n = StateNames::Get();
        if (!(IsHtmlElementOf(e, n.a) || IsHtmlElementOf(e, n.area)) || !Has(e, n.href, "href")) return false;
    }
    return true;
}

// All functional parts of the compound must hold, so the first failure ends the loop. Conditions
// gathered by earlier parts stay in the set until the caller rolls back.
bool SelectorMatcher::MatchFunctional(const Css::CompoundRecord& c, std::uint32_t e, bool allow, Css::StateSet& set) {
    for (std::uint32_t i = 0; i < c.logicalCount; ++i) {
        const Css::LogicalRecord& l = context_._logicals.items[c.firstLogical + i];
        auto argument = [&](std::uint32_t a) -> const Css::SelectorRecord& {
            return context_._argumentSelectors.items[l.firstArgument + a];
        };
        switch (l.kind) {
            case Css::kLogicalIs:
            case Css::kLogicalWhere: {
                bool held = false;
                // Arguments are tried twice, first without conditions. For `:is(:hover, .a)` on an
                // element of class `a`, the first pass finds `.a` and the match stays
                // unconditional; a single pass in order would have tied it to hover.
                for (std::uint32_t a = 0; a < l.argumentCount && !held; ++a) held = TryComplex(argument(a), e, false, set);
                for (std::uint32_t a = 0; a < l.argumentCount && !held && allow; ++a)
                    held = TryComplex(argument(a), e, true, set);
                if (!held) return false;
                break;
            }
            case Css::kLogicalNot:
                for (std::uint32_t a = 0; a < l.argumentCount; ++a) {
                    const Css::SelectorRecord& arg = argument(a);
                    // The argument's conditions say when the argument matches, the reverse of what
                    // is wanted, so they are kept apart from the caller's set.
                    Css::StateSet fresh{};
                    const bool dynamic = (arg.flags & Css::kSelectorStateDependent) != 0;
                    if (!TryComplex(arg, e, dynamic, fresh)) continue;
                    // No conditions means the argument matches outright, so :not() fails. With
                    // conditions the answer hangs on state, which is also a failure when the
                    // caller allows none.
                    if (fresh.count == 0 || !allow) return false;
                    const Css::StateCondition& first = fresh.conditions[0];
                    if (!AddCondition(set, kMustNotHold, first.state, first.value)) return false;
                }
                break;
            case Css::kLogicalHas:
                if (!MatchHas(l, e, allow, set)) return false;
                break;
            case Css::kLogicalState:
                if (!MatchState(l, e)) return false;
                break;
            default:
                if (!MatchNth(l, e)) return false;
                break;
        }
    }
    return true;
}

// One-based position found by walking the sibling chain, so its cost grows with the number of
// siblings. ComputeNthPositions uses it only where the element order doesn't let it reuse a
// neighbour's result.
std::uint32_t SelectorMatcher::SiblingPosition(std::uint32_t e, bool fromEnd, bool ofType) const noexcept {
    std::uint32_t b = 1;
    const auto& step = fromEnd ? view_.nextSibling : view_.previousSibling;
    for (std::uint32_t x = step[e]; x != kNoElement; x = step[x])
        if (!ofType || (view_.kind[x] == view_.kind[e] && view_.nameKey[x] == view_.nameKey[e])) ++b;
    return b;
}

// Fills all four position tables in one forward and one backward pass, so that later :nth-*()
// tests are plain lookups.
void SelectorMatcher::ComputeNthPositions() {
    const std::uint32_t n = view_.ElementCount();
    NthPositions& p = nth_;
    p.fromStart.assign(n, 1);
    p.fromEnd.assign(n, 1);
    p.typeFromStart.assign(n, 1);
    p.typeFromEnd.assign(n, 1);
    // Siblings come in tree order, so a previous sibling's position is known before its
    // next sibling's (and the other way round going backwards). The same-type counts run
    // per parent and type.
    struct KeyHash {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint32_t>& k) const noexcept {
            return std::hash<std::uint64_t>()(k.first * 0x9E3779B97F4A7C15ull ^ k.second);
        }
    };
    std::unordered_map<std::pair<std::uint64_t, std::uint32_t>, std::uint32_t, KeyHash> ofType;
    auto typeKey = [&](std::uint32_t e) {
        // The parent is shifted by 8 to leave the low byte for the kind, so the two can't run into
        // each other.
        return std::pair<std::uint64_t, std::uint32_t>{(std::uint64_t(view_.parent[e]) << 8) | view_.kind[e],
                                                       view_.nameKey[e]};
    };
    for (std::uint32_t e = 0; e < n; ++e) {
        const std::uint32_t prev = view_.previousSibling[e];
        p.fromStart[e] = prev == kNoElement ? 1 : prev < e ? p.fromStart[prev] + 1 : SiblingPosition(e, false, false);
        // After this loop the map holds the total for each parent and type. The backward loop
        // depends on that.
        p.typeFromStart[e] = ++ofType[typeKey(e)];
        ++nthSteps;
    }
    for (std::uint32_t e = n; e-- > 0;) {
        const std::uint32_t next = view_.nextSibling[e];
        p.fromEnd[e] = next == kNoElement ? 1 : next > e ? p.fromEnd[next] + 1 : SiblingPosition(e, true, false);
        // Total minus position from the start, plus one: the second of three `li` siblings is 3 -
        // 2 + 1 = 2 from the end.
        p.typeFromEnd[e] = ofType[typeKey(e)] - p.typeFromStart[e] + 1;
        ++nthSteps;
    }
    p.ready = true;
}

// Gives each element's one-based position among the siblings that match the argument list, or 0 if
// the element itself doesn't match. Computed for all elements on the first request and then found
// by key. A later call may append to ofPositions_, so read the entry at once, as MatchNth does.
const std::vector<std::uint32_t>& SelectorMatcher::OfSelectorPositions(const Css::LogicalRecord& l, bool fromEnd) {
    // The direction takes bit 1 and insideHas_ bit 0, with the argument count starting at bit 2.
    // insideHas_ belongs in the key because a nested :has() is always false there, so the same
    // arguments can give other positions.
    const std::uint64_t key = std::uint64_t(l.firstArgument) << 32 | std::uint64_t(l.argumentCount) << 2 |
                              (fromEnd ? 2u : 0u) | (insideHas_ ? 1u : 0u);
    for (const OfPositions& o : ofPositions_)
        if (o.key == key) return o.position;
    const std::uint32_t n = view_.ElementCount();
    std::vector<std::uint32_t> matching(n, 0);
    for (std::uint32_t x = 0; x < n; ++x) {
        for (std::uint32_t a = 0; a < l.argumentCount; ++a) {
            ++nthSteps;
            Css::StateSet ignored{};
            // Tried without `allow`: an argument that matches only under a user action isn't
            // counted.
            if (TryComplex(context_._argumentSelectors.items[l.firstArgument + a], x, false, ignored)) {
                matching[x] = 1;
                break;
            }
        }
    }
    // Running counts along each sibling chain: an element's count is its own match plus its
    // nearer sibling's running count (the previous one, or the next one from the end).
    std::vector<std::uint32_t> running(n, 0), position(n, 0);
    const auto& step = fromEnd ? view_.nextSibling : view_.previousSibling;
    // Siblings matching as 1, 0, 1 get running counts 1, 1, 2 and positions 1, 0, 2. The middle
    // one passes its count on but has no position of its own.
    auto visit = [&](std::uint32_t x) {
        const std::uint32_t s = step[x];
        const bool known = s != kNoElement && (fromEnd ? s > x : s < x);
        std::uint32_t before = 0;
        if (known) {
            before = running[s];
        } else if (s != kNoElement) {
            // The neighbour hasn't been visited yet, so its running count would still read 0;
            // count its matches along the chain instead.
            for (std::uint32_t y = s; y != kNoElement; y = step[y]) before += matching[y];
        }
        running[x] = before + matching[x];
        position[x] = matching[x] ? running[x] : 0;
        ++nthSteps;
    };
    if (fromEnd)
        for (std::uint32_t x = n; x-- > 0;) visit(x);
    else
        for (std::uint32_t x = 0; x < n; ++x) visit(x);
    ofPositions_.push_back(OfPositions{key, std::move(position)});
    return ofPositions_.back().position;
}

// Finds the element's one-based position b, then asks whether b = A*n + B for some n >= 0. With an
// argument list, the element must itself match the list before its position counts.
bool SelectorMatcher::MatchNth(const Css::LogicalRecord& l, std::uint32_t e) {
    const bool fromEnd = l.kind == Css::kLogicalNthLastChild || l.kind == Css::kLogicalNthLastOfType;
    const bool ofType = l.kind == Css::kLogicalNthOfType || l.kind == Css::kLogicalNthLastOfType;
    std::int64_t b;
    ++nthSteps;
    if (l.argumentCount) {
        if (writable_) {
            // While the state rows are being written an argument's answer may still change:
            // count directly.
            auto matchesOne = [&](std::uint32_t x) {
                for (std::uint32_t a = 0; a < l.argumentCount; ++a) {
                    ++nthSteps;
                    Css::StateSet ignored{};
                    if (TryComplex(context_._argumentSelectors.items[l.firstArgument + a], x, false, ignored)) return true;
                }
                return false;
            };
            if (!matchesOne(e)) return false;
            b = 1;
            const auto& step = fromEnd ? view_.nextSibling : view_.previousSibling;
            for (std::uint32_t x = step[e]; x != kNoElement; x = step[x])
                if (matchesOne(x)) ++b;
        } else {
            b = OfSelectorPositions(l, fromEnd)[e];
            if (b == 0) return false;
        }
    } else {
        if (!nth_.ready) ComputeNthPositions();
        b = ofType ? (fromEnd ? nth_.typeFromEnd[e] : nth_.typeFromStart[e]) : (fromEnd ? nth_.fromEnd[e] : nth_.fromStart[e]);
    }
    // In 64 bits: B may be as low as -2147483647, so b - B overflows 32 bits.
    const std::int64_t A = static_cast<std::int32_t>(l.parameter1), B = static_cast<std::int32_t>(l.parameter2);
    // Also keeps the division below from dividing by zero.
    if (A == 0) return b == B;
    const std::int64_t d = b - B;
    // For `2n+1`, b = 3 gives d = 2, remainder 0 and quotient 1, a match. For `-n+3`, b = 2 gives
    // d = -1 and quotient 1, a match, while b = 4 gives quotient -1 and fails. The remainder may
    // be negative, but only zero matters.
    return d % A == 0 && d / A >= 0;
}

// Reads answers worked out beforehand instead of searching the tree. parameter1 is the first row
// of this :has(); all ones means it has none. Inside another :has() the answer is false.
bool SelectorMatcher::MatchHas(const Css::LogicalRecord& l, std::uint32_t e, bool allow, Css::StateSet& set) {
    if (insideHas_ || l.parameter1 == 0xFFFFFFFFu || !rows_.words) return false;
    std::uint32_t r = l.parameter1;
    struct Conditional {
        std::uint32_t row;
    };
    Conditional pending[64];
    std::uint32_t pendingCount = 0;
    for (std::uint32_t i = 0; i < l.argumentCount; ++i) {
        const Css::SelectorRecord& s = context_._argumentSelectors.items[l.firstArgument + i];
        const std::uint32_t g = s.compoundCount;
        // An argument of g compounds owns g rows, or 2g if it depends on state; the last row of
        // each half holds its answer. With r = 5 and g = 2, row 6 is the unconditional answer, row
        // 8 the conditional one, and the next argument starts at row 9.
        if (RowBit(r + g - 1, e)) return true;
        const bool conditional = (s.flags & Css::kSelectorStateDependent) != 0;
        // Only noted for now: a later argument may still match unconditionally, which adds nothing
        // to the set.
        if (conditional && pendingCount < 64) pending[pendingCount++] = {r + 2 * g - 1};
        r += conditional ? 2 * g : g;
    }
    if (!allow) return false;
    for (std::uint32_t i = 0; i < pendingCount; ++i) {
        if (!RowBit(pending[i].row, e)) continue;
        // The bit says that a conditional match exists; the witness says under which conditions.
        // The search relies on conditionalHas being sorted by row, then element.
        const auto it = std::lower_bound(rows_.conditionalHas.begin(), rows_.conditionalHas.end(),
                                         std::pair(pending[i].row, e), [](const Css::HasWitness& c, auto key) {
                                             return c.row != key.first ? c.row < key.first : c.element < key.second;
                                         });
        if (it == rows_.conditionalHas.end() || it->row != pending[i].row || it->element != e) continue;
        const std::uint8_t count = set.count;
        bool fits = true;
        for (std::uint32_t k = 0; k < it->set.count && fits; ++k)
            fits = AddCondition(set, it->set.conditions[k].kind, it->set.conditions[k].state, it->set.conditions[k].value);
        if (fits) return true;
        // Drops the witness's conditions that did fit, so the next candidate starts from the
        // caller's set.
        set.count = count;
    }
    return false;
}

// The low byte of parameter1 selects the state. Its upper bits and parameter2 carry operands: a
// text length and offset for the language test, 0 or 1 for the direction.
bool SelectorMatcher::MatchState(const Css::LogicalRecord& l, std::uint32_t e) {
    const StateNames& n = StateNames::Get();
    switch (l.parameter1 & 0xFF) {
        case 0: return !view_.HasChildren(e);
        case 1: return view_.kind[e] == kMatcherHtml && !IsReadWrite(e);
        case 2: return IsReadWrite(e);
        case 3: return RowBit(1, e);
        case 4: return IsRequired(e);
        case 5:
            // Not simply the opposite of IsRequired: elements other than these four controls are
            // neither required nor optional.
            return (IsHtmlElementOf(e, n.button) || IsHtmlElementOf(e, n.input) || IsHtmlElementOf(e, n.select) ||
                    IsHtmlElementOf(e, n.textarea)) &&
                   !IsRequired(e);
        case 6: return RowBit(2, e);
        case 7: {
            if (!Has(e, n.placeholder, "placeholder")) return false;
            // A textarea's content is its children, so the value attribute is asked only of text
            // inputs, where a missing value counts as empty.
            if (IsHtmlElementOf(e, n.textarea)) return !view_.HasChildren(e);
            if (!IsTextField(e)) return false;
            const auto value = Value(e, n.value, "value");
            return !value || value->empty();
        }
        case 8: return (IsHtmlElementOf(e, n.details) || IsHtmlElementOf(e, n.dialog)) && Has(e, n.open, "open");
        case 9: return IsDefined(e);
        case 10: return IsTextField(e);
        case 11: return MatchLang(l, e);
        case 12:
            if (l.parameter2 > 1) return false;
            return RowBit(rows_.directionRow, e) == (l.parameter2 == 1);
        default: return false;
    }
}

// Finds the nearest enclosing optgroup. An option, select or datalist met on the way up ends the
// search, so a group beyond one of them has no effect.
std::uint32_t SelectorMatcher::OwningOptgroup(std::uint32_t e) const noexcept {
    const StateNames& n = StateNames::Get();
    for (std::uint32_t p = view_.parent[e]; p != kNoElement; p = view_.parent[p]) {
        if (IsHtmlElementOf(p, n.optgroup)) return p;
        if (IsHtmlElementOf(p, n.option) || IsHtmlElementOf(p, n.select) || IsHtmlElementOf(p, n.datalist))
            return kNoElement;
    }
    return kNoElement;
}

bool SelectorMatcher::OptgroupDisabled(std::uint32_t e) {
    const std::uint32_t g = OwningOptgroup(e);
    return g != kNoElement && Has(g, StateNames::Get().disabled, "disabled");
}

// An element's own attribute decides first. An option then depends only on its optgroup and an
// optgroup on nothing else; the remaining elements can be disabled by any fieldset above them.
bool SelectorMatcher::IsDisabled(std::uint32_t e) {
    const StateNames& n = StateNames::Get();
    if (Has(e, n.disabled, "disabled")) return true;
    if (IsHtmlElementOf(e, n.option)) return OptgroupDisabled(e);
    if (IsHtmlElementOf(e, n.optgroup)) return false;
    std::uint32_t child = e;
    // `child` trails one step behind `p`, so it is the direct child of the fieldset through which
    // e is reached. The `continue` below still runs this update.
    for (std::uint32_t p = view_.parent[e]; p != kNoElement; child = p, p = view_.parent[p]) {
        if (!IsHtmlElementOf(p, n.fieldset) || !Has(p, n.disabled, "disabled")) continue;
        // Inside the fieldset's first legend the fieldset does not disable.
        bool firstLegend = IsHtmlElementOf(child, n.legend);
        for (std::uint32_t s = view_.previousSibling[child]; firstLegend && s != kNoElement; s = view_.previousSibling[s])
            if (IsHtmlElementOf(s, n.legend)) firstLegend = false;
        // An exempting legend speaks only for its own fieldset, so the walk goes on and an outer
        // disabled fieldset can still disable e.
        if (!firstLegend) return true;
    }
    return false;
}

// Inputs and textareas are decided by their own type, readonly and disabled state and never reach
// contenteditable; other elements are decided by it alone.
bool SelectorMatcher::IsReadWrite(std::uint32_t e) {
    const StateNames& n = StateNames::Get();
    if (IsHtmlElementOf(e, n.input)) {
        if (TypeIs(e, {"hidden", "checkbox", "radio", "range", "color", "file", "submit", "image", "reset", "button"}))
            return false;
        return !Has(e, n.readonly, "readonly") && !IsDisabled(e);
    }
    if (IsHtmlElementOf(e, n.textarea)) return !Has(e, n.readonly, "readonly") && !IsDisabled(e);
    return IsEditable(e);
}

// The nearest HTML element, from e upwards, with a recognised contenteditable value decides. Any
// other value is passed over as if the attribute were absent, so the parent's setting shows
// through. An empty value counts as true.
bool SelectorMatcher::IsEditable(std::uint32_t e) {
    if (view_.kind[e] != kMatcherHtml) return false;
    const StateNames& n = StateNames::Get();
    for (std::uint32_t x = e; x != kNoElement; x = view_.parent[x]) {
        if (view_.kind[x] != kMatcherHtml) continue;
        const auto v = Value(x, n.contenteditable, "contenteditable");
        if (!v) continue;
        if (EqualsIgnoreAsciiCase(*v, "false")) return false;
        if (v->empty() || EqualsIgnoreAsciiCase(*v, "true") || EqualsIgnoreAsciiCase(*v, "plaintext-only")) return true;
    }
    return false;
}

// The attribute counts only where it can apply: on select, textarea and inputs outside the listed
// types. Checkbox, radio and file inputs can be required.
bool SelectorMatcher::IsRequired(std::uint32_t e) {
    const StateNames& n = StateNames::Get();
    if (IsHtmlElementOf(e, n.input)) {
        if (TypeIs(e, {"hidden", "range", "color", "submit", "image", "reset", "button"})) return false;
    } else if (!IsHtmlElementOf(e, n.select) && !IsHtmlElementOf(e, n.textarea)) {
        return false;
    }
    return Has(e, n.required, "required");
}

bool SelectorMatcher::IsTextField(std::uint32_t e) {
    return IsHtmlElementOf(e, StateNames::Get().input) &&
           !TypeIs(e, {"hidden", "checkbox", "radio", "range", "color", "file", "submit", "image", "reset", "button",
                       "date", "month", "week", "time", "datetime-local"});
}

// Elements that aren't HTML are defined. An HTML element with a hyphenated unknown name, or with
// an `is` attribute, is not.
bool SelectorMatcher::IsDefined(std::uint32_t e) {
    if (view_.kind[e] != kMatcherHtml) return true;
    const std::string_view name = view_.UnknownElementName(e);
    if (name.find('-') != std::string_view::npos) {
        // These names contain a hyphen but are reserved, so they can't be custom elements.
        static constexpr std::string_view kReserved[] = {"annotation-xml", "color-profile", "font-face",
                                                         "font-face-src", "font-face-uri", "font-face-format",
                                                         "font-face-name", "missing-glyph"};
        if (std::find(std::begin(kReserved), std::end(kReserved), name) == std::end(kReserved)) return false;
    }
    return !Has(e, StateNames::Get().is, "is");
}

// Compares the element's language with the range given in the selector, ignoring ASCII case.
bool SelectorMatcher::MatchLang(const Css::LogicalRecord& l, std::uint32_t e) {
    const std::uint32_t source = LanguageSource(e);
    if (source == kNoElement || source >= view_.ElementCount()) return false;
    // Elements that take their language from the same source follow one another often in tree
    // order, so the last source's value is kept. It is copied into a string, so the cache doesn't
    // depend on the attribute's storage.
    if (source != languageElement_) {
        const StateNames& n = StateNames::Get();
        std::optional<std::string_view> v;
        // Outside HTML, xml:lang goes first and lang is the fallback; HTML elements use lang
        // alone.
        if (view_.kind[source] != kMatcherHtml) v = Value(source, 0, "xml:lang");
        if (!v) v = Value(source, n.lang, "lang");
        language_ = v ? std::string(*v) : std::string();
        languageElement_ = source;
    }
    const std::string_view range = context_.TextAt(l.parameter2, l.parameter1 >> 8);
    if (language_.size() < range.size() || !EqualsIgnoreAsciiCase(std::string_view(language_).substr(0, range.size()), range))
        return false;
    // The range must end at a subtag boundary: `en` matches `en` and `en-US` but not `eng`. The
    // character is read only when the language is longer than the range.
    return language_.size() == range.size() || language_[range.size()] == '-';
}

}  // namespace Oskeldar::Brevanta::Compile
