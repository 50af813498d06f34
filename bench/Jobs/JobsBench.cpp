// Scheduler overhead: submit + wait of an empty job, and one body over 1,000,000 floats
// run as a plain loop, as the scheduler's parallel loop, split by hand over std::threads
// started per run, and as an OpenMP parallel loop. Every variant's result is compared
// with the plain loop's before it is timed; a variant that differs is not timed at all.
#include "Jobs/JobScheduler.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#ifdef QV_BENCH_OPENMP
#include <omp.h>
#endif

namespace {

using namespace Oskeldar::Quorvane;

constexpr uint32_t kItems = 1000000;

// One scheduler for the whole program, as the engine has.
struct SchedulerForBench {
    SchedulerForBench() { JobScheduler::Init(0); }
    ~SchedulerForBench() { JobScheduler::Shutdown(); }
};
void EnsureScheduler() { static SchedulerForBench s; }

// The body every variant runs on each item.
inline void Step(float* v, uint32_t i) { v[i] = v[i] * 1.0001f + 0.5f; }

// The threads the hand-split and OpenMP variants use: as many as the scheduler (its
// workers plus the waiting caller).
unsigned ThreadCount() { return std::max(2u, std::thread::hardware_concurrency()); }

void RunPlain(float* v) {
    for (uint32_t i = 0; i < kItems; ++i) Step(v, i);
}

void RunParallelFor(float* v, uint32_t grain) {
    JobScheduler::Wait(JobScheduler::ScheduleParallelForImpl([v](uint32_t i) { Step(v, i); }, kItems, grain,
                                                            AccessDecl{}, {}, JobLane::Frame));
}

void RunStdThreads(float* v) {
    const unsigned threads = ThreadCount();
    std::vector<std::thread> pool;
    pool.reserve(threads);
    const uint32_t slice = (kItems + threads - 1) / threads;
    for (unsigned t = 0; t < threads; ++t) {
        const uint32_t begin = std::min(kItems, t * slice);
        const uint32_t end = std::min(kItems, begin + slice);
        pool.emplace_back([v, begin, end] {
            for (uint32_t i = begin; i < end; ++i) Step(v, i);
        });
    }
    for (std::thread& t : pool) t.join();
}

#ifdef QV_BENCH_OPENMP
void RunOpenMp(float* v) {
    const int threads = int(ThreadCount());
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int i = 0; i < int(kItems); ++i) Step(v, uint32_t(i));
}
#endif

std::vector<float> Input() {
    std::vector<float> v(kItems);
    for (uint32_t i = 0; i < kItems; ++i) v[i] = float(i % 1000) * 0.25f;
    return v;
}

// True when the variant leaves exactly the plain loop's result.
bool MatchesPlainLoop(const std::function<void(float*)>& variant) {
    static const std::vector<float> expected = [] {
        std::vector<float> v = Input();
        RunPlain(v.data());
        return v;
    }();
    std::vector<float> got = Input();
    variant(got.data());
    return std::memcmp(got.data(), expected.data(), kItems * sizeof(float)) == 0;
}

std::vector<float>& Data() {
    static std::vector<float> v = Input();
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
        RunPlain(v);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_FloatsPlainLoop)->Unit(benchmark::kMicrosecond);

// The parallel loop calls its body once per item through a std::function: this is that
// cost on one thread, without any scheduling.
void BM_FloatsIndirectCallLoop(benchmark::State& state) {
    std::function<void(uint32_t)> body;
    auto run = [&body](float* v) {
        body = [v](uint32_t i) { Step(v, i); };
        for (uint32_t i = 0; i < kItems; ++i) body(i);
    };
    if (!MatchesPlainLoop(run)) return state.SkipWithError("the result differs from the plain loop's");
    float* v = Data().data();
    for (auto _ : state) {
        run(v);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_FloatsIndirectCallLoop)->Unit(benchmark::kMicrosecond);

void BM_FloatsParallelFor(benchmark::State& state) {
    EnsureScheduler();
    const uint32_t grain = static_cast<uint32_t>(state.range(0));
    if (!MatchesPlainLoop([grain](float* v) { RunParallelFor(v, grain); }))
        return state.SkipWithError("the result differs from the plain loop's");
    float* v = Data().data();
    for (auto _ : state) {
        RunParallelFor(v, grain);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
    state.counters["grain"] = grain ? grain : JobScheduler::AutoGrain(kItems);
    state.counters["workers"] = JobScheduler::WorkerCount();
}
BENCHMARK(BM_FloatsParallelFor)->Arg(0)->Arg(4096)->Unit(benchmark::kMicrosecond)->UseRealTime();

struct StepJob : ParallelForJob {
    float* v = nullptr;
    void Execute(uint32_t i) override { Step(v, i); }
};

void BM_FloatsParallelForJob(benchmark::State& state) {
    EnsureScheduler();
    auto run = [](float* v) {
        StepJob job;
        job.v = v;
        JobScheduler::Wait(JobScheduler::ScheduleParallelFor(job, kItems, 0));
    };
    if (!MatchesPlainLoop(run)) return state.SkipWithError("the result differs from the plain loop's");
    float* v = Data().data();
    for (auto _ : state) {
        run(v);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_FloatsParallelForJob)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FloatsStdThreads(benchmark::State& state) {
    if (!MatchesPlainLoop(RunStdThreads)) return state.SkipWithError("the result differs from the plain loop's");
    float* v = Data().data();
    for (auto _ : state) {
        RunStdThreads(v);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
    state.counters["threads"] = ThreadCount();
}
BENCHMARK(BM_FloatsStdThreads)->Unit(benchmark::kMicrosecond)->UseRealTime();

#ifdef QV_BENCH_OPENMP
void BM_FloatsOpenMp(benchmark::State& state) {
    if (!MatchesPlainLoop(RunOpenMp)) return state.SkipWithError("the result differs from the plain loop's");
    float* v = Data().data();
    for (auto _ : state) {
        RunOpenMp(v);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
    state.counters["threads"] = ThreadCount();
}
BENCHMARK(BM_FloatsOpenMp)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

}  // namespace
