// Start-up of DoDB with a private write-ahead log. Start-up runs once per process, so
// these tests run it in fresh child processes (this program re-executed with only
// RuntimeChild.Run selected) against real files in scratch directories.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbWal.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "EngineTestUtil.h"
#include "Support/WaitFor.h"

namespace EcsDoDB = Oskeldar::Quorvane::Ecs::DoDB;
using namespace enginetest;

namespace {

uint32_t TableCount() {
    uint32_t n = 0;
    dodb_catalogue* cat = dodb_catalogue_get();
    for (uint32_t i = 0; i < kDoDbMaxTables; ++i) n += cat->slots[i] != nullptr;
    return n;
}

// A DoDB log holding `records` statement records, as another run would leave it; written
// by a forked child so that this process's store is not touched.
void WriteSharedLog(const std::string& dir, int records) {
    pid_t p = fork();
    if (p == 0) {
        dodb_shutdown();  // this process's store may be running already
        std::string path = dir + "/dodb.wal";
        dodb_wal_set_path(path.c_str(), path.size());
        if (dodb_init() != 0) _exit(1);
        for (int i = 0; i < records; ++i) {
            std::string s = "INSERT INTO Leftover VALUES (" + std::to_string(i) + ")";
            if (dodb_wal_log_statement(s.data(), s.size()) != 0) _exit(2);
        }
        dodb_flush();
        dodb_shutdown();
        _exit(0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(p, &st, 0), p);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

pid_t DeadPid() {
    pid_t p = fork();
    if (p == 0) _exit(0);
    int st = 0;
    waitpid(p, &st, 0);
    return p;
}

}  // namespace

// The body every child runs; skipped in the normal run.
TEST(RuntimeChild, Run) {
    const char* mode = std::getenv("QV_DODB_CHILD");
    if (!mode) GTEST_SKIP() << "runs only as a child process";
    std::ofstream report(std::getenv("QV_DODB_REPORT"));
    if (std::getenv("QV_DODB_NO_AVX2")) EcsDoDB::Detail::ForceVectorUnitMissing(true);
    bool ok = EcsDoDB::EnsureRuntime();
    std::string path = EcsDoDB::PrivateWalPath();
    report << "ok=" << ok << "\nresult=" << EcsDoDB::InitResult() << "\npid=" << getpid() << "\npath=" << path
           << "\nexists=" << (!path.empty() && Exists(path)) << "\nreplay=" << dodb_last_replay_count()
           << "\ntables=" << TableCount() << "\ndepth=" << dodb_wal_depth() << "\nready=" << dodb_is_ready()
           << "\n";
    report.flush();
    if (const char* hold = std::getenv("QV_DODB_HOLD")) {
        std::ofstream(std::string(std::getenv("QV_DODB_REPORT")) + ".ready") << "1";
        QvTest::WaitFor([&] { return Exists(hold); });
        // what the other run left while both ran
        if (const char* other = std::getenv("QV_DODB_OTHER")) report << "other_seen=" << Exists(other) << "\n";
    }
    report << "done=1\n";
}

class RuntimeStartup : public ::testing::Test {
protected:
    void SetUp() override {
        scratch = MakeScratchDir("rt");
        ASSERT_FALSE(scratch.empty());
        tmp = scratch + "/tmp";
        cwd = scratch + "/cwd";
        ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(cwd.c_str(), 0700), 0);
    }
    void TearDown() override { RemoveTree(scratch); }

    std::map<std::string, std::string> Run(const std::string& tmpdir, const std::map<std::string, std::string>& extra = {},
                                           std::string* console = nullptr) {
        Child c = SpawnChild("start", cwd, tmpdir, scratch, extra);
        EXPECT_EQ(WaitChild(c), 0);
        if (console) *console = ReadAll(c.console);
        return ReadReport(c.report);
    }

    std::string scratch, tmp, cwd;
};

TEST_F(RuntimeStartup, PrivateLogUnderTempDirIsUsedAndRemovedAtExit) {
    WriteSharedLog(cwd, 3);
    std::string shared = ReadAll(cwd + "/dodb.wal");
    ASSERT_GT(shared.size(), 8u);
    std::string console;
    auto r = Run(tmp, {}, &console);
    ASSERT_EQ(r["done"], "1") << console;
    EXPECT_EQ(r["ok"], "1");
    EXPECT_EQ(r["result"], "0");
    EXPECT_EQ(r["path"], tmp + "/quorvane-dodb-" + r["pid"] + ".wal");
    EXPECT_EQ(r["exists"], "1");
    EXPECT_EQ(r["replay"], "0") << "the private log is new and holds nothing to replay";
    EXPECT_EQ(r["tables"], "0");
    EXPECT_EQ(r["depth"], "1") << "log writing is suppressed for the whole run";
    EXPECT_FALSE(Exists(r["path"])) << "the exit hook deletes the private log";
    // A DoDB log in the working directory may be another live run's: it stays as it was.
    EXPECT_EQ(ReadAll(cwd + "/dodb.wal"), shared);
    EXPECT_NE(console.find("[DoDB] #1408: ./dodb.wal holds a DoDB WAL this run did not write, so it was left alone"),
              std::string::npos)
        << console;
}

TEST_F(RuntimeStartup, TwoConcurrentRunsGetDistinctLogsAndKeepEachOthers) {
    std::string go = scratch + "/go";
    Child a = SpawnChild("start", cwd, tmp, scratch, {{"QV_DODB_HOLD", go}});
    Child b = SpawnChild("start", cwd, tmp, scratch, {{"QV_DODB_HOLD", go}});
    EXPECT_TRUE(QvTest::WaitFor([&] { return Exists(a.report + ".ready") && Exists(b.report + ".ready"); }))
        << "both runs reached their hold";
    auto ra = ReadReport(a.report), rb = ReadReport(b.report);
    ASSERT_EQ(ra["result"], "0");
    ASSERT_EQ(rb["result"], "0");
    EXPECT_NE(ra["path"], rb["path"]);
    // both alive: neither start-up swept the other's log
    EXPECT_TRUE(Exists(ra["path"]));
    EXPECT_TRUE(Exists(rb["path"]));
    EXPECT_EQ(ra["replay"], "0");
    EXPECT_EQ(rb["replay"], "0");
    WriteAll(go, "go");
    EXPECT_EQ(WaitChild(a), 0);
    EXPECT_EQ(WaitChild(b), 0);
    EXPECT_FALSE(Exists(ra["path"]));
    EXPECT_FALSE(Exists(rb["path"]));
}

TEST_F(RuntimeStartup, StaleLogOfDeadProcessIsSweptOthersStay) {
    pid_t dead = DeadPid();
    std::string stale = tmp + "/quorvane-dodb-" + std::to_string(dead) + ".wal";
    WriteAll(stale, std::string("DODB\1\0\0\0", 8));
    const std::vector<std::string> keep = {"quorvane-dodb-12x.wal", "quorvane-dodb-.wal", "Quorvane-dodb-7.wal",
                                           "quorvane-dodb-" + std::to_string(getpid()) + ".wal", "quorvane-dodb-7.WAL"};
    for (const auto& k : keep) WriteAll(tmp + "/" + k, "x");
    auto r = Run(tmp);
    ASSERT_EQ(r["result"], "0");
    EXPECT_FALSE(Exists(stale)) << "the dead process's log is deleted";
    for (const auto& k : keep) EXPECT_TRUE(Exists(tmp + "/" + k)) << k;
}

TEST_F(RuntimeStartup, FallbackOnlyWithoutTempDirAndReplaysNothingIntoStore) {
    WriteSharedLog(cwd, 4);
    std::string shared = ReadAll(cwd + "/dodb.wal");
    std::string console;
    auto r = Run(scratch + "/missing", {}, &console);
    ASSERT_EQ(r["done"], "1") << console;
    EXPECT_EQ(r["result"], "0");
    EXPECT_EQ(r["path"], "");
    EXPECT_EQ(r["tables"], "0") << "the engine starts from an empty store";
    EXPECT_EQ(r["depth"], "1");
    EXPECT_NE(console.find("[ERROR] [DoDB] #1408: no private WAL (no temp directory); falling back to ./dodb.wal, "
                           "which a concurrent run in this directory will share."),
              std::string::npos)
        << console;
    EXPECT_EQ(ReadAll(cwd + "/dodb.wal"), shared) << "the shared log is neither deleted nor written";
}

TEST_F(RuntimeStartup, LongTempPathFallsBackWithReason) {
    std::string deep = tmp;
    while (deep.size() < 250) {
        deep += "/dddddddddddddddddddddddddddddd";
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    std::string console;
    auto r = Run(deep, {}, &console);
    EXPECT_EQ(r["result"], "0");
    EXPECT_EQ(r["path"], "");
    EXPECT_NE(console.find("[DoDB] #1408: no private WAL (path over 255 bytes); falling back to ./dodb.wal"),
              std::string::npos)
        << console;
}

TEST_F(RuntimeStartup, ForeignSharedFileIsLeftAlone) {
    struct Case {
        std::string bytes;
        bool privateLog;
        bool initOk;
    };
    const Case cases[] = {{"DOD", true, true}, {"XXXXXXXXXXXX", true, true}, {"NOPE-not-a-log", false, false}};
    for (const Case& c : cases) {
        WriteAll(cwd + "/dodb.wal", c.bytes);
        std::string console;
        auto r = Run(c.privateLog ? tmp : scratch + "/missing", {}, &console);
        EXPECT_EQ(r["ok"], c.initOk ? "1" : "0") << c.bytes;
        EXPECT_EQ(ReadAll(cwd + "/dodb.wal"), c.bytes);
        EXPECT_NE(console.find("[WARN] [DoDB] #1408: ./dodb.wal is not a DoDB WAL, so it was left alone; dodb_init "
                               "will refuse it and the store stays empty"),
                  std::string::npos)
            << console;
    }
}

TEST_F(RuntimeStartup, MissingAvx2StopsWithMessage) {
    std::string console;
    auto r = Run(tmp, {{"QV_DODB_NO_AVX2", "1"}}, &console);
    EXPECT_EQ(r["ok"], "0");
    EXPECT_LT(std::stoll(r["result"]), 0);
    EXPECT_NE(r["result"], "-1");
    EXPECT_EQ(r["ready"], "0");
    EXPECT_NE(console.find("does not offer AVX2 with FMA"), std::string::npos) << console;
}

TEST(RuntimeNames, ParsePrivateWalName) {
    struct Case {
        const char* name;
        uint32_t pid;
    } cases[] = {
        {"quorvane-dodb-4242.wal", 4242}, {"quorvane-dodb-7.wal", 7}, {"quorvane-dodb-0.wal", 0},
        {"quorvane-dodb-12x.wal", 0},     {"quorvane-dodb-.wal", 0},  {"Quorvane-dodb-7.wal", 0},
        {"quorvane-dodb-7.WAL", 0},       {"quorvane-dodb-+7.wal", 0}, {"quorvane-dodb-99999999999.wal", 0},
        {"quorvane-dodb-4294967295.wal", 4294967295u}, {"dodb.wal", 0}, {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(EcsDoDB::ParsePrivateWalName(c.name), c.pid) << c.name;
}

TEST(RuntimeNames, SweepKeepsRunningAndForeignFiles) {
    std::string dir = MakeScratchDir("sweep");
    pid_t dead = DeadPid();
    std::string stale = "quorvane-dodb-" + std::to_string(dead) + ".wal";
    std::string live = "quorvane-dodb-" + std::to_string(getpid()) + ".wal";
    std::string init = "quorvane-dodb-1.wal";  // pid 1 runs (and may not be signalled)
    for (const auto& n : {stale, live, init, std::string("other.wal")}) WriteAll(dir + "/" + n, "x");
    EcsDoDB::SweepStalePrivateWals(dir);
    EXPECT_FALSE(Exists(dir + "/" + stale));
    EXPECT_TRUE(Exists(dir + "/" + live));
    EXPECT_TRUE(Exists(dir + "/" + init));
    EXPECT_TRUE(Exists(dir + "/other.wal"));
    RemoveTree(dir);
}
