/*
 * Exercises a boot timeline that turns clock readings into a begin and an end for each stage and
 * prints them as report lines. Time comes from a function given to the constructor: one fake clock
 * reads a process-wide atomic that the test moves before each mark, the other a thread-local, so
 * that racing threads carry their own stamps. The clock has to be set before a timeline is built,
 * since construction reads it to fix the origin. The last test uses real time, partly through a
 * child process.
 */
#include "Core/BootTimeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <thread>
#include <vector>

#include "ShellTestSupport.h"

using namespace Oskeldar::Brevanta::Browser;

namespace {

// Keeps its value from one test to the next, so a test on this clock sets it before building a
// timeline.
std::atomic<std::int64_t> g_now{0};
std::int64_t FakeClock() { return g_now.load(); }

// A thread's copy starts at 0 and is unseen by other threads, so a stored time tells which thread
// wrote it.
thread_local std::int64_t t_now = 0;
std::int64_t ThreadClock() { return t_now; }

// Marks stage `s` at begin `b` and end `e` (fake clock microseconds after the origin 1000).
void Mark(BootTimeline& t, std::uint8_t s, std::int64_t b, std::int64_t e) {
    // The timeline reads the clock inside Begin and End, so the clock has to move ahead of each
    // call.
    g_now = 1000 + b;
    t.Begin(s);
    g_now = 1000 + e;
    t.End(s);
}

}  // namespace

TEST(BootTimeline, ConstructionSetsTheOriginAndStageZero) {
    g_now = 10000;
    // The origin lies 2500 before the reading, at 10000 - 2500 = 7500, so a later reading of 10100
    // is 2600 on the timeline.
    BootTimeline t(2500, FakeClock);
    ASSERT_TRUE(t.Span(0).has_value());
    EXPECT_EQ(t.Span(0)->begin, 0u);
    EXPECT_EQ(t.Span(0)->end, 2500u);
    g_now = 10100;
    EXPECT_EQ(t.Now(), 2600u);
    for (std::uint8_t s = 1; s < kBootStageCount; ++s) EXPECT_FALSE(t.Span(s).has_value()) << int(s);

    // An offset beyond the clock reading puts the origin at clock 0.
    g_now = 300;
    // 300 - 5000 would be negative; with the origin at 0, stage 0 ends at 300 and not at 5000.
    BootTimeline early(5000, FakeClock);
    EXPECT_EQ(early.Span(0)->end, 300u);
    // A failed process-times query (0) makes times relative to the construction.
    g_now = 7000;
    BootTimeline none(0, FakeClock);
    EXPECT_EQ(none.Span(0)->end, 0u);
    g_now = 7500;
    EXPECT_EQ(none.Now(), 500u);
}

TEST(BootTimeline, ReportLinesAreSortedByBeginWithTiesInStageOrder) {
    g_now = 1000 + 1234;
    BootTimeline t(1234, FakeClock);  // origin 1000; stage 0 is 0 -> 1.2 ms
    Mark(t, 5, 3000, 45678);          // loader thread
    Mark(t, 3, 3000, 3300);           // same begin as 5, lower stage first
    Mark(t, 1, 1300, 1999);
    // The end is raised to the begin, so the span reads 9000 to 9000 and the length cannot wrap
    // below zero.
    Mark(t, 6, 9000, 4000);           // ends before it begins
    g_now = 1000 + 500;
    t.Begin(7);                       // one mark only: absent
    g_now = 1000 + 80000;
    t.End(8);                         // one mark only: absent
    g_now = 1000 + 60000;
    // A single Mark sets begin and end to one reading, which gives a present stage of length 0.
    t.Mark(10);
    // The text already in the string has to survive, because Report appends.
    std::string out = "head\n";
    t.Report(out);
    EXPECT_EQ(out,
              "head\n"
              "boot: process start to main(): 0.0 -> 1.2 ms (1.2 ms)\n"
              "boot: arguments: 1.3 -> 2.0 ms (0.7 ms)\n"
              "boot: fetcher, loader and session made: 3.0 -> 3.3 ms (0.3 ms)\n"
              "boot: stores and fetch pump (cookies, cache index, HSTS, alt-svc, DNS): 3.0 -> 45.7 ms (42.7 ms, on the "
              "loader's thread)\n"
              "boot: startup page fetched and compiled: 9.0 -> 9.0 ms (0.0 ms, on the loader's thread)\n"
              "boot: window painted before the render device: 60.0 -> 60.0 ms (0.0 ms)\n"
              "boot: the shell has not answered input yet\n");
    ASSERT_TRUE(t.Span(6).has_value());
    EXPECT_EQ(t.Span(6)->end, 9000u);
    EXPECT_FALSE(t.InteractiveAt().has_value());

    // The end of stage 15 is what InteractiveAt returns; until it is marked, the report closes
    // with the "not answered" line.
    Mark(t, 15, 90000, 123456);
    // Marked last but beginning at 2000, so it has to move up between the stages at 1300 and 3000.
    Mark(t, 4, 2000, 2500);
    out.clear();
    t.Report(out);
    EXPECT_NE(out.find("boot: arguments: 1.3 -> 2.0 ms (0.7 ms)\n"
                       "boot: profile directories: 2.0 -> 2.5 ms (0.5 ms, on the loader's thread)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("boot: first input read after the show: 90.0 -> 123.5 ms (33.5 ms)\n"
                       "boot: interactive shell 123.5 ms after the process started\n"),
              std::string::npos)
        << out;
    const std::string last = "boot: interactive shell 123.5 ms after the process started\n";
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
    EXPECT_EQ(t.InteractiveAt(), 123456u);
}

TEST(BootTimeline, NamesAndLoaderFlags) {
    EXPECT_STREQ(BootStageName(0), "process start to main()");
    EXPECT_STREQ(BootStageName(9), "Quorvane Host::Boot");
    EXPECT_STREQ(BootStageName(15), "first input read after the show");
    // One past the last named stage gives an empty string and not a null pointer, which
    // EXPECT_STREQ would tell apart.
    EXPECT_STREQ(BootStageName(16), "");
    for (std::uint8_t s = 0; s < kBootStageCount; ++s)
        EXPECT_EQ(BootStageOnLoaderThread(s), s == 4 || s == 5 || s == 6) << int(s);
}

TEST(BootTimeline, TheFirstMarkStays) {
    g_now = 1000;
    BootTimeline t(0, FakeClock);
    Mark(t, 2, 10, 20);
    // Neither the second pair nor the single Mark after it may move a time already stored.
    Mark(t, 2, 30, 40);
    g_now = 1000 + 50;
    t.Mark(2);
    EXPECT_EQ(t.Span(2)->begin, 10u);
    EXPECT_EQ(t.Span(2)->end, 20u);
    {
        g_now = 1000 + 70;
        t.Begin(9);
        // The scope marks the end when it is destroyed, so stage 9 ends at 90, the reading at the
        // closing brace.
        StageScope scope(&t, 9);
        g_now = 1000 + 90;
    }
    EXPECT_EQ(t.Span(9)->end, 90u);
    StageScope nothing(nullptr, 9);
    t.Begin(200);  // out of range: ignored
    EXPECT_FALSE(t.Span(200).has_value());
}

TEST(BootTimeline, RacingMarksKeepTheFirstWriter) {
    constexpr int kRounds = 10000;
    t_now = 0;
    std::vector<std::unique_ptr<BootTimeline>> lines;
    lines.reserve(kRounds);
    // One timeline a round, because a stage accepts its first marks once and could not be raced
    // for again.
    for (int i = 0; i < kRounds; ++i) lines.push_back(std::make_unique<BootTimeline>(0, ThreadClock));
    // Three parties: the two workers and the test's own thread.
    std::barrier sync(3);
    auto worker = [&](std::int64_t stamp) {
        t_now = stamp;
        for (int i = 0; i < kRounds; ++i) {
            // The first wait lines the workers up for the race; the second tells the test's thread
            // that both have finished with this timeline.
            sync.arrive_and_wait();
            lines[i]->Begin(7);
            lines[i]->End(7);
            sync.arrive_and_wait();
        }
    };
    std::thread a(worker, 100), b(worker, 200);
    int a_won = 0, b_won = 0;
    for (int i = 0; i < kRounds; ++i) {
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        t_now = 300;  // a late mark from this thread changes nothing
        lines[i]->Begin(7);
        lines[i]->End(7);
        std::optional<BootSpan> s = lines[i]->Span(7);
        ASSERT_TRUE(s.has_value());
        // Begin and end are raced for separately, so one span may hold 100 from one thread and 200
        // from the other.
        ASSERT_TRUE(s->begin == 100 || s->begin == 200) << s->begin;
        ASSERT_TRUE(s->end == 100 || s->end == 200) << s->end;
        (s->begin == 100 ? a_won : b_won)++;
    }
    a.join();
    b.join();
    EXPECT_EQ(a_won + b_won, kRounds);
}

TEST(BootTimeline, FormatMilliseconds) {
    EXPECT_EQ(FormatMilliseconds(0), "0.0");
    EXPECT_EQ(FormatMilliseconds(49), "0.0");
    // 1.25 is exact in binary, so it is a true tie and goes to the even digit, 1.2; 1.251 lies
    // above the tie and gives 1.3.
    EXPECT_EQ(FormatMilliseconds(1250), "1.2");  // "%.1f" rounds half to even in binary
    EXPECT_EQ(FormatMilliseconds(1251), "1.3");
    EXPECT_EQ(FormatMilliseconds(12345678), "12345.7");
}

TEST(BootTimeline, ProcessStartIsMeasuredFromTheProcessCreation) {
    const std::uint64_t a = MicrosecondsSinceProcessStart();
    EXPECT_GT(a, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const std::uint64_t b = MicrosecondsSinceProcessStart();
    // The sleep lasts at least 30000 microseconds; asking for 20000 leaves room for clock
    // differences.
    EXPECT_GE(b, a + 20000);

    // A fresh child prints it as its first act: positive and close to what the parent saw.
    ShellTest::ChildLine child = ShellTest::RunForLine("/proc/self/exe", "BR_SHELL_CHILD_JOB=since-start");
    ASSERT_FALSE(child.line.empty());
    // std::stoull throws on text without a number, hence the check for an empty line before it.
    const std::uint64_t reported = std::stoull(child.line);
    EXPECT_GT(reported, 0u);
    EXPECT_LE(std::int64_t(reported), child.elapsed_us + 20000) << "parent measured " << child.elapsed_us;
}
