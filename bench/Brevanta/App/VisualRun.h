#pragma once
// One browser run watched on the screen: the program started in its own process group with
// its output in a log, the screen read back whenever the X server reports drawing, the
// run's visually complete time (its last change of enough pixels, followed by a quiet
// spell), the peak resident memory of its process tree, and the page's ink in its window.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BrowserProgramCopy.h"
#include "ScreenWatch.h"
#include "Support/LoopbackPeers.h"

extern char** environ;

namespace VisualBench {

namespace fs = std::filesystem;
using RunClock = std::chrono::steady_clock;

inline std::string ReadWholeFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string TailOf(const std::string& text, size_t n) {
    return text.size() > n ? text.substr(text.size() - n) : text;
}

// A /proc file read with plain reads: its process may end meanwhile, which a stream
// reports by throwing.
inline std::string ReadProcFile(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

inline double MedianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// This process's environment without the engine's switches, with HOME (and the XDG
// folders, where GTK programs keep their settings and caches) under `home`. The driver's
// shader cache is the machine's, not a profile's: with `driver_cache` it is kept there,
// shared by every run, as a desktop keeps it from one start to the next.
inline std::vector<std::string> RunEnvironment(const fs::path& home, const fs::path& driver_cache = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string s(*e);
        if (s.rfind("QUORVANE_", 0) == 0 || s.rfind("HOME=", 0) == 0 || s.rfind("XDG_", 0) == 0 ||
            s.rfind("MESA_SHADER_CACHE_DIR=", 0) == 0)
            continue;
        env.push_back(s);
    }
    env.push_back("HOME=" + home.string());
    if (!driver_cache.empty()) env.push_back("MESA_SHADER_CACHE_DIR=" + driver_cache.string());
    for (const char* d : {"CONFIG", "CACHE", "DATA"}) {
        const fs::path dir = home / (std::string(".") + d);
        fs::create_directories(dir);
        env.push_back(std::string("XDG_") + d + "_HOME=" + dir.string());
    }
    return env;
}

// The peak resident memory of a process tree: the processes of the group the run was
// started in and every descendant of its first process, each counted at its own peak
// (VmHWM), summed. Sampled while the run goes on, so that a process that ends early
// still counts.
class TreeMemory {
public:
    explicit TreeMemory(pid_t root) : root_(root), self_(ExecutableOf(getpid())) {}
    void Sample() {
        std::map<pid_t, pid_t> parent;
        std::vector<pid_t> grouped;
        DIR* proc = opendir("/proc");
        if (!proc) return;
        while (dirent* e = readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            if (pid <= 0 || *end != '\0') continue;
            const std::string stat = ReadProcFile(std::string("/proc/") + e->d_name + "/stat");
            // "pid (comm) state ppid pgrp ...": the name may hold spaces and parentheses.
            const size_t close = stat.rfind(')');
            if (close == std::string::npos) continue;
            char state = 0;
            long ppid = 0, pgrp = 0;
            if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
            parent[static_cast<pid_t>(pid)] = static_cast<pid_t>(ppid);
            if (pgrp == root_) grouped.push_back(static_cast<pid_t>(pid));
        }
        closedir(proc);
        for (const auto& [pid, ppid] : parent) {
            pid_t up = pid;
            for (int depth = 0; depth < 64 && up > 1 && up != root_; ++depth) {
                const auto it = parent.find(up);
                up = it == parent.end() ? 0 : it->second;
            }
            if (up == root_) grouped.push_back(pid);
        }
        std::sort(grouped.begin(), grouped.end());
        grouped.erase(std::unique(grouped.begin(), grouped.end()), grouped.end());
        for (pid_t pid : grouped) {
            // A child not yet past its exec still carries this program's memory figures.
            if (ExecutableOf(pid) == self_) continue;
            const std::string status = ReadProcFile("/proc/" + std::to_string(pid) + "/status");
            const size_t at = status.find("VmHWM:");
            if (at == std::string::npos) continue;  // a zombie keeps no memory figures
            const std::uint64_t kb = std::strtoull(status.c_str() + at + 6, nullptr, 10);
            std::uint64_t& held = peak_kb_[pid];
            held = std::max(held, kb);
        }
        processes_ = std::max(processes_, peak_kb_.size());
    }
    // Every process's own peak, summed.
    double PeakMiB() const {
        std::uint64_t sum = 0;
        for (const auto& [pid, kb] : peak_kb_) sum += kb;
        return static_cast<double>(sum) / 1024.0;
    }
    size_t Processes() const { return processes_; }

private:
    static std::string ExecutableOf(pid_t pid) {
        std::error_code error;
        return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
    }

    pid_t root_;
    std::string self_;
    std::map<pid_t, std::uint64_t> peak_kb_;
    size_t processes_ = 0;
};

// One nginx on 127.0.0.1 serving the folder `root` under /`prefix`/, saying that the pages
// run no scripts.
inline std::unique_ptr<QvTest::PeerProcess> ServeDocFolder(const QvTest::ScratchDir& work, const std::string& prefix,
                                                           const std::string& root) {
    std::string servers =
        "  types { text/html html; text/css css; image/png png; image/svg+xml svg; image/jpeg jpg; image/gif gif;"
        " application/javascript js; }\n"
        "  server {\n    listen 127.0.0.1:@PORT0@;\n"
        "    add_header Content-Security-Policy \"script-src 'none'\" always;\n";
    servers += "    location /" + prefix + "/ { alias " + root + "/; }\n  }\n";
    return std::make_unique<QvTest::PeerProcess>(QvTest::NginxSpec(work / "nginx", servers, 1));
}

// The runs of one documentation page: a scratch folder with the browser's program copied
// into it, the page's folder served, its address; or, in `failure`, what keeps them from
// starting (the page not installed, a program missing, no X server to watch, no server).
struct PageRuns {
    QvTest::ScratchDir work;
    ScreenWatch screen;
    fs::path program;
    std::unique_ptr<QvTest::PeerProcess> server;
    std::string url, failure;
    int run = 0;

    PageRuns(const char* scratch, const std::vector<const char*>& programs, const std::string& prefix,
             const std::string& root, const std::string& file)
        : work(scratch) {
        if (!fs::exists(fs::path(root) / file)) {
            failure = root + "/" + file + " is not installed";
            return;
        }
        for (const char* name : programs)
            if (!QvTest::ProgramExists(name)) {
                failure = std::string(name) + " is not installed";
                return;
            }
        if (!screen.Ready()) {
            failure = "no X server with shared-memory images (run under tools/with-xvfb.sh)";
            return;
        }
        program = BrowserBench::CopyBrowserProgram(fs::path(work.path) / "bin");
        server = ServeDocFolder(work, prefix, root);
        if (!server->Ready()) {
            failure = server->Failure();
            return;
        }
        url = "http://127.0.0.1:" + std::to_string(server->Port()) + "/" + prefix + "/" + file;
    }
    // A fresh folder of the run's own under the scratch folder.
    fs::path NextRunFolder(const std::string& name) {
        const fs::path folder = fs::path(work.path) / (name + "-" + std::to_string(++run));
        fs::create_directories(folder);
        return folder;
    }
};

struct RunRules {
    // The quiet spell after the last change that ends the run.
    std::chrono::milliseconds quiet{2000};
    // A read of the screen counts as a change when more pixels than this differ from the
    // read before it (a caret's blink or a spinner's step does not).
    std::uint64_t changed_pixels_over = 0;
    std::chrono::seconds give_up{40};
    // The window must be at least this big, and show at least `least_ink` dark pixels
    // below its first `toolbar_rows` rows.
    int least_width = 1000, least_height = 600;
    int toolbar_rows = 130;
    std::uint64_t least_ink = 3000;
};

struct Watched {
    std::string failure;
    double complete_ms = 0;  // the last change
    double first_ms = 0;     // the first change
    double peak_mib = 0;     // peak resident memory of the process tree
    size_t processes = 0;
    std::uint64_t ink = 0;
};

// Waits until nothing has been drawn for 200 ms, so that a run starts from a still screen
// (the last run's windows gone), and reads it.
inline void WaitForStillScreen(ScreenWatch& screen) {
    const auto end = RunClock::now() + std::chrono::seconds(10);
    while (RunClock::now() < end && screen.WaitForDamage(200)) {
    }
    screen.Grab();
}

inline void EndProcessGroup(pid_t pid) {
    kill(-pid, SIGTERM);
    int status = 0;
    const auto end = RunClock::now() + std::chrono::seconds(5);
    while (RunClock::now() < end && waitpid(pid, &status, WNOHANG) != pid)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(-pid, SIGKILL);
    waitpid(pid, &status, WNOHANG);
}

// Starts `argv` in its own process group and watches the screen until it is still.
inline Watched WatchRun(ScreenWatch& screen, std::vector<std::string> argv, std::vector<std::string> env,
                        const fs::path& log, const RunRules& rules) {
    Watched w;
    screen.ParkPointer();
    WaitForStillScreen(screen);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const auto start = RunClock::now();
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
    TreeMemory memory(pid);
    auto first = RunClock::time_point{}, last = RunClock::time_point{};
    for (;;) {
        // Memory is sampled at least every 50 ms, drawing or not.
        auto wait = std::chrono::milliseconds(50);
        if (first != RunClock::time_point{})
            wait = std::clamp(
                std::chrono::duration_cast<std::chrono::milliseconds>(rules.quiet - (RunClock::now() - last)),
                std::chrono::milliseconds(1), wait);
        if (screen.WaitForDamage(static_cast<int>(wait.count()))) {
            const auto drawn = RunClock::now();
            if (screen.Grab() > rules.changed_pixels_over) {
                last = drawn;
                if (first == RunClock::time_point{}) first = drawn;
            }
        }
        memory.Sample();
        const auto now = RunClock::now();
        if (first != RunClock::time_point{} && now - last >= rules.quiet) break;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            kill(-pid, SIGKILL);
            return Watched{argv[0] + " ended before its window was still: " + TailOf(ReadWholeFile(log), 600)};
        }
        if (now - start > rules.give_up) {
            EndProcessGroup(pid);
            return Watched{argv[0] + "'s window never stayed still for " + std::to_string(rules.quiet.count()) + " ms"};
        }
    }
    memory.Sample();
    ScreenRect window = screen.LargestWindowOf(pid);
    if (window.width == 0) window = screen.LargestWindowOf(0);
    if (window.width < rules.least_width || window.height < rules.least_height) {
        EndProcessGroup(pid);
        return Watched{argv[0] + " showed no window of the asked size (" + std::to_string(window.width) + " x " +
                       std::to_string(window.height) + ")"};
    }
    w.ink = screen.DarkPixels(
        ScreenRect{window.x, window.y + rules.toolbar_rows, window.width, window.height - rules.toolbar_rows}, 96);
    w.complete_ms = std::chrono::duration<double, std::milli>(last - start).count();
    w.first_ms = std::chrono::duration<double, std::milli>(first - start).count();
    w.peak_mib = memory.PeakMiB();
    w.processes = memory.Processes();
    EndProcessGroup(pid);
    if (w.ink < rules.least_ink)
        w.failure = argv[0] + "'s window shows no page text (" + std::to_string(w.ink) + " dark pixels): " +
                    TailOf(ReadWholeFile(log), 400);
    return w;
}

}  // namespace VisualBench
