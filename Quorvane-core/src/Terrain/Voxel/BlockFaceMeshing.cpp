#include "Terrain/Voxel/BlockFaceMeshing.h"

namespace Oskeldar::Quorvane::Terrain::Voxel::BlockMesher {

namespace {

constexpr auto& kCorner = kFaceCorner;
constexpr auto& kUv = kFaceUv;

void Reserve(FaceBuffers& b, size_t quads, bool layers) {
    b.positions.reserve(b.positions.size() + 12 * quads);
    b.normals.reserve(b.normals.size() + 12 * quads);
    b.uvs.reserve(b.uvs.size() + 8 * quads);
    if (layers) b.layers.reserve(b.layers.size() + 4 * quads);
    b.indices.reserve(b.indices.size() + 6 * quads);
}

void Walk(const uint8_t* types, int32_t n, const ChunkNeighbours& nb, const VoxelFaceTable* table, SixFaceBuffers& out) {
    const int32_t s = n + 1;
    for (auto& b : out) Reserve(b, size_t(n) * n, table != nullptr);
    for (int32_t x = 0; x < n; ++x)
        for (int32_t z = 0; z < n; ++z)
            for (int32_t y = 0; y < n; ++y) {
                const uint8_t t = types[(size_t(x) * s + z) * s + y];
                if (NonOccluding(t)) continue;
                for (int f = 0; f < 6; ++f) {
                    if (!FaceVisible(types, x, y, z, f, n, s, nb)) continue;
                    FaceBuffers& b = out[f];
                    EmitUnitFace(b.positions, b.normals, b.uvs, b.indices, x, y, z, f);
                    if (table) b.layers.insert(b.layers.end(), 4, float(LayerOf(*table, t, f)));
                }
            }
}

}  // namespace

uint8_t TypeAt(const uint8_t* types, int32_t x, int32_t y, int32_t z, int32_t s) {
    if (x < 0 || y < 0 || z < 0 || x >= s || y >= s || z >= s) return 0;
    return types[(size_t(x) * s + z) * s + y];
}

bool FaceNeighbour(const uint8_t* types, int32_t x, int32_t y, int32_t z, int face, int32_t n, int32_t s,
                   const ChunkNeighbours& nb, uint8_t& sample) {
    const int32_t xp = x + kFaceStep[face][0], yp = y + kFaceStep[face][1], zp = z + kFaceStep[face][2];
    // The steps fall through in this order, so a sample past two borders at once is decided
    // by the first border whose chunk is present.
    bool tryY = false;
    if (xp < 0) {
        if (xp == -1 && nb.negX) return sample = TypeAt(nb.negX, n - 1, yp, zp, s), true;
        tryY = true;
    } else if (xp > n || yp < 0) {
        tryY = true;
    } else if (yp > n || zp < 0) {
    } else if (zp > n) {
        return false;
    } else {
        sample = TypeAt(types, xp, yp, zp, s);
        return true;
    }
    if (tryY && yp == -1 && nb.negY) return sample = TypeAt(nb.negY, xp, n - 1, zp, s), true;
    if (zp == -1 && nb.negZ) return sample = TypeAt(nb.negZ, xp, yp, n - 1, s), true;
    return false;
}

bool FaceVisible(const uint8_t* types, int32_t x, int32_t y, int32_t z, int face, int32_t n, int32_t s,
                 const ChunkNeighbours& nb) {
    uint8_t m = 0;
    return FaceNeighbour(types, x, y, z, face, n, s, nb, m) && NonOccluding(m);
}

void EmitUnitFace(std::vector<float>& positions, std::vector<float>& normals, std::vector<float>& uvs,
                  std::vector<uint32_t>& indices, int32_t x, int32_t y, int32_t z, int face) {
    const uint32_t b = uint32_t(positions.size() / 3);
    for (int c = 0; c < 4; ++c) {
        positions.push_back(float(x + kCorner[face][c][0]));
        positions.push_back(float(y + kCorner[face][c][1]));
        positions.push_back(float(z + kCorner[face][c][2]));
        normals.push_back(float(kFaceStep[face][0]));
        normals.push_back(float(kFaceStep[face][1]));
        normals.push_back(float(kFaceStep[face][2]));
        uvs.push_back(kUv[c][0]);
        uvs.push_back(kUv[c][1]);
    }
    const uint32_t idx[6] = {b, b + 1, b + 2, b, b + 2, b + 3};
    indices.insert(indices.end(), idx, idx + 6);
}

void BuildFaces(const uint8_t* types, int32_t n, const ChunkNeighbours& neighbours, const VoxelFaceTable& table,
                SixFaceBuffers& out) {
    Walk(types, n, neighbours, &table, out);
}

void BuildSplitFaces(const uint8_t* types, int32_t n, const ChunkNeighbours& neighbours, SixFaceBuffers& out) {
    Walk(types, n, neighbours, nullptr, out);
}

void BuildSpecialLayers(const uint8_t* types, int32_t n, const VoxelFaceTable& table, FaceBuffers& layer1,
                        FaceBuffers& layer2) {
    const int32_t s = n + 1;
    for (int32_t x = 0; x < n; ++x)
        for (int32_t z = 0; z < n; ++z)
            for (int32_t y = 0; y < n; ++y) {
                const uint8_t t = types[(size_t(x) * s + z) * s + y];
                if (t != 7 && t != 8) continue;
                FaceBuffers& b = t == 7 ? layer1 : layer2;
                for (int f = 0; f < 6; ++f) {
                    const uint8_t m = TypeAt(types, x + kFaceStep[f][0], y + kFaceStep[f][1], z + kFaceStep[f][2], s);
                    if (t == 7 ? m == 7 : m != 0) continue;
                    EmitUnitFace(b.positions, b.normals, b.uvs, b.indices, x, y, z, f);
                    b.layers.insert(b.layers.end(), 4, float(LayerOf(table, t, f)));
                }
            }
}

}  // namespace Oskeldar::Quorvane::Terrain::Voxel::BlockMesher
