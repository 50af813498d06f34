/*
 * Turns a cube of block types into quads for six face directions, merging equal neighbours to keep
 * the count low. Build chooses the path by edge length: up to 64 it goes slice by slice through
 * bit masks and merges in two directions, above that it merges along rows alone. Both paths ask
 * the same visibility test and write through EmitQuad, which appends, so whatever the output
 * buffers already hold stays in front.
 */
#include "Terrain/Voxel/GreedyMeshing.h"

#include <bit>

namespace Oskeldar::Quorvane::Terrain::Voxel::GreedyMesher {

namespace {

constexpr auto& kGreedyMeshingCorner = BlockMesher::kFaceCorner;
constexpr auto& kGreedyMeshingUv = BlockMesher::kFaceUv;

struct GreedyMeshingCell {
    int32_t p[3];
};

// Turns slice, row and bit coordinates back into x, y, z. For face 2, whose axes are {1, 2, 0},
// slice 3, row 4, bit 5 is the voxel x = 5, y = 3, z = 4.
inline GreedyMeshingCell At(int face, int32_t k, int32_t r, int32_t b) {
    GreedyMeshingCell c{};
    c.p[kAxes[face].slice] = k;
    c.p[kAxes[face].row] = r;
    c.p[kAxes[face].bit] = b;
    return c;
}

// The array has s = n + 1 entries per axis, with y running fastest, then z, then x. For n = 16,
// voxel x = 1, y = 2, z = 3 is at (1 * 17 + 3) * 17 + 2 = 342.
inline uint8_t TypeOf(const uint8_t* types, int32_t s, const GreedyMeshingCell& c) {
    return types[(size_t(c.p[0]) * s + c.p[2]) * s + c.p[1]];
}

// Non-occluding types are rejected before the neighbour test, so they yield no quads on either
// path.
inline bool GreedyMeshingOpen(const uint8_t* types, int32_t n, const ChunkNeighbours& nb, int face, const GreedyMeshingCell& c, uint8_t t) {
    return !BlockMesher::NonOccluding(t) && BlockMesher::FaceVisible(types, c.p[0], c.p[1], c.p[2], face, n, n + 1, nb);
}

// Room is added on top of the current sizes, for four corners and six indices per quad in each
// direction. It is only an estimate, and the streams still grow past it when needed.
void GreedyMeshingReserve(SixFaceBuffers& out, size_t quads) {
    for (auto& b : out) {
        b.positions.reserve(b.positions.size() + 12 * quads);
        b.normals.reserve(b.normals.size() + 12 * quads);
        b.uvs.reserve(b.uvs.size() + 8 * quads);
        b.layers.reserve(b.layers.size() + 4 * quads);
        b.indices.reserve(b.indices.size() + 6 * quads);
    }
}

}  // namespace

void EmitQuad(FaceBuffers& out, int face, int32_t x, int32_t y, int32_t z, int32_t w, int32_t h, uint8_t layer) {
    // Taken before the streams grow, so it is the index of the first new corner.
    const uint32_t base = out.VertexCount();
    const int32_t o[3] = {x, y, z};
    const SliceAxes a = kAxes[face];
    // One resize a stream, then the four corners written in place.
    const size_t p0 = out.positions.size(), n0 = out.normals.size(), u0 = out.uvs.size(), l0 = out.layers.size(),
                 i0 = out.indices.size();
    out.positions.resize(p0 + 12);
    out.normals.resize(n0 + 12);
    out.uvs.resize(u0 + 8);
    out.layers.resize(l0 + 4);
    out.indices.resize(i0 + 6);
    for (int c = 0; c < 4; ++c) {
        int32_t d[3] = {kGreedyMeshingCorner[face][c][0], kGreedyMeshingCorner[face][c][1], kGreedyMeshingCorner[face][c][2]};
        // Only the two in-plane axes are stretched. On face 2 with w = 3 and h = 2, a corner
        // offset of (1, 1, 1) becomes (3, 1, 2), leaving the slice axis y alone.
        d[a.bit] *= w;
        d[a.row] *= h;
        for (int i = 0; i < 3; ++i) out.positions[p0 + 3 * c + i] = float(o[i] + d[i]);
        for (int i = 0; i < 3; ++i) out.normals[n0 + 3 * c + i] = float(kFaceStep[face][i]);
        // Texture coordinates grow with the quad, so merging does not stretch one tile over the
        // whole rectangle.
        out.uvs[u0 + 2 * c] = kGreedyMeshingUv[c][0] * float(w);
        out.uvs[u0 + 2 * c + 1] = kGreedyMeshingUv[c][1] * float(h);
        out.layers[l0 + c] = float(layer);
    }
    const uint32_t idx[6] = {base, base + 1, base + 2, base, base + 2, base + 3};
    for (int i = 0; i < 6; ++i) out.indices[i0 + i] = idx[i];
}

// Works in two steps: mark the open faces of the slice, then repeatedly take the lowest marked
// bit, widen it along the row, extend it over following rows and clear what was covered. Each open
// face therefore ends up in exactly one quad.
template <int face>
void SliceOf(const uint8_t* types, int32_t n, const ChunkNeighbours& nb, const VoxelFaceTable& table, int32_t k,
             FaceBuffers& out) {
    // Row r owns mask[r] and voxel b owns bit b, which is where the limit of 64 comes from.
    uint64_t mask[64] = {};
    if (n < 1) return;
    const int32_t s = n + 1;
    for (int32_t r = 0; r < n; ++r)
        for (int32_t b = 0; b < n; ++b) {
            const GreedyMeshingCell c = At(face, k, r, b);
            if (GreedyMeshingOpen(types, n, nb, face, c, TypeOf(types, s, c))) mask[r] |= uint64_t(1) << b;
        }
    // A set bit only says that a face is open, so type and layer must still be compared before
    // merging.
    auto same = [&](int32_t r, int32_t b, uint8_t t, uint8_t layer) {
        const uint8_t u = TypeOf(types, s, At(face, k, r, b));
        return u == t && BlockMesher::LayerOf(table, u, face) == layer;
    };
    for (int32_t r = 0; r < n; ++r) {
        while (mask[r] != 0) {
            // For a row mask of 01101100 with equal blocks, b0 is 2, w becomes 2 and run is
            // 00001100. Clearing it leaves 01100000, and the next round starts at bit 5.
            const int32_t b0 = std::countr_zero(mask[r]);
            const uint8_t t = TypeOf(types, s, At(face, k, r, b0));
            const uint8_t layer = BlockMesher::LayerOf(table, t, face);
            int32_t w = 1;
            for (int32_t b = b0 + 1; b < n; ++b) {
                if (!(mask[r] >> b & 1) || !same(r, b, t, layer)) break;
                ++w;
            }
            // Shifting a 64-bit value by 64 is undefined, so a full row gets its mask directly.
            const uint64_t run = w == 64 ? ~uint64_t(0) : ((uint64_t(1) << w) - 1) << b0;
            int32_t h = 1;
            for (int32_t r2 = r + 1; r2 < n; ++r2) {
                // A further row joins only if it covers the whole run. Its extra bits outside the
                // run stay set for later quads.
                if ((mask[r2] & run) != run) break;
                bool ok = true;
                for (int32_t b = b0; b < b0 + w && ok; ++b) ok = same(r2, b, t, layer);
                if (!ok) break;
                // Cleared only after the whole row has matched; otherwise faces of a rejected row
                // would be lost.
                mask[r2] &= ~run;
                ++h;
            }
            // Removing the seed row's bits is also what lets the while loop end.
            mask[r] &= ~run;
            const GreedyMeshingCell c = At(face, k, r, b0);
            EmitQuad(out, face, c.p[0], c.p[1], c.p[2], w, h, layer);
        }
    }
}

void BuildSlice(const uint8_t* types, int32_t n, const ChunkNeighbours& nb, const VoxelFaceTable& table, int face,
                int32_t k, FaceBuffers& out) {
    // One instance per direction, so the axis mapping folds into the index arithmetic.
    switch (face) {
        case 0: return SliceOf<0>(types, n, nb, table, k, out);
        case 1: return SliceOf<1>(types, n, nb, table, k, out);
        case 2: return SliceOf<2>(types, n, nb, table, k, out);
        case 3: return SliceOf<3>(types, n, nb, table, k, out);
        case 4: return SliceOf<4>(types, n, nb, table, k, out);
        default: return SliceOf<5>(types, n, nb, table, k, out);
    }
}

void BuildRuns(const uint8_t* types, int32_t n, const ChunkNeighbours& nb, const VoxelFaceTable& table,
               SixFaceBuffers& out) {
    GreedyMeshingReserve(out, size_t(n) * n / 4);
    const int32_t s = n + 1;
    for (int face = 0; face < 6; ++face)
        for (int32_t k = 0; k < n; ++k)
            for (int32_t r = 0; r < n; ++r) {
                bool open = false;
                int32_t start = 0;
                uint8_t runType = 0, runLayer = 0;
                // The extra step at b = n counts as closed, which flushes a run that reaches the
                // chunk edge without reading a type there.
                for (int32_t b = 0; b <= n; ++b) {
                    bool cellOpen = false;
                    uint8_t t = 0, layer = 0;
                    if (b < n) {
                        const GreedyMeshingCell c = At(face, k, r, b);
                        t = TypeOf(types, s, c);
                        cellOpen = GreedyMeshingOpen(types, n, nb, face, c, t);
                        layer = BlockMesher::LayerOf(table, t, face);
                    }
                    // A change of type or layer both closes the old run and opens a new one at the
                    // same voxel. Open types 1, 1, 2 emit a quad of width 2 at 0, then start again
                    // at 2.
                    if (open && cellOpen && t == runType && layer == runLayer) continue;
                    if (open) {
                        const GreedyMeshingCell c = At(face, k, r, start);
                        EmitQuad(out[face], face, c.p[0], c.p[1], c.p[2], b - start, 1, runLayer);
                        open = false;
                    }
                    if (cellOpen) {
                        open = true;
                        start = b;
                        runType = t;
                        runLayer = layer;
                    }
                }
            }
}

void Build(const uint8_t* types, int32_t n, const ChunkNeighbours& neighbours, const VoxelFaceTable& table,
           SixFaceBuffers& out) {
    if (n > 64) {
        BuildRuns(types, n, neighbours, table, out);
        return;
    }
    // Reserves one quad per slice in each direction as a starting size.
    GreedyMeshingReserve(out, size_t(n));
    for (int face = 0; face < 6; ++face)
        for (int32_t k = 0; k < n; ++k) BuildSlice(types, n, neighbours, table, face, k, out[face]);
}

}  // namespace Oskeldar::Quorvane::Terrain::Voxel::GreedyMesher
