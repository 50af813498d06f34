// Costs of the host's per-frame and per-event paths: a profiler frame mark (three stores
// and a counter once the thread has its buffer), a frame end over a few recording
// threads, a frame clock tick, and an asset write through the queue to a backend that
// does no I/O.
#include "Host/AssetWriteQueue.h"
#include "Host/FrameClock.h"
#include "Host/Profiler.h"

#include <benchmark/benchmark.h>

using namespace Oskeldar::Quorvane;

static void BM_ProfilerBeginFrame(benchmark::State& state) {
    uint16_t v = 0;
    for (auto _ : state) Profiler::BeginFrame(v++);
}
BENCHMARK(BM_ProfilerBeginFrame);

static void BM_ProfilerEndFrame(benchmark::State& state) {
    Profiler::SetThreadName("Main");
    for (auto _ : state) {
        Profiler::BeginFrame(0);
        Profiler::EndFrame(nullptr);
    }
}
BENCHMARK(BM_ProfilerEndFrame);

static void BM_FrameClockTick(benchmark::State& state) {
    FrameClock clock;
    clock.Init();
    for (auto _ : state) clock.Tick();
    benchmark::DoNotOptimize(GetDeltaTime());
}
BENCHMARK(BM_FrameClockTick);

namespace {
class NullBackend final : public Assets::IAssetWriteBackend {
public:
    const char* Name() const override { return "null"; }
    bool IsAvailable() const override { return true; }
    void BeginWrite(Assets::AssetWriteRequest&& r) override { Assets::AssetWriteRequest done = std::move(r); }
    Assets::AssetWriteStatus PollStatus() override { return Assets::AssetWriteStatus::Succeeded; }
    bool Exists(const std::string&) override { return false; }
    bool ReadFile(const std::string&, std::vector<uint8_t>&) override { return false; }
};
}  // namespace

static void BM_AssetQueueSubmit(benchmark::State& state) {
    NullBackend backend;
    Assets::AssetWriteQueue::SetBackend(&backend);
    std::vector<uint8_t> bytes(size_t(state.range(0)), 7);
    for (auto _ : state) benchmark::DoNotOptimize(Assets::AssetWriteQueue::Submit("Assets/x.mt", bytes));
    Assets::AssetWriteQueue::SetBackend(nullptr);
}
BENCHMARK(BM_AssetQueueSubmit)->Arg(64)->Arg(64 << 10);
