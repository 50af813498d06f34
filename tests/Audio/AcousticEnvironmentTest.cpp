// The listener's acoustic environment: the probe table and its room estimate, the Eyring
// decay, the blend towards the outdoor presets, reverb zones, smoothing, the early
// reflection taps from the axis probes, the reverb send and the underwater filters.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Audio/AcousticEnvironment.h"

using namespace Oskeldar::Quorvane::Audio;

namespace {

// A negative high absorption means "same as low". The miss flag must be cleared by hand, because a
// default ProbeHit counts as a miss.
ProbeHit Hit(float distance, float low, float high = -1) {
    ProbeHit h;
    h.distance = distance, h.absorptionLow = low, h.absorptionHigh = high < 0 ? low : high, h.miss = 0;
    return h;
}

void ExpectReverb(const ReverbSettings& got, const ReverbSettings& want, float tol = 1e-6f) {
    EXPECT_NEAR(got.decay, want.decay, tol);
    EXPECT_NEAR(got.highDecay, want.highDecay, tol);
    EXPECT_NEAR(got.preDelay, want.preDelay, tol);
    EXPECT_NEAR(got.highDamping, want.highDamping, tol);
    EXPECT_NEAR(got.wet, want.wet, tol);
}

TEST(AcousticEnvironment, AClosedRoomGivesItsEyringDecayAndNoOpenness) {
    ProbeTable table;
    table.Clear();
    // All 64 entries hit at distance 4 with equal absorption in both bands, so the expected high
    // damping is 0 and both decays are the same.
    for (uint32_t i = 0; i < 64; ++i) table.Set(i, Hit(4, 0.25f));
    table.Set(64, Hit(100, 0.9f));  // beyond the table: ignored
    const RoomEstimate e = table.Analyse();
    EXPECT_EQ(e.present, 64u);
    EXPECT_EQ(e.misses, 0u);
    EXPECT_FLOAT_EQ(e.meanDistance, 4);
    EXPECT_FLOAT_EQ(e.missFraction, 0);
    const ReverbSettings room = ReverbFromRoom(e, 343);
    // Worked through: 0.0403 x 4 = 0.1612, and -ln(0.75) = 0.2877, which gives about 0.560 s.
    const float decay = 0.0403f * 4 / -std::log(0.75f);
    EXPECT_NEAR(decay, 0.5604f, 1e-4f);
    ExpectReverb(room, {decay, decay, 4.0f / 343, 0, 0.35f});
    EXPECT_EQ(Openness(e.missFraction), 0.0f);
    // At openness 0 the outdoor preset has no weight, so the blend must return the room unchanged.
    ExpectReverb(BlendReverb(room, OutdoorReverbPreset(3), Openness(e.missFraction)), room);
}

TEST(AcousticEnvironment, ProbeTableCountsPresentEntriesAndMisses) {
    ProbeTable table;
    table.Clear();
    // An empty table reads as fully open rather than as a closed room, and its mean distance is 0.
    EXPECT_EQ(table.Analyse().missFraction, 1.0f);  // nothing present
    EXPECT_EQ(table.Analyse().meanDistance, 0.0f);
    for (uint32_t i = 0; i < 32; ++i) table.Set(i, ProbeHit{});
    // Sixteen hits at 2 and sixteen at 6 average to 4. The 32 misses written before them raise the
    // miss fraction but do not enter the means.
    for (uint32_t i = 32; i < 64; ++i) table.Set(i, Hit(i < 48 ? 2.0f : 6.0f, 0.1f, 0.3f));
    table.Set(40, Hit(2, 0.1f, 0.3f));  // a second write does not count again
    EXPECT_EQ(table.PresentCount(), 64u);
    const RoomEstimate e = table.Analyse();
    EXPECT_EQ(e.misses, 32u);
    EXPECT_FLOAT_EQ(e.missFraction, 0.5f);
    EXPECT_FLOAT_EQ(e.meanDistance, 4.0f);
    EXPECT_FLOAT_EQ(e.meanAbsorptionLow, 0.1f);
    EXPECT_FLOAT_EQ(e.meanAbsorptionHigh, 0.3f);
    EXPECT_EQ(Openness(e.missFraction), 1.0f);
    // High absorption three times the low one: damping (3 - 1) x 0.5 = 1.
    EXPECT_FLOAT_EQ(ReverbFromRoom(e, 0).highDamping, 1.0f);
    EXPECT_FLOAT_EQ(ReverbFromRoom(e, 0).preDelay, 4.0f / 343);
    table.Clear();
    EXPECT_EQ(table.PresentCount(), 0u);
    EXPECT_FALSE(table.Present(40));
    EXPECT_EQ(table.Analyse().present, 0u);
}

TEST(AcousticEnvironment, EyringDecayAndOpennessTables) {
    // Here a is the mean distance and b the mean low absorption. Results stay within 0.2 to 8 s: a
    // distance of 0 or less gives 0.2, an absorption of 0 or less gives 8, and one of 1 or more
    // gives 0.2, so the logarithm's limits are covered. For 1000 and 0.05 the formula gives about
    // 786 s, which is cut to 8.
    struct Case {
        float a, b, want;
    } decays[] = {
        {0, 0.5f, 0.2f},    {-3, 0.5f, 0.2f},  {4, 0, 8},    {4, -1, 8},
        {4, 1, 0.2f},       {4, 2, 0.2f},      {4, 0.25f, 0.0403f * 4 / -std::log(0.75f)},
        {1000, 0.05f, 8},   {0.5f, 0.9f, 0.2f}, {20, 0.5f, 0.0403f * 20 / std::log(2.0f)},
    };
    for (const Case& c : decays) EXPECT_NEAR(EyringDecay(c.a, c.b), c.want, 1e-5f) << c.a << " " << c.b;
    // Up to a miss fraction of 0.1 the place counts as closed, from 0.4 as fully open; 0.25 lies
    // halfway and gives 0.5.
    struct Open {
        float f, want;
    } opens[] = {{0, 0}, {0.1f, 0}, {0.25f, 0.5f}, {0.4f, 1}, {0.9f, 1}, {-1, 0}};
    for (const Open& o : opens) EXPECT_NEAR(Openness(o.f), o.want, 1e-6f) << o.f;
    // Pre-delay is capped at 0.12 s and the speed of sound falls back to 343.
    RoomEstimate far;
    // At 343 the delay would be 100 / 343 = 0.29 s, so the cap applies. The damping is (0.3 / 0.2
    // - 1) x 0.5 = 0.25.
    far.meanDistance = 100, far.meanAbsorptionLow = 0.2f, far.meanAbsorptionHigh = 0.3f;
    EXPECT_FLOAT_EQ(ReverbFromRoom(far, 343).preDelay, 0.12f);
    EXPECT_FLOAT_EQ(ReverbFromRoom(far, 343).highDamping, 0.25f);
    far.meanDistance = 10;
    // A speed of 1 is replaced by 343; used as given, it would make the delay 10 s and leave it at
    // the cap. The next line shows that 686 is accepted as it stands.
    EXPECT_FLOAT_EQ(ReverbFromRoom(far, 1).preDelay, 10.0f / 343);
    EXPECT_FLOAT_EQ(ReverbFromRoom(far, 686).preDelay, 10.0f / 686);
    // With no mean distance there is no room to describe, so the result is all zeros whatever the
    // absorptions say.
    far.meanDistance = 0;
    ExpectReverb(ReverbFromRoom(far, 343), {});
}

TEST(AcousticEnvironment, OutdoorPresetsAndTheBlend) {
    // Types 3 and 8 share one preset; the types in the last row have none and give all zeros.
    struct Case {
        uint8_t type;
        ReverbSettings want;
    } cases[] = {
        {3, {0.35f, 0.3f, 0.006f, 0.15f, 0.06f}}, {8, {0.35f, 0.3f, 0.006f, 0.15f, 0.06f}},
        {5, {0.25f, 0.25f, 0.004f, 0.05f, 0.05f}}, {6, {0.25f, 0.18f, 0.005f, 0.35f, 0.035f}},
        {0, {}}, {4, {}}, {7, {}}, {255, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        ExpectReverb(OutdoorReverbPreset(c.type), c.want);
    }
    const ReverbSettings room{1, 0.8f, 0.02f, 0.5f, 0.35f};
    const ReverbSettings preset = OutdoorReverbPreset(5);
    // At 0.5 the fields are plain averages, for example decay (1 + 0.25) / 2 = 0.625 and wet (0.35
    // + 0.05) / 2 = 0.2.
    ExpectReverb(BlendReverb(room, preset, 0.5f), {0.625f, 0.525f, 0.012f, 0.275f, 0.2f});
    // Factors outside 0 to 1 are clamped, so 3 gives the preset itself and -1 the room, with no
    // extrapolation.
    ExpectReverb(BlendReverb(room, preset, 3), preset);
    ExpectReverb(BlendReverb(room, preset, -1), room);
    // Towards no outdoor reverb the wet level falls through 0.001: everything zero.
    ExpectReverb(BlendReverb(room, {}, 0.999f), {});
}

TEST(AcousticEnvironment, SkyHeightAndProbeDirections) {
    // The height is 42 + 160 x v with v clamped to 0 to 1, so 0.5 gives 42 + 80 = 122.
    struct Case {
        float v, want;
    } heights[] = {{1, 202}, {0, 42}, {-1, 42}, {2, 202}, {0.5f, 122}};
    for (const Case& c : heights) EXPECT_FLOAT_EQ(SkyHeight(c.v), c.want) << c.v;
    const auto& dirs = SphereProbeDirections();
    double mean[3] = {0, 0, 0};
    for (int i = 0; i < 64; ++i) {
        const auto& d = dirs[size_t(i)];
        EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1.0f, 1e-5f) << i;
        // Evenly spaced heights cut a sphere into bands of equal area, so each direction stands
        // for the same share of it. They run from 0.984 at index 0 down to -0.984 at index 63.
        EXPECT_FLOAT_EQ(d[1], 1.0f - (i + 0.5f) / 32.0f) << i;
        for (int k = 0; k < 3; ++k) mean[k] += d[size_t(k)] / 64.0;
        // Successive directions turn by the golden angle about the vertical.
        if (i > 0) {
            const auto& p = dirs[size_t(i - 1)];
            // The difference of two atan2 results can jump by a full turn, so remainder folds it
            // back into -pi to pi. The check below folds again, because 3.8832 one way round is
            // the same turn as 2.4000 the other way.
            const double turn = std::remainder(std::atan2(d[2], d[0]) - std::atan2(p[2], p[0]), 2 * M_PI);
            EXPECT_NEAR(std::remainder(turn - 3.8832223, 2 * M_PI), 0, 1e-4) << i;
        }
    }
    // A mean near zero on all three axes shows that the set does not lean to one side, which would
    // skew the room estimate.
    for (double m : mean) EXPECT_LT(std::fabs(m), 0.05);
    const auto& axes = AxisProbeDirections();
    // The order is part of the contract: the early reflection cases further down pick probes by
    // these indices, for example 1 for -X and 3 for the floor.
    const float want[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(axes[size_t(i)][size_t(k)], want[i][k]);
}

// Zones lie on the x axis with the listener at the origin, so the distance is simply the absolute
// value of x.
ReverbZoneRecord Zone(float x, float radius, float rt60 = 2, float wet = 0.5f, float predelayMs = 20) {
    ReverbZoneRecord z;
    z.position[0] = x, z.radius = radius, z.rt60 = rt60, z.wet = wet, z.predelayMs = predelayMs;
    return z;
}

TEST(AcousticEnvironment, ReverbZones) {
    const float at[3] = {0, 0, 0};
    // The index is the position in the array as passed. A zone of radius 0 is skipped but still
    // takes up its place, which is why the equal-distance row expects 1 and not 0.
    struct Case {
        const char* name;
        std::vector<ReverbZoneRecord> zones;
        bool found;
        uint32_t index;
    } cases[] = {
        {"radius 0 on the listener", {Zone(0, 0)}, false, 0},
        {"outside", {Zone(5, 4)}, false, 0},
        {"on the rim", {Zone(4, 4)}, true, 0},
        {"equal distance: the first", {Zone(0, 0), Zone(3, 5), Zone(-3, 5)}, true, 1},
        {"a nearer later one", {Zone(3, 5), Zone(-1, 5)}, true, 1},
        {"none", {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The "none" row passes a count of 0, and data() of an empty vector may be null.
        const ZoneMatch m = NearestReverbZone(c.zones.data(), uint32_t(c.zones.size()), at);
        EXPECT_EQ(m.found, c.found);
        if (c.found) {
            EXPECT_EQ(m.index, c.index);
        }
    }
    // Either a wet level below the 0.001 threshold or a decay time of 0 silences the zone
    // completely.
    ExpectReverb(ReverbFromZone(Zone(0, 1, 2, 0.0005f)), {});
    ExpectReverb(ReverbFromZone(Zone(0, 1, 0, 0.5f)), {});
    // Pre-delay comes in milliseconds, so 30 becomes 0.03 s. The high decay is 0.8 times the
    // decay, and the damping is 0.2 in all the audible cases here.
    ExpectReverb(ReverbFromZone(Zone(0, 1, 2, 0.5f, 30)), {2, 1.6f, 0.03f, 0.2f, 0.5f});
    // Here every input is above its limit: the decay is cut from 10 to 8, the pre-delay to 0.12 s
    // and the wet level to 1. The high decay follows the clamped value, 0.8 x 8 = 6.4; the next
    // line does the same at the lower limits.
    ExpectReverb(ReverbFromZone(Zone(0, 1, 10, 1.5f, 500)), {8, 6.4f, 0.12f, 0.2f, 1});
    ExpectReverb(ReverbFromZone(Zone(0, 1, 0.05f, 0.2f, -4)), {0.2f, 0.16f, 0, 0.2f, 0.2f});
}

TEST(AcousticEnvironment, SmoothingHasAOneSecondConstantAndDropsToZero) {
    ReverbSettings s{};
    const ReverbSettings target{2, 1, 0.1f, 0.5f, 0.4f};
    SmoothReverb(s, target, 1);
    const float k = 1 - std::exp(-1.0f);
    EXPECT_NEAR(k, 0.632f, 1e-3f);
    ExpectReverb(s, {2 * k, k, 0.1f * k, 0.5f * k, 0.4f * k});
    // Two half-second steps land where one whole second does.
    ReverbSettings h{};
    // The part still to go shrinks by exp(-0.5) twice, which is exp(-1) in all. That makes the
    // result independent of the frame rate, apart from the rounding the wider tolerance allows
    // for.
    SmoothReverb(h, target, 0.5f), SmoothReverb(h, target, 0.5f);
    ExpectReverb(h, s, 1e-5f);
    ReverbSettings same = s;
    // With no time passed nothing moves, even when the target is silence.
    SmoothReverb(same, {}, 0);
    ExpectReverb(same, s);
    // Falling towards silence: zero as soon as the wet level is 0.001 or less.
    ReverbSettings fall{1, 1, 0.01f, 0.2f, 0.0015f};
    // The wet level goes from 0.0015 to 0.0015 x exp(-0.1) = 0.00136, still above the threshold.
    // The half second after that would leave 0.00082, so all fields snap to exactly zero, hence
    // the tolerance of 0.
    SmoothReverb(fall, {}, 0.1f);
    EXPECT_GT(fall.wet, 0.001f);
    SmoothReverb(fall, {}, 0.5f);
    ExpectReverb(fall, {}, 0);
}

TEST(AcousticEnvironment, EarlyReflectionTapsFromTheAxisProbes) {
    // A tap's delay is the way there and back, 2 x distance / 343. Its gain is (1 - absorption) x
    // (1 - distance / 16), not below 0: at 8 with absorption 0.5 that is 0.5 x 0.5 = 0.25. In the
    // last row +Z at 6 beats -X at 12 on the left, and its absorption of 1.5 gives gain 0.
    struct Case {
        const char* name;
        std::vector<std::pair<int, ProbeHit>> hits;
        EarlyReflectionSettings want;
    } cases[] = {
        {"nothing hit", {}, {}},
        {"+X at 20: delay, gain 0", {{0, Hit(20, 0.1f)}}, {0, 40.0f / 343, 0, 0}},
        {"+X at 32 ignored", {{0, Hit(32, 0.1f)}}, {}},
        {"-X at 8", {{1, Hit(8, 0.5f)}}, {16.0f / 343, 0, 0.25f, 0}},
        {"the floor serves both sides", {{3, Hit(4, 0.2f)}}, {8.0f / 343, 8.0f / 343, 0.6f, 0.6f}},
        {"the nearest per side", {{0, Hit(2, 0)}, {1, Hit(12, 0)}, {4, Hit(6, 1.5f)}},
         {12.0f / 343, 4.0f / 343, 0, 0.875f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The six hits start as misses, so a row fills in just the axes it is about.
        ProbeHit hits[6];
        for (const auto& [i, h] : c.hits) hits[i] = h;
        const EarlyReflectionSettings e = EarlyReflectionsFromProbes(hits, 343);
        EXPECT_NEAR(e.leftDelay, c.want.leftDelay, 1e-6f);
        EXPECT_NEAR(e.rightDelay, c.want.rightDelay, 1e-6f);
        EXPECT_NEAR(e.leftGain, c.want.leftGain, 1e-6f);
        EXPECT_NEAR(e.rightGain, c.want.rightGain, 1e-6f);
    }
    ProbeHit hits[6];
    hits[2] = Hit(5, 0);
    // The result is the probe index taken from the list, not the position within the list; an
    // empty list gives -1.
    const uint8_t sides[2] = {2, 2};
    EXPECT_EQ(NearestReflector(hits, sides, 2), 2);
    EXPECT_EQ(NearestReflector(hits, sides, 0), -1);
    EXPECT_NEAR(EarlyReflectionsFromProbes(hits, 0).leftDelay, 10.0f / 343, 1e-7f);
}

TEST(AcousticEnvironment, ReverbSendTable) {
    // The send is wet x (0.15 + 0.85 x distance / attMax) x (0.3 + 0.7 x occlusion) x (1 - 0.6 x
    // clear / rays), limited to 0 to 1. An occlusion of 1 therefore means unobstructed. Distance
    // and clear-ray ratios stop at 1, and an attMax or ray count of 0 drops its factor. With
    // occlusion 0.5 and 3 of 9 rays clear: 0.5 x 0.65 x 0.8 = 0.26.
    struct Case {
        float wet, distance, attMax, occlusion;
        uint32_t clear, rays;
        float want;
    } cases[] = {
        {0.35f, 10, 40, 0, 0, 9, 0.35f * (0.15f + 0.85f * 0.25f) * 0.3f},
        {0, 10, 40, 0, 0, 9, 0},
        {-1, 10, 40, 1, 0, 9, 0},
        {0.5f, 80, 40, 1, 0, 9, 0.5f},
        {0.5f, 10, 0, 1, 0, 9, 0.5f},
        {0.5f, 40, 40, 1, 9, 9, 0.5f * 0.4f},
        {0.5f, 40, 40, 1, 20, 9, 0.5f * 0.4f},
        {0.5f, 40, 40, 0.5f, 3, 9, 0.5f * 0.65f * 0.8f},
        {0.5f, 40, 40, 1, 5, 0, 0.5f},
        {3, 40, 40, 1, 0, 9, 1},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ReverbSend(c.wet, c.distance, c.attMax, c.occlusion, c.clear, c.rays), c.want, 1e-6f)
            << c.wet << " " << c.distance << " " << c.occlusion << " " << c.clear;
}

TEST(AcousticEnvironment, UnderwaterFilters) {
    // For an amount u clamped to 0 to 1 the gain is -6 dB x u, the pitch 1 - 0.02 x u and the
    // cutoff 24000 x (800 / 24000)^u, so 0.5 gives about 4382. At u = 0 the cutoff is 0 instead of
    // 24000.
    struct Case {
        float u;
        UnderwaterFilter want;
    } listener[] = {
        {0, {1, 0, 1}},
        {-1, {1, 0, 1}},
        {1, {std::pow(10.0f, -6.0f / 20), 800, 0.98000002f}},
        {4, {std::pow(10.0f, -6.0f / 20), 800, 0.98000002f}},
        {0.5f, {std::pow(10.0f, -3.0f / 20), 24000 / std::sqrt(30.0f), 1 - 0.00999999f}},
    };
    for (const Case& c : listener) {
        const UnderwaterFilter f = ListenerUnderwaterFilter(c.u);
        EXPECT_NEAR(f.gain, c.want.gain, 1e-6f) << c.u;
        EXPECT_NEAR(f.cutoff, c.want.cutoff, 0.01f) << c.u;
        EXPECT_NEAR(f.pitch, c.want.pitch, 1e-7f) << c.u;
    }
    // What counts is the absolute difference of the two amounts, so swapping them changes nothing
    // and two equal amounts leave the sound unfiltered. A difference of 0.5 gives -6 dB and a
    // cutoff of 24000 x 0.05^0.5, about 5367.
    struct Mismatch {
        float a, b, gain, cutoff;
    } mismatch[] = {
        {1, 0, std::pow(10.0f, -12.0f / 20), 1200},
        {0, 1, std::pow(10.0f, -12.0f / 20), 1200},
        {0.3f, 0.3f, 1, 0},
        {0.75f, 0.25f, std::pow(10.0f, -6.0f / 20), 24000 * std::sqrt(0.05f)},
    };
    for (const Mismatch& m : mismatch) {
        const UnderwaterFilter f = SubmersionMismatch(m.a, m.b);
        EXPECT_NEAR(f.gain, m.gain, 1e-6f) << m.a << " " << m.b;
        EXPECT_NEAR(f.cutoff, m.cutoff, 0.01f) << m.a << " " << m.b;
        // Unlike the listener's filter, a mismatch leaves the pitch alone.
        EXPECT_EQ(f.pitch, 1.0f);
    }
}

}  // namespace
