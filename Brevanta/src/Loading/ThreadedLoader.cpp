#include <chrono>
#include <cstdlib>
#include <optional>

#include "Core/Breadcrumbs.h"
#include "Core/Crash/CrashHandler.h"
#include "Loading/Loader.h"

namespace Oskeldar::Brevanta::Browser {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t NowMicroseconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
}

// now + ms, saturating at the largest time; nothing when it saturates.
std::optional<Clock::time_point> DeadlineAfter(std::int64_t ms) {
    Clock::time_point now = Clock::now();
    if (ms <= 0) return now;
    auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    if (ms >= room.count()) return std::nullopt;
    return now + std::chrono::milliseconds(ms);
}

}  // namespace

ThreadedLoader::ThreadedLoader(LoaderBackend& backend, LoaderOptions options)
    : backend_(backend), options_(options) {
    thread_ = std::thread([this] { Run(); });
}

ThreadedLoader::~ThreadedLoader() { StopAndJoinThread(); }

void ThreadedLoader::Queue(LoaderTask task, bool page_load) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (page_load) in_flight_[task.request.id] = LoadStage::Queued;
        queue_.push_back(std::move(task));
    }
    work_.notify_all();
}

void ThreadedLoader::Enqueue(LoadRequest request) {
    LoaderTask task;
    task.request = std::move(request);
    Queue(std::move(task), true);
}

void ThreadedLoader::ClearCacheAndCookies() {
    LoaderTask task;
    task.clear = true;
    Queue(std::move(task), false);
}

void ThreadedLoader::PrepareSession() {
    LoaderTask task;
    task.prepare = true;
    Queue(std::move(task), false);
}

void ThreadedLoader::Post(std::function<void()> job) {
    LoaderTask task;
    task.job = std::move(job);
    if (!task.job) return;  // an empty job would read as a page load
    Queue(std::move(task), false);
}

void ThreadedLoader::Cancel(std::uint64_t id) {
    std::deque<LoaderTask> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::deque<LoaderTask> kept;
        for (LoaderTask& t : queue_) {
            if (!t.clear && !t.prepare && t.request.id == id)
                dropped.push_back(std::move(t));
            else
                kept.push_back(std::move(t));
        }
        queue_ = std::move(kept);
        in_flight_.erase(id);
        if (id != 0 && id == running_id_) cancel_running_ = true;
    }
    // Dropped requests may hold the last reference to a page; let it go outside the lock.
}

std::vector<LoadResult> ThreadedLoader::TakeResults() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LoadResult> out = std::move(results_);
    results_.clear();
    return out;
}

LoadStage ThreadedLoader::State(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = in_flight_.find(id);
    return it == in_flight_.end() ? LoadStage::Done : it->second;
}

bool ThreadedLoader::StopAndJoin(std::int64_t timeout_ms) {
    std::deque<LoaderTask> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        dropped.swap(queue_);
    }
    dropped.clear();
    backend_.RequestStop();
    work_.notify_all();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<Clock::time_point> deadline = DeadlineAfter(timeout_ms);
        if (deadline) {
            if (!quiet_.wait_until(lock, *deadline, [this] { return !busy_; })) return false;
        } else {
            quiet_.wait(lock, [this] { return !busy_; });
        }
    }
    StopAndJoinThread();
    return true;
}

void ThreadedLoader::StopAndJoinThread() {
    std::deque<LoaderTask> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        dropped.swap(queue_);
    }
    dropped.clear();
    work_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ThreadedLoader::Run() {
    // The crash handler can still report a stack overflow on this thread.
    Crash::ReserveOverflowStack();
    Crash::Breadcrumbs& crumbs = Crash::Breadcrumbs::Global();
    const LoaderClock clock = NowMicroseconds;

    std::unique_lock<std::mutex> lock(mutex_);
    bool idle_pending = false;
    auto has_work = [this] { return stop_ || !queue_.empty(); };
    while (true) {
        if (idle_pending && options_.idle_step) {
            std::optional<Clock::time_point> deadline = DeadlineAfter(options_.idle_delay_ms);
            bool woke = true;
            if (deadline)
                woke = work_.wait_until(lock, *deadline, has_work);
            else
                work_.wait(lock, has_work);
            if (!woke) {
                idle_pending = false;
                busy_ = true;
                lock.unlock();
                backend_.Idle();
                lock.lock();
                busy_ = false;
                quiet_.notify_all();
                continue;
            }
        } else {
            work_.wait(lock, has_work);
        }
        if (stop_) return;

        LoaderTask task = std::move(queue_.front());
        queue_.pop_front();
        cancel_running_ = false;
        busy_ = true;
        running_id_ = task.request.id;
        lock.unlock();

        const bool page_load = task.IsPageLoad();
        const std::uint64_t id = task.request.id;
        std::optional<LoadResult> result;
        if (task.clear) {
            backend_.ClearCacheAndCookies();
        } else if (task.prepare) {
            backend_.PrepareSession();
        } else if (task.job) {
            task.job();
        } else {
            if (!task.request.relayout) idle_pending = true;
            LoadStageFunction stage = [this, id, &crumbs](LoadStage s) {
                crumbs.Add(s == LoadStage::Compiling ? Crash::BreadcrumbKind::LoadCompiling
                                                     : Crash::BreadcrumbKind::LoadFetching,
                           static_cast<std::uint32_t>(id), 0, {});
                {
                    std::lock_guard<std::mutex> guard(mutex_);
                    auto it = in_flight_.find(id);
                    if (it != in_flight_.end()) it->second = s;
                }
                if (on_result) on_result();
            };
            task.request.show_early = [this, id](LoadResult early) {
                {
                    std::lock_guard<std::mutex> guard(mutex_);
                    if (stop_ || cancel_running_ || !in_flight_.count(id)) return;  // freed after the lock
                    early.id = id;
                    early.interim = true;
                    results_.push_back(std::move(early));
                }
                if (on_result) on_result();
            };
            result.emplace(backend_.LoadPage(task.request, stage, clock));
            crumbs.Add(Crash::BreadcrumbKind::LoadDone, static_cast<std::uint32_t>(id), result->error.empty() ? 0 : 1,
                       {});
        }
        // The task may hold the last reference to pages; release it before taking the lock.
        task = LoaderTask{};

        lock.lock();
        if (page_load && !cancel_running_) {
            in_flight_.erase(id);
            results_.push_back(std::move(*result));
            result.reset();
        }
        running_id_ = 0;
        busy_ = false;
        if (queue_.empty()) quiet_.notify_all();
        if (page_load) {
            lock.unlock();
            result.reset();  // a cancelled load's result
            if (on_result) on_result();
            lock.lock();
        }
    }
}

}  // namespace Oskeldar::Brevanta::Browser
