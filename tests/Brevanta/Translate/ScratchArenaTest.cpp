/*
 * Checks the memory and lookup helpers behind the translator. An arena hands out bytes from a
 * caller's block and takes requests that do not fit from elsewhere; the two-word key set draws its
 * buckets from such an arena, so the arena has to outlive it. The scratch object keeps one block
 * between translations and sizes it from the recorded peak. The property slot map is a single
 * shared instance, reached through Get and read by group, slot and property id.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "Css/CssProperties.h"
#include "Translate/ScratchArena.h"
#include "Translate/Translator.h"

namespace QU = Oskeldar::Brevanta::Target::QuorvaneUi;
namespace Css = Oskeldar::Brevanta::Css;

namespace {

TEST(ScratchArena, AlignsFromTheBlockAndOverflowsOutsideIt) {
    // The block itself must be 16-aligned, or the offsets expected below would depend on where the
    // stack put it.
    alignas(16) std::byte block[256];
    QU::ScratchArena arena(block, sizeof block);
    void* a = arena.allocate(13, 1);
    EXPECT_EQ(a, block);
    void* b = arena.allocate(8, 8);  // used 13, alignment 8: offset 16
    EXPECT_EQ(static_cast<std::byte*>(b) - block, 16);
    // 13 bytes, 3 of padding, then 8 make 24.
    EXPECT_EQ(arena.Used(), 24u);
    void* big = arena.allocate(1000, 16);  // larger than the rest
    EXPECT_TRUE(big < static_cast<void*>(block) || big >= static_cast<void*>(block + sizeof block));
    EXPECT_EQ(arena.OverflowCount(), 1u);
    EXPECT_EQ(arena.OverflowBytes(), 1000u);
    void* small = arena.allocate(4, 4);  // still fits the block
    // The 1000-byte overflow left the block's offset at 24, already a multiple of 4, so no padding
    // is added.
    EXPECT_EQ(static_cast<std::byte*>(small) - block, 24);
    for (int i = 0; i < 5; ++i) EXPECT_NE(arena.allocate(4096, 64), nullptr);  // freed by the destructor (leak check)
    EXPECT_EQ(arena.OverflowCount(), 6u);
    arena.deallocate(small, 4, 4);
    EXPECT_EQ(arena.Used(), 28u);  // deallocation gives nothing back

    // Same block and size, yet unequal: equality is the arena's identity, not its memory.
    QU::ScratchArena other(block, sizeof block);
    EXPECT_TRUE(arena.is_equal(arena));
    EXPECT_FALSE(arena.is_equal(other));
    EXPECT_FALSE(arena.is_equal(*std::pmr::new_delete_resource()));
}

TEST(ScratchArena, WithoutABlockEverythingOverflows) {
    QU::ScratchArena arena(nullptr, 0);
    // Declared after the arena, so the vector is destroyed first and can still return its memory
    // to it.
    std::pmr::vector<int> v(&arena);
    for (int i = 0; i < 1000; ++i) v.push_back(i);
    // The exact count depends on the library's growth factor, so the test asks just for more than
    // none.
    EXPECT_GT(arena.OverflowCount(), 0u);
    EXPECT_EQ(v[999], 999);
}

TEST(ReportSet, ReportsOnceDoublesAtTheThirtyThirdKeyAndKeepsHighBitsApart) {
    QU::ScratchArena arena(nullptr, 0);
    QU::ReportSet set(&arena);
    EXPECT_EQ(set.Buckets(), 64u);
    // 32 distinct keys half fill 64 buckets. The repeated inserts must not count, or the table
    // would double early.
    for (std::uint64_t k = 0; k < 32; ++k) {
        EXPECT_TRUE(set.Insert(k, k * 7));
        EXPECT_FALSE(set.Insert(k, k * 7));
    }
    EXPECT_EQ(set.Buckets(), 64u);
    EXPECT_TRUE(set.Insert(1000, 0));
    EXPECT_EQ(set.Buckets(), 128u);
    for (std::uint64_t k = 0; k < 32; ++k) EXPECT_FALSE(set.Insert(k, k * 7)) << k;  // survived the rehash
    // Keys that differ only in the second word's top bits, or only in its low bits.
    EXPECT_TRUE(set.Insert(5, 0x8000000000000000ull));
    // (5, 35) went in with the loop, so three keys now share the first word 5.
    EXPECT_TRUE(set.Insert(5, 0x4000000000000000ull));
    EXPECT_FALSE(set.Insert(5, 0x8000000000000000ull));
    // A new set is needed because k = 0 already put (0, 0) into the first one.
    QU::ReportSet fresh(&arena);
    EXPECT_TRUE(fresh.Insert(0, 0));  // the all-zero key is a key, not an empty bucket
    EXPECT_FALSE(fresh.Insert(0, 0));
}

TEST(TranslateScratch, ReservesTheLargestEarlierNeedWithHeadroom) {
    QU::TranslateScratch s;
    auto r = s.Reserve(1000);
    EXPECT_EQ(r.capacity, 1000u + 125u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(r.block) % 16, 0u);
    s.peak = 3u << 20;  // a translation used 3 MiB
    r = s.Reserve(17 * 1024);  // a tiny page
    EXPECT_GE(r.capacity, 3u << 20);
    // The peak outweighs the 17408 bytes asked for: 3145728 + 393216 = 3538944.
    EXPECT_EQ(r.capacity, (3u << 20) + (3u << 20) / 8);
    const std::byte* kept = r.block;
    EXPECT_EQ(s.Reserve(100).block, kept);  // large enough: the same block
}

TEST(PropertySlotMap, SlotsFollowTheTranslatedSetInOrder) {
    const QU::PropertySlotMap& map = QU::PropertySlotMap::Get();
    const char* order[] = {"display", "position", "top", "width", "color", "font-size", "background-attachment",
                           "content", "break-inside", "direction", "unicode-bidi", "line-break",
                           "font-synthesis-weight", "font-synthesis-style", "mix-blend-mode", "will-change"};
    std::size_t total = map.properties[0].size() + map.properties[1].size() + map.properties[2].size();
    EXPECT_EQ(total, 130u);
    // One entry per group, as slots are numbered within a group. Signed, so that slot 0 passes as
    // greater than -1.
    std::int64_t lastIndex[3] = {-1, -1, -1};
    for (const char* name : order) {
        const auto id = Css::CssProperties::Find(name);
        ASSERT_TRUE(id) << name;
        ASSERT_TRUE(map.HasSlot(*id)) << name;
        // Groups count from 1 and the arrays from 0, hence the g - 1 below.
        const std::uint32_t g = map.Group(*id);
        EXPECT_EQ(g, Css::CssProperties::Info(*id).group) << name;
        EXPECT_EQ(map.properties[g - 1][map.Slot(*id)], *id);
        EXPECT_GT(std::int64_t(map.Slot(*id)), lastIndex[g - 1]) << name;  // slot order is the set's order
        lastIndex[g - 1] = map.Slot(*id);
        const bool lastTwo = std::string_view(name) == "mix-blend-mode" || std::string_view(name) == "will-change";
        EXPECT_EQ(map.handled[g - 1][*id], lastTwo ? 0 : 1) << name;
    }
    // The reverse of the last two names above: marked as handled, but without a slot.
    for (const char* name : {"fill", "stroke-width", "stop-opacity", "animation-delay", "container-name"}) {
        const auto id = Css::CssProperties::Find(name);
        ASSERT_TRUE(id) << name;
        EXPECT_FALSE(map.HasSlot(*id)) << name;
        // Indexed by property id rather than slot, so it also answers for properties that have
        // none.
        EXPECT_EQ(map.handled[Css::CssProperties::Info(*id).group - 1][*id], 1) << name;
    }
    // Defaults: the table's initial values, lists and empty ones stored empty.
    for (std::uint32_t g = 0; g < 3; ++g) {
        for (std::size_t s = 0; s < map.properties[g].size(); ++s) {
            const Css::CssValue initial = Css::CssProperties::Initial(map.properties[g][s]);
            const bool empty = initial.kind == Css::CssValueKind::None || initial.kind == Css::CssValueKind::List;
            EXPECT_EQ(map.defaults[g][s], empty ? Css::CssValue{} : initial) << map.properties[g][s];
        }
    }
}

TEST(PropertySlotMap, BuiltOnceWhenManyThreadsAskAtOnce) {
    // Sized before the threads start: each writes its own element, so no lock is needed and
    // nothing reallocates.
    std::vector<const QU::PropertySlotMap*> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = &QU::PropertySlotMap::Get(); });
    // The joins must come before the reads below, which would otherwise race with the writes.
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
