#pragma once
// Headless Chromium as the rendering reference: a folder of pages served by nginx on a free
// 127.0.0.1 port, one page loaded at a given window size with a device scale factor of 1,
// and its screenshot written as PNG. Both processes are started and stopped here, by id.
// `extra` adds switches (a benchmark's trace recording) before the page address.
// ChromiumDumpDom prints a local measuring page's document after its own scripts ran.
// ChromiumReferenceShot is ChromiumScreenshot for a test's reference picture: a second ask
// for the same page of an unchanged folder at the same size (a repeated run of the
// program, a page two cases score) gets the first picture instead of another Chromium run.
// The server refuses scripts to the pages (Content-Security-Policy), and Chromium is told
// to resolve no name but 127.0.0.1 and to leave out its background services, so that
// nothing it does leaves the machine even outside the tests' loopback-only namespace.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Support/LoopbackPeers.h"

namespace QvTest {

struct ChromiumShot {
    bool ok = false;
    bool missing = false;  // chromium or nginx is not installed
    std::string failure;   // why there is no screenshot, naming the program
};

// The switches every reference run takes: no GPU, scrollbars, first-run pages, background
// services or name resolution beyond 127.0.0.1, and a device scale factor of 1.
inline std::vector<std::string> ChromiumSwitches(uint32_t width, uint32_t height, const std::string& profile) {
    std::vector<std::string> argv{"chromium", "--headless", "--disable-gpu", "--hide-scrollbars",
                                  "--force-device-scale-factor=1", "--force-color-profile=srgb",
                                  "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                                  "--user-data-dir=" + profile, "--no-first-run",
                                  "--no-default-browser-check", "--disable-background-networking",
                                  "--disable-component-update", "--disable-sync", "--disable-extensions",
                                  "--disable-default-apps", "--disable-domain-reliability", "--disable-breakpad",
                                  "--no-proxy-server", "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1"};
    // Chromium's sandbox refuses to run as root.
    if (geteuid() == 0) argv.insert(argv.begin() + 1, "--no-sandbox");
    return argv;
}

// Runs Chromium to its end (60 s at most) with standard output and error in `log`, in its
// own process group, which is killed afterwards with Chromium's helpers. Empty when it
// ran to its end, else why not.
inline std::string RunChromiumOnce(std::vector<std::string> argv, const std::string& log, const std::string& home,
                                   int& status) {
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const int null = open("/dev/null", O_RDONLY);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 0);
        dup2(out, 1);
        dup2(out, 2);
        setenv("HOME", home.c_str(), 1);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pid < 0) return "chromium could not be started";
    setpgid(pid, pid);
    bool exited = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-pid, SIGKILL);
    if (!exited) waitpid(pid, &status, 0);
    return exited ? std::string() : "chromium did not finish within 60 s";
}

// RunChromiumOnce, and once more with an empty profile when the first run hung: headless
// Chromium now and then never finishes a page it renders in a second on the next run
// (seen under a loaded suite), which says nothing of the page under test.
inline std::string RunChromium(const std::vector<std::string>& argv, const std::string& log, const std::string& home,
                               int& status) {
    std::string failure = RunChromiumOnce(argv, log, home, status);
    if (failure != "chromium did not finish within 60 s") return failure;
    std::string firstLog;
    {
        std::ifstream f(log);
        std::stringstream text;
        text << f.rdbuf();
        firstLog = text.str();
    }
    static constexpr std::string_view kProfile = "--user-data-dir=";
    for (const std::string& a : argv)
        if (a.rfind(kProfile, 0) == 0) {
            std::error_code ec;
            std::filesystem::remove_all(a.substr(kProfile.size()), ec);
        }
    failure = RunChromiumOnce(argv, log, home, status);
    if (failure.empty()) return failure;
    if (firstLog.size() > 2000) firstLog.erase(0, firstLog.size() - 2000);
    return failure + ", twice (the first run's last output: " + firstLog + ")";
}

inline ChromiumShot ChromiumScreenshot(const std::string& root, const std::string& page, uint32_t width,
                                       uint32_t height, const std::string& png,
                                       const std::vector<std::string>& extra = {}) {
    ChromiumShot shot;
    if (!ProgramExists("chromium")) {
        shot.missing = true;
        shot.failure = "chromium is not installed";
        return shot;
    }
    ScratchDir work("brevanta-chromium");
    const std::string servers =
        "  types { text/html html; text/css css; image/png png; image/svg+xml svg; image/jpeg jpg; image/gif gif; }\n"
        "  server {\n    listen 127.0.0.1:@PORT0@;\n    root " + root + ";\n"
        "    add_header Content-Security-Policy \"script-src 'none'; default-src 'self' 'unsafe-inline' data:\" always;\n"
        "  }\n";
    PeerProcess server(NginxSpec(work / "nginx", servers, 1));
    if (!server.Ready()) {
        shot.missing = server.Missing();
        shot.failure = server.Failure();
        return shot;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/" + page;
    std::vector<std::string> argv = ChromiumSwitches(width, height, work / "profile");
    // Scripting off, as in the browser: the profile blocks JavaScript, so that noscript
    // content shows (the server's policy alone blocks the scripts but keeps noscript
    // hidden, and the headless screenshot writes nothing under scriptEnabled=false).
    {
        std::error_code made;
        std::filesystem::create_directories(work / "profile/Default", made);
        std::ofstream(work / "profile/Default/Preferences")
            << R"({"profile":{"default_content_setting_values":{"javascript":2}}})";
    }
    argv.push_back("--screenshot=" + png);
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    unlink(png.c_str());
    int status = 0;
    const std::string log = work / "chromium.log";
    shot.failure = RunChromium(argv, log, work.path, status);
    server.Stop();
    if (!shot.failure.empty()) return shot;
    if (access(png.c_str(), R_OK) != 0) {
        std::ifstream f(log);
        std::stringstream text;
        text << f.rdbuf();
        shot.failure = "chromium wrote no screenshot (exit status " + std::to_string(WEXITSTATUS(status)) +
                       "): " + text.str().substr(0, 2000);
        return shot;
    }
    shot.ok = true;
    return shot;
}

// What a served folder holds, as a cache key: every regular file's path and bytes, or for
// a folder past 64 MB (an installed documentation tree) its path, size and change time.
// One stat a file and names cut lexically: with std::filesystem's relative paths (a
// realpath a file) and stat-ing helpers, the walk over /usr/share/doc's 65,000 files took
// about 2 s of CPU a reference picture, nearly half of a real-pages shard's.
inline std::string ServedTreeKey(const std::string& root) {
    namespace fs = std::filesystem;
    struct Entry {
        std::string path, name;  // the file, and its path below the root
        std::uintmax_t size = 0;
        struct timespec mtime{};
    };
    std::string base = root;
    if (base.empty() || base.back() != '/') base += '/';
    std::vector<Entry> files;
    std::uintmax_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        // The entry's type is the directory's own word for it where the file system gives
        // one: no stat for a folder.
        if (!it->is_regular_file(ec)) continue;
        Entry e;
        e.path = it->path().native();
        e.name = e.path.compare(0, base.size(), base) == 0 ? e.path.substr(base.size())
                                                           : it->path().lexically_relative(root).native();
        struct stat st{};
        if (::stat(e.path.c_str(), &st) == 0) {
            e.size = std::uintmax_t(st.st_size);
            e.mtime = st.st_mtim;
        }
        total += e.size;
        files.push_back(std::move(e));
    }
    std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    const bool contents = total <= (std::uintmax_t(64) << 20);
    std::string key;
    for (const Entry& f : files) {
        key += f.name;
        key += '\0';
        if (contents) {
            std::ifstream in(f.path, std::ios::binary);
            key.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else {
            key += std::to_string(f.size) + ' ' + std::to_string(f.mtime.tv_sec) + '.' + std::to_string(f.mtime.tv_nsec);
        }
        key += '\0';
    }
    return key;
}

inline ChromiumShot ChromiumReferenceShot(const std::string& root, const std::string& page, uint32_t width,
                                          uint32_t height, const std::string& png,
                                          const std::vector<std::string>& extra = {}) {
    static std::map<std::string, std::string> taken;  // key: the picture's bytes
    std::string key = page + '\0' + std::to_string(width) + 'x' + std::to_string(height) + '\0' + ServedTreeKey(root);
    for (const std::string& e : extra) key += '\0' + e;
    if (const auto found = taken.find(key); found != taken.end()) {
        std::ofstream out(png, std::ios::binary | std::ios::trunc);
        out << found->second;
        ChromiumShot shot;
        shot.ok = bool(out.flush());
        if (!shot.ok) shot.failure = "the reference picture could not be written to " + png;
        return shot;
    }
    ChromiumShot shot = ChromiumScreenshot(root, page, width, height, png, extra);
    if (shot.ok) {
        std::ifstream in(png, std::ios::binary);
        taken[key].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return shot;
}

struct ChromiumDom {
    bool missing = false;  // chromium is not installed
    std::string failure;   // why there is no dump, naming the program
    std::string dom;       // the serialised document after its scripts ran
};

// A local page's document after its own scripts ran (a page that measures itself, never
// a page under test), read from file:// at the given window size.
inline ChromiumDom ChromiumDumpDomUncached(const std::string& file, uint32_t width, uint32_t height) {
    ChromiumDom d;
    if (!ProgramExists("chromium")) {
        d.missing = true;
        d.failure = "chromium is not installed";
        return d;
    }
    ScratchDir work("brevanta-chromium");
    std::vector<std::string> argv = ChromiumSwitches(width, height, work / "profile");
    argv.push_back("--dump-dom");
    argv.push_back("file://" + file);
    int status = 0;
    const std::string log = work / "chromium.log";
    d.failure = RunChromium(argv, log, work.path, status);
    std::ifstream f(log);
    std::stringstream text;
    text << f.rdbuf();
    d.dom = text.str();
    if (d.failure.empty() && d.dom.find("</html>") == std::string::npos)
        d.failure = "chromium printed no document (exit status " + std::to_string(WEXITSTATUS(status)) +
                    "): " + d.dom.substr(0, 2000);
    return d;
}

// The same, read from Chromium once a process for each page, folder and size: they give
// the same document on every repeat (as ChromiumReferenceShot's pictures), whatever scratch
// folder holds them.
inline ChromiumDom ChromiumDumpDom(const std::string& file, uint32_t width, uint32_t height) {
    static std::map<std::string, std::string> dumped;  // key: the document
    const std::filesystem::path path(file);
    const std::string key = path.filename().string() + '\0' + std::to_string(width) + 'x' + std::to_string(height) +
                            '\0' + ServedTreeKey(path.parent_path().string());
    if (const auto found = dumped.find(key); found != dumped.end()) {
        ChromiumDom d;
        d.dom = found->second;
        return d;
    }
    ChromiumDom d = ChromiumDumpDomUncached(file, width, height);
    if (!d.missing && d.failure.empty()) dumped[key] = d.dom;
    return d;
}

}  // namespace QvTest
