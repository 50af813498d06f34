/*
 * Keeps the chunk rows in step with what is derived from them: the map from origin to row and the
 * counts of chunks waiting for density or a mesh. Declare adds a row, its index entry and a
 * pending density; MarkDensityBuilt passes the chunk on to meshing unless it is uniform, and
 * SetMeshId with a non-zero id ends that wait. RemoveStaleRows takes all of this back and repairs
 * the index for the row that deletion moved. The counters change where a row changes state, so
 * writing tags or mesh ids directly would put them out of step. A view holds raw column pointers
 * and a row count, so it must be bound again after rows are inserted or removed.
 */
#include "Terrain/Voxel/VoxelChunkTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityIds.h"
#include "Ecs/EntityRows.h"
#include "Scene/SceneRows/EntityDestruction.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

namespace {
// Character count of kChunkTable without its terminator; the two change together.
constexpr uint64_t kChunkTableLength = 17;
static_assert(sizeof(dodb_blob_slot) == 16, "a chunk row's blob cells are 16-byte descriptors");

Ecs::DoDB::TableHandle ChunkTable() { return Ecs::DoDB::TableHandle(kChunkTable, kChunkTableLength); }

int64_t ChunkTableFloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
// Masks first, so Unpack can pass a shifted key with other fields still above. Bit 20 is the sign:
// 0x1FFFFF becomes -1 and 0x0FFFFF stays 1048575.
int32_t SignExtend21(uint64_t v) {
    v &= 0x1FFFFF;
    return (v & 0x100000) ? int32_t(int64_t(v) - 0x200000) : int32_t(v);
}
}  // namespace

// The extra sample per edge lies on the border shared with the next chunk. A size of 32 gives 33
// per edge, 35937 samples, 71874 density bytes, 35937 type bytes and 562 whole words, or 4496
// bytes, of bitmask.
ChunkBlobSizes BlobSizesFor(uint32_t chunkSize) {
    ChunkBlobSizes s;
    s.samplesPerEdge = chunkSize + 1;
    s.samples = s.samplesPerEdge * s.samplesPerEdge * s.samplesPerEdge;
    s.densityBytes = s.samples * 2;
    s.typeBytes = s.samples;
    s.bitmaskBytes = ((s.samples + 63) / 64) * 8;
    return s;
}

uint64_t Float3KeyHash::Lane(float v) {
    if (v == 0.0f) v = 0.0f;  // -0 hashes as +0, since the two compare equal
    uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    // 64-bit FNV-1a over the four bytes of the float, lowest byte first.
    uint64_t h = 14695981039346656037ull;
    for (int i = 0; i < 4; ++i) {
        h ^= (bits >> (8 * i)) & 0xFF;
        h *= 1099511628211ull;
    }
    return h;
}

size_t Float3KeyHash::operator()(const Float3Key& k) const {
    // The different factors keep equal lanes from cancelling: with a plain xor, (32, 0, 32) and
    // (64, 0, 64) would hash alike.
    return size_t(Lane(k.x) ^ (Lane(k.y) * 2) ^ (Lane(k.z) * 4));
}

namespace ChunkKey {
// x takes bits 42 to 62, y 21 to 41 and z 0 to 20. The mask keeps the low bits of negative values,
// so coordinates from -1048576 to 1048575 survive Unpack and those outside wrap onto other keys.
uint64_t Pack(int32_t cx, int32_t cy, int32_t cz) {
    return ((uint64_t(uint32_t(cx)) & 0x1FFFFF) << 42) | ((uint64_t(uint32_t(cy)) & 0x1FFFFF) << 21) |
           (uint64_t(uint32_t(cz)) & 0x1FFFFF);
}
uint64_t FromOrigin(const Float3Key& origin, int32_t chunkSize) {
    // A size of zero or less counts as 1, which avoids dividing by zero. Rounding comes first, so
    // 95.9999 with size 32 gives chunk 3, not 2.
    const int64_t n = chunkSize > 0 ? chunkSize : 1;
    return Pack(int32_t(ChunkTableFloorDiv(std::lround(origin.x), n)), int32_t(ChunkTableFloorDiv(std::lround(origin.y), n)),
                int32_t(ChunkTableFloorDiv(std::lround(origin.z), n)));
}
void Unpack(uint64_t key, int32_t* cx, int32_t* cy, int32_t* cz) {
    *cx = SignExtend21(key >> 42);
    *cy = SignExtend21(key >> 21);
    *cz = SignExtend21(key);
}
}  // namespace ChunkKey

std::function<void(const Float3Key&)> VoxelChunkIndex::ChunkChangedHook;
std::function<void()> VoxelChunkIndex::ResetHook;
uint32_t VoxelChunkCounters::PendingDensity = 0;
uint32_t VoxelChunkCounters::PendingMesh = 0;
bool VoxelChunkCounters::DensityRecount = false;
bool VoxelChunkCounters::MeshRecount = false;

VoxelChunkIndex::Map& VoxelChunkIndex::Instance() {
    // Built on first use, so static initializers elsewhere can already call it.
    static Map map;
    return map;
}

int64_t VoxelChunkIndex::Find(const Float3Key& origin) {
    const Map& map = Instance();
    const auto it = map.find(origin);
    return it == map.end() ? -1 : it->second;
}

void VoxelChunkIndex::Reset() {
    Instance().clear();
    // The counts no longer match the emptied index. Raising the flags makes both kinds of work
    // report as pending until a fresh count is set.
    VoxelChunkCounters::DensityRecount = true;
    VoxelChunkCounters::MeshRecount = true;
    if (ResetHook) ResetHook();
}

void VoxelChunkIndex::ResetAndIndexRows() {
    Reset();
    VoxelTerrainChunkView view;
    if (!VoxelTerrainChunkColumns::Bind(view)) return;
    Map& map = Instance();
    for (uint64_t r = 0; r < view.rows; ++r)
        map.try_emplace(Float3Key{view.origin0[r], view.origin1[r], view.origin2[r]}, int64_t(r));
}

bool VoxelChunkIndex::RemoveStaleRows(const Float3Key& origin) {
    Map& map = Instance();
    const auto it = map.find(origin);
    if (it == map.end()) return false;
    // The hook runs while the row and its index entry still exist. It must not change the map,
    // because the iterator is used afterwards.
    if (ChunkChangedHook) ChunkChangedHook(origin);
    const int64_t row = it->second;
    VoxelTerrainChunkView view;
    VoxelTerrainChunkColumns::Bind(view);
    if (!view.bound || !view.entityId || row < 0 || uint64_t(row) >= view.rows) {
        map.erase(it);
        return false;
    }
    // Deletion fills the gap with the last row, whose origin has to be read beforehand. Removing
    // row 3 of 10 moves row 9 to 3, and the index entry for that origin is set to 3 at the end.
    const uint64_t last = view.rows - 1;
    const Float3Key lastOrigin{view.origin0[last], view.origin1[last], view.origin2[last]};
    Ecs::DestroyEntity(view.entityId[row]);
    // Destroying the entity leaves voxel rows alone, but bind again in case its companions'
    // tables moved memory under the view.
    VoxelTerrainChunkColumns::Bind(view);
    if (!view.bound || uint64_t(row) >= view.rows) {
        map.erase(origin);
        return false;
    }
    // Read before the delete, after which this row number may belong to another chunk. The
    // counters drop only once the delete has succeeded.
    const bool pendingDensity = view.densityBlob[row].length == 0;
    const bool pendingMesh = VoxelTerrainChunkColumns::NeedsMesh(view, uint64_t(row));
    if (Ecs::DoDB::DeleteRow(kChunkTable, uint64_t(row)) < 0) {
        map.erase(origin);
        return false;
    }
    if (pendingDensity) VoxelChunkCounters::DropDensity();
    if (pendingMesh) VoxelChunkCounters::DropMesh();
    map.erase(origin);
    if (uint64_t(row) != last) map[lastOrigin] = row;
    return true;
}

namespace VoxelTerrainChunkColumns {

// Starts from a blank view and sets bound last. After a failure some pointers and the row count
// may be filled in, so callers test the result or bound, not a single pointer.
bool Bind(VoxelTerrainChunkView& view) {
    view = VoxelTerrainChunkView{};
    const Ecs::DoDB::TableHandle table = ChunkTable();
    if (!table.Found()) return false;
    auto col = [&](const char* name) { return table.ColumnForWriteData(name); };
    view.rows = table.RowCount();
    if (!(view.entityId = static_cast<uint64_t*>(col("entity_id")))) return false;
    view.origin0 = static_cast<float*>(col("origin_0"));
    view.origin1 = static_cast<float*>(col("origin_1"));
    view.origin2 = static_cast<float*>(col("origin_2"));
    if (!view.origin0 || !view.origin1 || !view.origin2) return false;
    if (!(view.materialId = static_cast<int32_t*>(col("material_id")))) return false;
    view.densityBlob = static_cast<dodb_blob_slot*>(col("density_blob"));
    view.typeBlob = static_cast<dodb_blob_slot*>(col("type_blob"));
    view.bitmaskBlob = static_cast<dodb_blob_slot*>(col("bitmask_blob"));
    if (!view.densityBlob || !view.typeBlob || !view.bitmaskBlob) return false;
    if (!(view.meshId = static_cast<int32_t*>(col("mesh_id")))) return false;
    if (!(view.tags = static_cast<uint64_t*>(col("tags")))) return false;
    view.bound = true;
    return true;
}

int64_t Declare(const Float3Key& origin, int32_t material) {
    uint64_t entity = 0;
    if (!TryAllocateEntityId(&entity)) return -1;
    static const dodb_blob_slot kEmptyBlob{};
    const int32_t meshId = 0;
    const uint64_t tags = 0;
    const void* cells[12] = {&entity,     &origin.x,   &origin.y,   &origin.z, &material, &kEmptyBlob,
                             &kEmptyBlob, &kEmptyBlob, &meshId,     &tags};
    const int64_t row = Ecs::DoDB::InsertRow(kChunkTable, cells);
    if (row < 0) return row;
    // Assignment replaces an entry for the same origin, so callers look the origin up first to
    // avoid a second row.
    VoxelChunkIndex::Instance()[origin] = row;
    ++VoxelChunkCounters::PendingDensity;
    return row;
}

// Density is reserved last because an empty density cell is what marks a chunk as unbuilt: a
// failure on the other two leaves it pending. The out pointers are written only when all three
// cells were had.
bool BindBlobs(uint64_t row, uint32_t densityBytes, uint32_t typeBytes, uint32_t bitmaskBytes, void** outDensity,
               void** outType, void** outBitmask) {
    void* type = dodb_blob_cell(kChunkTable, kChunkTableLength, "type_blob", 9, row, typeBytes);
    if (!type) return false;
    void* bitmask = dodb_blob_cell(kChunkTable, kChunkTableLength, "bitmask_blob", 12, row, bitmaskBytes);
    if (!bitmask) return false;
    void* density = dodb_blob_cell(kChunkTable, kChunkTableLength, "density_blob", 12, row, densityBytes);
    if (!density) return false;
    if (outDensity) *outDensity = density;
    if (outType) *outType = type;
    if (outBitmask) *outBitmask = bitmask;
    return true;
}

bool NeedsMesh(const VoxelTerrainChunkView& view, uint64_t row) {
    if (!view.tags || row >= view.rows) return false;
    const uint64_t t = view.tags[row];
    const int32_t mesh = view.meshId ? view.meshId[row] : 0;
    // Density built, not held back and no mesh yet: tags 0x10000 with mesh 0 qualify, tags 0x30000
    // do not.
    return (t & kDensityBuilt) && !(t & kMeshHeld) && mesh == 0;
}

void MarkDensityBuilt(const VoxelTerrainChunkView& view, uint64_t row, bool uniform) {
    if (!view.tags || row >= view.rows || (view.tags[row] & kDensityBuilt)) return;
    // A uniform chunk gets both bits and stays out of the mesh count until ClearChunkPendingFlag
    // lifts the hold. The early return above keeps a second call from counting the chunk twice.
    view.tags[row] |= kDensityBuilt | (uniform ? kMeshHeld : 0);
    if (!uniform && NeedsMesh(view, row)) VoxelChunkCounters::AddMesh();
}

bool BindMeshId(const Float3Key& origin) {
    if (VoxelChunkIndex::ChunkChangedHook) VoxelChunkIndex::ChunkChangedHook(origin);
    const int64_t row = VoxelChunkIndex::Find(origin);
    if (row < 0) return false;
    VoxelTerrainChunkView view;
    // A mesh id already at 0 ends here, so repeated calls for one chunk do not raise the count
    // again.
    if (!Bind(view) || uint64_t(row) >= view.rows || view.meshId[row] == 0) return false;
    view.meshId[row] = 0;
    VoxelChunkCounters::AddMesh();
    return true;
}

bool SetMeshId(uint64_t row, int32_t value) {
    const Ecs::DoDB::TableHandle table = ChunkTable();
    if (!table.Found()) return false;
    auto* mesh = static_cast<int32_t*>(table.ColumnForWriteData("mesh_id"));
    if (!mesh || row >= table.RowCount()) return false;
    // Only crossings of zero are counted: 7 to 0 adds a pending mesh, 0 to 7 drops one, and 7 to 9
    // changes nothing.
    const int32_t old = mesh[row];
    mesh[row] = value;
    if (old != 0 && value == 0) VoxelChunkCounters::AddMesh();
    if (old == 0 && value != 0) VoxelChunkCounters::DropMesh();
    return true;
}

}  // namespace VoxelTerrainChunkColumns

void ClearChunkPendingFlag(const VoxelTerrainChunkView& view, uint64_t row) {
    // Returns unless the hold is set, so the chunk joins the mesh count once per hold.
    if (!view.tags || row >= view.rows || !(view.tags[row] & kMeshHeld)) return;
    view.tags[row] &= ~kMeshHeld;
    if (VoxelTerrainChunkColumns::NeedsMesh(view, row)) VoxelChunkCounters::AddMesh();
}

namespace {
std::vector<VoxelChunkRemoval::Notice>& RemovalNotices() {
    static std::vector<VoxelChunkRemoval::Notice> notices;
    return notices;
}
}  // namespace

void VoxelChunkRemoval::Listen(Notice notice) {
    auto& all = RemovalNotices();
    if (notice && std::find(all.begin(), all.end(), notice) == all.end()) all.push_back(notice);
}

void VoxelChunkRemoval::Notify(uint64_t entity, const Float3Key& origin, int32_t meshId) {
    // Runs over the live list, so a notice must not call Listen. The unloader calls this after the
    // row is gone, which is why the values come as arguments.
    for (Notice notice : RemovalNotices()) notice(entity, origin, meshId);
}

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
