#pragma once
// A replication transport for tests: a thread of its own, attached to the session record
// under its mutex, that runs what the test hands it and ends once stopped. It follows the
// transport's side of the record and nothing more (no wire).
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "Sync/SyncSession.h"

namespace synctest {

// A transport on its own thread that waits to be told what to do.
class TestTransport final : public Oskeldar::Quorvane::Net::SyncTransport {
public:
    void Start() {
        Oskeldar::Quorvane::Net::SyncSession& s = Oskeldar::Quorvane::Net::SyncSession::Instance();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.transport = this;
        s.transport_thread = std::thread([this] { Run(); });
    }
    void Stop() override {  // under the session mutex
        if (in_stop) in_stop();
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
        ++stops_;
        cv_.notify_all();
    }
    int Stops() {
        std::lock_guard<std::mutex> lock(m_);
        return stops_;
    }
    // Run inside Stop(), on the thread that calls it.
    std::function<void()> in_stop;
    // Run once the thread has been asked to stop, before it ends (it may take the session
    // mutex: the engine joins outside it).
    std::function<void()> on_stop;
    // Runs job on the transport thread and waits until it is done.
    void Do(std::function<void()> job) {
        std::unique_lock<std::mutex> lock(m_);
        job_ = std::move(job);
        done_ = false;
        cv_.notify_all();
        cv_.wait(lock, [&] { return done_; });
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            cv_.wait(lock, [&] { return stop_ || job_; });
            if (!job_) {
                lock.unlock();
                if (on_stop) on_stop();
                return;
            }
            std::function<void()> job = std::move(job_);
            job_ = nullptr;
            // Its own lock is released while it takes the session's: Stop() is called
            // under the session mutex and takes this one.
            lock.unlock();
            job();
            lock.lock();
            done_ = true;
            cv_.notify_all();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::function<void()> job_;
    bool stop_ = false;
    bool done_ = false;
    int stops_ = 0;
};


}  // namespace synctest
