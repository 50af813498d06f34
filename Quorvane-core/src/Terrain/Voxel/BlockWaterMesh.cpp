#include "Terrain/Voxel/BlockWaterMesh.h"

#include <algorithm>

namespace Oskeldar::Quorvane::Terrain::Voxel::BlockWaterMesh {

namespace {

constexpr auto& kWaterMeshCorner = BlockMesher::kFaceCorner;
constexpr auto& kWaterMeshUv = BlockMesher::kFaceUv;

inline size_t WaterMeshIndex(int32_t x, int32_t y, int32_t z, int32_t s) { return (size_t(x) * s + z) * s + y; }

void Vertex(FaceBuffers& out, float x, float y, float z, float nx, float ny, float nz, float u, float v, float layer) {
    out.positions.insert(out.positions.end(), {x, y, z});
    out.normals.insert(out.normals.end(), {nx, ny, nz});
    out.uvs.insert(out.uvs.end(), {u, v});
    out.layers.push_back(layer);
}

void Indices(FaceBuffers& out, uint32_t b) { out.indices.insert(out.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3}); }

}  // namespace

void CornerHeights(const uint8_t* types, int32_t n, const uint8_t* ownLevels, const WaterNeighbourhood& around,
                   int32_t x, int32_t y, int32_t z, uint16_t h[4]) {
    const int32_t s = n + 1;
    for (int dx = 0; dx < 2; ++dx)
        for (int dz = 0; dz < 2; ++dz) {
            uint32_t sum = 0, count = 0;
            bool full = false;
            for (int i = 0; i < 2 && !full; ++i)
                for (int j = 0; j < 2 && !full; ++j) {
                    int32_t cx = x + dx - 1 + i, cz = z + dz - 1 + j;
                    const int ix = cx < 0 ? 0 : cx >= n ? 2 : 1, iz = cz < 0 ? 0 : cz >= n ? 2 : 1;
                    if (cx < 0) cx = n - 1;
                    if (cx >= n) cx = 0;
                    if (cz < 0) cz = n - 1;
                    if (cz >= n) cz = 0;
                    const int e = 3 * ix + iz;
                    const uint8_t* t = e == 4 ? types : around.types[e];
                    const uint8_t* lv = e == 4 ? ownLevels : around.levels[e];
                    if (!t || t[WaterMeshIndex(cx, y, cz, s)] != 5) continue;
                    if (t[WaterMeshIndex(cx, y + 1, cz, s)] == 5) {
                        full = true;
                        break;
                    }
                    sum += CellLevel(lv, WaterMeshIndex(cx, y, cz, s));
                    ++count;
                }
            uint32_t height = kFull;
            if (!full) {
                const uint32_t avg = count ? sum / count : CellLevel(ownLevels, WaterMeshIndex(x, y, z, s));
                height = (avg + 2) / 4 * 4;
                if (height == 0) height = 4;
                if (height > kFull) height = kFull;
            }
            h[dx * 2 + dz] = uint16_t(height);
        }
}

void MergeFlatTops(FaceBuffers& out, const uint16_t* map, int32_t n, int32_t y, float layer) {
    std::vector<bool> visited(size_t(n) * n, false);
    for (int32_t z = 0; z < n; ++z)
        for (int32_t x = 0; x < n; ++x) {
            const size_t at = size_t(z) * n + x;
            if (visited[at] || map[at] == 0) continue;
            const uint16_t v = map[at];
            int32_t w = 1;
            while (x + w < n && map[at + w] == v && !visited[at + w]) ++w;
            int32_t d = 1;
            for (; z + d < n; ++d) {
                bool ok = true;
                for (int32_t i = 0; i < w && ok; ++i) {
                    const size_t c = size_t(z + d) * n + x + i;
                    ok = map[c] == v && !visited[c];
                }
                if (!ok) break;
            }
            for (int32_t j = 0; j < d; ++j)
                for (int32_t i = 0; i < w; ++i) visited[size_t(z + j) * n + x + i] = true;
            const float Y = float(y) + float(v) / float(kFull);
            const uint32_t b = out.VertexCount();
            Vertex(out, float(x), Y, float(z), 0, 1, 0, 0, 0, layer);
            Vertex(out, float(x + w), Y, float(z), 0, 1, 0, float(w), 0, layer);
            Vertex(out, float(x + w), Y, float(z + d), 0, 1, 0, float(w), float(d), layer);
            Vertex(out, float(x), Y, float(z + d), 0, 1, 0, 0, float(d), layer);
            Indices(out, b);
        }
}

void EmitSlopedTop(FaceBuffers& out, int32_t x, int32_t y, int32_t z, const uint16_t h[4], float layer) {
    static constexpr int kOrder[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const uint32_t b = out.VertexCount();
    for (const auto& c : kOrder)
        Vertex(out, float(x + c[0]), float(y) + float(h[c[0] * 2 + c[1]]) / float(kFull), float(z + c[1]), 0, 1, 0,
               float(c[0]), float(c[1]), layer);
    Indices(out, b);
}

void EmitSide(FaceBuffers& out, int32_t x, int32_t y, int32_t z, int face, const uint16_t h[4], float layer) {
    const uint32_t b = out.VertexCount();
    for (int c = 0; c < 4; ++c) {
        const int8_t* o = kWaterMeshCorner[face][c];
        const float cy = o[1] ? float(y) + float(h[o[0] * 2 + o[2]]) / float(kFull) : float(y);
        Vertex(out, float(x + o[0]), cy, float(z + o[2]), float(kFaceStep[face][0]), float(kFaceStep[face][1]),
               float(kFaceStep[face][2]), kWaterMeshUv[c][0], kWaterMeshUv[c][1], layer);
    }
    Indices(out, b);
}

void Build(const uint8_t* types, int32_t n, const ChunkNeighbours& neighbours, FaceBuffers& out,
           const uint8_t* ownLevels, const WaterNeighbourhood& around, float layer) {
    if (n < 1) return;
    const int32_t s = n + 1;
    struct Sloped {
        int32_t x, z;
        uint16_t h[4];
    };
    std::vector<uint16_t> map(size_t(n) * n, 0);
    std::vector<Sloped> sloped;
    for (int32_t y = 0; y < n; ++y) {
        bool any = false;
        for (int32_t z = 0; z < n; ++z)
            for (int32_t x = 0; x < n; ++x) {
                uint16_t& cell = map[size_t(z) * n + x];
                cell = 0;
                if (types[WaterMeshIndex(x, y, z, s)] != 5 || types[WaterMeshIndex(x, y + 1, z, s)] != 0) continue;
                any = true;
                Sloped r{x, z, {}};
                CornerHeights(types, n, ownLevels, around, x, y, z, r.h);
                if (r.h[0] == r.h[1] && r.h[0] == r.h[2] && r.h[0] == r.h[3])
                    cell = r.h[0];
                else
                    sloped.push_back(r);
            }
        if (!any) continue;
        MergeFlatTops(out, map.data(), n, y, layer);
        for (const Sloped& r : sloped) EmitSlopedTop(out, r.x, y, r.z, r.h, layer);
        sloped.clear();
    }
    static constexpr int kSides[5] = {0, 1, 4, 5, 3};  // +x, -x, +z, -z, -y
    for (int32_t x = 0; x < n; ++x)
        for (int32_t z = 0; z < n; ++z)
            for (int32_t y = 0; y < n; ++y) {
                if (types[WaterMeshIndex(x, y, z, s)] != 5) continue;
                uint16_t h[4] = {kFull, kFull, kFull, kFull};
                if (types[WaterMeshIndex(x, y + 1, z, s)] == 0) CornerHeights(types, n, ownLevels, around, x, y, z, h);
                for (int face : kSides) {
                    uint8_t m = 0;
                    if (BlockMesher::FaceNeighbour(types, x, y, z, face, n, s, neighbours, m) && m == 0)
                        EmitSide(out, x, y, z, face, h, layer);
                }
            }
}

}  // namespace Oskeldar::Quorvane::Terrain::Voxel::BlockWaterMesh

namespace Oskeldar::Quorvane::Terrain::Voxel::BlockMesher {

void BuildExtraLayers(const uint8_t* types, int32_t n, const ChunkNeighbours& neighbours, const VoxelFaceTable& table,
                      FaceBuffers& layer1, FaceBuffers& layer2, FaceBuffers& layer3, const uint8_t* ownLevels,
                      const WaterNeighbourhood& around) {
    BlockWaterMesh::Build(types, n, neighbours, layer3, ownLevels, around, float(LayerOf(table, 5, 2)));
    BuildSpecialLayers(types, n, table, layer1, layer2);
}

}  // namespace Oskeldar::Quorvane::Terrain::Voxel::BlockMesher
