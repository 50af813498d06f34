#pragma once
// Helpers shared by the scheduler tests: a one-shot gate with a timed wait (the jobs of a
// test use it to force two jobs to overlap, or to hold a worker busy), and a polling wait
// for conditions that another thread makes true after a handle is already done.
#include "Jobs/JobScheduler.h"
#include "Support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace QvJobsTest {

using namespace std::chrono_literals;

class Gate {
public:
    void Open() {
        {
            std::lock_guard<std::mutex> lock(m_);
            open_ = true;
        }
        cv_.notify_all();
    }
    // True when the gate opened within the timeout.
    bool WaitFor(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, timeout, [this] { return open_; });
    }
    bool IsOpen() {
        std::lock_guard<std::mutex> lock(m_);
        return open_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

template <typename Pred> bool PollUntil(Pred pred, std::chrono::milliseconds timeout = QvTest::kBackgroundDeadline) {
    return QvTest::WaitFor(pred, timeout, 1ms);
}

// Declared after the objects a test's jobs use: on leaving the scope, a failed assertion
// among the ways out, it lets the held jobs go and shuts the scheduler down (which runs
// what is queued and joins the workers) before those objects are destroyed.
template <typename Release> class ShutdownBeforeLocals {
public:
    explicit ShutdownBeforeLocals(Release release) : release_(std::move(release)) {}
    ~ShutdownBeforeLocals() {
        release_();
        Oskeldar::Quorvane::JobScheduler::Shutdown();
    }
    ShutdownBeforeLocals(const ShutdownBeforeLocals&) = delete;
    ShutdownBeforeLocals& operator=(const ShutdownBeforeLocals&) = delete;

private:
    Release release_;
};

// Every test leaves the process without a scheduler and without a redraw hook.
class SchedulerTest : public ::testing::Test {
protected:
    void TearDown() override {
        Oskeldar::Quorvane::JobScheduler::Shutdown();
        Oskeldar::Quorvane::JobScheduler::SetRedrawRequestHook(nullptr);
    }
};

}  // namespace QvJobsTest
