#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <functional>
#include <future>
#include <tuple>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Core/Breadcrumbs.h"
#include "Loading/Loader.h"
#include "Support/WaitFor.h"

namespace {
using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Browser;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A page reference that is never read: the loader only tests whether it is empty.
std::shared_ptr<const LoadedPage> OpaquePage() {
    auto owner = std::make_shared<int>(0);
    return std::shared_ptr<const LoadedPage>(owner, reinterpret_cast<const LoadedPage*>(owner.get()));
}

LoadRequest Request(std::uint64_t id, std::string url = "https://h/") {
    LoadRequest r;
    r.id = id;
    r.url = std::move(url);
    return r;
}

// A backend whose page loads report both stages and can be held at the fetch until the
// test releases them; it records everything the loader thread asks of it.
class ScriptedBackend : public LoaderBackend {
public:
    LoadResult LoadPage(LoadRequest& request, const LoadStageFunction& stage, const LoaderClock& clock) override {
        const std::uint64_t id = request.id;
        std::uint64_t t0 = clock();
        Note("begin " + std::to_string(id));
        stage(LoadStage::Fetching);
        {
            std::unique_lock<std::mutex> lock(m_);
            cv_.wait(lock, [&] { return !held_.count(id) || stopping_; });
        }
        stage(LoadStage::Compiling);
        LoadResult r;
        r.id = id;
        r.fetch_us = clock() - t0;
        if (request.url.find("fail") != std::string::npos) r.error = "failed: " + request.url;
        Note("end " + std::to_string(id));
        return r;
    }
    void ClearCacheAndCookies() override { Note("clear"); }
    void PrepareSession() override { Note("prepare"); }
    void Idle() override {
        {
            std::lock_guard<std::mutex> lock(m_);
            idle_times_.push_back(SteadyClock::now());
        }
        Note("idle");
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return !hold_idle_ || stopping_; });
    }
    void RequestStop() override {
        std::lock_guard<std::mutex> lock(m_);
        stop_requests_++;
    }

    void Hold(std::uint64_t id) {
        std::lock_guard<std::mutex> lock(m_);
        held_.insert(id);
    }
    void Release(std::uint64_t id) {
        {
            std::lock_guard<std::mutex> lock(m_);
            held_.erase(id);
        }
        cv_.notify_all();
    }
    void HoldIdle(bool on) {
        {
            std::lock_guard<std::mutex> lock(m_);
            hold_idle_ = on;
        }
        cv_.notify_all();
    }
    void ReleaseEverything() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stopping_ = true;
        }
        cv_.notify_all();
    }
    bool WaitForEvent(const std::string& e, std::chrono::milliseconds timeout = QvTest::kBackgroundDeadline) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, timeout, [&] {
            for (auto& x : log_)
                if (x == e) return true;
            return false;
        });
    }
    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> lock(m_);
        return log_;
    }
    int Count(const std::string& e) {
        int n = 0;
        for (auto& x : Log()) n += x == e;
        return n;
    }
    // When the loader's thread noted the event, not when a waiting test woke to see it.
    SteadyClock::time_point TimeOf(const std::string& e) {
        std::lock_guard<std::mutex> lock(m_);
        for (size_t i = 0; i < log_.size(); ++i)
            if (log_[i] == e) return log_times_[i];
        return {};
    }
    std::vector<SteadyClock::time_point> IdleTimes() {
        std::lock_guard<std::mutex> lock(m_);
        return idle_times_;
    }
    int StopRequests() {
        std::lock_guard<std::mutex> lock(m_);
        return stop_requests_;
    }

private:
    void Note(std::string e) {
        {
            std::lock_guard<std::mutex> lock(m_);
            log_.push_back(std::move(e));
            log_times_.push_back(SteadyClock::now());
        }
        cv_.notify_all();
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::set<std::uint64_t> held_;
    bool hold_idle_ = false;
    bool stopping_ = false;
    int stop_requests_ = 0;
    std::vector<std::string> log_;
    std::vector<SteadyClock::time_point> log_times_;
    std::vector<SteadyClock::time_point> idle_times_;
};

// Counts result-ready calls and lets the test wait for a number of them.
struct Wakes {
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
    std::function<void()> Hook() {
        return [this] {
            {
                std::lock_guard<std::mutex> lock(m);
                ++count;
            }
            cv.notify_all();
        };
    }
    int Count() {
        std::lock_guard<std::mutex> lock(m);
        return count;
    }
    bool WaitAtLeast(int n, std::chrono::milliseconds timeout = QvTest::kBackgroundDeadline) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, timeout, [&] { return count >= n; });
    }
};

std::vector<LoadResult> TakeAtLeast(ThreadedLoader& loader, size_t n) {
    std::vector<LoadResult> all;
    QvTest::WaitFor(
        [&] {
            for (auto& r : loader.TakeResults()) all.push_back(std::move(r));
            return all.size() >= n;
        },
        QvTest::kBackgroundDeadline, 1ms);
    return all;
}

struct LoaderFixture : ::testing::Test {
    ScriptedBackend backend;
    Wakes wakes;
    std::unique_ptr<ThreadedLoader> loader;

    void Start(LoaderOptions options = {50, true}) {
        loader = std::make_unique<ThreadedLoader>(backend, options);
        loader->on_result = wakes.Hook();
    }
    void TearDown() override {
        backend.ReleaseEverything();
        loader.reset();
    }
};

TEST(LoadRecords, MovesEmptyTheSource) {
    LoadRequest a = Request(5, "https://a/long/enough/to/live/on/the/heap/not/in/the/small/buffer");
    a.relayout = OpaquePage();
    a.revisit = OpaquePage();
    a.has_fragment = true;
    a.reload = true;
    LoadRequest b = std::move(a);
    EXPECT_EQ(b.id, 5u);
    EXPECT_TRUE(b.relayout && b.revisit && b.has_fragment && b.reload);
    EXPECT_TRUE(a.url.empty());
    EXPECT_FALSE(a.relayout || a.revisit || a.memory);
    LoadRequest s = Request(6, "short");
    LoadRequest t;
    t = std::move(s);
    EXPECT_TRUE(s.url.empty());
    EXPECT_EQ(t.url, "short");

    LoadResult r;
    r.error = "e";
    r.page = OpaquePage();
    r.compile_us = 9;
    LoadResult q = std::move(r);
    EXPECT_TRUE(r.error.empty());
    EXPECT_FALSE(r.page);
    EXPECT_EQ(q.compile_us, 9u);
    EXPECT_EQ(q.error, "e");
    static_assert(!std::is_copy_constructible_v<LoadRequest>);
    static_assert(!std::is_copy_constructible_v<LoadResult>);
}

TEST_F(LoaderFixture, StagesFromQueuedToDone) {
    Start();
    backend.Hold(1);
    EXPECT_EQ(loader->State(1), LoadStage::Done);  // never queued
    loader->Enqueue(Request(1));
    loader->Enqueue(Request(2));
    ASSERT_TRUE(backend.WaitForEvent("begin 1"));
    // Request 1 sits in its fetch; 2 waits behind it.
    QvTest::WaitFor([&] { return loader->State(1) == LoadStage::Fetching; });
    EXPECT_EQ(loader->State(1), LoadStage::Fetching);
    EXPECT_EQ(loader->State(2), LoadStage::Queued);
    backend.Release(1);
    auto results = TakeAtLeast(*loader, 2);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].id, 1u);  // completion order
    EXPECT_EQ(results[1].id, 2u);
    EXPECT_EQ(loader->State(1), LoadStage::Done);
    EXPECT_EQ(loader->State(2), LoadStage::Done);
    EXPECT_TRUE(loader->TakeResults().empty());
    // Two stage changes and one finished load per request wake the main thread.
    EXPECT_TRUE(wakes.WaitAtLeast(6));
}

TEST_F(LoaderFixture, CompilingStageIsVisible) {
    // A backend that stops between the two stages is emulated by holding after Compiling:
    // the stage is stored before the result-ready call.
    Start();
    std::atomic<bool> seen_compiling{false};
    loader->on_result = [&] {
        if (loader->State(4) == LoadStage::Compiling) seen_compiling = true;
    };
    loader->Enqueue(Request(4));
    auto results = TakeAtLeast(*loader, 1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(seen_compiling);
}

TEST_F(LoaderFixture, CancellingQueuedKeepsOthersInOrder) {
    Start();
    backend.Hold(1);
    loader->Enqueue(Request(1));
    ASSERT_TRUE(backend.WaitForEvent("begin 1"));
    loader->Enqueue(Request(2));
    loader->ClearCacheAndCookies();
    loader->Enqueue(Request(3));
    loader->PrepareSession();
    loader->Enqueue(Request(2));  // the same id again: both queued tasks go
    loader->Enqueue(Request(4));
    loader->Cancel(2);
    EXPECT_EQ(loader->State(2), LoadStage::Done);
    EXPECT_EQ(loader->State(3), LoadStage::Queued);
    backend.Release(1);
    auto results = TakeAtLeast(*loader, 3);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].id, 1u);
    EXPECT_EQ(results[1].id, 3u);
    EXPECT_EQ(results[2].id, 4u);
    std::vector<std::string> want = {"begin 1", "end 1", "clear", "begin 3", "end 3", "prepare", "begin 4", "end 4"};
    auto log = backend.Log();
    log.erase(std::remove(log.begin(), log.end(), "idle"), log.end());
    EXPECT_EQ(log, want);
}

TEST_F(LoaderFixture, CancellingTheRunningLoadDropsItsResult) {
    Start();
    backend.Hold(7);
    loader->Enqueue(Request(7));
    ASSERT_TRUE(backend.WaitForEvent("begin 7"));
    ASSERT_TRUE(wakes.WaitAtLeast(1));  // the Fetching stage
    loader->Cancel(0);                  // never marks the running load
    loader->Cancel(7);
    EXPECT_EQ(loader->State(7), LoadStage::Done);
    int before = wakes.Count();
    backend.Release(7);
    ASSERT_TRUE(backend.WaitForEvent("end 7"));
    // Compiling stage and the finished load still wake the main thread...
    ASSERT_TRUE(wakes.WaitAtLeast(before + 2));
    // ...but the cancelled load is not re-added and yields no result.
    EXPECT_EQ(loader->State(7), LoadStage::Done);
    loader->Enqueue(Request(8));
    auto results = TakeAtLeast(*loader, 1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].id, 8u);
}

TEST_F(LoaderFixture, CancelZeroDoesNotTouchTheRunningLoad) {
    Start();
    backend.Hold(9);
    loader->Enqueue(Request(9));
    ASSERT_TRUE(backend.WaitForEvent("begin 9"));
    loader->Cancel(0);
    backend.Release(9);
    auto results = TakeAtLeast(*loader, 1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].id, 9u);
}

// Ends the loader thread on leaving a test body, a failed assertion among the ways out,
// while the locals a posted job writes still live.
struct EndLoaderFirst {
    std::unique_ptr<ThreadedLoader>& loader;
    ~EndLoaderFirst() { loader.reset(); }
};

TEST_F(LoaderFixture, JobsRunOnTheLoaderThreadWithoutResults) {
    Start();
    std::thread::id job_thread;
    std::promise<void> done;
    const EndLoaderFirst end{loader};
    loader->Post([&] {
        job_thread = std::this_thread::get_id();
        done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(QvTest::kBackgroundDeadline), std::future_status::ready);
    EXPECT_NE(job_thread, std::this_thread::get_id());
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(loader->TakeResults().empty());
    EXPECT_EQ(wakes.Count(), 0);
    EXPECT_EQ(backend.Count("idle"), 0);  // a job alone asks for no idle step
}

TEST_F(LoaderFixture, IdleStepOnlyAfterAFetchingLoad) {
    Start({50, true});
    loader->ClearCacheAndCookies();
    loader->PrepareSession();
    loader->Post([] {});
    LoadRequest relayout = Request(1);
    relayout.relayout = OpaquePage();
    loader->Enqueue(std::move(relayout));
    ASSERT_EQ(TakeAtLeast(*loader, 1).size(), 1u);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(backend.Count("idle"), 0);

    loader->Enqueue(Request(2));
    ASSERT_TRUE(backend.WaitForEvent("idle"));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(backend.Count("idle"), 1);  // once, not again and again
}

TEST_F(LoaderFixture, QueuedTaskPostponesTheIdleStep) {
    Start({300, true});
    // A nap that outlasts the idle wait (a loaded machine) leaves no wait to restart: that
    // round proves nothing and is run again, with the next request.
    const auto until = SteadyClock::now() + QvTest::kBackgroundDeadline;
    for (std::uint64_t id = 1;; ++id) {
        ASSERT_LT(SteadyClock::now(), until) << "the idle step ran before every restart";
        const size_t before = backend.IdleTimes().size();
        loader->Enqueue(Request(id));
        ASSERT_TRUE(backend.WaitForEvent("end " + std::to_string(id)));
        std::this_thread::sleep_for(150ms);
        const auto second = SteadyClock::now();
        loader->PrepareSession();  // restarts the wait
        ASSERT_TRUE(QvTest::WaitFor([&] { return backend.IdleTimes().size() > before; })) << "no idle step";
        const auto idle = backend.IdleTimes();
        if (idle[before] < second) continue;
        ASSERT_EQ(idle.size(), before + 1);
        EXPECT_GE(idle[before] - second, 290ms);
        break;
    }
}

TEST_F(LoaderFixture, IdleStepOffNeverRuns) {
    Start({0, false});
    loader->Enqueue(Request(1));
    ASSERT_EQ(TakeAtLeast(*loader, 1).size(), 1u);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(backend.Count("idle"), 0);
}

TEST_F(LoaderFixture, IdleStepAtTheBrowsersDelay) {
    Start({2000, true});
    auto start = SteadyClock::now();
    loader->Enqueue(Request(1));
    ASSERT_TRUE(backend.WaitForEvent("end 1"));
    const auto end_of_load = backend.TimeOf("end 1");
    ASSERT_TRUE(backend.WaitForEvent("idle"));
    auto idle = backend.IdleTimes();
    ASSERT_EQ(idle.size(), 1u);
    EXPECT_GE(idle[0] - end_of_load, 1990ms);
    EXPECT_LT(idle[0] - start, 3500ms);
}

TEST_F(LoaderFixture, StopAndJoinOnAnIdleLoader) {
    Start();
    EXPECT_TRUE(loader->StopAndJoin(0));
    EXPECT_EQ(backend.StopRequests(), 1);
    // A task queued after the thread ended stays queued; nothing runs it.
    loader->Enqueue(Request(3));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(loader->State(3), LoadStage::Queued);
    EXPECT_TRUE(loader->TakeResults().empty());
}

TEST_F(LoaderFixture, StopAndJoinTimesOutWhileALoadRuns) {
    Start();
    backend.Hold(1);
    loader->Enqueue(Request(1));
    loader->Enqueue(Request(2));
    ASSERT_TRUE(backend.WaitForEvent("begin 1"));
    auto t0 = SteadyClock::now();
    EXPECT_FALSE(loader->StopAndJoin(0));
    EXPECT_LT(SteadyClock::now() - t0, 500ms);
    EXPECT_FALSE(loader->StopAndJoin(100));
    EXPECT_GE(SteadyClock::now() - t0, 95ms);
    backend.Release(1);
    EXPECT_TRUE(loader->StopAndJoin(5000));
    // The queued request 2 never ran.
    EXPECT_EQ(backend.Count("begin 2"), 0);
}

TEST_F(LoaderFixture, StopAndJoinTimesOutDuringTheIdleStep) {
    Start({10, true});
    backend.HoldIdle(true);
    loader->Enqueue(Request(1));
    ASSERT_TRUE(backend.WaitForEvent("idle"));
    EXPECT_FALSE(loader->StopAndJoin(0));
    backend.HoldIdle(false);
    EXPECT_TRUE(loader->StopAndJoin(5000));
}

TEST_F(LoaderFixture, DestructorWaitsForTheRunningTask) {
    Start();
    backend.Hold(1);
    loader->Enqueue(Request(1));
    loader->Enqueue(Request(2));
    ASSERT_TRUE(backend.WaitForEvent("begin 1"));
    // A job queued behind request 2 tells, as the destructor drops the queue, that the
    // destructor has begun: only then is the running load let go (after a fixed sleep a
    // loaded machine could finish it and start request 2 before the destructor came).
    struct SaysWhenDropped {
        std::promise<void>* dropped;
        ~SaysWhenDropped() { dropped->set_value(); }
    };
    std::promise<void> dropped;
    std::future<void> droppedSeen = dropped.get_future();
    std::atomic<bool> jobRan{false};
    auto marker = std::make_shared<SaysWhenDropped>(&dropped);
    loader->Post([marker, &jobRan] { jobRan = true; });
    marker.reset();
    bool droppedFirst = false;
    std::thread releaser([&] {
        droppedFirst = droppedSeen.wait_for(30s) == std::future_status::ready;
        backend.Release(1);
    });
    loader.reset();
    releaser.join();
    EXPECT_TRUE(droppedFirst) << "the destructor did not drop the queued job";
    EXPECT_FALSE(jobRan.load());
    EXPECT_EQ(backend.Count("end 1"), 1);
    EXPECT_EQ(backend.Count("begin 2"), 0);
    EXPECT_EQ(backend.StopRequests(), 0);
}

TEST_F(LoaderFixture, BreadcrumbsCarryTheRequestIds) {
    // The ring is the process's own: only the records this test adds are looked at, so
    // earlier tests (or an earlier repeat of this one) cannot change what it sees.
    Crash::Breadcrumbs& ring = Crash::Breadcrumbs::Global();
    const std::uint64_t before = ring.Count();
    Start();
    const std::uint64_t ok_id = 0x1234500000077ull, fail_id = 0x1234500000078ull;
    loader->Enqueue(Request(ok_id));
    loader->Enqueue(Request(fail_id, "https://h/fail"));
    auto results = TakeAtLeast(*loader, 2);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].error, "failed: https://h/fail");
    loader.reset();  // no worker adds records while they are read
    Crash::Breadcrumb crumbs[64];
    const size_t n = ring.CopyRecent(crumbs);
    const std::uint64_t added = ring.Count() - before;
    ASSERT_LE(added, 64u) << "the test's records no longer fit the ring";
    std::vector<std::tuple<int, std::uint32_t, std::uint32_t>> seen;
    for (size_t i = n - std::min<size_t>(n, size_t(added)); i < n; ++i)
        if (crumbs[i].kind >= 5 && crumbs[i].kind <= 7 && (crumbs[i].a == 0x77 || crumbs[i].a == 0x78))
            seen.emplace_back(crumbs[i].kind, crumbs[i].a, crumbs[i].b);
    std::vector<std::tuple<int, std::uint32_t, std::uint32_t>> want = {
        {5, 0x77, 0}, {6, 0x77, 0}, {7, 0x77, 0}, {5, 0x78, 0}, {6, 0x78, 0}, {7, 0x78, 1}};
    EXPECT_EQ(seen, want);
}

TEST_F(LoaderFixture, ManyRequestsFromTheMainThread) {
    Start({0, false});
    std::vector<std::uint64_t> want;
    for (std::uint64_t id = 1; id <= 500; ++id) {
        loader->Enqueue(Request(id));
        if (id % 7 == 0)
            loader->Cancel(id);
        else
            want.push_back(id);
    }
    auto results = TakeAtLeast(*loader, want.size());
    std::this_thread::sleep_for(20ms);
    for (auto& r : loader->TakeResults()) results.push_back(std::move(r));
    // A cancelled load that had already finished keeps its result (the tab model drops
    // stale ones); every other load comes back once, all in queue order.
    std::vector<std::uint64_t> got, kept;
    for (auto& r : results) {
        got.push_back(r.id);
        if (r.id % 7 != 0) kept.push_back(r.id);
    }
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
    EXPECT_EQ(kept, want);
}

}  // namespace
