// The stereo reverb's configure rules (feedback gains from the decay time, clamps, ramps,
// pre-delay slew), its impulse response (first line taps, early reflections, the decay time
// measured by backward-integrated energy, a faster high band) and the end of a zone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Audio/StereoReverb.h"

using namespace Oskeldar::Quorvane::Audio;

namespace {

// Almost everything here runs on a fixed block rhythm: Configure sets targets and per-frame steps
// for the next block, and Process consumes them while adding its output. Fresh supplies an
// initialised reverb, Zone fills the settings, and SilentBlock lets the ramps settle before
// anything is measured. Feed repeats Configure and Process over a longer signal, and the response
// tests analyse what it returns. The tests also read the reverb's fields directly, so they depend
// on its internal state as well as its sound.
constexpr uint32_t kBlock = 256;

std::unique_ptr<StereoReverb> Fresh() {
    auto r = std::make_unique<StereoReverb>();
    r->Init();
    return r;
}

// The defaults describe a plain zone: a high decay of 0 means the same decay for both bands, with
// no pre-delay, no damping and full wet gain.
ReverbSettings Zone(float decay, float highDecay = 0, float preDelay = 0, float damping = 0, float wet = 1) {
    return {decay, highDecay, preDelay, damping, wet};
}

// Target of a ramped gain after the block the last configure set up.
float Target(float value, float step, uint32_t n = kBlock) { return value + step * float(n); }

// One silent block so every ramp of the last configure completes.
void SilentBlock(StereoReverb& r) {
    // The input is all zeros, so the ramps finish without putting any energy into the delay lines.
    std::vector<float> in(2 * kBlock, 0.0f), out(2 * kBlock, 0.0f);
    r.Process(in.data(), out.data(), kBlock);
}

// Feeds `input` (interleaved stereo, frames a multiple of the block) configuring before every
// block; returns the output.
std::vector<float> Feed(StereoReverb& r, const ReverbSettings& z, const EarlyReflectionSettings& e,
                       const std::vector<float>& input) {
    std::vector<float> out(input.size(), 0.0f);
    // Every pass handles a full block. An input of 300 frames would start a second block at frame
    // 256 and run past the end of both vectors.
    for (size_t f = 0; f < input.size() / 2; f += kBlock) {
        r.Configure(z, e, kBlock);
        r.Process(input.data() + 2 * f, out.data() + 2 * f, kBlock);
    }
    return out;
}

std::vector<float> Impulse(size_t frames) {
    std::vector<float> in(2 * frames, 0.0f);
    in[0] = in[1] = 1.0f;
    return in;
}

TEST(StereoReverbConfigure, FeedbackGainsFromTheDecayTime) {
    auto r = Fresh();
    // A one-pole low-pass at 1500 Hz and a 48 kHz rate gives about 0.178. Init alone must set it,
    // before any zone is configured.
    EXPECT_NEAR(r->dampCoef, 1 - std::exp(-2 * M_PI * 1500 / 48000), 1e-7);
    EXPECT_EQ(r->enabled, 0);
    r->Configure(Zone(1), {}, kBlock);
    EXPECT_EQ(r->enabled, 1);
    const double listed[8] = {0.8771, 0.8552, 0.8319, 0.8115, 0.7919, 0.7644, 0.7359, 0.6935};
    for (uint32_t k = 0; k < 8; ++k) {
        const double want = std::pow(10.0, -3.0 * StereoReverb::kLineLength[k] / 48000.0);
        EXPECT_NEAR(Target(r->lowGain[k], r->lowStep[k]), want, 1e-6) << k;
        EXPECT_NEAR(Target(r->lowGain[k], r->lowStep[k]), listed[k], 0.00005) << k;
        EXPECT_NEAR(Target(r->highGain[k], r->highStep[k]), want, 1e-6) << "high decay 0 uses the decay, line " << k;
    }
    SilentBlock(*r);
    for (uint32_t k = 0; k < 8; ++k) {
        EXPECT_NEAR(r->lowGain[k], listed[k], 0.00005) << "after the block, line " << k;
        // A step left over would keep moving the gain if another block ran without a new
        // configure.
        EXPECT_EQ(r->lowStep[k], 0.0f);
    }
    EXPECT_EQ(r->wet, 1.0f);
}

TEST(StereoReverbConfigure, ClampsAndDamping) {
    // Each call starts from a new reverb and runs one block, so the compared values are settled
    // gains that owe nothing to an earlier zone.
    auto gains = [](ReverbSettings z, EarlyReflectionSettings e = {}) {
        auto r = Fresh();
        r->Configure(z, e, kBlock);
        SilentBlock(*r);
        return r;
    };
    auto same = [](const StereoReverb& a, const StereoReverb& b) {
        // The comparison is bit for bit: a clamped setting must give exactly the gains of the
        // limit itself, not merely close ones.
        return std::memcmp(a.lowGain, b.lowGain, sizeof a.lowGain) == 0 &&
               std::memcmp(a.highGain, b.highGain, sizeof a.highGain) == 0;
    };
    EXPECT_TRUE(same(*gains(Zone(100)), *gains(Zone(60))));
    EXPECT_TRUE(same(*gains(Zone(0.001f)), *gains(Zone(0.01f))));
    // Without this check a clamp that set in too early, at 30 s for example, would pass the 60 s
    // check above.
    EXPECT_FALSE(same(*gains(Zone(30)), *gains(Zone(60))));
    EXPECT_TRUE(same(*gains(Zone(2, 0)), *gains(Zone(2, 2))));
    EXPECT_TRUE(same(*gains(Zone(2, 0, 0, 3)), *gains(Zone(2, 0, 0, 1))));
    const auto plain = gains(Zone(2, 0.5f)), damped = gains(Zone(2, 0.5f, 0, 1));
    for (uint32_t k = 0; k < 8; ++k) {
        // Full damping halves the high gain on top of what the high decay already did, and leaves
        // the low gain alone.
        EXPECT_NEAR(damped->highGain[k], 0.5f * plain->highGain[k], 1e-6) << k;
        EXPECT_EQ(damped->lowGain[k], plain->lowGain[k]) << k;
        EXPECT_LT(plain->highGain[k], plain->lowGain[k]) << k;
        EXPECT_NEAR(plain->highGain[k], std::pow(10.0, -3.0 * StereoReverb::kLineLength[k] / (0.5 * 48000)), 1e-6);
    }
    // Delays become frames at 48 kHz: 0.001 s is 48 and 0.002 s is 96. The left gain of 2 is cut
    // to 1.
    const auto early = gains(Zone(1), {0.001f, 0.002f, 2, 0.25f});
    EXPECT_EQ(early->erGainL, 1.0f);
    EXPECT_EQ(early->erGainR, 0.25f);
    EXPECT_EQ(early->tapL, 48u);
    EXPECT_EQ(early->tapR, 96u);
    // The pre-delay of 0.2 s would be 9600 frames and the left tap 48000; both stop at 5759. The
    // negative right delay becomes 0.
    const auto far = gains(Zone(1, 0, 0.2f), {1, -1, 0, 0});
    EXPECT_EQ(far->preDelayTarget, 5759u);
    EXPECT_EQ(far->tapL, 5759u);
    EXPECT_EQ(far->tapR, 0u);
}

// Five blocks towards a far target reach 40 frames. Going back to 30, the first block lands on 32
// and the second moves only 2, because a full step would overshoot to 24.
TEST(StereoReverbConfigure, PreDelayMovesEightFramesPerBlock) {
    auto r = Fresh();
    for (uint32_t b = 1; b <= 5; ++b) {
        r->Configure(Zone(1, 0, 0.2f), {}, kBlock);
        SilentBlock(*r);
        EXPECT_EQ(r->preDelay, 8 * b);
    }
    r->Configure(Zone(1, 0, 30.0f / 48000), {}, kBlock);  // 30 frames, below the current 40
    SilentBlock(*r);
    EXPECT_EQ(r->preDelay, 32u);
    r->Configure(Zone(1, 0, 30.0f / 48000), {}, kBlock);
    SilentBlock(*r);
    EXPECT_EQ(r->preDelay, 30u);
}

TEST(StereoReverbConfigure, ZeroFramesChangesNothing) {
    auto r = Fresh();
    r->Configure(Zone(1, 0.5f, 0.01f, 0.5f), {0.01f, 0.02f, 0.5f, 0.5f}, kBlock);
    SilentBlock(*r);
    // The snapshot covers the whole object, so even a changed target or step shows up, not only
    // the audible gains.
    auto copy = std::make_unique<StereoReverb>(*r);
    r->Configure(Zone(3, 1, 0.05f, 1, 0.5f), {0.03f, 0.01f, 1, 1}, 0);
    EXPECT_EQ(std::memcmp(static_cast<void*>(copy.get()), static_cast<void*>(r.get()), sizeof *r), 0);
    // Settings that would end the zone must also be ignored when there are no frames to fade over.
    r->Configure({}, {}, 0);
    EXPECT_EQ(std::memcmp(static_cast<void*>(copy.get()), static_cast<void*>(r.get()), sizeof *r), 0);
}

TEST(StereoReverbResponse, FirstLineTapsAndEarlyReflections) {
    auto r = Fresh();
    r->Configure(Zone(1), {}, kBlock);
    // The ramps finish here, so the impulse meets full gains. 2048 frames then leave room for both
    // first arrivals, 911 on the left and 1087 on the right.
    SilentBlock(*r);
    const auto out = Feed(*r, Zone(1), {}, Impulse(8 * kBlock));
    auto first = [&](int ch) {
        for (size_t f = 0; f < out.size() / 2; ++f)
            if (out[2 * f + ch] != 0.0f) return long(f);
        return -1L;
    };
    EXPECT_EQ(first(0), 911);
    EXPECT_EQ(first(1), 1087);

    // A left tap of 100 frames at gain 0.5: 0.5 exactly at frame 100, whatever the pre-delay.
    for (float pre : {0.0f, 0.05f, 0.11f}) {
        auto e = Fresh();
        const EarlyReflectionSettings er{100.0f / 48000, 0, 0.5f, 0};
        e->Configure(Zone(1, 0, pre), er, kBlock);
        SilentBlock(*e);
        const auto o = Feed(*e, Zone(1, 0, pre), er, Impulse(2 * kBlock));
        EXPECT_EQ(o[2 * 100], 0.5f) << "pre-delay " << pre;
        // 512 frames end well before the shortest line's first output at 911, so the early tap is
        // the only thing that may be heard.
        for (size_t f = 0; f < 2 * kBlock; ++f)
            if (f != 100) {
                ASSERT_EQ(o[2 * f], 0.0f) << "frame " << f << " pre-delay " << pre;
            }
        // The right tap (delay 0, gain 0) stays silent.
        for (size_t f = 0; f < 2 * kBlock; ++f) ASSERT_EQ(o[2 * f + 1], 0.0f) << f;
    }
}

// Seconds until the backward-integrated energy of `y` falls 60 dB below its start.
double DecayTime(const std::vector<double>& y) {
    std::vector<double> e(y.size() + 1, 0.0);
    // Each entry holds the energy from that sample to the end, which gives a smooth falling curve
    // even though the response itself oscillates. The extra last entry is the zero the sum starts
    // from.
    for (size_t i = y.size(); i-- > 0;) e[i] = e[i + 1] + y[i] * y[i];
    for (size_t i = 0; i < y.size(); ++i)
        if (e[i] <= e[0] * 1e-6) return double(i) / 48000;
    return -1;
}

std::vector<double> MonoResponse(float decay, float highDecay, double seconds) {
    auto r = Fresh();
    r->Configure(Zone(decay, highDecay), {}, kBlock);
    SilentBlock(*r);
    // Rounds up to whole blocks, as Feed requires: 1.3 s is 62400 frames, or 243.75 blocks, so 244
    // blocks are run.
    const size_t frames = (size_t(seconds * 48000) / kBlock + 1) * kBlock;
    const auto out = Feed(*r, Zone(decay, highDecay), {}, Impulse(frames));
    std::vector<double> y(frames);
    for (size_t f = 0; f < frames; ++f) y[f] = double(out[2 * f]) + out[2 * f + 1];
    return y;
}

TEST(StereoReverbResponse, EnergyFallsBy60DecibelsInTheDecayTime) {
    for (float decay : {0.5f, 1.0f, 3.0f}) {
        // The response runs to twice the decay and a bit more. Cutting it near the decay time
        // would drop the missing tail from the sum and make the result too short.
        const double t = DecayTime(MonoResponse(decay, 0, 2.0 * decay + 0.3));
        EXPECT_NEAR(t, decay, 0.15 * decay) << "decay " << decay;
    }
}

// Four cascaded one-pole sections, low-pass or high-pass at `hz`.
std::vector<double> Band(std::vector<double> y, double hz, bool high) {
    // Smoothing coefficient of one section. A single pole falls only 6 dB per octave, so four in a
    // row are used to keep the bands apart.
    const double a = 1 - std::exp(-2 * M_PI * hz / 48000);
    for (int pass = 0; pass < 4; ++pass) {
        double s = 0;
        for (double& v : y) {
            s += a * (v - s);
            // The high-pass is the input minus its running low-pass. Each sample is overwritten in
            // place and becomes the next pass's input.
            v = high ? v - s : s;
        }
    }
    return y;
}

double WindowDb(const std::vector<double>& y, double from, double to) {
    double e = 0;
    for (size_t i = size_t(from * 48000); i < size_t(to * 48000); ++i) e += y[i] * y[i];
    // The tiny offset keeps the logarithm finite for a silent window, which reads as -3000 dB.
    return 10 * std::log10(e + 1e-300);
}

TEST(StereoReverbResponse, ShorterHighDecayEmptiesTheHighBandFaster) {
    auto drops = [](float highDecay) {
        const auto y = MonoResponse(2, highDecay, 0.6);
        const auto low = Band(y, 500, false), high = Band(y, 4000, true);
        // Both windows are 0.1 s long, so the difference of their levels is the fall over the 0.35
        // s between their starts.
        return std::pair{WindowDb(low, 0.05, 0.15) - WindowDb(low, 0.4, 0.5),
                         WindowDb(high, 0.05, 0.15) - WindowDb(high, 0.4, 0.5)};
    };
    const auto [lowDrop, highDrop] = drops(0.3f);
    // 0.35 s apart: about 10.5 dB at a 2 s decay, 70 dB at 0.3 s.
    EXPECT_GT(highDrop, lowDrop + 20) << "low " << lowDrop << " dB, high " << highDrop << " dB";
    const auto [evenLow, evenHigh] = drops(0);
    EXPECT_NEAR(evenHigh, evenLow, 6) << "one decay time for both bands";
}

TEST(StereoReverbLifecycle, ZoneEndFadesClearsAndRestartsFromSilence) {
    auto r = Fresh();
    std::mt19937 rng(1);
    std::vector<float> noise(2 * 8 * kBlock);
    for (float& v : noise) v = std::uniform_real_distribution<float>(-1, 1)(rng);
    Feed(*r, Zone(2), {0.01f, 0.01f, 0.5f, 0.5f}, noise);
    ASSERT_EQ(r->enabled, 1);

    // The zone ends: this block fades the wet gain to 0 while the tail still runs.
    std::vector<float> silent(2 * kBlock, 0.0f), out(2 * kBlock, 0.0f);
    r->Configure({}, {}, kBlock);
    EXPECT_EQ(r->enabled, 1);
    r->Process(silent.data(), out.data(), kBlock);
    EXPECT_EQ(r->wet, 0.0f);
    double head = 0, tail = 0;
    // Compares the first and last 16 frames of the fade. A straight fade over 256 frames leaves
    // the last 16 a gain of at most 16 / 256, about 0.06, far below the 0.2 allowed.
    for (uint32_t f = 0; f < 16; ++f) head += std::fabs(out[2 * f]) + std::fabs(out[2 * f + 1]);
    for (uint32_t f = kBlock - 16; f < kBlock; ++f) tail += std::fabs(out[2 * f]) + std::fabs(out[2 * f + 1]);
    EXPECT_GT(head, 0.0);
    EXPECT_LT(tail, head * 0.2);

    // The configure after that switches the network off and forgets the tail.
    r->Configure({}, {}, kBlock);
    EXPECT_EQ(r->enabled, 0);
    std::vector<float> after(2 * kBlock, 0.0f);
    // Loud input goes into the disabled reverb, so silence here shows that Process does nothing,
    // not that it had nothing to play.
    r->Process(noise.data(), after.data(), kBlock);
    for (float v : after) ASSERT_EQ(v, 0.0f);
    for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(r->damp[k], 0.0f);

    // A new zone starts from silence: nothing before line 0's first pass.
    r->Configure(Zone(1), {}, kBlock);
    SilentBlock(*r);
    const auto o = Feed(*r, Zone(1), {}, Impulse(8 * kBlock));
    // Any remainder of the old tail in the delay lines would come out within these frames, ahead
    // of the new impulse.
    for (size_t f = 0; f <= 910; ++f) ASSERT_EQ(o[2 * f], 0.0f) << f;
    for (size_t f = 0; f <= 910; ++f) ASSERT_EQ(o[2 * f + 1], 0.0f) << f;
    EXPECT_NE(o[2 * 911], 0.0f);
}

TEST(StereoReverbLifecycle, ClearKeepsTheDampCoefficient) {
    auto r = Fresh();
    Feed(*r, Zone(1), {}, Impulse(4 * kBlock));
    const float coef = r->dampCoef;
    r->Clear();
    // Configure is not seen to set this value; the test holds that Clear leaves the one from Init,
    // so a cleared reverb can take a new zone without another Init.
    EXPECT_EQ(r->dampCoef, coef);
    EXPECT_EQ(r->enabled, 0);
    EXPECT_EQ(r->wet, 0.0f);
    for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(r->lowGain[k], 0.0f);
    std::vector<float> out(2 * kBlock, 0.0f);
    r->Process(Impulse(kBlock).data(), out.data(), kBlock);  // disabled: adds nothing
    for (float v : out) ASSERT_EQ(v, 0.0f);
}

}  // namespace
