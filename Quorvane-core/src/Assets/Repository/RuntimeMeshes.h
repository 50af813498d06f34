#pragma once
// Meshes made at run time (procedural primitives) that no asset file backs. The repository
// owns them: they outlive the caches that hand them out, until ReleaseRuntimeMeshes.
namespace Oskeldar::Quorvane::Graphics {
class Mesh;
}

namespace Oskeldar::Quorvane::Assets::AssetsRepository {

// An empty mesh owned by the repository. Main thread only.
Graphics::Mesh* CreateRuntimeMesh();
// Destroys every runtime mesh (before the device goes away).
void ReleaseRuntimeMeshes();

}  // namespace Oskeldar::Quorvane::Assets::AssetsRepository
