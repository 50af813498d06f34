#pragma once
// brevanta-browser as it ships, run as a child process from its own copy of the program's
// folder (the engine writes its log into the working directory that the boot sets to that
// folder), with temporary home folders and the engine kept off screen. Each copy starts
// with the default face and the compiled pipelines the process's earlier runs left.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Core/ProcessInfo.h"
#include "Support/CarriedCooks.h"
#include "Support/CarriedPipelines.h"
#include "Support/EngineTestSupport.h"
#include "Support/LoopbackPeers.h"

extern char** environ;

namespace BrowserProgramTest {

namespace fs = std::filesystem;
using Oskeldar::Brevanta::Browser::ExecutableFolder;

struct Outcome {
    int status = -1;
    std::string out, err;
};


class BrowserProgram : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/br-program-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        program_ = dir_ / "bin";
        const fs::path from = ExecutableFolder();
        fs::create_directories(program_);
        // The program itself (tens of megabytes, which no run writes) is linked, not copied,
        // where the folders share a file system: it still runs from this folder.
        std::error_code linked;
        fs::create_hard_link(from / "brevanta-browser", program_ / "brevanta-browser", linked);
        if (linked) fs::copy(from / "brevanta-browser", program_ / "brevanta-browser");
        for (const char* f : {"BrevantaView.qvscene", "brevanta-256.png", "engine.archetypes.yaml"})
            fs::copy(from / f, program_ / f);
        fs::copy(from / "CoreShaders", program_ / "CoreShaders", fs::copy_options::recursive);
        // The default face as the program's first run in this process cooked it.
        QvTest::CarriedCooks::CopyKeepingTimes(from / "core", program_ / "core");
        QvTest::CarriedCooks::Give(program_ / "lib", program_ / "core" / "Fonts");
        QvTest::CarriedPipelines::Give(program_);
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "xdg");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    Outcome Run(std::vector<std::string> args, const std::vector<std::string>& extra_env = {},
                const char* drop_env = nullptr) {
        const pid_t pid = Start(std::move(args), extra_env, drop_env);
        Outcome o;
        if (pid <= 0) return o;
        int status = 0;
        waitpid(pid, &status, 0);
        return Finished(status);
    }
    // The program started and left running; 0 when it could not be started.
    pid_t Start(std::vector<std::string> args, const std::vector<std::string>& extra_env = {},
                const char* drop_env = nullptr) {
        args.insert(args.begin(), (program_ / "brevanta-browser").string());
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v(*e);
            if (v.rfind("HOME=", 0) == 0 || v.rfind("XDG_DATA_HOME=", 0) == 0 || v.rfind("LOCALAPPDATA=", 0) == 0 ||
                v.rfind("QUORVANE_", 0) == 0 || (drop_env && v.rfind(drop_env, 0) == 0))
                continue;
            env.push_back(v);
        }
        env.push_back("HOME=" + (dir_ / "home").string());
        env.push_back("XDG_DATA_HOME=" + (dir_ / "xdg").string());
        // Offscreen unless the caller says otherwise (a test that reads the window's pixels).
        bool offscreen_given = false;
        for (const std::string& e : extra_env) offscreen_given = offscreen_given || e.rfind("QUORVANE_OFFSCREEN=", 0) == 0;
        if (!offscreen_given) env.push_back("QUORVANE_OFFSCREEN=1");
        for (const std::string& e : extra_env) env.push_back(e);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = (dir_ / "out.txt").string(), err = (dir_ / "err.txt").string();
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        last_pid_ = pid;
        return pid;
    }
    // The outcome of the last started program, from its wait status.
    Outcome Finished(int status) {
        QvTest::CarriedCooks::Keep(program_ / "lib", program_ / "core" / "Fonts");
        QvTest::CarriedPipelines::Keep(program_);
        Outcome o;
        o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        o.out = QvTest::ReadWhole((dir_ / "out.txt").string());
        o.err = QvTest::ReadWhole((dir_ / "err.txt").string());
        return o;
    }
    // nginx serving `root` on a loopback port; served_ is its base URL ("http://127.0.0.1:N/"),
    // left empty when nginx is missing (the test is skipped) or did not start (a failure).
    void ServeFolder(const std::string& root) {
        server_ = std::make_unique<QvTest::PeerProcess>(QvTest::NginxSpec((dir_ / "nginx").string(), FolderServer(root), 1));
        if (server_->Missing()) GTEST_SKIP() << server_->Failure();
        ASSERT_TRUE(server_->Ready()) << server_->Failure();
        served_ = "http://127.0.0.1:" + std::to_string(server_->Port()) + "/";
    }
    // The nginx server block for `root` on @PORT0@, with `locations` (more location blocks) in it.
    static std::string FolderServer(const std::string& root, const std::string& locations = "") {
        return "  types { text/html html; text/css css; image/png png; image/svg+xml svg; "
               "image/jpeg jpg; image/gif gif; }\n"
               "  server {\n    listen 127.0.0.1:@PORT0@;\n    root " + root + ";\n" + locations + "  }\n";
    }
    fs::path dir_, program_;
    pid_t last_pid_ = 0;
    std::unique_ptr<QvTest::PeerProcess> server_;
    std::string served_;
};

}  // namespace BrowserProgramTest
