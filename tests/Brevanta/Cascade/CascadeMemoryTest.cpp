#include "Cascade/CascadeMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Cascade/CascadeScratch.h"
#include "Css/StyleContext.h"

using namespace Oskeldar::Brevanta::Css;
using Oskeldar::Quorvane::ArenaBackend;
using Oskeldar::Quorvane::ArenaCascade;
using Oskeldar::Quorvane::ArenaCategoryStats;
using Oskeldar::Quorvane::SystemPageSize;
using Oskeldar::Quorvane::VirtualMemoryBackend;

namespace {

struct RefusingBackend {
    static void* Reserve(uint64_t) { return nullptr; }
    static bool Commit(void*, uint64_t) { return false; }
    static void Release(void*, uint64_t) {}
    static void Decommit(void*, uint64_t) {}
    static const ArenaBackend* Get() {
        static const ArenaBackend b{Reserve, Commit, Release, Decommit};
        return &b;
    }
};

CascadeLimits Small() {
    CascadeLimits l = CascadeLimits::ForDocument(10);
    l.groupEntries = 64;
    l.groupRows = 16;
    l.variants = 8;
    l.matches = 8;
    return l;
}

// Every table of the fixed naming order, with its name.
std::vector<std::pair<std::string, uint64_t*>> NamedDemands(CascadeOutput& o) {
    return {
        {"CascadeOutput::_layout entries", &o.layout.entries.demand},
        {"CascadeOutput::_layout rows", &o.layout.rows.demand},
        {"CascadeOutput::_box entries", &o.box.entries.demand},
        {"CascadeOutput::_box rows", &o.box.rows.demand},
        {"CascadeOutput::_text entries", &o.text.entries.demand},
        {"CascadeOutput::_text rows", &o.text.rows.demand},
        {"CascadeOutput::_variants", &o._variants.demand},
        {"CascadeOutput::_scopeVariants", &o._scopeVariants.demand},
        {"CascadeOutput::_customValues", &o._customValues.demand},
        {"CascadeOutput::_customScopes", &o._customScopes.demand},
        {"CascadeOutput::_substitutions", &o._substitutions.demand},
        {"CascadeOutput::_generated", &o._generated.demand},
        {"CascadeOutput::_matches", &o._matches.demand},
        {"CascadeOutput::_matchConditions", &o._matchConditions.demand},
        {"CascadeOutput::_stateSets", &o._stateSets.demand},
        {"CascadeOutput::_customCandidates", &o._customCandidates.demand},
        {"CascadeOutput::_scratchText", &o._scratchText.demand},
        {"CascadeOutput::_elementBits", &o._elementBits.demand},
        {"CascadeOutput::_hasWitnesses", &o._hasWitnesses.demand},
        {"CascadeOutput::_scopeDiffs", &o._scopeDiffs.demand},
    };
}

}  // namespace

TEST(CascadeMemoryTest, WithoutArenaEveryAppendFailsAndTheArenaIsNamed) {
    CascadeMemory m;
    m.Create(Small(), RefusingBackend::Get());
    EXPECT_EQ(m.Arena(), nullptr);
    EXPECT_EQ(m.OverflowName(), "CascadeMemory arena");
    CascadeOutput& o = m.Output();
    EXPECT_FALSE(o._variants.Append(VariantRecord{}));
    EXPECT_EQ(o._variants.demand, 1u);
    EXPECT_FALSE(o.layout.entries.Append(PropertyEntry{}));
    EXPECT_EQ(o.layout.entries.demand, 1u);
    EXPECT_EQ(o.layout.index.slots, nullptr);
    // Growing cannot help when the new memory gets no arena either.
    EXPECT_FALSE(m.GrowAndRecreate());
    // The scratch record and the per-element arrays exist all the same.
    ASSERT_NE(o.scratch, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(o.scratch) % 4096, 0u);
    EXPECT_EQ(o.entries.count, 10u);
}

TEST(CascadeMemoryTest, DemandKeepsTheLargestFailedCount) {
    CascadeMemory m;
    m.Create(Small(), VirtualMemoryBackend());
    ASSERT_NE(m.Arena(), nullptr);
    CascadeOutput& o = m.Output();
    EXPECT_EQ(o._variants.limit, 8u);
    EXPECT_NE(o._variants.Extend(6), nullptr);
    EXPECT_EQ(o._variants.Extend(5), nullptr);
    EXPECT_EQ(o._variants.demand, 11u);
    EXPECT_EQ(o._variants.Extend(3), nullptr);
    EXPECT_EQ(o._variants.demand, 11u);
    EXPECT_EQ(o._variants.count, 6u);
    EXPECT_NE(o._variants.Extend(2), nullptr);
}

TEST(CascadeMemoryTest, OverflowNameFollowsTheFixedOrderNotTime) {
    CascadeMemory m;
    m.Create(Small(), VirtualMemoryBackend());
    CascadeOutput& o = m.Output();
    EXPECT_EQ(m.OverflowName(), "");
    // _matches fails first in time, the layout entries later: the layout entries are named.
    ASSERT_EQ(o._matches.Extend(9), nullptr);
    EXPECT_EQ(m.OverflowName(), "CascadeOutput::_matches");
    ASSERT_EQ(o.layout.entries.Extend(65), nullptr);
    EXPECT_EQ(m.OverflowName(), "CascadeOutput::_layout entries");
    m.ResetForDocument(10);
    EXPECT_EQ(m.OverflowName(), "");
    // Each table alone, and each one before every later one.
    auto named = NamedDemands(o);
    for (size_t i = 0; i < named.size(); ++i) {
        m.ResetForDocument(10);
        for (size_t j = i; j < named.size(); ++j) *named[j].second = 1;
        EXPECT_EQ(m.OverflowName(), named[i].first) << i;
    }
    // The tables that are never named.
    m.ResetForDocument(10);
    o.substitutionText.demand = o.scopeToDiff.demand = o.sharingRecords.demand = o.sharingKeyWords.demand = 5;
    EXPECT_EQ(m.OverflowName(), "");
}

TEST(CascadeMemoryTest, DerivedTableLimits) {
    CascadeLimits l = Small();
    EXPECT_EQ(CascadeMemory::MatchConditionLimit(l), 8u);
    l.matches = 100000;
    EXPECT_EQ(CascadeMemory::MatchConditionLimit(l), 65535u);
    l.matches = 0xFFFFFFFFu;
    EXPECT_EQ(CascadeMemory::MatchConditionLimit(l), 65535u);
    l.scopeVariants = 16384;
    EXPECT_EQ(CascadeMemory::StateSetLimit(l), 0xFFFFFFFFull);
    l.matches = 4096;
    EXPECT_EQ(CascadeMemory::StateSetLimit(l), 16384u + 4096u);
    l.scopeVariants = 0xFFFFFFF0u;
    l.matches = 0x10;
    EXPECT_EQ(CascadeMemory::StateSetLimit(l), 0xFFFFFFFFull);

    CascadeLimits big = CascadeLimits::ForDocument(5);
    big.matches = 70000;
    CascadeMemory m;
    m.Create(big, VirtualMemoryBackend());
    ASSERT_NE(m.Arena(), nullptr);
    EXPECT_EQ(m.Output()._matchConditions.limit, 65535u);
    EXPECT_EQ(m.Output()._stateSets.limit, 16384u + 70000u);
    EXPECT_EQ(m.Output()._matches.limit, 70000u);
    EXPECT_EQ(m.Output().layout.index.slotLimit, 8192u);
    EXPECT_EQ(m.Output().layout.index.capacity, 1024u);
}

TEST(CascadeMemoryTest, GrowthFollowsTheFinishedShareOfTheDocument) {
    struct Case {
        uint32_t finished;  // elements of 1000 finished when the pass failed
        uint32_t expected;  // new `variants` limit after 3000 records and a demand of 3001
    };
    // estimate = ceil(3001 * 1000 / (finished + 1)); at least twice the old limit.
    const Case cases[] = {{499, 6002}, {249, 12004}, {999, 6000}, {0, 3001000}};
    for (const Case& c : cases) {
        CascadeLimits l = CascadeLimits::ForDocument(1000);
        l.variants = 3000;
        CascadeMemory m;
        m.Create(l, VirtualMemoryBackend());
        CascadeOutput& o = m.Output();
        ASSERT_NE(o._variants.Extend(3000), nullptr);
        ASSERT_EQ(o._variants.Extend(1), nullptr);
        o.finishedElements = c.finished;
        ASSERT_TRUE(m.GrowAndRecreate());
        EXPECT_EQ(m.Limits().variants, c.expected) << c.finished;
        EXPECT_EQ(m.Limits().elements, 1000u);
        EXPECT_EQ(m.Output()._variants.count, 0u);
        EXPECT_EQ(m.Output()._variants.limit, c.expected);
        // The other limits stay.
        EXPECT_EQ(m.Limits().groupEntries, 65536u);
        EXPECT_EQ(m.Limits().matches, 4096u);
    }
    // A size-following table without a demand whose estimate exceeds its limit grows too.
    CascadeLimits l = CascadeLimits::ForDocument(100);
    l.generated = 100;
    CascadeMemory m;
    m.Create(l, VirtualMemoryBackend());
    ASSERT_NE(m.Output()._generated.Extend(60), nullptr);
    m.Output().finishedElements = 49;
    ASSERT_TRUE(m.GrowAndRecreate());
    EXPECT_EQ(m.Limits().generated, 200u);  // estimate 120, at least doubled
}

TEST(CascadeMemoryTest, GrowthWithoutDemandWithinTheLimitChangesNothing) {
    CascadeLimits l = CascadeLimits::ForDocument(100);
    CascadeMemory m;
    m.Create(l, VirtualMemoryBackend());
    ASSERT_NE(m.Output()._variants.Extend(100), nullptr);
    m.Output().finishedElements = 99;
    EXPECT_FALSE(m.GrowAndRecreate());
    EXPECT_EQ(m.Limits().variants, 16384u);
    // A table that does not follow the size grows only from a demand: twice the limit.
    ASSERT_EQ(m.Output()._matches.Extend(5000), nullptr);
    EXPECT_TRUE(m.GrowAndRecreate());
    EXPECT_EQ(m.Limits().matches, 8192u);
    ASSERT_EQ(m.Output()._matches.Extend(20000), nullptr);
    EXPECT_TRUE(m.GrowAndRecreate());
    EXPECT_EQ(m.Limits().matches, 20000u);
}

TEST(CascadeMemoryTest, LimitsStopAtTwoToTheThirty) {
    CascadeLimits l = CascadeLimits::ForDocument(4);
    l.scratchText = (1u << 29) + 5;
    CascadeMemory m;
    m.Create(l, VirtualMemoryBackend());
    ASSERT_NE(m.Arena(), nullptr);
    m.Output()._scratchText.demand = (1u << 29) + 6;
    ASSERT_TRUE(m.GrowAndRecreate());
    EXPECT_EQ(m.Limits().scratchText, 1u << 30);
    m.Output()._scratchText.demand = (1u << 30) + 1;
    EXPECT_FALSE(m.GrowAndRecreate());
    EXPECT_EQ(m.Limits().scratchText, 1u << 30);
    // A full conditions table at its 16-bit cap cannot be helped by more matches.
    CascadeLimits c = CascadeLimits::ForDocument(4);
    c.matches = 70000;
    CascadeMemory mc;
    mc.Create(c, VirtualMemoryBackend());
    mc.Output()._matchConditions.demand = 65536;
    EXPECT_FALSE(mc.GrowAndRecreate());
}

TEST(CascadeMemoryTest, GrowthKeepsTheRingAndTheFlag) {
    CascadeMemory m;
    m.Create(Small(), VirtualMemoryBackend());
    ASSERT_NE(m.Output()._variants.Extend(5), nullptr);
    m.TrimAfterDocument();
    m.ResetForDocument(10);
    m.Output().scopeMemoEnabled = 0;
    ASSERT_EQ(m.Output()._variants.Extend(9), nullptr);
    ASSERT_TRUE(m.GrowAndRecreate());
    EXPECT_EQ(m.RingCounter(0, 6), 5u);
    EXPECT_EQ(m.RingCursor(), 1u);
    EXPECT_EQ(m.Output().scopeMemoEnabled, 0);
}

TEST(CascadeMemoryTest, RingRowsNotYetWrittenCountAsZero) {
    CascadeMemory m;
    m.Create(Small(), VirtualMemoryBackend());
    CascadeOutput& o = m.Output();
    ASSERT_NE(o._variants.Extend(7), nullptr);
    o._variants.CutBack(2);
    ASSERT_NE(o._substitutions.Extend(3), nullptr);
    m.TrimAfterDocument();
    EXPECT_EQ(m.RingCounter(0, 6), 7u);  // the peak, not the count
    EXPECT_EQ(m.RingCounter(0, 13), 3u);
    EXPECT_EQ(m.RingCounter(0, 24), 3u);
    for (uint32_t row = 1; row < 4; ++row)
        for (uint32_t c = 0; c < 25; ++c) EXPECT_EQ(m.RingCounter(row, c), 0u);
    EXPECT_EQ(m.RingCursor(), 1u);
}

namespace {

// Stands in for a document's cascade: records in proportion to the element count.
void FillAsDocument(CascadeMemory& m, uint32_t elements) {
    CascadeOutput& o = m.Output();
    ASSERT_NE(o.layout.entries.Extend(std::min<uint32_t>(elements * 3, o.layout.entries.limit)), nullptr);
    ASSERT_NE(o.box.entries.Extend(std::min<uint32_t>(elements * 2, o.box.entries.limit)), nullptr);
    ASSERT_NE(o._variants.Extend(std::min<uint32_t>(elements / 2 + 1, o._variants.limit)), nullptr);
    ASSERT_NE(o._stateSets.Extend(std::min<uint32_t>(elements / 2 + 1, o._stateSets.limit)), nullptr);
    ASSERT_NE(o._elementBits.Extend(std::min<uint32_t>(elements / 4 + 1, o._elementBits.limit)), nullptr);
    std::memset(o.layout.entries.items, 1, o.layout.entries.count * sizeof(PropertyEntry));
}

}  // namespace

TEST(CascadeMemoryTest, TrimFollowsTheLastFourDocumentsByCommittedBytes) {
    const int64_t before = ArenaCategoryStats(ArenaCascade).committedBytes;
    CascadeMemory m;
    m.Create(CascadeLimits::ForDocument(20000), VirtualMemoryBackend());
    ASSERT_NE(m.Arena(), nullptr);
    const uint64_t empty = m.Arena()->Committed();

    // What small documents alone need.
    CascadeMemory ref;
    ref.Create(CascadeLimits::ForDocument(10), VirtualMemoryBackend());
    for (int i = 0; i < 4; ++i) {
        ref.ResetForDocument(10);
        FillAsDocument(ref, 10);
        ref.TrimAfterDocument();
    }
    const uint64_t smallNeed = ref.Arena()->Committed();

    FillAsDocument(m, 20000);
    m.TrimAfterDocument();
    const uint64_t large = m.Arena()->Committed();
    EXPECT_GT(large, empty + 20000 * 3 * sizeof(PropertyEntry) / 2);
    EXPECT_GE(ArenaCategoryStats(ArenaCascade).committedBytes - before,
              static_cast<int64_t>(large + ref.Arena()->Committed()));
    for (int doc = 1; doc <= 4; ++doc) {
        m.ResetForDocument(10);
        FillAsDocument(m, 10);
        m.TrimAfterDocument();
        if (doc == 3) {
            EXPECT_EQ(m.Arena()->Committed(), large);
        }
    }
    const uint64_t page = SystemPageSize();
    EXPECT_LE(m.Arena()->Committed(), smallNeed + 4 * page);
    EXPECT_EQ(ArenaCategoryStats(ArenaCascade).committedBytes - before,
              static_cast<int64_t>(m.Arena()->Committed() + ref.Arena()->Committed()));
    // Trimmed tables still take records and commit again.
    m.ResetForDocument(20000);
    FillAsDocument(m, 20000);
    EXPECT_EQ(m.Output().layout.entries.count, 60000u);
}

TEST(CascadeMemoryTest, ResetToZeroElements) {
    CascadeMemory m;
    m.Create(Small(), VirtualMemoryBackend());
    m.ResetForDocument(0);
    const CascadeOutput& o = m.Output();
    EXPECT_EQ(o.sharingIndex.count, 2u);
    EXPECT_EQ(o.entries.count, 0u);
    EXPECT_EQ(o.elementWords16.count, 0u);
    EXPECT_EQ(o.elementWords32.count, 0u);
    EXPECT_EQ(o.path.count, 0u);
    EXPECT_EQ(m.Limits().elements, 0u);
    EXPECT_EQ(o.bands.count, 1u);
}

TEST(CascadeMemoryTest, SmallerDocumentKeepsBlocksAndWordsButZeroesEntries) {
    CascadeMemory m;
    m.Create(CascadeLimits::ForDocument(100), VirtualMemoryBackend());
    CascadeOutput& o = m.Output();
    for (uint32_t i = 0; i < 100; ++i) {
        o.entries.items[i].layoutRow = i + 1;
        o.elementWords16.items[i] = static_cast<int16_t>(-1 - int(i));
        o.elementWords32.items[i] = -100 - int(i);
        o.path.items[i] = 7 * i;
    }
    o.sharingIndex.items[3] = 9;
    const CascadeEntry* entriesBlock = o.entries.items;
    const int16_t* words16 = o.elementWords16.items;
    m.ResetForDocument(40);
    EXPECT_EQ(o.entries.items, entriesBlock);
    EXPECT_EQ(o.elementWords16.items, words16);
    EXPECT_EQ(m.AllocatedEntries(), 100u);
    EXPECT_EQ(m.AllocatedWords16(), 100u);
    EXPECT_EQ(m.AllocatedWords32(), 100u);
    EXPECT_EQ(m.AllocatedPath(), 100u);
    EXPECT_EQ(m.AllocatedSharingIndex(), 256u);
    EXPECT_EQ(o.entries.count, 40u);
    EXPECT_EQ(o.sharingIndex.count, 128u);
    for (uint32_t i = 0; i < 40; ++i) {
        EXPECT_EQ(o.entries.items[i].layoutRow, 0u);
        EXPECT_EQ(o.elementWords16.items[i], static_cast<int16_t>(-1 - int(i)));
        EXPECT_EQ(o.elementWords32.items[i], -100 - int(i));
        EXPECT_EQ(o.path.items[i], 7 * i);
    }
    EXPECT_EQ(o.sharingIndex.items[3], 0u);
    // A larger document gets new, zeroed blocks.
    m.ResetForDocument(300);
    EXPECT_EQ(m.AllocatedWords16(), 300u);
    for (uint32_t i = 0; i < 300; ++i) EXPECT_EQ(o.elementWords16.items[i], 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(o.entries.items) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(o.path.items) % 64, 0u);
}

TEST(CascadeMemoryTest, ResetEmptiesEveryTableAndTheScratch) {
    CascadeMemory m;
    m.Create(Small(), VirtualMemoryBackend());
    CascadeOutput& o = m.Output();
    for (auto& [name, demand] : NamedDemands(o)) *demand = 3;
    m.ForEachRingTable([](uint32_t, auto& t) {
        if (t.Extend(1)) t.CutBack(1);
    });
    o.layout.index.slots[5] = 1;
    o.layout.index.count = 1;
    o.substitutionIndex.slots[7] = 1;
    o.substitutionIndex.count = 1;
    o.registrationIndex.count = 4;
    o.scratch->winner[12] = 5;
    o.scratch->ancestorFilter.counters[4095] = 2;
    o.bands.count = 3;
    o.bands.starts[1] = 38400;
    o.finishedElements = 9;
    m.ResetForDocument(10);
    m.ForEachRingTable([](uint32_t i, auto& t) {
        EXPECT_EQ(t.count, 0u) << i;
        EXPECT_EQ(t.peak, 0u) << i;
        EXPECT_EQ(t.demand, 0u) << i;
    });
    EXPECT_EQ(m.OverflowName(), "");
    EXPECT_EQ(o.layout.index.slots[5], 0u);
    EXPECT_EQ(o.layout.index.count, 0u);
    EXPECT_EQ(o.layout.index.capacity, 32u);  // slot capacity stays: min(slot limit 32, 1024)
    EXPECT_EQ(o.substitutionIndex.slots[7], 0u);
    EXPECT_EQ(o.registrationIndex.count, 0u);
    EXPECT_EQ(o.scratch->winner[12], 0u);
    EXPECT_EQ(o.scratch->ancestorFilter.counters[4095], 0u);
    EXPECT_EQ(o.bands.count, 1u);
    EXPECT_EQ(o.bands.starts[1], 0);
    EXPECT_EQ(o.finishedElements, 0u);
}

TEST(CascadeMemoryTest, StyleContextArraysFollowTheContext) {
    CascadeMemory m;
    m.Create(Small(), VirtualMemoryBackend());
    StyleContext context = StyleContext::Create(StyleLimits::Defaults(), VirtualMemoryBackend());
    ASSERT_TRUE(context.HasStorage());
    ASSERT_NE(context._mediaConditions.Extend(5), nullptr);
    ASSERT_NE(context._layers.Extend(3), nullptr);
    ASSERT_NE(context._customNames.Extend(70), nullptr);
    m.EnsureStyleContextArrays(context);
    const CascadeOutput& o = m.Output();
    EXPECT_EQ(o.mediaAnswers.count, 5u);
    EXPECT_EQ(o.layerOrder.count, 4u);
    EXPECT_EQ(o.layerRank.count, 4u);
    EXPECT_EQ(o.customNameBits.count, 2u);
    EXPECT_EQ(m.Limits().mediaConditions, 5u);
    EXPECT_EQ(m.Limits().layers, 3u);
    EXPECT_EQ(m.Limits().customNames, 0u);  // no registration: no per-name words
    ASSERT_NE(context._registrations.Extend(1), nullptr);
    m.EnsureStyleContextArrays(context);
    EXPECT_EQ(m.Limits().customNames, 70u);
    // A recreated memory starts with the same sizes.
    m.Output()._matches.demand = 100;
    ASSERT_TRUE(m.GrowAndRecreate());
    EXPECT_EQ(m.Output().mediaAnswers.count, 5u);
    EXPECT_EQ(m.Output().layerOrder.count, 4u);
    EXPECT_EQ(m.Output().customNameBits.count, 2u);
}

TEST(CascadeMemoryTest, MoveLeavesNothingBehind) {
    CascadeMemory a;
    a.Create(Small(), VirtualMemoryBackend());
    ASSERT_NE(a.Output()._variants.Extend(3), nullptr);
    auto* arena = a.Arena();
    CascadeMemory b;
    b = static_cast<CascadeMemory&&>(a);
    EXPECT_EQ(b.Arena(), arena);
    EXPECT_EQ(b.Output()._variants.count, 3u);
    EXPECT_EQ(a.Arena(), nullptr);
    EXPECT_EQ(a.Output().scratch, nullptr);
    EXPECT_EQ(a.Output().entries.items, nullptr);
    EXPECT_EQ(a.AllocatedEntries(), 0u);
    EXPECT_NE(b.Output().scratch, nullptr);
}

TEST(CascadeMemoryTest, HashIndexFindsEveryItemThroughRebuilds) {
    CascadeLimits l = Small();
    l.groupRows = 5000;
    CascadeMemory m;
    m.Create(l, VirtualMemoryBackend());
    ArenaHashIndex& index = m.Output().layout.index;
    std::vector<uint32_t> hashes;
    auto hashOf = [&](uint32_t i) { return hashes[i]; };
    for (uint32_t i = 0; i < 5000; ++i) {
        const uint32_t h = (i % 7) * 1000003u;  // many collisions
        hashes.push_back(h);
        uint32_t s = h & (index.capacity - 1);
        while (index.slots[s] != 0) s = (s + 1) & (index.capacity - 1);
        ASSERT_TRUE(index.Insert(s, i + 1, hashOf));
        EXPECT_LE(2ull * index.count, index.capacity);
    }
    EXPECT_EQ(index.count, 5000u);
    EXPECT_EQ(index.capacity, 16384u);
    std::vector<int> seen(5000, 0);
    for (uint32_t s = 0; s < index.capacity; ++s)
        if (index.slots[s]) ++seen[index.slots[s] - 1];
    for (uint32_t i = 0; i < 5000; ++i) EXPECT_EQ(seen[i], 1) << i;
}
