#pragma once
// A scratch working directory with a fresh engine log per test, and helpers that read
// the log back. The process-wide render device is created once (on lavapipe) by
// DeviceEnvironment and shared by the tests that need it.
#include "graphics/GraphicsDevice.h"
#include "Host/Log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace QvWinTest {

inline std::string ReadWhole(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The message part of every log line ("YYYY-mm-dd HH:MM:SS [LEVEL] message").
inline std::vector<std::string> LogMessages() {
    std::vector<std::string> out;
    std::istringstream in(ReadWhole("quorvane.log"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > 20) out.push_back(line.substr(20));
    }
    return out;
}

inline bool LogHas(const std::string& levelAndMessage) {
    for (const auto& m : LogMessages())
        if (m == levelAndMessage) return true;
    return false;
}

inline int LogCount(const std::string& levelAndMessage) {
    int n = 0;
    for (const auto& m : LogMessages())
        if (m == levelAndMessage) ++n;
    return n;
}

class ScratchDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = std::filesystem::current_path();
        char tmpl[] = "/tmp/qvwin-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        std::filesystem::current_path(dir_);
        Oskeldar::Quorvane::Detail::ResetLogForTesting();
    }
    void TearDown() override {
        Oskeldar::Quorvane::Detail::ResetLogForTesting();
        std::filesystem::current_path(old_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path dir_;
    std::filesystem::path old_;
};

}  // namespace QvWinTest
