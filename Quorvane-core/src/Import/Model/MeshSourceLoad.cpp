// The mesh loads that start from a source model: they sit with the import pipeline, which
// is above the graphics layer that declares them.
#include "graphics/Mesh/Mesh.h"
#include "Import/Model/MeshImport.h"

namespace Oskeldar::Quorvane::Graphics {

void Mesh::LoadDefault(const std::string& path) {
    std::vector<float> positions, uvs, normals;
    std::vector<uint32_t> indices;
    if (!Import::MeshImport::ImportToStreams(path.c_str(), positions, indices, uvs, normals, nullptr, 0, nullptr))
        return;
    SetSplitStreams(positions, uvs, indices, normals);
}

}  // namespace Oskeldar::Quorvane::Graphics
