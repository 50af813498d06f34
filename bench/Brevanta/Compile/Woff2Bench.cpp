// WOFF2 decoding through Woff2DecodeCallback against Debian's woff2_decompress on the same
// files (the samples the decoder tests make), and AppendCompactNumber against
// snprintf("%.6f") with the same trimming. Each pair first checks that both give the same
// result. woff2_decompress runs as a process: BM_ProcessStart (the tool started with no
// file, which prints its usage and exits) is the part to take off its times.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Host/Concat.h"
#include "Compile/SvgGeometry.h"
#include "Compile/Woff2.h"

using Oskeldar::Quorvane::Concat;

extern char** environ;

namespace {

using namespace Oskeldar::Brevanta::Compile;
using Bytes = std::vector<uint8_t>;

const char* const kFaces[] = {
    "DejaVuSans",           "DejaVuSans-Bold",      "DejaVuSerif",           "DejaVuSerif-Bold",
    "DejaVuSansMono",       "DejaVuSansMono-Bold",  "LiberationSans-Regular", "LiberationSans-Bold",
    "LiberationSans-Italic", "LiberationSans-BoldItalic", "LiberationSerif-Regular", "LiberationSerif-Bold",
    "LiberationSerif-Italic", "LiberationSerif-BoldItalic", "LiberationMono-Regular", "LiberationMono-Bold",
    "LiberationMono-Italic", "LiberationMono-BoldItalic",
};

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Tag -> table bytes of a single sfnt.
std::map<uint32_t, Bytes> TablesOf(const Bytes& f) {
    std::map<uint32_t, Bytes> t;
    if (f.size() < 12) return t;
    const uint32_t n = uint32_t(f[4] << 8 | f[5]);
    for (uint32_t i = 0; i < n && 12 + 16 * (i + 1) <= f.size(); ++i) {
        const uint8_t* r = f.data() + 12 + 16 * i;
        const uint32_t off = Be32(r + 8), len = Be32(r + 12);
        if (uint64_t(off) + len <= f.size()) t[Be32(r)] = Bytes(f.begin() + off, f.begin() + off + len);
    }
    return t;
}

// Same table set; every table but glyf, loca and hmtx identical, head but for its
// checksum adjustment (the decoder tests compare those three glyph by glyph).
bool SameFont(const Bytes& a, const Bytes& b) {
    auto ta = TablesOf(a), tb = TablesOf(b);
    if (ta.size() != tb.size() || ta.empty()) return false;
    for (auto& [tag, bytes] : ta) {
        auto it = tb.find(tag);
        if (it == tb.end()) return false;
        if (tag == 0x676c7966 || tag == 0x6c6f6361 || tag == 0x686d7478) continue;
        Bytes x = bytes, y = it->second;
        if (tag == 0x68656164 && x.size() >= 12 && y.size() >= 12) std::memset(x.data() + 8, 0, 4), std::memset(y.data() + 8, 0, 4);
        if (x != y) return false;
    }
    return true;
}

std::string Sample(const char* name, bool woff2) {
    return Concat({WOFF2_SAMPLES, woff2 ? "/src/" : "/ref/", name, woff2 ? ".woff2" : ".ttf"});
}

void BM_Woff2Callback(benchmark::State& state) {
    const char* name = kFaces[state.range(0)];
    state.SetLabel(name);
    const Bytes in = ReadFile(Sample(name, true)), ref = ReadFile(Sample(name, false));
    Bytes out;
    std::string error;
    if (in.empty() || ref.empty()) {
        state.SkipWithError("the samples are missing: build br_woff2_samples");
        return;
    }
    if (!Woff2DecodeCallback(in.data(), in.size(), out, error) || !SameFont(out, ref)) {
        state.SkipWithError(("the decoding differs from woff2_decompress's " + error).c_str());
        return;
    }
    for (auto _ : state) {
        Woff2DecodeCallback(in.data(), in.size(), out, error);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_Woff2Callback)->DenseRange(0, 17)->Unit(benchmark::kMillisecond);

bool Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status);
}

struct Folder {
    std::string path;
    Folder() {
        char pattern[] = "/tmp/woff2-bench-XXXXXX";
        if (::mkdtemp(pattern)) path = pattern;
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

void BM_Woff2Decompress(benchmark::State& state) {
    const char* name = kFaces[state.range(0)];
    state.SetLabel(name);
    Folder f;
    const std::string in = f.path + "/" + name + ".woff2", out = f.path + "/" + name + ".ttf";
    std::filesystem::copy_file(Sample(name, true), in);
    Bytes mine, ref;
    std::string error;
    const Bytes src = ReadFile(in);
    if (!Spawn({"woff2_decompress", in}) || (ref = ReadFile(out)).empty()) {
        state.SkipWithError("woff2_decompress is missing or failed");
        return;
    }
    if (!Woff2DecodeCallback(src.data(), src.size(), mine, error) || !SameFont(mine, ref)) {
        state.SkipWithError("the decodings differ");
        return;
    }
    for (auto _ : state) Spawn({"woff2_decompress", in});
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ref.size()));
}
BENCHMARK(BM_Woff2Decompress)->DenseRange(0, 17)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProcessStart(benchmark::State& state) {
    for (auto _ : state) Spawn({"woff2_decompress"});
}
BENCHMARK(BM_ProcessStart)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<double> Numbers() {
    std::mt19937_64 rng(6);
    std::uniform_int_distribution<int> exponent(-8, 8);
    std::uniform_real_distribution<double> mantissa(1, 10);
    std::vector<double> v(4096);
    for (double& x : v) x = mantissa(rng) * std::pow(10.0, exponent(rng)) * ((rng() & 1) ? -1 : 1);
    return v;
}

std::string Printf(double v) {
    char buf[400];
    snprintf(buf, sizeof buf, "%.6f", v);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    if (s == "-0") s = "0";
    return s;
}

void BM_CompactNumber(benchmark::State& state) {
    const std::vector<double> v = Numbers();
    for (double x : v) {
        std::string s;
        AppendCompactNumber(x, s);
        if (s != Printf(x)) {
            state.SkipWithError("AppendCompactNumber differs from snprintf");
            return;
        }
    }
    std::string s;
    for (auto _ : state) {
        s.clear();
        for (double x : v) AppendCompactNumber(x, s);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(v.size()));
}
BENCHMARK(BM_CompactNumber);

void BM_SnprintfNumber(benchmark::State& state) {
    const std::vector<double> v = Numbers();
    std::string s;
    for (auto _ : state) {
        s.clear();
        for (double x : v) s += Printf(x);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(v.size()));
}
BENCHMARK(BM_SnprintfNumber);

}  // namespace
