#include "Cascade/CascadeDriver.h"

#include <algorithm>
#include <cstring>

#include "Cascade/CascadeRun.h"
#include "Cascade/CascadeScratch.h"
#include "Cascade/CustomScopes.h"
#include "Css/PhaseTimer.h"
#include "Css/CssProperties.h"
#include "Css/StyleContext.h"
#include "Css/Tokenizer.h"
#include "Css/ValueParser.h"

namespace Oskeldar::Brevanta::Css {
namespace {

using Core::Error;
using Core::Status;

constexpr uint64_t K = 0x9e3779b97f4a7c15ull;
constexpr uint16_t kDisplay = 145, kFloat = 160, kPosition = 305, kContainerType = 134, kContainerName = 133;

Status Full() { return Status::Fail(Error::ArenaFull); }

bool ParentIsRoot(const CascadeOutput& o, const CascadeEntry* parent) {
    return parent && o.pathLength > 0 && parent == &o.entries.items[o.path.items[0]];
}

bool SameSet(const StateSet& a, const StateSet& b) {
    if (a.count != b.count) return false;
    for (uint32_t i = 0; i < a.count; ++i) {
        bool found = false;
        for (uint32_t j = 0; j < b.count && !found; ++j)
            found = a.conditions[i].kind == b.conditions[j].kind && a.conditions[i].state == b.conditions[j].state &&
                    a.conditions[i].value == b.conditions[j].value;
        if (!found) return false;
    }
    return true;
}

Status AddStateSet(CascadeOutput& o, const StateSet& s) {
    if (s.count == 0) return Status::Ok();
    for (const StateSet& have : o._stateSets)
        if (SameSet(have, s)) return Status::Ok();
    return o._stateSets.Append(s) ? Status::Ok() : Full();
}

// The empty set, then per matched rule its present states and, when it has negated ones,
// present and negated states read as present; then the parent's scope-variant states.
Status CollectStateSets(CascadeOutput& o, const CascadeEntry* parent) {
    o._stateSets.CutBack(0);
    if (!o._stateSets.Append(StateSet{})) return Full();
    for (const MatchedRule& rule : o._matches) {
        const StateSet& c = ConditionOf(o, rule);
        if (Status s = AddStateSet(o, ToStateList(c, false)); !s) return s;
        if (Status s = AddStateSet(o, ToStateList(c, true)); !s) return s;
    }
    if (parent)
        for (uint32_t i = 0; i < parent->scopeVariantCount; ++i)
            if (Status s = AddStateSet(o, ToStateList(o._scopeVariants.items[parent->scopeVariantFirst + i].set, false)); !s)
                return s;
    return Status::Ok();
}

// The matched rules that hold under the list at the band, as a mask (at most 64 rules).
uint64_t MatchesAt(const CascadeOutput& o, const StateSet& list, uint32_t band) {
    uint64_t mask = 0;
    for (uint32_t i = 0; i < o._matches.count && i < 64; ++i) {
        const MatchedRule& r = o._matches.items[i];
        if (StateSet::Satisfies(ConditionOf(o, r), list) && ((r.bands >> band) & 1)) mask |= uint64_t(1) << i;
    }
    return mask;
}
bool MatchesDiffer(const CascadeOutput& o, const StateSet& list, uint32_t band, uint32_t current) {
    if (o._matches.count <= 64) return MatchesAt(o, list, band) != MatchesAt(o, StateSet{}, current);
    for (const MatchedRule& r : o._matches) {
        const bool under = StateSet::Satisfies(ConditionOf(o, r), list) && ((r.bands >> band) & 1);
        const bool base = StateSet::Satisfies(ConditionOf(o, r), StateSet{}) && ((r.bands >> current) & 1);
        if (under != base) return true;
    }
    return false;
}

struct VariantPass {
    StyleContext& context;
    CascadeOutput& o;
    const CascadeEntry* parent;
    CascadeEntry& target;
    CascadeRun& run;
    CascadeRows base;
    uint64_t ruleBands;  // R

    uint32_t ScopeUnder(const StateSet& s, uint32_t band) const { return ScopeForState(o, parent, s, band); }
    CascadeRows RowsUnder(const StateSet& s, uint32_t band) const {
        if (s.count == 0) return base;
        CascadeRows rows = base;
        int bestCount = -1;
        for (uint32_t i = 0; i < target.variantCount; ++i) {
            const VariantRecord& v = o._variants.items[target.variantFirst + i];
            if (HoldsAt(v.set, s, band) && int(v.set.count) > bestCount) {
                rows = CascadeRows{v.layoutRow, v.boxRow, v.textRow};
                bestCount = v.set.count;
            }
        }
        return rows;
    }

    struct MemoEntry {
        uint64_t matches;
        uint32_t scope;
        CascadeRows rows;
        uint32_t resultScope;
    };
    MemoEntry memo[64] = {};
    uint32_t memoCount = 0;

    // Two bands share a representative when every matched rule applies at both or at
    // neither and the parent's scope variants that hold there are the same list (sets
    // with band values erased, and scopes); more than 64 such classes: no grouping.
    uint8_t representative[64] = {};
    bool grouped = false;
    bool ScopeClassesEqual(uint32_t b, uint32_t c) const {
        if (!parent) return true;
        auto at = [&](const ScopeVariantRecord& v, uint32_t band) {
            for (uint32_t i = 0; i < v.set.count; ++i)
                if (v.set.conditions[i].kind == 1 && v.set.conditions[i].value != band) return false;
            return true;
        };
        const ScopeVariantRecord* first = o._scopeVariants.items + parent->scopeVariantFirst;
        uint32_t i = 0, j = 0;
        const uint32_t n = parent->scopeVariantCount;
        for (;;) {
            while (i < n && !at(first[i], b)) ++i;
            while (j < n && !at(first[j], c)) ++j;
            if (i == n || j == n) return i == n && j == n;
            if (first[i].customScope != first[j].customScope || !SameErasedSet(first[i].set, first[j].set)) return false;
            ++i, ++j;
        }
    }
    static bool SameErasedSet(StateSet x, StateSet y) {
        for (uint32_t k = 0; k < x.count; ++k)
            if (x.conditions[k].kind == 1) x.conditions[k].value = 0;
        for (uint32_t k = 0; k < y.count; ++k)
            if (y.conditions[k].kind == 1) y.conditions[k].value = 0;
        return SameSet(x, y);
    }
    bool TooManyClasses() const {
        if (!parent || parent->scopeVariantCount <= 64) return false;
        const ScopeVariantRecord* first = o._scopeVariants.items + parent->scopeVariantFirst;
        uint32_t classes = 0;
        for (uint32_t i = 0; i < parent->scopeVariantCount && classes <= 64; ++i) {
            bool seen = false;
            for (uint32_t j = 0; j < i && !seen; ++j) seen = SameErasedSet(first[i].set, first[j].set);
            classes += !seen;
        }
        return classes > 64;
    }
    void GroupBands() {
        grouped = true;
        const uint32_t count = std::min<uint32_t>(o.bands.count, 64);
        const bool none = TooManyClasses();
        for (uint32_t b = 0; b < count; ++b) {
            representative[b] = uint8_t(b);
            for (uint32_t c = 0; c < b && !none; ++c) {
                if (representative[c] != c) continue;
                bool same = true;
                for (uint32_t r = 0; r < o._matches.count && same; ++r)
                    same = ((o._matches.items[r].bands >> b) & 1) == ((o._matches.items[r].bands >> c) & 1);
                if (same && ScopeClassesEqual(b, c)) {
                    representative[b] = uint8_t(c);
                    break;
                }
            }
        }
    }

    // What one ComputeVariant call recorded, to be repeated at the bands it stands for.
    struct Produced {
        bool done;
        bool dropped;
        uint32_t variant;       // index + 1, 0 = none
        uint32_t scopeVariant;  // index + 1, 0 = none
    };

    Status VariantsForBands(const StateSet& s, uint64_t bands) {
        const bool hasScopeVariants = parent && parent->scopeVariantCount;
        if (__builtin_popcountll(bands) <= 3 && !hasScopeVariants) {
            for (uint64_t b = bands; b; b &= b - 1)
                if (Status st = ComputeVariant(s, uint32_t(__builtin_ctzll(b))); !st) return st;
            return Status::Ok();
        }
        if (!grouped) GroupBands();
        Produced produced[64] = {};
        for (uint64_t rest = bands; rest; rest &= rest - 1) {
            const uint32_t b = uint32_t(__builtin_ctzll(rest));
            Produced& p = produced[representative[b]];
            if (!p.done) {
                const uint32_t variants = o._variants.count, scopes = o._scopeVariants.count, dropped = run.droppedVariants;
                if (Status st = ComputeVariant(s, b); !st) return st;
                p = Produced{true, run.droppedVariants != dropped, o._variants.count != variants ? o._variants.count : 0,
                             o._scopeVariants.count != scopes ? o._scopeVariants.count : 0};
                continue;
            }
            if (Status st = CopyVariantToBand(p, b); !st) return st;
        }
        return Status::Ok();
    }

    static uint64_t BandsOfSet(const StateSet& set) {
        for (uint32_t i = 0; i < set.count; ++i)
            if (set.conditions[i].kind == 1) return uint64_t(1) << set.conditions[i].value;
        return ~uint64_t(0);
    }
    static void MoveBand(StateSet& set, uint32_t band) {
        for (uint32_t i = 0; i < set.count; ++i)
            if (set.conditions[i].kind == 1) set.conditions[i].value = band;
    }

    // Repeats a representative band's outcome at another band: its report, or its
    // records with the band conditions moved.
    Status CopyVariantToBand(const Produced& p, uint32_t band) {
        if (p.dropped) {
            context.Report(kReportVariantTooLarge, 0xFFFFFFFFu, 0xFFFFFFFFu, 4);
            ++run.droppedVariants;
        }
        if (p.scopeVariant) {
            ScopeVariantRecord v = o._scopeVariants.items[p.scopeVariant - 1];
            MoveBand(v.set, band);
            if (!o._scopeVariants.Append(v)) return Full();
            ++target.scopeVariantCount;
            target.scopeVariantBands |= BandsOfSet(v.set);
            target.variantBands |= BandsOfSet(v.set);
        }
        if (p.variant) {
            VariantRecord v = o._variants.items[p.variant - 1];
            MoveBand(v.set, band);
            if (!o._variants.Append(v)) return Full();
            ++target.variantCount;
            target.variantBands |= BandsOfSet(v.set);
        }
        return Status::Ok();
    }

    // A variant scope unlike the base: its diff, then its record.
    Status RecordScopeVariant(const StateSet& recorded, uint32_t scope, uint32_t applicable) {
        const uint32_t have = DiffOfScope(o, scope);
        if (!have || o._scopeDiffs.items[have - 1] != target.customScope) {
            auto diff = ScopeDiff(context, o, scope, applicable, target.customScope, parent ? parent->customScope : 0,
                                  DiffOfScope(o, applicable));
            if (!diff) return Status::Fail(diff.error());
            if (*diff) {
                while (o.scopeToDiff.count <= scope)
                    if (!o.scopeToDiff.Append(0)) return Full();
                o.scopeToDiff.items[scope] = *diff;
            }
        }
        if (!o._scopeVariants.Append(ScopeVariantRecord{recorded, scope})) return Full();
        ++target.scopeVariantCount;
        target.scopeVariantBands |= BandsOfSet(recorded);
        target.variantBands |= BandsOfSet(recorded);
        return Status::Ok();
    }

    Status ComputeVariant(const StateSet& s, uint32_t band) {
        const uint32_t current = o.bands.current;
        bool changes;
        if (band == current && s.count == 0) changes = false;
        else if (band != current && !((ruleBands >> band) & 1)) changes = false;
        else changes = MatchesDiffer(o, s, band, current);
        const uint32_t scope = ScopeUnder(s, band);
        const CascadeRows under = RowsUnder(s, band);
        const uint32_t parentScope = parent ? parent->customScope : 0;
        const bool sameRows = under.layout == base.layout && under.box == base.box && under.text == base.text;
        // Like the rows, the scope is compared with what the entry would select here: a
        // scope variant of fewer conditions can hold at this band with another scope.
        const uint32_t selected = ScopeForState(o, &target, s, band);
        if (!changes && scope == parentScope && sameRows && scope == target.customScope && selected == target.customScope)
            return Status::Ok();
        StateSet recorded = s;
        if (band != current) {
            bool present = false;
            for (uint32_t i = 0; i < recorded.count; ++i)
                present = present || (recorded.conditions[i].kind == 1 && recorded.conditions[i].value == band);
            if (!present) {
                if (recorded.count == 4) {
                    context.Report(kReportVariantTooLarge, 0xFFFFFFFFu, 0xFFFFFFFFu, 4);
                    ++run.droppedVariants;
                    return Status::Ok();
                }
                recorded.conditions[recorded.count++] = StateCondition{1, 0, {0, 0}, band};
            }
        }
        StateDelta delta{0, 0, 0};
        uint64_t after = 0;
        if (o._matches.count <= 64) {
            const uint64_t before = MatchesAt(o, StateSet{}, current);
            after = MatchesAt(o, s, band);
            delta = StateDelta{before ^ after, before & ~after, 1};
        }
        // The rows and the resulting scope follow from the applicable rules and the scope.
        Core::Result<CascadeRows> rows = CascadeRows{};
        uint32_t result = scope;
        const uint32_t values = o._customValues.count, scopes = o._customScopes.count;
        uint32_t hit = memoCount;
        if (delta.valid)
            for (uint32_t i = 0; i < memoCount && hit == memoCount; ++i)
                if (memo[i].matches == after && memo[i].scope == scope) hit = i;
        if (hit < memoCount) {
            rows = memo[hit].rows;
            result = memo[hit].resultScope;
        } else {
            rows = run.CascadeElement(&s, band, scope, 0, delta);
            if (!rows) return Status::Fail(rows.error());
            result = run.customScope;
        }
        if (ScopesEqualMemo(context, o, result, selected)) {
            o._customValues.CutBack(values);
            o._customScopes.CutBack(scopes);
            // The numbers of dropped scopes come back; the memo must not answer for them.
            ForgetScopesAbove(o, scopes);
            if (result > scopes) result = selected;
        } else if (Status st = RecordScopeVariant(recorded, result, scope); !st) {
            return st;
        }
        if (hit == memoCount && delta.valid && memoCount < 64) memo[memoCount++] = MemoEntry{after, scope, *rows, result};
        // Compared with what the entry would select without this record: a variant of
        // fewer conditions can hold at this band with other rows.
        const bool equalUnder = rows->layout == under.layout && rows->box == under.box && rows->text == under.text;
        if (!changes && equalUnder) return Status::Ok();
        if (!o._variants.Append(VariantRecord{recorded, rows->layout, rows->box, rows->text})) return Full();
        ++target.variantCount;
        target.variantBands |= BandsOfSet(recorded);
        return Status::Ok();
    }
};

// When the element's scope variants repeat its parent's one for one, the entry points at
// the parent's records instead of holding copies.
void ShareParentScopeVariants(const CascadeOutput& o, const CascadeEntry* parent, CascadeEntry& target,
                              ArenaTable<ScopeVariantRecord>& table) {
    if (!parent || !target.scopeVariantCount || target.scopeVariantCount != parent->scopeVariantCount) return;
    for (uint32_t i = 0; i < target.scopeVariantCount; ++i) {
        const ScopeVariantRecord& a = o._scopeVariants.items[target.scopeVariantFirst + i];
        const ScopeVariantRecord& b = o._scopeVariants.items[parent->scopeVariantFirst + i];
        if (a.customScope != b.customScope || !SameSet(a.set, b.set)) return;
    }
    table.CutBack(target.scopeVariantFirst);
    target.scopeVariantFirst = parent->scopeVariantFirst;
}

Status CascadeWithVariants(StyleContext& context, const CascadeEntry* parent, CascadeOutput& o, CascadeEntry& target,
                           uint32_t& dropped) {
    const PhaseTimer timer(kTimingCascadeVariants);
    CascadeRun run(context, parent, o, ParentIsRoot(o, parent));
    const uint32_t current = o.bands.current;
    auto base = run.CascadeElement(nullptr, current, parent ? parent->customScope : 0, 0, StateDelta{0, 0, 0});
    if (!base) return Status::Fail(base.error());
    target = CascadeEntry{base->layout, base->box, base->text, o._variants.count, 0, run.customScope,
                          o._scopeVariants.count, 0, 0, 0};
    const uint8_t mode = o.environment ? o.environment->variantMode : 0;
    if (mode == 1 || (mode == 2 && (o.passFlags & kPassNoMoreVariants))) {
        o.passFlags |= kPassSkippedVariants;
        return Status::Ok();
    }
    if (Status s = CollectStateSets(o, parent); !s) return s;
    uint64_t ruleBands = 0;
    for (const MatchedRule& r : o._matches) ruleBands |= ((r.bands >> current) & 1) ? ~r.bands : r.bands;
    const uint64_t parentBands = parent ? parent->scopeVariantBands : 0;
    const uint64_t allBands = o.bands.count >= 64 ? ~uint64_t(0) : (uint64_t(1) << o.bands.count) - 1;
    const uint64_t others = allBands & ~(uint64_t(1) << current);
    VariantPass pass{context, o, parent, target, run, *base, ruleBands};
    for (uint32_t i = 0; i <= 5; ++i) {
        for (uint32_t k = 0; k < o._stateSets.count; ++k) {
            const StateSet s = o._stateSets.items[k];
            uint64_t bands = 0;
            if (s.count == i) bands = uint64_t(1) << current;
            else if (s.count + 1u == i) bands = others & (ruleBands | parentBands | target.variantBands);
            if (Status st = pass.VariantsForBands(s, bands); !st) return st;
        }
    }
    ShareParentScopeVariants(o, parent, target, o._scopeVariants);
    dropped = run.droppedVariants;
    return Status::Ok();
}

struct SharingKey {
    CascadeOutput& o;
    uint32_t element;
    uint64_t hash = 0;
    uint32_t first = 0;

    bool Add(uint64_t w) {
        hash = (w ^ hash) * K;
        hash ^= hash >> 32;
        return o.sharingKeyWords.Append(w);
    }
    bool AddRule(const MatchedRule& r) {
        const StateSet& c = ConditionOf(o, r);
        if (!Add(uint64_t(r.firstDeclaration) | uint64_t(r.declarationCount) << 32) ||
            !Add(uint64_t(r.specificity) | uint64_t(r.layerOrder) << 32) || !Add(r.bands) ||
            !Add(uint64_t(r.sheet) | uint64_t(uint32_t(r.origin) | uint32_t(r.inlineStyle) << 8 | uint32_t(c.count) << 16) << 32))
            return false;
        for (uint32_t i = 0; i < c.count; ++i) {
            const bool self = c.conditions[i].value == element;
            if (!Add(uint64_t(c.conditions[i].kind) | uint64_t(c.conditions[i].state) << 8 | uint64_t(self) << 16 |
                     uint64_t(self ? 0 : c.conditions[i].value) << 32))
                return false;
        }
        return true;
    }
    bool AddEntry(const CascadeEntry& p, bool flagged) {
        return Add(uint64_t(p.layoutRow) | uint64_t(p.boxRow) << 32) &&
               Add(uint64_t(p.textRow) | uint64_t(p.customScope) << 32) &&
               Add((uint64_t(p.scopeVariantCount | (flagged ? 0x80000000u : 0)) << 32) |
                   (p.scopeVariantCount ? p.scopeVariantFirst : 0)) &&
               Add(p.scopeVariantBands);
    }
    // Result: 1 made, 0 no key.
    int Build(const CascadeEntry* parent, bool parentIsRoot) {
        for (const MatchedRule& r : o._matches)
            if (r.inlineStyle || r.origin == 2) return 0;
        if (o.sharingRecords.count >= o.sharingRecords.limit || 2ull * o.sharingRecords.count >= o.sharingIndex.count)
            return 0;
        // The parent takes up to five words (the root marker and four), each rule four
        // and one per condition (at most four).
        if (uint64_t(o.sharingKeyWords.count) + 5 + 8ull * o._matches.count > o.sharingKeyWords.limit) return 0;
        first = o.sharingKeyWords.count;
        bool flagged = false;
        if (parent)
            for (uint32_t i = 0; i < parent->scopeVariantCount && !flagged; ++i) {
                const StateSet& s = o._scopeVariants.items[parent->scopeVariantFirst + i].set;
                for (uint32_t j = 0; j < s.count; ++j) flagged = flagged || (s.conditions[j].kind == 0 && s.conditions[j].value == element);
            }
        bool ok = true;
        if (!parent || parentIsRoot) ok = Add(~uint64_t(0));
        if (parent) ok = ok && AddEntry(*parent, flagged);
        for (const MatchedRule& r : o._matches) ok = ok && AddRule(r);
        if (!ok) {
            // The cache is never grown: a key that does not fit only means no sharing.
            o.sharingKeyWords.CutBack(first);
            o.sharingKeyWords.ClearDemand();
            return 0;
        }
        return 1;
    }
    uint32_t Hash() const { return uint32_t((hash >> 32) ^ hash); }
};

void MoveOwnState(StateSet& set, uint32_t from, uint32_t to) {
    for (uint32_t j = 0; j < set.count; ++j)
        if (set.conditions[j].kind == 0 && set.conditions[j].value == from) set.conditions[j].value = to;
}

// Appends copies of `count` records from `first` with own-state conditions moved to `to`.
template <typename R>
bool CopyRecords(ArenaTable<R>& table, uint32_t first, uint32_t count, uint32_t from, uint32_t to) {
    for (uint32_t i = 0; i < count; ++i) {
        R v = table.items[first + i];
        MoveOwnState(v.set, from, to);
        if (!table.Append(v)) return false;
    }
    return true;
}

// A copy of the source's entry for another element; scope variants are shared unless one
// tests the source's own state.
Status CopyForElement(CascadeOutput& o, const CascadeEntry& source, uint32_t from, uint32_t to, CascadeEntry& out) {
    out = source;
    out.variantFirst = o._variants.count;
    if (!CopyRecords(o._variants, source.variantFirst, source.variantCount, from, to)) return Full();
    bool ownState = false;
    for (uint32_t i = 0; i < source.scopeVariantCount && !ownState; ++i) {
        const StateSet& s = o._scopeVariants.items[source.scopeVariantFirst + i].set;
        for (uint32_t j = 0; j < s.count; ++j) ownState = ownState || (s.conditions[j].kind == 0 && s.conditions[j].value == from);
    }
    if (ownState) {
        out.scopeVariantFirst = o._scopeVariants.count;
        if (!CopyRecords(o._scopeVariants, source.scopeVariantFirst, source.scopeVariantCount, from, to)) return Full();
    }
    return Status::Ok();
}

Status CascadeShared(StyleContext& context, const CascadeEntry* parent, CascadeOutput& o, uint32_t element,
                     CascadeEntry& target) {
    SharingKey key{o, element};
    const int made = key.Build(parent, ParentIsRoot(o, parent));
    uint32_t slot = 0;
    bool emptySlot = false;
    if (made) {
        ++o.sharingLookups;
        const uint32_t h = key.Hash();
        const uint32_t words = o.sharingKeyWords.count - key.first;
        const uint32_t mask = uint32_t(o.sharingIndex.count) - 1;
        for (slot = h & mask;; slot = (slot + 1) & mask) {
            const uint32_t item = o.sharingIndex.items[slot];
            if (item == 0) {
                emptySlot = true;
                break;
            }
            const SharingRecord& r = o.sharingRecords.items[item - 1];
            if (r.hash != h || r.wordCount != words ||
                std::memcmp(o.sharingKeyWords.items + r.firstWord, o.sharingKeyWords.items + key.first, words * 8) != 0)
                continue;
            o.sharingKeyWords.CutBack(key.first);
            ++o.sharingHits;
            for (uint32_t i = 0; i < r.overflowReports; ++i)
                context.Report(kReportVariantTooLarge, 0xFFFFFFFFu, 0xFFFFFFFFu, 4);
            const uint8_t mode = o.environment ? o.environment->variantMode : 0;
            if (mode == 1 || (mode == 2 && (o.passFlags & kPassNoMoreVariants))) {
                // A record made before variants stopped must not bring them back.
                target = r.entry;
                target.variantFirst = o._variants.count;
                target.scopeVariantFirst = o._scopeVariants.count;
                target.variantCount = target.scopeVariantCount = 0;
                target.variantBands = target.scopeVariantBands = 0;
                o.passFlags |= kPassSkippedVariants;
                return Status::Ok();
            }
            return CopyForElement(o, r.entry, r.element, element, target);
        }
    }
    uint32_t dropped = 0;
    if (Status s = CascadeWithVariants(context, parent, o, target, dropped); !s) return s;
    if (made && emptySlot) {
        if (!o.sharingRecords.Append(SharingRecord{key.Hash(), key.first, o.sharingKeyWords.count - key.first, element,
                                                   dropped, target}))
            return Full();
        o.sharingIndex.items[slot] = o.sharingRecords.count;
    }
    return Status::Ok();
}

bool KeywordIs(const CssValue& v, uint16_t k) { return v.kind == CssValueKind::Keyword && (v.a & 0xFFFF) == k; }

// The first size container ends variants in mode 2.
bool IsSizeContainerBoundary(const StyleContext& context, const CascadeOutput& o, uint32_t element) {
    const CascadeEntry& e = o.entries.items[element];
    const CssValue type = CascadedValue(o, e, kContainerType).value;
    if (!KeywordIs(type, 351) && !KeywordIs(type, 168)) return false;
    const CssValue name = CascadedValue(o, e, kContainerName).value;
    auto emptyText = [](const CssValue& v) {
        return (v.kind == CssValueKind::Identifier || v.kind == CssValueKind::String) && v.b == 0;
    };
    bool empty = emptyText(name) || name.kind == CssValueKind::None ||
                 (name.kind == CssValueKind::Keyword && KeywordIs(name, 256));
    if (name.kind == CssValueKind::List)
        for (uint32_t i = 0; i < name.count; ++i) empty = empty || emptyText(context._listValues.items[name.a + i]);
    if (!empty) return false;
    const CssValue display = CascadedValue(o, e, kDisplay).value;
    const bool first = o.pathLength > 0 && o.path.items[0] == element;
    bool boxed = !KeywordIs(display, 163) || first;
    if (!boxed && o.pathLength >= 2) {
        const CssValue pd = CascadedValue(o, o.entries.items[o.path.items[o.pathLength - 2]], kDisplay).value;
        boxed = KeywordIs(pd, 126) || KeywordIs(pd, 166) || KeywordIs(pd, 142) || KeywordIs(pd, 167);
    }
    boxed = boxed || !KeywordIs(CascadedValue(o, e, kFloat).value, 256);
    const CssValue position = CascadedValue(o, e, kPosition).value;
    boxed = boxed || KeywordIs(position, 1) || KeywordIs(position, 124);
    if (!boxed) return false;
    for (uint32_t i = 0; i < o.pathLength; ++i)
        if (KeywordIs(CascadedValue(o, o.entries.items[o.path.items[i]], kDisplay).value, 256)) return false;
    return true;
}

}  // namespace

Core::Result<DeclarationRange> AppendHintDeclarations(StyleContext& context, const PresentationalHint* hints,
                                                      uint32_t count) {
    const uint32_t start = context._declarations.count;
    auto fail = [&](Error e) {
        context._declarations.CutBack(start);
        return Core::Fail(e);
    };
    for (uint32_t i = 0; i < count; ++i) {
        const PresentationalHint& h = hints[i];
        if (h.text.empty()) {
            if (!context._declarations.Append(DeclarationRecord{h.property, 0, 0, h.value, 0, h.word})) return fail(Error::ArenaFull);
            continue;
        }
        const uint32_t tokens = context._tokens.count, text = context._text.count;
        if (Status s = Tokenize(h.text, context._tokens, context._text); !s) {
            if (s.Code() == Error::LengthOverBudget || s.Code() == Error::CountOverBudget) continue;
            return fail(s.Code());
        }
        const uint32_t declarations = context._declarations.count;
        auto r = ValueParser::ParseValue(context, h.property, tokens, context._tokens.count - 1, 0);
        context._tokens.CutBack(tokens);
        if (!r) {
            context._text.CutBack(text);
            return fail(r.error());
        }
        if (!r->accepted) {
            context._text.CutBack(text);
            continue;
        }
        for (uint32_t d = declarations; d < context._declarations.count; ++d) context._declarations.items[d].sourceOffset = h.word;
    }
    return DeclarationRange{start, context._declarations.count - start};
}

void BeginPass(const StyleContext& context, CascadeOutput& o) {
    o.sharingRecords.CutBack(0);
    o.sharingKeyWords.CutBack(0);
    if (o.sharingIndex.count) std::memset(o.sharingIndex.items, 0, o.sharingIndex.count * 4);
    if (o.scratch) std::memset(o.scratch->scopeCompareMemo, 0, sizeof(o.scratch->scopeCompareMemo));
    o.passFlags = 0;
    for (const MediaConditionRecord& c : context._mediaConditions)
        if (c.container) o.passFlags |= kPassHasContainerConditions;
    o.sharingLookups = o.sharingHits = 0;
    o.declarationMemoLookups = o.declarationMemoHits = o.substitutionMemoLookups = o.substitutionMemoHits = 0;
    if (o.environment) o.customTextBudget = o.environment->customTextBudget;
    o.customTextKept = 0;
    o.customTextRefused = 0;
}

Core::Status CascadeElement(StyleContext& context, const CascadeEntry* parent, CascadeOutput& o, uint32_t element) {
    if (Status s = CascadeShared(context, parent, o, element, o.entries.items[element]); !s) return s;
    const uint8_t mode = o.environment ? o.environment->variantMode : 0;
    if (mode == 2 && (o.passFlags & kPassHasContainerConditions) && !(o.passFlags & kPassNoMoreVariants) &&
        IsSizeContainerBoundary(context, o, element))
        o.passFlags |= kPassNoMoreVariants;
    return Status::Ok();
}

Core::Status CascadeGenerated(StyleContext& context, CascadeOutput& o, uint32_t element, uint8_t kind) {
    CascadeEntry entry{};
    if (Status s = CascadeShared(context, &o.entries.items[element], o, element, entry); !s) return s;
    return o._generated.Append(GeneratedEntry{element, kind, entry}) ? Status::Ok() : Full();
}

SharingCounts SharingCountsOf(const CascadeOutput& o) { return {o.sharingLookups, o.sharingHits}; }

}  // namespace Oskeldar::Brevanta::Css
