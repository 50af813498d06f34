#pragma once
// What the crash tests read back from a crashed child: its files, its report, its lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace CrashTest {

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A program built beside the running test program.
inline std::filesystem::path ProgramBeside(const char* name) {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

inline std::vector<std::filesystem::path> FilesEnding(const std::filesystem::path& folder, const std::string& suffix) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        std::string name = e.path().filename().string();
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(e.path());
    }
    return found;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

// The single report a crash left, read whole.
inline std::string OnlyReport(const std::filesystem::path& folder, std::filesystem::path* path = nullptr) {
    auto reports = FilesEnding(folder, ".txt");
    if (reports.size() != 1) {
        ADD_FAILURE() << reports.size() << " reports in " << folder;
        return "";
    }
    if (path) *path = reports[0];
    return ReadFile(reports[0]);
}

}  // namespace CrashTest
