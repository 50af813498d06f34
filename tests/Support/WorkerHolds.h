#pragma once
// Jobs that keep scheduler workers busy until released, so that the jobs a test submits
// next stay queued (a hold gives up by itself after 30 s).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Jobs/JobScheduler.h"
#include "Support/WaitFor.h"

namespace QvTest {

inline std::atomic<uint32_t> g_holdsRunning{0};

struct Hold : Oskeldar::Quorvane::Jobs::Job {
    std::atomic<bool>* release;
    explicit Hold(std::atomic<bool>* r) : release(r) {}
    void Execute() override {
        g_holdsRunning.fetch_add(1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!release->load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        g_holdsRunning.fetch_sub(1);
    }
};

// Returns once `count` workers run a hold (so none of them takes other work).
inline void HoldWorkers(std::atomic<bool>* release, Oskeldar::Quorvane::JobLane lane, uint32_t count,
                        std::vector<Oskeldar::Quorvane::JobHandle>& out) {
    using Oskeldar::Quorvane::JobScheduler;
    const uint32_t before = g_holdsRunning.load();
    for (uint32_t i = 0; i < count; ++i) out.push_back(JobScheduler::SubmitJobImpl(Hold(release), {}, {}, lane));
    WaitFor([&] { return g_holdsRunning.load() >= before + count; });
    ASSERT_EQ(g_holdsRunning.load(), before + count) << "the workers did not take the holds";
}

// Returns once every job queued on the background lane before the call has ended: the lane
// is first in, first out and runs at most its cap at once, so a hold on each of its cap
// slots starts only after those jobs have left it. A deadline, never a guessed sleep.
inline void DrainBackgroundLane() {
    using Oskeldar::Quorvane::JobScheduler;
    std::atomic<bool> release{false};
    std::vector<Oskeldar::Quorvane::JobHandle> holds;
    HoldWorkers(&release, Oskeldar::Quorvane::JobLane::Background, uint32_t(JobScheduler::BackgroundCap()), holds);
    release.store(true);
    for (auto& h : holds) JobScheduler::Wait(h);
}

}  // namespace QvTest
