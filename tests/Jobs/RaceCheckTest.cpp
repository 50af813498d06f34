// The check of declared accesses against running jobs. Every case forces the overlap:
// the first job holds its worker until the second job's body has run (or, when the second
// is expected to stop the process, until a timeout that a correct scheduler never reaches).
#include "JobsTestSupport.h"

#include <csignal>
#include <string>
#include <vector>

namespace {

using namespace QvJobsTest;
using namespace Oskeldar::Quorvane;

struct Position {};
struct Velocity {};
struct Colour {};

std::string RegexEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// The readable names, written out here rather than derived the way the scheduler does.
std::string Names(const std::vector<const std::type_info*>& types) {
    std::string out;
    for (const std::type_info* t : types) {
        if (!out.empty()) out += ", ";
        out += *t == typeid(Position) ? "(anonymous namespace)::Position"
             : *t == typeid(Velocity) ? "(anonymous namespace)::Velocity"
                                      : "(anonymous namespace)::Colour";
    }
    return out;
}

std::string RaceLine(const AccessDecl& newJob, const AccessDecl& running) {
    return "[JobScheduler] RACE: new job (writes={" + Names(newJob.writes) + "}, reads={" + Names(newJob.reads) +
           "}) overlaps concurrently-running job (writes={" + Names(running.writes) + "}, reads={" +
           Names(running.reads) + "}). Add a DependsOn(...) so they sequence, or split the access set.";
}

// Runs `second` while `first` is running; true when the two bodies really overlapped.
bool RunOverlapping(const AccessDecl& first, const AccessDecl& second) {
    JobScheduler::Init(2);
    Gate firstRunning, secondRan;
    bool overlapped = false;
    JobHandle a = JobScheduler::SubmitNode(
        [&] {
            firstRunning.Open();
            overlapped = secondRan.WaitFor(5000ms);
        },
        {}, first, 0, JobLane::Frame);
    firstRunning.WaitFor(5000ms);
    JobHandle b = JobScheduler::SubmitNode([&] { secondRan.Open(); }, {}, second, 0, JobLane::Frame);
    JobScheduler::Wait(b);
    JobScheduler::Wait(a);
    JobScheduler::Shutdown();
    return overlapped;
}

TEST(RaceHelpers, TypeSetsIntersect) {
    using L = std::vector<const std::type_info*>;
    const L empty;
    const L p{&typeid(Position)};
    const L vc{&typeid(Velocity), &typeid(Colour)};
    const L cp{&typeid(Colour), &typeid(Position)};
    EXPECT_FALSE(TypeSetsIntersect(empty, empty));
    EXPECT_FALSE(TypeSetsIntersect(p, empty));
    EXPECT_FALSE(TypeSetsIntersect(empty, p));
    EXPECT_TRUE(TypeSetsIntersect(p, p));
    EXPECT_FALSE(TypeSetsIntersect(p, vc));
    EXPECT_TRUE(TypeSetsIntersect(vc, cp));
    EXPECT_TRUE(TypeSetsIntersect(cp, p));
}

TEST(RaceHelpers, FormatTypeListJoinsReadableNames) {
    EXPECT_EQ(FormatTypeList({}), "");
    EXPECT_EQ(FormatTypeList({&typeid(Position)}), "(anonymous namespace)::Position");
    EXPECT_EQ(FormatTypeList({&typeid(Position), &typeid(Velocity), &typeid(Colour)}),
              "(anonymous namespace)::Position, (anonymous namespace)::Velocity, (anonymous namespace)::Colour");
    EXPECT_EQ(FormatTypeList({&typeid(int), &typeid(std::string)}), "int, std::__cxx11::basic_string<char, "
                                                                     "std::char_traits<char>, std::allocator<char> >");
}

struct RaceCase {
    const char* name;
    AccessDecl first;   // running
    AccessDecl second;  // starting
    bool conflict;
};

void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }

std::vector<RaceCase> Cases() {
    return {
        {"write_write", AccessDecl{}.Write<Position>(), AccessDecl{}.Write<Position>(), true},
        {"running_writes_new_reads", AccessDecl{}.Write<Position>(), AccessDecl{}.Read<Position>(), true},
        {"running_reads_new_writes", AccessDecl{}.Read<Position>(), AccessDecl{}.Write<Position>(), true},
        {"lists_share_one_type", AccessDecl{}.Read<Velocity>().Write<Colour, Position>(),
         AccessDecl{}.Read<Position, Velocity>(), true},
        {"read_read", AccessDecl{}.Read<Position>(), AccessDecl{}.Read<Position>(), false},
        {"disjoint_writes", AccessDecl{}.Write<Position>(), AccessDecl{}.Write<Velocity>(), false},
        {"shared_reads_other_writes", AccessDecl{}.Read<Colour>().Write<Position>(),
         AccessDecl{}.Read<Colour>().Write<Velocity>(), false},
        {"empty_new", AccessDecl{}.Write<Position>(), AccessDecl{}, false},
        {"empty_running", AccessDecl{}, AccessDecl{}.Write<Position>(), false},
    };
}

class RaceCheck : public ::testing::TestWithParam<RaceCase> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void TearDown() override { JobScheduler::Shutdown(); }
};

TEST_P(RaceCheck, OverlapIsReportedExactlyWhenAWriteMeetsAnAccess) {
    const RaceCase& c = GetParam();
    if (c.conflict) {
        EXPECT_EXIT(RunOverlapping(c.first, c.second), ::testing::KilledBySignal(SIGABRT),
                    "\\[ERROR\\] " + RegexEscape(RaceLine(c.second, c.first)));
    } else {
        EXPECT_TRUE(RunOverlapping(c.first, c.second));
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, RaceCheck, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<RaceCase>& info) { return std::string(info.param.name); });

// The same pairs, one after the other, never report: the check only looks at jobs that
// are running.
TEST(RaceCheckSequenced, DependencyOrderedWritersDoNotReport) {
    JobScheduler::Init(2);
    JobHandle prev;
    std::atomic<int> ran{0};
    for (int i = 0; i < 200; ++i) {
        prev = JobScheduler::SubmitNode([&] { ran.fetch_add(1); }, {prev},
                                        AccessDecl{}.Write<Position>().Read<Velocity>(), 0,
                                        i % 4 == 0 ? JobLane::Background : JobLane::Frame);
    }
    JobScheduler::Wait(prev);
    JobScheduler::Shutdown();
    EXPECT_EQ(ran.load(), 200);
}

// Two chunks of one loop that both write Position run at the same time without a report;
// each chunk waits for the other to start.
TEST(RaceCheckLoops, ChunksOfOneLoopAreNotComparedWithEachOther) {
    JobScheduler::Init(2);
    Gate started[2];
    std::atomic<int> overlapped{0};
    JobHandle h = JobScheduler::ScheduleParallelForImpl(
        [&](uint32_t i) {
            started[i].Open();
            if (started[1 - i].WaitFor(5000ms)) overlapped.fetch_add(1);
        },
        2, 1, AccessDecl{}.Write<Position>(), {}, JobLane::Frame);
    JobScheduler::Wait(h);
    JobScheduler::Shutdown();
    EXPECT_EQ(overlapped.load(), 2);
}

void TwoLoopsWritingPosition(bool ordered) {
    JobScheduler::Init(2);
    Gate firstRunning, secondRan;
    JobHandle first = JobScheduler::ScheduleParallelForImpl(
        [&](uint32_t) {
            firstRunning.Open();
            secondRan.WaitFor(ordered ? 0ms : 5000ms);
        },
        1, 0, AccessDecl{}.Write<Position>(), {}, JobLane::Frame);
    if (!ordered) firstRunning.WaitFor(5000ms);
    std::vector<JobHandle> deps;
    if (ordered) deps.push_back(first);
    JobHandle second = JobScheduler::ScheduleParallelForImpl([&](uint32_t) { secondRan.Open(); }, 1, 0,
                                                             AccessDecl{}.Write<Position>(), deps, JobLane::Frame);
    JobScheduler::Wait(second);
    JobScheduler::Wait(first);
    JobScheduler::Shutdown();
}

TEST(RaceCheckLoops, UnorderedLoopsWritingOneTypeStopTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    AccessDecl w = AccessDecl{}.Write<Position>();
    EXPECT_EXIT(TwoLoopsWritingPosition(false), ::testing::KilledBySignal(SIGABRT),
                "\\[ERROR\\] " + RegexEscape(RaceLine(w, w)));
    TwoLoopsWritingPosition(true);  // ordered by a dependency: no report
}

// A writer of Position that splits its work into a loop over Position and waits for it
// lends its access to the chunks; so does a writer two levels up (it hands the work to a
// job that writes Position and runs the loop). An unrelated writer that starts meanwhile
// still stops the process.
void RunLoopOverPosition(std::atomic<uint32_t>& items) {
    JobHandle loop = JobScheduler::ScheduleParallelForImpl([&](uint32_t) { items.fetch_add(1); }, 64, 1,
                                                           AccessDecl{}.Write<Position>(), {}, JobLane::Frame);
    JobScheduler::Wait(loop);
}

void WriterWaitingOnItsOwnLoop(uint32_t workers, bool nested) {
    JobScheduler::Init(workers);
    std::atomic<uint32_t> items{0};
    const AccessDecl w = AccessDecl{}.Write<Position>();
    JobHandle parent = JobScheduler::SubmitNode(
        [&] {
            if (!nested) return RunLoopOverPosition(items);
            JobHandle middle = JobScheduler::SubmitNode([&] { RunLoopOverPosition(items); }, {}, w, 0, JobLane::Frame);
            JobScheduler::Wait(middle);
        },
        {}, w, 0, JobLane::Frame);
    JobScheduler::Wait(parent);
    JobScheduler::Shutdown();
    EXPECT_EQ(items.load(), 64u);
}

TEST(RaceCheckLoops, AWaitingWritersOwnLoopDoesNotReport) {
    for (uint32_t workers : {1u, 2u, 4u}) {
        SCOPED_TRACE(workers);
        for (int round = 0; round < 20; ++round) {
            WriterWaitingOnItsOwnLoop(workers, false);
            WriterWaitingOnItsOwnLoop(workers, true);
        }
    }
}

void StrangerStartsBesideAWaitingWriter(const AccessDecl& w) {
    JobScheduler::Init(2);
    Gate parentRunning, strangerRan;
    JobHandle parent = JobScheduler::SubmitNode(
        [&] {
            parentRunning.Open();
            JobHandle child = JobScheduler::SubmitNode([&] { strangerRan.WaitFor(5000ms); }, {}, w, 0, JobLane::Frame);
            JobScheduler::Wait(child);
        },
        {}, w, 0, JobLane::Frame);
    parentRunning.WaitFor(5000ms);
    JobHandle stranger = JobScheduler::SubmitNode([&] { strangerRan.Open(); }, {}, w, 0, JobLane::Frame);
    JobScheduler::Wait(stranger);
    JobScheduler::Wait(parent);
    JobScheduler::Shutdown();
}

TEST(RaceCheckLoops, AWaitingWriterStillRacesWithStrangers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const AccessDecl w = AccessDecl{}.Write<Position>();
    EXPECT_EXIT(StrangerStartsBesideAWaitingWriter(w), ::testing::KilledBySignal(SIGABRT),
                "\\[ERROR\\] " + RegexEscape(RaceLine(w, w)));
}

// A job without a declaration is never entered in the running list: a writer that starts
// next to it, and another writer of a different type after that, are both fine.
TEST(RaceCheckLoops, UndeclaredJobsNeitherCheckNorBlock) {
    JobScheduler::Init(3);
    Gate plainRunning, writersDone;
    JobHandle plain = JobScheduler::SubmitNode(
        [&] {
            plainRunning.Open();
            writersDone.WaitFor(5000ms);
        },
        {}, AccessDecl{}, 0, JobLane::Frame);
    plainRunning.WaitFor(5000ms);
    JobHandle w1 = JobScheduler::SubmitNode([] {}, {}, AccessDecl{}.Write<Position>(), 0, JobLane::Frame);
    JobHandle w2 = JobScheduler::SubmitNode([] {}, {w1}, AccessDecl{}.Write<Position>(), 0, JobLane::Frame);
    JobScheduler::Wait(w2);
    writersDone.Open();
    JobScheduler::Wait(plain);
    JobScheduler::Shutdown();
    EXPECT_TRUE(w2->IsDone());
}

}  // namespace
