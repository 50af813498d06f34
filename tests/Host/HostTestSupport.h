#pragma once
// Shared by the host tests: a fresh temporary working directory per test (the log writes
// quorvane.log there) and helpers to pick log lines out of captured console output.
#include "Host/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace HostTest {

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        char pattern[] = "/tmp/qv-host-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::filesystem::current_path(dir_);
        Oskeldar::Quorvane::Detail::ResetLogForTesting();
    }
    void TearDown() override {
        Oskeldar::Quorvane::Detail::ResetLogForTesting();
        std::filesystem::current_path(previous_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& Dir() const { return dir_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path dir_;
};

inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Messages of the log lines at `level` ("INFO", "WARN", "ERROR") in captured output; the
// timestamp "YYYY-mm-dd HH:MM:SS" is 19 characters.
inline std::vector<std::string> LogMessages(const std::string& captured, const std::string& level) {
    std::vector<std::string> out;
    const std::string tag = " [" + level + "] ";
    for (const std::string& line : SplitLines(captured))
        if (line.size() >= 19 + tag.size() && line.compare(19, tag.size(), tag) == 0 && line[4] == '-' &&
            line[10] == ' ')
            out.push_back(line.substr(19 + tag.size()));
    return out;
}

inline std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace HostTest
