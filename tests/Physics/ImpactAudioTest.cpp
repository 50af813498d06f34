// Impact sounds: the speed scale, the counters of a collection over hand-made collision
// events, the install of a block with its counts, the shuffle bags, and playback into the
// audio layer's one-shot pool with sox-made clips.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Audio/AudioClip.h"
#include "Audio/AudioEngine.h"
#include "Audio/AudioFixtures.h"
#include "Audio/AudioTables.h"
#include "Audio/OneShotPool.h"
#include "Ecs/Systems/ISystem.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/FrameClock.h"
#include "Physics/PhysicsWorld2D.h"
#include "Physics/ImpactAudio2D.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane;
namespace IA = Oskeldar::Quorvane::ImpactAudio2D;

namespace {
// These ids fill an event's material fields and also serve as row and column of the pair table.
// With the default pairs, wood on wood finds key 1, so profile 1 is the one most tests fill.
constexpr uint32_t kWood = 2, kRock = 1;

// A negative approach speed means the bodies are closing, so a hit at 5 units is written -5. Both
// materials are wood, which leads to profile 1 unless a test changes them afterwards.
CollisionEvent2D Hit(uint64_t a, uint64_t b, float approach, uint8_t kind = kCollisionBegan) {
    CollisionEvent2D e;
    e.a = a, e.b = b, e.kind = kind, e.approachSpeed = approach;
    e.materialA = kWood, e.materialB = kWood;
    e.point[0] = float(a), e.point[1] = float(b);
    return e;
}

// Knock (wood on wood) gets the given clips.
void GiveKnock(ImpactAudio2DConfig& c, std::vector<uint32_t> clips) {
    // The resize only grows the list, so profiles a test has already added stay. Profile 0 gets no
    // clips here, and an event that finds it counts under noProfile.
    if (c.profiles.size() < 2) c.profiles.resize(2);
    // The profile is emptied before the new clips go in, so no bag from an earlier clip list
    // survives. Reshuffle has to come last, because the bag holds indices into clips.
    c.profiles[1] = {};
    c.profiles[1].clips = std::move(clips);
    IA::Reshuffle(c.profiles[1]);
}

// The settings, the counters and the cooldown map live in one process-wide instance. It is reset
// on both sides of each test, so neither an earlier test nor a later one sees leftovers.
class Impacts : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        QvTest::TempDirTest::SetUp();
        ImpactAudio2DConfig::Reset();
    }
    void TearDown() override {
        ImpactAudio2DConfig::Reset();
        QvTest::TempDirTest::TearDown();
    }
    ImpactAudio2DConfig& S() { return ImpactAudio2DConfig::Instance(); }
    // The result is a reference to a list the fixture does not own, so read it before the next
    // collection. The time is in seconds and is what the cooldown is measured against, so a test
    // that reuses entities must move it on.
    const std::vector<ImpactRecord2D>& Collect(const std::vector<CollisionEvent2D>& events, float now) {
        return IA::CollectImpacts(S(), events.data(), events.size(), now);
    }
};

TEST_F(Impacts, SpeedMappingAtTheDefaults) {
    GiveKnock(S(), {7});
    // A gain of 0 in a sounding row marks a speed between the two ends, for which just the open
    // ranges are checked. Speed 0.35 already sounds, at the quietest gain and the highest pitch;
    // 12 reaches the loudest and lowest, and 40 is held at the same values. A positive approach,
    // bodies moving apart, counts as too slow.
    const struct {
        float approach;
        bool sounds;
        float gain, pitch;
    } cases[] = {{-0.3f, false, 0, 0},      {-0.35f, true, 0.05f, 1.12f}, {-12.0f, true, 1.0f, 0.88f},
                 {-40.0f, true, 1.0f, 0.88f}, {2.0f, false, 0, 0},        {-1.0f, true, 0, 0}};
    for (const auto& c : cases) {
        // The same two entities hit in each row, so the rows are 100 s apart to keep the cooldown
        // out of the result.
        const auto& sel = Collect({Hit(1, 2, c.approach)}, 100.0f * float(&c - cases));
        // The counters describe the latest collection alone: they read 1 again in each round
        // instead of adding up.
        EXPECT_EQ(S().counters.considered, 1u) << c.approach;
        EXPECT_EQ(S().counters.tooSlow, c.sounds ? 0u : 1u) << c.approach;
        ASSERT_EQ(sel.size(), c.sounds ? 1u : 0u) << c.approach;
        if (!c.sounds) continue;
        EXPECT_EQ(sel[0].speed, -c.approach);
        EXPECT_EQ(sel[0].clipId, 7u);
        EXPECT_EQ(sel[0].gainAgain, sel[0].gain);
        if (c.gain == 0) {  // in between: strictly inside both ranges
            EXPECT_GT(sel[0].gain, 0.05f);
            EXPECT_LT(sel[0].gain, 1.0f);
            EXPECT_LT(sel[0].pitch, 1.12f);
            EXPECT_GT(sel[0].pitch, 0.88f);
            continue;
        }
        EXPECT_NEAR(sel[0].gain, c.gain, 1e-4) << c.approach;
        EXPECT_NEAR(sel[0].pitch, c.pitch, 1e-4) << c.approach;
    }
}

TEST_F(Impacts, ANarrowScaleGivesFullGainAndFastPitch) {
    GiveKnock(S(), {7});
    // The full speed is the very next float above the minimum, so the logarithmic scale has almost
    // no width to divide by. Each speed that sounds, even the minimum itself, must then get the
    // top gain and the fast pitch.
    S().fullSpeed = std::nextafter(S().minSpeed, 1.0f);
    ASSERT_LE(IA::FastLog2(S().fullSpeed) - IA::FastLog2(S().minSpeed), 1e-6f);
    for (float approach : {-0.35f, -1.0f, -30.0f}) {
        // The times come out as 3.5, 10 and 300 s, far enough apart for the same pair to sound
        // each time.
        const auto& sel = Collect({Hit(1, 2, approach)}, 10.0f * -approach);
        ASSERT_EQ(sel.size(), 1u);
        EXPECT_EQ(sel[0].gain, S().maxGain);
        EXPECT_EQ(sel[0].pitch, S().fastPitch);
    }
}

TEST_F(Impacts, FastLogIsCloseToTheLibraryLog) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> exponent(-3, 4);
    double worst = 0;
    for (int i = 0; i < 1000000; ++i) {
        // Drawing the exponent evenly gives each decade from 0.001 to 10000 the same share of
        // samples. Drawing the speed itself evenly would leave the small values almost untested.
        const float s = float(std::pow(10.0, exponent(rng)));
        worst = std::max(worst, std::fabs(double(IA::FastLog2(s)) - std::log2(double(s))));
    }
    // The bound is an absolute error in log2 units, not a relative one, so it also holds near
    // speed 1, where the logarithm passes through 0.
    EXPECT_LT(worst, 1e-2);
}

TEST_F(Impacts, EightWideMappingEqualsTheScalarOne) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> speed(0, 50);
    // 1003 is 125 groups of eight plus 3, so the elements left after the last full group are
    // compared too.
    const size_t n = 1003;
    std::vector<float> s(n), g1(n), g2(n), p1(n), p2(n);
    std::vector<uint8_t> a1(n), a2(n);
    for (float& v : s) v = speed(rng);
    // Settings away from the defaults show that both versions read the configuration they are
    // given.
    S().minSpeed = 0.2f, S().fullSpeed = 20.0f, S().minGain = 0.1f, S().slowPitch = 1.3f;
    IA::MapSpeeds(S(), s.data(), n, g1.data(), p1.data(), a1.data());
    IA::MapSpeedsScalar(S(), s.data(), n, g2.data(), p2.data(), a2.data());
    for (size_t i = 0; i < n; ++i) {
        // Comparing bit patterns asks for identical results: a tolerance would hide a last-bit
        // difference, and a plain float comparison would take 0 and -0 as equal.
        ASSERT_EQ(std::bit_cast<uint32_t>(g1[i]), std::bit_cast<uint32_t>(g2[i])) << i;
        ASSERT_EQ(std::bit_cast<uint32_t>(p1[i]), std::bit_cast<uint32_t>(p2[i])) << i;
        ASSERT_EQ(a1[i], a2[i]) << i;
        // The flag is exactly 1 or 0, and the minimum speed itself counts as audible.
        ASSERT_EQ(a1[i], s[i] >= 0.2f) << i;
    }
}

TEST_F(Impacts, EachEventLandsInOneCounter) {
    GiveKnock(S(), {7});
    // The list now ends at key 2, and profiles 0 and 2 have no clips. That gives both ways to end
    // in noProfile: a profile without clips, and a key beyond the list.
    S().profiles.resize(3);  // clack (rock on rock) without clips
    CollisionEvent2D soft = Hit(3, 4, -5);
    soft.notSolid = 1;
    CollisionEvent2D rock = Hit(5, 6, -5);
    rock.materialA = rock.materialB = kRock;
    CollisionEvent2D high = Hit(7, 8, -5);
    high.materialA = 40;  // read as material 0: the thud, which has no clips
    CollisionEvent2D metal = Hit(9, 10, -5);
    metal.materialB = 3;  // clank, key 3, past the three profiles
    const struct {
        const char* name;
        CollisionEvent2D event;
        uint32_t ImpactCounters2D::*counter;
    } cases[] = {
        {"continues", Hit(1, 2, -5, kCollisionContinues), &ImpactCounters2D::notBegun},
        {"ended", Hit(1, 2, -5, kCollisionEnded), &ImpactCounters2D::notBegun},
        {"not solid", soft, &ImpactCounters2D::notSolid},
        {"slow", Hit(1, 2, -0.1f), &ImpactCounters2D::tooSlow},
        {"empty profile", rock, &ImpactCounters2D::noProfile},
        {"material past the table", high, &ImpactCounters2D::noProfile},
        {"key past the profiles", metal, &ImpactCounters2D::noProfile},
        {"sounds", Hit(1, 2, -5), &ImpactCounters2D::selected},
    };
    // Each case checks all seven outcomes, so an event counted twice fails as well as one counted
    // in the wrong place. The considered counter is left out because it rises alongside an
    // outcome.
    uint32_t ImpactCounters2D::*all[] = {&ImpactCounters2D::notBegun,   &ImpactCounters2D::notSolid,
                                         &ImpactCounters2D::tooSlow,    &ImpactCounters2D::noProfile,
                                         &ImpactCounters2D::coolingDown, &ImpactCounters2D::overVoiceLimit,
                                         &ImpactCounters2D::selected};
    float now = 0;
    for (const auto& c : cases) {
        Collect({c.event}, now += 1);
        for (auto counter : all) EXPECT_EQ(S().counters.*counter, counter == c.counter ? 1u : 0u) << c.name;
    }
}

TEST_F(Impacts, TheLoudestWithinTheVoiceLimitAndTiesByEntity) {
    GiveKnock(S(), {7});
    std::vector<CollisionEvent2D> events;
    // Since 7 and 10 share no factor, (i * 7) % 10 takes each value from 0 to 9 once, out of
    // order: 0.5, 7.5, 4.5 and so on up to 9.5. With eight voices by default, the two slowest, 0.5
    // and 1.5, are cut.
    for (int i = 0; i < 10; ++i) events.push_back(Hit(100 + i, 200 + i, -(0.5f + float((i * 7) % 10))));
    const auto& sel = Collect(events, 1);
    EXPECT_EQ(S().counters.considered, 10u);
    EXPECT_EQ(S().counters.overVoiceLimit, 2u);
    ASSERT_EQ(sel.size(), 8u);
    std::vector<float> speeds;
    for (const auto& e : events) speeds.push_back(-e.approachSpeed);
    // Sorting through reverse iterators leaves the speeds in descending order, the order the
    // selection must have.
    std::sort(speeds.rbegin(), speeds.rend());
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(sel[i].speed, speeds[i]) << i;
    // The strict comparison is possible because all speeds stay below 12, where the gain stops
    // rising.
    for (size_t i = 1; i < 8; ++i) EXPECT_GT(sel[i - 1].gain, sel[i].gain);

    // Equal gains: entity a, then entity b, ascending, whatever the event order (no cooldown,
    // so an entity may sound twice).
    S().cooldown = 0;
    const auto& tied = Collect({Hit(9, 3, -5), Hit(4, 8, -5), Hit(9, 1, -5), Hit(4, 2, -5)}, 10);
    const uint64_t want[][2] = {{4, 2}, {4, 8}, {9, 1}, {9, 3}};
    ASSERT_EQ(tied.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(tied[i].entityA, want[i][0]) << i;
        EXPECT_EQ(tied[i].entityB, want[i][1]) << i;
    }
}

TEST_F(Impacts, CooldownBlocksDynamicEntitiesOnly) {
    GiveKnock(S(), {7});
    const struct {
        const char* name;
        uint8_t staticB;
        float later;
        bool second;
    } cases[] = {{"0.05 s later", 0, 0.05f, false},
                 {"0.08 s later", 0, 0.08f, true},
                 {"static shared body", 1, 0.01f, true}};
    float base = 0;
    for (const auto& c : cases) {
        // Cases are 10 s apart, so a sound from one case cannot block the next.
        base += 10;
        // In the static case two different entities hit the same body 50 just 0.01 s apart. Both
        // must sound, or a floor would mute everything that lands on it shortly after the first
        // impact.
        CollisionEvent2D first = Hit(1, 50, -5), second = Hit(2, 50, -5);
        first.staticB = second.staticB = c.staticB;
        // The dynamic case changes the partner from 50 to 60, so entity 1 alone can cause the
        // block.
        if (!c.staticB) second = Hit(1, 60, -5);  // the same dynamic entity a hits again
        ASSERT_EQ(Collect({first}, base).size(), 1u) << c.name;
        EXPECT_EQ(Collect({second}, base + c.later).size(), c.second ? 1u : 0u) << c.name;
        EXPECT_EQ(S().counters.coolingDown, c.second ? 0u : 1u) << c.name;
    }
}

TEST_F(Impacts, TheCooldownMapIsPrunedOnlyPastItsSize) {
    GiveKnock(S(), {7});
    // The voice limit is lifted above the 4096 events of the first batch, as an event that is cut
    // would leave fewer entities in the map.
    S().maxVoices = 100000;
    // Each event adds exactly one entry to the map: its a is a new entity, and its b is static and
    // so is not recorded.
    auto sound = [&](uint64_t from, uint64_t count, float now) {
        std::vector<CollisionEvent2D> events;
        for (uint64_t i = 0; i < count; ++i) {
            events.push_back(Hit(from + i, 1, -5));
            events.back().staticB = 1;
        }
        Collect(events, now);
    };
    sound(1000, 4096, 1.0f);
    sound(9000, 1, 5.0f);  // 4096 held before: no prune
    EXPECT_EQ(S().lastSound.size(), 4097u);
    sound(9001, 2, 5.02f);  // 4097 held: every entity a cooldown or more ago goes
    // The 4096 entries from 1.0 s are 4.02 s old and go. Entity 9000, 0.02 s old, is still cooling
    // and stays, and 9001 and 9002 join it, which makes 3.
    EXPECT_EQ(S().lastSound.size(), 3u);
    EXPECT_TRUE(S().lastSound.count(9000));
    EXPECT_FALSE(S().lastSound.count(1000));
}

TEST(ImpactAudioHash, EntityIdsHashWithFnv1aOverTheirBytes) {
    uint64_t h = 0xCBF29CE484222325ull;
    const uint64_t id = 0x0102030405060708ull;
    // The bytes are taken in memory order, so the expected value follows the machine's byte order,
    // as a hash over the raw id does.
    unsigned char bytes[8];
    std::memcpy(bytes, &id, 8);
    // The xor comes before the multiplication; that order is what separates FNV-1a from FNV-1.
    for (unsigned char b : bytes) h = (h ^ b) * 0x100000001B3ull;
    EXPECT_EQ(EntityHashFnv64{}(id), size_t(h));
}


// Resolves "c<n>" to clip id n; anything else to 0.
uint32_t ResolveC(const std::string& text) { return text.size() > 1 && text[0] == 'c' ? uint32_t(std::stoul(text.substr(1))) : 0; }

ImpactMaterialPair Pair(int32_t a, int32_t b, int16_t key) { return {a, b, key}; }

TEST_F(Impacts, ApplyCountsAndTheTable) {
    // In each row, the fell-back and built counts add up to 23 plus the block's own pairs that fit
    // the table. "a custom key" has two such pairs and gives 24 + 1 = 25; "material 40" gives 21 +
    // 2 = 23, because its two pairs count as past the limit instead. A pair whose key has no clips
    // falls back to key 0, as key 9 does.
    const struct {
        const char* name;
        std::vector<ImpactClipProfile> clips;
        std::vector<ImpactMaterialPair> pairs;
        ImpactAudio2DCounts want;  // clipped, unresolved, clips unresolved, fell back, built, past
        uint16_t woodWood, woodRock, rockWood;
    } cases[] = {
        {"knock defined", {{1, {"c11", "c12"}}}, {}, {1, 0, 0, 21, 2, 0}, 1, 1, 1},
        {"only thud", {{0, {"c13"}}}, {}, {1, 0, 0, 23, 0, 0}, 0, 0, 0},
        {"material 40", {{1, {"c11"}}}, {Pair(40, 2, 1), Pair(2, 33, 1)}, {1, 0, 0, 21, 2, 2}, 1, 1, 1},
        {"later pair overrides, both ways", {{1, {"c11"}}, {0, {"c5"}}}, {Pair(1, 2, 0)}, {2, 0, 0, 21, 3, 0}, 1, 0, 0},
        {"override the other way round", {{1, {"c11"}}, {0, {"c5"}}}, {Pair(2, 1, 0), Pair(1, 2, 1)},
         {2, 0, 0, 21, 4, 0}, 1, 1, 1},
        {"no clip resolves", {{1, {"x", "y", "z"}}}, {}, {0, 1, 3, 23, 0, 0}, 0, 0, 0},
        {"some clips resolve", {{1, {"x", "c4"}}}, {}, {1, 0, 1, 21, 2, 0}, 1, 1, 1},
        {"a custom key", {{8, {"c3"}}}, {Pair(2, 2, 8), Pair(1, 2, 9)}, {1, 0, 0, 24, 1, 0}, 8, 0, 0},
    };
    for (const auto& c : cases) {
        // Each case starts from the default table, so its counts and cells owe nothing to the case
        // before.
        ImpactAudio2DConfig::Reset();
        ImpactAudio2DBlock block;
        block.clipProfiles = c.clips;
        block.materialPairs = c.pairs;
        const ImpactAudio2DCounts got = ImpactAudio2DConfig::Apply(block, ResolveC);
        const uint32_t g[] = {got.profilesClipped, got.profilesUnresolved, got.clipsUnresolved,
                              got.pairsFellBack,   got.pairsBuilt,         got.pairsPastLimit};
        const uint32_t w[] = {c.want.profilesClipped, c.want.profilesUnresolved, c.want.clipsUnresolved,
                              c.want.pairsFellBack,   c.want.pairsBuilt,         c.want.pairsPastLimit};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(g[i], w[i]) << c.name << " count " << i;
        EXPECT_EQ(S().pairs[kWood][kWood], c.woodWood) << c.name;
        // The table has a cell for each order of two materials, and a pair must write both. In
        // "override the other way round" the later pair (1, 2) replaces what (2, 1) wrote, so both
        // cells read 1.
        EXPECT_EQ(S().pairs[kWood][kRock], c.woodRock) << c.name;
        EXPECT_EQ(S().pairs[kRock][kWood], c.rockWood) << c.name;
    }
}

TEST_F(Impacts, WoodOnWoodPlaysTheProfileThePairFindsAndApplyCopiesTheSettings) {
    const struct {
        const char* name;
        std::vector<ImpactClipProfile> clips;
        std::vector<uint32_t> heard;
    } cases[] = {{"knock", {{1, {"c21", "c22"}}, {0, {"c30"}}}, {21, 22}}, {"thud only", {{0, {"c30"}}}, {30}}};
    for (const auto& c : cases) {
        ImpactAudio2DConfig::Reset();
        ImpactAudio2DBlock block;
        block.clipProfiles = c.clips;
        block.maxVoices = 3;
        block.cooldown = 0;
        block.bus = 2;
        block.minDistance = 3;
        ImpactAudio2DConfig::Apply(block, ResolveC);
        EXPECT_EQ(S().maxVoices, 3u);
        EXPECT_EQ(S().bus, 2);
        EXPECT_EQ(S().minDistance, 3.0f);
        // The block leaves the seed alone, so this is the default. The expected bags in
        // ShuffleBags start from the same number.
        EXPECT_EQ(S().seed, 0x9E3779B9u);
        // Six draws go through the two-clip bag three times. The order is shuffled, so the test
        // asks just that each clip belongs to the expected profile.
        for (int i = 0; i < 6; ++i) {
            const auto& sel = Collect({Hit(1, 2, -5)}, float(i));
            ASSERT_EQ(sel.size(), 1u) << c.name;
            EXPECT_NE(std::find(c.heard.begin(), c.heard.end(), sel[0].clipId), c.heard.end()) << c.name;
        }
    }
}

// The bag written from the rule: xorshift-32, Fisher-Yates from the top, the repeat swap.
std::vector<uint32_t> OwnBag(uint32_t n, uint32_t& x, int32_t last, std::vector<uint32_t> bag) {
    // The state x is the caller's and carries on from bag to bag, so one draw too many or too few
    // changes all later bags. It must not start at 0, which xorshift maps to itself.
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    // Just the first bag starts as 0 to n - 1. Later calls shuffle the previous bag from the order
    // it was left in, so the caller must hand that bag back.
    if (bag.empty())
        for (uint32_t i = 0; i < n; ++i) bag.push_back(i);
    // With n = 5 this takes four numbers, reduced modulo 5, 4, 3 and 2, so position j can swap
    // with any place from 0 to j, itself included.
    for (uint32_t j = n - 1; j >= 1; --j) std::swap(bag[j], bag[next() % (j + 1)]);
    // If the new bag would open with the index drawn last, its first entry moves to one of the
    // places 1 to n - 1. The extra number is taken in that case only, and n must be at least 2 for
    // the modulo.
    if (last != -1 && uint32_t(last) == bag[0]) std::swap(bag[0], bag[1 + next() % (n - 1)]);
    return bag;
}

TEST_F(Impacts, ShuffleBags) {
    ImpactAudio2DBlock block;
    block.clipProfiles = {{0, {"c9"}}, {1, {"c1", "c2", "c3"}}, {2, {"c1", "c2", "c3", "c4", "c5"}}};
    ImpactAudio2DConfig::Apply(block, ResolveC);
    // With a single clip a repeat cannot be avoided, and the draw must go on giving index 0.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(IA::Draw(S().profiles[0]), 0);

    // Key 0's seed is the default seed itself (0 x 0x9E3779B9 XOR seed); key 2's mixes the key.
    for (uint32_t key : {0u, 2u}) {
        ImpactAudio2DConfig::Reset();
        ImpactAudio2DBlock five;
        five.clipProfiles = {{int16_t(key), {"c1", "c2", "c3", "c4", "c5"}}};
        ImpactAudio2DConfig::Apply(five, ResolveC);
        // The product wraps at 32 bits: for key 2 it is 0x3C6EF372, and the xor gives 0xA2598ACB
        // as the starting state.
        uint32_t x = (key * 0x9E3779B9u) ^ 0x9E3779B9u;
        std::vector<uint32_t> bag = OwnBag(5, x, -1, {});
        // The first bag is compared before any draw, so Apply must already have shuffled it.
        EXPECT_EQ(S().profiles[key].bag, bag) << key;
        int32_t last = -1;
        for (int round = 0; round < 20; ++round) {
            for (uint32_t want : bag) {
                last = IA::Draw(S().profiles[key]);
                ASSERT_EQ(uint32_t(last), want) << key << " round " << round;
            }
            // The five entries are used up here, so the next Draw has to refill. Building the
            // expected bag now, with the index just drawn, uses the same state and the same repeat
            // check.
            bag = OwnBag(5, x, last, bag);
        }
    }

    ImpactAudio2DConfig::Reset();
    ImpactAudio2DConfig::Apply(block, ResolveC);
    int32_t previous = -1;
    for (int i = 0; i < 10000; ++i) {
        const int32_t d = IA::Draw(S().profiles[1]);
        // An index occurs once within a bag, and the swap covers the seam between two bags, so no
        // clip plays twice running. The starting value -1 matches no index.
        ASSERT_NE(d, previous) << "draw " << i;
        previous = d;
    }
}

TEST_F(Impacts, ResetRestoresFreshState) {
    ImpactAudio2DBlock block;
    block.clipProfiles = {{1, {"c1", "c2", "c3"}}};
    block.materialPairs = {Pair(2, 2, 0)};
    block.maxVoices = 1;
    ImpactAudio2DConfig::Apply(block, ResolveC);
    Collect({Hit(1, 2, -5)}, 1);
    ASSERT_FALSE(S().lastSound.empty());
    ImpactAudio2DConfig::Reset();
    EXPECT_TRUE(S().lastSound.empty());
    EXPECT_TRUE(S().profiles.empty());
    EXPECT_EQ(S().maxVoices, 8u);
    // The loop follows whatever the default list holds, while the literal checks after it pin a
    // few cells to fixed values.
    for (const auto& p : IA::kDefaultPairs) {
        EXPECT_EQ(S().pairs[p.a][p.b], p.key);
        EXPECT_EQ(S().pairs[p.b][p.a], p.key);
    }
    EXPECT_EQ(S().pairs[kWood][kWood], 1);
    EXPECT_EQ(S().pairs[0][0], 0);
    EXPECT_EQ(S().pairs[4][5], 0);  // rubber on ice: no entry, the thud
}

// Playback into the real one-shot pool and the impact voices' fallback, with clips sox made.
QvAudioTest::FixtureFolder& Files() {
    // The folder is created on first use and kept until the program ends, so the clips made for
    // one test serve the others.
    static QvAudioTest::FixtureFolder f;
    return f;
}

bool MakeClips() {
    // Sox runs once per process. A failure is remembered too, and then each playback test stops in
    // SetUp instead of trying again.
    static const bool ok =
        Files().Ok() &&
        QvAudioTest::Sox("-n -r 48000 -c 1 -b 16 '" + Files() / "tone.wav" + "' synth 0.1 sine 800 gain -6") &&
        QvAudioTest::Sox("-n -r 44100 -c 1 -C 5 '" + Files() / "long.ogg" + "' synth 2 sine 300 gain -12");
    return ok;
}

class ImpactPlayback : public Impacts {
protected:
    void SetUp() override {
        Impacts::SetUp();
        ASSERT_TRUE(MakeClips());
        Audio::SetCurrentPlatform(0);
        Audio::Engine().Reset();
        Audio::Engine().listenerPose.Write(Audio::ListenerPose{});
        Audio::OneShotPool::Instance().ReleaseAll();
        Audio::AudioStats::Reset();
        Audio::AudioClipRegistry::Clear();
        Audio::ResetOneShotCounters();
        tone.import = Audio::AudioClip::ReadSidecar("");
        ASSERT_TRUE(Audio::AudioClip::LoadWithResidency(tone, Files() / "tone.wav"));
        // The residency is chosen through the import settings, so they are filled in before the
        // load, which is handed just the clip and a path.
        streamed.import = Audio::AudioClip::ReadSidecar("residency:streaming\n");
        ASSERT_TRUE(Audio::AudioClip::LoadWithResidency(streamed, Files() / "long.ogg"));
        toneId = Audio::AudioClipRegistry::IdFor(&tone);
        streamedId = Audio::AudioClipRegistry::IdFor(&streamed);
    }
    // The registry was given the addresses of this fixture's clips, so the pool and the registry
    // are emptied before those members are destroyed.
    void TearDown() override {
        Audio::OneShotPool::Instance().ReleaseAll();
        Audio::AudioClipRegistry::Clear();
        Audio::ResetOneShotCounters();
        Audio::Engine().Reset();
        Impacts::TearDown();
    }
    ImpactRecord2D Record(uint32_t clip) const {
        ImpactRecord2D r;
        r.clipId = clip;
        r.point[0] = 1.5f, r.point[1] = -2.0f;
        r.gain = 0.6f, r.pitch = 1.1f, r.gainAgain = 0.6f;
        return r;
    }
    Audio::AudioClip tone, streamed;
    uint32_t toneId = 0, streamedId = 0;
};

TEST_F(ImpactPlayback, PooledOrThroughTheImpactVoices) {
    S().minDistance = 2, S().maxDistance = 30, S().bus = 1;
    // Every impact row taken, so an impact voice falls back to the pool and is counted there.
    Audio::SetOneShotRowCount(256);
    // With no impact voices the sound goes straight to the pool; with one, it gets there through
    // the fallback. Both routes must leave the same record.
    const struct {
        uint8_t emitterVoices;
        uint64_t fallbacks;
    } cases[] = {{0, 0}, {1, 1}};
    for (const auto& c : cases) {
        Audio::OneShotPool::Instance().ReleaseAll();
        S().emitterVoices = c.emitterVoices;
        // The fallback count is compared as a difference, so falls from before this case do not
        // matter.
        const uint64_t before = Audio::ImpactFallbackCount();
        // The second record has clip id 0 and must add nothing, which is why the pool holds one
        // sound and not two.
        IA::PlayImpact(S(), {Record(toneId), Record(0)});
        EXPECT_EQ(Audio::ImpactFallbackCount() - before, c.fallbacks);
        ASSERT_EQ(Audio::OneShotPool::Instance().Count(), 1u) << int(c.emitterVoices);
        const Audio::OneShotRecord& r = Audio::OneShotPool::Instance().records[0];
        const float got[] = {r.position[0], r.position[1], r.position[2], r.gain, r.pitch,
                             r.attMin,      r.attMax,      r.priority,    float(r.bus)};
        // The values stand in the order of the array above: position with z at 0, gain, pitch, the
        // two attenuation distances from the settings, the priority at 0.6, and the bus. They
        // compare exactly because no rounding is expected on the way.
        const float want[] = {1.5f, -2.0f, 0.0f, 0.6f, 1.1f, 2.0f, 30.0f, 0.6f, 1.0f};
        for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(got[i], want[i]) << int(c.emitterVoices) << " " << i;
        EXPECT_EQ(r.frames, tone.frames);
    }
}

TEST_F(ImpactPlayback, AStreamingClipIsRefusedAndTheRestPlays) {
    const std::string line =
        "[WARN] [Audio] one-shot refused: this clip's residency is Streaming, and a pooled one-shot reads resident "
        "PCM directly. Author it as Decompress On Load -- a one-shot is exactly the short, often-fired sound that "
        "tier exists for: " + Files() / "long.ogg";
    // The streaming clip comes first on purpose: the sound after it plays only if the refusal
    // skips one record and does not end the batch.
    IA::PlayImpact(S(), {Record(streamedId), Record(toneId)});
    EXPECT_EQ(QvTest::LogCount(line), 1);
    EXPECT_EQ(Audio::OneShotPool::Instance().Count(), 1u);
    EXPECT_EQ(Audio::Engine().ActiveVoiceCount(), 1u);
}

TEST_F(ImpactPlayback, CollectedImpactsPlayTheirDrawnClips) {
    ImpactAudio2DBlock block;
    block.clipProfiles = {{1, {"tone"}}};
    ImpactAudio2DConfig::Apply(block, [&](const std::string& t) { return t == "tone" ? toneId : 0u; });
    std::vector<CollisionEvent2D> events;
    for (int i = 0; i < 12; ++i) {
        // Speeds run from 3 to 14 and no entity appears twice, so the cooldown blocks nothing.
        // Twelve events against the default eight voices leave eight.
        events.push_back(Hit(10 + i, 40 + i, -3.0f - float(i)));
        events.back().point[1] = 2;  // within the attenuation range of the listener at the origin
        events.back().point[0] = 1;
    }
    IA::PlayImpact(S(), Collect(events, 1));
    EXPECT_EQ(S().counters.selected, 8u);
    EXPECT_EQ(Audio::OneShotPool::Instance().Count(), 8u);
    EXPECT_EQ(Audio::Engine().ActiveVoiceCount(), 8u);
}

// The built-in system: its running time is the sum of the frame times, and it reads the
// world's published events.
TEST_F(ImpactPlayback, TheBuiltInSystemPlaysTheWorldsEventsOnItsRunningTime) {
    ImpactAudio2DBlock block;
    block.clipProfiles = {{1, {"tone"}}};
    ImpactAudio2DConfig::Apply(block, [&](const std::string& t) { return t == "tone" ? toneId : 0u; });
    std::unique_ptr<Systems::ISystem> system(Systems::MakeSystemClass("ImpactAudio2DSystem"));
    ASSERT_NE(system, nullptr);
    EXPECT_STREQ(system->GetName(), "ImpactAudio2DSystem");
    // This is the world's own event list, filled by hand in place of a physics step. It outlives
    // the test, so it is cleared at the end along with the clock's globals.
    auto& events = Physics2DWorld::AcquireScratch().events.events;
    FrameClock clock;
    clock.Init();
    // The pool column is the total after the frame, not the sounds that frame started.
    const struct {
        bool hit;
        size_t pool;
    } frames[] = {{true, 1}, {false, 1}, {true, 1}, {false, 1}, {false, 1}, {true, 2}};
    // 1/60 s frames: the second hit comes 0.033 s after the first (cooling), the third 0.083 s.
    for (const auto& f : frames) {
        clock.TickFixed(1.0f / 60);
        // Without the clear, a hit from an earlier frame would be read again in a frame meant to
        // have none.
        events.clear();
        if (f.hit) {
            events.push_back(Hit(3, 4, -6));
            events.back().point[0] = 1;
        }
        system->Tick();
        EXPECT_EQ(Audio::OneShotPool::Instance().Count(), f.pool) << &f - frames;
    }
    events.clear();
    ResetFrameClockGlobals();
}

}  // namespace
