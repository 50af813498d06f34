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
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Core/ProcessInfo.h"
#include "ScreenWatch.h"
#include "Support/ChromiumReference.h"
#include "Support/LoopbackPeers.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using VisualBench::ScreenRect;
using VisualBench::ScreenWatch;

constexpr auto kQuiet = std::chrono::milliseconds(2000);
constexpr auto kGiveUp = std::chrono::seconds(40);
constexpr int kPairs = 5;
// A documentation page's text below the toolbars: far more than the few dark pixels of
// an empty page's chrome or a broken-page notice.
constexpr std::uint64_t kLeastInk = 3000;
constexpr int kToolbarRows = 130;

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

std::string ReadWhole(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Tail(const std::string& text, size_t n) { return text.size() > n ? text.substr(text.size() - n) : text; }

// The program's folder copied, since the engine writes its log and cooked fonts into it.
fs::path CopyProgram(const fs::path& to) {
    const fs::path from = Oskeldar::Brevanta::Browser::ExecutableFolder();
    fs::create_directories(to);
    for (const char* f : {"brevanta-browser", "BrevantaView.qvscene", "brevanta-256.png", "engine.archetypes.yaml"})
        fs::copy(from / f, to / f, fs::copy_options::overwrite_existing);
    for (const char* d : {"CoreShaders", "core"})
        fs::copy(from / d, to / d, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return to / "brevanta-browser";
}

struct Watched {
    std::string failure;
    double complete_ms = 0;  // the last change of the screen's pixels
    double first_ms = 0;     // the first change
    std::uint64_t ink = 0;
};

// Waits until nothing has been drawn for 200 ms, so that a run starts from a still screen
// (the last run's windows gone), and reads it.
void WaitForStillScreen(ScreenWatch& screen) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end && screen.WaitForDamage(200)) {
    }
    screen.Grab();
}

void EndGroup(pid_t pid) {
    kill(-pid, SIGTERM);
    int status = 0;
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end && waitpid(pid, &status, WNOHANG) != pid)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(-pid, SIGKILL);
    waitpid(pid, &status, WNOHANG);
}

// Starts `argv` in its own process group and watches the screen until it is still.
Watched WatchRun(ScreenWatch& screen, std::vector<std::string> argv, std::vector<std::string> env,
                 const fs::path& log) {
    Watched w;
    screen.ParkPointer();
    WaitForStillScreen(screen);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const int null = open("/dev/null", O_RDONLY);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 0);
        dup2(out, 1);
        dup2(out, 2);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    if (pid < 0) return Watched{argv[0] + " could not be started"};
    setpgid(pid, pid);
    auto first = Clock::time_point{}, last = Clock::time_point{};
    for (;;) {
        auto wait = std::chrono::milliseconds(50);
        if (first != Clock::time_point{})
            wait = std::max(std::chrono::milliseconds(1),
                            std::chrono::duration_cast<std::chrono::milliseconds>(kQuiet - (Clock::now() - last)));
        if (screen.WaitForDamage(static_cast<int>(wait.count()))) {
            const auto drawn = Clock::now();
            if (screen.Grab()) {
                last = drawn;
                if (first == Clock::time_point{}) first = drawn;
            }
        }
        const auto now = Clock::now();
        if (first != Clock::time_point{} && now - last >= kQuiet) break;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            kill(-pid, SIGKILL);
            return Watched{argv[0] + " ended before its window was still: " + Tail(ReadWhole(log), 600)};
        }
        if (now - start > kGiveUp) {
            EndGroup(pid);
            return Watched{argv[0] + "'s window never stayed still for 2 s"};
        }
    }
    const ScreenRect window = screen.LargestWindowOf(pid);
    if (window.width < 1000 || window.height < 600) {
        EndGroup(pid);
        return Watched{argv[0] + " showed no window of the asked size"};
    }
    w.ink = screen.DarkPixels(ScreenRect{window.x, window.y + kToolbarRows, window.width, window.height - kToolbarRows}, 96);
    w.complete_ms = std::chrono::duration<double, std::milli>(last - start).count();
    w.first_ms = std::chrono::duration<double, std::milli>(first - start).count();
    EndGroup(pid);
    if (w.ink < kLeastInk)
        w.failure = argv[0] + "'s window shows no page text (" + std::to_string(w.ink) + " dark pixels): " +
                    Tail(ReadWhole(log), 400);
    return w;
}

std::vector<std::string> BrowserEnvironment(const fs::path& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("QUORVANE_", 0) != 0 && std::string(*e).rfind("HOME=", 0) != 0) env.emplace_back(*e);
    env.push_back("HOME=" + home.string());
    return env;
}

struct Peers {
    QvTest::ScratchDir work{"br-visual-bench"};
    fs::path program;
    std::unique_ptr<QvTest::PeerProcess> server;
    int run = 0;
};

Watched RunBrevanta(ScreenWatch& screen, Peers& p, const std::string& url) {
    const fs::path profile = fs::path(p.work.path) / ("brevanta-" + std::to_string(++p.run));
    return WatchRun(screen, {p.program.string(), url, "--window", "1280x800", "--profile", profile.string()},
                    BrowserEnvironment(p.work.path), fs::path(p.work.path) / "brevanta.log");
}

Watched RunChromium(ScreenWatch& screen, Peers& p, const std::string& url) {
    const fs::path profile = fs::path(p.work.path) / ("chromium-" + std::to_string(++p.run));
    std::vector<std::string> argv;
    for (const std::string& s : QvTest::ChromiumSwitches(1280, 800, profile.string()))
        if (s != "--headless" && s != "--hide-scrollbars") argv.push_back(s);
    for (const char* s : {"--blink-settings=scriptEnabled=false", "--window-position=0,0", "--password-store=basic"})
        argv.emplace_back(s);
    argv.push_back(url);
    return WatchRun(screen, argv, BrowserEnvironment(p.work.path), fs::path(p.work.path) / "chromium.log");
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_VisuallyComplete(benchmark::State& state, DocPage page) {
    if (!fs::exists(fs::path(page.root) / page.file)) {
        state.SkipWithError((std::string(page.root) + "/" + page.file + " is not installed").c_str());
        return;
    }
    if (!QvTest::ProgramExists("chromium")) {
        state.SkipWithError("chromium is not installed");
        return;
    }
    ScreenWatch screen;
    if (!screen.Ready()) {
        state.SkipWithError("no X server with shared-memory images (run under tools/with-xvfb.sh)");
        return;
    }
    Peers p;
    p.program = CopyProgram(fs::path(p.work.path) / "bin");
    std::string servers =
        "  types { text/html html; text/css css; image/png png; image/svg+xml svg; image/jpeg jpg; image/gif gif; }\n"
        "  server {\n    listen 127.0.0.1:@PORT0@;\n"
        "    add_header Content-Security-Policy \"script-src 'none'\" always;\n";
    servers += std::string("    location /") + page.prefix + "/ { alias " + page.root + "/; }\n  }\n";
    p.server = std::make_unique<QvTest::PeerProcess>(QvTest::NginxSpec(p.work / "nginx", servers, 1));
    if (!p.server->Ready()) {
        state.SkipWithError(p.server->Failure().c_str());
        return;
    }
    const std::string url =
        "http://127.0.0.1:" + std::to_string(p.server->Port()) + "/" + page.prefix + "/" + page.file;
    // Both windows must show the page before anything is timed (this also cooks the
    // browser's fonts once, as its first run after an install does).
    for (auto run : {&RunBrevanta, &RunChromium}) {
        const Watched check = run(screen, p, url);
        if (!check.failure.empty()) {
            state.SkipWithError(check.failure.c_str());
            return;
        }
    }
    for (auto _ : state) {
        std::vector<double> ours, theirs, ours_first, theirs_first;
        for (int i = 0; i < kPairs; ++i) {
            for (bool brevanta : {true, false}) {
                const Watched w = (brevanta ? RunBrevanta : RunChromium)(screen, p, url);
                if (!w.failure.empty()) {
                    state.SkipWithError(w.failure.c_str());
                    return;
                }
                (brevanta ? ours : theirs).push_back(w.complete_ms);
                (brevanta ? ours_first : theirs_first).push_back(w.first_ms);
            }
        }
        state.SetIterationTime(Median(ours) / 1000.0);
        state.counters["brevanta_ms"] = Median(ours);
        state.counters["chromium_ms"] = Median(theirs);
        state.counters["ratio"] = Median(ours) / Median(theirs);
        state.counters["brevanta_first_ms"] = Median(ours_first);
        state.counters["chromium_first_ms"] = Median(theirs_first);
    }
}
BENCHMARK_CAPTURE(BM_VisuallyComplete, postgresql_sql_select, kPages[0])
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VisuallyComplete, nodejs_path, kPages[1])
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VisuallyComplete, git_commit, kPages[2])
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
