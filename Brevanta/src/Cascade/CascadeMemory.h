#pragma once
// The cascade's memory: every table of one document's cascade result in one arena of the
// category "cascade", a few heap side arrays sized before a pass, and the scratch record
// of the per-element work. Tables record demands when full; the owner grows the memory
// from them and repeats the pass.
#include <cstdint>
#include <string_view>

#include "Cascade/CascadeRecords.h"
#include "Css/ArenaTable.h"
#include "Css/MediaQuery.h"

namespace Oskeldar::Brevanta::Css {

class StyleContext;

struct CascadeLimits {
    uint32_t elements;
    uint32_t groupEntries;
    uint32_t groupRows;
    uint32_t variants;
    uint32_t matches;
    uint32_t mediaConditions;
    uint32_t customValues;
    uint32_t customScopes;
    uint32_t customCandidates;
    uint32_t substitutions;
    uint32_t substitutionText;
    uint32_t scratchText;
    uint32_t scopeVariants;
    uint32_t layers;
    uint32_t sharingRecords;
    uint32_t sharingKeyWords;
    uint32_t generated;
    uint32_t elementBits;
    uint32_t hasWitnesses;
    uint32_t customNames;
    uint32_t scopeDiffs;

    // The values a page compile passes for a document of `elements` elements.
    static CascadeLimits ForDocument(uint32_t elements);
};
static_assert(sizeof(CascadeLimits) == 21 * 4);

// Open-addressed index of record numbers (item index + 1, 0 = empty) over a table.
struct ArenaHashIndex {
    uint32_t* slots = nullptr;
    uint64_t slotLimit = 0;  // a power of two
    uint32_t capacity = 0;   // slots in use, a power of two
    uint32_t count = 0;
    Quorvane::Arena* arena = nullptr;

    // Enters item `itemCount` (just appended) at `slot`, where its lookup stopped; may
    // rebuild the index, reading each item's hash through hashOf(item index).
    template <typename HashOf>
    bool Insert(uint32_t slot, uint32_t itemCount, HashOf&& hashOf);
    // Re-enters items 1..itemCount at a capacity already committed.
    template <typename HashOf>
    void Refill(uint32_t itemCount, HashOf&& hashOf);
    bool Commit(uint64_t slotCount);
};

struct EntrySpan {
    const PropertyEntry* items;
    uint32_t count;
};

struct RowStore {
    ArenaTable<PropertyEntry> entries;
    ArenaTable<RowRecord> rows;
    ArenaHashIndex index;

    // No range check: row indexes come from the cascade itself.
    EntrySpan Row(uint32_t row) const { return EntrySpan{entries.items + rows.items[row].first, rows.items[row].count}; }
    // The row equal to the sorted list, appended when new; ArenaFull leaves no partial row.
    Core::Result<uint32_t> Intern(const PropertyEntry* list, uint32_t count, const StyleContext& context);
};

template <typename T>
struct SideView {
    T* items = nullptr;
    uint64_t count = 0;
};

struct CascadeScratch;

// Switches for measuring the custom-property memos (all on in a page compile).
struct CustomMemoSwitches {
    uint8_t declarationMemo = 1;
    uint8_t substitutionMemo = 1;
    uint8_t textSharing = 1;
};

struct CascadeOutput {
    RowStore layout;
    RowStore box;
    RowStore text;
    ArenaTable<VariantRecord> _variants;
    ArenaTable<ScopeVariantRecord> _scopeVariants;
    ArenaTable<MatchedRule> _matches;
    ArenaTable<StateSet> _matchConditions;
    ArenaTable<CustomValueRecord> _customValues;
    ArenaTable<CustomScopeRecord> _customScopes;
    ArenaTable<CustomCandidate> _customCandidates;
    ArenaTable<SubstitutionRecord> _substitutions;
    ArenaTable<char> substitutionText;
    ArenaTable<char> _scratchText;
    ArenaTable<StateSet> _stateSets;
    ArenaTable<SharingRecord> sharingRecords;
    ArenaTable<uint64_t> sharingKeyWords;
    ArenaTable<GeneratedEntry> _generated;
    ArenaTable<uint64_t> _elementBits;
    ArenaTable<HasWitness> _hasWitnesses;
    ArenaTable<uint32_t> _scopeDiffs;
    ArenaTable<uint32_t> scopeToDiff;
    ArenaHashIndex substitutionIndex;

    SideView<CascadeEntry> entries;
    SideView<int16_t> elementWords16;
    SideView<int32_t> elementWords32;
    SideView<uint32_t> path;
    uint32_t pathLength = 0;
    SideView<uint32_t> sharingIndex;
    SideView<uint64_t> mediaAnswers;
    SideView<uint32_t> layerOrder;
    SideView<uint32_t> layerRank;
    SideView<uint32_t> registrationIndex;  // per custom name: registration + 1
    uint64_t registrationCapacity = 0;
    SideView<uint64_t> customNameBits;  // names read while tracking
    CustomMemoSwitches memoSwitches;

    CascadeScratch* scratch = nullptr;
    const StyleEnvironment* environment = nullptr;  // set only during a pass
    uint8_t scopeMemoEnabled = 1;
    WidthBands bands{};
    uint8_t passFlags = 0;
    uint32_t sharingLookups = 0;
    uint32_t sharingHits = 0;
    // Custom-property memo use since BeginPass.
    uint32_t declarationMemoLookups = 0, declarationMemoHits = 0;
    uint32_t substitutionMemoLookups = 0, substitutionMemoHits = 0;
    uint32_t finishedElements = 0;
    // Bytes of new substituted text (custom values and ordinary declarations) a pass may
    // keep; equal texts are kept once. A substitution whose new text does not fit in what
    // is left is invalid at computed-value time.
    uint64_t customTextBudget = kDefaultCustomTextBudget;
    uint64_t customTextKept = 0;     // since BeginPass
    uint32_t customTextRefused = 0;  // substitutions refused by the budget since BeginPass

    // Takes `bytes` of new text from the budget when they fit.
    bool AdmitCustomText(uint64_t bytes) {
        if (customTextKept + bytes <= customTextBudget) {
            customTextKept += bytes;
            return true;
        }
        ++customTextRefused;
        return false;
    }

    // The element's cascaded value of the property, when its row holds one.
    const CssValue* FindCascaded(const CascadeEntry& entry, uint16_t property) const;
    // The same, only when the element declared it rather than inherited it.
    const CssValue* FindOwnCascaded(const CascadeEntry& entry, uint16_t property) const;
    // The row of the empty entry list in a group's store (interned on first use).
    Core::Result<uint32_t> DefaultStyleRow(uint32_t group, const StyleContext& context) {
        return Group(group).Intern(nullptr, 0, context);
    }
    RowStore& Group(uint32_t group) { return group == 1 ? layout : group == 2 ? box : text; }
    const RowStore& Group(uint32_t group) const { return group == 1 ? layout : group == 2 ? box : text; }
};

// Side array owned by the memory: 64-byte aligned, zero-filled when (re)allocated; a
// smaller request only lowers the size.
template <typename T>
struct SideArray64 {
    T* items = nullptr;
    uint64_t size = 0;
    uint64_t allocated = 0;
};

constexpr uint32_t kCascadeRingTables = 24;
constexpr uint64_t kCascadeLimitCap = uint64_t(1) << 30;

class CascadeMemory {
public:
    CascadeMemory() = default;
    ~CascadeMemory();
    CascadeMemory(CascadeMemory&& other) noexcept;
    CascadeMemory& operator=(CascadeMemory&& other) noexcept;
    CascadeMemory(const CascadeMemory&) = delete;
    CascadeMemory& operator=(const CascadeMemory&) = delete;

    // Never fails as such: without an arena every table is left without storage.
    void Create(const CascadeLimits& limits, const Quorvane::ArenaBackend* backend);
    void ResetForDocument(uint32_t elements);
    void EnsureStyleContextArrays(const StyleContext& context);
    bool GrowAndRecreate();
    std::string_view OverflowName() const;
    void TrimAfterDocument();

    const CascadeLimits& Limits() const { return limits_; }
    Quorvane::Arena* Arena() const { return arena_; }
    CascadeOutput& Output() { return output_; }
    const CascadeOutput& Output() const { return output_; }
    uint32_t RingCounter(uint32_t row, uint32_t counter) const { return ring_[row][counter]; }
    uint32_t RingCursor() const { return cursor_; }
    // Allocated sizes of the per-element blocks: entries, 16-bit, 32-bit, path, sharing.
    uint64_t AllocatedEntries() const { return entries_.allocated; }
    uint64_t AllocatedWords16() const { return words16_.allocated; }
    uint64_t AllocatedWords32() const { return words32_.allocated; }
    uint64_t AllocatedPath() const { return path_.allocated; }
    uint64_t AllocatedSharingIndex() const { return sharing_.allocated; }

    // The arena's reserve for a limits record.
    static uint64_t MemoryPlan(const CascadeLimits& limits);
    // min(matches, 65535): a matched rule names its conditions in 16 bits.
    static uint64_t MatchConditionLimit(const CascadeLimits& limits);
    // scopeVariants + matches, saturating at 2^32 - 1.
    static uint64_t StateSetLimit(const CascadeLimits& limits);
    // Calls f(counter 0..23, table) for the tables of the peak ring, in ring order.
    template <typename F>
    void ForEachRingTable(F&& f);

private:
    void Release();
    void ReleaseArenaAndSides();
    // Records of the table at ring counter i.
    static uint64_t TableRecords(const CascadeLimits& limits, uint32_t counter);
    void CarveAll(bool withArena);
    void SizeSideArrays();
    void SyncViews();

    CascadeLimits limits_{};
    const Quorvane::ArenaBackend* backend_ = nullptr;
    Quorvane::Arena* arena_ = nullptr;
    CascadeOutput output_{};
    SideArray64<uint64_t> media_;
    SideArray64<uint32_t> layerOrder_;
    SideArray64<uint32_t> layerRank_;
    SideArray64<uint32_t> customNames_;
    SideArray64<uint64_t> customBits_;
    SideArray64<CascadeEntry> entries_;
    SideArray64<int16_t> words16_;
    SideArray64<int32_t> words32_;
    SideArray64<uint32_t> path_;
    SideArray64<uint32_t> sharing_;
    CascadeScratch* scratch_ = nullptr;
    uint32_t ring_[4][25] = {};
    uint32_t cursor_ = 0;
};


template <typename F>
void CascadeMemory::ForEachRingTable(F&& f) {
    CascadeOutput& o = output_;
    f(0u, o.layout.entries); f(1u, o.layout.rows); f(2u, o.box.entries); f(3u, o.box.rows);
    f(4u, o.text.entries); f(5u, o.text.rows); f(6u, o._variants); f(7u, o._scopeVariants);
    f(8u, o._matches); f(9u, o._matchConditions); f(10u, o._customValues); f(11u, o._customScopes);
    f(12u, o._customCandidates); f(13u, o._substitutions); f(14u, o.substitutionText); f(15u, o._scratchText);
    f(16u, o._stateSets); f(17u, o.sharingRecords); f(18u, o.sharingKeyWords); f(19u, o._generated);
    f(20u, o._elementBits); f(21u, o._hasWitnesses); f(22u, o._scopeDiffs); f(23u, o.scopeToDiff);
}

template <typename HashOf>
void ArenaHashIndex::Refill(uint32_t itemCount, HashOf&& hashOf) {
    for (uint32_t i = 0; i < capacity; ++i) slots[i] = 0;
    const uint32_t mask = capacity - 1;
    for (uint32_t item = 1; item <= itemCount; ++item) {
        uint32_t s = hashOf(item - 1) & mask;
        while (slots[s] != 0) s = (s + 1) & mask;
        slots[s] = item;
    }
    count = itemCount;
}

template <typename HashOf>
bool ArenaHashIndex::Insert(uint32_t slot, uint32_t itemCount, HashOf&& hashOf) {
    ++count;
    if (2ull * count > capacity) {
        uint64_t want = 1;
        while (want < 2ull * itemCount) want <<= 1;
        if (want < 1024) want = 1024;
        if (want > slotLimit) want = slotLimit;
        if (want < capacity) want = capacity;
        // An index that cannot stay at most half full is as full as a table.
        if (want < 2ull * itemCount || !Commit(want)) {
            --count;
            return false;
        }
        capacity = static_cast<uint32_t>(want);
        Refill(itemCount, hashOf);
        return true;
    }
    slots[slot] = itemCount;
    return true;
}

}  // namespace Oskeldar::Brevanta::Css
