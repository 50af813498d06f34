#include "Assets/Primitives/PrimitiveMeshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {
using namespace Oskeldar::Quorvane::Assets;

TEST(PrimitiveSpecTest, NamesCountsAndDefaults) {
    const struct {
        std::vector<std::string> tokens;
        bool ok;
        PrimitiveDesc want;
    } cases[] = {
        {{"cube"}, true, {{1, 1, 1}, 24, 16, 0}},
        {{"CUBE"}, true, {{1, 1, 1}, 24, 16, 0}},
        {{"Cubes"}, false, {}},
        {{""}, false, {}},
        {{"Cube", "1", "2"}, false, {}},
        {{"Cube", "1", "2", "3", "4", "5", "6"}, false, {}},
        {{}, false, {}},
        {{"Cube", "2"}, true, {{2, 2, 2}, 24, 16, 0}},
        {{"Capsule"}, true, {{1, 2, 1}, 24, 16, 3}},
        {{"Quad"}, true, {{1, 0.05f, 1}, 24, 16, 5}},
        {{"Sphere", "1", "1", "1", "0"}, true, {{1, 1, 1}, 24, 16, 1}},
        {{"Sphere", "1", "1", "1", "100000"}, true, {{1, 1, 1}, 65535, 16, 1}},
        {{"Cylinder", "x", "", "3", "7", "9"}, true, {{1, 1, 3}, 7, 9, 2}},
        {{"wedge", "-2", "0.5abc", "4", "12zz", "-3"}, true, {{-2, 0.5f, 4}, 12, 16, 4}},
    };
    for (const auto& c : cases) {
        PrimitiveDesc d{{9, 9, 9}, 1, 1, 9};
        const bool ok = PrimitiveMeshes::ParseSpec(c.tokens, d);
        const std::string name = c.tokens.empty() ? "(none)" : c.tokens[0] + "/" + std::to_string(c.tokens.size());
        ASSERT_EQ(ok, c.ok) << name;
        if (ok) EXPECT_TRUE(d == c.want) << name;
        else EXPECT_EQ(d.shape, 9) << name;  // untouched
    }
    PrimitiveDesc d;
    ASSERT_TRUE(PrimitiveMeshes::ParseSpec(std::vector<std::string>{"Sphere", "1", "1", "1", "100000"}, d));
    EXPECT_EQ(PrimitiveMeshes::Sanitize(d).segments, 256);
}

TEST(PrimitiveSpecTest, SanitisingLimits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        PrimitiveDesc in, want;
    } cases[] = {
        {{{0, nan, -5}, 0, 1, 0}, {{1e-4f, 1e-4f, 1e-4f}, 3, 2, 0}},
        {{{2e6f, 1, 1}, 2, 200, 1}, {{1e6f, 1, 1}, 3, 128, 1}},
        {{{1, 1, 1}, 300, 129, 2}, {{1, 1, 1}, 256, 128, 2}},
        {{{2, 1, 2}, 24, 16, 3}, {{2, 2, 2}, 24, 16, 3}},
        {{{2, 1, 2}, 24, 16, 0}, {{2, 1, 2}, 24, 16, 0}},
        {{{1, 1, 1}, 3, 2, 77}, {{1, 1, 1}, 3, 2, 77}},
    };
    for (const auto& c : cases) EXPECT_TRUE(PrimitiveMeshes::Sanitize(c.in) == c.want);
    float lo[3], hi[3];
    PrimitiveMeshes::LocalBounds({{2, 1, 4}, 24, 16, 3}, lo, hi);
    EXPECT_EQ(lo[0], -1.0f);
    EXPECT_EQ(lo[1], -1.0f);  // the capsule is never shorter than its diameter
    EXPECT_EQ(hi[2], 2.0f);
}

// Each triangle's (b - a) x (c - a) against its vertices' normals and against the way out of
// the solid from a point inside it.
void ExpectOutwardAndUnit(const PrimitiveMeshData& m, const float inside[3], const std::string& name) {
    ASSERT_EQ(m.positions.size(), m.normals.size()) << name;
    ASSERT_EQ(m.uvs.size() / 2, m.positions.size() / 3) << name;
    ASSERT_EQ(m.indices.size() % 3, 0u) << name;
    const size_t vertices = m.positions.size() / 3;
    for (size_t v = 0; v < vertices; ++v) {
        const float* n = &m.normals[v * 3];
        ASSERT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0f, 1e-5f) << name << " vertex " << v;
    }
    for (size_t t = 0; t < m.indices.size(); t += 3) {
        const uint32_t i0 = m.indices[t], i1 = m.indices[t + 1], i2 = m.indices[t + 2];
        ASSERT_LT(std::max({i0, i1, i2}), vertices) << name;
        const float* a = &m.positions[i0 * 3];
        const float* b = &m.positions[i1 * 3];
        const float* c = &m.positions[i2 * 3];
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double cross[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        double out = 0, along = 0;
        for (int k = 0; k < 3; ++k) {
            const double centre = (a[k] + b[k] + c[k]) / 3.0;
            out += cross[k] * (centre - inside[k]);
            along += cross[k] * (m.normals[i0 * 3 + k] + m.normals[i1 * 3 + k] + m.normals[i2 * 3 + k]);
        }
        ASSERT_GT(out, 0) << name << " triangle " << t / 3;
        ASSERT_GT(along, 0) << name << " triangle " << t / 3;
    }
}

TEST(PrimitiveBuildTest, CountsWindingAndNormals) {
    const struct {
        PrimitiveDesc d;
        size_t vertices, indices;
    } cases[] = {
        {{{1, 1, 1}, 24, 16, 1}, 423, 2160},
        {{{1, 1, 1}, 24, 16, 2}, 100, 288},
        {{{1, 2, 1}, 24, 16, 3}, 448, 2304},
        {{{1, 1, 1}, 3, 16, 2}, 16, 36},
        {{{3, 0.5f, 7}, 24, 16, 0}, 24, 36},
        {{{1, 0.05f, 1}, 24, 16, 5}, 24, 36},
        {{{2, 1, 1}, 24, 16, 4}, 18, 24},
        {{{4, 1, 0.5f}, 9, 7, 1}, 2 * 9 + 6 * 10, 6 * 9 * 6},
        {{{2, 3, 5}, 5, 2, 2}, 24, 60},
        // Height equal to the diameter: no straight band, both arcs share one equator.
        {{{1, 1, 1}, 24, 16, 3}, 2 * 24 + 15 * 25, 6 * 24 * 15},
        {{{1, 3, 2}, 8, 3, 3}, 2 * 8 + 2 * 9, 6 * 8 * 2},
    };
    PrimitiveMeshData m;
    for (const auto& c : cases) {
        PrimitiveMeshes::Build(c.d, m);
        const std::string name = "shape " + std::to_string(c.d.shape) + " segments " + std::to_string(c.d.segments);
        EXPECT_EQ(m.positions.size() / 3, c.vertices) << name;
        EXPECT_EQ(m.indices.size(), c.indices) << name;
        // The wedge's slope runs through the origin; its inside is the centroid of its section.
        const PrimitiveDesc s = PrimitiveMeshes::Sanitize(c.d);
        float inside[3] = {0, 0, 0};
        if (c.d.shape == 4) inside[0] = s.size[0] / 6, inside[1] = -s.size[1] / 6;
        ExpectOutwardAndUnit(m, inside, name);
        float lo[3], hi[3];
        PrimitiveMeshes::LocalBounds(c.d, lo, hi);
        for (size_t v = 0; v < m.positions.size(); ++v)
            ASSERT_LE(std::fabs(m.positions[v]), hi[v % 3] * 1.0001f) << name;
    }
}

TEST(PrimitiveBuildTest, PolesPointStraightUpAndDown) {
    PrimitiveMeshData m;
    PrimitiveMeshes::Build({{1, 3, 1}, 12, 6, 1}, m);
    for (uint32_t j = 0; j < 12; ++j) {
        EXPECT_FLOAT_EQ(m.normals[j * 3 + 1], 1.0f);
        EXPECT_FLOAT_EQ(m.positions[j * 3 + 1], 1.5f);
        EXPECT_FLOAT_EQ(m.uvs[j * 2], (j + 0.5f) / 12.0f);
    }
    const size_t last = m.positions.size() / 3 - 1;
    EXPECT_FLOAT_EQ(m.normals[last * 3 + 1], -1.0f);
    // The equator ring of a stretched sphere has horizontal normals.
    const size_t equatorStart = 12 + 2 * 13;
    EXPECT_NEAR(m.normals[equatorStart * 3 + 1], 0.0f, 1e-6f);
    // Rebuilding empties the arrays first.
    PrimitiveMeshes::Build({{1, 1, 1}, 24, 16, 0}, m);
    EXPECT_EQ(m.indices.size(), 36u);
}

}  // namespace
