// Uploads of a static model's streams once the import has produced them.
#include "graphics/Mesh/Mesh.h"
#include "graphics/Mesh/VertexPacking.h"

#include <cmath>
#include <cstring>

namespace Oskeldar::Quorvane::Graphics {

// The match is case-sensitive and looks at the whole path, so a folder name containing the word
// selects the mode as well.
bool IsRedToPositionSource(const std::string& path) {
    return path.size() >= 13 && path.find("RedToPosition") != std::string::npos;
}

// Picks one of three vertex formats. The bounds-normalised form is tested first, then separate
// streams, and the 36-byte interleaved vertex takes whatever is left.
void Mesh::UploadStatic(std::span<const float> positions, std::span<const float> uvs, std::span<const float> normals,
                        std::span<const float> colours, std::span<const uint32_t> indices, bool redToPosition) {
    // This path passes on only positions, colours and indices; uvs and normals are dropped.
    if (redToPosition) {
        UploadNormalizedToBounds(positions, colours, indices);
        return;
    }
    const size_t n = positions.size() / 3;
    // Split streams need exactly two uv floats and three normal floats per vertex. Missing or
    // odd-sized streams go to the interleaved packer, which fills gaps with defaults.
    if (n > 0 && colours.empty() && uvs.size() == n * 2 && normals.size() == n * 3) {
        SetSplitStreams(positions, uvs, indices, normals);
        return;
    }
    const std::vector<uint8_t> bytes = PackInterleaved36(positions, uvs, normals, colours, uint32_t(n));
    // With 65535 vertices the highest index is 65534, which still fits 16 bits; 65536 vertices
    // take the 32-bit path. The last argument is the index format, 3 here and 2 below.
    if (n > 65535) {
        SetCustomLayout(InterleavedLayout(), bytes.data(), uint32_t(n), indices.data(), uint32_t(indices.size()), 3);
        return;
    }
    std::vector<uint16_t> narrow(indices.begin(), indices.end());
    SetCustomLayout(InterleavedLayout(), bytes.data(), uint32_t(n), narrow.data(), uint32_t(narrow.size()), 2);
}

void Mesh::UploadNormalizedToBounds(std::span<const float> positions, std::span<const float> colours,
                                    std::span<const uint32_t> indices) {
    const uint32_t n = uint32_t(positions.size() / 3);
    const Aabb box = ComputeBounds(reinterpret_cast<const uint8_t*>(positions.data()), 12, n);
    // An empty box keeps centre 0 and half extent 1, so the recipe leaves positions unscaled.
    float centre[3] = {0, 0, 0}, half[3] = {1, 1, 1};
    if (!box.IsEmpty()) {
        for (int a = 0; a < 3; ++a) {
            centre[a] = (box.min[a] + box.max[a]) * 0.5f;
            half[a] = (box.max[a] - box.min[a]) * 0.5f;
            // A flat axis would divide by zero when quantising.
            if (std::fabs(half[a]) <= 1e-6f) half[a] = 1;
        }
    }
    const VertexLayoutOverride recipe = BoundsRecipe(centre, half);
    MeshSourceStreams src;
    src.positions = positions;
    src.colours = colours;
    const std::vector<uint8_t> bytes = PackWithBindings(recipe, src, n);
    SetCustomLayout(recipe.attributes, bytes.data(), n, indices.data(), uint32_t(indices.size()), 3);
    // The transform must use the same centre and half as the recipe, because it undoes that
    // mapping when the mesh is drawn.
    SetNormalizeTransform(box, centre, half);
    BuildMeshlets(positions, indices);
}

}  // namespace Oskeldar::Quorvane::Graphics
