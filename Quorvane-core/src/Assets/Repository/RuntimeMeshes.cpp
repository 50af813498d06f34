#include "Assets/Repository/RuntimeMeshes.h"

#include <memory>
#include <vector>

#include "graphics/Mesh/Mesh.h"

namespace Oskeldar::Quorvane::Assets::AssetsRepository {

namespace {
std::vector<std::unique_ptr<Graphics::Mesh>>& Meshes() {
    static std::vector<std::unique_ptr<Graphics::Mesh>> meshes;
    return meshes;
}
}  // namespace

Graphics::Mesh* CreateRuntimeMesh() {
    Meshes().push_back(std::make_unique<Graphics::Mesh>());
    return Meshes().back().get();
}

void ReleaseRuntimeMeshes() { Meshes().clear(); }

}  // namespace Oskeldar::Quorvane::Assets::AssetsRepository
