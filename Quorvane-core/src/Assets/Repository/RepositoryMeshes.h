#pragma once
// Model meshes in the repository: by uuid (cooked copy, source, raw library copy), by path
// (with the import, the material import and the cook), the level-of-detail meshes kept by
// (uuid, level), and the clip uuids and display names of a loaded model's takes.
// Main thread only; callers never delete what they receive.
#include "AssetsRepository.h"
#include "Assets/TakeClips.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {
class Mesh;
}
namespace Oskeldar::Quorvane::Import {
struct ImportedClip;
}

namespace Oskeldar::Quorvane::Assets::AssetsRepository {

template <> Graphics::Mesh* Get<Graphics::Mesh>(uint64_t uuid);
// A mesh whose source fails to load is still registered and returned (empty).
Graphics::Mesh* LoadMeshFromSource(const std::string& path, bool viaUuid);

// Level 0 or below is Get<Mesh>; others are built from the library copy, else the
// catalogued source, once per (uuid, level). Null, nothing kept, without a source.
Graphics::Mesh* GetLodMesh(uint64_t uuid, int lod);
const std::unordered_map<uint64_t, Graphics::Mesh*>& LodMeshes();

// Stable uuids for the mesh's takes from the clips list of the source's sidecar (new ones
// minted and written back), then their display names.
void ClipUuidsForTakes(Graphics::Mesh* mesh, const std::string& sourcePath);
using ::Oskeldar::Quorvane::AssetsRepository::AnimationTakeNames;

namespace Detail {
// Deletes the level-of-detail meshes (before the device goes) and empties their table.
void ReleaseLodMeshes();
}

}  // namespace Oskeldar::Quorvane::Assets::AssetsRepository
