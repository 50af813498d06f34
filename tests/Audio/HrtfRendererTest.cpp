// The HRTF renderer against a naive model written here in double precision: direct 128-tap
// convolution of the whole input stream with an integer plus linearly interpolated
// fractional ear delay, and the one-block linear crossfade on a change of direction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Audio/HrtfDataset.h"
#include "Audio/HrtfImage.h"
#include "Audio/HrtfRenderer.h"
#include "Audio/Spatializer.h"
#include "Audio/StereoReverb.h"
#include "Support/AllocationCounter.h"

using namespace Oskeldar::Quorvane::Audio;
using namespace QvAudioTest;

namespace {

// File-order tap k of direction d, ear e: a decaying ring, different per direction and ear.
float TapValue(uint32_t d, uint32_t e, uint32_t k) {
    // At tap 127 the envelope is still exp(-3.175), about 0.04, far above the tests' tolerances,
    // so a filter cut short or read backwards shows up as an error.
    return float(std::sin(0.37 * k + 1.3 * d + 2.1 * e + 0.5) * std::exp(-double(k) / 40.0));
}

// Directions past the end of `delays` get delay 0, so an empty list gives a set without ear
// delays. The taps come from TapValue, the same function ReferenceEar uses, which is what makes
// the two comparable.
std::unique_ptr<HrtfDataset> MakeSet(uint32_t azimuths, uint32_t elevations, float start, float step,
                                     std::vector<float> delays) {
    HrtfImageSpec s;
    s.azimuths = azimuths;
    s.elevations = elevations;
    s.elevationStart = start;
    s.elevationStep = step;
    s.delay = [delays](uint32_t d) { return d < delays.size() ? delays[d] : 0.0f; };
    s.tap = TapValue;
    const auto image = MakeHrtfImage(s);
    auto set = std::make_unique<HrtfDataset>();
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. A failed parse
    // is reported and the set is still returned.
    EXPECT_EQ(set->Parse(image.data(), image.size()), HrtfLoadResult::Ok);
    return set;
}

// Ear e of direction d over the whole stream x: y(t) = (1 - f) B(t) + f B(t - 1) with
// B(t) = sum h[m] x(t - b - m), b and f the integer and fractional parts of the ear's delay.
std::vector<double> ReferenceEar(const std::vector<double>& x, uint32_t d, uint32_t e, double delay) {
    // The sign picks the ear: a negative delay holds back the left ear, a positive one the right,
    // and the other ear gets 0. With -10.5 the left ear has b = 10 and f = 0.5, the mean of B(t)
    // and B(t - 1).
    const double earDelay = std::max(e == 0 ? -delay : delay, 0.0);
    const long b = long(std::floor(earDelay));
    const double f = earDelay - double(b);
    // Samples outside the stream read as 0, matching a voice whose history starts silent. B(-1),
    // needed at t = 0, is therefore 0 too.
    auto at = [&](long t) { return t >= 0 && t < long(x.size()) ? x[size_t(t)] : 0.0; };
    auto B = [&](long t) {
        double sum = 0;
        for (long m = 0; m < 128; ++m) sum += double(TapValue(d, e, uint32_t(m))) * at(t - b - m);
        return sum;
    };
    std::vector<double> y(x.size());
    for (long t = 0; t < long(x.size()); ++t) y[size_t(t)] = (1 - f) * B(t) + f * B(t - 1);
    return y;
}

// A fresh renderer for each test or case that builds one, so no voice history or direction carries
// over. Init runs before any voice is used.
struct Fixture {
    std::unique_ptr<HrtfRenderer> r = std::make_unique<HrtfRenderer>();
    Fixture() { r->Init(); }
};

// Straight ahead in a one-row set of A columns: column 0.
constexpr float kAhead[3] = {0, 0, 1};

// Renders `x` in blocks of the given sizes (repeating) and returns the interleaved output.
std::vector<float> RenderStream(HrtfRenderer& r, const HrtfDataset& set, const std::vector<double>& x,
                                std::vector<uint32_t> blocks, float fill = 0.0f) {
    // `fill` is what the buffer holds before rendering. A value other than 0 shows whether Render
    // adds to the output or overwrites it.
    std::vector<float> out(2 * x.size(), fill);
    std::vector<float> in(x.begin(), x.end());
    size_t t = 0;
    for (size_t i = 0; t < x.size(); ++i) {
        // The last block shrinks to what is left: 600 samples in blocks of {40, 256, 3} run as 40,
        // 256, 3, 40, 256, 3, 2.
        const uint32_t n = uint32_t(std::min<size_t>(blocks[i % blocks.size()], x.size() - t));
        // The direction is set before each block, but it stays the same, so no fade mixes into the
        // result and the stream can be compared with one fixed filter.
        r.SetDirection(3, &set, kAhead[0], kAhead[1], kAhead[2]);
        r.Render(3, &set, in.data() + t, out.data() + 2 * t, n);
        t += n;
    }
    return out;
}

// The block is twice the filter's length, so the test also checks that the output falls back to
// the fill value after tap 127.
TEST(HrtfRenderer, ImpulseReproducesTheTapsAddedToTheOutput) {
    auto set = MakeSet(1, 1, 0, 10, {0});
    Fixture f;
    std::vector<double> x(256, 0.0);
    x[0] = 1.0;
    const auto out = RenderStream(*f.r, *set, x, {256}, 0.25f);
    for (uint32_t i = 0; i < 256; ++i) {
        const float l = i < 128 ? TapValue(0, 0, i) : 0.0f, rr = i < 128 ? TapValue(0, 1, i) : 0.0f;
        ASSERT_NEAR(out[2 * i], 0.25f + l, 1e-6) << i;
        ASSERT_NEAR(out[2 * i + 1], 0.25f + rr, 1e-6) << i;
    }
}

TEST(HrtfRenderer, EarDelaysMatchTheReference) {
    // The delays cover both signs, whole and fractional values, and sizes up to 63. With 63 and
    // 128 taps an output sample reaches 190 samples back, across several blocks of 64, so the
    // history must survive from call to call.
    struct Case {
        float delay;
        std::vector<uint32_t> blocks;
    } cases[] = {
        {-10, {256}}, {10, {256}}, {10.5f, {256}}, {-10.5f, {128}}, {0.25f, {97}}, {63, {64}}, {-63, {64}},
        {62.75f, {40, 256, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "delay " << c.delay << " first block " << c.blocks[0]);
        auto set = MakeSet(1, 1, 0, 10, {c.delay});
        Fixture f;
        std::vector<double> x(600, 0.0);
        // The impulse sits at frame 30 to leave silence before it. The second, negative one makes
        // the overlap of neighbouring responses count.
        x[30] = 1.0;
        x[31] = -0.5;
        const auto out = RenderStream(*f.r, *set, x, c.blocks);
        const auto left = ReferenceEar(x, 0, 0, c.delay), right = ReferenceEar(x, 0, 1, c.delay);
        for (size_t t = 0; t < x.size(); ++t) {
            ASSERT_NEAR(out[2 * t], left[t], 1e-6) << "left " << t;
            ASSERT_NEAR(out[2 * t + 1], right[t], 1e-6) << "right " << t;
        }
        // The delayed ear is silent until the impulse arrives, the other starts at once.
        const int whole = int(std::fabs(c.delay));
        // A delay of 0.25 has no whole part, so both ears start at frame 30 and the arrival checks
        // are skipped. With 62.75 the right ear starts at frame 92, with a quarter of tap 0,
        // because 1 - f is 0.25.
        const size_t delayedEar = c.delay < 0 ? 0 : 1;
        if (whole > 0) {
            for (int t = 0; t < 30 + whole; ++t) ASSERT_EQ(out[2 * t + delayedEar], 0.0f) << t;
            EXPECT_NE(out[2 * (30 + whole) + delayedEar], 0.0f);
            // At frame 30 the undelayed ear has met just the first impulse, so its output is tap 0
            // alone.
            EXPECT_NEAR(out[2 * 30 + (1 - delayedEar)], TapValue(0, uint32_t(1 - delayedEar), 0), 1e-6);
        }
    }
}

TEST(HrtfRenderer, RandomInputAgreesWithTheReference) {
    auto set = MakeSet(1, 1, 0, 10, {7.25f});
    Fixture f;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1, 1);
    const std::vector<uint32_t> blocks = {256, 100, 7, 256, 191, 1, 256, 64, 256, 255};
    size_t total = 0;
    // The ten sizes add up to 1642, so two rounds give 3284 samples and the stream ends on a block
    // boundary.
    for (int i = 0; i < 20; ++i) total += blocks[i % blocks.size()];
    std::vector<double> x(total);
    for (double& v : x) v = u(rng);
    const auto out = RenderStream(*f.r, *set, x, blocks);
    for (uint32_t e = 0; e < 2; ++e) {
        const auto ref = ReferenceEar(x, 0, e, 7.25);
        double err = 0, energy = 0;
        for (size_t t = 0; t < x.size(); ++t) {
            err += (out[2 * t + e] - ref[t]) * (out[2 * t + e] - ref[t]);
            energy += ref[t] * ref[t];
        }
        // The error is relative, the root of error energy over reference energy, so it doesn't
        // depend on the signal's level. The energy check below keeps the ratio from resting on a
        // near-silent reference.
        EXPECT_LT(std::sqrt(err / energy), 1e-5) << "ear " << e;
        EXPECT_GT(energy, 1.0);
    }
}

TEST(HrtfRenderer, DirectionChoice) {
    // 72 columns of 5 degrees, 14 rows from -40 to 90 degrees.
    auto set = MakeSet(72, 14, -40, 10, {});
    const double rad = M_PI / 180;
    // Expected values follow from rounding to the grid. 359 degrees is 71.8 columns, which rounds
    // to 72 and wraps to 0, while 357 is 71.4 and stays at 71. Row 4 is elevation 0, (0 + 40) /
    // 10, and 24 degrees gives 6.4, so row 6. The zero and NaN vectors must come out as straight
    // ahead.
    struct Case {
        const char* what;
        float x, y, z;
        uint32_t column, row;
    } cases[] = {
        {"ahead", 0, 0, 1, 0, 4},
        {"zero vector", 0, 0, 0, 0, 4},
        {"right", 1, 0, 0, 18, 4},
        {"behind", 0, 0, -1, 36, 4},
        {"left", -1, 0, 0, 54, 4},
        {"359 degrees", float(std::sin(359 * rad)), 0, float(std::cos(359 * rad)), 0, 4},
        {"357 degrees", float(std::sin(357 * rad)), 0, float(std::cos(357 * rad)), 71, 4},
        {"2.5 degrees rounds away from zero", float(std::sin(2.6 * rad)), 0, float(std::cos(2.6 * rad)), 1, 4},
        {"up", 0, 1, 0, 0, 13},
        {"down", 0, -1, 0, 0, 0},
        {"24 degrees up ahead", 0, float(std::sin(24 * rad)), float(std::cos(24 * rad)), 0, 6},
        {"NaN vector", NAN, 0, 1, 0, 4},
    };
    Fixture f;
    for (const Case& c : cases) {
        f.r->SetDirection(9, set.get(), c.x, c.y, c.z);
        // Directions are numbered row by row, so "right" is 4 * 72 + 18 = 306. The choice is
        // visible as soon as SetDirection returns, with no Render in between.
        EXPECT_EQ(f.r->voices[9].currentDirection, c.row * 72 + c.column) << c.what;
    }
    // The same choice in a single-row set ignores elevation.
    auto flat = MakeSet(4, 1, 0, 10, {});
    f.r->SetDirection(1, flat.get(), 0, 1, 0);
    EXPECT_EQ(f.r->voices[1].currentDirection, 0u);
}

TEST(HrtfRenderer, ChangeOfDirectionFadesAcrossOneBlock) {
    // Four columns: ahead is direction 0, right direction 1; different taps and delays.
    auto set = MakeSet(4, 1, 0, 10, {3, -5.5f, 0, 0});
    Fixture f;
    const uint32_t n = 200;
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> x(3 * n);
    for (double& v : x) v = u(rng);
    std::vector<float> in(x.begin(), x.end()), out(6 * n, 0.0f);
    // The third block repeats the second's direction, to show that the fade lasts one block and
    // the new filter then runs alone.
    const float dirs[3][3] = {{0, 0, 1}, {1, 0, 0}, {1, 0, 0}};
    for (uint32_t b = 0; b < 3; ++b) {
        f.r->SetDirection(0, set.get(), dirs[b][0], dirs[b][1], dirs[b][2]);
        // The first direction a voice gets doesn't fade, since there is no earlier filter to fade
        // from.
        EXPECT_EQ(f.r->voices[0].crossfade, b == 1 ? 1 : 0) << "block " << b;
        f.r->Render(0, set.get(), in.data() + b * n, out.data() + 2 * b * n, n);
    }
    const float delays[2] = {3, -5.5f};
    for (uint32_t e = 0; e < 2; ++e) {
        // Both references run over the whole stream: the new filter must already see the samples
        // from before the change, not start from silence at frame n.
        const auto oldRef = ReferenceEar(x, 0, e, delays[0]), newRef = ReferenceEar(x, 1, e, delays[1]);
        for (uint32_t t = 0; t < 3 * n; ++t) {
            double want = t < n ? oldRef[t] : newRef[t];
            if (t >= n && t < 2 * n) {
                // The weight runs from 0 to 199/200 and never reaches 1 inside the block. Frame
                // 300 has w = 0.5, and the new filter has full weight from frame 400.
                const double w = double(t - n) / n;
                want = oldRef[t] + w * (newRef[t] - oldRef[t]);
            }
            ASSERT_NEAR(out[2 * t + e], want, 2e-6) << "ear " << e << " frame " << t;
        }
        EXPECT_NEAR(out[2 * n + e], oldRef[n], 1e-6);  // the fade's first sample is the old filter's
    }
}

TEST(HrtfRenderer, RendersAtMost256FramesAndIgnoresBadCalls) {
    auto set = MakeSet(1, 1, 0, 10, {2});
    HrtfDataset empty;
    Fixture f;
    std::vector<float> in(300, 0.5f), out(600, 7.0f);
    f.r->SetDirection(2, set.get(), 0, 0, 1);
    f.r->Render(2, set.get(), in.data(), out.data(), 300);
    // 256 frames fill 512 interleaved floats, so index 511 is the last one written and 512 onwards
    // must keep the marker value 7.
    for (size_t i = 512; i < 600; ++i) ASSERT_EQ(out[i], 7.0f) << i;
    EXPECT_NE(out[511], 7.0f);

    // A copy of the voice, taken after a valid render so that its history isn't blank. The calls
    // below pass a voice index of 128, an unparsed set, null pointers or zero frames, and must
    // change neither this state nor the output.
    const HrtfVoiceState before = f.r->voices[2];
    const std::vector<float> kept = out;
    f.r->Render(128, set.get(), in.data(), out.data(), 64);
    f.r->Render(2, &empty, in.data(), out.data(), 64);
    f.r->Render(2, nullptr, in.data(), out.data(), 64);
    f.r->Render(2, set.get(), nullptr, out.data(), 64);
    f.r->Render(2, set.get(), in.data(), nullptr, 64);
    f.r->Render(2, set.get(), in.data(), out.data(), 0);
    f.r->SetDirection(128, set.get(), 1, 0, 0);
    f.r->SetDirection(2, &empty, 1, 0, 0);
    f.r->ResetVoice(128);
    EXPECT_EQ(out, kept);
    const HrtfVoiceState& after = f.r->voices[2];
    EXPECT_EQ(std::memcmp(before.history, after.history, sizeof before.history), 0);
    EXPECT_EQ(before.currentDirection, after.currentDirection);
    EXPECT_EQ(before.previousDirection, after.previousDirection);
    EXPECT_EQ(before.currentDelay, after.currentDelay);
    EXPECT_EQ(before.previousDelay, after.previousDelay);
    EXPECT_EQ(before.initialised, after.initialised);
    EXPECT_EQ(before.crossfade, after.crossfade);
}

TEST(HrtfRenderer, ResetVoiceStartsFromSilence) {
    auto set = MakeSet(2, 1, 0, 10, {-4, 9});
    Fixture f;
    std::vector<float> noise(256);
    std::mt19937 rng(3);
    for (float& v : noise) v = std::uniform_real_distribution<float>(-1, 1)(rng);
    std::vector<float> scratchOut(512, 0.0f);
    // Behind is column 1 of two, and the noise block leaves the voice with both a direction and a
    // full history for the reset to clear.
    f.r->SetDirection(5, set.get(), 0, 0, -1);  // direction 1
    f.r->Render(5, set.get(), noise.data(), scratchOut.data(), 256);
    f.r->ResetVoice(5);
    std::vector<double> x(256, 0.0);
    x[0] = 1.0;
    std::vector<float> in(x.begin(), x.end()), out(512, 0.0f);
    f.r->SetDirection(5, set.get(), 0, 0, 1);  // direction 0, no fade after the reset
    EXPECT_EQ(f.r->voices[5].crossfade, 0);
    f.r->Render(5, set.get(), in.data(), out.data(), 256);
    // The reference assumes silence before the impulse, so any noise left in the history would
    // show in the first frames of the output.
    const auto left = ReferenceEar(x, 0, 0, -4), right = ReferenceEar(x, 0, 1, -4);
    for (size_t t = 0; t < 256; ++t) {
        ASSERT_NEAR(out[2 * t], left[t], 1e-6) << t;
        ASSERT_NEAR(out[2 * t + 1], right[t], 1e-6) << t;
    }
}

// Both arrays are read in the same order. Convolution pairs the newest sample with tap 0, so
// whoever calls DotTaps has to supply one of the two reversed in time.
TEST(HrtfRenderer, DotTapsIsTheForwardDotProduct) {
    float a[128], t[128];
    double want = 0;
    for (int k = 0; k < 128; ++k) {
        a[k] = float(std::cos(k * 0.7));
        t[k] = float(std::sin(k * 0.3 + 1));
        want += double(a[k]) * t[k];
    }
    EXPECT_NEAR(HrtfRenderer::DotTaps(a, t), want, 1e-5);
}

}  // namespace


namespace {

// The audio-thread paths (direction choice, rendering, spatialising, the reverb) allocate
// nothing once their objects exist.
TEST(AudioThreadPaths, AllocateNothing) {
    auto set = MakeSet(8, 3, -10, 10, {2, -3, 4.5f});
    Fixture f;
    auto reverb = std::make_unique<StereoReverb>();
    reverb->Init();
    HrtfSpatializer::Instance().SetDataset(set.get());
    std::vector<float> in(2 * 256, 0.25f), out(2 * 256, 0.0f);
    SpatialEmitter emitters[10];
    // The count is taken after the set, renderer, reverb and buffers exist, so their own
    // allocations stay out of it.
    const uint64_t before = QvTest::AllocationCount();
    for (uint32_t b = 0; b < 4; ++b) {
        for (uint32_t v = 0; v < 8; ++v) {
            // The directions change between blocks, so fades are covered too: voice 4 has x = 0
            // and goes from behind at z = -1 to ahead at z = 1.
            f.r->SetDirection(v, set.get(), float(v) - 4, 0.5f, float(b) - 1);
            f.r->Render(v, set.get(), in.data(), out.data(), 256);
            SpatializerOutput o;
            HrtfSpatializer::Instance().Spatialize({float(v), 0, 1, 3, 0, 1}, o);
        }
        SelectHrtfEmitters(emitters, 10, {0, 0, 0}, 4);
        reverb->Configure({1, 0.5f, 0.01f, 0.5f, 1}, {0.01f, 0.02f, 0.3f, 0.3f}, 256);
        reverb->Process(in.data(), out.data(), 256);
    }
    EXPECT_EQ(QvTest::AllocationCount() - before, 0u);
    // The spatializer is a shared instance and `set` dies with this test, so the pointer is
    // cleared first. The check above is an EXPECT, so this line runs even when it fails.
    HrtfSpatializer::Instance().SetDataset(nullptr);
}

}  // namespace
