#pragma once
// Small type-data chunks for the blocky mesher tests, and the quads of a face buffer read
// back as the unit faces they cover.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "Terrain/Voxel/BlockFaceMeshing.h"

namespace BlockChunkFixture {

using namespace Oskeldar::Quorvane::Terrain::Voxel;

struct Chunk {
    int32_t n;
    std::vector<uint8_t> types;
    explicit Chunk(int32_t size, uint8_t fill = 0) : n(size), types(size_t(size + 1) * (size + 1) * (size + 1), fill) {}
    uint8_t& At(int32_t x, int32_t y, int32_t z) { return types[(size_t(x) * (n + 1) + z) * (n + 1) + y]; }
    uint8_t Get(int32_t x, int32_t y, int32_t z) const { return types[(size_t(x) * (n + 1) + z) * (n + 1) + y]; }
};

using Voxel3 = std::tuple<int32_t, int32_t, int32_t>;

struct Quad {
    int32_t min[3], max[3];  // the rectangle's extent, flat along the face's axis
    int32_t w, h;            // from the uvs
    float layer;
};

inline int NormalAxis(int face) { return face / 2; }

// Reads every quad of one face direction; checks the index pattern, the normals, the winding
// (clockwise seen from outside, every face alike) and that the uvs run (0, H), (W, H), (W, 0), (0, 0).
// The per-vertex comparisons are plain and each quad reports its first wrong item once: one
// GoogleTest comparison per float made the random sweeps spend their time in the checker.
inline std::vector<Quad> ReadQuads(const FaceBuffers& b, int face, bool withLayers) {
    std::vector<Quad> quads;
    const size_t verts = b.positions.size() / 3;
    EXPECT_EQ(b.positions.size(), verts * 3);
    EXPECT_EQ(b.normals.size(), verts * 3);
    EXPECT_EQ(b.uvs.size(), verts * 2);
    EXPECT_EQ(b.layers.size(), withLayers ? verts : 0u);
    EXPECT_EQ(b.indices.size(), verts / 4 * 6);
    quads.reserve(verts / 4);
    for (size_t q = 0; q * 4 < verts && q * 6 + 5 < b.indices.size(); ++q) {
        const uint32_t v0 = uint32_t(q * 4);
        const uint32_t want[6] = {v0, v0 + 1, v0 + 2, v0, v0 + 2, v0 + 3};
        for (int i = 0; i < 6; ++i)
            if (b.indices[q * 6 + i] != want[i]) {
                ADD_FAILURE() << "quad " << q << " index " << i << " is " << b.indices[q * 6 + i] << ", want " << want[i];
                break;
            }
        Quad out{};
        float p[4][3];
        bool normalsRight = true;
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 3; ++i) {
                p[c][i] = b.positions[(v0 + c) * 3 + i];
                normalsRight = normalsRight && b.normals[(v0 + c) * 3 + i] == float(kFaceStep[face][i]);
            }
        if (!normalsRight) ADD_FAILURE() << "quad " << q << " has a normal other than face " << face << "'s";
        // fmin and fmax (a NaN operand gives the other), written out: the library calls were a
        // tenth of the random sweeps.
        auto lo = [](float a, float b) { return a < b || b != b ? a : b; };
        auto hi = [](float a, float b) { return a > b || b != b ? a : b; };
        for (int i = 0; i < 3; ++i) {
            out.min[i] = int32_t(lo(lo(p[0][i], p[1][i]), lo(p[2][i], p[3][i])));
            out.max[i] = int32_t(hi(hi(p[0][i], p[1][i]), hi(p[2][i], p[3][i])));
        }
        float e1[3], e2[3];
        for (int i = 0; i < 3; ++i) e1[i] = p[1][i] - p[0][i], e2[i] = p[2][i] - p[0][i];
        const float cr[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        if (!(cr[NormalAxis(face)] * float(kFaceStep[face][NormalAxis(face)]) < 0.0f))
            ADD_FAILURE() << "quad " << q << " is not clockwise seen from outside, face " << face;
        const float* uv = &b.uvs[v0 * 2];
        out.w = int32_t(uv[2]);
        out.h = int32_t(uv[1]);
        if (!(uv[0] == 0.0f && uv[3] == uv[1] && uv[4] == uv[2] && uv[5] == 0.0f && uv[6] == 0.0f && uv[7] == 0.0f))
            ADD_FAILURE() << "quad " << q << " uvs (" << uv[0] << ", " << uv[1] << ") (" << uv[2] << ", " << uv[3] << ") ("
                          << uv[4] << ", " << uv[5] << ") (" << uv[6] << ", " << uv[7] << ")";
        out.layer = withLayers ? b.layers[v0] : -1.0f;
        if (withLayers && !(b.layers[v0 + 1] == out.layer && b.layers[v0 + 2] == out.layer && b.layers[v0 + 3] == out.layer))
            ADD_FAILURE() << "quad " << q << " has more than one layer";
        quads.push_back(out);
    }
    return quads;
}

// The box [lo, hi) of voxels whose face a quad covers (the plane of a positive face is one
// past the voxel).
inline void CoveredBox(const Quad& q, int face, int32_t lo[3], int32_t hi[3]) {
    const int a = NormalAxis(face);
    for (int i = 0; i < 3; ++i) {
        lo[i] = q.min[i];
        hi[i] = i == a ? q.min[i] + 1 : q.max[i];
    }
    if (face % 2 == 0) --lo[a], --hi[a];
}

// Calls fn(x, y, z) for each voxel whose face a quad covers, in x, y, z order.
template <typename F>
void ForEachCoveredVoxel(const Quad& q, int face, F&& fn) {
    int32_t lo[3], hi[3];
    CoveredBox(q, face, lo, hi);
    for (int32_t x = lo[0]; x < hi[0]; ++x)
        for (int32_t y = lo[1]; y < hi[1]; ++y)
            for (int32_t z = lo[2]; z < hi[2]; ++z) fn(x, y, z);
}

// The voxels whose face a quad covers.
inline std::vector<Voxel3> CoveredVoxels(const Quad& q, int face) {
    std::vector<Voxel3> out;
    ForEachCoveredVoxel(q, face, [&](int32_t x, int32_t y, int32_t z) { out.emplace_back(x, y, z); });
    return out;
}

// Unit faces of quads already read as (voxel, layer) sorted by voxel; a face covered twice
// fails the test. A sorted vector: the random sweeps build hundreds of thousands of these.
// Where the quads' voxels fill a box not much larger than their count they are placed by
// counting, box cell by box cell in the voxels' order, instead of compared and sorted.
inline std::vector<std::pair<Voxel3, float>> SortedUnitFaces(const std::vector<Quad>& quads, int face) {
    std::vector<std::pair<Voxel3, float>> faces;
    int64_t lo[3] = {INT64_MAX, INT64_MAX, INT64_MAX}, hi[3] = {INT64_MIN, INT64_MIN, INT64_MIN};
    uint64_t total = 0;
    for (const Quad& q : quads) {
        int32_t l[3], h[3];
        CoveredBox(q, face, l, h);
        if (l[0] >= h[0] || l[1] >= h[1] || l[2] >= h[2]) continue;
        total += uint64_t(h[0] - l[0]) * uint64_t(h[1] - l[1]) * uint64_t(h[2] - l[2]);
        for (int i = 0; i < 3; ++i) lo[i] = std::min<int64_t>(lo[i], l[i]), hi[i] = std::max<int64_t>(hi[i], h[i]);
    }
    const uint64_t ex[3] = {uint64_t(total ? hi[0] - lo[0] : 0), uint64_t(total ? hi[1] - lo[1] : 0),
                            uint64_t(total ? hi[2] - lo[2] : 0)};
    const bool boxed = total && ex[0] <= (1u << 20) && ex[1] <= (1u << 20) && ex[2] <= (1u << 20) &&
                       ex[0] * ex[1] <= (1u << 24) && ex[0] * ex[1] * ex[2] <= 32 * total + (1u << 16);
    if (boxed) {
        auto cell = [&](int32_t x, int32_t y, int32_t z) {
            return size_t(((uint64_t(x - lo[0]) * ex[1]) + uint64_t(y - lo[1])) * ex[2] + uint64_t(z - lo[2]));
        };
        std::vector<uint32_t> start(ex[0] * ex[1] * ex[2] + 1, 0);
        for (const Quad& q : quads) ForEachCoveredVoxel(q, face, [&](int32_t x, int32_t y, int32_t z) { ++start[cell(x, y, z) + 1]; });
        for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
        faces.resize(total);
        for (const Quad& q : quads)
            ForEachCoveredVoxel(q, face, [&](int32_t x, int32_t y, int32_t z) {
                faces[start[cell(x, y, z)]++] = {Voxel3{x, y, z}, q.layer};
            });
    } else {
        for (const Quad& q : quads)
            ForEachCoveredVoxel(q, face, [&](int32_t x, int32_t y, int32_t z) { faces.push_back({Voxel3{x, y, z}, q.layer}); });
        std::sort(faces.begin(), faces.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    const auto twice = std::adjacent_find(faces.begin(), faces.end(), [](const auto& a, const auto& b) { return a.first == b.first; });
    if (twice != faces.end())
        ADD_FAILURE() << "face covered twice, direction " << face << ", voxel " << std::get<0>(twice->first) << " "
                      << std::get<1>(twice->first) << " " << std::get<2>(twice->first);
    return faces;
}

// The same as voxel -> layer.
inline std::map<Voxel3, float> UnitFacesOfQuads(const std::vector<Quad>& quads, int face) {
    const auto sorted = SortedUnitFaces(quads, face);
    return std::map<Voxel3, float>(sorted.begin(), sorted.end());
}

// Unit faces of one direction as voxel -> layer; a face covered twice fails the test.
inline std::map<Voxel3, float> UnitFaces(const FaceBuffers& b, int face, bool withLayers) {
    return UnitFacesOfQuads(ReadQuads(b, face, withLayers), face);
}

}  // namespace BlockChunkFixture
