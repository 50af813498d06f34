#include "Cascade/CascadeRun.h"

#include <cmath>
#include <cstring>

#include "Cascade/CascadeScratch.h"
#include "Cascade/Rows.h"
#include "Css/CssProperties.h"
#include "Css/CssVocabulary.h"
#include "Css/StyleContext.h"

namespace Oskeldar::Brevanta::Css {
namespace {

using Core::Error;

constexpr uint16_t kAnimationName = 19, kAnimationDuration = 16, kAnimationDelay = 14, kAnimationIterations = 18,
                   kAnimationDirection = 15, kAnimationFillMode = 17, kAnimationPlayState = 20;
constexpr uint16_t kKeywordAlternate = 10, kKeywordAlternateReverse = 11, kKeywordBackwards = 29, kKeywordBoth = 42,
                   kKeywordForwards = 133, kKeywordReverse = 310, kKeywordNormal = 258, kKeywordNone = 256,
                   kKeywordPaused = 282;

const StateSet kEmptySet{};

void SetBit(uint64_t* set, uint32_t p) { set[p >> 6] |= uint64_t(1) << (p & 63); }
bool HasBit(const uint64_t* set, uint32_t p) { return (set[p >> 6] >> (p & 63)) & 1; }

bool ListHas(const StateSet& list, uint8_t kind, uint8_t state, uint32_t value) {
    for (uint32_t j = 0; j < list.count && j < 4; ++j)
        if (list.conditions[j].kind == kind && list.conditions[j].state == state && list.conditions[j].value == value)
            return true;
    return false;
}

}  // namespace

uint8_t PrecedenceOf(uint8_t origin, bool important) {
    if (important) return origin == 1 ? 4 : 5;
    return origin == 0 ? 0 : origin == 2 ? 1 : 2;
}

bool KeyLess(const CascadeKey& a, const CascadeKey& b) {
    if (a.precedence != b.precedence) return a.precedence < b.precedence;
    if (a.inlineStyle != b.inlineStyle) return a.inlineStyle < b.inlineStyle;
    if (a.layer != b.layer) return a.layer < b.layer;
    if (a.specificity != b.specificity) return a.specificity < b.specificity;
    return a.declaration < b.declaration;
}

bool HoldsAt(const StateSet& set, const StateSet& list, uint32_t band) {
    for (uint32_t i = 0; i < set.count && i < 4; ++i) {
        const StateCondition& c = set.conditions[i];
        if (c.kind == 1 ? c.value != band : !ListHas(list, c.kind, c.state, c.value)) return false;
    }
    return true;
}

StateSet ToStateList(const StateSet& set, bool withNegations) {
    StateSet out{};
    bool negated = false;
    for (uint32_t i = 0; i < set.count && i < 4; ++i) negated = negated || set.conditions[i].kind == 2;
    if (withNegations && !negated) return out;
    for (uint32_t i = 0; i < set.count && i < 4; ++i) {
        const StateCondition& c = set.conditions[i];
        if (c.kind == 0 || (withNegations && c.kind == 2))
            out.conditions[out.count++] = StateCondition{0, c.state, {0, 0}, c.value};
    }
    return out;
}

const StateSet& ConditionOf(const CascadeOutput& output, const MatchedRule& rule) {
    return rule.condition ? output._matchConditions.items[rule.condition - 1] : kEmptySet;
}

uint64_t RuleMask(const CascadeOutput& output, const StateSet& list) {
    if (output._matches.count > 64) return 0;
    uint64_t mask = 0;
    for (uint32_t i = 0; i < output._matches.count; ++i)
        if (StateSet::Satisfies(ConditionOf(output, output._matches.items[i]), list)) mask |= uint64_t(1) << i;
    return mask;
}

Core::Status ComputeLayerOrder(const StyleContext& context, CascadeOutput& output) {
    const uint32_t n = context._layers.count;
    if (n >= output.layerOrder.count || n >= output.layerRank.count) return Core::Status::Fail(Error::ArenaFull);
    uint32_t* order = output.layerOrder.items;  // subtree sizes first
    uint32_t* next = output.layerRank.items;
    auto parentOf = [&](uint32_t i) {
        const uint32_t p = context._layers.items[i - 1].parentLayer;
        return p < i ? p : 0;  // a parent is declared before its sublayers
    };
    for (uint32_t i = 0; i <= n; ++i) order[i] = 1;
    for (uint32_t i = n; i >= 1; --i) order[parentOf(i)] += order[i];
    next[0] = 0;
    for (uint32_t i = 1; i <= n; ++i) {
        const uint32_t p = parentOf(i);
        const uint32_t a = next[p];
        next[p] = a + order[i];
        next[i] = a;
        order[i] = a + order[i] - 1;
    }
    order[0] = n;
    return Core::Status::Ok();
}

AnimationFrame ChooseAnimationFrame(const AnimationTiming& t) {
    const float k = t.iterations;
    if (std::isinf(k) || std::isnan(k) || k < 0 || k != std::floor(k)) return {0, 0};
    const bool forwards = t.fillMode == kKeywordForwards || t.fillMode == kKeywordBoth;
    const bool backwards = t.fillMode == kKeywordBackwards || t.fillMode == kKeywordBoth;
    const bool reversed = t.direction == kKeywordReverse || t.direction == kKeywordAlternateReverse;
    const uint16_t start = reversed ? 65535 : 0;
    if (t.paused) {
        if (t.delay > 0) return backwards ? AnimationFrame{start, 1} : AnimationFrame{0, 0};
        const double total = double(k) * double(t.duration) + double(t.delay);
        if (total > 0) return t.delay == 0 ? AnimationFrame{start, 1} : AnimationFrame{0, 0};
    }
    if (!forwards) return {0, 0};
    if (k == 0) return {start, 1};
    const bool flip = std::fmod(double(k) - 1, 2.0) == 1.0 &&
                      (t.direction == kKeywordAlternate || t.direction == kKeywordAlternateReverse);
    return {static_cast<uint16_t>(reversed != flip ? 0 : 65535), 1};
}

CascadeRun::CascadeRun(StyleContext& c, const CascadeEntry* p, CascadeOutput& o, bool root)
    : context(c), parent(p), output(o), scratch(*o.scratch), parentIsRoot(root) {}

void CascadeRun::SetWinner(uint16_t property, uint32_t declaration, const CascadeKey& key) {
    scratch.winner[property] = declaration + 1;
    scratch.winnerKey[property] = key;
    SetBit(scratch.winnerSet, property);
}

void CascadeRun::SelectWinners() {
    for (uint32_t i = 0; i < scratch.winnerCount; ++i) scratch.winner[scratch.winnerList[i]] = 0;
    std::memset(scratch.winnerSet, 0, sizeof(scratch.winnerSet));
    const StateSet& list = stateList ? *stateList : kEmptySet;
    // Logical inline sides wait for the direction, which the other declarations decide.
    bool anyInlineSide = false;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            if (!anyInlineSide) break;
            rightToLeft = WinnersRightToLeft() ? 1 : 0;
        }
        for (uint32_t r = 0; r < output._matches.count; ++r) {
            const MatchedRule& rule = output._matches.items[r];
            if (!StateSet::Satisfies(ConditionOf(output, rule), list)) continue;
            if (band >= 64 || !((rule.bands >> band) & 1)) continue;
            for (uint32_t d = rule.firstDeclaration; d < rule.firstDeclaration + rule.declarationCount; ++d) {
                const DeclarationRecord& decl = context._declarations.items[d];
                if (decl.customName || decl.property == 0 || decl.property > kCascadeProperties) continue;
                if ((decl.inlineSide != 0) != (pass == 1)) {
                    anyInlineSide = anyInlineSide || decl.inlineSide != 0;
                    continue;
                }
                const uint16_t target = TargetOf(decl);
                const bool important = decl.important != 0;
                const CascadeKey key{PrecedenceOf(rule.origin, important), rule.inlineStyle,
                                     important ? ~rule.layerOrder : rule.layerOrder, rule.specificity, d};
                if (!scratch.winner[target] || KeyLess(scratch.winnerKey[target], key)) SetWinner(target, d, key);
            }
        }
    }
    ListWinners();
}

uint16_t CascadeRun::TargetOf(const DeclarationRecord& decl) const {
    return decl.inlineSide && rightToLeft ? CssProperties::OtherInlineSide(decl.property) : decl.property;
}

bool CascadeRun::WinnersRightToLeft() {
    static const uint16_t direction = CssProperties::Find("direction").value_or(0);
    static const uint16_t rtl = CssKeywords::Find("rtl").value_or(0), ltr = CssKeywords::Find("ltr").value_or(0);
    if (direction == 0) return false;
    if (scratch.winner[direction]) {
        const CssValue v = context._declarations.items[scratch.winner[direction] - 1].value;
        if (v.kind == CssValueKind::Keyword && (v.a == rtl || v.a == ltr)) return v.a == rtl;
        if (v.kind == CssValueKind::Initial) return false;
    }
    const CssValue* inherited = parent ? output.FindCascaded(*parent, direction) : nullptr;
    return inherited && inherited->kind == CssValueKind::Keyword && inherited->a == rtl;
}

void CascadeRun::ListWinners() {
    uint32_t n = 0;
    for (uint32_t w = 0; w < 7; ++w)
        for (uint64_t bits = scratch.winnerSet[w]; bits; bits &= bits - 1)
            scratch.winnerList[n++] = static_cast<uint16_t>(w * 64 + __builtin_ctzll(bits));
    scratch.winnerCount = n;
}

Core::Status CascadeRun::ApplyAnimations() {
    if (!scratch.winner[kAnimationName]) return Core::Status::Ok();
    const uint16_t properties[7] = {kAnimationName, kAnimationDuration, kAnimationDelay, kAnimationIterations,
                                    kAnimationDirection, kAnimationFillMode, kAnimationPlayState};
    ValueResult values[7] = {};
    for (int i = 0; i < 7; ++i) {
        if (!scratch.winner[properties[i]]) continue;
        auto v = DeclarationValue(properties[i], scratch.winner[properties[i]] - 1);
        if (!v) return Core::Status::Fail(v.error());
        values[i] = *v;
    }
    for (const ValueResult& v : values)
        if (v.present && v.value.kind == CssValueKind::List) return Core::Status::Ok();
    const CssValue name = values[0].value;
    if (!values[0].present || name.kind == CssValueKind::Keyword ||
        (name.kind != CssValueKind::Identifier && name.kind != CssValueKind::String))
        return Core::Status::Ok();
    auto keyword = [&](int i, uint16_t otherwise) {
        return values[i].present && values[i].value.kind == CssValueKind::Keyword ? uint16_t(values[i].value.a)
                                                                                  : otherwise;
    };
    AnimationTiming t{};
    t.duration = values[1].present && values[1].value.kind == CssValueKind::Time ? values[1].value.SignedA() : 0;
    t.delay = values[2].present && values[2].value.kind == CssValueKind::Time ? values[2].value.SignedA() : 0;
    t.iterations = 1.0f;
    if (values[3].present && values[3].value.kind == CssValueKind::Keyword) t.iterations = INFINITY;
    else if (values[3].present && values[3].value.kind == CssValueKind::Number) t.iterations = values[3].value.FloatB();
    t.direction = keyword(4, kKeywordNormal);
    t.fillMode = keyword(5, kKeywordNone);
    t.paused = keyword(6, 0) == kKeywordPaused;
    const AnimationFrame frame = ChooseAnimationFrame(t);
    const std::string_view wanted = context.TextAt(name.a, name.b);
    const KeyframesRecord* rule = nullptr;
    for (uint32_t i = context._keyframesRules.count; i-- > 0;) {
        const KeyframesRecord& k = context._keyframesRules.items[i];
        if (context.TextAt(k.nameOffset, k.nameLength) == wanted) {
            rule = &k;
            break;
        }
    }
    if (!rule || !frame.apply) return Core::Status::Ok();
    for (uint32_t f = rule->firstKeyframe; f < rule->firstKeyframe + rule->keyframeCount; ++f) {
        const KeyframeRecord& frameRecord = context._keyframes.items[f];
        if (frameRecord.offset != frame.offset) continue;
        for (uint32_t d = frameRecord.firstDeclaration; d < frameRecord.firstDeclaration + frameRecord.declarationCount; ++d) {
            const DeclarationRecord& decl = context._declarations.items[d];
            if (decl.customName || decl.property == 0 || decl.property > kCascadeProperties) continue;
            if (scratch.winner[decl.property] && scratch.winnerKey[decl.property].precedence >= 4) continue;
            SetWinner(decl.property, d, CascadeKey{3, 0, 0, 0, d});
        }
    }
    ListWinners();
    return Core::Status::Ok();
}

Core::Result<CascadeRows> CascadeRun::ChooseRows(bool layout, bool box, bool text) {
    CascadeRows rows = baseRows;
    uint32_t* out[3] = {&rows.layout, &rows.box, &rows.text};
    const bool changed[3] = {layout, box, text};
    const uint32_t parentRows[3] = {parent ? parent->layoutRow : 0, parent ? parent->boxRow : 0,
                                    parent ? parent->textRow : 0};
    for (uint32_t g = 0; g < 3; ++g) {
        if (!changed[g]) continue;
        auto r = ChooseGroupRow(output.Group(g + 1), context, scratch.groupList[g], scratch.groupCount[g],
                                parent ? &parentRows[g] : nullptr, parentIsRoot, scratch.mergeList);
        if (!r) return Core::Fail(r.error());
        *out[g] = *r;
    }
    return rows;
}

Core::Result<CascadeRows> CascadeRun::CascadeElement(const StateSet* list, uint32_t bandIndex, uint32_t parentScopeIn,
                                                     uint32_t extraIn, const StateDelta& delta) {
    parentScope = parentScopeIn;
    extra = extraIn;
    stateList = list;
    band = bandIndex;
    trackNames = !list && parent && parent->scopeVariantCount;
    if (trackNames) {
        if (output.customNameBits.count) std::memset(output.customNameBits.items, 0, output.customNameBits.count * 8);
        readTracked = 0;
    }
    if (list && TakesFastPath(delta)) return CascadeState(delta);
    baseRun = list == nullptr;
    std::memset(substituted, 0, sizeof(substituted));
    const uint32_t scopesBefore = output._customScopes.count;
    auto scope = CollectCustom();
    if (!scope) return Core::Fail(scope.error());
    customScope = *scope;
    scopeKeyed = (list && customScope > scopesBefore) ? 0 : 1;
    SelectWinners();
    if (!list) {
        baseUsesCurrentColor = 0;
        baseHasAnimation = scratch.winner[kAnimationName] != 0;
        baseHasCustom = output._customCandidates.count != 0;
    }
    if (Core::Status s = ApplyAnimations(); !s) return Core::Fail(s.Code());
    if (Core::Status s = ComputeWinnerValues(); !s) return Core::Fail(s.Code());
    auto rows = ChooseRows(true, true, true);
    if (!rows) return rows;
    if (!list) {
        std::memcpy(baseSubstituted, substituted, sizeof(substituted));
        baseRows = *rows;
        baseParentScope = parentScope;
        baseCustomScope = customScope;
        uint32_t at = 0;
        for (uint32_t g = 0; g < 3; ++g) {
            scratch.baseStart[g] = at;
            scratch.baseCount[g] = scratch.groupCount[g];
            std::memcpy(scratch.baseLists + at, scratch.groupList[g], scratch.groupCount[g] * sizeof(ListedValue));
            at += scratch.groupCount[g];
        }
    }
    return rows;
}

bool CascadeRun::TakesFastPath(const StateDelta& delta) const {
    if (!delta.valid || baseHasAnimation) return false;
    if (parentScope != baseParentScope) {
        if (baseHasCustom || baseUsesCurrentColor) return false;
        if (parentScope != 0 && output._customScopes.items[parentScope - 1].resettingValues != 0) return false;
    }
    for (uint32_t r = 0; r < output._matches.count && r < 64; ++r) {
        if (!((delta.changed >> r) & 1)) continue;
        const MatchedRule& rule = output._matches.items[r];
        for (uint32_t d = rule.firstDeclaration; d < rule.firstDeclaration + rule.declarationCount; ++d) {
            const DeclarationRecord& decl = context._declarations.items[d];
            if (decl.customName) return false;
            if (decl.property >= kAnimationDelay && decl.property <= kAnimationPlayState) return false;
            if (baseUsesCurrentColor && decl.property == 112) return false;
        }
    }
    return true;
}

uint32_t CascadeRun::SelectStateWinners(const uint64_t* set, const StateDelta& delta) {
    const bool incremental = delta.lost == 0 && baseRun;
    uint32_t n = 0;
    for (uint32_t w = 0; w < 7; ++w)
        for (uint64_t bits = set[w]; bits; bits &= bits - 1) {
            const uint16_t p = static_cast<uint16_t>(w * 64 + __builtin_ctzll(bits));
            if (p == 0 || p > kCascadeProperties) continue;
            scratch.statePropertyAt[n] = p;
            scratch.stateSlotOf[p] = static_cast<uint16_t>(n);
            scratch.stateWinner[n] = incremental ? scratch.winner[p] : 0;
            scratch.stateWinnerKey[n] = incremental ? scratch.winnerKey[p] : CascadeKey{};
            ++n;
        }
    const StateSet& list = stateList ? *stateList : kEmptySet;
    for (uint32_t r = 0; r < output._matches.count; ++r) {
        const MatchedRule& rule = output._matches.items[r];
        if (incremental) {
            if (r >= 64 || !((delta.changed >> r) & 1)) continue;
        } else if (!StateSet::Satisfies(ConditionOf(output, rule), list) || band >= 64 || !((rule.bands >> band) & 1)) {
            continue;
        }
        for (uint32_t d = rule.firstDeclaration; d < rule.firstDeclaration + rule.declarationCount; ++d) {
            const DeclarationRecord& decl = context._declarations.items[d];
            if (decl.customName || decl.property == 0 || decl.property > kCascadeProperties) continue;
            const uint16_t target = TargetOf(decl);
            if (!HasBit(set, target)) continue;
            const bool important = decl.important != 0;
            const CascadeKey key{PrecedenceOf(rule.origin, important), rule.inlineStyle,
                                 important ? ~rule.layerOrder : rule.layerOrder, rule.specificity, d};
            const uint32_t slot = scratch.stateSlotOf[target];
            if (!scratch.stateWinner[slot] || KeyLess(scratch.stateWinnerKey[slot], key)) {
                scratch.stateWinner[slot] = d + 1;
                scratch.stateWinnerKey[slot] = key;
            }
        }
    }
    return n;
}

Core::Result<CascadeRows> CascadeRun::CascadeState(const StateDelta& delta) {
    uint64_t set[7] = {};
    if (parentScope == baseParentScope) {
        customScope = baseCustomScope;
    } else {
        customScope = parentScope;
        std::memcpy(set, baseSubstituted, sizeof(set));
    }
    scopeKeyed = 1;
    for (uint32_t r = 0; r < output._matches.count && r < 64; ++r) {
        if (!((delta.changed >> r) & 1)) continue;
        const MatchedRule& rule = output._matches.items[r];
        for (uint32_t d = rule.firstDeclaration; d < rule.firstDeclaration + rule.declarationCount; ++d) {
            const DeclarationRecord& decl = context._declarations.items[d];
            if (!decl.customName && decl.property && decl.property <= kCascadeProperties) SetBit(set, TargetOf(decl));
        }
    }
    const uint32_t n = SelectStateWinners(set, delta);
    recomputed = set;
    uint32_t values = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (!scratch.stateWinner[i]) continue;
        const uint16_t p = scratch.statePropertyAt[i];
        auto v = DeclarationValue(p, scratch.stateWinner[i] - 1);
        if (!v) {
            recomputed = nullptr;
            return Core::Fail(v.error());
        }
        const bool initial = !v->present || EqualsInitialValue(context, p, v->value);
        scratch.stateValues[values++] = ListedValue{p, initial ? CssValue{} : v->value, uint16_t(initial ? 0 : v->inherited)};
    }
    recomputed = nullptr;
    bool changed[3] = {false, false, false};
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t g = CssProperties::Info(scratch.statePropertyAt[i]).group;
        if (g >= 1 && g <= 3) changed[g - 1] = true;
    }
    for (uint32_t g = 0; g < 3; ++g) {
        if (!changed[g]) continue;
        const ListedValue* base = scratch.baseLists + scratch.baseStart[g];
        const uint32_t baseCount = scratch.baseCount[g];
        ListedValue* out = scratch.groupList[g];
        uint32_t count = 0, b = 0;
        for (uint32_t v = 0; v <= values; ++v) {
            // New values of this group, in property order, between the kept base entries.
            const bool more = v < values;
            const uint16_t next = more ? scratch.stateValues[v].property : 0xFFFF;
            if (more && CssProperties::Info(next).group != g + 1) continue;
            for (; b < baseCount && base[b].property < next; ++b)
                if (!HasBit(set, base[b].property)) out[count++] = base[b];
            if (b < baseCount && base[b].property == next) ++b;
            if (more) out[count++] = scratch.stateValues[v];
        }
        scratch.groupCount[g] = count;
        if (parentScope != baseParentScope && count == baseCount) {
            bool same = true;
            for (uint32_t i = 0; i < count && same; ++i)
                same = out[i].property == base[i].property && ValuesEqual(context, out[i].value, base[i].value);
            if (same) changed[g] = false;
        }
    }
    return ChooseRows(changed[0], changed[1], changed[2]);
}

uint32_t CascadeRun::ParentColor() const {
    if (!parent) return 0xFF000000u;
    const CssValue* c = output.FindCascaded(*parent, 112);
    return c ? c->b : 0xFF000000u;
}

uint32_t CascadeRun::SheetOfDeclaration(uint32_t d) const {
    for (uint32_t r = 0; r < output._matches.count; ++r) {
        const MatchedRule& m = output._matches.items[r];
        if (m.inlineStyle && d >= m.firstDeclaration && d - m.firstDeclaration < m.declarationCount) return m.sheet;
    }
    uint32_t lo = 0, hi = context._rules.count;
    while (lo < hi) {  // the last rule whose first declaration is at most d
        const uint32_t mid = (lo + hi) / 2;
        if (context._rules.items[mid].firstDeclaration <= d) lo = mid + 1;
        else hi = mid;
    }
    if (lo == 0) return 0xFFFFFFFFu;
    const RuleRecord& rule = context._rules.items[lo - 1];
    return d - rule.firstDeclaration < rule.declarationCount ? rule.sheet : 0xFFFFFFFFu;
}

}  // namespace Oskeldar::Brevanta::Css
