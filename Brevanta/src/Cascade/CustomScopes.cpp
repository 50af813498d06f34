#include "Cascade/CustomScopes.h"

#include "Cascade/CascadeRun.h"
#include "Cascade/CascadeScratch.h"
#include "Css/StyleContext.h"

namespace Oskeldar::Brevanta::Css {
namespace {

bool SameValue(const StyleContext& c, const CustomValueRecord& x, const CustomValueRecord& y) {
    return x.valid == y.valid && c.TextAt(x.textOffset, x.textLength) == c.TextAt(y.textOffset, y.textLength);
}

uint32_t MemoSlot(uint64_t key) { return uint32_t((key * 0x9e3779b97f4a7c15ull) >> 58); }

}  // namespace

CustomValueSpan OwnValues(const CascadeOutput& o, uint32_t scope) {
    if (scope == 0 || scope > o._customScopes.count) return {nullptr, 0};
    const CustomScopeRecord& r = o._customScopes.items[scope - 1];
    return {o._customValues.items + r.firstValue, r.valueCount};
}

bool ScopesEqual(const StyleContext& c, const CascadeOutput& o, uint32_t a, uint32_t b) {
    if (a == b) return true;
    if (a == 0 || b == 0) return false;
    const CustomScopeRecord& x = o._customScopes.items[a - 1];
    const CustomScopeRecord& y = o._customScopes.items[b - 1];
    if (x.parent != y.parent || x.valueCount != y.valueCount) return false;
    for (uint32_t i = 0; i < x.valueCount; ++i) {
        const CustomValueRecord& vx = o._customValues.items[x.firstValue + i];
        const CustomValueRecord& vy = o._customValues.items[y.firstValue + i];
        if (vx.name != vy.name || !SameValue(c, vx, vy)) return false;
    }
    return true;
}

bool ScopesEqualMemo(const StyleContext& c, CascadeOutput& o, uint32_t a, uint32_t b) {
    if (a == b) return true;
    if (a == 0 || b == 0) return false;
    if (!o.scopeMemoEnabled || !o.scratch) return ScopesEqual(c, o, a, b);
    const uint64_t key = a < b ? uint64_t(a) << 32 | b : uint64_t(b) << 32 | a;
    ScopeCompareEntry& e = o.scratch->scopeCompareMemo[MemoSlot(key)];
    if (e.key == key) return e.equal != 0;
    const bool equal = ScopesEqual(c, o, a, b);
    e = ScopeCompareEntry{key, uint8_t(equal)};
    return equal;
}

void ForgetScopesAbove(CascadeOutput& o, uint32_t count) {
    if (!o.scratch) return;
    for (ScopeCompareEntry& e : o.scratch->scopeCompareMemo)
        if (e.key && uint32_t(e.key) > count) e = ScopeCompareEntry{0, 0};  // the low word is the larger
}

bool AppendDifferingNames(const StyleContext& c, CustomValueSpan a, CustomValueSpan b, ArenaTable<uint32_t>& diffs) {
    uint32_t i = 0, j = 0;
    while (i < a.count || j < b.count) {
        uint32_t name;
        if (j == b.count || (i < a.count && a.items[i].name < b.items[j].name)) {
            name = a.items[i++].name;
        } else if (i == a.count || b.items[j].name < a.items[i].name) {
            name = b.items[j++].name;
        } else {
            const bool same = SameValue(c, a.items[i], b.items[j]);
            name = a.items[i].name;
            ++i, ++j;
            if (same) continue;
        }
        if (!diffs.Append(name)) return false;
    }
    return true;
}

uint32_t DiffOfScope(const CascadeOutput& o, uint32_t scope) {
    return scope < o.scopeToDiff.count ? o.scopeToDiff.items[scope] : 0;
}

Core::Result<uint32_t> ScopeDiff(const StyleContext& c, CascadeOutput& o, uint32_t v, uint32_t a, uint32_t base,
                                 uint32_t parentScope, uint32_t parentDiff) {
    if (a != parentScope && parentDiff == 0) return 0u;
    const CustomValueSpan l1 = a == base ? CustomValueSpan{nullptr, 0} : OwnValues(o, base);
    const CustomValueSpan l2 = OwnValues(o, v);
    const uint32_t start = o._scopeDiffs.count;
    auto full = [&]() {
        o._scopeDiffs.CutBack(start);
        return Core::Fail(Core::Error::ArenaFull);
    };
    if (!o._scopeDiffs.Append(base) || !o._scopeDiffs.Append(0)) return full();
    if (!(l1.items == l2.items && l1.count == l2.count) && !AppendDifferingNames(c, l1, l2, o._scopeDiffs)) return full();
    o._scopeDiffs.items[start + 1] = o._scopeDiffs.count - start - 2;
    return start + 1;
}

uint32_t ScopeForState(const CascadeOutput& o, const CascadeEntry* e, const StateSet& list, uint32_t band) {
    if (!e) return 0;
    if (band >= 64 || !((e->scopeVariantBands >> band) & 1)) return e->customScope;
    uint32_t scope = e->customScope, best = 0;
    for (uint32_t i = 0; i < e->scopeVariantCount; ++i) {
        const ScopeVariantRecord& v = o._scopeVariants.items[e->scopeVariantFirst + i];
        if (v.set.count > best && HoldsAt(v.set, list, band)) {
            scope = v.customScope;
            best = v.set.count;
        }
    }
    return scope;
}

}  // namespace Oskeldar::Brevanta::Css
