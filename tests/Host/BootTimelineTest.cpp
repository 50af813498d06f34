/*
 * Checks the record of milestones kept while the host starts, together with the build text and the
 * process memory figures. BootMilestone and BootMilestoneAt add entries to one process-wide
 * timeline until the first presented frame closes it, and FormatBootTimeline turns that timeline,
 * or one filled in by hand, into the printed text. Since the timeline is shared, the fixture
 * resets it before and after its tests. The memory parser is tried on fixed texts first, then the
 * live process is measured around a large allocation.
 */
#include "Host/BootTimeline.h"

#include "Host/BuildInfo.h"
#include "Host/ProcessMemory.h"
#include "Host/Startup.h"
#include "HostTestSupport.h"

#include <cstring>
#include <random>

using namespace Oskeldar::Quorvane;

namespace {

class BootTimelineTest : public HostTest::TempDirTest {
protected:
    void SetUp() override {
        HostTest::TempDirTest::SetUp();
        ResetBootTimeline();
    }
    void TearDown() override {
        ResetBootTimeline();
        HostTest::TempDirTest::TearDown();
    }
};

std::vector<std::string> Names(const EngineBootTimeline& t) {
    std::vector<std::string> out;
    // Reads only the first count entries; the slots beyond hold no milestone.
    for (size_t i = 0; i < t.count; ++i) out.push_back(t.entries[i].name);
    return out;
}

// Static names for generated milestones: the timeline keeps the pointers.
const char* const kNumbered[] = {"m0",  "m1",  "m2",  "m3",  "m4",  "m5",  "m6",  "m7",  "m8",  "m9",
                                 "m10", "m11", "m12", "m13", "m14", "m15", "m16", "m17", "m18", "m19",
                                 "m20", "m21", "m22", "m23", "m24", "m25", "m26", "m27", "m28", "m29",
                                 "m30", "m31", "m32", "m33", "m34", "m35", "m36", "m37", "m38", "m39",
                                 "m40", "m41", "m42", "m43", "m44", "m45", "m46", "m47", "m48", "m49"};

TEST_F(BootTimelineTest, ResetState) {
    BootMilestone("x");
    ResetBootTimeline();
    EXPECT_EQ(BootTimeline().count, 0u);
    // A negative time means that no frame has been presented yet.
    EXPECT_EQ(FirstFramePresentedMs(), -1.0);
    EXPECT_EQ(BootTimeline().firstFramePrivateBytes, 0u);
}

TEST_F(BootTimelineTest, EntriesStayInTimeOrder) {
    BootMilestoneAt("c", 30.0);
    BootMilestoneAt("a", 10.0);
    BootMilestoneAt("d", 40.0);
    BootMilestoneAt("b1", 20.0);
    BootMilestoneAt("b2", 20.0);  // equal time: after the earlier one
    BootMilestoneAt("a0", 10.0);
    // Calls come in as c, a, d, b1, b2, a0. The last has the same time as "a", so it lands behind
    // it but before "b1".
    EXPECT_EQ(Names(BootTimeline()), (std::vector<std::string>{"a", "a0", "b1", "b2", "c", "d"}));
    // Memory is measured during the call even when the caller supplies the time.
    EXPECT_GT(BootTimeline().entries[0].privateBytes, 0u);
}

// Random times against a stable sort of the calls.
TEST_F(BootTimelineTest, InsertionMatchesStableSort) {
    std::mt19937 rng(5);
    for (int round = 0; round < 20; ++round) {
        ResetBootTimeline();
        std::vector<std::pair<double, const char*>> model;
        // 48 is the timeline's capacity, so each round fills it without losing an entry.
        for (int i = 0; i < 48; ++i) {
            // Only ten different times for 48 entries, so ties are certain and the order among
            // equals is really tested.
            double ms = double(rng() % 10);
            BootMilestoneAt(kNumbered[i], ms);
            model.emplace_back(ms, kNumbered[i]);
        }
        std::stable_sort(model.begin(), model.end(), [](auto& x, auto& y) { return x.first < y.first; });
        const EngineBootTimeline& t = BootTimeline();
        ASSERT_EQ(t.count, 48u);
        for (size_t i = 0; i < 48; ++i) {
            EXPECT_EQ(t.entries[i].ms, model[i].first);
            // Compares the pointers and not the text: the timeline must hold the very pointer it
            // was given.
            EXPECT_EQ(t.entries[i].name, model[i].second);
        }
    }
}

TEST_F(BootTimelineTest, FortyNinthMilestoneIsDropped) {
    // Two calls too many: m48 and m49 are dropped and m47 stays last.
    for (int i = 0; i < 50; ++i) BootMilestoneAt(kNumbered[i], double(i));
    EXPECT_EQ(BootTimeline().count, 48u);
    EXPECT_STREQ(BootTimeline().entries[47].name, "m47");
    BootMilestoneAt("early", -1.0);  // not even an early one gets in
    EXPECT_STREQ(BootTimeline().entries[0].name, "m0");
}

TEST_F(BootTimelineTest, NowCountsFromProcessStart) {
    double a = BootTimelineNowMs();
    EXPECT_GE(a, StartupProcessAgeMs());
    BootMilestone("now");
    double b = BootTimelineNowMs();
    // The milestone takes its own time, which must lie between the readings before and after it.
    EXPECT_GE(BootTimeline().entries[0].ms, a);
    EXPECT_LE(BootTimeline().entries[0].ms, b);
    // The process started before this test program's static initialisation.
    EXPECT_GT(StartupProcessAgeMs(), 0.0);
}

TEST_F(BootTimelineTest, PrintedOnceAtFirstPresent) {
    BootMilestoneAt("Host::Boot entered", 1.0);
    BootMilestoneAt("init done", 2.0);
    ::testing::internal::CaptureStdout();
    MarkFirstFramePresented();
    // Read before the repeated calls, to show below that they do not move the time.
    double first = FirstFramePresentedMs();
    for (int i = 0; i < 5; ++i) MarkFirstFramePresented();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_GT(first, 2.0);
    EXPECT_EQ(FirstFramePresentedMs(), first);
    EXPECT_GT(BootTimeline().firstFramePrivateBytes, 0u);
    size_t at = out.find("[Boot] timeline");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find("[Boot] timeline", at + 1), std::string::npos);
    // One INFO line whose message is the formatted timeline.
    ASSERT_GE(at, 7u);
    // The prefix has 7 characters. The ASSERT above keeps the unsigned subtraction from wrapping
    // around.
    EXPECT_EQ(out.substr(at - 7, 7), "[INFO] ");
    // Compares up to the end of the output, so nothing may follow the timeline's own newline.
    EXPECT_EQ(out.substr(at), FormatBootTimeline() + "\n");
    EXPECT_NE(HostTest::ReadWhole("quorvane.log").find(FormatBootTimeline()), std::string::npos);
    // After the first present milestones are dropped.
    BootMilestoneAt("late", 3.0);
    EXPECT_EQ(BootTimeline().count, 2u);
}

TEST(BootTimelineFormat, ExactText) {
    EngineBootTimeline t;
    // 3 MB plus 524288 bytes, half a megabyte, prints as 3.5 MB.
    t.entries[0] = {"glfw", 12.34, 3 * 1048576ull + 524288};
    t.entries[1] = {"window", 1234.56, 100 * 1048576ull};
    t.entries[2] = {"pipelines", 98765.43, 12345 * 1048576ull};
    t.count = 3;
    t.firstFrameMs = 99000.0;
    t.firstFramePrivateBytes = 0;
    // The bracketed step is taken from the unrounded times: 98765.43 - 1234.56 = 97530.87 prints
    // as 97530.9, while the rounded columns would give 97530.8. The first entry counts from zero.
    EXPECT_EQ(FormatBootTimeline(t),
              "[Boot] timeline, ms since the process started, private MB:\n"
              "      12.3  (+12.3)      3.5 MB  glfw\n"
              "    1234.6  (+1222.2)    100.0 MB  window\n"
              "   98765.4  (+97530.9)  12345.0 MB  pipelines\n"
              "   99000.0  (+234.6)      0.0 MB  first frame presented");
}

TEST(BootTimelineFormat, EmptyAndWideValues) {
    EngineBootTimeline t;
    t.firstFrameMs = 5.0;
    t.firstFramePrivateBytes = 1048576;
    // With no milestones the step of the first frame is measured from zero as well.
    EXPECT_EQ(FormatBootTimeline(t),
              "[Boot] timeline, ms since the process started, private MB:\n"
              "       5.0  (+5.0)      1.0 MB  first frame presented");
    // Too wide for the time column. The number must push the line out and not be cut.
    t.entries[0] = {"wide", 123456789.0, 0};
    t.count = 1;
    // The step is 1.375, printed as 1.4.
    t.firstFrameMs = 123456790.375;
    EXPECT_EQ(FormatBootTimeline(t),
              "[Boot] timeline, ms since the process started, private MB:\n"
              "  123456789.0  (+123456789.0)      0.0 MB  wide\n"
              "  123456790.4  (+1.4)      1.0 MB  first frame presented");
}

TEST(BuildInformation, Texts) {
    EXPECT_EQ(FormatBuildInfo("abc", "", "GNU 12.2.0"), "commit abc\nquorvane unknown\ncompiler GNU 12.2.0\n");
    EXPECT_EQ(FormatBuildInfo("", "", ""), "commit unknown\nquorvane unknown\ncompiler unknown\n");
    EXPECT_EQ(JoinWithSpace("a", "b"), "a b");
    std::string_view v = BuildVersionString();
    EXPECT_EQ(v.substr(0, 8), "0.17.0 (");
    EXPECT_EQ(v.back(), ')');
    // The 8 characters up to the bracket and the closing one make 9; the commit between them is
    // cut to at most 12.
    EXPECT_EQ(v.size(), 9 + std::min<size_t>(12, BuildCommit().size()));
    EXPECT_EQ(v.data(), BuildVersionString().data());  // built once
}

TEST(ProcessMemoryParse, StatusFields) {
    const std::string status =
        "Name:\tqv\nVmPeak:\t  999999 kB\nVmHWM:\t    5000 kB\nVmRSS:\t    4000 kB\n"
        "RssAnon:\t    1000 kB\nRssFile:\t    3000 kB\nVmSwap:\t      24 kB\n";
    ProcessMemory m = ParseProcessMemory(status, "9000 1000 250 1 0 500 0\n", 4096);
    // Anonymous plus swapped memory, 1000 + 24 kB. File pages are left out, and the second text,
    // which would give 750 pages, is not used while the status has the fields.
    EXPECT_EQ(m.privateBytes, (1000u + 24u) * 1024u);
    // Taken from VmHWM, the peak of resident memory, and not from the larger VmPeak.
    EXPECT_EQ(m.peakPagefileBytes, 5000u * 1024u);
    EXPECT_EQ(m.workingSetBytes, 4000u * 1024u);
}

TEST(ProcessMemoryParse, FallsBackToStatm) {
    ProcessMemory m = ParseProcessMemory("", "9000 100 30 1 0 500 0\n", 4096);
    // 100 resident pages less 30 shared ones leaves 70 private pages.
    EXPECT_EQ(m.privateBytes, 70u * 4096u);
    EXPECT_EQ(m.workingSetBytes, 100u * 4096u);
    // That text has no peak figure, so the field stays zero.
    EXPECT_EQ(m.peakPagefileBytes, 0u);
    // Keys must start a line; a missing swap line counts as none.
    m = ParseProcessMemory("XVmRSS:\t 1 kB\nRssAnon:\t 8 kB\n", "", 4096);
    EXPECT_EQ(m.workingSetBytes, 0u);
    EXPECT_EQ(m.privateBytes, 8u * 1024u);
}

TEST(ProcessMemoryParse, NothingReadable) {
    ProcessMemory m = ParseProcessMemory("", "", 4096);
    EXPECT_EQ(m.privateBytes, 0u);
    EXPECT_EQ(m.peakPagefileBytes, 0u);
    EXPECT_EQ(m.workingSetBytes, 0u);
    // Text that cannot be parsed must also end in zeros.
    m = ParseProcessMemory("garbage", "not numbers", 4096);
    EXPECT_EQ(m.privateBytes, 0u);
    EXPECT_EQ(m.workingSetBytes, 0u);
}

TEST(ProcessMemoryLive, PrivateMemoryFollowsAllocations) {
    ProcessMemory before = QueryProcessMemory();
    EXPECT_GT(before.privateBytes, 0u);
    // Only half is asked for, because private memory includes swapped pages, which the working set
    // does not.
    EXPECT_GE(before.workingSetBytes, before.privateBytes / 2);
    EXPECT_GE(before.peakPagefileBytes, before.workingSetBytes);
    const size_t size = 64u << 20;
    std::vector<char> block(size);
    // Touches each 4096-byte step, so the pages are resident and show in the figures.
    for (size_t i = 0; i < size; i += 4096) block[i] = char(i);
    ProcessMemory after = QueryProcessMemory();
    // The volatile read after the measurement keeps the block in use, so the compiler cannot
    // discard the writes.
    volatile char sink = block[size / 2];
    (void)sink;
    // Asks for 48 of the 64 MB, which leaves room for other memory of the process to shrink
    // meanwhile.
    EXPECT_GE(after.privateBytes, before.privateBytes + (48u << 20));
    EXPECT_GE(after.workingSetBytes, before.workingSetBytes + (48u << 20));
    EXPECT_GE(after.peakPagefileBytes, after.workingSetBytes);
}

}  // namespace
