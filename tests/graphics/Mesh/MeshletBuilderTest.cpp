// The meshlet builder: small shapes with known records, large meshes against
// meshoptimizer's own clustering with every sphere and cone checked by brute force, the
// refusals and the radius ratio.
#include "graphics/GpuTestFixture.h"

#include "graphics/Mesh/HalfFloat.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/Mesh/MeshBufferArena.h"

#include <meshoptimizer.h>

#include <cmath>
#include <limits>
#include <random>

using namespace Oskeldar::Quorvane::Graphics;
using MeshletBuilder::Vec3;

namespace {

const float kMeshletBuilderInf = std::numeric_limits<float>::infinity();

MeshletSet BuildOrFail(const std::vector<float>& pos, const std::vector<uint32_t>& idx) {
    MeshletSet set;
    EXPECT_TRUE(MeshletBuilder::Build(pos.data(), 12, uint32_t(pos.size() / 3), idx.data(), uint32_t(idx.size()), set));
    return set;
}

// The cone axis as the bytes give it, decoded apart from the builder.
Vec3 DecodeAxis(int8_t qx, int8_t qy) {
    double x = std::max<int>(qx, -127) / 127.0, y = std::max<int>(qy, -127) / 127.0;
    double z = 1 - std::fabs(x) - std::fabs(y);
    if (z < 0) {
        const double fx = (1 - std::fabs(y)) * (x >= 0 ? 1 : -1), fy = (1 - std::fabs(x)) * (y >= 0 ? 1 : -1);
        x = fx, y = fy;
    }
    const double len = std::sqrt(x * x + y * y + z * z);
    if (!(len > 1e-20)) return {};
    return {float(x / len), float(y / len), float(z / len)};
}

// Every promise of a built set over these positions and triangles.
void ExpectSoundSet(const MeshletSet& set, const std::vector<float>& pos, const std::vector<uint32_t>& idx) {
    ASSERT_EQ(set.bounds.size(), set.meshlets.size());
    uint32_t refs = 0, tris = 0;
    size_t triangles = 0;
    for (size_t i = 0; i < set.meshlets.size(); ++i) {
        const MeshletHeader& h = set.meshlets[i];
        ASSERT_GE(h.vertexCount, 1u);
        ASSERT_LE(h.vertexCount, 64u);
        ASSERT_GE(h.triangleCount, 1u);
        ASSERT_LE(h.triangleCount, 124u);
        ASSERT_EQ(h.vertexOffset, refs) << i;
        ASSERT_EQ(h.triangleOffset, tris) << i;
        refs += h.vertexCount;
        tris += h.triangleCount;
        triangles += h.triangleCount;
        const MeshletBounds& b = set.bounds[i];
        const float radius = HalfToFloat(b.radius);
        for (uint32_t k = 0; k < h.vertexCount; ++k) {
            const uint32_t v = set.vertexIndices[h.vertexOffset + k];
            const float dx = pos[v * 3] - b.centre[0], dy = pos[v * 3 + 1] - b.centre[1], dz = pos[v * 3 + 2] - b.centre[2];
            ASSERT_LE(std::sqrt(dx * dx + dy * dy + dz * dz), radius) << "meshlet " << i;
        }
        const Vec3 axis = DecodeAxis(b.axis[0], b.axis[1]);
        for (uint32_t t = 0; t < h.triangleCount; ++t) {
            Vec3 p[3];
            for (int c = 0; c < 3; ++c) {
                const uint8_t corner = set.triangles[(size_t(h.triangleOffset) + t) * 3 + c];
                ASSERT_LT(corner, h.vertexCount);
                const uint32_t v = set.vertexIndices[h.vertexOffset + corner];
                p[c] = {pos[v * 3], pos[v * 3 + 1], pos[v * 3 + 2]};
            }
            Vec3 n;
            if (!MeshletBuilder::TriangleNormal(p[0], p[1], p[2], n)) continue;
            const double d = double(axis.x) * n.x + double(axis.y) * n.y + double(axis.z) * n.z;
            ASSERT_GE(d, b.cutoff / 127.0) << "meshlet " << i << " triangle " << t;
        }
    }
    EXPECT_EQ(refs, set.vertexIndices.size());
    EXPECT_EQ(size_t(tris) * 3, set.triangles.size());
    EXPECT_EQ(triangles * 3, idx.size());
}

// meshoptimizer's own output with its padding removed must be the set's arrays.
void ExpectSameAsLibrary(const MeshletSet& set, const std::vector<float>& pos, const std::vector<uint32_t>& idx) {
    const size_t bound = meshopt_buildMeshletsBound(idx.size(), 64, 124);
    std::vector<meshopt_Meshlet> m(bound);
    std::vector<unsigned int> v(bound * 64);
    std::vector<unsigned char> t(bound * 124 * 3);
    const size_t count =
        meshopt_buildMeshlets(m.data(), v.data(), t.data(), idx.data(), idx.size(), pos.data(), pos.size() / 3, 12, 64, 124, 0.25f);
    ASSERT_EQ(set.meshlets.size(), count);
    std::vector<uint32_t> refs;
    std::vector<uint8_t> corners;
    for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(set.meshlets[i].vertexCount, m[i].vertex_count);
        ASSERT_EQ(set.meshlets[i].triangleCount, m[i].triangle_count);
        refs.insert(refs.end(), v.begin() + m[i].vertex_offset, v.begin() + m[i].vertex_offset + m[i].vertex_count);
        corners.insert(corners.end(), t.begin() + m[i].triangle_offset,
                       t.begin() + m[i].triangle_offset + m[i].triangle_count * 3);
    }
    EXPECT_EQ(set.vertexIndices, refs);
    EXPECT_EQ(set.triangles, corners);
}

}  // namespace

TEST(MeshletBuilder, SmallShapesGiveTheirKnownRecords) {
    const MeshletSet tri = BuildOrFail({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    ASSERT_EQ(tri.meshlets.size(), 1u);
    const MeshletHeader& h = tri.meshlets[0];
    EXPECT_EQ((std::vector<uint32_t>{h.vertexOffset, h.triangleOffset, h.vertexCount, h.triangleCount}),
              (std::vector<uint32_t>{0, 0, 3, 1}));
    EXPECT_EQ(tri.vertexIndices.size(), 3u);
    EXPECT_EQ(tri.triangles.size(), 3u);
    const MeshletBounds& b = tri.bounds[0];
    EXPECT_EQ(b.axis[0], 0);
    EXPECT_EQ(b.axis[1], 0);
    EXPECT_EQ(b.cutoff, 126);
    EXPECT_FLOAT_EQ(b.centre[0], 1.0f / 3);
    EXPECT_FLOAT_EQ(b.centre[1], 1.0f / 3);
    EXPECT_EQ(b.centre[2], 0.0f);
    EXPECT_EQ(b.reserved[0] | b.reserved[1] | b.reserved[2], 0);

    const MeshletSet quad = BuildOrFail({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3});
    ASSERT_EQ(quad.meshlets.size(), 1u);
    EXPECT_EQ(quad.bounds[0].axis[0], 0);
    EXPECT_EQ(quad.bounds[0].axis[1], 0);
    EXPECT_EQ(quad.bounds[0].cutoff, 126);

    const MeshletSet both = BuildOrFail({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 1});
    ASSERT_EQ(both.meshlets.size(), 1u);
    EXPECT_EQ(both.bounds[0].axis[0], 0);
    EXPECT_EQ(both.bounds[0].axis[1], 0);
    EXPECT_EQ(both.bounds[0].cutoff, -127);

    // A triangle facing -z: the octahedral fold puts the axis at a corner.
    const MeshletSet down = BuildOrFail({0, 0, 0, 0, 1, 0, 1, 0, 0}, {0, 1, 2});
    const Vec3 axis = DecodeAxis(down.bounds[0].axis[0], down.bounds[0].axis[1]);
    EXPECT_NEAR(axis.z, -1.0f, 1e-6);
    ExpectSoundSet(down, {0, 0, 0, 0, 1, 0, 1, 0, 0}, {0, 1, 2});
}

TEST(MeshletBuilder, RadiusRoundsUpToTheNextHalf) {
    // Ritter's sphere of these points is centred at the origin with radius 1.0, tighter
    // than the centroid's; the stored radius is the first half above 1.0.
    const MeshletSet set = BuildOrFail({-1, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    ASSERT_EQ(set.bounds.size(), 1u);
    EXPECT_EQ(set.bounds[0].centre[0], 0.0f);
    EXPECT_EQ(set.bounds[0].centre[1], 0.0f);
    EXPECT_EQ(set.bounds[0].radius, 0x3C01);
    const std::vector<Vec3> pts = {{-1, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const Vec3 r = MeshletBuilder::RitterSphere(pts);
    EXPECT_EQ(MeshletBuilder::MaxDistanceSquared(r, pts), 1.0f);
    EXPECT_EQ(MeshletBuilder::MaxDistanceSquared(r, {}), 0.0f);
}

TEST(MeshletBuilder, LargeMeshesMatchTheLibraryAndKeepEveryBound) {
    // A 71 x 71 grid of quads (10,082 triangles) on a wavy surface.
    std::vector<float> grid;
    std::vector<uint32_t> gridIdx;
    const uint32_t n = 72;
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x) grid.insert(grid.end(), {float(x), float(y), std::sin(x * 0.3f) * std::cos(y * 0.2f)});
    for (uint32_t y = 0; y + 1 < n; ++y)
        for (uint32_t x = 0; x + 1 < n; ++x) {
            const uint32_t a = y * n + x;
            gridIdx.insert(gridIdx.end(), {a, a + 1, a + n + 1, a, a + n + 1, a + n});
        }
    // 100,000 random triangles over 30,000 random points.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(-50, 50);
    std::vector<float> cloud(30000 * 3);
    for (float& f : cloud) f = coord(rng);
    std::vector<uint32_t> cloudIdx(300000);
    for (uint32_t& i : cloudIdx) i = rng() % 30000;
    for (const auto& [pos, idx] : {std::pair{&grid, &gridIdx}, std::pair{&cloud, &cloudIdx}}) {
        const MeshletSet set = BuildOrFail(*pos, *idx);
        ExpectSoundSet(set, *pos, *idx);
        ExpectSameAsLibrary(set, *pos, *idx);
    }
}

TEST(MeshletBuilder, OddStridesGetTheSameClusters) {
    // Positions at a 13-byte stride, unaligned: the builder copies them tight first.
    const std::vector<float> pos = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 1};
    const std::vector<uint32_t> idx = {0, 1, 2, 0, 2, 3, 1, 4, 2};
    std::vector<uint8_t> packed(1 + 5 * 13, 0xAB);
    for (int v = 0; v < 5; ++v) std::memcpy(&packed[1 + v * 13], &pos[v * 3], 12);
    MeshletSet odd;
    ASSERT_TRUE(MeshletBuilder::Build(reinterpret_cast<const float*>(&packed[1]), 13, 5, idx.data(), 9, odd));
    const MeshletSet plain = BuildOrFail(pos, idx);
    EXPECT_EQ(odd.vertexIndices, plain.vertexIndices);
    EXPECT_EQ(odd.triangles, plain.triangles);
    ASSERT_EQ(odd.bounds.size(), plain.bounds.size());
    EXPECT_EQ(std::memcmp(odd.bounds.data(), plain.bounds.data(), odd.bounds.size() * sizeof(MeshletBounds)), 0);
}

TEST(MeshletBuilder, RefusalsLeaveThePreviousSet) {
    const std::vector<float> pos = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    MeshletSet set = BuildOrFail(pos, {0, 1, 2});
    const std::vector<uint32_t> refs = set.vertexIndices;
    struct Case {
        std::vector<uint32_t> idx;
        const float* positions;
    };
    for (const Case& c : {Case{{}, pos.data()}, Case{{0, 1}, pos.data()}, Case{{0, 1, 3}, pos.data()},
                          Case{{0, 1, 2}, nullptr}}) {
        EXPECT_FALSE(MeshletBuilder::Build(c.positions, 12, 3, c.idx.data(), uint32_t(c.idx.size()), set));
        EXPECT_EQ(set.meshlets.size(), 1u);
        EXPECT_EQ(set.vertexIndices, refs);
    }
    EXPECT_FALSE(MeshletBuilder::Build(pos.data(), 12, 0, std::vector<uint32_t>{0, 0, 0}.data(), 3, set));
    EXPECT_EQ(set.meshlets.size(), 1u);
}

TEST(MeshletBuilder, MaxRadiusRatio) {
    MeshletSet set;
    EXPECT_EQ(set.MaxRadiusRatio(1), kMeshletBuilderInf);
    set.meshlets.resize(2);
    set.bounds.resize(2);
    set.bounds[0].radius = FloatToHalf(1.0f);
    set.bounds[1].radius = FloatToHalf(3.0f);
    EXPECT_EQ(set.MaxRadiusRatio(2), 1.5f);
    EXPECT_EQ(set.MaxRadiusRatio(0), kMeshletBuilderInf);
    EXPECT_EQ(set.MaxRadiusRatio(-1), kMeshletBuilderInf);
    set.bounds[0].radius = 0x7C01;  // NaN
    EXPECT_TRUE(std::isnan(set.MaxRadiusRatio(2)));
}
