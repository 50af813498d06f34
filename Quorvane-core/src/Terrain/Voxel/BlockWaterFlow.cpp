#include "Terrain/Voxel/BlockWaterFlow.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/FrameClock.h"
#include "Scene/SceneConfig.h"
#include "Terrain/Voxel/VoxelEditInput.h"
#include "Terrain/Voxel/VoxelMarchingCubesMeshing.h"
#include "Terrain/Voxel/VoxelWater.h"
#include "graphics/SkySettings.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

namespace {
[[maybe_unused]] const bool kProvided = Systems::ProvideSystemClass(
    "VoxelBlockWaterFlowSystem", &Systems::MakeSystemOf<VoxelBlockWaterFlowSystem>);

namespace State = BlockWaterFlowState;

int64_t RowOf(const VoxelTerrainChunkView& view, int32_t n, int32_t cx, int32_t cy, int32_t cz) {
    const int64_t row = VoxelChunkIndex::Find({float(cx * n), float(cy * n), float(cz * n)});
    return row >= 0 && uint64_t(row) < view.rows ? row : -1;
}

bool Built(const VoxelTerrainChunkView& view, int64_t row) {
    return row >= 0 && view.tags && (view.tags[row] & kDensityBuilt);
}

// The row's type blob when it holds exactly a chunk of size n; the blob is the row's own
// memory, written in place.
uint8_t* WritableTypes(const VoxelTerrainChunkView& view, int64_t row, int32_t n) {
    return row < 0 ? nullptr : const_cast<uint8_t*>(ChunkTypes(view, uint64_t(row), n));
}

inline bool Open(uint8_t t) { return t == 0 || t == 5; }

// Brings a cell's type in line with its level: 5 when wet, 0 when dry, solid blocks left.
bool MatchTypeToLevel(const VoxelTerrainChunkView& view, int32_t n, int32_t cx, int32_t cy, int32_t cz,
                      uint8_t* types, uint32_t index, uint8_t level) {
    const uint8_t want = level ? 5 : 0;
    if (types[index] == want || !Open(types[index])) return false;
    types[index] = want;
    MirrorTypeToOverlaps(view, n, cx, cy, cz, index, want);
    return true;
}

uint32_t Commit(const VoxelTerrainChunkView& view, int32_t n, BlockWaterChunkJob& job) {
    State::RainPool() += job.evaporated;
    int32_t cx = 0, cy = 0, cz = 0;
    ChunkKey::Unpack(job.key, &cx, &cy, &cz);
    uint8_t* types = WritableTypes(view, RowOf(view, n, cx, cy, cz), n);
    uint32_t changed = 0;
    if (types)
        for (uint32_t i : job.changedCells)
            changed += MatchTypeToLevel(view, n, cx, cy, cz, types, i, job.chunk->levels[i]);
    const uint8_t f = job.edgeFlags;
    auto& set = State::ChunkSet();
    if (f & 1) set.insert(ChunkKey::Pack(cx - 1, cy, cz));
    if (f & 2) set.insert(ChunkKey::Pack(cx + 1, cy, cz));
    if (f & 4) set.insert(ChunkKey::Pack(cx, cy, cz - 1));
    if (f & 8) set.insert(ChunkKey::Pack(cx, cy, cz + 1));
    for (int xb = 0; xb < 2; ++xb)
        for (int zb = 0; zb < 2; ++zb)
            if ((f & (1 << xb)) && (f & (4 << zb))) set.insert(ChunkKey::Pack(cx + (xb ? 1 : -1), cy, cz + (zb ? 1 : -1)));
    const uint32_t e = uint32_t(n) + 1;
    for (const BlockWaterCrossWrite& cw : job.crossWrites) {
        auto it = State::ChunkMap().find(cw.key);
        if (it == State::ChunkMap().end()) continue;
        it->second.MarkColumn(int32_t(cw.index / (e * e)), int32_t((cw.index / e) % e), n);
        State::ActiveChunks().insert(cw.key);
        set.insert(cw.key);
        State::SettleCounts()[cw.key] = 0;
        int32_t nx = 0, ny = 0, nz = 0;
        ChunkKey::Unpack(cw.key, &nx, &ny, &nz);
        if (uint8_t* nt = WritableTypes(view, RowOf(view, n, nx, ny, nz), n))
            if (cw.index < it->second.levels.size())
                MatchTypeToLevel(view, n, nx, ny, nz, nt, cw.index, it->second.levels[cw.index]);
    }
    return changed;
}

uint32_t Lcg(uint32_t r) { return r * 1664525u + 1013904223u; }

}  // namespace

uint64_t BlockWaterRegionKey(int32_t x, int32_t z) { return ChunkKey::Pack(FloorDivide(x, 64), 0, FloorDivide(z, 64)); }

bool WriteOverlapType(const VoxelTerrainChunkView& view, int32_t n, int32_t cx, int32_t cy, int32_t cz,
                      uint32_t index, uint8_t type) {
    uint8_t* types = WritableTypes(view, RowOf(view, n, cx, cy, cz), n);
    if (!types) return false;
    types[index] = type;
    State::ChunkSet().insert(ChunkKey::Pack(cx, cy, cz));
    return true;
}

void MirrorTypeToOverlaps(const VoxelTerrainChunkView& view, int32_t n, int32_t cx, int32_t cy, int32_t cz,
                          uint32_t index, uint8_t type) {
    const uint32_t e = uint32_t(n) + 1;
    const uint32_t x = index / (e * e), z = (index / e) % e, y = index % e;
    if (x == 0) WriteOverlapType(view, n, cx - 1, cy, cz, SampleIndex(e, uint32_t(n), y, z), type);
    if (y == 0) WriteOverlapType(view, n, cx, cy - 1, cz, SampleIndex(e, x, uint32_t(n), z), type);
    if (z == 0) WriteOverlapType(view, n, cx, cy, cz - 1, SampleIndex(e, x, y, uint32_t(n)), type);
}

bool BlockWaterNeighbourhoodBusy(const VoxelTerrainChunkView& view, int32_t n, int32_t cx, int32_t cy, int32_t cz) {
    if (!ChunkBusyCallback || !view.entityId) return false;
    static constexpr int32_t kAround[11][3] = {{0, 0, 0},  {1, 0, 0},  {-1, 0, 0}, {0, 1, 0},  {0, -1, 0}, {0, 0, 1},
                                               {0, 0, -1}, {1, 0, 1},  {1, 0, -1}, {-1, 0, 1}, {-1, 0, -1}};
    for (const auto& d : kAround) {
        const int64_t row = RowOf(view, n, cx + d[0], cy + d[1], cz + d[2]);
        if (row >= 0 && ChunkBusyCallback(view.entityId[row])) return true;
    }
    return false;
}

uint64_t PlaceBlockRain(const VoxelTerrainChunkView& view, int32_t n, uint32_t& rainSeed) {
    BlockWaterReservoir& res = State::RainReservoir();
    const uint32_t e = uint32_t(n) + 1;
    uint64_t all = 0;
    for (auto& [regionKey, amount] : res.amounts) {
        if (amount < kRainThreshold) continue;
        int32_t rx = 0, ry = 0, rz = 0;
        ChunkKey::Unpack(regionKey, &rx, &ry, &rz);
        const uint64_t budget = std::min<uint64_t>(amount, kRainPerStep);
        uint64_t placed = 0;
        for (int attempt = 0; attempt < 8 && placed < budget; ++attempt) {
            const uint32_t r1 = Lcg(rainSeed), r2 = Lcg(r1);
            rainSeed = r2;
            const int32_t x = rx * 64 + int32_t((r1 >> 8) & 63), z = rz * 64 + int32_t((r2 >> 8) & 63);
            const int32_t cx = FloorDivide(x, n), cz = FloorDivide(z, n);
            const uint32_t lx = uint32_t(x - cx * n), lz = uint32_t(z - cz * n);
            for (int32_t cy = 4; cy >= 0; --cy) {
                const int64_t row = RowOf(view, n, cx, cy, cz);
                if (!Built(view, row)) continue;
                if (BlockWaterNeighbourhoodBusy(view, n, cx, cy, cz)) break;  // the try fails
                uint8_t* types = WritableTypes(view, row, n);
                if (!types) continue;
                int32_t y = n - 1;
                while (y >= 0 && types[SampleIndex(e, lx, uint32_t(y), lz)] == 0) --y;
                if (y < 0) continue;
                uint32_t target = SampleIndex(e, lx, uint32_t(y), lz);
                if (types[target] != 5) {
                    if (y + 1 >= n) continue;
                    target = SampleIndex(e, lx, uint32_t(y + 1), lz);
                }
                const uint64_t key = ChunkKey::Pack(cx, cy, cz);
                BlockWaterChunk& c = State::GetOrCreateChunk(key, types, e * e * e, n);
                if (!Open(types[target])) break;
                const uint64_t room = c.levels[target] >= 120 ? 0 : 120 - c.levels[target];
                const uint64_t drop = std::min(budget - placed, room);
                if (drop == 0) break;
                c.levels[target] = uint8_t(c.levels[target] + drop);
                placed += drop;
                types[target] = 5;
                c.MarkColumn(int32_t(lx), int32_t(lz), n);
                c.MergePending();
                MirrorTypeToOverlaps(view, n, cx, cy, cz, target, 5);
                ClearChunkPendingFlag(view, uint64_t(row));
                State::ActiveChunks().insert(key);
                State::ChunkSet().insert(key);
                State::SettleCounts()[key] = 0;
                break;
            }
        }
        amount -= placed;
        res.pendingTotal -= std::min(res.pendingTotal, placed);
        res.placedTotal += placed;
        all += placed;
    }
    return all;
}

void VoxelBlockWaterFlowSystem::Tick() {
    if (const VoxelTerrainConfiguration* c = VoxelTerrainConfiguration::Active(); c && c->textureArray)
        PourSceneWaterSources(true, c->chunkSize);
    if (!State::Enabled()) return;
    const VoxelTerrainConfiguration* cfg = VoxelTerrainConfiguration::Active();
    if (!cfg || cfg->chunkSize == 0) return;
    BlockWaterStats& stats = State::Stats();
    if (!(stats.rateHz > 0.0f)) return;
    const float interval = 1.0f / (2.0f * stats.rateHz);
    stepClock = std::min(stepClock + GetDeltaTime(), 4.0f * interval);
    // The tolerance keeps a backlog of exactly four intervals at four steps despite rounding.
    for (int steps = 0; steps < 4 && stepClock >= interval * (1.0f - 1e-5f); ++steps) {
        stepClock = std::max(0.0f, stepClock - interval);
        TickOnce(cfg->chunkSize, stats);
    }
}

void VoxelBlockWaterFlowSystem::TickOnce(int32_t n, BlockWaterStats& stats) {
    ++stepCounter;
    const uint32_t parity = stepCounter & 1;
    VoxelTerrainChunkView view;
    if (!VoxelTerrainChunkColumns::Bind(view)) return;

    float cam[3] = {};
    const bool haveCamera = TryGetActiveCameraPosition(cam[0], cam[1], cam[2]);
    if (haveCamera) {
        const uint64_t region = BlockWaterRegionKey(int32_t(cam[0]), int32_t(cam[2]));
        BlockWaterReservoir& res = State::RainReservoir();
        if (State::RainPool() > 0) {
            const uint64_t feed = std::min(State::RainPool(), kReservoirFeedPerStep);
            State::RainPool() -= feed;
            res.amounts[region] += feed;
            res.pendingTotal += feed;
        }
        auto it = res.amounts.find(region);
        const double m = it == res.amounts.end() ? 0.0 : double(it->second);
        float& param = Graphics::SkyDayNightSettings().shaderParamC;
        const float goal = float(std::min(1.0, m / double(kRainThreshold)));
        param += (goal - param) * 0.01f;
    }
    PlaceBlockRain(view, n, rainSeed);

    if (State::ActiveChunks().empty()) {
        stats.movedLastStep = 0;
        stats.activeChunks = 0;
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::vector<uint64_t> keys(State::ActiveChunks().begin(), State::ActiveChunks().end());
    const float r2 = stats.simRadius * stats.simRadius;
    const uint32_t count = (uint32_t(n) + 1) * (uint32_t(n) + 1) * (uint32_t(n) + 1);
    std::vector<uint64_t> removal;
    std::vector<BlockWaterChunkJob> jobs;
    auto settle = [&](uint64_t key) {
        if (++State::SettleCounts()[key] >= stats.settleSteps) removal.push_back(key);
    };
    static constexpr int32_t kFace[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (uint64_t key : keys) {
        int32_t cx = 0, cy = 0, cz = 0;
        ChunkKey::Unpack(key, &cx, &cy, &cz);
        if (uint32_t((cx + cy + cz) & 1) != parity) continue;
        if (haveCamera) {
            const float dx = float(cx * n) + float(n / 2) - cam[0], dz = float(cz * n) + float(n / 2) - cam[2];
            if (dx * dx + dz * dz > r2) continue;
        }
        const int64_t row = RowOf(view, n, cx, cy, cz);
        if (row < 0) {
            removal.push_back(key);
            continue;
        }
        if (!Built(view, row) || BlockWaterNeighbourhoodBusy(view, n, cx, cy, cz)) continue;
        const uint8_t* types = ChunkTypes(view, uint64_t(row), n);
        if (!types) continue;
        BlockWaterChunkJob job;
        job.key = key;
        job.chunk = &State::GetOrCreateChunk(key, types, count, n);
        job.types = types;
        job.n = n;
        job.stepCounter = stepCounter;
        // Above 32 voxels the masks cover nothing: such a chunk is stepped until the settle
        // rule finds it still.
        if (n <= 32 && std::all_of(std::begin(job.chunk->activeColumns), std::end(job.chunk->activeColumns),
                                   [](uint64_t w) { return w == 0; }) &&
            std::all_of(std::begin(job.chunk->pendingColumns), std::end(job.chunk->pendingColumns),
                        [](uint64_t w) { return w == 0; })) {
            settle(key);
            continue;
        }
        for (int s = 0; s < 6; ++s) {
            const int32_t nx = cx + kFace[s][0], ny = cy + kFace[s][1], nz = cz + kFace[s][2];
            const int64_t nr = RowOf(view, n, nx, ny, nz);
            if (!Built(view, nr)) continue;
            const uint8_t* nt = ChunkTypes(view, uint64_t(nr), n);
            if (!nt) continue;
            const uint64_t nk = ChunkKey::Pack(nx, ny, nz);
            job.slots[s] = {&State::GetOrCreateChunk(nk, nt, count, n), nt, nk, true};
        }
        jobs.push_back(std::move(job));
    }
    RunBlockWaterWaves(jobs);
    uint64_t total = 0;
    for (BlockWaterChunkJob& job : jobs) {
        const uint32_t changed = Commit(view, n, job);
        BlockWaterChunk& c = *job.chunk;
        for (int i = 0; i < 16; ++i) {
            c.activeColumns[i] = c.pendingColumns[i];
            c.pendingColumns[i] = 0;
        }
        total += job.moved;
        if (job.moved || changed) {
            State::ChunkSet().insert(job.key);
            State::SettleCounts()[job.key] = 0;
        } else {
            settle(job.key);
        }
    }
    for (uint64_t key : removal) {
        State::ActiveChunks().erase(key);
        State::SettleCounts().erase(key);
    }
    stats.movedLastStep = uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFu));
    stats.activeChunks = uint32_t(State::ActiveChunks().size());
    stats.lastStepMicros = uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
