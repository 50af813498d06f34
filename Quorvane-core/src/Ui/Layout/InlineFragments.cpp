#include "Ui/Layout/InlineFragments.h"

#include <algorithm>
#include <cmath>

namespace Oskeldar::Quorvane::Ui::UiInlineFragments {

namespace {

constexpr uint16_t kZeroCode = 21845;

struct InlineFragmentsTable {
    std::vector<UiInlineFragmentRecord> records;  // ascending by entity
    std::vector<UiInlineFragmentSpan> entries;
    std::vector<UiInlineFragmentCode> codes;
    bool stale = true;
};

InlineFragmentsTable& HeldFragments() {
    static InlineFragmentsTable* table = new InlineFragmentsTable();  // outlives static destructors of the draw code
    return *table;
}

std::vector<UiInlineFragmentRecord>::iterator Lower(InlineFragmentsTable& t, uint64_t entity) {
    return std::lower_bound(t.records.begin(), t.records.end(), entity,
                            [](const UiInlineFragmentRecord& r, uint64_t e) { return r.entity < e; });
}

}  // namespace

uint16_t Code(float value, float size, bool& clamped) {
    clamped = false;
    if (!(size > 0.0f)) return kZeroCode;
    float q = value / size;
    if (std::isnan(q)) {
        clamped = true;
        return kZeroCode;
    }
    if (q < -1.0f) {
        q = -1.0f;
        clamped = true;
    } else if (q > 2.0f) {
        q = 2.0f;
        clamped = true;
    }
    const float scaled = (q + 1.0f) * 0.33333334f * 65535.0f;
    const float rounded = std::floor(scaled + 0.5f);
    if (rounded <= 0.0f) return 0;
    if (rounded >= 65535.0f) return 65535;
    return static_cast<uint16_t>(rounded);
}

bool Encode(UiInlineFragmentRecord& record, float width, float height) {
    const size_t n = record.fragments.size() / 4;
    bool changed = record.codes.size() != n;
    record.codes.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const float* f = &record.fragments[i * 4];
        const float values[4] = {f[0] - record.originX, f[1] - record.originY, f[2], f[3]};
        const float sizes[4] = {width, height, width, height};
        UiInlineFragmentCode code;
        uint16_t* lanes[4] = {&code.x, &code.y, &code.width, &code.height};
        for (int k = 0; k < 4; ++k) {
            bool clamped = false;
            *lanes[k] = Code(values[k], sizes[k], clamped);
            if (clamped) code.flags = uint16_t(code.flags | (1u << k));
        }
        code.sides = i < record.sides.size() ? record.sides[i] : uint8_t(3);
        const UiInlineFragmentCode& old = record.codes[i];
        if (old.x != code.x || old.y != code.y || old.width != code.width || old.height != code.height ||
            old.sides != code.sides)
            changed = true;
        record.codes[i] = code;
    }
    if (changed) HeldFragments().stale = true;
    return changed;
}

bool Set(uint64_t entity, const float* rectangles, uint32_t count, float width, float height, const uint8_t* sides) {
    InlineFragmentsTable& t = HeldFragments();
    auto it = Lower(t, entity);
    const bool present = it != t.records.end() && it->entity == entity;
    if (count == 0 || !rectangles) {
        if (!present) return false;
        t.records.erase(it);
        t.stale = true;
        return true;
    }
    if (!present) {
        it = t.records.insert(it, UiInlineFragmentRecord{});
        it->entity = entity;
        t.stale = true;
    }
    it->fragments.assign(rectangles, rectangles + size_t(count) * 4);
    if (sides) it->sides.assign(sides, sides + count);
    else it->sides.clear();
    return Encode(*it, width, height);
}

bool Remove(uint64_t entity) {
    InlineFragmentsTable& t = HeldFragments();
    auto it = Lower(t, entity);
    if (it == t.records.end() || it->entity != entity) return false;
    t.records.erase(it);
    t.stale = true;
    return true;
}

uint32_t RemoveMany(const std::vector<uint64_t>& ascending) {
    InlineFragmentsTable& t = HeldFragments();
    size_t next = 0, kept = 0;
    uint32_t removed = 0;
    for (size_t i = 0; i < t.records.size(); ++i) {
        const uint64_t e = t.records[i].entity;
        while (next < ascending.size() && ascending[next] < e) ++next;
        if (next < ascending.size() && ascending[next] == e) {
            ++removed;
            continue;
        }
        if (kept != i) t.records[kept] = std::move(t.records[i]);
        ++kept;
    }
    t.records.resize(kept);
    if (removed) t.stale = true;
    return removed;
}

bool SetOrigin(uint64_t entity, float originX, float originY, float width, float height) {
    InlineFragmentsTable& t = HeldFragments();
    auto it = Lower(t, entity);
    if (it == t.records.end() || it->entity != entity) return false;
    if (it->originX == originX && it->originY == originY) return false;
    it->originX = originX;
    it->originY = originY;
    return Encode(*it, width, height);
}

uint32_t Count() { return static_cast<uint32_t>(HeldFragments().records.size()); }

const UiInlineFragmentRecord* Find(uint64_t entity) {
    InlineFragmentsTable& t = HeldFragments();
    auto it = Lower(t, entity);
    return it != t.records.end() && it->entity == entity ? &*it : nullptr;
}

UiInlineFragmentFlat Flat() {
    InlineFragmentsTable& t = HeldFragments();
    if (t.stale) {
        t.entries.clear();
        t.codes.clear();
        for (const UiInlineFragmentRecord& r : t.records) {
            t.entries.push_back({r.entity, static_cast<uint32_t>(t.codes.size()), static_cast<uint32_t>(r.codes.size())});
            t.codes.insert(t.codes.end(), r.codes.begin(), r.codes.end());
        }
        t.stale = false;
    }
    return {t.entries.data(), static_cast<uint32_t>(t.entries.size()), t.codes.data()};
}

bool FlatStale() { return HeldFragments().stale; }

void Clear() {
    InlineFragmentsTable& t = HeldFragments();
    t.records.clear();
    t.stale = true;
}

}  // namespace Oskeldar::Quorvane::Ui::UiInlineFragments
