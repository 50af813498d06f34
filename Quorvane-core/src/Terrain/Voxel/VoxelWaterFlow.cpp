#include <algorithm>
#include <cmath>
#include <memory>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/FrameClock.h"
#include "Jobs/JobScheduler.h"
#include "Scene/SceneConfig.h"
#include "Terrain/Voxel/VoxelEditInput.h"
#include "Terrain/Voxel/VoxelWater.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

namespace {
[[maybe_unused]] const bool kWaterFlowProvided =
    Systems::ProvideSystemClass("VoxelWaterFlowSystem", &Systems::MakeSystemOf<VoxelWaterFlowSystem>);

bool Loaded(const VoxelTerrainChunkView& view, uint64_t row) {
    return row < view.rows && view.tags && (view.tags[row] & kDensityBuilt);
}
}  // namespace

uint64_t SeedChunkWater(const VoxelTerrainChunkView& view, uint64_t row, int32_t n, int) {
    // A blob of another length than this chunk size gives (rows of another size, or written
    // by SQL) counts as absent rather than being read past its end.
    const uint8_t* types = ChunkTypes(view, row, n);
    const uint16_t* halves = ChunkDensities(view, row, n);
    if (!types || !halves) return 0;
    const uint32_t m = uint32_t(n) + 1;
    std::vector<float> density(size_t(m) * m * m);
    for (size_t i = 0; i < density.size(); ++i) density[i] = dodb_half_to_float(halves[i]);
    if (n % 32 != 0) return 0;
    ChunkStore& store = ChunkStore::Instance();
    auto& caps = WaterFlowState::ChunkTable();
    const uint64_t before = store.addedTotal;
    const int32_t ox = int32_t(std::lroundf(view.origin0[row])), oy = int32_t(std::lroundf(view.origin1[row])),
                  oz = int32_t(std::lroundf(view.origin2[row]));
    const int32_t bricks = n / 32;
    for (int32_t i = 0; i < bricks; ++i)
        for (int32_t j = 0; j < bricks; ++j)
            for (int32_t k = 0; k < bricks; ++k) {
                const int32_t bx0 = ox + i * 32, by0 = oy + j * 32, bz0 = oz + k * 32;
                const uint64_t key = BrickKeyOf(bx0, by0, bz0);
                bool received = false;
                for (int32_t x = 0; x < 32; ++x)
                    for (int32_t z = 0; z < 32; ++z)
                        for (int32_t y = 0; y < 32; ++y) {
                            const int32_t lx = i * 32 + x, ly = j * 32 + y, lz = k * 32 + z;
                            if (types[SampleIndex(m, uint32_t(lx), uint32_t(ly), uint32_t(lz))] !=
                                VoxelWaterFlowSystem::kWaterType)
                                continue;
                            const int32_t wx = bx0 + x, wy = by0 + y, wz = bz0 + z;
                            const int s = SubBlockIndex(wx, wy, wz);
                            FluidCapBrick& cb = caps.try_emplace(key).first->second;
                            if (!(cb.computedMask & (uint64_t(1) << s))) {
                                if (!cb.cap[s]) cb.cap[s] = std::make_unique<uint8_t[]>(512);
                                ComputeSubBlockCapacities({wx & ~7, wy & ~7, wz & ~7}, ox, oy, oz, n,
                                                          [&density](uint32_t q) { return density[q]; },
                                                          cb.cap[s].get());
                                cb.computedMask |= uint64_t(1) << s;
                            }
                            const uint8_t cap = cb.cap[s][VoxelIndex(wx, wy, wz)];
                            const float depth = VoxelWaterFlowSystem::kSeaLevel - float(ly + oy);
                            if (depth <= 0.0f || cap == 0) continue;
                            const int32_t amount =
                                std::min(int32_t(cap), int32_t(std::lroundf(std::min(1.0f, depth) * 255.0f)));
                            FluidFillBrick& b = store.bricks.try_emplace(key).first->second;
                            uint8_t& f = b.EnsureSubBlock(s)[VoxelIndex(wx, wy, wz)];
                            const int32_t now = std::min(255, int32_t(f) + amount);
                            // What the fill grew by, so the statistics hold only water that exists.
                            store.addedTotal += uint64_t(now - int32_t(f));
                            f = uint8_t(now);
                            b.activeMask |= uint64_t(1) << s;
                            received = true;
                        }
                if (received) store.activeBricks.insert(key);
            }
    return store.addedTotal - before;
}

uint8_t& VoxelWaterFlowSystem::InterpolateWater() {
    static uint8_t on = 1;
    return on;
}

void VoxelWaterFlowSystem::Step(const VoxelTerrainChunkView& columns, int32_t n) {
    std::unordered_set<uint64_t> changedChunks;
    ChunkStore& store = ChunkStore::Instance();
    if (JobScheduler::WorkerCount() >= 2)
        Simulate(store, columns, n, 0, &changedChunks, kStep);
    else
        SimulateSerial(store, columns, n, 0, &changedChunks, kStep);
    auto& snapshots = WaterFlowState::PendingMap();
    for (uint64_t key : changedChunks) {
        WaterFlowState::SetC().insert(key);
        int32_t cx = 0, cy = 0, cz = 0;
        ChunkKey::Unpack(key, &cx, &cy, &cz);
        const float origin[3] = {float(cx * n), float(cy * n), float(cz * n)};
        if (!store.seededChunks.count(key)) {
            // Only a loaded chunk is marked imported: one marked before its row is built would
            // never get its sea.
            const int64_t row = VoxelChunkIndex::Find({origin[0], origin[1], origin[2]});
            if (row >= 0 && Loaded(columns, uint64_t(row))) {
                SeedChunkWater(columns, uint64_t(row), n);
                store.seededChunks.insert(key);
            }
        }
        FluidSnapshotEntry& entry = snapshots[key];
        entry.previous = std::move(entry.current);
        entry.current.reset();
        entry.hasPrevious = entry.previous && !entry.previous->empty();
        auto gathered = std::make_shared<std::vector<uint8_t>>();
        if (GatherPaddedBlock(origin, n, 0, *gathered)) {
            entry.current = std::move(gathered);
            entry.version = FluidStepCounter();
        } else {
            snapshots.erase(key);
        }
    }
}

void VoxelWaterFlowSystem::Tick() {
    if (const VoxelTerrainConfiguration* c = VoxelTerrainConfiguration::Active(); c && !c->textureArray)
        PourSceneWaterSources(false, c->chunkSize);
    if (!FluidSimulationEnabled()) return;
    const VoxelTerrainConfiguration* cfg = VoxelTerrainConfiguration::Active();
    // A chunk size of 0 cannot come from a scene file; such a record counts as no terrain.
    if (!cfg || cfg->chunkSize == 0) return;
    const int32_t n = cfg->chunkSize;
    float cam[3] = {};
    if (!TryGetActiveCameraPosition(cam[0], cam[1], cam[2])) return;
    VoxelTerrainChunkView view;
    if (!VoxelTerrainChunkColumns::Bind(view)) return;

    ChunkStore& store = ChunkStore::Instance();
    int imports = 0;
    const float half = float(n) * 0.5f;
    for (uint64_t row = 0; row < view.rows && imports < kImportsPerTick; ++row) {
        if (!Loaded(view, row)) continue;
        const float dx = view.origin0[row] + half - cam[0], dz = view.origin2[row] + half - cam[2];
        if (dx * dx + dz * dz > kImportRadiusSquared) continue;
        const uint64_t key = ChunkKey::FromOrigin({view.origin0[row], view.origin1[row], view.origin2[row]}, n);
        if (store.seededChunks.count(key)) continue;
        // The pending bit marks every uniform chunk, the open sea among them: it does not keep
        // a chunk's water out.
        if (SeedChunkWater(view, row, n) > 0) WaterFlowState::SetC().insert(key);
        ++imports;
        int32_t cx = 0, cy = 0, cz = 0;
        ChunkKey::Unpack(key, &cx, &cy, &cz);
        WakeWaterRegion(cx * n, (cx + 1) * n, cy * n, (cy + 1) * n, cz * n, (cz + 1) * n, 0);
        store.seededChunks.insert(key);
    }

    accumulator = std::min(accumulator + GetDeltaTime(), 4.0f * kStep);
    while (accumulator >= kStep) {
        accumulator -= kStep;
        Step(view, n);
    }
    FluidStepAlpha() = std::min(accumulator / kStep, 1.0f);
}

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
