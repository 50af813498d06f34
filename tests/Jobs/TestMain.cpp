// The log writes "quorvane.log" into the working directory: give the whole program (and
// each re-executed death-test child) a temporary one.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

class TempWorkingDirectory : public ::testing::Environment {
public:
    void SetUp() override {
        // A death-test child runs in its parent's directory and may never reach TearDown.
        if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return;
        old_ = std::filesystem::current_path();
        char tmpl[] = "/tmp/qvjobs-XXXXXX";
        if (::mkdtemp(tmpl)) {
            dir_ = tmpl;
            std::filesystem::current_path(dir_);
        }
    }
    void TearDown() override {
        if (dir_.empty()) return;
        std::filesystem::current_path(old_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

private:
    std::filesystem::path old_;
    std::filesystem::path dir_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TempWorkingDirectory);

}  // namespace
