#pragma once
// Rotation of the engine log's history and the session header at the top of each file.
// Runs once per process under the log mutex, so nothing here may log.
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
// Rotates the history and returns the path the log must open; fills `note` with the
// first problem met.
std::string RotateLogHistory(const std::string& base, std::string& note);
std::string WriteSessionHeader(const std::string& logPath, const std::string& note);

// Our own process id; overridable for tests of the own-process naming.
int LogProcessId();

}  // namespace Oskeldar::Quorvane
