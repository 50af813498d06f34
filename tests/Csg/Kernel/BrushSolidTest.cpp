// Brush solids: the shape × transform table checked for convexity, winding, closedness
// and volume against a double-precision reference; the fixed cases; sanitising; the
// boundary loop on hand-built groups; concurrent builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <latch>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Assets/Primitives/PrimitiveMeshes.h"
#include "Csg/Kernel/BrushSolid.h"
#include "SolidSupport.h"

using namespace Oskeldar::Quorvane;
using namespace SolidCheck;

namespace {

const char* kShapes[] = {"cube", "sphere", "cylinder", "capsule", "wedge", "quad"};

double ReferenceVolume(const CsgBrushDesc& d, const BrushTransform& receiver) {
    Assets::PrimitiveDesc p = Assets::PrimitiveMeshes::Sanitize(d.primitive);
    p.segments = 16;
    p.rings = 8;
    Assets::PrimitiveMeshData mesh;
    Assets::PrimitiveMeshes::Build(p, mesh);
    double vol = 0;
    for (size_t i = 0; i < mesh.indices.size(); i += 3) {
        double q[3][3];
        for (int k = 0; k < 3; ++k) MapD(d.transform, receiver, &mesh.positions[mesh.indices[i + k] * 3], q[k]);
        vol += q[0][0] * (q[1][1] * q[2][2] - q[1][2] * q[2][1]) - q[0][1] * (q[1][0] * q[2][2] - q[1][2] * q[2][0]) +
               q[0][2] * (q[1][0] * q[2][1] - q[1][1] * q[2][0]);
    }
    return std::fabs(vol / 6);
}

const float* V(const CsgSolid& s, uint32_t i) { return &s.positions[size_t(i) * 3]; }

void CheckSolid(const CsgSolid& s, double referenceVolume) {
    ASSERT_GE(s.FaceCount(), 4u);
    float scale = 1;
    for (float c : s.positions) scale = std::max(scale, std::fabs(c));
    const float K = scale * 1e-5f;
    const uint32_t nv = s.faceOffsets.back();
    ASSERT_EQ(s.positions.size(), size_t(nv) * 3);
    double volume = 0;
    std::map<std::array<float, 6>, int> edges;
    for (uint32_t f = 0; f < s.FaceCount(); ++f) {
        const CsgPlane& pl = s.facePlanes[f];
        for (uint32_t v = 0; v < nv; ++v) {
            const float* p = V(s, v);
            ASSERT_LE(pl.nx * p[0] + pl.ny * p[1] + pl.nz * p[2] + pl.d, K) << "face " << f << " vertex " << v;
        }
        const uint32_t b = s.faceOffsets[f], e = s.faceOffsets[f + 1];
        ASSERT_GE(e - b, 3u);
        double newell[3] = {0, 0, 0};
        for (uint32_t i = b; i < e; ++i) {
            const float *p = V(s, i), *q = V(s, i + 1 < e ? i + 1 : b);
            newell[0] += (double(p[1]) - q[1]) * (double(p[2]) + q[2]);
            newell[1] += (double(p[2]) - q[2]) * (double(p[0]) + q[0]);
            newell[2] += (double(p[0]) - q[0]) * (double(p[1]) + q[1]);
            edges[{p[0], p[1], p[2], q[0], q[1], q[2]}]++;
        }
        EXPECT_GT(newell[0] * pl.nx + newell[1] * pl.ny + newell[2] * pl.nz, 0) << "face " << f << " winding";
        const float* o = V(s, b);
        for (uint32_t i = b + 1; i + 1 < e; ++i) {
            const float *p = V(s, i), *q = V(s, i + 1);
            volume += (double(o[0]) * (double(p[1]) * q[2] - double(p[2]) * q[1]) -
                       double(o[1]) * (double(p[0]) * q[2] - double(p[2]) * q[0]) +
                       double(o[2]) * (double(p[0]) * q[1] - double(p[1]) * q[0])) / 6;
        }
    }
    for (const auto& [k, n] : edges) {
        EXPECT_EQ(n, 1);
        auto r = edges.find({k[3], k[4], k[5], k[0], k[1], k[2]});
        ASSERT_NE(r, edges.end()) << "open edge";
        EXPECT_EQ(r->second, 1);
    }
    EXPECT_NEAR(volume, referenceVolume, referenceVolume * 1e-5);
}

std::vector<CsgSolid> BuildTable() {
    std::vector<CsgSolid> solids;
    for (const TransformPair& pair : TransformPairs())
        for (uint8_t shape = 0; shape < 6; ++shape) {
            solids.emplace_back();
            CsgKernel::BuildBrushMeshes(Desc(shape, pair.brush), pair.receiver, solids.back());
        }
    return solids;
}

}  // namespace

TEST(BrushSolid, ShapesByTransformPairsAreClosedConvexAndOfTheMappedVolume) {
    for (const TransformPair& pair : TransformPairs())
        for (uint8_t shape = 0; shape < 6; ++shape) {
            SCOPED_TRACE(pair.name + " " + kShapes[shape]);
            CsgSolid s;
            CsgBrushDesc d = Desc(shape, pair.brush);
            CsgKernel::BuildBrushMeshes(d, pair.receiver, s);
            CheckSolid(s, ReferenceVolume(d, pair.receiver));
        }
}

// Seeded curved brushes pressed along one axis to between a 20th and a 100th of their
// other sides, turned and moved off the origin: facets a fraction of a degree apart must
// not join one face, so every face's corners lie on its own plane (within the plane
// tolerance the boolean classifies by) and each solid built is closed and convex.
TEST(BrushSolid, PressedCurvedBrushesKeepEveryCornerOnItsFacesPlane) {
    std::mt19937 rng(20270104);
    std::uniform_real_distribution<float> pos(-0.6f, 0.6f), size(0.5f, 1.5f), unit(-1, 1), angle(0, 360),
        ratio(0.01f, 0.05f);
    float worst = 0;
    int built = 0, offPlane = 0;
    for (int run = 0; run < 120; ++run) {
        BrushTransform t;
        for (int i = 0; i < 3; ++i) t.position[i] = pos(rng), t.scale[i] = size(rng);
        t.rotation = AxisAngle(unit(rng), unit(rng), unit(rng) + 0.01f, angle(rng));
        const int axis = int(rng() % 3);
        t.scale[axis] *= ratio(rng);
        const uint8_t shape = uint8_t(1 + rng() % 3);
        SCOPED_TRACE(std::string(kShapes[shape]) + " run " + std::to_string(run) + " axis " + std::to_string(axis));
        CsgBrushDesc d = Desc(shape, t);
        CsgSolid s;
        CsgKernel::BuildBrushMeshes(d, BrushTransform{}, s);
        if (s.FaceCount() == 0) continue;  // too thin for its facets: the evaluator warns
        ++built;
        CheckSolid(s, ReferenceVolume(d, BrushTransform{}));
        float scale = 1;
        for (float c : s.positions) scale = std::max(scale, std::fabs(c));
        bool off = false;
        for (uint32_t f = 0; f < s.FaceCount(); ++f) {
            const CsgPlane& pl = s.facePlanes[f];
            for (uint32_t v = s.faceOffsets[f]; v < s.faceOffsets[f + 1]; ++v) {
                const float* p = V(s, v);
                const float dist = std::fabs(pl.nx * p[0] + pl.ny * p[1] + pl.nz * p[2] + pl.d);
                worst = std::max(worst, dist / scale);
                off = off || dist > scale * 1e-5f;
            }
        }
        EXPECT_FALSE(off) << "a face has corners off its plane";
        offPlane += off;
    }
    std::printf("pressed brushes: %d of 120 built, %d with corners off their face's plane, farthest %.3g\n", built,
                offPlane, worst);
    EXPECT_GE(built, 119);
}

TEST(BrushSolid, UnitCubeGivesSixQuadsFromTheirSmallestWeldedId) {
    CsgSolid s;
    CsgKernel::BuildBrushMeshes(Desc(0), BrushTransform{}, s);
    ASSERT_EQ(s.FaceCount(), 6u);
    // Welded ids follow first appearance in the primitive's vertex order.
    Assets::PrimitiveMeshData mesh;
    Assets::PrimitiveDesc p = Desc(0).primitive;
    Assets::PrimitiveMeshes::Build(p, mesh);
    std::vector<std::array<float, 3>> order;
    auto idOf = [&](const float* q) {
        for (size_t i = 0; i < order.size(); ++i)
            if (std::fabs(order[i][0] - q[0]) + std::fabs(order[i][1] - q[1]) + std::fabs(order[i][2] - q[2]) < 1e-6f)
                return i;
        order.push_back({q[0], q[1], q[2]});
        return order.size() - 1;
    };
    for (size_t v = 0; v < mesh.positions.size() / 3; ++v) idOf(&mesh.positions[v * 3]);
    std::vector<std::array<float, 4>> want = {{1, 0, 0, -0.5f}, {-1, 0, 0, -0.5f}, {0, 1, 0, -0.5f},
                                              {0, -1, 0, -0.5f}, {0, 0, 1, -0.5f}, {0, 0, -1, -0.5f}};
    for (uint32_t f = 0; f < 6; ++f) {
        ASSERT_EQ(s.faceOffsets[f + 1] - s.faceOffsets[f], 4u);
        size_t first = idOf(V(s, s.faceOffsets[f]));
        for (uint32_t i = s.faceOffsets[f] + 1; i < s.faceOffsets[f + 1]; ++i) EXPECT_LT(first, idOf(V(s, i)));
        const CsgPlane& pl = s.facePlanes[f];
        auto it = std::find_if(want.begin(), want.end(), [&](const auto& w) {
            return std::fabs(w[0] - pl.nx) + std::fabs(w[1] - pl.ny) + std::fabs(w[2] - pl.nz) + std::fabs(w[3] - pl.d) < 1e-6f;
        });
        ASSERT_NE(it, want.end()) << "plane of face " << f;
        want.erase(it);
    }
    EXPECT_EQ(order.size(), 8u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(s.bounds[k], -0.5f);
        EXPECT_EQ(s.bounds[k + 3], 0.5f);
    }
}

TEST(BrushSolid, CylinderOfSixteenSegmentsHasTwoSixteenGonCaps) {
    CsgSolid s;
    CsgKernel::BuildBrushMeshes(Desc(2), BrushTransform{}, s);
    ASSERT_EQ(s.FaceCount(), 18u);
    int caps = 0;
    for (uint32_t f = 0; f < 18; ++f)
        if (s.faceOffsets[f + 1] - s.faceOffsets[f] == 16) {
            ++caps;
            EXPECT_NEAR(std::fabs(s.facePlanes[f].ny), 1.0f, 1e-6f);
        } else {
            EXPECT_EQ(s.faceOffsets[f + 1] - s.faceOffsets[f], 4u);
        }
    EXPECT_EQ(caps, 2);
}

TEST(BrushSolid, ReceiverBuiltWithItsOwnTransformIsInItsLocalSpace) {
    BrushTransform t;
    t.position[0] = 5, t.position[1] = -2, t.position[2] = 1;
    t.rotation = AxisAngle(0.3, -1, 0.6, 73);
    t.scale[0] = 2, t.scale[1] = 3, t.scale[2] = 0.5f;
    for (uint8_t shape : {uint8_t(0), uint8_t(1)}) {
        CsgSolid local, own;
        CsgKernel::BuildBrushMeshes(Desc(shape), BrushTransform{}, local);
        CsgKernel::BuildBrushMeshes(Desc(shape, t), t, own);
        ASSERT_EQ(own.faceOffsets, local.faceOffsets);
        for (size_t i = 0; i < own.positions.size(); ++i) EXPECT_NEAR(own.positions[i], local.positions[i], 1e-5f);
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(own.bounds[k], local.bounds[k], 1e-5f);
    }
}

TEST(BrushSolid, SanitisingTable) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Row {
        float in, scaleOut;
    } scales[] = {{0, 1e-4f}, {nan, 1e-4f}, {-3e6f, -1e6f}, {3e6f, 1e6f}, {-1e-5f, -1e-4f}, {1e-4f, 1e-4f}, {-2.5f, -2.5f}};
    for (const Row& r : scales) {
        CsgBrushDesc d = Desc(1);
        d.transform.scale[1] = r.in;
        EXPECT_EQ(CsgKernel::SanitizeBrushDesc(d).transform.scale[1], r.scaleOut) << r.in;
    }
    CsgBrushDesc d = Desc(1);
    d.transform.position[0] = nan;
    d.transform.position[2] = -inf;
    d.transform.rotation = {0, 0, 0, 0};
    d.csgSegments = 1;
    d.csgRings = 100;
    CsgBrushDesc s = CsgKernel::SanitizeBrushDesc(d);
    EXPECT_EQ(s.transform.position[0], 0.0f);
    EXPECT_EQ(s.transform.position[2], 0.0f);
    EXPECT_EQ(s.transform.rotation.w, 1.0f);
    EXPECT_EQ(s.csgSegments, 3);
    EXPECT_EQ(s.csgRings, 32);
    CsgQuat q = CsgKernel::NormalizeQuaternion({0, 3, 0, 4});
    EXPECT_FLOAT_EQ(q.y, 0.6f);
    EXPECT_FLOAT_EQ(q.w, 0.8f);

    // The build sees the sanitised values: bit-identical to a build from them.
    struct Swap {
        int what;
        float bad, good;
    } swaps[] = {{0, 0, 1e-4f}, {0, -3e6f, -1e6f}, {1, nan, 0}, {2, 0, 1}};
    for (const Swap& w : swaps) {
        CsgBrushDesc a = Desc(0), b = Desc(0);
        if (w.what == 0) a.transform.scale[0] = w.bad, b.transform.scale[0] = w.good;
        if (w.what == 1) a.transform.position[1] = w.bad, b.transform.position[1] = w.good;
        if (w.what == 2) a.transform.rotation = {0, 0, 0, 0}, b.transform.rotation = {0, 0, 0, 1};
        CsgSolid sa, sb;
        CsgKernel::BuildBrushMeshes(a, BrushTransform{}, sa);
        CsgKernel::BuildBrushMeshes(b, BrushTransform{}, sb);
        EXPECT_TRUE(SameBits(sa, sb)) << w.what << " " << w.bad;
        // At scale 1e6 the weld tolerance (20) swallows the unit sides: every triangle degenerates.
        EXPECT_EQ(sa.FaceCount(), w.good == -1e6f ? 0u : 6u) << w.what << " " << w.bad;
        EXPECT_EQ(sa.faceOffsets.size(), w.good == -1e6f ? 1u : 7u);
    }
}

TEST(BrushSolid, PrimitiveCountsGiveWayToTheCsgCounts) {
    CsgBrushDesc a = Desc(1), b = Desc(1);
    a.primitive.segments = 200, a.primitive.rings = 100;
    b.primitive.segments = 4, b.primitive.rings = 2;
    CsgSolid sa, sb;
    CsgKernel::BuildBrushMeshes(a, BrushTransform{}, sa);
    CsgKernel::BuildBrushMeshes(b, BrushTransform{}, sb);
    EXPECT_TRUE(SameBits(sa, sb));
    EXPECT_EQ(sa.FaceCount(), 16u * 8u);  // 16 × 8 sphere: quads plus the two pole fans
}

TEST(BrushSolid, EightThreadsBuildBitIdenticalSolids) {
    const std::vector<CsgSolid> single = BuildTable();
    std::vector<std::vector<CsgSolid>> results(8);
    std::latch start(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            results[i] = BuildTable();
        });
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        ASSERT_EQ(r.size(), single.size());
        for (size_t k = 0; k < r.size(); ++k) EXPECT_TRUE(SameBits(r[k], single[k])) << k;
    }
}
