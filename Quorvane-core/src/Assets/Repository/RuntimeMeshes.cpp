/*
 * Meshes and frame buffers with no asset file are made here, entered in the repository's records
 * under a uuid, and deleted again by one sweep over those records. A separate set of uuids marks
 * the shared meshes. The scene-load release spares them and takes the frame buffers, while the
 * mesh release takes the shared ones and leaves the frame buffers. Neither touches a record whose
 * uuid is catalogued.
 */
#include "Assets/Repository/RuntimeMeshes.h"

#include "RecordSteps.h"
#include "Assets/Catalogue.h"
#include "graphics/FrameBuffer.h"
#include "graphics/Mesh/Mesh.h"
#include "Host/Startup.h"

#include <cstring>
#include <new>
#include <unordered_set>

namespace Oskeldar::Quorvane::Assets::AssetsRepository {

namespace {
// DeleteMesh has to pass this same alignment: memory from an aligned operator new may not go to a
// plain delete.
constexpr std::align_val_t kMeshAlign{64};

std::unordered_set<uint64_t>& SharedMeshes() {
    static std::unordered_set<uint64_t> shared;
    return shared;
}

// Erases the uncatalogued records of the runtime types, the shared meshes too when asked.
unsigned Purge(bool framesToo, bool sharedToo) {
    unsigned erased = 0;
    for (auto it = Records().begin(); it != Records().end();) {
        const AssetRecord& r = it->second;
        const bool mesh = r.type == AssetType::Mesh && (sharedToo || !SharedMeshes().count(r.uuid));
        const bool frame = framesToo && r.type == AssetType::FrameBuffer;
        // Models loaded from files have mesh records too, and the catalogue check keeps the sweep
        // off them.
        if ((!mesh && !frame) || ::Oskeldar::Quorvane::AssetsRepository::IsCatalogued(r.uuid)) {
            ++it;
            continue;
        }
        if (mesh) {
            // The set and the delete both read through r, which refers into the map, so the record
            // is erased last.
            SharedMeshes().erase(r.uuid);
            Detail::DeleteMesh(r.object);
        } else {
            Detail::DeleteFrameBuffer(r.object);
        }
        it = Records().erase(it);
        ++erased;
    }
    return erased;
}
}  // namespace

Graphics::Mesh* CreateRuntimeMesh(RuntimeMeshUse use) {
    void* storage = ::operator new(sizeof(Graphics::Mesh), kMeshAlign);
    std::memset(storage, 0, sizeof(Graphics::Mesh));
    auto* mesh = new (storage) Graphics::Mesh();
    Register({{}, {}, AssetType::Mesh, mesh->uuid, mesh}, nullptr);
    if (use == RuntimeMeshUse::Shared) SharedMeshes().insert(mesh->uuid);
    return mesh;
}

unsigned RuntimeMeshCount() {
    unsigned n = 0;
    for (const auto& [uuid, r] : Records())
        if (r.type == AssetType::Mesh && !::Oskeldar::Quorvane::AssetsRepository::IsCatalogued(r.uuid)) ++n;
    return n;
}

Graphics::FrameBuffer* CreateFrameBuffer() {
    auto* fb = new Graphics::FrameBuffer();
    // The frame buffer brings no uuid to this call, so a random one serves as its record's key.
    Register({{}, {}, AssetType::FrameBuffer, RandomU64(), fb}, nullptr);
    return fb;
}

bool HoldsRuntimeMesh(const Graphics::Mesh* mesh, uint64_t uuid) {
    if (!mesh) return false;
    const auto it = Records().find(uuid);
    return it != Records().end() && it->second.type == AssetType::Mesh && it->second.object == mesh;
}

unsigned ReleaseUncataloguedRuntimeAssets() { return Purge(true, false); }

void ReleaseRuntimeMeshes() { Purge(false, true); }

namespace Detail {
void DeleteMesh(void* mesh) {
    if (!mesh) return;
    static_cast<Graphics::Mesh*>(mesh)->~Mesh();
    ::operator delete(mesh, kMeshAlign);
}
void DeleteFrameBuffer(void* frameBuffer) { delete static_cast<Graphics::FrameBuffer*>(frameBuffer); }
void ForgetSharedMeshes() { SharedMeshes().clear(); }
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Assets::AssetsRepository
