// One 256-frame render callback of 64 spatial resident voices (reverb on; 0, 16 or 64 of
// them through the HRTF) against the naive reference mixer of the tests in the same
// configurations. Before anything is timed the engine's output is checked against the
// reference's over 40 callbacks: bit for bit without reverb and HRTF, within 1e-5 with them. The counter "budget" is
// the share of one period's real time (5.33 ms at 48 kHz); "load" is the engine's own
// callbackLoad (percent) at the end of the run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "Audio/AudioEngine.h"
#include "Audio/HrtfDataset.h"
#include "Audio/ReferenceMixer.h"

using namespace Oskeldar::Quorvane::Audio;

namespace {

constexpr uint32_t kVoices = 64;
constexpr uint32_t kFrames = 256;
constexpr double kPeriodSeconds = kFrames / 48000.0;

void PutU32(std::vector<uint8_t>& o, uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(uint8_t(v >> (8 * i)));
}
void PutF32(std::vector<uint8_t>& o, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    PutU32(o, v);
}

// 72 x 14 directions of decaying random taps, delays up to 20 samples.
const HrtfDataset& Set() {
    static HrtfDataset set = [] {
        std::mt19937 rng(7);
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

const std::vector<float>& Clip() {
    static const std::vector<float> clip = [] {
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(-0.1f, 0.1f);
        std::vector<float> v(48000);
        for (float& f : v) f = u(rng);
        return v;
    }();
    return clip;
}

struct Scene {
    std::unique_ptr<AudioEngine> engine = std::make_unique<AudioEngine>();
    std::unique_ptr<Reference::Mixer> ref = std::make_unique<Reference::Mixer>();
    std::vector<SpatialEmitter> records;
    HrtfSpatializer backend;

    Scene(uint32_t hrtfVoices, bool reverbOn) {
        backend.SetDataset(&Set());
        if (hrtfVoices) {
            engine->spatializer = &backend;
            ref->dataset = &Set();
        }
        for (uint32_t i = 0; i < kVoices; ++i) {
            const VoiceHandle h = engine->PlayResident(Clip().data(), 48000, 1, uint8_t(i % 4), 1, i * 700);
            ref->Play(h, Clip().data(), nullptr, 48000, 1, i % 4, true, i * 700, true, 1.0f);
            SpatialEmitter e;
            e.voice = h;
            e.position[0] = float(i % 8) - 3.5f;
            e.position[2] = float(i / 8) + 0.5f;
            e.velocity[0] = 0.5f * float(i % 5);
            e.pitchMultiplier = 0.8f + 0.01f * float(i);
            e.reverbSend = reverbOn ? 0.3f : 0.0f;
            e.hrtfWanted = i < hrtfVoices ? 1 : 0;
            records.push_back(e);
        }
        ReverbSettings reverb;
        if (reverbOn) reverb = {1.5f, 0.8f, 0.02f, 0.4f, 0.4f};
        ListenerPose pose;
        engine->PublishSnapshot(pose, records.data(), kVoices, 343, 1, reverb, {});
        ref->Publish(pose, records, reverb);
    }
};

// Fails the program when the engine and the reference disagree: in any bit without reverb
// and HRTF, by more than 1e-5 with them.
void CheckAgreement() {
    static bool done = false;
    if (done) return;
    done = true;
    for (const auto& [hrtfVoices, reverbOn] : {std::pair<uint32_t, bool>{0, false}, {64, true}}) {
        Scene s(hrtfVoices, reverbOn);
        std::vector<float> a(2 * kFrames), b(2 * kFrames);
        for (int cb = 0; cb < 40; ++cb) {
            s.engine->RenderCallback(a.data(), kFrames);
            s.ref->Render(b.data(), kFrames);
            s.engine->DrainNotes();
            float largest = 0;
            for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::fabs(a[i] - b[i]));
            const bool exact = std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
            if (hrtfVoices == 0 ? !exact : !(largest <= 1e-5f)) {
                std::fprintf(stderr, "bench: the mixer and the reference mixer differ in callback %d (%g)\n", cb,
                             double(largest));
                std::exit(1);
            }
        }
    }
}

void Budget(benchmark::State& state) {
    state.counters["budget"] = benchmark::Counter(kPeriodSeconds, benchmark::Counter::kIsIterationInvariantRate |
                                                                      benchmark::Counter::kInvert);
}

void BM_RenderCallback(benchmark::State& state) {
    CheckAgreement();
    Scene s(uint32_t(state.range(0)), state.range(1) != 0);
    std::vector<float> out(2 * kFrames);
    uint32_t n = 0;
    for (auto _ : state) {
        s.engine->RenderCallback(out.data(), kFrames);
        if (++n % 64 == 0) s.engine->DrainNotes();
        benchmark::DoNotOptimize(out.data());
    }
    Budget(state);
    state.counters["load"] = s.engine->CallbackLoad();
}
BENCHMARK(BM_RenderCallback)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({16, 1})
    ->Args({64, 1})
    ->ArgNames({"hrtf", "reverb"});

void BM_ReferenceMixer(benchmark::State& state) {
    CheckAgreement();
    Scene s(uint32_t(state.range(0)), state.range(1) != 0);
    std::vector<float> out(2 * kFrames);
    for (auto _ : state) {
        s.ref->Render(out.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    Budget(state);
}
BENCHMARK(BM_ReferenceMixer)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({16, 1})
    ->Args({64, 1})
    ->ArgNames({"hrtf", "reverb"});

}  // namespace
