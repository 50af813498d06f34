/*
 * Hands out dense ids for mesh, clip and skeleton pointers and keeps a cache of primitive meshes
 * found by their sanitised description. The three pointer registries share one type, which appends
 * unknown pointers to a vector and finds known ones through a hash map. The first request for a
 * mesh id or a primitive arms a hook that empties those two stores at device teardown; clips and
 * skeletons stay. Emptying a store drops pointers and does not destroy what they point to.
 */
#include "Rendering/Registries/MeshRegistry.h"
#include "Rendering/Registries/PointerHash.h"

#include <unordered_map>
#include <vector>

#include "Assets/Repository/RuntimeMeshes.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/SharedResources.h"

namespace Oskeldar::Quorvane::Rendering {

namespace {
struct PointerHash {
    size_t operator()(const void* p) const { return size_t(PointerFnv(p)); }
};

// items maps id to pointer and ids is its inverse. The null at index 0 makes the first real
// pointer id 1 and leaves 0 for null.
struct PointerIds {
    std::vector<const void*> items{nullptr};
    std::unordered_map<const void*, uint32_t, PointerHash> ids;

    // The id and whether it is new.
    std::pair<uint32_t, bool> IdOf(const void* p) {
        if (!p) return {0, false};
        if (auto it = ids.find(p); it != ids.end()) return {it->second, false};
        const uint32_t id = uint32_t(items.size());
        items.push_back(p);
        ids.emplace(p, id);
        return {id, true};
    }
    const void* Get(uint32_t id) const { return id < items.size() ? items[id] : nullptr; }
};

PointerIds& Meshes() {
    static PointerIds r;
    return r;
}
PointerIds& Clips() {
    static PointerIds r;
    return r;
}
PointerIds& Skeletons() {
    static PointerIds r;
    return r;
}

// Parallel vectors: keys[i] describes meshes[i], so both must grow and be cleared together.
struct PrimitiveStore {
    std::vector<PrimitiveKey> keys;
    std::vector<Graphics::Mesh*> meshes;
};
PrimitiveStore& Primitives() {
    static PrimitiveStore s;
    return s;
}

// The meshes belong to the assets, which go with the device: its teardown forgets them.
void ArmTeardownForget() {
    // The static initialiser runs once, so repeated calls register a single hook; the comma
    // expression supplies the bool.
    static const bool armed = (Graphics::PipelineStateCache::AddTextureHolderRelease([] {
                                   Meshes() = PointerIds{};
                                   Primitives() = PrimitiveStore{};
                               }),
                               true);
    (void)armed;
}
}  // namespace

namespace MeshRegistry {
uint32_t IdOf(Graphics::Mesh* mesh) {
    ArmTeardownForget();
    auto [id, fresh] = Meshes().IdOf(mesh);
    // fresh is false for null, so a null mesh is not dereferenced here.
    if (fresh) mesh->Layout();
    return id;
}
// The pointers came in as non-const Graphics::Mesh, so casting away the const of the shared
// storage is valid.
Graphics::Mesh* Get(uint32_t id) { return static_cast<Graphics::Mesh*>(const_cast<void*>(Meshes().Get(id))); }
// Leaves out the null entry at index 0.
uint32_t Count() { return uint32_t(Meshes().items.size() - 1); }
void Reset() { Meshes() = PointerIds{}; }
}  // namespace MeshRegistry

// The entries are mesh ids, which lose their meaning at MeshRegistry::Reset; that call leaves this
// map alone, so it has to be refilled separately.
std::unordered_map<uint32_t, uint32_t>& ShadowMeshMap() {
    static std::unordered_map<uint32_t, uint32_t> map;
    return map;
}
uint32_t ShadowMeshOf(uint32_t meshId) {
    const auto& map = ShadowMeshMap();
    const auto it = map.find(meshId);
    return it == map.end() ? 0 : it->second;
}

namespace AnimationClipRegistry {
uint32_t IdOf(const void* clip) { return Clips().IdOf(clip).first; }
const void* Get(uint32_t id) { return Clips().Get(id); }
}  // namespace AnimationClipRegistry

namespace SkeletonRegistry {
uint32_t IdOf(const void* skeleton) { return Skeletons().IdOf(skeleton).first; }
const void* Get(uint32_t id) { return Skeletons().Get(id); }
}  // namespace SkeletonRegistry

namespace {
bool& RefuseBuilds() {
    static bool refuse = false;
    return refuse;
}
}  // namespace

namespace PrimitiveMeshCache {
Graphics::Mesh* GetOrCreate(const PrimitiveKey& key) {
    ArmTeardownForget();
    Assets::PrimitiveDesc d;
    d.size[0] = key.sizeX;
    d.size[1] = key.sizeY;
    d.size[2] = key.sizeZ;
    d.segments = key.segments;
    d.rings = key.rings;
    d.shape = uint8_t(key.shape & 0xFF);
    // The lookup uses the sanitised values, so requests that differ only in what Sanitize evens
    // out share one mesh.
    const Assets::PrimitiveDesc s = Assets::PrimitiveMeshes::Sanitize(d);
    PrimitiveKey k{s.size[0], s.size[1], s.size[2], s.segments, s.rings, s.shape};
    PrimitiveStore& store = Primitives();
    // A linear search with exact float comparison: a size that differs in its last bit is another
    // primitive.
    for (size_t i = 0; i < store.keys.size(); ++i) {
        const PrimitiveKey& e = store.keys[i];
        if ((e.shape & 0xFF) == k.shape && e.segments == k.segments && e.rings == k.rings && e.sizeX == k.sizeX &&
            e.sizeY == k.sizeY && e.sizeZ == k.sizeZ)
            return store.meshes[i];
    }
    Assets::PrimitiveMeshData data;
    Assets::PrimitiveMeshes::Build(s, data);
    // Nothing has been stored yet, so a refused or empty build is not remembered and the next
    // request tries again. Primitives already cached are returned above even while builds are
    // refused.
    if (RefuseBuilds() || data.indices.empty()) return nullptr;
    Graphics::Mesh* mesh = Assets::AssetsRepository::CreateRuntimeMesh();
    mesh->SetSplitStreams(data.positions, data.uvs, data.indices, data.normals);
    store.keys.push_back(k);
    store.meshes.push_back(mesh);
    return mesh;
}
// A primitive requested again after this is built as a new mesh.
void Clear() { Primitives() = PrimitiveStore{}; }
uint32_t Count() { return uint32_t(Primitives().keys.size()); }
}  // namespace PrimitiveMeshCache

namespace Detail {
// Unlike the teardown hook, this empties the clip and skeleton registries too.
void ResetPointerRegistriesForTesting() {
    Meshes() = PointerIds{};
    Clips() = PointerIds{};
    Skeletons() = PointerIds{};
    Primitives() = PrimitiveStore{};
}
void RefusePrimitiveBuildsForTesting(bool refuse) { RefuseBuilds() = refuse; }
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Rendering
