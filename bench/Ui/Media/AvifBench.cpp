// AVIF decode time: a 4000 x 3000 image and the same size as a 4 x 4 grid, through the
// pipeline's stage jobs with 1 and 8 workers, against avifdec with as many threads
// writing the same planes as Y4M. Files are made by avifenc when the program starts;
// each case first checks that its luma equals avifdec's before it times anything.
#include "Ui/Media/Decode/DecodeStages.h"
#include "Ui/Media/Decode/ImageDecoder.h"

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "Host/ThreadFlags.h"
#include "Jobs/JobScheduler.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

using Bytes = std::vector<uint8_t>;

std::string Dir() {
    static std::string dir = [] {
        char p[] = "/tmp/qv-avif-bench-XXXXXX";
        return std::string(mkdtemp(p) ? p : "");
    }();
    return dir;
}

Bytes ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

void WritePng(const std::string& path, int w, int h) {
    Bytes raw;
    raw.reserve(size_t(w * 3 + 1) * h);
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                raw.push_back(uint8_t(128 + 100 * std::sin(x * 0.01 * (c + 1)) * std::cos(y * 0.013)));
    }
    uLongf zl = compressBound(uLong(raw.size()));
    Bytes z(zl);
    compress2(z.data(), &zl, raw.data(), uLong(raw.size()), 1);
    z.resize(zl);
    std::ofstream f(path, std::ios::binary);
    auto chunk = [&](const char* t, const Bytes& d) {
        const uint32_t n = uint32_t(d.size());
        Bytes c = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        c.insert(c.end(), t, t + 4);
        c.insert(c.end(), d.begin(), d.end());
        const uint32_t crc = uint32_t(crc32(0, c.data() + 4, uInt(c.size() - 4)));
        c.insert(c.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
        f.write(reinterpret_cast<const char*>(c.data()), std::streamsize(c.size()));
    };
    f.write("\x89PNG\r\n\x1a\n", 8);
    chunk("IHDR", {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 24), uint8_t(h >> 16),
                   uint8_t(h >> 8), uint8_t(h), 8, 2, 0, 0, 0});
    chunk("IDAT", z);
    chunk("IEND", {});
}

// The file for "single" or "grid", made once; empty when avifenc fails.
const std::string& AvifFile(bool grid) {
    static std::string paths[2];
    std::string& p = paths[grid];
    if (!p.empty()) return p;
    const std::string png = Dir() + "/source.png";
    if (access(png.c_str(), F_OK) != 0) WritePng(png, 4000, 3000);
    const std::string out = Dir() + (grid ? "/grid.avif" : "/single.avif");
    const std::string cmd = std::string("avifenc -s 10 -j all -y 420 ") + (grid ? "-g 4x4 " : "") + "'" + png + "' '" +
                            out + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) p = out;
    return p;
}

struct Decoder {
    Bytes file;
    ImageProbeInfo info;
    std::vector<uint8_t> outMem, scratchMem;
    uint8_t *out = nullptr, *scratch = nullptr;
    std::string error;

    bool Prepare(const std::string& path) {
        file = ReadAll(path);
        SourceSpan src{file.data(), file.size()};
        if (!ImageDecoder::Probe(src, ImageDecodeRequest{0, 0, false}, DecodeAlignment{}, info, error)) return false;
        outMem.assign(info.OutputBytes + 64, 0);
        scratchMem.assign(info.ScratchBytes + 64, 0);
        out = outMem.data() + (64 - reinterpret_cast<uintptr_t>(outMem.data()) % 64) % 64;
        scratch = scratchMem.data() + (64 - reinterpret_cast<uintptr_t>(scratchMem.data()) % 64) % 64;
        return true;
    }
    bool Run() {
        auto task = std::make_shared<UiImageDecodeTask>();
        SourceSpan src{file.data(), file.size()};
        if (!ImageDecoder::Plan(src, info, out, scratch, info.ScratchBytes, task->Plan, error)) return false;
        DecodeStageHandles handles;
        UiImageDecodeTask::SubmitStages(task, handles);
        handles.WaitAll();
        if (task->Failed.load()) error = task->Error;
        return !task->Failed.load();
    }
};

std::string PeerCommand(const std::string& path, int threads, const std::string& y4m) {
    return "avifdec -j " + std::to_string(threads) + " '" + path + "' '" + y4m + "' >/dev/null 2>&1";
}

// avifdec's luma from its Y4M (one frame after the "FRAME\n" line).
bool SameLuma(const Decoder& d, const std::string& y4mPath) {
    const Bytes y4m = ReadAll(y4mPath);
    const char tag[] = "FRAME\n";
    auto it = std::search(y4m.begin(), y4m.end(), tag, tag + 6);
    if (it == y4m.end()) return false;
    const uint8_t* y = &*(it + 6);
    const PlaneLayout& p = d.info.Planes[0];
    if (size_t(y4m.end() - (it + 6)) < size_t(d.info.Width) * d.info.Height) return false;
    for (uint32_t r = 0; r < d.info.Height; ++r)
        if (std::memcmp(d.out + p.Offset + uint64_t(r) * p.Pitch, y + size_t(r) * d.info.Width, d.info.Width) != 0)
            return false;
    return true;
}

void Ours(benchmark::State& state, bool grid) {
    const int workers = int(state.range(0));
    const std::string& path = AvifFile(grid);
    if (path.empty()) {
        state.SkipWithError("avifenc (libavif-bin) failed to make the file");
        return;
    }
    ClaimMainThread();
    JobScheduler::Init(uint32_t(workers));
    Decoder d;
    if (!d.Prepare(path) || !d.Run()) {
        state.SkipWithError(d.error.c_str());
        JobScheduler::Shutdown();
        return;
    }
    const std::string y4m = Dir() + "/check.y4m";
    if (std::system(PeerCommand(path, 1, y4m).c_str()) != 0 || !SameLuma(d, y4m)) {
        state.SkipWithError("the decoded luma differs from avifdec's");
        JobScheduler::Shutdown();
        return;
    }
    for (auto _ : state) {
        if (!d.Run()) state.SkipWithError(d.error.c_str());
        benchmark::DoNotOptimize(d.out);
    }
    JobScheduler::Shutdown();
}

void Peer(benchmark::State& state, bool grid) {
    const int threads = int(state.range(0));
    const std::string& path = AvifFile(grid);
    if (path.empty()) {
        state.SkipWithError("avifenc (libavif-bin) failed to make the file");
        return;
    }
    const std::string y4m = Dir() + "/peer.y4m", cmd = PeerCommand(path, threads, y4m);
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("avifdec failed");
}

void BM_Avif4000_Ours(benchmark::State& s) { Ours(s, false); }
void BM_Avif4000_Avifdec(benchmark::State& s) { Peer(s, false); }
void BM_AvifGrid4x4_Ours(benchmark::State& s) { Ours(s, true); }
void BM_AvifGrid4x4_Avifdec(benchmark::State& s) { Peer(s, true); }
BENCHMARK(BM_Avif4000_Ours)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Avif4000_Avifdec)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AvifGrid4x4_Ours)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AvifGrid4x4_Avifdec)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
