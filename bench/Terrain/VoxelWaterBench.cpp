// The voxel water step on a lake of 4096 active sub-blocks (a 256 x 32 x 256 basin whose
// western half is a wall of water): the serial step against the parallel step on 2 and 4
// workers, after checking that 40 steps of each leave the same store byte for byte. Counters:
// the share of the 40 ms step budget one step takes, and the bytes a brick costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "Jobs/JobScheduler.h"
#include "Scene/RuntimeResets.h"
#include "Terrain/Voxel/VoxelWater.h"

namespace {

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;

constexpr int32_t kSide = 256, kDepth = 32;

const VoxelTerrainChunkView& NoChunks() {
    static VoxelTerrainChunkView view;
    return view;
}

// Empties the store and lays out the basin and its water, every sub-block awake.
void Lake() {
    WaterFlowState::Reset();
    ResetChunkStoreAndWaterTables();
    FluidOverflowCheckArmed() = 0;
    ChunkStore& store = ChunkStore::Instance();
    for (int32_t x0 = 0; x0 < kSide; x0 += 8)
        for (int32_t z0 = 0; z0 < kSide; z0 += 8)
            for (int32_t y0 = 0; y0 < kDepth; y0 += 8) {
                const uint64_t key = BrickKeyOf(x0, y0, z0);
                const int s = SubBlockIndex(x0, y0, z0);
                FluidCapBrick& c = WaterFlowState::ChunkTable()[key];
                c.cap[s] = std::make_unique<uint8_t[]>(512);
                std::memset(c.cap[s].get(), 255, 512);
                c.computedMask |= uint64_t(1) << s;
                FluidFillBrick& b = store.bricks[key];
                std::memset(b.EnsureSubBlock(s), x0 < kSide / 2 ? 255 : 0, 512);
                store.WakeSubBlock(SubBlockAddress(key, s));
            }
}

std::vector<uint8_t> Dump() {
    std::vector<uint8_t> out;
    std::vector<uint64_t> keys;
    for (const auto& [k, b] : ChunkStore::Instance().bricks) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    for (uint64_t k : keys) {
        const FluidFillBrick& b = ChunkStore::Instance().bricks[k];
        const uint8_t* head = reinterpret_cast<const uint8_t*>(&b.allocatedMask);
        out.insert(out.end(), head, head + 16);
        out.insert(out.end(), b.quiet, b.quiet + 64);
        for (int s = 0; s < 64; ++s)
            if (b.fill[s]) out.insert(out.end(), b.fill[s].get(), b.fill[s].get() + 512);
    }
    return out;
}

void Step(bool parallel) {
    std::unordered_set<uint64_t> chunks;
    if (parallel)
        VoxelWaterFlowSystem::SimulateParallel(ChunkStore::Instance(), NoChunks(), 32, 0, &chunks, 0.04f);
    else
        VoxelWaterFlowSystem::SimulateSerial(ChunkStore::Instance(), NoChunks(), 32, 0, &chunks, 0.04f);
}

void CheckSame(uint32_t workers) {
    Lake();
    for (int i = 0; i < 40; ++i) Step(false);
    const std::vector<uint8_t> serial = Dump();
    JobScheduler::Init(workers);
    Lake();
    for (int i = 0; i < 40; ++i) Step(true);
    JobScheduler::Shutdown();
    if (Dump() != serial) {
        std::fprintf(stderr, "parallel step on %u workers differs from the serial step\n", workers);
        std::abort();
    }
}

void BM_WaterStep(benchmark::State& state) {
    const uint32_t workers = uint32_t(state.range(0));
    if (workers) CheckSame(workers);
    if (workers) JobScheduler::Init(workers);
    Lake();
    int sinceReset = 0;
    double seconds = 0;
    int64_t steps = 0;
    for (auto _ : state) {
        if (++sinceReset > 60) {  // keep the dam breaking: the water settles after a while
            state.PauseTiming();
            Lake();
            sinceReset = 1;
            state.ResumeTiming();
        }
        const auto t0 = std::chrono::steady_clock::now();
        Step(workers != 0);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++steps;
    }
    size_t bricks = 0, arrays = 0;
    for (const auto& [k, b] : ChunkStore::Instance().bricks) {
        ++bricks;
        arrays += size_t(__builtin_popcountll(b.allocatedMask));
    }
    state.counters["budget_share"] = (seconds / double(steps)) / 0.04;
    state.counters["bytes_per_brick"] = double(bricks * sizeof(FluidFillBrick) + arrays * 512) / double(bricks);
    if (workers) JobScheduler::Shutdown();
}
BENCHMARK(BM_WaterStep)->Arg(0)->Arg(2)->Arg(4)->ArgName("workers")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
