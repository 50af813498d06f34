// The chunk terrain function: the eight-wide sample loop against the scalar one on 1,000
// surface chunks (outputs checked bit-identical first), the sky early out against a full
// build of the same sky chunks (checked equal first), and chunks built per second by the
// build job on 1, 2 and 4 workers.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "Jobs/JobScheduler.h"
#include "Scene/SceneConfig.h"
#include "Terrain/Voxel/TerrainNoise.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelDensity.h"
#include "Terrain/Voxel/VoxelDensityBuild.h"

namespace {

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;

constexpr uint32_t kN = 32, kM = 33;

struct Blobs {
    std::vector<uint16_t> density;
    std::vector<uint8_t> type;
    std::vector<uint64_t> bits;
    Blobs() {
        const ChunkBlobSizes s = BlobSizesFor(kN);
        density.assign(s.samples, 0);
        type.assign(s.samples, 0);
        bits.assign(s.bitmaskBytes / 8, 0);
    }
    bool Build(const float o[3], float columnMax, VoxelDensity::SampleLoop loop) {
        std::fill(bits.begin(), bits.end(), 0);
        return VoxelDensity::BuildChunk(o, kN, kM, density.data(), type.data(), bits.data(), columnMax, loop);
    }
    bool operator==(const Blobs& o) const { return density == o.density && type == o.type && bits == o.bits; }
};

struct Origin {
    float o[3];
};

// Chunks the surface passes through (neither all sky nor all rock), and chunks above the
// surface below the fixed sky height, where only the footprint's maximum says sky.
struct Chunks {
    std::vector<Origin> surface, sky;
    Chunks() {
        TerrainNoise::Reseed(kDefaultTerrainSeed);
        FlatTerrain::Floor() = FlatTerrainFloor{80.0f, 0};
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> cell(-4000, 4000);
        Blobs b;
        while (surface.size() < 1000 || sky.size() < 200) {
            const float x = float(cell(rng) * 32), z = float(cell(rng) * 32);
            const float top = 160.0f * TerrainSurface::MaxOverFootprint(x, z, x + 32, z + 32) + 16.0f;
            for (int layer = 0; layer < 7; ++layer) {
                const Origin c{{x, float(layer * 32), z}};
                if (c.o[1] >= top + 28.0f && sky.size() < 200) sky.push_back(c);
                if (surface.size() < 1000 && c.o[1] + 32 > top - 48 && c.o[1] < top + 28 &&
                    !b.Build(c.o, -1, VoxelDensity::SampleLoop::EightWide))
                    surface.push_back(c);
            }
        }
    }
};
const Chunks& Set() {
    static Chunks c;
    return c;
}

void Abort(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void BM_BuildSurfaceChunk(benchmark::State& state) {
    const auto loop = state.range(0) ? VoxelDensity::SampleLoop::EightWide : VoxelDensity::SampleLoop::Scalar;
    const Chunks& set = Set();
    Blobs a, b;
    for (const Origin& c : set.surface) {
        a.Build(c.o, -1, VoxelDensity::SampleLoop::EightWide);
        b.Build(c.o, -1, VoxelDensity::SampleLoop::Scalar);
        if (!(a == b)) Abort("the eight-wide loop differs from the scalar loop");
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.Build(set.surface[i].o, -1, loop));
        i = (i + 1) % set.surface.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildSurfaceChunk)->Arg(1)->Arg(0)->ArgName("eight_wide")->Unit(benchmark::kMicrosecond);

// A column maximum of 2 puts the top far above any chunk, so the same sky chunk is built in full.
void BM_BuildSkyChunk(benchmark::State& state) {
    const bool early = state.range(0) != 0;
    const Chunks& set = Set();
    Blobs a, b;
    for (const Origin& c : set.sky) {
        if (!a.Build(c.o, -1, VoxelDensity::SampleLoop::EightWide)) Abort("a sky chunk is not uniform");
        b.Build(c.o, 2.0f, VoxelDensity::SampleLoop::EightWide);
        if (!(a == b)) Abort("the sky early out differs from the full build");
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.Build(set.sky[i].o, early ? -1.0f : 2.0f, VoxelDensity::SampleLoop::EightWide));
        i = (i + 1) % set.sky.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildSkyChunk)->Arg(1)->Arg(0)->ArgName("early_out")->Unit(benchmark::kMicrosecond);

// The build job over 64 surface chunks a batch, as the density system schedules it.
void BM_BuildJobChunksPerSecond(benchmark::State& state) {
    const uint32_t workers = uint32_t(state.range(0));
    const Chunks& set = Set();
    constexpr uint32_t kBatch = 64;
    std::vector<Blobs> blobs(kBatch);
    std::vector<DensityWorkItem> items(kBatch);
    Blobs reference;
    JobScheduler::Init(workers);
    size_t next = 0;
    bool checked = false;
    for (auto _ : state) {
        for (uint32_t k = 0; k < kBatch; ++k) {
            const Origin& c = set.surface[(next + k) % set.surface.size()];
            DensityWorkItem& it = items[k];
            std::memcpy(it.origin, c.o, sizeof c.o);
            it.density = blobs[k].density.data();
            it.type = blobs[k].type.data();
            it.bitmask = blobs[k].bits.data();
            it.columnMax = -1;
        }
        BuildJob job;
        job.items = items.data();
        job.n = kN;
        job.m = kM;
        job.bitmaskBytes = BlobSizesFor(kN).bitmaskBytes;
        JobScheduler::Wait(JobScheduler::ScheduleParallelFor(job, kBatch, 1, DensityAccess::Make()));
        if (!checked) {
            state.PauseTiming();
            for (uint32_t k = 0; k < kBatch; ++k) {
                reference.Build(items[k].origin, -1, VoxelDensity::SampleLoop::Scalar);
                if (!(reference == blobs[k])) Abort("a job-built chunk differs from the scalar build");
            }
            checked = true;
            state.ResumeTiming();
        }
        next += kBatch;
    }
    JobScheduler::Shutdown();
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BuildJobChunksPerSecond)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->ArgName("workers")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
