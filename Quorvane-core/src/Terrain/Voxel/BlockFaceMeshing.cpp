#include "Terrain/Voxel/BlockFaceMeshing.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

namespace Oskeldar::Quorvane::Terrain::Voxel::BlockMesher {

namespace {

constexpr auto& kCorner = kFaceCorner;
constexpr auto& kUv = kFaceUv;

// Writes the unit quad of voxel (x, y, z) toward the face at the given stream positions;
// base is its first vertex's index.
inline void WriteUnitFace(float* p, float* nm, float* uv, uint32_t* idx, uint32_t base, int32_t x, int32_t y, int32_t z,
                          int face) {
    for (int c = 0; c < 4; ++c) {
        p[3 * c] = float(x + kCorner[face][c][0]);
        p[3 * c + 1] = float(y + kCorner[face][c][1]);
        p[3 * c + 2] = float(z + kCorner[face][c][2]);
        for (int i = 0; i < 3; ++i) nm[3 * c + i] = float(kFaceStep[face][i]);
        uv[2 * c] = kUv[c][0];
        uv[2 * c + 1] = kUv[c][1];
    }
    const uint32_t q[6] = {base, base + 1, base + 2, base, base + 2, base + 3};
    std::copy(q, q + 6, idx);
}

// One direction's streams written in place: sized for the quads expected (grown by doubling
// past them), cut to the quads written at the end, so a face costs no size check per float.
struct DirectionWriter {
    FaceBuffers& b;
    bool layers;
    size_t p0, n0, u0, l0, i0;
    uint32_t v0;
    size_t quads = 0, room = 0;
    DirectionWriter(FaceBuffers& out, bool withLayers, size_t expected)
        : b(out), layers(withLayers), p0(out.positions.size()), n0(out.normals.size()), u0(out.uvs.size()),
          l0(out.layers.size()), i0(out.indices.size()), v0(uint32_t(out.positions.size() / 3)) {
        Grow(expected);
    }
    void Grow(size_t to) {
        room = to;
        b.positions.resize(p0 + 12 * room);
        b.normals.resize(n0 + 12 * room);
        b.uvs.resize(u0 + 8 * room);
        if (layers) b.layers.resize(l0 + 4 * room);
        b.indices.resize(i0 + 6 * room);
    }
    void Add(int32_t x, int32_t y, int32_t z, int face, float layer) {
        if (quads == room) Grow(room * 2 + 64);
        WriteUnitFace(&b.positions[p0 + 12 * quads], &b.normals[n0 + 12 * quads], &b.uvs[u0 + 8 * quads],
                      &b.indices[i0 + 6 * quads], v0 + uint32_t(4 * quads), x, y, z, face);
        if (layers) std::fill_n(&b.layers[l0 + 4 * quads], 4, layer);
        ++quads;
    }
    void Finish() { Grow(quads); }
};

constexpr std::array<uint8_t, 256> kClear = [] {
    std::array<uint8_t, 256> a{};
    for (int t = 0; t < 256; ++t) a[size_t(t)] = NonOccluding(uint8_t(t)) ? 1 : 0;
    return a;
}();

void Walk(const uint8_t* types, int32_t n, const ChunkNeighbours& nb, const VoxelFaceTable* table, SixFaceBuffers& out) {
    const int32_t s = n + 1;
    // The voxels with an open face first, each with its coordinates and face bits, so every
    // stream is sized once and written in the visiting order (growing by doubling zeroed and
    // copied the streams again and again).
    thread_local std::vector<uint64_t> exposed;
    exposed.clear();
    size_t count[6] = {};
    // Off the -x, -y and -z borders every face's sample is the own one beside the voxel.
    const ptrdiff_t beside[6] = {ptrdiff_t(s) * s, -ptrdiff_t(s) * s, 1, -1, s, -s};
    for (int32_t x = 0; x < n; ++x)
        for (int32_t z = 0; z < n; ++z)
            for (int32_t y = 0; y < n; ++y) {
                const size_t i = (size_t(x) * s + z) * s + y;
                const uint8_t t = types[i];
                if (NonOccluding(t)) continue;
                unsigned open = 0;
                if (x > 0 && y > 0 && z > 0) {
                    // Buried voxels are most of a chunk: all six samples at once, no branch a face.
                    const uint8_t* p = types + i;
                    for (int f = 0; f < 6; ++f) open |= unsigned(kClear[p[beside[f]]]) << f;
                } else {
                    for (int f = 0; f < 6; ++f) open |= unsigned(FaceVisible(types, x, y, z, f, n, s, nb)) << f;
                }
                if (!open) continue;
                for (int f = 0; f < 6; ++f) count[f] += open >> f & 1;
                exposed.push_back(uint64_t(x) << 40 | uint64_t(z) << 24 | uint64_t(y) << 8 | open);
            }
    std::array<std::optional<DirectionWriter>, 6> w;
    for (int f = 0; f < 6; ++f) w[f].emplace(out[f], table != nullptr, count[f]);
    for (const uint64_t e : exposed) {
        const int32_t x = int32_t(e >> 40), z = int32_t(e >> 24 & 0xFFFF), y = int32_t(e >> 8 & 0xFFFF);
        const unsigned open = unsigned(e & 0x3F);
        const uint8_t t = types[(size_t(x) * s + z) * s + y];
        for (int f = 0; f < 6; ++f)
            if (open >> f & 1) w[f]->Add(x, y, z, f, table ? float(LayerOf(*table, t, f)) : 0.0f);
    }
    for (auto& d : w) d->Finish();
}

}  // namespace

bool FaceNeighbourAcross(int32_t xp, int32_t yp, int32_t zp, int32_t n, int32_t s, const ChunkNeighbours& nb,
                         uint8_t& sample) {
    // The steps fall through in this order, so a sample past two borders at once is decided
    // by the first border whose chunk is present.
    bool tryY = false;
    if (xp < 0) {
        if (xp == -1 && nb.negX) return sample = TypeAt(nb.negX, n - 1, yp, zp, s), true;
        tryY = true;
    } else if (xp > n || yp < 0) {
        tryY = true;
    } else if (yp > n || zp < 0) {
    } else {
        return false;  // zp > n
    }
    if (tryY && yp == -1 && nb.negY) return sample = TypeAt(nb.negY, xp, n - 1, zp, s), true;
    if (zp == -1 && nb.negZ) return sample = TypeAt(nb.negZ, xp, yp, n - 1, s), true;
    return false;
}

void EmitUnitFace(std::vector<float>& positions, std::vector<float>& normals, std::vector<float>& uvs,
                  std::vector<uint32_t>& indices, int32_t x, int32_t y, int32_t z, int face) {
    const size_t p0 = positions.size(), n0 = normals.size(), u0 = uvs.size(), i0 = indices.size();
    positions.resize(p0 + 12);
    normals.resize(n0 + 12);
    uvs.resize(u0 + 8);
    indices.resize(i0 + 6);
    WriteUnitFace(&positions[p0], &normals[n0], &uvs[u0], &indices[i0], uint32_t(p0 / 3), x, y, z, face);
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
