/*
 * Runs PruneCrashReports on real files in a scratch folder and checks both the count it returns
 * and what is left on disk. Reports are limited in number, oldest going first, while a dump stays
 * only if a kept report names it in its last line. Files and folders that merely resemble reports
 * must survive.
 */
#include "Core/Crash/CrashReports.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "ShellTestSupport.h"

namespace fs = std::filesystem;
using namespace Oskeldar::Brevanta::Browser;

namespace {

// The zero-padded day makes name order match date order: 0 gives day 01 and 10 gives day 11.
// Arguments above 30 would leave January.
std::string Stem(int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "crash-2026-01-%02dT10-00-00Z-%d", i + 1, 100 + i);
    return buf;
}

// The temporary stream closes at the end of the statement, so the text is written out before the
// prune reads it.
void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

}  // namespace

TEST(CrashReports, KeepsTheNewestReportsAndTheDumpsTheyName) {
    ShellTest::ScratchFolder scratch;
    const fs::path dir = scratch.path();
    for (int i = 0; i < 11; ++i) {
        // A long report: only its last 160 bytes are read for the dump's name.
        Write(dir / (Stem(i) + ".txt"), std::string(4000, 'r') + "\nminidump: " + Stem(i) + ".dmp\n");
        Write(dir / (Stem(i) + ".dmp"), "dump");
    }
    Write(dir / "notes.txt", "keep");
    Write(dir / "crash-x.log", "keep");
    fs::create_directory(dir / "crash-folder.txt");
    // Eleven reports against a limit of ten: the oldest goes with its dump, which makes two
    // removals.
    EXPECT_EQ(PruneCrashReports(dir, 10), 2u);
    EXPECT_FALSE(fs::exists(dir / (Stem(0) + ".txt")));
    EXPECT_FALSE(fs::exists(dir / (Stem(0) + ".dmp")));
    for (int i = 1; i < 11; ++i) {
        EXPECT_TRUE(fs::exists(dir / (Stem(i) + ".txt"))) << i;
        EXPECT_TRUE(fs::exists(dir / (Stem(i) + ".dmp"))) << i;
    }
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));
    EXPECT_TRUE(fs::exists(dir / "crash-x.log"));
    EXPECT_TRUE(fs::exists(dir / "crash-folder.txt"));
    EXPECT_EQ(PruneCrashReports(dir, 10), 0u);
}

TEST(CrashReports, DumpsNotNamedByAKeptReportGo) {
    ShellTest::ScratchFolder scratch;
    const fs::path dir = scratch.path();
    Write(dir / (Stem(1) + ".txt"), "report without the line\n");
    Write(dir / (Stem(1) + ".dmp"), "d");
    Write(dir / (Stem(2) + ".txt"), "minidump: " + Stem(2) + ".dmp\nend\n");  // not the last line
    Write(dir / (Stem(2) + ".dmp"), "d");
    Write(dir / (Stem(3) + ".dmp"), "d");  // no report at all
    Write(dir / (Stem(4) + ".txt"), "x\nminidump: " + Stem(4) + ".dmp\n");
    Write(dir / (Stem(4) + ".dmp"), "d");
    // Three reports are under the limit, so only the dumps of 1, 2 and 3 count.
    EXPECT_EQ(PruneCrashReports(dir, 10), 3u);
    EXPECT_TRUE(fs::exists(dir / (Stem(1) + ".txt")));
    EXPECT_FALSE(fs::exists(dir / (Stem(1) + ".dmp")));
    EXPECT_FALSE(fs::exists(dir / (Stem(2) + ".dmp")));
    EXPECT_FALSE(fs::exists(dir / (Stem(3) + ".dmp")));
    EXPECT_TRUE(fs::exists(dir / (Stem(4) + ".dmp")));
}

TEST(CrashReports, MissingFolderRemovesNothing) {
    ShellTest::ScratchFolder scratch;
    EXPECT_EQ(PruneCrashReports(scratch.path() / "none", 10), 0u);
}
