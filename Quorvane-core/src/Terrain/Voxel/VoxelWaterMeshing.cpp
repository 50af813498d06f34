/*
 * Picks chunks whose water needs a new surface, turns them into work items, and sends the items
 * through a parallel job and back. ScheduleInterpolated and ScheduleChanged select the chunks and
 * hand them to ScheduleBatch, which marks them in flight and pins them. BuildItem meshes one item
 * on a worker, and CommitBatches later passes finished batches to CommitItems. The in-flight sets
 * in McState tie the two halves together: a chunk found there is passed over until its batch is
 * committed, so two builds of one chunk do not overlap.
 */
#include "Terrain/Voxel/VoxelWaterMeshing.h"

#include <algorithm>

#include "Ecs/DoDB/DoDbCore.h"
#include "Scene/RuntimeResets.h"
#include "Scene/SceneRows/EntityDestruction.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelDensityBuild.h"
#include "Terrain/Voxel/VoxelMarchingCubesMeshing.h"
#include "Terrain/Voxel/VoxelWater.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

// Runs on a worker and touches the item alone, apart from the chunk grids it reads. The water
// comes either from a padded block, blended here or gathered beforehand, or from the column
// records.
void WaterMeshJob::BuildItem(WaterWorkItem& item, uint32_t n) {
    if (item.previous && item.current) {
        item.block.resize(item.current->size());
        VoxelWaterMesh::BlendFill(item.previous->data(), item.current->data(), item.current->size(), item.blend,
                                  item.block.data());
        item.hasBlock = true;
    }
    std::optional<WaterBox> box;
    if (item.hasBlock) {
        // A block with no wet box gives an empty surface at once, without decoding any density.
        // CommitItems then removes the companion entity on seeing nonEmpty false.
        box = VoxelWaterMesh::WetBox(item.block.data(), n);
        if (!box) {
            item.surface.Clear();
            item.nonEmpty = false;
            return;
        }
    }
    const uint64_t m = uint64_t(n) + 1;
    // The buffer is kept per worker thread, so in block mode the samples outside the box still
    // hold values from an earlier chunk and must not be read.
    thread_local std::vector<float> dens;
    dens.resize(m * m * m);
    if (box) {
        // The block mode reads densities inside the box only.
        const int32_t N = int32_t(n);
        // The padded block has n + 2 samples along an axis and the density grid n + 1, so the box
        // is clamped to 0..n before it indexes densities.
        const int32_t xa = std::max(box->x0, 0), xb = std::min(box->x1, N);
        const int32_t ya = std::max(box->y0, 0), yb = std::min(box->y1, N);
        const int32_t za = std::max(box->z0, 0), zb = std::min(box->z1, N);
        for (int32_t x = xa; x <= xb; ++x)
            for (int32_t z = za; z <= zb; ++z)
                for (int32_t y = ya; y <= yb; ++y) {
                    const uint64_t s = uint64_t(y) + m * (uint64_t(z) + m * uint64_t(x));
                    dens[s] = dodb_half_to_float(item.density[s]);
                }
    } else {
        for (uint64_t i = 0; i < dens.size(); ++i) dens[i] = dodb_half_to_float(item.density[i]);
    }
    VoxelWaterMesh::Build(n, dens.data(), item.type, item.origin, item.column, &item.records, item.surface,
                          item.hasBlock, item.hasBlock ? item.block.data() : nullptr, box ? &*box : nullptr);
    item.nonEmpty = !item.surface.indices.empty();
}

namespace VoxelWaterMesh {

namespace {
// The chunk row of a water-set key, with its grids; -1 when it has none of the right length.
struct FoundChunk {
    int64_t row = -1;
    float origin[3] = {};
};
// Turns chunk coordinates into a world origin and looks the row up by it: with n = 32, chunk (2,
// -1, 0) has origin (64, -32, 0). The origin is filled in even when row stays -1.
FoundChunk FindByKey(const VoxelTerrainChunkView& view, uint64_t key, uint32_t n) {
    FoundChunk f;
    int32_t cx, cy, cz;
    ChunkKey::Unpack(key, &cx, &cy, &cz);
    f.origin[0] = float(cx * int32_t(n));
    f.origin[1] = float(cy * int32_t(n));
    f.origin[2] = float(cz * int32_t(n));
    const int64_t row = VoxelChunkIndex::Find({f.origin[0], f.origin[1], f.origin[2]});
    if (row >= 0 && uint64_t(row) < view.rows) f.row = row;
    return f;
}
// A terrain build in flight blocks a water build as much as another water build does.
bool Busy(uint64_t entity) {
    const McMeshingState& st = McState();
    return st.inFlight.count(entity) != 0 || st.waterInFlight.count(entity) != 0;
}
bool HasMesh(const VoxelTerrainChunkView& view, uint64_t row) {
    return view.meshId[row] != 0 || (view.tags[row] & kMeshHeld);
}
// The density and type pointers refer to the chunk's own grids and can be null, so callers test
// both before queuing the item, and ScheduleBatch pins the chunk while a worker reads them.
WaterWorkItem ItemFor(const VoxelTerrainChunkView& view, uint64_t row, const float origin[3], uint32_t n) {
    WaterWorkItem item;
    item.entity = view.entityId[row];
    std::copy(origin, origin + 3, item.origin);
    item.materialId = view.materialId ? view.materialId[row] : 0;
    item.density = ChunkDensities(view, row, int32_t(n));
    item.type = ChunkTypes(view, row, int32_t(n));
    return item;
}
}  // namespace

bool ColumnRecords(const float origin[3], uint32_t n, std::vector<WaterColumnRecord>& records) {
    const uint64_t key = ChunkKey::FromOrigin({origin[0], origin[1], origin[2]}, int32_t(n));
    // The key test is what decides the result: a chunk in the set returns true even if each of its
    // columns is then skipped below.
    if (!WaterFlowState::ColumnWaterChunks().count(key)) return false;
    const uint64_t m = uint64_t(n) + 1;
    records.assign(m * m, WaterColumnRecord{});
    const auto& columns = WaterFlowState::ListMap();
    for (uint32_t x = 0; x <= n; ++x)
        for (uint32_t z = 0; z <= n; ++z) {
            // The sum is made in signed arithmetic and then cast, so a negative column such as -1
            // becomes 0xFFFFFFFF and fills its half of the key without spilling into the other.
            const uint32_t X = uint32_t(int32_t(origin[0]) + int32_t(x)), Z = uint32_t(int32_t(origin[2]) + int32_t(z));
            auto it = columns.find((uint64_t(X) << 32) | uint64_t(Z));
            if (it == columns.end() || !(it->second.top > it->second.bottom)) continue;
            records[uint64_t(x) * m + z] = {it->second.top, it->second.bottom, uint8_t(it->second.bounded ? 3 : 1)};
        }
    return true;
}

void ScheduleInterpolated(uint32_t n) {
    auto& pending = WaterFlowState::PendingMap();
    if (!VoxelWaterFlowSystem::InterpolateWater() || !BlockWaterActive() || pending.empty()) return;
    VoxelTerrainChunkView view;
    if (!VoxelTerrainChunkColumns::Bind(view) || !view.tags) return;
    const uint64_t step = VoxelWaterFlowSystem::StepNumber();
    const float f = std::clamp(VoxelWaterFlowSystem::BlendFactor(), 0.0f, 1.0f);
    const auto& gpu = GpuWaterChunks();
    std::vector<WaterWorkItem> items;
    // The iterator is advanced by hand because stale entries are erased during the walk.
    for (auto it = pending.begin(); it != pending.end();) {
        const uint64_t key = it->first;
        FluidSnapshotEntry& e = it->second;
        if (gpu.count(key)) {
            ++it;
            continue;
        }
        if (e.version != step) {
            // The flow reports a chunk many steps apart: its last snapshot stays as the start of
            // the next blend, or no blend would ever have two snapshots. Gone with its chunk.
            if (!e.current || FindByKey(view, key, n).row < 0) {
                it = pending.erase(it);
                continue;
            }
            e.previous.reset();
            e.hasPrevious = false;
            ++it;
            continue;
        }
        ++it;
        // At the limit the walk goes on instead of stopping, so that stale entries further along
        // are still aged or erased this frame.
        if (items.size() >= kBlendedPerFrame) continue;
        if (!e.hasPrevious || !e.previous || !e.current || e.previous->size() != e.current->size() ||
            e.current->empty())
            continue;
        const FoundChunk c = FindByKey(view, key, n);
        if (c.row < 0) continue;
        const uint64_t row = uint64_t(c.row);
        if (!(view.tags[row] & kDensityBuilt) || view.entityId[row] == 0 || Busy(view.entityId[row]) ||
            !HasMesh(view, row))
            continue;
        // The padded block of this chunk size: a snapshot of another length is not one.
        const uint64_t e2 = uint64_t(n) + 2;
        // With n = 32 the expected length is 34 * 34 * 34 = 39304 bytes.
        if (e.current->size() != e2 * e2 * e2) continue;
        WaterWorkItem item = ItemFor(view, row, c.origin, n);
        if (!item.density || !item.type) continue;
        item.previous = e.previous;
        item.current = e.current;
        item.blend = f;
        // The blended build replaces a changed-set build. Were the key left in the set,
        // ScheduleChanged would queue the chunk again once it was no longer busy.
        WaterFlowState::SetC().erase(key);
        items.push_back(std::move(item));
    }
    ScheduleBatch(items, n);
}

void ScheduleChanged(uint32_t n) {
    auto& changed = WaterFlowState::SetC();
    if (changed.empty()) return;
    VoxelTerrainChunkView view;
    if (!VoxelTerrainChunkColumns::Bind(view) || !view.tags) return;
    const auto& gpu = GpuWaterChunks();
    std::vector<WaterWorkItem> items;
    // Keys are gathered here and erased after the loop, since erasing from the set while iterating
    // over it would invalidate the loop's iterator.
    std::vector<uint64_t> dropped;
    for (uint64_t key : changed) {
        // The limit counts queued items, not dropped keys. Keys not reached stay in the set for a
        // later call.
        if (items.size() >= kChangedPerFrame) break;
        if (gpu.count(key)) {
            dropped.push_back(key);
            continue;
        }
        const FoundChunk c = FindByKey(view, key, n);
        if (c.row < 0 || !(view.tags[c.row] & kDensityBuilt) || view.entityId[c.row] == 0) {
            dropped.push_back(key);
            continue;
        }
        const uint64_t row = uint64_t(c.row);
        if (Busy(view.entityId[row])) continue;  // kept for a later frame
        dropped.push_back(key);
        if (!HasMesh(view, row)) continue;  // the first terrain mesh carries the water
        WaterWorkItem item = ItemFor(view, row, c.origin, n);
        if (!item.density || !item.type) continue;
        if (BlockWaterActive()) item.hasBlock = GatherPaddedBlock(c.origin, int32_t(n), 0, item.block);
        // Column records are the fallback when no padded block could be gathered or block water is
        // off.
        if (!item.hasBlock) item.column = ColumnRecords(c.origin, n, item.records);
        items.push_back(std::move(item));
    }
    for (uint64_t key : dropped) changed.erase(key);
    ScheduleBatch(items, n);
}

void ScheduleBatch(std::vector<WaterWorkItem>& items, uint32_t n) {
    if (items.empty()) return;
    McMeshingState& st = McState();
    st.waterBatches.emplace_back();
    WaterBatch& batch = st.waterBatches.back();
    batch.items = std::move(items);
    items.clear();
    // Marking and pinning come before the job is submitted, so the grids are already held when the
    // first worker starts.
    for (const WaterWorkItem& item : batch.items) {
        st.waterInFlight.insert(item.entity);
        VoxelChunkPins::Pin(item.entity);
    }
    WaterMeshJob body;
    // The job holds a raw pointer into batch.items, so that vector must not grow or be emptied
    // until the job is done. The chunk size must fit the job's 8-bit n.
    body.items = batch.items.data();
    body.n = uint8_t(n);
    batch.handle = JobScheduler::ScheduleParallelFor(body, uint32_t(batch.items.size()), 1, AccessDecl{});
}

// Leaves waterInFlight alone; the caller clears it afterwards, as CommitBatches does.
void CommitItems(std::vector<WaterWorkItem>& items) {
    McMeshingState& st = McState();
    VoxelTerrainChunkView view;
    const bool bound = VoxelTerrainChunkColumns::Bind(view);
    for (WaterWorkItem& item : items) {
        // The pin is released before the chunk is looked up, so it is given back even when the
        // chunk is gone.
        VoxelChunkPins::Unpin(item.entity);
        // The row is searched for again because the table may have changed while the job ran. The
        // entity comparison rejects a different chunk that now sits at the same origin.
        const int64_t row = VoxelChunkIndex::Find({item.origin[0], item.origin[1], item.origin[2]});
        if (!bound || row < 0 || uint64_t(row) >= view.rows || view.entityId[row] != item.entity) {
            st.waterMeshIds.erase(item.entity);
            continue;
        }
        if (item.nonEmpty)
            VoxelTerrainMarchingCubesMeshingSystem::CommitSurface(item.entity, item.origin, item.materialId,
                                                                  item.surface);
        else
            Ecs::CompanionEntity::Destroy(item.entity);
    }
}

void CommitBatches() {
    McMeshingState& st = McState();
    for (auto it = st.waterBatches.begin(); it != st.waterBatches.end();) {
        // Batches are tested one by one, so a slow batch does not hold back a later one that has
        // finished. A batch without a handle counts as finished.
        if (it->handle && !it->handle->IsDone()) {
            ++it;
            continue;
        }
        JobScheduler::Wait(it->handle);
        CommitItems(it->items);
        for (const WaterWorkItem& item : it->items) st.waterInFlight.erase(item.entity);
        it = st.waterBatches.erase(it);
    }
}

}  // namespace VoxelWaterMesh

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
