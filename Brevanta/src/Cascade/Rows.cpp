#include "Cascade/Rows.h"

#include <cstring>

#include "Css/CssNameTable.h"
#include "Css/CssProperties.h"
#include "Css/CssVocabulary.h"
#include "Css/StyleContext.h"

namespace Oskeldar::Brevanta::Css {
namespace {


uint64_t Fold(uint64_t x) { return x ^ (x >> 32); }

bool IsText(CssValueKind k) {
    return k == CssValueKind::String || k == CssValueKind::Url || k == CssValueKind::Identifier;
}
bool IsList(CssValueKind k) {
    return k == CssValueKind::CalcSum || k == CssValueKind::List || k == CssValueKind::Function;
}

// The value's words mixed into c, the running hash already combined with the head.
uint64_t MixValue(const StyleContext& context, CssValue v, uint64_t c) {
    if (IsText(v.kind)) {
        const unsigned char* text = reinterpret_cast<const unsigned char*>(context._text.items) + v.a;
        uint64_t x = Fold(c);
        uint32_t i = 0;
        for (; 8ull * (i + 1) <= v.b; ++i) {
            uint64_t w;
            std::memcpy(&w, text + 8 * i, 8);  // little-endian hosts only
            x = Fold((x ^ w) * kCascadeHashMultiplier);
        }
        uint64_t t = 0;
        std::memcpy(&t, text + 8 * i, v.b - 8 * i);
        return Fold(((uint64_t(v.b) << 56) ^ t ^ x) * kCascadeHashMultiplier);
    }
    if (IsList(v.kind)) {
        uint64_t h = Fold((uint64_t(v.b) ^ (c >> 32) ^ c) * kCascadeHashMultiplier);
        for (uint32_t i = 0; i < v.count; ++i) h = HashValue(context, context._listValues.items[v.a + i], h, 0);
        return h;
    }
    return Fold((((uint64_t(v.b) << 32) | v.a) ^ (c >> 32) ^ c) * kCascadeHashMultiplier);
}

uint64_t ValueHead(CssValue v) {
    return (((uint64_t(v.count) << 8) | v.aux) << 8) | uint64_t(v.kind);
}

template <typename Test>
bool AnyInValue(const StyleContext& context, CssValue v, Test&& test) {
    if (test(v)) return true;
    if (IsList(v.kind))
        for (uint32_t i = 0; i < v.count; ++i)
            if (AnyInValue(context, context._listValues.items[v.a + i], test)) return true;
    return false;
}

}  // namespace

uint64_t HashValue(const StyleContext& context, CssValue value, uint64_t running, uint64_t extra) {
    return MixValue(context, value, (running ^ (ValueHead(value) | extra)) * kCascadeHashMultiplier);
}

uint32_t HashEntries(const StyleContext& context, const PropertyEntry* entries, uint32_t count) {
    uint64_t h = kCascadeHashSeed;
    for (uint32_t i = 0; i < count; ++i) {
        const CssValue& v = entries[i].value;
        const uint64_t head = (uint64_t(entries[i].inherited != 0) << 48) |
                              (((((uint64_t(entries[i].property) << 16) | v.count) << 8) | v.aux) << 8) | uint64_t(v.kind);
        h = MixValue(context, v, (h ^ head) * kCascadeHashMultiplier);
    }
    return static_cast<uint32_t>((h >> 32) ^ h);
}

bool ValuesEqual(const StyleContext& context, CssValue x, CssValue y) {
    if (x.kind != y.kind || x.aux != y.aux || x.count != y.count) return false;
    if (IsText(x.kind)) {
        if (x.b != y.b) return false;
        return x.b == 0 || std::memcmp(context._text.items + x.a, context._text.items + y.a, x.b) == 0;
    }
    if (IsList(x.kind)) {
        if (x.b != y.b) return false;
        for (uint32_t i = 0; i < x.count; ++i)
            if (!ValuesEqual(context, context._listValues.items[x.a + i], context._listValues.items[y.a + i]))
                return false;
        return true;
    }
    return x == y;
}

bool HasPercentage(const StyleContext& context, CssValue value) {
    return AnyInValue(context, value, [](CssValue v) { return v.kind == CssValueKind::Percentage; });
}
bool HasFontRelative(const StyleContext& context, CssValue value) {
    return AnyInValue(context, value, [](CssValue v) { return v.kind == CssValueKind::Length && v.aux >= 3 && v.aux <= 8; });
}
bool HasRootFontRelative(const StyleContext& context, CssValue value) {
    return AnyInValue(context, value,
                      [](CssValue v) { return v.kind == CssValueKind::Length && v.aux >= 9 && v.aux <= 14; });
}

static bool IsRelativeSizeWord(const StyleContext& context, CssValue value) {
    std::string_view word;
    if (value.kind == CssValueKind::Keyword) word = CssKeywords::Name(value.a);
    else if (value.kind == CssValueKind::Identifier && value.a + value.b <= context._text.count)
        word = std::string_view(context._text.items + value.a, value.b);
    return Quorvane::EqualsIgnoreAsciiCase(word, "smaller") || Quorvane::EqualsIgnoreAsciiCase(word, "larger");
}

bool NeedsRecompute(const StyleContext& context, uint16_t property, CssValue value, bool parentIsRoot) {
    if (property == kPropertyFontSize) {
        // `smaller` and `larger` compute to a length on the element that says them; the child
        // takes that length (1em of its parent), not the ratio again.
        if (HasPercentage(context, value) || HasFontRelative(context, value) || IsRelativeSizeWord(context, value))
            return true;
        return parentIsRoot && HasRootFontRelative(context, value);
    }
    if (property == kPropertyLetterSpacing || property == kPropertyWordSpacing)
        return HasFontRelative(context, value) && !HasPercentage(context, value);
    return false;
}

uint32_t MergeInherited(const StyleContext& context, const ListedValue* own, uint32_t ownCount,
                        const PropertyEntry* parent, uint32_t parentCount, bool parentIsRoot, ListedValue* out) {
    const CssPropertySet& inherited = CssProperties::InheritedSet();
    uint32_t n = 0, i = 0, j = 0;
    while (i < ownCount || j < parentCount) {
        if (j < parentCount && (i == ownCount || parent[j].property < own[i].property)) {
            const PropertyEntry& p = parent[j++];
            if (!inherited.Has(p.property)) continue;
            ListedValue e = p;
            e.inherited = 1;
            if (NeedsRecompute(context, p.property, p.value, parentIsRoot)) {
                // The child's em is the parent's size; spacing is computed again in the child.
                e.value = p.property == kPropertyFontSize ? CssValue::Length(3, 10000)
                                                          : CssValue::Simple(CssValueKind::Inherit);
            }
            out[n++] = e;
            continue;
        }
        const ListedValue& o = own[i++];
        if (j < parentCount && parent[j].property == o.property) ++j;
        if (o.value.kind != CssValueKind::None) out[n++] = o;
    }
    return n;
}

bool RowInheritsUnchanged(const StyleContext& context, const PropertyEntry* row, uint32_t count, bool parentIsRoot) {
    const CssPropertySet& inherited = CssProperties::InheritedSet();
    for (uint32_t i = 0; i < count; ++i)
        if (!row[i].inherited || !inherited.Has(row[i].property) ||
            NeedsRecompute(context, row[i].property, row[i].value, parentIsRoot))
            return false;
    return true;
}

Core::Result<uint32_t> RowStore::Intern(const PropertyEntry* list, uint32_t n, const StyleContext& context) {
    const uint32_t h = HashEntries(context, list, n);
    if (!index.slots || index.capacity == 0) return Core::Fail(Core::Error::ArenaFull);
    const uint32_t mask = index.capacity - 1;
    uint32_t slot = 0;
    bool empty = false;
    for (uint32_t i = 0; i < index.capacity; ++i) {
        slot = (h + i) & mask;
        const uint32_t item = index.slots[slot];
        if (item == 0) {
            empty = true;
            break;
        }
        const RowRecord& r = rows.items[item - 1];
        if (r.hash != h || r.count != n) continue;
        const PropertyEntry* e = entries.items + r.first;
        uint32_t k = 0;
        while (k < n && e[k].property == list[k].property && e[k].inherited == list[k].inherited &&
               ValuesEqual(context, e[k].value, list[k].value))
            ++k;
        if (k == n) return item - 1;
    }
    if (!empty) return Core::Fail(Core::Error::ArenaFull);
    const uint32_t entriesBefore = entries.count;
    const uint32_t rowsBefore = rows.count;
    for (uint32_t k = 0; k < n; ++k) {
        if (!entries.Append(list[k])) {
            entries.CutBack(entriesBefore);
            return Core::Fail(Core::Error::ArenaFull);
        }
    }
    if (!rows.Append(RowRecord{entriesBefore, n, h})) {
        entries.CutBack(entriesBefore);
        return Core::Fail(Core::Error::ArenaFull);
    }
    const RowRecord* rowItems = rows.items;
    if (!index.Insert(slot, rows.count, [rowItems](uint32_t r) { return rowItems[r].hash; })) {
        rows.CutBack(rowsBefore);
        entries.CutBack(entriesBefore);
        return Core::Fail(Core::Error::ArenaFull);
    }
    return rows.count - 1;
}

Core::Result<uint32_t> ChooseGroupRow(RowStore& store, const StyleContext& context, const ListedValue* own,
                                      uint32_t ownCount, const uint32_t* parentRow, bool parentIsRoot,
                                      ListedValue* merge) {
    EntrySpan parent{nullptr, 0};
    if (parentRow) {
        parent = store.Row(*parentRow);
        if (ownCount == 0 && RowInheritsUnchanged(context, parent.items, parent.count, parentIsRoot)) return *parentRow;
    }
    const uint32_t n = MergeInherited(context, own, ownCount, parent.items, parent.count, parentIsRoot, merge);
    return store.Intern(merge, n, context);
}

namespace {
const PropertyEntry* FindRowEntry(const CascadeOutput& o, const CascadeEntry& entry, uint16_t property) {
    const uint8_t group = CssProperties::Info(property).group;
    const uint32_t row = group == 1 ? entry.layoutRow : group == 2 ? entry.boxRow : entry.textRow;
    const EntrySpan span = o.Group(group).Row(row);
    uint32_t lo = 0, hi = span.count;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (span.items[mid].property < property) lo = mid + 1;
        else hi = mid;
    }
    return lo < span.count && span.items[lo].property == property ? &span.items[lo] : nullptr;
}
}  // namespace

const CssValue* CascadeOutput::FindCascaded(const CascadeEntry& entry, uint16_t property) const {
    const PropertyEntry* p = FindRowEntry(*this, entry, property);
    return p ? &p->value : nullptr;
}

const CssValue* CascadeOutput::FindOwnCascaded(const CascadeEntry& entry, uint16_t property) const {
    const PropertyEntry* p = FindRowEntry(*this, entry, property);
    return p && !p->inherited ? &p->value : nullptr;
}

}  // namespace Oskeldar::Brevanta::Css
