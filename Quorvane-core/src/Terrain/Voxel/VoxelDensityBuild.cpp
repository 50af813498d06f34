#include "Terrain/Voxel/VoxelDensityBuild.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/Log.h"
#include "Scene/SceneConfig.h"
#include "Terrain/Voxel/VoxelChunkStreaming.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelDensity.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

namespace {
[[maybe_unused]] const bool kDensityBuildProvided = Systems::ProvideSystemClass(
    "VoxelTerrainBuildDensityChunkSystem", &Systems::MakeSystemOf<VoxelTerrainBuildDensityChunkSystem>);

std::unordered_map<uint64_t, uint32_t>& PinCounts() {
    static std::unordered_map<uint64_t, uint32_t> pins;
    return pins;
}

// Marks every item of a finished batch whose row still holds its entity, and unpins it.
void ApplyBatch(DensityJobBatch& batch, const VoxelTerrainChunkView& view) {
    for (const DensityWorkItem& item : batch.items) {
        if (view.bound) {
            const int64_t row = VoxelChunkIndex::Find({item.origin[0], item.origin[1], item.origin[2]});
            if (row >= 0 && uint64_t(row) < view.rows && view.entityId[row] == item.entity)
                VoxelTerrainChunkColumns::MarkDensityBuilt(view, uint64_t(row), item.uniform != 0);
        }
        VoxelChunkPins::Unpin(item.entity);
    }
}

int64_t DensityBuildFloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
}  // namespace

AccessDecl DensityAccess::Make() {
    AccessDecl a;
    a.Write<DensityFieldTag>();
    return a;
}
AccessDecl ChunkMeshAccess::Make() {
    AccessDecl a;
    a.Write<ChunkMeshTag>();
    return a;
}

void VoxelChunkPins::Pin(uint64_t entity) { ++PinCounts()[entity]; }
void VoxelChunkPins::Unpin(uint64_t entity) {
    auto it = PinCounts().find(entity);
    if (it != PinCounts().end() && --it->second == 0) PinCounts().erase(it);
}
bool VoxelChunkPins::Pinned(uint64_t entity) { return PinCounts().count(entity) != 0; }
uint64_t VoxelChunkPins::Count() { return PinCounts().size(); }

ColumnMaxCacheState& ColumnMaxCache() {
    static ColumnMaxCacheState cache;
    return cache;
}

std::deque<DensityJobBatch>& DensityJobList() {
    static std::deque<DensityJobBatch> list;
    return list;
}

void BuildJob::Execute(uint32_t index) {
    DensityWorkItem& item = items[index];
    std::memset(item.bitmask, 0, bitmaskBytes);
    item.uniform =
        VoxelDensity::BuildChunk(item.origin, n, m, item.density, item.type, item.bitmask, item.columnMax) ? 1 : 0;
}

void VoxelTerrainBuildDensityChunkSystem::Prepare() { configuration = VoxelTerrainConfiguration::Active(); }

std::string VoxelTerrainBuildDensityChunkSystem::EmptyDensityBlobMessage(uint64_t row) {
    return "VoxelTerrainBuildDensityChunkSystem: chunk row " + std::to_string(row) +
           " reserved its density blob but density_blob.length still reads 0 -- the density build cannot make "
           "progress on it. Check dodb_blob_cell's stride against the pinned 16-byte BLOB_DESC (dodb#592).";
}

namespace {
std::atomic<bool> g_emptyBlobReported{false};
}

void VoxelTerrainBuildDensityChunkSystem::RearmEmptyDensityBlobReportForTesting() { g_emptyBlobReported = false; }

bool VoxelTerrainBuildDensityChunkSystem::ReportEmptyDensityBlob(uint64_t row) {
    if (g_emptyBlobReported.exchange(true)) return false;
    LogError(EmptyDensityBlobMessage(row));
    return true;
}

void VoxelTerrainBuildDensityChunkSystem::Harvest() {
    auto& list = DensityJobList();
    if (list.empty()) return;
    VoxelTerrainChunkView view;
    VoxelTerrainChunkColumns::Bind(view);
    for (auto it = list.begin(); it != list.end();) {
        if (it->handle && !it->handle->IsDone()) {
            ++it;
            continue;
        }
        JobScheduler::Wait(it->handle);
        ApplyBatch(*it, view);
        it = list.erase(it);
    }
}

void VoxelTerrainBuildDensityChunkSystem::Finish() {
    auto& list = DensityJobList();
    for (DensityJobBatch& b : list) JobScheduler::Wait(b.handle);
    // Apply what the waited batches built: dropping it would leave those chunks with filled
    // blobs and no DensityBuilt, never picked again.
    VoxelTerrainChunkView view;
    VoxelTerrainChunkColumns::Bind(view);
    for (DensityJobBatch& b : list) ApplyBatch(b, view);
    list.clear();
}

void VoxelTerrainBuildDensityChunkSystem::job() {
    if (!configuration) return;
    Harvest();
    if (!VoxelChunkCounters::DensityWorkPending()) return;
    VoxelTerrainChunkView view;
    if (!VoxelTerrainChunkColumns::Bind(view)) return;
    if (view.rows == 0) {
        VoxelChunkCounters::SetPendingDensity(0);
        return;
    }
    const uint32_t w = JobScheduler::WorkerCount();
    const uint64_t cap = w > 2 ? 4ull * w : 8ull;
    uint64_t inFlight = 0;
    for (const DensityJobBatch& b : DensityJobList()) inFlight += b.items.size();
    if (inFlight >= cap) return;
    const uint64_t budget = cap - inFlight;
    const uint32_t n = configuration->chunkSize;
    const ChunkBlobSizes sizes = BlobSizesFor(n);  // 32-bit: m = 256 at n = 255
    float cam[3] = {0, 0, 0};
    if (!TryGetActiveCameraPosition(cam[0], cam[1], cam[2])) cam[0] = cam[1] = cam[2] = 0;

    candidates_.clear();
    for (uint64_t r = 0; r < view.rows; ++r) {
        if (view.densityBlob[r].length != 0) continue;
        DensityCandidate c;
        c.entity = view.entityId[r];
        c.row = r;
        c.origin[0] = view.origin0[r];
        c.origin[1] = view.origin1[r];
        c.origin[2] = view.origin2[r];
        const float dx = c.origin[0] - cam[0], dy = c.origin[1] - cam[1], dz = c.origin[2] - cam[2];
        c.distance2 = dx * dx + dy * dy + dz * dz;
        candidates_.push_back(c);
    }
    VoxelChunkCounters::SetPendingDensity(uint32_t(candidates_.size()));
    if (candidates_.empty()) return;
    const size_t k = size_t(std::min<uint64_t>(budget, candidates_.size()));
    auto nearer = [](const DensityCandidate& a, const DensityCandidate& b) { return a.distance2 < b.distance2; };
    if (k < candidates_.size()) std::nth_element(candidates_.begin(), candidates_.begin() + k, candidates_.end(), nearer);
    std::sort(candidates_.begin(), candidates_.begin() + k, nearer);

    // Column maxima: copy rows added since the last refresh; a shrunk table starts over.
    ColumnMaxCacheState& cache = ColumnMaxCache();
    const Ecs::DoDB::TableHandle columns(kColumnTable, std::strlen(kColumnTable));
    const int32_t* gx = columns.Cells<int32_t>("grid_x");
    const int32_t* gz = columns.Cells<int32_t>("grid_z");
    const float* maxNum = columns.Cells<float>("max_num");
    if (gx && gz && maxNum) {
        const uint64_t rows = columns.RowCount();
        if (rows < cache.copiedRows) {
            cache.maxima.clear();
            cache.copiedRows = 0;
        }
        for (uint64_t r = cache.copiedRows; r < rows; ++r) cache.maxima[ColumnKey(gx[r], gz[r])] = maxNum[r];
        cache.copiedRows = rows;
    }

    DensityJobList().emplace_back();
    DensityJobBatch& batch = DensityJobList().back();
    for (size_t i = 0; i < k; ++i) {
        const DensityCandidate& c = candidates_[i];
        void *d = nullptr, *t = nullptr, *b = nullptr;
        if (!VoxelTerrainChunkColumns::BindBlobs(c.row, sizes.densityBytes, sizes.typeBytes, sizes.bitmaskBytes, &d,
                                                 &t, &b))
            continue;
        DensityWorkItem item;
        item.entity = c.entity;
        item.row = c.row;
        std::memcpy(item.origin, c.origin, sizeof item.origin);
        item.density = static_cast<uint16_t*>(d);
        item.type = static_cast<uint8_t*>(t);
        item.bitmask = static_cast<uint64_t*>(b);
        const int64_t gxi = DensityBuildFloorDiv(int64_t(std::floor(c.origin[0])), n), gzi = DensityBuildFloorDiv(int64_t(std::floor(c.origin[2])), n);
        const auto found = cache.maxima.find(ColumnKey(int32_t(gxi), int32_t(gzi)));
        item.columnMax = found == cache.maxima.end() ? -1.0f : found->second;
        batch.items.push_back(item);
    }
    VoxelTerrainChunkView after;
    VoxelTerrainChunkColumns::Bind(after);
    uint32_t counted = 0;
    for (const DensityWorkItem& item : batch.items) {
        if (after.bound && item.row < after.rows && after.densityBlob[item.row].length != 0)
            ++counted;
        else
            ReportEmptyDensityBlob(item.row);
    }
    VoxelChunkCounters::ConsumeDensity(counted);
    if (batch.items.empty()) {
        DensityJobList().pop_back();
        return;
    }
    for (const DensityWorkItem& item : batch.items) VoxelChunkPins::Pin(item.entity);
    BuildJob jobBody;
    jobBody.items = batch.items.data();
    jobBody.n = n;
    jobBody.m = sizes.samplesPerEdge;
    jobBody.bitmaskBytes = sizes.bitmaskBytes;
    // Every batch declares the same write, so a batch still running from an earlier frame
    // and this one would be reported as a race (which ends the process): this one follows it.
    std::vector<JobHandle> earlier;
    for (const DensityJobBatch& b : DensityJobList())
        if (&b != &batch && b.handle && !b.handle->IsDone()) earlier.push_back(b.handle);
    batch.handle = JobScheduler::ParallelForBuilder<BuildJob>(jobBody, uint32_t(batch.items.size()))
                       .Grain(1)
                       .Access(DensityAccess::Make())
                       .DependsOn(earlier)
                       .Submit();
}

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
