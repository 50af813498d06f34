// The voice governor's timers, the ranking against a stable full sort, and the cursor map
// against std::unordered_map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <unordered_map>
#include <vector>

#include "Audio/AudioEngine.h"
#include "Audio/VoiceBudget.h"
#include "Support/AllocationCounter.h"

using namespace Oskeldar::Quorvane::Audio;

namespace {

// Checks the rules that decide which voices play and where their playback stands. The governor is
// a single shared instance that the free limit functions read as well, so the fixture resets it
// before each of its tests and then loads a tier, which fills the ladder. The ranking, occlusion
// and playback time tests call plain functions with tables or random input. The cursor map tests
// use maps of their own and look slots up again by key, since growing or erasing may move an
// entry.
struct Budget : ::testing::Test {
    VoiceBudget& b = VoiceBudget::Instance();
    void SetUp() override {
        // The reference is bound to the shared instance, so this assignment wipes what an earlier
        // test left in it. SetTier has to follow, or the reset would discard its ladder.
        b = VoiceBudget{};
        b.SetTier(GetPlatformProfile(0));
    }
};

TEST_F(Budget, LadderStepsOnSustainedLoadOnly) {
    ASSERT_EQ(b.ladder[0], 64u);
    ASSERT_EQ(b.ladder[1], 48u);
    ASSERT_EQ(b.ladder[2], 32u);
    // Four 50 ms frames at 90 % reach 0.16 s at the fourth; the timer restarts.
    std::vector<uint32_t> limits;
    for (int f = 0; f < 8; ++f) limits.push_back(b.Update(90, 0.05f, 64, false));
    EXPECT_EQ(limits, (std::vector<uint32_t>{64, 64, 64, 48, 48, 48, 48, 32}));
    EXPECT_EQ(b.Update(90, 0.05f, 64, false), 32u);  // stays on the last rung
    EXPECT_EQ(DegradationLevel(), 2u);
    // The result is the smaller of the requested count and the current rung: 40 becomes 32, while
    // 20 is kept.
    EXPECT_EQ(AudibleVoiceLimit(40), 32u);
    EXPECT_EQ(AudibleVoiceLimit(20), 20u);
    // Starts from the middle rung with some hot time on the clock, so that the check below can
    // show cool frames clearing it.
    b.ladderStep = 1, b.overTime = 0.1f;
    // Frames of 0.25 s (exact in binary) at 30 %: six stay, the seventh passes 1.6 s.
    for (int f = 0; f < 6; ++f) ASSERT_EQ(b.Update(30, 0.25f, 64, false), 48u) << f;
    EXPECT_EQ(b.overTime, 0.0f);
    EXPECT_EQ(b.underTime, 1.5f);
    EXPECT_EQ(b.Update(30, 0.25f, 64, false), 64u);
    EXPECT_EQ(b.underTime, 0.0f);
    // Already on the top rung, so further cool time has nowhere to step.
    EXPECT_EQ(b.Update(30, 0.05f, 64, false), 64u);
    // Alternating hot and middling frames restart both timers every frame.
    for (int f = 0; f < 200; ++f) ASSERT_EQ(b.Update(f % 2 ? 60.0f : 90.0f, 0.05f, 64, false), 64u) << f;
    // Exactly 80 and exactly 50 are neither hot nor cool; dt 0 changes nothing.
    for (int f = 0; f < 100; ++f) b.Update(80, 0.05f, 64, false), b.Update(50, 0.05f, 64, false);
    for (int f = 0; f < 100; ++f) b.Update(99, 0.0f, 64, false);
    EXPECT_EQ(b.ladderStep, 0u);
    EXPECT_EQ(b.hrtfStep, 0u);
}

TEST_F(Budget, SetTierResetsOnlyWhenARungChanges) {
    for (int f = 0; f < 4; ++f) b.Update(90, 0.05f, 64, false);
    ASSERT_EQ(b.ladderStep, 1u);
    // Puts 0.05 s on the timer that restarted at the step. Setting the same tier again must keep
    // both the rung and this time, or repeated calls would undo the governor's work under load.
    b.Update(90, 0.05f, 64, false);
    b.SetTier(GetPlatformProfile(0));
    EXPECT_EQ(b.ladderStep, 1u);
    EXPECT_GT(b.overTime, 0.0f);
    b.SetTier(GetPlatformProfile(1));
    EXPECT_EQ(b.ladderStep, 0u);
    EXPECT_EQ(b.overTime, 0.0f);
    EXPECT_EQ(b.ladder[0], 48u);
    EXPECT_EQ(b.ladder[2], 24u);
    // The HRTF limit is the smaller of the cap and the rung's own value: a cap of 24 wins at step
    // 0, and the rung's 16 wins over a cap of 64 at step 2.
    b.hrtfCap = 24;
    EXPECT_EQ(HrtfVoiceLimit(), 24u);
    b.hrtfCap = 64, b.hrtfStep = 2;
    EXPECT_EQ(HrtfVoiceLimit(), 16u);
}

// The expected values follow gain * attenuation * (1 - 0.7 * occlusion), with occlusion held to
// 0..1 and the result not below 0. For the third case that is 2 * 1 * 0.65 = 1.3, so gains above 1
// pass through.
TEST(Occlusion, GainTable) {
    struct Case {
        float gain, attenuation, occlusion, want;
    } cases[] = {{1, 1, 0, 1}, {1, 0.5f, 1, 0.15f}, {2, 1, 0.5f, 1.3f}, {1, 1, 3, 0.3f}, {1, 1, -1, 1}, {-1, 1, 0, 0}};
    for (const Case& c : cases) EXPECT_NEAR(OcclusionGain(c.gain, c.attenuation, c.occlusion), c.want, 1e-6f);
}

TEST(Ranking, PlayingBonusAndTies) {
    // A playing voice counts 1.25 times its score. Index 0 therefore ranks at 1.25, ahead of 1.2
    // but behind 1.3, and the output holds indices into the array, not the ids.
    const VoiceCandidate c[] = {{10, 1.0f, 1}, {11, 1.2f, 0}, {12, 1.3f, 0}};
    uint32_t out[3] = {};
    ASSERT_EQ(SelectTopVoices(c, 3, 2, out), 2u);
    EXPECT_EQ(out[0], 2u);
    EXPECT_EQ(out[1], 0u);
    const VoiceCandidate tie[] = {{1, 0.5f, 0}, {2, 0.5f, 0}, {3, 0.5f, 0}, {4, 0.5f, 0}};
    // Equal scores keep their input order, so the last of the four is the one left out.
    ASSERT_EQ(SelectTopVoices(tie, 4, 3, out), 3u);
    EXPECT_EQ((std::vector<uint32_t>(out, out + 3)), (std::vector<uint32_t>{0, 1, 2}));
    // Asking for more voices than there are returns them all; empty input, a null pointer or a
    // zero limit selects none.
    EXPECT_EQ(SelectTopVoices(c, 3, 9, out), 3u);
    EXPECT_EQ(SelectTopVoices(c, 0, 2, out), 0u);
    EXPECT_EQ(SelectTopVoices(nullptr, 3, 2, out), 0u);
    EXPECT_EQ(SelectTopVoices(c, 3, 0, out), 0u);
    EXPECT_EQ(SelectTopVoices(c, 3, 2, nullptr), 0u);
}

TEST(Ranking, EqualsAStableFullSortWithoutAllocating) {
    std::mt19937 rng(7);
    std::vector<VoiceCandidate> c(1200);
    std::vector<uint32_t> out(1200), order(1200);
    for (int round = 0; round < 1000; ++round) {
        const uint32_t n = 1 + rng() % 1200, k = 1 + rng() % 80;
        // Few distinct scores, so ties and the playing bonus decide often.
        for (uint32_t i = 0; i < n; ++i) c[i] = {i, float(rng() % 16) * 0.25f, uint8_t(rng() % 3 == 0)};
        // The count is taken right around the call, because the reference sort and the vectors
        // built below may allocate themselves.
        const uint64_t before = QvTest::AllocationCount();
        const uint32_t got = SelectTopVoices(c.data(), n, k, out.data());
        ASSERT_EQ(QvTest::AllocationCount(), before);
        std::iota(order.begin(), order.begin() + n, 0u);
        std::stable_sort(order.begin(), order.begin() + n, [&](uint32_t a, uint32_t b) {
            const float sa = c[a].playing ? c[a].score * 1.25f : c[a].score;
            const float sb = c[b].playing ? c[b].score * 1.25f : c[b].score;
            // The strict comparison treats equal scores as equivalent, and the stable sort then
            // leaves them in index order, the tie rule expected of the selection.
            return sa > sb;
        });
        const uint32_t want = std::min(n, k);
        ASSERT_EQ(got, want);
        ASSERT_EQ(std::vector<uint32_t>(out.begin(), out.begin() + want),
                  std::vector<uint32_t>(order.begin(), order.begin() + want))
            << "round " << round << " n " << n << " k " << k;
    }
}

TEST(CursorMap, GrowsBeforeSixtyPercent) {
    PlaybackCursorMap m;
    EXPECT_EQ(m.Find(5), -1);
    // Key 0 is refused, and refusing it must not allocate a table either.
    EXPECT_EQ(m.FindOrInsert(0), -1);
    EXPECT_EQ(m.Capacity(), 0u);
    // 60 % of 256 slots is 153.6, so 153 keys still fit and the 154th doubles the table. All
    // earlier keys must survive that move.
    for (uint64_t k = 1; k <= 153; ++k) ASSERT_GE(m.FindOrInsert(k * 977), 0);
    EXPECT_EQ(m.Capacity(), 256u);
    EXPECT_EQ(m.Count(), 153u);
    ASSERT_GE(m.FindOrInsert(154 * 977), 0);
    EXPECT_EQ(m.Capacity(), 512u);
    EXPECT_EQ(m.Count(), 154u);
    for (uint64_t k = 1; k <= 154; ++k) EXPECT_GE(m.Find(k * 977), 0) << k;
    m.Value(m.Find(977)) = 42;
    // Asking to insert a key that is present returns its existing slot and leaves the value alone.
    EXPECT_EQ(m.FindOrInsert(977), m.Find(977));
    EXPECT_EQ(m.Value(m.Find(977)), 42u);
    m.Clear();
    EXPECT_EQ(m.Capacity(), 512u);
    EXPECT_EQ(m.Count(), 0u);
    EXPECT_EQ(m.Find(977), -1);
}

TEST(CursorMap, FailedRehashKeepsTheOldTable) {
    PlaybackCursorMap m;
    for (uint64_t k = 1; k <= 100; ++k) m.Value(m.FindOrInsert(k)) = k * 3;
    // The failure applies to one allocation only, since the same rehash succeeds further down.
    PlaybackCursorMap::FailNextAllocationForTesting();
    EXPECT_FALSE(m.Rehash(1024));
    EXPECT_EQ(m.Capacity(), 256u);
    EXPECT_EQ(m.Count(), 100u);
    for (uint64_t k = 1; k <= 100; ++k) ASSERT_EQ(m.Value(m.Find(k)), k * 3);
    EXPECT_TRUE(m.Rehash(1024));
    for (uint64_t k = 1; k <= 100; ++k) ASSERT_EQ(m.Value(m.Find(k)), k * 3);
}

// Keys forced into one cluster (small table, many keys), erased from the middle, and a
// long random run against the standard map.
TEST(CursorMap, EraseKeepsEveryOtherKeyFindable) {
    PlaybackCursorMap m;
    ASSERT_TRUE(m.Rehash(16));
    std::vector<uint64_t> keys;
    // Nine keys in 16 slots are about 56 % full, just under the growth limit, so neighbours are
    // likely to share a probe run.
    for (uint64_t k = 1; keys.size() < 9; ++k)
        if (m.Insert(k) >= 0) keys.push_back(k), m.Value(m.Find(k)) = k + 100;
    // The positions refer to the list as it shrinks. Each erase must leave the remaining keys
    // reachable with their own values, even where their search passed through the freed slot.
    for (size_t drop : {4u, 0u, 5u}) {
        m.Erase(keys[drop]);
        EXPECT_EQ(m.Find(keys[drop]), -1);
        keys.erase(keys.begin() + std::ptrdiff_t(drop));
        for (uint64_t k : keys) ASSERT_GE(m.Find(k), 0) << k;
        for (uint64_t k : keys) ASSERT_EQ(m.Value(m.Find(k)), k + 100);
        EXPECT_EQ(m.Count(), keys.size());
    }
    PlaybackCursorMap big;
    std::unordered_map<uint64_t, uint64_t> ref;
    std::mt19937_64 rng(11);
    for (int step = 0; step < 100000; ++step) {
        const uint64_t key = rng() % 4000;  // 0 included: never stored
        // About a third of the steps erase, often a key that is absent or 0, which must do
        // nothing, as in the reference map.
        if (rng() % 3 == 0) {
            big.Erase(key);
            ref.erase(key);
        } else {
            const int32_t s = big.FindOrInsert(key);
            if (key == 0) {
                ASSERT_EQ(s, -1);
                continue;
            }
            ASSERT_GE(s, 0);
            // Adding works only if a newly inserted slot starts at 0, as the standard map's does.
            // A reused slot that kept its erased value would show up in the comparison.
            big.Value(s) += uint64_t(step);
            ref[key] += uint64_t(step);
        }
        if (step % 997 == 0) {
            ASSERT_EQ(big.Count(), ref.size());
            // Walks the whole key range, so keys that should be gone are checked as well as those
            // present.
            for (uint64_t k = 0; k < 4000; ++k) {
                const auto it = ref.find(k);
                const int32_t s = big.Find(k);
                ASSERT_EQ(s >= 0, it != ref.end()) << k;
                if (s >= 0) {
                    ASSERT_EQ(big.Value(s), it->second);
                }
            }
        }
    }
}

// The playhead wraps at the clip's length and drops the fraction: 2.5 s into a 1 s clip is frame
// 24000, and 0.999999 s is still frame 47999. Negative times stay at 0, and a clip without frames
// counts as played through.
TEST(PlaybackTime, Table) {
    struct Case {
        double seconds;
        uint32_t frames, rate;
        uint64_t head;
        bool through;
    } cases[] = {
        {2.5, 48000, 48000, 24000, true}, {1.0, 48000, 48000, 0, true},    {0.5, 48000, 48000, 24000, false},
        {0.0, 48000, 48000, 0, false},    {-1.0, 48000, 48000, 0, false},  {3.0, 0, 48000, 0, true},
        {0.999999, 48000, 48000, 47999, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlayheadFrame(c.seconds, c.frames, c.rate), c.head) << c.seconds;
        EXPECT_EQ(HasPlayedThrough(c.seconds, c.frames, c.rate), c.through) << c.seconds;
    }
}

}  // namespace
