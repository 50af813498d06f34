#include "Core/Crash/CrashReports.h"

#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace Oskeldar::Brevanta::Browser {

namespace fs = std::filesystem;

namespace {

bool EndsWith(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// True when the last 160 bytes of the report end with "\nminidump: <stem>.dmp\n".
bool ReportNamesDump(const fs::path& report, const std::string& stem) {
    std::ifstream in(report, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    const std::streamoff take = size < 160 ? size : 160;
    in.seekg(size - take);
    std::string tail(std::size_t(take), '\0');
    if (!in.read(tail.data(), take)) return false;
    return EndsWith(tail, "\nminidump: " + stem + ".dmp\n");
}

bool Remove(const fs::path& p) {
    std::error_code ec;
    return fs::remove(p, ec) && !ec;
}

}  // namespace

std::uint32_t PruneCrashReports(const fs::path& folder, std::uint32_t keep) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return 0;
    std::set<std::string, std::greater<>> reports;  // newest first
    std::vector<std::string> dumps;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        const std::string name = it->path().filename().string();
        if (name.rfind("crash-", 0) != 0) continue;
        if (EndsWith(name, ".txt")) reports.insert(name.substr(0, name.size() - 4));
        else if (EndsWith(name, ".dmp")) dumps.push_back(name.substr(0, name.size() - 4));
    }
    std::uint32_t removed = 0;
    std::set<std::string> kept;
    std::uint32_t seen = 0;
    for (const std::string& stem : reports) {
        if (seen++ < keep) {
            kept.insert(stem);
            continue;
        }
        if (Remove(folder / (stem + ".txt"))) ++removed;
    }
    for (const std::string& stem : dumps) {
        if (kept.count(stem) != 0 && ReportNamesDump(folder / (stem + ".txt"), stem)) continue;
        if (Remove(folder / (stem + ".dmp"))) ++removed;
    }
    return removed;
}

}  // namespace Oskeldar::Brevanta::Browser
