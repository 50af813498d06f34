// The occluder mesh cache on meshes made here: the vertex and index limits, rebuilds when
// a mesh changes, the position weld and edge links against a brute-force reference, the
// clusters by grid cell with their bounds and cones, their world transform, and the LOD
// pick over the chain table's snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Rendering/LodChainTable.h"
#include "Rendering/Occlusion/OccluderMeshCache.h"
#include "Rendering/Occlusion/OcclusionCuller.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "graphics/Mesh/HalfFloat.h"
#include "graphics/Mesh/Mesh.h"

using namespace Oskeldar::Quorvane;
using Graphics::Mesh;
namespace MeshRegistry = Rendering::MeshRegistry;

namespace {

// Splits the triples into the mesh's separate coordinate arrays; an incomplete triple at the end
// is dropped. The indices go in unchecked, so tests can pass bad ones.
std::unique_ptr<Mesh> MakeMesh(const std::vector<float>& xyz, const std::vector<uint32_t>& indices) {
    auto m = std::make_unique<Mesh>();
    for (size_t i = 0; i + 2 < xyz.size(); i += 3) {
        m->cpuX.push_back(xyz[i]);
        m->cpuY.push_back(xyz[i + 1]);
        m->cpuZ.push_back(xyz[i + 2]);
    }
    m->cpuIndices = indices;
    return m;
}

// A closed UV sphere: rings x segments quads with shared vertices and poles.
std::unique_ptr<Mesh> Sphere(uint32_t rings, uint32_t segments, float r) {
    // Vertex 0 is the north pole, then come rings - 1 circles of segments vertices, and the south
    // pole is last.
    std::vector<float> xyz = {0, r, 0};
    for (uint32_t i = 1; i < rings; ++i) {
        const float phi = 3.14159265f * i / rings;
        for (uint32_t j = 0; j < segments; ++j) {
            const float th = 2 * 3.14159265f * j / segments;
            xyz.insert(xyz.end(), {r * std::sin(phi) * std::cos(th), r * std::cos(phi), r * std::sin(phi) * std::sin(th)});
        }
    }
    xyz.insert(xyz.end(), {0, -r, 0});
    const uint32_t south = 1 + (rings - 1) * segments;
    std::vector<uint32_t> idx;
    // Rings count from 1 because the poles are not rings. The modulo makes the last quad reuse the
    // first column's vertices, without which the seam would only close by position.
    auto at = [&](uint32_t ring, uint32_t seg) { return 1 + (ring - 1) * segments + seg % segments; };
    // Each pole closes with one triangle per segment, so the total is 2 * segments * (rings - 1),
    // for example 2 * 16 * 9 = 288 for 10 rings of 16.
    for (uint32_t j = 0; j < segments; ++j) idx.insert(idx.end(), {0, at(1, j + 1), at(1, j)});
    for (uint32_t i = 1; i + 1 < rings; ++i)
        for (uint32_t j = 0; j < segments; ++j) {
            idx.insert(idx.end(), {at(i, j), at(i, j + 1), at(i + 1, j)});
            idx.insert(idx.end(), {at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
        }
    for (uint32_t j = 0; j < segments; ++j) idx.insert(idx.end(), {at(rings - 1, j), at(rings - 1, j + 1), south});
    return MakeMesh(xyz, idx);
}

// A flat grid of n x n quads in z = 0, vertices shared.
std::unique_ptr<Mesh> Grid(uint32_t n) {
    std::vector<float> xyz;
    for (uint32_t y = 0; y <= n; ++y)
        for (uint32_t x = 0; x <= n; ++x) xyz.insert(xyz.end(), {float(x), float(y), 0});
    std::vector<uint32_t> idx;
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x) {
            // a is the quad's lower left corner and a + n + 1 the vertex above it, as a row holds
            // n + 1 vertices. Both triangles wind counter-clockwise seen from +z, so their normals
            // are equal.
            const uint32_t a = y * (n + 1) + x;
            idx.insert(idx.end(), {a, a + 1, a + n + 1, a + 1, a + n + 2, a + n + 1});
        }
    return MakeMesh(xyz, idx);
}

class MeshCache : public ::testing::Test {
protected:
    // The registry is global, so it is cleared on both sides of each test to keep ids and mesh
    // pointers from reaching the next one.
    void SetUp() override { MeshRegistry::Reset(); }
    void TearDown() override { MeshRegistry::Reset(); }
    uint32_t Register(Mesh& m) { return MeshRegistry::IdOf(&m); }
    OccluderMeshCache cache;
};

TEST_F(MeshCache, VertexAndIndexLimits) {
    // Indices are stored as 16 bits, so 65535 vertices pass and 65536 abandon the whole mesh. One
    // index out of range also abandons it, while a spare index at the end is just dropped: {0, 1,
    // 2, 2} gives one triangle.
    const struct {
        uint32_t vertices;
        std::vector<uint32_t> indices;
        uint32_t triangles;
    } cases[] = {
        {65535, {0, 1, 65534}, 1},  {65536, {0, 1, 2}, 0},      {3, {0, 1, 3}, 0},  // index equal to the count
        {3, {0, 1}, 0},             {3, {0, 1, 2, 2}, 1},       {0, {0, 1, 2}, 0},
    };
    for (const auto& c : cases) {
        std::vector<float> xyz(size_t(3) * c.vertices);
        // x differs for each vertex, so no two share a position. Vertices 0, 1 and 2 lie on one
        // line here, and their triangle still counts.
        for (uint32_t v = 0; v < c.vertices; ++v) xyz[3 * v] = float(v), xyz[3 * v + 1] = float(v % 7);
        auto mesh = MakeMesh(xyz, c.indices);
        const OccluderMeshEntry& e = cache.Get(Register(*mesh));
        EXPECT_EQ(e.triangleCount, c.triangles) << c.vertices << " vertices";
        EXPECT_EQ(e.hasTriangles, c.triangles != 0);
        // The source count is the raw index count, recorded even for an abandoned mesh and
        // including a spare index.
        EXPECT_EQ(e.sourceIndexCount, c.indices.size());
        if (c.triangles == 0) {
            EXPECT_TRUE(e.indices.empty());
            EXPECT_EQ(e.x, nullptr);
        } else {
            // The entry points into the mesh's own arrays instead of copying them, so it is valid
            // only while those arrays stay where they are.
            EXPECT_EQ(e.x, mesh->cpuX.data());
            EXPECT_EQ(e.vertexCount, c.vertices);
        }
    }
    // Id 0 stands for no mesh and 9999 was never handed out; both still return an entry, with no
    // triangles.
    EXPECT_EQ(cache.Get(0).hasTriangles, 0);     // no mesh at all
    EXPECT_EQ(cache.Get(9999).hasTriangles, 0);
}

TEST_F(MeshCache, RebuildsOnlyWhenTheMeshChanged) {
    auto mesh = Sphere(6, 8, 1);
    const uint32_t id = Register(*mesh);
    const OccluderMeshEntry* first = &cache.Get(id);
    const uint32_t triangles = first->triangleCount;
    EXPECT_EQ(&cache.Get(id), first);
    // Growing the index list changes the source index count, which is enough to trigger a rebuild.
    mesh->cpuIndices.insert(mesh->cpuIndices.end(), {0, 1, 2});
    const OccluderMeshEntry& grown = cache.Get(id);
    EXPECT_EQ(grown.triangleCount, triangles + 1);
    EXPECT_EQ(grown.sourceIndexCount, mesh->cpuIndices.size());
    // New position storage with the same index count is a change too.
    std::vector<float> moved(mesh->cpuX.size() + 1000, 0);
    // moved is allocated while the old array is still alive, so its address must differ. The
    // resize only trims the length and keeps that storage, leaving size and values equal to
    // before.
    std::copy(mesh->cpuX.begin(), mesh->cpuX.end(), moved.begin());
    moved.resize(mesh->cpuX.size());
    mesh->cpuX.swap(moved);
    const OccluderMeshEntry& again = cache.Get(id);
    EXPECT_EQ(again.x, mesh->cpuX.data());
    EXPECT_EQ(again.sourceAddress, mesh->cpuX.data());
    // Rebuilds reuse the entry for the id rather than adding another.
    EXPECT_EQ(cache.Size(), 1u);

    // Positions shrunk in place (same x storage, same index count): the old indices now
    // reach past the arrays, so the entry is rebuilt, and abandoned.
    const float* address = mesh->cpuX.data();
    // Shrinking a vector does not reallocate, so neither the address nor the index count gives
    // this change away; the cache has to notice the vertex count. The assertion below confirms
    // that premise.
    const size_t kept = mesh->cpuX.size() / 2;
    mesh->cpuX.resize(kept);
    mesh->cpuY.resize(kept);
    mesh->cpuZ.resize(kept);
    ASSERT_EQ(mesh->cpuX.data(), address);
    const OccluderMeshEntry& shrunk = cache.Get(id);
    EXPECT_EQ(shrunk.hasTriangles, 0);
    // An abandoned entry still records which storage it was built from.
    EXPECT_EQ(shrunk.sourceAddress, address);
    // y moved alone: rebuilt with the new pointer.
    auto other = Sphere(6, 8, 1);
    const uint32_t otherId = Register(*other);
    const OccluderMeshEntry& before = cache.Get(otherId);
    ASSERT_TRUE(before.hasTriangles);
    // The copy holds equal values in other storage, so after the swap only the y address differs.
    // An entry checked by x alone would keep pointing at the old y array.
    std::vector<float> y2 = other->cpuY;
    other->cpuY.swap(y2);
    EXPECT_EQ(cache.Get(otherId).y, other->cpuY.data());
}

// Brute force: triangles sharing a welded edge, in triangle order.
std::vector<int32_t> ReferenceAdjacency(const OccluderMeshEntry& e) {
    // Corners are compared by value instead of by index, so duplicated vertices count as one.
    auto same = [&](uint16_t a, uint16_t b) {
        return e.x[a] == e.x[b] && e.y[a] == e.y[b] && e.z[a] == e.z[b];  // -0.0 == +0.0
    };
    std::vector<int32_t> out(size_t(3) * e.triangleCount, -1);
    for (uint32_t t = 0; t < e.triangleCount; ++t)
        for (uint32_t k = 0; k < 3; ++k) {
            const uint16_t a = e.indices[3 * t + k], b = e.indices[3 * t + (k + 1) % 3];
            // An edge whose ends weld together has no length and stays -1.
            if (same(a, b)) continue;
            // Collects (triangle, edge slot) pairs in triangle order, including the edge being
            // looked up, so a border edge finds just itself.
            std::vector<std::pair<uint32_t, uint32_t>> on;
            for (uint32_t u = 0; u < e.triangleCount; ++u)
                for (uint32_t j = 0; j < 3; ++j) {
                    const uint16_t c = e.indices[3 * u + j], d = e.indices[3 * u + (j + 1) % 3];
                    if ((same(a, c) && same(b, d)) || (same(a, d) && same(b, c))) on.push_back({u, j});
                }
            // Only the first two users of an edge link to each other; a third or later one keeps
            // -1.
            if (on.size() >= 2 && (on[0] == std::pair{t, k} || on[1] == std::pair{t, k}))
                out[3 * t + k] = int32_t(on[0] == std::pair{t, k} ? on[1].first : on[0].first);
        }
    return out;
}

TEST_F(MeshCache, AdjacencyOfAClosedSphereMatchesTheReference) {
    auto mesh = Sphere(10, 16, 2);  // 288 triangles
    const OccluderMeshEntry& e = cache.Get(Register(*mesh));
    ASSERT_EQ(e.triangleCount, 288u);
    // The entry may hold the triangles in another order than the mesh, so the reference is built
    // from the entry's indices too.
    EXPECT_EQ(e.adjacency, ReferenceAdjacency(e));
    EXPECT_EQ(std::count(e.adjacency.begin(), e.adjacency.end(), -1), 0);  // closed: every edge linked
}

TEST_F(MeshCache, WeldAcrossASignedZeroSeamAndOnlyTwoTrianglesPerEdge) {
    // Two triangles on either side of the edge x = 0, with the edge's vertices duplicated
    // and one copy at -0.0.
    auto seam = MakeMesh({0, 0, 0, 0, 1, 0, -1, 0, 0, -0.0f, 0, 0, -0.0f, 1, 0, 1, 0, 0}, {0, 1, 2, 3, 5, 4});
    // BuildAdjacency is called directly here, so the triangles keep the order given and the
    // expected slots can be read off the index lists.
    std::vector<int32_t> adj;
    const Mesh& s = *seam;
    std::vector<uint16_t> idx(s.cpuIndices.begin(), s.cpuIndices.end());
    OccluderMeshCache::BuildAdjacency(s.cpuX.data(), s.cpuY.data(), s.cpuZ.data(), 1, 6, idx.data(), 2, adj);
    // 0.0 and -0.0 differ in their bits but compare equal, so a weld on raw bits would miss this
    // link.
    EXPECT_EQ(adj, (std::vector<int32_t>{1, -1, -1, -1, -1, 0}));  // edge 2 of the second runs 4 -> 3
    // Three triangles on the edge (0, 1): the first two link, the third stays -1 there.
    auto fan = MakeMesh({0, 0, 0, 0, 1, 0, 1, 0, 0, -1, 0, 0, 0, 0, 1}, {0, 1, 2, 1, 0, 3, 0, 1, 4});
    std::vector<uint16_t> f(fan->cpuIndices.begin(), fan->cpuIndices.end());
    OccluderMeshCache::BuildAdjacency(fan->cpuX.data(), fan->cpuY.data(), fan->cpuZ.data(), 1, 5, f.data(), 3, adj);
    // Slots 0, 3 and 6 are the first edges of the three triangles. The second runs 1 -> 0 against
    // 0 -> 1 in the first, so direction does not matter for a link.
    EXPECT_EQ(adj[0], 1);
    EXPECT_EQ(adj[3], 0);
    EXPECT_EQ(adj[6], -1);
    // A strided position array reads every stride-th float.
    const float xs[] = {0, 9, 1, 9, 0, 9, 1, 9}, ys[] = {0, 9, 0, 9, 1, 9, 1, 9}, zs[8] = {};
    // With stride 2 the corners are (0,0), (1,0), (0,1) and (1,1), and the shared edge 1-2 is slot
    // 1 of the first triangle and slot 2 of the second. Read without the stride, vertices 1 and 3
    // would both be (9, 9) and weld.
    const uint16_t quad[] = {0, 1, 2, 1, 3, 2};
    OccluderMeshCache::BuildAdjacency(xs, ys, zs, 2, 4, quad, 2, adj);
    EXPECT_EQ(adj, (std::vector<int32_t>{-1, 1, -1, -1, -1, 0}));
}

// Computes a triangle's grid cell separately from the cache: 4 cells along each axis of the mesh
// bounds, chosen by centroid, with x counting fastest, then y, then z.
uint32_t CellOf(const OccluderMeshEntry& e, uint32_t t, const float lo[3], const float hi[3]) {
    const float* axes[3] = {e.x, e.y, e.z};
    uint32_t cell = 0, mul = 1;
    for (int a = 0; a < 3; ++a) {
        const float extent = hi[a] - lo[a];
        // A flat axis gets scale 0, which puts its triangles in cell 0 and avoids dividing by an
        // extent near zero.
        const float scale = extent > 1e-9f ? 4.0f / extent : 0.0f;
        const uint16_t* tri = &e.indices[3 * t];
        const float c = (axes[a][tri[0]] + axes[a][tri[1]] + axes[a][tri[2]]) * 0.33333334f;
        const int v = int((c - lo[a]) * scale);
        // A centroid on the maximum face scales to 4, one past the last cell, so it is clamped to
        // 3.
        cell += uint32_t(std::clamp(v, 0, 3)) * mul;
        mul *= 4;
    }
    return cell;
}

TEST_F(MeshCache, ClustersPartitionTheTrianglesByCellInCellOrder) {
    auto mesh = Sphere(12, 20, 3);
    // Copied before the cache sees the mesh. Triangles may change places, but each triple keeps
    // its corner order, so a flipped or rotated triangle would show up as a difference.
    const std::multiset<std::vector<uint32_t>> before = [&] {
        std::multiset<std::vector<uint32_t>> s;
        for (size_t i = 0; i < mesh->cpuIndices.size(); i += 3)
            s.insert({mesh->cpuIndices[i], mesh->cpuIndices[i + 1], mesh->cpuIndices[i + 2]});
        return s;
    }();
    const OccluderMeshEntry& e = cache.Get(Register(*mesh));
    ASSERT_TRUE(e.hasClusters);
    std::multiset<std::vector<uint32_t>> after;
    for (uint32_t t = 0; t < e.triangleCount; ++t)
        after.insert({e.indices[3 * t], e.indices[3 * t + 1], e.indices[3 * t + 2]});
    EXPECT_EQ(before, after);  // reordered, nothing lost
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    // The grid spans all vertices, used by a triangle or not.
    for (size_t v = 0; v < mesh->cpuX.size(); ++v) {
        const float p[3] = {mesh->cpuX[v], mesh->cpuY[v], mesh->cpuZ[v]};
        for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
    }
    const OccluderClusters& c = e.clusters;
    uint32_t next = 0, lastCell = 0;
    for (uint32_t k = 0; k < c.Count(); ++k) {
        // Each cluster starts where the previous one ended, and the cells rise strictly, so no
        // cell is split over two clusters and empty cells get none.
        ASSERT_EQ(c.firstTriangle[k], next);
        const uint32_t cell = CellOf(e, c.firstTriangle[k], lo, hi);
        if (k) {
            EXPECT_GT(cell, lastCell);
        }
        lastCell = cell;
        float bmin[3] = {1e30f, 1e30f, 1e30f}, bmax[3] = {-1e30f, -1e30f, -1e30f};
        for (uint32_t t = next; t < next + c.triangleCount[k]; ++t) {
            EXPECT_EQ(CellOf(e, t, lo, hi), cell);
            float n[4];
            OccluderMeshCache::TriangleNormal(e, t, n);
            // n[3] is the normal's length. A triangle without area has no direction to test, and
            // skipping it also avoids a division by zero.
            if (n[3] >= 1e-20f) {
                const float cosine = (n[0] * c.coneAxis[3 * k] + n[1] * c.coneAxis[3 * k + 1] + n[2] * c.coneAxis[3 * k + 2]) / n[3];
                // The cone must hold each normal in the cluster: its angle to the axis may not
                // exceed the one whose cosine is coneCos.
                EXPECT_GE(cosine, c.coneCos[k] - 1e-5f);
            }
            for (int j = 0; j < 3; ++j) {
                const uint16_t v = e.indices[3 * t + j];
                const float p[3] = {e.x[v], e.y[v], e.z[v]};
                for (int a = 0; a < 3; ++a) bmin[a] = std::min(bmin[a], p[a]), bmax[a] = std::max(bmax[a], p[a]);
            }
        }
        // The sphere is the one around the cluster's box, with half the diagonal as radius: a 3 x
        // 4 x 0 box gives 2.5.
        for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(c.centre[3 * k + a], (bmin[a] + bmax[a]) / 2);
        const float dx = bmax[0] - bmin[0], dy = bmax[1] - bmin[1], dz = bmax[2] - bmin[2];
        EXPECT_FLOAT_EQ(c.radius[k], std::sqrt(dx * dx + dy * dy + dz * dz) / 2);
        EXPECT_NEAR(std::sqrt(c.coneAxis[3 * k] * c.coneAxis[3 * k] + c.coneAxis[3 * k + 1] * c.coneAxis[3 * k + 1] +
                              c.coneAxis[3 * k + 2] * c.coneAxis[3 * k + 2]),
                    1.0f, 1e-5f);
        next += c.triangleCount[k];
    }
    EXPECT_EQ(next, e.triangleCount);
    // 4 * 4 * 4 cells cap the count at 64; more than 16 shows that the grid divides all three
    // axes.
    EXPECT_LE(c.Count(), 64u);
    EXPECT_GT(c.Count(), 16u);
    // The sphere's outward faces give every cluster an informative cone.
    EXPECT_GT(*std::min_element(c.coneCos.begin(), c.coneCos.end()), 0.0f);
}

TEST_F(MeshCache, FlatGridMakesAtMostSixteenClusters) {
    auto grid = Grid(12);
    const OccluderMeshEntry& e = cache.Get(Register(*grid));
    EXPECT_EQ(e.triangleCount, 288u);
    // The z extent is 0, so one layer of 4 x 4 cells remains, each covering 3 x 3 quads.
    EXPECT_EQ(e.clusters.Count(), 16u);
    for (uint32_t k = 0; k < e.clusters.Count(); ++k) {
        EXPECT_EQ(e.clusters.coneCos[k], 1.0f);  // all normals equal
        EXPECT_EQ(e.clusters.coneAxis[3 * k + 2], 1.0f);
    }
}

TEST_F(MeshCache, CentroidOnTheMaximumFaceAndTwoCells) {
    const float x[] = {0, 4, 4, 0, 0, 0}, y[] = {0, 4, 4, 0, 1, 0}, z[] = {0, 4, 4, 0, 0, 1};
    const uint16_t idx[] = {1, 2, 1, 0, 4, 5};  // centroid (4, 4, 4), then one near the origin
    const float lo[3] = {0, 0, 0}, hi[3] = {4, 4, 4};
    std::vector<uint16_t> cells;
    // counts is left uninitialised, so the checks below rely on BucketTriangles clearing it before
    // counting.
    uint32_t counts[64];
    OccluderMeshCache::BucketTriangles(x, y, z, idx, 2, lo, hi, cells, counts);
    EXPECT_EQ(cells[0], 63);  // 3 + 4 * 3 + 16 * 3
    EXPECT_EQ(cells[1], 0);
    EXPECT_EQ(counts[63], 1u);
    EXPECT_EQ(counts[0], 1u);
    // As a mesh: exactly two clusters, the cell-0 one first though it came second.
    auto mesh = MakeMesh({0, 0, 0, 4, 4, 4, 4, 4, 4, 0, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 2, 1, 0, 4, 5});
    const OccluderMeshEntry& e = cache.Get(Register(*mesh));
    ASSERT_EQ(e.clusters.Count(), 2u);
    // Cell 0 sorts before cell 63, so the mesh's second triangle moves to the front with its
    // corners in the same order.
    EXPECT_EQ(e.indices, (std::vector<uint16_t>{0, 4, 5, 1, 2, 1}));
    EXPECT_EQ(e.clusters.firstTriangle, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(e.clusters.triangleCount, (std::vector<uint32_t>{1, 1}));
    // The degenerate one (two equal corners) widens its box but leaves the cone empty.
    EXPECT_EQ(e.clusters.coneCos[1], 0.0f);
    // Element 5 is the second cluster's z. With no usable normal the axis falls back to (0, 0, 1)
    // and the cosine to 0.
    EXPECT_EQ(e.clusters.coneAxis[5], 1.0f);
    EXPECT_FLOAT_EQ(e.clusters.radius[1], 0.0f);
    // The box of the first cluster measures 0 x 1 x 1, so its diagonal is sqrt(2).
    EXPECT_FLOAT_EQ(e.clusters.radius[0], std::sqrt(2.0f) / 2);
}

TEST_F(MeshCache, DegenerateTriangleCountsInBoxNotCone) {
    // Two upward triangles and a degenerate one reaching far out, all in one cell.
    auto mesh = MakeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0.5f, 0, 0, 0.5f, 100, 100, 100},
                         {0, 1, 2, 1, 3, 2, 0, 4, 5});
    // The unused vertex at 100 makes each cell 25 wide, which gathers all three triangles in cell
    // 0. The third has two equal corners at z = 0.5, so it has extent but no normal.
    const OccluderMeshEntry& e = cache.Get(Register(*mesh));
    ASSERT_EQ(e.clusters.Count(), 1u);
    EXPECT_EQ(e.clusters.triangleCount[0], 3u);
    EXPECT_EQ(e.clusters.coneCos[0], 1.0f);  // the degenerate normal has no say
    EXPECT_EQ(e.clusters.coneAxis[2], 1.0f);
    EXPECT_FLOAT_EQ(e.clusters.centre[2], 0.25f);  // but the box reaches z = 0.5
}

TEST_F(MeshCache, ClosedBoxInOneCellHasNoCone) {
    std::vector<float> xyz;
    // The bits of i give the corner: bit 0 is x, bit 1 is y and bit 2 is z, so corner 5 is (1, 0,
    // 1).
    for (int i = 0; i < 8; ++i) xyz.insert(xyz.end(), {float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
    xyz.insert(xyz.end(), {100, 100, 100});  // unused: stretches the grid so all faces share cell 0
    const std::vector<uint32_t> cube = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                        2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    auto mesh = MakeMesh(xyz, cube);
    const OccluderMeshEntry& e = cache.Get(Register(*mesh));
    ASSERT_EQ(e.clusters.Count(), 1u);
    // The normals of opposite faces cancel to a zero sum, so there is no mean direction and the
    // cone takes the same fallback as a cluster of degenerate triangles.
    EXPECT_EQ(e.clusters.coneCos[0], 0.0f);
    EXPECT_EQ(e.clusters.coneAxis[0], 0.0f);
    EXPECT_EQ(e.clusters.coneAxis[1], 0.0f);
    EXPECT_EQ(e.clusters.coneAxis[2], 1.0f);
}

// The cluster pointers are borrowed from the entry, so it must outlive the candidate and must not
// be rebuilt meanwhile. Only the matrix is copied.
OccluderCandidate CandidateOf(const OccluderMeshEntry& e, const float rowMajor[16]) {
    OccluderCandidate c{};
    const OccluderClusters& k = e.clusters;
    c.clusterFirst = k.firstTriangle.data();
    c.clusterTriangles = k.triangleCount.data();
    c.clusterCentre = k.centre.data();
    c.clusterRadius = k.radius.data();
    c.clusterAxis = k.coneAxis.data();
    c.clusterCone = k.coneCos.data();
    c.clusterCount = k.Count();
    std::memcpy(c.world, rowMajor, sizeof(c.world));
    return c;
}

TEST_F(MeshCache, WorldClustersScaleRadiiAndDropConesUnderNonUniformScale) {
    auto mesh = Sphere(8, 12, 1);
    const OccluderMeshEntry& e = cache.Get(Register(*mesh));
    const OccluderClusters& k = e.clusters;
    ASSERT_GT(k.Count(), 4u);
    // The largest axis scale sets the radius, so that the sphere still covers the stretched
    // cluster. Uneven scale bends normals and drops the cones, but a difference of 0.00005 is
    // small enough to keep them.
    const struct {
        float sx, sy, sz, radiusFactor;
        bool keepsCones;
    } cases[] = {{1, 2, 1, 2, false}, {3, 3, 3, 3, true}, {1, 1, 1, 1, true}, {1, 1, 1.00005f, 1.00005f, true}};
    for (const auto& c : cases) {
        // Row-major, with the translation (5, -2, 7) in the fourth column.
        const float m[16] = {c.sx, 0, 0, 5, 0, c.sy, 0, -2, 0, 0, c.sz, 7, 0, 0, 0, 1};
        OccluderWorldClusters w;
        OccluderCandidate::TransformClusters(CandidateOf(e, m), w);
        ASSERT_EQ(w.radius.size(), k.Count());
        EXPECT_EQ(w.firstTriangle, k.firstTriangle);
        EXPECT_EQ(w.triangleCount, k.triangleCount);
        for (uint32_t i = 0; i < k.Count(); ++i) {
            EXPECT_FLOAT_EQ(w.radius[i], k.radius[i] * c.radiusFactor);
            EXPECT_FLOAT_EQ(w.centre[3 * i], k.centre[3 * i] * c.sx + 5);
            EXPECT_FLOAT_EQ(w.centre[3 * i + 1], k.centre[3 * i + 1] * c.sy - 2);
            EXPECT_FLOAT_EQ(w.centre[3 * i + 2], k.centre[3 * i + 2] * c.sz + 7);
            // A cosine of -1 is a cone of all directions, so it says nothing about facing. The
            // axis stays unit length even then, as checked below.
            EXPECT_EQ(w.coneCos[i], c.keepsCones ? k.coneCos[i] : -1.0f);
            const float* a = &w.coneAxis[3 * i];
            EXPECT_NEAR(a[0] * a[0] + a[1] * a[1] + a[2] * a[2], 1.0f, 1e-5f);
        }
    }
}

TEST(LodPick, ThresholdsAndStatuses) {
    namespace Lod = Rendering::LodChainTable;
    Lod::Reset();
    EXPECT_EQ(LodTable::Pick(LodSnapshot::Take(), 3, 50).status, 0);  // empty table
    // Picks take a squared distance, so these thresholds act at 100 and 400, both inclusive: 100
    // still gives level 0 and 250 gives level 1. Beyond 400 the status is 2, the key stays 3 and
    // the level equals the level count.
    const float thresholds[] = {10, 20};
    const uint32_t keys[] = {40, 41};
    ASSERT_TRUE(Lod::Set(3, thresholds, keys, 2));
    const LodSnapshot s = LodSnapshot::Take();
    const struct {
        uint16_t key;
        float d;
        uint8_t status;
        uint16_t outKey;
        uint32_t level;
    } cases[] = {{3, 50, 1, 40, 0}, {3, 100, 1, 40, 0}, {3, 250, 1, 41, 1}, {3, 400, 1, 41, 1},
                 {3, 500, 2, 3, 2}, {4, 50, 0, 4, 0},   {16383, 1, 0, 16383, 0}, {20000, 1, 0, 20000, 0}};
    for (const auto& c : cases) {
        const LodPick p = LodTable::Pick(s, c.key, c.d);
        EXPECT_EQ(p.status, c.status) << c.key << " " << c.d;
        EXPECT_EQ(p.key, c.outKey) << c.key << " " << c.d;
        EXPECT_EQ(p.level, c.level) << c.key << " " << c.d;
        // The key is expected in bits 16 to 31 of the pick's first eight bytes.
        uint64_t bits;
        std::memcpy(&bits, &p, 8);
        EXPECT_EQ((bits >> 16) & 0xFFFF, c.outKey);
    }
    // This test has no fixture, so it empties the global table itself for whatever runs next.
    Lod::Reset();
}

TEST(LodPick, HalfThresholdsKeepSubnormalsInfinitiesAndNaN) {
    // A snapshot of arrays made here: key 0 levels 0..3, key 1 points past the stored levels.
    const uint32_t first[] = {0, 3};
    const uint8_t counts[] = {4, 2};
    const uint16_t halves[] = {0x0001, 0x7E00, 0x7C00, 0x3C00};  // 2^-24, NaN, +inf, 1.0
    const uint16_t levelKeys[] = {7, 8, 9, 10};
    // Key 1 starts at level 3 and claims two levels, but only four are stored, so it must be
    // refused with status 0 rather than read past the end. Key 2 lies beyond the two keys and is
    // refused as well.
    LodSnapshot s{first, counts, 2, halves, levelKeys, 4};
    // The smallest half is 2^-24 and its square 2^-48 is an ordinary float. If the conversion
    // flushed it to 0, a distance of exactly that square would miss level 0.
    const float tiny = Graphics::HalfToFloat(0x0001);
    ASSERT_GT(tiny, 0.0f);
    // Levels are tried in order. At 1e30 the first threshold is too small, NaN compares false and
    // +inf accepts, so level 2 wins; an infinite distance matches there too because the comparison
    // includes equality.
    const struct {
        uint16_t key;
        float d;
        uint8_t status;
        uint16_t outKey;
        uint32_t level;
    } cases[] = {{0, tiny * tiny, 1, 7, 0}, {0, 0, 1, 7, 0}, {0, 1e30f, 1, 9, 2},  // NaN never matches
                 {0, INFINITY, 1, 9, 2},    {1, 5, 0, 1, 0}, {2, 5, 0, 2, 0}};
    for (const auto& c : cases) {
        const LodPick p = LodTable::Pick(s, c.key, c.d);
        EXPECT_EQ(p.status, c.status) << c.key << " " << c.d;
        EXPECT_EQ(p.key, c.outKey) << c.key << " " << c.d;
        EXPECT_EQ(p.level, c.level) << c.key << " " << c.d;
    }
    const uint16_t nanOnly[] = {0x7E00};
    const uint8_t one[] = {1};
    const uint32_t zero[] = {0};
    LodSnapshot n{zero, one, 1, nanOnly, levelKeys, 1};
    const LodPick p = LodTable::Pick(n, 0, 1);
    // With NaN as the only threshold no level matches, so the pick ends as if beyond the last one,
    // at level 1 of 1.
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.level, 1u);
}

}  // namespace
