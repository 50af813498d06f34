#include "Terrain/Voxel/VoxelEdits.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Ecs/DoDB/DoDbCore.h"
#include "Scene/RuntimeResets.h"
#include "Scene/SceneConfig.h"
#include "Terrain/Voxel/BlockWaterFlow.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelMarchingCubesMeshing.h"
#include "Terrain/Voxel/VoxelWater.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

namespace {

struct EditChunk {
    int64_t row = -1;
    int32_t cx = 0, cy = 0, cz = 0;
    uint16_t* density = nullptr;
    uint8_t* types = nullptr;
    uint64_t* bits = nullptr;
    BlockWaterChunk* water = nullptr;
    bool changed = false;
};

inline bool SolidKind(uint8_t t) { return t == 1 || t == 2 || t == 3 || t == 4 || t == 6; }

// A bitmask blob shorter than one bit per sample counts as absent.
uint64_t* ChunkBits(const VoxelTerrainChunkView& view, uint64_t row, int32_t n) {
    if (!view.bitmaskBlob || row >= view.rows) return nullptr;
    const dodb_blob_slot& b = view.bitmaskBlob[row];
    const uint64_t samples = BlobSizesFor(uint32_t(n)).samples;
    return b.data && uint64_t(b.length) * 8 >= samples ? reinterpret_cast<uint64_t*>(b.data) : nullptr;
}

// The local coordinates of world coordinate w in chunk k and, when w is on k's low face, in
// chunk k - 1 at local n.
int Copies(int32_t w, int32_t n, int32_t chunk[2], int32_t local[2]) {
    chunk[0] = FloorDivide(w, n);
    local[0] = w - chunk[0] * n;
    if (local[0] != 0) return 1;
    chunk[1] = chunk[0] - 1;
    local[1] = n;
    return 2;
}

// Calls fn(chunk, sample, local x, local z) for every loaded chunk copy of sample (x, y, z):
// a sample on a chunk's low face is also the neighbour's sample at local n.
template <class ChunkMap, class Fn>
void ForEachCopy(ChunkMap& chunks, int32_t x, int32_t y, int32_t z, int32_t n, uint32_t m, Fn&& fn) {
    int32_t chX[2], lX[2], chY[2], lY[2], chZ[2], lZ[2];
    const int nx = Copies(x, n, chX, lX), ny = Copies(y, n, chY, lY), nz = Copies(z, n, chZ, lZ);
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            for (int k = 0; k < nz; ++k) {
                auto it = chunks.find(ChunkKey::Pack(chX[i], chY[j], chZ[k]));
                if (it == chunks.end()) continue;
                fn(it->second, SampleIndex(m, uint32_t(lX[i]), uint32_t(lY[j]), uint32_t(lZ[k])), lX[i], lZ[k]);
            }
}

// The chunks whose block meshes read the copy at local (qx, qy, qz) of chunk (cx, cy, cz).
// The face meshers read a chunk's own samples with at most one coordinate at n, and step
// one border at a time into the -x, -y and -z neighbours at n - 1; with water involved, the
// block-water surface also reads the chunks around in x and z at the same y: the column
// next to the border (n - 1 below, 0 above), every y up to n.
void AddMeshReaders(int32_t cx, int32_t cy, int32_t cz, int32_t qx, int32_t qy, int32_t qz, int32_t n, bool water,
                    std::unordered_set<uint64_t>& out) {
    const int32_t q[3] = {qx, qy, qz}, c[3] = {cx, cy, cz};
    const int atN = int(qx == n) + int(qy == n) + int(qz == n);
    if (atN <= 1) out.insert(ChunkKey::Pack(cx, cy, cz));
    for (int a = 0; a < 3; ++a) {
        if (q[a] != n - 1) continue;
        bool inside = true;
        for (int b = 0; b < 3; ++b) inside = inside && (b == a || q[b] < n);
        if (!inside) continue;
        int32_t r[3] = {c[0], c[1], c[2]};
        ++r[a];
        out.insert(ChunkKey::Pack(r[0], r[1], r[2]));
    }
    if (!water) return;
    // A reader at offset -d reads this chunk as its neighbour d: q must lie in the column
    // that neighbour lends.
    auto lends = [n](int d, int32_t v) { return d < 0 ? v == n - 1 : d > 0 ? v == 0 : v < n; };
    for (int dx = -1; dx <= 1; ++dx)
        for (int dz = -1; dz <= 1; ++dz)
            if (lends(dx, qx) && lends(dz, qz)) out.insert(ChunkKey::Pack(cx - dx, cy, cz - dz));
}

// Whether the block meshers build water surfaces: only with a texture array.
bool WaterSurfacesMeshed() {
    const VoxelTerrainConfiguration* config = VoxelTerrainConfiguration::Active();
    return config && config->textureArray;
}

// Asks for a remesh of every chunk in keys that a block mesher meshes: built, with a type
// blob of the right length. A busy one is asked as well: its job read the cells before they
// changed.
void RequestRemeshes(const VoxelTerrainChunkView& view, const std::unordered_set<uint64_t>& keys, int32_t n) {
    for (uint64_t key : keys) {
        int32_t cx, cy, cz;
        ChunkKey::Unpack(key, &cx, &cy, &cz);
        const Float3Key origin{float(cx * n), float(cy * n), float(cz * n)};
        const int64_t row = VoxelChunkIndex::Find(origin);
        if (row < 0 || uint64_t(row) >= view.rows || !(view.tags[row] & kDensityBuilt)) continue;
        if (!ChunkTypes(view, uint64_t(row), uint32_t(n))) continue;
        VoxelTerrainChunkColumns::BindMeshId(origin);
    }
}

// Whether an own voxel of type 8 lies next to sample q of a chunk: its faces hide behind
// any non-air sample, so air turning to water changes them.
bool SpecialFaceNext(const uint8_t* types, int32_t n, int32_t qx, int32_t qy, int32_t qz) {
    if (!types) return false;
    static constexpr int32_t kSteps[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const uint32_t m = uint32_t(n) + 1;
    for (const auto& d : kSteps) {
        const int32_t x = qx + d[0], y = qy + d[1], z = qz + d[2];
        if (x < 0 || y < 0 || z < 0 || x >= n || y >= n || z >= n) continue;
        if (types[SampleIndex(m, uint32_t(x), uint32_t(y), uint32_t(z))] == 8) return true;
    }
    return false;
}

// The chunks a record writes: its own, and for a pour the three low neighbours whose overlap
// planes the fill mirrors into. Records that write one chunk keep their order.
int WrittenKeys(const DeferredEdit& d, uint64_t out[4]) {
    out[0] = d.key;
    if (d.mode != EditMode::PourWater) return 1;
    int32_t cx, cy, cz;
    ChunkKey::Unpack(d.key, &cx, &cy, &cz);
    out[1] = ChunkKey::Pack(cx - 1, cy, cz);
    out[2] = ChunkKey::Pack(cx, cy - 1, cz);
    out[3] = ChunkKey::Pack(cx, cy, cz - 1);
    return 4;
}

// True when a record that writes key or, for a pour at key, one of its low neighbours waits.
bool QueuedForEdit(uint64_t key, EditMode mode) {
    DeferredEdit probe;
    probe.key = key;
    probe.mode = mode;
    uint64_t mine[4];
    const int own = WrittenKeys(probe, mine);
    for (const DeferredEdit& d : DeferredEditQueue()) {
        uint64_t theirs[4];
        const int count = WrittenKeys(d, theirs);
        for (int i = 0; i < count; ++i)
            for (int j = 0; j < own; ++j)
                if (theirs[i] == mine[j]) return true;
    }
    return false;
}

uint64_t EntityOf(const VoxelTerrainChunkView& view, int64_t row) { return view.entityId ? view.entityId[row] : 0; }

bool EntityBusy(uint64_t entity) { return entity && ChunkBusyCallback && ChunkBusyCallback(entity); }

}  // namespace

bool EditQueuedFor(uint64_t key) { return QueuedForEdit(key, EditMode::Sculpt); }

void ReplayDeferredEdits() {
    std::vector<DeferredEdit>& queue = DeferredEditQueue();
    if (queue.empty()) return;
    VoxelTerrainChunkView view;
    const bool bound = VoxelTerrainChunkColumns::Bind(view) && view.tags;
    std::unordered_set<uint64_t> held;
    // A keyed replay never appends, but work on a copy all the same.
    std::vector<DeferredEdit> pending;
    pending.swap(queue);
    std::vector<DeferredEdit> kept;
    auto hold = [&](const DeferredEdit& d) {
        uint64_t keys[4];
        const int count = WrittenKeys(d, keys);
        for (int i = 0; i < count; ++i) held.insert(keys[i]);
        kept.push_back(d);
    };
    for (const DeferredEdit& d : pending) {
        uint64_t keys[4];
        const int count = WrittenKeys(d, keys);
        bool behind = false;
        for (int i = 0; i < count; ++i) behind = behind || held.count(keys[i]) != 0;
        if (behind) {
            hold(d);
            continue;
        }
        int32_t cx, cy, cz;
        ChunkKey::Unpack(d.key, &cx, &cy, &cz);
        const int32_t n = d.chunkSize;
        const int64_t row = bound ? VoxelChunkIndex::Find({float(cx * n), float(cy * n), float(cz * n)}) : -1;
        if (row < 0 || uint64_t(row) >= view.rows || !(view.tags[row] & kDensityBuilt)) continue;
        if (EntityOf(view, row) != d.entity) continue;
        const bool busy = d.mode == EditMode::PourWater ? BlockWaterNeighbourhoodBusy(view, n, cx, cy, cz)
                                                        : EntityBusy(d.entity);
        if (busy) {
            hold(d);
            continue;
        }
        switch (d.mode) {
        case EditMode::Sculpt:
            SculptTerrain(d.centre, d.radius, d.strength, n, d.terrainHeight, &d.key);
            break;
        case EditMode::PlaceBlocks:
        case EditMode::RemoveBlocks:
            EditBlocks(d.centre, d.radius, d.mode == EditMode::PlaceBlocks, d.blockType, n, d.terrainHeight, &d.key);
            break;
        case EditMode::PourWater:
            PourBlockWater(d.centre, d.radius, n, &d.key);
            break;
        }
    }
    queue.swap(kept);
}

int32_t EditBlocks(const float centre[3], float radius, bool place, uint8_t type, int32_t n, int32_t terrainHeight,
                   const uint64_t* onlyKey, int32_t* deferred) {
    if (deferred) *deferred = 0;
    if (!(radius > 0.0f) || n <= 0) return 0;
    VoxelTerrainChunkView view;
    if (!VoxelTerrainChunkColumns::Bind(view) || !view.tags) return 0;
    int32_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = int32_t(std::floor(centre[a] - radius));
        hi[a] = int32_t(std::ceil(centre[a] + radius));
    }
    const uint32_t m = uint32_t(n) + 1;
    const uint64_t count = uint64_t(m) * m * m;
    std::unordered_map<uint64_t, EditChunk> chunks;
    for (int32_t cx = FloorDivide(lo[0], n) - 1; cx <= FloorDivide(hi[0], n); ++cx)
        for (int32_t cy = FloorDivide(lo[1], n) - 1; cy <= FloorDivide(hi[1], n); ++cy)
            for (int32_t cz = FloorDivide(lo[2], n) - 1; cz <= FloorDivide(hi[2], n); ++cz) {
                const uint64_t key = ChunkKey::Pack(cx, cy, cz);
                if (onlyKey && key != *onlyKey) continue;
                const int64_t row = VoxelChunkIndex::Find({float(cx * n), float(cy * n), float(cz * n)});
                if (row < 0 || uint64_t(row) >= view.rows || !(view.tags[row] & kDensityBuilt)) continue;
                // The blobs are the row's own memory, written in place.
                auto* density = const_cast<uint16_t*>(ChunkDensities(view, uint64_t(row), n));
                auto* types = const_cast<uint8_t*>(ChunkTypes(view, uint64_t(row), n));
                if (!density || !types) continue;
                if (!onlyKey) {
                    const uint64_t entity = EntityOf(view, row);
                    if (EntityBusy(entity) || EditQueuedFor(key)) {
                        DeferredEdit d{{centre[0], centre[1], centre[2]}, radius, 0.0f, n, terrainHeight, key};
                        d.mode = place ? EditMode::PlaceBlocks : EditMode::RemoveBlocks;
                        d.blockType = type;
                        d.entity = entity;
                        DeferredEditQueue().push_back(d);
                        if (deferred) ++*deferred;
                        continue;
                    }
                }
                EditChunk c;
                c.row = row;
                c.cx = cx, c.cy = cy, c.cz = cz;
                c.density = density;
                c.types = types;
                c.bits = ChunkBits(view, uint64_t(row), n);
                auto w = BlockWaterFlowState::ChunkMap().find(key);
                if (w != BlockWaterFlowState::ChunkMap().end() && w->second.levels.size() == count) c.water = &w->second;
                chunks.emplace(key, c);
            }
    if (chunks.empty()) return 0;

    const uint8_t newType = place ? type : 0;
    const uint16_t newDensity = dodb_float_to_half_rne(place ? 1.0f : -1.0f);
    const bool setBit = place && SolidKind(newType);
    const int32_t hq = EditHeightBound(terrainHeight, n);
    const float r2 = radius * radius;
    const bool waterMeshed = WaterSurfacesMeshed();
    // Every chunk whose mesh reads a written copy, not only the chunks written: a cell next
    // to a border shows in the neighbour's faces too.
    std::unordered_set<uint64_t> readers;
    for (int32_t x = lo[0]; x <= hi[0]; ++x)
        for (int32_t y = lo[1]; y <= hi[1]; ++y) {
            if (place ? y >= hq - 2 : y <= 2) continue;
            for (int32_t z = lo[2]; z <= hi[2]; ++z) {
                const float dx = float(x) - centre[0], dy = float(y) - centre[1], dz = float(z) - centre[2];
                if (dx * dx + dy * dy + dz * dz > r2) continue;
                ForEachCopy(chunks, x, y, z, n, m, [&](EditChunk& c, uint32_t s, int32_t lx, int32_t lz) {
                    if (c.types[s] == newType) return;
                    const bool wet = waterMeshed && (c.types[s] == 5 || newType == 5);
                    AddMeshReaders(c.cx, c.cy, c.cz, lx, y - c.cy * n, lz, n, wet, readers);
                    c.types[s] = newType;
                    c.density[s] = newDensity;
                    if (c.bits) {
                        const uint64_t bit = uint64_t(1) << (s & 63);
                        if (setBit) c.bits[s >> 6] |= bit;
                        else c.bits[s >> 6] &= ~bit;
                    }
                    if (c.water && c.water->levels[s]) {
                        BlockWaterFlowState::RainPool() += c.water->levels[s];
                        c.water->levels[s] = 0;
                        c.water->MarkColumn(lx, lz, n);
                    }
                    c.changed = true;
                });
            }
        }

    int32_t changed = 0;
    for (auto& [key, c] : chunks) {
        if (!c.changed) continue;
        ++changed;
        ClearChunkPendingFlag(view, uint64_t(c.row));
        // A copy no mesh reads changed all the same: the change notice still goes out (the
        // remesh request below sends it for the rest).
        if (!readers.count(key) && VoxelChunkIndex::ChunkChangedHook)
            VoxelChunkIndex::ChunkChangedHook({float(c.cx * n), float(c.cy * n), float(c.cz * n)});
        if (BlockWaterFlowState::Enabled()) {
            BlockWaterFlowState::ActiveChunks().insert(key);
            BlockWaterFlowState::SettleCounts()[key] = 0;
        }
    }
    RequestRemeshes(view, readers, n);
    return changed;
}

int32_t PourBlockWater(const float centre[3], float radius, int32_t n, const uint64_t* onlyKey, int32_t* deferred) {
    if (deferred) *deferred = 0;
    if (!(radius > 0.0f) || n <= 0) return 0;
    VoxelTerrainChunkView view;
    if (!VoxelTerrainChunkColumns::Bind(view) || !view.tags) return 0;
    int32_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = int32_t(std::floor(centre[a] - radius));
        hi[a] = int32_t(std::ceil(centre[a] + radius));
    }
    const uint32_t m = uint32_t(n) + 1;
    struct PourChunk {
        int64_t row;
        uint8_t* types;
        BlockWaterChunk* water;
        bool changed;
    };
    std::unordered_map<uint64_t, PourChunk> chunks;
    for (int32_t cx = FloorDivide(lo[0], n); cx <= FloorDivide(hi[0], n); ++cx)
        for (int32_t cy = FloorDivide(lo[1], n); cy <= FloorDivide(hi[1], n); ++cy)
            for (int32_t cz = FloorDivide(lo[2], n); cz <= FloorDivide(hi[2], n); ++cz) {
                const uint64_t key = ChunkKey::Pack(cx, cy, cz);
                if (onlyKey && key != *onlyKey) continue;
                const int64_t row = VoxelChunkIndex::Find({float(cx * n), float(cy * n), float(cz * n)});
                if (row < 0 || uint64_t(row) >= view.rows || !(view.tags[row] & kDensityBuilt)) continue;
                auto* types = const_cast<uint8_t*>(ChunkTypes(view, uint64_t(row), n));
                if (!types) continue;
                if (!onlyKey &&
                    (BlockWaterNeighbourhoodBusy(view, n, cx, cy, cz) || QueuedForEdit(key, EditMode::PourWater))) {
                    DeferredEdit d{{centre[0], centre[1], centre[2]}, radius, 0.0f, n, 0, key};
                    d.mode = EditMode::PourWater;
                    d.entity = EntityOf(view, row);
                    DeferredEditQueue().push_back(d);
                    if (deferred) ++*deferred;
                    continue;
                }
                chunks.emplace(key, PourChunk{row, types,
                                              &BlockWaterFlowState::GetOrCreateChunk(key, types, uint64_t(m) * m * m, n),
                                              false});
            }
    int32_t filled = 0;
    const float r2 = radius * radius;
    std::unordered_set<uint64_t> surfaces, layered;
    auto typesOf = [&](int32_t kx, int32_t ky, int32_t kz) -> const uint8_t* {
        const int64_t row = VoxelChunkIndex::Find({float(kx * n), float(ky * n), float(kz * n)});
        return row < 0 || uint64_t(row) >= view.rows ? nullptr : ChunkTypes(view, uint64_t(row), uint32_t(n));
    };
    for (int32_t x = lo[0]; x <= hi[0]; ++x)
        for (int32_t y = lo[1]; y <= hi[1]; ++y)
            for (int32_t z = lo[2]; z <= hi[2]; ++z) {
                const float dx = float(x) - centre[0], dy = float(y) - centre[1], dz = float(z) - centre[2];
                if (dx * dx + dy * dy + dz * dz > r2) continue;
                const int32_t cx = FloorDivide(x, n), cy = FloorDivide(y, n), cz = FloorDivide(z, n);
                auto it = chunks.find(ChunkKey::Pack(cx, cy, cz));
                if (it == chunks.end()) continue;
                PourChunk& c = it->second;
                const int32_t lx = x - cx * n, ly = y - cy * n, lz = z - cz * n;
                const uint32_t i = SampleIndex(m, uint32_t(lx), uint32_t(ly), uint32_t(lz));
                if (c.types[i] != 0) continue;
                c.types[i] = 5;
                c.water->levels[i] = 120;
                MirrorTypeToOverlaps(view, n, cx, cy, cz, i, 5);
                // Air to water leaves the block faces as they are; the water surfaces of the
                // chunks that read the cell (or a mirrored copy) change.
                // The type-8 faces a chunk draws next to the cell go behind the water: those
                // chunks are meshed again.
                auto copy = [&](int32_t kx, int32_t ky, int32_t kz, int32_t qx, int32_t qy, int32_t qz,
                                const uint8_t* t) {
                    AddMeshReaders(kx, ky, kz, qx, qy, qz, n, true, surfaces);
                    if (SpecialFaceNext(t, n, qx, qy, qz)) layered.insert(ChunkKey::Pack(kx, ky, kz));
                };
                copy(cx, cy, cz, lx, ly, lz, c.types);
                if (lx == 0) copy(cx - 1, cy, cz, n, ly, lz, typesOf(cx - 1, cy, cz));
                if (ly == 0) copy(cx, cy - 1, cz, lx, n, lz, typesOf(cx, cy - 1, cz));
                if (lz == 0) copy(cx, cy, cz - 1, lx, ly, n, typesOf(cx, cy, cz - 1));
                c.water->MarkColumn(lx, lz, n);
                c.changed = true;
                ++filled;
            }
    for (auto& [key, c] : chunks) {
        if (!c.changed) continue;
        ClearChunkPendingFlag(view, uint64_t(c.row));
        c.water->MergePending();
        BlockWaterFlowState::ChunkSet().insert(key);
        BlockWaterFlowState::ActiveChunks().insert(key);
        BlockWaterFlowState::SettleCounts()[key] = 0;
    }
    // The water refresh drops keys without a row and waits for chunks in flight.
    for (uint64_t key : surfaces) BlockWaterFlowState::ChunkSet().insert(key);
    RequestRemeshes(view, layered, n);
    return filled;
}

std::vector<DeferredEdit>& DeferredEditQueue() {
    static std::vector<DeferredEdit> queue;
    return queue;
}

SculptResult SculptTerrain(const float centre[3], float radius, float strength, int32_t n, int32_t terrainHeight,
                           const uint64_t* onlyKey) {
    SculptResult result;
    if (!(radius > 0.0f) || n <= 0) return result;
    VoxelTerrainChunkView view;
    if (!VoxelTerrainChunkColumns::Bind(view) || !view.tags) return result;
    int32_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = int32_t(std::floor(centre[a] - radius));
        hi[a] = int32_t(std::ceil(centre[a] + radius));
    }
    const uint32_t m = uint32_t(n) + 1;
    std::vector<DeferredEdit>& queue = DeferredEditQueue();
    std::unordered_map<uint64_t, EditChunk> chunks;
    // Chunk c holds samples c * n to c * n + n, so the lowest one holding sample lo is
    // floor((lo - 1) / n).
    for (int32_t cx = FloorDivide(lo[0] - 1, n); cx <= FloorDivide(hi[0], n); ++cx)
        for (int32_t cy = FloorDivide(lo[1] - 1, n); cy <= FloorDivide(hi[1], n); ++cy)
            for (int32_t cz = FloorDivide(lo[2] - 1, n); cz <= FloorDivide(hi[2], n); ++cz) {
                const uint64_t key = ChunkKey::Pack(cx, cy, cz);
                if (onlyKey && key != *onlyKey) continue;
                const int64_t row = VoxelChunkIndex::Find({float(cx * n), float(cy * n), float(cz * n)});
                if (row < 0 || uint64_t(row) >= view.rows || !(view.tags[row] & kDensityBuilt)) continue;
                auto* density = const_cast<uint16_t*>(ChunkDensities(view, uint64_t(row), n));
                if (!density) continue;
                if (!onlyKey) {
                    const uint64_t entity = EntityOf(view, row);
                    if (EntityBusy(entity) || EditQueuedFor(key)) {
                        DeferredEdit d{{centre[0], centre[1], centre[2]}, radius, strength, n, terrainHeight, key};
                        d.entity = entity;
                        queue.push_back(d);
                        ++result.deferred;
                        continue;
                    }
                }
                EditChunk c;
                c.row = row;
                c.cx = cx, c.cy = cy, c.cz = cz;
                c.density = density;
                c.types = const_cast<uint8_t*>(ChunkTypes(view, uint64_t(row), n));
                c.bits = ChunkBits(view, uint64_t(row), n);
                chunks.emplace(key, c);
            }
    if (chunks.empty()) {
        result.applied = result.deferred > 0;
        return result;
    }

    const int32_t hq = EditHeightBound(terrainHeight, n);
    for (int32_t x = lo[0]; x <= hi[0]; ++x)
        for (int32_t y = lo[1]; y <= hi[1]; ++y)
            for (int32_t z = lo[2]; z <= hi[2]; ++z) {
                const float dx = float(x) - centre[0], dy = float(y) - centre[1], dz = float(z) - centre[2];
                const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
                if (d > radius) continue;
                const float delta = (1.0f - d / radius) * strength;
                if (delta == 0.0f || (delta < 0.0f && y <= 2) || (delta > 0.0f && y >= hq - 2)) continue;
                ForEachCopy(chunks, x, y, z, n, m, [&](EditChunk& c, uint32_t s, int32_t, int32_t) {
                    const float o = dodb_half_to_float(c.density[s]);
                    // Compared after rounding: a change too small for a half is no change,
                    // and the type flips follow the value actually stored.
                    const uint16_t stored = dodb_float_to_half_rne(std::min(1.0f, std::max(-1.0f, o + delta)));
                    const float now = dodb_half_to_float(stored);
                    if (now == o) return;
                    c.density[s] = stored;
                    if (c.types) {
                        if (now > 0.0f && o <= 0.0f) c.types[s] = 3;
                        else if (now <= 0.0f && o > 0.0f) c.types[s] = 0;
                    }
                    if (c.bits) {
                        const uint64_t bit = uint64_t(1) << (s & 63);
                        if (now > 0.0f && SolidKind(c.types ? c.types[s] : 3)) c.bits[s >> 6] |= bit;
                        else c.bits[s >> 6] &= ~bit;
                    }
                    c.changed = true;
                });
            }

    for (auto& [key, c] : chunks) {
        if (!c.changed) continue;
        ++result.changed;
        ClearChunkPendingFlag(view, uint64_t(c.row));
        VoxelTerrainChunkColumns::BindMeshId({float(c.cx * n), float(c.cy * n), float(c.cz * n)});
    }
    if (result.changed > 0 && FluidSimulationEnabled())
        WakeWaterRegion(lo[0], hi[0], lo[1], hi[1], lo[2], hi[2], 0);
    result.applied = true;
    return result;
}

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
