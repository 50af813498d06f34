#pragma once
// A fresh working directory per test, so each test sees a first message of a "process".
#include "Host/Log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace QvTest {

inline std::string ReadWhole(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteWhole(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = std::filesystem::current_path();
        char tmpl[] = "/tmp/qvtest-XXXXXX";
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

}  // namespace QvTest
