#pragma once
// Ids for the mesh_id, anim_clip_id and skeleton_id columns: dense ids of pointers the
// registries do not own, 0 for null. The mesh registry is reset at each scene load; the
// clip and skeleton registries grow for the life of the process. No lock: a writer must
// not overlap other users of the same registry.
#include <cstdint>
#include <unordered_map>

#include "Assets/Primitives/PrimitiveMeshes.h"

namespace Oskeldar::Quorvane::Graphics {
class Mesh;
}

namespace Oskeldar::Quorvane::Rendering {

namespace MeshRegistry {
// A new mesh is asked for its vertex layout once, which builds and caches it.
uint32_t IdOf(Graphics::Mesh* mesh);
Graphics::Mesh* Get(uint32_t id);
// The meshes that have an id since the last reset.
uint32_t Count();
void Reset();
}  // namespace MeshRegistry

// Mesh id to the id of the mesh that casts its shadow instead (the scene's
// "shadowmeshes" block, refilled at each load).
std::unordered_map<uint32_t, uint32_t>& ShadowMeshMap();
// The shadow proxy of a mesh id, or 0.
uint32_t ShadowMeshOf(uint32_t meshId);

// Clips and skeletons are the importer's records (`Import::ImportedClip`,
// `Import::ImportedSkeleton`), kept by address; skeletal playback reads them as such.
namespace AnimationClipRegistry {
uint32_t IdOf(const void* clip);
const void* Get(uint32_t id);
}  // namespace AnimationClipRegistry

namespace SkeletonRegistry {
uint32_t IdOf(const void* skeleton);
const void* Get(uint32_t id);
}  // namespace SkeletonRegistry

struct PrimitiveKey {
    float sizeX = 1, sizeY = 1, sizeZ = 1;
    uint16_t segments = 24;
    uint16_t rings = 16;
    uint32_t shape = 0;  // low byte significant
};

// One shared mesh per sanitised primitive description; the meshes belong to the assets
// repository. Main thread only.
namespace PrimitiveMeshCache {
// Null when no mesh could be built for the description.
Graphics::Mesh* GetOrCreate(const PrimitiveKey& key);
void Clear();
uint32_t Count();
}  // namespace PrimitiveMeshCache

namespace Detail {
void ResetPointerRegistriesForTesting();
// While set, the primitive cache builds nothing new (as when a build yields no triangles).
void RefusePrimitiveBuildsForTesting(bool refuse);
}

}  // namespace Oskeldar::Quorvane::Rendering
