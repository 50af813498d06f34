// The GPU world-matrix store on lavapipe against the CPU compose, 100,000 moving rows with
// 1 %, 10 % and 100 % of them changed per frame: main-thread time of a frame and the bytes
// it hands to the GPU. The peer composes the changed rows with ComposeTrsMatrix and uploads
// the 48-byte records of the span that covers them. Both are first checked, by read-back,
// to give ComposeTrsMatrix's records. Also ConvertCopy against a plain scalar loop.
#include "Host/TrsMatrix.h"
#include "Jobs/JobScheduler.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/WorldMatrices/GpuWMS.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/Mesh/HalfFloat.h"
#include "graphics/RenderStateCache.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
using namespace Oskeldar::Quorvane::Rendering;
namespace Git = Oskeldar::Quorvane::Rendering::GpuInstanceTable;
namespace Wms = Oskeldar::Quorvane::Rendering::GpuWMS;

namespace {

// Keeps 100,000 rows of position, rotation and scale in one shared Rows object and turns them into
// 48-byte GPU records by two routes. Rows moves the chosen rows, marks their dirty bits and
// computes the expected record for any row. The GPU route hands Rows::Input to the store, while
// the CPU route fills a local record array and uploads part of it. Both read the whole record
// buffer back through GpuEqualsCompose, so Device must have succeeded first.
constexpr uint32_t kRows = 100000;

bool Device() {
    static bool ok = [] {
        JobScheduler::Init(4);
        SetRenderProfile(0);
        SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
        GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 64, 64);
        if (!RenderDevice()) return false;
        // Makes room for one dynamic slot per row before anything asks for the buffer or its
        // capacity.
        Git::EnsureDynamic(kRows);
        return true;
    }();
    return ok;
}

void Idle() {
    GpuReadback::WaitIdleFence(ImmediateContext(), nullptr);
}

// Returns all 1,200,000 floats of the record buffer, or an empty vector on failure, which
// GpuEqualsCompose rejects by its size.
std::vector<float> ReadRecords() {
    IBuffer* src = Git::DynamicXformsUav()->GetBuffer();
    const uint64_t size = uint64_t(kRows) * 48;
    BufferDesc d;
    d.Name = "bench read-back";
    d.Size = size;
    d.Usage = USAGE_STAGING;
    d.CPUAccessFlags = CPU_ACCESS_READ;
    RefCntAutoPtr<IBuffer> staging;
    RenderDevice()->CreateBuffer(d, nullptr, &staging);
    std::vector<float> out;
    if (!staging) return out;
    ImmediateContext()->CopyBuffer(src, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION, staging, 0, size,
                                   RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // The map doesn't wait for the GPU, so the copy must be complete before it.
    Idle();
    void* p = nullptr;
    ImmediateContext()->MapBuffer(staging, MAP_READ, MAP_FLAG_DO_NOT_WAIT, p);
    if (p) {
        out.resize(size / 4);
        std::memcpy(out.data(), p, size);
    }
    ImmediateContext()->UnmapBuffer(staging, MAP_READ);
    return out;
}

struct Rows {
    std::vector<float> pos[3], rot[4];
    std::vector<uint16_t> scl[3];
    std::vector<uint32_t> slots;
    std::vector<uint64_t> bits[3];
    Rows() {
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> d(-50, 50), u(-1, 1);
        for (auto& v : pos) v.resize(kRows);
        for (auto& v : rot) v.resize(kRows);
        for (auto& v : scl) v.resize(kRows);
        // One bit per row, rounded up to whole words: 1,563 words hold 100,032 bits.
        for (auto& b : bits) b.assign((kRows + 63) / 64, 0);
        slots.resize(kRows);
        for (uint32_t r = 0; r < kRows; ++r) {
            for (auto& v : pos) v[r] = d(rng);
            // Adding 2 keeps the last component at 1 or more, so the length can't be zero when the
            // quaternion is normalised.
            float q[4] = {u(rng), u(rng), u(rng), u(rng) + 2};
            const float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
            for (int k = 0; k < 4; ++k) rot[k][r] = q[k] / len;
            for (auto& v : scl) v[r] = FloatToHalf(1 + u(rng));
            // Row r owns dynamic slot r, which is why the read-back can look for row r at record
            // r.
            slots[r] = r | kDynamicSlotBit;
        }
    }
    // Every step-th row moves a little and is marked in the three groups' bits.
    void Move(uint32_t step, float by) {
        for (uint32_t r = 0; r < kRows; r += step) {
            pos[0][r] += by;
            // Only x moves, yet position, rotation and scale are all marked, so the row counts as
            // changed in each group. Row 130 sets bit 2 of word 2.
            for (auto& b : bits) b[r / 64] |= uint64_t(1) << (r % 64);
        }
    }
    void ClearBits() {
        for (auto& b : bits) std::fill(b.begin(), b.end(), 0);
    }
    // The input only borrows pointers to this object's arrays, so they must stay alive and
    // unresized while it is in use. The names are string literals and outlive the local array that
    // lists them.
    GpuWmsComposeInput Input() const {
        GpuWmsComposeInput in;
        for (int j = 0; j < 3; ++j) in.position[j] = pos[j].data(), in.scale[j] = scl[j].data();
        for (int j = 0; j < 4; ++j) in.rotation[j] = rot[j].data();
        const char* names[3] = {"sclh_0", "pos_0", "rot_0"};
        for (int j = 0; j < 3; ++j) in.dirtyNames[j] = names[j], in.dirtyBits[j] = bits[j].data();
        in.slots = slots.data();
        in.rows = kRows;
        in.slotCapacity = Git::Capacity(0);
        return in;
    }
    void Record(uint32_t r, bool halfRotation, float out[12]) const {
        // When the store keeps rotations as halves, the expected record must lose the same
        // precision, so each component goes to half and back first.
        auto h = [&](float v) { return halfRotation ? HalfToFloat(FloatToHalf(v)) : v; };
        GMath::f32m4x4 m;
        ComposeTrsMatrix(m, {pos[0][r], pos[1][r], pos[2][r]}, {h(rot[0][r]), h(rot[1][r]), h(rot[2][r]), h(rot[3][r])},
                         {HalfToFloat(scl[0][r]), HalfToFloat(scl[1][r]), HalfToFloat(scl[2][r])});
        // Transposes the column-major matrix and drops its last row: elements 12, 13 and 14, the
        // translation, land in 3, 7 and 11.
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 4; ++col) out[4 * row + col] = m.m[4 * col + row];
    }
    bool GpuEqualsCompose(bool halfRotation) const {
        const std::vector<float> got = ReadRecords();
        if (got.size() != size_t(kRows) * 12) return false;
        for (uint32_t r = 0; r < kRows; ++r) {
            float want[12];
            Record(r, halfRotation, want);
            // The tolerance is absolute up to magnitude 1 and relative above it, so a coordinate
            // of 50 may be off by 0.0005.
            for (int k = 0; k < 12; ++k)
                if (std::fabs(got[size_t(r) * 12 + k] - want[k]) > 1e-5f * std::max(1.f, std::fabs(want[k])))
                    return false;
        }
        return true;
    }
};

// One instance serves both compose benchmarks, so moves add up from run to run. The checks still
// hold because they compute their expected records from the current values.
Rows& Data() {
    static Rows rows;
    return rows;
}

// Turns a percentage into a row stride: 1 gives 100, 10 gives 10 and 100 gives 1. The argument
// must be above zero, and one that doesn't divide 100 is only approximated, as 30 gives every
// third row.
uint32_t StepOf(int64_t percent) { return percent >= 100 ? 1 : uint32_t(100 / percent); }

void BM_GpuCompose(benchmark::State& state) {
    if (!Device()) return state.SkipWithError("no Vulkan device");
    Rows& rows = Data();
    // Drops what an earlier run left in the store. The dirty bits are cleared too, so at first use
    // the check passes only if the store composes rows that nobody has marked.
    Wms::Detail::ResetForTesting();
    rows.ClearBits();
    if (!Wms::TryCompose(rows.Input()) || !rows.GpuEqualsCompose(Wms::HalfRotations()))
        return state.SkipWithError("GPU compose differs from ComposeTrsMatrix");
    const uint32_t step = StepOf(state.range(0));
    uint64_t bytes = 0, frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Lets the previous frame finish with the clock stopped, so its GPU work can't slow the
        // next timed section.
        Idle();
        rows.Move(step, 0.001f);
        // Resetting before each frame makes the byte count read afterwards that frame's alone.
        Wms::Detail::ResetStats();
        state.ResumeTiming();
        Wms::TryCompose(rows.Input());
        ImmediateContext()->Flush();
        state.PauseTiming();
        bytes += Wms::Detail::Statistics().bytesUploaded;
        ++frames;
        rows.ClearBits();  // what the DoDB clear does for the store's own table
        state.ResumeTiming();
    }
    Idle();
    // A frame that skipped a changed row would leave an old record behind, and this comparison
    // after the last frame finds it.
    if (!rows.GpuEqualsCompose(Wms::HalfRotations())) state.SkipWithError("GPU compose drifted from ComposeTrsMatrix");
    state.counters["bytes/frame"] = double(bytes) / double(frames ? frames : 1);
}

// The peer: compose the changed rows on the CPU, upload the covering span of 48-byte records.
void BM_CpuCompose(benchmark::State& state) {
    if (!Device()) return state.SkipWithError("no Vulkan device");
    Rows& rows = Data();
    std::vector<float> records(size_t(kRows) * 12);
    IBuffer* xforms = Git::DynamicXformsUav()->GetBuffer();
    const uint32_t step = StepOf(state.range(0));
    auto frame = [&](uint64_t& bytes) {
        // An empty span to start with: first lies past the last row and end is 0, so nothing is
        // uploaded unless a row widens it.
        uint32_t first = kRows, end = 0;
        for (uint32_t r = 0; r < kRows; r += step) {
            rows.Record(r, false, &records[size_t(r) * 12]);
            first = std::min(first, r);
            end = r + 1;
        }
        if (end > first) {
            // The span also covers the unchanged rows in between. At 1 % only 1,000 rows are
            // composed, but rows 0 to 99,900 are sent, 4,795,248 bytes.
            const uint64_t n = uint64_t(end - first) * 48;
            GpuCompute::UpdateBufferRange(xforms, uint64_t(first) * 48, &records[size_t(first) * 12], n);
            bytes += n;
        }
        ImmediateContext()->Flush();
    };
    uint64_t bytes = 0, frames = 0;
    rows.ClearBits();
    // Every record is filled before the first frame, because the span upload later sends unchanged
    // records from this array as well.
    for (uint32_t r = 0; r < kRows; ++r) rows.Record(r, false, &records[size_t(r) * 12]);
    GpuCompute::UpdateBufferRange(xforms, 0, records.data(), records.size() * 4);
    Idle();
    if (!rows.GpuEqualsCompose(false)) return state.SkipWithError("CPU upload differs from ComposeTrsMatrix");
    for (auto _ : state) {
        state.PauseTiming();
        Idle();
        rows.Move(step, 0.001f);
        state.ResumeTiming();
        frame(bytes);
        ++frames;
    }
    Idle();
    // Move marked bits that this route never reads; clearing them leaves the shared rows unmarked
    // for the next benchmark.
    rows.ClearBits();
    state.counters["bytes/frame"] = double(bytes) / double(frames ? frames : 1);
}

void ScalarConvert(const float* in, uint16_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = FloatToHalf(in[i]);
}

void BM_ConvertCopy(benchmark::State& state) {
    const size_t n = 1 << 20;
    std::vector<float> src(n);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-2, 2);
    for (float& f : src) f = d(rng);
    std::vector<uint16_t> out(n), ref(n);
    ScalarConvert(src.data(), ref.data(), n);
    // The size is in bytes of output: 2^20 halves take 2,097,152.
    const TrsStagedCopy copy{src.data(), 3, 0, n * 2, true};
    Wms::ConvertCopy(out.data(), copy);
    // The match must be exact to the bit, as both sides produce halves.
    if (out != ref) return state.SkipWithError("ConvertCopy differs from the scalar loop");
    for (auto _ : state) {
        Wms::ConvertCopy(out.data(), copy);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_ScalarConvert(benchmark::State& state) {
    const size_t n = 1 << 20;
    std::vector<float> src(n);
    // The same seed and range as in BM_ConvertCopy, so both time the same input.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-2, 2);
    for (float& f : src) f = d(rng);
    std::vector<uint16_t> out(n);
    for (auto _ : state) {
        ScalarConvert(src.data(), out.data(), n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

// The argument is the percentage of rows changed per frame, which StepOf reads through range(0).
BENCHMARK(BM_GpuCompose)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpuCompose)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalarConvert)->Unit(benchmark::kMillisecond);

}  // namespace
