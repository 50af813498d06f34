#include "Terrain/Voxel/VoxelBlockMeshing.h"

#include <algorithm>
#include <cmath>

#include "Assets/Repository/RuntimeMeshes.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Rendering/RenderableRows/RenderableRows.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Scene/RuntimeResets.h"
#include "Scene/SceneConfig.h"
#include "Scene/SceneRows/EntityDestruction.h"
#include "Terrain/Voxel/GreedyMeshing.h"
#include "Terrain/Voxel/VoxelDensityBuild.h"
#include "Terrain/Voxel/VoxelEdits.h"
#include "Terrain/Voxel/VoxelMarchingCubesMeshing.h"
#include "Terrain/Voxel/VoxelWater.h"
#include "graphics/Mesh/Mesh.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

namespace {
[[maybe_unused]] const bool kProvidedUnit = Systems::ProvideSystemClass(
    "VoxelTerrainBlockMeshingSystem", &Systems::MakeSystemOf<VoxelTerrainBlockMeshingSystem>);
[[maybe_unused]] const bool kProvidedGreedy = Systems::ProvideSystemClass(
    "VoxelTerrainBinaryGreedyMeshingSystem", &Systems::MakeSystemOf<VoxelTerrainBinaryGreedyMeshingSystem>);

// The in-flight set IsChunkBusy consults: the last started block mesher's.
const std::unordered_set<uint64_t>* gActiveInFlight = nullptr;

// Entities read by asynchronous works in flight, counted: busy for edits as well.
std::unordered_map<uint64_t, uint32_t>& ReadPins() {
    static std::unordered_map<uint64_t, uint32_t> pins;
    return pins;
}

void Pool(int32_t id) {
    if (id <= 0) return;
    auto& pool = McState().freeMeshes;
    if (Graphics::Mesh* mesh = Rendering::MeshRegistry::Get(uint32_t(id)))
        if (std::find(pool.begin(), pool.end(), mesh) == pool.end()) pool.push_back(mesh);
}

// The joined arrays of several face buffers, indices shifted by the vertices before each.
struct Joined {
    std::vector<float> positions, normals, uvs, layers;
    std::vector<uint32_t> indices;
};
template <typename Buffers>
Joined Join(const Buffers& faces) {
    Joined j;
    // Each stream sized once for all six directions, not regrown as they are appended.
    size_t p = 0, nm = 0, uv = 0, l = 0, ix = 0;
    for (const FaceBuffers& f : faces) {
        p += f.positions.size();
        nm += f.normals.size();
        uv += f.uvs.size();
        l += f.layers.size();
        ix += f.indices.size();
    }
    j.positions.reserve(p);
    j.normals.reserve(nm);
    j.uvs.reserve(uv);
    j.layers.reserve(l);
    j.indices.reserve(ix);
    for (const FaceBuffers& f : faces) {
        const uint32_t base = uint32_t(j.positions.size() / 3);
        j.positions.insert(j.positions.end(), f.positions.begin(), f.positions.end());
        j.normals.insert(j.normals.end(), f.normals.begin(), f.normals.end());
        j.uvs.insert(j.uvs.end(), f.uvs.begin(), f.uvs.end());
        j.layers.insert(j.layers.end(), f.layers.begin(), f.layers.end());
        for (uint32_t i : f.indices) j.indices.push_back(i + base);
    }
    return j;
}

void Spawn(uint64_t entity, const MeshWork& w, int32_t id, uint8_t layer, bool isStatic) {
    SpawnRenderableEntity(entity, {w.origin[0], w.origin[1], w.origin[2]}, GMath::Quaternion{0, 0, 0, 1}, {1, 1, 1},
                          uint32_t(id), uint32_t(w.materialId), layer, isStatic, {}, 0.0f, 1e30f, {});
}

// The chunk at origin + offset when its row is built and its types have the right length.
const uint8_t* BuiltTypes(const VoxelTerrainChunkView& v, const float origin[3], float dx, float dy, float dz,
                          uint32_t n, uint64_t* entity) {
    const int64_t row = VoxelChunkIndex::Find({origin[0] + dx, origin[1] + dy, origin[2] + dz});
    if (row < 0 || uint64_t(row) >= v.rows || !(v.tags[row] & kDensityBuilt)) return nullptr;
    const uint8_t* t = ChunkTypes(v, uint64_t(row), n);
    if (t && entity) *entity = v.entityId ? v.entityId[row] : 0;
    return t;
}
// The neighbours, own fill levels and water neighbourhood of w from its origin and types;
// in asynchronous mode the entities read are added to w's pins.
void Gather(const VoxelTerrainChunkView& view, uint32_t n, MeshWork& w, bool pin) {
    const float fn = float(n);
    uint64_t e = 0;
    auto read = [&](float dx, float dy, float dz) {
        e = 0;
        const uint8_t* t = BuiltTypes(view, w.origin, dx, dy, dz, n, &e);
        if (t && pin) w.pinned.push_back(e);
        return t;
    };
    w.neighbours.negX = read(-fn, 0, 0);
    w.neighbours.negY = read(0, -fn, 0);
    w.neighbours.negZ = read(0, 0, -fn);
    const int32_t in = int32_t(n);
    const int32_t cx = FloorDivide(int32_t(std::lroundf(w.origin[0])), in);
    const int32_t cy = FloorDivide(int32_t(std::lroundf(w.origin[1])), in);
    const int32_t cz = FloorDivide(int32_t(std::lroundf(w.origin[2])), in);
    w.ownLevels = BlockWaterFill::Find(n, cx, cy, cz);
    for (int dx = -1; dx <= 1; ++dx)
        for (int dz = -1; dz <= 1; ++dz) {
            const size_t k = size_t(3 * (dx + 1) + (dz + 1));
            const bool centre = dx == 0 && dz == 0;
            w.around.types[k] = centre ? w.types : read(fn * float(dx), 0, fn * float(dz));
            w.around.levels[k] = centre ? w.ownLevels : BlockWaterFill::Find(n, cx + dx, cy, cz + dz);
        }
}
}  // namespace

const uint8_t* BlockWaterFill::Find(uint32_t n, int32_t cx, int32_t cy, int32_t cz) {
    const auto& map = BlockWaterFlowState::ChunkMap();
    const auto it = map.find(ChunkKey::Pack(cx, cy, cz));
    if (it == map.end()) return nullptr;
    const uint64_t e = uint64_t(n) + 1;
    const std::vector<uint8_t>& levels = it->second.levels;
    return levels.size() == e * e * e ? levels.data() : nullptr;
}

const uint8_t* ChunkTypes(const VoxelTerrainChunkView& view, uint64_t row, uint32_t n) {
    if (!view.typeBlob) return nullptr;
    const dodb_blob_slot& t = view.typeBlob[row];
    return t.data && t.length == BlobSizesFor(n).typeBytes ? t.data : nullptr;
}

std::unordered_map<uint64_t, ChunkMeshRegistry::Slots>& ChunkMeshRegistry::Map() {
    static std::unordered_map<uint64_t, Slots> map;
    return map;
}

Graphics::Mesh* ChunkMeshRegistry::MeshFor(uint64_t entity, int slot) {
    auto it = Map().find(entity);
    if (it != Map().end() && it->second[size_t(slot)] != 0)
        if (Graphics::Mesh* mesh = Rendering::MeshRegistry::Get(uint32_t(it->second[size_t(slot)]))) return mesh;
    auto& pool = McState().freeMeshes;
    if (!pool.empty()) {
        Graphics::Mesh* mesh = pool.back();
        pool.pop_back();
        return mesh;
    }
    return Assets::AssetsRepository::CreateRuntimeMesh();
}

void ChunkMeshRegistry::Record(uint64_t entity, int slot, int32_t meshId) {
    Map().try_emplace(entity, Slots{}).first->second[size_t(slot)] = meshId;
}

ChunkMesherFn VoxelTerrainBlockMeshingSystem::ChunkMesher() const { return &BlockMesher::BuildFaces; }
ChunkMesherFn VoxelTerrainBinaryGreedyMeshingSystem::ChunkMesher() const { return &GreedyMesher::Build; }

void MeshJob::Execute(uint32_t index) {
    MeshWork& w = works[index];
    if (textureArray) {
        mesher(w.types, int32_t(n), w.neighbours, *table, w.faces);
        BlockMesher::BuildExtraLayers(w.types, int32_t(n), w.neighbours, *table, w.layers[0], w.layers[1], w.layers[2],
                                      w.ownLevels, w.around);
    } else {
        BlockMesher::BuildSplitFaces(w.types, int32_t(n), w.neighbours, w.faces);
    }
}

void VoxelTerrainBlockMeshingSystem::Prepare() {
    configuration = VoxelTerrainConfiguration::Active();
    gActiveInFlight = &inFlight_;
    ChunkBusyCallback = &VoxelTerrainBlockMeshingSystem::IsChunkBusy;
    VoxelChunkRemoval::Listen(&VoxelTerrainBlockMeshingSystem::OnChunkRemoved);
}

void VoxelTerrainBlockMeshingSystem::Release(MeshWork& w) {
    for (uint64_t e : w.pinned) {
        VoxelChunkPins::Unpin(e);
        auto it = ReadPins().find(e);
        if (it != ReadPins().end() && --it->second == 0) ReadPins().erase(it);
    }
    w.pinned.clear();
}

void VoxelTerrainBlockMeshingSystem::Finish() {
    for (MeshBatch& b : batches_) JobScheduler::Wait(b.handle);
    for (MeshBatch& b : batches_) {
        for (MeshWork& w : b.works) Release(w);
        for (uint64_t e : b.entities) inFlight_.erase(e);
    }
    batches_.clear();
    if (gActiveInFlight == &inFlight_) gActiveInFlight = nullptr;
    // Nothing of this mesher reads a chunk any more: held edits land now rather than be lost.
    ReplayDeferredEdits();
    ChunkMeshRegistry::Map().clear();
}

bool VoxelTerrainBlockMeshingSystem::IsChunkBusy(uint64_t entity) {
    if (!gActiveInFlight) return false;
    return gActiveInFlight->count(entity) != 0 || ReadPins().count(entity) != 0;
}

void VoxelTerrainBlockMeshingSystem::OnChunkRemoved(uint64_t entity, const Float3Key&, int32_t) {
    auto it = ChunkMeshRegistry::Map().find(entity);
    if (it == ChunkMeshRegistry::Map().end()) return;
    for (int32_t id : it->second) Pool(id);
    ChunkMeshRegistry::Map().erase(it);
}

int32_t VoxelTerrainBlockMeshingSystem::CommitTerrainMesh(MeshWork& w) {
    Joined j = Join(w.faces);
    if (j.positions.empty() || w.entity == 0) return 0;
    Graphics::Mesh* mesh = ChunkMeshRegistry::MeshFor(w.entity, 0);
    if (!mesh) return 0;
    mesh->addBlockArrayData(j.positions, j.uvs, j.indices, j.normals, j.layers);
    const int32_t id = int32_t(Rendering::MeshRegistry::IdOf(mesh));
    ChunkMeshRegistry::Record(w.entity, 0, id);
    Spawn(w.entity, w, id, 0, true);
    return id;
}

int32_t VoxelTerrainBlockMeshingSystem::CommitSplitMesh(MeshWork& w) {
    Joined j = Join(w.faces);
    if (j.positions.empty() || w.entity == 0) return 0;
    Graphics::Mesh* mesh = ChunkMeshRegistry::MeshFor(w.entity, 4);
    if (!mesh) return 0;
    mesh->SetSplitStreams(j.positions, j.uvs, j.indices, j.normals);
    const int32_t id = int32_t(Rendering::MeshRegistry::IdOf(mesh));
    ChunkMeshRegistry::Record(w.entity, 4, id);
    Spawn(w.entity, w, id, 0, true);
    return id;
}

int32_t VoxelTerrainBlockMeshingSystem::CommitLayerMesh(MeshWork& w, FaceBuffers& buffers, int slot) {
    if (buffers.positions.empty() || w.entity == 0) return 0;
    Graphics::Mesh* mesh = ChunkMeshRegistry::MeshFor(w.entity, slot);
    if (!mesh) return 0;
    mesh->addBlockArrayData(buffers.positions, buffers.uvs, buffers.indices, buffers.normals, buffers.layers);
    const int32_t id = int32_t(Rendering::MeshRegistry::IdOf(mesh));
    ChunkMeshRegistry::Record(w.entity, slot, id);
    if (slot == 3) {
        const uint64_t companion = Ecs::CompanionEntity::GetOrCreate(w.entity);
        if (companion == 0 || Ecs::DoDB::MarkEntityMoverDirty(companion)) return id;
        Spawn(companion, w, id, 3, false);
    } else {
        const uint64_t companion = Ecs::CompanionEntity::GetOrCreateSlot(w.entity, uint8_t(slot));
        if (companion == 0) return id;
        Spawn(companion, w, id, uint8_t(slot), true);
    }
    return id;
}

void VoxelTerrainBlockMeshingSystem::CommitBatch(std::vector<MeshWork>& works, bool textureArray) {
    for (MeshWork& w : works) {
        Release(w);
        // Rows move when other chunks go: the work's chunk is found again by origin, and a
        // row that names another chunk by now keeps its mesh_id.
        VoxelTerrainChunkView view;
        if (!VoxelTerrainChunkColumns::Bind(view)) continue;
        const int64_t row = VoxelChunkIndex::Find({w.origin[0], w.origin[1], w.origin[2]});
        if (row < 0 || uint64_t(row) >= view.rows || !view.entityId || view.entityId[row] != w.entity) continue;
        w.row = uint64_t(row);
        Ecs::DestroyEntity(w.entity);
        int32_t id = 0;
        if (textureArray) {
            const int32_t ids[4] = {CommitTerrainMesh(w), CommitLayerMesh(w, w.layers[0], 1),
                                    CommitLayerMesh(w, w.layers[1], 2), CommitLayerMesh(w, w.layers[2], 3)};
            for (int32_t v : ids)
                if (v != 0) {
                    id = v;
                    break;
                }
        } else {
            id = CommitSplitMesh(w);
        }
        VoxelTerrainChunkColumns::SetMeshId(w.row, id != 0 ? id : -1);
    }
}

void VoxelTerrainBlockMeshingSystem::RefreshBlockWater(const VoxelTerrainChunkView& view) {
    auto& changed = BlockWaterFlowState::ChunkSet();
    if (changed.empty()) return;
    if (!configuration || !configuration->textureArray) {
        changed.clear();
        return;
    }
    const uint32_t n = configuration->chunkSize;
    const float fn = float(n);
    uint32_t processed = 0;
    for (auto it = changed.begin(); it != changed.end() && processed < BlockMeshing::kWaterRefreshLimit;) {
        int32_t cx = 0, cy = 0, cz = 0;
        ChunkKey::Unpack(*it, &cx, &cy, &cz);
        MeshWork w;
        w.origin[0] = float(cx) * fn;
        w.origin[1] = float(cy) * fn;
        w.origin[2] = float(cz) * fn;
        const int64_t row = VoxelChunkIndex::Find({w.origin[0], w.origin[1], w.origin[2]});
        if (row < 0 || uint64_t(row) >= view.rows) {
            it = changed.erase(it);
            continue;
        }
        w.row = uint64_t(row);
        w.entity = view.entityId ? view.entityId[row] : 0;
        // Not meshed yet or in flight: that meshing reads the new levels, or a later frame
        // refreshes the chunk.
        if (w.entity == 0 || inFlight_.count(w.entity) || !view.meshId || view.meshId[row] == 0) {
            ++it;
            continue;
        }
        w.types = ChunkTypes(view, w.row, n);
        if (!w.types) {
            it = changed.erase(it);
            continue;
        }
        w.materialId = view.materialId ? view.materialId[row] : 0;
        Gather(view, n, w, false);
        FaceBuffers& water = w.layers[2];
        BlockWaterMesh::Build(w.types, int32_t(n), w.neighbours, water, w.ownLevels, w.around,
                              float(BlockMesher::LayerOf(configuration->faceLayers, 5, 2)));
        if (water.positions.empty())
            Ecs::CompanionEntity::Destroy(w.entity);
        else
            CommitLayerMesh(w, water, 3);
        it = changed.erase(it);
        ++processed;
    }
}

void VoxelTerrainBlockMeshingSystem::SubmitBatchSync(std::vector<MeshWork>&& works, bool textureArray) {
    MeshJob job;
    job.works = works.data();
    job.n = configuration->chunkSize;
    job.textureArray = textureArray;
    job.mesher = ChunkMesher();
    job.table = &configuration->faceLayers;
    AccessDecl access;
    access.writes.push_back(&typeid(ChunkMeshTag));
    JobHandle handle = JobScheduler::ScheduleParallelFor(job, uint32_t(works.size()), 1, access);
    JobScheduler::Wait(handle);
    CommitBatch(works, textureArray);
}

void VoxelTerrainBlockMeshingSystem::SubmitBatchAsync(std::vector<MeshWork>&& works, bool textureArray) {
    if (works.empty()) return;
    batches_.emplace_back();
    MeshBatch& batch = batches_.back();
    batch.entities.reserve(works.size());
    for (MeshWork& w : works) {
        inFlight_.insert(w.entity);
        batch.entities.push_back(w.entity);
        for (uint64_t e : w.pinned) {
            VoxelChunkPins::Pin(e);
            ++ReadPins()[e];
        }
    }
    batch.works = std::move(works);
    batch.textureArray = textureArray;
    MeshJob job;
    job.works = batch.works.data();
    job.n = configuration->chunkSize;
    job.textureArray = textureArray;
    job.mesher = ChunkMesher();
    job.table = &configuration->faceLayers;
    batch.handle = JobScheduler::ScheduleParallelFor(job, uint32_t(batch.works.size()), 1, AccessDecl{});
}

void VoxelTerrainBlockMeshingSystem::CollectFinishedBatches() {
    for (auto it = batches_.begin(); it != batches_.end();) {
        if (it->handle && !it->handle->IsDone()) {
            ++it;
            continue;
        }
        JobScheduler::Wait(it->handle);
        for (uint64_t e : it->entities) inFlight_.erase(e);
        CommitBatch(it->works, it->textureArray);
        it = batches_.erase(it);
    }
    // Edits held back for chunks a batch read land once it is committed; the chunks they
    // change are meshed again.
    ReplayDeferredEdits();
}

void VoxelTerrainBlockMeshingSystem::Update() {
    if (BlockMeshing::Asynchronous) {
        CollectFinishedBatches();
    } else if (!batches_.empty()) {
        for (MeshBatch& b : batches_) JobScheduler::Wait(b.handle);
        CollectFinishedBatches();
    } else {
        CollectFinishedBatches();  // edits held back by another mesher's jobs
    }
    if (!VoxelChunkCounters::MeshWorkPending() && BlockWaterFlowState::ChunkSet().empty() && batches_.empty())
        return;
    if (!configuration) return;
    const uint32_t n = configuration->chunkSize;
    const bool textureArray = configuration->textureArray != nullptr;
    VoxelTerrainChunkView view;
    if (!VoxelTerrainChunkColumns::Bind(view)) return;
    if (view.rows == 0) {
        VoxelChunkCounters::SetPendingMesh(0);
        return;
    }
    RefreshBlockWater(view);
    float cam[3] = {0, 0, 0};
    if (!TryGetActiveCameraPosition(cam[0], cam[1], cam[2])) cam[0] = cam[1] = cam[2] = 0;

    candidates_.clear();
    candidates_.reserve(view.rows);
    uint32_t needing = 0;
    for (uint64_t r = 0; r < view.rows; ++r) {
        if (!view.tags || !(view.tags[r] & kDensityBuilt) || (view.tags[r] & kMeshHeld)) continue;
        if (!view.meshId || view.meshId[r] != 0) continue;
        ++needing;
        const uint64_t entity = view.entityId ? view.entityId[r] : 0;
        if (inFlight_.count(entity)) continue;
        const uint8_t* types = ChunkTypes(view, r, n);
        if (!types) continue;
        MeshCandidate c;
        c.entity = entity;
        c.row = r;
        c.materialId = view.materialId ? view.materialId[r] : 0;
        c.origin[0] = view.origin0[r];
        c.origin[1] = view.origin1[r];
        c.origin[2] = view.origin2[r];
        c.types = types;
        for (int k = 0; k < 3; ++k) c.key += (c.origin[k] - cam[k]) * (c.origin[k] - cam[k]);
        candidates_.push_back(c);
    }
    VoxelChunkCounters::SetPendingMesh(needing);

    const size_t take = std::min(candidates_.size(), size_t(std::max(BlockMeshing::ChunkBudget, 0)));
    auto byKey = [](const MeshCandidate& a, const MeshCandidate& b) { return a.key < b.key; };
    if (take < candidates_.size())
        std::nth_element(candidates_.begin(), candidates_.begin() + ptrdiff_t(take), candidates_.end(), byKey);
    std::sort(candidates_.begin(), candidates_.begin() + ptrdiff_t(take), byKey);

    std::vector<MeshWork> works;
    works.reserve(take);
    const bool pin = BlockMeshing::Asynchronous;
    for (size_t i = 0; i < take; ++i) {
        const MeshCandidate& c = candidates_[i];
        MeshWork& w = works.emplace_back();
        w.entity = c.entity;
        w.row = c.row;
        std::copy(c.origin, c.origin + 3, w.origin);
        w.materialId = c.materialId;
        w.types = c.types;
        if (pin) w.pinned.push_back(c.entity);
        Gather(view, n, w, pin);
    }
    if (works.empty()) return;
    if (BlockMeshing::Asynchronous)
        SubmitBatchAsync(std::move(works), textureArray);
    else
        SubmitBatchSync(std::move(works), textureArray);
}

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
