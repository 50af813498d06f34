// Scheduler overhead: submit + wait of an empty job, and a loop over 1,000,000 floats as a
// parallel loop, as a plain loop, and split by hand over std::threads started per run.
#include "Jobs/JobScheduler.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace Oskeldar::Quorvane;

constexpr uint32_t kItems = 1000000;

// One scheduler for the whole program, as the engine has.
struct SchedulerForBench {
    SchedulerForBench() { JobScheduler::Init(0); }
    ~SchedulerForBench() { JobScheduler::Shutdown(); }
};
void EnsureScheduler() { static SchedulerForBench s; }

inline void Step(float* v, uint32_t i) { v[i] = v[i] * 1.0001f + 0.5f; }

std::vector<float>& Data() {
    static std::vector<float> v(kItems, 1.0f);
    return v;
}

void BM_SubmitWaitEmptyJob(benchmark::State& state) {
    EnsureScheduler();
    for (auto _ : state) {
        JobHandle h = JobScheduler::SubmitNode([] {}, {}, AccessDecl{}, 0, JobLane::Frame);
        JobScheduler::Wait(h);
    }
    state.counters["workers"] = JobScheduler::WorkerCount();
}
BENCHMARK(BM_SubmitWaitEmptyJob);

void BM_SubmitWaitEmptyJobWithDeclaration(benchmark::State& state) {
    struct Component {};
    EnsureScheduler();
    AccessDecl access;
    access.Write<Component>();
    for (auto _ : state) {
        JobHandle h = JobScheduler::SubmitNode([] {}, {}, access, 0, JobLane::Frame);
        JobScheduler::Wait(h);
    }
}
BENCHMARK(BM_SubmitWaitEmptyJobWithDeclaration);

void BM_FloatsPlainLoop(benchmark::State& state) {
    float* v = Data().data();
    for (auto _ : state) {
        for (uint32_t i = 0; i < kItems; ++i) Step(v, i);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_FloatsPlainLoop)->Unit(benchmark::kMicrosecond);

// The parallel loop calls its body once per item through a std::function: this is that
// cost on one thread, without any scheduling.
void BM_FloatsIndirectCallLoop(benchmark::State& state) {
    float* v = Data().data();
    std::function<void(uint32_t)> body = [v](uint32_t i) { Step(v, i); };
    for (auto _ : state) {
        for (uint32_t i = 0; i < kItems; ++i) body(i);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_FloatsIndirectCallLoop)->Unit(benchmark::kMicrosecond);

void BM_FloatsParallelFor(benchmark::State& state) {
    EnsureScheduler();
    float* v = Data().data();
    const uint32_t grain = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        JobHandle h = JobScheduler::ScheduleParallelForImpl([v](uint32_t i) { Step(v, i); }, kItems, grain,
                                                            AccessDecl{}, {}, JobLane::Frame);
        JobScheduler::Wait(h);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
    state.counters["grain"] = grain ? grain : JobScheduler::AutoGrain(kItems);
}
BENCHMARK(BM_FloatsParallelFor)->Arg(0)->Arg(4096)->Unit(benchmark::kMicrosecond)->UseRealTime();

struct StepJob : ParallelForJob {
    float* v = nullptr;
    void Execute(uint32_t i) override { Step(v, i); }
};

void BM_FloatsParallelForJob(benchmark::State& state) {
    EnsureScheduler();
    StepJob job;
    job.v = Data().data();
    for (auto _ : state) {
        JobScheduler::Wait(JobScheduler::ScheduleParallelFor(job, kItems, 0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_FloatsParallelForJob)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same work split by hand: as many threads as the scheduler uses (its workers plus
// the waiting main thread), started and joined every run.
void BM_FloatsStdThreads(benchmark::State& state) {
    float* v = Data().data();
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    for (auto _ : state) {
        std::vector<std::thread> pool;
        pool.reserve(threads);
        const uint32_t slice = (kItems + threads - 1) / threads;
        for (unsigned t = 0; t < threads; ++t) {
            uint32_t begin = t * slice;
            uint32_t end = std::min(kItems, begin + slice);
            pool.emplace_back([v, begin, end] {
                for (uint32_t i = begin; i < end; ++i) Step(v, i);
            });
        }
        for (std::thread& t : pool) t.join();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
    state.counters["threads"] = threads;
}
BENCHMARK(BM_FloatsStdThreads)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
