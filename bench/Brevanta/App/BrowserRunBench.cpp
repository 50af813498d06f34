// The shipped test page, served on 127.0.0.1, from the process start to the written
// screenshot: brevanta-browser at 1280 x 800 against `chromium --headless --screenshot` at
// the browser's page viewport, 1280 x 724. Each iteration starts its own server and
// profile, for both programs alike. The browser's runs also report the first-frame time
// of its summary line, the boot to "interactive shell" and the private memory at "the
// window shown". Both pictures are checked (a PNG of the asked size) before any timing.
// Run under an X server (tools/with-xvfb.sh) with the software Vulkan driver.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "BrowserProgramCopy.h"
#include "Support/ChromiumReference.h"
#include "Support/LoopbackPeers.h"
#include "Support/PngRead.h"

// Each benchmark makes one untimed run to check the picture, then five timed ones whose wall time
// is handed over as manual time. RunBrowser does the work for brevanta-browser: it starts nginx,
// spawns the program with a rebuilt environment, waits for it and returns its exit status, its
// stderr and the seconds taken. BM_BrevantaScreenshot then picks its extra counters out of that
// stderr text with Number. Chromium goes through one support call, timed from outside.
extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string ReadWhole(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A scratch folder that lives as long as the object. mkdtemp fills in the X's in place; if it
// fails, path stays empty and the destructor removes nothing. Removal takes an error code, so a
// failure there does not throw.
struct Folder {
    fs::path path;
    Folder() {
        char pattern[] = "/tmp/br-app-bench-XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~Folder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

bool PngOfSize(const fs::path& png, std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> rgba;
    std::uint32_t pw = 0, ph = 0;
    return QvTest::ReadPngRgba(png.string(), rgba, pw, ph) && pw == w && ph == h;
}

// status stays -1 when the server was not ready or the program could not be spawned; otherwise it
// is the exit code, or 128 plus the signal number.
struct BrowserRun {
    int status = -1;
    std::string err;
    double seconds = 0;
};

// One screenshot run with its own server and profile, timed from the server's start.
BrowserRun RunBrowser(const fs::path& program, const fs::path& work, const fs::path& shot) {
    BrowserRun r;
    // The clock starts before the previous run's server and profile folders are removed, so that
    // removal is part of the measured time.
    const auto start = std::chrono::steady_clock::now();
    const std::string servers = "  types { text/html html; text/css css; image/png png; }\n"
                                "  server {\n    listen 127.0.0.1:@PORT0@;\n    root " BR_RUN_PAGE_DIR ";\n  }\n";
    std::error_code ec;
    fs::remove_all(work / "nginx", ec);
    fs::remove_all(work / "T", ec);
    QvTest::PeerProcess server(QvTest::NginxSpec((work / "nginx").string(), servers, 1));
    if (!server.Ready()) {
        // The server's failure text travels in err, where callers look for the browser's own
        // output, so they report both alike.
        r.err = server.Failure();
        return r;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/page.html";
    std::vector<std::string> args{program.string(), url, "--window", "1280x800", "--frames", "61", "--screenshot",
                                  shot.string(), "--profile", (work / "T").string(), "--timings", "--memory"};
    std::vector<std::string> env;
    // rfind at position 0 is a prefix test. Inherited QUORVANE_ settings are dropped so the
    // caller's shell cannot alter a run, and HOME is dropped so that the one added below is the
    // only one.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("QUORVANE_", 0) != 0 && std::string(*e).rfind("HOME=", 0) != 0) env.emplace_back(*e);
    env.push_back("HOME=" + work.string());
    env.push_back("QUORVANE_OFFSCREEN=1");
    std::vector<char*> argv, envp;
    // The pointers refer into the strings of args and env, so neither vector may change between
    // here and the spawn. Both arrays must end in a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string err = (work / "err.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Truncated on opening, so the text read back belongs to this run alone.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A program killed by signal 11 gives 139, as a shell would report it.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    // Taken before stderr is read back and before the server object is destroyed, so neither is
    // timed.
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.err = ReadWhole(err);
    return r;
}

// Returns the first capture group of the first match as a number, or -1 when nothing matches; the
// pattern therefore needs a group that holds a number.
double Number(const std::string& text, const std::string& pattern) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? std::stod(m[1].str()) : -1;
}

void BM_BrevantaScreenshot(benchmark::State& state) {
    Folder work;
    const fs::path program = BrowserBench::CopyBrowserProgram(work.path / "bin");
    const fs::path shot = work.path / "out.png";
    // The picture is checked before anything is timed.
    const BrowserRun check = RunBrowser(program, work.path, shot);
    if (check.status != 0 || !PngOfSize(shot, 1280, 800)) {
        const std::string tail = check.err.size() > 600 ? check.err.substr(check.err.size() - 600) : check.err;
        state.SkipWithError(("brevanta-browser wrote no 1280 x 800 picture: " + tail).c_str());
        return;
    }
    double first = 0, interactive = 0, shown = 0, runs = 0;
    for (auto _ : state) {
        const BrowserRun r = RunBrowser(program, work.path, shot);
        if (r.status != 0) {
            std::string tail;
            // Matches whole lines up to their newline, so the error message carries just the
            // program's own messages, errors and warnings instead of the full log.
            static const std::regex notable("[^\n]*(brevanta-browser: |ERROR|WARN)[^\n]*\n");
            for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), notable);
                 it != std::sregex_iterator(); ++it)
                tail += it->str();
            state.SkipWithError(("a run failed with " + std::to_string(r.status) + ": " + tail).c_str());
            return;
        }
        // Only the run itself counts; the regex searches below fall outside the reported time.
        state.SetIterationTime(r.seconds);
        first += Number(r.err, "/page\\.html at 1280x724: fetch [0-9]+ ms, compile [0-9]+ ms, first frame ([0-9]+) ms");
        interactive += Number(r.err, "boot: interactive shell ([0-9.]+) ms after the process started");
        shown += Number(r.err, "memory at the window shown: private ([0-9.]+) MB");
        ++runs;
    }
    // runs is a double, so these are plain means over the timed iterations.
    state.counters["first_frame_ms"] = first / runs;
    state.counters["interactive_ms"] = interactive / runs;
    state.counters["private_MB_at_shown"] = shown / runs;
}
BENCHMARK(BM_BrevantaScreenshot)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ChromiumScreenshot(benchmark::State& state) {
    Folder work;
    const std::string png = (work.path / "chromium.png").string();
    const QvTest::ChromiumShot check = QvTest::ChromiumScreenshot(BR_RUN_PAGE_DIR, "page.html", 1280, 724, png);
    if (!check.ok || !PngOfSize(png, 1280, 724)) {
        state.SkipWithError(("chromium wrote no 1280 x 724 picture: " + check.failure.substr(0, 400)).c_str());
        return;
    }
    for (auto _ : state) {
        // The clock wraps the whole call, so everything ChromiumScreenshot does, start to finish,
        // is in the time.
        const auto start = std::chrono::steady_clock::now();
        const QvTest::ChromiumShot shot = QvTest::ChromiumScreenshot(BR_RUN_PAGE_DIR, "page.html", 1280, 724, png);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!shot.ok) {
            state.SkipWithError(shot.failure.c_str());
            return;
        }
    }
}
BENCHMARK(BM_ChromiumScreenshot)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
