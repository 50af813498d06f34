#include "Core/Profile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ShellTestSupport.h"

namespace fs = std::filesystem;
using namespace Oskeldar::Brevanta::Browser;
using ShellTest::EnvironmentOverride;
using ShellTest::ScratchFolder;

namespace {

std::set<std::string> Tree(const fs::path& root) {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
    return out;
}

struct DataRootCase {
    const char* name;
    std::optional<std::string> local;  // relative to the scratch folder when set and non-empty
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string expected_root;  // relative to the scratch folder; "TMP" = the temporary folder
};

}  // namespace

TEST(ProfilePaths, DataRootFollowsTheFirstNonEmptyVariable) {
    const DataRootCase cases[] = {
        {"local wins", "local", "xdg", "home", "local"},
        {"xdg without local", std::nullopt, "xdg", "home", "xdg"},
        {"empty local reads as missing", "", "xdg", "home", "xdg"},
        {"home only", std::nullopt, std::nullopt, "home", "home/.local/share"},
        {"empty xdg and local", "", "", "home", "home/.local/share"},
        {"none", std::nullopt, std::nullopt, std::nullopt, "TMP"},
    };
    for (const DataRootCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        EnvironmentOverride env;
        auto value = [&](const std::optional<std::string>& v) -> std::optional<std::string> {
            if (!v || v->empty()) return v;
            return (scratch.path() / *v).string();
        };
        env.Set("LOCALAPPDATA", value(c.local));
        env.Set("XDG_DATA_HOME", value(c.xdg));
        env.Set("HOME", value(c.home));
        fs::create_directory(scratch.path() / "tmp");
        env.Set("TMPDIR", (scratch.path() / "tmp").string());
        const fs::path root = std::string(c.expected_root) == "TMP" ? scratch.path() / "tmp" : scratch.path() / c.expected_root;
        EXPECT_EQ(DataRootDirectory(), root / "Brevanta");
        EXPECT_EQ(DefaultProfileDirectory(), root / "Brevanta" / "Profile");
        EXPECT_EQ(DefaultCrashDirectory(), root / "Brevanta" / "Crashes");
        const ProfilePaths p = MakeProfilePaths(DefaultProfileDirectory(), 77, true);
        EXPECT_EQ(p.crashes, root / "Brevanta" / "Crashes");
        EXPECT_EQ(p.pages, root / "Brevanta" / "Profile" / "Pages" / "77");
    }
}

TEST(ProfilePaths, RelativeProfileIsTakenAgainstTheWorkingDirectoryAndTouchesNothing) {
    ScratchFolder scratch;
    const fs::path before = fs::current_path();
    fs::current_path(scratch.path());
    const ProfilePaths p = MakeProfilePaths("mine/prof", 4294967295u, false);
    const std::set<std::string> tree = Tree(scratch.path());
    fs::current_path(before);
    const fs::path base = fs::canonical(scratch.path());
    EXPECT_EQ(p.profile, base / "mine/prof");
    EXPECT_TRUE(p.profile.is_absolute());
    EXPECT_EQ(p.cache, base / "mine/prof/Cache");
    EXPECT_EQ(p.pages, base / "mine/prof/Pages/4294967295");
    EXPECT_EQ(p.crashes, base / "mine/prof/Crashes");
    EXPECT_TRUE(tree.empty());

    const ProfilePaths a = MakeProfilePaths("/abs/p", 0, false);
    EXPECT_EQ(a.profile, fs::path("/abs/p"));
    EXPECT_EQ(a.pages, fs::path("/abs/p/Pages/0"));
}

TEST(ProfileDirectories, CreatesCacheAndPagesAndRetriesAfterAFailure) {
    ScratchFolder scratch;
    // Below a regular file nothing can be made, not even by root (ENOTDIR).
    const fs::path blocker = scratch.path() / "file";
    std::ofstream(blocker) << "x";
    const fs::path profile = blocker / "prof";
    auto failed = CreateProfileDirectories(profile, 12);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "cannot create " + (profile / "Cache").string() + ": " +
                                  std::make_error_code(std::errc::not_a_directory).message());
    EXPECT_EQ(Tree(scratch.path()), std::set<std::string>{"file"});

    fs::remove(blocker);
    auto made = CreateProfileDirectories(profile, 12);
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_TRUE(fs::is_directory(profile / "Cache"));
    EXPECT_TRUE(fs::is_directory(profile / "Pages" / "12"));
    EXPECT_EQ(made.value().pages, profile / "Pages" / "12");
}

TEST(ProfileDirectories, StopsAtThePagesFolderWhenOnlyItFails) {
    ScratchFolder scratch;
    const fs::path profile = scratch.path() / "prof";
    fs::create_directories(profile);
    std::ofstream(profile / "Pages") << "x";
    auto failed = CreateProfileDirectories(profile, 5);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().rfind("cannot create " + (profile / "Pages" / "5").string() + ": ", 0), 0u)
        << failed.error();
    EXPECT_TRUE(fs::is_directory(profile / "Cache"));
}

TEST(ProfileDirectories, StalePageFoldersOfGoneProcessesGo) {
    ScratchFolder scratch;
    const fs::path pages = scratch.path() / "Pages";
    pid_t running = ::fork();
    ASSERT_GE(running, 0);
    if (running == 0) {
        ::pause();
        ::_exit(0);
    }
    pid_t reaped = ::fork();
    ASSERT_GE(reaped, 0);
    if (reaped == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(reaped, &status, 0), reaped);
    const std::uint32_t own = std::uint32_t(::getpid());
    for (std::string name : {std::to_string(running), std::to_string(reaped), std::to_string(own), std::string("abc")}) {
        fs::create_directories(pages / name / "req");
        std::ofstream(pages / name / "req" / "f") << "data";
    }
    fs::create_directories(pages / "99999999999");  // beyond 32 bits: not a process id
    RemoveStalePageFolders(pages, own);
    EXPECT_TRUE(fs::exists(pages / std::to_string(running)));
    EXPECT_FALSE(fs::exists(pages / std::to_string(reaped)));
    EXPECT_FALSE(fs::exists(pages / std::to_string(own)));
    EXPECT_TRUE(fs::exists(pages / "abc"));
    EXPECT_TRUE(fs::exists(pages / "99999999999"));
    ::kill(running, SIGKILL);
    ::waitpid(running, &status, 0);
    EXPECT_FALSE(IsProcessRunning(std::uint32_t(running)));
    EXPECT_TRUE(IsProcessRunning(own));

    RemoveStalePageFolders(scratch.path() / "missing", own);  // no folder: nothing to do
}
