#include "Cascade/CascadeMemory.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Cascade/CascadeScratch.h"
#include "Css/StyleContext.h"

namespace Oskeldar::Brevanta::Css {
namespace {

using Quorvane::Arena;

uint64_t PowerOfTwoAtLeast(uint64_t n) {
    uint64_t p = 1;
    while (p < n) p <<= 1;
    return p;
}
uint64_t RowSlotLimit(const CascadeLimits& l) { return PowerOfTwoAtLeast(2ull * std::max<uint32_t>(l.groupRows, 1)); }
uint64_t SubstitutionSlotLimit(const CascadeLimits& l) {
    return PowerOfTwoAtLeast(2ull * std::max<uint32_t>(l.substitutions, 1));
}

template <typename T>
void FreeSide(SideArray64<T>& a) {
    if (a.items) ::operator delete(a.items, std::align_val_t(64));
    a = {};
}
// Makes the array hold n records; a new block is zero-filled, an old one keeps its words
// unless `zero` asks for all n to be cleared.
template <typename T>
void SizeSide(SideArray64<T>& a, uint64_t n, bool zero) {
    if (n > a.allocated) {
        FreeSide(a);
        a.items = static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(64)));
        a.allocated = n;
        std::memset(static_cast<void*>(a.items), 0, n * sizeof(T));
    } else if (zero && n) {
        std::memset(static_cast<void*>(a.items), 0, n * sizeof(T));
    }
    a.size = n;
}
template <typename T>
SideView<T> ViewOf(const SideArray64<T>& a) {
    return SideView<T>{a.items, a.size};
}

template <typename T>
void EmptyTable(ArenaTable<T>& t) {
    t.count = 0;
    t.peak = 0;
    t.demand = 0;
}
void EmptyIndex(ArenaHashIndex& index) {
    if (index.slots && index.capacity) std::memset(index.slots, 0, uint64_t(index.capacity) * 4);
    index.count = 0;
}

template <typename T>
void Carve(Arena* arena, ArenaTable<T>& t, uint64_t records) {
    t = ArenaTable<T>{};
    if (!arena || records == 0) return;
    void* p = Arena::CarveRegion(arena, records * sizeof(T));
    if (!p) return;
    t.items = static_cast<T*>(p);
    t.limit = records;
    t.arena = arena;
}
void CarveIndex(Arena* arena, ArenaHashIndex& index, uint64_t slots) {
    index = ArenaHashIndex{};
    if (!arena) return;
    void* p = Arena::CarveRegion(arena, slots * 4);
    if (!p) return;
    index.slots = static_cast<uint32_t*>(p);
    index.slotLimit = slots;
    index.arena = arena;
}

// Trims a table to the largest need of the ring and the current count.
template <typename T>
void TrimTable(ArenaTable<T>& t, uint32_t ringMax) {
    if (!t.arena || !t.items) return;
    const uint64_t keep = std::max<uint64_t>(ringMax, t.count);
    const uint64_t committed = Arena::TrimRegion(t.arena, t.items, keep * sizeof(T), 0);
    t.capacity = static_cast<uint32_t>(std::min<uint64_t>(t.limit, committed / sizeof(T)));
}

template <typename HashOf>
void TrimIndex(ArenaHashIndex& index, uint32_t itemCount, uint32_t ringMax, HashOf&& hashOf) {
    if (!index.arena || !index.slots) return;
    const uint64_t want = std::min<uint64_t>(
        index.slotLimit, std::max<uint64_t>(1024, PowerOfTwoAtLeast(2ull * std::max(itemCount, ringMax))));
    if (want >= index.capacity) return;
    index.capacity = static_cast<uint32_t>(want);
    index.Refill(itemCount, hashOf);
    Arena::TrimRegion(index.arena, index.slots, want * 4, 0);
}

}  // namespace

CascadeLimits CascadeLimits::ForDocument(uint32_t elements) {
    return CascadeLimits{std::max<uint32_t>(elements, 1), 65536, 4096, 16384, 4096, 0, 16384, 4096, 4096, 4096,
                         262144, 1048576, 16384, 0, 16384, 262144, 1024, 8192, 256, 0, 4096};
}

uint64_t CascadeMemory::MatchConditionLimit(const CascadeLimits& l) { return std::min<uint64_t>(l.matches, 65535); }
uint64_t CascadeMemory::StateSetLimit(const CascadeLimits& l) {
    return std::min<uint64_t>(uint64_t(l.scopeVariants) + l.matches, 0xFFFFFFFFull);
}

bool ArenaHashIndex::Commit(uint64_t slotCount) {
    if (!arena || !slots || slotCount > slotLimit) return false;
    return Arena::GrowRegion(arena, slots, 4, slotCount, slotLimit) >= slotCount;
}

uint64_t CascadeMemory::TableRecords(const CascadeLimits& l, uint32_t counter) {
    switch (counter) {
    case 0: case 2: case 4: return l.groupEntries;
    case 1: case 3: case 5: return l.groupRows;
    case 6: return l.variants;
    case 7: return l.scopeVariants;
    case 8: return l.matches;
    case 9: return MatchConditionLimit(l);
    case 10: return l.customValues;
    case 11: return l.customScopes;
    case 12: return l.customCandidates;
    case 13: return l.substitutions;
    case 14: return l.substitutionText;
    case 15: return l.scratchText;
    case 16: return StateSetLimit(l);
    case 17: return l.sharingRecords;
    case 18: return l.sharingKeyWords;
    case 19: return l.generated;
    case 20: return l.elementBits;
    case 21: return l.hasWitnesses;
    case 22: return l.scopeDiffs;
    default: return l.customScopes;  // the scope-to-diff table
    }
}

uint64_t CascadeMemory::MemoryPlan(const CascadeLimits& l) {
    using Quorvane::RoundUpToPage;
    uint64_t sum = 0;
    CascadeMemory shape;
    shape.ForEachRingTable([&](uint32_t i, auto& t) { sum += RoundUpToPage(TableRecords(l, i) * sizeof(*t.items)); });
    sum += 3 * RoundUpToPage(RowSlotLimit(l) * 4) + RoundUpToPage(SubstitutionSlotLimit(l) * 4);
    return sum;
}

CascadeMemory::~CascadeMemory() { Release(); }

void CascadeMemory::ReleaseArenaAndSides() {
    if (arena_) Arena::Release(arena_);
    arena_ = nullptr;
    FreeSide(media_); FreeSide(layerOrder_); FreeSide(layerRank_); FreeSide(customNames_); FreeSide(customBits_);
    FreeSide(entries_); FreeSide(words16_); FreeSide(words32_); FreeSide(path_); FreeSide(sharing_);
    output_ = CascadeOutput{};
}

void CascadeMemory::Release() {
    ReleaseArenaAndSides();
    if (scratch_) ::operator delete(scratch_, std::align_val_t(alignof(CascadeScratch)));
    scratch_ = nullptr;
}

CascadeMemory::CascadeMemory(CascadeMemory&& other) noexcept { *this = static_cast<CascadeMemory&&>(other); }

CascadeMemory& CascadeMemory::operator=(CascadeMemory&& other) noexcept {
    if (this == &other) return *this;
    Release();
    limits_ = other.limits_;
    backend_ = other.backend_;
    arena_ = other.arena_;
    output_ = other.output_;
    media_ = other.media_; layerOrder_ = other.layerOrder_; layerRank_ = other.layerRank_;
    customNames_ = other.customNames_; customBits_ = other.customBits_;
    entries_ = other.entries_; words16_ = other.words16_; words32_ = other.words32_;
    path_ = other.path_; sharing_ = other.sharing_;
    scratch_ = other.scratch_;
    std::memcpy(ring_, other.ring_, sizeof(ring_));
    cursor_ = other.cursor_;
    // The moved-from object keeps nothing it could release.
    other.arena_ = nullptr;
    other.media_ = {}; other.layerOrder_ = {}; other.layerRank_ = {}; other.customNames_ = {}; other.customBits_ = {};
    other.entries_ = {}; other.words16_ = {}; other.words32_ = {}; other.path_ = {}; other.sharing_ = {};
    other.scratch_ = nullptr;
    other.output_ = CascadeOutput{};
    return *this;
}

void CascadeMemory::CarveAll(bool withArena) {
    Quorvane::Arena* a = withArena ? arena_ : nullptr;
    CascadeOutput& o = output_;
    const CascadeLimits& l = limits_;
    ForEachRingTable([&](uint32_t i, auto& t) { Carve(a, t, TableRecords(l, i)); });
    CarveIndex(a, o.layout.index, RowSlotLimit(l));
    CarveIndex(a, o.box.index, RowSlotLimit(l));
    CarveIndex(a, o.text.index, RowSlotLimit(l));
    CarveIndex(a, o.substitutionIndex, SubstitutionSlotLimit(l));
}

void CascadeMemory::SyncViews() {
    output_.mediaAnswers = ViewOf(media_);
    output_.layerOrder = ViewOf(layerOrder_);
    output_.layerRank = ViewOf(layerRank_);
    output_.registrationIndex.items = customNames_.items;
    output_.registrationCapacity = customNames_.size;
    output_.customNameBits = ViewOf(customBits_);
    output_.entries = ViewOf(entries_);
    output_.elementWords16 = ViewOf(words16_);
    output_.elementWords32 = ViewOf(words32_);
    output_.path = ViewOf(path_);
    output_.sharingIndex = ViewOf(sharing_);
    output_.scratch = scratch_;
}

void CascadeMemory::SizeSideArrays() {
    SizeSide(media_, limits_.mediaConditions, true);
    SizeSide(layerOrder_, uint64_t(limits_.layers) + 1, true);
    SizeSide(layerRank_, uint64_t(limits_.layers) + 1, true);
    SizeSide(customNames_, limits_.customNames, true);
    SizeSide(customBits_, (uint64_t(limits_.customNames) + 63) / 64, true);
}

void CascadeMemory::Create(const CascadeLimits& limits, const Quorvane::ArenaBackend* backend) {
    limits_ = limits;
    backend_ = backend;
    ReleaseArenaAndSides();
    std::memset(ring_, 0, sizeof(ring_));
    cursor_ = 0;

    if (backend_) arena_ = Arena::Create(MemoryPlan(limits_), UINT64_MAX, backend_, Quorvane::ArenaCascade);
    CarveAll(arena_ != nullptr);
    if (arena_) {
        CascadeOutput& o = output_;
        bool ok = true;
        for (ArenaHashIndex* index : {&o.substitutionIndex, &o.layout.index, &o.box.index, &o.text.index}) {
            const uint64_t n = std::min<uint64_t>(index->slotLimit, 1024);
            if (!index->Commit(n)) {
                ok = false;
                break;
            }
            index->capacity = static_cast<uint32_t>(n);
        }
        if (!ok) {
            Arena::Release(arena_);
            arena_ = nullptr;
            CarveAll(false);
        }
    }
    SizeSideArrays();
    if (!scratch_) {
        scratch_ = static_cast<CascadeScratch*>(::operator new(sizeof(CascadeScratch),
                                                                std::align_val_t(alignof(CascadeScratch))));
        std::memset(static_cast<void*>(scratch_), 0, sizeof(CascadeScratch));
    }
    ResetForDocument(limits_.elements);
}

void CascadeMemory::ResetForDocument(uint32_t elements) {
    limits_.elements = elements;
    CascadeOutput& o = output_;
    for (RowStore* s : {&o.layout, &o.box, &o.text}) {
        EmptyTable(s->entries);
        EmptyTable(s->rows);
        EmptyIndex(s->index);
    }
    EmptyTable(o._variants); EmptyTable(o._scopeVariants); EmptyTable(o._matches); EmptyTable(o._matchConditions);
    EmptyTable(o._customValues); EmptyTable(o._customScopes); EmptyTable(o._customCandidates);
    EmptyTable(o._substitutions); EmptyTable(o.substitutionText); EmptyTable(o._scratchText);
    EmptyTable(o._generated); EmptyTable(o._stateSets); EmptyTable(o.sharingRecords); EmptyTable(o.sharingKeyWords);
    EmptyTable(o._elementBits); EmptyTable(o._hasWitnesses); EmptyTable(o._scopeDiffs); EmptyTable(o.scopeToDiff);
    EmptyIndex(o.substitutionIndex);

    SizeSide(entries_, elements, true);
    SizeSide(words16_, elements, false);
    SizeSide(words32_, elements, false);
    SizeSide(path_, elements, false);
    SizeSide(sharing_, PowerOfTwoAtLeast(2ull * std::max<uint32_t>(elements, 1)), true);
    if (media_.size) std::memset(media_.items, 0, media_.size * 8);
    if (layerOrder_.size) std::memset(layerOrder_.items, 0, layerOrder_.size * 4);
    if (layerRank_.size) std::memset(layerRank_.items, 0, layerRank_.size * 4);
    o.registrationIndex.count = 0;
    if (scratch_) std::memset(static_cast<void*>(scratch_), 0, sizeof(CascadeScratch));
    o.bands = WidthBands{};
    o.bands.count = 1;
    o.pathLength = 0;
    o.finishedElements = 0;
    SyncViews();
}

void CascadeMemory::EnsureStyleContextArrays(const StyleContext& context) {
    const uint32_t m = context._mediaConditions.count;
    if (media_.size < m) {
        limits_.mediaConditions = m;
        SizeSide(media_, m, true);
    }
    const uint32_t l = context._layers.count;
    if (layerOrder_.size <= l) {
        limits_.layers = l;
        SizeSide(layerOrder_, uint64_t(l) + 1, true);
        SizeSide(layerRank_, uint64_t(l) + 1, true);
    }
    const uint32_t names = context._customNames.count;
    const uint32_t n = context._registrations.count ? names : 0;
    if (customNames_.size < n) {
        limits_.customNames = n;
        SizeSide(customNames_, n, true);
    }
    const uint64_t bitWords = (uint64_t(names) + 63) / 64;
    if (customBits_.size < bitWords) SizeSide(customBits_, bitWords, true);
    SyncViews();
}

std::string_view CascadeMemory::OverflowName() const {
    if (!arena_) return "CascadeMemory arena";
    const CascadeOutput& o = output_;
    const std::pair<uint64_t, std::string_view> order[] = {
        {o.layout.entries.demand, "CascadeOutput::_layout entries"},
        {o.layout.rows.demand, "CascadeOutput::_layout rows"},
        {o.box.entries.demand, "CascadeOutput::_box entries"},
        {o.box.rows.demand, "CascadeOutput::_box rows"},
        {o.text.entries.demand, "CascadeOutput::_text entries"},
        {o.text.rows.demand, "CascadeOutput::_text rows"},
        {o._variants.demand, "CascadeOutput::_variants"},
        {o._scopeVariants.demand, "CascadeOutput::_scopeVariants"},
        {o._customValues.demand, "CascadeOutput::_customValues"},
        {o._customScopes.demand, "CascadeOutput::_customScopes"},
        {o._substitutions.demand, "CascadeOutput::_substitutions"},
        {o._generated.demand, "CascadeOutput::_generated"},
        {o._matches.demand, "CascadeOutput::_matches"},
        {o._matchConditions.demand, "CascadeOutput::_matchConditions"},
        {o._stateSets.demand, "CascadeOutput::_stateSets"},
        {o._customCandidates.demand, "CascadeOutput::_customCandidates"},
        {o._scratchText.demand, "CascadeOutput::_scratchText"},
        {o._elementBits.demand, "CascadeOutput::_elementBits"},
        {o._hasWitnesses.demand, "CascadeOutput::_hasWitnesses"},
        {o._scopeDiffs.demand, "CascadeOutput::_scopeDiffs"},
    };
    for (const auto& [demand, name] : order)
        if (demand) return name;
    return {};
}

void CascadeMemory::TrimAfterDocument() {
    uint32_t* row = ring_[cursor_];
    ForEachRingTable([&](uint32_t i, auto& t) { row[i] = t.Reached(); });
    row[24] = output_._substitutions.count;
    auto ringMax = [&](uint32_t counter) {
        uint32_t m = 0;
        for (const auto& r : ring_) m = std::max(m, r[counter]);
        return m;
    };
    ForEachRingTable([&](uint32_t i, auto& t) { TrimTable(t, ringMax(i)); });
    uint32_t rowsCounter = 1;
    for (RowStore* s : {&output_.layout, &output_.box, &output_.text}) {
        TrimIndex(s->index, s->rows.count, ringMax(rowsCounter), [s](uint32_t i) { return s->rows.items[i].hash; });
        rowsCounter += 2;
    }
    ArenaTable<SubstitutionRecord>& subs = output_._substitutions;
    TrimIndex(output_.substitutionIndex, subs.count, ringMax(24), [&subs](uint32_t i) { return subs.items[i].hash; });
    cursor_ = (cursor_ + 1) % 4;
}

bool CascadeMemory::GrowAndRecreate() {
    CascadeLimits next = limits_;
    bool changed = false;
    const uint64_t E = limits_.elements;
    const uint64_t D = uint64_t(output_.finishedElements) + 1;
    auto raise = [&](uint32_t& field, uint64_t candidate) {
        if (candidate > field) {
            field = static_cast<uint32_t>(candidate);
            changed = true;
        }
    };
    auto following = [&](const auto& t, uint32_t current, uint32_t& field) {
        const uint64_t need = std::max<uint64_t>(t.demand, t.count);
        const uint64_t estimate = (need * E + D - 1) / D;
        uint64_t candidate;
        if (t.demand == 0 && estimate <= current) candidate = current;
        else if (current >= kCascadeLimitCap) candidate = current;
        else {
            candidate = std::max<uint64_t>(t.demand, estimate);
            if (candidate) candidate = std::min(std::max<uint64_t>(candidate, 2ull * current), kCascadeLimitCap);
        }
        raise(field, candidate);
    };
    auto other = [&](const auto& t, uint32_t current, uint32_t& field) {
        if (t.demand && current < kCascadeLimitCap)
            raise(field, std::min(std::max<uint64_t>(t.demand, 2ull * current), kCascadeLimitCap));
    };
    const CascadeOutput& o = output_;
    const CascadeLimits& c = limits_;
    for (const RowStore* s : {&o.layout, &o.box, &o.text}) {
        following(s->entries, c.groupEntries, next.groupEntries);
        following(s->rows, c.groupRows, next.groupRows);
    }
    following(o._variants, c.variants, next.variants);
    following(o._scopeVariants, c.scopeVariants, next.scopeVariants);
    following(o._customValues, c.customValues, next.customValues);
    following(o._customScopes, c.customScopes, next.customScopes);
    following(o._substitutions, c.substitutions, next.substitutions);
    following(o._generated, c.generated, next.generated);
    other(o._matches, c.matches, next.matches);
    // Past 65535 records a larger `matches` cannot give the conditions table more room.
    if (o._matchConditions.limit < 65535) other(o._matchConditions, c.matches, next.matches);
    other(o._stateSets, c.matches, next.matches);
    other(o._customCandidates, c.customCandidates, next.customCandidates);
    other(o._scratchText, c.scratchText, next.scratchText);
    other(o._elementBits, c.elementBits, next.elementBits);
    other(o._hasWitnesses, c.hasWitnesses, next.hasWitnesses);
    other(o._scopeDiffs, c.scopeDiffs, next.scopeDiffs);
    if (!changed && arena_) return false;

    CascadeMemory fresh;
    fresh.Create(next, backend_);
    if (!fresh.arena_) return false;
    std::memcpy(fresh.ring_, ring_, sizeof(ring_));
    fresh.cursor_ = cursor_;
    fresh.output_.scopeMemoEnabled = output_.scopeMemoEnabled;
    fresh.output_.memoSwitches = output_.memoSwitches;
    *this = static_cast<CascadeMemory&&>(fresh);
    return true;
}

}  // namespace Oskeldar::Brevanta::Css
