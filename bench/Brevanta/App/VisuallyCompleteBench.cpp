// Visually complete: from a browser's process start to the last change of the screen's
// pixels, read back from the X server whenever it reports drawing, until nothing has
// changed for two seconds. brevanta-browser in its window at 1280 x 800 against Chromium in its
// window at 1280 x 800 (not headless, software drawing, scripts off), on real
// documentation pages served by one nginx on 127.0.0.1, each run with a fresh profile and
// the pointer parked in the screen's corner. Each page runs five pairs, one of each
// browser in turn, and reports the medians; the benchmark's time is brevanta-browser's
// median. Before timing, each browser's window must show the page's text (dark ink on
// the page below the toolbars). Run on an X server of its own with the software Vulkan
// driver: tools/isolated.sh bash tools/with-xvfb.sh build/bin/br_visual_bench.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "Support/ChromiumReference.h"
#include "Support/LoopbackPeers.h"
#include "VisualRun.h"

namespace {

namespace fs = std::filesystem;
using VisualBench::Watched;

constexpr int kPairs = 5;

struct DocPage {
    const char* prefix;
    const char* root;
    const char* file;
};
constexpr DocPage kPages[] = {
    {"pg", "/usr/share/doc/postgresql-doc-15/html", "sql-select.html"},
    {"node", "/usr/share/doc/nodejs/api", "path.html"},
    {"git", "/usr/share/doc/git-doc", "git-commit.html"},
};

// Any change of the screen counts; two seconds of quiet end a run.
const VisualBench::RunRules kChromiumRules{};

Watched RunBrevanta(VisualBench::PageRuns& p) {
    const fs::path profile = p.NextRunFolder("brevanta");
    return VisualBench::WatchRun(p.screen,
                                 {p.program.string(), p.url, "--window", "1280x800", "--profile", profile.string()},
                                 VisualBench::RunEnvironment(p.work.path), fs::path(p.work.path) / "brevanta.log",
                                 kChromiumRules);
}

Watched RunChromium(VisualBench::PageRuns& p) {
    const fs::path profile = p.NextRunFolder("chromium");
    std::vector<std::string> argv;
    for (const std::string& s : QvTest::ChromiumSwitches(1280, 800, profile.string()))
        if (s != "--headless" && s != "--hide-scrollbars") argv.push_back(s);
    for (const char* s : {"--blink-settings=scriptEnabled=false", "--window-position=0,0", "--password-store=basic"})
        argv.emplace_back(s);
    argv.push_back(p.url);
    return VisualBench::WatchRun(p.screen, argv, VisualBench::RunEnvironment(p.work.path),
                                 fs::path(p.work.path) / "chromium.log", kChromiumRules);
}

void BM_VisuallyComplete(benchmark::State& state, DocPage page) {
    VisualBench::PageRuns p("br-visual-bench", {"chromium", "nginx"}, page.prefix, page.root, page.file);
    if (!p.failure.empty()) {
        state.SkipWithError(p.failure.c_str());
        return;
    }
    // Both windows must show the page before anything is timed (this also cooks the
    // browser's fonts once, as its first run after an install does).
    for (auto run : {&RunBrevanta, &RunChromium}) {
        const Watched check = run(p);
        if (!check.failure.empty()) {
            state.SkipWithError(check.failure.c_str());
            return;
        }
    }
    for (auto _ : state) {
        std::vector<double> ours, theirs, ours_first, theirs_first;
        for (int i = 0; i < kPairs; ++i) {
            for (bool brevanta : {true, false}) {
                const Watched w = (brevanta ? RunBrevanta : RunChromium)(p);
                if (!w.failure.empty()) {
                    state.SkipWithError(w.failure.c_str());
                    return;
                }
                (brevanta ? ours : theirs).push_back(w.complete_ms);
                (brevanta ? ours_first : theirs_first).push_back(w.first_ms);
            }
        }
        state.SetIterationTime(VisualBench::MedianOf(ours) / 1000.0);
        state.counters["brevanta_ms"] = VisualBench::MedianOf(ours);
        state.counters["chromium_ms"] = VisualBench::MedianOf(theirs);
        state.counters["ratio"] = VisualBench::MedianOf(ours) / VisualBench::MedianOf(theirs);
        state.counters["brevanta_first_ms"] = VisualBench::MedianOf(ours_first);
        state.counters["chromium_first_ms"] = VisualBench::MedianOf(theirs_first);
    }
}
BENCHMARK_CAPTURE(BM_VisuallyComplete, postgresql_sql_select, kPages[0])
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VisuallyComplete, nodejs_path, kPages[1])
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VisuallyComplete, git_commit, kPages[2])
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
