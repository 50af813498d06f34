// The one-shot pool's slot search, the start rules of a one-shot (resident PCM only, the
// inaudible cull, a full pool) over sox-made clips, a one-shot heard at its attenuated
// level, the statistics reset, and a second thread that acquires the pool's count.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "Audio/AudioClip.h"
#include "Audio/AudioEngine.h"
#include "Audio/OneShotPool.h"
#include "AudioFixtures.h"
#include "MixFixtures.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Audio;
using QvAudioTest::FixtureFolder;
using QvAudioTest::Sox;

namespace {

FixtureFolder& OneShotPoolFiles() {
    static FixtureFolder f;
    return f;
}

// The static local runs sox once per process, however many tests ask. The && chain stops at the
// first failure, and that result is kept, so every later SetUp fails too instead of running
// without clips.
bool OneShotPoolMakeFixtures() {
    static const bool ok = OneShotPoolFiles().Ok() &&
                           Sox("-n -r 48000 -c 1 -b 16 '" + OneShotPoolFiles() / "click.wav" + "' synth 0.05 square 1000 gain -6") &&
                           Sox("-n -r 44100 -c 1 -C 5 '" + OneShotPoolFiles() / "long.ogg" + "' synth 2 sine 300 gain -12");
    return ok;
}

// Records keep a bare pointer to these samples, so the vector has file scope and must never be
// resized while a slot still refers to it.
std::vector<float> gPcm(480, 0.25f);

// The smallest record the pool accepts: non-null PCM and a frame count above zero. The other
// fields keep their defaults.
OneShotRecord Record() {
    OneShotRecord r;
    r.pcm = gPcm.data();
    r.frames = 480;
    return r;
}

// A released slot must be put back to its default record, with its voice and start time cleared,
// and not merely be marked free. Otherwise the next user of the slot could inherit old values.
void ExpectDefault(const OneShotPool& pool, uint32_t slot) {
    const OneShotRecord& r = pool.records[slot];
    EXPECT_EQ(r.pcm, nullptr);
    EXPECT_EQ(r.frames, 0u);
    EXPECT_EQ(r.channels, 1u);
    EXPECT_EQ(r.bus, 0u);
    EXPECT_EQ(r.gain, 1.0f);
    EXPECT_EQ(r.pitch, 1.0f);
    EXPECT_EQ(r.attMin, 1.0f);
    EXPECT_EQ(r.attMax, 40.0f);
    EXPECT_EQ(r.priority, 1.0f);
    EXPECT_EQ(r.position[0] + r.position[1] + r.position[2], 0.0f);
    EXPECT_EQ(pool.voice[slot], 0u);
    EXPECT_EQ(pool.startTime[slot], 0.0);
    EXPECT_FALSE(pool.inUse[slot]);
}

// Goes through the same pose cell that PlayOneShot reads for its distance cull, so a test moves
// the listener just as the engine sees it.
void PlaceListener(float x, float y, float z) {
    ListenerPose pose;
    pose.position[0] = x, pose.position[1] = y, pose.position[2] = z;
    Engine().listenerPose.Write(pose);
}

// The engine, the pool, the statistics and the clip registry are shared by the whole process. Both
// SetUp and TearDown therefore empty them, and a test may rely on slot 0, hint 0 and clip id 1
// coming first.
class OneShots : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        QvTest::TempDirTest::SetUp();
        ASSERT_TRUE(OneShotPoolMakeFixtures());
        SetCurrentPlatform(0);
        Engine().Reset();
        PlaceListener(0, 0, 0);
        OneShotPool::Instance().ReleaseAll();
        AudioStats::Reset();
        AudioClipRegistry::Clear();
    }
    void TearDown() override {
        OneShotPool::Instance().ReleaseAll();
        AudioClipRegistry::Clear();
        Engine().Reset();
        QvTest::TempDirTest::TearDown();
    }
    // A failed load is only recorded by EXPECT_TRUE and the clip is still returned, so callers
    // that depend on its tier or length assert those themselves.
    static AudioClip Load(const std::string& file, const std::string& sidecar) {
        AudioClip c;
        // The import settings must be in place before the load, because the load chooses the
        // clip's tier from them.
        c.import = AudioClip::ReadSidecar(sidecar);
        EXPECT_TRUE(AudioClip::LoadWithResidency(c, OneShotPoolFiles() / file));
        return c;
    }
};

TEST_F(OneShots, SearchStartsAtTheHintAndTheFullPoolRefuses) {
    OneShotPool& pool = OneShotPool::Instance();
    for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(pool.Acquire(Record()), i);
    // Slot 3 is now free, but the hint already stands at 10. The next search starts there, so the
    // hole is not reused until the search has gone all the way round.
    pool.Release(3);
    ExpectDefault(pool, 3);
    EXPECT_EQ(pool.Count(), 9u);
    EXPECT_EQ(pool.Acquire(Record()), 10);
    // Ignored releases: beyond the pool and a free slot.
    pool.Release(128), pool.Release(3), pool.Release(200);
    EXPECT_EQ(pool.Count(), 10u);
    // The search wraps past 127 and finds slot 3 last.
    for (int32_t i = 11; i < 128; ++i) EXPECT_EQ(pool.Acquire(Record()), i);
    EXPECT_EQ(pool.Acquire(Record()), 3);
    EXPECT_EQ(pool.Count(), 128u);
    // The hint is the slot after the one last taken: 3 + 1 = 4.
    EXPECT_EQ(pool.hint, 4u);
    EXPECT_EQ(pool.Acquire(Record()), -1);
    // The 129th one-shot starts nothing.
    const AudioClip click = Load("click.wav", "");
    EXPECT_EQ(PlayOneShot(click, OneShotRequest{}), 0u);
    // A full pool is not an inaudible request, so the cull counter must not move, and no voice may
    // be left running without a slot.
    EXPECT_EQ(AudioStats::Instance().culledOneShots, 0u);
    EXPECT_EQ(Engine().ActiveVoiceCount(), 0u);

    pool.ReleaseAll();
    EXPECT_EQ(pool.Count(), 0u);
    EXPECT_EQ(pool.hint, 0u);
    for (uint32_t s = 0; s < OneShotPool::kSlots; ++s) ExpectDefault(pool, s);
    // Slot 0 comes first again only because ReleaseAll also set the hint back to 0.
    EXPECT_EQ(pool.Acquire(Record()), 0);
}

TEST_F(OneShots, RecordsWithoutPcmOrFramesAreRefused) {
    OneShotPool& pool = OneShotPool::Instance();
    OneShotRecord none = Record();
    none.pcm = nullptr;
    OneShotRecord empty = Record();
    empty.frames = 0;
    EXPECT_EQ(pool.Acquire(none), -1);
    EXPECT_EQ(pool.Acquire(empty), -1);
    EXPECT_EQ(pool.Count(), 0u);
    OneShotRecord r = Record();
    // Each value differs from the default that ExpectDefault lists, so a field that Acquire failed
    // to copy would show up below.
    r.channels = 2, r.bus = 3, r.gain = 0.5f, r.attMax = 12;
    const int32_t slot = pool.Acquire(r);
    ASSERT_EQ(slot, 0);
    // The pool leaves these two for the code that starts the voice, so the test writes them by
    // hand to give slot 0 leftovers before it is released.
    pool.startTime[0] = 4.5, pool.voice[0] = 77;
    pool.Release(0);
    // The hint has moved past slot 0, so the second record lands in slot 1, and its voice and
    // start time must begin at zero.
    ASSERT_EQ(pool.Acquire(r), 1);
    EXPECT_EQ(pool.records[1].channels, 2u);
    EXPECT_EQ(pool.records[1].bus, 3u);
    EXPECT_EQ(pool.records[1].gain, 0.5f);
    EXPECT_EQ(pool.records[1].attMax, 12.0f);
    EXPECT_EQ(pool.voice[1], 0u);
    EXPECT_EQ(pool.startTime[1], 0.0);
}

TEST_F(OneShots, InaudibleRequestsAreCulledAndCounted) {
    const AudioClip click = Load("click.wav", "");
    // With any other tier each request would be refused for its residency and never reach the cull
    // under test.
    ASSERT_EQ(click.tier, ClipTier::DecompressOnLoad);
    // The listener stands away from the origin, so a cull that measured from the origin would get
    // the distances in the table wrong.
    PlaceListener(10, 2, -3);
    // dz is the distance along z from the listener, so the first row puts the source at z = -3 +
    // 40 = 37. The far end is exclusive: at exactly attMax the request is already culled, while at
    // 38 m it still starts.
    struct Case {
        const char* name;
        float dz, gain, attMin, attMax;
        bool starts;
    } cases[] = {
        {"exactly at attMax", 40, 1, 1, 40, false},
        {"beyond attMax", 55, 1, 1, 40, false},
        {"gain 0 at the listener", 0, 0, 1, 40, false},
        {"negative gain", 2, -1, 1, 40, false},
        {"NaN gain", 2, std::nanf(""), 1, 40, false},
        // 1/30 x 0.02 = 0.00067 at 30 m: below the floor.
        {"quiet far one", 30, 0.02f, 1, 40, false},
        // 1/10 x 0.02 = 0.002 at 10 m: heard.
        {"quiet near one", 10, 0.02f, 1, 40, true},
        {"inside the fade", 38, 1, 1, 40, true},
        {"at the listener", 0, 1, 1, 40, true},
    };
    // Both totals run on through the whole table, since nothing is released or reset between the
    // rows. Each row must move exactly one of them by one.
    uint64_t culled = 0;
    uint32_t taken = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneShotRequest q;
        q.position[0] = 10, q.position[1] = 2, q.position[2] = -3 + c.dz;
        q.gain = c.gain, q.attMin = c.attMin, q.attMax = c.attMax, q.bus = 1, q.pitch = 1.5f, q.priority = 3;
        const VoiceHandle h = PlayOneShot(click, q);
        culled += c.starts ? 0 : 1;
        taken += c.starts ? 1 : 0;
        EXPECT_EQ(AudioStats::Instance().culledOneShots, culled);
        EXPECT_EQ(OneShotPool::Instance().Count(), taken);
        EXPECT_EQ(h != 0, c.starts);
        if (c.starts) {
            const OneShotPool& pool = OneShotPool::Instance();
            // Finds the slot just taken by stepping back from the hint. Adding kSlots before the
            // subtraction keeps the unsigned value from going below zero: a hint of 0 gives (0 +
            // 128 - 1) % 128 = 127.
            const uint32_t slot = (pool.hint + OneShotPool::kSlots - 1) % OneShotPool::kSlots;
            EXPECT_EQ(pool.voice[slot], h);
            // The record points into the clip's own samples and holds no copy, so the clip has to
            // outlive the voice.
            EXPECT_EQ(pool.records[slot].pcm, click.samples.data());
            EXPECT_EQ(pool.records[slot].frames, click.frames);
            EXPECT_EQ(pool.records[slot].bus, 1u);
            EXPECT_EQ(pool.records[slot].pitch, 1.5f);
            EXPECT_EQ(pool.records[slot].priority, 3.0f);
            EXPECT_EQ(pool.records[slot].position[2], q.position[2]);
            EXPECT_TRUE(Engine().IsVoiceAlive(h));
        }
    }
    // A clip with no frames starts nothing and is not counted.
    AudioClip empty;
    EXPECT_EQ(PlayOneShot(empty, OneShotRequest{}), 0u);
    EXPECT_EQ(AudioStats::Instance().culledOneShots, culled);
}

// The pose is read beside its writer: a read that finds a write in progress measures from
// the last pose read, so a listener far from the origin still hears what is beside it.
TEST_F(OneShots, APoseReadDuringItsWriteCullsFromTheLastPose) {
    const AudioClip click = Load("click.wav", "");
    ASSERT_EQ(click.tier, ClipTier::DecompressOnLoad);
    PlaceListener(200, 0, 0);
    OneShotRequest q;
    // This is 1 m from the listener but 201 m from the origin, so a fallback to a default pose
    // would cull it.
    q.position[0] = 201;
    // This first request also completes a pose read, which gives the later, interrupted read a
    // last pose to fall back on.
    ASSERT_NE(PlayOneShot(click, q), 0u);
    std::atomic<uint32_t>& sequence = Engine().listenerPose.sequence;
    // An even sequence means a settled pose and an odd one a write in progress, so adding one
    // imitates a writer stopped halfway.
    const uint32_t settled = sequence.load();
    sequence.store(settled + 1);  // a write begun and not finished
    const uint64_t culled = AudioStats::Instance().culledOneShots;
    EXPECT_NE(PlayOneShot(click, q), 0u);
    EXPECT_EQ(AudioStats::Instance().culledOneShots, culled);
    // Reads must succeed again before the last check, which measures 300 - 200 = 100 m from the
    // listener.
    sequence.store(settled);
    // Far from the last pose, the same request is still culled.
    q.position[0] = 300;
    EXPECT_EQ(PlayOneShot(click, q), 0u);
    EXPECT_EQ(AudioStats::Instance().culledOneShots, culled + 1);
}

TEST_F(OneShots, ClipsWithoutResidentPcmAreRefusedWithTheirTier) {
    struct Case {
        const char* sidecar;
        ClipTier tier;
        const char* word;
    } cases[] = {
        {"stream:true", ClipTier::Streaming, "Streaming"},
        {"residency:compressedInMemory", ClipTier::CompressedInMemory, "Compressed In Memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sidecar);
        const AudioClip clip = Load("long.ogg", c.sidecar);
        ASSERT_EQ(clip.tier, c.tier);
        // A clip without frames is turned down silently, so the length is checked first to make
        // sure that the residency is the reason for the refusal.
        ASSERT_GT(clip.frames, 0u);
        const std::string line = std::string("[WARN] [Audio] one-shot refused: this clip's residency is ") + c.word +
                                 ", and a pooled one-shot reads resident PCM directly. Author it as Decompress On "
                                 "Load -- a one-shot is exactly the short, often-fired sound that tier exists for: " +
                                 OneShotPoolFiles() / "long.ogg";
        // The log may already hold this line from earlier, so only the increase is tested.
        const int before = QvTest::LogCount(line);
        EXPECT_EQ(PlayOneShot(clip, OneShotRequest{}), 0u);
        EXPECT_EQ(QvTest::LogCount(line), before + 1);
        EXPECT_EQ(OneShotPool::Instance().Count(), 0u);
        EXPECT_EQ(Engine().ActiveVoiceCount(), 0u);
        // A refusal over residency is an authoring mistake and not a cull, so the counter stays at
        // zero.
        EXPECT_EQ(AudioStats::Instance().culledOneShots, 0u);
    }
}

TEST_F(OneShots, ImpactOneShotsGoThroughTheRegistry) {
    const AudioClip click = Load("click.wav", "");
    const uint32_t id = AudioClipRegistry::IdFor(&click);
    ASSERT_EQ(id, 1u);
    // Ids start at 1, so 0 never names a clip, and id + 1 = 2 has not been handed out. Both are
    // ignored without a voice, a slot or a counted cull.
    for (uint32_t bad : {0u, id + 1}) {
        PlayImpactOneShot(bad, OneShotRequest{});
        EXPECT_EQ(OneShotPool::Instance().Count(), 0u);
        EXPECT_EQ(Engine().ActiveVoiceCount(), 0u);
        EXPECT_EQ(AudioStats::Instance().culledOneShots, 0u);
    }
    PlayImpactOneShot(id, OneShotRequest{});
    EXPECT_EQ(OneShotPool::Instance().Count(), 1u);
    EXPECT_EQ(Engine().ActiveVoiceCount(), 1u);
}

TEST_F(OneShots, AOneShotIsHeardAtItsAttenuatedLevel) {
    const AudioClip click = Load("click.wav", "");
    ASSERT_GT(click.frames, 2000u);
    // Rendered alone at distance d: the energy of the whole mix.
    auto heard = [&](float d) {
        // Every distance starts from an empty engine and pool, so no tail of the previous run adds
        // to the energy.
        Engine().Reset();
        OneShotPool::Instance().ReleaseAll();
        OneShotRequest q;
        q.position[2] = d;
        const VoiceHandle h = PlayOneShot(click, q);
        EXPECT_NE(h, 0u);
        SpatialEmitter e = MixTest::Emitter(h, 0, 0, d);
        // The emitter repeats the request's range and gain, so the mix attenuates over the same
        // curve that the cull used.
        e.minDistance = q.attMin, e.maxDistance = q.attMax, e.gain = q.gain;
        MixTest::Publish(Engine(), ListenerPose{}, {e});
        // Room for 256 stereo frames.
        std::vector<float> block(512);
        double energy = 0;
        // Four blocks more than the clip fills, so the loop runs past its end. For 2400 frames
        // that is 9 + 4 = 13 blocks, or 3328 frames.
        for (uint32_t p = 0; p < click.frames / 256 + 4; ++p) {
            Engine().RenderCallback(block.data(), 256);
            for (float v : block) energy += double(v) * v;
        }
        Engine().DrainNotes();
        EXPECT_FALSE(Engine().IsVoiceAlive(h));
        // The root of the energy grows in proportion to the amplitude, so the ratio of two results
        // can be compared directly with a gain.
        return std::sqrt(energy);
    };
    // One metre is attMin, where the gain is 1, so this run is the reference. The check that
    // follows keeps a silent render from becoming the divisor.
    const double near = heard(1);
    ASSERT_GT(near, 1.0);
    for (float d : {4.0f, 10.0f, 37.0f}) {
        SCOPED_TRACE(d);
        // The tolerance is two percent of the expected gain and not a fixed amount, so the quiet
        // far distances are held as tightly as the near ones.
        EXPECT_NEAR(heard(d) / near, DistanceGain(d, 1, 40), 0.02 * DistanceGain(d, 1, 40));
    }
}

TEST_F(OneShots, StatsResetKeepsOnlyTheVoiceLimit) {
    AudioStats& s = AudioStats::Instance();
    // Every field gets a value that differs from its reset value. The limit is set to 5, so
    // reading 64 afterwards proves that Reset restores it.
    s.emitterRows = 1, s.candidates = 2, s.publishedVoices = 3, s.overBudget = 4, s.audibleVoiceLimit = 5;
    s.degradationLevel = 6, s.voiceStarts = 7, s.voiceStops = 8, s.voiceChurn = 9, s.inaudible = 10;
    s.culledOneShots = 11;
    AudioStats::Reset();
    const AudioStats& r = AudioStats::Instance();
    EXPECT_EQ(r.audibleVoiceLimit, 64u);
    // One sum covers ten counters, which add up to 61 before the reset.
    const uint64_t others = uint64_t(r.emitterRows) + r.candidates + r.publishedVoices + r.overBudget +
                            r.degradationLevel + r.voiceStarts + r.voiceStops + r.voiceChurn + r.inaudible +
                            r.culledOneShots;
    EXPECT_EQ(others, 0u);
}

// A reader that acquires the count sees the slots as they were written before it.
TEST_F(OneShots, AReaderThatSeesTheCountSeesTheSlots) {
    OneShotPool& pool = OneShotPool::Instance();
    // A wrong memory order shows up only in some interleavings, so the race is repeated.
    for (int round = 0; round < 200; ++round) {
        // The reader thread only counts bad slots, and the main thread does the checking after the
        // join.
        std::atomic<int> bad{0};
        std::atomic<bool> full{false};
        std::thread reader([&] {
            while (pool.Count() != OneShotPool::kSlots) std::this_thread::yield();
            for (uint32_t s = 0; s < OneShotPool::kSlots; ++s)
                if (!pool.inUse[s] || pool.records[s].pcm != gPcm.data()) bad.fetch_add(1);
            // Pairs with the acquiring loop below. The pool may be emptied only after the reader
            // has looked at every slot, or it would report slots that were just released.
            full.store(true, std::memory_order_release);
        });
        for (uint32_t s = 0; s < OneShotPool::kSlots; ++s) pool.Acquire(Record());
        while (!full.load(std::memory_order_acquire)) std::this_thread::yield();
        reader.join();
        EXPECT_EQ(bad.load(), 0);
        // Brings the count back to 0, so the next round's reader has to wait for a new fill.
        pool.ReleaseAll();
    }
}

}  // namespace
