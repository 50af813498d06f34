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

// Another process's log holds an exclusive advisory lock on its file for as long as it
// runs; renaming would succeed regardless, so ask the lock first.
int HeldByAnotherProcess(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    int held = 0;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) held = EBUSY;
    ::close(fd);
    return held;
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

std::string RotateLogHistory(const std::string& base, std::string& note) {
    note.clear();
    std::string own = OwnProcessName(base);
    if (!Exists(base)) {
        ExecutePlan(PlanHistoryShift(base, 5, Exists), nullptr);
        return base;
    }
    std::string parking = base + ".rotating-" + std::to_string(LogProcessId());
    int e = HeldByAnotherProcess(base);
    if (e == 0) e = RenameFile(base, parking);
    if (e != 0) {
        note = "rotation blocked (" + base + ": " + ErrorText(e) + " [" + std::to_string(e) +
               "]) -- another instance is most likely holding it, so this session logs to its own "
               "pid-suffixed file and left the rotated history untouched";
        return own;
    }
    ExecutePlan(PlanHistoryShift(base, 5, Exists), &note);
    std::string first = LogHistoryPath(base, 1);
    e = RenameFile(parking, first);
    if (e != 0 && note.empty()) {
        note = "could not park the previous log as " + first + ": " + ErrorText(e) + " (it is left at " +
               parking + ")";
    }
    return base;
}

std::string WriteSessionHeader(const std::string& logPath, const std::string& note) {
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
    h += "  previous runs: " + LogHistoryPath("quorvane.log", 1) + " .. " + LogHistoryPath("quorvane.log", 5) + "\n";
    h += rule + "\n";
    return h;
}

}  // namespace Oskeldar::Quorvane
