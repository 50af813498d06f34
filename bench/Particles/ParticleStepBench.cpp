// One simulation step of a pool whose every entry is live (65,536 and 1,048,576 particles of
// SpawnSphere, InitVelocityCone, InitLife, Gravity, Drag, Integrate, AgeAndKill and
// ColourOverLife, ordered compaction) on lavapipe, against the naive scalar CPU reference
// of the module twins stepping the same particles. Before any timing, the pool is filled
// by one emit step and stepped once more, and its live states read back are checked equal
// to the reference's in list order (floats within 1e-4 relative, colours within one step).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Jobs/JobScheduler.h"
#include "Particles/ParticleModuleTwin.h"
#include "Particles/ParticlePermutations.h"
#include "Particles/ParticlePool.h"
#include "Particles/ParticleStack.h"
#include "Particles/ParticleStackText.h"
#include "Particles/ParticleStep.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderStateCache.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
namespace T = ParticleTwin;

namespace {

// Times one step of a full particle pool on the GPU and the same step on the CPU reference, for
// two pool sizes. Both benchmarks get their state from FullPool, which brings up the device once,
// builds the kernel from the stack text, fills pool and reference with the same two steps and
// compares them through Equal. The result is cached per size, errors included, so a failed setup
// skips both benchmarks of that size. Timed steps go on from the cached state and spawn nothing,
// so the two sides advance separately once the check has passed.
constexpr const char* kStack =
    "//!qvparticle v1\n//! system name=Bench capacity=4096 blend=AlphaBlend sort=0 mesh= texture=\n"
    "//! region spawn\n    //! module 1 SpawnSphere p=0,0.5,0,1\n"
    "    //! module 2 InitVelocityCone p=0,1,0,0.4,2,5\n    //! module 3 InitLife p=1000,1000\n"
    "//! endregion\n//! region update\n    //! module 4 Gravity p=0,-9.81,0\n    //! module 5 Drag p=0.5\n"
    "    //! module 6 Integrate\n    //! module 7 AgeAndKill\n"
    "    //! module 8 ColourOverLife p=1,0.85,0.35,1,0.6,0.05,0,0\n//! endregion\n";

// Copies the first `words` 32-bit words of a GPU buffer into a staging buffer and from there into
// a vector. The result is empty when the staging buffer, the fence wait or the mapping fails, so
// the size tells a caller whether the read worked.
std::vector<uint32_t> Read(IBuffer* b, uint32_t words) {
    BufferDesc desc;
    desc.Name = "bench read-back";
    desc.Size = uint64_t(words) * 4;
    desc.Usage = USAGE_STAGING;
    desc.CPUAccessFlags = CPU_ACCESS_READ;
    RefCntAutoPtr<IBuffer> staging;
    RenderDevice()->CreateBuffer(desc, nullptr, &staging);
    std::vector<uint32_t> w;
    if (!staging) return w;
    IDeviceContext* ctx = ImmediateContext();
    ctx->CopyBuffer(b, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION, staging, 0, desc.Size,
                    RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // The copy has to be finished before the map below, which asks not to wait and so relies on
    // this fence for complete data.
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

// Submits the recorded work and blocks until the GPU has finished it.
void Wait() {
    ImmediateContext()->Flush();
    ImmediateContext()->WaitForIdle();
}

// Reinterprets the bits of a word as a float; memcpy does this without breaking the aliasing
// rules. 0x3F800000 gives 1.0.
float F(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}
bool Near(float got, float want) { return std::fabs(got - want) <= 1e-4f * std::max(1.0f, std::fabs(want)); }

// The static initialiser runs the setup once per process and keeps its result, so a failed start
// is not tried again. The working directory moves to a temporary folder before the device is
// created, and the kernels are created only after the device task is joined.
bool DeviceReady() {
    static const bool ready = [] {
        const std::string dir = (std::filesystem::temp_directory_path() / "qv-particle-step-bench").string();
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
        JobScheduler::Init(1);
        SetRenderProfile(0);
        SetEngineRootDirectory(QV_PARTICLE_SHADER_ROOT);
        GraphicsDevice::BeginCreatingDevice();
        GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 64, 64);
        JoinDeviceTask();
        return ParticleGpu::CreateKernels();
    }();
    return ready;
}

// A full pool of `n` and its reference, checked equal; one per size.
struct Full {
    ParticleStack stack;
    std::unique_ptr<T::TwinStack> twin;
    std::unique_ptr<T::ReferenceStep> ref;
    std::vector<uint32_t> params;
    uint16_t perm = kNoParticlePermutation;
    uint32_t slot = 0;
    ParticleFrameConstants frame;
    std::string error;
};

// Compares the pool with the reference entry by entry in list order, so the same particles in
// another order also fail. The first difference is written to `error` and ends the comparison.
bool Equal(const ParticlePool& pool, const std::vector<T::Particle>& want, std::string& error) {
    const uint32_t n = pool.capacity;
    const std::vector<uint32_t> counters = Read(pool.Counters, 2);
    if (counters.size() != 2 || counters[0] != want.size()) return error = "live count differs", false;
    // The low bit of aliveParity picks which of the two alive lists is read. The list holds slot
    // numbers, and the state buffers are indexed by slot, not by list position: slot 5 has its
    // position in words 15 to 17 and its misc words at 30 to 35.
    const std::vector<uint32_t> list = Read(pool.Alive[pool.aliveParity & 1], n), pos = Read(pool.StatePos, n * 3),
                                vel = Read(pool.StateVel, n * 3), misc = Read(pool.StateMisc, n * 6);
    for (size_t k = 0; k < want.size(); ++k) {
        const uint32_t i = list[k];
        const T::Particle& w = want[k];
        const float got[] = {F(pos[i * 3]), F(pos[i * 3 + 1]), F(pos[i * 3 + 2]), F(vel[i * 3]), F(vel[i * 3 + 1]),
                             F(vel[i * 3 + 2]), F(misc[i * 6]), F(misc[i * 6 + 1])};
        const float exp[] = {w.pos.x, w.pos.y, w.pos.z, w.vel.x, w.vel.y, w.vel.z, w.life, w.age};
        for (int c = 0; c < 8; ++c)
            if (!Near(got[c], exp[c])) return error = "state " + std::to_string(k) + " differs", false;
        // The colour is four 8-bit channels packed in misc word 4. Each is compared on its own
        // with a slack of one step, so 127 against 128 passes; comparing whole words would reject
        // such rounding.
        for (int c = 0; c < 4; ++c)
            if (std::abs(int((misc[i * 6 + 4] >> (8 * c)) & 0xFF) - int((w.colour >> (8 * c)) & 0xFF)) > 1)
                return error = "colour " + std::to_string(k) + " differs", false;
    }
    return true;
}

// Returns the cached pool for n, building it on first use. A std::map keeps its elements in place,
// so references handed out earlier stay valid when another size is added.
Full& FullPool(uint32_t n) {
    static std::map<uint32_t, Full> pools;
    if (auto it = pools.find(n); it != pools.end()) return it->second;
    // The entry exists before the setup starts, so an early return leaves its error text in the
    // map and the next call for this size returns that instead of trying again.
    Full& f = pools[n];
    if (!DeviceReady()) return f.error = "no device or kernels", f;
    if (!f.stack.LoadText(kStack)) return f.error = "the stack text", f;
    std::string source;
    f.stack.GenerateHlsl(source);
    f.perm = ParticleGpu::BuildPermutation(f.stack.PermutationKey(), source, f.error, nullptr);
    if (f.perm == kNoParticlePermutation) return f;
    f.twin = std::make_unique<T::TwinStack>(f.stack);
    // The parameter block is always 128 words: a shorter twin block leaves zeros at the end, and a
    // longer one is cut at 128 so that the copy stays inside the vector.
    f.params.assign(128, 0);
    std::memcpy(f.params.data(), f.twin->block.data(), std::min<size_t>(f.twin->block.size(), 128) * 4);
    const int32_t slot = ParticleGpu::AcquirePool(n, false);
    if (slot < 0) return f.error = "pool allocation failed", f;
    f.slot = uint32_t(slot);
    f.ref = std::make_unique<T::ReferenceStep>(T::ReferenceStep{*f.twin, n, {}});
    f.frame.emitter[0] = 1, f.frame.emitter[1] = 2, f.frame.emitter[2] = -3;
    // 1/64 is exact in binary floating point, so the time step itself brings no rounding
    // difference between the two sides.
    f.frame.dt = 1.0f / 64.0f;
    f.frame.capacity = n;
    f.frame.seed = 0xBE7C;
    f.frame.effectId = 1;
    // Filled by one step of n births, then a step without any.
    for (uint32_t spawn : {n, 0u}) {
        // Pool and reference are stepped with the same frame constants in the same order. For n =
        // 65,536 the first pass spawns 65,536 particles and the second spawns none and only
        // updates them.
        f.frame.spawnCount = spawn;
        if (!ParticleGpu::SimulatePool(f.perm, f.slot, f.frame, f.params.data(), true, {}))
            return f.error = "the step was refused", f;
        f.ref->Step(f.frame, nullptr);
    }
    if (!f.twin->supported) return f.error = "a module without a twin", f;
    // The timings are reported per particle of a full pool, so a reference with fewer than n live
    // particles is an error here.
    if (f.ref->live.size() != n) return f.error = "the pool is not full", f;
    if (!Equal(*ParticleGpu::GetPool(f.slot), f.ref->live, f.error)) return f;
    // Both benchmarks reuse this frame for every timed step, so it must not ask for births.
    f.frame.spawnCount = 0;
    return f;
}

// Items are particles, so the reported rate is particles stepped per second. Wall time is used
// because the step does not run on the benchmark thread, whose CPU time would miss it.
void BM_GpuStepFullPool(benchmark::State& state) {
    Full& f = FullPool(uint32_t(state.range(0)));
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    for (auto _ : state) {
        benchmark::DoNotOptimize(ParticleGpu::SimulatePool(f.perm, f.slot, f.frame, f.params.data(), true, {}));
        // Waiting inside the loop makes each iteration cover the whole step; without it the loop
        // would measure little more than recording and submitting.
        Wait();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_GpuStepFullPool)->Arg(65536)->Arg(1048576)->UseRealTime()->Unit(benchmark::kMillisecond);

// Steps the cached reference in place, so each iteration starts from the state the previous one
// left. The GPU pool is not touched, and the two are not compared again after FullPool.
void BM_CpuReferenceStep(benchmark::State& state) {
    Full& f = FullPool(uint32_t(state.range(0)));
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    for (auto _ : state) {
        f.ref->Step(f.frame, nullptr);
        benchmark::DoNotOptimize(f.ref->live.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CpuReferenceStep)->Arg(65536)->Arg(1048576)->Unit(benchmark::kMillisecond);

}  // namespace
