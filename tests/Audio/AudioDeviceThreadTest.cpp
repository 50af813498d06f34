// The null device's thread mixing 64 spatial voices while the main thread plays, stops,
// publishes snapshots, writes poses and drains notes; run under ThreadSanitizer in CI's
// list. Neither thread allocates once the scene is set up.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Audio/AudioEngine.h"
#include "Audio/AudioOutput.h"
#include "Audio/MixFixtures.h"
#include "Audio/NullOutputDevice.h"
#include "Host/MonotonicClock.h"
#include "Support/AllocationCounter.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Audio;
using namespace Oskeldar::Quorvane::Audio::MixTest;

namespace {

// Rounds, not seconds: each waits three device periods (about 16 ms), and every 128 rounds
// stop and restart each voice once. 1280 rounds are the 20 s the plain build ran; under
// ThreadSanitizer three such passes, each still a stop and a start on every slot.
#ifdef __SANITIZE_THREAD__
constexpr uint64_t kRounds = 384;
#else
constexpr uint64_t kRounds = 1280;
#endif

// The device thread mixes from the engine and the clip: it is closed before they go,
// a failed assertion that leaves the body early included.
struct AudioDeviceThread : ::testing::Test {
    std::unique_ptr<AudioEngine> e = std::make_unique<AudioEngine>();
    const std::vector<float> clip = Clip(9600, 1, 0.2f, 5);
    void SetUp() override { NullOutput::ResetSeamsForTesting(); }
    void TearDown() override { AudioOutput::Close(); }
};

TEST_F(AudioDeviceThread, MixesSixtyFourVoicesAgainstAMainThreadReplacingEachOfThem) {
    VoiceHandle voices[64];
    SpatialEmitter records[64];
    for (uint32_t i = 0; i < 64; ++i) {
        voices[i] = e->PlayResident(clip.data(), 9600, 1, uint8_t(i % 4), 1, i * 100);
        ASSERT_NE(voices[i], 0u);
        records[i] = Emitter(voices[i], float(i % 8) - 4, 0, float(i / 8) + 1);
        records[i].reverbSend = 0.2f;
    }
    ReverbSettings reverb;
    reverb.decay = 1.5f;
    reverb.wet = 0.3f;
    ASSERT_TRUE(AudioOutput::EnsureOpen(e.get(), false));
    OutputDevice* dev = AudioOutput::Device();
    ASSERT_NE(dev, nullptr);
    ASSERT_TRUE(dev->WaitForPeriods(4, 30'000'000'000));

    ListenerPose pose;
    const uint64_t allocations = QvTest::AllocationCount();
    uint64_t iterations = 0, refused = 0;
    while (iterations < kRounds) {
        const uint32_t i = uint32_t(iterations % 64);
        // Replace one voice: stop it at once and start another on the freed slot next time round.
        if (e->IsVoiceAlive(voices[i])) {
            e->StopVoice(voices[i], iterations % 3 == 0 ? 0.0f : 0.01f);
        } else {
            voices[i] = e->PlayResident(clip.data(), 9600, 1, uint8_t(i % 4), 1, 0);
            refused += voices[i] == 0;
        }
        records[i].voice = voices[i];
        const float t = float(iterations) * 0.016f;
        pose.position[0] = std::sin(t);
        pose.velocity[0] = std::cos(t);
        pose.time = uint64_t(SteadyNowNs() / 1000);
        e->WriteListenerPose(pose);
        e->PublishSnapshot(pose, records, 64, 343, 1, reverb, {});
        e->DrainNotes();
        // About 16 ms: three device periods.
        if (!dev->WaitForPeriods(dev->Periods() + 3, 10'000'000'000)) break;
        ++iterations;
    }
    const uint64_t allocated = QvTest::AllocationCount() - allocations;
    const uint64_t periods = dev->Periods();
    AudioOutput::Close();
    EXPECT_EQ(allocated, 0u);
    EXPECT_EQ(iterations, kRounds);  // the loop ran with the device, not stuck on a wait
    EXPECT_GT(periods, iterations);  // and the device pulled throughout
    EXPECT_EQ(refused, 0u);
    EngineStats s;
    e->GetStats(s);
    EXPECT_GT(s.voiceEndNotes, 100u);  // stops reached the audio thread and came back
    EXPECT_GT(s.framesRendered, 256u * iterations);
}

}  // namespace
