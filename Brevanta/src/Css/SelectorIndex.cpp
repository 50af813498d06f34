#include "Css/SelectorIndex.h"

#include <algorithm>
#include <bit>

#include "Css/CssVocabulary.h"

namespace Oskeldar::Brevanta::Css {
namespace {

constexpr uint32_t kNoRow = 0xFFFFFFFFu;

struct Hashes {
    uint32_t h[4] = {};
    uint32_t n = 0;
    void Add(uint32_t x) {
        if (n < 4) h[n++] = x;
    }
};

const SelectorRecord* SingleArgument(const StyleContext& c, const LogicalRecord& l) {
    if ((l.kind != kLogicalIs && l.kind != kLogicalWhere) || l.argumentCount != 1) return nullptr;
    return &c._argumentSelectors[l.firstArgument];
}

bool CannotMatch(const StyleContext& c, const SelectorRecord& s, bool inside, int depth = 0) {
    if (depth > 16) return false;
    for (uint32_t i = 0; i < s.compoundCount; ++i) {
        const CompoundRecord& k = c._compounds[s.firstCompound + i];
        if ((k.flags & kCompoundNeverMatches) || (k.nameBits & 2)) return true;
        for (uint32_t j = 0; j < k.classCount; ++j)
            if (k.firstClass + j < c.classKeys.committed && c.classKeys.items[k.firstClass + j] == kNoKey) return true;
        for (uint32_t j = 0; j < k.logicalCount; ++j) {
            const LogicalRecord& l = c._logicals[k.firstLogical + j];
            if (l.kind == kLogicalHas && (inside || l.parameter1 == kNoRow)) return true;
            if (const SelectorRecord* a = SingleArgument(c, l); a && CannotMatch(c, *a, true, depth + 1)) return true;
        }
    }
    return false;
}

std::optional<uint64_t> SubjectKey(const StyleContext& c, uint32_t compound, int depth = 0) {
    const CompoundRecord& k = c._compounds[compound];
    if (k.idKey != kNoKey) return SelectorKey(1, k.idKey);
    if (k.classCount && k.firstClass < c.classKeys.committed) return SelectorKey(2, c.classKeys.items[k.firstClass]);
    if (depth > 16) return std::nullopt;
    for (uint32_t j = 0; j < k.logicalCount; ++j) {
        const SelectorRecord* a = SingleArgument(c, c._logicals[k.firstLogical + j]);
        if (!a) continue;
        if (const auto key = SubjectKey(c, a->firstCompound, depth + 1)) return key;
    }
    return std::nullopt;
}

void AddCompoundHashes(const StyleContext& c, uint32_t compound, Hashes& out, int depth = 0) {
    const CompoundRecord& k = c._compounds[compound];
    if (k.idKey != kNoKey) out.Add(HashSelectorKey(SelectorKey(1, k.idKey)));
    for (uint32_t j = 0; j < k.classCount; ++j) {
        if (k.firstClass + j >= c.classKeys.committed) break;
        const uint32_t key = c.classKeys.items[k.firstClass + j];
        if (key != kNoKey) out.Add(HashSelectorKey(SelectorKey(2, key)));
    }
    if (depth > 16) return;
    for (uint32_t j = 0; j < k.logicalCount; ++j)
        if (const SelectorRecord* a = SingleArgument(c, c._logicals[k.firstLogical + j]))
            AddCompoundHashes(c, a->firstCompound, out, depth + 1);
}

void CollectAncestorHashes(const StyleContext& c, const SelectorRecord& s, Hashes& out, int depth = 0) {
    if (depth > 16) return;
    auto recurse = [&](uint32_t compound) {
        const CompoundRecord& k = c._compounds[compound];
        for (uint32_t j = 0; j < k.logicalCount; ++j)
            if (const SelectorRecord* a = SingleArgument(c, c._logicals[k.firstLogical + j]))
                CollectAncestorHashes(c, *a, out, depth + 1);
    };
    for (uint32_t i = 1; i < s.compoundCount; ++i) {
        const uint8_t link = c._compounds[s.firstCompound + i - 1].combinator;
        if (link != kDescendant && link != kChild) continue;
        AddCompoundHashes(c, s.firstCompound + i, out);
        recurse(s.firstCompound + i);
    }
    recurse(s.firstCompound);
}

struct Builder {
    StyleContext& c;
    uint64_t attempts = 0;
    uint32_t stored = 0;
    bool dropped = false;
    void Add(uint64_t key, uint64_t value) {
        ++attempts;
        const uint64_t n = uint64_t(stored) + 1;
        if (!StyleContext::EnsureSide(c, c.selectorIndex, n) || !StyleContext::EnsureSide(c, c.candidateList, n)) {
            dropped = true;
            return;
        }
        c.selectorIndex.items[stored++] = SelectorIndexSlot{key, value};
    }
};

uint32_t AttributeSlot(StyleContext& c, uint32_t part, const AttributeSelectorRecord& a) {
    const std::string_view name = c.TextAt(a.nameOffset, a.nameLength);
    uint32_t& count = c.indexInfo.attributeSlotCount[part];
    for (uint32_t s = 0; s < count; ++s)
        if (c.TextAt(c.indexInfo.attributeSlots[part][s][0], c.indexInfo.attributeSlots[part][s][1]) == name) return s;
    if (count == 32) return kNoRow;
    c.indexInfo.attributeSlots[part][count][0] = a.nameOffset;
    c.indexInfo.attributeSlots[part][count][1] = a.nameLength;
    return count++;
}

template <typename Sink>
void FileSelector(StyleContext& c, uint32_t part, const SelectorRecord& s, Sink&& add) {
    const CompoundRecord& k = c._compounds[s.firstCompound];
    if (const auto key = SubjectKey(c, s.firstCompound)) {
        add(*key);
        return;
    }
    if (k.nameBits & 1) {
        if (k.namespaceMask) {
            for (uint32_t ns = 0; ns < 4; ++ns)
                if (k.namespaceMask & (1u << ns)) add(SelectorKey(3, ns << 8 | ((k.typeKey >> (8 * ns)) & 0xFF)));
        } else {
            for (uint32_t ns = 0; ns < 4; ++ns) add(SelectorKey(3, ns << 8));
        }
        return;
    }
    if (k.attributeCount) {
        const uint32_t slot = AttributeSlot(c, part, c._attributes[k.firstAttribute]);
        add(slot == kNoRow ? SelectorKey(0, 0) : SelectorKey(4, slot));
        return;
    }
    add(SelectorKey(0, 0));
}

void SortPart(StyleContext& c, uint32_t first, uint32_t count) {
    std::sort(c.selectorIndex.items + first, c.selectorIndex.items + first + count,
              [](const SelectorIndexSlot& a, const SelectorIndexSlot& b) {
                  return a.key != b.key ? a.key < b.key : a.value < b.value;
              });
}

}  // namespace

bool EnsureMatchArrays(StyleContext& c) {
    return StyleContext::EnsureSide(c, c.classKeys, c._classes.count) &&
           StyleContext::EnsureSide(c, c.ancestorHashes, c._selectors.count);
}

bool PrepareSelectorKeys(StyleContext& c, const DocumentKeys& keys) {
    if (!EnsureMatchArrays(c)) return false;
    c.indexInfo.testsChecked = c.indexInfo.testsDefaultOrIndeterminate = c.indexInfo.testsDir = c.indexInfo.testsLang = 0;
    for (uint32_t i = 0; i < c._compounds.count; ++i) {
        CompoundRecord& k = c._compounds[i];
        const CompoundNames& n = c.compoundNames.items[i];
        k.namespaceMask = 0;
        k.nameBits &= uint8_t(~2);
        k.typeKey = 0;
        if (k.nameBits & 1) {
            const std::string_view type = c.TextAt(n.typeOffset, n.typeLength);
            for (uint32_t ns = 0; ns < 4; ++ns) {
                if (const uint8_t id = keys.ElementName(ns, type)) {
                    k.namespaceMask |= uint8_t(1u << ns);
                    k.typeKey |= uint32_t(id) << (8 * ns);
                }
            }
            if (!k.namespaceMask) {
                if (const auto interned = keys.Interned(type)) k.typeKey = *interned;
                else k.nameBits |= 2;
            }
        }
        k.idKey = kNoKey;
        if (n.idLength) {
            if (const auto id = keys.IdKey(c.TextAt(n.idOffset, n.idLength))) k.idKey = *id;
            else k.nameBits |= 2;
        }
        if (k.flags & kCompoundChecked) c.indexInfo.testsChecked = 1;
    }
    for (uint32_t i = 0; i < c._classes.count; ++i)
        c.classKeys.items[i] = keys.ClassKey(c.TextAt(c._classes[i].offset, c._classes[i].length)).value_or(kNoKey);
    for (AttributeSelectorRecord& a : c._attributes) a.lookupHint = keys.AttributeKey(c.TextAt(a.nameOffset, a.nameLength));
    for (const LogicalRecord& l : c._logicals) {
        if (l.kind != kLogicalState) continue;
        const uint32_t state = l.parameter1 & 0xFF;
        if (state == 6 || state == 3) c.indexInfo.testsDefaultOrIndeterminate = 1;
        if (state == 12) c.indexInfo.testsDir = 1;
        if (state == 11) c.indexInfo.testsLang = 1;
    }
    return BuildSelectorIndex(c);
}

bool BuildSelectorIndex(StyleContext& c) {
    SelectorIndexInfo& info = c.indexInfo;
    info.ruleEntries = info.hasEntries = 0;
    info.attributeSlotCount[0] = info.attributeSlotCount[1] = 0;
    if (!EnsureMatchArrays(c)) return false;
    // Element bit rows, then a row block per has() logical.
    uint32_t r = info.testsDefaultOrIndeterminate ? 5 : 1;
    info.dirRow = r;
    if (info.testsDir) ++r;
    for (uint32_t i = 0; i < c._logicals.count; ++i) {
        LogicalRecord& l = c._logicals[i];
        if (l.kind != kLogicalHas) continue;
        if (l.parameter2 != 0) {
            l.parameter1 = l.parameter2 - 1 < i ? c._logicals[l.parameter2 - 1].parameter1 : kNoRow;
            continue;
        }
        l.parameter1 = kNoRow;
        for (uint32_t a = 0; a < l.argumentCount; ++a)
            if (!CannotMatch(c, c._argumentSelectors[l.firstArgument + a], true)) {
                l.parameter1 = r;
                break;
            }
        if (l.parameter1 == kNoRow) continue;
        for (uint32_t a = 0; a < l.argumentCount; ++a) {
            const SelectorRecord& s = c._argumentSelectors[l.firstArgument + a];
            r += s.compoundCount * ((s.flags & kSelectorStateDependent) ? 2u : 1u);
        }
    }
    info.elementBitRows = (r < 2 && !info.testsChecked) ? 0 : r;

    Builder b{c};
    for (uint32_t ri = 0; ri < c._rules.count; ++ri) {
        const RuleRecord& rule = c._rules[ri];
        for (uint32_t si = 0; si < rule.selectorCount; ++si) {
            const uint32_t index = rule.firstSelector + si;
            const SelectorRecord& s = c._selectors[index];
            Hashes h;
            CollectAncestorHashes(c, s, h);
            for (uint32_t i = 1; i < s.compoundCount; ++i) {
                const uint8_t link = c._compounds[s.firstCompound + i - 1].combinator;
                const CompoundRecord& k = c._compounds[s.firstCompound + i];
                if ((link == kDescendant || link == kChild) && (k.nameBits & 1) && std::popcount(unsigned(k.namespaceMask)) == 1) {
                    const uint32_t ns = uint32_t(std::countr_zero(unsigned(k.namespaceMask)));
                    h.Add(HashSelectorKey(SelectorKey(3, ns << 8 | ((k.typeKey >> (8 * ns)) & 0xFF))));
                }
            }
            c.ancestorHashes.items[index] = AncestorHashes{{h.h[0], h.h[1], h.h[2], h.h[3]}};
            if (CannotMatch(c, s, false)) continue;
            FileSelector(c, 0, s, [&](uint64_t key) { b.Add(key, uint64_t(ri) << 32 | index); });
        }
    }
    info.ruleEntries = b.stored;
    if (!b.dropped) SortPart(c, 0, info.ruleEntries);
    for (uint32_t i = 0; i < c._logicals.count && !b.dropped; ++i) {
        const LogicalRecord& l = c._logicals[i];
        if (l.kind != kLogicalHas || l.parameter2 != 0 || l.parameter1 == kNoRow) continue;
        uint32_t row = l.parameter1;
        for (uint32_t a = 0; a < l.argumentCount; ++a) {
            const uint32_t index = l.firstArgument + a;
            const SelectorRecord& s = c._argumentSelectors[index];
            if (!CannotMatch(c, s, true)) {
                FileSelector(c, 1, s, [&](uint64_t key) { b.Add(key, uint64_t(row) << 32 | index); });
            }
            row += s.compoundCount * ((s.flags & kSelectorStateDependent) ? 2u : 1u);
        }
    }
    info.hasEntries = b.stored - info.ruleEntries;
    if (!b.dropped) SortPart(c, info.ruleEntries, info.hasEntries);
    const uint64_t limit = c.selectorIndex.elements;
    if (b.attempts > limit) {
        c._selectors.demand = std::max<uint64_t>(c._selectors.demand, (b.attempts + 3) / 4);
        return false;
    }
    if (b.dropped) {
        c._selectors.demand = std::max<uint64_t>(c._selectors.demand, uint64_t(c._selectors.limit) + 1);
        return false;
    }
    return true;
}

std::span<const SelectorIndexSlot> EqualRange(const StyleContext& c, uint32_t part, uint32_t kind, uint32_t value) {
    const SelectorIndexSlot* first = c.selectorIndex.items + (part ? c.indexInfo.ruleEntries : 0);
    const SelectorIndexSlot* last = first + (part ? c.indexInfo.hasEntries : c.indexInfo.ruleEntries);
    const uint64_t key = SelectorKey(kind, value);
    const SelectorIndexSlot* lo =
        std::lower_bound(first, last, key, [](const SelectorIndexSlot& s, uint64_t k) { return s.key < k; });
    const SelectorIndexSlot* hi =
        std::upper_bound(lo, last, key, [](uint64_t k, const SelectorIndexSlot& s) { return k < s.key; });
    return std::span<const SelectorIndexSlot>(lo, size_t(hi - lo));
}

std::span<const uint64_t> CandidateSelectors(StyleContext& c, const ElementKeys& e, uint32_t part) {
    uint64_t* out = c.candidateList.items;
    if (!out) return {};
    uint64_t n = 0;
    uint32_t keysWithEntries = 0;
    auto take = [&](uint32_t kind, uint32_t value) {
        const auto range = EqualRange(c, part, kind, value);
        if (range.empty()) return;
        ++keysWithEntries;
        for (const SelectorIndexSlot& s : range)
            if (n < c.candidateList.committed) out[n++] = s.value;
    };
    take(0, 0);
    if (e.idKey != kNoKey) take(1, e.idKey);
    for (size_t i = 0; i < e.classKeys.size(); ++i) {
        if (std::find(e.classKeys.begin(), e.classKeys.begin() + ptrdiff_t(i), e.classKeys[i]) !=
            e.classKeys.begin() + ptrdiff_t(i))
            continue;
        take(2, e.classKeys[i]);
    }
    take(3, uint32_t(e.ns) << 8 | e.nameByte);
    for (uint32_t mask = e.attributeMask; mask; mask &= mask - 1) take(4, uint32_t(std::countr_zero(mask)));
    if (keysWithEntries > 1) std::sort(out, out + n);
    return std::span<const uint64_t>(out, size_t(n));
}

}  // namespace Oskeldar::Brevanta::Css
