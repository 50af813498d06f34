// The HRTF renderer for 64 voices of 256-frame blocks (steady, and with every voice
// crossfading) against a naive scalar convolution, and the stereo reverb per 256-frame
// block. Before anything is timed the renderer's output is checked against the naive one
// within 1e-5 relative RMS. The counter "budget" is the share of one 256-frame block's real
// time (5.33 ms at 48 kHz) that the work takes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Audio/HrtfDataset.h"
#include "Audio/HrtfRenderer.h"
#include "Audio/StereoReverb.h"

using namespace Oskeldar::Quorvane::Audio;

namespace {

constexpr uint32_t kVoices = 64;
constexpr uint32_t kFrames = 256;
constexpr double kBlockSeconds = kFrames / 48000.0;

void PutU32(std::vector<uint8_t>& o, uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(uint8_t(v >> (8 * i)));
}
void PutF32(std::vector<uint8_t>& o, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    PutU32(o, v);
}

// 72 x 14 directions of decaying random taps and delays up to 20 samples.
const HrtfDataset& Set() {
    static HrtfDataset set = [] {
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(-1, 1);
        const uint32_t a = 72, e = 14, n = a * e;
        std::vector<uint8_t> img = {'Q', 'V', 'H', 'R', 'T', 'F', '0', '1'};
        for (uint32_t v : {48000u, 128u, a, e}) PutU32(img, v);
        PutF32(img, -40);
        PutF32(img, 10);
        PutU32(img, 0);
        PutU32(img, 0);
        for (uint32_t d = 0; d < n; ++d) PutF32(img, 20 * u(rng));
        for (uint32_t i = 0; i < 2 * n * 128; ++i) PutF32(img, u(rng) * std::exp(-float(i % 128) / 30));
        HrtfDataset s;
        if (s.Parse(img.data(), img.size()) != HrtfLoadResult::Ok) std::abort();
        return s;
    }();
    return set;
}

// The naive model: per voice a plain history of every input sample, per output sample a
// scalar loop over the file-order taps with the integer and linearly interpolated delay.
struct NaiveVoice {
    std::vector<float> x = std::vector<float>(192, 0.0f);
};

void NaiveRender(NaiveVoice& v, uint32_t direction, const float* in, float* out, uint32_t n) {
    const HrtfDataset& s = Set();
    const size_t base = v.x.size();
    v.x.insert(v.x.end(), in, in + n);
    const float delay = s.delays[direction];
    for (uint32_t e = 0; e < 2; ++e) {
        const float* r = s.Taps(direction, e);  // reversed: r[127 - m] is file tap m
        const float d = std::max(e == 0 ? -delay : delay, 0.0f);
        const long b = long(d);
        const float f = d - float(b);
        auto B = [&](long t) {
            float sum = 0;
            for (long m = 0; m < 128; ++m) sum += r[127 - m] * v.x[size_t(t - b - m)];
            return sum;
        };
        for (uint32_t i = 0; i < n; ++i) {
            const long t = long(base + i);
            const float cur = B(t);
            out[2 * i + e] += cur + f * (B(t - 1) - cur);
        }
    }
    v.x.erase(v.x.begin(), v.x.end() - 192);
}

std::vector<float> Noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> v(n);
    for (float& f : v) f = u(rng);
    return v;
}

uint32_t DirectionOf(uint32_t voice) { return (voice * 37) % 1008; }

// Listener-space vector that lands on a voice's direction (column c, row r of the set).
void Aim(HrtfRenderer& r, uint32_t voice, uint32_t direction) {
    const double az = (direction % 72) * 5 * M_PI / 180, el = (-40.0 + 10 * (direction / 72)) * M_PI / 180;
    r.SetDirection(voice, &Set(), float(std::cos(el) * std::sin(az)), float(std::sin(el)),
                   float(std::cos(el) * std::cos(az)));
}

// Fails the program when the renderer and the naive model disagree.
void CheckAgreement() {
    static bool done = false;
    if (done) return;
    done = true;
    auto r = std::make_unique<HrtfRenderer>();
    r->Init();
    NaiveVoice naive;
    const uint32_t voice = 5, dir = 200;
    double err = 0, energy = 0;
    for (int b = 0; b < 8; ++b) {
        const auto in = Noise(kFrames, 100 + b);
        std::vector<float> a(2 * kFrames, 0.0f), n(2 * kFrames, 0.0f);
        Aim(*r, voice, dir);
        if (r->voices[voice].currentDirection != dir) std::abort();
        r->Render(voice, &Set(), in.data(), a.data(), kFrames);
        NaiveRender(naive, dir, in.data(), n.data(), kFrames);
        for (size_t i = 0; i < a.size(); ++i) {
            err += double(a[i] - n[i]) * (a[i] - n[i]);
            energy += double(n[i]) * n[i];
        }
    }
    const double rel = std::sqrt(err / energy);
    if (!(rel < 1e-5)) {
        std::fprintf(stderr, "bench: renderer and naive convolution differ (relative RMS %g)\n", rel);
        std::exit(1);
    }
}

void Budget(benchmark::State& state) {
    state.counters["budget"] = benchmark::Counter(kBlockSeconds, benchmark::Counter::kIsIterationInvariantRate |
                                                                     benchmark::Counter::kInvert);
}

void BM_HrtfRender64Voices(benchmark::State& state) {
    CheckAgreement();
    const bool fading = state.range(0) != 0;
    auto r = std::make_unique<HrtfRenderer>();
    r->Init();
    const auto in = Noise(kFrames, 1);
    std::vector<float> out(2 * kFrames, 0.0f);
    uint32_t flip = 0;
    for (uint32_t v = 0; v < kVoices; ++v) Aim(*r, v, DirectionOf(v));
    for (auto _ : state) {
        for (uint32_t v = 0; v < kVoices; ++v) {
            if (fading) Aim(*r, v, (DirectionOf(v) + 1 + (flip & 1)) % 1008);
            r->Render(v, &Set(), in.data(), out.data(), kFrames);
        }
        ++flip;
        benchmark::DoNotOptimize(out.data());
    }
    Budget(state);
}
BENCHMARK(BM_HrtfRender64Voices)->Arg(0)->Arg(1)->ArgName("crossfade");

void BM_NaiveConvolution64Voices(benchmark::State& state) {
    CheckAgreement();
    std::vector<NaiveVoice> voices(kVoices);
    const auto in = Noise(kFrames, 1);
    std::vector<float> out(2 * kFrames, 0.0f);
    for (auto _ : state) {
        for (uint32_t v = 0; v < kVoices; ++v) NaiveRender(voices[v], DirectionOf(v), in.data(), out.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    Budget(state);
}
BENCHMARK(BM_NaiveConvolution64Voices);

void BM_StereoReverbBlock(benchmark::State& state) {
    auto r = std::make_unique<StereoReverb>();
    r->Init();
    const auto in = Noise(2 * kFrames, 2);
    std::vector<float> out(2 * kFrames, 0.0f);
    const ReverbSettings zone{2.0f, 0.8f, 0.02f, 0.5f, 0.7f};
    const EarlyReflectionSettings early{0.011f, 0.017f, 0.4f, 0.35f};
    for (auto _ : state) {
        r->Configure(zone, early, kFrames);
        r->Process(in.data(), out.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    Budget(state);
}
BENCHMARK(BM_StereoReverbBlock);

}  // namespace
