// The costs a script run adds to a frame: the read-back of a 1280 x 800 B8G8R8A8 frame
// through the staging copy into RGBA8 (what the frame-judging steps read), its pixels
// checked against the cleared colour before timing; and brevanta-browser running an
// end-to-end script on a loopback site, reporting the runner's own "longest frame"
// against the 16.7 ms frame of a 60 Hz display, and a long text file scrolled beside a
// short one. The script must pass before it is timed.
// Run under an X server (tools/with-xvfb.sh) with the software Vulkan driver.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "BrowserProgramCopy.h"
#include "Support/LoopbackPeers.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"

// POSIX leaves this declaration to the program. RunScript builds the child's environment from it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace G = Oskeldar::Quorvane::Graphics;

constexpr double kFrameBudgetMs = 1000.0 / 60.0;

// A file that can't be opened gives an empty string, so a missing log shows up as a failed search
// for its frame line.
std::string ReadWhole(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_ScriptFrameReadback1280x800(benchmark::State& state) {
    G::GraphicsDevice::CreateSwapChainForWindow(G::NativeWindow{}, 64, 64);
    if (!G::RenderDevice()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    G::TextureDesc d;
    d.Name = "bench frame";
    d.Type = G::RESOURCE_DIM_TEX_2D;
    d.Width = 1280;
    d.Height = 800;
    // Blue is stored first here while the read-back returns red first, so the check below also
    // catches a missing swap: byte 0 would be 153 instead of 51.
    d.Format = G::TEX_FORMAT_BGRA8_UNORM;
    d.BindFlags = G::BIND_RENDER_TARGET;
    G::RefCntAutoPtr<G::ITexture> tex;
    G::RenderDevice()->CreateTexture(d, nullptr, &tex);
    const float c[4] = {0.2f, 0.4f, 0.6f, 1.0f};
    G::ImmediateContext()->ClearRenderTarget(tex->GetDefaultView(G::TEXTURE_VIEW_RENDER_TARGET), c,
                                             G::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // Every pixel must come back as the cleared colour, red first, before anything is timed.
    {
        G::ReadbackResult r = G::GpuReadback::ToStraightRgba8(G::RenderDevice(), G::ImmediateContext(), tex, "Bench Staging");
        // The size must be exactly 1280 * 800 * 4 = 4,096,000 bytes, rows packed without padding;
        // otherwise i % 4 below would not name the channel.
        bool right = !r.error && r.width == 1280 && r.height == 800 && r.bytes.size() == std::size_t{1280} * 800 * 4;
        // The cleared floats times 255: 0.2 gives 51, 0.4 gives 102, 0.6 gives 153 and 1.0 gives
        // 255. One step either way is allowed for rounding.
        const int want[4] = {51, 102, 153, 255};
        for (std::size_t i = 0; right && i < r.bytes.size(); ++i) right = std::abs(int(r.bytes[i]) - want[i % 4]) <= 1;
        if (!right) {
            state.SkipWithError(r.error ? r.error : "the read-back frame is not the cleared colour");
            // The texture belongs to the device, so its reference is dropped before Shutdown, here
            // and at the normal end.
            tex.Release();
            G::GraphicsDevice::Shutdown();
            return;
        }
    }
    for (auto _ : state) {
        G::ReadbackResult r = G::GpuReadback::ToStraightRgba8(G::RenderDevice(), G::ImmediateContext(), tex, "Bench Staging");
        benchmark::DoNotOptimize(r.bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 1280 * 800 * 4);
    tex.Release();
    G::GraphicsDevice::Shutdown();
}
// Wall time, because waiting for the driver to finish the copy would not show in this thread's CPU
// time.
BENCHMARK(BM_ScriptFrameReadback1280x800)->Unit(benchmark::kMillisecond)->UseRealTime();

// A scratch folder that lives as long as its scope. The benchmarks declare it before their server,
// so the server is destroyed first and the folder it serves from goes last. If mkdtemp fails, path
// stays empty and nothing is removed.
struct Folder {
    fs::path path;
    Folder() {
        char pattern[] = "/tmp/br-script-bench-XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~Folder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

struct ScriptOutcome {
    // -1 means the program never started; otherwise this is its exit code, or 128 plus the signal
    // that ended it.
    int status = -1;
    std::string log, err;
};

// Runs the program on the script and blocks until it ends. Failures come back in the outcome's
// status, so callers must check it before using the log.
ScriptOutcome RunScript(const fs::path& program, const fs::path& work, const fs::path& script) {
    ScriptOutcome o;
    std::error_code ec;
    // Dropping the last run's profile makes each run start without its state; the error code lets
    // the first run pass, when there is no folder yet.
    fs::remove_all(work / "T", ec);
    std::vector<std::string> args{program.string(), "--profile", (work / "T").string(), "--script", script.string()};
    std::vector<std::string> env;
    // rfind with position 0 matches only at the start, so this is a prefix test. HOME is left out
    // here because the scratch one is added after the loop, which leaves a single entry.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("QUORVANE_", 0) != 0 && std::string(*e).rfind("HOME=", 0) != 0) env.emplace_back(*e);
    env.push_back("HOME=" + work.string());
    // These pointers aim into the strings of args and env, so neither vector may change until the
    // spawn has returned. Both arrays need the closing null.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string err = (work / "err.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // posix_spawn takes argv[0] as a path and does not search PATH. It returns an error number,
    // with 0 for success.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A run killed by signal 11 gives 139, so a crash can't be taken for a pass.
        o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    // The log is read from beside the script under the same stem: run.txt gives run.log.
    fs::path log = script;
    o.log = ReadWhole(log.replace_extension(".log"));
    o.err = ReadWhole(err);
    return o;
}

void BM_ScriptRunLongestFrame(benchmark::State& state) {
    Folder work;
    const fs::path program = BrowserBench::CopyBrowserProgram(work.path / "bin");
    const fs::path site = work.path / "site";
    fs::create_directories(site);
    // Each temporary stream closes at the end of its statement, so the pages are fully written
    // before the server starts.
    std::ofstream(site / "a.html") << "<!doctype html><title>A</title><body><h1>Page A</h1>"
                                      "<p><a href=\"b.html\">to page B</a></p></body>";
    std::ofstream(site / "b.html") << "<!doctype html><title>B</title><body><h1>Page B</h1>"
                                      "<p><a href=\"a.html\">to page A</a></p></body>";
    // 120 paragraphs give the page height to scroll through, which expect-scrolled in the script
    // depends on.
    std::string long_page = "<!doctype html><title>Long</title><body>";
    for (int i = 0; i < 120; ++i) long_page += "<p>Paragraph " + std::to_string(i) + " of a long page.</p>";
    std::ofstream(site / "long.html") << long_page << "</body>";
    const std::string servers = "  types { text/html html; }\n  server {\n    listen 127.0.0.1:@PORT0@;\n    root " +
                                site.string() + ";\n  }\n";
    QvTest::PeerProcess server(QvTest::NginxSpec((work.path / "nginx").string(), servers, 1));
    if (!server.Ready()) {
        state.SkipWithError(("no loopback server: " + server.Failure()).c_str());
        return;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
    const fs::path script = work.path / "run.txt";
    std::ofstream(script) << "open " << base << "a.html\nwait-load\nclick-link\nwait-load\nexpect-url-changed\n"
                          << "back\nwait-load\nhover-link\nexpect-hover\ntype-address " << base << "long.html\n"
                          << "wait-load\nwheel 3\nexpect-scrolled\nscreenshot shot.png\n";
    // Group 1 is the time and group 2 the rest of the line: "] longest frame 12.5 ms, in X" gives
    // 12.5 and "X".
    static const std::regex longest(R"(\] longest frame ([0-9.]+) ms, in ([^\n]*)\n)");
    auto run = [&](double& ms, std::string& where) {
        // The match holds iterators into o.log, so the outcome must stay alive while m is read.
        const ScriptOutcome o = RunScript(program, work.path, script);
        std::smatch m;
        if (o.status != 0 || !std::regex_search(o.log, m, longest)) {
            const std::string tail = o.log.size() > 800 ? o.log.substr(o.log.size() - 800) : o.log;
            state.SkipWithError(("the script did not pass (status " + std::to_string(o.status) + "): " + tail).c_str());
            return false;
        }
        ms = std::stod(m[1].str());
        where = m[2].str();
        return true;
    };
    double ms = 0;
    std::string where;
    // This run is left out of the time and the sums; a failure has already been reported by the
    // lambda.
    if (!run(ms, where)) return;
    double worst = 0, sum = 0, runs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!run(ms, where)) return;
        // The time covers the whole run, from process start to reading the logs. UseManualTime
        // needs it set in each iteration.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        worst = std::max(worst, ms);
        sum += ms;
        ++runs;
    }
    // Runs of 12, 18 and 15 ms would give a mean of 15 here and a worst of 18 below.
    state.counters["longest_frame_ms"] = sum / runs;
    state.counters["worst_longest_frame_ms"] = worst;
    state.counters["frame_budget_ms"] = kFrameBudgetMs;
    // The label names the place from the last run, which need not be the run with the worst frame.
    state.SetLabel("last longest frame in " + where);
}
BENCHMARK(BM_ScriptRunLongestFrame)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// A text file of 100 KB (argument 0) or 30 MB (argument 1) opened and scrolled by two wheel
// notches: the script's longest frame and the run's time, to set the long file beside the
// short one (its preview is the first megabyte).
void BM_TextFileScroll(benchmark::State& state) {
    Folder work;
    const fs::path program = BrowserBench::CopyBrowserProgram(work.path / "bin");
    const fs::path site = work.path / "site";
    fs::create_directories(site);
    const std::size_t bytes = state.range(0) == 0 ? 100 * 1024 : 30 * 1024 * 1024;
    {
        std::ofstream out(site / "file.txt", std::ios::binary);
        std::size_t written = 0;
        static const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
        // Whole lines are written until the size is reached, so the file may run over by less than
        // one line.
        for (std::size_t i = 0; written < bytes; ++i) {
            // Lines that differ, so a scrolled picture differs from the one before.
            std::string line = std::to_string(1000000 + i);
            for (std::size_t w = 0; w < 10; ++w) (line += ' ') += kWords[(i * 7 + w * 3 + i / 8) % 8];
            line += '\n';
            out << line;
            written += line.size();
        }
    }
    const std::string servers = "  types { text/plain txt; }\n  server {\n    listen 127.0.0.1:@PORT0@;\n    root " +
                                site.string() + ";\n  }\n";
    QvTest::PeerProcess server(QvTest::NginxSpec((work.path / "nginx").string(), servers, 1));
    if (!server.Ready()) {
        state.SkipWithError(("no loopback server: " + server.Failure()).c_str());
        return;
    }
    const fs::path script = work.path / "scroll.txt";
    std::ofstream(script) << "open http://127.0.0.1:" << server.Port() << "/file.txt\nwait-load\nwheel 3\n"
                          << "expect-scrolled\nwheel 3\nexpect-scrolled\n";
    static const std::regex longest(R"(\] longest frame ([0-9.]+) ms)");
    double sum = 0, runs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const ScriptOutcome o = RunScript(program, work.path, script);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        std::smatch m;
        // A failed run ends the benchmark with an error, so the time set just above is not
        // reported as a result.
        if (o.status != 0 || !std::regex_search(o.log, m, longest)) {
            const std::string tail = o.log.size() > 800 ? o.log.substr(o.log.size() - 800) : o.log;
            state.SkipWithError(("the script did not pass (status " + std::to_string(o.status) + "): " + tail).c_str());
            return;
        }
        sum += std::stod(m[1].str());
        ++runs;
    }
    state.counters["longest_frame_ms"] = sum / runs;
    state.SetLabel(state.range(0) == 0 ? "100 KB" : "30 MB");
}
BENCHMARK(BM_TextFileScroll)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
