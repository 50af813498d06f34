// A page with 100 one-megabyte images on nginx over loopback HTTP/1.1: the page fetch
// (document, then the images as one discovery cycle; all 100 bodies arrive, the 16 that
// fill the image budget are written to a page-files folder) against curl --parallel
// fetching the same URLs into files. Every file of both
// is checked against the served bytes before anything is timed. Reported: wall time per
// page and peak resident memory (the fetch's own rise of the process peak; curl's peak).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Loading/Tool/NetworkSession.h"
#include "Loading/Tool/PageFetch.h"
#include "Support/LoopbackPeers.h"

using namespace Oskeldar::Brevanta;

namespace {

constexpr int kImages = 100;
constexpr size_t kImageBytes = 1 << 20;

// Filled in place: GCC 12 takes a returned string's move for a small-buffer copy of a
// megabyte (a false -Warray-bounds).
void FillImageBytes(std::string& s, int i) {
    s.assign(kImageBytes, '\0');
    uint32_t x = 2463534242u + uint32_t(i);
    for (char& c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = char(x);
    }
}

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Site {
    QvTest::ScratchDir dir{"brevanta-page-bench"};
    std::unique_ptr<QvTest::PeerProcess> nginx;
    std::vector<std::string> images;
    Site() {
        dir.MakeDir("root");
        dir.MakeDir("root/img");
        dir.Write("root/index.html", "<!doctype html><p>images</p>\n");
        for (int i = 0; i < kImages; ++i) {
            FillImageBytes(images.emplace_back(), i);
            dir.Write("root/img/" + std::to_string(i) + ".png", images.back());
        }
        const std::string servers = "  types { text/html html; image/png png; }\n  keepalive_requests 100000;\n"
                                    "  server {\n    listen 127.0.0.1:@PORT0@;\n    root " + (dir / "root") + ";\n  }\n";
        nginx = std::make_unique<QvTest::PeerProcess>(QvTest::NginxSpec(dir / "nginx", servers, 1));
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(nginx->Port()) + path;
    }
    std::string ImageUrl(int i) const { return Url("/img/" + std::to_string(i) + ".png"); }
};

Site& TheSite() {
    static Site s;
    return s;
}

const Net::SocketAddress g_closed = Net::SocketAddress::Ipv4(127, 0, 0, 1, 9);

Tool::PageFetchOptions Options() {
    Tool::PageFetchOptions o;
    o.userAgent = "BrevantaBench/1.0";
    o.dns.servers = &g_closed;
    o.dns.serverCount = 1;
    o.dns.serverDiscovery = nullptr;
    o.dns.systemFallback = 0;
    o.dns.ipv6ProbeAddress = Net::SocketAddress::Ipv6Loopback(53);
    o.http3 = false;
    std::vector<Tool::ResourceRequest> images;
    for (int i = 0; i < kImages; ++i) images.push_back({TheSite().ImageUrl(i), Tool::ResourceKind::Image, 0});
    o.discover = [images](uint32_t cycle, const Tool::Snapshot&) {
        return cycle == 0 ? images : std::vector<Tool::ResourceRequest>{};
    };
    return o;
}

uint64_t PeakKb() {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
    return 0;
}

// Every image arrived whole; the first 16 fill the 16 MiB image budget exactly and their
// files hold the served bytes, the rest are skipped for the budget.
constexpr int kKept = 16;
bool PageFilesIntact(const Tool::PageFetchResult& r) {
    if (r.snapshot.images.size() != size_t(kKept) || r.summaries.size() != size_t(kImages) + 1) return false;
    for (int i = 0; i < kImages; ++i) {
        const Tool::ResourceSummary& s = r.summaries[size_t(i) + 1];
        if (s.url != TheSite().ImageUrl(i) || s.bodySize != kImageBytes || s.fetched != (i < kKept)) return false;
    }
    for (int i = 0; i < kKept; ++i)
        if (ReadAll(r.snapshot.images[size_t(i)].filePath) != TheSite().images[size_t(i)]) return false;
    return true;
}

void BM_PageFetchHundredImages(benchmark::State& state) {
    if (!TheSite().nginx->Ready()) {
        state.SkipWithError(TheSite().nginx->Failure().c_str());
        return;
    }
    const Tool::PageFetchOptions o = Options();
    auto session = Tool::OpenNetworkSession(o);
    if (!session) {
        state.SkipWithError(session.error().c_str());
        return;
    }
    QvTest::ScratchDir files("brevanta-page-bench-files");
    auto check = Tool::RunPageFetch(TheSite().Url("/index.html"), **session, "", files.path, o);
    if (!check || !PageFilesIntact(*check)) {
        state.SkipWithError(check ? "the page files do not hold the served bytes" : check.error().text.c_str());
        return;
    }
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak from here
    const uint64_t base = PeakKb();
    for (auto _ : state) {
        auto r = Tool::RunPageFetch(TheSite().Url("/index.html"), **session, "", files.path, o);
        if (!r || r->filesWritten != uint32_t(kKept)) {
            state.SkipWithError("a timed fetch failed");
            return;
        }
    }
    state.counters["peak_rise_MiB"] = double(PeakKb() - base) / 1024.0;
    state.SetBytesProcessed(int64_t(state.iterations()) * kImages * int64_t(kImageBytes));
}
BENCHMARK(BM_PageFetchHundredImages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// curl --parallel with the arguments; false unless it exits 0. Its peak RSS in KiB.
bool Curl(std::vector<std::string> args, long* peakKb) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int st = 0;
    rusage use{};
    wait4(pid, &st, 0, &use);
    *peakKb = use.ru_maxrss;
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

void BM_CurlParallelHundredImages(benchmark::State& state) {
    if (!TheSite().nginx->Ready()) {
        state.SkipWithError(TheSite().nginx->Failure().c_str());
        return;
    }
    QvTest::ScratchDir files("brevanta-page-bench-curl");
    std::vector<std::string> args = {"curl", "-sS", "--no-progress-meter", "--fail", "--http1.1", "--parallel", "--parallel-max", "32",
                                     "-o", files / "index.html", TheSite().Url("/index.html")};
    for (int i = 0; i < kImages; ++i) args.insert(args.end(), {"-o", files / (std::to_string(i) + ".png"), TheSite().ImageUrl(i)});
    long peak = 0;
    if (!Curl(args, &peak)) {
        state.SkipWithError("curl failed");
        return;
    }
    for (int i = 0; i < kImages; ++i)
        if (ReadAll(files / (std::to_string(i) + ".png")) != TheSite().images[size_t(i)]) {
            state.SkipWithError("curl's files do not hold the served bytes");
            return;
        }
    long maxPeak = 0;
    for (auto _ : state) {
        if (!Curl(args, &peak)) {
            state.SkipWithError("a timed curl run failed");
            return;
        }
        maxPeak = std::max(maxPeak, peak);
    }
    state.counters["peak_MiB"] = double(maxPeak) / 1024.0;
    state.SetBytesProcessed(int64_t(state.iterations()) * kImages * int64_t(kImageBytes));
}
BENCHMARK(BM_CurlParallelHundredImages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
