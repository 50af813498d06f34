// Distance attenuation and Doppler as tables, and the spatial snapshot's triple buffer and
// once-per-block placement driven through the render callback.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Audio/AudioEngine.h"
#include "Audio/MixFixtures.h"

using namespace Oskeldar::Quorvane::Audio;
using namespace Oskeldar::Quorvane::Audio::MixTest;

namespace {

TEST(SpatialCurves, DistanceGainTable) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float d, minD, maxD, want;
    } cases[] = {{0.5f, 1, 40, 1},       {2, 1, 40, 0.5f},       {36, 1, 40, 1.0f / 36},  {38, 1, 40, 1.0f / 76},
                 {40, 1, 40, 0},         {41, 1, 40, 0},         {5, 0, 40, 0.0001f / 5}, {5, 1, 0, 0},
                 {nan, 1, 40, 0},        {-1, 1, 40, 0},         {1, 1, 40, 1},           {0, 1, 40, 1},
                 {5, 1, -3, 0},          {37, 2, 40, 2.0f / 37 * 0.5f * (1 + std::cos(float(M_PI) * 0.25f))}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.d << ", " << k.minD << ", " << k.maxD);
        EXPECT_NEAR(DistanceGain(k.d, k.minD, k.maxD), k.want, 1e-7f);
    }
}

TEST(SpatialCurves, DopplerRatioTable) {
    struct Case {
        float lp[3], lv[3], ep[3], ev[3], c, k, want, tolerance;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {-34.3f, 0, 0}, 343, 1, 343 / 308.7f, 1e-5f},  // approaching
        {{0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {34.3f, 0, 0}, 343, 1, 343 / 377.3f, 1e-5f},   // receding
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {34.3f, 0, 0}, 343, 1, 1, 0},                  // same place
        {{0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {-34.3f, 0, 0}, 343, 0, 1, 0},                // k = 0
        {{0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {-34.3f, 0, 0}, 0, 1, 1, 0},                  // c = 0
        {{0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {-686, 0, 0}, 343, 1, 2, 0},                  // 2 c, capped
        {{0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {686, 0, 0}, 343, 1, 1 / 1.99f, 1e-6f},        // away at 2 c: capped
        {{0, 0, 0}, {34.3f, 0, 0}, {10, 0, 0}, {0, 0, 0}, 343, 1, 377.3f / 343, 1e-5f},  // listener towards
        {{0, 0, 0}, {0, 0, 0}, {0, 10, 0}, {5, 0, 0}, 343, 1, 1, 1e-6f},                 // crossing
        {{0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {-34.3f, 0, 0}, 343, 2, 343 / 274.4f, 1e-5f}, // k = 2
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "ev " << k.ev[0] << " lv " << k.lv[0] << " c " << k.c << " k " << k.k);
        EXPECT_NEAR(DopplerRatio(k.lp, k.lv, k.ep, k.ev, k.c, k.k), k.want, k.tolerance);
    }
}

struct Snapshots : ::testing::Test {
    std::unique_ptr<AudioEngine> e = std::make_unique<AudioEngine>();
    std::vector<float> clip = std::vector<float>(48000, 0.5f);
    float out[2 * 256];
    void Render(uint32_t frames = 256) { e->RenderCallback(out, frames); }
    uint32_t S(VoiceHandle h) { return h & 0xFFFF; }
};

TEST_F(Snapshots, SeventyRecordsPublishSixtyFourAndTheFourthBufferKeepsACopy) {
    std::vector<SpatialEmitter> records;
    for (uint32_t i = 0; i < 70; ++i) records.push_back(Emitter(i + 1, float(i), 0, 1));
    ListenerPose pose;
    pose.position[1] = 3;
    Publish(*e, pose, records);
    EXPECT_EQ(e->snapshots[3].emitterCount, 64u);
    EXPECT_EQ(e->snapshots[3].emitters[63].voice, 64u);
    EXPECT_EQ(e->snapshots[3].emitters[63].position[0], 63.0f);
    EXPECT_EQ(e->snapshots[3].emitters[64].voice, 0u);  // record 65 never copied
    EXPECT_EQ(e->snapshots[3].pose.position[1], 3.0f);
    EXPECT_EQ(e->snapshots[3].sequence, 1u);
    // The buffer just written is latest (fresh) and the writer moved to the old latest.
    EXPECT_EQ(e->latestSnapshot.load(), 0u | 4u);
    EXPECT_EQ(e->writerSnapshot, 1u);
    records.resize(2);
    Publish(*e, pose, records);
    EXPECT_EQ(e->snapshots[3].emitterCount, 2u);
    EXPECT_EQ(e->latestSnapshot.load(), 1u | 4u);
    EXPECT_EQ(e->writerSnapshot, 0u);
    Render();  // the reader takes buffer 1 and gives back 2
    EXPECT_EQ(e->readerSnapshot, 1u);
    EXPECT_EQ(e->latestSnapshot.load(), 2u);
    Publish(*e, pose, records);
    EXPECT_EQ(e->writerSnapshot, 2u);
    EXPECT_EQ(e->snapshots[0].sequence, 2u);  // each buffer counts its own publishes
}

TEST_F(Snapshots, PlacementFollowsRecordsOfLiveSpatialVoicesOnly) {
    const VoiceHandle a = e->PlayResident(clip.data(), 48000, 1, 0, 1, 0);
    Render();
    // Before any publish a spatial voice stays at distance gain 0: silent.
    EXPECT_EQ(e->distGain[S(a)], 0.0f);
    for (float x : out) ASSERT_EQ(x, 0.0f);
    ListenerPose pose;
    SpatialEmitter rec = Emitter(a, 0, 0, 2);  // straight ahead at distance 2
    Publish(*e, pose, {rec});
    Render();
    EXPECT_FLOAT_EQ(e->distGain[S(a)], 0.5f);
    EXPECT_FLOAT_EQ(e->pubDistance[S(a)].load(), 2.0f);
    EXPECT_NEAR(e->panL[S(a)], std::sqrt(0.5f), 1e-6f);
    bool heard = false;
    for (float x : out) heard |= x != 0.0f;
    EXPECT_TRUE(heard);

    // A voice without a record keeps its gains, pitch and filter.
    rec.position[0] = 5;
    rec.extraCutoff = 500;
    rec.pitchMultiplier = 1.5f;
    Publish(*e, pose, {rec});
    Render();
    const float keptDist = e->distGain[S(a)], keptPan = e->panL[S(a)], keptPitch = e->pitch[S(a)];
    const float keptCoef = e->lpCoefL[S(a)];
    EXPECT_LT(keptCoef, 1.0f);
    Publish(*e, pose, {});
    Render();
    EXPECT_EQ(e->distGain[S(a)], keptDist);
    EXPECT_EQ(e->panL[S(a)], keptPan);
    EXPECT_EQ(e->pitch[S(a)], keptPitch);
    EXPECT_EQ(e->lpCoefL[S(a)], keptCoef);

    // A record naming a reaped slot now owned by another voice does nothing to it.
    e->StopVoice(a, 0);
    Render();
    e->DrainNotes();
    const VoiceHandle b = e->PlayResident(clip.data(), 48000, 1, 0, 1, 0);
    ASSERT_EQ(S(b), S(a));
    ASSERT_NE(b, a);
    rec.position[0] = 0;
    Publish(*e, pose, {rec});  // still names a
    Render();
    EXPECT_EQ(e->distGain[S(b)], 0.0f);
    EXPECT_EQ(e->pitchPrimed[S(b)], 0);
    // A non-spatial stream voice is not placed by a record naming it.
    auto ring = RingOf(clip, 1);
    const VoiceHandle st = e->PlayStream(ring.get(), 1, 0);
    Render();
    Publish(*e, pose, {Emitter(st, 0, 0, 30)});
    Render();
    EXPECT_EQ(e->distGain[S(st)], 1.0f);
}

TEST_F(Snapshots, PitchPrimesOnTheFirstBlockSlewsLaterAndFlag0x10KeepsTheMultiplier) {
    const VoiceHandle a = e->PlayResident(clip.data(), 48000, 1, 0, 1, 0);
    const VoiceHandle b = e->PlayResident(clip.data(), 48000, 1, 0, 1, 0);
    Render();
    ListenerPose pose;
    SpatialEmitter ra = Emitter(a, 10, 0, 0), rb = Emitter(b, 10, 0, 0);
    ra.velocity[0] = rb.velocity[0] = -34.3f;  // approaching: ratio 343 / 308.7
    rb.emitterFlags = 0x10;
    rb.pitchMultiplier = 3;  // clamped to 2
    Publish(*e, pose, {ra, rb});
    Render();
    EXPECT_NEAR(e->pitch[S(a)], 343 / 308.7f, 1e-5f);  // jumped at once
    EXPECT_EQ(e->pitch[S(b)], 2.0f);
    // Later blocks slew by 20 semitones a second: 256 frames allow 2^(20 * 256 / 48000 / 12).
    ra.pitchMultiplier = 0.5f;
    Publish(*e, pose, {ra, rb});
    float before = e->pitch[S(a)];
    for (int block = 0; block < 3; ++block) {
        Render();
        const float expect = PitchSlew(before, std::clamp(343 / 308.7f * 0.5f, 0.5f, 2.0f), 256 / 48000.0f);
        EXPECT_NEAR(e->pitch[S(a)], expect, 1e-6f);
        EXPECT_NEAR(e->pitch[S(a)], before / std::pow(2.0f, 20 * 256 / 48000.0f / 12), 1e-5f);
        before = e->pitch[S(a)];
    }
    EXPECT_EQ(e->pitch[S(b)], 2.0f);
    rb.pitchMultiplier = 0.1f;
    Publish(*e, pose, {ra, rb});
    for (int block = 0; block < 300; ++block) Render();  // two octaves take 1.2 s
    EXPECT_EQ(e->pitch[S(b)], 0.5f);
}

TEST_F(Snapshots, PoseReadFallsBackAndItsAgeIsRingedOncePerCallback) {
    const VoiceHandle a = e->PlayResident(clip.data(), 48000, 1, 0, 1, 0);
    Render();
    ListenerPose pose;
    pose.time = 1;  // long ago on the steady clock
    Publish(*e, pose, {Emitter(a, 0, 0, 2)});
    e->RenderCallback(out, 256);
    float big[2 * 600];
    e->RenderCallback(big, 600);  // three blocks, one age entry
    uint32_t age = 0, entries = 0;
    while (e->poseAges.Pop(age)) ++entries;
    EXPECT_EQ(entries, 2u);
    EXPECT_GT(age, 0u);

    // A writer holding the counter odd through all three attempts: the block keeps the last good pose.
    ListenerPose moved = pose;
    moved.position[2] = -2;  // the emitter would be 4 away
    Publish(*e, moved, {Emitter(a, 0, 0, 2)});
    const uint32_t seq = e->listenerPose.sequence.load();
    e->listenerPose.sequence.store(seq + 1);
    Render();
    EXPECT_FLOAT_EQ(e->pubDistance[S(a)].load(), 2.0f);
    e->listenerPose.sequence.store(seq + 2);
    Render();
    EXPECT_FLOAT_EQ(e->pubDistance[S(a)].load(), 4.0f);

    // 511 entries fit; the rest count as overflow, one per callback.
    while (e->poseAges.Pop(age)) {
    }
    for (int i = 0; i < 520; ++i) e->RenderCallback(out, 16);
    EXPECT_EQ(e->poseAgeOverflow.load(), 9u);
}

}  // namespace
