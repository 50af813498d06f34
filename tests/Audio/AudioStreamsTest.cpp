// Stream voices and their release handshake: the main thread renders where no device runs
// (the drain's way), and the null device's thread renders in the threaded cases, whose
// waits are on render callbacks counted by the engine's render hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Audio/AudioClip.h"
#include "Audio/AudioEngine.h"
#include "Audio/AudioOutput.h"
#include "Audio/AudioStreams.h"
#include "Audio/NullOutputDevice.h"
#include "Audio/PcmSource.h"
#include "AudioFixtures.h"
#include "MixFixtures.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Audio;
using QvAudioTest::FixtureFolder;
using QvAudioTest::Sox;

namespace {

FixtureFolder& Files() {
    static FixtureFolder f;
    return f;
}

bool MakeFixtures() {
    static const bool ok = Files().Ok() &&
                           Sox("-n -r 48000 -c 1 -b 16 '" + Files() / "tone.wav" + "' synth 1 sine 440 gain -12") &&
                           Sox("-n -r 44100 -c 1 -C 5 '" + Files() / "tone44.ogg" + "' synth 0.5 sine 300 gain -12");
    return ok;
}

// Render callbacks seen by the hook, and a gate that holds the render inside it.
std::mutex gMutex;
std::condition_variable gCv;
uint64_t gRenders = 0;
bool gHold = false;
bool gHeld = false;
void (*gExtra)(AudioEngine&) = nullptr;

void CountingHook(AudioEngine& e) {
    std::unique_lock lock(gMutex);
    ++gRenders;
    gHeld = gHold;
    gCv.notify_all();
    gCv.wait(lock, [] { return !gHold; });
    gHeld = false;
    if (gExtra) gExtra(e);
}

uint64_t Renders() {
    std::lock_guard lock(gMutex);
    return gRenders;
}

// Waits for `n` more render callbacks of the device thread.
void AwaitRenders(uint64_t n) {
    std::unique_lock lock(gMutex);
    const uint64_t target = gRenders + n;
    gCv.wait(lock, [&] { return gRenders >= target; });
}

// Every voice of these tests is spatial: one metre ahead of the listener, level 1, equal pan.
void Place(const std::vector<VoiceHandle>& voices) {
    std::vector<SpatialEmitter> emitters;
    for (VoiceHandle v : voices) emitters.push_back(MixTest::Emitter(v, 0, 0, 1));
    MixTest::Publish(Engine(), ListenerPose{}, emitters);
}

class Streams : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        QvTest::TempDirTest::SetUp();
        ASSERT_TRUE(MakeFixtures());
        AudioOutput::Close();
        FreeStreamsAfterDeviceClosed();
        Engine().Reset();
        Engine().renderHook = &CountingHook;
        {
            std::lock_guard lock(gMutex);
            gHold = false;
            gExtra = nullptr;
        }
    }
    void TearDown() override {
        {
            std::lock_guard lock(gMutex);
            gHold = false;
            gExtra = nullptr;
        }
        gCv.notify_all();
        AudioOutput::Close();
        FreeStreamsAfterDeviceClosed();
        Engine().renderHook = nullptr;
        Engine().Reset();
        QvTest::TempDirTest::TearDown();
    }
    static AudioClip Clip(const std::string& file, const std::string& sidecar) {
        AudioClip c;
        c.import = AudioClip::ReadSidecar(sidecar);
        EXPECT_TRUE(AudioClip::LoadWithResidency(c, Files() / file));
        return c;
    }
    // The pump's stream steps in its order.
    static void Pump() {
        ServiceStreams();
        Engine().DrainNotes();
        ServiceReleaseAcks();
    }
    // Renders on this thread, pumping before each period.
    static std::vector<float> Render(uint32_t periods) {
        std::vector<float> out(size_t(periods) * 512), block(512);
        for (uint32_t p = 0; p < periods; ++p) {
            Pump();
            Engine().RenderCallback(block.data(), 256);
            std::copy(block.begin(), block.end(), out.begin() + size_t(p) * 512);
        }
        Pump();
        return out;
    }
};

TEST_F(Streams, StreamedAndCompressedClipsPlayAsTheDecodedOne) {
    const AudioClip decoded = Clip("tone44.ogg", "");
    ASSERT_EQ(decoded.tier, ClipTier::DecompressOnLoad);
    ASSERT_GT(decoded.frames, 20000u);
    const uint32_t periods = decoded.frames / 256 + 8;
    const VoiceHandle first = StartClipVoice(decoded, 0, false, 0);
    ASSERT_NE(first, 0u);
    Place({first});
    const std::vector<float> want = Render(periods);
    double energy = 0;
    for (float v : want) energy += double(v) * v;
    ASSERT_GT(energy, 10.0);

    for (const char* sidecar : {"stream:true", "residency:compressedInMemory"}) {
        SCOPED_TRACE(sidecar);
        Engine().Reset();
        const AudioClip clip = Clip("tone44.ogg", sidecar);
        ASSERT_NE(clip.tier, ClipTier::DecompressOnLoad);
        if (clip.tier == ClipTier::CompressedInMemory) {
            ASSERT_FALSE(clip.encoded.empty());
        }
        const VoiceHandle h = StartClipVoice(clip, 0, false, 0);
        ASSERT_NE(h, 0u);
        Place({h});
        ASSERT_EQ(ActiveStreamCount(), 1u);
        const StreamRing* ring = ActiveStreams()[0];
        EXPECT_EQ(ring->voice, h);
        EXPECT_EQ(ring->capacity, clip.tier == ClipTier::Streaming ? 48000u : 12000u);
        EXPECT_EQ(ring->lowWater, clip.tier == ClipTier::Streaming ? 12000u : 6000u);
        EXPECT_EQ(ring->encodedBytes, clip.tier == ClipTier::Streaming ? nullptr : clip.encoded.data());
        // The same decoder behind the ring: the same samples, up to float rounding.
        const std::vector<float> got = Render(periods);
        double worst = 0;
        for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::fabs(double(want[i]) - got[i]));
        EXPECT_LT(worst, 1e-6);
        // The voice ended: its ring was handed back and freed on the acknowledgement.
        EXPECT_FALSE(Engine().IsVoiceAlive(h));
        EXPECT_EQ(ActiveStreamCount(), 0u);
        EXPECT_EQ(PendingReleaseCount(), 0u);
    }
}

TEST_F(Streams, RingMovesToPendingWhenItsVoiceEndsAndGoesOnTheAck) {
    const AudioClip clip = Clip("tone.wav", "stream:true");
    const VoiceHandle h = StartClipVoice(clip, 0, false, 0);
    ASSERT_NE(h, 0u);
    std::vector<float> block(512);
    uint32_t renders = 0;
    while (Engine().IsVoiceAlive(h) && renders < 400) {
        ServiceStreams();
        Engine().RenderCallback(block.data(), 256), ++renders;
        Engine().DrainNotes();
    }
    ASSERT_FALSE(Engine().IsVoiceAlive(h));
    EXPECT_GE(renders, 48000u / 256);
    const StreamRing* ring = ActiveStreams().at(0);
    ServiceStreams();
    ASSERT_EQ(ActiveStreamCount(), 0u);
    ASSERT_EQ(PendingReleases(), std::vector<const StreamRing*>{ring});
    EXPECT_TRUE(ring->releaseRequested);
    ServiceReleaseAcks();
    EXPECT_EQ(PendingReleaseCount(), 1u);  // not acknowledged yet
    Engine().RenderCallback(block.data(), 256);
    ServiceReleaseAcks();
    EXPECT_EQ(PendingReleaseCount(), 0u);
}

TEST_F(Streams, FailedStartsLeaveBothListsAlone) {
    const AudioClip good = Clip("tone.wav", "stream:true");
    ASSERT_NE(StartClipVoice(good, 0, true, 0), 0u);
    const std::vector<const StreamRing*> before = ActiveStreams();
    QvAudioTest::WriteBytes(Files() / "bad.wav", std::vector<uint8_t>(3000, 0x33));
    AudioClip bad = good;
    bad.path = Files() / "bad.wav";
    AudioClip empty;  // 0 frames
    AudioClip noBytes;
    noBytes.tier = ClipTier::CompressedInMemory;
    noBytes.frames = 100;
    EXPECT_EQ(StartClipVoice(bad, 0, false, 0), 0u);
    EXPECT_EQ(StartStreamingVoice(Files() / "missing.wav", 0, 1, false, true, 0, false), 0u);
    EXPECT_EQ(StartClipVoice(empty, 0, false, 0), 0u);
    EXPECT_EQ(StartClipVoice(noBytes, 0, false, 0), 0u);
    EXPECT_EQ(ActiveStreams(), before);
    EXPECT_EQ(PendingReleaseCount(), 0u);
}

TEST_F(Streams, StartFrameAppliesToDecodedClipsOnly) {
    AudioClip ramp;
    ramp.frames = 4800;
    for (uint32_t i = 0; i < ramp.frames; ++i) ramp.samples.push_back(float(i) * 1e-5f);
    const float pan = 0.70710677f;
    VoiceHandle h = StartClipVoice(ramp, 0, false, 1000);
    ASSERT_NE(h, 0u);
    Place({h});
    const std::vector<float> late = Render(4);
    Engine().Reset();
    h = StartClipVoice(ramp, 0, false, 0);
    ASSERT_NE(h, 0u);
    Place({h});
    const std::vector<float> early = Render(4);
    for (uint32_t j = 300; j < 1000; j += 7) {
        EXPECT_NEAR(late[2 * j], float(1000 + j) * 1e-5f * pan, 1e-6f) << j;
        EXPECT_NEAR(early[2 * j], float(j) * 1e-5f * pan, 1e-6f) << j;
    }
    const AudioClip streamed = Clip("tone.wav", "stream:true");
    Engine().Reset();
    h = StartClipVoice(streamed, 0, false, 1000);
    ASSERT_NE(h, 0u);
    Place({h});
    const std::vector<float> a = Render(8);
    FreeStreamsAfterDeviceClosed();
    Engine().Reset();
    h = StartClipVoice(streamed, 0, false, 0);
    Place({h});
    const std::vector<float> b = Render(8);
    EXPECT_EQ(b, a);
    EXPECT_GT(*std::max_element(b.begin(), b.end()), 0.1f);
}

// One command fits: one release is taken at once, the others are asked again by each
// drain pass, and every ring goes on its acknowledgement.
TEST_F(Streams, SceneSwitchWithOneFreeCommand) {
    const AudioClip clip = Clip("tone.wav", "stream:true\nloop:true");
    for (int i = 0; i < 3; ++i) ASSERT_NE(StartClipVoice(clip, 0, true, 0), 0u);
    Render(1);
    const std::vector<const StreamRing*> rings = ActiveStreams();
    ASSERT_EQ(rings.size(), 3u);
    uint32_t queued = 0;
    while (Engine().SetBusMuteMask(0)) ++queued;
    // Room for exactly one: let the main thread's render take the queue, then refill.
    Render(1);
    for (uint32_t i = 0; i + 1 < queued; ++i) ASSERT_TRUE(Engine().SetBusMuteMask(0));
    static std::vector<std::vector<bool>> seen;
    seen.clear();
    gExtra = [](AudioEngine&) {
        std::vector<bool> flags;
        for (const StreamRing* r : PendingReleases()) flags.push_back(r->releaseRequested);
        seen.push_back(flags);
    };
    ReleaseStreamRings();
    gExtra = nullptr;
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::vector<bool>{true, false, false}));
    EXPECT_EQ(seen[1], (std::vector<bool>{true, true}));  // the first went, the others asked again
    EXPECT_EQ(PendingReleaseCount(), 0u);
    EXPECT_EQ(ActiveStreamCount(), 0u);
    for (const std::string& m : QvTest::LogMessages()) EXPECT_EQ(m.find("awaiting"), std::string::npos) << m;
}

TEST_F(Streams, AwaitRunsMaxStepsPlusOnePasses) {
    const AudioClip clip = Clip("tone.wav", "stream:true\nloop:true");
    struct Case {
        uint32_t maxSteps, renders;
    } cases[] = {{0, 1}, {4, 5}, {9, 10}};
    for (const Case& c : cases) {
        ASSERT_NE(StartClipVoice(clip, 0, true, 0), 0u);
        Render(1);
        ServiceStreams();
        // The voice is told to stop and the release is refused while a full ring stays full.
        Engine().StopAllVoices(0.0f);
        while (Engine().SetBusMuteMask(0)) {
        }
        gExtra = [](AudioEngine& e) {
            while (e.SetBusMuteMask(0)) {
            }
        };
        const uint64_t before = Renders();
        ReleaseStreamRings();  // warns: the ring is pending
        const uint64_t drained = Renders();
        EXPECT_EQ(drained - before, 16u);
        EXPECT_FALSE(AwaitStreamReleases(c.maxSteps));
        EXPECT_EQ(Renders() - drained, c.renders) << c.maxSteps;
        gExtra = nullptr;
        EXPECT_TRUE(AwaitStreamReleases(4));
        EXPECT_EQ(PendingReleaseCount(), 0u);
    }
}

TEST_F(Streams, AckForAnUnlistedPointerIsIgnored) {
    const AudioClip clip = Clip("tone.wav", "stream:true\nloop:true");
    ASSERT_NE(StartClipVoice(clip, 0, true, 0), 0u);
    static int stranger;
    ASSERT_TRUE(Engine().QueueReleaseBuffer(&stranger));
    Render(2);
    EXPECT_EQ(ActiveStreamCount(), 1u);
    EXPECT_EQ(PendingReleaseCount(), 0u);
    EngineStats stats;
    Engine().GetStats(stats);
    EXPECT_EQ(stats.releaseAcks, 1u);
}

// The device thread held inside its render: no release can be processed, so the bounded
// drain gives up with its warning and the pump frees the rings once the thread runs again.
TEST_F(Streams, DrainGivesUpUnderAStalledDeviceAndThePumpFinishes) {
    const AudioClip clip = Clip("tone.wav", "stream:true\nloop:true");
    {
        std::lock_guard lock(gMutex);
        gHold = true;
    }
    ASSERT_TRUE(AudioOutput::EnsureOpen(&Engine(), false));
    ASSERT_EQ(PumpMode(), AudioPumpMode::Callback);
    {
        std::unique_lock lock(gMutex);
        gCv.wait(lock, [] { return gHeld; });
    }
    for (int i = 0; i < 2; ++i) ASSERT_NE(StartClipVoice(clip, 0, true, 0), 0u);
    while (Engine().SetBusMuteMask(0)) {
    }
    ReleaseStreamRings();
    EXPECT_EQ(QvTest::LogCount(
                  "[WARN] [Audio] 2 stream ring(s) still awaiting the audio thread's ack after the bounded drain (2 "
                  "release request(s) initially refused by a full command ring). They stay ALLOCATED; the pump "
                  "re-asks for any refused request and frees each ring on its ack -- freeing one now would be a "
                  "use-after-free."),
              1);
    EXPECT_EQ(PendingReleaseCount(), 2u);
    {
        std::lock_guard lock(gMutex);
        gHold = false;
    }
    gCv.notify_all();
    for (int pump = 0; pump < 1000 && PendingReleaseCount() > 0; ++pump) {
        ServiceStreams();
        ServiceReleaseAcks();
        if (PendingReleaseCount() > 0) AwaitRenders(1);
    }
    EXPECT_EQ(PendingReleaseCount(), 0u);
}

// Closes the device if a failed assertion leaves the body while a voice may still read a
// clip the body owns; once the clips are handed to the retire list it is let off.
struct CloseDeviceIfLeftEarly {
    bool armed = true;
    ~CloseDeviceIfLeftEarly() {
        if (armed) AudioOutput::Close();
    }
};

// A clip destroyed while its voices play: the PCM outlives every read of the audio thread.
TEST_F(Streams, RetiredClipsGoOnlyAfterTheAudioThreadLetGo) {
    ASSERT_TRUE(AudioOutput::EnsureOpen(&Engine(), false));
    AwaitRenders(1);
    const AudioClip compressed = Clip("tone44.ogg", "residency:compressedInMemory");
    for (int round = 0; round < 1000; ++round) {
        auto clip = std::make_unique<AudioClip>();
        clip->frames = 9600;
        clip->samples.assign(clip->frames, 0.25f);
        std::unique_ptr<AudioClip> bytes;
        CloseDeviceIfLeftEarly closeIfLeft;
        const VoiceHandle a = StartClipVoice(*clip, 0, true, 0);
        const VoiceHandle b = StartClipVoice(*clip, 1, false, 0);
        ASSERT_NE(a, 0u);
        ASSERT_NE(b, 0u);
        if (round % 2) AwaitRenders(1);
        if (round % 100 == 0) {
            ASSERT_EQ(compressed.tier, ClipTier::CompressedInMemory);
            bytes = std::make_unique<AudioClip>(compressed);
            ASSERT_NE(StartClipVoice(*bytes, 0, true, 0), 0u);
            AwaitRenders(1);
        }
        RetireClip(std::move(clip));
        RetireClip(std::move(bytes));
        closeIfLeft.armed = false;
        for (int pump = 0; pump < 1000 && RetiredClipCount() > 0; ++pump) {
            ServiceStreams();
            ServiceReleaseAcks();
            if (RetiredClipCount() > 0) AwaitRenders(1);
        }
        ASSERT_EQ(RetiredClipCount(), 0u) << round;
        EXPECT_EQ(ActiveStreamCount(), 0u);
        Engine().DrainNotes();
        EXPECT_FALSE(Engine().IsVoiceAlive(a));
        EXPECT_FALSE(Engine().IsVoiceAlive(b));
    }
}

}  // namespace
