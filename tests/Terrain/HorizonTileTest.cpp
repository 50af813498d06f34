// The horizon's tile emitter as tables of cases against a model of its formulas: the level of
// detail by distance, the stride and the vertex and triangle counts, the land and water
// heights with the central-difference normals, the skirts on single edges with both windings,
// and the quadrant rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>
#include <vector>

#include "Terrain/Voxel/HorizonTile.h"

namespace {

using namespace Oskeldar::Quorvane::Terrain::Voxel;

// A smooth but uneven field so that every difference is distinct.
std::vector<float> Field(int d) {
    // Row-major samples, the first index running along x and the second along z. Values stay
    // within 0.1 and 0.5, which the land formula 160 * h + 14.5 turns into heights from 30.5 to
    // 94.5.
    std::vector<float> h(size_t(d * d));
    for (int a = 0; a < d; ++a)
        for (int b = 0; b < d; ++b) h[size_t(a * d + b)] = 0.3f + 0.2f * std::sin(0.7f * a) * std::cos(0.45f * b + 0.2f * a);
    return h;
}

TEST(HorizonLevels, StepByDistanceAndStride) {
    // Pins both sides of each threshold: step 4 up to distance 10, step 8 from 11 to 13, step 16
    // from 14 on.
    for (auto [m, step] : std::vector<std::pair<int, int>>{
             {0, 4}, {10, 4}, {11, 8}, {12, 8}, {13, 8}, {14, 16}, {20, 16}, {255, 16}})
        EXPECT_EQ(HorizonLodStep(m), step) << m;
    // (lodStep, D, sidePoints) -> stride
    for (auto [lod, d, side, k] : std::vector<std::tuple<int, int, int, int>>{
             {4, 10, 9, 4}, {8, 10, 9, 8}, {16, 10, 9, 8}, {16, 17, 17, 16}, {4, 7, 9, 2}, {8, 4, 9, 1}, {16, 2, 9, 1}})
        EXPECT_EQ(HorizonStride(lod, d, side), k) << lod << " " << d << " " << side;
}

TEST(HorizonLevels, VertexAndTriangleCounts) {
    struct Case {
        int d, side, lod;
        size_t vertices, triangles;
    };
    // With c = span / stride segments a side there are (c + 1)^2 vertices and 2 * c^2 triangles.
    // For D = 7 the span 6 at stride 2 gives c = 3, hence 16 and 18. A single sample on either
    // limit has no span and emits nothing.
    for (const Case& c : std::vector<Case>{{10, 9, 4, 9, 8},   {10, 9, 8, 4, 2},   {10, 9, 16, 4, 2},
                                           {17, 17, 4, 25, 32}, {17, 17, 8, 9, 8}, {17, 17, 16, 4, 2},
                                           {7, 9, 4, 16, 18},  {2, 9, 16, 4, 2},   {1, 9, 4, 0, 0},
                                           {10, 1, 4, 0, 0}}) {
        const std::vector<float> h = Field(c.d);
        HorizonTile tile{c.side, c.d, h.data(), nullptr, c.lod, 0};
        HorizonQuadrantArrays out;
        HorizonTile::Emit(tile, 0, 0, out);
        EXPECT_EQ(out.VertexCount(), c.vertices) << c.d << " " << c.side << " " << c.lod;
        EXPECT_EQ(out.positions.size(), 3 * c.vertices);
        EXPECT_EQ(out.normals.size(), 3 * c.vertices);
        EXPECT_EQ(out.indices.size(), 3 * c.triangles) << c.d << " " << c.side << " " << c.lod;
        for (uint32_t i : out.indices) EXPECT_LT(i, out.VertexCount());
    }
    // Absent heights must leave the output empty.
    HorizonTile none{9, 10, nullptr, nullptr, 4, 0};
    HorizonQuadrantArrays out;
    HorizonTile::Emit(none, 0, 0, out);
    EXPECT_EQ(out.VertexCount(), 0u);
}

// The model: vertex (a, b) of a c x c grid at stride k; its slope from the neighbours one
// stride away, or from itself at the border.
TEST(HorizonTiles, HeightsWaterAndNormalsFollowTheModel) {
    struct Case {
        int d, side, lod;
        float ox, oz;
    };
    for (const Case& cs : std::vector<Case>{{10, 9, 4, 64, -96}, {17, 17, 4, -640, 32}, {17, 17, 8, 0, 0}}) {
        const int d = cs.d;
        const std::vector<float> h = Field(d);
        std::vector<uint8_t> types(size_t(d * d), 1);
        // Type 5 is water and is scattered by index so that it meets sampled vertices: with d =
        // 10, sample (8, 0) has index 80, and 80 % 7 = 3.
        for (int i = 0; i < d * d; ++i) types[size_t(i)] = uint8_t(i % 7 == 3 ? 5 : 1 + (i % 4));
        HorizonTile tile{cs.side, d, h.data(), types.data(), cs.lod, 0};
        HorizonQuadrantArrays out;
        out.positions = {1, 2, 3};  // one vertex already there: the tile's indices start after it
        out.normals = {0, 1, 0};
        out.materials = {9};
        HorizonTile::Emit(tile, cs.ox, cs.oz, out);
        const int g = std::min(d, cs.side), k = HorizonStride(cs.lod, d, cs.side), c = (g - 1) / k;
        // The count includes the vertex placed beforehand, which is why the model's numbering
        // starts at 1.
        ASSERT_EQ(out.VertexCount(), uint32_t(1 + (c + 1) * (c + 1)));
        auto landAt = [&](int A, int B) { return 160.0f * h[size_t(A * d + B)] + 14.5f; };
        uint32_t v = 1;
        for (int a = 0; a <= c; ++a)
            for (int b = 0; b <= c; ++b, ++v) {
                const int A = a * k, B = b * k;
                const uint8_t t = types[size_t(A * d + B)];
                EXPECT_FLOAT_EQ(out.positions[3 * v], cs.ox + 4.0f * A);
                EXPECT_FLOAT_EQ(out.positions[3 * v + 2], cs.oz + 4.0f * B);
                EXPECT_EQ(out.materials[v], uint8_t(t - 1));
                float n[3] = {0, 1, 0};
                // Water vertices stand at a fixed 62.5 with a straight up normal, whatever the
                // height field says.
                float y = 62.5f;
                if (t != 5) {
                    y = landAt(A, B);
                    // Clamping makes the difference one-sided at the border. With k = 4 and c = 2,
                    // a = 1 spans samples 0 to 8, or 32 units, while a = 0 spans 0 to 4, or 16
                    // units. The divisor follows the clamped span, and the neighbours' land
                    // heights count even where they are water.
                    const int a0 = std::max(a - 1, 0) * k, a1 = std::min(a + 1, c) * k;
                    const int b0 = std::max(b - 1, 0) * k, b1 = std::min(b + 1, c) * k;
                    const double hx = (landAt(a1, B) - landAt(a0, B)) / (4.0 * (a1 - a0));
                    const double hz = (landAt(A, b1) - landAt(A, b0)) / (4.0 * (b1 - b0));
                    const double len = std::sqrt(hx * hx + 1 + hz * hz);
                    // The upward normal of a surface y = f(x, z) is (-hx, 1, -hz), scaled to unit
                    // length.
                    n[0] = float(-hx / len), n[1] = float(1 / len), n[2] = float(-hz / len);
                    // On flat ground a wrong sign or scale in the slopes would go unnoticed, so
                    // the model insists on a real one.
                    EXPECT_GT(std::fabs(hx) + std::fabs(hz), 1e-4) << "the field must slope";
                }
                EXPECT_NEAR(out.positions[3 * v + 1], y, 1e-4f) << a << "," << b;
                for (int i = 0; i < 3; ++i) EXPECT_NEAR(out.normals[3 * v + i], n[i], 1e-5f) << a << "," << b << " " << i;
            }
        // Two triangles a quad: (00, 11, 10) and (00, 01, 11), counted from the base.
        ASSERT_EQ(out.indices.size(), size_t(6 * c * c));
        const uint32_t s = uint32_t(c + 1);
        for (int a = 0, q = 0; a < c; ++a)
            for (int b = 0; b < c; ++b, ++q) {
                // For s = 3, a = 0 and b = 1, v00 is 2 and the quad reads 2, 6, 5, 2, 3, 6. Both
                // triangles face up by the right-hand rule.
                const uint32_t v00 = 1 + uint32_t(a) * s + uint32_t(b);
                const std::vector<uint32_t> want{v00, v00 + s + 1, v00 + s, v00, v00 + 1, v00 + s + 1};
                EXPECT_EQ(std::vector<uint32_t>(out.indices.begin() + 6 * q, out.indices.begin() + 6 * q + 6), want);
            }
    }
}

// Water is decided by the type alone: 14.5 lies under the 62.5 water level, yet the vertices keep
// the land height and material 0.
TEST(HorizonTiles, WithoutTypesEverySampleIsLandOfType1) {
    const std::vector<float> h(100, 0.0f);  // land 14.5: below the water level, still land
    HorizonTile tile{9, 10, h.data(), nullptr, 4, 0};
    HorizonQuadrantArrays out;
    HorizonTile::Emit(tile, 0, 0, out);
    ASSERT_EQ(out.VertexCount(), 9u);
    for (uint32_t v = 0; v < 9; ++v) {
        EXPECT_EQ(out.materials[v], 0u);
        EXPECT_FLOAT_EQ(out.positions[3 * v + 1], 14.5f);
    }
}

// One edge at a time: four vertices and twelve indices a segment on that edge only, lowered by
// k * 1.5 + 10, facing down, each triangle also present reversed.
TEST(HorizonTiles, SkirtsOnTheirEdgeOnlyBothWays) {
    const int d = 10;
    const std::vector<float> h = Field(d);
    std::vector<uint8_t> types(100, 1);
    types[0] = 5;  // a water corner: its skirt vertex stands at the land height
    struct Case {
        uint8_t bit;
        int lod;
        int fixedAxis;  // 0: x fixed, 2: z fixed
        int fixedSample;
    };
    for (const Case& cs : std::vector<Case>{{kSkirtMinusX, 4, 0, 0}, {kSkirtPlusX, 4, 0, 8}, {kSkirtMinusZ, 8, 2, 0},
                                            {kSkirtPlusZ, 8, 2, 8}, {kSkirtMinusX, 16, 0, 0}}) {
        HorizonTile tile{9, d, h.data(), types.data(), cs.lod, cs.bit};
        HorizonQuadrantArrays plain, out;
        // The same tile without skirts shows where the skirt's vertices and indices begin, since
        // they are appended after the surface.
        HorizonTile flat = tile;
        flat.skirtEdges = 0;
        HorizonTile::Emit(flat, 32, 64, plain);
        HorizonTile::Emit(tile, 32, 64, out);
        const int k = HorizonStride(cs.lod, d, 9), c = 8 / k;
        // Depth follows the actual stride, not the requested step: step 16 is cut to stride 8 on
        // this 8-sample span, giving 22, and stride 4 gives 16.
        const float depth = float(k) * 1.5f + 10.0f;
        ASSERT_EQ(out.VertexCount(), plain.VertexCount() + uint32_t(4 * c)) << int(cs.bit);
        ASSERT_EQ(out.indices.size(), plain.indices.size() + size_t(12 * c)) << int(cs.bit);
        std::set<std::tuple<uint32_t, uint32_t, uint32_t>> tris;
        for (size_t i = plain.indices.size(); i < out.indices.size(); i += 3)
            tris.insert({out.indices[i], out.indices[i + 1], out.indices[i + 2]});
        // Swapping any two corners reverses a triangle, so one of these three orders must be
        // present, whichever corner the reversed copy starts from.
        for (const auto& [x, y, z] : tris) EXPECT_TRUE(tris.count({x, z, y}) || tris.count({z, y, x}) || tris.count({y, x, z}));
        for (int seg = 0; seg < c; ++seg) {
            const uint32_t w = plain.VertexCount() + uint32_t(4 * seg);
            // Vertices 0 and 1 are the top of the segment and 2 and 3 its lowered copies; odd ones
            // sit at the far end. For seg = 1, k = 4 and j = 3 that is sample 8 along the edge, at
            // the bottom.
            for (uint32_t j = 0; j < 4; ++j) {
                const uint32_t v = w + j;
                EXPECT_FLOAT_EQ(out.normals[3 * v + 1], -1.0f);
                EXPECT_FLOAT_EQ(out.positions[3 * v + cs.fixedAxis], (cs.fixedAxis == 0 ? 32.0f : 64.0f) + 4.0f * cs.fixedSample);
                const int along = (seg + int(j % 2)) * k;
                const int A = cs.fixedAxis == 0 ? cs.fixedSample : along, B = cs.fixedAxis == 0 ? along : cs.fixedSample;
                // 2 - fixedAxis picks the other horizontal axis, z when x is fixed and x when z is
                // fixed.
                EXPECT_FLOAT_EQ(out.positions[3 * v + (2 - cs.fixedAxis)], (cs.fixedAxis == 0 ? 64.0f : 32.0f) + 4.0f * along);
                const float land = 160.0f * h[size_t(A * d + B)] + 14.5f;
                EXPECT_NEAR(out.positions[3 * v + 1], land - (j >= 2 ? depth : 0.0f), 1e-4f) << int(cs.bit) << " " << seg;
                // Only the height ignores water: the corner of type 5 keeps its material 4.
                EXPECT_EQ(out.materials[v], uint8_t(types[size_t(A * d + B)] - 1));
            }
        }
    }
}

TEST(HorizonQuadrants, ByTheSignsOfDzAndDx) {
    // Zero counts as positive on both axes. With dz at or above zero, dx picks 0 or, when
    // negative, 1; with dz below zero it picks 3 or, when negative, 2.
    for (auto [dx, dz, q] : std::vector<std::tuple<int, int, int>>{
             {0, 0, 0}, {15, 3, 0}, {-1, 0, 1}, {-20, 7, 1}, {0, -1, 3}, {9, -16, 3}, {-1, -1, 2}, {-15, -20, 2}})
        EXPECT_EQ(HorizonQuadrant(dx, dz), q) << dx << "," << dz;
}

}  // namespace
