#pragma once
// The bake of a source model into cooked-mesh data: the import, then the packing step,
// which the tests also drive with a report of their own.
#include "graphics/Mesh/Mesh.h"
#include "graphics/Mesh/VertexPacking.h"
#include "Import/Model/MeshImport.h"

#include <span>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {

struct BakeStreams {
    std::span<const float> positions, uvs, normals, colours;
    std::span<const uint32_t> indices;
};

// Packs the streams as the recipe, the layout, the split layout or the 36-byte vertex (first
// that applies); false, the output untouched, for a recipe or layout with an attribute
// outside stream 0 (only stream 0 is packed). The report's `ok` says the pipeline ran; its
// box is recomputed, with a WARN, when it did not or when the box is empty.
bool BakeImported(const std::string& path, const BakeStreams& s, const Import::MeshImportResult& report,
                  const std::vector<VertexAttribute>* layout, const VertexLayoutOverride* recipe,
                  CookedMeshData& out);

}  // namespace Oskeldar::Quorvane::Graphics
