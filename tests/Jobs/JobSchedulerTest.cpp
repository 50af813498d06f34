// Scheduler core with real worker threads: lifecycle, dependencies, helping waits, the
// background lane and its cap, exceptions, shutdown and the redraw request.
#include "JobsTestSupport.h"

#include "Host/ThreadFlags.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>
#include <atomic>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace QvJobsTest;
using namespace Oskeldar::Quorvane;

JobHandle Submit(std::function<void()> body, const std::vector<JobHandle>& deps = {},
                 JobLane lane = JobLane::Frame) {
    return JobScheduler::SubmitNode(std::move(body), deps, AccessDecl{}, 0, lane);
}

// ---- lifecycle ----

TEST(JobSchedulerCounts, WorkersAndBackgroundCapFollowTheHardware) {
    struct Row {
        unsigned hardware;
        uint32_t workers;
        int32_t cap;
    };
    const Row rows[] = {{0, 1, 1}, {1, 1, 1}, {2, 1, 1}, {3, 2, 1}, {4, 3, 1},
                        {5, 4, 2}, {8, 7, 3}, {16, 15, 7}, {64, 63, 31}};
    for (const Row& r : rows) {
        uint32_t w = Detail::WorkerCountForHardwareThreads(r.hardware);
        EXPECT_EQ(w, r.workers) << "hardware " << r.hardware;
        EXPECT_EQ(Detail::BackgroundCapForWorkers(w), r.cap) << "hardware " << r.hardware;
    }
}

TEST_F(SchedulerTest, InitOnceShutdownAndCounts) {
    EXPECT_EQ(JobScheduler::WorkerCount(), 0u);
    EXPECT_EQ(JobScheduler::BackgroundCap(), 0);
    JobScheduler::Init(3);
    EXPECT_EQ(JobScheduler::WorkerCount(), 3u);
    EXPECT_EQ(JobScheduler::BackgroundCap(), 1);
    JobScheduler::Init(6);  // a second Init changes nothing
    EXPECT_EQ(JobScheduler::WorkerCount(), 3u);
    JobScheduler::Shutdown();
    EXPECT_EQ(JobScheduler::WorkerCount(), 0u);
    JobScheduler::Shutdown();  // nothing to do
    JobScheduler::Init(0);
    EXPECT_EQ(JobScheduler::WorkerCount(),
              Detail::WorkerCountForHardwareThreads(std::thread::hardware_concurrency()));
}

TEST_F(SchedulerTest, WithoutSchedulerJobsRunInlineOnTheCaller) {
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            JobScheduler::Init(2);
            JobScheduler::Shutdown();  // after shutdown submissions run inline again
        }
        const auto caller = std::this_thread::get_id();
        std::thread::id ranOn;
        JobHandle never = std::make_shared<JobNode>();  // a dependency that never finishes
        JobHandle h = Submit([&] { ranOn = std::this_thread::get_id(); }, {never}, JobLane::Background);
        ASSERT_TRUE(h);
        EXPECT_TRUE(h->IsDone());
        EXPECT_EQ(ranOn, caller);
        JobScheduler::Wait(h);
        JobScheduler::Wait(never);  // returns at once without a scheduler
    }
}

// Job bodies run one level deeper than their thread was, inline and on workers, and the
// depth is back where it was once the job is done.
TEST_F(SchedulerTest, JobBodiesRunNestedAndLeaveTheDepthAsTheyFoundIt) {
    for (int round = 0; round < 2; ++round) {
        if (round == 1) JobScheduler::Init(2);
        std::atomic<int32_t> inner{-1}, nestedInner{-1};
        JobHandle h = Submit([&] {
            inner = ThreadLocalDepth();
            JobHandle n = Submit([&] { nestedInner = ThreadLocalDepth(); });
            JobScheduler::Wait(n);
        });
        JobScheduler::Wait(h);
        // Inline, the submission's own bracket is still open around the body.
        EXPECT_EQ(inner.load(), round == 0 ? 2 : 1) << "round " << round;
        EXPECT_GE(nestedInner.load(), 1) << "round " << round;
        EXPECT_EQ(ThreadLocalDepth(), 0);
        if (round == 1) JobScheduler::Shutdown();
    }
}

// ---- dependencies ----

TEST_F(SchedulerTest, DiamondsRunInDependencyOrder) {
    JobScheduler::Init(3);
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> clock{0};
        std::atomic<int> a{0}, b{0}, c{0}, d{0};
        std::atomic<bool> ok{true};
        auto stamp = [&clock](std::atomic<int>& slot) { slot.store(++clock); };
        JobHandle ha = Submit([&] { stamp(a); });
        JobHandle hb = Submit([&] { ok = ok && a.load() != 0; stamp(b); }, {ha});
        JobHandle hc = Submit([&] { ok = ok && a.load() != 0; stamp(c); }, {ha}, JobLane::Background);
        JobHandle hd = Submit([&] { ok = ok && b.load() != 0 && c.load() != 0; stamp(d); }, {hb, hc});
        JobScheduler::Wait(hd);
        ASSERT_TRUE(ok.load()) << "round " << round;
        ASSERT_LT(a.load(), b.load());
        ASSERT_LT(a.load(), c.load());
        ASSERT_LT(std::max(b.load(), c.load()), d.load());
        EXPECT_TRUE(ha->IsDone() && hb->IsDone() && hc->IsDone());
    }
}

TEST_F(SchedulerTest, LongChainRunsStrictlyInOrder) {
    JobScheduler::Init(3);
    constexpr int kLength = 20000;
    // No lock: only the chain's ordering keeps these writes apart (ThreadSanitizer checks it).
    std::vector<int> order;
    order.reserve(kLength);
    JobHandle prev;
    std::vector<JobHandle> all;
    for (int i = 0; i < kLength; ++i) {
        prev = Submit([&order, i] { order.push_back(i); }, {prev});
        all.push_back(prev);
    }
    JobScheduler::Wait(prev);
    ASSERT_EQ(order.size(), static_cast<size_t>(kLength));
    for (int i = 0; i < kLength; ++i) ASSERT_EQ(order[i], i);
    for (const JobHandle& h : all) ASSERT_TRUE(h->IsDone());
}

// Random graphs against the plain rule: a job starts only after all of its dependencies
// ended. Lanes are mixed; some dependency lists carry empty handles and duplicates.
TEST_F(SchedulerTest, RandomGraphsRespectEveryEdge) {
    JobScheduler::Init(4);
    std::mt19937 rng(1234);
    for (int graph = 0; graph < 20; ++graph) {
        const int n = 300;
        std::vector<std::vector<int>> edges(n);
        std::vector<std::atomic<int>> start(n), end(n);
        std::atomic<int> clock{0};
        std::vector<JobHandle> handles(n);
        for (int i = 0; i < n; ++i) {
            std::vector<JobHandle> deps;
            int k = i == 0 ? 0 : static_cast<int>(rng() % 4);
            for (int e = 0; e < k; ++e) {
                int j = static_cast<int>(rng() % static_cast<unsigned>(i));
                edges[i].push_back(j);
                deps.push_back(handles[j]);
            }
            if (rng() % 5 == 0) deps.push_back(JobHandle{});
            if (!deps.empty() && rng() % 7 == 0) deps.push_back(deps.front());
            JobLane lane = rng() % 6 == 0 ? JobLane::Background : JobLane::Frame;
            handles[i] = Submit(
                [&, i] {
                    start[i].store(++clock);
                    end[i].store(++clock);
                },
                deps, lane);
        }
        for (const JobHandle& h : handles) JobScheduler::Wait(h);
        for (int i = 0; i < n; ++i) {
            ASSERT_NE(start[i].load(), 0) << "job " << i << " never ran";
            for (int j : edges[i]) ASSERT_LT(end[j].load(), start[i].load()) << j << " -> " << i;
        }
    }
}

TEST_F(SchedulerTest, FinishedAndEmptyDependenciesDoNotHoldAJob) {
    JobScheduler::Init(2);
    JobHandle first = Submit([] {});
    JobScheduler::Wait(first);
    ASSERT_TRUE(first->IsDone());
    std::atomic<bool> ran{false};
    JobHandle h = Submit([&] { ran = true; }, {first, JobHandle{}, first});
    JobScheduler::Wait(h);
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(h->pending.load(), 0);
}

// ---- waiting helps ----

// The only worker is held busy; everything the main thread then submits and waits for must
// be run by the main thread itself.
TEST_F(SchedulerTest, WaitingMainThreadRunsQueuedFrameWork) {
    JobScheduler::Init(1);
    Gate busy, release;
    const auto mainId = std::this_thread::get_id();
    std::vector<std::thread::id> ranOn(40);
    const ShutdownBeforeLocals stop([&] { release.Open(); });
    // The hold's bound only ends a hang: the worker must still hold it when the main
    // thread has run every job, however long a loaded machine keeps the main thread off.
    JobHandle blocker = Submit([&] {
        busy.Open();
        release.WaitFor(60000ms);
    });
    ASSERT_TRUE(busy.WaitFor(30000ms));

    std::vector<JobHandle> jobs;
    for (int i = 0; i < 40; ++i) jobs.push_back(Submit([&ranOn, i] { ranOn[i] = std::this_thread::get_id(); }));
    JobHandle last = Submit([] {}, jobs);
    JobScheduler::Wait(last);
    bool workerStillBusy = !release.IsOpen() && !blocker->IsDone();
    release.Open();
    JobScheduler::Wait(blocker);
    EXPECT_TRUE(workerStillBusy);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(ranOn[i], mainId) << "job " << i;
}

TEST_F(SchedulerTest, MainThreadNeverRunsBackgroundWorkWhileWaiting) {
    JobScheduler::Init(1);
    const auto mainId = std::this_thread::get_id();
    for (int i = 0; i < 20; ++i) {
        std::thread::id ranOn;
        JobHandle h = Submit([&] {
            std::this_thread::sleep_for(1ms);
            ranOn = std::this_thread::get_id();
        }, {}, JobLane::Background);
        JobScheduler::Wait(h);
        ASSERT_TRUE(h->IsDone());
        ASSERT_NE(ranOn, mainId);
    }
}

// A job that waits for its own children: with two workers a tree of nested waits would
// deadlock unless waiting threads run the queued children themselves.
int SpawnTree(int depth, std::atomic<int>& leaves) {
    if (depth == 0) {
        leaves.fetch_add(1);
        return 1;
    }
    int left = 0, right = 0;
    JobHandle a = Submit([&] { left = SpawnTree(depth - 1, leaves); });
    JobHandle b = Submit([&] { right = SpawnTree(depth - 1, leaves); });
    JobScheduler::Wait(a);
    JobScheduler::Wait(b);
    return left + right;
}

TEST_F(SchedulerTest, JobsWaitingForTheirChildrenKeepHelping) {
    JobScheduler::Init(2);
    std::atomic<int> leaves{0};
    int total = 0;
    JobHandle root = Submit([&] { total = SpawnTree(10, leaves); });
    JobScheduler::Wait(root);
    EXPECT_EQ(total, 1024);
    EXPECT_EQ(leaves.load(), 1024);
}

// Frame jobs that wait for background jobs finish however few workers there are: with
// one worker (a two-core machine) the waiting worker must run the background job
// itself, and with n workers n such waiters must too. The run is in a child process with
// an alarm, so a hang fails the case instead of the whole program.
struct WaitOnBackgroundRow {
    uint32_t workers;
    uint32_t waiters;
    bool nested;  // each background job itself waits for a second background job
};
void PrintTo(const WaitOnBackgroundRow& r, std::ostream* os) {
    *os << r.workers << " workers, " << r.waiters << " waiters" << (r.nested ? ", nested" : "");
}
class WaitOnBackgroundTest : public SchedulerTest, public ::testing::WithParamInterface<WaitOnBackgroundRow> {};

void FrameJobsWaitOnBackgroundJobs(const WaitOnBackgroundRow row) {
    ::alarm(20);
    JobScheduler::Init(row.workers);
    std::atomic<uint32_t> finished{0};
    std::vector<JobHandle> frames;
    for (uint32_t i = 0; i < row.waiters; ++i) {
        frames.push_back(Submit([&] {
            JobHandle bg = Submit(
                [&] {
                    if (row.nested) {
                        JobHandle inner = Submit([&] { finished.fetch_add(1); }, {}, JobLane::Background);
                        JobScheduler::Wait(inner);
                    }
                    finished.fetch_add(1);
                },
                {}, JobLane::Background);
            JobScheduler::Wait(bg);
        }));
    }
    for (const JobHandle& h : frames) JobScheduler::Wait(h);
    JobScheduler::Shutdown();
    std::_Exit(finished.load() == row.waiters * (row.nested ? 2 : 1) ? 0 : 3);
}

TEST_P(WaitOnBackgroundTest, WaitingWorkersRunTheBackgroundWorkTheyWaitFor) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(FrameJobsWaitOnBackgroundJobs(GetParam()), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Workers, WaitOnBackgroundTest,
                         ::testing::Values(WaitOnBackgroundRow{1, 1, false}, WaitOnBackgroundRow{1, 4, false},
                                           WaitOnBackgroundRow{2, 2, false}, WaitOnBackgroundRow{4, 4, false},
                                           WaitOnBackgroundRow{1, 2, true}, WaitOnBackgroundRow{3, 3, true}));

// ---- background lane ----

// Each job stays until it has seen the cap reached (so the cap is really used) and then a
// little longer, long enough for any job beyond the cap to show up in the counter.
struct CapRow {
    uint32_t workers;
    int32_t cap;
};
void PrintTo(const CapRow& r, std::ostream* os) { *os << r.workers << " workers, cap " << r.cap; }
class BackgroundCapTest : public SchedulerTest, public ::testing::WithParamInterface<CapRow> {};

TEST_P(BackgroundCapTest, ConcurrencyNeverExceedsHalfTheWorkers) {
    const CapRow row = GetParam();
    JobScheduler::Init(row.workers);
    ASSERT_EQ(JobScheduler::BackgroundCap(), row.cap);
    std::atomic<int> running{0}, peak{0}, finished{0}, started{0};
    const int jobs = 4 * row.cap + 4;
    std::vector<JobHandle> handles;
    for (int i = 0; i < jobs; ++i) {
        handles.push_back(Submit(
            [&] {
                int now = running.fetch_add(1) + 1;
                started.fetch_add(1);
                int seen = peak.load();
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
                auto t0 = std::chrono::steady_clock::now();
                for (;;) {
                    auto waited = std::chrono::steady_clock::now() - t0;
                    if (waited > 3000ms) break;
                    // The last few jobs cannot fill the cap: no job is left to join them.
                    bool full = running.load() >= row.cap || started.load() == jobs;
                    if (full && waited > 15ms) break;
                    std::this_thread::sleep_for(200us);
                    now = running.load();
                    seen = peak.load();
                    while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
                }
                running.fetch_sub(1);
                finished.fetch_add(1);
            },
            {}, JobLane::Background));
    }
    for (const JobHandle& h : handles) JobScheduler::Wait(h);
    EXPECT_EQ(finished.load(), jobs);
    EXPECT_EQ(peak.load(), row.cap);
}

INSTANTIATE_TEST_SUITE_P(Workers, BackgroundCapTest,
                         ::testing::Values(CapRow{1, 1}, CapRow{3, 1}, CapRow{4, 2}, CapRow{6, 3}));

// Frame work keeps flowing while the background lane is saturated.
TEST_F(SchedulerTest, FrameWorkIsNotStarvedByBackgroundWork) {
    JobScheduler::Init(2);
    Gate release;
    std::vector<JobHandle> background;
    for (int i = 0; i < 6; ++i) background.push_back(Submit([&] { release.WaitFor(5000ms); }, {}, JobLane::Background));
    std::atomic<int> frameRan{0};
    std::vector<JobHandle> frame;
    for (int i = 0; i < 100; ++i) frame.push_back(Submit([&] { frameRan.fetch_add(1); }));
    for (const JobHandle& h : frame) JobScheduler::Wait(h);
    EXPECT_EQ(frameRan.load(), 100);
    EXPECT_FALSE(release.IsOpen());
    release.Open();
    for (const JobHandle& h : background) JobScheduler::Wait(h);
}

std::atomic<int> g_redrawCalls{0};
std::atomic<uint32_t> g_redrawBits{0};
void CountRedraw(uint32_t bits) {
    g_redrawCalls.fetch_add(1);
    g_redrawBits.fetch_or(bits);
}

TEST_F(SchedulerTest, FinishedBackgroundJobsRequestARedraw) {
    g_redrawCalls = 0;
    g_redrawBits = 0;
    JobScheduler::SetRedrawRequestHook(&CountRedraw);
    JobScheduler::Init(2);
    std::vector<JobHandle> frame;
    for (int i = 0; i < 50; ++i) frame.push_back(Submit([] {}));
    for (const JobHandle& h : frame) JobScheduler::Wait(h);
    // Frame jobs never ask; wait a moment for a late call to show up.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(g_redrawCalls.load(), 0);

    std::vector<JobHandle> background;
    for (int i = 0; i < 5; ++i) background.push_back(Submit([] {}, {}, JobLane::Background));
    // One that throws still counts as finished work.
    background.push_back(Submit([] { throw std::runtime_error("late"); }, {}, JobLane::Background));
    for (const JobHandle& h : background) JobScheduler::Wait(h);
    EXPECT_TRUE(PollUntil([] { return g_redrawCalls.load() >= 6; }));
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(g_redrawCalls.load(), 6);
    EXPECT_EQ(g_redrawBits.load(), JobScheduler::kRedrawBackgroundDone);
    EXPECT_EQ(JobScheduler::kRedrawBackgroundDone, 0x04u);
}

// ---- exceptions ----

TEST_F(SchedulerTest, ThrowingJobsAreLoggedCompletedAndReleaseDependents) {
    JobScheduler::Init(2);
    struct Row {
        std::function<void()> body;
        std::string expected;
    };
    const std::string tail = " -- completing its node to keep the scheduler live.";
    std::vector<Row> rows;
    rows.push_back({[] { throw std::runtime_error("boom"); }, "[JobScheduler] job threw std::exception: boom" + tail});
    rows.push_back({[] { throw 42; }, "[JobScheduler] job threw a non-std exception" + tail});
    rows.push_back({std::function<void()>{},
                    std::string("[JobScheduler] job threw std::exception: ") + std::bad_function_call().what() + tail});
    for (const Row& row : rows) {
        for (JobLane lane : {JobLane::Frame, JobLane::Background}) {
            ::testing::internal::CaptureStderr();
            std::atomic<bool> dependentRan{false};
            JobHandle bad = JobScheduler::SubmitNode(row.body, {}, AccessDecl{}, 0, lane);
            JobHandle after = Submit([&] { dependentRan = true; }, {bad});
            JobScheduler::Wait(after);
            std::string err = ::testing::internal::GetCapturedStderr();
            EXPECT_TRUE(bad->IsDone());
            EXPECT_TRUE(dependentRan.load());
            EXPECT_NE(err.find("[ERROR] " + row.expected + "\n"), std::string::npos) << err;
        }
    }
}

TEST_F(SchedulerTest, ThrowingInlineJobsAreLogged) {
    struct Row {
        std::function<void()> body;
        std::string expected;
    };
    const Row rows[] = {
        {[] { throw std::logic_error("bad state"); }, "[JobScheduler] inline job threw std::exception: bad state"},
        {[] { throw 1.5; }, "[JobScheduler] inline job threw a non-std exception."},
        {std::function<void()>{},
         std::string("[JobScheduler] inline job threw std::exception: ") + std::bad_function_call().what()},
    };
    for (const Row& row : rows) {
        ::testing::internal::CaptureStderr();
        JobHandle h = Submit(row.body);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(h->IsDone());
        EXPECT_NE(err.find("[ERROR] " + row.expected + "\n"), std::string::npos) << err;
    }
}

// ---- shutdown ----

// Both workers are held while frame chains, background jobs and jobs that submit more
// work pile up; Shutdown must run all of it (background work past the cap) and return.
TEST_F(SchedulerTest, ShutdownRunsEverythingQueuedAndReturns) {
    JobScheduler::Init(3);
    ASSERT_EQ(JobScheduler::BackgroundCap(), 1);
    Gate release;
    std::atomic<int> started{0};
    std::vector<JobHandle> blockers;
    const ShutdownBeforeLocals stop([&] { release.Open(); });
    for (int i = 0; i < 3; ++i) {
        blockers.push_back(Submit([&] {
            started.fetch_add(1);
            release.WaitFor(60000ms);
        }));
    }
    ASSERT_TRUE(PollUntil([&] { return started.load() == 3; }, 30000ms));

    std::atomic<int> ran{0};
    std::vector<JobHandle> queued;
    JobHandle prev;
    for (int i = 0; i < 50; ++i) {
        prev = Submit([&] { ran.fetch_add(1); }, {prev});
        queued.push_back(prev);
    }
    std::atomic<int> children{0};
    for (int i = 0; i < 10; ++i) {
        queued.push_back(Submit([&] {
            ran.fetch_add(1);
            for (int k = 0; k < 5; ++k) Submit([&] { children.fetch_add(1); });
        }));
    }
    // Background jobs that only finish once two of them run together: possible only when
    // the drain ignores the cap.
    std::atomic<int> bgRunning{0}, bgPeak{0}, bgStarted{0};
    constexpr int kBackground = 10;
    for (int i = 0; i < kBackground; ++i) {
        queued.push_back(Submit(
            [&] {
                int now = bgRunning.fetch_add(1) + 1;
                bgStarted.fetch_add(1);
                int seen = bgPeak.load();
                while (now > seen && !bgPeak.compare_exchange_weak(seen, now)) {}
                PollUntil([&] { return bgRunning.load() >= 2 || bgStarted.load() == kBackground; }, 3000ms);
                seen = bgPeak.load();
                now = bgRunning.load();
                while (now > seen && !bgPeak.compare_exchange_weak(seen, now)) {}
                bgRunning.fetch_sub(1);
                ran.fetch_add(1);
            },
            {}, JobLane::Background));
    }
    std::thread opener([&] {
        std::this_thread::sleep_for(30ms);
        release.Open();
    });
    JobScheduler::Shutdown();
    opener.join();
    EXPECT_EQ(JobScheduler::WorkerCount(), 0u);
    EXPECT_EQ(ran.load(), 50 + 10 + kBackground);
    EXPECT_EQ(children.load(), 50);
    EXPECT_GE(bgPeak.load(), 2);
    for (const JobHandle& h : queued) EXPECT_TRUE(h->IsDone());
    for (const JobHandle& h : blockers) EXPECT_TRUE(h->IsDone());
}

TEST_F(SchedulerTest, RepeatedInitAndShutdownUnderLoad) {
    for (int round = 0; round < 30; ++round) {
        JobScheduler::Init(1 + round % 4);
        std::atomic<int> ran{0};
        for (int i = 0; i < 100; ++i) Submit([&] { ran.fetch_add(1); }, {}, i % 3 == 0 ? JobLane::Background : JobLane::Frame);
        JobScheduler::Shutdown();
        ASSERT_EQ(ran.load(), 100) << "round " << round;
    }
}

// A node whose dependency never finishes is dropped at shutdown; waiting on it afterwards
// returns at once.
TEST_F(SchedulerTest, NeverReadyNodesAreDroppedAtShutdown) {
    JobScheduler::Init(2);
    auto orphan = std::make_shared<JobNode>();  // never submitted, so never done
    std::atomic<bool> ran{false};
    JobHandle stuck = Submit([&] { ran = true; }, {orphan});
    JobScheduler::Shutdown();
    EXPECT_FALSE(ran.load());
    EXPECT_FALSE(stuck->IsDone());
    JobScheduler::Wait(stuck);
}

class WorkerQueueOrder : public SchedulerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WorkerQueueOrder, WorkerSubmissionsStayOnTheSubmittingWorkerNewestFirst) {
    JobScheduler::Init(2);
    // Hold the other worker so that nobody can steal.
    Gate busy, release;
    std::thread::id parentThread;
    std::vector<std::thread::id> childThreads(8);
    std::vector<int> childOrder;
    std::mutex orderMutex;
    const ShutdownBeforeLocals stop([&] { release.Open(); });
    JobHandle blocker = Submit([&] {
        busy.Open();
        release.WaitFor(60000ms);
    });
    ASSERT_TRUE(busy.WaitFor(30000ms));
    const bool waitForOldest = GetParam();
    JobHandle parent = Submit([&] {
        parentThread = std::this_thread::get_id();
        JobHandle oldest;
        for (int i = 0; i < 8; ++i) {
            JobHandle child = Submit([&, i] {
                childThreads[i] = std::this_thread::get_id();
                std::lock_guard<std::mutex> lock(orderMutex);
                childOrder.push_back(i);
            });
            if (i == 0) oldest = child;
        }
        // Waiting inside the job takes from the worker's own queue newest first as well.
        if (waitForOldest) JobScheduler::Wait(oldest);
    });
    // Not a helping wait: the main thread only watches, so the children stay queued for
    // the submitting worker.
    ASSERT_TRUE(PollUntil([&] {
        std::lock_guard<std::mutex> lock(orderMutex);
        return childOrder.size() == 8;
    }, 30000ms));
    release.Open();
    JobScheduler::Wait(blocker);
    JobScheduler::Wait(parent);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(childThreads[i], parentThread);
    // The owner takes its newest entry first.
    std::vector<int> expected = {7, 6, 5, 4, 3, 2, 1, 0};
    EXPECT_EQ(childOrder, expected);
}

INSTANTIATE_TEST_SUITE_P(AfterTheJobOrWhileItWaits, WorkerQueueOrder, ::testing::Bool());

}  // namespace
