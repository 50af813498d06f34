// The per-emitter acoustic state: its map against std::unordered_map, growth and refusal,
// the re-trace rule, the merge of traced results, the dB slew of both bands and the box test
// of changed chunks.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <unordered_map>
#include <vector>

#include "Audio/AcousticState.h"

using namespace Oskeldar::Quorvane::Audio;

namespace {

// Checks the map that stores one state per key, then the state's own arithmetic. A state starts
// untraced, Merge copies traced results into it, SmoothTransmission moves the bands towards the
// merged targets, and NeedsRetrace decides when the next trace is due. The map tests address
// values through slot indexes and look them up again after a growth, because a slot holds good
// only for the arrays it was found in. The numeric tests compare against values worked out by hand
// in decibels, seconds and chunk indexes.
TEST(AcousticStateMap, GrowsBeforeSixtyPercentLoad) {
    AcousticStateMap map;
    EXPECT_EQ(map.Capacity(), 0u);
    EXPECT_EQ(map.Find(5), -1);
    EXPECT_EQ(map.FindOrInsertSlot(5), -1);  // nothing to insert into before the first Insert
    // Zero marks an empty slot, as the KeyAt walk in the random test relies on, so it cannot be
    // stored as a key.
    EXPECT_EQ(map.Insert(0), -1);
    for (uint64_t k = 1; k <= 38; ++k) {
        ASSERT_GE(map.Insert(k * 7919), 0);
        // 38 of 64 slots is 59.4 % and still fits; a 39th key would make 60.9 %.
        EXPECT_EQ(map.Capacity(), 64u) << k;
    }
    EXPECT_EQ(map.Count(), 38u);
    // An existing key keeps its slot and is not counted again.
    const int32_t slot = map.Find(7919);
    // A value other than the default, written before the growth, shows later that rehashing moves
    // the whole state along with its key.
    map.Value(slot).transmissionLow = 0.25f;
    EXPECT_EQ(map.FindOrInsertSlot(7919), slot);
    EXPECT_EQ(map.Count(), 38u);
    // The insert that finds 38 present grows to 128 first.
    ASSERT_GE(map.Insert(39 * 7919), 0);
    EXPECT_EQ(map.Capacity(), 128u);
    for (uint64_t k = 1; k <= 39; ++k) EXPECT_GE(map.Find(k * 7919), 0) << k;
    EXPECT_EQ(map.Value(map.Find(7919)).transmissionLow, 0.25f);
}

TEST(AcousticStateMap, ARefusedGrowthKeepsTheOldArraysAndAFullMapRefuses) {
    AcousticStateMap map;
    for (uint64_t k = 1; k <= 38; ++k) ASSERT_GE(map.Insert(k), 0);
    AcousticStateMap::FailNextAllocationForTesting();
    // The 39th key wants 128 slots, the allocation fails, and the key must still land in the old
    // 64.
    ASSERT_GE(map.Insert(1000), 0);
    EXPECT_EQ(map.Capacity(), 64u);
    for (uint64_t k = 1; k <= 38; ++k) EXPECT_GE(map.Find(k), 0);
    // Without growth the 65th key finds no slot.
    for (uint64_t k = 2000; map.Count() < 64; ++k) ASSERT_GE(map.FindOrInsertSlot(k), 0);
    EXPECT_EQ(map.FindOrInsertSlot(99999), -1);
    // With all 64 slots taken no empty slot ends the probe, so the search for an absent key has to
    // stop by itself after one round.
    EXPECT_EQ(map.Find(99999), -1);
    EXPECT_EQ(map.Count(), 64u);
}

TEST(AcousticStateMap, RandomOperationsMatchAnUnorderedMap) {
    AcousticStateMap map;
    std::unordered_map<uint64_t, float> want;
    // The fixed seed makes a failing operation number repeatable.
    std::mt19937_64 rng(12345);
    for (int op = 0; op < 100000; ++op) {
        // Few distinct keys so probe runs collide, erase and shift often.
        const uint64_t key = 1 + rng() % 300;
        const int kind = int(rng() % 3);
        if (kind == 0) {
            const int32_t s = map.Insert(key);
            ASSERT_GE(s, 0);
            // Operation numbers stay below 2^24, so each converts to float exactly and the values
            // can be compared with ==.
            const float v = float(op);
            // Only a new key gets a value. If Insert reset the state of a key already present, the
            // later comparison with the older value would fail.
            if (!want.count(key)) want[key] = v, map.Value(s).targetLow = v;
        } else if (kind == 1) {
            // The key is often absent here, so erasing a missing key must change neither the count
            // nor the other entries.
            map.Erase(key);
            want.erase(key);
        } else {
            const int32_t s = map.Find(key);
            ASSERT_EQ(s >= 0, want.count(key) == 1) << op;
            if (s >= 0) {
                ASSERT_EQ(map.Value(s).targetLow, want[key]) << op;
            }
        }
        ASSERT_EQ(map.Count(), want.size());
        // The full sweep finds keys that an erase has cut off from their probe run, even if the
        // random lookups do not happen to ask for them.
        if (op % 5000 == 0) {
            for (const auto& [k, v] : want) {
                const int32_t s = map.Find(k);
                ASSERT_GE(s, 0);
                ASSERT_EQ(map.Value(s).targetLow, v);
            }
        }
    }
    // Every occupied slot is a key of the reference: nothing was duplicated by a shift.
    uint32_t occupied = 0;
    // Find stops at the first match and would hide a second copy of a key, so the raw slots are
    // walked instead.
    for (uint32_t i = 0; i < map.Capacity(); ++i)
        if (map.KeyAt(i)) {
            ++occupied;
            EXPECT_EQ(want.count(map.KeyAt(i)), 1u);
        }
    EXPECT_EQ(occupied, want.size());
}

TEST(AcousticStateMap, DirtyResetAndRelease) {
    AcousticStateMap map;
    for (uint64_t k = 1; k <= 50; ++k) {
        const int32_t s = map.Insert(k);
        // All three fields are set away from what the later calls should produce, so a call that
        // does nothing is noticed.
        map.Value(s).dirty = false, map.Value(s).traced = true, map.Value(s).targetLow = 0.5f;
    }
    map.MarkAllDirty();
    for (uint64_t k = 1; k <= 50; ++k) {
        EXPECT_TRUE(map.Value(map.Find(k)).dirty);
        EXPECT_TRUE(map.Value(map.Find(k)).traced);
    }
    const uint32_t capacity = map.Capacity();
    map.ResetAll();
    EXPECT_EQ(map.Count(), 0u);
    EXPECT_EQ(map.Capacity(), capacity);
    for (uint64_t k = 1; k <= 50; ++k) EXPECT_EQ(map.Find(k), -1);
    // ResetAll kept the arrays, so this works without a prior Insert. Key 3 must come back with
    // default values, not the 0.5 stored before.
    const int32_t s = map.FindOrInsertSlot(3);
    ASSERT_GE(s, 0);
    EXPECT_EQ(map.Value(s).targetLow, 1.0f);
    EXPECT_FALSE(map.Value(s).traced);
    map.Release();
    EXPECT_EQ(map.Capacity(), 0u);
    EXPECT_EQ(map.Find(3), -1);
}

AcousticState Traced(const float e[3], const float l[3]) {
    AcousticState s;
    s.Merge(OcclusionResult{}, e, l);
    return s;
}

TEST(AcousticState, RetraceRule) {
    const float e[3] = {10, 2, 3}, l[3] = {0, 1, 0};
    const AcousticState clean = Traced(e, l);
    ASSERT_FALSE(clean.dirty);
    ASSERT_TRUE(clean.traced);
    for (uint64_t frame = 0; frame < 600; ++frame) {
        // At distance 3 each frame traces. At 20 one frame in four does, shifted by the fourth
        // argument: with 6 the first is frame 2, since 2 + 6 = 8.
        EXPECT_TRUE(clean.NeedsRetrace(e, l, 3, 6, frame));
        const bool want = ((frame & 0xFF) + 6) % 4 == 0;
        EXPECT_EQ(clean.NeedsRetrace(e, l, 20, 6, frame), want) << frame;
        // Distance 16 is already staggered. The low byte of 0x107 is 7, so frames 1, 5, 9 and so
        // on say yes.
        EXPECT_EQ(clean.NeedsRetrace(e, l, 16, 0x107, frame), ((frame & 0xFF) + 7) % 4 == 0) << frame;
    }
    // A frame of the stagger that says no: only a change makes it yes.
    const uint64_t quiet = 1;
    // (1 + 6) % 4 is 3, so a yes in the table below can come only from the case's own change.
    ASSERT_FALSE(clean.NeedsRetrace(e, l, 20, 6, quiet));
    struct Case {
        const char* name;
        float de, dl;
        bool dirty, traced, want;
    } cases[] = {
        {"still", 0, 0, false, true, false},
        {"emitter moved 0.99", 0.99f, 0, false, true, false},
        {"emitter moved 1.01", 1.01f, 0, false, true, true},
        {"listener moved 1.01", 0, 1.01f, false, true, true},
        {"dirty", 0, 0, true, true, true},
        {"not traced", 0, 0, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AcousticState s = clean;
        s.dirty = c.dirty, s.traced = c.traced;
        // Each shift runs along a single axis, so the distance moved is de or dl itself, and 0.99
        // and 1.01 lie on either side of the limit of 1. The distance passed in stays 20
        // regardless.
        const float e2[3] = {e[0], e[1] + c.de, e[2]}, l2[3] = {l[0] + c.dl, l[1], l[2]};
        EXPECT_EQ(s.NeedsRetrace(e2, l2, 20, 6, quiet), c.want);
    }
    EXPECT_TRUE(AcousticState{}.NeedsRetrace(e, l, 40, 6, quiet));  // a new entry
    // The product exceeds 32 bits and wraps, so the expected value is computed in unsigned
    // arithmetic too.
    EXPECT_EQ(TraceSeed(10, 6), uint32_t(10u - 6u * 1640531535u));
}

TEST(AcousticState, TheFirstMergeSetsTheBandsAndLaterOnesTheTargets) {
    const float e[3] = {1, 2, 3}, l[3] = {4, 5, 6};
    AcousticState s;
    // With no earlier trace there is nothing to slew from, so the bands take the result at once.
    s.Merge({0.25f, 0.1f, 4}, e, l);
    EXPECT_EQ(s.transmissionLow, 0.25f);
    EXPECT_EQ(s.transmissionHigh, 0.1f);
    EXPECT_EQ(s.clearRays, 4u);
    EXPECT_TRUE(s.traced);
    EXPECT_FALSE(s.dirty);
    EXPECT_EQ(s.emitterAtTrace[2], 3.0f);
    EXPECT_EQ(s.listenerAtTrace[0], 4.0f);
    s.dirty = true;
    const float e2[3] = {9, 9, 9};
    // From the second merge on only the targets change; the bands follow through
    // SmoothTransmission, which avoids a jump in gain.
    s.Merge({0.5f, 0.5f, 9}, e2, l);
    EXPECT_EQ(s.transmissionLow, 0.25f);
    EXPECT_EQ(s.transmissionHigh, 0.1f);
    EXPECT_EQ(s.targetLow, 0.5f);
    EXPECT_EQ(s.targetHigh, 0.5f);
    EXPECT_EQ(s.clearRays, 9u);
    EXPECT_EQ(s.emitterAtTrace[0], 9.0f);
    EXPECT_FALSE(s.dirty);
}

float DbOf(float x) { return 20 * std::log10(x); }

TEST(AcousticState, SlewAtEightDbPerSecond) {
    // 1 -> 0.001 is 60 dB: 7.5 s, fifteen half-second steps.
    float g = 1;
    for (int i = 1; i <= 14; ++i) {
        // Half a second at 8 dB/s is 4 dB: step 14 ends at -56 dB and step 15 lands on the target
        // without passing it.
        g = SlewGainDb(g, 0.001f, 0.5f);
        EXPECT_NEAR(DbOf(g), -4.0f * i, 1e-3f) << i;
    }
    g = SlewGainDb(g, 0.001f, 0.5f);
    EXPECT_NEAR(g, 0.001f, 1e-7f);
    EXPECT_NEAR(SlewGainDb(g, 0.001f, 0.5f), 0.001f, 1e-7f);  // stays
    // A step of zero or negative time returns the gain unchanged. From 0.1 (-20 dB) half a second
    // upwards gives -16 dB. The lowest gain expected is 1e-10, or -200 dB, which keeps the
    // logarithm of a zero target finite.
    struct Case {
        float a, b, dt, want;
    } cases[] = {
        {0.5f, 0.1f, 0, 0.5f},
        {0.5f, 0.1f, -1, 0.5f},
        {0.1f, 1, 0.5f, std::pow(10.0f, -16.0f / 20)},
        {0.9f, 1, 1, 1},
        {1e-12f, 1e-12f, 1, 1e-10f},
        {1e-9f, 0, 10, 1e-10f},
        {2, 0.5f, 0.25f, std::pow(10.0f, -2.0f / 20)},  // a gain above 1 counts as 0 dB
    };
    for (const Case& c : cases) EXPECT_NEAR(SlewGainDb(c.a, c.b, c.dt), c.want, 1e-6f) << c.a << " " << c.b;
}

TEST(AcousticState, BothBandsArriveTogether) {
    AcousticState s;
    s.targetLow = 0.1f, s.targetHigh = 0.01f;  // -20 dB and -40 dB
    // The high band has twice as far to go and so moves at 16 dB/s; both need 2.5 s, the sum of
    // the three steps here.
    s.SmoothTransmission(1);
    EXPECT_NEAR(DbOf(s.transmissionLow), -8, 1e-3f);
    EXPECT_NEAR(DbOf(s.transmissionHigh), -16, 1e-3f);
    EXPECT_NEAR(s.cutoffHz, CutoffFromTransmission(s.transmissionLow, s.transmissionHigh), 1e-3f);
    EXPECT_GT(s.cutoffHz, 0);
    s.SmoothTransmission(1), s.SmoothTransmission(0.5f);
    EXPECT_NEAR(s.transmissionLow, 0.1f, 1e-6f);
    EXPECT_NEAR(s.transmissionHigh, 0.01f, 1e-7f);
    // The high band's rate is capped at 32 times the low band's.
    AcousticState c;
    c.targetLow = std::pow(10.0f, -0.05f), c.targetHigh = 1e-10f;  // -1 dB and -200 dB
    // The low band moves 0.8 dB in 0.1 s. The distances differ by a factor of 200, which would
    // give 160 dB, but the cap leaves 32 * 0.8 = 25.6 dB.
    c.SmoothTransmission(0.1f);
    EXPECT_NEAR(DbOf(c.transmissionLow), -0.8f, 1e-3f);
    EXPECT_NEAR(DbOf(c.transmissionHigh), -25.6f, 1e-2f);
}

TEST(AcousticState, CutoffAndSmoothing) {
    // The nonzero results fit 800 * 30^(high / low) with the ratio held to at most 1: a ratio of
    // 0.5 gives about 4382 Hz. A low band of 0.999 or more gives 0 whatever the high band is, and
    // a low band of 0 must not divide.
    struct Case {
        float low, high, want;
    } cases[] = {
        {1, 1, 0},
        {0.999f, 0.1f, 0},
        {0.5f, 0.5f, 24000},
        {0.5f, 0.25f, 800 * std::sqrt(30.0f)},
        {0.5f, 0, 800},
        {0, 0, 800},
        {0.1f, 0.5f, 24000},
    };
    for (const Case& c : cases) EXPECT_NEAR(CutoffFromTransmission(c.low, c.high), c.want, 0.05f) << c.low;
    // The time constant is 0.15 s, so 0.15 covers 1 - 1/e of the way and 0.3 covers 1 - 1/e^2.
    EXPECT_NEAR(SmoothTowards(0, 1, 0.15f), 1 - std::exp(-1.0f), 1e-6f);
    EXPECT_NEAR(SmoothTowards(2, 1, 0.3f), 2 - (1 - std::exp(-2.0f)), 1e-6f);
    EXPECT_EQ(SmoothTowards(0.3f, 1, 0), 0.3f);
    EXPECT_EQ(SmoothTowards(0.3f, 1, -1), 0.3f);
}

TEST(AcousticState, ChunkBoxTest) {
    // One more chunk on each side makes the box x -2..3, y -1..1, z 0..2. The coordinate -1 must
    // floor to chunk -1; truncating it to 0 would lose the rim at -2.
    const float l[3] = {-1, 5, 40}, e[3] = {70, 5, 40};  // chunks x -1..2, y 0, z 1 at edge 32
    struct Case {
        const char* name;
        int32_t n;
        std::vector<ChunkKey> keys;
        bool want;
    } cases[] = {
        {"inside", 32, {MakeChunkKey(1, 0, 1)}, true},
        {"the widened rim", 32, {MakeChunkKey(-2, 1, 0)}, true},
        {"the far rim", 32, {MakeChunkKey(3, -1, 2)}, true},
        {"beyond x", 32, {MakeChunkKey(4, 0, 1)}, false},
        {"beyond x below", 32, {MakeChunkKey(-3, 0, 1)}, false},
        {"beyond z", 32, {MakeChunkKey(0, 0, 3)}, false},
        {"one of several", 32, {MakeChunkKey(9, 9, 9), MakeChunkKey(0, 0, 0)}, true},
        {"no keys", 32, {}, false},
        {"no chunk edge", 0, {MakeChunkKey(1, 0, 1)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One key inside is enough for a yes. An empty list or an edge of 0 answers no.
        EXPECT_EQ(ChunkInBox(l, e, c.n, c.keys.data(), uint32_t(c.keys.size())), c.want);
    }
}

}  // namespace
