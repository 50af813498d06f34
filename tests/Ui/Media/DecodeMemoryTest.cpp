#include "Ui/Media/Decode/DecodeMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

using namespace Oskeldar::Quorvane::Ui;

namespace {

struct Alloc {
    uint64_t offset = 0;
    uint32_t tag = 0;
    bool ok = false;
};

Alloc Take(RingAllocator& ring, uint64_t size, uint64_t alignment = 1) {
    Alloc a;
    a.ok = ring.Allocate(size, alignment, a.offset, a.tag);
    return a;
}

}  // namespace

TEST(RingAllocator, SixtyFourLiveRecordsAtMost) {
    RingAllocator ring;
    ring.Reset(1 << 20);
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(Take(ring, 16).ok) << i;
    EXPECT_FALSE(Take(ring, 16).ok) << "the 65th live allocation must fail even with room left";
    EXPECT_EQ(ring.Count(), 64u);
    EXPECT_EQ(ring.WriteOffset(), 64u * 16);
}

TEST(RingAllocator, ExactFillThenWrapBelowOldest) {
    RingAllocator ring;
    ring.Reset(1000);
    const Alloc a = Take(ring, 600);
    const Alloc b = Take(ring, 400);
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_EQ(b.offset, 600u);
    EXPECT_EQ(ring.WriteOffset(), 1000u);
    ring.Free(a.tag);
    EXPECT_EQ(ring.OldestOffset(), 600u);
    EXPECT_FALSE(Take(ring, 601).ok) << "only the 600 bytes below the oldest allocation are free";
    const Alloc c = Take(ring, 600);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.offset, 0u);
    EXPECT_EQ(ring.PeakUsed(), 1000u) << "a wrapped ring counts WriteOffset - OldestOffset + Capacity";
    EXPECT_FALSE(Take(ring, 1).ok) << "the wrapped ring is full";
}

TEST(RingAllocator, FreesGoBackOnlyFromTheHead) {
    RingAllocator ring;
    ring.Reset(4096);
    const Alloc a = Take(ring, 100), b = Take(ring, 100, 64), c = Take(ring, 100, 64);
    ASSERT_TRUE(a.ok && b.ok && c.ok);
    EXPECT_EQ(b.offset, 128u);
    ring.Free(b.tag);
    EXPECT_EQ(ring.Count(), 3u) << "a non-head free gives nothing back";
    EXPECT_EQ(ring.OldestOffset(), 0u);
    ring.Free(a.tag);
    EXPECT_EQ(ring.Count(), 1u) << "both released records go at once";
    EXPECT_EQ(ring.OldestOffset(), c.offset);
    ring.Free(c.tag);
    EXPECT_EQ(ring.Count(), 0u);
    EXPECT_EQ(ring.OldestOffset(), 0u);
    EXPECT_EQ(ring.WriteOffset(), 0u);
    EXPECT_EQ(Take(ring, 8).offset, 0u);
}

TEST(RingAllocator, TagsSkipZeroAndSurviveReset) {
    RingAllocator ring;
    ring.Reset(1024);
    const Alloc a = Take(ring, 8);
    EXPECT_EQ(a.tag, 1u);
    ring.Reset(1024);
    EXPECT_EQ(Take(ring, 8).tag, 2u) << "Reset keeps counting tags";
    ring.SetNextTagForTesting(UINT32_MAX);
    EXPECT_EQ(Take(ring, 8).tag, UINT32_MAX);
    EXPECT_EQ(Take(ring, 8).tag, 1u) << "after 4294967295 comes 1";
    EXPECT_FALSE(Take(ring, 0).ok) << "a zero-byte request is refused";
}

TEST(RingAllocator, OverflowCodesAndBudget) {
    RingAllocator ring;
    ring.Reset(256);
    OverflowBudget budget;
    budget.Init(300);
    uint64_t off = 0;
    uint32_t tag = 0;
    EXPECT_EQ(ring.AllocateOrOverflow(budget, 257, 1, off, tag), 1) << "larger than the ring";
    EXPECT_EQ(budget.Used, 0u);
    EXPECT_EQ(ring.AllocateOrOverflow(budget, 256, 1, off, tag), 0);
    EXPECT_EQ(ring.AllocateOrOverflow(budget, 200, 1, off, tag), 2) << "ring full, budget takes it";
    EXPECT_EQ(budget.Used, 200u);
    EXPECT_EQ(ring.AllocateOrOverflow(budget, 101, 1, off, tag), 3) << "ring full, budget cannot take it";
    EXPECT_EQ(budget.Used, 200u);
    EXPECT_EQ(budget.Release(150), 50u);
    EXPECT_EQ(budget.Release(999), 0u) << "never below 0";
}

TEST(RingAllocator, ReleaseCompletedStopsAtUnreleasedOrFutureFence) {
    RingAllocator ring;
    ring.Reset(4096);
    const Alloc a = Take(ring, 10), b = Take(ring, 10), c = Take(ring, 10), d = Take(ring, 10);
    EXPECT_TRUE(ring.MarkReleased(a.tag, 5));
    EXPECT_TRUE(ring.MarkReleased(b.tag, 9));
    EXPECT_TRUE(ring.MarkReleased(d.tag, 1));
    EXPECT_FALSE(ring.MarkReleased(a.tag, 7)) << "already released";
    EXPECT_EQ(ring.ReleaseCompleted(4), 0u);
    EXPECT_EQ(ring.ReleaseCompleted(8), 1u) << "b's fence has not passed";
    EXPECT_EQ(ring.ReleaseCompleted(100), 1u) << "c is not released and stops the walk";
    EXPECT_EQ(ring.Count(), 2u);
    EXPECT_EQ(ring.OldestOffset(), c.offset);
    ring.Free(c.tag);
    EXPECT_EQ(ring.Count(), 1u) << "d waits for its fence even after c went";
    EXPECT_EQ(ring.ReleaseCompleted(1), 1u);
    EXPECT_EQ(ring.Count(), 0u);
}

// The ring against a plain list of intervals under random traffic.
TEST(RingAllocator, MatchesANaiveIntervalModel) {
    struct Interval {
        uint64_t begin, end, fence;
        uint32_t tag;
        bool released;
    };
    std::mt19937_64 rng(0x51A7E);
    RingAllocator ring;
    uint64_t capacity = 10000;
    ring.Reset(capacity);
    std::deque<Interval> model;
    uint32_t nextTag = 1;
    uint64_t peak = 0;
    auto pop = [&](uint64_t fence) {
        uint32_t n = 0;
        while (!model.empty() && model.front().released && model.front().fence <= fence) {
            model.pop_front();
            ++n;
        }
        return n;
    };
    for (int step = 0; step < 100000; ++step) {
        const int op = int(rng() % 10);
        if (op < 5) {
            const uint64_t size = rng() % 3 == 0 ? rng() % 4000 : rng() % 400;
            const uint64_t align = uint64_t(1) << (rng() % 8);
            // Model: the only places a ring may use are after the newest allocation or
            // from 0 up to the oldest one.
            bool ok = false;
            uint64_t at = 0;
            if (size != 0 && model.size() < 64) {
                if (model.empty()) {
                    ok = size <= capacity;
                } else {
                    const uint64_t oldest = model.front().begin, write = model.back().end;
                    const uint64_t aligned = (write + align - 1) / align * align;
                    if (oldest < write) {
                        if (aligned + size <= capacity) ok = true, at = aligned;
                        else if (size <= oldest) ok = true, at = 0;
                    } else if (aligned + size <= oldest) {
                        ok = true, at = aligned;
                    }
                }
            }
            const Alloc got = Take(ring, size, align);
            ASSERT_EQ(got.ok, ok) << "step " << step;
            if (ok) {
                ASSERT_EQ(got.offset, at) << "step " << step;
                ASSERT_EQ(got.tag, nextTag);
                model.push_back({at, at + size, 0, nextTag, false});
                nextTag = nextTag == UINT32_MAX ? 1 : nextTag + 1;
                const uint64_t oldest = model.front().begin, write = model.back().end;
                peak = std::max(peak, write - oldest + (oldest >= write ? capacity : 0));
            }
        } else if (op < 7 && !model.empty()) {
            Interval& v = model[rng() % model.size()];
            ring.Free(v.tag);
            v.released = true;
            v.fence = 0;
            pop(0);
        } else if (op < 9 && !model.empty()) {
            Interval& v = model[rng() % model.size()];
            const uint64_t fence = 1 + rng() % 20;
            ASSERT_EQ(ring.MarkReleased(v.tag, fence), !v.released);
            if (!v.released) v.released = true, v.fence = fence;
        } else {
            const uint64_t fence = rng() % 25;
            ASSERT_EQ(ring.ReleaseCompleted(fence), pop(fence)) << "step " << step;
        }
        ASSERT_EQ(ring.Count(), model.size());
        ASSERT_EQ(ring.PeakUsed(), peak);
        if (model.empty()) {
            ASSERT_EQ(ring.OldestOffset(), 0u);
            ASSERT_EQ(ring.WriteOffset(), 0u);
        } else {
            ASSERT_EQ(ring.OldestOffset(), model.front().begin);
            ASSERT_EQ(ring.WriteOffset(), model.back().end);
        }
        std::vector<std::pair<uint64_t, uint64_t>> live;
        for (uint32_t i = 0; i < ring.Count(); ++i) {
            const RingAllocator::Record& r = ring.Live(i);
            ASSERT_EQ(r.Tag, model[i].tag);
            ASSERT_NE(r.Tag, 0u);
            ASSERT_LE(r.End, capacity);
            live.push_back({r.Begin, r.End});
        }
        std::sort(live.begin(), live.end());
        for (size_t i = 1; i < live.size(); ++i) ASSERT_LE(live[i - 1].second, live[i].first) << "overlap at " << step;
        if (step % 20000 == 19999) {
            // A reset keeps the tags counting and starts an empty ring.
            capacity = 5000 + rng() % 10000;
            ring.Reset(capacity);
            model.clear();
            peak = 0;
        }
    }
}

TEST(DecodeArena, AlignmentAndTrim) {
    DecodeArena arena;
    PixelMemory a, b;
    ASSERT_TRUE(arena.Allocate(1000, a));
    ASSERT_TRUE(arena.Allocate(10, b));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(arena.Block()) % 4096, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.Pointer) % 256, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Pointer) % 256, 0u);
    EXPECT_EQ(b.Offset, 1024u);
    EXPECT_EQ(b.Buffer, nullptr);
    EXPECT_NE(a.Tag, b.Tag);
    a.Pointer[999] = 7;  // inside the block: checked by AddressSanitizer
    EXPECT_EQ(arena.Trim(), 0u) << "a live allocation keeps the block";
    EXPECT_NE(arena.Block(), nullptr);
    arena.Free(a);
    arena.Free(b);
    EXPECT_EQ(arena.Trim(), 67108864u);
    EXPECT_EQ(arena.Block(), nullptr);
    EXPECT_EQ(arena.Trim(), 0u);
    ASSERT_TRUE(arena.Allocate(67108864, a)) << "the block is reserved again on the next allocation";
    EXPECT_FALSE(arena.Allocate(1, b));
    arena.ResetRing();
    EXPECT_EQ(arena.Ring().Count(), 0u);
    EXPECT_EQ(arena.Ring().Capacity(), 67108864u);
}

TEST(ScratchPool, AcquireRules) {
    ScratchPool pool;
    int32_t slot = -1;
    ScratchSpan span;
    // Any size with nothing in use; the next request would pass 64 MiB.
    ASSERT_TRUE(pool.Acquire(100u << 20, slot, span));
    EXPECT_EQ(span.Size, 100u << 20);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(span.Data) % 64, 0u);
    span.Data[span.Size - 1] = 1;
    const int32_t big = slot;
    EXPECT_FALSE(pool.Acquire(1, slot, span));
    EXPECT_EQ(slot, -1);
    pool.Release(big);
    EXPECT_EQ(pool.At(uint32_t(big)).Capacity, 0u) << "buffers above 4 MiB are freed on release";

    // A zero-byte acquire takes a slot, an empty span and counts nothing.
    ASSERT_TRUE(pool.Acquire(0, slot, span));
    EXPECT_GE(slot, 0);
    EXPECT_EQ(span.Data, nullptr);
    EXPECT_EQ(pool.At(uint32_t(slot)).InUse, 0u);
    pool.Release(slot);

    pool.ReleaseAll();  // forgets the 100 MiB peak
    int32_t s1 = -1, s8 = -1, s2 = -1;
    ASSERT_TRUE(pool.Acquire(1u << 20, s1, span));
    ASSERT_TRUE(pool.Acquire(8u << 20, s8, span));
    ASSERT_TRUE(pool.Acquire(2u << 20, s2, span));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(span.Data) % 64, 0u);
    EXPECT_EQ(pool.PeakTotal(), 11u << 20);
    pool.Release(s1);
    pool.Release(s8);
    pool.Release(s2);
    EXPECT_EQ(pool.At(uint32_t(s1)).Capacity, 1u << 20) << "a 1 MiB buffer is kept";
    EXPECT_EQ(pool.At(uint32_t(s8)).Capacity, 0u) << "an 8 MiB buffer is freed";
    // The smallest free slot that fits: 2 MiB for 1.5 MiB, not the 1 MiB one.
    ASSERT_TRUE(pool.Acquire(1536u << 10, slot, span));
    EXPECT_EQ(slot, s2);
    pool.Release(slot);
    ASSERT_TRUE(pool.Acquire(1000, slot, span));
    EXPECT_EQ(slot, s1);
    pool.Release(slot);

    std::vector<int32_t> held;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(pool.Acquire(64, slot, span)) << i;
        held.push_back(slot);
    }
    EXPECT_FALSE(pool.Acquire(64, slot, span)) << "all eight slots are busy";
    pool.Release(99);  // ignored
    for (int32_t h : held) pool.Release(h);
    EXPECT_EQ(pool.Trim(), (1u << 20) + (2u << 20) + 6 * 64);
    pool.ReleaseAll();
    EXPECT_EQ(pool.PeakTotal(), 0u);
}
