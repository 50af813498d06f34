// Lowering a thread for background work and restoring it, with each mechanism, inside the
// scheduler, and in a process that cannot undo a raised nice value.
#include "JobsTestSupport.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace QvJobsTest;
using namespace Oskeldar::Quorvane;
using Mechanism = ScopedBackgroundPriority::Mechanism;

struct ThreadPriority {
    int nice;
    int policy;
    bool operator==(const ThreadPriority&) const = default;
};

ThreadPriority Current() {
    errno = 0;
    int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    int policy = -1;
    sched_param p{};
    ::pthread_getschedparam(::pthread_self(), &policy, &p);
    return {nice, policy};
}

void PrintTo(const ThreadPriority& p, std::ostream* os) { *os << "{nice " << p.nice << ", policy " << p.policy << "}"; }

// Whether a thread at `before` has room to go lower by `m`: one already at nice 19 (a
// suite started under `nice -n 19`) or already off the normal policy has none.
bool CanLower(Mechanism m, const ThreadPriority& before) {
    switch (m) {
    case Mechanism::Nice:
        return before.nice < 19;
    case Mechanism::Batch:
        return before.policy == SCHED_OTHER;
    case Mechanism::None:
        return false;
    }
    return false;
}

// What Enter(true) must have done to a thread that was at `before`.
bool IsLowered(Mechanism m, const ThreadPriority& before, const ThreadPriority& now) {
    if (!CanLower(m, before)) return now == before;
    switch (m) {
    case Mechanism::Nice:
        return now.policy == before.policy && now.nice == std::min(before.nice + ScopedBackgroundPriority::kNiceStep, 19);
    case Mechanism::Batch:
        return now.nice == before.nice && now.policy == SCHED_BATCH;
    case Mechanism::None:
        return now == before;
    }
    return false;
}

class PriorityTest : public SchedulerTest {
protected:
    void TearDown() override {
        Detail::ForceBackgroundPriorityMechanism(-1);
        JobScheduler::SetBackgroundLowered(true);
        SchedulerTest::TearDown();
    }
};

// Each case runs on a fresh thread, so a failed restore cannot leak into other tests.
TEST_F(PriorityTest, EnterLowersAndLeaveRestoresWithEachMechanism) {
    for (Mechanism m : {Mechanism::Nice, Mechanism::Batch, Mechanism::None}) {
        Detail::ForceBackgroundPriorityMechanism(static_cast<int>(m));
        std::thread t([m] {
            const ThreadPriority before = Current();
            {
                ScopedBackgroundPriority p;
                p.Enter(false);
                EXPECT_FALSE(p.Lowered());
                EXPECT_EQ(Current(), before);
                p.Enter(true);
                EXPECT_EQ(p.Lowered(), CanLower(m, before));
                const ThreadPriority lowered = Current();
                EXPECT_TRUE(IsLowered(m, before, lowered)) << "mechanism " << int(m);
                p.Enter(true);  // a second Enter does not lower twice
                EXPECT_EQ(Current(), lowered);
                p.Leave();
                EXPECT_FALSE(p.Lowered());
                EXPECT_EQ(Current(), before);
                p.Leave();
                EXPECT_EQ(Current(), before);
                p.Enter(true);  // left lowered: the destructor restores
            }
            EXPECT_EQ(Current(), before);
        });
        t.join();
    }
}

// A worker runs a background job lowered and the next frame job at its old priority.
TEST_F(PriorityTest, WorkersRunBackgroundJobsLoweredAndComeBack) {
    const Mechanism m = ScopedBackgroundPriority::ProcessMechanism();
    JobScheduler::Init(1);
    ThreadPriority idle{}, inBackground{}, inFrame{}, after{};
    JobHandle a = JobScheduler::SubmitNode([&] { idle = Current(); }, {}, AccessDecl{}, 0, JobLane::Frame);
    JobHandle b = JobScheduler::SubmitNode([&] { inBackground = Current(); }, {a}, AccessDecl{}, 0, JobLane::Background);
    JobHandle c = JobScheduler::SubmitNode([&] { inFrame = Current(); }, {b}, AccessDecl{}, 0, JobLane::Frame);
    JobHandle d = JobScheduler::SubmitNode([&] { after = Current(); }, {c}, AccessDecl{}, 0, JobLane::Background);
    JobScheduler::Wait(d);
    EXPECT_TRUE(IsLowered(m, idle, inBackground)) << "mechanism " << int(m);
    EXPECT_EQ(inFrame, idle);
    EXPECT_TRUE(IsLowered(m, idle, after));
}

// With lowering off, background jobs run at the worker's own priority, still on their lane
// and still asking for a redraw when done; turned on again, the next one is lowered.
TEST_F(PriorityTest, BackgroundJobsStayAtTheWorkersPriorityWhileLoweringIsOff) {
    const Mechanism m = ScopedBackgroundPriority::ProcessMechanism();
    if (m == Mechanism::None) GTEST_SKIP() << "this process can lower no thread";
    static std::atomic<int> redraws{0};
    redraws = 0;
    JobScheduler::SetRedrawRequestHook([](uint32_t bits) {
        if (bits & JobScheduler::kRedrawBackgroundDone) ++redraws;
    });
    JobScheduler::Init(1);
    EXPECT_TRUE(JobScheduler::BackgroundLowered()) << "lowered by default";
    JobScheduler::SetBackgroundLowered(false);
    ThreadPriority idle{}, unlowered{}, lowered{};
    JobHandle a = JobScheduler::SubmitNode([&] { idle = Current(); }, {}, AccessDecl{}, 0, JobLane::Frame);
    JobHandle b = JobScheduler::SubmitNode([&] { unlowered = Current(); }, {a}, AccessDecl{}, 0, JobLane::Background);
    JobScheduler::Wait(b);
    EXPECT_EQ(unlowered, idle);
    // The redraw is asked for after the job completes, so Wait can return first.
    const auto redrawsReach = [](int n) {
        PollUntil([&] { return redraws.load() >= n; });
        return redraws.load();
    };
    EXPECT_EQ(redrawsReach(1), 1);
    JobScheduler::SetBackgroundLowered(true);
    JobHandle c = JobScheduler::SubmitNode([&] { lowered = Current(); }, {}, AccessDecl{}, 0, JobLane::Background);
    JobScheduler::Wait(c);
    EXPECT_TRUE(IsLowered(m, idle, lowered)) << "mechanism " << int(m);
    EXPECT_EQ(redrawsReach(2), 2);
    JobScheduler::SetRedrawRequestHook(nullptr);
}

// The child gives up any right to lower its nice value again (RLIMIT_NICE 0 and, when it
// runs as root, an unprivileged user). The mechanism it then probes must still restore.
int UnprivilegedChild() {
    rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NICE, &none) != 0) return 10;
    bool dropped = ::geteuid() != 0;
    if (!dropped) dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
    const Mechanism m = ScopedBackgroundPriority::ProcessMechanism();
    if (m == Mechanism::None) return 11;
    if (dropped && m != Mechanism::Batch) return 12;  // nice cannot be undone here

    int result = 0;
    std::thread t([&] {
        const ThreadPriority before = Current();
        ScopedBackgroundPriority p;
        p.Enter(true);
        if (!p.Lowered() || !IsLowered(m, before, Current())) result = 13;
        p.Leave();
        if (!(Current() == before)) result = 14;
    });
    t.join();
    if (result) return result;

    JobScheduler::Init(1);
    ThreadPriority idle{}, inBackground{}, inFrame{};
    JobHandle a = JobScheduler::SubmitNode([&] { idle = Current(); }, {}, AccessDecl{}, 0, JobLane::Frame);
    JobHandle b = JobScheduler::SubmitNode([&] { inBackground = Current(); }, {a}, AccessDecl{}, 0, JobLane::Background);
    JobHandle c = JobScheduler::SubmitNode([&] { inFrame = Current(); }, {b}, AccessDecl{}, 0, JobLane::Frame);
    JobScheduler::Wait(c);
    JobScheduler::Shutdown();
    if (!IsLowered(m, idle, inBackground)) return 15;
    if (!(inFrame == idle)) return 16;
    std::fprintf(stderr, "restored with mechanism %d\n", static_cast<int>(m));
    return 0;
}

TEST_F(PriorityTest, UnprivilegedProcessStillRestoresItsWorkers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(UnprivilegedChild()), ::testing::ExitedWithCode(0), "restored with mechanism");
}

}  // namespace
