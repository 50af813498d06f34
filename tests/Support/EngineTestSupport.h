#pragma once
// Shared by the engine's test programs: a fresh temporary working directory per test (the
// engine log writes quorvane.log into the working directory, so each test sees the first
// message of a "process"), and helpers that read files and log lines back.
#include "Host/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace QvTest {

inline std::string ReadWhole(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Standard output and error of the body together (the engine log writes INFO to one and
// WARN to the other).
inline std::string CaptureLog(const std::function<void()>& body) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    body();
    std::string out = testing::internal::GetCapturedStdout();
    out += testing::internal::GetCapturedStderr();
    return out;
}

inline void WriteWhole(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Messages of the log lines at `level` ("INFO", "WARN", "ERROR") in captured console
// output; the timestamp "YYYY-mm-dd HH:MM:SS" is 19 characters.
inline std::vector<std::string> LogMessages(const std::string& captured, const std::string& level) {
    std::vector<std::string> out;
    const std::string tag = " [" + level + "] ";
    for (const std::string& line : SplitLines(captured))
        if (line.size() >= 19 + tag.size() && line.compare(19, tag.size(), tag) == 0 && line[4] == '-' && line[10] == ' ')
            out.push_back(line.substr(19 + tag.size()));
    return out;
}

// How many of `messages` start with `prefix`.
inline std::size_t LinesStartingWith(const std::vector<std::string>& messages, const std::string& prefix) {
    return static_cast<std::size_t>(
        std::count_if(messages.begin(), messages.end(), [&](const std::string& m) { return m.rfind(prefix, 0) == 0; }));
}

// "[LEVEL] message" of every line of the log file in the working directory.
inline std::vector<std::string> LogMessages() {
    std::vector<std::string> out;
    for (const std::string& line : SplitLines(ReadWhole("quorvane.log")))
        if (line.size() > 20) out.push_back(line.substr(20));
    return out;
}

inline int LogCount(const std::string& levelAndMessage) {
    int n = 0;
    for (const auto& m : LogMessages())
        if (m == levelAndMessage) ++n;
    return n;
}

inline bool LogHas(const std::string& levelAndMessage) { return LogCount(levelAndMessage) > 0; }

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = std::filesystem::current_path();
        char pattern[] = "/tmp/qvtest-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::filesystem::current_path(dir_);
        Oskeldar::Quorvane::Detail::ResetLogForTesting();
    }
    void TearDown() override {
        Oskeldar::Quorvane::Detail::ResetLogForTesting();
        std::filesystem::current_path(old_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& Dir() const { return dir_; }

    std::filesystem::path dir_;
    std::filesystem::path old_;
};

class ScratchDirTest : public TempDirTest {};

}  // namespace QvTest
