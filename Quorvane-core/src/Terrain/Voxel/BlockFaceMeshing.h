#pragma once
// What every blocky chunk mesher shares, and the meshers that emit one unit quad per visible
// voxel face. A chunk's types are (n + 1)^3 bytes, sample (x, y, z) at (x s + z) s + y with
// s = n + 1 (y fastest); voxels 0..n-1 are meshed, the padded samples at n only decide
// visibility. Pure per call: any worker may mesh a chunk of its own; inputs are only read and
// the only allocation is the growth of the buffers handed in.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Terrain::Voxel {

using std::size_t;

// Texture-array layer per block type 0..8 and face (+x, -x, +y, -y, +z, -z); 0xFF means none
// and is drawn as layer 0. Types 9 and above use layer 0.
using VoxelFaceTable = uint8_t[9][6];

// Type data of the chunks on the -x, -y and -z sides; null when absent or not built. The
// +x, +y and +z sides are the chunk's own padded samples.
struct ChunkNeighbours {
    const uint8_t* negX = nullptr;
    const uint8_t* negY = nullptr;
    const uint8_t* negZ = nullptr;
};

// One face direction's output. Positions are chunk-local voxel coordinates; layers stay
// empty in split-stream mode; indices count from the buffers' own first vertex.
struct FaceBuffers {
    std::vector<float> positions;  // x, y, z per vertex
    std::vector<float> normals;    // x, y, z per vertex
    std::vector<float> uvs;        // u, v per vertex
    std::vector<float> layers;     // one per vertex
    std::vector<uint32_t> indices; // six per quad

    uint32_t VertexCount() const { return uint32_t(positions.size() / 3); }
    uint32_t QuadCount() const { return uint32_t(indices.size() / 6); }
    bool Empty() const { return positions.empty() && normals.empty() && uvs.empty() && layers.empty() && indices.empty(); }
    void Clear() {
        positions.clear();
        normals.clear();
        uvs.clear();
        layers.clear();
        indices.clear();
    }
};
using SixFaceBuffers = std::array<FaceBuffers, 6>;

inline constexpr int kFaceStep[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

namespace BlockMesher {

// Corner offsets from a voxel's minimum corner, corners 0..3 of each face, and the corners'
// uvs: shared by the unit-face, greedy and water meshers.
inline constexpr int8_t kFaceCorner[6][4][3] = {
    {{1, 0, 0}, {1, 0, 1}, {1, 1, 1}, {1, 1, 0}},
    {{0, 0, 1}, {0, 0, 0}, {0, 1, 0}, {0, 1, 1}},
    {{0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}},
    {{0, 0, 1}, {1, 0, 1}, {1, 0, 0}, {0, 0, 0}},
    {{1, 0, 1}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1}},
    {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
};
inline constexpr float kFaceUv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};

// Air, water and the two special types: they never hide an opaque face.
inline constexpr bool NonOccluding(uint8_t t) { return t == 0 || t == 5 || t == 7 || t == 8; }

// The face table's layer for type t (0xFF as 0; types 9 and above 0).
inline uint8_t LayerOf(const VoxelFaceTable& table, uint8_t t, int face) {
    if (t >= 9) return 0;
    const uint8_t l = table[t][face];
    return l == 0xFF ? 0 : l;
}

// The sample at (x, y, z), or 0 when a coordinate lies outside [0, s).
inline uint8_t TypeAt(const uint8_t* types, int32_t x, int32_t y, int32_t z, int32_t s) {
    if (x < 0 || y < 0 || z < 0 || x >= s || y >= s || z >= s) return 0;
    return types[(size_t(x) * s + z) * s + y];
}

// The sample across the face of voxel (x, y, z): the own padded data inside [0, n], the -x,
// -y or -z neighbour's sample at n - 1 across those borders, 0 outside a sample range. False
// when the border's neighbour is absent (the face is never drawn).
// Past the chunk's borders (the step's sample (xp, yp, zp) outside [0, n]) it goes to the
// neighbours; the meshers ask once per voxel face, so the sample inside stays inline.
bool FaceNeighbourAcross(int32_t xp, int32_t yp, int32_t zp, int32_t n, int32_t s, const ChunkNeighbours& neighbours,
                         uint8_t& sample);
inline bool FaceNeighbour(const uint8_t* types, int32_t x, int32_t y, int32_t z, int face, int32_t n, int32_t s,
                          const ChunkNeighbours& neighbours, uint8_t& sample) {
    const int32_t xp = x + kFaceStep[face][0], yp = y + kFaceStep[face][1], zp = z + kFaceStep[face][2];
    if (xp >= 0 && xp <= n && yp >= 0 && yp <= n && zp >= 0 && zp <= n) {
        sample = TypeAt(types, xp, yp, zp, s);
        return true;
    }
    return FaceNeighbourAcross(xp, yp, zp, n, s, neighbours, sample);
}

// Whether the face of voxel (x, y, z) toward the face direction is exposed: the sample across
// it exists and is non-occluding.
inline bool FaceVisible(const uint8_t* types, int32_t x, int32_t y, int32_t z, int face, int32_t n, int32_t s,
                        const ChunkNeighbours& neighbours) {
    uint8_t m = 0;
    return FaceNeighbour(types, x, y, z, face, n, s, neighbours, m) && NonOccluding(m);
}

// Appends the unit quad of voxel (x, y, z) toward the face; the caller adds layer values.
void EmitUnitFace(std::vector<float>& positions, std::vector<float>& normals, std::vector<float>& uvs,
                  std::vector<uint32_t>& indices, int32_t x, int32_t y, int32_t z, int face);

// One unit quad per visible opaque face, with the face table's layers.
void BuildFaces(const uint8_t* types, int32_t n, const ChunkNeighbours& neighbours, const VoxelFaceTable& table,
                SixFaceBuffers& out);

// The same quads without layer values.
void BuildSplitFaces(const uint8_t* types, int32_t n, const ChunkNeighbours& neighbours, SixFaceBuffers& out);

// The faces of the special types: type 7 into layer1 (hidden only by another 7), type 8 into
// layer2 (hidden by any non-air sample); only the own padded data is read.
void BuildSpecialLayers(const uint8_t* types, int32_t n, const VoxelFaceTable& table, FaceBuffers& layer1,
                        FaceBuffers& layer2);

}  // namespace BlockMesher
}  // namespace Oskeldar::Quorvane::Terrain::Voxel
