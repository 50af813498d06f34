// The receiver slots: installing an evaluated mesh and giving a receiver its primitive
// mesh back.
#include <cstring>

#include "Assets/Repository/RuntimeMeshes.h"
#include "Csg/CsgBrush.h"
#include "Csg/CsgEvaluator.h"
#include "Csg/RenderMeshSwap.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "graphics/Mesh/Mesh.h"

namespace Oskeldar::Quorvane::Csg {
namespace {

constexpr uint8_t kReceiverSlotsDrawnBit = 1;

Rendering::PrimitiveKey KeyOf(const Assets::PrimitiveDesc& d) {
    Rendering::PrimitiveKey key;
    key.sizeX = d.size[0];
    key.sizeY = d.size[1];
    key.sizeZ = d.size[2];
    key.segments = d.segments;
    key.rings = d.rings;
    key.shape = d.shape;
    return key;
}

// The cooked submesh record: u32 first index, u32 index count, one byte; little-endian.
std::vector<uint8_t> SubmeshRecord(const CsgSubmesh& s) {
    // First index 36 and count 6 give the bytes 24 00 00 00 06 00 00 00 FF.
    std::vector<uint8_t> r(9);
    std::memcpy(r.data(), &s.firstIndex, 4);
    std::memcpy(r.data() + 4, &s.indexCount, 4);
    r[8] = 255;
    return r;
}

void Unhide(CsgReceiverSlots& slots, uint32_t k) {
    if (!slots.hidden[k]) return;
    Ecs::DoDB::PushEntityTagBitToDoDB(slots.entity[k], kReceiverSlotsDrawnBit, true);
    slots.hidden[k] = 0;
}

}  // namespace

// Linear search that leaves k untouched when the entity has no slot.
bool CsgReceiverSlots::Find(uint64_t e, uint32_t& k) const {
    for (uint32_t i = 0; i < entity.size(); ++i)
        if (entity[i] == e) {
            k = i;
            return true;
        }
    return false;
}

uint32_t CsgEvaluator::AddSlot(uint64_t entity, uint32_t baseMesh, const Assets::PrimitiveDesc& basePrimitive) {
    // The arrays run in parallel, so each one must grow here and shrink in RemoveSlot, or the
    // slots after it would mix entities. Mesh id 0 means that no evaluated mesh exists yet.
    CsgReceiverSlots& s = State().slots;
    s.entity.push_back(entity);
    s.csgMesh.push_back(0);
    s.baseMesh.push_back(baseMesh);
    s.basePrimitive.push_back(basePrimitive);
    s.applied.push_back(0);
    s.hidden.push_back(0);
    return s.Size() - 1;
}

void CsgEvaluator::RemoveSlot(uint32_t k) {
    CsgReceiverSlots& s = State().slots;
    // Later slots move down by one, so an index held across this call may name another receiver.
    // Just the bookkeeping goes; the entity keeps the mesh it draws.
    if (k >= s.Size()) return;
    s.entity.erase(s.entity.begin() + k);
    s.csgMesh.erase(s.csgMesh.begin() + k);
    s.baseMesh.erase(s.baseMesh.begin() + k);
    s.basePrimitive.erase(s.basePrimitive.begin() + k);
    s.applied.erase(s.applied.begin() + k);
    s.hidden.erase(s.hidden.begin() + k);
}

void CsgEvaluator::WriteReceiverMesh(uint32_t k, const CsgMeshData& data) {
    CsgEvaluatorState& st = State();
    CsgReceiverSlots& s = st.slots;
    if (k >= s.Size()) return;
    Graphics::Mesh* mesh = s.csgMesh[k] != 0 ? Rendering::MeshRegistry::Get(s.csgMesh[k]) : nullptr;
    // The slot's own mesh is reused first, then a recycled one, and a new one is created last.
    // Recycled ids that the registry no longer resolves are dropped on the way.
    while (mesh == nullptr && !st.recycled.empty()) {
        const uint32_t id = st.recycled.back();
        st.recycled.pop_back();
        mesh = Rendering::MeshRegistry::Get(id);
    }
    if (mesh == nullptr) mesh = Assets::AssetsRepository::CreateRuntimeMesh();
    if (mesh == nullptr) return;
    mesh->SetSplitStreams(data.positions, data.uvs, data.indices, data.normals);
    // A reused mesh still carries the records of its previous content.
    mesh->submeshes.clear();
    for (const CsgSubmesh& sub : data.submeshes) mesh->submeshes.push_back(SubmeshRecord(sub));
    s.csgMesh[k] = Rendering::MeshRegistry::IdOf(mesh);
    Unhide(s, k);
    // An applied slot keeps its batch key and just has its bounds recomputed. Otherwise the row is
    // swapped over, and applied is set on success alone, so the next write tries a failed swap
    // again.
    if (s.applied[k]) {
        RefreshRenderWorldBounds(s.entity[k], mesh);
    } else if (SwapRenderRowMesh(s.entity[k], mesh)) {
        s.applied[k] = 1;
    }
}

void CsgEvaluator::RestoreReceiver(uint32_t k) {
    CsgReceiverSlots& s = State().slots;
    if (k >= s.Size()) return;
    // Comes before the applied test, because a receiver can be hidden without an evaluated mesh
    // installed.
    Unhide(s, k);
    if (!s.applied[k]) return;
    CsgBrushRecord row;
    row.primitive = Assets::PrimitiveDesc{};
    const bool read = CsgBrush::Read(s.entity[k], row);
    Graphics::Mesh* changed = nullptr;
    // The primitive may have been edited while the evaluated mesh was in place. The slot then
    // adopts the new primitive as its base instead of bringing back the old shape; if the read
    // fails, the recorded base is used.
    if (read && !(row.primitive == s.basePrimitive[k]))
        changed = Rendering::PrimitiveMeshCache::GetOrCreate(KeyOf(row.primitive));
    if (changed != nullptr) {
        s.basePrimitive[k] = row.primitive;
        s.baseMesh[k] = Rendering::MeshRegistry::IdOf(changed);
        SwapRenderRowMesh(s.entity[k], changed);
    } else {
        Graphics::Mesh* mesh = Rendering::MeshRegistry::Get(s.baseMesh[k]);
        // The recorded id may no longer resolve, so the mesh is fetched again from its
        // description.
        if (mesh == nullptr) mesh = Rendering::PrimitiveMeshCache::GetOrCreate(KeyOf(s.basePrimitive[k]));
        if (mesh != nullptr) SwapRenderRowMesh(s.entity[k], mesh);
    }
    // csgMesh keeps its id, so a later WriteReceiverMesh can refill that mesh and goes through the
    // swap again.
    s.applied[k] = 0;
}

}  // namespace Oskeldar::Quorvane::Csg
