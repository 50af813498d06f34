#pragma once
// Helpers shared by the ECS tests: a scratch folder per test and captured log lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace EcsTest {

// A fresh folder under the temporary directory, removed again at the end of the test.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-ecs-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        if (made != nullptr) path_ = made;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string Write(const std::string& name, const std::string& text) const {
        const std::string file = path_ + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

private:
    std::string path_;
};

// Runs the tests inside a scratch working directory, so that the engine log and any
// "./engine.archetypes.yaml" a test writes stay out of the build tree.
class ScratchWorkingDirectory : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = new ScratchDir();
        previous_ = std::filesystem::current_path().string();
        std::filesystem::current_path(dir_->Path());
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        delete dir_;
    }

private:
    ScratchDir* dir_ = nullptr;
    std::string previous_;
};

// Sets an environment variable for one scope and restores what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        hadOld_ = old != nullptr;
        if (hadOld_) old_ = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (hadOld_)
            ::setenv(name_.c_str(), old_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::string old_;
    bool hadOld_ = false;
};

}  // namespace EcsTest
