// Visually complete and peak memory against two small desktop browsers: brevanta-browser,
// netsurf-gtk and dillo, each in a 1280 x 800 window, on five real documentation pages served
// by one nginx on 127.0.0.1. A run lasts from the process's start to the last read of the
// screen in which more than 200 pixels changed from the read before, followed by 2.5 s
// without such a change; its memory is the peak resident memory of its process tree (every
// process's own peak, summed). Every run has a fresh home folder (profile, settings and
// caches under the bench's scratch folder); the driver's shader cache is shared by all
// runs. Each browser must first show the page's text in its window (dark ink below the
// toolbars); then each page runs the three in turn, round after round, and reports the
// medians and brevanta-browser's ratios to each peer. Run on an X server of its own with
// the software Vulkan driver:
// tools/isolated.sh bash tools/with-xvfb.sh build/bin/br_peer_visual_bench.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "Support/LoopbackPeers.h"
#include "VisualRun.h"

namespace {

namespace fs = std::filesystem;
using VisualBench::Watched;

constexpr int kRounds = 5;

VisualBench::RunRules PeerRules() {
    VisualBench::RunRules r;
    r.quiet = std::chrono::milliseconds(2500);
    r.changed_pixels_over = 200;
    r.give_up = std::chrono::seconds(60);
    return r;
}

struct PeerPage {
    const char* prefix;
    const char* root;
    const char* file;
};
constexpr PeerPage kPeerPages[] = {
    {"diffutils", "/usr/share/doc/diffutils", "index.html"},
    {"standards", "/usr/share/doc/gnu-standards", "standards.html"},
    {"debref", "/usr/share/doc/debian-reference-ja/docs", "index.ja.html"},
    // Doxygen's page of std::vector.
    {"libstdcxx", "/usr/share/doc/gcc-12-base/libstdc++/user", "a08898.html"},
    {"db5", "/usr/share/doc/db5.3-doc/api_reference/C", "dbopen.html"},
};

enum class Browser { Brevanta, NetSurf, Dillo };
constexpr Browser kBrowsers[] = {Browser::Brevanta, Browser::NetSurf, Browser::Dillo};
const char* ProgramName(Browser b) {
    return b == Browser::Brevanta ? "brevanta-browser" : b == Browser::NetSurf ? "netsurf-gtk" : "dillo";
}

Watched RunOne(VisualBench::PageRuns& p, Browser b) {
    const fs::path home = p.NextRunFolder("run");
    std::vector<std::string> argv;
    switch (b) {
        case Browser::Brevanta:
            argv = {p.program.string(), p.url, "--window", "1280x800", "--profile", (home / "profile").string()};
            break;
        case Browser::NetSurf:
            argv = {"netsurf-gtk", "--window_x", "0", "--window_y", "0", "--window_width", "1280",
                    "--window_height", "800", "--enable_javascript", "0", p.url};
            break;
        case Browser::Dillo:
            argv = {"dillo", "-g", "1280x800+0+0", p.url};
            break;
    }
    const fs::path driver_cache = fs::path(p.work.path) / "driver-cache";
    return VisualBench::WatchRun(p.screen, argv, VisualBench::RunEnvironment(home, driver_cache),
                                 fs::path(p.work.path) / (std::string(ProgramName(b)) + ".log"), PeerRules());
}

void BM_PeersVisuallyComplete(benchmark::State& state, PeerPage page) {
    VisualBench::PageRuns p("br-peer-visual-bench", {"netsurf-gtk", "dillo", "nginx"}, page.prefix, page.root,
                            page.file);
    if (!p.failure.empty()) {
        state.SkipWithError(p.failure.c_str());
        return;
    }
    // Every window must show the page before anything is timed (this also cooks the
    // browser's fonts once, as its first run after an install does).
    for (Browser b : kBrowsers) {
        const Watched check = RunOne(p, b);
        if (!check.failure.empty()) {
            state.SkipWithError(check.failure.c_str());
            return;
        }
    }
    for (auto _ : state) {
        std::vector<double> ms[3], first[3], mib[3];
        for (int round = 0; round < kRounds; ++round)
            for (Browser b : kBrowsers) {
                const Watched w = RunOne(p, b);
                if (!w.failure.empty()) {
                    state.SkipWithError(w.failure.c_str());
                    return;
                }
                const size_t i = static_cast<size_t>(b);
                ms[i].push_back(w.complete_ms);
                first[i].push_back(w.first_ms);
                mib[i].push_back(w.peak_mib);
            }
        double median_ms[3], median_mib[3];
        for (size_t i = 0; i < 3; ++i) {
            median_ms[i] = VisualBench::MedianOf(ms[i]);
            median_mib[i] = VisualBench::MedianOf(mib[i]);
        }
        state.SetIterationTime(median_ms[0] / 1000.0);
        state.counters["brevanta_ms"] = median_ms[0];
        state.counters["netsurf_ms"] = median_ms[1];
        state.counters["dillo_ms"] = median_ms[2];
        state.counters["vs_netsurf"] = median_ms[0] / median_ms[1];
        state.counters["vs_dillo"] = median_ms[0] / median_ms[2];
        state.counters["brevanta_first_ms"] = VisualBench::MedianOf(first[0]);
        state.counters["netsurf_first_ms"] = VisualBench::MedianOf(first[1]);
        state.counters["dillo_first_ms"] = VisualBench::MedianOf(first[2]);
        state.counters["brevanta_MiB"] = median_mib[0];
        state.counters["netsurf_MiB"] = median_mib[1];
        state.counters["dillo_MiB"] = median_mib[2];
        state.counters["mem_vs_netsurf"] = median_mib[0] / median_mib[1];
        state.counters["mem_vs_dillo"] = median_mib[0] / median_mib[2];
    }
}
BENCHMARK_CAPTURE(BM_PeersVisuallyComplete, diffutils_index, kPeerPages[0])
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeersVisuallyComplete, gnu_standards, kPeerPages[1])
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeersVisuallyComplete, debian_reference_index, kPeerPages[2])
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeersVisuallyComplete, libstdcxx_vector, kPeerPages[3])
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeersVisuallyComplete, db5_dbopen, kPeerPages[4])
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
