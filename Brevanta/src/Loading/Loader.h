#pragma once
// The loader moves all page work off the main thread. The main thread queues loads and
// housekeeping; one loader thread runs them in order and hands finished loads back in a
// result list, waking the main thread through a result-ready function.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Loading/LoadRecords.h"

namespace Oskeldar::Brevanta::Browser {

class Loader {
public:
    virtual ~Loader() = default;
    virtual void Enqueue(LoadRequest request) = 0;
    virtual void Cancel(std::uint64_t id) = 0;
    virtual std::vector<LoadResult> TakeResults() = 0;
    virtual LoadStage State(std::uint64_t id) = 0;
    virtual void ClearCacheAndCookies() = 0;
};

// Reported by a page load on the loader thread at each stage change.
using LoadStageFunction = std::function<void(LoadStage)>;
// Steady clock in microseconds.
using LoaderClock = std::function<std::uint64_t()>;

// What the loader thread runs. The browser's backend is the page fetcher and compiler
// driven by the page load; tests and benchmarks script their own.
class LoaderBackend {
public:
    virtual ~LoaderBackend() = default;
    // One page load; never fails: a failure is a result with an error text.
    virtual LoadResult LoadPage(LoadRequest& request, const LoadStageFunction& stage, const LoaderClock& clock) = 0;
    virtual void ClearCacheAndCookies() = 0;
    virtual void PrepareSession() = 0;
    // The idle step: saves the stores once the queue stayed empty after a load.
    virtual void Idle() = 0;
    // Called from the main thread when the loader stops, so a fetch can end early.
    virtual void RequestStop() = 0;
};

struct LoaderOptions {
    std::int64_t idle_delay_ms = 2000;
    bool idle_step = true;
};

class ThreadedLoader final : public Loader {
public:
    // Starts the loader thread; throws std::system_error when it cannot be started.
    ThreadedLoader(LoaderBackend& backend, LoaderOptions options);
    ~ThreadedLoader() override;
    ThreadedLoader(const ThreadedLoader&) = delete;
    ThreadedLoader& operator=(const ThreadedLoader&) = delete;

    void Enqueue(LoadRequest request) override;
    void Cancel(std::uint64_t id) override;
    std::vector<LoadResult> TakeResults() override;
    LoadStage State(std::uint64_t id) override;
    void ClearCacheAndCookies() override;

    void PrepareSession();
    void Post(std::function<void()> job);

    // True when the loader thread has ended within the time-out; false leaves it running.
    bool StopAndJoin(std::int64_t timeout_ms);

    // Set once by the owner before the first task; called on the loader thread after every
    // page load and every stage change.
    std::function<void()> on_result;

private:
    struct LoaderTask {
        LoadRequest request;
        bool clear = false;
        bool prepare = false;
        std::function<void()> job;

        bool IsPageLoad() const { return !clear && !prepare && !job; }
    };

    void Queue(LoaderTask task, bool page_load);
    void StopAndJoinThread();
    void Run();

    LoaderBackend& backend_;
    LoaderOptions options_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable quiet_;
    std::deque<LoaderTask> queue_;
    std::vector<LoadResult> results_;
    std::map<std::uint64_t, LoadStage> in_flight_;
    std::uint64_t running_id_ = 0;
    bool cancel_running_ = false;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace Oskeldar::Brevanta::Browser
