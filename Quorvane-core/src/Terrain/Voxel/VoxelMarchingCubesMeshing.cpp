/*
 * Each tick, turns voxel chunks into render meshes at a distance-based level of detail: finished
 * batches are committed, held edits replayed, and the most urgent chunks handed to worker jobs. A
 * work item carries a chunk through this: gathered and pinned on the main thread, filled with
 * terrain and water surfaces by the job, then spawned as renderables by a later tick. Jobs read
 * densities straight from the table's blobs, so a chunk and its neighbours stay pinned, and busy
 * for edits, from scheduling until release. The state in McState outlives a tick and is reset by
 * Finish, which must wait for the jobs first.
 */
#include "Terrain/Voxel/VoxelMarchingCubesMeshing.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Assets/Repository/RuntimeMeshes.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Rendering/RenderableRows/RenderableRows.h"
#include "Scene/SceneConfig.h"
#include "Scene/SceneRows/EntityDestruction.h"
#include "Systems/Stats/StatsBoard.h"
#include "Terrain/Voxel/McMeshingPolicy.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelDensityBuild.h"
#include "Terrain/Voxel/VoxelEdits.h"
#include "Terrain/Voxel/VoxelWater.h"
#include "Terrain/Voxel/VoxelWaterMesh.h"
#include "graphics/Mesh/Mesh.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

// Null until Prepare sets it; the edit code tests it before each call and treats every chunk as
// free while it is null.
ChunkBusyFn ChunkBusyCallback = nullptr;

namespace {
// Kept for the side effect of its initialiser, which registers the system under its name before it
// can be looked up; nothing reads the value.
[[maybe_unused]] const bool kMarchingCubesMeshingProvided = Systems::ProvideSystemClass(
    "VoxelTerrainMarchingCubesMeshingSystem", &Systems::MakeSystemOf<VoxelTerrainMarchingCubesMeshingSystem>);

// Face neighbours in the order +x, -x, +y, -y, +z, -z.
constexpr int kFace[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

// Entities pinned as neighbours of items in flight: busy for edits as well.
std::unordered_map<uint64_t, uint32_t>& NeighbourPins() {
    // Counts, not flags: a chunk lying between two items in flight is pinned by both and has count
    // 2, so the first release must not free it.
    static std::unordered_map<uint64_t, uint32_t> pins;
    return pins;
}

// Undoes the pins the scheduling loop took. The list is emptied at the end, so releasing the same
// item twice does not unpin twice.
void MarchingCubesMeshingRelease(McWorkItem& item) {
    for (size_t i = 0; i < item.pinned.size(); ++i) {
        VoxelChunkPins::Unpin(item.pinned[i]);
        // Entry 0 is the item's own chunk, which inFlight marks as busy; just the entries after it
        // were counted as neighbours.
        if (i == 0) continue;
        auto it = NeighbourPins().find(item.pinned[i]);
        // Erased at zero because IsChunkBusy tests for presence, not for the count.
        if (it != NeighbourPins().end() && --it->second == 0) NeighbourPins().erase(it);
    }
    item.pinned.clear();
}

// A row's grids, or null when a blob does not hold exactly the chunk's samples (a row written
// by SQL or left by a scene with another chunk size would be read past its end).
bool Grids(const VoxelTerrainChunkView& v, uint64_t row, uint32_t n, const uint16_t** density, const uint8_t** type) {
    const ChunkBlobSizes s = BlobSizesFor(n);
    const dodb_blob_slot& d = v.densityBlob[row];
    const dodb_blob_slot& t = v.typeBlob[row];
    // Exact equality, not a minimum: a larger blob belongs to another chunk size, and its samples
    // would be indexed with the wrong stride.
    if (!d.data || !t.data || d.length != s.densityBytes || t.length != s.typeBytes) return false;
    *density = reinterpret_cast<const uint16_t*>(d.data);
    *type = t.data;
    return true;
}
}  // namespace

// Created on first use and shared by the static callbacks, the edit checks and the tick, so it
// does not depend on a system instance.
McMeshingState& McState() {
    static McMeshingState state;
    return state;
}

// Keys of chunks whose water is not to be drawn from a surface built here: CommitSurface removes
// the companion of a chunk listed in it.
std::unordered_set<uint64_t>& GpuWaterChunks() {
    static std::unordered_set<uint64_t> chunks;
    return chunks;
}

namespace {
// Tries the mesh registered under id, then the last pooled one, then a new one. Id 0 means no mesh
// yet. A pooled mesh still holds its former chunk's streams, so the caller must replace them.
// Callers test the result for null.
Graphics::Mesh* ReuseOrCreate(uint32_t id) {
    McMeshingState& st = McState();
    Graphics::Mesh* mesh = id ? Rendering::MeshRegistry::Get(id) : nullptr;
    if (!mesh && !st.freeMeshes.empty()) {
        mesh = st.freeMeshes.back();
        st.freeMeshes.pop_back();
    }
    if (!mesh) mesh = Assets::AssetsRepository::CreateRuntimeMesh();
    return mesh;
}
uint64_t NowNs() {
    // The steady clock does not step back when the system time is changed, so the unsigned
    // differences in Timed cannot wrap.
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}
// Adds the time since it was made to the sum, when there is one.
struct Timed {
    uint64_t* sum;
    uint64_t start = NowNs();
    explicit Timed(uint64_t* s) : sum(s) {}
    ~Timed() {
        if (sum) *sum += NowNs() - start;
    }
};
}  // namespace

// Draws a chunk's water through a companion entity with its own mesh, apart from the terrain's.
// The first commit spawns the companion's row; later ones replace the streams of the same mesh and
// mark the row dirty.
void VoxelTerrainMarchingCubesMeshingSystem::CommitSurface(uint64_t entity, const float origin[3], int32_t material,
                                                           const ChunkSurface& surface) {
    McMeshingState& st = McState();
    if (VoxelTerrainConfiguration::Active() && !GpuWaterChunks().empty()) {
        const Float3Key o{std::trunc(origin[0]), std::trunc(origin[1]), std::trunc(origin[2])};
        if (GpuWaterChunks().count(ChunkKey::FromOrigin(o, int32_t(st.chunkSize)))) {
            // The entry in waterMeshIds stays, so the mesh is taken up again if the chunk leaves
            // the set.
            Ecs::CompanionEntity::Destroy(entity);
            return;
        }
    }
    auto known = st.waterMeshIds.find(entity);
    Graphics::Mesh* mesh = ReuseOrCreate(known == st.waterMeshIds.end() ? 0 : known->second);
    if (!mesh) return;
    mesh->SetPackedStreams(surface.positions, surface.indices, surface.normals, surface.materials);
    const uint32_t id = Rendering::MeshRegistry::IdOf(mesh);
    // Stored before the companion is asked for: if there is none, the mesh still belongs to this
    // entity and the next commit finds it instead of taking another.
    st.waterMeshIds[entity] = id;
    const uint64_t companion = Ecs::CompanionEntity::GetOrCreate(entity);
    if (companion == 0) return;
    if (Ecs::DoDB::MarkEntityMoverDirty(companion)) return;  // its row exists and now draws the new streams
    // Render class 3 (blended) goes in the class argument: the spawn packs it above the
    // material's 24 bits and would drop bits set in the material id.
    SpawnRenderableEntity(companion, {origin[0], origin[1], origin[2]}, {}, {1, 1, 1}, id, uint32_t(material) & 0xFFFFFF,
                          3, false, {}, 0.0f, 1e30f, {});
}

// Runs on a worker for one item and writes nothing but that item, so items need no lock between
// them. The density and type pointers lead into the chunk table's blobs, which the item's pins
// hold for the duration.
void McJob::Execute(uint32_t index) {
    McWorkItem& item = items[index];
    const uint64_t m = uint64_t(n) + 1, count = m * m * m;
    // One buffer per worker thread, kept between items to save the allocation; resize leaves old
    // values behind, but the loops below overwrite all count entries.
    thread_local std::vector<float> dens;
    dens.resize(count);
    uint64_t i = 0;
    // Whole groups of eight first, the remainder after: for n = 16 there are 17 * 17 * 17 = 4913
    // samples, 614 groups and one left over.
    for (; i + 8 <= count; i += 8)
        for (int k = 0; k < 8; ++k) dens[i + k] = dodb_half_to_float(item.density[i + k]);
    for (; i < count; ++i) dens[i] = dodb_half_to_float(item.density[i]);
    McExtract::ExtractChunk(n, item.lod, dens.data(), item.type, item.neighbourLods, &item.neighbours, item.origin,
                            item.terrain);
    item.hasTerrain = item.terrain.VertexCount() > 0;
    item.meshlets = {};
    if (item.hasTerrain)
        Graphics::MeshletBuilder::Build(item.terrain.positions.data(), 12, uint32_t(item.terrain.VertexCount()),
                                        item.terrain.indices.data(), uint32_t(item.terrain.indices.size()),
                                        item.meshlets);
    // Block water is built from the padded copy in item.block, and just within the box that holds
    // water; with no such box the surface is cleared. Otherwise the surface comes from the chunk's
    // own samples, with column records where there are any.
    if (item.hasBlock) {
        const std::optional<WaterBox> box = VoxelWaterMesh::WetBox(item.block.data(), n);
        if (box)
            VoxelWaterMesh::Build(n, dens.data(), item.type, item.origin, false, nullptr, item.water, true,
                                  item.block.data(), &*box);
        else
            item.water.Clear();
    } else {
        VoxelWaterMesh::Build(n, dens.data(), item.type, item.origin, item.hasColumn, &item.columnRecords,
                              item.water, false, nullptr, nullptr);
    }
    item.hasWater = !item.water.indices.empty();
}

// Connects the edit code and chunk removal to this system. Without an active configuration the
// pointer stays null and job does nothing.
void VoxelTerrainMarchingCubesMeshingSystem::Prepare() {
    configuration = VoxelTerrainConfiguration::Active();
    ChunkBusyCallback = &VoxelTerrainMarchingCubesMeshingSystem::IsChunkBusy;
    VoxelChunkRemoval::Listen(&VoxelTerrainMarchingCubesMeshingSystem::OnChunkRemoved);
}

// Forgets what is recorded under the entity and under its coordinates, and pools its meshes for
// later chunks. A LOD left behind under the coordinates would go on limiting the neighbours.
void VoxelTerrainMarchingCubesMeshingSystem::OnChunkRemoved(uint64_t entity, const Float3Key& origin, int32_t meshId) {
    McMeshingState& st = McState();
    st.lodBuilt.erase(entity);
    st.lodWanted.erase(entity);
    const float o[3] = {origin.x, origin.y, origin.z};
    const uint64_t key = McMeshing::ChunkCoordKey(o, st.chunkSize);
    st.lodByCoord.erase(key);
    st.neighbourDirty.erase(key);
    auto pool = [&st](uint32_t id) {
        if (Graphics::Mesh* mesh = Rendering::MeshRegistry::Get(id))
            if (std::find(st.freeMeshes.begin(), st.freeMeshes.end(), mesh) == st.freeMeshes.end())
                st.freeMeshes.push_back(mesh);
    };
    // 0 stands for not meshed and -1 for meshed without terrain; neither names a mesh.
    if (meshId > 0) pool(uint32_t(meshId));
    auto water = st.waterMeshIds.find(entity);
    if (water != st.waterMeshIds.end()) {
        pool(water->second);
        st.waterMeshIds.erase(water);
    }
}

bool VoxelTerrainMarchingCubesMeshingSystem::IsChunkBusy(uint64_t entity) {
    const McMeshingState& st = McState();
    // Neighbours count as well: a job reads their densities in place, and an edit writes the same
    // memory.
    return st.inFlight.count(entity) != 0 || st.waterInFlight.count(entity) != 0 || NeighbourPins().count(entity) != 0;
}

// Commits items from the front until budget terrain meshes are uploaded. Items without terrain or
// whose chunk is gone cost nothing: with budget 2 and items terrain, empty, terrain, terrain,
// three are consumed and the fourth stays, still pinned and in flight. The caller must have seen
// the job finish.
uint32_t VoxelTerrainMarchingCubesMeshingSystem::CommitItems(std::vector<McWorkItem>& items, uint32_t n,
                                                             uint32_t budget, CommitTimes* times) {
    uint64_t* upload = times ? &times->upload : nullptr;
    uint64_t* rows = times ? &times->rows : nullptr;
    McMeshingState& st = McState();
    uint32_t committed = 0;
    size_t done = 0;
    for (; done < items.size() && committed < budget; ++done) {
        McWorkItem& item = items[done];
        st.inFlight.erase(item.entity);
        // Done before the checks below, so that an item dropped by them gives up its pins too.
        MarchingCubesMeshingRelease(item);
        {
            Timed t(rows);
            // The old renderable goes first whatever follows; a chunk that has lost its terrain
            // would otherwise keep drawing it.
            Ecs::DestroyEntity(item.entity);
        }
        const uint64_t key = McMeshing::ChunkCoordKey(item.origin, n);
        VoxelTerrainChunkView view;
        const bool bound = VoxelTerrainChunkColumns::Bind(view);
        // Looked up again by origin, since rows may have moved while the job ran. The entity is
        // compared too: another chunk may have been spawned at the same place, and this result is
        // not for it.
        const int64_t row = VoxelChunkIndex::Find({item.origin[0], item.origin[1], item.origin[2]});
        if (!bound || row < 0 || uint64_t(row) >= view.rows || view.entityId[row] != item.entity) {
            st.lodBuilt.erase(item.entity);
            st.lodWanted.erase(item.entity);
            st.waterMeshIds.erase(item.entity);
            // No chunk at this position: neighbours must not limit their LOD by it.
            if (row < 0) st.lodByCoord.erase(key);
            continue;
        }
        uint32_t id = 0;
        if (item.hasTerrain) {
            Graphics::Mesh* mesh = nullptr;
            // The chunk's own mesh is preferred, so a remesh normally keeps its id; 0 and -1 name
            // none.
            if (item.meshId != 0 && item.meshId != -1) mesh = Rendering::MeshRegistry::Get(uint32_t(item.meshId));
            if (!mesh) mesh = ReuseOrCreate(0);
            if (mesh) {
                {
                    Timed t(upload);
                    mesh->SetPackedStreams(item.terrain.positions, item.terrain.indices, item.terrain.normals,
                                           item.terrain.materials);
                    // A reused mesh drops the previous chunk's meshlets when the builder declined.
                    mesh->SetMeshlets(std::move(item.meshlets));
                }
                id = Rendering::MeshRegistry::IdOf(mesh);
                const uint32_t material = uint32_t(item.materialId) & 0xFFFFFF;  // render class 0 in bits 28-31
                Timed t(rows);
                SpawnRenderableEntity(item.entity, {item.origin[0], item.origin[1], item.origin[2]}, {}, {1, 1, 1}, id,
                                      material, 0, true, {}, 0.0f, 1e30f, {});
                ++committed;
            }
        }
        if (item.hasWater) {
            Timed t(upload);
            CommitSurface(item.entity, item.origin, item.materialId, item.water);
        }
        // The water is rebuilt once more on its own (blended from then on).
        if (item.hasColumn || item.hasBlock)
            WaterFlowState::SetC().insert(
                ChunkKey::FromOrigin({item.origin[0], item.origin[1], item.origin[2]}, int32_t(n)));
        auto built = st.lodBuilt.find(item.entity);
        // The face neighbours were built against this chunk's former LOD, or against none, so they
        // are meshed again. A rebuild at the same LOD marks nobody, which keeps neighbours from
        // waking each other without end.
        if (built == st.lodBuilt.end() || built->second != item.lod) {
            int32_t c[3];
            McMeshing::ChunkCoords(item.origin, n, c);
            for (const auto& f : kFace) st.neighbourDirty.insert(McMeshing::ChunkCoordKeyOf(c[0] + f[0], c[1] + f[1], c[2] + f[2]));
        }
        st.neighbourDirty.erase(key);
        st.lodBuilt[item.entity] = item.lod;
        // The LOD chosen by distance, before the neighbours limited it. The tick compares against
        // this one: a chunk that wanted 2 but was built at 1 would otherwise be scheduled again
        // every tick.
        st.lodWanted[item.entity] = item.wantedLod;
        st.lodByCoord[key] = item.lod;
        // -1 rather than 0 for a chunk without terrain, because the tick takes 0 as a request to
        // mesh.
        VoxelTerrainChunkColumns::SetMeshId(uint64_t(row), id ? int32_t(id) : -1);
    }
    items.erase(items.begin(), items.begin() + ptrdiff_t(done));
    return committed;
}

// Spreads one upload budget per tick over the finished batches, oldest first. An unfinished batch
// is passed over, so a slow one does not hold back those behind it.
void VoxelTerrainMarchingCubesMeshingSystem::CommitMeshes(uint32_t n) {
    auto& batches = McState().batches;
    if (batches.empty()) return;
    CommitTimes times;
    uint32_t budget = McMeshing::kCommitBudget;
    for (auto it = batches.begin(); it != batches.end() && budget > 0;) {
        if (it->handle && !it->handle->IsDone()) {
            ++it;
            continue;
        }
        JobScheduler::Wait(it->handle);
        const uint32_t c = CommitItems(it->items, n, budget, &times);
        budget = c >= budget ? 0 : budget - c;
        // A batch cut short by the budget keeps its remaining items, which go out in a later tick.
        if (it->items.empty())
            it = batches.erase(it);
        else
            ++it;
    }
    // Reached whenever batches exist, so a tick in which none had finished publishes 0.
    StatsBoard::Publish("MCMesh.Commit", times.upload);
    StatsBoard::Publish("MCMesh.DoDB", times.rows);
}

// Drops all work and bookkeeping. Results not yet committed are thrown away.
void VoxelTerrainMarchingCubesMeshingSystem::Finish() {
    McMeshingState& st = McState();
    // All jobs must end before an item is unpinned or destroyed, as they write into the items and
    // read the pinned blobs.
    for (McBatch& b : st.batches) JobScheduler::Wait(b.handle);
    for (McBatch& b : st.batches)
        for (McWorkItem& item : b.items) MarchingCubesMeshingRelease(item);
    st.batches.clear();
    st.inFlight.clear();
    for (WaterBatch& b : st.waterBatches) JobScheduler::Wait(b.handle);
    for (WaterBatch& b : st.waterBatches)
        for (WaterWorkItem& item : b.items) VoxelChunkPins::Unpin(item.entity);
    st.waterBatches.clear();
    st.waterInFlight.clear();
    st.lodBuilt.clear();
    st.lodWanted.clear();
    st.lodByCoord.clear();
    st.neighbourDirty.clear();
    st.waterMeshIds.clear();
    // The next look-ahead must not take the jump from the old camera position as movement.
    st.hasPreviousCamera = false;
    // The repository frees the meshes at the next scene load; none may be handed out after.
    st.freeMeshes.clear();
    // The waiting edits were meant for chunks of the scene now ending.
    DeferredEditQueue().clear();
}

void VoxelTerrainMarchingCubesMeshingSystem::ApplyDeferredEdits() { ReplayDeferredEdits(); }

// One tick on the main thread. After the commits and edits it gathers chunks that need a mesh,
// orders them by urgency and schedules as many as the workers can take.
void VoxelTerrainMarchingCubesMeshingSystem::job() {
    if (!configuration) return;
    McMeshingState& st = McState();
    const uint32_t n = configuration->chunkSize;
    st.chunkSize = n;
    // The order matters: commits release pins, then the held edits find their chunks free, and
    // scheduling comes last. Scheduling before the edits could make the same chunks busy again and
    // keep the edits waiting, and the new jobs would read the cells as they were.
    CommitMeshes(n);
    VoxelWaterMesh::CommitBatches();
    ApplyDeferredEdits();
    VoxelWaterMesh::ScheduleInterpolated(n);
    VoxelWaterMesh::ScheduleChanged(n);
    VoxelTerrainChunkView view;
    if (!VoxelTerrainChunkColumns::Bind(view) || view.rows == 0) return;
    // From here on every tick publishes its dispatch time, 0 when nothing was scheduled.
    uint64_t meshNs = 0;
    struct PublishMesh {
        const uint64_t& ns;
        ~PublishMesh() { StatsBoard::Publish("MCMesh.Mesh", ns); }
    } publish{meshNs};

    float cam[3] = {0, 0, 0};
    if (!TryGetActiveCameraPosition(cam[0], cam[1], cam[2])) cam[0] = cam[1] = cam[2] = 0;
    float ahead[3];
    // Without a previous position, null is passed in its place.
    McMeshing::LookAhead(cam, st.hasPreviousCamera ? st.previousCamera : nullptr, ahead);
    std::copy(cam, cam + 3, st.previousCamera);
    st.hasPreviousCamera = true;

    candidates_.clear();
    const float half = float(n) / 2.0f;
    for (uint64_t r = 0; r < view.rows; ++r) {
        if (!(view.tags[r] & kDensityBuilt) || (view.tags[r] & kMeshHeld)) continue;
        const uint64_t entity = view.entityId[r];
        // A chunk pinned just as a neighbour is not skipped, since two jobs may read the same
        // densities.
        if (st.inFlight.count(entity) || st.waterInFlight.count(entity)) continue;
        const float origin[3] = {view.origin0[r], view.origin1[r], view.origin2[r]};
        float dc = 0, da = 0;
        for (int k = 0; k < 3; ++k) {
            const float centre = origin[k] + half;
            dc += (centre - cam[k]) * (centre - cam[k]);
            da += (centre - ahead[k]) * (centre - ahead[k]);
        }
        // Squared distance from the chunk's centre to the camera or to the predicted position,
        // whichever is nearer. With n = 16, origin (32, 0, 0) and camera (0, 0, 0) the centre is
        // (40, 8, 8) and dc is 1728; a predicted (20, 0, 0) gives 528, which is used.
        const float L = std::min(dc, da);
        auto built = st.lodBuilt.find(entity);
        const uint8_t b = McMeshing::ChooseLod(L, built == st.lodBuilt.end() ? 0 : built->second);
        const uint64_t key = McMeshing::ChunkCoordKey(origin, n);
        const bool dirty = st.neighbourDirty.count(key) != 0;
        auto wanted = st.lodWanted.find(entity);
        // Up to date: meshed, same wanted LOD, and no neighbour has changed its LOD.
        if (view.meshId[r] != 0 && wanted != st.lodWanted.end() && wanted->second == b && !dirty) continue;
        McWorkItem item;
        if (!Grids(view, r, n, &item.density, &item.type)) continue;
        int32_t c[3];
        McMeshing::ChunkCoords(origin, n, c);
        for (int j = 0; j < 6; ++j) {
            auto it = st.lodByCoord.find(McMeshing::ChunkCoordKeyOf(c[0] + kFace[j][0], c[1] + kFace[j][1], c[2] + kFace[j][2]));
            // A neighbour with no committed mesh has no LOD to match.
            item.neighbourLods[j] = it == st.lodByCoord.end() ? McMeshing::kNoLod : it->second;
        }
        item.entity = entity;
        item.row = r;
        std::copy(origin, origin + 3, item.origin);
        item.materialId = view.materialId ? view.materialId[r] : 0;
        item.meshId = view.meshId[r];
        item.wantedLod = b;
        item.lod = McMeshing::LimitByNeighbours(b, item.neighbourLods);
        // Halving favours chunks beside a changed LOD: a dirty one at 1000 counts as 500 and goes
        // ahead of a clean one at 600.
        item.priority = dirty ? L * 0.5f : L;
        candidates_.push_back(std::move(item));
    }
    if (candidates_.empty()) return;
    // The items are large and only a batch's worth is taken: their order is sorted by index
    // (equal priorities keep the order they were gathered in) and only the taken ones move.
    std::vector<uint32_t> order(candidates_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = uint32_t(i);
    std::stable_sort(order.begin(), order.end(),
                     [this](uint32_t a, uint32_t b) { return candidates_[a].priority < candidates_[b].priority; });
    std::vector<uint8_t> lods(candidates_.size());
    for (size_t i = 0; i < candidates_.size(); ++i) lods[i] = candidates_[order[i]].lod;
    // Returns how many to take from the front of the sorted list, given the workers and the chunks
    // already in flight. The rest are gathered afresh next tick.
    const size_t take = McMeshing::SelectBatch(
        lods.data(), lods.size(), McMeshing::WorkerLimit(JobScheduler::WorkerCount(), st.inFlight.size()));
    if (take == 0) return;

    // Measures dispatch on this thread, not the jobs. Declared after publish, it is destroyed
    // before it, so meshNs holds the time when publish sends it.
    Timed dispatch(&meshNs);
    st.batches.emplace_back();
    McBatch& batch = st.batches.back();
    for (size_t i = 0; i < take; ++i) {
        McWorkItem& item = candidates_[order[i]];
        // Must be the first entry: the pin counting below and the release both take entry 0 as the
        // chunk itself.
        item.pinned.push_back(item.entity);
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    if (!dx && !dy && !dz) continue;
                    const int64_t row = VoxelChunkIndex::Find({item.origin[0] + float(n) * dx,
                                                               item.origin[1] + float(n) * dy,
                                                               item.origin[2] + float(n) * dz});
                    // A neighbour that is absent, unbuilt or of the wrong size is neither handed
                    // to the job nor pinned.
                    if (row < 0 || uint64_t(row) >= view.rows || !(view.tags[row] & kDensityBuilt)) continue;
                    const uint16_t* d = nullptr;
                    const uint8_t* t = nullptr;
                    if (!Grids(view, uint64_t(row), n, &d, &t)) continue;
                    // A pointer into the neighbour's blob, not a copy, which is why its entity
                    // joins the pinned list.
                    item.neighbours[size_t(NeighbourSlot(dx, dy, dz))] = d;
                    item.pinned.push_back(view.entityId[row]);
                }
        // Water is gathered into the item here, on the main thread. Column records are asked for
        // when there is no block water, so an item has one kind at most.
        if (BlockWaterActive()) item.hasBlock = GatherPaddedBlock(item.origin, int32_t(n), 0, item.block);
        if (!item.hasBlock) item.hasColumn = VoxelWaterMesh::ColumnRecords(item.origin, n, item.columnRecords);
        for (size_t p = 0; p < item.pinned.size(); ++p) {
            VoxelChunkPins::Pin(item.pinned[p]);
            if (p) ++NeighbourPins()[item.pinned[p]];
        }
        st.inFlight.insert(item.entity);
        batch.items.push_back(std::move(item));
    }
    McJob body;
    // Taken after the last push_back, which could have moved the items. The list must not change
    // again until the handle is done.
    body.items = batch.items.data();
    // The job keeps n in eight bits, so a chunk size must not exceed 255; 256 would turn into 0.
    body.n = uint8_t(n);
    batch.handle = JobScheduler::ScheduleParallelFor(body, uint32_t(batch.items.size()), 1, AccessDecl{});
}

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
