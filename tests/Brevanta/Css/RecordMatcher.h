#pragma once
// Rule matching for the CSS tests, reading the selector records the way the compile core
// does (right to left along the combinators); user-action pseudo-classes become the
// required state conditions of the match. Documents provide `elements` (type, id,
// classes, attrs, parent) and PreviousSibling, IsFirst and IsLast.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Cascade/CascadeRecords.h"
#include "Css/CssVocabulary.h"
#include "Css/Selector.h"
#include "Css/SelectorIndex.h"
#include "Css/StyleContext.h"

namespace CssTestSupport {

using namespace Oskeldar::Brevanta::Css;

// The tree walks the matcher needs, over elements with a parent and children.
template <typename E>
struct TestTree {
    std::vector<E> elements;
    int PreviousSibling(int e) const {
        const int p = elements[size_t(e)].parent;
        if (p < 0) return -1;
        const auto& ch = elements[size_t(p)].children;
        const auto it = std::find(ch.begin(), ch.end(), e);
        return it == ch.begin() ? -1 : *(it - 1);
    }
    bool IsFirst(int e) const { return PreviousSibling(e) < 0; }
    bool IsLast(int e) const {
        const int p = elements[size_t(e)].parent;
        return p < 0 || elements[size_t(p)].children.back() == e;
    }
};

// State ids of the user-action pseudo-classes.
constexpr uint8_t kStateHover = 35, kStateActive = 1, kStateFocus = 28, kStateFocusVisible = 29, kStateFocusWithin = 30;

struct TestKeys : DocumentKeys {
    explicit TestKeys(std::vector<std::string> elementNames = {}) : names(std::move(elementNames)) {}
    std::map<std::string, uint32_t> interned;
    std::set<std::string> ids, classes;
    std::vector<std::string> names;  // element names of namespace 0, id = position + 1
    uint32_t Key(const std::string& s) {
        const auto it = interned.find(s);
        if (it != interned.end()) return it->second;
        const uint32_t k = uint32_t(interned.size()) + 1;
        interned[s] = k;
        return k;
    }
    uint8_t ElementName(uint32_t ns, std::string_view name) const override {
        if (ns != 0) return 0;
        for (size_t i = 0; i < names.size(); ++i)
            if (EqualsIgnoringAsciiCase(name, names[i])) return uint8_t(i + 1);
        return 0;
    }
    std::optional<uint32_t> Interned(std::string_view name) const override {
        const auto it = interned.find(std::string(name));
        if (it == interned.end()) return std::nullopt;
        return it->second;
    }
    std::optional<uint32_t> IdKey(std::string_view id) const override {
        if (!ids.count(std::string(id))) return std::nullopt;
        return Interned(id);
    }
    std::optional<uint32_t> ClassKey(std::string_view name) const override {
        if (!classes.count(std::string(name))) return std::nullopt;
        return Interned(name);
    }
    uint32_t AttributeKey(std::string_view name) const override { return Interned(name).value_or(0); }
};

// Reads selector records right to left; user actions become required state conditions.
template <typename Doc>
struct RecordMatcher {
    const StyleContext& c;
    const Doc& d;

    static bool AddCondition(StateSet& set, uint8_t kind, uint8_t state, uint32_t value) {
        for (uint32_t i = 0; i < set.count; ++i)
            if (set.conditions[i].kind == kind && set.conditions[i].state == state && set.conditions[i].value == value)
                return true;
        if (set.count == 4) return false;  // a fifth condition fails the match
        set.conditions[set.count++] = StateCondition{kind, state, {0, 0}, value};
        return true;
    }
    static bool AddActions(StateSet& set, uint8_t actions, uint8_t kind, uint32_t e) {
        const uint8_t bits[5] = {kActionHover, kActionActive, kActionFocus, kActionFocusVisible, kActionFocusWithin};
        const uint8_t states[5] = {kStateHover, kStateActive, kStateFocus, kStateFocusVisible, kStateFocusWithin};
        for (int i = 0; i < 5; ++i)
            if ((actions & bits[i]) && !AddCondition(set, kind, states[i], e)) return false;
        return true;
    }
    bool MatchCompound(uint32_t index, int e, StateSet& set, bool ignoreActions = false) const {
        const CompoundRecord& k = c._compounds[index];
        const CompoundNames& n = c.compoundNames.items[index];
        const auto& el = d.elements[size_t(e)];
        if (k.flags & kCompoundNeverMatches) return false;
        if ((k.nameBits & 1) && !EqualsIgnoringAsciiCase(c.TextAt(n.typeOffset, n.typeLength), el.type)) return false;
        if (n.idLength && c.TextAt(n.idOffset, n.idLength) != el.id) return false;
        for (uint32_t i = 0; i < k.classCount; ++i) {
            const ClassSelectorRecord& cl = c._classes[k.firstClass + i];
            if (std::find(el.classes.begin(), el.classes.end(), std::string(c.TextAt(cl.offset, cl.length))) ==
                el.classes.end())
                return false;
        }
        for (uint32_t i = 0; i < k.attributeCount; ++i) {
            const AttributeSelectorRecord& a = c._attributes[k.firstAttribute + i];
            const auto it = el.attrs.find(std::string(c.TextAt(a.nameOffset, a.nameLength)));
            if (it == el.attrs.end() || !MatchAttributeValue(c, a, it->second)) return false;
        }
        if ((k.flags & kCompoundFirstChild) && !d.IsFirst(e)) return false;
        if ((k.flags & kCompoundLastChild) && !d.IsLast(e)) return false;
        if ((k.flags & kCompoundRoot) && el.parent >= 0) return false;
        // No history, so every link is unvisited: an a or area with href.
        if ((k.flags & kCompoundLink) && !((EqualsIgnoringAsciiCase(el.type, "a") || EqualsIgnoringAsciiCase(el.type, "area")) &&
                                           el.attrs.count("href")))
            return false;
        if (!ignoreActions && !AddActions(set, k.userActions, 0, uint32_t(e))) return false;
        for (uint32_t i = 0; i < k.logicalCount; ++i) {
            const LogicalRecord& l = c._logicals[k.firstLogical + i];
            if (l.kind == kLogicalNot) {
                for (uint32_t a = 0; a < l.argumentCount; ++a) {
                    const SelectorRecord& arg = c._argumentSelectors[l.firstArgument + a];
                    StateSet ignored{};
                    if (arg.compoundCount == 1 && (arg.flags & kSelectorStateDependent)) {
                        // A simple not() of a state: the state must be absent when the rest matches.
                        if (MatchCompound(arg.firstCompound, e, ignored, true) &&
                            !AddActions(set, c._compounds[arg.firstCompound].userActions, 2, uint32_t(e)))
                            return false;
                    } else if (Match(arg, e, ignored)) {
                        return false;
                    }
                }
            } else if (l.kind == kLogicalIs || l.kind == kLogicalWhere) {
                bool any = false;
                for (uint32_t a = 0; a < l.argumentCount && !any; ++a) {
                    StateSet trial = set;
                    if (Match(c._argumentSelectors[l.firstArgument + a], e, trial)) {
                        set = trial;
                        any = true;
                    }
                }
                if (!any) return false;
            }
        }
        return true;
    }
    bool MatchFrom(const SelectorRecord& s, uint32_t i, int e, StateSet& set) const {
        if (!MatchCompound(s.firstCompound + i, e, set)) return false;
        if (i + 1 == s.compoundCount) return true;
        const uint8_t comb = c._compounds[s.firstCompound + i].combinator;
        const int parent = d.elements[size_t(e)].parent;
        StateSet trial = set;
        auto tryAt = [&](int x) {
            trial = set;
            if (!MatchFrom(s, i + 1, x, trial)) return false;
            set = trial;
            return true;
        };
        switch (comb) {
            case kChild: return parent >= 0 && tryAt(parent);
            case kDescendant:
                for (int p = parent; p >= 0; p = d.elements[size_t(p)].parent)
                    if (tryAt(p)) return true;
                return false;
            case kNextSibling: return d.PreviousSibling(e) >= 0 && tryAt(d.PreviousSibling(e));
            case kSubsequentSibling:
                for (int p = d.PreviousSibling(e); p >= 0; p = d.PreviousSibling(p))
                    if (tryAt(p)) return true;
                return false;
            default: return false;
        }
    }
    bool Match(const SelectorRecord& s, int e, StateSet& set) const { return MatchFrom(s, 0, e, set); }
    bool Match(const SelectorRecord& s, int e) const {
        StateSet ignored{};
        return MatchFrom(s, 0, e, ignored);
    }
};

// The keys of one element as the compile core hands them to the selector index;
// `classKeys` holds the storage the result points into.
template <typename E>
ElementKeys KeysOf(const StyleContext& c, const TestKeys& keys, const E& el, std::vector<uint32_t>& classKeys) {
    ElementKeys ek{kNoKey, {}, 0, keys.ElementName(0, el.type), 0};
    classKeys.clear();
    if (!el.id.empty()) ek.idKey = *keys.Interned(el.id);
    for (const auto& k : el.classes) classKeys.push_back(*keys.Interned(k));
    ek.classKeys = classKeys;
    for (uint32_t s = 0; s < c.indexInfo.attributeSlotCount[0]; ++s) {
        const std::string name(c.TextAt(c.indexInfo.attributeSlots[0][s][0], c.indexInfo.attributeSlots[0][s][1]));
        if (el.attrs.count(name)) ek.attributeMask |= 1u << s;
    }
    return ek;
}

}  // namespace CssTestSupport
