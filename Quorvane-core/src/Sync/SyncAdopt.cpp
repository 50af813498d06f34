/*
 * Gives freshly landed replicated rows something to draw. Adopt builds or reuses one placeholder
 * cube, interns a grid-textured material and a batch for the pair, and then walks the landed
 * entities. A row with a sort key but no batch yet, found by the mover query, gets a GPU slot,
 * repaired cells, bounds and lastly the batch's key. Slots may be reclaimed before the walk, and
 * afterwards the code tries to renumber them so that slot equals row. The queries and the cube
 * record are function-local statics that persist between calls.
 */
#include "Sync/SyncAdopt.h"

#include <string>
#include <unordered_set>

#include "Assets/Repository/RuntimeMeshes.h"
#include "Assets/Repository/RuntimeTextures.h"
#include "Csg/RenderMeshSwap.h"
#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Host/Log.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Rendering/RenderableRows/RenderableRows.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "graphics/Mesh/Mesh.h"

namespace Oskeldar::Quorvane::Net {
namespace {

namespace Db = Ecs::DoDB;
namespace Git = Rendering::GpuInstanceTable;

// Zero-based position in MoverQuery's term list, so pos is 0 and gpu_slot is 5. Reordering those
// terms without changing this would make RestoreSlotIdentity overwrite another column.
constexpr uint32_t kGpuSlotLane = 5;  // pos, rot, sclh, entity_id, sort_key, gpu_slot, bsr

Db::ArchetypeQuery& MoverQuery() {
    static Db::ArchetypeQuery q({Db::Exact("pos", 3), Db::Exact("rot", 4), Db::Exact("sclh", 3),
                                 Db::Exact("entity_id", 1), Db::Exact("sort_key", 1), Db::Exact("gpu_slot", 1),
                                 Db::Exact("bsr", 1), Db::Forbid("static")});
    return q;
}

// Wider than MoverQuery: with no Forbid term it also matches static tables, so ReclaimSlots sees
// their slots before it clears anything.
Db::ArchetypeQuery& SlotQuery() {
    static Db::ArchetypeQuery q({Db::Exact("gpu_slot", 1)});
    return q;
}

}  // namespace

// Appends a unit cube centred on the origin: 24 vertices and 36 indices. Corners are not shared
// between faces because normals and UVs differ per face. Indices count from zero, so the vectors
// must be empty on entry.
void SyncAdopt::CubeStreams(std::vector<float>& pos, std::vector<float>& nrm, std::vector<float>& uv,
                            std::vector<uint32_t>& idx) {
    // Face order must match kNormals: the first face has x = 0.5 throughout and pairs with {1, 0,
    // 0}. The corner order makes the right-handed cross product of each triangle's edges point
    // outwards.
    static const float kFaces[6][4][3] = {
        {{0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}},
        {{-0.5f, -0.5f, 0.5f}, {-0.5f, 0.5f, 0.5f}, {-0.5f, 0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f}},
        {{-0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, -0.5f}},
        {{-0.5f, -0.5f, 0.5f}, {-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, 0.5f}},
        {{0.5f, -0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {-0.5f, 0.5f, 0.5f}, {-0.5f, -0.5f, 0.5f}},
        {{-0.5f, -0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}},
    };
    static const float kNormals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    static const float kUv[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (uint32_t f = 0; f < 6; ++f) {
        for (int v = 0; v < 4; ++v) {
            pos.insert(pos.end(), kFaces[f][v], kFaces[f][v] + 3);
            nrm.insert(nrm.end(), kNormals[f], kNormals[f] + 3);
            uv.insert(uv.end(), kUv[v], kUv[v] + 2);
        }
        // Two triangles share the 0-2 diagonal; face 2, for example, yields 8, 9, 10, 8, 10, 11.
        for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) idx.push_back(4 * f + i);
    }
}

namespace {

struct Cube {
    Graphics::Mesh* mesh = nullptr;
    uint64_t uuid = 0;
    uint32_t id = 0;
};
Cube& TheCube() {
    static Cube cube;
    return cube;
}

// Reclaims the dynamic table when no matched row holds a slot; the slots reclaimed.
uint32_t ReclaimSlots() {
    Db::ArchetypeQuery& q = SlotQuery();
    // Two flags, because seeing no rows is not proof that the slots are free: the full clear needs
    // at least one row seen and none holding a slot.
    bool anyRows = false, anySlot = false;
    if (q.Built())
        for (const Db::QueryBatch& b : q.Fetch()) {
            if (b.rows == 0) continue;
            anyRows = true;
            const auto* slots = static_cast<const uint32_t*>(b.Column(0));
            for (uint64_t r = 0; slots != nullptr && r < b.rows; ++r) anySlot = anySlot || slots[r] != Rendering::kNoGpuSlot;
        }
    if (anyRows && !anySlot) {
        // Read before the clear, as this is the number reported as reclaimed.
        const uint32_t n = Git::DynamicCount();
        if (n > 0) Git::ClearDynamic();
        return n;
    }
    Git::ClearAppendOnly();
    return 0;
}

}  // namespace

Graphics::Mesh* SyncAdopt::PlaceholderCube() {
    Cube& c = TheCube();
    // A scene's mesh: the scene-load purge frees it, so the pointer is trusted only while
    // the repository still holds it under its uuid (its address may be another mesh's now).
    if (Assets::AssetsRepository::HoldsRuntimeMesh(c.mesh, c.uuid) && c.id != 0 &&
        Rendering::MeshRegistry::Get(c.id) == c.mesh)
        return c.mesh;
    // Forget the stale record first, so that a failed creation leaves id 0, which Adopt rejects.
    c = {};
    Graphics::Mesh* mesh = Assets::AssetsRepository::CreateRuntimeMesh();
    if (mesh == nullptr) return nullptr;
    std::vector<float> pos, nrm, uv;
    std::vector<uint32_t> idx;
    CubeStreams(pos, nrm, uv, idx);
    mesh->SetSplitStreams(pos, uv, idx, nrm);
    c.mesh = mesh;
    c.uuid = mesh->uuid;
    c.id = Rendering::MeshRegistry::IdOf(mesh);
    return mesh;
}

SyncAdoptProbe SyncAdopt::ProbeEntity(uint64_t entity) {
    SyncAdoptProbe p;
    uint32_t key = 0;
    if (Db::TryReadEntitySortKeyFromDoDB(entity, key)) {
        p.has_sort_key = true;
        p.sort_key = uint16_t(key);
    }
    Db::ArchetypeQuery& q = MoverQuery();
    LocatedRow row;
    p.in_mover_table = q.Built() && FindEntityRowInQuery(entity, q.Fetch(), row);
    (void)Db::TryReadEntityU16FromDoDB(entity, "lod_max", p.lod_max);
    (void)Db::TryReadEntityTagsFromDoDB(entity, p.tags);
    return p;
}

// Row indexes are unique only within one batch, so this works only when a single mover batch has
// rows and each row holds a slot. On false the gpu_slot cells are unchanged.
bool SyncAdopt::RestoreSlotIdentity() {
    Db::ArchetypeQuery& q = MoverQuery();
    if (!q.Built()) return false;
    const Db::QueryBatch* only = nullptr;
    uint32_t withRows = 0;
    for (const Db::QueryBatch& b : q.Fetch())
        if (b.rows > 0) {
            ++withRows;
            only = &b;
        }
    if (withRows != 1) return false;
    auto* slots = static_cast<uint32_t*>(only->Column(kGpuSlotLane));
    if (slots == nullptr) return false;
    for (uint64_t r = 0; r < only->rows; ++r)
        if (slots[r] == Rendering::kNoGpuSlot) return false;
    // Takes the old slots in row order, so it must run before the cells are overwritten. Cells
    // whose low parts were 2, 0, 1 then become 0, 1, 2, each with kDynamicSlotBit set.
    Git::ReorderDynamic(slots, uint32_t(only->rows));
    if (!Git::DynamicAppendOnly()) return false;
    for (uint64_t r = 0; r < only->rows; ++r) slots[r] = uint32_t(r) | Rendering::kDynamicSlotBit;
    return true;
}

SyncAdoptResult SyncAdopt::Adopt(const std::vector<ReplicatedParent>& landed) {
    SyncAdoptResult r;
    if (landed.empty()) return r;
    Db::ClearBridgeMap();
    Graphics::Texture* grid = Assets::AssetsRepository::LoadTextureFromPath("Assets/Textures/grid.png");
    if (grid == nullptr) return r;
    Graphics::Mesh* cube = PlaceholderCube();
    // Read after PlaceholderCube, which may have replaced the cached mesh and its id.
    const uint32_t meshId = TheCube().id;
    const uint32_t material =
        Rendering::MaterialRegistry::Intern(nullptr, grid, nullptr, 1, 1, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (meshId == 0 || cube == nullptr || material == 0) return r;
    int32_t shift = -1;
    const uint32_t key = Rendering::BatchRegistry::Intern(material & 0xFFFFFF, meshId, &shift);
    // Existing keys are moved before the loop reads or writes any; a shift of -1 means none need
    // moving.
    if (shift != -1) Db::ShiftSortKeysFrom(uint32_t(shift));
    // The loop treats keys up to 0x7FFF as batched, so a larger one would leave an adopted row
    // looking unadopted.
    if (key > 0x7FFF) return r;
    // Must precede the loop, whose allocations would make slots look in use.
    r.reclaimed_slots = ReclaimSlots();
    std::unordered_set<uint64_t> seen;
    for (const ReplicatedParent& row : landed) {
        const uint64_t e = row.entity;
        if (e == 0 || !seen.insert(e).second) continue;
        const SyncAdoptProbe p = ProbeEntity(e);
        if (!p.has_sort_key) {
            ++r.no_sort_key;
            continue;
        }
        // Makes a repeated call harmless: a row adopted earlier stops here and takes no second
        // slot.
        if (p.sort_key <= 0x7FFF) {
            ++r.already_batched;
            continue;
        }
        // Static rows also end up in this count, since MoverQuery forbids them.
        if (!p.in_mover_table) {
            ++r.no_transform;
            continue;
        }
        Rendering::GpuInstance record;
        record.entity = uint32_t(e);
        const uint32_t slot = Git::AllocateSlot(0, &record);
        if (slot == Rendering::kNoGpuSlot) {
            ++r.no_slot;
            continue;
        }
        (void)Db::PushEntityU32ToDoDB(e, "gpu_slot", slot);
        // The top bit is ignored, so 0x0000 and 0x8000 both count as blank.
        if ((p.lod_max & 0x7FFF) == 0) {
            (void)Db::PushEntityU16ToDoDB(e, "lod_max", 0x7C00);
            ++r.lod_max_repaired;
        }
        // Bit 0 alone decides: tags 0 or 2 become 3, while a row with bit 0 set keeps bit 1 as it
        // is.
        if ((p.tags & 1) == 0) {
            Db::PushEntityTagBitToDoDB(e, 0, true);
            Db::PushEntityTagBitToDoDB(e, 1, true);
            ++r.tags_repaired;
        }
        (void)Db::MarkEntityMoverDirty(e);
        // The mover row has a scale, so this composes and stores the matrix and the box.
        (void)RefreshRenderWorldBounds(e, cube);
        // Written last, so the row joins the batch only once its slot and bounds have been dealt
        // with.
        Db::PushEntitySortKeyToDoDB(e, uint16_t(key));
        ++r.adopted;
    }
    // Runs after the walk so that newly allocated slots are renumbered too.
    r.slot_identity_restored = RestoreSlotIdentity();
    if (r.lod_max_repaired != 0 || r.tags_repaired != 0)
        LogWarn("[SyncAdopt] repaired blanked cells on landed rows: lod_max=" + std::to_string(r.lod_max_repaired) +
                " tags=" + std::to_string(r.tags_repaired) + " -- the wire is no longer sending them");
    if (r.no_transform != 0 || r.no_slot != 0)
        LogWarn("[SyncAdopt] " + std::to_string(r.no_transform) + " landed row(s) carry no replicated transform and " +
                std::to_string(r.no_slot) + " could not take a GPU slot -- not drawn");
    if (r.adopted != 0) {
        LogInfo("[SyncAdopt] adopted " + std::to_string(r.adopted) +
                " replicated row(s) onto the placeholder cube (sort_key=" + std::to_string(key) +
                "); mesh identity is not replicated [reclaimedSlots=" + std::to_string(r.reclaimed_slots) +
                " slotIdentity=" + (r.slot_identity_restored ? "restored" : "scattered") + "]");
        if (!r.slot_identity_restored)
            LogWarn("[SyncAdopt] could not restore slot==row on the adopted mover render table; adopted rows draw "
                    "through gathered gpu_slot only");
    }
    return r;
}

}  // namespace Oskeldar::Quorvane::Net
