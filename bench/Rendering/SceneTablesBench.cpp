// Scene tables on lavapipe: 10,000 small meshes through the shared mesh pages against one
// buffer set per mesh; the f32-to-f16 conversion against the F16C instruction; and a
// frame of 100,000 dynamic instance slots (allocate, deferred write, dirty upload). Every
// benchmark checks its result against the peer's (or a read-back) before it times.
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderStateCache.h"
#include "graphics/Mesh/HalfFloat.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/Mesh/MeshBufferArena.h"
#include "Jobs/JobScheduler.h"
#include "Rendering/GpuInstanceTable.h"

#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
namespace Git = Oskeldar::Quorvane::Rendering::GpuInstanceTable;

namespace {

// Times three kinds of scene upload, each next to a check that the data arrived intact. The mesh
// pair feeds the same boxes through Mesh and through plain immutable buffers, flushing and waiting
// on a fence inside the timed loop so the GPU copies count. The half-float pair needs no device
// and works on one seeded input. The dynamic-slot benchmark runs one frame lambda for both the
// check and the timing. Benchmarks that touch the GPU call Device first, because the helpers use
// the global device and context without testing them.
bool Device() {
    // The lambda runs once per process, so later benchmarks share the first call's device, or its
    // failure.
    static bool ok = [] {
        SetRenderProfile(0);
        SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
        GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 64, 64);
        return RenderDevice() != nullptr;
    }();
    return ok;
}

// Copies a range of a GPU buffer into a staging buffer and returns its bytes. The result is empty
// if the staging buffer can't be made, the fence wait fails or the map gives no pointer.
std::vector<uint8_t> Read(IBuffer* src, uint64_t offset, uint64_t size) {
    BufferDesc d;
    d.Name = "bench read-back";
    d.Size = size;
    d.Usage = USAGE_STAGING;
    d.CPUAccessFlags = CPU_ACCESS_READ;
    RefCntAutoPtr<IBuffer> staging;
    RenderDevice()->CreateBuffer(d, nullptr, &staging);
    std::vector<uint8_t> out;
    if (!staging) return out;
    ImmediateContext()->CopyBuffer(src, offset, RESOURCE_STATE_TRANSITION_MODE_TRANSITION, staging, 0, size,
                                   RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // The map below uses MAP_FLAG_DO_NOT_WAIT, so the copy has to be finished by this point;
    // without the wait the bytes could be read before the GPU has written them.
    if (!GpuReadback::WaitIdleFence(ImmediateContext(), nullptr)) return out;
    void* p = nullptr;
    ImmediateContext()->MapBuffer(staging, MAP_READ, MAP_FLAG_DO_NOT_WAIT, p);
    if (p) out.assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + size);
    ImmediateContext()->UnmapBuffer(staging, MAP_READ);
    return out;
}

// A 24-vertex box (4 per face) with 36 indices, offset per mesh.
struct Box {
    std::vector<float> pos, nrm, uv;
    std::vector<uint32_t> idx;
};
// The offset is added to x, y and z alike, so it slides the box along the diagonal and leaves
// normals, UVs and indices unchanged.
Box MakeBox(float offset) {
    Box b;
    const float n[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int f = 0; f < 6; ++f) {
        for (int v = 0; v < 4; ++v) {
            const float a = (v & 1) ? 1.f : -1.f, c = (v & 2) ? 1.f : -1.f;
            float p[3];
            // Faces come in pairs per axis, and the other two axes follow cyclically. Face 2 has
            // axis 1, u 2 and w 0; its vertex 1 has a = 1 and c = -1, which gives position (-1, 1,
            // 1) before the offset and UV (1, 0).
            const int axis = f / 2, u = (axis + 1) % 3, w = (axis + 2) % 3;
            p[axis] = n[f][axis];
            p[u] = a;
            p[w] = c;
            for (int k = 0; k < 3; ++k) b.pos.push_back(p[k] + offset);
            b.nrm.insert(b.nrm.end(), {n[f][0], n[f][1], n[f][2]});
            b.uv.insert(b.uv.end(), {(a + 1) / 2, (c + 1) / 2});
        }
        const uint32_t s = uint32_t(f * 4);
        // Two triangles share the edge from s + 1 to s + 2. Face 1 starts at vertex 4 and gives 4,
        // 5, 6 and 6, 5, 7.
        b.idx.insert(b.idx.end(), {s, s + 1, s + 2, s + 2, s + 1, s + 3});
    }
    return b;
}

// The peer: what a mesh without the pages makes, three immutable buffers of the same bytes.
struct OwnBuffers {
    RefCntAutoPtr<IBuffer> pos, attr, idx;
};
RefCntAutoPtr<IBuffer> Immutable(const char* name, BIND_FLAGS bind, const void* data, uint64_t size) {
    BufferDesc d;
    d.Name = name;
    d.Size = size;
    d.BindFlags = bind;
    d.Usage = USAGE_IMMUTABLE;
    BufferData bd{data, size};
    RefCntAutoPtr<IBuffer> b;
    RenderDevice()->CreateBuffer(d, &bd, &b);
    return b;
}
// Builds the layout the page check expects: positions alone at 12 bytes a vertex, normal and UV
// interleaved at 20 bytes, and 16-bit indices. A box therefore takes 288, 480 and 72 bytes.
OwnBuffers UploadOwn(const Box& b) {
    std::vector<float> attr;
    for (size_t i = 0; i < 24; ++i)
        attr.insert(attr.end(), {b.nrm[i * 3], b.nrm[i * 3 + 1], b.nrm[i * 3 + 2], b.uv[i * 2], b.uv[i * 2 + 1]});
    // Narrowing loses nothing, as a box's highest index is 23.
    std::vector<uint16_t> idx(b.idx.begin(), b.idx.end());
    OwnBuffers o;
    o.pos = Immutable("bench pos", BIND_VERTEX_BUFFER, b.pos.data(), b.pos.size() * 4);
    o.attr = Immutable("bench attr", BIND_VERTEX_BUFFER, attr.data(), attr.size() * 4);
    o.idx = Immutable("bench idx", BIND_INDEX_BUFFER, idx.data(), idx.size() * 2);
    return o;
}

constexpr int kMeshes = 10000;

void BM_MeshesThroughPages(benchmark::State& state) {
    if (!Device()) return state.SkipWithError("no Vulkan device");
    std::vector<Box> boxes;
    for (int i = 0; i < kMeshes; ++i) boxes.push_back(MakeBox(float(i % 100)));
    {
        // Same bytes as the peer's buffers.
        Mesh m;
        m.SetSplitStreams(boxes[7].pos, boxes[7].uv, boxes[7].idx, boxes[7].nrm);
        OwnBuffers o = UploadOwn(boxes[7]);
        const MeshArenaPlacement& p = m.arenaPlacement;
        // The placement counts in vertices and indices, not bytes, so each stream scales it by its
        // own stride. A baseVertex of 24 means byte 288 in the position buffer and byte 480 in the
        // attribute buffer.
        if (!p.placed || Read(p.posBuffer, uint64_t(p.baseVertex) * 12, 288) != Read(o.pos, 0, 288) ||
            Read(p.attrBuffer, uint64_t(p.baseVertex) * 20, 480) != Read(o.attr, 0, 480) ||
            Read(p.indexBuffer, uint64_t(p.firstIndex) * 2, 72) != Read(o.idx, 0, 72))
            return state.SkipWithError("page contents differ from the peer's buffers");
    }
    uint64_t pages = 0, bytes = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<Mesh>> meshes;
        meshes.reserve(kMeshes);
        for (const Box& b : boxes) {
            meshes.push_back(std::make_unique<Mesh>());
            meshes.back()->SetSplitStreams(b.pos, b.uv, b.idx, b.nrm);
        }
        ImmediateContext()->Flush();
        // Waiting here puts the GPU side of the uploads into the measured time, not just their
        // recording.
        GpuReadback::WaitIdleFence(ImmediateContext(), nullptr);
        state.PauseTiming();
        // The pages are counted while all the meshes are still alive. Both totals are overwritten
        // on each pass, so the counters describe the last iteration.
        pages = MeshBufferArena::PageCount();
        bytes = 0;
        for (uint32_t i = 0; i < pages; ++i) {
            MeshBufferPageInfo info;
            MeshBufferArena::PageInfo(i, info);
            bytes += info.totalBytes;
        }
        // Destroying the meshes while the clock is stopped keeps their release out of the result
        // and lets the next pass start without them.
        meshes.clear();
        state.ResumeTiming();
    }
    // A page counts as three buffers: positions, attributes and indices.
    state.counters["buffers"] = double(pages * 3);
    state.counters["MiB"] = double(bytes) / (1 << 20);
}
// Wall time is used because the fence wait uses little CPU time and would otherwise hardly show.
BENCHMARK(BM_MeshesThroughPages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_MeshesWithOwnBuffers(benchmark::State& state) {
    if (!Device()) return state.SkipWithError("no Vulkan device");
    std::vector<Box> boxes;
    for (int i = 0; i < kMeshes; ++i) boxes.push_back(MakeBox(float(i % 100)));
    uint64_t bytes = 0;
    for (auto _ : state) {
        std::vector<OwnBuffers> sets;
        sets.reserve(kMeshes);
        for (const Box& b : boxes) sets.push_back(UploadOwn(b));
        ImmediateContext()->Flush();
        GpuReadback::WaitIdleFence(ImmediateContext(), nullptr);
        state.PauseTiming();
        bytes = 0;
        // Sums the sizes from the buffer descriptions: 840 bytes a box, so 8,400,000 bytes or
        // about 8.01 MiB for the 10,000 sets.
        for (const OwnBuffers& s : sets)
            bytes += s.pos->GetDesc().Size + s.attr->GetDesc().Size + s.idx->GetDesc().Size;
        sets.clear();
        // Dropping the references only queues the Vulkan objects for deletion. Forcing the release
        // here, with the clock stopped, keeps 30,000 deletions from piling up or landing in the
        // next timed pass.
        RenderDevice()->ReleaseStaleResources(true);
        state.ResumeTiming();
    }
    state.counters["buffers"] = double(kMeshes * 3);
    state.counters["MiB"] = double(bytes) / (1 << 20);
}
BENCHMARK(BM_MeshesWithOwnBuffers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The range passes 65504, the largest finite half, so some inputs overflow. About a quarter are
// scaled to at most 0.07 in magnitude, which brings in small values, some below the smallest
// normal half of about 0.000061. The fixed seed gives both conversion benchmarks the same numbers.
std::vector<float> HalfInputs() {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-70000, 70000);
    std::vector<float> v(1 << 20);
    for (float& f : v) f = d(rng) * (rng() % 4 == 0 ? 1e-6f : 1.0f);
    return v;
}

// The target attribute lets this one function use the intrinsics without building the whole file
// for F16C; the CPU that runs it must have the instructions.
__attribute__((target("f16c,avx"))) void F16cConvert(const float* in, uint16_t* out, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
    // Handles the last n % 8 values one at a time. The inputs here hold 2^20 values, a multiple of
    // 8, so the vector loop covers them all.
    for (; i < n; ++i)
        out[i] = uint16_t(_mm_extract_epi16(_mm_cvtps_ph(_mm_set_ss(in[i]), _MM_FROUND_TO_NEAREST_INT), 0));
}

void BM_FloatToHalf(benchmark::State& state) {
    const std::vector<float> in = HalfInputs();
    std::vector<uint16_t> out(in.size()), ref(in.size());
    F16cConvert(in.data(), ref.data(), in.size());
    for (size_t i = 0; i < in.size(); ++i) out[i] = FloatToHalf(in[i]);
    // The comparison is bit for bit, so rounding, overflow and subnormal results all have to match
    // the instruction.
    if (out != ref) return state.SkipWithError("conversion differs from F16C");
    for (auto _ : state) {
        for (size_t i = 0; i < in.size(); ++i) out[i] = FloatToHalf(in[i]);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_FloatToHalf)->Unit(benchmark::kMicrosecond);

void BM_FloatToHalfF16c(benchmark::State& state) {
    const std::vector<float> in = HalfInputs();
    std::vector<uint16_t> out(in.size());
    for (auto _ : state) {
        F16cConvert(in.data(), out.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_FloatToHalfF16c)->Unit(benchmark::kMicrosecond);

using Instance = Oskeldar::Quorvane::Rendering::GpuInstance;

void BM_DynamicFrame100k(benchmark::State& state) {
    if (!Device()) return state.SkipWithError("no Vulkan device");
    constexpr uint32_t kRows = 100000;
    std::vector<Instance> ins(kRows);
    for (uint32_t i = 0; i < kRows; ++i) {
        std::memset(ins[i].matrix, 0, 64);
        // An identity matrix with its translation in elements 12 to 14; element 14 stays 0 until
        // the frame lambda sets it.
        ins[i].matrix[0] = ins[i].matrix[5] = ins[i].matrix[10] = ins[i].matrix[15] = 1;
        ins[i].matrix[12] = float(i);
        ins[i].matrix[13] = float(i % 7);
        ins[i].entity = i + 1;
    }
    auto frame = [&] {
        Git::ClearDynamic();
        for (uint32_t i = 0; i < kRows; ++i) {
            const uint32_t slot = Git::AllocateSlot(0, &ins[i]);
            // Changed after AllocateSlot has seen the instance, so on the first frame the z that
            // is read back can only be right if the deferred write reached the GPU.
            ins[i].matrix[14] = float(i) * 0.5f;  // the frame's new position
            Git::WriteDynamicDeferred(slot, &ins[i]);
        }
        Git::UploadDirty();
    };
    frame();
    const std::vector<uint8_t> gpu = Read(Git::DynamicXforms()->GetBuffer(), 0, uint64_t(kRows) * 48);
    // Samples 101 rows spread over the table. Row i is looked up at record i, so the check also
    // needs AllocateSlot to hand out records in order after a clear.
    for (uint32_t i = 0; i < kRows; i += 997) {
        float r[12];
        std::memcpy(r, gpu.data() + size_t(i) * 48, 48);
        // A record is three rows of four floats with the translation last in each row. Row 997
        // must read 997, 3 and 498.5; these values are exact in a float, so plain inequality is
        // enough.
        if (r[3] != float(i) || r[7] != float(i % 7) || r[11] != float(i) * 0.5f || r[0] != 1)
            return state.SkipWithError("uploaded records differ from the written ones");
    }
    for (auto _ : state) {
        frame();
        ImmediateContext()->Flush();
        GpuReadback::WaitIdleFence(ImmediateContext(), nullptr);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}
BENCHMARK(BM_DynamicFrame100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
