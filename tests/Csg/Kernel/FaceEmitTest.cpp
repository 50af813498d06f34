// The face output on hand-built face sets: strategy results, submesh layout, planar UVs of
// carved faces, the restart of a face that cannot be merged, and the index cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "Csg/Kernel/CsgGeom.h"
#include "Csg/Kernel/CsgRecords.h"
#include "FaceSetSupport.h"

using namespace Oskeldar::Quorvane;
using FaceSetSupport::FaceSetBuilder;
using FaceSetSupport::Start;
using Pts = std::vector<std::array<float, 2>>;

namespace {

const float kTol[4] = {0.01f, 0.01f, 0.01f, 0.0001f};

CsgEvalStatus EmitSet(CsgFaceEmitter& e, FaceSetBuilder& b, CsgMeshData& out, const CsgEvalOptions& opts = {}) {
    return e.Emit(b.Build(), kTol, opts, out);
}

void Square(FaceSetBuilder& b, float x, float y, float side = 1) {
    Pts sq = {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
    b.Poly2(sq);
    b.Outline(sq);
    b.CloseFace();
}

// Directed edges keyed by endpoint positions; true when each one's reverse occurs exactly once.
bool EdgesPairUp(const CsgMeshData& out, float onX) {
    using P = std::tuple<float, float, float>;
    std::map<std::pair<P, P>, int> edges;
    auto at = [&](uint32_t i) { return P{out.positions[3 * i], out.positions[3 * i + 1], out.positions[3 * i + 2]}; };
    for (size_t t = 0; t < out.indices.size(); t += 3)
        for (int k = 0; k < 3; ++k) {
            P a = at(out.indices[t + k]), b = at(out.indices[t + (k + 1) % 3]);
            if (std::get<0>(a) == onX && std::get<0>(b) == onX) ++edges[{a, b}];
        }
    if (edges.empty()) return false;
    for (auto& [key, count] : edges) {
        auto it = edges.find({key.second, key.first});
        if (count != 1 || it == edges.end() || it->second != 1) return false;
    }
    return true;
}

}  // namespace

TEST(CsgFaceEmit, EmptySetAndSingleFaces) {
    {
        FaceSetBuilder b;
        CsgFaceEmitter e;
        CsgMeshData out;
        EXPECT_EQ(EmitSet(e, b, out), CsgEvalStatus::Empty);
        EXPECT_TRUE(out.indices.empty() && out.positions.empty() && out.submeshes.empty());
    }
    // A face split into two halves comes out over its 4 corners; receiver UVs are copied.
    FaceSetBuilder b;
    b.Poly2({{0, 0}, {1, 0}, {1, 2}, {0, 2}});
    b.Poly2({{1, 0}, {2, 0}, {2, 2}, {1, 2}});
    b.Outline({{0, 0}, {2, 0}, {2, 2}, {0, 2}});
    b.CloseFace();
    CsgFaceEmitter e;
    CsgMeshData out;
    CsgEvalOptions opts;
    opts.submeshTag = 7;
    ASSERT_EQ(EmitSet(e, b, out, opts), CsgEvalStatus::Ok);
    EXPECT_EQ(e.lastPasses, 1u);
    EXPECT_EQ(out.indices.size(), 6u);
    ASSERT_EQ(out.positions.size(), 12u);
    for (size_t v = 0; v < 4; ++v) {
        EXPECT_TRUE(out.positions[3 * v] == 0 || out.positions[3 * v] == 2);
        EXPECT_EQ(out.uvs[2 * v], out.positions[3 * v]);
        EXPECT_EQ(out.normals[3 * v + 2], 1.0f);
    }
    ASSERT_EQ(out.submeshes.size(), 1u);
    EXPECT_EQ(out.submeshes[0].indexCount, 6u);
    EXPECT_EQ(out.submeshes[0].tag, 7);
}

TEST(CsgFaceEmit, SubmeshesFollowRolesAndVerticesAreNotShared) {
    FaceSetBuilder b;
    Square(b, 0, 0);
    Square(b, 1, 0);  // borders the first: shared positions, separate vertices
    b.role = 1;
    Square(b, 5, 0);
    b.role = 2;
    Square(b, 9, 0);
    Square(b, 11, 0);
    CsgFaceEmitter e;
    CsgMeshData out;
    ASSERT_EQ(EmitSet(e, b, out), CsgEvalStatus::Ok);
    EXPECT_EQ(out.positions.size(), 5u * 4 * 3);
    ASSERT_EQ(out.submeshes.size(), 3u);
    uint32_t next = 0;
    const uint32_t counts[] = {12, 6, 12};
    for (uint8_t r = 0; r < 3; ++r) {
        EXPECT_EQ(out.submeshes[r].role, r);
        EXPECT_EQ(out.submeshes[r].firstIndex, next);
        EXPECT_EQ(out.submeshes[r].indexCount, counts[r]);
        next += out.submeshes[r].indexCount;
    }
    EXPECT_EQ(next, out.indices.size());
}

TEST(CsgFaceEmit, PlanarUvsOfCarvedFaces) {
    // Normal, position, expected uv at scale 1.
    struct Row { std::array<float, 3> n; std::array<float, 2> uv[4]; };
    // A unit square at x, y in 1..2 lifted to z = 3 for the z-facing rows.
    const Row rows[] = {
        {{0, 0, 1}, {{-1, 1}, {-2, 1}, {-2, 2}, {-1, 2}}},
        {{0, 0, -1}, {{1, 1}, {2, 1}, {2, 2}, {1, 2}}},
        {{0.9f, 0.1f, 0.1f}, {{3, 1}, {3, 1}, {3, 2}, {3, 2}}},
        {{-0.9f, 0.1f, 0.1f}, {{-3, 1}, {-3, 1}, {-3, 2}, {-3, 2}}},
        {{0.1f, 0.9f, 0.1f}, {{1, 3}, {2, 3}, {2, 3}, {1, 3}}},
        {{0.1f, -0.9f, 0.1f}, {{1, -3}, {2, -3}, {2, -3}, {1, -3}}},
    };
    for (const Row& r : rows)
        for (float scale : {1.0f, 2.0f, 0.0f}) {
            FaceSetBuilder b;
            b.role = 2;
            b.Polygon({{1, 1, 3}, {2, 1, 3}, {2, 2, 3}, {1, 2, 3}}, r.n);
            b.CloseFace();
            CsgFaceEmitter e;
            CsgMeshData out;
            CsgEvalOptions opts;
            opts.planarUvScale = scale;
            ASSERT_EQ(EmitSet(e, b, out, opts), CsgEvalStatus::Ok);
            ASSERT_EQ(out.uvs.size(), 8u);
            float s = scale == 2.0f ? 0.5f : 1.0f;
            for (int v = 0; v < 4; ++v) {
                EXPECT_EQ(out.uvs[2 * v], r.uv[v][0] * s) << r.n[0] << r.n[1] << r.n[2] << " " << scale;
                EXPECT_EQ(out.uvs[2 * v + 1], r.uv[v][1] * s) << r.n[0] << r.n[1] << r.n[2] << " " << scale;
            }
        }
}

TEST(CsgFaceEmit, OverlappingFragmentsGoStraightToFragmentEmission) {
    FaceSetBuilder b;
    b.Poly2({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    b.Poly2({{0, 0}, {1, 0}, {1, 1}});
    b.CloseFace();
    CsgFaceEmitter e;
    CsgMeshData out;
    ASSERT_EQ(EmitSet(e, b, out), CsgEvalStatus::Ok);
    EXPECT_EQ(e.lastPasses, 1u);
    EXPECT_EQ(e.fallbackFlags[0], 1);
    EXPECT_EQ(out.indices.size(), 9u);  // 2 + 1 fan triangles, one polygon per fragment
}

TEST(CsgFaceEmit, FaceThatCannotMergeRestartsAndItsNeighbourGainsTheCorner) {
    // Face 0: a square whose right edge carries the split point (2, 1) of face 1.
    // Face 1: bounded by that edge and a gentle arc, so its merged loop bends only at
    // (2, 0) and (2, 2); its two fragments, cut along y = 1, bend at (2, 1).
    auto build = [](FaceSetBuilder& b, bool withArc) {
        b.Poly2({{0, 0}, {2, 0}, {2, 1}, {2, 2}, {0, 2}});
        b.Outline({{0, 0}, {2, 0}, {2, 2}, {0, 2}});
        b.CloseFace();
        if (!withArc) return;
        Pts lower = {{2, 0}}, upper = {{2, 1}};
        auto arc = [](int k) { float y = k / 20.0f; return std::array<float, 2>{2 + 0.5f * (1 - (y - 1) * (y - 1)), y}; };
        for (int k = 1; k <= 20; ++k) lower.push_back(arc(k));
        lower.push_back({2, 1});
        for (int k = 20; k < 40; ++k) upper.push_back(arc(k));
        upper.push_back({2, 2});
        b.Poly2(lower);
        b.Poly2(upper);
        b.Outline({{2, 0}, {3, 0}, {3, 2}, {2, 2}});
        b.CloseFace();
    };
    auto leftTriangles = [](const CsgMeshData& out) {
        uint32_t n = 0;
        for (size_t t = 0; t < out.indices.size(); t += 3) {
            float cx = 0;
            for (int k = 0; k < 3; ++k) cx += out.positions[3 * out.indices[t + k]];
            n += cx < 6.0f;
        }
        return n;
    };
    FaceSetBuilder alone, both;
    build(alone, false);
    build(both, true);
    CsgFaceEmitter e;
    CsgMeshData out;
    ASSERT_EQ(EmitSet(e, alone, out), CsgEvalStatus::Ok);
    EXPECT_EQ(leftTriangles(out), 2u);
    ASSERT_EQ(EmitSet(e, both, out), CsgEvalStatus::Ok);
    EXPECT_EQ(e.lastPasses, 2u);
    EXPECT_EQ(e.fallbackFlags, (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(leftTriangles(out), 3u);
    EXPECT_TRUE(EdgesPairUp(out, 2.0f));
}

// A square with a spike out of its right side whose tip came out as two points 0.004
// apart, each within the line tolerance (0.01) of its neighbours: the merged loop's corners
// alone would cut the spike off, so the face goes out fragment by fragment, keeping the
// spike up to the tolerance.
TEST(CsgFaceEmit, SpikeWithASplitTipIsNotCutOff) {
    const std::array<float, 2> t1 = {7.996f, 1.9998f}, t2 = {8, 2};  // t1 on the line (4, 1.8)-t2
    FaceSetBuilder b;
    b.Poly2({{0, 0}, {4, 0}, {4, 1.8f}, {4, 2}, {4, 2.2f}, {4, 4}, {0, 4}});
    b.Poly2({{4, 1.8f}, t1, {4, 2}});
    b.Poly2({{4, 2}, t1, t2, {4, 2.2f}});
    b.Outline({{0, 0}, {4, 0}, {4, 1.8f}, t2, {4, 2.2f}, {4, 4}, {0, 4}});
    b.CloseFace();
    CsgFaceEmitter e;
    CsgMeshData out;
    ASSERT_EQ(EmitSet(e, b, out), CsgEvalStatus::Ok);
    EXPECT_EQ(e.fallbackFlags, (std::vector<uint8_t>{1}));
    double area = 0;
    bool tip = false;
    for (size_t t = 0; t < out.indices.size(); t += 3) {
        const float* p[3];
        for (int k = 0; k < 3; ++k) {
            p[k] = &out.positions[3 * out.indices[t + k]];
            tip = tip || (p[k][0] == t1[0] && p[k][1] == t1[1]);
        }
        area += 0.5 * ((double(p[1][0]) - p[0][0]) * (double(p[2][1]) - p[0][1]) -
                       (double(p[1][1]) - p[0][1]) * (double(p[2][0]) - p[0][0]));
    }
    EXPECT_TRUE(tip);
    EXPECT_NEAR(area, 16.8, 0.01);  // the square and the spike's 0.4 by 4
}

// The same spike as one fragment emitted on its own: its corners would cut the spike off,
// so the two tip points become corners (the pass is to start again) and the next emission
// keeps the spike.
TEST(CsgFaceEmit, FragmentWithASplitTipFlagsTheTip) {
    const std::array<float, 2> t1 = {7.996f, 1.9998f}, t2 = {8, 2};
    const Pts ring = {{0, 0}, {4, 0}, {4, 1.8f}, t1, t2, {4, 2.2f}, {4, 4}, {0, 4}};
    FaceSetBuilder b;
    b.Poly2(ring);
    b.Outline(ring);
    b.CloseFace();
    CsgFaceEmitter e;
    CsgEvalOptions opts;
    Start(e, b.Build(), 0.01f);
    e.options = &opts;
    auto area = [](const CsgMeshData& out) {
        double sum = 0;
        for (size_t t = 0; t < out.indices.size(); t += 3) {
            const float* p[3];
            for (int k = 0; k < 3; ++k) p[k] = &out.positions[3 * out.indices[t + k]];
            sum += 0.5 * ((double(p[1][0]) - p[0][0]) * (double(p[2][1]) - p[0][1]) -
                          (double(p[1][1]) - p[0][1]) * (double(p[2][0]) - p[0][0]));
        }
        return sum;
    };
    const uint32_t tip1 = FaceSetSupport::Id(b, t1[0], t1[1]), tip2 = FaceSetSupport::Id(b, t2[0], t2[1]);
    ASSERT_FALSE(e.cornerFlags[tip1] || e.cornerFlags[tip2]);  // straight at each within 0.01
    CsgFaceEmitter::OpenSubmesh open;
    CsgMeshData out;
    e.EmitFragments(0, open, out);
    EXPECT_TRUE(e.cornersAdded);
    EXPECT_TRUE(e.cornerFlags[tip1] && e.cornerFlags[tip2]);
    EXPECT_EQ(e.cornerFlags[FaceSetSupport::Id(b, 4, 1.8f)], 1);
    EXPECT_NEAR(area(out), 16, 0.01);  // the spike cut off in this emission
    e.cornersAdded = false;
    CsgFaceEmitter::OpenSubmesh again;
    out = {};
    e.EmitFragments(0, again, out);
    EXPECT_FALSE(e.cornersAdded);
    EXPECT_NEAR(area(out), 16.8, 1e-6);
}

TEST(CsgFaceEmit, IndexCap) {
    const uint32_t faces = 524288;
    for (uint32_t extra : {0u, 1u}) {
        FaceSetBuilder b;
        b.uniqueIds = true;
        for (uint32_t f = 0; f < faces + extra; ++f) Square(b, float(f % 1024) * 2, float(f / 1024) * 2);
        CsgFaceEmitter e;
        CsgMeshData out;
        CsgEvalStatus st = EmitSet(e, b, out);
        if (extra == 0) {
            EXPECT_EQ(st, CsgEvalStatus::Ok);
            EXPECT_EQ(out.indices.size(), 3145728u);
        } else {
            EXPECT_EQ(st, CsgEvalStatus::TooComplex);
            EXPECT_TRUE(out.indices.empty() && out.positions.empty() && out.normals.empty() && out.uvs.empty() &&
                        out.submeshes.empty());
        }
    }
}

// Pairs of triangles over the same three points wound opposite ways go, wherever they lie in
// the output; same-way copies and triangles merely sharing an edge stay.
TEST(CsgFaceEmit, CancellingTrianglePairsAreDropped) {
    using Tri = std::array<std::array<float, 3>, 3>;
    const Tri t = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
    const Tri back = {{{1, 0, 0}, {0, 0, 0}, {0, 1, 0}}};    // t reversed, rotated
    const Tri again = {{{0, 1, 0}, {0, 0, 0}, {1, 0, 0}}};   // t rotated, same way
    const Tri other = {{{1, 0, 0}, {0, 0, 0}, {0, -1, 0}}};  // shares t's first edge reversed
    struct Row {
        const char* name;
        std::vector<std::vector<Tri>> submeshes;  // roles 0, 1, ... in order
        std::vector<std::vector<Tri>> expected;
    };
    const Row rows[] = {
        {"pair across submeshes", {{other, t}, {back, other}}, {{other}, {other}}},
        {"same way twice", {{t, again}}, {{t, again}}},
        {"two one way, one back", {{t, back, again}}, {{again}}},
        {"a submesh emptied", {{other}, {t, back}, {other}}, {{other}, {other}}},
        {"neighbours only", {{t, other}}, {{t, other}}},
    };
    auto fill = [](const std::vector<std::vector<Tri>>& subs) {
        CsgMeshData m;
        for (size_t s = 0; s < subs.size(); ++s) {
            CsgSubmesh sm;
            sm.firstIndex = uint32_t(m.indices.size());
            sm.role = uint8_t(s);
            for (const Tri& tri : subs[s])
                for (const auto& p : tri) {
                    m.indices.push_back(uint32_t(m.positions.size() / 3));
                    m.positions.insert(m.positions.end(), p.begin(), p.end());
                }
            sm.indexCount = uint32_t(m.indices.size()) - sm.firstIndex;
            m.submeshes.push_back(sm);
        }
        return m;
    };
    // Per submesh, its triangles as corner positions, each rotated to start at its smallest.
    auto read = [](const CsgMeshData& m) {
        std::vector<std::pair<uint8_t, std::vector<Tri>>> subs;
        for (const CsgSubmesh& sm : m.submeshes) {
            std::vector<Tri> tris;
            for (uint32_t i = sm.firstIndex; i < sm.firstIndex + sm.indexCount; i += 3) {
                Tri tri;
                for (int k = 0; k < 3; ++k)
                    for (int c = 0; c < 3; ++c) tri[k][c] = m.positions[3 * m.indices[i + k] + c];
                std::rotate(tri.begin(), std::min_element(tri.begin(), tri.end()), tri.end());
                tris.push_back(tri);
            }
            subs.push_back({sm.role, tris});
        }
        return subs;
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CsgMeshData m = fill(r.submeshes);
        CsgFaceEmitter e;
        e.DropCancellingTriangles(m);
        auto got = read(m);
        auto want = read(fill(r.expected));
        ASSERT_EQ(got.size(), want.size());
        uint32_t next = 0;
        for (size_t s = 0; s < got.size(); ++s) {
            EXPECT_EQ(got[s].second, want[s].second) << "submesh " << s;
            EXPECT_EQ(m.submeshes[s].firstIndex, next);
            next += m.submeshes[s].indexCount;
        }
        EXPECT_EQ(next, m.indices.size());
    }
    // Roles survive the removal of a submesh between them.
    CsgMeshData m = fill({{other}, {t, back}, {other}});
    CsgFaceEmitter e;
    e.DropCancellingTriangles(m);
    ASSERT_EQ(m.submeshes.size(), 2u);
    EXPECT_EQ(m.submeshes[0].role, 0);
    EXPECT_EQ(m.submeshes[1].role, 2);
}

// A tetrahedron whose sloped face is split at the middle of an edge, one half meeting the
// split point moved by `shift` along the face: the slit closes when narrower than the width
// given, and stays open (nothing added) when wider.
TEST(CsgFaceEmit, SliverHolesNarrowerThanTheWeldClose) {
    using P = std::array<float, 3>;
    auto closed = [](const CsgMeshData& m) {
        std::map<std::pair<P, P>, int> edges;
        auto at = [&](uint32_t i) { return P{m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]}; };
        for (size_t t = 0; t < m.indices.size(); t += 3)
            for (int k = 0; k < 3; ++k) ++edges[{at(m.indices[t + k]), at(m.indices[t + (k + 1) % 3])}];
        for (auto& [e, n] : edges)
            if (n != 1 || !edges.count({e.second, e.first}) || edges.at({e.second, e.first}) != 1) return false;
        return true;
    };
    struct Row { const char* name; float shift; bool closes; };
    const Row rows[] = {{"slit 1e-5 wide", 1e-5f, true}, {"slit 1e-2 wide", 1e-2f, false}, {"no slit", 0, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const P o = {0, 0, 0}, x = {1, 0, 0}, y = {0, 1, 0}, z = {0, 0, 1}, m = {0, 0.5f, 0.5f};
        const P m2 = {m[0] + r.shift, m[1] - r.shift / 2, m[2] - r.shift / 2};  // towards x, in the face
        const std::vector<std::array<P, 3>> tris = {{o, y, x}, {o, x, z}, {o, z, m}, {o, m, y}, {x, y, m}, {x, m2, z}};
        CsgMeshData out;
        for (const auto& t : tris)
            for (const P& p : t) {
                out.indices.push_back(uint32_t(out.positions.size() / 3));
                out.positions.insert(out.positions.end(), p.begin(), p.end());
                out.normals.insert(out.normals.end(), {0, 0, 1});
                out.uvs.insert(out.uvs.end(), {p[0], p[1]});
            }
        out.submeshes.push_back({});
        out.submeshes[0].indexCount = 12;
        out.submeshes.push_back({});
        out.submeshes[1].firstIndex = 12, out.submeshes[1].indexCount = 6, out.submeshes[1].role = 2;
        ASSERT_EQ(closed(out), r.shift == 0);
        const size_t before = out.indices.size();
        CsgFaceEmitter e;
        e.CloseSliverHoles(out, 4e-5f, 1e-5f);
        EXPECT_EQ(closed(out), r.closes);
        EXPECT_EQ(out.indices.size() > before, r.closes && r.shift != 0);
        EXPECT_EQ(out.submeshes[0].indexCount + out.submeshes[1].indexCount, out.indices.size());
        EXPECT_EQ(out.submeshes[1].firstIndex, out.submeshes[0].indexCount);
    }
    // Two three-edge slits leaving one vertex: the walk along open edges cannot choose at
    // that vertex, the three-edge search closes each.
    CsgMeshData two;
    const std::vector<std::array<P, 3>> slits = {{P{0, 0, 0}, P{1, 0, 0}, P{1, 1e-5f, 0}},
                                                 {P{0, 0, 0}, P{0, 1, 0}, P{-1e-5f, 1, 0}}};
    for (const auto& t : slits)
        for (const P& p : t) {
            two.indices.push_back(uint32_t(two.positions.size() / 3));
            two.positions.insert(two.positions.end(), p.begin(), p.end());
            two.normals.insert(two.normals.end(), {0, 0, 1});
            two.uvs.insert(two.uvs.end(), {0, 0});
        }
    two.submeshes.push_back({});
    two.submeshes[0].indexCount = 6;
    CsgFaceEmitter e;
    e.CloseSliverHoles(two, 4e-5f, 1e-5f);
    EXPECT_TRUE(closed(two));
    EXPECT_EQ(two.indices.size(), 12u);
    EXPECT_EQ(two.submeshes[0].indexCount, 12u);
}

// A closed tetrahedron whose sloped face is split at the middle m of its edge y-z, with
// extra triangles: a flap z, m, y folded over that edge (each of its edges used once more
// than its reverse) goes, and the mesh is closed again; a thick triangle standing alone
// stays, and so does a flap together with its reverse (no edge in surplus).
TEST(CsgFaceEmit, SurplusSliversAreDropped) {
    using P = std::array<float, 3>;
    using Tri = std::array<P, 3>;
    const P o = {0, 0, 0}, x = {1, 0, 0}, y = {0, 1, 0}, z = {0, 0, 1}, m = {0, 0.5f, 0.5f};
    const std::vector<Tri> closed = {{o, y, x}, {o, x, z}, {o, z, m}, {o, m, y}, {x, y, m}, {x, m, z}};
    struct Row {
        const char* name;
        std::vector<Tri> extra;
        size_t kept;  // triangles left
    };
    const Row rows[] = {
        {"flap over y-z", {{z, m, y}}, 6},
        {"flap the other way round", {{y, m, z}}, 6},
        {"thick lone triangle", {{P{5, 0, 0}, P{6, 0, 0}, P{5, 1, 0}}}, 7},
        {"flap with its reverse", {{z, m, y}, {y, m, z}}, 8},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CsgMeshData out;
        std::vector<Tri> tris = closed;
        tris.insert(tris.end(), r.extra.begin(), r.extra.end());
        for (const auto& t : tris)
            for (const P& p : t) {
                out.indices.push_back(uint32_t(out.positions.size() / 3));
                out.positions.insert(out.positions.end(), p.begin(), p.end());
                out.normals.insert(out.normals.end(), {0, 0, 1});
                out.uvs.insert(out.uvs.end(), {0, 0});
            }
        out.submeshes.push_back({});
        out.submeshes[0].indexCount = 18;
        out.submeshes.push_back({});
        out.submeshes[1].firstIndex = 18, out.submeshes[1].indexCount = uint32_t(3 * r.extra.size()), out.submeshes[1].role = 2;
        CsgFaceEmitter e;
        e.tolerances[1] = e.tolerances[2] = 4e-5f;
        e.DropSurplusSlivers(out);
        EXPECT_EQ(out.indices.size(), 3 * r.kept);
        EXPECT_EQ(out.submeshes.size(), r.kept > 6 ? 2u : 1u);
        EXPECT_EQ(out.submeshes[0].indexCount, 18u);
    }
}

// A tetrahedron with two corners m1, m2 along its edge y-z, and a flap of two flat
// triangles over z-m2-m1-y whose inner edge m1-z pairs between them and whose four outer
// edges each run once more than their reverse: both go and every edge pairs again. Either
// one alone beside the other's reverse stays, its edges being paired.
TEST(CsgFaceEmit, FlapOfTwoSliversIsDropped) {
    using P = std::array<float, 3>;
    using Tri = std::array<P, 3>;
    const P o = {0, 0, 0}, x = {1, 0, 0}, y = {0, 1, 0}, z = {0, 0, 1}, m1 = {0, 0.75f, 0.25f}, m2 = {0, 0.25f, 0.75f};
    const std::vector<Tri> closed = {{o, y, x}, {o, x, z}, {o, z, m2}, {o, m2, m1}, {o, m1, y},
                                     {x, y, m1}, {x, m1, m2}, {x, m2, z}};
    struct Row {
        const char* name;
        std::vector<Tri> extra;
        size_t kept;
    };
    const Row rows[] = {
        {"flap of two", {{z, m2, m1}, {z, m1, y}}, 8},
        {"flap of two the other way round", {{y, m1, z}, {m1, m2, z}}, 8},
        {"one of them with its reverse", {{z, m2, m1}, {m1, m2, z}}, 10},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CsgMeshData out;
        std::vector<Tri> tris = closed;
        tris.insert(tris.end(), r.extra.begin(), r.extra.end());
        for (const auto& t : tris)
            for (const P& p : t) {
                out.indices.push_back(uint32_t(out.positions.size() / 3));
                out.positions.insert(out.positions.end(), p.begin(), p.end());
                out.normals.insert(out.normals.end(), {0, 0, 1});
                out.uvs.insert(out.uvs.end(), {0, 0});
            }
        out.submeshes.push_back({});
        out.submeshes[0].indexCount = uint32_t(out.indices.size());
        CsgFaceEmitter e;
        e.tolerances[1] = e.tolerances[2] = 4e-5f;
        e.DropSurplusSlivers(out);
        ASSERT_EQ(out.indices.size(), 3 * r.kept);
        if (r.kept != closed.size()) continue;
        std::map<std::pair<P, P>, int> edges;
        auto at = [&](uint32_t i) { return P{out.positions[3 * i], out.positions[3 * i + 1], out.positions[3 * i + 2]}; };
        for (size_t t = 0; t < out.indices.size(); t += 3)
            for (int k = 0; k < 3; ++k) ++edges[{at(out.indices[t + k]), at(out.indices[t + (k + 1) % 3])}];
        for (auto& [edge, n] : edges) {
            EXPECT_EQ(n, 1);
            EXPECT_EQ(edges.count({edge.second, edge.first}), 1u);
        }
    }
}

// A tetrahedron whose side x = 0 holds a slit o-X-m (X a little off the line o-m next to
// m) and a thin triangle (m, X, y) folded over it: its edge m-X closes the slit's side,
// its two others run once more than their reverse. Without the folded triangle the slit is
// a loop of open edges again, which the slit fill closes.
TEST(CsgFaceEmit, LoneSliverFoldedByTwoEdgesLeavesASlitThatCloses) {
    using P = std::array<float, 3>;
    using Tri = std::array<P, 3>;
    const P o = {0, 0, 0}, x = {1, 0, 0}, y = {0, 1, 0}, z = {0, 0, 1}, m = {0, 0.5f, 0.5f}, X = {0, 0.4999f, 0.49989f};
    const std::vector<Tri> tris = {{o, y, x}, {o, x, z}, {o, z, m}, {o, X, y}, {X, m, y},
                                   {x, y, m}, {x, m, z}, {m, X, y}};
    CsgMeshData out;
    for (const auto& t : tris)
        for (const P& p : t) {
            out.indices.push_back(uint32_t(out.positions.size() / 3));
            out.positions.insert(out.positions.end(), p.begin(), p.end());
            out.normals.insert(out.normals.end(), {-1, 0, 0});
            out.uvs.insert(out.uvs.end(), {p[1], p[2]});
        }
    out.submeshes.push_back({});
    out.submeshes[0].indexCount = uint32_t(out.indices.size());
    CsgFaceEmitter e;
    e.tolerances[0] = 1e-5f, e.tolerances[1] = e.tolerances[2] = 4e-5f;
    e.DropSurplusSlivers(out);
    ASSERT_EQ(out.indices.size(), 21u);
    e.CloseSliverHoles(out, 3.2e-4f, 1e-5f);
    ASSERT_EQ(out.indices.size(), 24u);
    EXPECT_EQ(out.submeshes[0].indexCount, 24u);
    std::map<std::pair<P, P>, int> edges;
    auto at = [&](uint32_t i) { return P{out.positions[3 * i], out.positions[3 * i + 1], out.positions[3 * i + 2]}; };
    for (size_t t = 0; t < out.indices.size(); t += 3)
        for (int k = 0; k < 3; ++k) ++edges[{at(out.indices[t + k]), at(out.indices[t + (k + 1) % 3])}];
    for (auto& [edge, n] : edges) {
        EXPECT_EQ(n, 1);
        EXPECT_EQ(edges.count({edge.second, edge.first}), 1u);
    }
}

// A tetrahedron whose side x = 0 has a corner m on its edge y-z while the sloped face runs
// straight from y to z; a closed pocket of zero volume hides the corner: a sliver (z, y, b)
// pairs the sloped face's edge, two triangles over m cover it. Splitting the sloped face
// and the sliver at m lets the sliver's pieces cancel their covers: six triangles meeting
// at their corners are left. A corner farther off the edge than a tenth of the weld
// distance is no T-junction and nothing changes.
TEST(CsgFaceEmit, PocketHidingACornerInsideAnEdgeIsSplitAway) {
    using P = std::array<float, 3>;
    struct Row {
        const char* name;
        float off;
        size_t kept;
    };
    const Row rows[] = {{"m on the line", 0, 6}, {"m 2e-6 off", 2e-6f, 6}, {"m 2e-5 off", 2e-5f, 8}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const P o = {0, 0, 0}, x = {1, 0, 0}, y = {0, 1, 0}, z = {0, 0, 1}, m = {0, 0.5f + r.off, 0.5f + r.off};
        const P b = {1e-4f, 0.52f, 0.48f};  // 1e-4 off the line y-z
        const std::vector<std::array<P, 3>> tris = {{o, y, x}, {o, x, z}, {o, z, m}, {o, m, y},
                                                    {x, y, z}, {z, y, b}, {y, m, b}, {m, z, b}};
        CsgMeshData out;
        for (const auto& t : tris)
            for (const P& p : t) {
                out.indices.push_back(uint32_t(out.positions.size() / 3));
                out.positions.insert(out.positions.end(), p.begin(), p.end());
                out.normals.insert(out.normals.end(), {0, 0, 1});
                out.uvs.insert(out.uvs.end(), {p[1], p[2]});
            }
        out.submeshes.push_back({});
        out.submeshes[0].indexCount = 12;
        out.submeshes.push_back({});
        out.submeshes[1].firstIndex = 12, out.submeshes[1].indexCount = 12, out.submeshes[1].role = 2;
        CsgFaceEmitter e;
        e.tolerances[0] = 1e-5f, e.tolerances[1] = e.tolerances[2] = 4e-5f;
        EXPECT_EQ(e.SplitEdgesAtInnerVertices(out), r.kept == 6);
        e.DropCancellingTriangles(out);
        ASSERT_EQ(out.indices.size(), 3 * r.kept);
        EXPECT_EQ(out.submeshes[0].indexCount, 12u);
        std::map<std::pair<P, P>, int> edges;
        auto at = [&](uint32_t i) { return P{out.positions[3 * i], out.positions[3 * i + 1], out.positions[3 * i + 2]}; };
        for (size_t t = 0; t < out.indices.size(); t += 3)
            for (int k = 0; k < 3; ++k) ++edges[{at(out.indices[t + k]), at(out.indices[t + (k + 1) % 3])}];
        for (auto& [edge, n] : edges) {
            EXPECT_EQ(n, 1);
            EXPECT_EQ(edges.count({edge.second, edge.first}), 1u);
        }
        if (r.kept != 6) continue;
        // The sloped face's halves meet m, with texture coordinates from along y-z.
        for (uint32_t i = 12; i < 18; ++i)
            if (at(out.indices[i]) == m) {
                EXPECT_NEAR(out.uvs[2 * out.indices[i]], 0.5f, 1e-5f);
                EXPECT_NEAR(out.uvs[2 * out.indices[i] + 1], 0.5f, 1e-5f);
            }
        EXPECT_EQ(edges.count({y, z}) + edges.count({z, y}), 0u);
    }
}

// Two tetrahedra meeting along the edge y-z (each directed edge of it then used twice):
// the triangles bounding the narrowest wedge round it are split at a point moved off its
// middle, so every edge pairs up once each way and that point lies inside no edge. Apart,
// nothing changes.
TEST(CsgFaceEmit, SheetsTouchingAlongAnEdgeAreSeparated) {
    using P = std::array<float, 3>;
    const float weld = 4e-5f;
    struct Row {
        const char* name;
        float gap;    // the second tetrahedron moved this far along +y+z
        P corner;     // its third corner (before the move)
        bool split;
    };
    const Row rows[] = {{"touching", 0, {0, 1, 1}, true},
                        {"apart", 0.01f, {0, 1, 1}, false},
                        // Its face over y-z folded a hair into the first's side x = 0: the two
                        // round the edge in the wrong order.
                        {"folded onto the other's face", 0, {1e-5f, 0.3f, 0.3f}, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const P y = {0, 1, 0}, z = {0, 0, 1};
        const P first[4] = {{0, 0, 0}, {1, 0, 0}, y, z};
        const P second[4] = {{0, 1 + r.gap, r.gap}, {0, r.gap, 1 + r.gap}, {r.corner[0], r.corner[1] + r.gap, r.corner[2] + r.gap},
                             {-1, 0.5f + r.gap, 0.5f + r.gap}};
        CsgMeshData out;
        double volume = 0;
        for (const P* t : {first, second}) {
            for (int skip = 0; skip < 4; ++skip) {
                P f[3];
                for (int k = 0, n = 0; k < 4; ++k)
                    if (k != skip) f[n++] = t[k];
                // Wound outward: away from the corner left out.
                double u[3], v[3], w[3];
                for (int c = 0; c < 3; ++c) u[c] = f[1][c] - f[0][c], v[c] = f[2][c] - f[0][c], w[c] = t[skip][c] - f[0][c];
                const double side = (u[1] * v[2] - u[2] * v[1]) * w[0] + (u[2] * v[0] - u[0] * v[2]) * w[1] + (u[0] * v[1] - u[1] * v[0]) * w[2];
                if (side > 0) std::swap(f[1], f[2]);
                if (skip == 0) volume += std::fabs(side) / 6;
                for (const P& p : f) {
                    out.indices.push_back(uint32_t(out.positions.size() / 3));
                    out.positions.insert(out.positions.end(), p.begin(), p.end());
                    out.normals.insert(out.normals.end(), {0, 0, 1});
                    out.uvs.insert(out.uvs.end(), {p[1], p[2]});
                }
            }
        }
        out.submeshes.push_back({});
        out.submeshes[0].indexCount = 12;
        out.submeshes.push_back({});
        out.submeshes[1].firstIndex = 12, out.submeshes[1].indexCount = 12, out.submeshes[1].role = 2;
        CsgFaceEmitter e;
        e.tolerances[0] = 1e-5f, e.tolerances[1] = e.tolerances[2] = weld;
        bool unpaired = false;
        EXPECT_EQ(e.SeparateTouchingSheets(out, unpaired), r.split);
        EXPECT_FALSE(unpaired);
        // One triangle more, on its own: its edges have no reverse.
        CsgMeshData extra = out;
        for (const P& p : {P{5, 0, 0}, P{6, 0, 0}, P{5, 1, 0}}) {
            extra.indices.push_back(uint32_t(extra.positions.size() / 3));
            extra.positions.insert(extra.positions.end(), p.begin(), p.end());
            extra.normals.insert(extra.normals.end(), {0, 0, 1});
            extra.uvs.insert(extra.uvs.end(), {0, 0});
        }
        extra.submeshes[1].indexCount += 3;
        EXPECT_FALSE(e.SeparateTouchingSheets(extra, unpaired));
        EXPECT_TRUE(unpaired);
        ASSERT_EQ(out.indices.size(), r.split ? 30u : 24u);
        EXPECT_EQ(out.submeshes[0].firstIndex + out.submeshes[0].indexCount, out.submeshes[1].firstIndex);
        EXPECT_EQ(out.submeshes[1].firstIndex + out.submeshes[1].indexCount, out.indices.size());
        std::map<std::pair<P, P>, int> edges;
        auto at = [&](uint32_t i) { return P{out.positions[3 * i], out.positions[3 * i + 1], out.positions[3 * i + 2]}; };
        double after = 0;
        for (size_t t = 0; t < out.indices.size(); t += 3) {
            const P a = at(out.indices[t]), b = at(out.indices[t + 1]), c = at(out.indices[t + 2]);
            double u[3], v[3];
            for (int q = 0; q < 3; ++q) u[q] = b[q] - a[q], v[q] = c[q] - a[q];
            const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            EXPECT_GT(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 0.0) << "triangle " << t / 3 << " has no area";
            after += (a[0] * (double(b[1]) * c[2] - double(b[2]) * c[1]) - a[1] * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
                      a[2] * (double(b[0]) * c[1] - double(b[1]) * c[0])) / 6;
            for (int k = 0; k < 3; ++k) ++edges[{at(out.indices[t + k]), at(out.indices[t + (k + 1) % 3])}];
        }
        EXPECT_NEAR(after, volume, 1e-5);
        for (auto& [edge, n] : edges) {
            EXPECT_EQ(n, 1) << "an edge used " << n << " times one way";
            EXPECT_EQ(edges.count({edge.second, edge.first}), 1u);
        }
        if (!r.split) continue;
        // The new point: one position near the middle of y-z, off its line by more than a
        // tenth of the weld distance, an end of every edge passing it.
        std::vector<P> added;
        for (size_t v = 24; v < out.positions.size() / 3; ++v)
            if (std::find(added.begin(), added.end(), at(uint32_t(v))) == added.end()) added.push_back(at(uint32_t(v)));
        ASSERT_EQ(added.size(), 1u);
        const P m = added[0];
        const double off = std::hypot(double(m[0]), (double(m[1]) + m[2] - 1) / std::sqrt(2.0));
        EXPECT_GT(off, weld / 10);
        EXPECT_LT(off, weld);
        EXPECT_NEAR(m[1] - m[2], 0, weld);
        for (auto& [edge, n] : edges) {
            if (edge.first == m || edge.second == m) continue;
            double d[3], w[3], s = 0, len2 = 0, off2 = 0;
            for (int c = 0; c < 3; ++c)
                d[c] = double(edge.second[c]) - edge.first[c], w[c] = double(m[c]) - edge.first[c], s += w[c] * d[c], len2 += d[c] * d[c];
            s /= len2;
            for (int c = 0; c < 3; ++c) off2 += (w[c] - s * d[c]) * (w[c] - s * d[c]);
            EXPECT_FALSE(s > 0 && s < 1 && off2 < double(weld / 10) * (weld / 10)) << "m inside an edge";
        }
    }
}

// A tetrahedron whose side x = 0 has a corner m on its edge y-z, off that edge's line by a
// little, while the sloped face runs straight from y to z: the three-edge slit closes by
// splitting the sloped face at m (m then lies inside no triangle edge), not by a triangle of
// next to no width over the three points.
TEST(CsgFaceEmit, SlitAlongOneEdgeSplitsThatEdgesTriangle) {
    using P = std::array<float, 3>;
    struct Row { const char* name; float off; };
    const Row rows[] = {{"m on the line", 0}, {"m 2e-6 off, out of the face", 2e-6f}, {"m 2e-6 off, into it", -2e-6f}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const P o = {0, 0, 0}, x = {1, 0, 0}, y = {0, 1, 0}, z = {0, 0, 1}, m = {0, 0.5f + r.off, 0.5f + r.off};
        const std::vector<std::array<P, 3>> tris = {{o, y, x}, {o, x, z}, {o, z, m}, {o, m, y}, {x, y, z}};
        CsgMeshData out;
        for (const auto& t : tris)
            for (const P& p : t) {
                const bool sloped = out.indices.size() >= 12;
                out.indices.push_back(uint32_t(out.positions.size() / 3));
                out.positions.insert(out.positions.end(), p.begin(), p.end());
                out.normals.insert(out.normals.end(), {0, 0, 1});
                out.uvs.insert(out.uvs.end(), {sloped ? p[1] : 9.0f, sloped ? p[2] : 9.0f});
            }
        out.submeshes.push_back({});
        out.submeshes[0].indexCount = uint32_t(out.indices.size());
        CsgFaceEmitter e;
        e.CloseSliverHoles(out, 4e-5f, 1e-5f);
        ASSERT_EQ(out.indices.size(), 18u);  // the sloped face in two, nothing filled
        EXPECT_EQ(out.submeshes[0].indexCount, 18u);
        std::map<std::pair<P, P>, int> edges;
        auto at = [&](uint32_t i) { return P{out.positions[3 * i], out.positions[3 * i + 1], out.positions[3 * i + 2]}; };
        for (size_t t = 0; t < out.indices.size(); t += 3)
            for (int k = 0; k < 3; ++k) ++edges[{at(out.indices[t + k]), at(out.indices[t + (k + 1) % 3])}];
        for (auto& [edge, n] : edges) {
            EXPECT_EQ(n, 1);
            EXPECT_EQ(edges.count({edge.second, edge.first}), 1u);
            // m lies inside no edge: it is an end of each edge that passes it.
            if (edge.first == m || edge.second == m) continue;
            double d[3], w[3], s = 0, len2 = 0, off2 = 0;
            for (int c = 0; c < 3; ++c)
                d[c] = double(edge.second[c]) - edge.first[c], w[c] = double(m[c]) - edge.first[c], s += w[c] * d[c], len2 += d[c] * d[c];
            s /= len2;
            for (int c = 0; c < 3; ++c) off2 += (w[c] - s * d[c]) * (w[c] - s * d[c]);
            EXPECT_FALSE(s > 0 && s < 1 && off2 < 1e-10) << "m inside an edge";
        }
        // The sloped face's new corner at m takes the texture coordinates halfway along y-z.
        int onSloped = 0;
        for (size_t v = 15; v < out.positions.size() / 3; ++v)
            if (at(uint32_t(v)) == m) {
                ++onSloped;
                EXPECT_NEAR(out.uvs[2 * v], 0.5f, 1e-5f);
                EXPECT_NEAR(out.uvs[2 * v + 1], 0.5f, 1e-5f);
            }
        EXPECT_GE(onSloped, 1);
    }
}

// A seven-edge slit left by a random evaluation (its weld distance 5.5e-5): the fan of least
// area from one of its vertices passes within a tenth of the weld distance of another; the
// fill chosen keeps every diagonal clear of the loop's other vertices by that much, uses
// each loop edge once, pairs its diagonals and spans the loop's vector area.
TEST(CsgFaceEmit, SlitFillKeepsDiagonalsOffTheLoopsVertices) {
    const std::vector<std::array<float, 3>> ring = {
        {0.221704453f, -0.300718904f, 0.702586651f}, {0.221686557f, -0.30031532f, 0.702728808f},
        {0.221750736f, -0.300468475f, 0.702652693f}, {0.221768543f, -0.30029431f, 0.702704132f},
        {0.221676096f, -0.300079674f, 0.702811837f}, {0.221656099f, -0.299629897f, 0.702970326f},
        {0.221608192f, -0.299205661f, 0.70313108f}};
    const double weld = 5.49536e-5;
    const size_t n = ring.size();
    CsgMeshData out;
    std::vector<uint32_t> ids;
    for (const auto& p : ring) {
        ids.push_back(uint32_t(out.positions.size() / 3));
        out.positions.insert(out.positions.end(), p.begin(), p.end());
    }
    auto cross = [&](size_t a, size_t b, size_t c) {
        double u[3], v[3];
        for (int k = 0; k < 3; ++k) u[k] = double(ring[b][k]) - ring[a][k], v[k] = double(ring[c][k]) - ring[a][k];
        return std::array<double, 3>{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    };
    // The least distance from a ring vertex to a diagonal it is not an end of.
    auto clearance = [&](const std::vector<std::array<uint32_t, 3>>& tris) {
        double least = INFINITY;
        for (const auto& t : tris)
            for (int k = 0; k < 3; ++k) {
                const size_t a = t[k], b = t[(k + 1) % 3];
                if ((a + 1) % n == b || (b + 1) % n == a) continue;
                for (size_t r = 0; r < n; ++r) {
                    if (r == a || r == b) continue;
                    double d[3], w[3], s = 0, len2 = 0, off2 = 0;
                    for (int c = 0; c < 3; ++c)
                        d[c] = double(ring[b][c]) - ring[a][c], w[c] = double(ring[r][c]) - ring[a][c], s += w[c] * d[c], len2 += d[c] * d[c];
                    s = std::clamp(s / len2, 0.0, 1.0);
                    for (int c = 0; c < 3; ++c) off2 += (w[c] - s * d[c]) * (w[c] - s * d[c]);
                    least = std::min(least, std::sqrt(off2));
                }
            }
        return least;
    };
    auto area = [&](const std::vector<std::array<uint32_t, 3>>& tris) {
        double sum = 0;
        for (const auto& t : tris) {
            const auto c = cross(t[0], t[1], t[2]);
            sum += std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) / 2;
        }
        return sum;
    };
    std::vector<std::array<uint32_t, 3>> leastFan;
    for (uint32_t a = 0; a < n; ++a) {
        std::vector<std::array<uint32_t, 3>> fan;
        for (uint32_t k = 1; k + 1 < n; ++k) fan.push_back({a, uint32_t((a + k) % n), uint32_t((a + k + 1) % n)});
        if (leastFan.empty() || area(fan) < area(leastFan)) leastFan = fan;
    }
    ASSERT_LT(clearance(leastFan), weld / 10);
    CsgFaceEmitter e;
    const auto tris = e.FillTriangles(out, ids, float(weld / 4));
    ASSERT_EQ(tris.size(), n - 2);
    EXPECT_GT(clearance(tris), weld / 10);
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    for (const auto& t : tris)
        for (int k = 0; k < 3; ++k) ++edges[{t[k], t[(k + 1) % 3]}];
    for (uint32_t i = 0; i < n; ++i) {
        const std::pair<uint32_t, uint32_t> ringEdge = {i, uint32_t((i + 1) % n)};
        EXPECT_EQ(edges[ringEdge], 1) << "ring edge " << i;
    }
    for (auto& [edge, count] : edges) {
        EXPECT_EQ(count, 1);
        if ((edge.first + 1) % n != edge.second) {
            EXPECT_EQ(edges.count({edge.second, edge.first}), 1u);
        }
    }
    std::array<double, 3> loop = {0, 0, 0}, sum = {0, 0, 0};
    for (size_t i = 1; i + 1 < n; ++i) {
        const auto c = cross(0, i, i + 1);
        for (int k = 0; k < 3; ++k) loop[k] += c[k];
    }
    double loopLen = 0;
    for (int k = 0; k < 3; ++k) loopLen += loop[k] * loop[k];
    loopLen = std::sqrt(loopLen);
    for (const auto& t : tris) {
        const auto c = cross(t[0], t[1], t[2]);
        for (int k = 0; k < 3; ++k) sum[k] += c[k];
    }
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(sum[k], loop[k], 1e-6 * loopLen);
}

// A fragment emitted on its own whose ring starts inside a straight run of corners: the fan
// from there has slivers no flip can mend, so another apex is taken; the area stays whole.
TEST(CsgFaceEmit, FragmentFanAvoidsApexesInsideStraightRuns) {
    struct Row { const char* name; std::vector<std::array<float, 2>> ring; double area; };
    const Row rows[] = {
        {"triangle, start inside its base run", {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {2, 2}, {0, 0}}, 4},
        {"start at the run's end", {{4, 0}, {2, 2}, {0, 0}, {1, 0}, {2, 0}, {3, 0}}, 4},
        {"square with a run on two sides", {{1, 0}, {2, 0}, {2, 1}, {2, 2}, {0, 2}, {0, 0}}, 4},
        {"zigzag run, start inside", {{2, -0.001f}, {3, 0.001f}, {4, 0}, {2, 2}, {0, 0}, {1, 0.001f}}, 4},
        {"zigzag run, start at its end", {{4, 0}, {2, 2}, {0, 0}, {1, 0.001f}, {2, -0.001f}, {3, 0.001f}}, 4},
        {"zigzag run, start at the other end", {{0, 0}, {1, 0.001f}, {2, -0.001f}, {3, 0.001f}, {4, 0}, {2, 2}}, 4},
        {"flat triangle, start at the run's end", {{5, 0}, {2, 0.5f}, {0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}, 1.25},
        {"flat triangle, start in the run", {{3, 0}, {4, 0}, {5, 0}, {2, 0.5f}, {0, 0}, {1, 0}, {2, 0}}, 1.25},
        {"flat triangle, start next to the end", {{4, 0}, {5, 0}, {2, 0.5f}, {0, 0}, {1, 0}, {2, 0}, {3, 0}}, 1.25},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FaceSetBuilder b;
        b.Poly2(r.ring);
        b.Outline(r.ring);
        b.CloseFace();
        CsgFaceEmitter e;
        CsgEvalOptions opts;
        Start(e, b.Build(), 0.01f);
        e.options = &opts;
        e.cornerFlags.assign(b.weldedCount, 1);
        CsgFaceEmitter::OpenSubmesh open;
        CsgMeshData out;
        e.EmitFragments(0, open, out);
        ASSERT_EQ(out.indices.size(), 3 * (r.ring.size() - 2));
        double area = 0;
        for (size_t t = 0; t < out.indices.size(); t += 3) {
            const float* p[3];
            for (int k = 0; k < 3; ++k) p[k] = &out.positions[3 * out.indices[t + k]];
            int longest = 0;
            EXPECT_FALSE(CsgGeom::IsSliver(p[0], p[1], p[2], 0.01f, longest)) << "triangle " << t / 3;
            area += 0.5 * ((double(p[1][0]) - p[0][0]) * (double(p[2][1]) - p[0][1]) -
                           (double(p[1][1]) - p[0][1]) * (double(p[2][0]) - p[0][0]));
        }
        double ringArea = 0;  // the ring's own, by the shoelace formula
        for (size_t i = 0; i < r.ring.size(); ++i) {
            const auto &p = r.ring[i], &q = r.ring[(i + 1) % r.ring.size()];
            ringArea += 0.5 * (double(p[0]) * q[1] - double(q[0]) * p[1]);
        }
        EXPECT_NEAR(ringArea, r.area, 0.01);
        EXPECT_NEAR(area, ringArea, 1e-9);
    }
}

// A thin strip whose bottom carries a run of close corners in its middle, with no corner
// across from them: every corner's fan leaves a corner next to an edge, so the fragment is
// fanned from a point inside it, whose attributes follow the face's (uv = x, y here).
TEST(CsgFaceEmit, ThinFragmentWithACloseRunIsFannedFromAnInnerPoint) {
    std::vector<std::array<float, 2>> ring = {{0, 0}};
    for (int i = 0; i <= 10; ++i) ring.push_back({20 + 0.1f * float(i), 0});
    ring.insert(ring.end(), {{50, 0}, {50, 0.2f}, {0, 0.2f}});
    const float tol = 0.01f;
    FaceSetBuilder b;
    b.Poly2(ring);
    b.Outline(ring);
    b.CloseFace();
    CsgFaceEmitter e;
    CsgEvalOptions opts;
    Start(e, b.Build(), tol);
    e.options = &opts;
    e.cornerFlags.assign(b.weldedCount, 1);
    CsgFaceEmitter::OpenSubmesh open;
    CsgMeshData out;
    e.EmitFragments(0, open, out);
    ASSERT_EQ(out.indices.size(), 3 * ring.size());
    ASSERT_EQ(out.positions.size(), 3 * (ring.size() + 1));
    const float* inner = &out.positions[3 * ring.size()];
    EXPECT_GT(inner[0], 0);
    EXPECT_LT(inner[0], 50);
    EXPECT_GT(inner[1], 0.02f);
    EXPECT_LT(inner[1], 0.18f);
    EXPECT_EQ(inner[2], 0);
    EXPECT_NEAR(out.uvs[2 * ring.size()], inner[0], 1e-4f);
    EXPECT_NEAR(out.uvs[2 * ring.size() + 1], inner[1], 1e-4f);
    EXPECT_NEAR(out.normals[3 * ring.size() + 2], 1, 1e-6f);
    double area = 0;
    for (size_t t = 0; t < out.indices.size(); t += 3) {
        const float* p[3];
        for (int k = 0; k < 3; ++k) p[k] = &out.positions[3 * out.indices[t + k]];
        const double a2 = (double(p[1][0]) - p[0][0]) * (double(p[2][1]) - p[0][1]) - (double(p[1][1]) - p[0][1]) * (double(p[2][0]) - p[0][0]);
        EXPECT_GT(a2, 0) << "triangle " << t / 3;
        area += a2 / 2;
        // No corner within a tenth of the tolerance of the line of the edge across from it.
        for (int k = 0; k < 3; ++k) {
            const float *a = p[(k + 1) % 3], *c = p[(k + 2) % 3];
            EXPECT_GT(std::fabs(a2) / std::hypot(double(c[0]) - a[0], double(c[1]) - a[1]), tol / 10)
                << "triangle " << t / 3 << " corner " << k;
        }
    }
    EXPECT_NEAR(area, 50 * 0.2, 1e-6);
}

// The same on a fragment taken from a random evaluation: a long straight run of corners
// (the edge its fallback face shares with a curved neighbour) ending at the ring's start.
TEST(CsgFaceEmit, FragmentFanFromARunEndMendedByAnotherApex) {
    const std::vector<std::array<float, 3>> ring = {
        {-0.267696381f, -0.238265425f, 0.263203889f}, {-0.276504397f, -0.192946255f, 0.273576766f},
        {-0.480136275f, -0.302846849f, 0.189022928f}, {-0.473187625f, -0.301957846f, 0.191106528f},
        {-0.410201222f, -0.282435119f, 0.213205546f}, {-0.284572899f, -0.243496358f, 0.257282704f},
        {-0.271707088f, -0.239508569f, 0.261796713f}};
    const std::array<float, 3> n = {-0.246379092f, -0.26148802f, 0.933231652f};
    const float tol = 4e-5f;
    FaceSetBuilder b;
    b.Polygon(ring, n);
    for (const auto& p : ring) b.outline.insert(b.outline.end(), p.begin(), p.end());
    b.CloseFace();
    CsgFaceEmitter e;
    CsgEvalOptions opts;
    Start(e, b.Build(), tol);
    e.options = &opts;
    e.cornerFlags.assign(b.weldedCount, 1);
    CsgFaceEmitter::OpenSubmesh open;
    CsgMeshData out;
    e.EmitFragments(0, open, out);
    ASSERT_EQ(out.indices.size(), 3 * (ring.size() - 2));
    double area = 0, ringArea = 0;
    auto cross = [&](const float* o, const float* p, const float* q) {
        double u[3], v[3];
        for (int c = 0; c < 3; ++c) u[c] = double(p[c]) - o[c], v[c] = double(q[c]) - o[c];
        return (u[1] * v[2] - u[2] * v[1]) * n[0] + (u[2] * v[0] - u[0] * v[2]) * n[1] + (u[0] * v[1] - u[1] * v[0]) * n[2];
    };
    for (size_t t = 0; t < out.indices.size(); t += 3) {
        const float* p[3];
        for (int k = 0; k < 3; ++k) p[k] = &out.positions[3 * out.indices[t + k]];
        int longest = 0;
        EXPECT_FALSE(CsgGeom::IsSliver(p[0], p[1], p[2], tol, longest)) << "triangle " << t / 3;
        area += 0.5 * cross(p[0], p[1], p[2]);
    }
    for (size_t i = 1; i + 1 < ring.size(); ++i) ringArea += 0.5 * cross(ring[0].data(), ring[i].data(), ring[i + 1].data());
    EXPECT_NEAR(area, ringArea, 1e-12);
}

// A fragment from a random evaluation whose every fan keeps a sliver (a corner 2 weld
// distances from the next, nearly on the far corner's line): the fan chosen is the one whose
// flattest triangle is least flat, which has that corner on both triangles, so no triangle
// edge passes through it.
TEST(CsgFaceEmit, FragmentFanWithUnavoidableSliverKeepsCornersOffEdges) {
    const std::vector<std::array<float, 3>> ring = {
        {-0.115532085f, -0.120083377f, -0.090839006f}, {-0.117709376f, -0.131632f, -0.0947319791f},
        {-0.116164461f, -0.131497547f, -0.0895268247f}, {-0.115539148f, -0.120210581f, -0.0908244178f}};
    double u[3], v[3], nd[3];
    for (int c = 0; c < 3; ++c) u[c] = double(ring[1][c]) - ring[0][c], v[c] = double(ring[2][c]) - ring[0][c];
    nd[0] = u[1] * v[2] - u[2] * v[1], nd[1] = u[2] * v[0] - u[0] * v[2], nd[2] = u[0] * v[1] - u[1] * v[0];
    const double l = std::sqrt(nd[0] * nd[0] + nd[1] * nd[1] + nd[2] * nd[2]);
    const std::array<float, 3> n = {float(nd[0] / l), float(nd[1] / l), float(nd[2] / l)};
    const float tol = 6.1775936e-05f;  // that evaluation's weld distance
    FaceSetBuilder b;
    b.Polygon(ring, n);
    for (const auto& p : ring) b.outline.insert(b.outline.end(), p.begin(), p.end());
    b.CloseFace();
    CsgFaceEmitter e;
    CsgEvalOptions opts;
    Start(e, b.Build(), tol);
    e.options = &opts;
    e.cornerFlags.assign(b.weldedCount, 1);
    CsgFaceEmitter::OpenSubmesh open;
    CsgMeshData out;
    e.EmitFragments(0, open, out);
    ASSERT_EQ(out.indices.size(), 6u);
    for (const auto& corner : ring)
        for (size_t t = 0; t < out.indices.size(); t += 3) {
            bool isCorner = false;
            for (int k = 0; k < 3; ++k) isCorner = isCorner || std::equal(corner.begin(), corner.end(), &out.positions[3 * out.indices[t + k]]);
            if (isCorner) continue;
            for (int k = 0; k < 3; ++k) {
                const float* a = &out.positions[3 * out.indices[t + k]];
                const float* c = &out.positions[3 * out.indices[t + (k + 1) % 3]];
                double e2 = 0, s = 0, d2 = 0;
                for (int q = 0; q < 3; ++q) e2 += (double(c[q]) - a[q]) * (double(c[q]) - a[q]), s += (double(corner[q]) - a[q]) * (double(c[q]) - a[q]);
                s /= e2;
                if (s <= 0 || s >= 1) continue;
                for (int q = 0; q < 3; ++q) d2 += std::pow(double(corner[q]) - a[q] - s * (double(c[q]) - a[q]), 2);
                EXPECT_GT(std::sqrt(d2), tol / 10) << "a corner lies on triangle " << t / 3 << "'s edge " << k;
            }
        }
}
