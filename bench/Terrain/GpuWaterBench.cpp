// One GPU water dispatch (field, marching cubes, arguments) on lavapipe for a pond chunk and
// a chunk full of water, its GPU time from the water's duration-query ring, against the
// CPU water surface of the same block. The two surfaces are checked equal (triangle count
// and total area) before any timing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Jobs/JobScheduler.h"
#include "Terrain/GpuWater/GpuWater.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelWaterMesh.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderStateCache.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
namespace GW = Oskeldar::Quorvane::Terrain::GpuWater;
namespace V = Oskeldar::Quorvane::Terrain::Voxel;

namespace {

// Cells along one chunk side. Corner samples need kN + 1 = 33 per side, and the fill bytes need kN
// + 2 = 34 because they carry one extra layer of blocks on both ends.
constexpr uint32_t kN = 32;

// The input of both meshers. density holds the half floats that are uploaded, and densities holds
// those same halves widened for the CPU build. ok stays false until the wet cells have a box.
struct Block {
    std::vector<uint8_t> fill;
    std::vector<uint16_t> density;
    std::vector<float> densities;
    V::WaterBox box{};
    bool ok = false;
};

// The bit pattern of the nearest half float, taken out by memcpy so that no pointer of the wrong
// type is read. 1.0f gives 0x3C00.
uint16_t Half(float f) {
    const _Float16 h = static_cast<_Float16>(f);
    uint16_t b;
    std::memcpy(&b, &h, 2);
    return b;
}

Block MakeBlock(bool full) {
    Block b;
    // L spans block coordinates -1 to 32, and m spans corner coordinates 0 to 32.
    const uint32_t L = kN + 2, m = kN + 1;
    b.fill.assign(size_t(L) * L * L, 0);
    b.density.resize(size_t(m) * m * m);
    b.densities.resize(b.density.size());
    for (uint32_t x = 0; x < m; ++x)
        for (uint32_t z = 0; z < m; ++z) {
            // For the pond the ground is a bowl: height 4 at the centre (16, 16), rising with the
            // square of the distance to 20 at radius 12, and flat beyond that.
            const float r = std::hypot(float(x) - 16.0f, float(z) - 16.0f) / 12.0f;
            const float h = full ? 1.0f : 4.0f + 16.0f * std::min(1.0f, r * r);
            for (uint32_t y = 0; y < m; ++y) {
                const size_t i = V::SampleIndex(m, x, y, z);
                // Density is positive in the ground and negative above it. The quarter keeps the
                // zero crossing off the samples at whole heights: with h = 4, the sample at y = 4
                // is 0.25 and the one at y = 5 is -0.75.
                b.density[i] = Half(std::clamp(h - float(y) + 0.25f, -1.0f, 1.0f));
                _Float16 back;
                std::memcpy(&back, &b.density[i], 2);
                // The CPU gets the value after rounding to half. With the unrounded float the two
                // surfaces would start from slightly different ground, and their areas would drift
                // apart.
                b.densities[i] = float(back);
            }
        }
    for (int x = -1; x <= int(kN); ++x)
        for (int z = -1; z <= int(kN); ++z)
            for (int y = -1; y <= int(kN); ++y) {
                // The pond is a cylinder of radius 11 that runs into the bowl. The ground passes y
                // = 12 at a radius of about 8.5, so the outer wet blocks lie under it.
                const bool wet = full ? y >= 1 : (y >= 4 && y <= 12 && std::hypot(x - 16.0f, z - 16.0f) < 11.0f);
                // The pond's top layer is partly full, 150 of 255, so the fill values matter there
                // and not just wet against dry.
                if (wet) b.fill[V::VoxelWaterMesh::BlockIndex(kN, x, y, z)] = (!full && y == 12) ? 150 : 255;
            }
    GW::CellBox cb{};
    // With no bounds the block is returned with ok still false, and Prepared then leaves the case
    // unusable.
    if (!GW::CellBounds(b.fill.data(), kN, cb)) return b;
    b.box = {cb.v[0], cb.v[1], cb.v[2], cb.v[3], cb.v[4], cb.v[5]};
    b.ok = true;
    return b;
}

// Copies the first size bytes of a GPU buffer to the CPU and stalls until they are there, so it
// belongs outside timed loops. The result is empty if the staging buffer or its mapping fails.
std::vector<uint8_t> Read(IBuffer* src, uint64_t size) {
    BufferDesc d;
    d.Name = "bench read-back";
    d.Size = size;
    d.Usage = USAGE_STAGING;
    d.CPUAccessFlags = CPU_ACCESS_READ;
    RefCntAutoPtr<IBuffer> staging;
    RenderDevice()->CreateBuffer(d, nullptr, &staging);
    std::vector<uint8_t> out;
    if (!staging) return out;
    ImmediateContext()->CopyBuffer(src, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION, staging, 0, size,
                                   RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // CopyBuffer only records the copy. It has to be submitted and finished before the map, or the
    // bytes read could be from before the copy.
    ImmediateContext()->Flush();
    ImmediateContext()->WaitForIdle();
    void* p = nullptr;
    ImmediateContext()->MapBuffer(staging, MAP_READ, MAP_FLAG_NONE, p);
    if (p) out.assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + size);
    ImmediateContext()->UnmapBuffer(staging, MAP_READ);
    return out;
}

// Half the length of the cross product of two edges, so the winding does not matter. The corners
// (0,0,0), (1,0,0) and (0,1,0) give 0.5.
double Area(const float* a, const float* b, const float* c) {
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double x = u[1] * w[2] - u[2] * w[1], y = u[2] * w[0] - u[0] * w[2], z = u[0] * w[1] - u[1] * w[0];
    return 0.5 * std::sqrt(x * x + y * y + z * z);
}

// ok becomes true only at the end of Prepared, after the surfaces agree. Both benchmarks skip when
// it is false.
struct Case {
    Block block;
    uint32_t slot = 0;
    bool ok = false;
};

bool StartDevice() {
    // The lambda runs once for the process, and a failure is remembered too: later callers get
    // false without another attempt.
    static const bool started = [] {
        const std::string dir = (std::filesystem::temp_directory_path() / "qv-gpu-water-bench").string();
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
        JobScheduler::Init(1);
        SetRenderProfile(0);
        SetEngineRootDirectory(QV_GPU_WATER_SHADER_ROOT);
        GraphicsDevice::BeginCreatingDevice();
        GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 64, 64);
        JoinDeviceTask();
        // The kernels are created only when there is a device to create them on.
        return RenderDevice() && GW::CreateKernels();
    }();
    return started;
}

// The slot's surface against the CPU's: same triangle count, total area within 1e-4.
Case& Prepared(bool full) {
    static Case cases[2];
    static bool done[2] = {false, false};
    Case& c = cases[full];
    if (done[full]) return c;
    // Set before the work, so a case that fails halfway is not tried again for the other
    // benchmark.
    done[full] = true;
    if (!StartDevice()) return c;
    c.block = MakeBlock(full);
    // The pond and the full chunk have a slot each, so preparing one leaves the buffers of the
    // other alone.
    c.slot = full ? 1 : 0;
    if (!c.block.ok) return c;
    GW::GpuWaterChunkSlot& s = GW::GpuWaterChunkSlots()[c.slot];
    if (!GW::EnsureBuffers(s, kN)) return c;
    GpuCompute::UpdateBuffer(s.buffers[GW::kCurrFill], c.block.fill.data(), c.block.fill.size());
    GpuCompute::UpdateBuffer(s.buffers[GW::kDensity], c.block.density.data(), c.block.density.size() * 2);
    s.hasWater = 1;
    const int32_t box[6] = {c.block.box.x0, c.block.box.x1, c.block.box.y0, c.block.box.y1, c.block.box.z0,
                            c.block.box.z1};
    std::memcpy(s.cellBox, box, sizeof box);
    GW::Dispatch(c.slot, 1.0f);
    // The first 32-bit word of the arguments is the vertex count, which gives the size of the next
    // read.
    std::vector<uint8_t> args = Read(s.buffers[GW::kArgs], 16);
    if (args.size() != 16) return c;
    uint32_t vertices = 0;
    std::memcpy(&vertices, args.data(), 4);
    // Twelve bytes are one vertex of three floats.
    const std::vector<uint8_t> soup = Read(s.buffers[GW::kSoup], uint64_t(vertices) * 12);
    const float origin[3] = {0, 0, 0};
    V::ChunkSurface cpu;
    V::VoxelWaterMesh::Build(kN, c.block.densities.data(), nullptr, origin, false, nullptr, cpu, true,
                             c.block.fill.data(), &c.block.box);
    // The GPU soup repeats a vertex for each triangle that uses it, so its vertex count is
    // compared with the CPU's index count. Zero is refused, or two empty surfaces would pass.
    if (cpu.indices.size() != vertices || vertices == 0) return c;
    double gpuArea = 0, cpuArea = 0;
    const float* g = reinterpret_cast<const float*>(soup.data());
    // Nine floats make a triangle, so triangle 2 starts at float 18. Summing areas makes the check
    // independent of the order in which triangles were written.
    for (uint32_t t = 0; t < vertices / 3; ++t) gpuArea += Area(g + 9 * t, g + 9 * t + 3, g + 9 * t + 6);
    for (size_t t = 0; t < cpu.indices.size() / 3; ++t)
        cpuArea += Area(&cpu.positions[3 * cpu.indices[3 * t]], &cpu.positions[3 * cpu.indices[3 * t + 1]],
                        &cpu.positions[3 * cpu.indices[3 * t + 2]]);
    c.ok = std::fabs(gpuArea - cpuArea) <= 1e-4 * cpuArea;
    return c;
}

// GPU time of each dispatch from the meter ring, as manual time.
void BM_GpuWaterDispatch(benchmark::State& state) {
    Case& c = Prepared(state.range(0) != 0);
    if (!c.ok) return state.SkipWithError("device, kernels or the surface check failed");
    GW::GpuWaterStats before;
    GW::Stats(before);
    for (auto _ : state) {
        GW::Detail::MeterBegin();
        GW::Dispatch(c.slot, 1.0f);
        GW::Detail::MeterEnd();
        // The duration can be polled only after the GPU has finished, hence submit, wait, then
        // poll.
        ImmediateContext()->Flush();
        ImmediateContext()->WaitForIdle();
        GW::Detail::MeterPoll();
        GW::GpuWaterStats s;
        GW::Stats(s);
        // The library expects seconds: 250 microseconds are passed as 0.00025.
        state.SetIterationTime(double(s.lastGpuMicros) * 1e-6);
    }
    GW::GpuWaterStats after;
    GW::Stats(after);
    // Samples gained during this run. Set beside the iteration count, it shows whether each
    // dispatch delivered a measurement.
    state.counters["gpu_samples"] = double(after.gpuTimeSamples - before.gpuTimeSamples);
}
// With manual time the flush, the wait and the poll stay out of the reported figure.
BENCHMARK(BM_GpuWaterDispatch)->Arg(0)->ArgName("full")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GpuWaterDispatch)->Arg(1)->ArgName("full")->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_CpuWaterBuild(benchmark::State& state) {
    Case& c = Prepared(state.range(0) != 0);
    if (!c.ok) return state.SkipWithError("device, kernels or the surface check failed");
    const float origin[3] = {0, 0, 0};
    V::ChunkSurface out;
    for (auto _ : state) {
        // The same arguments as the build in Prepared, so what is timed is the surface that was
        // checked.
        V::VoxelWaterMesh::Build(kN, c.block.densities.data(), nullptr, origin, false, nullptr, out, true,
                                 c.block.fill.data(), &c.block.box);
        benchmark::DoNotOptimize(out.indices.data());
    }
}
BENCHMARK(BM_CpuWaterBuild)->Arg(0)->ArgName("full")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CpuWaterBuild)->Arg(1)->ArgName("full")->Unit(benchmark::kMicrosecond);

}  // namespace
