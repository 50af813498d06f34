/*
 * Both ends of an out-of-process import live here: Load for the engine and ChildMain for the
 * import program. Load turns away a file whose path and content hash are on the fallen list;
 * otherwise RunImportProgram spawns the child, feeds it the settings, relays its output and waits
 * against one deadline. ChildMain limits itself before it reads any input, runs the chosen loader
 * and writes the reply to descriptor 3. The exit status decides whether that reply is mapped and
 * decoded, and a failure after the start puts the file on the fallen list. Limits, program path
 * and list share one mutex-guarded state.
 */
#include "Import/Model/ImportProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <vector>

#include "Host/FileUtils.h"
#include "Host/Log.h"
#include "Import/Model/FbxLoader.h"
#include "Import/Model/GltfLoader.h"
#include "Import/Model/ImportReply.h"

extern char** environ;

// A sanitizer reserves terabytes of shadow address space, which an address-space limit
// would refuse.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_IMPORT_SHADOW_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QV_IMPORT_SHADOW_MEMORY 1
#endif
#endif

namespace Oskeldar::Quorvane::Import {

namespace {

// The mutex guards the other three members. It is held for short reads and writes, not while a
// file is hashed or a child runs, so imports on several threads do not wait for one another here.
struct ImportProcessState {
    std::mutex mutex;
    ImportLimits limits;
    std::string program;
    // Files whose bytes took the import process down: absolute path and content hash.
    std::vector<std::pair<std::string, uint64_t>> fallen;
};

// A function-local static is built on the first call, and C++ makes that construction thread-safe,
// so no start-up order between source files matters.
ImportProcessState& State() {
    static ImportProcessState state;
    return state;
}

// The monotonic clock keeps a deadline in place when the system's wall clock is set. Milliseconds
// are rounded down: 2 s and 1,999,999 ns give 2001.
long long NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// XXH3 of the file's bytes; false when it cannot be read.
bool ContentHash(const std::string& path, uint64_t& hash) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    XXH3_state_t* st = XXH3_createState();
    XXH3_64bits_reset(st);
    std::vector<char> buf(1 << 20);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) XXH3_64bits_update(st, buf.data(), n);
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart, so
    // the hash of a half-read file is not reported as valid.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    hash = XXH3_64bits_digest(st);
    XXH3_freeState(st);
    return ok;
}

// Makes one key out of different spellings of a path: from /proj, "models/../a.fbx" and "a.fbx"
// both become "/proj/a.fbx". The normalization is lexical, so symbolic links are not resolved. On
// an error the path is used as given.
std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(path, ec);
    return ec ? path : abs.lexically_normal().string();
}

// Looks for the path first and hashes the file only if it is listed, so a file that has not fallen
// costs no extra read. The lock is released during the hashing, which is why the list is searched
// again afterwards.
bool HasFallen(const std::string& absolute, const std::string& path) {
    ImportProcessState& s = State();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        bool named = false;
        for (const auto& f : s.fallen) named |= f.first == absolute;
        if (!named) return false;
    }
    uint64_t hash = 0;
    if (!ContentHash(path, hash)) return false;
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const auto& f : s.fallen)
        if (f.first == absolute && f.second == hash) return true;
    return false;
}

// Keeps one entry per path: a changed file that falls again replaces its old hash. A file that
// cannot be read is not listed, so its next import starts a process again.
void MarkFallen(const std::string& absolute, const std::string& path) {
    uint64_t hash = 0;
    if (!ContentHash(path, hash)) return;
    ImportProcessState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto& f : s.fallen)
        if (f.first == absolute) {
            f.second = hash;
            return;
        }
    s.fallen.emplace_back(absolute, hash);
}

// One line of the import process's standard error: its own log lines are logged here at
// their level, anything else is passed on as it came.
void RelayLine(const std::string& line) {
    static constexpr const char* kLevels[] = {"INFO", "WARN", "ERROR"};
    // "YYYY-mm-dd HH:MM:SS [LEVEL] text"
    if (line.size() > 22 && line[4] == '-' && line[7] == '-' && line[10] == ' ' && line[13] == ':' &&
        line[16] == ':' && line[19] == ' ' && line[20] == '[') {
        // The level starts at index 21, after the bracket. For "INFO] " the tag is 6 characters
        // long, so the text starts at 27. A line with another level falls through to the plain
        // output below.
        for (uint8_t level = 0; level < 3; ++level) {
            const std::string tag = std::string(kLevels[level]) + "] ";
            if (line.compare(21, tag.size(), tag) == 0) {
                std::string text = line.substr(21 + tag.size());
                if (level == 0) LogInfo(std::move(text));
                else if (level == 1) LogWarn(std::move(text));
                else LogError(std::move(text));
                return;
            }
        }
    }
    WriteToStdStream(true, line + "\n");
}

// Relays the complete lines in `pending` and keeps the unfinished rest for the next read: "a\nb"
// relays "a" and leaves "b". With `all` set the rest is relayed too, for a child that ended
// without a final newline.
void RelayLines(std::string& pending, bool all) {
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
        RelayLine(pending.substr(start, nl - start));
    pending.erase(0, start);
    if (all && !pending.empty()) {
        RelayLine(pending);
        pending.clear();
    }
}

// Moves a descriptor above the standard ones and 3, so that the child's dup2 calls cannot
// overwrite one another's sources.
int Lift(int fd) {
    // The copy is close-on-exec, while the dup2 calls made in the child yield descriptors without
    // that flag. So the child's program sees the copies at 0 to 3 and not these high-numbered
    // ones.
    const int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return lifted;
}

// The reply travels in a memory file the child writes whole and this process reads after
// the child has ended: no pipe to drain while it works, and its size is known at once.
class ReplyFile {
public:
    ReplyFile() = default;
    ReplyFile(const ReplyFile&) = delete;
    ReplyFile& operator=(const ReplyFile&) = delete;
    ~ReplyFile() {
        if (map_ != MAP_FAILED && size_ > 0) munmap(map_, size_);
    }
    // The file mapped as it stands; empty when it cannot be.
    void Map(int fd) {
        struct stat st {};
        // An empty file is left unmapped, since mmap refuses a length of zero. Data() then stays
        // null with Size() 0, which ImportReply::Read refuses as too short.
        if (fstat(fd, &st) != 0 || st.st_size <= 0) return;
        size_ = size_t(st.st_size);
        map_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map_ == MAP_FAILED) size_ = 0;
    }
    const uint8_t* Data() const { return map_ == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(map_); }
    size_t Size() const { return size_; }

private:
    // MAP_FAILED marks "nothing mapped", and size_ is 0 whenever it is set. The mapping belongs to
    // this object, hence the deleted copy operations.
    void* map_ = MAP_FAILED;
    size_t size_ = 0;
};

// What became of one run. `startError` is filled when `started` is false, and `status` is the raw
// waitpid value, to be taken apart with the WIF macros. The shared pointer lets an Outcome be
// copied although ReplyFile cannot be, and keeps the mapping alive as long as the Outcome.
struct Outcome {
    bool started = false;
    std::string startError;
    bool timedOut = false;
    int status = 0;
    std::shared_ptr<ReplyFile> reply = std::make_shared<ReplyFile>();
};

// Runs the program to its end or to the time limit, in two phases: a poll loop while standard
// error is open, then a wait for the exit. Both measure against the same deadline. The reply is
// mapped only after exit status 0 without a timeout.
Outcome RunImportProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                         uint32_t timeMs) {
    Outcome out;
    int in[2] = {-1, -1}, err[2] = {-1, -1};
    int reply = -1;
    // Closes whatever is still open. Descriptors are set to -1 once closed, so the early returns
    // and the normal end can share this without closing one twice.
    const auto closeAll = [&] {
        for (int* p : {in, err})
            for (int k = 0; k < 2; ++k)
                if (p[k] >= 0) close(p[k]), p[k] = -1;
        if (reply >= 0) close(reply), reply = -1;
    };
    // Standard input is a socket pair and not a pipe because the loop below relies on send with
    // MSG_NOSIGNAL and on shutdown, which work on sockets.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
        (reply = memfd_create("quorvane-import-reply", MFD_CLOEXEC)) < 0) {
        out.startError = std::strerror(errno);
        closeAll();
        return out;
    }
    in[1] = Lift(in[1]), err[1] = Lift(err[1]), reply = Lift(reply);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[1], 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_adddup2(&actions, err[1], 1);
    posix_spawn_file_actions_adddup2(&actions, reply, 3);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copies of the child's ends: with err[1] still open here, reading
    // err[0] would not reach end of file when the child exits. The memory file stays open, because
    // it is read later.
    close(in[1]), close(err[1]);
    in[1] = err[1] = -1;
    // posix_spawn returns the error number itself, so strerror gets `spawned` and not errno.
    if (spawned != 0) {
        out.startError = std::strerror(spawned);
        closeAll();
        return out;
    }
    out.started = true;
    const long long deadline = NowMs() + timeMs;
    size_t sent = 0;
    if (input.empty()) shutdown(in[0], SHUT_WR);
    std::string logText;
    // Until the child closes standard error (it ends), relay its lines and feed it its input.
    while (err[0] >= 0) {
        // Once the input is sent the second entry has descriptor -1, which poll skips. Otherwise a
        // writable socket would wake the loop again and again with nothing to send.
        pollfd p[2] = {{err[0], POLLIN, 0}, {sent < input.size() ? in[0] : -1, POLLOUT, 0}};
        const long long left = deadline - NowMs();
        if (left <= 0) {
            out.timedOut = true;
            break;
        }
        const int ready = poll(p, 2, int(left));
        if (ready < 0 && errno != EINTR) break;
        // Covers a poll that timed out and one interrupted by a signal; both go back to the
        // deadline check.
        if (ready <= 0) continue;
        if (p[1].fd >= 0 && (p[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = send(in[0], input.data() + sent, input.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += size_t(n);
            // A child that no longer reads its input is no failure in itself: the rest counts as
            // sent, and its exit status tells how the run went. MSG_NOSIGNAL keeps the closed
            // socket from raising SIGPIPE in the engine.
            if (n < 0 && errno != EAGAIN && errno != EINTR) sent = input.size();
            // Half-closes the socket so that ChildMain's read loop on standard input sees its end;
            // without this the child would wait for more settings until the deadline.
            if (sent == input.size()) shutdown(in[0], SHUT_WR);
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[65536];
            const ssize_t n = read(err[0], buf, sizeof buf);
            if (n > 0) {
                logText.append(buf, size_t(n));
                RelayLines(logText, false);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // Zero bytes mean end of file. Setting the descriptor to -1 ends the outer loop.
                close(err[0]);
                err[0] = -1;
            }
        }
    }
    if (out.timedOut) kill(pid, SIGKILL);
    // The child has closed its standard error; it is reaped within what is left of the limit.
    int status = 0;
    // waitpid has no timeout, so it is asked without blocking about once a millisecond. A child
    // that closed standard error but runs on is killed at the deadline; after a kill the loop goes
    // on until the process is reaped, so no zombie is left.
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        if (done == 0 && NowMs() >= deadline && !out.timedOut) {
            out.timedOut = true;
            kill(pid, SIGKILL);
        }
        if (done == 0) {
            const timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }
    RelayLines(logText, true);
    out.status = status;
    // The mapping stays valid after closeAll closes the descriptor.
    if (!out.timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0) out.reply->Map(reply);
    closeAll();
    return out;
}

// Signal 11 on Linux gives "signal 11 (SIGSEGV, Segmentation fault)". sigabbrev_np returns null
// for a number it does not know, and the abbreviation is then left out.
std::string SignalText(int sig) {
    const char* abbrev = sigabbrev_np(sig);
    const char* text = strsignal(sig);
    return "signal " + std::to_string(sig) + (abbrev ? std::string(" (SIG") + abbrev + ", " : std::string(" (")) +
           (text ? text : "unknown") + ")";
}

std::string MegaBytes(uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

// Installed as the new-handler, so it runs when operator new fails. It must not allocate: it
// writes a fixed text straight to descriptor 2 and leaves with _exit, which skips destructors and
// exit handlers.
void NoMemoryLeft() {
    static const char kText[] = "quorvane-import: out of memory\n";
    (void)!write(2, kText, sizeof kText - 1);
    _exit(ImportProcess::kOutOfMemoryStatus);
}

}  // namespace

ImportLimits ImportProcess::Limits() {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().limits;
}

void ImportProcess::SetLimits(const ImportLimits& limits) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().limits = limits;
}

std::string ImportProcess::Program() {
    std::lock_guard<std::mutex> lock(State().mutex);
    if (!State().program.empty()) return State().program;
    return ProgramDirectory() + "/" + kProgramName;
}

void ImportProcess::SetProgram(std::string path) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().program = std::move(path);
}

// Returns false without a log line for a fallen file and for a loader that refused the file; other
// failures are logged below. `model` is changed only when the result is true.
bool ImportProcess::Load(ModelFormat format, const char* path, ImportedModel& model, int lodLevel,
                         const AnimImportSettings* settings) {
    const std::string source = path ? path : "";
    const std::string absolute = AbsolutePath(source);
    if (HasFallen(absolute, source)) return false;
    // Limits and program are copied once, so a setter called during the run affects later imports,
    // and the message below names the limits this run had.
    const ImportLimits limits = Limits();
    const std::string program = Program();
    // These four follow the program name as argv[1] to argv[4]; ChildMain expects exactly this
    // order and count.
    const std::vector<std::string> args = {format == ModelFormat::FBX ? "fbx" : "gltf", std::to_string(lodLevel),
                                           std::to_string(limits.memoryBytes), source};
    const Outcome run = RunImportProgram(program, args, ImportReply::WriteSettings(settings), limits.timeMs);
    std::string why;
    if (!run.started) {
        why = "the import program " + program + " could not be started (" + run.startError + ")";
    } else if (run.timedOut) {
        std::ostringstream seconds;
        seconds << limits.timeMs / 1000.0;
        why = "its import process ran past the time limit of " + seconds.str() + " s and was stopped";
    } else if (WIFSIGNALED(run.status)) {
        why = "its import process died of " + SignalText(WTERMSIG(run.status));
    } else if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == kOutOfMemoryStatus) {
        why = "its import process ran out of its memory limit of " + MegaBytes(limits.memoryBytes);
    } else if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
        why = "its import process exited with status " + std::to_string(WEXITSTATUS(run.status));
    } else {
        bool loaded = false;
        std::string damage;
        if (ImportReply::Read(run.reply->Data(), run.reply->Size(), loaded, model, damage))
            return loaded;
        why = "its import process sent a damaged reply: " + damage;
    }
    // A program that could not be started says nothing about the file, so the file is not listed
    // and may be tried again.
    if (run.started) MarkFallen(absolute, source);
    LogError("MeshImport: could not import '" + source + "': " + why + "; the model is left out.");
    return false;
}

int ImportProcess::ChildMain(int argc, char** argv) {
    // Whatever a library prints joins the log lines on standard error; the reply has
    // descriptor 3 (a memory file the engine reads once this process has ended) to itself.
    dup2(2, 1);
    SetLogFilePath("");
    SetLogInfoToStandardError(true);
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s fbx|gltf LOD MEMORY-BYTES PATH (settings on standard input)\n",
                     argc > 0 ? argv[0] : kProgramName);
        return 2;
    }
    // Ends with the engine, and a crash leaves no core file in the project.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const std::string format = argv[1];
    const int lod = std::atoi(argv[2]);
    const uint64_t memory = std::strtoull(argv[3], nullptr, 10);
    // The handler is in place before the address-space limit, so a failed allocation under the
    // limit ends with the status that Load recognizes.
    std::set_new_handler(NoMemoryLeft);
#ifndef QV_IMPORT_SHADOW_MEMORY
    // A limit of 0 leaves the address space as inherited.
    if (memory > 0) {
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = rlim_t(memory);
        // setrlimit refuses a soft limit above the hard one, so a request of 4096 MB under a hard
        // limit of 2048 MB becomes 2048 MB.
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_AS, &limit);
    }
#else
    (void)memory;
#endif
    std::string input;
    char buf[65536];
    // Reads until the engine half-closes its end of the socket; an interrupted read is repeated.
    for (ssize_t n; (n = read(0, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        input.append(buf, size_t(n));
    }
    bool present = false;
    AnimImportSettings settings;
    if (!ImportReply::ReadSettings(reinterpret_cast<const uint8_t*>(input.data()), input.size(), present, settings)) {
        std::fprintf(stderr, "%s: the settings on standard input are damaged\n", kProgramName);
        return 3;
    }
    ImportedModel model;
    bool loaded = false;
    if (format == "fbx") {
        loaded = FbxLoader::Load(argv[4], model, lod, present ? &settings : nullptr);
    } else if (format == "gltf") {
        // The level of detail goes to the FBX loader alone.
        loaded = GltfLoader::Load(argv[4], model, present ? &settings : nullptr);
    } else {
        std::fprintf(stderr, "%s: no loader for the format '%s'\n", kProgramName, format.c_str());
        return 2;
    }
    // A file the loader refused still yields a reply and status 0, so Load returns false without
    // listing it as fallen. Status 4 means that the reply could not be written whole.
    return ImportReply::WriteTo(3, loaded, model) ? 0 : 4;
}

}  // namespace Oskeldar::Quorvane::Import
