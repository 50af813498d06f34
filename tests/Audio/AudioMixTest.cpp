// The period mixer against the naive reference mixer of ReferenceMixer.h (bit for bit over
// a scripted scene), and its edge cases one by one.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "Audio/AudioEngine.h"
#include "Audio/HrtfDataset.h"
#include "Audio/HrtfImage.h"
#include "Audio/MixFixtures.h"
#include "Audio/ReferenceMixer.h"

using namespace Oskeldar::Quorvane::Audio;
using namespace Oskeldar::Quorvane::Audio::MixTest;

namespace {

// Plays the same script into the engine and the reference and compares every callback.
struct Scene {
    // Both mixers must get the same calls in the same order, so the tests go through the helpers
    // below instead of calling either one directly.
    std::unique_ptr<AudioEngine> e = std::make_unique<AudioEngine>();
    std::unique_ptr<Reference::Mixer> ref = std::make_unique<Reference::Mixer>();

    VoiceHandle Resident(const std::vector<float>& pcm, uint32_t ch, uint8_t bus, bool loop, uint32_t start) {
        // The length is in frames: 60000 stereo samples are 30000 frames.
        const uint32_t len = uint32_t(pcm.size() / ch);
        const VoiceHandle h = e->PlayResident(pcm.data(), len, ch, bus, loop, start);
        // The engine's handle also names the voice in the reference, so one emitter record fits
        // both. A handle of 0 means that the engine refused the voice, and then the reference must
        // not play it either. Both sides are handed pointers into pcm, so keep the vector alive
        // while the scene renders.
        if (h) ref->Play(h, pcm.data(), nullptr, len, ch, bus, loop, start, true, 1.0f);
        return h;
    }
    VoiceHandle Stream(StreamRing* ring, const std::vector<float>& clip, uint32_t ch, uint8_t bus, float gain) {
        const VoiceHandle h = e->PlayStream(ring, gain, bus);
        // The engine reads from the ring while the reference reads the clip directly, so the ring
        // must have been filled from this same clip. The length passed is 0 because the reference
        // has the whole vector.
        if (h) ref->Play(h, nullptr, &clip, 0, ch, bus, false, 0, false, gain);
        return h;
    }
    void Stop(VoiceHandle h, float s) {
        e->StopVoice(h, s);
        ref->Stop(h, s);
    }
    void Master(float g, float s) {
        e->SetMasterGain(g, s);
        ref->Master(g, s);
    }
    void Bus(uint8_t b, float g, float s) {
        e->SetBusGain(b, g, s);
        ref->Bus(b, g, s);
    }
    void Mute(uint32_t mask) {
        e->SetBusMuteMask(mask);
        ref->Mute(mask);
    }
    void Publish(const ListenerPose& pose, const std::vector<SpatialEmitter>& records,
                 const ReverbSettings& reverb = {}) {
        MixTest::Publish(*e, pose, records, reverb);
        ref->Publish(pose, records, reverb);
    }
    // Renders one callback in both; returns the number of samples that differ in bits.
    uint32_t Render(uint32_t frames) {
        // Both buffers start at 7 instead of 0. A sample that only one side writes then shows as a
        // difference, and one that neither writes lifts peak to 7, above the limit of 1 in the
        // first test.
        std::vector<float> a(2 * frames, 7.0f), b(2 * frames, 7.0f);
        e->RenderCallback(a.data(), frames);
        ref->Render(b.data(), frames);
        e->DrainNotes();
        uint32_t differ = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            // Comparing bytes is stricter than ==: 0.0 and -0.0 count as different here, although
            // largest stays 0 for them.
            differ += std::memcmp(&a[i], &b[i], sizeof(float)) != 0;
            largest = std::max(largest, std::fabs(a[i] - b[i]));
        }
        for (float x : a) peak = std::max(peak, std::fabs(x));
        return differ;
    }
    // Both run over the whole scene and are never reset, so a check after any callback covers all
    // the callbacks before it.
    float peak = 0, largest = 0;
};

TEST(MixAgainstReference, ScriptedSceneIsBitExactOverTwoSeconds) {
    Scene sc;
    const auto mono = Clip(4800, 1, 0.6f, 1), stereo = Clip(30000, 2, 0.5f, 2), shortLoop = Clip(333, 1, 0.7f, 3);
    const auto streamClip = Clip(20000, 2, 0.5f, 4), monoStream = Clip(9000, 1, 0.4f, 5), loud = Clip(5000, 2, 0.9f, 6);
    auto ring = RingOf(streamClip, 2), ring2 = RingOf(monoStream, 1);
    const VoiceHandle a = sc.Resident(mono, 1, 0, true, 0);
    const VoiceHandle b = sc.Resident(stereo, 2, 1, false, 0);
    const VoiceHandle d = sc.Resident(shortLoop, 1, 3, true, 100);
    const VoiceHandle c = sc.Stream(ring.get(), streamClip, 2, 2, 0.8f);
    // A refused voice would be missing from both sides, and the scene would still agree while
    // testing less.
    ASSERT_TRUE(a && b && c && d);
    VoiceHandle f = 0, g = 0;
    ListenerPose pose;
    // A quaternion holds half the angle: 0.26 rad in the sine and cosine turns the listener by
    // 0.52 rad, about 29.8 degrees.
    pose.orientation[1] = std::sin(0.26f), pose.orientation[3] = std::cos(0.26f);  // a yaw of 30 degrees
    pose.velocity[2] = 3;
    uint32_t differ = 0, callbacks = 0;
    for (uint32_t cb = 0; cb < 160; ++cb) {  // 160 x 600 frames = 2 s
        // A callback of 600 frames at 48 kHz lasts 1/80 s, so t is the scene time in seconds. 600
        // is no multiple of the 256-frame block, so each callback ends on a short block of 88.
        const float t = float(cb) / 80.0f;
        std::vector<SpatialEmitter> recs;
        SpatialEmitter ra = Emitter(a, 3 * std::cos(t * 3), 0.5f, 3 * std::sin(t * 3) + 2);
        // The velocity points along the circle but has a size of 40, where the positions move at 3
        // x 3 = 9. It is an input of its own and is not derived from the positions.
        ra.velocity[0] = -40 * std::sin(t * 3), ra.velocity[2] = 40 * std::cos(t * 3);
        ra.pitchMultiplier = 0.5f + 0.75f * t;  // 0.5 .. 2, slewed
        ra.minDistance = 0.5f;
        // The circle's distance from the origin runs from about 1.1 to 5.0, so the voice passes
        // 4.5 both outwards and inwards.
        ra.maxDistance = 4.5f;  // crosses the fade
        SpatialEmitter rb = Emitter(b, -2, 0, 1 + t), rd = Emitter(d, 1, 1, -1);
        rb.emitterFlags = 0x10;
        // Pitch and cutoff jump between callbacks, so both mixers must follow a sudden change of
        // target in the same way.
        rb.pitchMultiplier = cb < 80 ? 1.7f : 0.6f;
        rb.extraCutoff = cb < 60 ? 0 : 1200;
        rd.gain = 1.4f;
        rd.velocity[2] = 30;
        // The records of a and d are published to the end, even after those voices have stopped.
        // Both sides must ignore a record whose voice is gone.
        recs = {ra, rb, rd};
        // Voice f starts at callback 70, after that callback's publish. It therefore renders once
        // without a record, and its first one arrives at callback 71. The two streams never get a
        // record.
        if (f) {
            SpatialEmitter rf = Emitter(f, 0.5f, 0, 0.5f);
            rf.pitchMultiplier = 2;
            recs.push_back(rf);
        }
        sc.Publish(pose, recs);
        // Each change is made after the publish and before the render of its callback, and reaches
        // both sides through the helpers. The changes overlap on purpose in places, such as the
        // master ramp at 60 while buses 2 and 3 are muted.
        if (cb == 10) sc.Bus(0, 0.5f, 0.05f);
        if (cb == 20) sc.Master(2.5f, 0.3f);  // drives the soft clip
        if (cb == 30) sc.Mute(1u << 1);       // 20 ms mute fade on b's bus
        // 0.1 s is 8 callbacks, so this fade is over before bus 3 is muted at 55.
        if (cb == 40) sc.Stop(d, 0.1f);
        if (cb == 50) sc.Mute(0);
        if (cb == 55) sc.Mute(1u << 3 | 1u << 2);
        if (cb == 65) sc.Mute(0);
        if (cb == 60) sc.Master(0.8f, 0.1f);
        if (cb == 70) f = sc.Resident(loud, 2, 0, true, 7);
        if (cb == 80) g = sc.Stream(ring2.get(), monoStream, 1, 0, 1.2f);
        // A time of 0 asks for the new gain without a ramp, unlike the timed changes above.
        if (cb == 90) sc.Bus(2, 1.6f, 0);
        if (cb == 100) sc.Stop(a, 0);
        if (cb == 120) sc.Stop(f, 0.02f);
        differ += sc.Render(600);
        ++callbacks;
        // Checked in every callback so that the scene stops at the first difference and names it,
        // before later state hides the cause.
        ASSERT_EQ(differ, 0u) << "callback " << cb;
    }
    EXPECT_EQ(callbacks, 160u);
    EXPECT_GT(sc.peak, 0.7f);   // the soft clip was reached
    EXPECT_LT(sc.peak, 1.0f);
    EXPECT_TRUE(g != 0);
    EngineStats s;
    sc.e->GetStats(s);
    EXPECT_EQ(s.framesRendered, 96000u);
    EXPECT_FALSE(sc.e->IsVoiceAlive(d));  // stopped and freed
    EXPECT_FALSE(sc.e->IsVoiceAlive(a));
}

TEST(MixAgainstReference, ReverbAndHrtfVoicesAgreeWithin1e5) {
    Scene sc;
    QvAudioTest::HrtfImageSpec spec;
    // 8 azimuths by 3 elevations (-20, 0 and 20 degrees) make 24 directions.
    spec.azimuths = 8;
    spec.elevations = 3;
    spec.elevationStart = -20;
    spec.elevationStep = 20;
    // The delays run from -4 to 5 in steps of 1.5, so negative and fractional values both occur.
    spec.delay = [](uint32_t d) { return float(d % 7) * 1.5f - 4; };
    spec.tap = [](uint32_t d, uint32_t ear, uint32_t k) {
        // A decaying sine that differs by direction and by ear, so a mixed-up direction or ear
        // would change the output.
        return std::sin(0.3f * float(k + d + 1) * float(ear + 1)) * std::exp(-float(k) / 20) * 0.3f;
    };
    const auto image = QvAudioTest::MakeHrtfImage(spec);
    HrtfDataset set;
    ASSERT_EQ(set.Parse(image.data(), image.size()), HrtfLoadResult::Ok);
    HrtfSpatializer backend;
    // The engine gets the dataset through its spatializer and the reference gets it directly. Both
    // must use the same one for the outputs to be comparable.
    backend.SetDataset(&set);
    sc.e->spatializer = &backend;
    sc.ref->dataset = &set;
    const auto mono = Clip(4800, 1, 0.5f, 21), stereo = Clip(7000, 2, 0.4f, 22);
    const VoiceHandle a = sc.Resident(mono, 1, 0, true, 0);
    const VoiceHandle b = sc.Resident(stereo, 2, 1, true, 50);
    // Shares its samples with the first voice but starts at frame 300 and does not loop.
    const VoiceHandle c = sc.Resident(mono, 1, 2, false, 300);
    ReverbSettings reverb{1.2f, 0.6f, 0.015f, 0.4f, 0.5f};
    ListenerPose pose;
    uint32_t bitsDiffer = 0;
    for (uint32_t cb = 0; cb < 160; ++cb) {
        const float t = float(cb) / 80.0f;
        SpatialEmitter ra = Emitter(a, 2 * std::cos(t * 4), 0.3f, 2 * std::sin(t * 4));
        ra.hrtfWanted = cb < 100 ? 1 : 0;  // the share falls to 0 and the tail rings out
        ra.reverbSend = 0.4f;
        SpatialEmitter rb = Emitter(b, -1, 0, 2);
        rb.hrtfWanted = 1;
        // The send starts from 0 while the voice is already playing, so the reverb also gets an
        // input that begins midway.
        rb.reverbSend = cb < 60 ? 0.0f : 0.7f;
        SpatialEmitter rc = Emitter(c, 1, -0.5f, -1);
        rc.reverbSend = 0.2f;
        // Set before the publish, so this callback already carries it. The 40 callbacks that
        // remain, half a second, compare how both sides behave after the reverb ends.
        if (cb == 120) reverb.wet = 0;  // the zone ends
        sc.Publish(pose, {ra, rb, rc}, reverb);
        if (cb == 30) sc.Mute(1u << 1);
        if (cb == 45) sc.Mute(0);
        if (cb == 90) sc.Stop(b, 0.05f);
        bitsDiffer += sc.Render(600);
        // largest is the running maximum, so the limit holds for every sample so far.
        ASSERT_LE(sc.largest, 1e-5f) << "callback " << cb;
        // Callback 80 lies between the second voice's send starting at 60 and its stop at 90. The
        // checks prove that HRTF and reverb were really running; two dry mixes could agree just as
        // well.
        if (cb == 80) {
            EXPECT_EQ(sc.e->pubHrtfActive[a & 0xFFFF].load(), 1u);
            EXPECT_EQ(sc.e->reverb.enabled, 1);
            EXPECT_GT(sc.e->reverbVoices.load(), 1u);
        }
    }
    // Two silent outputs would also agree, so the scene must have been audible.
    EXPECT_GT(sc.peak, 0.05f);
    EngineStats s;
    sc.e->GetStats(s);
    EXPECT_EQ(s.framesRendered, 96000u);
    (void)bitsDiffer;  // free to differ in the last bits: another order of the sums
}

}  // namespace
