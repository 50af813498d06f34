#include "Terrain/Voxel/BlockWaterKernel.h"

#include <algorithm>

namespace Oskeldar::Quorvane::Terrain::Voxel {

namespace {

constexpr int32_t kDirX[4] = {1, -1, 0, 0};
constexpr int32_t kDirZ[4] = {0, 0, 1, -1};
constexpr uint32_t kEvaporateBelow = 5;

inline bool WaterKernelOpen(uint8_t type) { return type == 0 || type == 5; }

struct Kernel {
    BlockWaterChunkJob& job;
    int32_t n;
    int32_t e;
    uint8_t* levels;
    const uint8_t* types;
    bool masks;

    uint32_t Index(int32_t x, int32_t y, int32_t z) const { return uint32_t((x * e + z) * e + y); }

    static bool Bit(const uint64_t* words, int32_t x, int32_t z) {
        const uint32_t b = uint32_t(x * 32 + z);
        return (words[b >> 6] >> (b & 63)) & 1;
    }

    bool ColumnAwake(int32_t x, int32_t z) const {
        const BlockWaterChunk& c = *job.chunk;
        auto set = [&](int32_t cx, int32_t cz) {
            if (cx < 0 || cz < 0 || cx >= n || cz >= n) return false;
            return Bit(c.activeColumns, cx, cz) || Bit(c.pendingColumns, cx, cz);
        };
        return set(x, z) || set(x + 1, z) || set(x - 1, z) || set(x, z + 1) || set(x, z - 1);
    }

    void Flag(int32_t x, int32_t z) {
        if (x == 0) job.edgeFlags |= 1;
        if (x == n - 1) job.edgeFlags |= 2;
        if (z == 0) job.edgeFlags |= 4;
        if (z == n - 1) job.edgeFlags |= 8;
    }

    void Touch(int32_t x, int32_t z) {
        Flag(x, z);
        job.chunk->MarkColumn(x, z, n);
    }

    void Evaporate(uint32_t p, int32_t x, int32_t z) {
        levels[p] = uint8_t(levels[p] - 1);
        ++job.evaporated;
        ++job.moved;
        Flag(x, z);
        if (masks) {
            const uint32_t b = uint32_t(x * 32 + z);
            job.chunk->pendingColumns[b >> 6] |= uint64_t(1) << (b & 63);
        }
        if (levels[p] == 0) job.changedCells.push_back(p);
    }

    // A present slot whose level array matches the chunk's; anything else is absent.
    const BlockWaterNeighbourSlot* Slot(int s) const {
        const BlockWaterNeighbourSlot& slot = job.slots[s];
        if (!slot.present || !slot.chunk || !slot.types) return nullptr;
        if (slot.chunk->levels.size() != job.chunk->levels.size()) return nullptr;
        return &slot;
    }

    void Cell(int32_t x, int32_t y, int32_t z) {
        const uint32_t p = Index(x, y, z);
        if (!WaterKernelOpen(types[p]) || levels[p] == 0) return;

        // Vertical exchange with the cell below.
        uint8_t* below = nullptr;
        uint32_t q = 0;
        const BlockWaterNeighbourSlot* down = nullptr;
        if (y > 0) {
            q = Index(x, y - 1, z);
            if (WaterKernelOpen(types[q])) below = levels + q;
        } else if ((down = Slot(kSlotNegY))) {
            q = Index(x, n - 1, z);
            if (WaterKernelOpen(down->types[q])) below = down->chunk->levels.data() + q;
        }
        if (below) {
            const uint32_t w = levels[p];
            const uint32_t t = *below;
            const uint32_t cap = BlockWaterLowerCapacity(w, t);
            if (t < cap) {
                const uint32_t m = std::min(cap - t, w);
                *below = uint8_t(t + m);
                levels[p] = uint8_t(w - m);
                job.moved += m;
                Touch(x, z);
                if (down) job.crossWrites.push_back({down->key, q});
                else if (t == 0) job.changedCells.push_back(q);
                if (levels[p] == 0) {
                    job.changedCells.push_back(p);
                    return;
                }
            } else if (cap < t) {
                const uint32_t m = std::min(t - cap, 255 - w);
                if (m > 0) {
                    *below = uint8_t(t - m);
                    levels[p] = uint8_t(w + m);
                    job.moved += m;
                    Touch(x, z);
                    if (down) job.crossWrites.push_back({down->key, q});
                    else if (*below == 0) job.changedCells.push_back(q);
                }
            }
        }

        if (levels[p] < kEvaporateBelow) {
            Evaporate(p, x, z);
            return;
        }

        const uint32_t rotation = job.stepCounter >> 2;
        for (uint32_t k = 0; k < 4 && levels[p] >= kEvaporateBelow; ++k) {
            const uint32_t d = (k + rotation) & 3;
            int32_t tx = x + kDirX[d];
            int32_t tz = z + kDirZ[d];
            const BlockWaterNeighbourSlot* side = nullptr;
            if (tx < 0) side = Slot(kSlotNegX), tx = n - 1;
            else if (tx >= n) side = Slot(kSlotPosX), tx = 0;
            else if (tz < 0) side = Slot(kSlotNegZ), tz = n - 1;
            else if (tz >= n) side = Slot(kSlotPosZ), tz = 0;
            const bool inside = tx == x + kDirX[d] && tz == z + kDirZ[d];
            if (!inside && !side) continue;
            const uint32_t ti = Index(tx, y, tz);
            const uint8_t* ttypes = inside ? types : side->types;
            uint8_t* target = inside ? levels + ti : side->chunk->levels.data() + ti;
            const uint32_t w = levels[p];
            const uint32_t t = *target;
            if (!WaterKernelOpen(ttypes[ti]) || t >= w || w - t < 4) continue;
            const uint32_t m = std::min((w - t) >> 2, 255 - t);
            *target = uint8_t(t + m);
            levels[p] = uint8_t(w - m);
            job.moved += m;
            Touch(x, z);
            if (inside) {
                Touch(tx, tz);
                if (t == 0) job.changedCells.push_back(ti);
            } else {
                job.crossWrites.push_back({side->key, ti});
            }
        }
        if (levels[p] < kEvaporateBelow) Evaporate(p, x, z);
    }
};

}  // namespace

uint32_t BlockWaterLowerCapacity(uint32_t upper, uint32_t lower) {
    const uint32_t s = upper + lower;
    if (s <= 120) return s;
    if (s < 248) return 120 + ((s - 120) >> 4);
    return std::min((s + 8) >> 1, 255u);
}

void RunBlockWaterKernel(BlockWaterChunkJob& job) {
    const int32_t n = job.n;
    if (n <= 0 || !job.chunk || !job.types) return;
    const int32_t e = n + 1;
    if (job.chunk->levels.size() != size_t(e) * e * e) return;
    Kernel k{job, n, e, job.chunk->levels.data(), job.types, n <= 32};
    const bool mirror = (job.stepCounter & 2) != 0;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            const int32_t x = mirror ? n - 1 - i : i;
            const int32_t z = mirror ? n - 1 - j : j;
            if (k.masks && !k.ColumnAwake(x, z)) continue;
            for (int32_t y = n - 1; y >= 0; --y) k.Cell(x, y, z);
        }
}

uint32_t BlockWaterWave(uint64_t key) {
    int32_t x = 0, y = 0, z = 0;
    ChunkKey::Unpack(key, &x, &y, &z);
    return uint32_t((x & 1) * 2 + (z & 1));
}

void RunBlockWaterWaves(std::vector<BlockWaterChunkJob>& jobs) {
    std::vector<uint32_t> waves[4];
    for (uint32_t i = 0; i < jobs.size(); ++i) waves[BlockWaterWave(jobs[i].key)].push_back(i);
    const bool parallel = jobs.size() >= 32 && JobScheduler::WorkerCount() > 0;
    for (const std::vector<uint32_t>& wave : waves) {
        if (wave.empty()) continue;
        if (!parallel) {
            for (uint32_t i : wave) RunBlockWaterKernel(jobs[i]);
            continue;
        }
        // The wave's records are gathered so the loop runs over one array; their vectors
        // move back afterwards, so nothing is copied.
        std::vector<BlockWaterChunkJob> records;
        records.reserve(wave.size());
        for (uint32_t i : wave) records.push_back(std::move(jobs[i]));
        BWKernelJob body;
        body.records = records.data();
        JobScheduler::Wait(JobScheduler::ScheduleParallelFor(body, uint32_t(records.size()), 1,
                                                             AccessDecl{}.Write<BlockWaterFillTag>()));
        for (size_t r = 0; r < wave.size(); ++r) jobs[wave[r]] = std::move(records[r]);
    }
}

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
