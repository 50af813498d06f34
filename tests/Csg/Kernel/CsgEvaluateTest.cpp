// The mesh boolean as a table of evaluations: statuses, volumes by the divergence theorem,
// submesh roles, watertightness keyed by position bits, and the flush and touching cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "Csg/Kernel/CsgEvaluate.h"
#include "SolidSupport.h"

using namespace Oskeldar::Quorvane;

namespace {

BrushTransform Xf(std::array<float, 3> pos, std::array<float, 3> scale, CsgQuat q = {}) {
    BrushTransform t;
    for (int i = 0; i < 3; ++i) t.position[i] = pos[i], t.scale[i] = scale[i];
    t.rotation = q;
    return t;
}

CsgSolid Solid(uint8_t shape, const BrushTransform& t) {
    CsgBrushDesc d;
    d.primitive.shape = shape;
    d.primitive.size[0] = d.primitive.size[1] = d.primitive.size[2] = 1;
    d.transform = t;
    CsgSolid s;
    CsgKernel::BuildBrushMeshes(d, BrushTransform{}, s);
    return s;
}

double MeshVolume(const std::vector<float>& pos, const std::vector<uint32_t>& idx) {
    double v = 0;
    for (size_t t = 0; t < idx.size(); t += 3) {
        const float* a = &pos[3 * idx[t]];
        const float* b = &pos[3 * idx[t + 1]];
        const float* c = &pos[3 * idx[t + 2]];
        v += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) -
              double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
              double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0])) / 6.0;
    }
    return v;
}

double SolidVolume(const CsgSolid& s) {
    std::vector<uint32_t> idx;
    for (uint32_t f = 0; f < s.FaceCount(); ++f)
        for (uint32_t k = s.faceOffsets[f] + 2; k < s.faceOffsets[f + 1]; ++k)
            idx.insert(idx.end(), {s.faceOffsets[f], k - 1, k});
    return MeshVolume(s.positions, idx);
}

// Every directed edge, keyed by its endpoints' position bits, occurs once with its reverse once.
bool Watertight(const CsgMeshData& m) {
    using P = std::tuple<uint32_t, uint32_t, uint32_t>;
    auto at = [&](uint32_t i) {
        uint32_t b[3];
        std::memcpy(b, &m.positions[3 * i], 12);
        return P{b[0], b[1], b[2]};
    };
    std::map<std::pair<P, P>, int> edges;
    for (size_t t = 0; t < m.indices.size(); t += 3)
        for (int k = 0; k < 3; ++k) ++edges[{at(m.indices[t + k]), at(m.indices[t + (k + 1) % 3])}];
    for (auto& [e, n] : edges) {
        auto it = edges.find({e.second, e.first});
        if (n != 1 || it == edges.end() || it->second != 1) return false;
    }
    return !edges.empty();
}

// Output vertices lying strictly inside a triangle edge they are not a corner of: closer
// than weld / 10 to the edge's line and more than weld from both ends. Positions compared
// by value, since output triangles share no vertices.
size_t TJunctions(const CsgMeshData& m, float weld) {
    using P = std::array<float, 3>;
    std::vector<P> points;
    for (size_t v = 0; v < m.positions.size() / 3; ++v)
        points.push_back({m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]});
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    const double line = weld / 10.0;
    size_t found = 0;
    for (size_t t = 0; t < m.indices.size(); t += 3)
        for (int k = 0; k < 3; ++k) {
            const float* a = &m.positions[3 * m.indices[t + k]];
            const float* b = &m.positions[3 * m.indices[t + (k + 1) % 3]];
            double e[3], len2 = 0;
            for (int c = 0; c < 3; ++c) e[c] = double(b[c]) - a[c], len2 += e[c] * e[c];
            const double len = std::sqrt(len2);
            if (len <= 2 * weld) continue;
            auto from = std::lower_bound(points.begin(), points.end(), P{std::min(a[0], b[0]) - weld, -INFINITY, -INFINITY});
            for (auto it = from; it != points.end() && (*it)[0] <= std::max(a[0], b[0]) + weld; ++it) {
                double d[3], s = 0;
                for (int c = 0; c < 3; ++c) d[c] = double((*it)[c]) - a[c], s += d[c] * e[c];
                s /= len;  // distance along the edge from a
                if (s <= weld || s >= len - weld) continue;
                double off2 = 0;
                for (int c = 0; c < 3; ++c) off2 += (d[c] - s * e[c] / len) * (d[c] - s * e[c] / len);
                found += off2 < line * line;
            }
        }
    return found;
}

// The weld distance of an evaluation: 4e-5 of the largest coordinate, at least 1.
float WeldDistance(const CsgSolid& receiver, const std::vector<CsgOperand>& ops) {
    float m = CsgKernel::MaxAbsCoordinate(receiver);
    for (const CsgOperand& o : ops) m = std::max(m, CsgKernel::MaxAbsCoordinate(*o.solid));
    return std::max(m, 1.0f) * 4e-5f;
}

// Total area of triangles lying in the plane axis = value.
double AreaOnPlane(const CsgMeshData& m, int axis, float value) {
    double area = 0;
    for (size_t t = 0; t < m.indices.size(); t += 3) {
        const float* p[3];
        bool on = true;
        for (int k = 0; k < 3; ++k) {
            p[k] = &m.positions[3 * m.indices[t + k]];
            on = on && p[k][axis] == value;
        }
        if (!on) continue;
        double u[3], v[3];
        for (int k = 0; k < 3; ++k) u[k] = p[1][k] - p[0][k], v[k] = p[2][k] - p[0][k];
        double c[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        area += 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    }
    return area;
}

struct Op {
    uint8_t shape;
    BrushTransform t;
    uint8_t op;  // 0 subtract, 1 intersect
    uint64_t key;
};

}  // namespace

TEST(CsgEvaluate, EvaluationTable) {
    const BrushTransform cube2 = Xf({0, 0, 0}, {2, 2, 2});
    const double root2 = std::sqrt(2.0);
    struct Row {
        const char* name;
        std::vector<Op> ops;
        CsgEvalStatus status;
        double volume;
        std::vector<uint8_t> roles;
    };
    const Row rows[] = {
        {"no operands", {}, CsgEvalStatus::Ok, 8, {0}},
        {"separated intersect beside an overlapping subtract",
         {{0, Xf({0.5f, 0, 0}, {1, 1, 1}), 0, 1}, {0, Xf({5, 0, 0}, {1, 1, 1}), 1, 2}}, CsgEvalStatus::Empty, 0, {}},
        {"subtract covering the receiver", {{0, Xf({0, 0, 0}, {3, 3, 3}), 0, 1}}, CsgEvalStatus::Empty, 0, {}},
        {"box through the centre", {{0, Xf({0, 0, 0}, {1, 1, 4}), 0, 1}}, CsgEvalStatus::Ok, 8 - 1 * 1 * 2, {0, 2}},
        {"box over one corner", {{0, Xf({1, 1, 1}, {2, 2, 2}), 0, 1}}, CsgEvalStatus::Ok, 7, {0, 2}},
        {"flush with the top", {{0, Xf({0, 0.5f, 0}, {1, 1, 1}), 0, 1}}, CsgEvalStatus::Ok, 7, {0, 2}},
        {"touching a side from outside", {{0, Xf({1.5f, 0, 0}, {1, 1, 1}), 0, 1}}, CsgEvalStatus::Ok, 8, {0}},
        {"intersect rotated 45 degrees", {{0, Xf({0, 0, 0}, {2, 2, 2}, SolidCheck::AxisAngle(0, 1, 0, 45)), 1, 1}},
         CsgEvalStatus::Ok, 16 * (root2 - 1), {0, 1}},
    };
    CsgSolid receiver = Solid(0, cube2);
    CsgKernelScratch scratch;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<CsgSolid> solids;
        for (const Op& o : r.ops) solids.push_back(Solid(o.shape, o.t));
        std::vector<CsgOperand> ops;
        for (size_t i = 0; i < r.ops.size(); ++i) ops.push_back({&solids[i], r.ops[i].op, r.ops[i].key});
        CsgMeshData out;
        ASSERT_EQ(CsgKernel::Evaluate(receiver, ops.data(), uint32_t(ops.size()), {}, scratch, out), r.status);
        if (r.status != CsgEvalStatus::Ok) {
            EXPECT_TRUE(out.indices.empty() && out.positions.empty());
            continue;
        }
        EXPECT_TRUE(Watertight(out));
        EXPECT_EQ(TJunctions(out, WeldDistance(receiver, ops)), 0u);
        EXPECT_NEAR(MeshVolume(out.positions, out.indices), r.volume, 1e-4 * r.volume);
        ASSERT_EQ(out.submeshes.size(), r.roles.size());
        uint32_t next = 0;
        for (size_t k = 0; k < r.roles.size(); ++k) {
            EXPECT_EQ(out.submeshes[k].role, r.roles[k]);
            EXPECT_EQ(out.submeshes[k].firstIndex, next);
            next += out.submeshes[k].indexCount;
        }
        EXPECT_EQ(next, out.indices.size());
        std::string name = r.name;
        if (name == "no operands") {
            EXPECT_EQ(out.indices.size(), 36u);
            EXPECT_EQ(out.positions.size(), 24u * 3);
        }
        // The covered square leaves the top open; a touching brush leaves one layer on the side.
        if (name == "flush with the top") {
            EXPECT_NEAR(AreaOnPlane(out, 1, 1.0f), 3.0, 1e-6);
        }
        if (name == "touching a side from outside") {
            EXPECT_NEAR(AreaOnPlane(out, 0, 1.0f), 4.0, 1e-6);
        }
        if (name == "box through the centre") {
            // Carved faces carry the brush face's negated plane normal at every vertex.
            for (size_t i = out.submeshes[1].firstIndex; i < out.indices.size(); ++i) {
                const float* n = &out.normals[3 * out.indices[i]];
                const float* p = &out.positions[3 * out.indices[i]];
                EXPECT_NEAR(std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]), 1.0f, 1e-5f);
                // Facing into the carved space: towards the box's axis.
                EXPECT_LE(n[0] * p[0] + n[1] * p[1], 0.0f);
            }
        }
    }
}

TEST(CsgEvaluate, BadReceiversAndSeparatedSubtracts) {
    CsgKernelScratch scratch;
    CsgMeshData out;
    CsgSolid cube = Solid(0, Xf({0, 0, 0}, {2, 2, 2}));
    CsgSolid three = cube;
    three.faceOffsets.resize(4);
    three.facePlanes.resize(3);
    CsgSolid none;
    for (const CsgSolid* bad : {&three, &none})
        EXPECT_EQ(CsgKernel::Evaluate(*bad, nullptr, 0, {}, scratch, out), CsgEvalStatus::BadReceiver);
    CsgMeshData plain, far;
    ASSERT_EQ(CsgKernel::Evaluate(cube, nullptr, 0, {}, scratch, plain), CsgEvalStatus::Ok);
    CsgSolid away = Solid(0, Xf({4, 0, 0}, {1, 1, 1}));
    CsgOperand op{&away, 0, 3};
    ASSERT_EQ(CsgKernel::Evaluate(cube, &op, 1, {}, scratch, far), CsgEvalStatus::Ok);
    EXPECT_EQ(far.positions, plain.positions);
    EXPECT_EQ(far.normals, plain.normals);
    EXPECT_EQ(far.uvs, plain.uvs);
    EXPECT_EQ(far.indices, plain.indices);
    // The receiver's own attributes come through.
    EXPECT_EQ(plain.positions.size(), cube.positions.size());
    EXPECT_NEAR(MeshVolume(plain.positions, plain.indices), SolidVolume(cube), 1e-9);
}

namespace {

bool SameMesh(const CsgMeshData& a, const CsgMeshData& b) {
    auto bits = [](const std::vector<float>& x, const std::vector<float>& y) {
        // Empty vectors may hold no storage, and memcmp takes no null pointer even for no bytes.
        return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * 4) == 0);
    };
    bool subs = a.submeshes.size() == b.submeshes.size();
    for (size_t i = 0; subs && i < a.submeshes.size(); ++i)
        subs = a.submeshes[i].firstIndex == b.submeshes[i].firstIndex &&
               a.submeshes[i].indexCount == b.submeshes[i].indexCount && a.submeshes[i].role == b.submeshes[i].role;
    return subs && bits(a.positions, b.positions) && bits(a.normals, b.normals) && bits(a.uvs, b.uvs) &&
           a.indices == b.indices;
}

}  // namespace

// Order invariance, outward volume, watertightness, no T-junctions and submesh layout over
// random solids (mirrored included).
namespace {

// One random evaluation drawn from a seeded generator: a receiver and 1 to 6 operands of
// any shape, some mirrored, a third of them intersects.
struct RandomCase {
    CsgSolid receiver;
    std::vector<CsgSolid> solids;
    std::vector<CsgOperand> ops;
};

void DrawRandomCase(std::mt19937& rng, RandomCase& c) {
    std::uniform_real_distribution<float> pos(-0.6f, 0.6f), scale(0.5f, 1.5f), angle(0, 360), unit(-1, 1);
    auto randomXf = [&](bool mirror) {
        BrushTransform t = Xf({pos(rng), pos(rng), pos(rng)}, {scale(rng), scale(rng), scale(rng)},
                              SolidCheck::AxisAngle(unit(rng), unit(rng), unit(rng) + 0.01f, angle(rng)));
        if (mirror) t.scale[rng() % 3] *= -1;
        return t;
    };
    c.receiver = Solid(uint8_t(rng() % 5), randomXf(rng() % 4 == 0));
    uint32_t count = 1 + rng() % 6;
    c.solids.clear();
    for (uint32_t i = 0; i < count; ++i) c.solids.push_back(Solid(uint8_t(rng() % 5), randomXf(rng() % 4 == 0)));
    c.ops.clear();
    for (uint32_t i = 0; i < count; ++i) c.ops.push_back({&c.solids[i], uint8_t(rng() % 3 == 0), uint64_t(rng())});
}

}  // namespace

TEST(CsgEvaluate, SeededRandomEvaluations) {
    std::mt19937 rng(20261219);
    CsgKernelScratch scratch;
    int ok = 0;
    for (int run = 0; run < 200; ++run) {
        uint32_t seed = rng();
        SCOPED_TRACE("seed " + std::to_string(seed));
        rng.seed(seed);
        RandomCase c;
        DrawRandomCase(rng, c);
        const CsgSolid& receiver = c.receiver;
        const std::vector<CsgOperand>& ops = c.ops;
        const uint32_t count = uint32_t(ops.size());
        CsgMeshData out, permuted;
        CsgEvalStatus st = CsgKernel::Evaluate(receiver, ops.data(), count, {}, scratch, out);
        std::vector<CsgOperand> shuffled = ops;
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        EXPECT_EQ(CsgKernel::Evaluate(receiver, shuffled.data(), count, {}, scratch, permuted), st);
        EXPECT_TRUE(SameMesh(out, permuted));
        if (st != CsgEvalStatus::Ok) continue;
        ++ok;
        EXPECT_GT(MeshVolume(out.positions, out.indices), 0);
        EXPECT_EQ(TJunctions(out, WeldDistance(receiver, ops)), 0u);
        EXPECT_TRUE(Watertight(out));
        uint32_t next = 0;
        int lastRole = -1;
        for (const CsgSubmesh& sm : out.submeshes) {
            EXPECT_EQ(sm.firstIndex, next);
            EXPECT_GT(int(sm.role), lastRole);
            lastRole = sm.role;
            next += sm.indexCount;
        }
        EXPECT_EQ(next, out.indices.size());
    }
    EXPECT_GT(ok, 50);
}

// The same generator over 3000 draws (its first 200 are the test above): every result is
// closed, each directed edge once with its reverse once, holds no T-junction and encloses
// a positive volume.
TEST(CsgEvaluate, WideSeededRandomEvaluationsClose) {
    std::mt19937 rng(20261219);
    CsgKernelScratch scratch;
    int ok = 0;
    for (int run = 0; run < 3000; ++run) {
        uint32_t seed = rng();
        SCOPED_TRACE("seed " + std::to_string(seed));
        rng.seed(seed);
        RandomCase c;
        DrawRandomCase(rng, c);
        CsgMeshData out;
        if (CsgKernel::Evaluate(c.receiver, c.ops.data(), uint32_t(c.ops.size()), {}, scratch, out) != CsgEvalStatus::Ok)
            continue;
        ++ok;
        EXPECT_TRUE(Watertight(out));
        EXPECT_EQ(TJunctions(out, WeldDistance(c.receiver, c.ops)), 0u);
        EXPECT_GT(MeshVolume(out.positions, out.indices), 0);
    }
    EXPECT_GT(ok, 1500);
}

namespace {

// (position, uv) of every output vertex on the plane y = value, sorted.
std::vector<std::array<float, 5>> OnPlaneY(const CsgMeshData& m, float value) {
    std::vector<std::array<float, 5>> out;
    for (size_t v = 0; v < m.positions.size() / 3; ++v)
        if (m.positions[3 * v + 1] == value)
            out.push_back({m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2], m.uvs[2 * v],
                           m.uvs[2 * v + 1]});
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(CsgEvaluate, CoincidentFacesFollowTheOrderKey) {
    CsgSolid receiver = Solid(0, Xf({0, 0, 0}, {2, 2, 2}));
    CsgSolid a = Solid(0, Xf({0, 0, 0}, {1, 1, 1}));
    CsgSolid b = Solid(0, Xf({0, 0, 0}, {1, 1, 1}, SolidCheck::AxisAngle(0, 1, 0, 90)));
    CsgKernelScratch scratch;
    auto run = [&](std::vector<CsgOperand> ops) {
        CsgMeshData out;
        EXPECT_EQ(CsgKernel::Evaluate(receiver, ops.data(), uint32_t(ops.size()), {}, scratch, out), CsgEvalStatus::Ok);
        return OnPlaneY(out, -0.5f);
    };
    auto onlyA = run({{&a, 1, 0}}), onlyB = run({{&b, 1, 0}});
    ASSERT_FALSE(onlyA.empty());
    // The two boxes' bottoms share positions but not UVs.
    ASSERT_NE(onlyA, onlyB);
    struct Row { uint64_t keyA, keyB; bool aFirstInInput; bool aWins; };
    const Row rows[] = {{1, 2, true, true}, {2, 1, true, false}, {1, 2, false, true}, {2, 1, false, false},
                        {5, 5, true, true}, {5, 5, false, false}};
    for (const Row& r : rows) {
        std::vector<CsgOperand> ops = {{&a, 1, r.keyA}, {&b, 1, r.keyB}};
        if (!r.aFirstInInput) std::swap(ops[0], ops[1]);
        auto got = run(ops);
        EXPECT_EQ(got, r.aWins ? onlyA : onlyB) << r.keyA << " " << r.keyB << " " << r.aFirstInInput;
    }
}

// Coincident faces of one facing whose fragments are cut differently (a brush earlier by
// key crosses one face's plane beside the other face, so only one is cut by its planes):
// their centroids do not weld, yet the plane keeps one layer, and the result stays closed.
TEST(CsgEvaluate, CoincidentFacesCutDifferentlyKeepOneLayer) {
    CsgSolid receiver = Solid(0, Xf({0, 0, 0}, {2, 2, 2}));
    CsgSolid flushBottom = Solid(0, Xf({0, -0.25f, 0}, {1, 1.5f, 1}));  // y from -1, as the receiver
    CsgSolid slab = Solid(0, Xf({0, 0, 0.8f}, {0.2f, 4, 0.2f}));       // beside both, crossing y = -1 and 0
    CsgSolid wide = Solid(0, Xf({-0.2f, 1, 0}, {0.8f, 2, 2}));         // bottoms at y = 0
    CsgSolid narrow = Solid(0, Xf({0.2f, 1, 0}, {0.8f, 2, 1}));
    struct Row {
        const char* name;
        std::vector<CsgOperand> ops;
        float plane;        // the coincident plane y = plane
        double areaOnPlane;
        double volume;
    };
    const Row rows[] = {
        // The receiver's bottom is cut at x = +-0.1 by the slab, the intersect box's is not.
        {"receiver and intersect", {{&slab, 0, 1}, {&flushBottom, 1, 2}}, -1, 1.0, 1.5},
        {"the same, keys swapped", {{&slab, 0, 2}, {&flushBottom, 1, 1}}, -1, 1.0, 1.5},
        // Two subtract bottoms share x in [-0.2, 0.2], z in [-0.5, 0.5]; only the wide one
        // reaches the slab. Volume 8 - (1.6 + 0.8 - 0.4) - (0.08 - 0.04).
        {"two subtracts", {{&slab, 0, 1}, {&wide, 0, 2}, {&narrow, 0, 3}}, 0, 1.96, 5.96},
        {"two subtracts, the narrow first", {{&slab, 0, 1}, {&wide, 0, 3}, {&narrow, 0, 2}}, 0, 1.96, 5.96},
    };
    CsgKernelScratch scratch;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CsgMeshData out;
        ASSERT_EQ(CsgKernel::Evaluate(receiver, r.ops.data(), uint32_t(r.ops.size()), {}, scratch, out),
                  CsgEvalStatus::Ok);
        EXPECT_TRUE(Watertight(out));
        EXPECT_EQ(TJunctions(out, WeldDistance(receiver, r.ops)), 0u);
        EXPECT_NEAR(AreaOnPlane(out, 1, r.plane), r.areaOnPlane, 1e-5);
        EXPECT_NEAR(MeshVolume(out.positions, out.indices), r.volume, 1e-5);
    }
}

TEST(CsgEvaluate, FaceBrokenIntoTooManyPolygonsIsTooComplex) {
    CsgSolid receiver = Solid(0, Xf({0, 0, 0}, {2, 2, 2}));
    std::vector<CsgSolid> slabs;
    for (int i = 0; i < 40; ++i) {
        float c = -0.975f + i * 0.05f;
        slabs.push_back(Solid(0, Xf({c, 1, 0}, {0.01f, 0.5f, 3})));
        slabs.push_back(Solid(0, Xf({0, 1, c}, {3, 0.5f, 0.01f})));
    }
    std::vector<CsgOperand> ops;
    for (uint32_t i = 0; i < slabs.size(); ++i) ops.push_back({&slabs[i], 0, i});
    CsgKernelScratch scratch;
    CsgMeshData out;
    out.indices = {1, 2, 3};
    EXPECT_EQ(CsgKernel::Evaluate(receiver, ops.data(), uint32_t(ops.size()), {}, scratch, out),
              CsgEvalStatus::TooComplex);
    EXPECT_TRUE(out.indices.empty() && out.positions.empty() && out.submeshes.empty());
    // A few slabs stay within the limit.
    EXPECT_EQ(CsgKernel::Evaluate(receiver, ops.data(), 6, {}, scratch, out), CsgEvalStatus::Ok);
}

TEST(CsgEvaluate, ReceiverUvsInterpolateThroughCuts) {
    CsgSolid receiver = Solid(0, Xf({0, 0, 0}, {2, 2, 2}));
    CsgSolid box = Solid(0, Xf({1, 1, 0}, {2, 1, 3}));  // removes the top's right half
    CsgOperand op{&box, 0, 1};
    CsgKernelScratch scratch;
    CsgMeshData out;
    ASSERT_EQ(CsgKernel::Evaluate(receiver, &op, 1, {}, scratch, out), CsgEvalStatus::Ok);
    auto topUv = [](const std::vector<float>& pos, const std::vector<float>& nrm, const std::vector<float>& uv,
                    float x, float z, float out[2]) {
        for (size_t v = 0; v < pos.size() / 3; ++v)
            if (pos[3 * v] == x && pos[3 * v + 1] == 1 && pos[3 * v + 2] == z && nrm[3 * v + 1] > 0.9f) {
                out[0] = uv[2 * v], out[1] = uv[2 * v + 1];
                return true;
            }
        return false;
    };
    for (float z : {-1.0f, 1.0f}) {
        float left[2], right[2], mid[2];
        ASSERT_TRUE(topUv(receiver.positions, receiver.normals, receiver.uvs, -1, z, left));
        ASSERT_TRUE(topUv(receiver.positions, receiver.normals, receiver.uvs, 1, z, right));
        ASSERT_NE(left[0] == right[0] && left[1] == right[1], true);
        ASSERT_TRUE(topUv(out.positions, out.normals, out.uvs, 0, z, mid)) << z;
        EXPECT_NEAR(mid[0], 0.5f * (left[0] + right[0]), 1e-6f) << z;
        EXPECT_NEAR(mid[1], 0.5f * (left[1] + right[1]), 1e-6f) << z;
    }
}

TEST(CsgEvaluate, CarvedFacesGetPlanarUvs) {
    CsgSolid receiver = Solid(0, Xf({0, 0, 0}, {2, 2, 2}));
    CsgSolid box = Solid(0, Xf({0, 0, 0}, {1, 1, 4}));
    CsgOperand op{&box, 0, 1};
    CsgKernelScratch scratch;
    for (float scale : {1.0f, 2.0f, 0.0f}) {
        CsgEvalOptions opts;
        opts.planarUvScale = scale;
        CsgMeshData out;
        ASSERT_EQ(CsgKernel::Evaluate(receiver, &op, 1, opts, scratch, out), CsgEvalStatus::Ok);
        ASSERT_EQ(out.submeshes.size(), 2u);
        float s = scale == 2.0f ? 0.5f : 1.0f;
        uint32_t checked = 0;
        for (size_t i = out.submeshes[1].firstIndex; i < out.indices.size(); ++i) {
            uint32_t v = out.indices[i];
            const float* n = &out.normals[3 * v];
            const float* p = &out.positions[3 * v];
            if (n[0] < -0.5f) {  // the carved face at x = 0.5 facing -x
                EXPECT_EQ(out.uvs[2 * v], -p[2] * s);
                EXPECT_EQ(out.uvs[2 * v + 1], p[1] * s);
                ++checked;
            }
            if (n[1] > 0.5f) {  // the carved face at y = -0.5 facing +y
                EXPECT_EQ(out.uvs[2 * v], p[0] * s);
                EXPECT_EQ(out.uvs[2 * v + 1], p[2] * s);
                ++checked;
            }
        }
        EXPECT_GE(checked, 12u);
    }
}

TEST(CsgEvaluate, CylinderThroughABoxTop) {
    // The top face keeps 4 + 64 corners: below the hashed ear test's threshold.
    CsgSolid receiver = Solid(0, Xf({0, 0, 0}, {4, 2, 2}));
    CsgBrushDesc d;
    d.primitive.shape = 2;
    d.primitive.size[0] = d.primitive.size[1] = d.primitive.size[2] = 1;
    d.transform = Xf({0, 0, 0}, {0.8f, 4, 0.8f});
    d.csgSegments = 64;
    CsgSolid cylinder;
    CsgKernel::BuildBrushMeshes(d, BrushTransform{}, cylinder);
    CsgOperand op{&cylinder, 0, 0};
    CsgKernelScratch scratch;
    CsgMeshData out;
    ASSERT_EQ(CsgKernel::Evaluate(receiver, &op, 1, {}, scratch, out), CsgEvalStatus::Ok);
    EXPECT_FALSE(scratch.emitter.triangulator.Hashing());
    EXPECT_TRUE(Watertight(out));
    EXPECT_EQ(TJunctions(out, WeldDistance(receiver, {op})), 0u);
    double expected = 16 - SolidVolume(cylinder) / 2;  // half the cylinder lies inside
    EXPECT_NEAR(MeshVolume(out.positions, out.indices), expected, 1e-4 * expected);
    // The top face: a 4-corner outer ring with a 64-corner hole, n + 2h - 2 = 68 triangles.
    uint32_t top = 0;
    for (size_t t = 0; t < out.indices.size(); t += 3)
        top += out.positions[3 * out.indices[t] + 1] == 1 && out.positions[3 * out.indices[t + 1] + 1] == 1 &&
               out.positions[3 * out.indices[t + 2] + 1] == 1;
    EXPECT_EQ(top, 68u);
}

namespace {

CsgSolid FineSolid(uint8_t shape, const BrushTransform& t, uint16_t segments, uint16_t rings) {
    CsgBrushDesc d;
    d.primitive.shape = shape;
    d.primitive.size[0] = d.primitive.size[1] = d.primitive.size[2] = 1;
    d.transform = t;
    d.csgSegments = segments;
    d.csgRings = rings;
    CsgSolid s;
    CsgKernel::BuildBrushMeshes(d, BrushTransform{}, s);
    return s;
}

}  // namespace

// Pieces already outside one subtract solid are not cut further by its planes, so fine
// curved solids stay far below the fragment limit.
TEST(CsgEvaluate, FineCurvedSubtractsStayWithinTheLimit) {
    struct Row {
        const char* name;
        BrushTransform receiver;
        std::vector<CsgSolid> solids;
        double volume;  // of the receiver's part the subtracts remove
    };
    CsgSolid sphere = FineSolid(1, Xf({0.2f, -0.1f, 0.1f}, {1.2f, 1.2f, 1.2f}), 32, 16);
    CsgSolid left = FineSolid(2, Xf({-1, 0, 0}, {0.8f, 4, 0.8f}), 64, 8);
    CsgSolid right = FineSolid(2, Xf({1, 0, 0.2f}, {0.8f, 4, 0.8f}), 64, 8);
    std::vector<Row> rows = {
        {"sphere cavity", Xf({0, 0, 0}, {2, 2, 2}), {sphere}, SolidVolume(sphere)},
        {"two cylinders through a box top", Xf({0, 0, 0}, {4, 2, 2}), {left, right},
         SolidVolume(left) / 2 + SolidVolume(right) / 2},
    };
    CsgKernelScratch scratch;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CsgSolid receiver = Solid(0, r.receiver);
        std::vector<CsgOperand> ops;
        for (uint32_t i = 0; i < r.solids.size(); ++i) ops.push_back({&r.solids[i], 0, i});
        CsgMeshData out;
        CsgEvalStatus st = CsgKernel::Evaluate(receiver, ops.data(), uint32_t(ops.size()), {}, scratch, out);
        EXPECT_EQ(st, CsgEvalStatus::Ok);
        if (st != CsgEvalStatus::Ok) continue;
        EXPECT_TRUE(Watertight(out));
        EXPECT_EQ(TJunctions(out, WeldDistance(receiver, ops)), 0u);
        double expected = SolidVolume(receiver) - r.volume;
        EXPECT_NEAR(MeshVolume(out.positions, out.indices), expected, 1e-4 * expected);
    }
}

TEST(CsgEvaluate, FragmentEdgesTakeTheirNeighboursVertices) {
    // One square beside two halves of another: the whole square's shared edge gains the
    // halves' middle vertex with its own interpolated uv and normal; a point within the weld
    // distance of a corner and a point off the edge add nothing.
    PolygonSoup soup, copy;
    const float up[3] = {0, 0, 1}, tilted[3] = {0, 1, 0};
    auto add = [&](std::vector<std::array<float, 3>> ps, const float* n, float u0) {
        for (auto& p : ps) {
            const float uv[2] = {u0 + p[0], p[1]};
            soup.AppendVertex(p.data(), n, uv);
        }
        soup.ClosePolygon();
    };
    add({{{1, 0.5f, 0}}, {{9, 9, 9}}, {{9, 8, 9}}}, up, 0);  // before `first`: neither changed nor used
    add({{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}, {{0, 1, 0}}}, up, 0);
    add({{{1, 0, 0}}, {{2, 0, 0}}, {{2, 0.5f, 0}}, {{1, 0.5f, 0}}}, tilted, 10);
    add({{{1, 0.5f, 0}}, {{2, 0.5f, 0}}, {{2, 1, 0}}, {{1.00001f, 0.99999f, 0}}, {{1.00002f, 0.75f, 0}}}, tilted, 10);
    CsgKernel::SplitEdgesAtNeighbourVertices(soup, 1, 1e-4f, 1e-5f, copy);
    ASSERT_EQ(soup.PolygonCount(), 4u);
    using R = std::vector<std::array<float, 5>>;
    auto ring = [&](uint32_t k) {
        R r;
        for (uint32_t v = soup.offsets[k]; v < soup.offsets[k + 1]; ++v)
            r.push_back({soup.positions[3 * v], soup.positions[3 * v + 1], soup.uvs[2 * v], soup.uvs[2 * v + 1],
                         soup.normals[3 * v + 2]});
        return r;
    };
    EXPECT_EQ(ring(0), (R{{1, 0.5f, 1, 0.5f, 1}, {9, 9, 9, 9, 1}, {9, 8, 9, 8, 1}}));
    EXPECT_EQ(ring(1), (R{{0, 0, 0, 0, 1}, {1, 0, 1, 0, 1}, {1, 0.5f, 1, 0.5f, 1}, {1, 1, 1, 1, 1}, {0, 1, 0, 1, 1}}));
    EXPECT_EQ(ring(2), (R{{1, 0, 11, 0, 0}, {2, 0, 12, 0, 0}, {2, 0.5f, 12, 0.5f, 0}, {1, 0.5f, 11, 0.5f, 0}}));
    EXPECT_EQ(ring(3).size(), 5u);
    EXPECT_EQ(soup.centroids.size(), 12u);
    EXPECT_FLOAT_EQ(soup.centroids[3], 0.6f);  // (0 + 1 + 1 + 1 + 0) / 5
}

// Random evaluations whose cuts graze shared edges, leaving one corner as two points up to
// 1e-4 apart (or split points inside a neighbour's edge), and ones leaving slits whose
// side is one straight edge passing the other side's corners, or whose fan from a vertex
// would pass by another, or with ten edges, and ones where a face's or a fragment's
// corners alone would cut part of it off (a spike whose tip came out as two close points),
// or leaving a thin triangle (or two) folded over its neighbours, or a closed pocket of slivers
// hiding a corner inside an edge, or parts meeting along an edge within the weld distance,
// or a thin fallback fragment with a run of close corners and none across from them, or a
// slit fill beside a flat triangle folded over it; each must close without T-junctions.
TEST(CsgEvaluate, GrazingCutsStillClose) {
    CsgKernelScratch scratch;
    for (uint32_t seed : {898615161u, 576280766u, 995790591u, 3352752864u, 2830863150u, 3903975314u, 4104487047u,
                          531641512u, 2460700504u, 940178592u, 1979072310u, 1515833088u, 2023392518u, 2581241166u,
                          963365174u, 741639524u, 2715979427u, 141285688u, 952121651u,
                          1277243305u, 130377734u, 3873730244u, 1205046244u, 161203479u, 3928887038u,
                          631932854u, 1852391406u, 3254985912u, 4206460175u, 4281119248u, 1073398255u,
                          2198430260u, 2951035166u, 3655946218u, 3676821678u, 6003954u,
                          1971324289u, 2216853605u, 845762056u, 3905674873u, 4003026024u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        RandomCase c;
        DrawRandomCase(rng, c);
        CsgMeshData out;
        ASSERT_EQ(CsgKernel::Evaluate(c.receiver, c.ops.data(), uint32_t(c.ops.size()), {}, scratch, out),
                  CsgEvalStatus::Ok);
        EXPECT_TRUE(Watertight(out));
        EXPECT_EQ(TJunctions(out, WeldDistance(c.receiver, c.ops)), 0u);
        EXPECT_GT(MeshVolume(out.positions, out.indices), 0);
        for (size_t t = 0; t < out.indices.size(); t += 3) {
            const float* p[3];
            for (int k = 0; k < 3; ++k) p[k] = &out.positions[3 * out.indices[t + k]];
            EXPECT_FALSE(std::equal(p[0], p[0] + 3, p[1]) || std::equal(p[1], p[1] + 3, p[2]) ||
                         std::equal(p[2], p[2] + 3, p[0]))
                << "triangle " << t / 3 << " repeats a corner";
        }
    }
}

// A fragment is never crossed by a cut plane, so one vertex beyond a plane puts the whole
// fragment on that side, even when its centroid lies within the tolerance of the plane.
TEST(CsgEvaluate, FragmentVerticesDecideTheSideOfACrossingPlane) {
    CsgSolid box = Solid(0, Xf({0, 0, 0}, {1, 1, 1}));  // faces at +-0.5
    const float up[3] = {0, 0, 1}, alongX[3] = {1, 0, 0};
    using Tri = std::array<float, 9>;
    const Tri outside = {0.5f, 0, 0, 0.5f, 0.2f, 0, 0.500025f, 0.1f, 0};  // centroid 8.3e-6 beyond x = 0.5
    const Tri inside = {0.5f, 0, 0, 0.5f, 0.2f, 0, 0.499975f, 0.1f, 0};
    const Tri onFace = {0.5f, 0, 0, 0.5f, 0.2f, 0, 0.500005f, 0.1f, 0.1f};
    struct Row {
        const char* name;
        Tri tri;
        const float* normal;
        uint8_t inside;  // the constraint: 1 intersect, 0 subtract
        bool withVertices;
        bool kept;
    };
    const Row rows[] = {
        {"sliver beyond a side, subtract", outside, up, 0, true, true},
        {"the same by its centroid alone", outside, up, 0, false, false},
        {"sliver beyond a side, intersect", outside, up, 1, true, false},
        {"sliver within the side, subtract", inside, up, 0, true, false},
        {"sliver within the side, intersect", inside, up, 1, true, true},
        {"on the side facing out, subtract", onFace, alongX, 0, true, false},
        {"on the side facing out, intersect", onFace, alongX, 1, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<CsgConstraint> cons = {{&box, r.inside}};
        float c[3] = {0, 0, 0};
        for (int v = 0; v < 3; ++v)
            for (int k = 0; k < 3; ++k) c[k] += r.tri[3 * v + k] / 3;
        EXPECT_EQ(CsgKernel::ClassifyFragment(c, r.normal, cons, 1e-5f, r.withVertices ? r.tri.data() : nullptr,
                                              r.withVertices ? 3 : 0),
                  r.kept);
    }
}

TEST(CsgEvaluate, ShortEdgesCollapseOntoOneWeldedVertex) {
    // Two triangles sharing a corner that came out as two points 1.5 weld distances apart:
    // the short edge of the first joins them everywhere; longer edges stay.
    PolygonSoup soup;
    const float n[3] = {0, 0, 1}, uv[2] = {0, 0};
    auto add = [&](std::vector<std::array<float, 3>> ps) {
        for (auto& p : ps) soup.AppendVertex(p.data(), n, uv);
        soup.ClosePolygon();
    };
    add({{{0, 0, 0}}, {{1, 0, 0}}, {{1.00015f, 0, 0}}, {{0, 1, 0}}});
    add({{{1.00015f, 0, 0}}, {{2, 0, 0}}, {{1, 1, 0}}});
    add({{{5, 5, 0}}, {{5.0003f, 5, 0}}, {{5, 6, 0}}});
    VertexWelder welder;
    welder.Reset(1e-4f);
    std::vector<uint32_t> ids, roots;
    welder.WeldAll(soup, ids);
    ASSERT_EQ(welder.Count(), 9u);
    CsgKernel::CollapseShortEdges(soup, ids, welder, 2e-4f, roots);
    EXPECT_EQ(ids[1], ids[2]);
    EXPECT_EQ(ids[4], ids[1]);
    EXPECT_EQ(soup.positions[3 * 4], 1.0f);  // moved onto the lower id's point
    EXPECT_NE(ids[7], ids[8]);                // 3e-4 apart: kept
    std::vector<uint32_t> distinct(ids);
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()) - distinct.begin(), 8);
}


