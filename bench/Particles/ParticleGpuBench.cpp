// The fixed particle kernels on lavapipe over 1,048,576 entries against their CPU
// reference: order-keeping and atomic compaction against a sequential filter, the
// four-pass radix sort against std::stable_sort of the same keys (results checked equal
// before any timing); and BuildPermutation of the default stack cold and as a key-map hit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "Jobs/JobScheduler.h"
#include "Particles/ParticlePermutations.h"
#include "Particles/ParticleStack.h"
#include "Particles/ParticleStackText.h"
#include "Particles/ParticleStep.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderStateCache.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;

namespace {

// 2^20 divides evenly by 64 and by 256, so the group counts below leave no partial group or block.
constexpr uint32_t kN = 1048576;

// flags[j] belongs to list position j, not to the particle stored there, while pos holds three
// floats per particle and is indexed by the value in the list. survivors is the sequential
// filter's result, in list order.
struct Data {
    std::vector<uint32_t> in, flags, survivors;
    std::vector<float> pos;
    std::vector<uint32_t> sortedValues;  // stable order of the survivors by key
    uint32_t slot = 0;
    bool ok = false;
};

// Copies the bit pattern without converting the value: 1.0f gives 0x3F800000.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

const float kCam[3] = {3.0f, -2.0f, 5.0f};

// The bits of non-negative floats sort like the floats, and the subtraction reverses that, so an
// ascending sort puts the farthest first. Squared distance 4 gives 0xBF7FFFFF, which comes before
// 0xC07FFFFF for squared distance 1.
uint32_t Key(const std::vector<float>& pos, uint32_t v) {
    const float dx = pos[v * 3] - kCam[0], dy = pos[v * 3 + 1] - kCam[1], dz = pos[v * 3 + 2] - kCam[2];
    return 0xFFFFFFFFu - Bits(dx * dx + dy * dy + dz * dz);
}

// Through a staging copy (the checks only; the timed loops read nothing back).
std::vector<uint32_t> Read(IBuffer* b, uint32_t words) {
    BufferDesc desc;
    desc.Name = "bench read-back";
    desc.Size = uint64_t(words) * 4;
    desc.Usage = USAGE_STAGING;
    desc.CPUAccessFlags = CPU_ACCESS_READ;
    RefCntAutoPtr<IBuffer> staging;
    RenderDevice()->CreateBuffer(desc, nullptr, &staging);
    std::vector<uint32_t> w;
    // A failed read returns an empty vector, which then compares unequal to the expected words, so
    // Setup reports it as a failed check.
    if (!staging) return w;
    IDeviceContext* ctx = ImmediateContext();
    ctx->CopyBuffer(b, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION, staging, 0, desc.Size,
                    RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // The copy has to be finished first, because the map below is told not to wait.
    if (!GpuReadback::WaitIdleFence(ctx, nullptr)) return w;
    void* p = nullptr;
    ctx->MapBuffer(staging, MAP_READ, MAP_FLAG_DO_NOT_WAIT, p);
    if (p) {
        w.resize(words);
        std::memcpy(w.data(), p, desc.Size);
    }
    ctx->UnmapBuffer(staging, MAP_READ);
    return w;
}

// Looks the pool up by slot and dereferences the result, so it may be called only after Setup has
// acquired the slot.
ParticlePool& Pool(Data& d) { return *ParticleGpu::GetPool(d.slot); }
ParticleFixedKernels& K() { return ParticleGpu::FixedKernels(); }

void ResetCounters(Data& d, uint32_t out) {
    // Word 0 is the number of entries going in and word 3 the number of survivors, which Setup
    // reads back. Each compaction starts by resetting them, so a repeated run does not continue
    // from the last count.
    const uint32_t c[10] = {kN, 0, 0, out, 0, 0, 0, 0, 0, 0};
    GpuCompute::UpdateBuffer(Pool(d).Counters, c, sizeof c);
}

void Bind(Data& d, ComputeKernel& k) {
    ParticleGpu::BindPoolKernel(d.slot, 0, Pool(d), k, false, false, K().compactCB, "QvCompactParams");
}

// Keeps the list order in three steps that depend on each other: count the survivors of each block
// of 256, turn the counts into offsets, then let each block write at its own offset.
void Ordered(Data& d) {
    ResetCounters(d, 0);
    const uint32_t blocks = kN / 256;
    Bind(d, K().compactCount);
    // One group handles 64 blocks, so the 4096 blocks take 64 groups; the emit step uses one group
    // per block.
    K().compactCount.Dispatch((blocks + 63) / 64, 1, 1);
    Bind(d, K().compactScan);
    K().compactScan.Dispatch(1, 1, 1);
    Bind(d, K().compactEmit);
    K().compactEmit.Dispatch(blocks, 1, 1);
}

// A single dispatch of 16384 groups. The survivors land in no fixed order, so this result can be
// compared only as a set.
void Atomic(Data& d) {
    ResetCounters(d, 0);
    Bind(d, K().compactAtomic);
    K().compactAtomic.Dispatch(kN / 64, 1, 1);
}

// Sorts the list a compaction left in Alive[1], and the result is read from there too. The first
// dispatch must come before the indirect ones, which take their group counts from the SortArgs
// buffer it fills.
void Sort(Data& d) {
    ParticlePool& p = Pool(d);
    ParticleGpu::BindSortKernel(p, d.slot, 0, K().sortArgs, 0);
    K().sortArgs.Dispatch(1, 1, 1);
    ParticleGpu::BindSortKernel(p, d.slot, 0, K().sortKeys, 0);
    K().sortKeys.DispatchIndirect(p.SortArgs, 0);
    // Four passes of 8 bits cover the 32-bit key, lowest digit first. Each pass must keep the
    // order of equal digits, or it would undo the passes before it.
    for (uint32_t pass = 0; pass < 4; ++pass) {
        ParticleGpu::BindSortKernel(p, d.slot, 0, K().sortHistogram, pass);
        // The histogram and scatter steps read their group counts at byte 16; the key step reads
        // its own at byte 0.
        K().sortHistogram.DispatchIndirect(p.SortArgs, 16);
        ParticleGpu::BindSortKernel(p, d.slot, 0, K().sortScanRows, pass);
        K().sortScanRows.Dispatch(1, 1, 1);
        ParticleGpu::BindSortKernel(p, d.slot, 0, K().sortScanTotals, pass);
        K().sortScanTotals.Dispatch(1, 1, 1);
        ParticleGpu::BindSortKernel(p, d.slot, 0, K().sortScatter, pass);
        K().sortScatter.DispatchIndirect(p.SortArgs, 16);
    }
}

// Submits the recorded commands and blocks until the GPU has run them. Without it the loops would
// time only the recording.
void Wait() {
    ImmediateContext()->Flush();
    ImmediateContext()->WaitForIdle();
}

// Runs once and remembers the outcome: after a failure d.ok stays false and each benchmark that
// asks skips itself.
Data& Setup() {
    static Data d;
    static const bool once = [] {
        const std::string dir = (std::filesystem::temp_directory_path() / "qv-particle-gpu-bench").string();
        std::filesystem::create_directories(dir);
        // This moves the whole process to a temporary directory, so a relative path used from here
        // on resolves there.
        std::filesystem::current_path(dir);
        JobScheduler::Init(1);
        SetRenderProfile(0);
        SetEngineRootDirectory(QV_PARTICLE_SHADER_ROOT);
        GraphicsDevice::BeginCreatingDevice();
        GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 64, 64);
        // Device creation was only begun above, so it is joined before anything uses the device or
        // its context.
        JoinDeviceTask();
        if (!ParticleGpu::CreateKernels()) return false;
        const int32_t slot = ParticleGpu::AcquirePool(kN, true);
        if (slot < 0) return false;
        d.slot = uint32_t(slot);
        std::mt19937 rng(1048576);
        d.in.resize(kN);
        std::iota(d.in.begin(), d.in.end(), 0u);
        // Shuffled so that a position and the value stored there differ; a kernel that wrote
        // positions in place of values would fail the check.
        std::shuffle(d.in.begin(), d.in.end(), rng);
        d.flags.resize(kN);
        for (uint32_t& f : d.flags) f = rng() & 1;
        std::uniform_real_distribution<float> coord(-500.0f, 500.0f);
        d.pos.resize(size_t(kN) * 3);
        // Whole coordinates keep the keys exact. No difference from the camera exceeds 505, so the
        // squared distance stays below 800,000, far under the 2^24 up to which floats hold every
        // integer. CPU and GPU can therefore be compared bit for bit.
        for (float& f : d.pos) f = std::round(coord(rng));
        for (uint32_t j = 0; j < kN; ++j)
            if (d.flags[j]) d.survivors.push_back(d.in[j]);
        ParticlePool& p = Pool(d);
        GpuCompute::UpdateBuffer(p.Alive[0], d.in.data(), uint64_t(kN) * 4);
        GpuCompute::UpdateBuffer(p.AliveFlags, d.flags.data(), uint64_t(kN) * 4);
        GpuCompute::UpdateBuffer(p.StatePos, d.pos.data(), d.pos.size() * 4);
        const uint32_t cb[4] = {kN, 0, 0, 0};
        GpuCompute::WriteDynamicBuffer(K().compactCB, cb, sizeof cb);
        // Each pass has its own constant buffer, written once here with the shifts 0, 8, 16 and
        // 24, so the timed sort uploads no constants.
        for (uint32_t pass = 0; pass < 4; ++pass) {
            const uint32_t s[8] = {Bits(kCam[0]), Bits(kCam[1]), Bits(kCam[2]), kN, pass * 8, 0, 0, 0};
            GpuCompute::WriteDynamicBuffer(K().sortCB[pass], s, sizeof s);
        }
        // Checked against the reference before any timing.
        const uint32_t n = uint32_t(d.survivors.size());
        Atomic(d);
        // Both sides are sorted first because the atomic version promises only the right set of
        // survivors.
        std::vector<uint32_t> got = Read(p.Alive[1], n), want = d.survivors;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        // Only n words are read back, so extra output would go unseen in the list; the counter is
        // checked for that.
        if (got != want || Read(p.Counters, 4)[3] != n) return false;
        // Must run between Atomic and Sort. A stable sort leaves equal keys in the order they came
        // in, so the list has to be in the reference's order or ties could differ from
        // std::stable_sort.
        Ordered(d);
        if (Read(p.Alive[1], n) != d.survivors) return false;
        Sort(d);
        std::vector<std::pair<uint32_t, uint32_t>> keyed;
        for (uint32_t v : d.survivors) keyed.push_back({Key(d.pos, v), v});
        std::stable_sort(keyed.begin(), keyed.end(), [](auto& a, auto& b) { return a.first < b.first; });
        for (auto& kv : keyed) d.sortedValues.push_back(kv.second);
        return Read(p.Alive[1], n) == d.sortedValues;
    }();
    d.ok = once;
    return d;
}

void BM_GpuCompactOrdered(benchmark::State& state) {
    Data& d = Setup();
    if (!d.ok) return state.SkipWithError("device, kernels or the reference check failed");
    for (auto _ : state) {
        Ordered(d);
        Wait();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kN);
}
BENCHMARK(BM_GpuCompactOrdered)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GpuCompactAtomic(benchmark::State& state) {
    Data& d = Setup();
    if (!d.ok) return state.SkipWithError("device, kernels or the reference check failed");
    for (auto _ : state) {
        Atomic(d);
        Wait();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kN);
}
BENCHMARK(BM_GpuCompactAtomic)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CpuFilter(benchmark::State& state) {
    Data& d = Setup();
    if (!d.ok) return state.SkipWithError("device, kernels or the reference check failed");
    // Sized for the case where every entry survives, so the filter needs no bounds check and no
    // allocation.
    std::vector<uint32_t> out(kN);
    for (auto _ : state) {
        uint32_t n = 0;
        for (uint32_t j = 0; j < kN; ++j)
            if (d.flags[j]) out[n++] = d.in[j];
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kN);
}
BENCHMARK(BM_CpuFilter)->Unit(benchmark::kMillisecond);

void BM_GpuRadixSort(benchmark::State& state) {
    Data& d = Setup();
    if (!d.ok) return state.SkipWithError("device, kernels or the reference check failed");
    for (auto _ : state) {
        Sort(d);
        Wait();
    }
    // Counts the survivors, about half of kN, while the compaction benchmarks count all the
    // entries they read.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(d.survivors.size()));
}
BENCHMARK(BM_GpuRadixSort)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CpuStableSort(benchmark::State& state) {
    Data& d = Setup();
    if (!d.ok) return state.SkipWithError("device, kernels or the reference check failed");
    std::vector<std::pair<uint32_t, uint32_t>> keyed(d.survivors.size());
    for (auto _ : state) {
        // Building the keys is timed too, as the GPU sort also computes its keys within each run.
        for (size_t i = 0; i < d.survivors.size(); ++i) keyed[i] = {Key(d.pos, d.survivors[i]), d.survivors[i]};
        std::stable_sort(keyed.begin(), keyed.end(), [](auto& a, auto& b) { return a.first < b.first; });
        benchmark::DoNotOptimize(keyed.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(d.survivors.size()));
}
BENCHMARK(BM_CpuStableSort)->Unit(benchmark::kMillisecond);

void BM_BuildPermutation(benchmark::State& state) {
    Data& d = Setup();
    if (!d.ok) return state.SkipWithError("device, kernels or the reference check failed");
    const ParticleStack stack;
    std::string source, error;
    stack.GenerateHlsl(source);
    const bool cold = state.range(0) == 0;
    ParticleGpu::ResetPermutations();
    // An untimed build that reports a failure and leaves the key in the map, so with argument 1
    // every timed call finds it there.
    if (ParticleGpu::BuildPermutation(stack.PermutationKey(), source, error, nullptr) == kNoParticlePermutation)
        return state.SkipWithError(error.c_str());
    for (auto _ : state) {
        // The reset forces a full build on each iteration, and its own cost is included in the
        // cold time.
        if (cold) ParticleGpu::ResetPermutations();
        benchmark::DoNotOptimize(ParticleGpu::BuildPermutation(stack.PermutationKey(), source, error, nullptr));
    }
}
BENCHMARK(BM_BuildPermutation)->Arg(0)->ArgName("cold")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildPermutation)->Arg(1)->ArgName("key_map_hit")->Unit(benchmark::kMicrosecond);

// The host's share of one frame's particle step: 100 pools of 4096 recorded with the
// default stack (dispatches and constant writes only). Checked first: every pool records
// its five dispatches and, once both parities are cached, no binding set is made.
void BM_RecordFrameOf100Pools(benchmark::State& state) {
    Data& d = Setup();
    if (!d.ok) return state.SkipWithError("device, kernels or the reference check failed");
    const ParticleStack stack;
    std::string source, error;
    stack.GenerateHlsl(source);
    const uint16_t perm = ParticleGpu::BuildPermutation(stack.PermutationKey(), source, error, nullptr);
    if (perm == kNoParticlePermutation) return state.SkipWithError(error.c_str());
    std::vector<uint32_t> slots;
    for (int i = 0; i < 100; ++i) {
        const int32_t s = ParticleGpu::AcquirePool(4096, false);
        if (s < 0) return state.SkipWithError("pool allocation failed");
        slots.push_back(uint32_t(s));
    }
    ParticleFrameConstants frame;
    frame.dt = 1.0f / 64;
    frame.spawnCount = 50;
    frame.capacity = 4096;
    frame.effectId = 1;
    auto record = [&] {
        bool ok = true;
        // The call stands before ok, so a failed pool does not stop the remaining ones from being
        // recorded.
        for (uint32_t s : slots) ok = ParticleGpu::SimulatePool(perm, s, frame, nullptr, false, {}) && ok;
        return ok;
    };
    uint64_t dispatches = 0;
    // The hook refers to a local counter, so it is removed right after the check; that also keeps
    // it out of the timed loop.
    GpuCompute::Detail::SetDispatchHook([&](const GpuCompute::Detail::DispatchRecord&) { ++dispatches; });
    // Two frames, so that the binding sets for both parities exist before the count is taken. They
    // must give 2 x 100 x 5 = 1000 dispatches.
    const bool first = record() && record();
    GpuCompute::Detail::SetDispatchHook({});
    Wait();
    if (!first || dispatches != 2 * 100 * 5) return state.SkipWithError("the frame did not record five dispatches a pool");
    const uint64_t sets = ParticleGpu::Detail::BindingSetsCreated();
    for (auto _ : state) {
        benchmark::DoNotOptimize(record());
        // Waiting for the GPU is left out of the time, yet it still happens each frame so that
        // submitted work does not pile up.
        state.PauseTiming();
        Wait();
        state.ResumeTiming();
    }
    // The difference from the count before the loop; 0 means that every timed frame reused cached
    // sets.
    state.counters["binding_sets_made"] = double(ParticleGpu::Detail::BindingSetsCreated() - sets);
    for (uint32_t s : slots) ParticleGpu::ReleasePool(s);
}
BENCHMARK(BM_RecordFrameOf100Pools)->Unit(benchmark::kMicrosecond);

}  // namespace
