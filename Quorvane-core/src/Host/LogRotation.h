#pragma once
// Rotation of the engine log's history and the session header at the top of each file.
// Runs once per process under the log mutex, so nothing here may log. Processes in one
// folder coordinate through an exclusive flock on the file each one writes.
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Oskeldar::Quorvane {

struct LogNameParts {
    std::string stem;
    std::string extension;  // from the last '.' after the last separator, or empty
};

LogNameParts SplitLogName(const std::string& base);
// History file n (1 = the most recent previous run): stem "." n extension.
std::string LogHistoryPath(const std::string& base, int n);
// (from, to) pairs in execution order; an empty "to" means delete.
std::vector<std::pair<std::string, std::string>> PlanHistoryShift(
    const std::string& base, int count, const std::function<bool(const std::string&)>& exists);
struct OpenedLog {
    int fd = -1;       // open for writing and locked (flock, exclusive), or -1
    std::string path;  // the base, or "<stem>-<pid><extension>" when another process holds it
    std::string note;  // the first problem met, for the session header
};
// Opens the log for this process: the base is opened without truncation and locked
// before anything else happens to it; a previous run's log is then moved into the
// history (the lock held throughout), and a base held by a live process sends this one
// to its own pid-suffixed file. Safe against other processes doing the same at once.
OpenedLog OpenLogFile(const std::string& base);
// `base` is the name the history is kept under.
std::string WriteSessionHeader(const std::string& logPath, const std::string& note,
                               const std::string& base = "quorvane.log");

// Our own process id; overridable for tests of the own-process naming.
int LogProcessId();

}  // namespace Oskeldar::Quorvane
