#include "Host/LogRotation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Oskeldar::Quorvane {
namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string ErrorText(int e) {
    char buf[256];
    // GNU strerror_r returns the text, which may not be buf.
    return std::string(strerror_r(e, buf, sizeof buf));
}

int RenameFile(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

std::string OwnProcessName(const std::string& base) {
    LogNameParts p = SplitLogName(base);
    return p.stem + "-" + std::to_string(LogProcessId()) + p.extension;
}

void ExecutePlan(const std::vector<std::pair<std::string, std::string>>& plan, std::string* note) {
    for (const auto& [from, to] : plan) {
        int e = to.empty() ? RemoveFile(from) : RenameFile(from, to);
        if (e != 0 && note && note->empty()) {
            *note = "history shift " + from + " -> " + (to.empty() ? std::string("(delete)") : to) +
                    " failed: " + ErrorText(e);
        }
    }
}

}  // namespace

int LogProcessId() { return static_cast<int>(::getpid()); }

LogNameParts SplitLogName(const std::string& base) {
    size_t dot = base.rfind('.');
    size_t sep = base.find_last_of("/\\");
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return {base, ""};
    return {base.substr(0, dot), base.substr(dot)};
}

std::string LogHistoryPath(const std::string& base, int n) {
    LogNameParts p = SplitLogName(base);
    return p.stem + "." + std::to_string(n) + p.extension;
}

std::vector<std::pair<std::string, std::string>> PlanHistoryShift(
    const std::string& base, int count, const std::function<bool(const std::string&)>& exists) {
    std::vector<std::pair<std::string, std::string>> plan;
    if (count <= 0) return plan;
    std::string oldest = LogHistoryPath(base, count);
    if (exists(oldest)) plan.emplace_back(oldest, std::string());
    for (int i = count - 1; i >= 1; --i) {
        std::string from = LogHistoryPath(base, i);
        if (exists(from)) plan.emplace_back(from, LogHistoryPath(base, i + 1));
    }
    if (exists(base)) plan.emplace_back(base, LogHistoryPath(base, 1));
    return plan;
}

namespace {
bool SameFile(int fd, const std::string& path, off_t* size) {
    struct stat open, named;
    if (::fstat(fd, &open) != 0 || ::stat(path.c_str(), &named) != 0) return false;
    *size = open.st_size;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Everything below the base moves up one; the base itself is moved by the caller.
std::vector<std::pair<std::string, std::string>> HistoryBelow(const std::string& base) {
    auto plan = PlanHistoryShift(base, 5, Exists);
    if (!plan.empty() && plan.back().first == base) plan.pop_back();
    return plan;
}
}  // namespace

OpenedLog OpenLogFile(const std::string& base) {
    OpenedLog out;
    // Each pass either ends with the base locked or moves a dead run's log into the
    // history; a base renamed by another process between our open and our lock is
    // opened again. The bound only guards against a folder that keeps changing.
    for (int pass = 0; pass < 8; ++pass) {
        bool created = true;
        int fd = ::open(base.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = ::open(base.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) continue;  // moved away since
        }
        if (fd < 0) {
            out.note = "cannot open " + base + ": " + ErrorText(errno);
            break;
        }
        // The lock comes before anything is moved or cut: a live process holds its
        // file's lock for as long as it runs.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno == EWOULDBLOCK ? EBUSY : errno;
            ::close(fd);
            out.note = "rotation blocked (" + base + ": " + ErrorText(e) + " [" + std::to_string(e) +
                       "]) -- another instance is most likely holding it, so this session logs to its own "
                       "pid-suffixed file and left the rotated history untouched";
            break;
        }
        off_t size = 0;
        if (!SameFile(fd, base, &size)) {
            ::close(fd);
            continue;
        }
        if (size == 0) {
            // No current log: the history still moves up. An empty base that was already
            // there holds no run and moves nothing.
            if (created) ExecutePlan(HistoryBelow(base), &out.note);
            out.fd = fd;
            out.path = base;
            return out;
        }
        // A previous run's log, ours while we hold its lock: into the history with it. The
        // new log is made and locked under another name first and then replaces the base
        // in one rename, so the base never goes missing and no other process can create
        // (and shift the history for) an empty one in between.
        const std::string next = base + ".next-" + std::to_string(LogProcessId());
        const int nextFd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (nextFd >= 0) ::flock(nextFd, LOCK_EX | LOCK_NB);
        ExecutePlan(HistoryBelow(base), &out.note);
        const std::string first = LogHistoryPath(base, 1);
        int e = nextFd < 0 ? errno : 0;
        if (e == 0 && ::link(base.c_str(), first.c_str()) != 0) e = errno;
        if (e == 0 && ::rename(next.c_str(), base.c_str()) != 0) {
            e = errno;
            ::unlink(first.c_str());
        }
        if (e != 0) {
            if (nextFd >= 0) {
                ::close(nextFd);
                ::unlink(next.c_str());
            }
            // Nothing is cut: the session goes on at the end of the previous run's log.
            if (out.note.empty()) out.note = "could not move the previous log to " + first + ": " + ErrorText(e) +
                                             " -- this session is appended to it";
            ::lseek(fd, 0, SEEK_END);
            out.fd = fd;
            out.path = base;
            return out;
        }
        ::close(fd);
        out.fd = nextFd;
        out.path = base;
        return out;
    }
    const std::string own = OwnProcessName(base);
    out.fd = ::open(own.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out.fd >= 0) ::flock(out.fd, LOCK_EX | LOCK_NB);
    out.path = own;
    return out;
}

std::string WriteSessionHeader(const std::string& logPath, const std::string& note, const std::string& base) {
    const std::string rule(64, '=');
    std::string cwd;
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf)) cwd = buf;
    std::string h;
    h += rule + "\n";
    h += "SESSION START  pid=" + std::to_string(LogProcessId()) + "  config=Release  log=" + logPath + "\n";
    h += "  cwd: " + cwd + "\n";
    static const char* const kLegend[] = {
        "  HOW TO READ THE END OF THIS FILE (#417):",
        "    * a clean exit ends with an end-of-session marker line.",
        "    * a crash ends with a symbolized stack (grep: unhandled).",
        "    * NEITHER of those means the process was TERMINATED",
        "      EXTERNALLY -- taskkill /F, TerminateProcess, power loss.",
        "      That path runs no handlers at all, so nothing CAN be",
        "      logged for it; the absence IS the evidence.",
        "      Do not hunt an engine defect for a log that just stops",
        "      with no stack -- look for a sibling process kill first",
        "      (that cost a multi-hour false hunt once: #407 / #381).",
        "    This legend deliberately does NOT spell the marker tokens,",
        "    so grepping for one matches only a REAL marker, never this",
        "    explanation.",
    };
    for (const char* line : kLegend) {
        h += line;
        h += "\n";
    }
    if (!note.empty()) h += "  NOTE: " + note + "\n";
    h += "  previous runs: " + LogHistoryPath(base, 1) + " .. " + LogHistoryPath(base, 5) + "\n";
    h += rule + "\n";
    return h;
}

}  // namespace Oskeldar::Quorvane
