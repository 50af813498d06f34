// Decoding into 48 kHz float against sox (libsox linked in: its reader and `rate -v` into a
// sink effect): a 60 s stereo Ogg Vorbis file at 44.1 kHz and a 60 s stereo 16-bit WAV at
// 44.1 kHz, made by the sox program at start. Before anything is timed, our output is
// checked against sox's within -60 dB; the counter "realtime" is seconds of audio decoded
// per second.
#include <benchmark/benchmark.h>
#include <sox.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Audio/Decoder.h"

using namespace Oskeldar::Quorvane::Audio;

namespace {

// The initializer runs on the first call only, so all fixtures share one folder per process.
// mkdtemp writes the generated name over the Xs, which is why the template is a writable array and
// not a literal.
const std::string& Folder() {
    static std::string folder = [] {
        char t[] = "/tmp/qv-audio-bench-XXXXXX";
        return std::string(mkdtemp(t) ? t : "");
    }();
    return folder;
}

// The args precede the output path, so sox applies them to the file it writes. A failed command is
// only reported here; without a file both decoders return nothing and Agree stops the benchmark.
std::string Fixture(const char* name, const char* args) {
    const std::string path = Folder() + "/" + name;
    const std::string cmd = "sox -r 44100 -c 2 -n " + std::string(args) + " '" + path +
                            "' synth 60 sine 440 sine 3000 pinknoise gain -8 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "bench: sox could not make %s\n", path.c_str());
    return path;
}

std::vector<float> Ours(const std::string& path) {
    std::vector<float> out;
    auto d = Decoder::OpenFile(path, 2);
    if (!d) return out;
    // Read counts frames, not floats: 8192 stereo frames need 16384 floats, and n frames append 2
    // * n.
    std::vector<float> buf(2 * 8192);
    while (uint64_t n = d->Read(buf.data(), 8192)) out.insert(out.end(), buf.begin(), buf.begin() + long(2 * n));
    return out;
}

// Where SinkFlow appends. Sox points it at its own local vector, so it is valid only during that
// call and two calls must not overlap.
std::vector<float>* g_sink = nullptr;

int SinkFlow(sox_effect_t*, const sox_sample_t* ibuf, sox_sample_t*, size_t* isamp, size_t* osamp) {
    // Samples are signed 32-bit, so 1073741824 becomes 0.5. Leaving *isamp unchanged reports the
    // whole input as consumed.
    for (size_t i = 0; i < *isamp; ++i) g_sink->push_back(float(double(ibuf[i]) / 2147483648.0));
    *osamp = 0;
    return SOX_SUCCESS;
}

const sox_effect_handler_t* SinkHandler() {
    // SOX_EFF_MCHAN makes libsox hand over interleaved channels in one flow rather than run one
    // flow per channel, matching the layout Ours returns.
    static sox_effect_handler_t h = {"qv_sink", nullptr, SOX_EFF_MCHAN, nullptr, nullptr, SinkFlow, nullptr, nullptr, nullptr, 0};
    return &h;
}

std::vector<float> Sox(const std::string& path) {
    std::vector<float> out;
    g_sink = &out;
    sox_format_t* in = sox_open_read(path.c_str(), nullptr, nullptr, nullptr);
    if (!in) return out;
    sox_signalinfo_t target = in->signal;
    target.rate = 48000;
    sox_effects_chain_t* chain = sox_create_effects_chain(&in->encoding, nullptr);
    sox_signalinfo_t signal = in->signal;
    char* args[2];
    sox_effect_t* e = sox_create_effect(sox_find_effect("input"));
    // The "input" effect takes the open format handle itself, passed as if it were an option
    // string.
    args[0] = reinterpret_cast<char*>(in);
    sox_effect_options(e, 1, args);
    sox_add_effect(chain, e, &signal, &in->signal);
    // sox_add_effect has copied the effect into the chain, so only the outer allocation is
    // released.
    free(e);
    e = sox_create_effect(sox_find_effect("rate"));
    char v[] = "-v";
    args[0] = v;
    sox_effect_options(e, 1, args);
    sox_add_effect(chain, e, &signal, &target);
    free(e);
    e = sox_create_effect(SinkHandler());
    sox_add_effect(chain, e, &signal, &target);
    free(e);
    sox_flow_effects(chain, nullptr, nullptr);
    sox_delete_effects_chain(chain);
    sox_close(in);
    return out;
}

bool Agree(const std::vector<float>& a, const std::vector<float>& b, const char* what) {
    if (a.size() < 96000 || b.size() < 96000) {
        std::fprintf(stderr, "bench: %s decoded to %zu and %zu samples\n", what, a.size(), b.size());
        return false;
    }
    double e = 0, s = 0;
    // Skips 10000 stereo frames at either end, where resampler edges may differ. The 96000 minimum
    // leaves at least 56000 values to compare.
    for (size_t i = 20000; i + 20000 < std::min(a.size(), b.size()); ++i) {
        e += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
        s += double(b[i]) * b[i];
    }
    // A ratio of energies, hence 10 and not 20: -60 dB means an error energy of one millionth.
    // Identical output gives minus infinity and passes.
    const double db = 10 * std::log10(e / s);
    if (db > -60) std::fprintf(stderr, "bench: %s differs from sox by %.1f dB\n", what, db);
    return db <= -60;
}

void Run(benchmark::State& state, const std::string& path, bool ours) {
    static bool init = sox_init() == SOX_SUCCESS;
    if (!init) return state.SkipWithError("sox_init failed");
    if (!Agree(Ours(path), Sox(path), path.c_str())) return state.SkipWithError("our decode does not agree with sox's");
    for (auto _ : state) {
        // Opening the file and growing the vector are timed for both sides.
        std::vector<float> out = ours ? Ours(path) : Sox(path);
        benchmark::DoNotOptimize(out.data());
    }
    // Ten iterations in two seconds would show as 300.
    state.counters["realtime"] = benchmark::Counter(60.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_OggOurs(benchmark::State& s) { Run(s, Fixture("a.ogg", "-C 5"), true); }
void BM_OggSox(benchmark::State& s) { Run(s, Fixture("a.ogg", "-C 5"), false); }
void BM_WavOurs(benchmark::State& s) { Run(s, Fixture("a.wav", "-b 16"), true); }
void BM_WavSox(benchmark::State& s) { Run(s, Fixture("a.wav", "-b 16"), false); }

}  // namespace

BENCHMARK(BM_OggOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OggSox)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WavOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WavSox)->Unit(benchmark::kMillisecond);
