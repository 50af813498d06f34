#pragma once
// Headless Chromium as the rendering reference: a folder of pages served by nginx on a free
// 127.0.0.1 port, one page loaded at a given window size with a device scale factor of 1,
// and its screenshot written as PNG. Both processes are started and stopped here, by id.
// `extra` adds switches (a benchmark's trace recording) before the page address.
// ChromiumDumpDom prints a local measuring page's document after its own scripts ran.
// ChromiumReferenceShot is ChromiumScreenshot for a test's reference picture: a second ask
// for the same page of an unchanged folder at the same size (a repeated run of the
// program, a page two cases score) gets the first picture instead of another Chromium run,
// and the others are taken by one Chromium a program (ChromiumSession), not one a picture.
// The server refuses scripts to the pages (Content-Security-Policy), and Chromium is told
// to resolve no name but 127.0.0.1 and to leave out its background services, so that
// nothing it does leaves the machine even outside the tests' loopback-only namespace.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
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

// The nginx server block for a reference run's folder: scripts refused.
inline std::string ReferenceServer(const std::string& root) {
    return "  types { text/html html; text/css css; image/png png; image/svg+xml svg; image/jpeg jpg; image/gif gif; }\n"
           "  server {\n    listen 127.0.0.1:@PORT0@;\n    root " + root + ";\n"
           "    add_header Content-Security-Policy \"script-src 'none'; default-src 'self' 'unsafe-inline' data:\" always;\n"
           "  }\n";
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
    PeerProcess server(NginxSpec(work / "nginx", ReferenceServer(root), 1));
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
inline constexpr std::uintmax_t kServedTreeContentBytes = std::uintmax_t(64) << 20;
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
    const bool contents = total <= kServedTreeContentBytes;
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

// Whether the regular files under `root` hold more than `bytes`: the walk stops once they
// do (after 1,800 of /usr/share/doc's 65,000 files, in 10 ms).
inline bool FolderPast(const std::string& root, std::uintmax_t bytes) {
    namespace fs = std::filesystem;
    std::uintmax_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st{};
        if (!it->is_regular_file(ec) || ::stat(it->path().c_str(), &st) != 0) continue;
        total += std::uintmax_t(st.st_size);
        if (total > bytes) return true;
    }
    return false;
}

// Whether nothing under `root` (a file's bytes or status, a name added, removed or renamed
// in a folder) changed at `since` or after, by every file's and folder's change and
// modification times. Two seconds are given for the file system's coarse clock: a change
// then still counts.
inline bool TreeUnchangedSince(const std::string& root, std::time_t since) {
    namespace fs = std::filesystem;
    const auto before = [since](const struct stat& st) {
        return st.st_ctim.tv_sec < since - 2 && st.st_mtim.tv_sec < since - 2;
    };
    struct stat st{};
    if (::stat(root.c_str(), &st) != 0 || !before(st)) return false;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) && !it->is_directory(ec)) continue;
        if (::stat(it->path().c_str(), &st) != 0 || !before(st)) return false;
    }
    return !ec;
}

// One headless Chromium for the whole program, driven over its DevTools pipe: each picture
// is a fresh tab given the window's size as its viewport, loaded to its load event and
// captured, the same pixels as a --screenshot run of its own (about 2.5 s of CPU a picture,
// most of it Chromium's start). Any step that fails or runs past 60 s ends the session, and
// the caller takes that picture by a run of its own.
class ChromiumSession {
public:
    static ChromiumSession& Get() {
        static ChromiumSession session;
        return session;
    }
    ChromiumSession(const ChromiumSession&) = delete;
    ChromiumSession& operator=(const ChromiumSession&) = delete;
    ~ChromiumSession() { Stop(); }

    // The PNG bytes of `url` at width x height; false when the session could not give it.
    bool Shoot(const std::string& url, uint32_t width, uint32_t height, std::string& png) {
        if (failures_ >= 2 || (pid_ <= 0 && !Start(width, height))) return false;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string reply;
        const std::string target = Call("Target.createTarget", R"({"url":"about:blank"})", "", reply)
                                       ? Field(reply, "targetId") : std::string();
        const std::string session =
            !target.empty() && Call("Target.attachToTarget", R"({"targetId":")" + target + R"(","flatten":true})", "", reply)
                ? Field(reply, "sessionId") : std::string();
        const std::string metrics = R"({"width":)" + std::to_string(width) + R"(,"height":)" + std::to_string(height) +
                                    R"(,"deviceScaleFactor":1,"mobile":false})";
        // A load event before the navigation's reply is about:blank's.
        const bool shot = !session.empty() && Call("Page.enable", "{}", session, reply) &&
                          Call("Emulation.setDeviceMetricsOverride", metrics, session, reply) &&
                          Call("Page.navigate", R"({"url":")" + url + R"("})", session, reply) &&
                          reply.find("\"errorText\"") == std::string::npos && AwaitLoad(session) &&
                          Call("Page.captureScreenshot", R"({"format":"png"})", session, reply) &&
                          DecodeBase64(Field(reply, "data"), png) && !png.empty();
        if (!target.empty() && pid_ > 0) Call("Target.closeTarget", R"({"targetId":")" + target + R"("})", "", reply);
        if (!shot) {
            ++failures_;
            Stop();
        }
        return shot;
    }

private:
    ChromiumSession() = default;

    bool Start(uint32_t width, uint32_t height) {
        if (!ProgramExists("chromium")) return false;
        work_ = std::make_unique<ScratchDir>("brevanta-chromium");
        std::vector<std::string> argv = ChromiumSwitches(width, height, *work_ / "profile");
        // Scripting off, as in ChromiumScreenshot.
        {
            std::error_code made;
            std::filesystem::create_directories(*work_ / "profile/Default", made);
            std::ofstream(*work_ / "profile/Default/Preferences")
                << R"({"profile":{"default_content_setting_values":{"javascript":2}}})";
        }
        argv.push_back("--remote-debugging-pipe");
        argv.push_back("about:blank");
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
        const std::string log = *work_ / "chromium.log", home = work_->path;
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            // Chromium goes with the program, however the program ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            const int null = open("/dev/null", O_RDONLY);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int pipe = fcntl(ends[1], F_DUPFD, 10);
            dup2(null, 0);
            dup2(out, 1);
            dup2(out, 2);
            // The pipe: Chromium reads fd 3 and writes fd 4.
            dup2(pipe, 3);
            dup2(pipe, 4);
            setenv("HOME", home.c_str(), 1);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(ends[1]);
        if (pid < 0) {
            close(ends[0]);
            return false;
        }
        setpgid(pid, pid);
        pid_ = pid;
        fd_ = ends[0];
        return true;
    }
    void Stop() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = 0;
        buffer_.clear();
        work_.reset();
    }
    // Sends one command and reads up to its reply; false on an error reply, a closed pipe or
    // the deadline.
    bool Call(const std::string& method, const std::string& params, const std::string& session, std::string& reply) {
        const int id = ++next_id_;
        std::string message = R"({"id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params;
        if (!session.empty()) message += R"(,"sessionId":")" + session + '"';
        message += '}';
        message += '\0';
        for (std::size_t sent = 0; sent < message.size();) {
            const ssize_t n = send(fd_, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += std::size_t(n);
        }
        const std::string tag = R"("id":)" + std::to_string(id);
        while (Receive(reply)) {
            const std::size_t at = reply.find(tag);
            if (at == std::string::npos || at + tag.size() >= reply.size()) continue;
            const char next = reply[at + tag.size()];
            if (next != ',' && next != '}') continue;
            return reply.find(R"("error":)") == std::string::npos;
        }
        return false;
    }
    bool AwaitLoad(const std::string& session) {
        std::string message;
        while (Receive(message))
            if (message.find(R"("method":"Page.loadEventFired")") != std::string::npos && Field(message, "sessionId") == session)
                return true;
        return false;
    }
    // The next message of the pipe (they end in a NUL byte).
    bool Receive(std::string& message) {
        for (;;) {
            if (const std::size_t end = buffer_.find('\0'); end != std::string::npos) {
                message = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, int(left)) <= 0) return false;
            char chunk[65536];
            const ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer_.append(chunk, std::size_t(n));
        }
    }
    // A string field of a message, found by its name alone (the names asked for are unique
    // in the replies they are read from).
    static std::string Field(const std::string& message, const std::string& name) {
        const std::string key = '"' + name + R"(":")";
        const std::size_t at = message.find(key);
        if (at == std::string::npos) return {};
        const std::size_t from = at + key.size(), end = message.find('"', from);
        return end == std::string::npos ? std::string() : message.substr(from, end - from);
    }
    // The screenshot's base64; the project's decoders sit in libraries the engine's own
    // programs that take reference pictures do not link.
    static bool DecodeBase64(const std::string& text, std::string& bytes) {
        bytes.clear();
        std::uint32_t bits = 0;
        int count = 0;
        for (const char c : text) {
            int v = -1;
            if (c >= 'A' && c <= 'Z') v = c - 'A';
            else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
            else if (c >= '0' && c <= '9') v = c - '0' + 52;
            else if (c == '+') v = 62;
            else if (c == '/') v = 63;
            else if (c == '=') break;
            else return false;
            bits = (bits << 6) | std::uint32_t(v);
            if ((count += 6) >= 8) {
                count -= 8;
                bytes += char((bits >> count) & 0xFF);
            }
        }
        return true;
    }

    pid_t pid_ = 0;
    int fd_ = -1;
    int next_id_ = 0;
    int failures_ = 0;  // after two, every picture is taken by a run of its own
    std::string buffer_;
    std::unique_ptr<ScratchDir> work_;
    std::chrono::steady_clock::time_point deadline_;
};

// A reference picture from the program's ChromiumSession, the folder served by an nginx of
// its own as in ChromiumScreenshot; not ok when the session could not give it.
inline ChromiumShot ChromiumSessionShot(const std::string& root, const std::string& page, uint32_t width,
                                        uint32_t height, std::string& png) {
    ChromiumShot shot;
    if (!ProgramExists("chromium")) return shot;
    ScratchDir work("brevanta-chromium");
    PeerProcess server(NginxSpec(work / "nginx", ReferenceServer(root), 1));
    if (!server.Ready()) return shot;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/" + page;
    shot.ok = ChromiumSession::Get().Shoot(url, width, height, png);
    server.Stop();
    return shot;
}

inline ChromiumShot ChromiumReferenceShot(const std::string& root, const std::string& page, uint32_t width,
                                          uint32_t height, const std::string& png,
                                          const std::vector<std::string>& extra = {}) {
    // Key: the picture's bytes. A folder's key holds its files' bytes; for a folder past
    // 64 MB (an installed documentation tree, its walk about 0.5 s of CPU) the key is its
    // path, and a repeated ask walks it only to see that nothing changed since the picture.
    struct Taken {
        std::time_t asked = 0;  // when the picture was asked for
        std::string bytes;
    };
    static std::map<std::string, Taken> taken;
    std::string key = page + '\0' + std::to_string(width) + 'x' + std::to_string(height) + '\0';
    for (const std::string& e : extra) key += '\0' + e;
    const bool large = FolderPast(root, kServedTreeContentBytes);
    key += large ? std::string("path\0") + root : std::string("bytes\0") + ServedTreeKey(root);
    const std::time_t asked = std::time(nullptr);
    const auto keep = [&](std::string bytes) { taken[key] = Taken{asked, std::move(bytes)}; };
    const auto written = [&png](const std::string& bytes) {
        std::ofstream out(png, std::ios::binary | std::ios::trunc);
        out << bytes;
        ChromiumShot shot;
        shot.ok = bool(out.flush());
        if (!shot.ok) shot.failure = "the reference picture could not be written to " + png;
        return shot;
    };
    if (const auto found = taken.find(key);
        found != taken.end() && (!large || TreeUnchangedSince(root, found->second.asked)))
        return written(found->second.bytes);
    if (extra.empty()) {
        std::string bytes;
        if (ChromiumSessionShot(root, page, width, height, bytes).ok) {
            const ChromiumShot shot = written(bytes);
            if (shot.ok) keep(std::move(bytes));
            return shot;
        }
    }
    ChromiumShot shot = ChromiumScreenshot(root, page, width, height, png, extra);
    if (shot.ok) {
        std::ifstream in(png, std::ios::binary);
        keep(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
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
