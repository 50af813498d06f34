// The period mixer's edge cases: block splitting, the soft clip, voice ends, loop wrap,
// muted buses, stream underruns, the HRTF tail, a re-entered render and the MXCSR guard.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cmath>
#include <stdexcept>

#include "Audio/AudioEngine.h"
#include "Audio/HrtfDataset.h"
#include "Audio/HrtfImage.h"
#include "Audio/MixFixtures.h"

using namespace Oskeldar::Quorvane::Audio;
using namespace Oskeldar::Quorvane::Audio::MixTest;
using namespace QvAudioTest;

namespace {

// Each test gets a fresh engine and calls it on the test's own thread, with no output device. Most
// tests queue a voice, publish an emitter record if it needs one, call RenderCallback and read the
// interleaved stereo samples in out. Where exact samples matter, a test calls ProcessCommands,
// overwrites the slot's gains and runs MixResidentVoice into a local bus. Voice ends are checked
// in the slot arrays after the render, and through IsVoiceAlive after DrainNotes.
struct Mix : ::testing::Test {
    std::unique_ptr<AudioEngine> e = std::make_unique<AudioEngine>();
    // Room for 1024 stereo frames, so no test may pass Render more than that.
    std::vector<float> out = std::vector<float>(2 * 1024, 0.0f);
    // The low 16 bits of a handle are the slot that indexes the engine's per-voice arrays.
    uint32_t S(VoiceHandle h) { return h & 0xFFFF; }
    void Render(uint32_t frames) { e->RenderCallback(out.data(), frames); }
    // Puts a voice at full, unramped gain so one mixer call shows its samples directly.
    void Open(uint32_t s) {
        // With the fade at its target and a step of 0, no fade-in scales the first samples.
        e->fadeGain[s] = e->fadeTarget[s] = 1;
        e->fadeStep[s] = 0;
        e->distGain[s] = e->panL[s] = e->panR[s] = 1;
    }
};

TEST_F(Mix, SixHundredFramesMixAsThreeBlocksEachPlacedAnew) {
    const std::vector<float> dc(4000, 0.5f);
    const VoiceHandle a = e->PlayResident(dc.data(), 4000, 1, 0, 0, 0);
    Publish(*e, ListenerPose{}, {Emitter(a, 0, 0, 1)});  // level 1, equal pan
    Render(600);
    // Equal pan gives each side sqrt(0.5), so the 0.5 input settles at about 0.3536.
    const float plateau = 0.5f * std::sqrt(0.5f);
    // The first block's ramp from 0 lands on the target at frame 255, not at 599.
    EXPECT_NEAR(out[2 * 255], plateau, 1e-6f);
    EXPECT_NEAR(out[2 * 400], plateau, 1e-6f);
    EXPECT_NEAR(out[2 * 599 + 1], plateau, 1e-6f);
    // Frame 127 is the 128th sample. Two ramps multiply there: the start fade at 128/240 and the
    // block's gain ramp at 128/256, so the result is about 0.0943. A ramp spread over all 600
    // frames would give far less.
    EXPECT_NEAR(out[2 * 127], 0.5f * (128.0f / 240) * (128.0f / 256) * std::sqrt(0.5f), 1e-5f);
    // One master meter per block: 256, 256 and 88.
    uint32_t masters = 0, buses = 0;
    AudioNote n;
    while (e->meters.Pop(n)) (n.kind == 2 ? masters : buses) += 1;
    EXPECT_EQ(masters, 3u);
    // The five other notes of a block times three blocks.
    EXPECT_EQ(buses, 15u);
    EXPECT_EQ(e->framesRendered.load(), 600u);
}

TEST_F(Mix, SoftClipAboveSevenTenths) {
    std::vector<float> clip;
    // Interleaved pairs, so each loop adds 1000 stereo frames. Each level holds long enough to be
    // read well away from the start fade and from its neighbours.
    for (int i = 0; i < 1000; ++i) clip.insert(clip.end(), {1.0f, -2.0f});
    for (int i = 0; i < 1000; ++i) clip.insert(clip.end(), {0.7f, -0.7f});
    for (int i = 0; i < 1000; ++i) clip.insert(clip.end(), {0.75f, 3.0f});
    auto ring = RingOf(clip, 2);
    e->PlayStream(ring.get(), 1, 0);
    std::vector<float> all;
    // 12 x 256 = 3072 frames, enough to play all 3000 frames of the clip.
    for (int cb = 0; cb < 12; ++cb) {
        Render(256);
        all.insert(all.end(), out.begin(), out.begin() + 512);
    }
    // Up to 0.7 a sample passes unchanged. Above it the excess d becomes 0.3 * d / (d + 0.3), with
    // the sign kept. For 1.0, d is 0.3 and the result 0.7 + 0.15 = 0.85; for -2.0, d is 1.3 and
    // the result -0.94375.
    struct Case {
        uint32_t frame;
        float left, right;
    } cases[] = {{500, 0.85f, -0.94375f},
                 {1500, 0.7f, -0.7f},
                 {2500, 0.7f + 0.3f * 0.05f / 0.35f, 0.7f + 0.3f * 2.3f / 2.6f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.frame);
        EXPECT_FLOAT_EQ(all[2 * k.frame], k.left);
        EXPECT_FLOAT_EQ(all[2 * k.frame + 1], k.right);
    }
    // The fraction d / (d + 0.3) stays below 1, so even the input of 3.0 must stay under full
    // scale.
    for (float x : all) EXPECT_LT(std::fabs(x), 1.0f);
}

TEST_F(Mix, ResidentVoiceEndsAndLoopWraps) {
    // A 100-frame voice plays frames 0..99 and is freed in that block.
    std::vector<float> ramp(100);
    // The ramp starts at 0.01, not 0, so a zero in the output can only mean that the voice was not
    // playing.
    for (int i = 0; i < 100; ++i) ramp[i] = 0.01f * float(i + 1);
    const VoiceHandle a = e->PlayResident(ramp.data(), 100, 1, 0, 0, 0);
    Publish(*e, ListenerPose{}, {Emitter(a, 0, 0, 1)});
    Render(256);
    for (int j = 0; j < 100; ++j) ASSERT_GT(out[2 * j], 0.0f) << j;
    for (int j = 100; j < 256; ++j) ASSERT_EQ(out[2 * j], 0.0f) << j;
    // A tag of 0 marks the slot as free.
    EXPECT_EQ(e->tag[S(a)], 0u);
    e->DrainNotes();
    EXPECT_FALSE(e->IsVoiceAlive(a));

    // At half speed the last frame interpolates towards frame 0 when looping, itself when not.
    const std::vector<float> four = {0, 1, 2, 3};
    struct Case {
        uint8_t loop;
        // The read positions are 0, 0.5, 1 and so on. At 3.5 the loop averages 3 and 0 to 1.5, and
        // at 4 it is back on frame 0. Without the loop, 3.5 averages 3 with itself, and from
        // position 4 on nothing is written.
        std::vector<float> want;
    } cases[] = {{1, {0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 1.5f, 0, 0.5f, 1}}, {0, {0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3, 0, 0, 0}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.loop));
        const VoiceHandle v = e->PlayResident(four.data(), 4, 1, 0, k.loop, 0);
        // The play command is taken in first, so that the values set by hand below are the ones
        // the mixer reads.
        e->ProcessCommands();
        Open(S(v));
        e->pitch[S(v)] = 0.5f;
        // The mixer adds to the bus, so the bus must start at zero.
        float bus[2 * 11] = {};
        e->MixResidentVoice(S(v), bus, nullptr, 11);
        for (size_t j = 0; j < k.want.size(); ++j) {
            // Exact comparison works because every halfway value here is exact in binary floating
            // point.
            EXPECT_EQ(bus[2 * j], k.want[j]) << j;
            EXPECT_EQ(bus[2 * j + 1], k.want[j]) << j;
        }
        // The looping voice never ends by itself, so the slot is freed by hand before the next
        // case.
        e->FreeVoice(S(v));
        e->DrainNotes();
    }
}

TEST_F(Mix, MutedBusStopsAStoppingVoiceAndHoldsTheOthers) {
    const std::vector<float> dc(48000, 0.25f);
    const VoiceHandle a = e->PlayResident(dc.data(), 48000, 1, 1, 1, 0);
    const VoiceHandle b = e->PlayResident(dc.data(), 48000, 1, 1, 1, 0);
    Publish(*e, ListenerPose{}, {Emitter(a, 0, 0, 1), Emitter(b, 0, 0, 1)});
    Render(256);
    // Bit n of the mask mutes bus n; both voices play on bus 1.
    e->SetBusMuteMask(1u << 1);
    for (int i = 0; i < 4; ++i) Render(256);  // the 20 ms fade is 960 frames
    EXPECT_EQ(e->muteGain[1], 0.0f);
    // Read only once the mute gain is 0, because the voices keep advancing during the mute fade.
    const uint32_t held = e->playhead[S(b)];
    Render(256);
    for (int j = 0; j < 512; ++j) ASSERT_EQ(out[j], 0.0f);
    e->StopVoice(a, 0.1f);
    // 20 x 256 = 5120 frames, more than the 4800 of the stop fade. The fade must run on while the
    // bus is muted, or the stopped voice would hold its slot until the unmute.
    for (int i = 0; i < 20; ++i) Render(256);  // 0.1 s = 4800 frames
    e->DrainNotes();
    EXPECT_FALSE(e->IsVoiceAlive(a));
    EXPECT_TRUE(e->IsVoiceAlive(b));
    EXPECT_EQ(e->playhead[S(b)], held);
    e->SetBusMuteMask(0);
    Render(256);
    // The voice resumes where it was held and advances one source frame per output frame. The
    // 48000-frame loop is far from wrapping here.
    EXPECT_EQ(e->playhead[S(b)], held + 256);
    EXPECT_GT(out[2 * 255], 0.0f);
}

TEST_F(Mix, StreamRunningDryUnderrunsUnlessItsSourceEnded) {
    const auto clip = Clip(1000, 1, 0.5f, 9);
    struct Case {
        uint32_t capacity;
        uint32_t underruns;
        // Both rings start with 100 frames. With capacity 100 the ring holds only the head of a
        // 1000-frame clip, so running dry is an underrun and the voice waits. With 0 the clip
        // itself is 100 frames long, so running dry is the normal end.
        bool alive;
    } cases[] = {{100, 1, true}, {0, 0, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.capacity);
        // A new engine for each case, so the underrun count starts from 0.
        auto e2 = std::make_unique<AudioEngine>();
        const auto hundred = std::vector<float>(clip.begin(), clip.begin() + 100);
        auto ring = k.capacity ? RingOf(clip, 1, k.capacity) : RingOf(hundred, 1);
        ASSERT_EQ(ring->Available(), 100u);
        const VoiceHandle v = e2->PlayStream(ring.get(), 1, 0);
        e2->RenderCallback(out.data(), 256);
        for (int j = 1; j < 100; ++j) ASSERT_NE(out[2 * j], 0.0f) << j;
        for (int j = 100; j < 256; ++j) ASSERT_EQ(out[2 * j], 0.0f) << j;
        EngineStats s;
        e2->GetStats(s);
        EXPECT_EQ(s.streamUnderruns, k.underruns);
        e2->DrainNotes();
        EXPECT_EQ(e2->IsVoiceAlive(v), k.alive);
        if (k.alive) {
            EXPECT_NEAR(e2->fadeGain[S(v)], 1.0f, 1e-6f);  // the fade ran on through the gap
        }
    }
}

TEST_F(Mix, HrtfTailRendersFor191FramesAfterTheShareFalls) {
    HrtfImageSpec spec;
    spec.tap = [](uint32_t, uint32_t, uint32_t k) { return k < 128 ? 0.01f : 0.0f; };  // a long flat response
    const auto image = MakeHrtfImage(spec);
    HrtfDataset set;
    ASSERT_EQ(set.Parse(image.data(), image.size()), HrtfLoadResult::Ok);
    const auto noise = Clip(4000, 1, 0.5f, 11);
    // The voice loops, so the later silence comes from the share and not from the end of the clip.
    const VoiceHandle v = e->PlayResident(noise.data(), 4000, 1, 0, 1, 0);
    e->ProcessCommands();
    const uint32_t s = S(v);
    Open(s);
    e->panL[s] = e->panR[s] = 0;  // no dry path: the bus holds only the HRTF render
    // The mixer is called without RenderCallback here, so the test supplies the dataset, the
    // direction and the share itself.
    e->mixDataset = &set;
    e->hrtf.SetDirection(s, &set, 0, 0, 1);
    e->hrtfShare[s] = 1;
    float bus[2 * 256] = {};
    e->MixResidentVoice(s, bus, nullptr, 256);
    EXPECT_EQ(e->hrtfTail[s], 191);
    // The share fell to 0: the tail still rings out of the history, then stops.
    e->hrtfShare[s] = 0;
    std::fill(std::begin(bus), std::end(bus), 0.0f);
    e->MixResidentVoice(s, bus, nullptr, 256);
    EXPECT_NE(bus[0], 0.0f);
    // Leaving any delay aside, tap 127 at frame 120 reads 7 frames before this block, so the
    // history still sounds.
    EXPECT_NE(bus[2 * 120], 0.0f);
    // A tail of 191 frames covers frames 0 to 190, so from 200 on the bus must be untouched.
    for (int j = 200; j < 256; ++j) ASSERT_EQ(bus[2 * j], 0.0f) << j;
    EXPECT_EQ(e->hrtfTail[s], 0);
    std::fill(std::begin(bus), std::end(bus), 0.0f);
    // A further block must not restart the tail, although the voice is still playing.
    e->MixResidentVoice(s, bus, nullptr, 256);
    for (float x : bus) ASSERT_EQ(x, 0.0f);
}

AudioEngine* g_engine = nullptr;
// The hooks capture nothing, so they hand their results to the test through these globals.
uint32_t g_insideCsr = 0;
float g_inner[2 * 64];

TEST_F(Mix, ReenteredRenderReturnsAndTheControlWordIsRestored) {
    const std::vector<float> dc(48000, 0.25f);
    auto ring = RingOf(dc, 1);
    e->PlayStream(ring.get(), 1, 0);
    g_engine = e.get();
    e->renderHook = [](AudioEngine& engine) {
        g_insideCsr = _mm_getcsr();
        // The value 9 lies outside the mixer's output range, so any write by the inner call would
        // show.
        std::fill(std::begin(g_inner), std::end(g_inner), 9.0f);
        const uint64_t before = engine.framesRendered.load();
        engine.RenderCallback(g_inner, 64);  // returns at once
        EXPECT_EQ(engine.framesRendered.load(), before);
    };
    // 0x8040 is flush-to-zero (0x8000) and denormals-are-zero (0x0040). Both are cleared first, so
    // finding them set inside the hook proves that the render set them.
    const uint32_t caller = _mm_getcsr() & ~0x8040u;
    _mm_setcsr(caller);
    Render(256);
    EXPECT_EQ(g_insideCsr & 0x8040u, 0x8040u);
    // The whole word must match, including the sticky exception flags that mixing may raise.
    EXPECT_EQ(_mm_getcsr(), caller);
    for (float x : g_inner) ASSERT_EQ(x, 9.0f);
    EXPECT_EQ(e->framesRendered.load(), 256u);

    // A hook that throws: the word and the busy flag are restored on the way out.
    e->renderHook = [](AudioEngine&) {
        g_insideCsr = _mm_getcsr();
        throw std::runtime_error("hook");
    };
    // Cleared so that the value from the first hook cannot satisfy the check below.
    g_insideCsr = 0;
    EXPECT_THROW(Render(256), std::runtime_error);
    EXPECT_EQ(g_insideCsr & 0x8040u, 0x8040u);
    EXPECT_EQ(_mm_getcsr(), caller);
    // A busy flag left set would make every later render return at once.
    EXPECT_EQ(e->renderBusy.load(), 0);
    e->renderHook = nullptr;
    // A caller already flushing keeps its word as it was.
    _mm_setcsr(caller | 0x8040u);
    Render(256);
    EXPECT_EQ(_mm_getcsr(), caller | 0x8040u);
    _mm_setcsr(caller);
    // 256 + 0 + 256: the render that threw counts no frames, and the last one ran in full.
    EXPECT_EQ(e->framesRendered.load(), 512u);
}

}  // namespace
