#include "Core/ProcessInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "ShellTestSupport.h"

namespace fs = std::filesystem;
using namespace Oskeldar::Brevanta::Browser;

TEST(ProcessInfo, EnvironmentVariablesWithEmptyValuesReadAsMissing) {
    ShellTest::EnvironmentOverride env;
    env.Set("BR_SHELL_TEST_VAR", std::string("value with spaces"));
    EXPECT_EQ(ReadEnvironmentVariable("BR_SHELL_TEST_VAR"), "value with spaces");
    env.Set("BR_SHELL_TEST_VAR", std::string());
    EXPECT_FALSE(ReadEnvironmentVariable("BR_SHELL_TEST_VAR").has_value());
    env.Set("BR_SHELL_TEST_VAR", std::nullopt);
    EXPECT_FALSE(ReadEnvironmentVariable("BR_SHELL_TEST_VAR").has_value());
    AttachParentConsole();  // nothing to do here; the streams stay usable
    EXPECT_GE(std::fputs("", stderr), 0);
}

TEST(ProcessInfo, ExecutableFolderOfACopyInADeepFolder) {
    ShellTest::ScratchFolder scratch;
    fs::path deep = scratch.path();
    while (deep.string().size() <= 320) deep /= "a-rather-long-folder-name-for-the-test";
    fs::create_directories(deep);
    const fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(ExecutableFolder(), self.parent_path());
    const fs::path copy = deep / "shell-tests-copy";
    std::error_code ec;
    fs::create_hard_link(self, copy, ec);
    if (ec) fs::copy_file(self, copy);
    ShellTest::ChildLine child = ShellTest::RunForLine(copy.string(), "BR_SHELL_CHILD_JOB=exe-folder");
    EXPECT_EQ(child.line, deep.string());
    EXPECT_GT(child.line.size(), 300u);
}

TEST(ProcessInfo, MemoryCountersAndThreads) {
    const ProcessMemoryStats before = QueryProcessMemoryStats();
    EXPECT_GT(before.private_bytes, 0u);
    EXPECT_GT(before.peak_private_bytes, 0u);
    EXPECT_GT(before.working_set, 0u);
    EXPECT_GT(before.heap_committed, 0u);
    EXPECT_EQ(before.heaps, 1u);
    ASSERT_GT(before.threads, 0u);

    // A block past any allocator's small-block pools, held across the second reading.
    constexpr std::uint64_t kBlock = 64u << 20;
    std::unique_ptr<char[]> block(new char[kBlock]);
    static_cast<volatile char*>(block.get())[0] = 1;

    // A thread another test joined still counts until the kernel has unhashed it, which a
    // loaded machine can leave for later than the join: such a thread may leave between
    // two readings. A round whose baseline moved (the reading after the extra thread is
    // gone is not the one before it) says nothing, so it is taken again.
    ProcessMemoryStats during{};
    std::uint32_t baseline = 0, after = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int round = 0; round < 20; ++round) {
        baseline = QueryProcessMemoryStats().threads;
        std::atomic<bool> started{false}, done{false};
        std::thread extra([&] {
            started = true;
            while (!done) std::this_thread::yield();
        });
        while (!started) std::this_thread::yield();
        during = QueryProcessMemoryStats();
        done = true;
        extra.join();
        // The joined thread leaves the count soon after; wait for it to go.
        do after = QueryProcessMemoryStats().threads;
        while (after >= during.threads && std::chrono::steady_clock::now() < deadline);
        if (after == baseline) break;
    }
    EXPECT_EQ(after, baseline) << "the count never settled";
    EXPECT_EQ(during.threads, baseline + 1);
    EXPECT_GE(during.heap_committed, before.heap_committed + kBlock);
}

TEST(ProcessInfo, ThreadsLineOfTheStatusText) {
    const struct {
        const char* text;
        std::uint32_t threads;
    } cases[] = {
        {"Name:\tx\nThreads:\t7\nSigQ:\t0/1\n", 7},
        {"Threads:\t123", 123},
        {"Name:\tThreads: 5\nVmRSS: 1 kB\n", 0},  // only a line that begins with it counts
        {"Threads:\t\n", 0},
        {"Threads:\t99999999999\n", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ThreadsFromStatus(c.text), c.threads) << c.text;
}
