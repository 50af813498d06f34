// The block water kernels of one step over 64 and 512 active chunks of a lake poured on a
// stepped floor: serial against 4 workers, after checking that 40 steps of each leave the same
// levels byte for byte. A step runs one checkerboard colour in its four waves; the masks are
// merged after each step as the flow's commit merges them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <tuple>
#include <vector>

#include "Jobs/JobScheduler.h"
#include "Scene/RuntimeResets.h"
#include "Terrain/Voxel/BlockWaterKernel.h"

namespace {

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;

constexpr int32_t kN = 32;
constexpr uint32_t kM = kN + 1;

struct Chunk {
    std::vector<uint8_t> types;
    BlockWaterChunk water;
};

struct Lake {
    std::map<std::tuple<int, int, int>, Chunk> chunks;
    int sx = 0, sy = 0, sz = 0;

    // sx x sy x sz chunks; a floor that climbs by one cell every 8 columns, water at 120 over
    // the western half up to y = 20 of the lowest layer.
    void Build(int x, int y, int z) {
        sx = x, sy = y, sz = z;
        chunks.clear();
        for (int X = 0; X < sx; ++X)
            for (int Y = 0; Y < sy; ++Y)
                for (int Z = 0; Z < sz; ++Z) {
                    Chunk& c = chunks[{X, Y, Z}];
                    c.types.assign(size_t(kM) * kM * kM, 0);
                    c.water.levels.assign(c.types.size(), 0);
                    for (uint64_t& w : c.water.activeColumns) w = ~uint64_t(0);
                    for (uint32_t lx = 0; lx < kM; ++lx)
                        for (uint32_t lz = 0; lz < kM; ++lz)
                            for (uint32_t ly = 0; ly < kM; ++ly) {
                                const int wx = X * kN + int(lx), wy = Y * kN + int(ly);
                                const uint32_t i = (lx * kM + lz) * kM + ly;
                                if (wy < 2 + wx / 8 % 6) c.types[i] = 3;
                                else if (wx < sx * kN / 2 && wy < 20) c.types[i] = 5, c.water.levels[i] = 120;
                            }
                }
    }
    Chunk* Find(int X, int Y, int Z) {
        auto it = chunks.find({X, Y, Z});
        return it == chunks.end() ? nullptr : &it->second;
    }
    void Step(uint32_t step) {
        std::vector<BlockWaterChunkJob> jobs;
        const int d[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        for (auto& [k, c] : chunks) {
            const auto [X, Y, Z] = k;
            if (uint32_t((X + Y + Z) & 1) != (step & 1)) continue;
            BlockWaterChunkJob job;
            job.key = ChunkKey::Pack(X, Y, Z);
            job.chunk = &c.water;
            job.types = c.types.data();
            job.n = kN;
            job.stepCounter = step;
            for (int s = 0; s < 6; ++s)
                if (Chunk* nb = Find(X + d[s][0], Y + d[s][1], Z + d[s][2]))
                    job.slots[s] = {&nb->water, nb->types.data(), ChunkKey::Pack(X + d[s][0], Y + d[s][1], Z + d[s][2]),
                                    true};
            jobs.push_back(std::move(job));
        }
        RunBlockWaterWaves(jobs);
        for (auto& [k, c] : chunks) c.water.MergePending();
    }
    std::vector<uint8_t> Levels() const {
        std::vector<uint8_t> out;
        for (const auto& [k, c] : chunks) out.insert(out.end(), c.water.levels.begin(), c.water.levels.end());
        return out;
    }
};

void Shape(int chunks, int& x, int& y, int& z) {
    if (chunks == 64) x = 8, y = 1, z = 8;
    else x = 16, y = 2, z = 16;
}

void CheckSame(int chunks) {
    int x, y, z;
    Shape(chunks, x, y, z);
    Lake serial, parallel;
    serial.Build(x, y, z);
    for (uint32_t s = 0; s < 40; ++s) serial.Step(s);
    JobScheduler::Init(4);
    parallel.Build(x, y, z);
    for (uint32_t s = 0; s < 40; ++s) parallel.Step(s);
    JobScheduler::Shutdown();
    if (serial.Levels() != parallel.Levels()) {
        std::fprintf(stderr, "%d chunks: the steps on 4 workers differ from the serial steps\n", chunks);
        std::abort();
    }
}

void BM_BlockWaterStep(benchmark::State& state) {
    const int chunks = int(state.range(0));
    const uint32_t workers = uint32_t(state.range(1));
    if (workers) CheckSame(chunks);
    int x, y, z;
    Shape(chunks, x, y, z);
    Lake lake;
    lake.Build(x, y, z);
    if (workers) JobScheduler::Init(workers);
    uint32_t step = 0;
    for (auto _ : state) {
        if (step == 200) {  // keep water moving: a lake settles
            state.PauseTiming();
            lake.Build(x, y, z);
            step = 0;
            state.ResumeTiming();
        }
        lake.Step(step++);
    }
    if (workers) JobScheduler::Shutdown();
}
BENCHMARK(BM_BlockWaterStep)
    ->Args({64, 0})
    ->Args({64, 4})
    ->Args({512, 0})
    ->Args({512, 4})
    ->ArgNames({"chunks", "workers"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
